/*
 * Collects what a team command needs before it calls the service, in a fixed order: the sync
 * switch, the vault keys, the remote context and last the identity pair. team_context_open stops
 * at the first of these that fails and leaves the pair to identity_ensure, which takes it from the
 * vault's identity slot, from the service, or makes and publishes a new one. The slot is the
 * shared state, and identity_ensure fills it while holding identity_turn. team_path stands apart
 * and builds the request path of a team.
 */
#include "vault/teams/team_context.hpp"

#include <sodium.h>

#include <utility>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "settings/device_settings.hpp"
#include "util/base64.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"
#include "vault/service_task.hpp"

namespace zarn {
namespace {

namespace js = json_strict;

using IdentityHandle = std::shared_ptr<const IdentityKeyPair>;
using IdentityResult = std::expected<IdentityHandle, std::string>;

// The reply of GET /v1/identity; the texts are Base64 as they came.
struct IdentityReply {
  bool exists = false;
  std::optional<std::string> public_key;
  std::optional<std::string> wrapped_private;
};

// The outer result tells a wrong type from a good read, the inner optional a missing text from a
// present one. Null and an absent key both give the empty optional.
std::expected<std::optional<std::string>, std::string> identity_reply_text(const nlohmann::json& o,
                                                                           std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  auto t = js::text(*it);
  if (!t) return std::unexpected(std::string(key) + ": " + t.error());
  return std::move(*t);
}

// Only "exists" is required, and null counts as missing there. Both texts are type-checked even
// when "exists" is false, so a malformed one still fails the reply.
std::expected<IdentityReply, std::string> identity_reply_read(const nlohmann::json& o) {
  if (!o.is_object()) return std::unexpected(js::invalid_type(o, "struct IdentityInfo"));
  auto exists = o.find("exists");
  if (exists == o.end() || exists->is_null()) return std::unexpected(js::missing_field("exists"));
  auto flag = js::boolean(*exists);
  if (!flag) return std::unexpected("exists: " + flag.error());
  IdentityReply reply;
  reply.exists = *flag;
  auto pub = identity_reply_text(o, "public_key");
  if (!pub) return std::unexpected(pub.error());
  auto wrapped = identity_reply_text(o, "wrapped_private");
  if (!wrapped) return std::unexpected(wrapped.error());
  reply.public_key = std::move(*pub);
  reply.wrapped_private = std::move(*wrapped);
  return reply;
}

IdentityHandle identity_slot_get(VaultState& vault) {
  // Returns a copy of the shared pointer, so the caller's pair stays alive if the slot is replaced
  // afterwards.
  return vault.identity.with([](auto& slot) { return slot; });
}

// Only while the vault these keys came from is still the open one: a pair fetched across a
// lock or sign-out must not serve the next session, which may be another account's.
void identity_slot_fill(VaultState& vault, const std::shared_ptr<const VaultKeys>& keys,
                        IdentityHandle pair) {
  vault.identity.with([&](auto& slot) {
    // Compares the pointers and not the key bytes: a different VaultKeys object counts as another
    // session even if it holds equal keys.
    if (vault.keys() == keys) slot = std::move(pair);
  });
}

// The service's pair opened with the vault key; none when the service has none or it no longer
// opens (another vault key), which a new pair then replaces.
std::expected<std::optional<IdentityKeyPair>, std::string> identity_from_reply(const IdentityReply& reply,
                                                                               const VaultKeys& keys) {
  if (!reply.exists) return std::nullopt;
  auto pub = reply.public_key ? base64_decode(*reply.public_key) : std::nullopt;
  // The fixed 32-byte span below has no length check of its own, so any other size must be refused
  // here.
  if (!pub || pub->size() != 32) return std::unexpected(std::string(kTeamsBadMemberKey));
  std::vector<unsigned char> sealed;
  // A missing private half leaves `sealed` empty and still goes to identity_key_open, whose error
  // kind then decides what happens.
  if (reply.wrapped_private) {
    auto decoded = base64_decode(*reply.wrapped_private);
    if (!decoded) return std::unexpected(invalid_member_key_error());
    sealed = std::move(*decoded);
  }
  auto opened = identity_key_open(keys.vault_key, keys.account_id, sealed,
                                  std::span<const std::uint8_t, 32>(pub->data(), 32));
  if (opened) return std::move(*opened);
  // These two kinds mean the stored pair is of no use with this vault key, and the caller
  // publishes a new pair over it. Any other failure is returned as an error, which leaves the
  // published pair as it is.
  if (opened.error().kind == CryptoErrorKind::WrongSecret || opened.error().kind == CryptoErrorKind::Damaged)
    return std::nullopt;
  return std::unexpected(format_crypto_error(opened.error()));
}

IdentityKeyPair identity_pair_new() {
  IdentityKeyPair pair;
  pair.secret = key_random();
  // The public half is computed from the secret, so the two halves belong together.
  crypto_scalarmult_base(pair.public_key.data(), pair.secret.bytes.data());
  return pair;
}

}  // namespace

Result<std::string> team_path(std::string_view team_id, std::string_view tail) {
  if (!is_uuid(team_id)) return std::unexpected(AppError::invalid_error("Некоректний ідентифікатор команди"));
  std::string path = "/v1/teams/" + path_segment_encode(team_id);
  // `tail` is appended as it stands, so a caller must encode whatever variable text it puts there,
  // as team_audit_fetch does with the item id.
  path += tail;
  return path;
}

asio::awaitable<std::expected<std::shared_ptr<const IdentityKeyPair>, std::string>> identity_ensure(
    Runtime& runtime, VaultState& vault, const RemoteContext& ctx, std::shared_ptr<const VaultKeys> keys) {
  // A first look without the turn, so calls do not queue once the pair is known.
  if (auto held = identity_slot_get(vault)) co_return held;
  co_await vault.identity_turn.lock();
  // Holds the turn until the coroutine ends, so every co_return below, failures included, lets the
  // next caller in.
  const AsyncMutex::Held turn(vault.identity_turn);
  // The call that held the turn before this one may have filled the slot.
  if (auto held = identity_slot_get(vault)) co_return held;

  auto get = remote_request(runtime, ctx, "GET", "/v1/identity", std::nullopt);
  auto got = co_await std::move(get);
  if (!got) co_return std::unexpected(remote_error_display(got.error()));
  auto reply = identity_reply_read(*got);
  if (!reply) co_return std::unexpected(remote_error_display(RemoteError::server(std::move(reply.error()))));
  auto known = identity_from_reply(*reply, *keys);
  if (!known) co_return std::unexpected(std::move(known.error()));

  std::shared_ptr<const IdentityKeyPair> pair;
  if (*known) {
    pair = std::make_shared<const IdentityKeyPair>(std::move(**known));
  } else {
    // Dropped, and its secret zeroed, unless the service takes it.
    auto fresh = std::make_shared<const IdentityKeyPair>(identity_pair_new());
    // Uses the same vault key and account id that identity_from_reply opens with; the two calls
    // must stay in step or a later session cannot open the pair.
    const auto sealed = identity_key_seal(keys->vault_key, keys->account_id, fresh->secret);
    nlohmann::json body = nlohmann::json::object();
    body["public_key"] = base64_encode(fresh->public_key);
    body["wrapped_private"] = base64_encode(sealed);
    auto put = remote_request(runtime, ctx, "PUT", "/v1/identity", std::move(body));
    auto stored = co_await std::move(put);
    if (!stored) co_return std::unexpected(remote_error_display(stored.error()));
    // Reached only after the PUT succeeded. A failed PUT leaves the slot empty, and the next call
    // starts again with the GET.
    pair = std::move(fresh);
  }
  // The slot may refuse the pair if the vault changed during the requests; this caller still gets
  // it, matching the keys it passed in.
  identity_slot_fill(vault, keys, pair);
  co_return pair;
}

asio::awaitable<Result<TeamContext>> team_context_open(Runtime& runtime, const ManagedStates& states,
                                                       VaultState& vault, AppState& app, AuthState& auth) {
  auto enabled_task = service_task(
      [&app] { return app.db.with([](Database& db) { return sync_state_get(db, "enabled"); }); });
  auto enabled = co_await runtime.blocking(std::move(enabled_task));
  if (!enabled) co_return error_of(enabled);
  // Only the text "1" means switched on; a missing value and any other text are refused alike.
  if (!*enabled || **enabled != "1")
    co_return std::unexpected(AppError::invalid_error(std::string(kTeamsNeedSync)));

  // Taken once and used to the end, so the context's vault keys are the ones its identity was
  // opened with, even if the vault is locked during the waits below.
  std::shared_ptr<const VaultKeys> keys = vault.keys();
  if (!keys) co_return std::unexpected(AppError::auth_error("Сейф заблоковано"));

  auto remote_task = service_task([&states, &auth] { return remote_context_require(states, auth); });
  auto remote = co_await runtime.blocking(std::move(remote_task));
  if (!remote) co_return error_of(remote);

  auto ensure = identity_ensure(runtime, vault, *remote, keys);
  auto identity = co_await std::move(ensure);
  // The text is already meant for the user, so it is passed on unchanged.
  if (!identity) co_return std::unexpected(AppError::auth_error(std::move(identity.error())));
  co_return TeamContext{std::move(*remote), std::move(keys), std::move(*identity)};
}

}  // namespace zarn
