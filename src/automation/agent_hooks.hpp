// The program's four state hooks in the AI agent's settings file on the server, over SFTP.
#pragma once

#include <memory>
#include <optional>

#include "core/result.hpp"
#include "sftp/sftp_client.hpp"
#include "util/asio.hpp"

namespace zarn {

// With `set` absent only reports; otherwise installs (true) or removes (false) the hooks,
// keeping the user's own settings and hooks and a copy of the old file beside it. Answers
// whether all four hooks are there afterwards.
asio::awaitable<Result<bool>> agent_hooks_apply(std::shared_ptr<SftpClient> client, std::optional<bool> set);

// Creates or empties `path`, writes `bytes` and gives it `mode` (a failure of that last step
// is not one of the write).
asio::awaitable<std::expected<void, std::string>> remote_write_file(std::shared_ptr<SftpClient> client,
                                                                    std::string path, std::string bytes,
                                                                    std::uint32_t mode);

}  // namespace zarn
