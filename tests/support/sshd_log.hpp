// What an SshdPeer's log (LogLevel VERBOSE) says of the connections that signed in, counted
// by client port: a port the system handed out twice counts twice.
#pragma once

#include <algorithm>
#include <map>
#include <regex>
#include <string>

namespace zarn::test {

struct SshdLog {
  explicit SshdLog(const std::string& text) {
    auto ports = [&](const std::regex& re) {
      std::map<std::string, int> out;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
        ++out[(*it)[1]];
      return out;
    };
    signed_in = ports(std::regex("Accepted publickey for \\S+ from 127\\.0\\.0\\.1 port (\\d+)"));
    ended = ports(std::regex(
        "(?:Received disconnect from|Connection closed by|Connection reset by) 127\\.0\\.0\\.1 port (\\d+)"));
    // The client's own goodbye, reason 11 (by application), as libssh words it.
    bye = ports(std::regex("Received disconnect from 127\\.0\\.0\\.1 port (\\d+):11: Bye Bye"));
    said_goodbye = ports(std::regex("Received disconnect from 127\\.0\\.0\\.1 port (\\d+):11:"));
  }
  static int total(const std::map<std::string, int>& m) {
    int n = 0;
    for (const auto& [port, times] : m) n += times;
    return n;
  }
  // Every connection that signed in has ended, one way or another.
  bool all_ended() const {
    for (const auto& [port, times] : signed_in)
      if (auto it = ended.find(port); it == ended.end() || it->second < times) return false;
    return true;
  }
  // Of the connections that signed in, how many ended with the client's goodbye.
  int goodbyes() const {
    int n = 0;
    for (const auto& [port, times] : signed_in)
      if (auto it = bye.find(port); it != bye.end()) n += std::min(times, it->second);
    return n;
  }

  // Some connection signed in, and every one ended with the client's goodbye, whatever it said.
  bool all_said_goodbye() const {
    for (const auto& [port, times] : signed_in)
      if (auto it = said_goodbye.find(port); it == said_goodbye.end() || it->second < times) return false;
    return !signed_in.empty();
  }

  std::map<std::string, int> signed_in, ended, bye, said_goodbye;
};

}  // namespace zarn::test
