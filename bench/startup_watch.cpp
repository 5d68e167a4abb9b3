// A program's start-up as its user sees it on the X display (run by hand, from startup.mjs):
//   zarn-bench-startup-watch <stable-ms> <limit-ms> -- <program> [arguments...]
// Starts the program, finds its first top-level window and grabs the whole window every few
// milliseconds. Prints one line, times in ms from the start of the program:
//   start <epoch ms> map <ms> first <ms> settled <ms> frames <n>
// map: the window is viewable; first: the first grab with a pixel that is not black (the
// first pixels); settled: the first grab of a picture that is not a plain fill and then stays
// the same for <stable-ms> (the settled frame); frames: how many different pictures came
// before it. A plain fill: inside the window's frame (its outer 10 pixels), 99% or more of the
// pixels are black, not yet drawn, or of the middle one's colour.
// The program is then ended (SIGTERM, then SIGKILL) and its exit awaited; "none" when no
// window settled within <limit-ms>.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The first viewable top-level window big enough to be a program's (no window manager runs,
// so top-level windows are the root's children).
Window find_window(Display* d) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) == 0) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && found == 0; ++i) {
    XWindowAttributes at{};
    if (XGetWindowAttributes(d, children[i], &at) != 0 && at.map_state == IsViewable && at.width >= 200 &&
        at.height >= 200 && at.c_class == InputOutput)
      found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

struct Grab {
  std::uint64_t hash = 0;
  bool lit = false;   // some pixel is not black
  bool plain = true;  // 99% of the pixels or more have the middle one's colour
};

bool grab(Display* d, Window w, Grab& out) {
  XWindowAttributes at{};
  if (XGetWindowAttributes(d, w, &at) == 0 || at.map_state != IsViewable) return false;
  XImage* img = XGetImage(d, w, 0, 0, at.width, at.height, AllPlanes, ZPixmap);
  if (img == nullptr) return false;
  std::uint64_t h = 1469598103934665603ull ^ (static_cast<std::uint64_t>(at.width) << 32 | at.height);
  bool lit = false;
  const std::uint32_t middle = XGetPixel(img, img->width / 2, img->height / 2) & 0xffffff;
  constexpr int kFrame = 10;  // the toolkit's own border and shadow around the content
  long same = 0, inside = 0;
  for (int y = 0; y < img->height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(img->data + static_cast<long>(y) * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) {
      const std::uint32_t p = row[x] & 0xffffff;
      lit |= p != 0;
      if (x >= kFrame && y >= kFrame && x < img->width - kFrame && y < img->height - kFrame) {
        ++inside;
        same += p == middle || p == 0;
      }
      h = (h ^ p) * 1099511628211ull;
    }
  }
  XDestroyImage(img);
  out = {h, lit, same * 100 >= inside * 99};
  return true;
}

void end_program(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
    std::fprintf(stderr, "usage: %s <stable-ms> <limit-ms> -- <program> [arguments...]\n", argv[0]);
    return 2;
  }
  const double stable_ms = std::atof(argv[1]);
  const double limit_ms = std::atof(argv[2]);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  // A window that goes or is not yet viewable answers with an error, which only means "not yet".
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (find_window(d) != 0) {
    std::fprintf(stderr, "a window is already on the display\n");
    return 2;
  }

  const double start_epoch =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[4], argv + 4);
    _exit(127);
  }

  double map = -1, first = -1, settled = -1, changed = -1;
  int frames = 0;
  Window w = 0;
  Grab last{};
  while (ms_since(t0) < limit_ms) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::printf("start %.1f none (the program ended)\n", start_epoch);
      return 1;
    }
    if (w == 0) {
      w = find_window(d);
      if (w == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      map = ms_since(t0);
    }
    const double at = ms_since(t0);
    Grab g;
    if (!grab(d, w, g)) continue;
    if (g.lit && first < 0) first = at;
    if (changed < 0 || g.hash != last.hash) {
      changed = at;
      last = g;
      if (g.lit) ++frames;
    } else if (first >= 0 && last.lit && !last.plain && at - changed >= stable_ms) {
      settled = changed;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  end_program(pid);
  XCloseDisplay(d);
  if (settled < 0) {
    std::printf("start %.1f none\n", start_epoch);
    return 1;
  }
  std::printf("start %.1f map %.1f first %.1f settled %.1f frames %d\n", start_epoch, map, first, settled,
              frames);
  return 0;
}
