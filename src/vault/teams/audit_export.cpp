/*
 * Renders team audit events as CSV text in Ukrainian or English. For each event the renderer
 * gathers seven cells: codes go through one shared label table, the details cell is composed
 * according to the action, and times are shown in local time. The row then passes through the
 * escaping step, so the helpers return raw text and must not quote anything themselves. Missing or
 * mistyped event data gives a default or an empty text instead of an error, so one odd event does
 * not stop the export.
 */
#include "vault/teams/audit_export.hpp"

#include <array>
#include <ctime>

#include "util/strict_json.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// Views of string literals, so a label handed out stays valid for the whole program. Actions,
// roles and fields share one key space; the search takes the first match, so a second entry with
// the same key would not be reached.
struct AuditLabel {
  std::string_view key, uk, en;
};

// Actions, connection methods, item kinds, role codes and field names, searched by exact key.
constexpr std::array<AuditLabel, 73> kAuditLabels{{
    {"team.create", "Створено команду", "Created the team"},
    {"team.rename", "Перейменовано команду", "Renamed the team"},
    {"team.rotate", "Змінено ключ команди", "Changed the team key"},
    {"member.invite", "Запрошено", "Invited"},
    {"member.accept", "Прийнято запрошення", "Accepted the invitation"},
    {"member.decline", "Відхилено запрошення", "Declined the invitation"},
    {"member.key", "Видано доступ", "Granted access"},
    {"member.remove", "Вилучено", "Removed"},
    {"member.leave", "Вихід з команди", "Left the team"},
    {"member.role", "Змінено роль", "Changed the role"},
    {"member.expiry", "Змінено строк доступу", "Changed the access period"},
    {"member.expired", "Скінчився строк доступу", "Access period ended"},
    {"logs.visibility", "Змінено, хто бачить журнали сесій", "Changed who sees session logs"},
    {"item.create", "Додано", "Added"},
    {"item.update", "Змінено", "Changed"},
    {"item.delete", "Видалено", "Deleted"},
    {"host.connect", "Підключення", "Connected"},
    {"secret.reveal", "Показано збережений пароль", "Revealed the saved password"},
    {"secret.paste", "Вставлено пароль у термінал", "Pasted the password into a terminal"},
    {"terminal", "термінал", "terminal"},
    {"sftp", "файли (SFTP)", "files (SFTP)"},
    {"exec", "команда на кількох хостах", "command on several hosts"},
    {"container", "контейнер", "container"},
    {"telnet", "Telnet", "Telnet"},
    {"items.reencrypt", "Записи перешифровано новим ключем", "Items re-encrypted with the new key"},
    {"host", "хост", "host"},
    {"group", "група", "group"},
    {"snippet", "сніпет", "snippet"},
    {"tunnel", "тунель", "tunnel"},
    {"note", "нотатка", "note"},
    {"variable", "змінна", "variable"},
    {"rejected", "недозволений запис", "disallowed item"},
    {"owner", "власник", "owner"},
    {"admin", "адмін", "admin"},
    {"member", "учасник", "member"},
    {"connect", "лише підключення", "connect only"},
    {"name", "назва", "name"},
    {"hostname", "адреса", "address"},
    {"port", "порт", "port"},
    {"username", "користувач", "user"},
    {"group_id", "група", "group"},
    {"color", "колір", "color"},
    {"auth_type", "спосіб входу", "sign-in method"},
    {"secret", "пароль", "password"},
    {"key", "ключ", "key"},
    {"jump_host_id", "посередник", "jump host"},
    {"agent_forward", "agent forwarding", "agent forwarding"},
    {"kind", "вид", "type"},
    {"prod", "прод", "production"},
    {"sort_order", "порядок", "order"},
    {"os", "система", "OS"},
    {"tags", "теги", "tags"},
    {"startup", "команда після підключення", "startup command"},
    {"env", "змінні оточення", "environment"},
    {"proxy", "проксі", "proxy"},
    {"proxy_secret", "пароль проксі", "proxy password"},
    {"notes", "нотатка", "note"},
    {"theme_id", "тема", "theme"},
    {"compress", "стиснення", "compression"},
    {"attach", "tmux/screen", "tmux/screen"},
    {"sftp_only", "лише файли", "files only"},
    {"cert", "сертифікат", "certificate"},
    {"ai", "AI-агент", "AI agent"},
    {"command", "команда", "command"},
    {"host_id", "хост", "host"},
    {"local_port", "локальний порт", "local port"},
    {"remote_host", "адреса призначення", "destination"},
    {"remote_port", "порт призначення", "destination port"},
    {"auto_start", "автозапуск", "auto start"},
    {"local_host", "адреса на ПК", "local address"},
    {"title", "заголовок", "title"},
    {"body", "текст", "text"},
    {"value", "значення", "value"},
}};

// The label of a value, or the value itself.
std::string audit_label_or(std::string_view key, bool en) {
  // The result is copied into a string because the key may view a temporary, as it does when
  // audit_info_label calls this.
  return std::string(audit_label(key, en).value_or(key));
}

// Null when the event has no info, when the info is not an object, or when the key is absent. The
// pointer leads into the event, so it must not outlive it.
const json* audit_info(const AuditEventView& e, std::string_view key) {
  if (!e.info || !e.info->is_object()) return nullptr;
  auto it = e.info->find(key);
  return it == e.info->end() ? nullptr : &*it;
}
std::string audit_info_text(const AuditEventView& e, std::string_view key) {
  const json* v = audit_info(e, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}
// A value that does not read as a signed integer counts as absent, so callers handle one case
// only.
std::optional<std::int64_t> audit_info_int(const AuditEventView& e, std::string_view key) {
  const json* v = audit_info(e, key);
  if (!v) return std::nullopt;
  auto got = json_strict::signed_int(*v);
  return got ? std::optional(*got) : std::nullopt;
}
// The label of a text value; empty when absent.
std::string audit_info_label(const AuditEventView& e, std::string_view key, bool en) {
  const json* v = audit_info(e, key);
  return v && v->is_string() ? audit_label_or(v->get<std::string>(), en) : std::string();
}

// The separator depends on the text so far, so an empty list gives an empty string and no comma
// leads or trails a list of non-empty parts.
std::string audit_joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

// The first matching action decides the text. Actions without a branch of their own list their
// changed fields, if there are any: hostname and port give "address, port" in English. An action
// with its own branch does not fall through to the fields, even when its branch leaves the text
// empty.
std::string audit_details(const AuditEventView& e, bool en) {
  const std::string& a = e.action;
  std::string out;
  if (a == "member.key") {
    std::vector<std::string> emails;
    // Entries that are not strings are skipped, so the cell lists only what can be shown.
    if (const json* v = audit_info(e, "emails"); v && v->is_array())
      for (const json& x : *v)
        if (x.is_string()) emails.push_back(x.get<std::string>());
    out = audit_joined(emails);
  } else if (a == "member.invite") {
    out = audit_info_text(e, "email") + " · " + audit_info_label(e, "role", en);
    if (auto until = audit_info_int(e, "expires_at"))
      out += std::string(" · ") + (en ? "until" : "до") + " " + audit_time_format(*until);
  } else if (a == "member.remove") {
    out = audit_info_text(e, "email") + " · " + audit_info_label(e, "role", en);
    // The reason is compared as a raw code, not as a label; other reasons add nothing to the cell.
    if (audit_info_text(e, "reason") == "account_deleted")
      out += en ? " · account deleted" : " · акаунт видалено";
  } else if (a == "member.role") {
    out = audit_info_text(e, "email") + ": " + audit_info_label(e, "from", en) + " → " +
          audit_info_label(e, "to", en);
  } else if (a == "member.expiry") {
    // An absent end of access means no limit, so a change from no limit to a date reads "permanent
    // → " and then the time.
    auto when = [&](std::string_view key) {
      auto t = audit_info_int(e, key);
      return t ? audit_time_format(*t) : std::string(en ? "permanent" : "постійний");
    };
    out = audit_info_text(e, "email") + ": " + when("from") + " → " + when("to");
  } else if (a == "member.accept" || a == "member.decline" || a == "member.leave" || a == "member.expired") {
    out = audit_info_text(e, "email");
  } else if (a == "team.rotate") {
    out = "v" + std::to_string(audit_info_int(e, "key_version").value_or(0));
  } else if (a == "items.reencrypt") {
    out = std::to_string(audit_info_int(e, "count").value_or(0));
  } else if (a == "logs.visibility") {
    const json* all = audit_info(e, "all");
    // Only a JSON true means all members; a missing or non-boolean value shows the narrower
    // audience.
    const bool everyone = all && all->is_boolean() && all->get<bool>();
    out = everyone ? (en ? "all members" : "усі учасники")
                   : (en ? "author, owner and admins" : "автор, власник і адміни");
  } else if (a == "host.connect") {
    if (e.via) out = audit_label_or(*e.via, en);
  } else if (a == "secret.paste") {
    if (e.target) out = std::string(en ? "into the tab of" : "у вкладку") + " " + *e.target;
  } else if (e.fields) {
    std::vector<std::string> labels;
    for (const std::string& f : *e.fields) labels.push_back(audit_label_or(f, en));
    out = audit_joined(labels);
  }
  // Applies to every action, after its own text. The semicolon appears only when there is
  // something before it, so an event with no other details starts directly with the clock note.
  if (auto client_at = audit_info_int(e, "client_at")) {
    if (!out.empty()) out += "; ";
    out += std::string(en ? "by the PC clock:" : "за годинником ПК:") + " " + audit_time_format(*client_at);
  }
  return out;
}

std::string audit_name_column(const AuditEventView& e, std::string_view team_name) {
  // A name web with the address db1 gives "web (db1)"; an absent or empty address leaves the bare
  // name. Without a name, only team actions fall back to the team's name.
  if (e.name) return e.addr && !e.addr->empty() ? *e.name + " (" + *e.addr + ")" : *e.name;
  return e.action.starts_with("team.") ? std::string(team_name) : std::string();
}

// The array size matches the seven columns of the header, so adding a column means changing both
// header texts, this size and the renderer's list.
void audit_csv_line(std::string& out, const std::array<std::string, 7>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    out += audit_csv_escape(values[i]);
  }
  out += '\n';
}

}  // namespace

std::optional<std::string_view> audit_label(std::string_view key, bool english) {
  // An exact, case-sensitive scan from the top of the table.
  for (const AuditLabel& l : kAuditLabels)
    if (l.key == key) return english ? l.en : l.uk;
  return std::nullopt;
}

std::size_t audit_label_count() { return kAuditLabels.size(); }

std::string audit_csv_escape(std::string_view value) {
  std::string v;
  // The emptiness test must come first, since front() needs at least one character. The apostrophe
  // goes in before the quoting check, so it ends up inside the quotes: =a,b becomes "'=a,b".
  if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos) v = "'";
  v += value;
  if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
  std::string quoted = "\"";
  for (char c : v) {
    // A quote inside the value is written twice: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string audit_time_format(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  char buf[64];
  // The order matters: first that the seconds survive the cast to time_t, then that the calendar
  // conversion works, and only then is the filled structure formatted. Any failure falls back to
  // the plain number.
  if (static_cast<std::int64_t>(t) != unix_seconds || !localtime_r(&t, &tm) ||
      std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm) == 0)
    return std::to_string(unix_seconds);
  // %z gives "+0200"; the colon goes in by hand, strftime has no "%:z".
  std::string text(buf);
  // Two places from the end is between hours and minutes, so +0200 becomes +02:00.
  if (text.size() >= 5) text.insert(text.size() - 2, ":");
  return text;
}

std::string audit_export_render(std::string_view lang, std::string_view team_name,
                                const std::vector<AuditEventView>& events) {
  const bool en = lang == "en";
  // The byte order mark lets spreadsheet programs recognise the text as UTF-8, which the Cyrillic
  // labels need.
  std::string out = "\xEF\xBB\xBF";
  out += en ? "Time,Who,Action,Item,Name,Details,IP\n" : "Час,Хто,Дія,Що,Назва,Подробиці,IP\n";
  for (const AuditEventView& e : events) {
    // An event with an empty actor is shown as done by the application itself.
    std::string who =
        e.actor.empty() ? std::string(en ? "Zarn (automatically)" : "Zarn (автоматично)") : e.actor;
    // The cells must follow the header's order. An action or kind missing from the table appears
    // as its raw code.
    audit_csv_line(out, {audit_time_format(e.at), std::move(who), audit_label_or(e.action, en),
                         e.kind ? audit_label_or(*e.kind, en) : std::string(),
                         audit_name_column(e, team_name), audit_details(e, en), e.ip.value_or("")});
  }
  return out;
}

}  // namespace zarn
