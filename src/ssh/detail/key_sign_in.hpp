// The key file and the security key of a key sign-in, with their failures as ConnectError.
#pragma once

#include <libssh/libssh.h>

#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "keys/key_file.hpp"
#include "keys/sk_signer.hpp"
#include "ssh/connect_error.hpp"
#include "util/secret_text.hpp"

namespace zarn {

// The key-file checks before a key sign-in, in order: the file's metadata ("Файл ключа не
// знайдено: {path}"; a path written "~/…" is looked for in the home folder), then reading and
// decoding it: encrypted without a passphrase is NeedPassphrase; a key of a kind the program
// does not sign in with is Other "Тип ключа «{type}» не підтримується"; any other failure is
// WrongPassphrase when a passphrase was given, else NeedPassphrase when its text names
// encryption or a passphrase, else Other "Не вдалося прочитати ключ: {text}". Blocks on file
// reading and the key derivation (up to seconds): call it on the hop's own thread.
std::expected<LoadedKey, ConnectError> key_file_load(const std::string& path,
                                                     const std::optional<SecretText>& passphrase);

// Signs in on a connected blocking session with a security key (`key.sk` must be set), through
// an SkAgent that lives for this call. Returns libssh's answer (success, denied, partial, or
// an error of a dropped connection) for the caller's result handling, or the sign-in's end:
// Cancelled when the user cancelled at the key (or `cancel` fired), Other "З'єднання перервано
// під час входу" when the connection went while a signature was made or sent, Other with the
// signer's text for its other failures. A key that wants its PIN gets it from `ask_pin`; the
// user cancelling that question is Cancelled too.
std::expected<int, ConnectError> sk_userauth(ssh_session session, const LoadedKey& key,
                                             std::shared_ptr<SkSigner> signer, std::stop_token cancel = {},
                                             SkPinPrompt ask_pin = {});

}  // namespace zarn
