// Notes, variables, snippets and secret reminders: the catalogue's small records and their
// statements. The caller holds the database mutex for every call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/database.hpp"
#include "hosts/host_types.hpp"

namespace zarn {

struct NoteRow {
  std::string id;
  std::string title;
  std::string body;
  std::optional<std::string> team_id;
  std::int64_t updated_at = 0;
};

struct VariableRow {
  std::string id;
  std::string name;
  std::string value;
  std::optional<std::string> team_id;
};

struct SnippetRow {
  std::string id;
  std::string name;
  std::string command;
  std::int64_t created_at = 0;
  std::optional<std::string> team_id;
};

struct SecretReminderRow {
  std::string team_id;
  std::string email;
  std::string host_id;
  std::string host_name;
  std::string kind;
  std::int64_t created_at = 0;
};

ordered_json note_row_serialize(const NoteRow& n);
ordered_json variable_row_serialize(const VariableRow& v);
ordered_json snippet_row_serialize(const SnippetRow& s);
ordered_json secret_reminder_serialize(const SecretReminderRow& r);

// not_found "нотатку" for an unknown id.
Result<NoteRow> note_get(Database& db, std::string_view id);
Result<std::vector<NoteRow>> notes_list(Database& db);
// Checks the title and body, then writes; a new row gets `team_id`, an existing one keeps its.
Result<NoteRow> note_upsert(Database& db, const std::optional<std::string>& id, std::string_view title,
                            std::string_view body, const std::optional<std::string>& team_id);
Result<void> note_delete_row(Database& db, std::string_view id);
// The host note to store: none when blank, else without trailing white space; too long is
// invalid.
Result<std::optional<std::string>> host_note_value(std::string_view notes);
Result<void> host_notes_update(Database& db, std::string_view id, const std::optional<std::string>& notes);

// 1 to 64 letters, numbers, "_", "." or "-" (after trimming).
bool variable_name_valid(std::string_view trimmed);
// not_found "змінну" for an unknown id.
Result<VariableRow> variable_get(Database& db, std::string_view id);
Result<std::vector<VariableRow>> variables_list(Database& db);
// Checks the name, value and uniqueness in `team_id`'s scope, then writes.
Result<VariableRow> variable_save(Database& db, const std::optional<std::string>& id, std::string_view name,
                                  std::string_view value, const std::optional<std::string>& team_id);
Result<void> variable_delete_row(Database& db, std::string_view id);

Result<std::vector<SnippetRow>> snippets_list(Database& db);
// The team of one snippet; none for a personal or an unknown one.
Result<std::optional<std::string>> snippet_team_id(Database& db, std::string_view id);
Result<SnippetRow> snippet_upsert(Database& db, const std::optional<std::string>& id, std::string_view name,
                                  std::string_view command);
Result<void> snippet_delete_row(Database& db, std::string_view id);

// Open reminders whose host is still in the reminder's team; newest first, then by host name.
Result<std::vector<SecretReminderRow>> secret_reminders_open(Database& db);
// Closes the member's open reminders of the host; every kind when `kind` is none.
Result<void> reminders_done_for_member(Database& db, std::string_view team_id, std::string_view email,
                                       std::string_view host_id, const std::optional<std::string>& kind);

}  // namespace zarn
