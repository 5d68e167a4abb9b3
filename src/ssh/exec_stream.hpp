// A long-lived command on an exec channel of its own beside the terminal: its standard output
// handed on as it comes, until the command, the channel or the connection ends.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "ssh/connection.hpp"
#include "util/asio.hpp"
#include "util/watch.hpp"

namespace zarn {

class ExecStream : public std::enable_shared_from_this<ExecStream> {
 public:
  // Runs on the connection's strand, once per chunk of standard output.
  using OnData = std::function<void(std::span<const unsigned char>)>;

  // Opens the channel and starts "sh -c '<command>'", both within `limit`. Nothing when the
  // command holds a single quote, the open took too long or the server refused.
  static asio::awaitable<std::shared_ptr<ExecStream>> start(std::shared_ptr<SshConnection> connection,
                                                            std::string command,
                                                            std::chrono::milliseconds limit, OnData on_data);

  // Returns once the channel has ended (end of file, close, or the connection gone).
  asio::awaitable<void> ended();
  // Closes the channel; ended() returns soon after. Any thread.
  void close();

 private:
  ExecStream(std::shared_ptr<SshConnection> connection, OnData on_data);
  void end();  // strand only

  std::shared_ptr<SshConnection> connection_;
  OnData on_data_;
  ssh_channel channel_ = nullptr;  // strand only
  ssh_channel_callbacks_struct callbacks_{};
  // While the start request waits on the channel, an end is only noted; start ends it after.
  bool starting_ = true, end_waits_ = false;
  Watch<bool> ended_{false};
};

}  // namespace zarn
