# The real window under Xvfb (see tests/shell/window_test.sh). Each window test
# has a display of its own (tests/shell/display.sh); they take turns because
# each keeps a web process busy on the CPU.
if(TARGET quillbox)
  add_test(NAME window_start_up
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_test.sh $<TARGET_FILE:quillbox> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(window_start_up PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                       PASS_REGULAR_EXPRESSION "window test: all passed")
endif()

# The connection dialog, the overview and the browse grid in the real window
# (see tests/shell/window_screens_test.sh); screenshots go to build/screenshots.
if(TARGET quillbox)
  add_test(NAME window_screens
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_screens_test.sh $<TARGET_FILE:quillbox> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(window_screens PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                       PASS_REGULAR_EXPRESSION "window screens test: all passed")
endif()

# The save dialog of downloads, answered by its test hook (see
# tests/shell/window_download_test.sh).
if(TARGET quillbox)
  add_test(NAME window_download
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_download_test.sh $<TARGET_FILE:quillbox>)
  set_tests_properties(window_download PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                       PASS_REGULAR_EXPRESSION "window download test: all passed")
endif()

# The window keeps painting and answering while a long query runs (see
# tests/shell/window_responsive_test.sh).
if(TARGET quillbox)
  add_test(NAME window_responsive
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_responsive_test.sh $<TARGET_FILE:quillbox> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(window_responsive PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                       PASS_REGULAR_EXPRESSION "window responsive test: all passed")
endif()

# Languages and the light and dark appearance in the real window, on a dark and then a
# light GTK desktop (see tests/shell/window_appearance_test.sh).
if(TARGET quillbox)
  add_test(NAME window_appearance
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_appearance_test.sh $<TARGET_FILE:quillbox> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(window_appearance PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                       PASS_REGULAR_EXPRESSION "window appearance test: all passed")
endif()
