// The application context: identity, the window, the content security policy and the
// embedded front end. Built once at start and read-only afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zarn {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-….js"
  std::string_view mime;
  std::span<const unsigned char> bytes;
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
  std::string csp;
  std::span<const EmbeddedAsset> assets;

  // The asset at `path`, or "index.html" for a path the table does not hold.
  const EmbeddedAsset* asset_for(std::string_view path) const;
};

AppContext generate_context(std::span<const EmbeddedAsset> assets);

// The front end built into the executable; defined by the generated asset table.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace zarn
