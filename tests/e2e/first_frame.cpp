// Watches the middle pixel of the window named by the first argument from the moment it can be
// seen, every 5 ms for the milliseconds the second argument gives, and prints each colour when
// it first shows ("#rrggbb <ms>"); "none" when the window never showed within a minute.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "x_window.hpp"

using zarn::test::find_named;

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  // A window that goes or is not yet viewable answers with an error, which only means "not yet".
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  using clock = std::chrono::steady_clock;
  const auto give_up = clock::now() + std::chrono::minutes(1);
  Window w = 0;
  XWindowAttributes at{};
  while (clock::now() < give_up) {
    if (w == 0) w = find_named(d, DefaultRootWindow(d), argv[1]);
    if (w != 0 && XGetWindowAttributes(d, w, &at) != 0 && at.map_state == IsViewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (w == 0 || at.map_state != IsViewable) {
    std::puts("none");
    return 1;
  }
  const auto start = clock::now();
  const auto until = start + std::chrono::milliseconds(std::atoi(argv[2]));
  std::set<unsigned long> seen;
  while (clock::now() < until) {
    XGetWindowAttributes(d, w, &at);
    if (XImage* img = XGetImage(d, w, at.width / 2, at.height / 2, 1, 1, AllPlanes, ZPixmap)) {
      const unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
      XDestroyImage(img);
      if (seen.insert(p).second) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
        std::printf("#%06lx %lld\n", p, static_cast<long long>(ms));
        std::fflush(stdout);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  XCloseDisplay(d);
  return 0;
}
