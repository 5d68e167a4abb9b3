// Typing a telnet host's saved user name and password at its login prompts. The server is
// not authenticated in any way, so a prompt is answered only in the login window at the start
// of a session: before the user's first keystroke, within the first 30 s and the first
// 16 KiB of output. Each value goes at most once; once the window has closed nothing is
// answered any more and the saved password is wiped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/secret_text.hpp"

namespace zarn {

struct TelnetLoginWindow {
  std::chrono::steady_clock::duration time = std::chrono::seconds(30);
  std::uint64_t bytes = 16 * 1024;
};

struct TelnetLoginAnswer {
  SecretText bytes;  // the value and CR, before the wire encoding
  bool password = false;
};

class TelnetAutoLogin {
 public:
  // `username` counts only when it is not blank, `password` only when it is not empty.
  TelnetAutoLogin(const std::string& username, std::optional<SecretText> password,
                  std::chrono::steady_clock::time_point opened, TelnetLoginWindow window = {});

  // The user typed something: the login window closes.
  void user_typed();
  // One chunk of terminal output (protocol bytes removed). The answer to send when the
  // output so far ends in a prompt that is still to be answered.
  std::optional<TelnetLoginAnswer> feed(std::string_view chunk, std::chrono::steady_clock::time_point now);
  // Whether anything may still be answered.
  bool pending() const { return user_.has_value() || password_.has_value(); }

 private:
  void close_window();

  std::optional<std::string> user_;
  std::optional<SecretText> password_;
  std::string tail_;
  std::chrono::steady_clock::time_point deadline_;
  std::uint64_t seen_ = 0;
  std::uint64_t byte_limit_;
};

}  // namespace zarn
