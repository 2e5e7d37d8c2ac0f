# Build hygiene: a second build with nothing changed rebuilds nothing (see
# tests/build/no_change_build_test.sh).
add_test(NAME no_change_build
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/build/no_change_build_test.sh ${CMAKE_SOURCE_DIR})
set_tests_properties(no_change_build PROPERTIES TIMEOUT 600 PASS_REGULAR_EXPRESSION "no-change build: nothing rebuilt")
# What ./scripts/run builds: the window target and nothing of the tests (see
# tests/build/window_only_test.sh).
add_test(NAME window_only_build
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/build/window_only_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(window_only_build PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "window target: no test")
