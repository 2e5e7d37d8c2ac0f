# The real window under Xvfb (see tests/shell/window_test.sh), as its test
# build quillbox-selftest, which has the hooks the tests drive it by. Each
# window test has a display of its own (tests/shell/display.sh); they take
# turns because each keeps a web process busy on the CPU.
#
# qb_window_test(NAME SCRIPT TIMEOUT PASSED [SHOTS]) runs tests/shell/SCRIPT on
# the app and passes when it prints PASSED; with SHOTS the screenshots go to
# build/screenshots.
function(qb_window_test name script timeout passed)
  set(shots "")
  if(ARGN STREQUAL "SHOTS")
    set(shots ${CMAKE_BINARY_DIR}/screenshots)
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/${script} $<TARGET_FILE:quillbox-selftest> ${shots})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${timeout} SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                       PASS_REGULAR_EXPRESSION "${passed}")
endfunction()

if(TARGET quillbox AND TARGET quillbox-selftest)
  # The shipped window holds none of the test build's hooks.
  add_test(NAME window_ships_no_test_hooks
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/no_test_hooks_test.sh
                   $<TARGET_FILE:quillbox> $<TARGET_FILE:quillbox-selftest>)
  set_tests_properties(window_ships_no_test_hooks PROPERTIES TIMEOUT 120
                       PASS_REGULAR_EXPRESSION "no test hooks test: all passed")
endif()
if(TARGET quillbox-selftest)
  qb_window_test(window_start_up window_test.sh 600 "window test: all passed" SHOTS)
  # The connection dialog, the overview and the browse grid.
  qb_window_test(window_screens window_screens_test.sh 600 "window screens test: all passed" SHOTS)
  # The save dialog of downloads, answered by its test hook.
  qb_window_test(window_download window_download_test.sh 1000 "window download test: all passed")
  # The window keeps painting and answering while a long query runs.
  qb_window_test(window_responsive window_responsive_test.sh 600 "window responsive test: all passed" SHOTS)
  # Bursts of 40 calls in flight, replies from 50 bytes to 5 MiB.
  qb_window_test(window_burst window_burst_test.sh 400 "window burst test: all passed")
  # Languages and the light and dark appearance, on a dark and then a light GTK desktop.
  qb_window_test(window_appearance window_appearance_test.sh 700 "window appearance test: all passed" SHOTS)
  # Stop beside a running query, and a closed window stopping its import.
  qb_window_test(window_stop window_stop_test.sh 400 "window stop test: all passed")
  # The first frames in the stored appearance, read off the screen by frame_probe.
  find_package(X11)
  if(X11_FOUND)
    add_executable(frame_probe shell/frame_probe.cpp)
    target_link_libraries(frame_probe PRIVATE X11::X11)
    add_test(NAME window_theme
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_theme_test.sh $<TARGET_FILE:quillbox-selftest> $<TARGET_FILE:frame_probe>)
    set_tests_properties(window_theme PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                         PASS_REGULAR_EXPRESSION "window theme test: all passed")
  endif()
  # The window's own context menu, opened by right clicks sent through XTest (x_input).
  if(X11_FOUND AND X11_XTest_FOUND)
    add_executable(x_input shell/x_input.cpp)
    target_link_libraries(x_input PRIVATE X11::X11 X11::Xtst)
    add_test(NAME window_menu
             COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_menu_test.sh $<TARGET_FILE:quillbox-selftest> $<TARGET_FILE:x_input>)
    set_tests_properties(window_menu PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77 RESOURCE_LOCK xvfb
                         PASS_REGULAR_EXPRESSION "window menu test: all passed")
  endif()
  # The window's own context menu, built from WebKit's menu items (no display needed).
  pkg_check_modules(QB_MENU_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  add_executable(context_menu_test shell/context_menu_test.cpp ${CMAKE_SOURCE_DIR}/src/shell/context_menu.cpp)
  target_include_directories(context_menu_test PRIVATE ${CMAKE_SOURCE_DIR}/src/shell)
  target_link_libraries(context_menu_test PRIVATE PkgConfig::QB_MENU_WEBKIT GTest::gtest GTest::gtest_main)
  gtest_discover_tests(context_menu_test DISCOVERY_TIMEOUT 30)
endif()
