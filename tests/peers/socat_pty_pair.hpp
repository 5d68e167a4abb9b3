// Two pseudo-terminals joined by socat, started in a temporary folder: the program opens one
// end (`near()`) as its serial port, the test holds the other (`far()`) as the device.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zarn::test {

class SocatPtyPair {
 public:
  // `near_name`: the link's file name inside the folder.
  explicit SocatPtyPair(const std::string& near_name = "a");
  ~SocatPtyPair();

  // False (with the reason recorded) when socat is missing or its links never appeared.
  bool started() const { return started_; }
  const std::filesystem::path& near() const { return near_; }
  const std::filesystem::path& far() const { return far_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The device side: bytes written at the far end reach the near end and back.
  void far_write(const std::string& bytes);
  // Everything that arrived at the far end so far (read without waiting).
  const std::string& far_received();
  // Waits until the far end has at least `n` bytes.
  bool far_has(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));

  pid_t pid() const { return socat_ ? socat_->pid() : -1; }
  void kill_now();

 private:
  TempDir dir_;
  std::filesystem::path near_, far_;
  std::unique_ptr<ChildProcess> socat_;
  int far_fd_ = -1;
  std::string received_;
  bool started_ = false;
};

}  // namespace zarn::test
