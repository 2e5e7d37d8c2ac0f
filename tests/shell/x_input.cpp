// x_input: sends one input event to the X display as a user would, through the XTest
// extension, for the window tests that need the real pointer or keyboard.
//
// Usage: x_input click X Y BUTTON    (moves the pointer there and clicks BUTTON, 3 = right)
//        x_input key KEYSYM          (presses and releases the key, e.g. Menu)
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "x_input: cannot open the display\n");
    return 2;
  }
  int status = 0;
  if (argc == 5 && std::strcmp(argv[1], "click") == 0) {
    const unsigned button = static_cast<unsigned>(std::atoi(argv[4]));
    XTestFakeMotionEvent(display, -1, std::atoi(argv[2]), std::atoi(argv[3]), CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
  } else if (argc == 3 && std::strcmp(argv[1], "key") == 0) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[2]));
    if (code == 0) {
      std::fprintf(stderr, "x_input: no key for %s\n", argv[2]);
      status = 2;
    } else {
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
  } else {
    std::fprintf(stderr, "usage: x_input click X Y BUTTON | x_input key KEYSYM\n");
    status = 2;
  }
  XSync(display, False);
  XCloseDisplay(display);
  return status;
}
