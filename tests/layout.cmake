# The source floors: every include of src/ points to its own floor or one below.
find_program(QB_NODE node)
if(QB_NODE)
  add_test(NAME source_floors COMMAND ${QB_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/layout/floors_check.mjs)
  set_tests_properties(source_floors PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "[1-9][0-9]* passed, 0 failed")
endif()
