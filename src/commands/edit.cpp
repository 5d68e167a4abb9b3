// Editing remote files in a local editor: the editors on offer, opening a file for editing,
// and saving, showing again or finishing an edit by its id. The application lock is tested by
// the dispatcher for the rows that refuse while locked; finishing an edit is never refused.
#include "commands/registry.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "edit/remote_edit.hpp"
#include "platform/editors.hpp"
#include "sessions/session_registry.hpp"

namespace zarn {
namespace {

Result<Json> editors_list(Invocation&) {
  Json list = Json::array();
  for (const auto& editor : platform::find_editors())
    list.push_back({{"id", editor.id}, {"name", editor.name}});
  return list;
}

asio::awaitable<Result<Json>> edit_open(Invocation call) {
  auto opened = co_await sftp_edit_open(
      call.states.get<EditSessions>(), call.states.get<SessionRegistry>(), call.state<AppState>().edit_dir,
      call.runtime, call.args.text("sessionId"), call.args.text("path"), call.args.text("editor"),
      call.args.channel("onEvent"), call.args.optional_bool("binaryOk").value_or(false));
  if (!opened) co_return std::unexpected(opened.error());
  if (opened->binary) co_return Json{{"binary", true}, {"name", opened->name}, {"remote", opened->remote}};
  co_return Json{{"id", opened->id}, {"name", opened->name}, {"remote", opened->remote}};
}

Result<Json> sftp_edit_save(Invocation& call) {
  auto edit = edit_lookup(call.state<EditSessions>(), call.args.text("editId"));
  if (!edit) return std::unexpected(edit.error());
  // Save first: a watcher that takes force sees the save with it, never a save without force.
  (*edit)->save.store(true);
  if (call.args.boolean("force")) (*edit)->force.store(true);
  return nullptr;
}

Result<Json> sftp_edit_reveal(Invocation& call) {
  auto edit = edit_lookup(call.state<EditSessions>(), call.args.text("editId"));
  if (!edit) return std::unexpected(edit.error());
  auto opened = platform::open_in_editor(call.args.text("editor"), (*edit)->local_path);
  if (!opened) return std::unexpected(AppError::invalid_error(opened.error()));
  return nullptr;
}

Result<Json> sftp_edit_stop(Invocation& call) {
  auto edit = edit_lookup(call.state<EditSessions>(), call.args.text("editId"));
  if (!edit) return std::unexpected(edit.error());
  (*edit)->stop.store(true);
  return nullptr;
}

}  // namespace

void register_edit_commands(CommandRegistry& r) {
  r.add_sync("editors_list", editors_list);
  r.add_async("sftp_edit_open", edit_open);
  r.add_sync("sftp_edit_reveal", sftp_edit_reveal);
  r.add_sync("sftp_edit_save", sftp_edit_save);
  r.add_sync("sftp_edit_stop", sftp_edit_stop);
}

}  // namespace zarn
