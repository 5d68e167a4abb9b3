// termios2 lives in <asm/termbits.h>, which clashes with <termios.h>: kept apart here.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "platform/serial_port.hpp"

namespace zarn::platform {

std::expected<void, std::string> serial_set_custom_baud(int fd, std::uint32_t baud) {
  struct termios2 t {};
  // Starting from the current settings leaves everything but the speed unchanged.
  if (ioctl(fd, TCGETS2, &t) != 0) return std::unexpected(std::strerror(errno));
  // The old speed code is cleared first, as OR would mix it with BOTHER, which makes the kernel
  // take the rate from c_ispeed and c_ospeed.
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  // The input speed has its own copy of the field, IBSHIFT bits higher.
  t.c_cflag &= ~(CBAUD << IBSHIFT);
  t.c_cflag |= BOTHER << IBSHIFT;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &t) != 0) return std::unexpected(std::strerror(errno));
  return {};
}

std::expected<std::uint32_t, std::string> serial_read_baud(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return std::unexpected(std::strerror(errno));
  return t.c_ospeed;
}

}  // namespace zarn::platform
