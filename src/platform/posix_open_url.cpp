// The desktop's default handler through GIO, else xdg-open started directly (no shell).
#include <gio/gio.h>

#include <memory>

#include "platform/detached_process.hpp"
#include "platform/open_url.hpp"

namespace zarn::platform {
namespace {

struct OpenerUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

std::string opener_error_text(GError* error, const char* otherwise) {
  std::string text = error && error->message ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

// An address goes to its scheme's handler alone: GIO's fallback for a scheme without one
// would query the address itself, which for a web address means a request.
std::expected<void, std::string> gio_open_address(const std::string& url) {
  std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(url.c_str()), &g_free);
  if (!scheme) return std::unexpected(std::string("not an address"));
  std::unique_ptr<GAppInfo, OpenerUnref> app(g_app_info_get_default_for_uri_scheme(scheme.get()));
  if (!app) return std::unexpected("no program for " + std::string(scheme.get()) + " addresses");
  GList* uris = g_list_append(nullptr, const_cast<char*>(url.c_str()));
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_uris(app.get(), uris, nullptr, &error);
  g_list_free(uris);
  if (!launched) return std::unexpected(opener_error_text(error, "the program did not start"));
  return {};
}

// A folder or file of this computer, to the program of its type.
std::expected<void, std::string> gio_open_path(const std::string& path) {
  std::unique_ptr<GFile, OpenerUnref> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  std::unique_ptr<GAppInfo, OpenerUnref> app(g_file_query_default_handler(file.get(), nullptr, &error));
  if (!app) return std::unexpected(opener_error_text(error, "no program for it"));
  GList* files = g_list_append(nullptr, file.get());
  const gboolean launched = g_app_info_launch(app.get(), files, nullptr, &error);
  g_list_free(files);
  if (!launched) return std::unexpected(opener_error_text(error, "the program did not start"));
  return {};
}

class SystemOpener : public UrlOpener {
 public:
  std::expected<void, std::string> open(const std::string& url) override {
    auto by_gio = url.starts_with('/') ? gio_open_path(url) : gio_open_address(url);
    if (by_gio) return {};
    // Desktops without GIO's associations (a bare window manager) still have xdg-open.
    auto started = spawn_detached({"xdg-open", url});
    if (!started) return std::unexpected(by_gio.error() + "; xdg-open: " + started.error());
    return {};
  }
};

}  // namespace

std::shared_ptr<UrlOpener> system_url_opener() { return std::make_shared<SystemOpener>(); }

}  // namespace zarn::platform
