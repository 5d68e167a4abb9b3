// Counts the pixels of one colour in a rectangle of the window named by the first argument, as
// the X server holds them: "<name> <#rrggbb> <x> <y> <width> <height>" prints the count. The
// browser driver's own screenshot waits for a new frame of the page, which a still page may
// never paint.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "x_window.hpp"

using zarn::test::find_named;

int main(int argc, char** argv) {
  if (argc != 7 || argv[2][0] != '#') return 2;
  const unsigned long want = std::strtoul(argv[2] + 1, nullptr, 16);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  const Window w = find_named(d, DefaultRootWindow(d), argv[1]);
  XWindowAttributes at{};
  if (w == 0 || XGetWindowAttributes(d, w, &at) == 0 || at.map_state != IsViewable) {
    std::puts("none");
    return 1;
  }
  const int x = std::clamp(std::atoi(argv[3]), 0, at.width);
  const int y = std::clamp(std::atoi(argv[4]), 0, at.height);
  const int width = std::clamp(std::atoi(argv[5]), 0, at.width - x);
  const int height = std::clamp(std::atoi(argv[6]), 0, at.height - y);
  long count = 0;
  if (width > 0 && height > 0) {
    XImage* img = XGetImage(d, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
    if (img == nullptr) return 1;
    for (int j = 0; j < height; ++j)
      for (int i = 0; i < width; ++i)
        if ((XGetPixel(img, i, j) & 0xffffff) == want) ++count;
    XDestroyImage(img);
  }
  std::printf("%ld\n", count);
  XCloseDisplay(d);
  return 0;
}
