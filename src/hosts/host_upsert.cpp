/*
 * Turns one HostInput into a single insert-or-update of `hosts`, then a separate UPDATE of the AI
 * column when AI settings were given. Values are first cleaned and nulled according to the host
 * kind, then bound by number, so the SQL parameters and the bind calls must change together.
 * Optional texts such as startup and notes have three cases on an update: not given keeps the
 * stored value, given but blank clears it, given with content replaces it. The tag and AI
 * normalizers decide what goes into their JSON columns.
 */
#include "hosts/host_upsert.hpp"

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "util/clock.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

// The flags ?18, ?20, ?22, ?24, ?26, ?29 and ?32 tell the update branch whether the parameter
// after them was given; an insert ignores them and stores the value as bound. COALESCE columns use
// NULL itself as "not given". kind and created_at are absent from the update list and keep their
// first values, and serial settings survive only on a row already stored as serial. Setting a jump
// host clears the stored proxy even when no proxy was given.
constexpr const char* kUpsert =
    "INSERT INTO hosts (id, name, hostname, port, username, group_id, color, auth_type, key_path, "
    "created_at, jump_host_id, kind, serial, agent_forward, prod, sort_order, tags, startup, env, proxy, "
    "notes, theme_id, compress, attach, sftp_only, cert_path)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, COALESCE(?16, "
    "0), ?17, ?19, ?21, ?23, ?25, ?27, COALESCE(?28, 0), ?30, COALESCE(?31, 0), ?33)\n"
    "             ON CONFLICT(id) DO UPDATE SET\n"
    "               name = excluded.name, hostname = excluded.hostname, port = excluded.port,\n"
    "               username = excluded.username, group_id = excluded.group_id, color = excluded.color,\n"
    "               auth_type = excluded.auth_type, key_path = excluded.key_path, jump_host_id = "
    "excluded.jump_host_id,\n"
    "               serial = CASE WHEN hosts.kind = 'serial' THEN excluded.serial ELSE NULL END,\n"
    "               agent_forward = excluded.agent_forward, prod = excluded.prod,\n"
    "               sort_order = COALESCE(?16, hosts.sort_order), tags = COALESCE(?17, hosts.tags),\n"
    "               startup = CASE WHEN ?18 THEN ?19 ELSE hosts.startup END,\n"
    "               env = CASE WHEN ?20 THEN ?21 ELSE hosts.env END,\n"
    "               proxy = CASE WHEN ?22 THEN ?23 WHEN excluded.jump_host_id IS NOT NULL THEN NULL ELSE "
    "hosts.proxy END,\n"
    "               notes = CASE WHEN ?24 THEN ?25 ELSE hosts.notes END,\n"
    "               theme_id = CASE WHEN ?26 THEN ?27 ELSE hosts.theme_id END,\n"
    "               compress = COALESCE(?28, hosts.compress),\n"
    "               attach = CASE WHEN ?29 THEN ?30 ELSE hosts.attach END,\n"
    "               sftp_only = COALESCE(?31, hosts.sftp_only),\n"
    "               cert_path = CASE WHEN ?32 THEN ?33 ELSE hosts.cert_path END";

using Param = std::optional<std::string>;

// An absent number must reach the statement as NULL, not 0, because its COALESCE calls would store
// a 0 over the present value.
void bind_int(Statement& st, int i, std::optional<std::int64_t> v) {
  if (v)
    st.bind(i, *v);
  else
    st.bind_null(i);
}

std::string strip_trailing_slashes(const std::string& text) {
  const std::string t = trim(text);
  std::string s = t;
  while (!s.empty() && s.back() == '/') s.pop_back();
  // The loop also eats the root: "/srv/app//" gives "/srv/app", but "/" would end empty, so it is
  // put back.
  if (s.empty()) return t == "/" ? "/" : "";
  return s;
}

// " #Web Server,1" becomes "web-server1": one leading "#" goes, white space turns into "-", and
// commas, further "#" and control characters are dropped. The result can be empty, which
// normalize_tags filters out.
std::string normalized_host_tag(const std::string& raw) {
  std::string t = trim(raw);
  if (t.starts_with('#')) t.erase(0, 1);
  std::string cleaned;
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    // The lead byte gives the UTF-8 length, so a multi-byte character is tested and copied whole.
    // substr stops at the end of the text if the last sequence is cut short.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    const std::string ch = t.substr(i, len);
    i += len;
    if (has_white_space(ch))
      cleaned += '-';
    else if (ch == "#" || ch == "," || has_control(ch))
      continue;
    else
      cleaned += ch;
  }
  gchar* lower = g_utf8_strdown(cleaned.c_str(), static_cast<gssize>(cleaned.size()));
  std::string out = lower != nullptr ? lower : cleaned;
  g_free(lower);
  // At most 32 characters, cut on a character boundary.
  glong chars = g_utf8_strlen(out.c_str(), static_cast<gssize>(out.size()));
  // The limit counts characters while resize takes bytes: 40 two-byte letters are 80 bytes and are
  // cut to 64.
  if (chars > 32)
    out.resize(static_cast<std::size_t>(g_utf8_offset_to_pointer(out.c_str(), 32) - out.c_str()));
  return out;
}

}  // namespace

std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& raw : tags) {
    // Only kept tags count towards the limit, so blanks and repeats in the input use up no places.
    if (out.size() == 16) break;
    std::string t = normalized_host_tag(raw);
    // Compared after normalizing, so "Web" and "#web" are one tag, as are long tags that share
    // their first 32 characters. The first one keeps its position.
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// Clears the fields that have no meaning for the chosen agent, so stale options are not stored.
// The uploads folder is independent of the agent and can be kept alone.
std::optional<HostAi> normalize_host_ai(const HostAi& in, HostKind kind) {
  HostAi a = in;
  a.agent = trim(in.agent);
  a.dir = strip_trailing_slashes(in.dir);
  a.uploads = strip_trailing_slashes(in.uploads);
  if (a.agent.empty()) {
    a.dir.clear();
    a.custom.clear();
    a.resume = a.yolo = a.plain_open = false;
    // The value "project" is not kept without an agent; other upload folders are.
    if (a.uploads == "project") a.uploads.clear();
  } else if (a.agent == "custom") {
    a.custom = trim_end(in.custom);
    a.resume = a.yolo = false;
  } else {
    a.custom.clear();
    if (a.agent == "opencode") a.yolo = false;
  }
  // Tested after the clearing above, so uploads of "project" with no agent also ends as none.
  if (kind != HostKind::ssh || (a.agent.empty() && a.uploads.empty())) return std::nullopt;
  return a;
}

Result<std::string> host_upsert(Database& db, const HostInput& in) {
  const bool ssh = in.kind == HostKind::ssh;
  const bool serial = in.kind == HostKind::serial;
  const std::string id = in.id ? *in.id : uuid_v4();

  Param key_path;
  // The column is overwritten on every update, so moving a host away from key login also removes
  // its stored path.
  if (ssh && in.auth_type == AuthType::key && in.key_path) key_path = trim(*in.key_path);
  Param startup;
  // Blank text leaves startup empty while its flag is still set below, which clears the column.
  // Leading white space of a real command is kept.
  if (ssh && in.startup)
    if (auto t = trim_end(*in.startup); !trim(t).empty()) startup = t;
  Param env;
  if (ssh && in.env && !in.env->empty()) env = to_json(*in.env).dump();
  Param proxy;
  // A jump host wins over a proxy: with both given, the proxy is stored as NULL.
  if (ssh && !in.jump_host_id && in.proxy.value) {
    HostProxy p = *in.proxy.value;
    p.command = trim(p.command);
    p.host = trim(p.host);
    p.username = trim(p.username);
    proxy = to_json(p).dump();
  }
  Param notes;
  if (in.notes)
    if (auto t = trim_end(*in.notes); !t.empty()) notes = t;
  Param theme;
  if (in.theme_id && !in.theme_id->empty()) theme = *in.theme_id;
  Param attach;
  if (ssh && in.attach && !in.attach->empty()) attach = *in.attach;
  Param cert;
  // A certificate is stored only beside a key path; if given without one, the column is cleared.
  if (key_path && in.cert_path)
    if (auto t = trim(*in.cert_path); !t.empty()) cert = t;
  Param tags;
  if (in.tags) tags = ordered_json(normalize_tags(*in.tags)).dump();
  auto flag = [](bool b) { return static_cast<std::int64_t>(b ? 1 : 0); };
  // None keeps the stored flag through COALESCE; a flag given for a host that is not SSH is
  // written as 0.
  auto given_flag = [&](std::optional<bool> b) -> std::optional<std::int64_t> {
    if (!b) return std::nullopt;
    return flag(*b && ssh);
  };

  auto st = db.prepare_kept(kUpsert);
  if (!st) return std::unexpected(st.error());
  st->bind(1, id).bind(2, trim(in.name)).bind(3, trim(in.hostname));
  st->bind(4, static_cast<std::int64_t>(serial ? 0 : in.port));
  st->bind(5, serial ? std::string() : trim(in.username));
  st->bind_or_null(6, in.group_id);
  st->bind(7, in.color);
  st->bind(8, ssh ? to_text(in.auth_type) : std::string_view("password"));
  st->bind_or_null(9, key_path);
  st->bind(10, system_clock()->unix_seconds());
  st->bind_or_null(11, ssh ? in.jump_host_id : std::nullopt);
  st->bind(12, to_text(in.kind));
  // A serial host without settings gets the SerialConfig defaults, 9600 baud with 8 data bits, so
  // an inserted serial row has a configuration.
  st->bind_or_null(13, serial ? Param(to_json(in.serial.value_or(SerialConfig{})).dump()) : std::nullopt);
  st->bind(14, flag(in.agent_forward && ssh));
  st->bind(15, flag(in.prod));
  bind_int(*st, 16, in.sort_order);
  st->bind_or_null(17, tags);
  st->bind(18, flag(in.startup.has_value()));
  st->bind_or_null(19, startup);
  st->bind(20, flag(in.env.has_value()));
  st->bind_or_null(21, env);
  st->bind(22, flag(in.proxy.present));
  st->bind_or_null(23, proxy);
  st->bind(24, flag(in.notes.has_value()));
  st->bind_or_null(25, notes);
  st->bind(26, flag(in.theme_id.has_value()));
  st->bind_or_null(27, theme);
  bind_int(*st, 28, given_flag(in.compress));
  st->bind(29, flag(in.attach.has_value()));
  st->bind_or_null(30, attach);
  bind_int(*st, 31, given_flag(in.sftp_only));
  st->bind(32, flag(in.cert_path.has_value()));
  st->bind_or_null(33, cert);
  if (auto r = st->run(); !r) return std::unexpected(r.error());

  if (in.ai.present) {
    Param ai;
    if (in.ai.value)
      if (auto normal = normalize_host_ai(*in.ai.value, in.kind)) ai = to_json(*normal).dump();
    // Runs after the upsert because a new host has no row to update before it. AI settings that
    // are present but without a value, or that normalize to none, write NULL.
    auto up = db.prepare("UPDATE hosts SET ai = ?2 WHERE id = ?1");
    if (!up) return std::unexpected(up.error());
    up->bind(1, id);
    up->bind_or_null(2, ai);
    if (auto r = up->run(); !r) return std::unexpected(r.error());
  }
  return id;
}

}  // namespace zarn
