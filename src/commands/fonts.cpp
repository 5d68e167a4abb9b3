// The user's own terminal fonts: list, read, delete and import (fonts/user_fonts.hpp). None of
// them waits for the application lock: fonts hold nothing secret.
#include "commands/registry.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "fonts/user_fonts.hpp"

namespace zarn {
namespace {

Result<Json> fonts_list_command(Invocation& call) {
  Json out = Json::array();
  for (const auto& f : fonts_list(call.state<FontsState>())) out.push_back(user_font_to_json(f));
  return out;
}

// The file's bytes go back as a binary answer, which the bridge carries as bytes, not JSON.
Result<Json> font_data_command(Invocation& call) {
  auto bytes = font_data(call.state<FontsState>(), call.args.text("id"));
  if (!bytes) return std::unexpected(bytes.error());
  return Json::binary(Json::binary_t::container_type(bytes->begin(), bytes->end()));
}

Result<Json> font_delete_command(Invocation& call) {
  if (auto done = font_delete(call.state<FontsState>(), call.args.text("id")); !done)
    return std::unexpected(done.error());
  return nullptr;
}

// Up to 30 MiB of reading and writing: on the blocking pool, not on a task thread.
asio::awaitable<Result<Json>> font_import_command(Invocation call) {
  auto* fonts = &call.state<FontsState>();
  std::filesystem::path path = call.args.text("path");
  auto work = [fonts, path]() -> Result<Json> {
    auto font = font_import(*fonts, path);
    if (!font) return std::unexpected(font.error());
    return user_font_to_json(*font);
  };
  co_return co_await call.runtime.blocking(std::move(work));
}

}  // namespace

void register_font_commands(CommandRegistry& r) {
  r.add_sync("fonts_list", fonts_list_command);
  r.add_sync("font_data", font_data_command);
  r.add_sync("font_delete", font_delete_command);
  r.add_async("font_import", font_import_command);
}

}  // namespace zarn
