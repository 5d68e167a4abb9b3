/*
 * Turns the JSON of a vault item into a typed payload and a payload back into JSON. Reading starts
 * at item_payload_read, which picks a reader by kind; except for settings, that reader walks the
 * object through a Fields, whose first fault sticks and decides the outcome in finish. Writing
 * goes through payload_fields, which hands keys and values to a callback in a fixed order, and
 * payload_write collects them into an ordered object. The two sides must agree: a key the writer
 * leaves out has to be one its reader accepts as absent, with the same default.
 */
#include "vault/engine/payloads.hpp"

#include <type_traits>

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
  // Keeps only a pointer to v, so the JSON must outlive the returned Fields. The expected text
  // appears in the failure when v is no object.
  static std::expected<Fields, std::string> of(const json& v, std::string_view expected) {
    if (!v.is_object()) return std::unexpected(js::invalid_type(v, expected));
    return Fields(v);
  }

  template <typename T, typename Read>
  Fault req(std::string_view name, T& out, Read read) {
    // A fault makes each later call return at once. The readers can therefore ignore what these
    // calls return and ask once at the end; the failure told is the first in call order, not in
    // the order of the JSON keys. A host with no "hostname" and a bad "port" reports the hostname.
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
    // put answers with a fault, so a true condition here means failure. Reading into a local value
    // first leaves out as none unless the read succeeded.
    if (put(*it, value, read)) return fault_;
    out = std::move(value);
    return std::nullopt;
  }
  template <typename T, typename Read>
  Fault def(std::string_view name, T& out, Read read) {
    if (fault_) return fault_;
    auto it = v_->find(name);
    // Leaves out as the caller initialized it, so the default lives in the payload struct and not
    // here.
    if (it == v_->end()) return std::nullopt;
    return put(*it, out, read);
  }
  const Fault& fault() const { return fault_; }

 private:
  explicit Fields(const json& v) : v_(&v) {}
  // The cast to T checks no range, so read must already have limited the value to what T holds;
  // u16 passes 65535 as its limit for that reason. On failure out is not touched.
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
  // Anything but an object passes, leaving it to the decoder that runs next to judge it.
  if (!v.is_object()) return std::nullopt;
  // A listed key that is absent passes, one that is present with null fails: {"command": null} is
  // refused, {} is not. Keys are checked in list order, which decides the one reported.
  for (auto k : keys)
    if (auto it = v.find(k); it != v.end() && it->is_null()) return js::invalid_type(*it, expected);
  return std::nullopt;
}

// The last step of a reader: a half-filled value is dropped as soon as one field has failed, so
// callers get a whole record or a text.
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
  // These two may be absent because tunnel_fields leaves them out at their defaults, a local
  // tunnel on "localhost".
  f->def("kind", t.kind, tunnel_kind_read);
  f->def("local_host", t.local_host, js::text);
  return finish(*f, std::move(t));
}

// Shared by the payloads made of two required texts; the member pointers say where each one goes.
// Field a is read first, so it is the one reported when both are missing.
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

}  // namespace

// Indexes without a bounds check: the table needs one text for each kind, in enum order. The same
// order ties the Payload alternatives to the kinds, since kind_of casts the variant's index.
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
  // A member left off this list would reach decode_ai with its null, so a new one has to be added
  // here too.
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
  // Local is the fallback of this chain, so a text added to the accepted list above without its
  // own branch would be read as a local tunnel.
  return *t == "remote" ? TunnelKind::remote : *t == "dynamic" ? TunnelKind::dynamic : TunnelKind::local;
}

// The choice of req, opt or def mirrors host_fields: def for what is left out at its default, opt
// for what may be none. The keys group_id, secret and key are written as null when empty, which
// opt takes as none.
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
  // Lifts the result of any reader into the common Payload type, moving the value or passing the
  // failure text on unchanged.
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
      // Copied without a look inside, so this kind cannot fail here whatever JSON it holds.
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
  // Reached only by a value outside the enumerators, since each of them returns above.
  return std::unexpected(std::string("unknown item kind"));
}

namespace {

using FieldSink = std::function<void(std::string_view, const PayloadValue&)>;

// The callback gets a view into the payload's own string, good only while the payload lives; a
// sink that keeps the text must copy it.
void payload_text_field(const FieldSink& field, std::string_view key, const std::string& v) {
  field(key, std::string_view(v));
}
// None leaves the key out here, while nullable_field keeps it with null. Swapping one for the
// other changes the written bytes, and with them the synced hash of unchanged items.
void present_field(const FieldSink& field, std::string_view key, const std::optional<std::string>& v) {
  if (v) payload_text_field(field, key, *v);
}
void nullable_field(const FieldSink& field, std::string_view key, const std::optional<std::string>& v) {
  if (v) {
    payload_text_field(field, key, *v);
  } else {
    field(key, nullptr);
  }
}
void nested_field(const FieldSink& field, std::string_view key, ordered_json&& v) {
  // The sink gets a pointer to a temporary whose texts are wiped right after, so it must copy what
  // it needs during the call.
  field(key, &v);
  js::wipe_texts(v);
}

void host_fields(const HostData& h, const FieldSink& field) {
  payload_text_field(field, "name", h.name);
  payload_text_field(field, "hostname", h.hostname);
  // The explicit type picks the variant's alternative: a bare 16-bit value would fit the signed
  // and the unsigned one equally well and not compile.
  field("port", std::uint64_t{h.port});
  payload_text_field(field, "username", h.username);
  nullable_field(field, "group_id", h.group_id);
  payload_text_field(field, "color", h.color);
  field("auth_type", to_text(h.auth_type));
  nullable_field(field, "secret", h.secret);
  nullable_field(field, "key", h.key);
  present_field(field, "jump_host_id", h.jump_host_id);
  // From here on, fields at their default are skipped. Each condition must match the initializer
  // in HostData: were the default kind changed there alone, an omitted "kind" would no longer read
  // back as ssh.
  if (h.agent_forward) field("agent_forward", true);
  if (h.kind != HostKind::ssh) field("kind", to_text(h.kind));
  if (h.prod) field("prod", true);
  if (h.sort_order != 0) field("sort_order", h.sort_order);
  present_field(field, "os", h.os);
  if (!h.tags.empty()) field("tags", &h.tags);
  present_field(field, "startup", h.startup);
  if (!h.env.empty()) nested_field(field, "env", to_json(h.env));
  if (h.proxy) nested_field(field, "proxy", to_json(*h.proxy));
  present_field(field, "proxy_secret", h.proxy_secret);
  present_field(field, "notes", h.notes);
  present_field(field, "theme_id", h.theme_id);
  if (h.compress) field("compress", true);
  present_field(field, "attach", h.attach);
  if (h.sftp_only) field("sftp_only", true);
  present_field(field, "cert", h.cert);
  if (h.ai) nested_field(field, "ai", to_json(*h.ai));
}

void tunnel_fields(const TunnelData& t, const FieldSink& field) {
  payload_text_field(field, "host_id", t.host_id);
  payload_text_field(field, "name", t.name);
  field("local_port", std::uint64_t{t.local_port});
  payload_text_field(field, "remote_host", t.remote_host);
  field("remote_port", std::uint64_t{t.remote_port});
  // Written even when false, because the reader requires it.
  field("auto_start", t.auto_start);
  if (t.kind != TunnelKind::local) field("kind", to_text(t.kind));
  if (t.local_host != "localhost") payload_text_field(field, "local_host", t.local_host);
}

void two_text_fields(const FieldSink& field, std::string_view a, const std::string& va, std::string_view b,
                     const std::string& vb) {
  payload_text_field(field, a, va);
  payload_text_field(field, b, vb);
}

}  // namespace

void payload_fields(const Payload& payload, const FieldSink& field) {
  // One overload for each alternative of Payload, so a new payload type does not compile until it
  // gets its own. Inside this function the name hides the reader class Fields.
  struct Fields {
    const FieldSink& field;
    void operator()(const TunnelData& t) const { tunnel_fields(t, field); }
    void operator()(const SnippetData& s) const {
      two_text_fields(field, "name", s.name, "command", s.command);
    }
    void operator()(const GroupData& g) const {
      payload_text_field(field, "name", g.name);
      field("sort_order", g.sort_order);
    }
    void operator()(const HostData& h) const { host_fields(h, field); }
    void operator()(const KnownHostData& k) const {
      payload_text_field(field, "host", k.host);
      field("port", std::uint64_t{k.port});
      payload_text_field(field, "key", k.key);
    }
    // Reports nothing, so a caller that needs the settings' value has to take it from the payload
    // itself, as payload_write does.
    void operator()(const SettingsData&) const {}
    void operator()(const NoteData& n) const { two_text_fields(field, "title", n.title, "body", n.body); }
    void operator()(const VariableData& v) const { two_text_fields(field, "name", v.name, "value", v.value); }
    void operator()(const HostCaData& c) const {
      two_text_fields(field, "patterns", c.patterns, "key", c.key);
    }
  };
  std::visit(Fields{field}, payload);
}

ordered_json payload_write(const Payload& payload) {
  // Converting keeps the sorted order the settings' objects already have.
  if (const auto* settings = std::get_if<SettingsData>(&payload)) return ordered_json(settings->value);
  ordered_json o = ordered_json::object();
  auto& members = o.get_ref<ordered_json::object_t&>();
  // A host has the most keys, 27 with every field set, so 28 slots hold any payload without
  // growing.
  members.reserve(28);
  payload_fields(payload, [&](std::string_view key, const PayloadValue& value) {
    // Each key comes once, in order: appended without looking it up.
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::string_view>) {
            members.emplace_back(std::string(key), ordered_json(std::string(v)));
          } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
            members.emplace_back(std::string(key), ordered_json());
          } else if constexpr (std::is_pointer_v<V>) {
            // Copies the list or nested record behind the pointer; a nested one is wiped as soon
            // as this callback returns.
            members.emplace_back(std::string(key), ordered_json(*v));
          } else {
            // Numbers and booleans keep their alternative's type, so true is written as a JSON
            // boolean and not as 1.
            members.emplace_back(std::string(key), ordered_json(v));
          }
        },
        value);
  });
  return o;
}

}  // namespace zarn
