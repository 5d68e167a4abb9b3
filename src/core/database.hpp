// The program's one SQLite connection, and prepared statements on it. Nothing here locks:
// the caller holds the database mutex for every use after setup.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace zarn {

class Statement;

class Database {
 public:
  // Opens (creating when missing) the file with the program's flags and busy time-out.
  // Refuses an SQLite library built without thread safety.
  static Result<Database> open(const std::filesystem::path& file);
  // A private in-memory database, for tests and scratch work.
  static Result<Database> open_memory();

  Database(Database&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), kept_(std::move(other.kept_)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs a text of statements separated by semicolons, stopping at the first failure.
  Result<void> exec_batch(const std::string& sql);
  Result<Statement> prepare(std::string_view sql);
  // The same, parsed once per connection and kept for the next use of the same text: a loop
  // over many rows pays the parse once. Only for the program's constant texts, which are few:
  // each text asked for stays until the connection closes. A kept statement is reset when its
  // use ends; a use while another of the same text is still open gets a statement of its own.
  Result<Statement> prepare_kept(std::string_view sql);

  // The text of the last failure on this connection.
  std::string error_text() const;
  sqlite3* raw() const { return db_; }

 private:
  struct Kept {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
  };
  explicit Database(sqlite3* db) : db_(db) {}
  void drop_kept();
  sqlite3* db_ = nullptr;
  // Node-based: a statement in use points at its entry's flag, and a move keeps the nodes.
  std::map<std::string, Kept, std::less<>> kept_;
};

// Positional parameters are 1-based, as in the SQL (?1, ?2).
class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(other.db_),
        stmt_(std::exchange(other.stmt_, nullptr)),
        in_use_(std::exchange(other.in_use_, nullptr)) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, std::int64_t value);
  Statement& bind_null(int index);
  // The text, or NULL when there is none.
  Statement& bind_or_null(int index, const std::optional<std::string>& text);

  // true: a row is ready; false: the statement is done.
  Result<bool> step();
  // Steps until done; for statements that yield no rows.
  Result<void> run();

  std::optional<std::string> column_text(int index) const;
  std::int64_t column_int(int index) const;
  bool column_is_null(int index) const;
  int column_count() const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int index) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool* in_use = nullptr)
      : db_(db), stmt_(stmt), in_use_(in_use) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool* in_use_;  // a kept statement's flag: reset on release, never finalized here
  int bind_error_ = SQLITE_OK;
};

}  // namespace zarn
