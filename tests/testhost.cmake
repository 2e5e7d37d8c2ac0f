# The test bridge's HTTP contract (see tests/shell/testhost_test.mjs).
find_program(QB_NODE node)
if(TARGET quillbox-testhost AND QB_NODE)
  set(qb_page_state without-page)
  if(EXISTS ${CMAKE_SOURCE_DIR}/ui/index.html)
    set(qb_page_state with-page)
  endif()
  add_test(NAME testhost_contract
           COMMAND ${QB_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/shell/testhost_test.mjs $<TARGET_FILE:quillbox-testhost> ${qb_page_state})
  set_tests_properties(testhost_contract PROPERTIES TIMEOUT 120 PASS_REGULAR_EXPRESSION "[1-9][0-9]* passed, 0 failed")
endif()
