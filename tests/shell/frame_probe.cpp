// frame_probe: watches a region of the X display while a window test runs and prints,
// each time it changes, the region's mean colour and the luma of its lightest pixel, as
// "r g b luma" (0-255), so that a test can tell which colours the window showed on its
// way to its first page frame, and a frame caught half drawn from a dark one. It reads
// the screen directly (XGetImage on the root window), as often as it can.
//
// Usage: frame_probe SECONDS X Y WIDTH HEIGHT
// It ends after SECONDS; the test ends it sooner once the app is done.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: frame_probe SECONDS X Y WIDTH HEIGHT\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const int left = std::atoi(argv[2]), top = std::atoi(argv[3]);
  const unsigned width = static_cast<unsigned>(std::atoi(argv[4])), height = static_cast<unsigned>(std::atoi(argv[5]));
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "frame_probe: cannot open the display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(display);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long last[4] = {-1, -1, -1, -1};
  while (std::chrono::steady_clock::now() < end) {
    XImage* image = XGetImage(display, root, left, top, width, height, AllPlanes, ZPixmap);
    if (!image) continue;
    unsigned long long sum[3] = {0, 0, 0};
    long lightest = 0;
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
        const long red = static_cast<long>((pixel & image->red_mask) >> 16);
        const long green = static_cast<long>((pixel & image->green_mask) >> 8);
        const long blue = static_cast<long>(pixel & image->blue_mask);
        sum[0] += red;
        sum[1] += green;
        sum[2] += blue;
        const long luma = (2126 * red + 7152 * green + 722 * blue) / 10000;
        if (luma > lightest) lightest = luma;
      }
    }
    XDestroyImage(image);
    const unsigned long long count = static_cast<unsigned long long>(width) * height;
    const long mean[3] = {static_cast<long>(sum[0] / count), static_cast<long>(sum[1] / count),
                          static_cast<long>(sum[2] / count)};
    if (mean[0] != last[0] || mean[1] != last[1] || mean[2] != last[2] || lightest != last[3]) {
      std::printf("%ld %ld %ld %ld\n", mean[0], mean[1], mean[2], lightest);
      std::fflush(stdout);
      for (int c = 0; c < 3; ++c) last[c] = mean[c];
      last[3] = lightest;
    }
  }
  XCloseDisplay(display);
  return 0;
}
