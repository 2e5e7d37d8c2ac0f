# Export and import round trips on each engine through quillbox-testhost, with the
# page's own writers and readers and each engine's own client (see
# tests/actions/round_trip_test.mjs); the servers come from scripts/db_servers.sh.
find_program(QB_NODE node)
if(TARGET quillbox-testhost AND QB_NODE)
  add_test(NAME round_trip
           COMMAND ${QB_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/actions/round_trip_test.mjs $<TARGET_FILE:quillbox-testhost>)
  set_tests_properties(round_trip PROPERTIES TIMEOUT 300
                       ENVIRONMENT QB_ADMIN_SCRIPT=${CMAKE_BINARY_DIR}/ui-gen/js/quillbox-admin.js
                       PASS_REGULAR_EXPRESSION "[1-9][0-9]* passed, 0 failed")
endif()
