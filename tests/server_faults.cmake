# Server faults: a listener that never answers, keepalive on the server
# sockets, and servers restarted under a live session. The restarts must not
# disturb the suites that share the run's servers, so this suite starts a
# MariaDB and a PostgreSQL of its own through scripts/db_servers.sh, which
# then offers the restart commands.
add_executable(server_faults_test ${CMAKE_CURRENT_SOURCE_DIR}/server_faults/server_faults_test.cpp)
target_include_directories(server_faults_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(server_faults_test PRIVATE quillbox_core quillbox_test_support GTest::gtest GTest::gtest_main)
add_test(NAME server_faults
         COMMAND env -u QB_MYSQL_UNAVAILABLE -u QB_PG_UNAVAILABLE QB_DB_SERVERS_RESTARTABLE=1
                 ${PROJECT_SOURCE_DIR}/scripts/db_servers.sh $<TARGET_FILE:server_faults_test>)
# Twelve restarts of a server take their time on a busy machine, and each
# restart and wait inside has a bound of its own.
set_tests_properties(server_faults PROPERTIES TIMEOUT 1500)
