/*
 * Turns an error value into its outward forms: a tag, a JSON object and a Ukrainian sentence.
 * to_json takes the tag from kind_name and adds only the fields that belong to the kind, so a
 * field filled in for another kind does not travel. The three functions each switch over Kind
 * without a default label, so a new kind needs a case in all of them.
 */
#include "core/app_error.hpp"

namespace zarn {

// The returned view points at a string literal and stays valid for the whole run.
std::string_view kind_name(AppError::Kind kind) {
  using K = AppError::Kind;
  switch (kind) {
    case K::unknown_host_key:
      return "unknown_host_key";
    case K::host_key_changed:
      return "host_key_changed";
    case K::need_password:
      return "need_password";
    case K::need_passphrase:
      return "need_passphrase";
    case K::wrong_passphrase:
      return "wrong_passphrase";
    case K::auth_failed:
      return "auth_failed";
    case K::connection:
      return "connection";
    case K::sftp:
      return "sftp";
    case K::storage:
      return "storage";
    case K::secrets:
      return "secrets";
    case K::not_found:
      return "not_found";
    case K::auth:
      return "auth";
    case K::cancelled:
      return "cancelled";
    case K::invalid:
      return "invalid";
    case K::proxy_command_untrusted:
      return "proxy_command_untrusted";
    case K::unknown_command:
      return "unknown_command";
  }
  // Reached only by a value that is no enumerator, such as one made by a cast; it gets the tag a
  // default AppError has.
  return "connection";
}

nlohmann::json AppError::to_json() const {
  using K = Kind;
  // nlohmann::json keeps object members sorted by name, which is the order the page gets.
  nlohmann::json j = nlohmann::json::object();
  j["kind"] = kind_name(kind);
  switch (kind) {
    case K::unknown_host_key:
      j["pending_id"] = pending_id;
      j["host"] = host;
      j["port"] = port;
      j["algorithm"] = algorithm;
      j["fingerprint"] = fingerprint;
      break;
    // There is no pending_id for a changed key; the stored fingerprints go along instead, for
    // comparison.
    case K::host_key_changed:
      j["host"] = host;
      j["port"] = port;
      j["algorithm"] = algorithm;
      j["fingerprint"] = fingerprint;
      j["known_fingerprints"] = known_fingerprints;
      break;
    case K::connection:
    case K::sftp:
    case K::storage:
    case K::secrets:
    case K::auth:
    case K::invalid:
      j["message"] = message;
      break;
    case K::not_found:
      // The text lives in `message` but travels as "what": not_found_error("x") becomes
      // {"kind":"not_found","what":"x"}.
      j["what"] = message;
      break;
    case K::proxy_command_untrusted:
      j["host_id"] = host_id;
      j["name"] = name;
      j["command"] = command;
      // An unknown origin is left out and not sent as an empty string.
      if (!origin.empty()) j["origin"] = origin;
      break;
    case K::unknown_command:
      j["name"] = name;
      j["message"] = message;
      break;
    // For these the tag is the whole answer; a message set on such an error is not sent.
    case K::need_password:
    case K::need_passphrase:
    case K::wrong_passphrase:
    case K::auth_failed:
    case K::cancelled:
      break;
  }
  return j;
}

// Kinds with fixed wording ignore `message`; the others return it as it is, so it can be empty.
std::string AppError::display_text() const {
  using K = Kind;
  switch (kind) {
    case K::unknown_host_key:
      return "Невідомий ключ сервера";
    case K::host_key_changed:
      return "Ключ сервера змінився";
    case K::need_password:
      return "Потрібен пароль";
    case K::need_passphrase:
      return "Потрібна фраза ключа";
    case K::wrong_passphrase:
      return "Фраза ключа не підходить";
    case K::auth_failed:
      return "Автентифікація не вдалася";
    case K::not_found:
      return "Не знайдено: " + message;
    case K::cancelled:
      return "Скасовано";
    case K::proxy_command_untrusted:
      return "Команду для підключення до «" + name + "» ще не підтверджено на цьому комп'ютері";
    case K::connection:
    case K::sftp:
    case K::storage:
    case K::secrets:
    case K::auth:
    case K::invalid:
    case K::unknown_command:
      return message;
  }
  return message;
}

}  // namespace zarn
