// Opening links outside the program.
#include "commands/registry.hpp"
#include "core/app_context.hpp"
#include "platform/open_url.hpp"
#include "util/web_url.hpp"

namespace zarn {
namespace {

using json = Json;

// The program places the system's opener and test programs a recording one; none is ever
// made here, so a harness that forgot to place one cannot start the desktop's handler.
std::shared_ptr<platform::UrlOpener> opener(Invocation& call) {
  return call.states.get<platform::UrlOpener>();
}

// Only http and https links with a host leave the program, in their normalised form, never
// the raw text the page sent.
Result<json> open_url(Invocation& call) {
  auto url = normalize_web_url(call.args.text("url"));
  if (!url) {
    return std::unexpected(AppError::invalid_error(url.error() == WebUrlError::not_a_url
                                                       ? "Некоректне посилання"
                                                       : "Відкриваються лише посилання http і https"));
  }
  const auto handler = opener(call);
  if (!handler) return std::unexpected(AppError::connection_error("no program to open web addresses"));
  if (auto opened = handler->open(*url); !opened)
    return std::unexpected(AppError::connection_error(opened.error()));
  return nullptr;
}

Result<json> open_hubra(Invocation& call) {
  const auto ctx = call.states.get<AppContext>();
  const auto handler = opener(call);
  if (ctx && handler && !ctx->maker_page.empty())
    if (auto url = normalize_web_url(ctx->maker_page)) (void)handler->open(*url);
  return nullptr;
}

}  // namespace

void register_link_commands(CommandRegistry& r) {
  r.add_sync("open_url", open_url);
  r.add_sync("open_hubra", open_hubra);
}

}  // namespace zarn
