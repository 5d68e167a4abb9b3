// The application context: identity, the window, the content security policy and the
// embedded front end. Built once at start and read-only afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

// One file of the built front end, Brotli-compressed.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-….js"; the table is sorted by it
  std::string_view mime;
  std::span<const unsigned char> brotli;
  std::size_t size;  // decompressed
};

struct WindowConfig {
  std::string label = "main";
  std::string title = "Zarn";
  int width = 1280;
  int height = 800;
  int min_width = 900;
  int min_height = 560;
};

struct AppContext {
  std::string product_name = "Zarn";
  std::string version;
  std::string identifier;
  WindowConfig window;
  // The configured policy; pages are served with it extended by the script hashes.
  std::string csp;
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> script_hashes;  // "'sha256-…'", one per script file
  // The update feed: the service base address followed by this path; the signing key.
  std::string update_feed;
  std::string update_pubkey;
  std::string maker_page;  // what open_hubra opens; empty when the build names none
};

AppContext generate_context(std::span<const EmbeddedAsset> assets,
                            std::span<const std::string_view> script_hashes = {});

// The front end built into the executable; defined by the generated asset table.
std::span<const EmbeddedAsset> embedded_assets();
std::span<const std::string_view> embedded_script_hashes();

}  // namespace zarn
