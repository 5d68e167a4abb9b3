/*
 * Wraps a SQLite connection and its statements so that failures come back as storage errors with
 * SQLite's own text. A caller opens a Database, prepares a Statement, chains the binds and then
 * steps or runs it; a failed bind is held back until that step. prepare_kept lends out compiled
 * statements that the Database goes on owning, and the Statement hands its loan back when
 * destroyed. The connection has no mutex inside SQLite, so its users must take turns.
 */
#include "core/database.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace zarn {
namespace {

// Read-write, create, URI names, no SQLite-internal mutex (ours serialises), extended codes.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
// Pins the combined value, so an edit to the flags above fails the build until it is confirmed
// here.
static_assert(kOpenFlags == 0x02008046);
constexpr int kBusyTimeoutMs = 5000;

// SQLite keeps only the latest error per connection, so this has to run before another call on
// `db` replaces the text.
AppError storage_from(sqlite3* db) {
  return AppError::storage_error(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

Result<Database> Database::open(const std::filesystem::path& file) {
  const std::string name = file.string();
  // c_str() would end at the NUL and a different, shorter path would be opened.
  if (name.find('\0') != std::string::npos)
    return std::unexpected(AppError::storage_error("path contains a NUL character"));
  // Zero means SQLite was built without its mutex code, and then even separate connections must
  // not be used from several threads at once.
  if (sqlite3_threadsafe() == 0)
    return std::unexpected(AppError::storage_error("SQLite library is not thread-safe"));
  // A new file is made private before SQLite writes to it; an empty file is a valid database.
  if (!name.starts_with("file:"))
    if (const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a connection that has to be closed; the text is copied
    // out before closing frees it.
    AppError err = db != nullptr ? storage_from(db) : AppError::storage_error(sqlite3_errstr(rc));
    sqlite3_close(db);
    return std::unexpected(err);
  }
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) {
    AppError err = storage_from(db);
    sqlite3_close(db);
    return std::unexpected(err);
  }
  return Database(db);
}

// A ":memory:" database is private to its connection, so there is no other connection to wait for
// and no busy timeout is set.
Result<Database> Database::open_memory() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, kOpenFlags, nullptr) != SQLITE_OK) {
    AppError err = storage_from(db);
    sqlite3_close(db);
    return std::unexpected(err);
  }
  return Database(db);
}

// Releases what this object holds before taking over the other connection. The source is left with
// a null handle, which sqlite3_close_v2 ignores.
Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    drop_kept();
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    kept_ = std::move(other.kept_);
    // A moved-from container need not be empty, and a leftover entry would be finalized a second
    // time by the source.
    other.kept_.clear();
  }
  return *this;
}

// Kept statements go before the connection: close_v2 would otherwise leave it open as a zombie.
void Database::drop_kept() {
  for (auto& [sql, kept] : kept_) sqlite3_finalize(kept.stmt);
  kept_.clear();
}

// Statements lent by prepare_kept must be gone by now, since drop_kept finalizes what they point
// to.
Database::~Database() {
  drop_kept();
  sqlite3_close_v2(db_);
}

// Stops at the first failing statement; earlier ones keep their effect unless the text opened a
// transaction itself.
Result<void> Database::exec_batch(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    AppError e = AppError::storage_error(err != nullptr ? err : sqlite3_errmsg(db_));
    sqlite3_free(err);
    return std::unexpected(e);
  }
  return {};
}

// Compiles only the first statement in `sql`; any text after it is ignored.
Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return std::unexpected(storage_from(db_));
  return Statement(db_, stmt);
}

// Kept statements are keyed by their SQL text. A second call reuses the compiled statement once
// the first Statement is destroyed; while that one is alive, as in nested use, the caller gets an
// ordinary statement of its own.
Result<Statement> Database::prepare_kept(std::string_view sql) {
  auto it = kept_.find(sql);
  if (it != kept_.end() && it->second.in_use) return prepare(sql);
  if (it == kept_.end()) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                           nullptr) != SQLITE_OK)
      return std::unexpected(storage_from(db_));
    it = kept_.emplace(std::string(sql), Kept{stmt, false}).first;
  }
  it->second.in_use = true;
  // The Statement holds a pointer to the flag inside the map entry, so the entry has to outlive
  // it.
  return Statement(db_, it->second.stmt, &it->second.in_use);
}

std::string Database::error_text() const { return sqlite3_errmsg(db_); }

Statement::~Statement() {
  if (in_use_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  // Reset at once so a savepoint can be released and nothing stays bound.
  sqlite3_reset(stmt_);
  // sqlite3_reset leaves bindings in place; without this call a parameter the next borrower does
  // not bind would carry the old value.
  sqlite3_clear_bindings(stmt_);
  *in_use_ = false;
}

// Parameter indexes start at 1. The first failure sticks and later binds are skipped, so a chain
// needs no checks until step(). SQLite copies the text, which may go away after the call.
Statement& Statement::bind(int index, std::string_view text) {
  if (bind_error_ == SQLITE_OK)
    bind_error_ =
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (bind_error_ == SQLITE_OK) bind_error_ = sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::bind_null(int index) {
  if (bind_error_ == SQLITE_OK) bind_error_ = sqlite3_bind_null(stmt_, index);
  return *this;
}

// An empty string is bound as empty text; only a missing value becomes NULL.
Statement& Statement::bind_or_null(int index, const std::optional<std::string>& text) {
  return text ? bind(index, *text) : bind_null(index);
}

// True means a row is ready to read, false that the statement has finished.
Result<bool> Statement::step() {
  if (bind_error_ != SQLITE_OK) return std::unexpected(storage_from(db_));
  switch (sqlite3_step(stmt_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      return std::unexpected(storage_from(db_));
  }
}

// Steps to the end and drops any rows, for statements run for their effect.
Result<void> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

std::optional<std::string> Statement::column_text(int index) const {
  // Fetched before the byte count, because this call may convert the value and the count must
  // match the converted text. Using the count also keeps embedded NULs.
  const unsigned char* p = sqlite3_column_text(stmt_, index);
  if (p == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index)));
}

// NULL reads as 0 here; column_is_null tells the two apart.
std::int64_t Statement::column_int(int index) const { return sqlite3_column_int64(stmt_, index); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// Ask before column_text: once a read has converted the value, SQLite leaves the reported type
// undefined.
int Statement::column_type(int index) const { return sqlite3_column_type(stmt_, index); }

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

}  // namespace zarn
