/*
 * Converts the small host types between C++ values, JSON and stored words. The decode_ functions
 * are strict and return an error for the wrong shape; the _from_json functions run the same
 * decoders over stored text but answer a failure with nothing or an empty list. A change to a
 * decoder therefore affects both the page's input and rows already saved. The to_json functions
 * write the form the decoders read, so the key names on both sides must stay equal.
 */
#include "hosts/host_types.hpp"

#include "util/strict_json.hpp"

namespace zarn {
namespace js = json_strict;
using nlohmann::json;

// The switch has no default, so a compiler can warn when a new enumerator is left out. Password
// breaks out to the final return, which also gives every path a value.
std::string_view to_text(AuthType t) {
  switch (t) {
    case AuthType::key:
      return "key";
    case AuthType::agent:
      return "agent";
    case AuthType::password:
      break;
  }
  return "password";
}

std::string_view to_text(HostKind k) {
  switch (k) {
    case HostKind::serial:
      return "serial";
    case HostKind::telnet:
      return "telnet";
    case HostKind::ssh:
      break;
  }
  return "ssh";
}

// Matching is exact and cannot fail: "key" gives key, while "Key" or an empty text gives password.
// Input that must be refused has to pass decode_auth_type first.
AuthType auth_type_parse(std::string_view s) {
  return s == "key" ? AuthType::key : s == "agent" ? AuthType::agent : AuthType::password;
}

// Has the same kind of fallback, here to ssh; decode_host_kind is the strict counterpart.
HostKind host_kind_parse(std::string_view s) {
  return s == "serial" ? HostKind::serial : s == "telnet" ? HostKind::telnet : HostKind::ssh;
}

ordered_json to_json(const SerialConfig& s) {
  return ordered_json{
      {"baud", s.baud}, {"data_bits", s.data_bits}, {"parity", s.parity},        {"stop_bits", s.stop_bits},
      {"flow", s.flow}, {"enter", s.enter},         {"local_echo", s.local_echo}};
}

ordered_json to_json(const EnvVar& e) { return ordered_json{{"name", e.name}, {"value", e.value}}; }

ordered_json to_json(const std::vector<EnvVar>& env) {
  // A default-constructed JSON value is null, so starting from array() is what makes an empty list
  // come out as [].
  ordered_json a = ordered_json::array();
  for (const auto& e : env) a.push_back(to_json(e));
  return a;
}

// Writes only the fields of the proxy's own form. Any type other than "command" takes the address
// form, so http and socks5 share it.
ordered_json to_json(const HostProxy& p) {
  ordered_json o;
  o["type"] = p.type;
  if (p.type == "command") {
    o["command"] = p.command;
  } else {
    o["host"] = p.host;
    o["port"] = p.port;
    o["username"] = p.username;
  }
  return o;
}

// Leaves out empty texts and false flags: agent "codex" with resume set gives
// {"agent":"codex","resume":true}. Starting from object() makes an all-default value {} and not
// null.
ordered_json to_json(const HostAi& a) {
  ordered_json o = ordered_json::object();
  if (!a.agent.empty()) o["agent"] = a.agent;
  if (!a.dir.empty()) o["dir"] = a.dir;
  if (a.resume) o["resume"] = true;
  if (a.yolo) o["yolo"] = true;
  if (!a.custom.empty()) o["custom"] = a.custom;
  if (a.plain_open) o["plain_open"] = true;
  if (!a.uploads.empty()) o["uploads"] = a.uploads;
  return o;
}

ordered_json to_json(const AiSeen& a) { return ordered_json{{"tools", a.tools}, {"at", a.at}}; }

namespace {

using js::field;

// The bounds are the largest values of 8, 16 and 32 bits, so a number too big for its width is an
// error and is not cut down.
auto u8 = [](const json& v) { return js::unsigned_int(v, 255, "u8"); };
auto u16 = [](const json& v) { return js::unsigned_int(v, 65535, "u16"); };
auto u32 = [](const json& v) { return js::unsigned_int(v, 4294967295u, "u32"); };

// Absent text, text that is not JSON and JSON of the wrong shape all end as nothing, and the
// decoder's error is dropped. That way one unreadable column does not make a whole host
// unreadable.
template <typename T>
std::optional<T> lenient(const std::optional<std::string>& text, Decoded<T> (*decode)(const json&)) {
  if (!text) return std::nullopt;
  auto parsed = js::parse(*text);
  if (!parsed) return std::nullopt;
  auto v = decode(*parsed);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

// Returns the checked word and not the enum, so a caller that needs the enum passes the word on to
// auth_type_parse.
Decoded<std::string> decode_auth_type(const json& v) {
  return js::variant(v, {"password", "key", "agent"}, "enum AuthType");
}

Decoded<std::string> decode_host_kind(const json& v) {
  return js::variant(v, {"ssh", "serial", "telnet"}, "enum HostKind");
}

// Settles types, widths and allowed words only. Ranges such as 5 to 8 data bits are left to
// serial_config_validate.
Decoded<SerialConfig> decode_serial(const json& v) {
  auto r = js::Record::of(v, "struct SerialConfig",
                          {"baud", "data_bits", "parity", "stop_bits", "flow", "enter", "local_echo"});
  if (!r) return std::unexpected(r.error());
  SerialConfig s;
  auto parity = [](const json& x) { return js::variant(x, {"none", "odd", "even"}, "enum Parity"); };
  auto flow = [](const json& x) { return js::variant(x, {"none", "software", "hardware"}, "enum Flow"); };
  auto enter = [](const json& x) { return js::variant(x, {"cr", "crlf", "lf"}, "enum Enter"); };
  // All seven fields are read while the list is built, left to right, and only then does the loop
  // look for an error. With several bad fields the first in this order is reported.
  for (auto err : {field(*r, "baud", s.baud, u32), field(*r, "data_bits", s.data_bits, u8),
                   field(*r, "parity", s.parity, parity), field(*r, "stop_bits", s.stop_bits, u8),
                   field(*r, "flow", s.flow, flow), field(*r, "enter", s.enter, enter),
                   field(*r, "local_echo", s.local_echo, js::boolean)})
    if (err) return std::unexpected(*err);
  return s;
}

Decoded<EnvVar> decode_env_var(const json& v) {
  auto r = js::Record::of(v, "struct EnvVar", {"name", "value"});
  if (!r) return std::unexpected(r.error());
  EnvVar e;
  // Pairs each key with the member it fills, so both go through the same steps. Both are required,
  // and name is reported before value.
  for (auto [name, out] : {std::pair{"name", &e.name}, std::pair{"value", &e.value}}) {
    auto x = r->required(name);
    if (!x) return std::unexpected(x.error());
    auto t = js::text(**x);
    if (!t) return std::unexpected(t.error());
    *out = std::move(*t);
  }
  return e;
}

// Keeps the order of the entries and refuses the whole list for one bad entry. An empty array is
// valid; repeated names are not looked for here but in env_vars_validate.
Decoded<std::vector<EnvVar>> decode_env(const json& v) {
  if (!v.is_array()) return std::unexpected(js::invalid_type(v, "a sequence"));
  std::vector<EnvVar> out;
  for (const json& e : v) {
    auto d = decode_env_var(e);
    if (!d) return std::unexpected(d.error());
    out.push_back(std::move(*d));
  }
  return out;
}

namespace {

// Reads a variant's fields from `r` once the tag is known; both forms end here.
Decoded<HostProxy> proxy_fields(HostProxy p, const js::Record& r) {
  // p.type must already hold a checked tag, since everything but "command" is read as an address.
  if (p.type == "command") {
    auto c = r.required("command");
    if (!c) return std::unexpected(c.error());
    auto t = js::text(**c);
    if (!t) return std::unexpected(t.error());
    p.command = *t;
    return p;
  }
  // Both keys are asked for before any value is read, so a missing port is reported ahead of a
  // host of the wrong kind.
  for (auto name : {"host", "port"})
    if (auto x = r.required(name); !x) return std::unexpected(x.error());
  for (auto err : {field(r, "host", p.host, js::text), field(r, "port", p.port, u16),
                   field(r, "username", p.username, js::text)})
    if (err) return std::unexpected(*err);
  return p;
}

}  // namespace

// Accepts two forms of the same proxy: an object such as
// {"type":"socks5","host":"h","port":1080,"username":"u"}, or an array such as
// ["socks5","h",1080,"u"].
Decoded<HostProxy> decode_proxy(const json& v) {
  constexpr std::string_view kExpected = "internally tagged enum HostProxy";
  HostProxy p;
  if (v.is_array()) {
    // The tag first, then the variant's fields in order.
    if (v.empty()) return std::unexpected(js::invalid_length(0, kExpected));
    auto tag = js::variant(v[0], {"command", "http", "socks5"}, kExpected);
    if (!tag) return std::unexpected(tag.error());
    p.type = *tag;
    // Copies everything after the tag into a new array, so positions match the variant's own
    // fields: ["http","p",8080,"u"] leaves ["p",8080,"u"] for host, port and username.
    json rest(v.begin() + 1, v.end());
    auto r = p.type == "command" ? js::Record::of(rest, "struct variant HostProxy::Command", {"command"})
                                 : js::Record::of(rest,
                                                  p.type == "http" ? "struct variant HostProxy::Http"
                                                                   : "struct variant HostProxy::Socks5",
                                                  {"host", "port", "username"});
    if (!r) return std::unexpected(r.error());
    return proxy_fields(std::move(p), *r);
  }
  if (!v.is_object()) return std::unexpected(js::invalid_type(v, kExpected));
  // The tag is looked up before the record is built, so a missing type is reported ahead of
  // trouble with the other keys.
  auto type = v.find("type");
  if (type == v.end()) return std::unexpected(js::missing_field("type"));
  auto tag = js::variant(*type, {"command", "http", "socks5"}, kExpected);
  if (!tag) return std::unexpected(tag.error());
  p.type = *tag;
  // The tag still sits among the keys here, so the list holds it along with the fields of both
  // forms; proxy_fields then reads only those of the chosen one.
  auto r = js::Record::of(v, kExpected, {"type", "command", "host", "port", "username"});
  if (!r) return std::unexpected(r.error());
  return proxy_fields(std::move(p), *r);
}

// Any text passes as an agent name here. The list of known agents and the path rules are in
// host_input_validate.
Decoded<HostAi> decode_ai(const json& v) {
  auto r = js::Record::of(v, "struct HostAi",
                          {"agent", "dir", "resume", "yolo", "custom", "plain_open", "uploads"});
  if (!r) return std::unexpected(r.error());
  HostAi a;
  for (auto err :
       {field(*r, "agent", a.agent, js::text), field(*r, "dir", a.dir, js::text),
        field(*r, "resume", a.resume, js::boolean), field(*r, "yolo", a.yolo, js::boolean),
        field(*r, "custom", a.custom, js::text), field(*r, "plain_open", a.plain_open, js::boolean),
        field(*r, "uploads", a.uploads, js::text)})
    if (err) return std::unexpected(*err);
  return a;
}

// Both keys are required, so a stored record lacking either one reads as absent through
// ai_seen_from_json.
Decoded<AiSeen> decode_ai_seen(const json& v) {
  auto r = js::Record::of(v, "struct AiSeen", {"tools", "at"});
  if (!r) return std::unexpected(r.error());
  AiSeen a;
  auto tools = r->required("tools");
  if (!tools) return std::unexpected(tools.error());
  auto list = js::text_list(**tools);
  if (!list) return std::unexpected(list.error());
  a.tools = std::move(*list);
  auto at = r->required("at");
  if (!at) return std::unexpected(at.error());
  auto n = js::signed_int(**at);
  if (!n) return std::unexpected(n.error());
  a.at = *n;
  return a;
}

// The result is decoded but not range-checked, since serial_config_validate is not part of this
// path.
std::optional<SerialConfig> serial_config_from_json(const std::optional<std::string>& t) {
  return lenient(t, decode_serial);
}

// Follows the same steps as lenient but ends in an empty list, so a caller cannot tell NULL or
// unreadable text from a host without tags.
std::vector<std::string> tags_from_json(const std::optional<std::string>& t) {
  if (!t) return {};
  auto parsed = js::parse(*t);
  if (!parsed) return {};
  auto list = js::text_list(*parsed);
  return list ? std::move(*list) : std::vector<std::string>{};
}

// One bad entry fails decode_env, so the result is then the empty list and not the remaining
// entries.
std::vector<EnvVar> env_from_json(const std::optional<std::string>& t) {
  return lenient(t, decode_env).value_or(std::vector<EnvVar>{});
}

std::optional<HostProxy> host_proxy_from_json(const std::optional<std::string>& t) {
  return lenient(t, decode_proxy);
}

std::optional<HostAi> host_ai_from_json(const std::optional<std::string>& t) { return lenient(t, decode_ai); }

std::optional<AiSeen> ai_seen_from_json(const std::optional<std::string>& t) {
  return lenient(t, decode_ai_seen);
}

}  // namespace zarn
