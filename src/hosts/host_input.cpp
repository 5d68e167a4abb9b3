/*
 * Brings a host sent by the page through two stages: decoding, which settles whether each key is
 * there and holds the right kind of JSON, and validation, which settles whether the values make
 * sense together. Decoding fills a HostInput and stops at a text error; validation takes that
 * struct as const and answers with the first rule broken, or nothing. The validators trim copies
 * for their tests, so the stored text keeps its outer spaces. The serial, proxy and environment
 * checks also stand alone, and host_input_validate calls them where the host's kind reaches them.
 */
#include "hosts/host_input.hpp"

#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace js = json_strict;
using nlohmann::json;

AppError invalid(std::string m) { return AppError::invalid_error(std::move(m)); }

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A folder on the server: "~", or beginning with "/" or "~/", at most 512 bytes, one line.
bool bad_remote_path(const std::string& t) {
  // A tilde counts only alone or before a slash: "~/app" and "/srv/app" pass, while "~bob/app" and
  // "app" are refused.
  return t.size() > 512 || (t != "~" && !t.starts_with('/') && !t.starts_with("~/")) || has_control(t);
}

// These three readers return the error text, so an empty result means success. Here a missing key
// and null are the same, and `out` stays empty for both.
template <typename T, typename Read>
std::optional<std::string> optional_field(const json& obj, const char* key, std::optional<T>& out,
                                          Read read) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  auto v = read(*it);
  if (!v) return v.error();
  out = std::move(*v);
  return std::nullopt;
}

// Keeps null apart from a missing key by setting `present` before the null test: {"proxy": null}
// gives present with no value, while {} leaves present false.
template <typename T, typename Read>
std::optional<std::string> tristate_field(const json& obj, const char* key, Tristate<T>& out, Read read) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  out.present = true;
  if (it->is_null()) return std::nullopt;
  auto v = read(*it);
  if (!v) return v.error();
  out.value = std::move(*v);
  return std::nullopt;
}

// Null is not treated as absence here but handed to `read`, which decides on it. The cast narrows
// to the field's type, so `read` must already have bounded the number: with the u16 reader, 65536
// is an error and never wraps to 0.
template <typename T, typename Read>
std::optional<std::string> required_field(const json& obj, const char* key, T& out, Read read) {
  auto it = obj.find(key);
  if (it == obj.end()) return js::missing_field(key);
  auto v = read(*it);
  if (!v) return v.error();
  out = static_cast<T>(*v);
  return std::nullopt;
}

}  // namespace

// Reads every field before looking at any error, and gives out the struct only if all of them
// succeeded, so a half-filled HostInput never leaves here.
Decoded<HostInput> host_input_from_arg(const json& v) {
  if (!v.is_object()) return std::unexpected(js::invalid_type(v, "struct HostInput"));
  HostInput in;
  auto u16 = [](const json& x) { return js::unsigned_int(x, 65535, "u16"); };
  // The strict decoder has to run first, because auth_type_parse alone turns an unknown word into
  // password. The kind reader below pairs its two steps for the same reason, as host_kind_parse
  // falls back to ssh.
  auto auth = [](const json& x) -> Decoded<AuthType> {
    auto t = decode_auth_type(x);
    if (!t) return std::unexpected(t.error());
    return auth_type_parse(*t);
  };
  auto kind = [](const json& x) -> Decoded<HostKind> {
    auto t = decode_host_kind(x);
    if (!t) return std::unexpected(t.error());
    return host_kind_parse(*t);
  };
  // A key that is given must hold its kind; null is refused where the field has no absence.
  auto present = [&](const char* key) { return v.contains(key); };
  // Elements of a braced list are evaluated left to right, so the order here is the order in which
  // errors are reported: with both name and port missing, the error names `name`.
  const std::optional<std::string> errors[] = {
      optional_field(v, "id", in.id, js::text),
      required_field(v, "name", in.name, js::text),
      required_field(v, "hostname", in.hostname, js::text),
      required_field(v, "port", in.port, u16),
      required_field(v, "username", in.username, js::text),
      optional_field(v, "group_id", in.group_id, js::text),
      required_field(v, "color", in.color, js::text),
      required_field(v, "auth_type", in.auth_type, auth),
      optional_field(v, "key_path", in.key_path, js::text),
      optional_field(v, "cert_path", in.cert_path, js::text),
      optional_field(v, "jump_host_id", in.jump_host_id, js::text),
      optional_field(v, "secret", in.secret, js::text),
      present("kind") ? required_field(v, "kind", in.kind, kind) : std::nullopt,
      optional_field(v, "serial", in.serial, decode_serial),
      tristate_field(v, "proxy", in.proxy, decode_proxy),
      optional_field(v, "proxy_secret", in.proxy_secret, js::text),
      present("agent_forward") ? required_field(v, "agent_forward", in.agent_forward, js::boolean)
                               : std::nullopt,
      optional_field(v, "compress", in.compress, js::boolean),
      optional_field(v, "attach", in.attach, js::text),
      tristate_field(v, "ai", in.ai, decode_ai),
      optional_field(v, "sftp_only", in.sftp_only, js::boolean),
      present("prod") ? required_field(v, "prod", in.prod, js::boolean) : std::nullopt,
      optional_field(v, "tags", in.tags, js::text_list),
      optional_field(v, "startup", in.startup, js::text),
      optional_field(v, "env", in.env, decode_env),
      optional_field(v, "notes", in.notes, js::text),
      optional_field(v, "theme_id", in.theme_id, js::text),
      optional_field(v, "sort_order", in.sort_order, js::signed_int),
  };
  for (const auto& e : errors)
    if (e) return std::unexpected(*e);
  return in;
}

// Only the numbers are checked; decode_serial already limits parity, flow and enter to fixed
// words.
std::optional<AppError> serial_config_validate(const SerialConfig& s) {
  if (s.baud < 50 || s.baud > 4000000) return invalid("Швидкість має бути від 50 до 4000000 біт/с");
  if (s.data_bits < 5 || s.data_bits > 8) return invalid("Біти даних: 5, 6, 7 або 8");
  if (s.stop_bits != 1 && s.stop_bits != 2) return invalid("Стоп-біти: 1 або 2");
  return std::nullopt;
}

// A command proxy is judged by its command alone and returns early. Any other type falls through
// to the address, port and user name rules.
std::optional<AppError> host_proxy_validate(const HostProxy& p) {
  if (p.type == "command") {
    const std::string c = trim(p.command);
    if (c.empty()) return invalid("Вкажіть команду для підключення");
    // The limit applies to the trimmed command, so surrounding spaces do not count towards the
    // 2048 bytes.
    if (c.size() > 2048 || has_control(c))
      return invalid("Команда для підключення — один рядок до 2048 символів");
    return std::nullopt;
  }
  const std::string host = trim(p.host);
  if (host.empty() || host.size() > 255 || has_white_space(host) || has_control(host) ||
      host.find_first_of("/@?#") != std::string::npos)
    return invalid("Некоректна адреса проксі");
  // The port is 16 bits wide, so zero is the one value left outside 1 to 65535.
  if (p.port == 0) return invalid("Порт проксі має бути від 1 до 65535");
  if (p.username.size() > 255 || has_control(p.username)) return invalid("Некоректний користувач проксі");
  return std::nullopt;
}

// Names follow the shell's form for variables, a letter or underscore first and then letters,
// digits and underscores: "_A1" passes, "1A" and "A-B" do not.
std::optional<AppError> env_vars_validate(const std::vector<EnvVar>& env) {
  if (env.size() > 32) return invalid("Забагато змінних оточення (до 32)");
  for (std::size_t i = 0; i < env.size(); ++i) {
    const std::string& name = env[i].name;
    // The emptiness test must come first, since it guards the reads of name[0].
    bool ok = !name.empty() && name.size() <= 64 && (ascii_alpha(name[0]) || name[0] == '_');
    for (char c : name) ok = ok && (ascii_alpha(c) || ascii_digit(c) || c == '_');
    if (!ok) return invalid("Некоректна назва змінної: «" + name + "»");
    // Looking only at earlier entries compares each pair once, at most 496 comparisons for 32
    // variables. Case matters, so "Path" and "PATH" may both be set.
    for (std::size_t j = 0; j < i; ++j)
      if (env[j].name == name) return invalid("Змінна «" + name + "» повторюється");
    if (env[i].value.size() > 4096 || has_control(env[i].value, true))
      return invalid("Некоректне значення змінної «" + name + "»");
  }
  return std::nullopt;
}

// Tests the texts exactly as given, untrimmed, and returns plain text instead of an AppError. The
// host name is tested first, so it wins when both are bad.
std::optional<std::string> dial_target_refusal(std::string_view hostname, std::string_view username) {
  if (has_control(hostname)) return std::string(kHostnameControlText);
  if (has_control(username)) return std::string(kUsernameControlText);
  return std::nullopt;
}

// Rules shared by every kind come first, then the serial and telnet branches return, and what
// follows applies to ssh alone. A new rule meant for all kinds therefore belongs above the serial
// branch.
std::optional<AppError> host_input_validate(const HostInput& in) {
  if (trim(in.name).empty()) return invalid("Вкажіть назву");
  if (has_control(trim(in.name))) return invalid(std::string(kNameControlText));
  if (in.notes && in.notes->size() > 32768) return invalid("Нотатка завелика (до 32 КБ)");
  // An empty theme id passes, as the loop then has nothing to refuse.
  if (in.theme_id) {
    bool ok = in.theme_id->size() <= 64;
    for (char c : *in.theme_id) ok = ok && (ascii_alpha(c) || ascii_digit(c) || c == '-');
    if (!ok) return invalid("Невідома тема");
  }
  if (in.cert_path && (in.cert_path->size() > 1024 || has_control(*in.cert_path)))
    return invalid("Неправильний шлях до сертифіката");
  // A missing `ai` and an explicit null both have no value, so neither is checked.
  if (in.ai.value) {
    const HostAi& ai = *in.ai.value;
    const std::string& a = ai.agent;
    if (!a.empty() && a != "claude" && a != "codex" && a != "gemini" && a != "opencode" && a != "custom")
      return invalid("Невідомий AI-агент");
    if (const std::string dir = trim(ai.dir); !dir.empty() && bad_remote_path(dir))
      return invalid("Тека проєкту — шлях на сервері: /… або ~/…");
    // The command text matters only for the custom agent. Line breaks are allowed in it; a NUL is
    // not.
    if (a == "custom") {
      if (trim(ai.custom).empty()) return invalid("Вкажіть команду агента");
      if (ai.custom.size() > 4096 || ai.custom.find('\0') != std::string::npos)
        return invalid("Команда агента задовга");
    }
    if (ai.yolo && a == "opencode") return invalid("Цей агент не має режиму без підтверджень");
    // Unlike the project folder, this one also accepts the word "project" in place of a path.
    if (const std::string up = trim(ai.uploads); !up.empty() && up != "project" && bad_remote_path(up))
      return invalid("Тека для вставлених файлів — шлях на сервері: /… або ~/…");
  }
  if (in.attach && !in.attach->empty() && *in.attach != "tmux" && *in.attach != "screen")
    return invalid("Невідомий спосіб зберегти сесію (tmux або screen)");
  // For a serial host the hostname field carries the port's name, and the numeric port is not
  // looked at. Without a serial config the defaults are checked instead.
  if (in.kind == HostKind::serial) {
    const std::string port = trim(in.hostname);
    if (port.empty() || has_control(port)) return invalid("Оберіть serial-порт");
    if (in.jump_host_id) return invalid("Serial-порт не підключається через посередника");
    return serial_config_validate(in.serial.value_or(SerialConfig{}));
  }
  const std::string host = trim(in.hostname);
  // Trimming comes before the white space test, so " db1 " passes and "db 1" fails.
  if (host.empty() || has_white_space(host)) return invalid("Некоректна адреса хоста");
  if (has_control(host)) return invalid(std::string(kHostnameControlText));
  if (in.port == 0) return invalid("Порт має бути від 1 до 65535");
  const std::string user = trim(in.username);
  if (in.kind == HostKind::telnet) {
    if (in.jump_host_id) return invalid("Telnet поки не підключається через посередника");
    // A telnet login types the user name into the server's prompt.
    if (has_control(user)) return invalid(std::string(kUsernameControlText));
    return std::nullopt;
  }
  if (user.empty()) return invalid("Вкажіть користувача");
  if (has_control(user)) return invalid(std::string(kUsernameControlText));
  // A host without an id has nothing to compare with, so the rule needs both ids to be given.
  if (in.jump_host_id && in.id && *in.jump_host_id == *in.id)
    return invalid("Хост не може підключатися через самого себе");
  if (in.proxy.value) {
    // The same exclusion is kept by host_set_jump_host, which clears the proxy when it sets a jump
    // host.
    if (in.jump_host_id) return invalid("Оберіть щось одне: посередник або команда / проксі");
    if (auto e = host_proxy_validate(*in.proxy.value)) return e;
  }
  if (in.auth_type == AuthType::key && (!in.key_path || trim(*in.key_path).empty()))
    return invalid("Оберіть файл приватного ключа");
  if (in.startup && (in.startup->size() > 4096 || in.startup->find('\0') != std::string::npos))
    return invalid("Команда після підключення задовга");
  if (in.env)
    if (auto e = env_vars_validate(*in.env)) return e;
  return std::nullopt;
}

}  // namespace zarn
