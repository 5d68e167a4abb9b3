/*
 * Opens a terminal device, sets its line up and moves bytes through it without blocking in the
 * driver. SerialPort::open checks the path, takes the lock, then has configure fill a termios
 * through serial_line_apply and hand it to the driver, with a separate step for rates that have no
 * constant. Reading and waiting for room go through poll() with a limit, while write_some takes
 * what fits at once. Clones share one open port and a holder count, which decides who gives the
 * exclusive mode up.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/serial_port.hpp"
#include "platform/serial_termios.hpp"

namespace zarn::platform {
namespace {

std::string errno_text(int e) { return std::strerror(e); }

// Sorts the errno of stat, open and flock into the kinds a caller can act on. EWOULDBLOCK is here
// for flock, which gives it when another open of the device holds the lock.
SerialError open_error(int e) {
  switch (e) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return {SerialError::Kind::not_found, errno_text(e)};
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK:
      return {SerialError::Kind::busy, errno_text(e)};
    default:
      return {SerialError::Kind::other, errno_text(e)};
  }
}

// The rates termios names; any other goes through termios2.
speed_t standard_speed(std::uint32_t baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1152000:
      return B1152000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 2500000:
      return B2500000;
    case 3000000:
      return B3000000;
    case 3500000:
      return B3500000;
    case 4000000:
      return B4000000;
    default:
      // B0 serves as "no constant": 250000 ends here, and so does a rate of 0.
      return B0;
  }
}

tcflag_t size_bits(std::uint8_t data_bits) {
  switch (data_bits) {
    case 5:
      return CS5;
    case 6:
      return CS6;
    case 7:
      return CS7;
    // Covers 8 and also every value outside 5 to 8; nothing is rejected here.
    default:
      return CS8;
  }
}

// Starts from the driver's current settings, so fields that serial_line_apply leaves alone keep
// their values.
std::expected<void, SerialError> configure(int fd, const SerialLine& line) {
  termios t{};
  if (tcgetattr(fd, &t) != 0)
    return std::unexpected(SerialError{SerialError::Kind::other, errno_text(errno)});
  const bool standard = serial_line_apply(t, line);
  if (tcsetattr(fd, TCSANOW, &t) != 0)
    return std::unexpected(SerialError{
        errno == EINVAL ? SerialError::Kind::unsupported : SerialError::Kind::other, errno_text(errno)});
  // Runs after tcsetattr, which would otherwise put the old speed from `t` back over the custom
  // one. For 250000 baud the framing is set first, then the rate.
  if (!standard)
    if (auto set = serial_set_custom_baud(fd, line.baud); !set)
      return std::unexpected(SerialError{SerialError::Kind::unsupported, set.error()});
  return {};
}

}  // namespace

bool serial_line_apply(termios& t, const SerialLine& line) {
  cfmakeraw(&t);
  // CLOCAL ignores the modem control lines, so a missing carrier does not count as a hang-up;
  // CREAD turns the receiver on.
  t.c_cflag |= CLOCAL | CREAD;
  // Clears whatever the previous user of the device left, since the lines below only add bits.
  // With 7 data bits, even parity and 1 stop bit, CS7 and PARENB are all that gets added.
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= size_bits(line.data_bits);
  if (line.parity != SerialParity::none) t.c_cflag |= PARENB;
  if (line.parity == SerialParity::odd) t.c_cflag |= PARODD;
  if (line.stop_bits == 2) t.c_cflag |= CSTOPB;
  // Input flow control is cleared for every mode, then IXON and IXOFF return for software flow
  // only.
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (line.flow == SerialFlow::hardware) t.c_cflag |= CRTSCTS;
  if (line.flow == SerialFlow::software) t.c_iflag |= IXON | IXOFF;
  // Reads are paced by poll(), never by the driver's 100 ms VTIME steps.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  const speed_t speed = standard_speed(line.baud);
  // The speed fields in `t` stay as they were, and false tells configure to set the rate itself.
  if (speed == B0) return false;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return true;
}

SerialPort::~SerialPort() { close(); }

// The source is left with -1 and no holders, so its destructor closes nothing and the holder count
// stays right.
SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), holders_(std::move(other.holders_)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    // Gives up the port held so far; otherwise its descriptor would leak and its holder count
    // would never reach zero.
    close();
    fd_ = std::exchange(other.fd_, -1);
    holders_ = std::move(other.holders_);
  }
  return *this;
}

void SerialPort::close() {
  if (fd_ >= 0) {
    // fetch_sub returns the count before the subtraction, so 1 marks the last holder. This must
    // come before ::close, as the ioctl needs an open descriptor.
    if (holders_ && holders_->fetch_sub(1) == 1) (void)ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
  // Makes a second close() do nothing, which lets the destructor follow an explicit call.
  fd_ = -1;
  holders_.reset();
}

std::expected<SerialPort, SerialError> SerialPort::open(const std::string& path, const SerialLine& line) {
  // A host's port name is only ever a terminal device: a regular file, a FIFO or another
  // device is refused before it is opened, and whatever opens is checked again.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(open_error(errno));
  if (!S_ISCHR(st.st_mode)) return std::unexpected(SerialError{SerialError::Kind::not_a_tty, ""});
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the device from
  // becoming this process's controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(open_error(errno));
  // From here on `port` owns the descriptor and each early return closes it. The null holders keep
  // a failed lock from clearing an exclusive mode that another holder set.
  SerialPort port(fd, nullptr);
  if (!isatty(fd)) return std::unexpected(SerialError{SerialError::Kind::not_a_tty, ""});
  // TIOCEXCL keeps other opens out, except root's; the lock keeps out every program that
  // asks for it (this one included), root or not.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return std::unexpected(open_error(errno));
  (void)ioctl(fd, TIOCEXCL);
  // Set only once the lock is held, so that close() undoes TIOCEXCL from now on, also when
  // configure fails.
  port.holders_ = std::make_shared<std::atomic<int>>(1);
  if (auto configured = configure(fd, line); !configured) return std::unexpected(configured.error());
  return port;
}

std::expected<SerialPort, SerialError> SerialPort::clone() const {
  // The duplicate refers to the same open file, so the flock lasts until the last of these
  // descriptors is closed.
  const int fd = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(SerialError{SerialError::Kind::other, errno_text(errno)});
  if (holders_) holders_->fetch_add(1);
  return SerialPort(fd, holders_);
}

SerialRead SerialPort::read(std::span<unsigned char> buffer, std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLIN, 0};
  // The limit is in milliseconds; 0 only looks, and a negative one would wait without end.
  const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  if (ready < 0) {
    if (errno == EINTR) return {};
    return {SerialRead::What::gone, 0, errno_text(errno)};
  }
  if (ready == 0) return {};
  if (p.revents & POLLNVAL) return {SerialRead::What::gone, 0, errno_text(EBADF)};
  // Tested before the hang-up flags, so bytes that arrived ahead of a hang-up are still delivered.
  if (p.revents & POLLIN) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return {SerialRead::What::data, static_cast<std::size_t>(n), {}};
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return {};
    // Readable yet nothing to read: a hung-up line, which would say so again at once.
    if (n < 0 && errno != EIO) return {SerialRead::What::gone, 0, errno_text(errno)};
    return {SerialRead::What::gone, 0, {}};
  }
  if (p.revents & (POLLHUP | POLLERR)) return {SerialRead::What::gone, 0, {}};
  return {};
}

std::expected<std::size_t, std::string> SerialPort::write_some(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return 0;
  const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
  if (n >= 0) return static_cast<std::size_t>(n);
  // A full queue and an interrupted call both count as nothing written, so the caller offers the
  // same bytes again.
  if (errno == EAGAIN || errno == EINTR) return 0;
  return std::unexpected(errno_text(errno));
}

std::expected<bool, std::string> SerialPort::wait_writable(std::chrono::milliseconds limit) {
  pollfd p{fd_, POLLOUT, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(limit.count()));
  if (ready < 0) {
    // A signal ends the wait early, so false does not prove that the whole limit has passed.
    if (errno == EINTR) return false;
    return std::unexpected(errno_text(errno));
  }
  if (ready == 0) return false;
  // Poll reports these conditions without setting errno, so EIO stands in as the reason.
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return std::unexpected(errno_text(EIO));
  return (p.revents & POLLOUT) != 0;
}

std::expected<std::size_t, std::string> SerialPort::output_queued() const {
  int n = 0;
  if (ioctl(fd_, TIOCOUTQ, &n) != 0) return std::unexpected(errno_text(errno));
  return static_cast<std::size_t>(n < 0 ? 0 : n);
}

// The break lasts until break_off; nothing here ends it after a time.
std::expected<void, std::string> SerialPort::break_on() {
  if (ioctl(fd_, TIOCSBRK) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> SerialPort::break_off() {
  if (ioctl(fd_, TIOCCBRK) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace zarn::platform
