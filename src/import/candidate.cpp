/*
 * Converts import candidates to JSON and back, fills in missing user names and marks the
 * candidates that are already saved. Reading back stops at the first mismatch and returns an error
 * text in place of a result. User names should be filled in before duplicates are marked: outside
 * "tailscale" the match includes the user name, and an empty one matches only a saved host whose
 * user name is empty too. Marking works on the whole list at once, since one candidate's jump can
 * name another candidate.
 */
#include "import/candidate.hpp"

#include <map>
#include <tuple>

#include "import/import_text.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace js = json_strict;
using nlohmann::json;
using nlohmann::ordered_json;

// The same 19 names, in the same order, that candidate_to_json can write. A new field needs a
// place here, there and in candidate_from_json.
const std::initializer_list<std::string_view> kFields = {
    "source",   "name",          "hostname",  "port",        "username",
    "key_path", "key_exists",    "jump",      "duplicate",   "os",
    "online",   "tailscale_ssh", "dns_name",  "tags",        "group",
    "kind",     "proxy_command", "cert_path", "jump_host_id"};

// Keys are appended in their order without a lookup: each is written once. A scan can answer
// with thousands of candidates.
using Members = ordered_json::object_t::Container;

void put_optional(Members& out, const char* key, const std::optional<std::string>& v) {
  if (v) out.emplace_back(key, *v);
}

// The return value is the error, so an empty optional means success and callers treat a filled one
// as failure. `out` is untouched on error.
std::optional<std::string> read_text(const js::Record& r, std::string_view key, std::string& out) {
  auto v = r.required(key);
  if (!v) return v.error();
  auto t = js::text(**v);
  if (!t) return t.error();
  out = std::move(*t);
  return std::nullopt;
}

std::optional<std::string> read_optional_text(const js::Record& r, std::string_view key,
                                              std::optional<std::string>& out) {
  // A missing key leaves `out` as it was, which in a fresh Candidate is empty.
  if (const json* v = r.get(key)) {
    auto t = js::text(*v);
    if (!t) return t.error();
    out = std::move(*t);
  }
  return std::nullopt;
}

std::optional<std::string> read_bool(const js::Record& r, std::string_view key, bool& out) {
  return js::field(r, key, out, js::boolean);
}

}  // namespace

ordered_json candidate_to_json(const Candidate& c) {
  ordered_json out = ordered_json::object();
  // Binding to the container beneath the object gives its plain emplace_back, which does not look
  // for an existing key: a key added twice would appear twice in the text.
  Members& m = out.get_ref<ordered_json::object_t&>();
  m.reserve(19);
  m.emplace_back("source", c.source);
  m.emplace_back("name", c.name);
  m.emplace_back("hostname", c.hostname);
  m.emplace_back("port", c.port);
  m.emplace_back("username", c.username);
  m.emplace_back("key_path", c.key_path ? ordered_json(*c.key_path) : ordered_json(nullptr));
  m.emplace_back("key_exists", c.key_exists);
  m.emplace_back("jump", c.jump ? ordered_json(*c.jump) : ordered_json(nullptr));
  m.emplace_back("duplicate", c.duplicate);
  put_optional(m, "os", c.os);
  // Tests whether a value is present, not whether it is true: false is written, and only an
  // unknown state is left out.
  if (c.online) m.emplace_back("online", *c.online);
  m.emplace_back("tailscale_ssh", c.tailscale_ssh);
  put_optional(m, "dns_name", c.dns_name);
  if (!c.tags.empty()) m.emplace_back("tags", c.tags);
  put_optional(m, "group", c.group);
  put_optional(m, "kind", c.kind);
  put_optional(m, "proxy_command", c.proxy_command);
  put_optional(m, "cert_path", c.cert_path);
  put_optional(m, "jump_host_id", c.jump_host_id);
  return out;
}

ordered_json candidates_to_json(const std::vector<Candidate>& list) {
  ordered_json out = ordered_json::array();
  auto& items = out.get_ref<ordered_json::array_t&>();
  items.reserve(list.size());
  for (const Candidate& c : list) items.push_back(candidate_to_json(c));
  return out;
}

std::expected<Candidate, std::string> candidate_from_json(const json& v) {
  auto r = js::Record::of(v, "struct Candidate", kFields);
  if (!r) return std::unexpected(r.error());
  Candidate c;
  // Required fields are checked before optional ones, and the order of the checks decides which of
  // several faults is reported: a bad "username" comes before a bad "os", and a bad "port" before
  // both.
  for (auto [key, out] :
       {std::pair{"source", &c.source}, std::pair{"name", &c.name}, std::pair{"hostname", &c.hostname}})
    if (auto bad = read_text(*r, key, *out)) return std::unexpected(*bad);
  auto port = r->required("port");
  if (!port) return std::unexpected(port.error());
  auto p = js::unsigned_int(**port, 65535, "u16");
  if (!p) return std::unexpected(p.error());
  // The limit of 65535 passed above makes this cast lossless.
  c.port = static_cast<std::uint16_t>(*p);
  if (auto bad = read_text(*r, "username", c.username)) return std::unexpected(*bad);
  for (auto [key, out] :
       {std::pair{"key_path", &c.key_path}, std::pair{"jump", &c.jump}, std::pair{"os", &c.os},
        std::pair{"dns_name", &c.dns_name}, std::pair{"group", &c.group}, std::pair{"kind", &c.kind},
        std::pair{"proxy_command", &c.proxy_command}, std::pair{"cert_path", &c.cert_path},
        std::pair{"jump_host_id", &c.jump_host_id}})
    if (auto bad = read_optional_text(*r, key, *out)) return std::unexpected(*bad);
  // "duplicate", like "jump_host_id" above, is taken as sent; mark_duplicates sets both afresh
  // when it runs.
  for (auto [key, out] : {std::pair{"key_exists", &c.key_exists}, std::pair{"duplicate", &c.duplicate},
                          std::pair{"tailscale_ssh", &c.tailscale_ssh}})
    if (auto bad = read_bool(*r, key, *out)) return std::unexpected(*bad);
  if (const json* online = r->get("online")) {
    auto b = js::boolean(*online);
    if (!b) return std::unexpected(b.error());
    c.online = *b;
  }
  if (const json* tags = r->get("tags")) {
    auto t = js::text_list(*tags);
    if (!t) return std::unexpected(t.error());
    c.tags = std::move(*t);
  }
  return c;
}

std::expected<std::vector<Candidate>, std::string> candidates_from_json(const json& v) {
  if (!v.is_array()) return std::unexpected(js::invalid_type(v, "a sequence"));
  std::vector<Candidate> out;
  out.reserve(v.size());
  for (const json& item : v) {
    auto c = candidate_from_json(item);
    // One bad item fails the whole list, and the candidates read before it are discarded.
    if (!c) return std::unexpected(c.error());
    out.push_back(std::move(*c));
  }
  return out;
}

void fill_default_user(std::vector<Candidate>& list, std::string_view local_user) {
  for (Candidate& c : list) {
    // Any kind at all keeps the empty name, not just "telnet".
    if (!c.username.empty() || c.kind) continue;
    // With the local user "DevUser", a "gcp" candidate gets "devuser" and a "mobaxterm" one gets
    // "DevUser".
    if (c.source == "gcp" && !local_user.empty())
      c.username = unicode_lower(local_user);
    else if (c.source == "mobaxterm" && !local_user.empty())
      c.username = std::string(local_user);
    else
      c.username = "root";
  }
}

std::string jump_first_hop(std::string_view jump) {
  // Without a comma, find() gives npos and substr() takes the whole text; a missing colon works
  // the same way in the return below.
  std::string hop = trim(jump.substr(0, jump.find(',')));
  // The user part goes first, up to the last "@", so a colon inside it is not taken for the start
  // of the port. "admin@bastion:2222" becomes "bastion:2222" here and "bastion" in the return.
  if (auto at = hop.rfind('@'); at != std::string::npos) hop.erase(0, at + 1);
  return hop.substr(0, hop.find(':'));
}

void mark_duplicates(std::vector<Candidate>& list, const std::vector<HostRow>& saved) {
  // The first saved host of each key, in the catalogue's order.
  std::map<std::tuple<std::string, std::uint16_t, std::string>, std::string> keys;
  // Keyed by host name alone, for "tailscale". Two saved hosts with one host name but the users
  // root and deploy make two entries in `keys` and one here, with the id of the first.
  std::map<std::string, std::string> names;
  for (const HostRow& h : saved) {
    keys.try_emplace({ascii_lower(h.hostname), h.port, h.username}, h.id);
    names.try_emplace(ascii_lower(h.hostname), h.id);
  }
  // The pointers returned lead into the two maps, which do not change from here on, so those kept
  // in `saved_as` hold until the function ends.
  auto find = [](const auto& map, const auto& key) -> const std::string* {
    auto hit = map.find(key);
    return hit == map.end() ? nullptr : &hit->second;
  };
  std::vector<const std::string*> saved_as(list.size(), nullptr);
  // (source, name) -> the first duplicate of that alias
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> saved_alias;
  for (std::size_t i = 0; i < list.size(); ++i) {
    Candidate& c = list[i];
    if (c.source == "tailscale") {
      saved_as[i] = find(names, ascii_lower(c.hostname));
      // The DNS name is tried only when the host name finds nothing.
      if (!saved_as[i] && c.dns_name) saved_as[i] = find(names, ascii_lower(*c.dns_name));
    } else {
      saved_as[i] = find(keys, std::tuple{ascii_lower(c.hostname), c.port, c.username});
    }
    c.duplicate = saved_as[i] != nullptr;
    // The views in `saved_alias` point at strings inside `list`, so source and name must not
    // change while it is in use.
    if (c.duplicate) saved_alias.try_emplace({c.source, c.name}, i);
  }
  // A separate pass, because a hop may name a candidate further down the list. If candidate 0
  // jumps through "ops@bastion:2222" and candidate 3 of the same source is "bastion", saved with
  // the id "h7", candidate 0 gets "h7".
  for (std::size_t i = 0; i < list.size(); ++i) {
    Candidate& c = list[i];
    // Cleared before any test, so an id read back from the page or left by an earlier run does not
    // survive.
    c.jump_host_id.reset();
    if (!c.jump) continue;
    const std::string hop = jump_first_hop(*c.jump);
    // The index test keeps a candidate whose hop equals its own alias from becoming its own jump
    // host. The pointer read below is not null, since only duplicates enter `saved_alias`.
    if (auto hit = saved_alias.find({c.source, hop}); hit != saved_alias.end() && hit->second != i)
      c.jump_host_id = *saved_as[hit->second];
  }
}

}  // namespace zarn
