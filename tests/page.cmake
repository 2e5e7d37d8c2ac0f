# The page tests: the real page in Debian's Chromium against quillbox-testhost. Each
# suite of the runner is one test here; it starts its own testhost with fresh XDG
# folders and a fixture database, and prints "N passed, N failed"; screenshots go to
# build/page-screenshots. Suites are added to the runner's SUITES and to this list.
find_program(QB_NODE node)
set(QB_PAGE_SUITES core extras dump files es ask ai i18n steady look)
if(TARGET quillbox-testhost AND QB_NODE AND EXISTS /usr/bin/chromium)
  foreach(suite ${QB_PAGE_SUITES})
    add_test(NAME page_${suite}
             COMMAND ${QB_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/page/run.mjs
                     --host $<TARGET_FILE:quillbox-testhost> --suite ${suite}
                     --shots ${CMAKE_BINARY_DIR}/page-screenshots)
    set_tests_properties(page_${suite} PROPERTIES TIMEOUT 1200
                         ENVIRONMENT QB_ADMIN_SCRIPT=${CMAKE_BINARY_DIR}/ui-gen/js/quillbox-admin.js
                         PASS_REGULAR_EXPRESSION "[1-9][0-9]* passed, 0 failed"
                         FAIL_REGULAR_EXPRESSION "[1-9][0-9]* failed")
  endforeach()
endif()
