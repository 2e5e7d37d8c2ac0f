# The real window under Xvfb (see tests/shell/window_test.sh). The window tests
# take turns: "xvfb-run -a" can hand two runs started together the same display.
if(TARGET quillbox)
  add_test(NAME window_start_up
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_test.sh $<TARGET_FILE:quillbox> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(window_start_up PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                       PASS_REGULAR_EXPRESSION "window test: all passed")
endif()

# The connection dialog, the overview and the browse grid in the real window
# (see tests/shell/window_screens_test.sh); screenshots go to build/screenshots.
if(TARGET quillbox)
  add_test(NAME window_screens
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_screens_test.sh $<TARGET_FILE:quillbox> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(window_screens PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                       PASS_REGULAR_EXPRESSION "window screens test: all passed")
endif()

# Languages and the light and dark appearance in the real window, on a dark and then a
# light GTK desktop (see tests/shell/window_appearance_test.sh).
if(TARGET quillbox)
  add_test(NAME window_appearance
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_appearance_test.sh $<TARGET_FILE:quillbox> ${CMAKE_BINARY_DIR}/screenshots)
  set_tests_properties(window_appearance PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                       PASS_REGULAR_EXPRESSION "window appearance test: all passed")
endif()
