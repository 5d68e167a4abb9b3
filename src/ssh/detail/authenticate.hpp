// Sign-in of one hop: what a key hop makes ready before any traffic, and the sign-in itself
// on the connected session, with its outcomes as ConnectErrors.
#pragma once

#include <libssh/libssh.h>

#include <expected>
#include <memory>
#include <optional>

#include "keys/certificate.hpp"
#include "keys/key_file.hpp"
#include "ssh/connect_error.hpp"
#include "ssh/connect_request.hpp"

namespace zarn {

struct ClientHandler;
struct HopContext;
class SkSigner;

// What a key hop has ready before it connects.
struct HopKey {
  LoadedKey key;
  std::shared_ptr<SkSigner> signer;  // security keys only
  UserCertResult cert;               // plain keys only: the certificate to offer, or why none is
};

// The checks of a key hop, before any traffic: the key file (key_file_load); for a security
// key, a signer that can sign at all (the context's, else libfido2's: without a device its
// text ends the hop); for any other key, its user certificate (user_cert_check now), whose
// problem is kept for the refusal and does not end the hop. Nothing for the other methods.
// Blocks on file reading and key derivation.
std::expected<std::optional<HopKey>, ConnectError> hop_prepare_key(const HopContext& context,
                                                                   const ConnectRequest& request);

// Signs request.username in on a connected, verified session (blocking mode, the caller's
// thread): the request's method first (a key's certificate before the plain key; security
// keys through their signer; agent keys through agent_sign_in), then keyboard-interactive
// rounds when the server offers them. An accepted certificate is recorded in
// request.conn_info. `key` is what hop_prepare_key made.
std::expected<void, ConnectError> hop_authenticate(ssh_session session, const HopContext& context,
                                                   const ConnectRequest& request, ClientHandler& handler,
                                                   const std::optional<HopKey>& key);

// The accepted certificate as the connection information shows it: the key id cut to 200
// characters, valid_before none when it never expires, else capped to the largest i64.
UserCertInfo user_cert_info(const Certificate& cert);

}  // namespace zarn
