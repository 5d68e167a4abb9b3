// Notes, host notes, variables, snippets and secret reminders.
#include "app/state.hpp"
#include "commands/registry.hpp"
#include "hosts/host_row.hpp"
#include "hosts/items.hpp"
#include "hosts/team_rules.hpp"

namespace zarn {
namespace {

using json = Json;

template <typename T>
Result<json> fail(const Result<T>& r) {
  return std::unexpected(r.error());
}

std::optional<AppError> denied(Database& db, const std::optional<std::string>& team) {
  if (auto text = team_write_denied(db, team)) return AppError::invalid_error(*text);
  return std::nullopt;
}

template <typename Row, typename Serialize>
Result<json> rows_json(const Result<std::vector<Row>>& rows, Serialize serialize) {
  if (!rows) return fail(rows);
  json out = json::array();
  for (const Row& r : *rows) out.push_back(serialize(r));
  return out;
}

// ---- notes ----

Result<json> list_notes(Invocation& call) {
  return call.state<AppState>().db.with(
      [](Database& db) { return rows_json(notes_list(db), note_row_serialize); });
}

Result<json> save_note(Invocation& call) {
  const auto id = call.args.optional_text("id");
  const std::string& title = call.args.text("title");
  const std::string& body = call.args.text("body");
  const auto team_arg = call.args.optional_text("teamId");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    std::optional<std::string> team = team_arg;
    if (id) {
      auto stored = note_get(db, *id);
      if (!stored) return fail(stored);
      team = stored->team_id;
    }
    if (auto refusal = denied(db, team)) return std::unexpected(*refusal);
    auto saved = note_upsert(db, id, title, body, team);
    if (!saved) return fail(saved);
    return json(note_row_serialize(*saved));
  });
}

Result<json> delete_note(Invocation& call) {
  const std::string& id = call.args.text("id");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto stored = note_get(db, id);
    if (!stored) return fail(stored);
    if (auto refusal = denied(db, stored->team_id)) return std::unexpected(*refusal);
    if (auto r = note_delete_row(db, id); !r) return fail(r);
    return nullptr;
  });
}

Result<json> host_set_notes(Invocation& call) {
  const std::string& id = call.args.text("id");
  const std::string& notes = call.args.text("notes");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto host = host_get(db, id);
    if (!host) return fail(host);
    if (auto refusal = denied(db, host->team_id)) return std::unexpected(*refusal);
    auto value = host_note_value(notes);
    if (!value) return fail(value);
    if (auto r = host_notes_update(db, id, *value); !r) return fail(r);
    auto saved = host_get(db, id);
    if (!saved) return fail(saved);
    return json(host_row_serialize(*saved));
  });
}

// ---- variables ----

Result<json> list_variables(Invocation& call) {
  return call.state<AppState>().db.with(
      [](Database& db) { return rows_json(variables_list(db), variable_row_serialize); });
}

Result<json> save_variable(Invocation& call) {
  const auto id = call.args.optional_text("id");
  const std::string& name = call.args.text("name");
  const std::string& value = call.args.text("value");
  const auto team_arg = call.args.optional_text("teamId");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    std::optional<std::string> team = team_arg;
    if (id) {
      auto stored = variable_get(db, *id);
      if (!stored) return fail(stored);
      team = stored->team_id;
    }
    if (auto refusal = denied(db, team)) return std::unexpected(*refusal);
    auto saved = variable_save(db, id, name, value, team);
    if (!saved) return fail(saved);
    return json(variable_row_serialize(*saved));
  });
}

Result<json> delete_variable(Invocation& call) {
  const std::string& id = call.args.text("id");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto stored = variable_get(db, id);
    if (!stored) return fail(stored);
    if (auto refusal = denied(db, stored->team_id)) return std::unexpected(*refusal);
    if (auto r = variable_delete_row(db, id); !r) return fail(r);
    return nullptr;
  });
}

// ---- snippets ----

Result<json> list_snippets(Invocation& call) {
  return call.state<AppState>().db.with(
      [](Database& db) { return rows_json(snippets_list(db), snippet_row_serialize); });
}

Result<json> save_snippet(Invocation& call) {
  const auto id = call.args.optional_text("id");
  const std::string& name = call.args.text("name");
  const std::string& command = call.args.text("command");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    if (id) {
      auto team = snippet_team_id(db, *id);
      if (!team) return fail(team);
      if (auto refusal = denied(db, *team)) return std::unexpected(*refusal);
    }
    auto saved = snippet_upsert(db, id, name, command);
    if (!saved) return fail(saved);
    return json(snippet_row_serialize(*saved));
  });
}

Result<json> delete_snippet(Invocation& call) {
  const std::string& id = call.args.text("id");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto team = snippet_team_id(db, id);
    if (!team) return fail(team);
    if (auto refusal = denied(db, *team)) return std::unexpected(*refusal);
    if (auto r = snippet_delete_row(db, id); !r) return fail(r);
    return nullptr;
  });
}

// ---- secret reminders ----

Result<json> secret_reminders(Invocation& call) {
  return call.state<AppState>().db.with(
      [](Database& db) { return rows_json(secret_reminders_open(db), secret_reminder_serialize); });
}

Result<json> secret_reminder_dismiss(Invocation& call) {
  const std::string& team = call.args.text("teamId");
  const std::string& email = call.args.text("email");
  const std::string& host = call.args.text("hostId");
  const auto kind = call.args.optional_text("kind");
  auto done = call.state<AppState>().db.with(
      [&](Database& db) { return reminders_done_for_member(db, team, email, host, kind); });
  if (!done) return fail(done);
  return nullptr;
}

}  // namespace

void register_note_commands(CommandRegistry& r) {
  r.add_sync("list_notes", list_notes);
  r.add_sync("save_note", save_note);
  r.add_sync("delete_note", delete_note);
  r.add_sync("host_set_notes", host_set_notes);
  r.add_sync("list_variables", list_variables);
  r.add_sync("save_variable", save_variable);
  r.add_sync("delete_variable", delete_variable);
  r.add_sync("list_snippets", list_snippets);
  r.add_sync("save_snippet", save_snippet);
  r.add_sync("delete_snippet", delete_snippet);
  r.add_sync("secret_reminders", secret_reminders);
  r.add_sync("secret_reminder_dismiss", secret_reminder_dismiss);
}

}  // namespace zarn
