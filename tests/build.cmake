# Build hygiene: a second build with nothing changed rebuilds nothing (see
# tests/build/no_change_build_test.sh).
add_test(NAME no_change_build
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/build/no_change_build_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(no_change_build PROPERTIES TIMEOUT 600 PASS_REGULAR_EXPRESSION "no-change build: nothing rebuilt")
