// Notes, host notes, variables, snippets and secret reminders.
#include "commands/registry.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "hosts/items.hpp"
#include "hosts/team_rules.hpp"

namespace zarn {
namespace {

using json = Json;

// The sense is the reverse of a Result: a value here is the refusal, and nullopt means the write
// may go on. Callers therefore return early when it tests true.
std::optional<AppError> denied(Database& db, const std::optional<std::string>& team) {
  if (auto text = team_write_denied(db, team)) return AppError::invalid_error(*text);
  return std::nullopt;
}

// Shared body of the list commands: list loads the rows from the database and serialize turns one
// row into JSON. The rows keep the order in which list gave them, and a failed load becomes the
// command's error.
template <typename List, typename Serialize>
Result<json> list_rows(Invocation& call, List list, Serialize serialize) {
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto rows = list(db);
    if (!rows) return error_of(rows);
    // Made an array explicitly, so that no rows gives [] and not null.
    json out = json::array();
    for (const auto& r : *rows) out.push_back(serialize(r));
    return out;
  });
}

// Notes, variables and snippets are team items: an existing one keeps its own team, and that
// team's rules decide who may change or remove it.
template <typename Row>
Result<std::optional<std::string>> team_of(const Result<Row>& stored) {
  // Two kinds of nothing stay apart here: a failed load is an error, while a loaded row without a
  // team is a success holding nullopt.
  if (!stored) return std::unexpected(stored.error());
  return stored->team_id;
}

// `team` is a new item's team; `team_of(db, id)` names an existing item's; `write(db, id, team)`
// stores the item.
template <typename TeamOf, typename Write, typename Serialize>
Result<json> save_team_item(Invocation& call, std::optional<std::string> team, TeamOf team_of_id, Write write,
                            Serialize serialize) {
  // The id picks the path: with one, the stored item's team is looked up first; without one, the
  // item is new and the team passed in stands.
  const auto id = call.args.optional_text("id");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    if (id) {
      // The stored team replaces the one from the request before anything is checked. If a note is
      // stored under team A and the request says team B, both the rule check and the write get A,
      // so saving cannot move an item or borrow another team's rights. A failed lookup ends the
      // save with nothing written.
      auto stored = team_of_id(db, *id);
      if (!stored) return error_of(stored);
      team = *stored;
    }
    // Has to come after the replacement above, or an existing item would be judged by the team the
    // request named.
    if (auto refusal = denied(db, team)) return std::unexpected(*refusal);
    auto saved = write(db, id, team);
    if (!saved) return error_of(saved);
    return json(serialize(*saved));
  });
}

// Deletes in the order lookup, rule check, removal, all inside one use of the database. The
// request supplies only the id; the team comes from the stored item.
template <typename TeamOf, typename Remove>
Result<json> delete_team_item(Invocation& call, TeamOf team_of_id, Remove remove) {
  const std::string& id = call.args.text("id");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto team = team_of_id(db, id);
    if (!team) return error_of(team);
    // The first optional layer is the lookup's Result, already tested; what is passed on may still
    // be nullopt, for an item without a team.
    if (auto refusal = denied(db, *team)) return std::unexpected(*refusal);
    if (auto r = remove(db, id); !r) return error_of(r);
    return nullptr;
  });
}

Result<std::optional<std::string>> note_team(Database& db, std::string_view id) {
  return team_of(note_get(db, id));
}
Result<std::optional<std::string>> variable_team(Database& db, std::string_view id) {
  return team_of(variable_get(db, id));
}

// ---- notes ----

Result<json> list_notes(Invocation& call) { return list_rows(call, notes_list, note_row_serialize); }

Result<json> save_note(Invocation& call) {
  const std::string& title = call.args.text("title");
  const std::string& body = call.args.text("body");
  // One lambda serves both creating and changing: note_upsert gets the optional id as it came, and
  // the team that save_team_item settled on, not the raw teamId.
  return save_team_item(
      call, call.args.optional_text("teamId"), note_team,
      [&](Database& db, const auto& id, const auto& team) { return note_upsert(db, id, title, body, team); },
      note_row_serialize);
}

Result<json> delete_note(Invocation& call) { return delete_team_item(call, note_team, note_delete_row); }

// Changes only the notes of a saved host, so it does its own load, check and write instead of
// going through save_team_item.
Result<json> host_set_notes(Invocation& call) {
  const std::string& id = call.args.text("id");
  const std::string& notes = call.args.text("notes");
  return call.state<AppState>().db.with([&](Database& db) -> Result<json> {
    auto host = host_get(db, id);
    if (!host) return error_of(host);
    // The team is read from the stored host; the request has no say in it.
    if (auto refusal = denied(db, host->team_id)) return std::unexpected(*refusal);
    // The text is turned into its stored form before the update, so a text that is turned down
    // leaves the host as it was.
    auto value = host_note_value(notes);
    if (!value) return error_of(value);
    if (auto r = host_notes_update(db, id, *value); !r) return error_of(r);
    // Read again because the host loaded above still holds the old notes; the reply shows the row
    // as stored after the update.
    auto saved = host_get(db, id);
    if (!saved) return error_of(saved);
    return json(host_row_serialize(*saved));
  });
}

// ---- variables ----

Result<json> list_variables(Invocation& call) {
  return list_rows(call, variables_list, variable_row_serialize);
}

Result<json> save_variable(Invocation& call) {
  const std::string& name = call.args.text("name");
  const std::string& value = call.args.text("value");
  return save_team_item(
      call, call.args.optional_text("teamId"), variable_team,
      [&](Database& db, const auto& id, const auto& team) {
        return variable_save(db, id, name, value, team);
      },
      variable_row_serialize);
}

Result<json> delete_variable(Invocation& call) {
  return delete_team_item(call, variable_team, variable_delete_row);
}

// ---- snippets ----

Result<json> list_snippets(Invocation& call) { return list_rows(call, snippets_list, snippet_row_serialize); }

// A new snippet is personal (the row takes no team).
Result<json> save_snippet(Invocation& call) {
  const std::string& name = call.args.text("name");
  const std::string& command = call.args.text("command");
  // The nullopt counts only for a new snippet. For an existing one snippet_team_id finds the team
  // for the rule check, and the write lambda ignores its team argument.
  return save_team_item(
      call, std::nullopt, snippet_team_id,
      [&](Database& db, const auto& id, const auto&) { return snippet_upsert(db, id, name, command); },
      snippet_row_serialize);
}

Result<json> delete_snippet(Invocation& call) {
  return delete_team_item(call, snippet_team_id, snippet_delete_row);
}

// ---- secret reminders ----

Result<json> secret_reminders(Invocation& call) {
  return list_rows(call, secret_reminders_open, secret_reminder_serialize);
}

Result<json> secret_reminder_dismiss(Invocation& call) {
  const std::string& team = call.args.text("teamId");
  const std::string& email = call.args.text("email");
  const std::string& host = call.args.text("hostId");
  // Left optional all the way down: a request without a kind passes nullopt on, not an empty
  // string.
  const auto kind = call.args.optional_text("kind");
  auto done = call.state<AppState>().db.with(
      [&](Database& db) { return reminders_done_for_member(db, team, email, host, kind); });
  if (!done) return error_of(done);
  return nullptr;
}

}  // namespace

// The handlers sit in an unnamed namespace, so the rest of the program reaches them through the
// names registered here.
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
