/*
 * Fills the application context from build settings and a borrowed asset table, then answers path
 * lookups in that table by linear scan.
 */
#include "app/app_context.hpp"

#include "app/build_settings.hpp"

namespace zarn {

AppContext generate_context(std::span<const EmbeddedAsset> assets) {
  AppContext ctx;
  ctx.version = build::version;
  ctx.identifier = build::app_id;
  ctx.csp = "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; connect-src 'self'";
  ctx.assets = assets;
  return ctx;
}

const EmbeddedAsset* AppContext::asset_for(std::string_view path) const {
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* index = nullptr;
  for (const EmbeddedAsset& a : assets) {
    if (a.path == path) return &a;
    if (a.path == "/index.html") index = &a;
  }
  // Still null when the table has no "/index.html", so callers must test the result.
  return index;
}

}  // namespace zarn
