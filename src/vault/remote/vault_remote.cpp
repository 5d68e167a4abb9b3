/*
 * Fetches and replaces the vault record over the shared remote client, with a strict reader for
 * the fetched body and a lenient one for the version a PUT returns. Both calls build a request,
 * run it with the status check on the blocking pool, and read the body after the await. Refusals
 * by the service keep the error kind the check gave them, while a body that cannot be read becomes
 * a network error.
 */
#include "vault/remote/vault_remote.hpp"

#include <limits>
#include <utility>

#include "core/runtime.hpp"
#include "util/strict_json.hpp"

namespace zarn {
namespace {

namespace js = json_strict;

// A member that may be absent or null.
const nlohmann::json* vault_member(const nlohmann::json& o, std::string_view key) {
  // The pointer leads into `o` and is valid only while that object lives unchanged.
  auto it = o.find(key);
  return it == o.end() || it->is_null() ? nullptr : &*it;
}

// The result type is the reader's own, so one helper serves text, booleans and integers. A null
// value is reported as a missing field, and the reader's error is passed on without the key.
template <typename Read>
auto vault_required_member(const nlohmann::json& o, std::string_view key, Read read) -> decltype(read(o)) {
  const nlohmann::json* v = vault_member(o, key);
  if (!v) return std::unexpected(js::missing_field(key));
  return read(*v);
}

std::expected<std::optional<std::string>, std::string> vault_optional_text(const nlohmann::json& o,
                                                                           std::string_view key) {
  const nlohmann::json* v = vault_member(o, key);
  // Absence is a success holding an empty optional; only a value of the wrong type fails, with the
  // key put before the reader's text.
  if (!v) return std::nullopt;
  auto t = js::text(*v);
  if (!t) return std::unexpected(std::string(key) + ": " + t.error());
  return std::move(*t);
}

// A request whose body the caller reads itself, as a task for the blocking pool.
auto vault_send(RemoteContext ctx, RemoteCall call) {
  // The task owns its context and call, so it needs nothing of the caller's while it runs on
  // another thread.
  return [ctx = std::move(ctx), call = std::move(call)] {
    return remote_response_check(remote_send(ctx, call));
  };
}

}  // namespace

std::expected<VaultInfo, std::string> vault_info_parse(std::string_view body) {
  auto parsed = js::parse(body);
  if (!parsed) return std::unexpected(parsed.error());
  const nlohmann::json& o = *parsed;
  if (!o.is_object()) return std::unexpected(js::invalid_type(o, "struct VaultInfo"));
  VaultInfo info;
  // The members are checked in a fixed order and the first failure is the one reported.
  auto account = vault_required_member(o, "account_id", js::text);
  if (!account) return std::unexpected(account.error());
  auto exists = vault_required_member(o, "exists", js::boolean);
  if (!exists) return std::unexpected(exists.error());
  auto version = vault_required_member(o, "version", js::signed_int);
  if (!version) return std::unexpected(version.error());
  info.account_id = std::move(*account);
  info.exists = *exists;
  info.version = *version;
  if (const nlohmann::json* kdf = vault_member(o, "kdf")) {
    auto params = kdf_params_read(*kdf);
    // A kdf that is present but malformed fails the whole record, so it cannot pass for a vault
    // without one.
    if (!params) return std::unexpected("kdf: " + params.error());
    info.kdf = std::move(*params);
  }
  auto mp = vault_optional_text(o, "wrapped_vk_mp");
  if (!mp) return std::unexpected(mp.error());
  auto rk = vault_optional_text(o, "wrapped_vk_rk");
  if (!rk) return std::unexpected(rk.error());
  info.wrapped_vk_mp = std::move(*mp);
  info.wrapped_vk_rk = std::move(*rk);
  return info;
}

std::optional<VaultKeyRecord> vault_key_record_take(VaultInfo info) {
  // Checked before anything is moved out: a record with only one of the two wraps gives none, not
  // a partial key record.
  if (!info.kdf || !info.wrapped_vk_mp || !info.wrapped_vk_rk) return std::nullopt;
  return VaultKeyRecord{std::move(*info.kdf), std::move(*info.wrapped_vk_mp), std::move(*info.wrapped_vk_rk)};
}

nlohmann::json vault_put_body(const VaultKeyRecord& record, std::int64_t if_version) {
  // nlohmann::json keeps object keys sorted, which is the order the service is sent.
  nlohmann::json body = nlohmann::json::object();
  body["if_version"] = if_version;
  body["kdf"] = kdf_params_write(record.kdf);
  body["wrapped_vk_mp"] = record.wrapped_vk_mp;
  body["wrapped_vk_rk"] = record.wrapped_vk_rk;
  return body;
}

std::int64_t vault_put_version(const nlohmann::json& reply) {
  if (!reply.is_object()) return 0;
  auto it = reply.find("version");
  if (it == reply.end()) return 0;
  // is_number_integer is also true for unsigned values, and the parser stores non-negative
  // integers as unsigned. So -1 is taken here and 7 by the next test.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  // The bound keeps the cast from wrapping: 9223372036854775807 is returned as it is, one more
  // gives 0. A float such as 7.0 matches neither test and gives 0 too.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  return 0;
}

asio::awaitable<RemoteResult<VaultInfo>> vault_remote_get(Runtime& runtime, const RemoteContext& ctx) {
  // Named tasks: a temporary inside the co_await would not survive the frame's moves.
  auto send = vault_send(ctx, RemoteCall{"GET", "/v1/vault", std::nullopt, {}});
  auto reply = co_await runtime.blocking(std::move(send));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto info = vault_info_parse(reply->body);
  // The status was a success here, so this covers only a body that is no valid record.
  if (!info) co_return std::unexpected(RemoteError::network(std::move(info.error())));
  co_return std::move(*info);
}

asio::awaitable<RemoteResult<std::int64_t>> vault_remote_put(Runtime& runtime, const RemoteContext& ctx,
                                                             const VaultKeyRecord& record,
                                                             std::int64_t if_version) {
  // The body is serialized before the task is handed over, so the pool thread works on its own
  // text and not on `record`.
  auto send = vault_send(
      ctx, RemoteCall{"PUT", "/v1/vault", vault_put_body(record, if_version).dump(), "application/json"});
  auto reply = co_await runtime.blocking(std::move(send));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  // Unlike remote_request_now, an empty body is not taken as null: parse throws and the result is
  // a network error, although the service answered with a success status. JSON without a usable
  // version still succeeds, with 0.
  try {
    co_return vault_put_version(nlohmann::json::parse(reply->body));
  } catch (const nlohmann::json::exception& e) {
    co_return std::unexpected(RemoteError::network(e.what()));
  }
}

}  // namespace zarn
