/*
 * Turns the clipboard's picture into tightly packed 8-bit RGBA. A request is moved to the main
 * loop, where GTK is asked for the image; GTK's callback converts the pixbuf and passes the result
 * to the caller's function. An empty result stands both for a clipboard without a picture and for
 * one whose format or size is refused.
 */
#include "shell/clipboard_image.hpp"

#include <gtk/gtk.h>

#include <cstring>

namespace zarn::shell {
namespace {

using Done = std::function<void(std::optional<platform::ClipboardImage>)>;

// Far above any screen; a picture this large is not read into memory.
constexpr std::uint64_t kMaxBytes = std::uint64_t{1} << 30;

std::optional<platform::ClipboardImage> tight_rgba(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::nullopt;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  // The copy loops below step by exactly 4 or 3 bytes a pixel, so any other layout is refused
  // here.
  if (width <= 0 || height <= 0 || channels != (alpha ? 4 : 3)) return std::nullopt;
  // Multiplied in 64 bits, so large sides cannot wrap around. The limit itself passes: 16384 x
  // 16384 x 4 is exactly 1 << 30.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 > kMaxBytes)
    return std::nullopt;
  platform::ClipboardImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  unsigned char* out = image.rgba.data();
  // Rows lose their padding, and a picture without alpha becomes opaque.
  for (int y = 0; y < height; ++y) {
    // The stride can exceed the pixel bytes: 3 RGB pixels take 9 bytes but may sit in a 12-byte
    // row. Each row therefore starts from the stride, while `out` runs on without gaps.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    if (alpha) {
      std::memcpy(out, row, static_cast<std::size_t>(width) * 4);
      out += static_cast<std::ptrdiff_t>(width) * 4;
      continue;
    }
    for (int x = 0; x < width; ++x) {
      *out++ = row[x * 3];
      *out++ = row[x * 3 + 1];
      *out++ = row[x * 3 + 2];
      *out++ = 0xFF;
    }
  }
  return image;
}

class GtkClipboardImageSource final : public platform::ClipboardImageSource {
 public:
  void read_image(Done done) override {
    // GTK is only ever touched on the main thread; the request answers there too.
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          gtk_clipboard_request_image(
              gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
              +[](GtkClipboard*, GdkPixbuf* pixbuf, gpointer job) {
                // Takes back the heap copy made in read_image, so the callback is freed after its
                // single run.
                std::unique_ptr<Done> done(static_cast<Done*>(job));
                (*done)(pixbuf != nullptr ? tight_rgba(pixbuf) : std::nullopt);
              },
              data);
          return G_SOURCE_REMOVE;
        },
        new Done(std::move(done)));
  }
};

}  // namespace

std::shared_ptr<platform::ClipboardImageSource> gtk_clipboard_image_source() {
  return std::make_shared<GtkClipboardImageSource>();
}

}  // namespace zarn::shell
