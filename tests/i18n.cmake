# The translation pack check: every pack under ui/i18n maps exactly the page's texts with
# placeholders, bold markup and emoji kept, and de_CH.json is a copy of de_DE.json.
find_program(QB_NODE node)
if(QB_NODE)
  add_test(NAME i18n_packs COMMAND ${QB_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/i18n/pack_check.mjs)
  set_tests_properties(i18n_packs PROPERTIES TIMEOUT 60 PASS_REGULAR_EXPRESSION "[1-9][0-9]* passed, 0 failed")
endif()
