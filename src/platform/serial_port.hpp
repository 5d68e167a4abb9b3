// A serial line over termios: opened only when the path is a terminal device, held exclusively
// (flock and TIOCEXCL), raw with the line settings asked for. Reads wait through poll() in
// short slices; writes never block; a flush waits for the output queue with a deadline.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace zarn::platform {

enum class SerialParity : std::uint8_t { none, odd, even };
enum class SerialFlow : std::uint8_t { none, software, hardware };

struct SerialLine {
  std::uint32_t baud = 9600;
  std::uint8_t data_bits = 8;  // 5 to 8
  SerialParity parity = SerialParity::none;
  std::uint8_t stop_bits = 1;  // 1 or 2
  SerialFlow flow = SerialFlow::none;
};

struct SerialError {
  enum class Kind : std::uint8_t {
    not_found,    // no such device
    busy,         // held by another program, or no permission to it
    unsupported,  // the device refused the settings
    not_a_tty,    // the path is no terminal device: never configured or read
    other,
  };
  Kind kind = Kind::other;
  std::string text;  // the system's description
};

// What one read brought.
struct SerialRead {
  enum class What : std::uint8_t { data, quiet, gone };
  What what = What::quiet;
  std::size_t n = 0;  // bytes, for data
  std::string why;    // for gone: the system's description, "" for a hang-up
};

class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  static std::expected<SerialPort, SerialError> open(const std::string& path, const SerialLine& line);

  // A second descriptor of the same open port (the lock and TIOCEXCL are shared with it).
  std::expected<SerialPort, SerialError> clone() const;

  // Waits at most `limit` for bytes. A hang-up, an error condition, or end of file after the
  // device said it was readable mean the port is gone: it never reads as quiet forever.
  SerialRead read(std::span<unsigned char> buffer, std::chrono::milliseconds limit);

  // As many bytes as the driver takes now without waiting (0 when it is full); the system's
  // text on failure.
  std::expected<std::size_t, std::string> write_some(std::span<const unsigned char> bytes);
  // Waits at most `limit` until the port can take more; false when it still can't.
  std::expected<bool, std::string> wait_writable(std::chrono::milliseconds limit);
  // Bytes still in the driver's output queue.
  std::expected<std::size_t, std::string> output_queued() const;

  std::expected<void, std::string> break_on();
  std::expected<void, std::string> break_off();

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

 private:
  SerialPort(int fd, std::shared_ptr<std::atomic<int>> holders) : fd_(fd), holders_(std::move(holders)) {}
  int fd_ = -1;
  // The descriptors of one open port (it and its clones): the last to close gives TIOCEXCL
  // up, which a pty keeps for as long as its other end is open, so that only root could open
  // the closed port again.
  std::shared_ptr<std::atomic<int>> holders_;
};

// Sets a rate that has no B-constant (termios2 BOTHER). The system's text on failure.
std::expected<void, std::string> serial_set_custom_baud(int fd, std::uint32_t baud);
// The output speed as the driver keeps it (termios2), for reading settings back.
std::expected<std::uint32_t, std::string> serial_read_baud(int fd);

}  // namespace zarn::platform
