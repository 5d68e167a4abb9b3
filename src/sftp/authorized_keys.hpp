// A public key put into a server's ~/.ssh/authorized_keys over SFTP, unless it is there.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sftp/sftp_client.hpp"
#include "util/asio.hpp"

namespace zarn {

// The first two words (type and Base64) of a key line, joined by one space.
std::string key_line_identity(std::string_view text);

// True when the key was there already (nothing written, nothing changed), false when its line
// was appended. The ".ssh" folder is made when missing and given 0700, the file 0600 after an
// append; a refusal of either is ignored. The failure is the server's or the reader's text.
asio::awaitable<std::expected<bool, std::string>> authorized_keys_install(std::shared_ptr<SftpClient> client,
                                                                          std::string public_line);

}  // namespace zarn
