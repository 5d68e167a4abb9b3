/*
 * Carries session logs between this client and the service's "/v1/logs" endpoints and checks the
 * list reply before anyone uses it. Each of the three coroutines builds its request, hands it with
 * its own copy of the context to the runtime's blocking call, and there sends it and checks the
 * response. A list reply then goes through the strict parser and cloud_logs_read, which stops at
 * the first mismatch with a text that names the place; the fetch turns that text into a server
 * error. Uploaded and downloaded bodies pass through uninterpreted.
 */
#include "vault/cloudlogs/cloud_log_wire.hpp"

#include <cstdint>
#include <utility>

#include "core/runtime.hpp"
#include "util/strict_json.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// One object of the list reply and where it stands ("logs[2]"), so a mismatch names its place.
class CloudWireObject {
 public:
  // The only way to get an instance, since the constructor is private: the key lookups below can
  // therefore rely on holding a JSON object. The result keeps a pointer to `v`, so the parsed
  // document must outlive it.
  static std::expected<CloudWireObject, std::string> of(const json& v, std::string at) {
    if (!v.is_object()) {
      std::string where = at.empty() ? std::string() : " at " + at;
      return std::unexpected(json_strict::invalid_type(v, "an object") + where);
    }
    return CloudWireObject(v, std::move(at));
  }

  // As in the other readers that return an optional, an empty result means success and a text is
  // the error. `out` is written only after the type check has passed.
  std::optional<std::string> text(std::string_view key, std::string& out) const {
    auto v = required(key);
    if (!v) return v.error();
    if (!(*v)->is_string()) return mismatch(**v, key, "a string");
    out = (*v)->get<std::string>();
    return std::nullopt;
  }
  std::optional<std::string> flag(std::string_view key, bool& out) const {
    auto v = required(key);
    if (!v) return v.error();
    if (!(*v)->is_boolean()) return mismatch(**v, key, "a boolean");
    out = (*v)->get<bool>();
    return std::nullopt;
  }
  std::optional<std::string> integer(std::string_view key, std::int64_t& out) const {
    auto v = required(key);
    if (!v) return v.error();
    return integer_of(**v, key, out);
  }
  // Absent or null: none.
  std::optional<std::string> optional_text(std::string_view key, std::optional<std::string>& out) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return mismatch(*v, key, "a string");
    out = v->get<std::string>();
    return std::nullopt;
  }
  // The number is read into a local first, so `out` becomes engaged only once a valid integer is
  // there.
  std::optional<std::string> optional_integer(std::string_view key, std::optional<std::int64_t>& out) const {
    const json* v = optional(key);
    if (!v) return std::nullopt;
    std::int64_t got = 0;
    if (auto bad = integer_of(*v, key, got)) return bad;
    out = got;
    return std::nullopt;
  }
  std::expected<const json*, std::string> list(std::string_view key) const {
    auto v = required(key);
    if (!v) return v;
    if (!(*v)->is_array()) return std::unexpected(*mismatch(**v, key, "an array"));
    return v;
  }
  // For "size" inside "logs[2]" this gives "logs[2].size"; at the top level the key stands alone,
  // as in "keep_days".
  std::string place(std::string_view key) const {
    return at_.empty() ? std::string(key) : at_ + "." + std::string(key);
  }

 private:
  CloudWireObject(const json& v, std::string at) : v_(&v), at_(std::move(at)) {}

  // A key that is present but null passes here and fails the caller's type check instead, so it is
  // reported as a wrong type and not as missing.
  std::expected<const json*, std::string> required(std::string_view key) const {
    auto it = v_->find(key);
    if (it == v_->end())
      return std::unexpected("missing key \"" + std::string(key) + "\"" + (at_.empty() ? "" : " in " + at_));
    return &*it;
  }
  const json* optional(std::string_view key) const {
    auto it = v_->find(key);
    return it == v_->end() || it->is_null() ? nullptr : &*it;
  }
  // Never empty: the optional is there so that a reader can return it directly, and `list`
  // dereferences it unchecked for that reason.
  std::optional<std::string> mismatch(const json& v, std::string_view key, std::string_view expected) const {
    return json_strict::invalid_type(v, expected) + " at " + place(key);
  }
  // Exact: the parser makes a number with a fraction, an exponent or more than 64 bits a float.
  std::optional<std::string> integer_of(const json& v, std::string_view key, std::int64_t& out) const {
    // Unsigned has to be tested first, because is_number_integer is also true for unsigned values.
    // Without the range check 9223372036854775808 would turn into a negative number;
    // 9223372036854775807 is the largest value accepted.
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return json_strict::invalid_value(v, "a signed 64-bit integer") + " at " + place(key);
      out = static_cast<std::int64_t>(v.get<std::uint64_t>());
      return std::nullopt;
    }
    if (v.is_number_integer()) {
      out = v.get<std::int64_t>();
      return std::nullopt;
    }
    return mismatch(v, key, "an integer");
  }

  // Not owned; points into the caller's document.
  const json* v_;
  std::string at_;
};

std::expected<CloudLog, std::string> cloud_wire_log_read(const json& v, std::string at) {
  auto o = CloudWireObject::of(v, std::move(at));
  if (!o) return std::unexpected(std::move(o.error()));
  CloudLog log;
  // The braced list runs every reader, left to right, before the loop looks at the first result.
  // With "id" missing and "size" a string, the error is therefore the one about "id". A failed
  // read drops the partly filled log.
  for (auto bad : {o->text("id", log.id), o->optional_text("team_id", log.team_id),
                   o->text("author", log.author), o->flag("mine", log.mine), o->integer("size", log.size),
                   o->integer("created_at", log.created_at), o->flag("can_delete", log.can_delete),
                   o->optional_integer("key_version", log.key_version), o->text("meta", log.meta)})
    if (bad) return std::unexpected(std::move(*bad));
  return log;
}

}  // namespace

// Errors surface in a fixed order: "logs" missing or not an array, then "keep_days", then the
// entries by index. One bad entry refuses the whole list, while an empty array is a valid reply.
// Keys that are not asked for are ignored.
std::expected<CloudLogs, std::string> cloud_logs_read(const nlohmann::json& reply) {
  auto o = CloudWireObject::of(reply, {});
  if (!o) return std::unexpected(std::move(o.error()));
  CloudLogs out;
  auto logs = o->list("logs");
  if (!logs) return std::unexpected(std::move(logs.error()));
  if (auto bad = o->integer("keep_days", out.keep_days)) return std::unexpected(std::move(*bad));
  out.logs.reserve((*logs)->size());
  for (std::size_t i = 0; i < (*logs)->size(); ++i) {
    auto log = cloud_wire_log_read((**logs)[i], "logs[" + std::to_string(i) + "]");
    if (!log) return std::unexpected(std::move(log.error()));
    out.logs.push_back(std::move(*log));
  }
  return out;
}

asio::awaitable<RemoteResult<CloudLogs>> cloud_logs_fetch(Runtime& runtime, const RemoteContext& ctx) {
  // Read by the strict parser: a key given twice is no list this client trusts.
  auto call = [ctx]() -> RemoteResult<CloudLogs> {
    auto reply = remote_response_check(remote_send(ctx, RemoteCall{"GET", "/v1/logs", std::nullopt, {}}));
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto parsed = json_strict::parse(reply->body);
    // A reply that arrived but cannot be read becomes a server error here, whereas a failed send
    // or response check keeps its own error from above.
    if (!parsed) return std::unexpected(RemoteError::server(std::move(parsed.error())));
    auto logs = cloud_logs_read(*parsed);
    if (!logs) return std::unexpected(RemoteError::server(std::move(logs.error())));
    return std::move(*logs);
  };
  auto result = co_await runtime.blocking(std::move(call));
  co_return result;
}

asio::awaitable<RemoteResult<void>> cloud_log_upload(Runtime& runtime, const RemoteContext& ctx,
                                                     std::string log_id, std::optional<CloudLogTeam> team,
                                                     std::string meta_b64, std::vector<std::uint8_t> body) {
  std::string path = "/v1/logs/" + path_segment_encode(log_id);
  // A personal log sends no query at all; for a team log the id and key version always go
  // together, as in "?team=t1&key_version=3".
  if (team)
    path +=
        "?team=" + path_segment_encode(team->team_id) + "&key_version=" + std::to_string(team->key_version);
  RemoteCall call{"PUT", std::move(path), std::string(body.begin(), body.end()), "application/octet-stream"};
  // The sealed body now lives in the call alone.
  body = {};
  call.headers.emplace_back("x-zarn-meta", std::move(meta_b64));
  call.timeout = kCloudLogTransferTimeout;
  // The lambda owns the finished call and a copy of the context, so the blocking work does not
  // depend on the caller's reference to it.
  auto send = [ctx, call = std::move(call)]() -> RemoteResult<void> {
    auto reply = remote_response_check(remote_send(ctx, call));
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Only success matters here; the content of the reply is dropped.
    return {};
  };
  auto result = co_await runtime.blocking(std::move(send));
  co_return result;
}

asio::awaitable<RemoteResult<std::string>> cloud_log_download(Runtime& runtime, const RemoteContext& ctx,
                                                              std::string log_id) {
  RemoteCall call{"GET", "/v1/logs/" + path_segment_encode(log_id), std::nullopt, {}};
  call.timeout = kCloudLogTransferTimeout;
  auto fetch = [ctx, call = std::move(call)]() -> RemoteResult<std::string> {
    auto reply = remote_response_check(remote_send(ctx, call));
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Moved out, so a large log is not copied once more. Its content is not examined here; opening
    // the sealed bytes is left to the caller.
    return std::move(reply->body);
  };
  auto result = co_await runtime.blocking(std::move(fetch));
  co_return result;
}

}  // namespace zarn
