/*
 * Stores a PIN or password as an Argon2id hash in the device settings and checks attempts against
 * it, with growing waits after repeated failures. lock_verify() is the one place where an attempt
 * is judged and counted; lock_secret_check() puts it before an action that needs confirming, and
 * lock_confirm_gate() turns the outcome into a reply. APP_LOCKED is the state shared by the
 * process, cleared after a successful check or once the lock is removed. Times are seconds on the
 * clock the caller passes as now.
 */
#include "lock/app_lock.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "core/state.hpp"
#include "settings/device_settings.hpp"
#include "util/base64.hpp"
#include "util/guarded.hpp"

namespace zarn {
namespace {

// Both setting and checking a secret derive with these constants, not with the numbers kept in the
// stored text, so changing one makes existing hashes stop matching.
constexpr std::uint32_t kMemoryKib = 32768;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
// The fifth wrong secret in a row is the first that starts a wait.
constexpr std::int64_t kFreeAttempts = 5;
constexpr std::uint32_t kDefaultAutoMinutes = 15;

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  // from_chars takes no plus sign, so one is removed: "+5" gives 5. Empty text, "5x" and a number
  // too large give nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int64_t> parse_signed(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // Without this, "+-5" would pass as -5 once its plus was gone.
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Unicode characters of valid UTF-8 text: every byte that does not continue a sequence.
std::size_t char_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> secret_rule_broken(std::string_view secret, LockKind kind) {
  if (kind == LockKind::pin) {
    const bool digits =
        std::all_of(secret.begin(), secret.end(), [](char c) { return c >= '0' && c <= '9'; });
    // An empty PIN passes the digits test, as there is nothing to fail it; the length refuses it.
    if (secret.size() < 4 || secret.size() > 12 || !digits) return "PIN — від 4 до 12 цифр";
    return std::nullopt;
  }
  // Characters are counted, not bytes: "пароль" takes 12 bytes and just meets the limit of six.
  if (char_count(secret) < 6) return "Пароль — щонайменше 6 символів";
  return std::nullopt;
}

// Runs `fn` inside a savepoint: all of its writes stay, or none.
template <typename Fn>
Result<void> all_or_nothing(Database& db, Fn&& fn) {
  // A savepoint, unlike BEGIN, also works inside a transaction that is already open.
  if (auto r = db.exec_batch("SAVEPOINT app_lock;"); !r) return r;
  Result<void> done = fn();
  // ROLLBACK TO undoes the writes but leaves the savepoint open, so a RELEASE has to follow it.
  if (!done) {
    (void)db.exec_batch("ROLLBACK TO app_lock; RELEASE app_lock;");
    return done;
  }
  if (auto r = db.exec_batch("RELEASE app_lock;"); !r) {
    (void)db.exec_batch("ROLLBACK TO app_lock; RELEASE app_lock;");
    return r;
  }
  return {};
}

// Two writes, so the callers run it inside all_or_nothing(): a count and its wait have to go
// together.
Result<void> clear_counter(Database& db) {
  if (auto r = set_device_setting(db, "lock_fails", std::nullopt); !r) return r;
  return set_device_setting(db, "lock_until", std::nullopt);
}

// Whether `secret` hashes to the stored value; a malformed value never matches.
bool secret_matches(std::string_view stored, std::string_view secret) {
  std::vector<std::string_view> fields;
  // Splits at each "$". The text lock_secret_set() writes has five fields, with the salt at index
  // 3 and the hash at index 4.
  for (std::size_t start = 0;;) {
    const std::size_t at = stored.find('$', start);
    fields.push_back(
        stored.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (fields.size() < 5) return false;
  auto salt = base64_decode(fields[3]);
  auto expected = base64_decode(fields[4]);
  // The length is checked first because the comparison reads exactly 32 bytes from both sides.
  if (!salt || !expected || expected->size() != 32) return false;
  auto derived = lock_hash_derive(secret, *salt);
  if (!derived) return false;
  // Takes the same time wherever the bytes differ, so timing doesn't show how much matched.
  const bool same = sodium_memcmp(derived->data(), expected->data(), 32) == 0;
  sodium_memzero(derived->data(), derived->size());
  return same;
}

std::int64_t stored_until(Database& db) {
  auto until = device_setting_get(db, "lock_until");
  if (!until || !*until) return 0;
  return parse_signed(**until).value_or(0);
}

}  // namespace

std::string_view lock_kind_text(LockKind kind) { return kind == LockKind::pin ? "pin" : "password"; }

std::optional<LockKind> lock_kind_parse(const nlohmann::json& value) {
  // A JSON value that isn't a string compares unequal and gives nothing, without throwing.
  if (value == "pin") return LockKind::pin;
  if (value == "password") return LockKind::password;
  return std::nullopt;
}

std::optional<LockKind> lock_kind_parse(std::string_view setting) {
  return lock_kind_parse(nlohmann::json(std::string(setting)));
}

Result<std::array<unsigned char, 32>> lock_hash_derive(std::string_view secret,
                                                       const std::vector<unsigned char>& salt) {
  std::array<unsigned char, 32> out{};
  // The same secret and salt give the same 32 bytes, which is what checking relies on. Argon2
  // refuses a salt under 8 bytes, and that comes back as an error.
  const int rc = argon2id_hash_raw(kPasses, kMemoryKib, kLanes, secret.data(), secret.size(), salt.data(),
                                   salt.size(), out.data(), out.size());
  if (rc != ARGON2_OK) return std::unexpected(AppError::invalid_error(argon2_error_message(rc)));
  return out;
}

Result<void> lock_secret_set(Database& db, std::string_view secret, LockKind kind,
                             std::optional<std::string_view> owner) {
  // Checked before the slow hash and before any write, so a refused secret leaves the present lock
  // as it was.
  if (auto broken = secret_rule_broken(secret, kind))
    return std::unexpected(AppError::invalid_error(*broken));
  // A new salt each time, so setting the same PIN twice stores two different hashes.
  std::vector<unsigned char> salt(16);
  // Fewer bytes than asked for count as a failure too.
  if (getrandom(salt.data(), salt.size(), 0) != static_cast<ssize_t>(salt.size()))
    return std::unexpected(AppError::invalid_error("the system random source failed"));
  auto hash = lock_hash_derive(secret, salt);
  if (!hash) return error_of(hash);
  const std::string stored = "argon2id$" + std::to_string(kMemoryKib) + "$" + std::to_string(kPasses) + "$" +
                             base64_encode(salt) + "$" + base64_encode(*hash);
  sodium_memzero(hash->data(), hash->size());
  // Hash, kind and owner change together; a new hash beside the old kind would make the user be
  // asked for the wrong sort of secret.
  return all_or_nothing(db, [&]() -> Result<void> {
    if (auto r = set_device_setting(db, "lock_hash", stored); !r) return r;
    if (auto r = set_device_setting(db, "lock_kind", lock_kind_text(kind)); !r) return r;
    if (auto r = set_device_setting(db, "lock_owner", owner); !r) return r;
    // Failures against the old secret don't count against the new one.
    if (auto r = clear_counter(db); !r) return r;
    auto minutes = device_setting_get(db, "lock_auto");
    if (!minutes) return error_of(minutes);
    // The default is written only when no choice is stored, so changing the secret keeps the
    // user's minutes.
    if (!*minutes) return set_device_setting(db, "lock_auto", std::to_string(kDefaultAutoMinutes));
    return {};
  });
}

Result<VerifyOutcome> lock_verify(Database& db, std::string_view secret, std::int64_t now) {
  auto stored = device_setting_get(db, "lock_hash");
  if (!stored) return error_of(stored);
  // With no lock set, whatever was entered counts as verified, and a leftover locked state is
  // lifted.
  if (!*stored) {
    APP_LOCKED.exchange(false);
    return Verified{};
  }
  const std::int64_t until = stored_until(db);
  // During a wait even the right secret isn't tried, and the attempt isn't counted. With a wait
  // until 1000, a try at 990 gets Waiting with 10 seconds.
  if (now < until) return Waiting{until - now};
  if (secret_matches(**stored, secret)) {
    // The counter is cleared before unlocking: if that write fails, the caller gets the error and
    // the app stays locked.
    if (auto r = all_or_nothing(db, [&] { return clear_counter(db); }); !r) return error_of(r);
    APP_LOCKED.exchange(false);
    return Verified{};
  }
  auto fails_text = device_setting_get(db, "lock_fails");
  if (!fails_text) return error_of(fails_text);
  std::uint64_t previous = *fails_text ? parse_unsigned(**fails_text).value_or(0) : 0;
  // Capped before one is added, so a huge stored count can't overflow.
  const std::int64_t fails = static_cast<std::int64_t>(std::min<std::uint64_t>(previous, INT32_MAX)) + 1;
  std::int64_t wait = 0;
  // The wait doubles from the fifth failure: 30, 60, 120, 240 and 480 seconds, then 900, since the
  // tenth would give 960. The shift stops at 10 so that it stays in range however many failures
  // there are.
  if (fails >= kFreeAttempts)
    wait = std::min<std::int64_t>(30LL << std::min<std::int64_t>(fails - kFreeAttempts, 10), 900);
  auto written = all_or_nothing(db, [&]() -> Result<void> {
    if (auto r = set_device_setting(db, "lock_fails", std::to_string(fails)); !r) return r;
    // The count stays when the wait is over, so the next wrong secret gets the longer wait at
    // once, not five new tries.
    if (wait > 0) return set_device_setting(db, "lock_until", std::to_string(now + wait));
    return {};
  });
  if (!written) return error_of(written);
  // The third failure returns 2 attempts left and no wait; the fifth returns 0 and 30 seconds.
  return Failed{std::max<std::int64_t>(0, kFreeAttempts - fails), wait};
}

Result<LockStatus> lock_status_read(Database& db, std::int64_t now) {
  LockStatus s;
  auto hash = device_setting_get(db, "lock_hash");
  if (!hash) return error_of(hash);
  s.enabled = hash->has_value();
  auto until = device_setting_get(db, "lock_until");
  if (!until) return error_of(until);
  const std::int64_t until_at = *until ? parse_signed(**until).value_or(0) : 0;
  // A wait that has passed shows as 0, not as a negative number.
  s.wait_seconds = std::max<std::int64_t>(0, until_at - now);
  auto kind = device_setting_get(db, "lock_kind");
  if (!kind) return error_of(kind);
  if (*kind) s.kind = lock_kind_parse(std::string_view(**kind));
  auto minutes = device_setting_get(db, "lock_auto");
  if (!minutes) return error_of(minutes);
  if (*minutes) {
    auto m = parse_unsigned(**minutes);
    // Text that isn't a number, or doesn't fit 32 bits, leaves the field's default.
    if (m && *m <= UINT32_MAX) s.auto_minutes = static_cast<std::uint32_t>(*m);
  }
  auto owner = device_setting_get(db, "lock_owner");
  if (!owner) return error_of(owner);
  s.owner_email = *owner;
  s.locked = APP_LOCKED.load();
  return s;
}

namespace {

// Keeps the moment the wait ends rather than the seconds left, which would go stale while the
// status is held.
struct HeldStatus {
  LockStatus status;
  std::int64_t until_at = 0;
};

Guarded<std::optional<HeldStatus>>& held_status() {
  // Built on first use, which the language makes safe when several threads arrive together.
  static Guarded<std::optional<HeldStatus>> held;
  return held;
}

}  // namespace

LockStatusHold::LockStatusHold(Database& db, std::int64_t now) {
  auto status = lock_status_read(db, now);
  // A failed read holds nothing new; a constructor has no result to report it with.
  if (!status) return;
  // A wait of 40 seconds read at 100 is held as 140, so a question at 125 answers 15.
  held_status().with([&](auto& slot) { slot = HeldStatus{*status, now + status->wait_seconds}; });
}

LockStatusHold::~LockStatusHold() {
  // Empties the one shared slot whichever hold filled it, so of two overlapping holds the first to
  // end takes the status from both.
  held_status().with([](auto& slot) { slot.reset(); });
}

// Answers without the database. The wait and the locked flag are worked out anew; the other fields
// are as they were when the hold began.
std::optional<LockStatus> lock_status_held(std::int64_t now) {
  return held_status().with([&](const auto& slot) -> std::optional<LockStatus> {
    if (!slot) return std::nullopt;
    LockStatus s = slot->status;
    s.wait_seconds = std::max<std::int64_t>(0, slot->until_at - now);
    s.locked = APP_LOCKED.load();
    return s;
  });
}

nlohmann::ordered_json lock_status_to_json(const LockStatus& s) {
  nlohmann::ordered_json o;
  o["enabled"] = s.enabled;
  // A missing kind or owner is written as null, so the keys are present in every reply.
  o["kind"] = s.kind ? nlohmann::ordered_json(lock_kind_text(*s.kind)) : nlohmann::ordered_json(nullptr);
  o["auto_minutes"] = s.auto_minutes;
  o["owner_email"] = s.owner_email ? nlohmann::ordered_json(*s.owner_email) : nlohmann::ordered_json(nullptr);
  o["wait_seconds"] = s.wait_seconds;
  o["locked"] = s.locked;
  return o;
}

Result<void> app_lock_clear(Database& db) {
  auto cleared = all_or_nothing(db, [&]() -> Result<void> {
    // lock_auto isn't in the list, so the chosen minutes outlive the lock and apply again when a
    // new one is set.
    for (const char* key : {"lock_hash", "lock_kind", "lock_owner", "lock_fails", "lock_until"})
      if (auto r = set_device_setting(db, key, std::nullopt); !r) return r;
    return {};
  });
  if (!cleared) return cleared;
  // Only after the settings are gone: if the removal fails, the app stays as locked as it was.
  APP_LOCKED.exchange(false);
  return {};
}

Result<ConfirmOutcome> lock_secret_check(Database& db, const std::optional<std::string>& confirm,
                                         std::int64_t now) {
  auto hash = device_setting_get(db, "lock_hash");
  if (!hash) return error_of(hash);
  // Without a lock there is nothing to confirm, so the action is allowed even with no secret
  // given.
  if (!*hash) return Allowed{};
  auto kind_text = device_setting_get(db, "lock_kind");
  if (!kind_text) return error_of(kind_text);
  // A kind that is missing or not recognised is asked for as a PIN.
  const LockKind kind =
      (*kind_text ? lock_kind_parse(std::string_view(**kind_text)) : std::nullopt).value_or(LockKind::pin);
  // An empty answer only brings up the question; it doesn't reach lock_verify() and so costs no
  // attempt.
  if (!confirm || confirm->empty()) return Need{kind};
  // Shares the counter and waits with the unlock itself, so wrong confirmations use up the same
  // attempts, and a right one also clears APP_LOCKED.
  auto outcome = lock_verify(db, *confirm, now);
  if (!outcome) return error_of(outcome);
  if (std::holds_alternative<Verified>(*outcome)) return Allowed{};
  if (auto* f = std::get_if<Failed>(&*outcome)) return Refused{f->attempts_left, f->wait_seconds};
  // What remains is a wait still running: no attempts left until it is over.
  return Refused{0, std::get<Waiting>(*outcome).wait_seconds};
}

Result<nlohmann::ordered_json> confirm_reply(Database& db, const ConfirmOutcome& outcome, std::int64_t now) {
  nlohmann::ordered_json o;
  if (auto* need = std::get_if<Need>(&outcome)) {
    o["need"] = lock_kind_text(need->kind);
    o["attempts_left"] = kFreeAttempts;
    o["wait_seconds"] = 0;
    return o;
  }
  if (auto* refused = std::get_if<Refused>(&outcome)) {
    // Refused carries no kind, so it is read again to tell the page what to ask for next.
    auto status = lock_status_read(db, now);
    if (!status) return error_of(status);
    o["need"] = status->kind ? nlohmann::ordered_json(lock_kind_text(*status->kind))
                             : nlohmann::ordered_json(nullptr);
    o["attempts_left"] = refused->attempts_left;
    o["wait_seconds"] = refused->wait_seconds;
    return o;
  }
  // A null need tells the page that nothing more has to be entered.
  o["need"] = nullptr;
  o["attempts_left"] = kFreeAttempts;
  o["wait_seconds"] = 0;
  return o;
}

Result<std::optional<nlohmann::ordered_json>> lock_confirm_gate(Database& db,
                                                                const std::optional<std::string>& confirm,
                                                                std::int64_t now) {
  auto outcome = lock_secret_check(db, confirm, now);
  if (!outcome) return error_of(outcome);
  // An empty result means the action may go on; a value is the reply to send in its place.
  if (std::holds_alternative<Allowed>(*outcome)) return std::optional<nlohmann::ordered_json>{};
  auto reply = confirm_reply(db, *outcome, now);
  if (!reply) return error_of(reply);
  return std::optional<nlohmann::ordered_json>(std::move(*reply));
}

}  // namespace zarn
