/*
 * Loads a key file from disk and signs in with a security key, turning failures into ConnectError
 * values the caller can act on. The two steps meet in LoadedKey: key_file_load returns one, and
 * sk_userauth takes one whose sk part is set. That sign-in goes through an agent living only for
 * the call, whose client descriptor is handed to libssh, which then asks it for signatures.
 */
#include "ssh/detail/key_sign_in.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "keys/sk_agent.hpp"
#include "platform/known_folders.hpp"
#include "ssh/detail/library_error.hpp"

namespace zarn {

std::expected<LoadedKey, ConnectError> key_file_load(const std::string& path,
                                                     const std::optional<SecretText>& passphrase) {
  // Messages name the path as the user wrote it; the file is looked for in the home folder.
  const std::string file = platform::expand_home(path);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return std::unexpected(ConnectError::other("Файл ключа не знайдено: " + path));

  // Holds a value whenever the caller gave a passphrase, even an empty one, so a generic decode
  // failure then reads as wrong, not missing.
  std::optional<std::string_view> pass;
  if (passphrase) pass = passphrase->str();
  auto loaded = key_file_decode(file, pass);
  if (loaded) return std::move(*loaded);

  const KeyDecodeError& e = loaded.error();
  if (e.kind == KeyDecodeError::Kind::encrypted)
    return std::unexpected(ConnectError{ConnectError::NeedPassphrase{}});
  if (e.kind == KeyDecodeError::Kind::unsupported)
    return std::unexpected(ConnectError::other("Тип ключа «" + e.text + "» не підтримується"));
  if (pass) return std::unexpected(ConnectError{ConnectError::WrongPassphrase{}});
  if (e.text.find("encrypt") != std::string::npos || e.text.find("passphrase") != std::string::npos)
    return std::unexpected(ConnectError{ConnectError::NeedPassphrase{}});
  return std::unexpected(ConnectError::other("Не вдалося прочитати ключ: " + e.text));
}

std::expected<int, ConnectError> sk_userauth(ssh_session session, const LoadedKey& key,
                                             std::shared_ptr<SkSigner> signer, std::stop_token cancel,
                                             SkPinPrompt ask_pin) {
  if (!key.sk) return std::unexpected(ConnectError::other("not a security key"));
  auto agent = SkAgent::start(key.public_key, *key.sk, key.comment, std::move(signer), std::move(ask_pin));
  if (!agent) return std::unexpected(ConnectError::other(agent.error()));
  const int fd = (*agent)->release_client_fd();
  // The agent has let go of the descriptor, so it is closed here when libssh does not take it.
  if (ssh_set_agent_socket(session, fd) != SSH_OK) {
    ::close(fd);
    return std::unexpected(ConnectError::other(library_error(session)));
  }
  // Declared after the agent, so it is unregistered before the agent is destroyed.
  std::stop_callback on_cancel(cancel, [&] { (*agent)->stop(); });
  const int rc = ssh_userauth_agent(session, nullptr);
  if (rc == SSH_AUTH_SUCCESS || rc == SSH_AUTH_PARTIAL) return rc;

  const auto error = (*agent)->last_error();
  // Tested before the connection check, so a cancel is not reported as a lost connection.
  if (cancel.stop_requested() || (error && error->kind == SkError::Kind::cancelled))
    return std::unexpected(ConnectError{ConnectError::Cancelled{}});
  // A connection lost before any signing falls through to plain rc.
  const bool signing_started = error || (*agent)->signatures() > 0;
  if (signing_started && ssh_is_connected(session) == 0)
    return std::unexpected(ConnectError::other("З'єднання перервано під час входу"));
  if (error) return std::unexpected(ConnectError::other(error->text));
  return rc;
}

}  // namespace zarn
