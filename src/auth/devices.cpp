/*
 * Asks the account service about its signed-in sessions and turns the replies into device lists,
 * counts or errors. The calls ending in _now load the stored session, send a blocking HTTPS
 * request with its token and map a failed request or a refusing status to an AppError. Listing and
 * checking share one fetch with a strict reader of the reply, while the revoke counts are read
 * leniently. The check also compares the fetched list with the ids kept in the setting
 * known_sessions and then replaces them. Ending all sessions signs this computer out too, but only
 * after the service has agreed.
 */
#include "auth/devices.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "settings/device_settings.hpp"
#include "util/secret_text.hpp"
#include "util/strict_json.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// A list this long is no account's: thousands of sessions fit well below it.
constexpr std::size_t kMaxDevicesBody = std::size_t{4} << 20;

// A key's position is its bit in DevicesFrame::seen, which has eight bits: a ninth key needs a
// wider type there.
constexpr std::array<std::string_view, 8> kDeviceKeys = {"id", "device",     "os",           "app_version",
                                                         "ip", "created_at", "last_seen_at", "current"};

struct DevicesSession {
  SecretText token;
  std::string email;
};

// The stored session, or the command's error: the store's text, or sign in first.
Result<DevicesSession> devices_session_require(const ManagedStates& states) {
  // The outer layer says whether the store could be read, the inner one whether it holds a
  // session; each case has its own error.
  auto stored = stored_session_load(states);
  if (!stored) return std::unexpected(auth_error_to_app_error(stored.error()));
  if (!*stored) return std::unexpected(AppError::auth_error("Спершу увійдіть через Google"));
  return DevicesSession{SecretText(std::move((*stored)->token)), std::move((*stored)->account.email)};
}

DeviceLimits devices_limits_of(const ManagedStates& states) {
  auto placed = states.get<DeviceLimits>();
  return placed ? *placed : DeviceLimits{};
}

// One request on a client of its own: no user agent, the whole request bounded by `limit`.
std::expected<HttpsReply, AppError> devices_send(const AuthState& auth, std::chrono::milliseconds limit,
                                                 std::string method, const std::string& path,
                                                 const std::string& token) {
  HttpsClient client;
  client.user_agent.clear();
  client.timeout = limit;
  client.ca_file = auth.ca_file;
  HttpsRequest request{std::move(method), service_base_url(auth) + path, std::nullopt, {}, token};
  auto reply = https_call(client, request);
  // The request holds its own copy of the token. It is wiped before the reply is tested, so a
  // failed call leaves none behind either.
  secret_wipe(request.bearer);
  if (!reply)
    return std::unexpected(AppError::connection_error("Немає зв'язку з сервером Zarn: " + reply.error()));
  // The status is left to the callers, since they differ: device_revoke_now takes a 404 as done,
  // the others as an error.
  return std::move(*reply);
}

// The error's kind matters as much as its text: devices_check_now keeps quiet about connection
// errors, so there a 404 or a 500 goes unreported while a 401 comes through.
AppError devices_status_error(long status) {
  if (status == 401) return AppError::auth_error("Сесія Zarn завершилась — увійдіть знову");
  if (status == 404)
    return AppError::connection_error("Сервер Zarn ще не вміє показувати пристрої — оновіть сервер");
  return AppError::connection_error("Сервер: HTTP " + std::to_string(status));
}

bool devices_success(long status) { return status >= 200 && status <= 299; }

// Where the parser is: only the objects inside the top-level "devices" array are devices,
// whose members may not come twice. A few bytes a level, however deep a hostile body nests.
struct DevicesFrame {
  bool object = false;
  // Set only for an array that is the direct value of the top-level key, so a "devices" array
  // nested deeper does not count.
  bool devices_list = false;
  bool device = false;
  bool key_is_devices = false;  // the top-level object's last key
  std::uint8_t seen = 0;        // bits of kDeviceKeys
};

// The two times, the id and `current` must be present with the right type; the four texts may be
// missing or null. Other keys are ignored.
std::expected<DeviceInfo, std::string> device_read(const json& v) {
  if (!v.is_object())
    return std::unexpected("invalid type: " + std::string(v.type_name()) + ", expected a device");
  DeviceInfo d;
  // This helper and the next return the complaint, or nothing when the field was fine.
  const auto required_i64 = [&](std::string_view key, std::int64_t& out) -> std::optional<std::string> {
    auto it = v.find(key);
    if (it == v.end()) return "missing field `" + std::string(key) + "`";
    auto n = json_strict::signed_int(*it);
    if (!n) return "invalid type for `" + std::string(key) + "`: expected a signed 64-bit integer";
    out = *n;
    return std::nullopt;
  };
  const auto optional_text = [&](std::string_view key,
                                 std::optional<std::string>& out) -> std::optional<std::string> {
    auto it = v.find(key);
    // Missing and null mean the same and leave `out` empty.
    if (it == v.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) return "invalid type for `" + std::string(key) + "`: expected a string or null";
    out = it->get<std::string>();
    return std::nullopt;
  };
  // The braces run all seven readers, left to right, before the loop looks at the first result.
  // The loop only picks the error to report: with both `id` and `ip` wrong, `id` is named.
  for (auto why : {required_i64("id", d.id), optional_text("device", d.device), optional_text("os", d.os),
                   optional_text("app_version", d.app_version), optional_text("ip", d.ip),
                   required_i64("created_at", d.created_at), required_i64("last_seen_at", d.last_seen_at)})
    if (why) return std::unexpected(*why);
  auto current = v.find("current");
  if (current == v.end()) return std::unexpected("missing field `current`");
  if (!current->is_boolean()) return std::unexpected("invalid type for `current`: expected a boolean");
  d.current = current->get<bool>();
  return d;
}

// There is room for one account: a check under another account replaces the record.
struct KnownSessions {
  std::string account;
  std::vector<std::int64_t> ids;
};

// One bad id spoils the whole record. The check then behaves as if it were the first: it reports
// nothing and writes a fresh record.
std::optional<KnownSessions> known_sessions_parse(const std::string& text) {
  // With exceptions off, unreadable text gives a discarded value, which is not an object and so
  // fails the next test.
  auto v = json::parse(text, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto account = v.find("account");
  auto ids = v.find("ids");
  if (account == v.end() || !account->is_string() || ids == v.end() || !ids->is_array()) return std::nullopt;
  KnownSessions known{account->get<std::string>(), {}};
  for (const json& id : *ids) {
    auto n = json_strict::signed_int(id);
    if (!n) return std::nullopt;
    known.ids.push_back(*n);
  }
  return known;
}

// {"account":…,"ids":[…]}, compact, in that order.
std::string known_sessions_text(const std::string& account, const std::vector<DeviceInfo>& devices) {
  // The account goes through the JSON writer for its quotes and escapes; the ids are plain
  // numbers. Account x with the sessions 7 and 9 gives {"account":"x","ids":[7,9]}.
  std::string text = "{\"account\":" + json(account).dump() + ",\"ids\":[";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(devices[i].id);
  }
  return text + "]}";
}

// A revoke reply's "revoked", read leniently: anything but a whole number from 0 up counts 0.
Json devices_revoked_count(const std::string& body) {
  auto v = json::parse(body, nullptr, false);
  if (!v.is_object()) return 0;
  auto it = v.find("revoked");
  if (it == v.end()) return 0;
  // The parser stores a plain 3 as unsigned, so ordinary counts leave here. A -1 is signed and a
  // 2.5 is a float, and both end as 0.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::int64_t>();
  return 0;
}

Result<std::vector<DeviceInfo>> devices_fetch(const ManagedStates& states, const AuthState& auth,
                                              const std::string& token) {
  auto reply = devices_send(auth, devices_limits_of(states).listing, "GET", "/v1/sessions", token);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!devices_success(reply->status)) return std::unexpected(devices_status_error(reply->status));
  auto devices = devices_reply_read(reply->body);
  // An unreadable list gets the same kind as an unreachable service, which is what keeps
  // devices_check_now silent about it.
  if (!devices) return std::unexpected(AppError::connection_error(std::move(devices.error())));
  return std::move(*devices);
}

}  // namespace

Json device_info_json(const DeviceInfo& d) {
  const auto text = [](const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); };
  Json out = Json::object();
  out["id"] = d.id;
  out["device"] = text(d.device);
  out["os"] = text(d.os);
  out["app_version"] = text(d.app_version);
  out["ip"] = text(d.ip);
  out["created_at"] = d.created_at;
  out["last_seen_at"] = d.last_seen_at;
  out["current"] = d.current;
  return out;
}

// Works in two steps: the parser builds the whole value while `watch` follows the nesting to catch
// repeated device keys, which the finished value no longer shows; then each item of the list goes
// through device_read. One bad device fails the whole reply.
std::expected<std::vector<DeviceInfo>, std::string> devices_reply_read(const std::string& body) {
  const std::string prefix = "error decoding response body: ";
  // Tested before parsing, so an oversized reply is never built into a tree. Exactly 4 MiB,
  // 4194304 bytes, still passes.
  if (body.size() > kMaxDevicesBody) return std::unexpected(prefix + "the device list is larger than 4 MiB");
  // The open objects and arrays, outermost first.
  std::vector<DevicesFrame> frames;
  std::string duplicate;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        DevicesFrame f;
        f.object = event == json::parse_event_t::object_start;
        // The new level is not pushed yet, so the size counts the levels around it. In
        // {"devices":[{"id":1}]} the array starts with one frame open and the device object with
        // two.
        f.devices_list = !f.object && frames.size() == 1 && frames[0].object && frames[0].key_is_devices;
        f.device = f.object && frames.size() == 2 && frames[1].devices_list;
        // A key given twice at the top counts with its last value, and so do its devices.
        if (f.devices_list) duplicate.clear();
        frames.push_back(f);
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!frames.empty()) frames.pop_back();
        break;
      case json::parse_event_t::key: {
        if (frames.empty()) break;
        DevicesFrame& top = frames.back();
        const auto& key = parsed.get_ref<const std::string&>();
        // Each top-level key overwrites this, so it is true only while the value of "devices" is
        // being read.
        if (frames.size() == 1) top.key_is_devices = key == "devices";
        if (!top.device) break;
        for (std::size_t i = 0; i < kDeviceKeys.size(); ++i) {
          if (kDeviceKeys[i] != key) continue;
          const auto bit = static_cast<std::uint8_t>(1u << i);
          // Only the first repeat is kept: the keys id, ip, ip, id in one device report `ip`.
          if ((top.seen & bit) && duplicate.empty()) duplicate = key;
          top.seen |= bit;
        }
        break;
      }
      case json::parse_event_t::value:
        break;
    }
    // Returning true keeps every parsed value; the callback only watches.
    return true;
  };
  json value;
  try {
    value = json::parse(body, watch);
  } catch (const json::exception& e) {
    return std::unexpected(prefix + e.what());
  }
  if (!value.is_object())
    return std::unexpected(prefix + "invalid type: " + value.type_name() + ", expected an object");
  auto list = value.find("devices");
  if (list == value.end()) return std::unexpected(prefix + "missing field `devices`");
  if (!list->is_array()) return std::unexpected(prefix + "invalid type for `devices`: expected an array");
  // Comes after the checks of the list itself, so a missing or misshapen list is named first, and
  // before any device is read.
  if (!duplicate.empty()) return std::unexpected(prefix + "duplicate field `" + duplicate + "`");
  std::vector<DeviceInfo> devices;
  devices.reserve(list->size());
  for (const json& item : *list) {
    auto d = device_read(item);
    if (!d) return std::unexpected(prefix + d.error());
    devices.push_back(std::move(*d));
  }
  return devices;
}

Result<std::vector<DeviceInfo>> devices_list_now(const ManagedStates& states, const AuthState& auth) {
  auto session = devices_session_require(states);
  if (!session) return std::unexpected(std::move(session.error()));
  return devices_fetch(states, auth, session->token.str());
}

Result<std::vector<DeviceInfo>> devices_check_now(const ManagedStates& states, const AuthState& auth,
                                                  AppState& app) {
  // Signed out, or a store that cannot be read: nothing to look at, and nothing to say.
  auto stored = stored_session_load(states);
  if (!stored || !*stored) return std::vector<DeviceInfo>{};
  DevicesSession session{SecretText(std::move((*stored)->token)), std::move((*stored)->account.email)};
  // The token comes from the session loaded above, and the email goes with it, so the list and the
  // account it is recorded under belong together.
  auto fetched = devices_fetch(states, auth, session.token.str());
  if (!fetched) {
    // An unreachable or older service, or a reply it cannot read, is no news; a session the
    // service ended is.
    if (fetched.error().kind == AppError::Kind::connection) return std::vector<DeviceInfo>{};
    return std::unexpected(std::move(fetched.error()));
  }
  // From reading the list of known sessions to writing the new one, so two checks at once never
  // both report a session; the request is over before.
  return app.db.with([&](Database& db) -> Result<std::vector<DeviceInfo>> {
    auto stored_text = device_setting_get(db, "known_sessions");
    if (!stored_text) return error_of(stored_text);
    std::vector<DeviceInfo> fresh;
    std::optional<KnownSessions> known;
    if (*stored_text && !(*stored_text)->empty()) known = known_sessions_parse(**stored_text);
    // Without a record for this very account `fresh` stays empty, so a first check, an unreadable
    // record or a change of account only writes the list.
    if (known && known->account == session.email) {
      // With 7 and 9 known, and 7, 9, 12 and the current session 15 fetched, only 12 is reported.
      const std::unordered_set<std::int64_t> ids(known->ids.begin(), known->ids.end());
      for (const DeviceInfo& d : *fetched)
        if (!d.current && !ids.contains(d.id)) fresh.push_back(d);
    }
    // The whole list is written even when nothing is new, the current session included. An id the
    // service no longer lists drops out and would count as new if it came back.
    auto written = set_device_setting(db, "known_sessions", known_sessions_text(session.email, *fetched));
    // A failed write hides what was found, but those sessions were not recorded, so a later check
    // can still report them.
    if (!written) return error_of(written);
    return fresh;
  });
}

// Success is a JSON null. The stored session is left alone even when `id` is this computer's own,
// unlike in auth_revoke_all_now.
Result<Json> device_revoke_now(const ManagedStates& states, const AuthState& auth, std::int64_t id) {
  auto session = devices_session_require(states);
  if (!session) return std::unexpected(std::move(session.error()));
  auto reply = devices_send(auth, devices_limits_of(states).revoke, "DELETE",
                            "/v1/sessions/" + std::to_string(id), session->token.str());
  if (!reply) return std::unexpected(std::move(reply.error()));
  // 404: that session is gone already.
  if (reply->status == 200 || reply->status == 204 || reply->status == 404) return nullptr;
  return std::unexpected(devices_status_error(reply->status));
}

Result<Json> devices_revoke_others_now(const ManagedStates& states, const AuthState& auth) {
  auto session = devices_session_require(states);
  if (!session) return std::unexpected(std::move(session.error()));
  auto reply = devices_send(auth, devices_limits_of(states).revoke, "POST", "/v1/sessions/revoke-others",
                            session->token.str());
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The status is tested first, because the lenient reader below would turn an error body into a
  // count of 0.
  if (!devices_success(reply->status)) return std::unexpected(devices_status_error(reply->status));
  return devices_revoked_count(reply->body);
}

// The service is asked before the local sign-out because the request needs the stored token; a
// refusal returns early and keeps the session.
Result<Json> auth_revoke_all_now(const ManagedStates& states, const AuthState& auth) {
  auto session = devices_session_require(states);
  if (!session) return std::unexpected(std::move(session.error()));
  auto reply = devices_send(auth, devices_limits_of(states).revoke, "POST", "/v1/sessions/revoke-all",
                            session->token.str());
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Whatever the refusal, a 401 too, this computer stays signed in.
  if (!devices_success(reply->status))
    return std::unexpected(AppError::connection_error("Сервер: HTTP " + std::to_string(reply->status)));
  Json count = devices_revoked_count(reply->body);
  // The service has ended this session too; what the sign-out reports changes nothing.
  (void)session_sign_out(states, auth);
  return count;
}

}  // namespace zarn
