// The termios layer against real pseudo-terminals: socat pairs as the line and the device on
// it, and a pty of our own whose master reads back what the driver keeps for the other end.
#include "platform/serial_port.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "peers/socat_pty_pair.hpp"
#include "platform/serial_termios.hpp"
#include "support/eventually.hpp"

namespace zarn::platform {
namespace {

using namespace std::chrono_literals;
using test::SocatPtyPair;

std::span<const unsigned char> bytes_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A pty of our own: the master reads back the line settings of the slave we open.
struct OwnPty {
  int master = -1, slave = -1;
  std::string path;
  OwnPty() {
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~OwnPty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
};

struct LineCase {
  SerialLine line;
  tcflag_t size;
  bool parity, odd, two_stop, rtscts, xon;
};
const LineCase kLines[] = {
    {{9600, 8, SerialParity::none, 1, SerialFlow::none}, CS8, false, false, false, false, false},
    {{250000, 7, SerialParity::even, 2, SerialFlow::hardware}, CS7, true, false, true, true, false},
    {{115200, 5, SerialParity::odd, 1, SerialFlow::software}, CS5, true, true, false, false, true},
    {{31250, 6, SerialParity::none, 2, SerialFlow::none}, CS6, false, false, true, false, false},
};

TEST(SerialPort, LineSettingsAsAskedFor) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.line.baud);
    termios t{};
    t.c_lflag = ICANON | ECHO | ISIG;
    t.c_oflag = OPOST;
    t.c_iflag = IXANY | ICRNL;
    EXPECT_EQ(serial_line_apply(t, c.line), c.line.baud != 250000 && c.line.baud != 31250);
    EXPECT_EQ(t.c_cflag & CSIZE, c.size);
    EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parity);
    EXPECT_EQ((t.c_cflag & PARODD) != 0, c.odd);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXANY | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

// What the driver keeps, read through the master of a pty of our own. A pty always keeps 8
// bits without parity, so those two are checked on the settings above only.
TEST(SerialPort, LineSettingsReadBackFromTheOtherEnd) {
  for (const LineCase& c : kLines) {
    SCOPED_TRACE(c.line.baud);
    OwnPty pty;
    ASSERT_FALSE(pty.path.empty());
    auto port = SerialPort::open(pty.path, c.line);
    ASSERT_TRUE(port) << port.error().text;
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ((t.c_iflag & IXON) != 0, c.xon);
    EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.xon);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    auto baud = serial_read_baud(pty.master);
    ASSERT_TRUE(baud) << baud.error();
    EXPECT_EQ(*baud, c.line.baud);
  }
}

// A host's port name must not open whatever it names: only terminal devices open.
TEST(SerialPort, AnythingButATerminalIsRefused) {
  test::TempDir dir;
  const auto file = dir.path() / "file";
  test::write_file(file, "secret\n");
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto link = dir.path() / "null-link";
  std::filesystem::create_symlink("/dev/null", link);
  struct Case {
    std::string path;
    SerialError::Kind kind;
  };
  const Case cases[] = {
      {file.string(), SerialError::Kind::not_a_tty},
      {"/dev/null", SerialError::Kind::not_a_tty},
      {"/dev/zero", SerialError::Kind::not_a_tty},
      {link.string(), SerialError::Kind::not_a_tty},
      {fifo.string(), SerialError::Kind::not_a_tty},
      {dir.path().string(), SerialError::Kind::not_a_tty},
      {(dir.path() / "none").string(), SerialError::Kind::not_found},
  };
  for (const Case& c : cases) {
    auto port = SerialPort::open(c.path, {});
    ASSERT_FALSE(port) << c.path;
    EXPECT_EQ(port.error().kind, c.kind) << c.path;
  }
  EXPECT_EQ(test::read_file(file), "secret\n");
}

TEST(SerialPort, ASecondOpenIsBusy) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  auto first = SerialPort::open(pair.near(), {});
  ASSERT_TRUE(first) << first.error().text;
  auto second = SerialPort::open(pair.near(), {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, SerialError::Kind::busy);
  // A clone shares the open port; closing both frees it.
  auto clone = first->clone();
  ASSERT_TRUE(clone);
  first->close();
  EXPECT_FALSE(SerialPort::open(pair.near(), {}));
  clone->close();
  EXPECT_TRUE(SerialPort::open(pair.near(), {}));
}

// The last descriptor to close gives TIOCEXCL up: a pty keeps it otherwise for as long as its
// other end is open, and then only root could open the port again (root passes it, so the flag
// is read back rather than tried).
TEST(SerialPort, TheLastCloseGivesUpExclusiveUse) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  // 1 or 0 as TIOCGEXCL says; -1 when the port does not open at all.
  auto exclusive = [&] {
    const int fd = ::open(pair.near().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int on = 0;
    const int got = ioctl(fd, TIOCGEXCL, &on);
    ::close(fd);
    return got == 0 ? on : -1;
  };
  auto first = SerialPort::open(pair.near(), {});
  ASSERT_TRUE(first) << first.error().text;
  auto clone = first->clone();
  ASSERT_TRUE(clone);
  first->close();
  EXPECT_NE(exclusive(), 0) << "a clone still holds the port";
  clone->close();
  EXPECT_EQ(exclusive(), 0);
}

TEST(SerialPort, BytesBothWaysAndAHangUpIsGone) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  auto port = SerialPort::open(pair.near(), {});
  ASSERT_TRUE(port) << port.error().text;
  unsigned char buffer[64];
  EXPECT_EQ(port->read(buffer, 50ms).what, SerialRead::What::quiet);

  ASSERT_EQ(port->write_some(bytes_of("AT\r")).value_or(0), 3u);
  ASSERT_TRUE(pair.far_has(3));
  EXPECT_EQ(pair.far_received(), "AT\r");
  EXPECT_EQ(port->output_queued().value_or(99), 0u);

  pair.far_write(std::string("OK\r\n\0\xff", 6));
  std::string got;
  ASSERT_TRUE(test::eventually([&] {
    auto r = port->read(buffer, 50ms);
    if (r.what == SerialRead::What::data) got.append(reinterpret_cast<char*>(buffer), r.n);
    return got.size() >= 6;
  }));
  EXPECT_EQ(got, std::string("OK\r\n\0\xff", 6));

  // Once the far side is gone the line says so at once, every time, instead of reading as quiet.
  pair.kill_now();
  const auto start = std::chrono::steady_clock::now();
  SerialRead r;
  do r = port->read(buffer, 50ms);
  while (r.what == SerialRead::What::quiet && std::chrono::steady_clock::now() - start < 5s);
  EXPECT_EQ(r.what, SerialRead::What::gone);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(port->read(buffer, 50ms).what, SerialRead::What::gone);
}

TEST(SerialPort, BreakOnAndOff) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  auto port = SerialPort::open(pair.near(), {});
  ASSERT_TRUE(port);
  EXPECT_TRUE(port->break_on());
  EXPECT_TRUE(port->break_off());
}

}  // namespace
}  // namespace zarn::platform
