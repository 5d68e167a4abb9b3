// The ordered checks of a host before it is saved: the first failing rule decides.
#include "hosts/host_input.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zarn {
namespace {

using nlohmann::json;

// Each case starts from one valid SSH host, spoils or changes a few of its JSON fields, and sends
// the result through the two stages a host passes before it is saved. First host_input_from_arg
// turns the JSON into an input or returns an error text, then host_input_validate returns the
// first broken rule or nothing. The table covers the second stage, so its edits must still be
// readable by the first; the last test covers the first stage alone. Because the starting host
// passes every rule, a message can only come from the edit.
json ssh_host() {
  return {{"name", "web"},     {"hostname", "web.example"}, {"port", 22},
          {"username", "ann"}, {"color", "#7aa2f7"},        {"auth_type", "password"}};
}

// One row of the table: `edit` changes a fresh copy of the good host in place, and `message` is
// the exact text expected from the validator.
struct Case {
  const char* what;
  std::function<void(json&)> edit;
  const char* message;  // nullptr: passes
};

// Many rows come in pairs around a limit or a rule, one that passes and one that fails. When a
// limit changes, both sides have to move together.
TEST(HostInputValidate, RulesInOrder) {
  const std::string b32k(32768, 'n');
  std::string two_byte;
  // The letter takes two bytes in UTF-8, so 16384 of them make 32768 bytes, the same size as b32k,
  // and must pass as well.
  for (int i = 0; i < 16384; ++i) two_byte += "ї";
  const Case cases[] = {
      {"a good host", [](json&) {}, nullptr},
      {"name of spaces beats everything",
       [](json& j) {
         // Name, address and port are all bad here, and only the name is reported. This pins the
         // order of the checks, so moving the name rule behind either of the others fails this
         // row.
         j["name"] = "   ";
         j["hostname"] = "a b";
         j["port"] = 0;
       },
       "Вкажіть назву"},
      {"notes at the limit", [&](json& j) { j["notes"] = b32k; }, nullptr},
      {"notes of two-byte letters at the limit", [&](json& j) { j["notes"] = two_byte; }, nullptr},
      {"notes over", [&](json& j) { j["notes"] = b32k + "x"; }, "Нотатка завелика (до 32 КБ)"},
      {"theme of 64", [](json& j) { j["theme_id"] = std::string(64, 'a'); }, nullptr},
      {"theme of 65", [](json& j) { j["theme_id"] = std::string(65, 'a'); }, "Невідома тема"},
      {"theme with underscore", [](json& j) { j["theme_id"] = "dark_mode"; }, "Невідома тема"},
      {"empty theme", [](json& j) { j["theme_id"] = ""; }, nullptr},
      {"cert path with a line break", [](json& j) { j["cert_path"] = "/a\nb"; },
       "Неправильний шлях до сертифіката"},
      {"agent with a capital",
       [](json& j) {
         // The double braces matter: a list of string-first pairs becomes a JSON object, here
         // {"agent":"Claude"}. With single braces it would be the array ["agent","Claude"].
         j["ai"] = {{"agent", "Claude"}};
       },
       "Невідомий AI-агент"},
      {"relative project folder",
       [](json& j) {
         j["ai"] = {{"dir", "proj"}};
       },
       "Тека проєкту — шлях на сервері: /… або ~/…"},
      {"project folder ~",
       [](json& j) {
         j["ai"] = {{"agent", "codex"}, {"dir", "~"}};
       },
       nullptr},
      {"project folder ~/",
       [](json& j) {
         j["ai"] = {{"agent", "codex"}, {"dir", "~/"}};
       },
       nullptr},
      {"project folder ~user",
       [](json& j) {
         // A bare ~ and ~/ pass above, but ~bob names another user's home and is refused with the
         // same message as a relative path.
         j["ai"] = {{"agent", "codex"}, {"dir", "~bob"}};
       },
       "Тека проєкту — шлях на сервері: /… або ~/…"},
      {"custom agent without command",
       [](json& j) {
         // A command of blanks counts as no command, so the message is the one for a missing
         // command.
         j["ai"] = {{"agent", "custom"}, {"custom", "  "}};
       },
       "Вкажіть команду агента"},
      {"custom command of 4096",
       [](json& j) {
         j["ai"] = {{"agent", "custom"}, {"custom", std::string(4096, 'c')}};
       },
       nullptr},
      {"custom command of 4097",
       [](json& j) {
         j["ai"] = {{"agent", "custom"}, {"custom", std::string(4097, 'c')}};
       },
       "Команда агента задовга"},
      {"custom command with NUL",
       [](json& j) {
         // The length 3 is given because a string built from the bare literal would end at the NUL
         // and hold just "a". A NUL shares its message with a command that is too long.
         j["ai"] = {{"agent", "custom"}, {"custom", std::string("a\0b", 3)}};
       },
       "Команда агента задовга"},
      {"yolo opencode",
       [](json& j) {
         // The mode without confirmations depends on the agent: opencode is refused here, codex is
         // accepted in the next row.
         j["ai"] = {{"agent", "opencode"}, {"yolo", true}};
       },
       "Цей агент не має режиму без підтверджень"},
      {"yolo codex",
       [](json& j) {
         j["ai"] = {{"agent", "codex"}, {"yolo", true}};
       },
       nullptr},
      {"uploads project without agent",
       [](json& j) {
         // The bare word "project" is accepted without an agent and without a leading / or ~/. It
         // is matched whole: "project/x" below is neither that word nor a server path.
         j["ai"] = {{"uploads", "project"}};
       },
       nullptr},
      {"uploads project/x",
       [](json& j) {
         j["ai"] = {{"uploads", "project/x"}};
       },
       "Тека для вставлених файлів — шлях на сервері: /… або ~/…"},
      {"attach zellij", [](json& j) { j["attach"] = "zellij"; },
       "Невідомий спосіб зберегти сесію (tmux або screen)"},
      {"serial without port",
       [](json& j) {
         // For a serial host the hostname field carries the device path, so a blank one is
         // reported as a missing port and not as a bad address.
         j["kind"] = "serial";
         j["hostname"] = " ";
       },
       "Оберіть serial-порт"},
      {"serial good despite ssh fields",
       [](json& j) {
         j["kind"] = "serial";
         j["hostname"] = "/dev/ttyUSB0";
         // Port 0 and an empty user each fail an SSH host elsewhere in this table. A serial host
         // uses neither, so the same values must not stop it from being saved.
         j["port"] = 0;
         j["username"] = "";
         j["proxy"] = {{"type", "command"}, {"command", ""}};
       },
       nullptr},
      {"serial through a jump host",
       [](json& j) {
         j["kind"] = "serial";
         j["hostname"] = "/dev/ttyS0";
         j["jump_host_id"] = "x";
       },
       "Serial-порт не підключається через посередника"},
      {"serial baud 49",
       [](json& j) {
         j["kind"] = "serial";
         j["hostname"] = "/dev/ttyS0";
         // One below the lowest accepted speed of 50. The other line settings are left out, which
         // the reading stage allows.
         j["serial"] = {{"baud", 49}};
       },
       "Швидкість має бути від 50 до 4000000 біт/с"},
      {"serial data bits 9",
       [](json& j) {
         j["kind"] = "serial";
         j["hostname"] = "/dev/ttyS0";
         j["serial"] = {{"data_bits", 9}};
       },
       "Біти даних: 5, 6, 7 або 8"},
      {"serial stop bits 3",
       [](json& j) {
         j["kind"] = "serial";
         j["hostname"] = "/dev/ttyS0";
         j["serial"] = {{"stop_bits", 3}};
       },
       "Стоп-біти: 1 або 2"},
      {"inner space in address", [](json& j) { j["hostname"] = "web example"; }, "Некоректна адреса хоста"},
      {"address with spaces around", [](json& j) { j["hostname"] = "  web.example  "; }, nullptr},
      {"NUL inside the address", [](json& j) { j["hostname"] = std::string("127.0.0.1\0.good.example", 24); },
       "Адреса хоста містить керівні символи"},
      {"escape in the address", [](json& j) { j["hostname"] = "web\x1b[31m.example"; },
       "Адреса хоста містить керівні символи"},
      {"DEL in the address", [](json& j) { j["hostname"] = "web\x7f.example"; },
       "Адреса хоста містить керівні символи"},
      {"C1 control in the address", [](json& j) { j["hostname"] = "web\u009b.example"; },
       "Адреса хоста містить керівні символи"},
      {"line feed inside the address is white space", [](json& j) { j["hostname"] = "web\n.example"; },
       "Некоректна адреса хоста"},
      {"a line feed after the address is trimmed", [](json& j) { j["hostname"] = "web.example\n"; }, nullptr},
      {"letters beyond ASCII in the address", [](json& j) { j["hostname"] = "сервер.приклад"; }, nullptr},
      {"telnet address with NUL",
       [](json& j) {
         j["kind"] = "telnet";
         // The control character rule for addresses holds for telnet as well as SSH.
         j["hostname"] = std::string("a\0b", 3);
       },
       "Адреса хоста містить керівні символи"},
      {"port 0", [](json& j) { j["port"] = 0; }, "Порт має бути від 1 до 65535"},
      {"telnet with proxy and keyless key auth",
       [](json& j) {
         j["kind"] = "telnet";
         // Key login with no key file fails an SSH host further down, but telnet passes with it,
         // and with a proxy whose command is empty.
         j["auth_type"] = "key";
         j["proxy"] = {{"type", "command"}, {"command", ""}};
       },
       nullptr},
      {"telnet through a jump host",
       [](json& j) {
         j["kind"] = "telnet";
         j["jump_host_id"] = "x";
       },
       "Telnet поки не підключається через посередника"},
      {"no user", [](json& j) { j["username"] = " "; }, "Вкажіть користувача"},
      {"NUL inside the user", [](json& j) { j["username"] = std::string("ann\0root", 8); },
       "Ім'я користувача містить керівні символи"},
      {"DEL in the user", [](json& j) { j["username"] = "ann\x7f"; },
       "Ім'я користувача містить керівні символи"},
      {"C1 control in the user", [](json& j) { j["username"] = "ann\u0085x"; },
       "Ім'я користувача містить керівні символи"},
      {"user trimmed of a line feed", [](json& j) { j["username"] = "ann\n"; }, nullptr},
      {"telnet user with an escape",
       [](json& j) {
         j["kind"] = "telnet";
         // Telnet may go without a user, as the next row shows, but a user that is given is still
         // checked for control characters.
         j["username"] = "ann\x1b[2J";
       },
       "Ім'я користувача містить керівні символи"},
      {"telnet without a user",
       [](json& j) {
         j["kind"] = "telnet";
         j["username"] = "";
       },
       nullptr},
      {"its own jump host",
       [](json& j) {
         // The good host has no id, so both fields are set here; the rule compares the host's own
         // id with its jump host.
         j["id"] = "a";
         j["jump_host_id"] = "a";
       },
       "Хост не може підключатися через самого себе"},
      {"jump host and proxy",
       [](json& j) {
         // The conflict between the two ways is what gets reported, whatever the proxy's command
         // holds.
         j["jump_host_id"] = "b";
         j["proxy"] = {{"type", "command"}, {"command", ""}};
       },
       "Оберіть щось одне: посередник або команда / проксі"},
      {"command proxy of 2048",
       [](json& j) {
         j["proxy"] = {{"type", "command"}, {"command", std::string(2048, 'x')}};
       },
       nullptr},
      {"command proxy with a tab",
       [](json& j) {
         // A tab breaks the one-line rule for this command, although an environment value further
         // down may contain one.
         j["proxy"] = {{"type", "command"}, {"command", "nc\t%h"}};
       },
       "Команда для підключення — один рядок до 2048 символів"},
      {"socks5 u@h",
       [](json& j) {
         j["proxy"] = {{"type", "socks5"}, {"host", "u@h"}, {"port", 1080}};
       },
       "Некоректна адреса проксі"},
      {"socks5 port 0",
       [](json& j) {
         j["proxy"] = {{"type", "socks5"}, {"host", "h"}, {"port", 0}};
       },
       "Порт проксі має бути від 1 до 65535"},
      {"proxy user of 256",
       [](json& j) {
         j["proxy"] = {{"type", "http"}, {"host", "h"}, {"port", 8080}, {"username", std::string(256, 'u')}};
       },
       "Некоректний користувач проксі"},
      {"key auth without key",
       [](json& j) {
         j["auth_type"] = "key";
         // A path of one blank counts as no key file.
         j["key_path"] = " ";
       },
       "Оберіть файл приватного ключа"},
      {"startup over 4096", [](json& j) { j["startup"] = std::string(4097, 's'); },
       "Команда після підключення задовга"},
      {"33 env entries",
       [](json& j) {
         j["env"] = json::array();
         // The names V0 to V32 are all different and valid, so the count is the only rule broken:
         // 33 entries against a limit of 32.
         for (int i = 0; i < 33; ++i) j["env"].push_back({{"name", "V" + std::to_string(i)}, {"value", ""}});
       },
       "Забагато змінних оточення (до 32)"},
      {"env names differing in case",
       [](json& j) {
         // Names are compared with their case, so a and A are two variables. The outer braces give
         // an array because its elements are objects, not string-first pairs.
         j["env"] = {{{"name", "a"}, {"value", ""}}, {{"name", "A"}, {"value", ""}}};
       },
       nullptr},
      {"env name repeated",
       [](json& j) {
         j["env"] = {{{"name", "A"}, {"value", ""}}, {{"name", "A"}, {"value", ""}}};
       },
       "Змінна «A» повторюється"},
      {"env name with a digit first",
       [](json& j) {
         j["env"] = {{{"name", "1A"}, {"value", ""}}};
       },
       "Некоректна назва змінної: «1A»"},
      {"env value with a tab",
       [](json& j) {
         // A tab is allowed in a value, while the line feed in the next row is refused.
         j["env"] = {{{"name", "A"}, {"value", "x\ty"}}};
       },
       nullptr},
      {"env value with a line feed",
       [](json& j) {
         j["env"] = {{{"name", "A"}, {"value", "x\ny"}}};
       },
       "Некоректне значення змінної «A»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh host for each case keeps one edit from leaking into the next.
    json j = ssh_host();
    c.edit(j);
    auto in = host_input_from_arg(j);
    // An edit that the reader refuses would never reach the validator, so it counts as a broken
    // case. ASSERT leaves the whole test, and the cases after it do not run.
    ASSERT_TRUE(in) << in.error();
    auto bad = host_input_validate(*in);
    if (c.message == nullptr) {
      // The streamed message is evaluated only when the expectation fails, that is when `bad`
      // holds an error, so a passing case never dereferences an empty result.
      EXPECT_FALSE(bad) << bad->message;
    } else {
      // This has to be an ASSERT, since the next two lines dereference `bad`.
      ASSERT_TRUE(bad);
      EXPECT_EQ(bad->kind, AppError::Kind::invalid);
      EXPECT_EQ(bad->message, c.message);
    }
  }
}

// These inputs fail, or are told apart, while the JSON is being read, before any rule of the
// validator runs.
TEST(HostInputRead, RequiredKeysKindsAndThreeWayFields) {
  json j = ssh_host();
  j.erase("name");
  EXPECT_EQ(host_input_from_arg(j).error(), "missing field `name`");
  EXPECT_EQ(host_input_from_arg(json::array()).error(), "invalid type: sequence, expected struct HostInput");
  j = ssh_host();
  // An explicit null is refused for the kind, though leaving the key out is fine and gives SSH, as
  // the last line checks.
  j["kind"] = nullptr;
  EXPECT_FALSE(host_input_from_arg(j));
  j = ssh_host();
  // 70000 is above 65535, the largest 16-bit port, and already fails to read. Port 0 does read,
  // and is left to the validator.
  j["port"] = 70000;
  EXPECT_FALSE(host_input_from_arg(j));
  j = ssh_host();
  j["auth_type"] = "otp";
  EXPECT_EQ(host_input_from_arg(j).error(),
            "unknown variant `otp`, expected one of `password`, `key`, `agent`");

  j = ssh_host();
  // Read before the two nulls are added to the same object, so this result stands for absent keys.
  auto missing = host_input_from_arg(j);
  j["proxy"] = nullptr;
  j["ai"] = nullptr;
  auto null = host_input_from_arg(j);
  ASSERT_TRUE(missing && null);
  // `present` tells an absent key from a null one: absent gives false, null gives true with an
  // empty value. Folding the two together would lose the difference between leaving a setting
  // alone and clearing it.
  EXPECT_FALSE(missing->proxy.present);
  EXPECT_TRUE(null->proxy.present);
  EXPECT_FALSE(null->proxy.value);
  EXPECT_TRUE(null->ai.present);
  EXPECT_EQ(missing->kind, HostKind::ssh);
}

}  // namespace
}  // namespace zarn
