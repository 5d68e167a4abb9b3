// The real zarn executable under a private X server: the window and its page appear, closing
// it ends the process with 0, and a data folder that cannot be set up ends it with 101.
#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with its templates.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

#include "core/app_context.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace zarn {
namespace {

using test::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kZarn = std::string(ZARN_BINARY_DIR) + "/src/zarn";

class Display {
 public:
  explicit Display(const std::string& name) : d_(XOpenDisplay(name.c_str())) {
    // Windows come and go while the test looks at the tree (WebKit's helpers among them);
    // a query of one that just went away is not a failure.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Display() {
    if (d_) XCloseDisplay(d_);
  }
  ::Display* get() const { return d_; }

  // The viewable top-level window titled `title`, or 0.
  Window find(const char* title) const {
    Window root_ret, parent, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      char* name = nullptr;
      XWindowAttributes attrs;
      if (XFetchName(d_, children[i], &name) && name && std::string(name) == title &&
          XGetWindowAttributes(d_, children[i], &attrs) && attrs.map_state == IsViewable)
        found = children[i];
      if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
  }

  unsigned long pixel(Window w, int x, int y) const {
    XImage* img = XGetImage(d_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0;
    const unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
    XDestroyImage(img);
    return p;
  }

  // What a window manager sends when the user closes the window.
  void request_close(Window w) const {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &ev);
    XFlush(d_);
  }

 private:
  ::Display* d_;
};

class ZarnWindow : public ::testing::Test {
 protected:
  std::unique_ptr<test::ChildProcess> start() {
    return std::make_unique<test::ChildProcess>(
        std::vector<std::string>{kZarn},
        std::map<std::string, std::string>{{"DISPLAY", x.display()},
                                           {"HOME", home.path().string()},
                                           {"XDG_DATA_HOME", (home.path() / "data").string()},
                                           {"WAYLAND_DISPLAY", ""}},
        home.path() / "zarn.log");
  }
  std::string log() const { return test::read_file(home.path() / "zarn.log"); }
  fs::path data_dir() const { return home.path() / "data" / generate_context({}).identifier; }

  test::Xvfb x;
  test::TempDir home;
};

TEST_F(ZarnWindow, ShowsThePageAndClosingTheWindowExitsWithZero) {
  auto zarn = start();
  Display d(x.display());
  ASSERT_NE(d.get(), nullptr);
  Window w = 0;
  ASSERT_TRUE(eventually([&] { return (w = d.find("Zarn")) != 0 || !zarn->running(); })) << log();
  ASSERT_NE(w, 0u) << log();

  // The page is 1280×800; without a compositor the client-side frame adds the same thin
  // resize border on every side, and the window is centred on the 1600×1000 screen.
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(d.get(), w, &attrs));
  const int border = (attrs.width - 1280) / 2;
  EXPECT_GE(border, 0);
  EXPECT_LE(border, 8);
  EXPECT_EQ(attrs.width, 1280 + 2 * border);
  EXPECT_EQ(attrs.height, 800 + 2 * border);
  EXPECT_EQ(attrs.x + attrs.width / 2, 800);
  EXPECT_EQ(attrs.y + attrs.height / 2, 500);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(d.get(), w, &hints, &supplied));
  ASSERT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 900 + 2 * border);
  EXPECT_EQ(hints.min_height, 560 + 2 * border);
  // No system title bar: the window asks the window manager for no decorations.
  Atom motif = XInternAtom(d.get(), "_MOTIF_WM_HINTS", True);
  ASSERT_NE(motif, 0u);
  Atom type;
  int format;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(
      XGetWindowProperty(d.get(), w, motif, 0, 5, False, AnyPropertyType, &type, &format, &n, &left, &data),
      Success);
  ASSERT_TRUE(data && n >= 3);
  const long* motif_hints = reinterpret_cast<const long*>(data);
  EXPECT_TRUE(motif_hints[0] & 2);
  EXPECT_EQ(motif_hints[2], 0);
  XFree(data);

  // The page's own background, served from the embedded table, fills the window.
  EXPECT_TRUE(eventually([&] { return d.pixel(w, border + 40, border + 40) == 0x1a1b26; }))
      << std::hex << d.pixel(w, border + 40, border + 40) << "\n"
      << log();
  EXPECT_TRUE(fs::exists(data_dir() / "zarn.db"));

  d.request_close(w);
  auto status = zarn->wait_for(20s);
  ASSERT_TRUE(status) << "still running after the close request\n" << log();
  EXPECT_TRUE(status->exited()) << "signal " << status->signal << "\n" << log();
  EXPECT_EQ(status->code, 0) << log();
}

TEST_F(ZarnWindow, ADatabaseThatIsNotOneEndsTheProcessWith101) {
  fs::create_directories(data_dir());
  test::write_file(data_dir() / "zarn.db", std::string(8192, 'z'));
  auto zarn = start();
  auto status = zarn->wait_for(30s);
  ASSERT_TRUE(status) << log();
  EXPECT_EQ(status->code, 101) << log();
  EXPECT_NE(log().find("file is not a database"), std::string::npos) << log();
  // Nothing was written into the file that is not ours to understand.
  EXPECT_EQ(test::read_file(data_dir() / "zarn.db"), std::string(8192, 'z'));
}

TEST_F(ZarnWindow, NoDisplayEndsTheProcessWith101) {
  auto zarn = std::make_unique<test::ChildProcess>(
      std::vector<std::string>{kZarn},
      std::map<std::string, std::string>{{"DISPLAY", ""},
                                         {"WAYLAND_DISPLAY", ""},
                                         {"HOME", home.path().string()},
                                         {"XDG_DATA_HOME", (home.path() / "data").string()}},
      home.path() / "zarn.log");
  auto status = zarn->wait_for(30s);
  ASSERT_TRUE(status) << log();
  EXPECT_EQ(status->code, 101) << log();
}

}  // namespace
}  // namespace zarn
