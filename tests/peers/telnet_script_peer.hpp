// A telnet server that says exactly the bytes a test tells it to, on 127.0.0.1, and keeps
// every byte the client sends, unless told to stop reading. It talks on the latest connection
// (earlier ones stay open, unread); any thread may call every member.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarn::test {

class TelnetScriptPeer {
 public:
  TelnetScriptPeer();  // listening on a free port of 127.0.0.1
  ~TelnetScriptPeer();
  TelnetScriptPeer(const TelnetScriptPeer&) = delete;
  TelnetScriptPeer& operator=(const TelnetScriptPeer&) = delete;

  std::uint16_t port() const { return port_; }
  // Waits for the client to connect.
  bool accepted(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Sends the bytes as one write, on the connection of the moment; returns once all were taken
  // or the connection failed.
  void send(const std::string& bytes);
  // A server that takes nothing more: what the client sends stays in a small receive buffer
  // until reading resumes.
  void stop_reading();
  void resume_reading();
  // Everything the client has sent on its connections so far.
  std::string received();
  // Waits until what the client sent contains `bytes`.
  bool received_has(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Ends the connection cleanly: the client reads the end of the stream, and the peer closes
  // once the client has closed too.
  void hang_up();
  // Stops listening: later connects are refused.
  void stop_listening();

 private:
  void serve();

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable cv_;
  int conn_fd_ = -1;
  std::vector<int> earlier_;
  bool stopping_ = false;
  bool reading_ = true;
  std::string received_;
  std::thread thread_;
};

}  // namespace zarn::test
