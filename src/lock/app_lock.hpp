// The application lock: the PIN or password, its stored hash, verification with the failure
// counter and back-off, the status, removal and the confirm gate. Every routine here works on
// the open connection; the caller holds the database mutex from the first read to the last
// write, so two verifications never interleave.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/database.hpp"
#include "core/managed_states.hpp"

namespace zarn {

enum class LockKind { pin, password };

std::string_view lock_kind_text(LockKind kind);
// "pin" or "password" as a JSON value; anything else is none.
std::optional<LockKind> lock_kind_parse(const nlohmann::json& value);
// The text of the `lock_kind` setting, read as the JSON string of that text.
std::optional<LockKind> lock_kind_parse(std::string_view setting);

// Argon2id v19, 32768 KiB, 2 passes, 1 lane, 32-byte tag. Failures carry the library's text.
Result<std::array<unsigned char, 32>> lock_hash_derive(std::string_view secret,
                                                       const std::vector<unsigned char>& salt);

// Checks the secret against its kind, hashes it with a fresh salt and writes the lock's
// settings in one transaction: a failure leaves the lock as it was.
Result<void> lock_secret_set(Database& db, std::string_view secret, LockKind kind,
                             std::optional<std::string_view> owner);

struct Verified {};
struct Failed {
  std::int64_t attempts_left;
  std::int64_t wait_seconds;
};
struct Waiting {
  std::int64_t wait_seconds;
};
using VerifyOutcome = std::variant<Verified, Failed, Waiting>;

// Verifies with the counter and back-off; success clears the counter and the lock flag.
Result<VerifyOutcome> lock_verify(Database& db, std::string_view secret, std::int64_t now);

struct LockStatus {
  bool enabled = false;
  std::optional<LockKind> kind;
  std::uint32_t auto_minutes = 15;
  std::optional<std::string> owner_email;
  std::int64_t wait_seconds = 0;
  bool locked = false;
};
Result<LockStatus> lock_status_read(Database& db, std::int64_t now);

// A writer that holds the database mutex for long (an import of many hosts) keeps one of these
// while it does: the lock's status, read at its start, answers lock_status meanwhile, since
// nothing can change those settings until the writer lets go. One at a time.
class LockStatusHold {
 public:
  LockStatusHold(Database& db, std::int64_t now);
  ~LockStatusHold();
  LockStatusHold(const LockStatusHold&) = delete;
  LockStatusHold& operator=(const LockStatusHold&) = delete;
};
// The status a hold keeps, as of `now`; nothing when no writer holds one.
std::optional<LockStatus> lock_status_held(std::int64_t now);
nlohmann::ordered_json lock_status_to_json(const LockStatus& status);

// Removes the lock (its auto minutes stay) and clears the lock flag.
Result<void> app_lock_clear(Database& db);

struct Allowed {};
struct Need {
  LockKind kind;
};
struct Refused {
  std::int64_t attempts_left;
  std::int64_t wait_seconds;
};
using ConfirmOutcome = std::variant<Allowed, Need, Refused>;

// The gate of the commands that expose a saved password.
Result<ConfirmOutcome> lock_secret_check(Database& db, const std::optional<std::string>& confirm,
                                         std::int64_t now);

// The members "need", "attempts_left" and "wait_seconds" the gate's callers answer with, for
// an outcome other than Allowed (which answers need null, 5, 0).
Result<nlohmann::ordered_json> confirm_reply(Database& db, const ConfirmOutcome& outcome, std::int64_t now);

// The gate and its reply in one step: none when the caller may go on, else the members
// "need", "attempts_left" and "wait_seconds" to answer with.
Result<std::optional<nlohmann::ordered_json>> lock_confirm_gate(Database& db,
                                                                const std::optional<std::string>& confirm,
                                                                std::int64_t now);

}  // namespace zarn
