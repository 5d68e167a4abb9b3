// AppError: the one error value every command fails with. It reaches the page as a JSON
// object tagged by "kind"; display_text() is its plain Ukrainian form.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zarn {

struct AppError {
  // In declaration order of the wire kinds.
  enum class Kind {
    unknown_host_key,         // a server key nobody has trusted yet; parked under pending_id
    host_key_changed,         // the server's key differs from every stored one
    need_password,            // the sign-in needs a password the caller did not give
    need_passphrase,          // the key file is encrypted and no passphrase was given
    wrong_passphrase,         // the passphrase does not open the key
    auth_failed,              // the server refused every method
    connection,               // network and SSH layer texts
    sftp,                     // file operation texts
    storage,                  // database and file-system texts
    secrets,                  // credential-store texts
    not_found,                // a record or pending entry that is not there
    auth,                     // the maker's service and sign-in texts
    cancelled,                // the user or a cancel call stopped it
    invalid,                  // validation texts and the lock refusal
    proxy_command_untrusted,  // a proxy command not yet confirmed on this computer
    unknown_command,          // a call whose name no command has; `name` is the name
  };

  Kind kind = Kind::connection;
  std::string message;  // connection, sftp, storage, secrets, auth, invalid; `what` of not_found
  std::string pending_id;
  std::string host;
  std::uint16_t port = 0;
  std::string algorithm;
  std::string fingerprint;
  std::vector<std::string> known_fingerprints;
  std::string host_id;  // proxy_command_untrusted
  std::string name;     // proxy_command_untrusted, unknown_command
  std::string command;  // proxy_command_untrusted
  // proxy_command_untrusted: where the line came from: "team", "import" or "backup" (a backup,
  // another device, or an import made before imports were told apart).
  std::string origin;

  static AppError connection_error(std::string m) { return with(Kind::connection, std::move(m)); }
  static AppError sftp_error(std::string m) { return with(Kind::sftp, std::move(m)); }
  static AppError storage_error(std::string m) { return with(Kind::storage, std::move(m)); }
  static AppError secrets_error(std::string m) { return with(Kind::secrets, std::move(m)); }
  static AppError not_found_error(std::string what) { return with(Kind::not_found, std::move(what)); }
  static AppError auth_error(std::string m) { return with(Kind::auth, std::move(m)); }
  static AppError invalid_error(std::string m) { return with(Kind::invalid, std::move(m)); }
  static AppError of(Kind k) { return with(k, {}); }

  // The JSON object of the rejection: "kind" plus the kind's members, in name order.
  nlohmann::json to_json() const;
  std::string display_text() const;

  bool operator==(const AppError&) const = default;

 private:
  static AppError with(Kind k, std::string m) {
    AppError e;
    e.kind = k;
    e.message = std::move(m);
    return e;
  }
};

std::string_view kind_name(AppError::Kind kind);

}  // namespace zarn
