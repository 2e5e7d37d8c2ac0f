# The connection and settings actions end to end over the test bridge.
find_program(QB_NODE node)
if(TARGET quillbox-testhost AND QB_NODE)
  add_test(NAME actions_http
           COMMAND ${QB_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/actions/actions_http_test.mjs $<TARGET_FILE:quillbox-testhost>)
  set_tests_properties(actions_http PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION "[1-9][0-9]* passed, 0 failed")
endif()
