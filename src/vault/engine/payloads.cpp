#include "vault/engine/payloads.hpp"

#include "util/strict_json.hpp"

namespace zarn {
namespace js = json_strict;
using nlohmann::json;

namespace {

using Fault = std::optional<std::string>;

// One payload object walked by field: required (absent or null fails), optional (absent or
// null is none) or defaulted (absent keeps the default, null fails). Unknown keys are never
// looked at, which is what skips them.
class Fields {
 public:
  static std::expected<Fields, std::string> of(const json& v, std::string_view expected) {
    if (!v.is_object()) return std::unexpected(js::invalid_type(v, expected));
    return Fields(v);
  }

  template <typename T, typename Read>
  Fault req(std::string_view name, T& out, Read read) {
    if (fault_) return fault_;
    auto it = v_->find(name);
    if (it == v_->end()) return fault_ = js::missing_field(name);
    return put(*it, out, read);
  }
  template <typename T, typename Read>
  Fault opt(std::string_view name, std::optional<T>& out, Read read) {
    if (fault_) return fault_;
    auto it = v_->find(name);
    if (it == v_->end() || it->is_null()) return std::nullopt;
    T value{};
    if (put(*it, value, read)) return fault_;
    out = std::move(value);
    return std::nullopt;
  }
  template <typename T, typename Read>
  Fault def(std::string_view name, T& out, Read read) {
    if (fault_) return fault_;
    auto it = v_->find(name);
    if (it == v_->end()) return std::nullopt;
    return put(*it, out, read);
  }
  const Fault& fault() const { return fault_; }

 private:
  explicit Fields(const json& v) : v_(&v) {}
  template <typename T, typename Read>
  Fault put(const json& value, T& out, Read read) {
    auto got = read(value);
    if (!got) return fault_ = std::move(got.error());
    out = static_cast<T>(std::move(*got));
    return std::nullopt;
  }
  const json* v_;
  Fault fault_;
};

auto u16 = [](const json& v) { return js::unsigned_int(v, 65535, "u16"); };

// The shared record readers let null stand for a default; here null is only ever "none".
Fault refuse_null_members(const json& v, std::initializer_list<std::string_view> keys,
                          std::string_view expected) {
  if (!v.is_object()) return std::nullopt;
  for (auto k : keys)
    if (auto it = v.find(k); it != v.end() && it->is_null()) return js::invalid_type(*it, expected);
  return std::nullopt;
}

template <typename T>
std::expected<T, std::string> finish(const Fields& f, T value) {
  if (f.fault()) return std::unexpected(*f.fault());
  return value;
}

std::expected<TunnelData, std::string> tunnel_data_read(const json& v) {
  auto f = Fields::of(v, "struct TunnelData");
  if (!f) return std::unexpected(f.error());
  TunnelData t;
  f->req("host_id", t.host_id, js::text);
  f->req("name", t.name, js::text);
  f->req("local_port", t.local_port, u16);
  f->req("remote_host", t.remote_host, js::text);
  f->req("remote_port", t.remote_port, u16);
  f->req("auto_start", t.auto_start, js::boolean);
  f->def("kind", t.kind, tunnel_kind_read);
  f->def("local_host", t.local_host, js::text);
  return finish(*f, std::move(t));
}

template <typename T>
std::expected<T, std::string> two_texts(const json& v, std::string_view expected, std::string_view a,
                                        std::string_view b, std::string T::*fa, std::string T::*fb) {
  auto f = Fields::of(v, expected);
  if (!f) return std::unexpected(f.error());
  T out;
  f->req(a, out.*fa, js::text);
  f->req(b, out.*fb, js::text);
  return finish(*f, std::move(out));
}

std::expected<GroupData, std::string> group_data_read(const json& v) {
  auto f = Fields::of(v, "struct GroupData");
  if (!f) return std::unexpected(f.error());
  GroupData g;
  f->req("name", g.name, js::text);
  f->req("sort_order", g.sort_order, js::signed_int);
  return finish(*f, std::move(g));
}

std::expected<KnownHostData, std::string> known_host_data_read(const json& v) {
  auto f = Fields::of(v, "struct KnownHostData");
  if (!f) return std::unexpected(f.error());
  KnownHostData k;
  f->req("host", k.host, js::text);
  f->req("port", k.port, u16);
  f->req("key", k.key, js::text);
  return finish(*f, std::move(k));
}

// Writes `key` only when the value is there.
template <typename T>
void put_present(ordered_json& o, const char* key, const std::optional<T>& v) {
  if (v) o[key] = *v;
}

ordered_json host_data_write(const HostData& h) {
  // Room for every key at once: the scan writes every host of a scope on every sync.
  ordered_json o = ordered_json::object();
  o.get_ref<ordered_json::object_t&>().reserve(28);
  o["name"] = h.name;
  o["hostname"] = h.hostname;
  o["port"] = h.port;
  o["username"] = h.username;
  o["group_id"] = h.group_id ? ordered_json(*h.group_id) : ordered_json();
  o["color"] = h.color;
  o["auth_type"] = to_text(h.auth_type);
  o["secret"] = h.secret ? ordered_json(*h.secret) : ordered_json();
  o["key"] = h.key ? ordered_json(*h.key) : ordered_json();
  put_present(o, "jump_host_id", h.jump_host_id);
  if (h.agent_forward) o["agent_forward"] = true;
  if (h.kind != HostKind::ssh) o["kind"] = to_text(h.kind);
  if (h.prod) o["prod"] = true;
  if (h.sort_order != 0) o["sort_order"] = h.sort_order;
  put_present(o, "os", h.os);
  if (!h.tags.empty()) o["tags"] = h.tags;
  put_present(o, "startup", h.startup);
  if (!h.env.empty()) o["env"] = to_json(h.env);
  if (h.proxy) o["proxy"] = to_json(*h.proxy);
  put_present(o, "proxy_secret", h.proxy_secret);
  put_present(o, "notes", h.notes);
  put_present(o, "theme_id", h.theme_id);
  if (h.compress) o["compress"] = true;
  put_present(o, "attach", h.attach);
  if (h.sftp_only) o["sftp_only"] = true;
  put_present(o, "cert", h.cert);
  if (h.ai) o["ai"] = to_json(*h.ai);
  return o;
}

ordered_json tunnel_data_write(const TunnelData& t) {
  ordered_json o;
  o["host_id"] = t.host_id;
  o["name"] = t.name;
  o["local_port"] = t.local_port;
  o["remote_host"] = t.remote_host;
  o["remote_port"] = t.remote_port;
  o["auto_start"] = t.auto_start;
  if (t.kind != TunnelKind::local) o["kind"] = to_text(t.kind);
  if (t.local_host != "localhost") o["local_host"] = t.local_host;
  return o;
}

ordered_json pair_write(const char* a, const std::string& va, const char* b, const std::string& vb) {
  ordered_json o;
  o[a] = va;
  o[b] = vb;
  return o;
}

}  // namespace

std::string_view to_text(ItemKind kind) { return kItemKindTexts[static_cast<std::size_t>(kind)]; }

std::optional<ItemKind> item_kind_parse(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kItemKindTexts); ++i)
    if (kItemKindTexts[i] == text) return static_cast<ItemKind>(i);
  return std::nullopt;
}

std::expected<HostProxy, std::string> host_proxy_read(const json& v) {
  if (auto f = refuse_null_members(v, {"type", "command", "host", "port", "username"},
                                   "internally tagged enum HostProxy"))
    return std::unexpected(*f);
  return decode_proxy(v);
}

std::expected<HostAi, std::string> host_ai_read(const json& v) {
  if (auto f = refuse_null_members(v, {"agent", "dir", "resume", "yolo", "custom", "plain_open", "uploads"},
                                   "struct HostAi"))
    return std::unexpected(*f);
  return decode_ai(v);
}

std::expected<std::vector<EnvVar>, std::string> env_vars_read(const json& v) { return decode_env(v); }

std::expected<AuthType, std::string> auth_type_read(const json& v) {
  auto t = decode_auth_type(v);
  if (!t) return std::unexpected(t.error());
  return auth_type_parse(*t);
}

std::expected<HostKind, std::string> host_kind_read(const json& v) {
  auto t = decode_host_kind(v);
  if (!t) return std::unexpected(t.error());
  return host_kind_parse(*t);
}

std::expected<TunnelKind, std::string> tunnel_kind_read(const json& v) {
  auto t = js::variant(v, {"local", "remote", "dynamic"}, "enum TunnelKind");
  if (!t) return std::unexpected(t.error());
  return *t == "remote" ? TunnelKind::remote : *t == "dynamic" ? TunnelKind::dynamic : TunnelKind::local;
}

std::expected<HostData, std::string> host_data_read(const json& v) {
  auto f = Fields::of(v, "struct HostData");
  if (!f) return std::unexpected(f.error());
  HostData h;
  f->req("name", h.name, js::text);
  f->req("hostname", h.hostname, js::text);
  f->req("port", h.port, u16);
  f->req("username", h.username, js::text);
  f->opt("group_id", h.group_id, js::text);
  f->req("color", h.color, js::text);
  f->req("auth_type", h.auth_type, auth_type_read);
  f->opt("secret", h.secret, js::text);
  f->opt("key", h.key, js::text);
  f->opt("jump_host_id", h.jump_host_id, js::text);
  f->def("agent_forward", h.agent_forward, js::boolean);
  f->def("kind", h.kind, host_kind_read);
  f->def("prod", h.prod, js::boolean);
  f->def("sort_order", h.sort_order, js::signed_int);
  f->opt("os", h.os, js::text);
  f->def("tags", h.tags, js::text_list);
  f->opt("startup", h.startup, js::text);
  f->def("env", h.env, env_vars_read);
  f->opt("proxy", h.proxy, host_proxy_read);
  f->opt("proxy_secret", h.proxy_secret, js::text);
  f->opt("notes", h.notes, js::text);
  f->opt("theme_id", h.theme_id, js::text);
  f->def("compress", h.compress, js::boolean);
  f->opt("attach", h.attach, js::text);
  f->def("sftp_only", h.sftp_only, js::boolean);
  f->opt("cert", h.cert, js::text);
  f->opt("ai", h.ai, host_ai_read);
  return finish(*f, std::move(h));
}

std::expected<Payload, std::string> item_payload_read(ItemKind kind, const json& data) {
  auto wrap = [](auto got) -> std::expected<Payload, std::string> {
    if (!got) return std::unexpected(std::move(got.error()));
    return Payload(std::move(*got));
  };
  switch (kind) {
    case ItemKind::tunnel:
      return wrap(tunnel_data_read(data));
    case ItemKind::snippet:
      return wrap(two_texts<SnippetData>(data, "struct SnippetData", "name", "command", &SnippetData::name,
                                         &SnippetData::command));
    case ItemKind::group:
      return wrap(group_data_read(data));
    case ItemKind::host:
      return wrap(host_data_read(data));
    case ItemKind::known_host:
      return wrap(known_host_data_read(data));
    case ItemKind::settings:
      return Payload(SettingsData{data});
    case ItemKind::note:
      return wrap(
          two_texts<NoteData>(data, "struct NoteData", "title", "body", &NoteData::title, &NoteData::body));
    case ItemKind::variable:
      return wrap(two_texts<VariableData>(data, "struct VariableData", "name", "value", &VariableData::name,
                                          &VariableData::value));
    case ItemKind::host_ca:
      return wrap(two_texts<HostCaData>(data, "struct HostCaData", "patterns", "key", &HostCaData::patterns,
                                        &HostCaData::key));
  }
  return std::unexpected(std::string("unknown item kind"));
}

ordered_json payload_write(const Payload& payload) {
  struct Writer {
    ordered_json operator()(const TunnelData& t) const { return tunnel_data_write(t); }
    ordered_json operator()(const SnippetData& s) const {
      return pair_write("name", s.name, "command", s.command);
    }
    ordered_json operator()(const GroupData& g) const {
      ordered_json o;
      o["name"] = g.name;
      o["sort_order"] = g.sort_order;
      return o;
    }
    ordered_json operator()(const HostData& h) const { return host_data_write(h); }
    ordered_json operator()(const KnownHostData& k) const {
      ordered_json o;
      o["host"] = k.host;
      o["port"] = k.port;
      o["key"] = k.key;
      return o;
    }
    // Converting keeps the sorted order the value's objects already have.
    ordered_json operator()(const SettingsData& s) const { return ordered_json(s.value); }
    ordered_json operator()(const NoteData& n) const { return pair_write("title", n.title, "body", n.body); }
    ordered_json operator()(const VariableData& v) const {
      return pair_write("name", v.name, "value", v.value);
    }
    ordered_json operator()(const HostCaData& c) const {
      return pair_write("patterns", c.patterns, "key", c.key);
    }
  };
  return std::visit(Writer{}, payload);
}

}  // namespace zarn
