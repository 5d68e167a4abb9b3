#include "core/app_context.hpp"

#include "core/build_settings.hpp"

namespace zarn {

AppContext generate_context(std::span<const EmbeddedAsset> assets,
                            std::span<const std::string_view> script_hashes) {
  AppContext ctx;
  ctx.version = build::version;
  ctx.identifier = build::app_id;
  // The page talks to the back end through script messages, never through fetch, so nothing
  // but its own origin is reachable.
  ctx.csp =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "font-src 'self' data:; connect-src 'self'";
  ctx.assets = assets;
  ctx.script_hashes = script_hashes;
  if (std::string_view(build::service_base).size() > 0)
    ctx.update_feed = std::string(build::service_base) + "/updates/latest.json";
  ctx.update_pubkey = build::update_pubkey;
  ctx.maker_page = build::maker_page;
  return ctx;
}

}  // namespace zarn
