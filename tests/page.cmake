# The page tests: the real page in Debian's Chromium against quillbox-testhost. The
# runner starts its own testhost with fresh XDG folders and a fixture database, and
# prints "N passed, N failed"; screenshots go to build/page-screenshots.
find_program(QB_NODE node)
if(TARGET quillbox-testhost AND QB_NODE AND EXISTS /usr/bin/chromium)
  add_test(NAME page_tests
           COMMAND ${QB_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/page/run.mjs
                   --host $<TARGET_FILE:quillbox-testhost>
                   --shots ${CMAKE_BINARY_DIR}/page-screenshots)
  set_tests_properties(page_tests PROPERTIES TIMEOUT 600
                       ENVIRONMENT QB_ADMIN_SCRIPT=${CMAKE_BINARY_DIR}/ui-gen/js/quillbox-admin.js PASS_REGULAR_EXPRESSION "[1-9][0-9]* passed, 0 failed"
                       FAIL_REGULAR_EXPRESSION "[1-9][0-9]* failed")
endif()
# The languages and the appearance: the same runner with its own testhost, as a test of its own.
if(TARGET quillbox-testhost AND QB_NODE AND EXISTS /usr/bin/chromium)
  add_test(NAME page_i18n_theme_tests
           COMMAND ${QB_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/page/run.mjs --suite i18n
                   --host $<TARGET_FILE:quillbox-testhost>
                   --shots ${CMAKE_BINARY_DIR}/page-screenshots)
  set_tests_properties(page_i18n_theme_tests PROPERTIES TIMEOUT 600
                       PASS_REGULAR_EXPRESSION "[1-9][0-9]* passed, 0 failed"
                       FAIL_REGULAR_EXPRESSION "[1-9][0-9]* failed")
endif()
