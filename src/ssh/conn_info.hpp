// The connection facts the status chip shows: what libssh says about a connection, and what
// the connection owner read from the two plaintext KEXINIT messages as they passed the pump
// (libssh 0.10 has no getter for the host-key algorithm, compression or strict kex).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/channel.hpp"
#include "ssh/connect_request.hpp"

namespace zarn {

struct KexChoice {
  std::string host_key;
  std::string compression;  // client to server
  bool strict_kex = false;
};

// The algorithms both KEXINIT payloads (message number first) agree on: for each list the
// first of the client's that the server also offers. Nothing when a payload is malformed.
std::optional<KexChoice> kex_choice(std::span<const unsigned char> client_kexinit,
                                    std::span<const unsigned char> server_kexinit);

// The reply of ssh_conn_info, keys in their fixed order.
Json conn_info_json(const ConnInfo& info);

}  // namespace zarn
