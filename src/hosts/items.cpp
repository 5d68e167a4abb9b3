/*
 * Reads, checks and writes the small catalogue records in SQLite and turns them into JSON. Lists
 * and single reads go through two shared templates, which run a SELECT and hand each row to a
 * mapper that checks column types before building the struct. The save functions validate first,
 * write with an insert-or-update keyed on id, then read the row back, so the caller gets what is
 * stored, including columns an update leaves alone. Each mapper relies on the column order of its
 * SELECT, so the two must be changed together.
 */
#include "hosts/items.hpp"

#include <unicode/uchar.h>

#include <chrono>

#include "util/clock.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// Body and value limits are in bytes, title and name limits in code points. Note bodies, host
// notes and snippet commands share this one.
constexpr std::size_t kBodyLimit = 32768;
constexpr std::size_t kTitleChars = 120;
constexpr std::size_t kNameChars = 64;
constexpr std::size_t kValueLimit = 4096;

// The key is written with null instead of being left out, so the JSON objects have the same keys
// for personal and team items.
ordered_json json_or_null(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// An SQLite column can hold a value of another type than declared, so the mappers test the type
// actually stored in the row.
bool text_or_null(const Statement& st, int i) {
  return st.column_type(i) == SQLITE_TEXT || st.column_type(i) == SQLITE_NULL;
}

// The type check comes before the dereferences below, which need a text to be there. Only team_id
// may be NULL, meaning a personal note.
Result<NoteRow> note_from_row(const Statement& st) {
  if (st.column_type(0) != SQLITE_TEXT || st.column_type(1) != SQLITE_TEXT ||
      st.column_type(2) != SQLITE_TEXT || !text_or_null(st, 3) || st.column_type(4) != SQLITE_INTEGER)
    return std::unexpected(AppError::storage_error("a row of notes has a malformed column"));
  return NoteRow{*st.column_text(0), *st.column_text(1), *st.column_text(2), st.column_text(3),
                 st.column_int(4)};
}

Result<VariableRow> variable_from_row(const Statement& st) {
  if (st.column_type(0) != SQLITE_TEXT || st.column_type(1) != SQLITE_TEXT ||
      st.column_type(2) != SQLITE_TEXT || !text_or_null(st, 3))
    return std::unexpected(AppError::storage_error("a row of variables has a malformed column"));
  return VariableRow{*st.column_text(0), *st.column_text(1), *st.column_text(2), st.column_text(3)};
}

Result<SnippetRow> snippet_from_row(const Statement& st) {
  if (st.column_type(0) != SQLITE_TEXT || st.column_type(1) != SQLITE_TEXT ||
      st.column_type(2) != SQLITE_TEXT || st.column_type(3) != SQLITE_INTEGER || !text_or_null(st, 4))
    return std::unexpected(AppError::storage_error("a row of snippets has a malformed column"));
  return SnippetRow{*st.column_text(0), *st.column_text(1), *st.column_text(2), st.column_int(3),
                    st.column_text(4)};
}

// The host name is selected last, as column 5, but sits before kind in the struct, hence the order
// of the arguments below.
Result<SecretReminderRow> reminder_from_row(const Statement& st) {
  for (int i : {0, 1, 2, 3, 5})
    if (st.column_type(i) != SQLITE_TEXT)
      return std::unexpected(AppError::storage_error("a row of secret_reminders has a malformed column"));
  if (st.column_type(4) != SQLITE_INTEGER)
    return std::unexpected(AppError::storage_error("a row of secret_reminders has a malformed column"));
  return SecretReminderRow{*st.column_text(0), *st.column_text(1), *st.column_text(2),
                           *st.column_text(5), *st.column_text(3), st.column_int(4)};
}

// Collects the rows in query order. One malformed row or a failed step fails the whole list, and
// the rows read so far are dropped; no rows at all gives an empty list.
template <typename Row, typename Map>
Result<std::vector<Row>> all_rows(Database& db, std::string_view sql, Map map) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  std::vector<Row> out;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return out;
    auto row = map(*st);
    if (!row) return std::unexpected(row.error());
    out.push_back(std::move(*row));
  }
}

// Expects a query with the id as ?1 and reads just the first row, which is enough since id is
// unique. `what` names the missing thing in the not_found error.
template <typename Row, typename Map>
Result<Row> one_row(Database& db, std::string_view sql, std::string_view id, const char* what, Map map) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(AppError::not_found_error(what));
  return map(*st);
}

// Deleting an unknown id is no error in SQL: the statement simply matches no row, and no not_found
// is raised here.
Result<void> delete_by_id(Database& db, std::string_view sql, std::string_view id) {
  auto st = db.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  return st->run();
}

// Letters of any script pass, not just ASCII, and so do number characters beyond plain digits:
// "ї", "7", "Ⅷ" and "²" are accepted, a space or "$" is not.
bool name_char(UChar32 c) {
  if (c == '_' || c == '.' || c == '-') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// NOCASE folds ASCII letters only, so "abc" and "ABC" sort as equal while Cyrillic capitals and
// small letters stay apart.
constexpr const char* kSnippetsList =
    "SELECT id, name, command, created_at, team_id FROM snippets ORDER BY name COLLATE NOCASE";

}  // namespace

ordered_json note_row_serialize(const NoteRow& n) {
  ordered_json o;
  o["id"] = n.id;
  o["title"] = n.title;
  o["body"] = n.body;
  o["team_id"] = json_or_null(n.team_id);
  o["updated_at"] = n.updated_at;
  return o;
}

ordered_json variable_row_serialize(const VariableRow& v) {
  ordered_json o;
  o["id"] = v.id;
  o["name"] = v.name;
  o["value"] = v.value;
  o["team_id"] = json_or_null(v.team_id);
  return o;
}

ordered_json snippet_row_serialize(const SnippetRow& s) {
  ordered_json o;
  o["id"] = s.id;
  o["name"] = s.name;
  o["command"] = s.command;
  o["created_at"] = s.created_at;
  o["team_id"] = json_or_null(s.team_id);
  return o;
}

ordered_json secret_reminder_serialize(const SecretReminderRow& r) {
  ordered_json o;
  o["team_id"] = r.team_id;
  o["email"] = r.email;
  o["host_id"] = r.host_id;
  o["host_name"] = r.host_name;
  o["kind"] = r.kind;
  o["created_at"] = r.created_at;
  return o;
}

// ---- notes ----

Result<NoteRow> note_get(Database& db, std::string_view id) {
  return one_row<NoteRow>(db, "SELECT id, title, body, team_id, updated_at FROM notes WHERE id = ?1", id,
                          "нотатку", note_from_row);
}

Result<std::vector<NoteRow>> notes_list(Database& db) {
  return all_rows<NoteRow>(
      db, "SELECT id, title, body, team_id, updated_at FROM notes ORDER BY title COLLATE NOCASE",
      note_from_row);
}

Result<NoteRow> note_upsert(Database& db, const std::optional<std::string>& given, std::string_view raw_title,
                            std::string_view body, const std::optional<std::string>& team_id) {
  const std::string title = trim(raw_title);
  // Tested on the trimmed title, so a title of white space alone is refused.
  if (title.empty()) return std::unexpected(AppError::invalid_error("Вкажіть назву нотатки"));
  // The body is measured as given, before its trailing white space is cut, so 32768 bytes of text
  // followed by one newline are refused. A title over 120 characters gets the same message.
  if (body.size() > kBodyLimit || code_points(title).size() > kTitleChars)
    return std::unexpected(AppError::invalid_error("Нотатка завелика (до 32 КБ)"));
  const std::string id = given ? *given : uuid_v4();
  // team_id is left out of the update part, so saving an existing note cannot move it to another
  // team.
  auto st = db.prepare(
      "INSERT INTO notes (id, title, body, team_id, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
      "ON CONFLICT(id) DO UPDATE SET title = excluded.title, body = excluded.body, "
      "updated_at = excluded.updated_at");
  if (!st) return std::unexpected(st.error());
  // Only the end of the body is trimmed, since leading spaces may be indentation. An empty body is
  // allowed.
  st->bind(1, id).bind(2, title).bind(3, trim_end(body));
  st->bind_or_null(4, team_id);
  st->bind(5, system_clock()->unix_seconds());
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  // Read back because on an update the stored team_id can differ from the argument.
  return note_get(db, id);
}

Result<void> note_delete_row(Database& db, std::string_view id) {
  return delete_by_id(db, "DELETE FROM notes WHERE id = ?1", id);
}

Result<std::optional<std::string>> host_note_value(std::string_view notes) {
  if (notes.size() > kBodyLimit)
    return std::unexpected(AppError::invalid_error("Нотатка завелика (до 32 КБ)"));
  // An empty optional inside a successful result means "store NULL", which is different from the
  // error returned above.
  if (trim(notes).empty()) return std::optional<std::string>{};
  return std::optional<std::string>(trim_end(notes));
}

// Writes the value as it is; host_note_value does the length check and trimming. None clears the
// note, and an unknown id changes nothing.
Result<void> host_notes_update(Database& db, std::string_view id, const std::optional<std::string>& notes) {
  auto st = db.prepare("UPDATE hosts SET notes = ?2 WHERE id = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id);
  st->bind_or_null(2, notes);
  return st->run();
}

// ---- variables ----

bool variable_name_valid(std::string_view trimmed) {
  // Malformed text is turned away before it is decoded, so the length and character checks work on
  // real code points.
  if (!is_valid_utf8(trimmed)) return false;
  const std::u32string chars = code_points(trimmed);
  if (chars.empty() || chars.size() > kNameChars) return false;
  for (char32_t c : chars)
    if (!name_char(static_cast<UChar32>(c))) return false;
  return true;
}

Result<VariableRow> variable_get(Database& db, std::string_view id) {
  return one_row<VariableRow>(db, "SELECT id, name, value, team_id FROM variables WHERE id = ?1", id,
                              "змінну", variable_from_row);
}

Result<std::vector<VariableRow>> variables_list(Database& db) {
  return all_rows<VariableRow>(
      db, "SELECT id, name, value, team_id FROM variables ORDER BY name COLLATE NOCASE", variable_from_row);
}

// Checks the name and value, looks for another variable with the same name, and only then writes.
// The lookup and the write are two statements, so they rely on the caller holding the database
// mutex in between.
Result<VariableRow> variable_save(Database& db, const std::optional<std::string>& given,
                                  std::string_view raw_name, std::string_view value,
                                  const std::optional<std::string>& team_id) {
  const std::string name = trim(raw_name);
  if (!variable_name_valid(name))
    return std::unexpected(AppError::invalid_error("Назва змінної — літери, цифри, «_», «.», «-» (до 64)"));
  // The value is stored exactly as given, white space included. A zero byte is refused with the
  // same message as a value over 4096 bytes.
  if (value.size() > kValueLimit || value.find('\0') != std::string_view::npos)
    return std::unexpected(AppError::invalid_error("Значення змінної задовге (до 4 КБ)"));
  // IS compares NULL with NULL as equal, where "=" would never match, so personal variables are
  // checked against each other too. The test on id leaves out the row being saved, which lets it
  // keep its own name.
  auto taken = db.prepare("SELECT 1 FROM variables WHERE name = ?1 AND team_id IS ?2 AND id <> ?3");
  if (!taken) return std::unexpected(taken.error());
  taken->bind(1, name);
  taken->bind_or_null(2, team_id);
  taken->bind(3, given.value_or(std::string()));
  auto row = taken->step();
  if (!row) return std::unexpected(row.error());
  if (*row) return std::unexpected(AppError::invalid_error("Змінна «" + name + "» уже є"));
  const std::string id = given ? *given : uuid_v4();
  // As with notes, the update part leaves team_id alone.
  auto st = db.prepare(
      "INSERT INTO variables (id, name, value, team_id) VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, value = excluded.value");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, name).bind(3, value);
  st->bind_or_null(4, team_id);
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return variable_get(db, id);
}

Result<void> variable_delete_row(Database& db, std::string_view id) {
  return delete_by_id(db, "DELETE FROM variables WHERE id = ?1", id);
}

// ---- snippets ----

Result<std::vector<SnippetRow>> snippets_list(Database& db) {
  return all_rows<SnippetRow>(db, kSnippetsList, snippet_from_row);
}

// Searches the full list, so a malformed row of any snippet makes this fail as well. A personal
// snippet and an unknown id both give none, and the caller cannot tell them apart here.
Result<std::optional<std::string>> snippet_team_id(Database& db, std::string_view id) {
  auto all = snippets_list(db);
  if (!all) return std::unexpected(all.error());
  for (const SnippetRow& s : *all)
    if (s.id == id) return s.team_id;
  return std::optional<std::string>{};
}

Result<SnippetRow> snippet_upsert(Database& db, const std::optional<std::string>& given,
                                  std::string_view raw_name, std::string_view command) {
  const std::string name = trim(raw_name);
  if (name.empty()) return std::unexpected(AppError::invalid_error("Вкажіть назву сніпета"));
  // Trimming serves only this blank test; the command itself is measured and stored untrimmed.
  if (trim(command).empty())
    return std::unexpected(AppError::invalid_error("Команда не може бути порожньою"));
  if (command.size() > kBodyLimit) return std::unexpected(AppError::invalid_error("Команда задовга"));
  const std::string id = given ? *given : uuid_v4();
  // created_at is set on insert and kept on update. No team_id is written in either case, so an
  // update leaves a team snippet in its team.
  auto st = db.prepare(
      "INSERT INTO snippets (id, name, command, created_at) VALUES (?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, command = excluded.command");
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, name).bind(3, command).bind(4, system_clock()->unix_seconds());
  if (auto r = st->run(); !r) return std::unexpected(r.error());
  return one_row<SnippetRow>(db, "SELECT id, name, command, created_at, team_id FROM snippets WHERE id = ?1",
                             id, "сніпет", snippet_from_row);
}

Result<void> snippet_delete_row(Database& db, std::string_view id) {
  return delete_by_id(db, "DELETE FROM snippets WHERE id = ?1", id);
}

// ---- secret reminders ----

Result<std::vector<SecretReminderRow>> secret_reminders_open(Database& db) {
  // The join matches on team as well as host, so a reminder drops out of the list once its host is
  // deleted or moved to another team, though its row remains.
  return all_rows<SecretReminderRow>(
      db,
      "SELECT r.team_id, r.email, r.host_id, r.kind, r.created_at, h.name FROM secret_reminders r\n"
      "JOIN hosts h ON h.id = r.host_id AND h.team_id = r.team_id\n"
      "WHERE r.done_at IS NULL ORDER BY r.created_at DESC, h.name COLLATE NOCASE",
      reminder_from_row);
}

Result<void> reminders_done_for_member(Database& db, std::string_view team_id, std::string_view email,
                                       std::string_view host_id, const std::optional<std::string>& kind) {
  // A NULL ?4 makes the kind test true for every row. Rows already closed are skipped, so they
  // keep their first closing time, and rows are marked done instead of being deleted.
  auto st = db.prepare(
      "UPDATE secret_reminders SET done_at = ?5 WHERE team_id = ?1 AND email = ?2 AND "
      "host_id = ?3 AND (?4 IS NULL OR kind = ?4) AND done_at IS NULL");
  if (!st) return std::unexpected(st.error());
  st->bind(1, team_id).bind(2, email).bind(3, host_id);
  st->bind_or_null(4, kind);
  st->bind(5, system_clock()->unix_seconds());
  return st->run();
}

}  // namespace zarn
