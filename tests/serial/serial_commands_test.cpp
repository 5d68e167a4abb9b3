// Serial sessions through the dispatcher, on socat pty pairs: the program opens one end as its
// port, the test plays the device at the other.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "core/state.hpp"
#include "peers/socat_pty_pair.hpp"
#include "serial/serial_session.hpp"
#include "sessions/session_registry.hpp"
#include "support/command_test.hpp"
#include "support/eventually.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::eventually;
using test::RecordingPort;
using test::SocatPtyPair;

// The exit status tells the two ends apart: 0 after the user's own close, null when the device
// went away.
const json kClosedZero = {{"type", "closed"}, {"exit_status", 0}};
const json kClosedNull = {{"type", "closed"}, {"exit_status", nullptr}};

// The defaults match what a host without settings is expected to use, so a case names only what it
// changes.
json config(const std::string& enter = "cr", bool echo = false, std::uint32_t baud = 9600) {
  return {{"baud", baud},   {"data_bits", 8}, {"parity", "none"},  {"stop_bits", 1},
          {"flow", "none"}, {"enter", enter}, {"local_echo", echo}};
}

// User and system time of the whole process, all threads together, in seconds. For example 1 s and
// 300000 µs of user time with 0 s and 200000 µs of system time give 1.5.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class SerialCommands : public test::CommandTest {
 protected:
  void TearDown() override {
    // Every reader has ended (its "closed" went out) before the runtime goes.
    states.get<SessionRegistry>()->close_all();
    for (auto& o : opened) {
      // A refused open started no reader, so no event would come and the wait would fail the test.
      if (o.answer.ok) {
        EXPECT_TRUE(eventually([&] { return !o.events->events().empty(); }));
      }
    }
    CommandTest::TearDown();
  }

  // For a serial host the device path travels in "hostname", and the network port is 0. A null
  // `serial` means that no settings are stored for the host.
  std::string save_host(const std::string& port, const json& serial = nullptr) {
    json input = {{"name", "console"},  {"hostname", port},        {"port", 0},        {"username", ""},
                  {"color", "#7aa2f7"}, {"auth_type", "password"}, {"kind", "serial"}, {"serial", serial}};
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.ok ? saved.value["id"].get<std::string>() : std::string();
  }

  SessionOpen open(const std::string& host_id) {
    // Kept in the list so that TearDown can wait for the session's end; an open made past this
    // helper would not be waited for.
    opened.push_back(open_session("serial_open", {{"hostId", host_id}}));
    return opened.back();
  }
  RecordingPort::Answer write(const std::string& id, const std::string& data) {
    return call("serial_write", {{"sessionId", id}, {"data", data}});
  }
  // Searches all the output so far, so text that arrives in several pieces is still found. It also
  // matches text shown earlier, so a test should wait for something new.
  bool shows(const SessionOpen& s, const std::string& text) {
    return eventually([&] { return s.data->text().find(text) != std::string::npos; });
  }

  std::vector<SessionOpen> opened;
};

TEST_F(SerialCommands, DeviceOutputReachesTheTabAndTypingTheDevice) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  auto s = open(save_host(pair.near()));  // no settings: 9600 8N1, Enter = CR, no echo
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  EXPECT_TRUE(s.id().starts_with("serial-"));
  // The prefix takes 7 of the 43 characters and leaves 36, the length of a UUID in text form.
  EXPECT_EQ(s.id().size(), 43u);

  pair.far_write("Router>");
  ASSERT_TRUE(shows(s, "Router>"));
  ASSERT_TRUE(write(s.id(), "show ver\r").ok);
  // "show ver" is 8 bytes and the carriage return is the ninth. Waiting for the count first keeps
  // the comparison from running on half the text.
  ASSERT_TRUE(pair.far_has(9));
  EXPECT_EQ(pair.far_received(), "show ver\r");
  EXPECT_EQ(s.data->text(), "Router>");  // nothing echoed
  // Binary bytes pass untouched both ways.
  const std::string raw("\x00\xff\x1b[0m\x80", 7);
  // The length 7 is given because the data starts with a zero byte, where a plain C string would
  // end. The bytes are 00, ff, the four of the escape sequence and 80, which is not valid UTF-8 by
  // itself.
  pair.far_write(raw);
  ASSERT_TRUE(shows(s, raw));
  EXPECT_TRUE(s.events->events().empty());
}

TEST_F(SerialCommands, EnterModesAndLocalEcho) {
  struct Case {
    std::string enter;
    bool echo;
    std::string typed, wire, shown;
  };
  // With "crlf" a typed CR becomes CR LF while a typed LF passes as it is, so "\r\n" goes out as
  // CR LF LF. The echo has its own rules: Enter shows as CR LF even where the wire gets LF alone,
  // DEL and backspace show as back, space, back, and escape sequences, a lone LF and other control
  // bytes show nothing. Tab and the UTF-8 letters are echoed as typed.
  const Case cases[] = {
      {"crlf", false, "a\r", "\x61\x0d\x0a", ""},
      {"crlf", false, "\r\n", "\r\n\n", ""},
      {"lf", true, "ls\r", "\x6c\x73\x0a", "\x6c\x73\x0d\x0a"},
      {"cr", true, "ab\x7f", "ab\x7f", "ab\b \b"},
      {"cr", true, "\x1b[A", "\x1b[A", ""},
      {"cr", true, "x\ty\b", "x\ty\b", "x\ty\b \b"},
      {"lf", true, "\n", "\n", ""},
      {"cr", true, "дім\x01", "дім\x01", "дім"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enter + " " + c.typed);
    SocatPtyPair pair;
    ASSERT_TRUE(pair.started());
    auto s = open(save_host(pair.near(), config(c.enter, c.echo)));
    ASSERT_TRUE(s.answer.ok) << s.answer.value;
    ASSERT_TRUE(write(s.id(), "").ok);  // an empty write sends and echoes nothing
    ASSERT_TRUE(write(s.id(), c.typed).ok);
    ASSERT_TRUE(pair.far_has(c.wire.size()));
    // An end mark from the device. When it shows, an echo of the earlier typing has had its turn,
    // so the exact comparison below also proves that nothing was echoed where `shown` is empty.
    pair.far_write("!");
    ASSERT_TRUE(shows(s, "!"));
    // Compared after the mark and not right after far_has, so a byte too many on the wire has had
    // time to arrive.
    EXPECT_EQ(pair.far_received(), c.wire);
    EXPECT_EQ(s.data->text(), c.shown + "!");
    call("serial_close", {{"sessionId", s.id()}});
  }
}

TEST_F(SerialCommands, ASecondOpenIsBusy) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  const std::string host = save_host(pair.near());
  auto first = open(host);
  ASSERT_TRUE(first.answer.ok) << first.answer.value;
  // The same program holds the port, but the message speaks of another program or missing rights:
  // the answer does not tell these cases apart.
  auto second = open(host);
  ASSERT_FALSE(second.answer.ok);
  EXPECT_EQ(
      second.answer.value,
      (json{{"kind", "connection"},
            {"message", "Порт " + pair.near().string() + " зайнятий іншою програмою або немає доступу"}}));
  // Closed, the port is free again at once.
  ASSERT_TRUE(call("serial_close", {{"sessionId", first.id()}}).ok);
  // The close answer alone is not enough to go on. The "closed" event shows that the first session
  // has ended, and the next open is tried once, without retries.
  ASSERT_TRUE(eventually([&] { return !first.events->events().empty(); }));
  EXPECT_TRUE(open(host).answer.ok);
}

TEST_F(SerialCommands, AGoneDeviceEndsTheSessionAtOnceWithoutSpinning) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  auto s = open(save_host(pair.near()));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  pair.far_write("last words");
  ASSERT_TRUE(shows(s, "last words"));

  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  pair.kill_now();
  // Polled each millisecond so that the measured time is the session's and not the polling step.
  ASSERT_TRUE(eventually([&] { return !s.events->events().empty(); }, 10s, 1ms));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  std::this_thread::sleep_for(500ms);  // measuring a span of idle time, not waiting for an event
  // A reader looping on the dead port would burn about the whole 500 ms of the sleep. The 0.2 s
  // leave room for the test's own polling.
  EXPECT_LT(cpu_seconds() - cpu_before, 0.2);
  // The whole list is compared, so a second "closed" or a status of 0 fails too.
  EXPECT_EQ(s.events->events(), std::vector<json>{kClosedNull});
  EXPECT_EQ(s.data->text(), "last words");
  // Gone from the registry: writes find no session.
  EXPECT_EQ(write(s.id(), "x").value, (json{{"kind", "not_found"}, {"what", "сесію"}}));
}

TEST_F(SerialCommands, CloseEndsWithZeroOnce) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  auto s = open(save_host(pair.near()));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  const auto start = std::chrono::steady_clock::now();
  auto closed = call("serial_close", {{"sessionId", s.id()}});
  EXPECT_TRUE(closed.ok);
  EXPECT_TRUE(closed.value.is_null());
  ASSERT_TRUE(eventually([&] { return !s.events->events().empty(); }, 10s, 1ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  // Closing a session that has ended is answered as a success, so a tab may close without knowing
  // whether the session is still there. It must not send another event.
  EXPECT_TRUE(call("serial_close", {{"sessionId", s.id()}}).ok);
  std::this_thread::sleep_for(150ms);  // a second "closed" would have come by now
  EXPECT_EQ(s.events->events(), std::vector<json>{kClosedZero});
}

TEST_F(SerialCommands, AWriteDuringABreakWaitsForIt) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  auto s = open(save_host(pair.near()));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  auto brk = std::make_shared<RecordingPort>();
  auto typed = std::make_shared<RecordingPort>();
  const auto start = std::chrono::steady_clock::now();
  // Both commands are sent without waiting for an answer, so the write arrives while the break is
  // still being held.
  dispatcher.dispatch("serial_break", {{"sessionId", s.id()}}, brk);
  dispatcher.dispatch("serial_write", {{"sessionId", s.id()}, {"data", "x"}}, typed);
  ASSERT_TRUE(pair.far_has(1));
  const auto arrived = std::chrono::steady_clock::now() - start;
  auto brk_answer = brk->wait(10s);
  ASSERT_TRUE(brk_answer && brk_answer->ok);
  // The time runs from before the break was sent. A write that did not wait would reach the device
  // well before 300 ms.
  EXPECT_GE(arrived, 300ms);
  auto typed_answer = typed->wait(10s);
  ASSERT_TRUE(typed_answer && typed_answer->ok);
  // The break adds no byte of its own at the far end, and "x" is delivered once.
  EXPECT_EQ(pair.far_received(), "x");
}

// A host's port name must not open whatever file it names.
TEST_F(SerialCommands, OnlyTerminalDevicesOpen) {
  test::TempDir dir;
  const auto file = dir.path() / "notes.txt";
  test::write_file(file, "keep me\n");
  struct Case {
    std::string port, message;
  };
  // The first two exist but are no terminals, a regular file and a device; the third is a path
  // with nothing behind it and gets the message about an unplugged device.
  const Case cases[] = {
      {file.string(), "Не вдалося відкрити " + file.string() + ": це не serial-порт"},
      {"/dev/null", "Не вдалося відкрити /dev/null: це не serial-порт"},
      {"/dev/ttyUSB99", "Порт /dev/ttyUSB99 не знайдено — пристрій від'єднано?"},
  };
  for (const Case& c : cases) {
    auto s = open(save_host(c.port));
    ASSERT_FALSE(s.answer.ok) << c.port;
    EXPECT_EQ(s.answer.value, (json{{"kind", "connection"}, {"message", c.message}}));
    // An open that fails answers with its error alone; a "closed" would speak of a session that
    // did not start.
    EXPECT_TRUE(s.events->events().empty());
  }
  opened.clear();
  EXPECT_EQ(test::read_file(file), "keep me\n");
  EXPECT_TRUE(states.get<SessionRegistry>()->ids().empty());
}

TEST_F(SerialCommands, APortThatLeavesTheListEnds) {
  // The name must equal the entry made in the sysfs tree below, since the port list joins the two
  // by name.
  SocatPtyPair pair("ttyUSB7");
  ASSERT_TRUE(pair.started());
  // A sysfs tree that shows the socat end as a USB adapter, until it is unplugged.
  test::TempDir sys;
  const auto usb = sys.path() / "devices" / "usb1" / "1-1";
  // Follows the layout of the real tree: the tty's "device" link leads to the interface directory
  // 1-1:1.0, and the vendor and product numbers lie one level above, in 1-1.
  std::filesystem::create_directories(usb / "1-1:1.0" / "tty" / "ttyUSB7");
  test::write_file(usb / "idVendor", "0403\n");
  test::write_file(usb / "idProduct", "6001\n");
  std::filesystem::create_symlink(usb / "1-1:1.0", usb / "1-1:1.0" / "tty" / "ttyUSB7" / "device");
  std::filesystem::create_directories(sys.path() / "class" / "tty");
  std::filesystem::create_symlink(usb / "1-1:1.0" / "tty" / "ttyUSB7",
                                  sys.path() / "class" / "tty" / "ttyUSB7");
  // Gives the serial code these directories in place of the system's own. It has to happen before
  // the ports are listed or opened.
  states.place(std::make_shared<SerialSystem>(SerialSystem{sys.path(), pair.dir()}));

  auto listed = call("serial_ports");
  ASSERT_TRUE(listed.ok);
  // The label is made from the two id files without their line ends, and the name is the full path
  // that a host stores.
  EXPECT_EQ(listed.value, (json::array({{{"name", pair.near().string()}, {"label", "USB 0403:6001"}}})));

  auto s = open(save_host(pair.near()));
  ASSERT_TRUE(s.answer.ok) << s.answer.value;
  std::this_thread::sleep_for(2500ms);  // a presence check passes while the port is listed
  EXPECT_TRUE(s.events->events().empty());
  // Only the link goes; socat still runs and the pty stays open. Reading the port gives no sign of
  // an end, so the session can end only because the port left the list.
  std::filesystem::remove(sys.path() / "class" / "tty" / "ttyUSB7");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return !s.events->events().empty(); }, 10s));
  // Leaves room for the presence check's own interval, which is slower than noticing a hang-up,
  // where the limit above is 500 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(s.events->events(), std::vector<json>{kClosedNull});
}

TEST_F(SerialCommands, LockedAndWrongHosts) {
  SocatPtyPair pair;
  ASSERT_TRUE(pair.started());
  auto s = open(save_host(pair.near()));
  ASSERT_TRUE(s.answer.ok);
  const json locked = {{"kind", "invalid"}, {"message", "Zarn заблоковано"}};
  // Saved before the lock is set. No device is made at this path, so the "locked" answer also
  // shows that the lock is looked at before the port.
  const std::string other = save_host(pair.dir() / "other");
  APP_LOCKED = true;
  EXPECT_EQ(open(other).answer.value, locked);
  EXPECT_EQ(write(s.id(), "x").value, locked);
  EXPECT_EQ(call("serial_break", {{"sessionId", s.id()}}).value, locked);
  // Listing ports and closing a session still work under the lock, so a session that is already
  // open can be ended.
  EXPECT_TRUE(call("serial_ports").ok);
  EXPECT_TRUE(call("serial_close", {{"sessionId", s.id()}}).ok);
  APP_LOCKED = false;
  ASSERT_TRUE(eventually([&] { return s.events->events() == std::vector<json>{kClosedZero}; }));

  // An existing host of another kind gives "invalid", while an id that no host has gives
  // "not_found".
  json telnet = {{"name", "t"},        {"hostname", "127.0.0.1"}, {"port", 23},      {"username", ""},
                 {"color", "#7aa2f7"}, {"auth_type", "password"}, {"kind", "telnet"}};
  const std::string telnet_id = call("save_host", {{"input", telnet}}).value["id"];
  EXPECT_EQ(open(telnet_id).answer.value, (json{{"kind", "invalid"}, {"message", "Це не serial-порт"}}));
  EXPECT_EQ(open("00000000-0000-4000-8000-000000000000").answer.value["kind"], "not_found");
  EXPECT_EQ(write("serial-nope", "x").value, (json{{"kind", "not_found"}, {"what", "сесію"}}));
  opened.clear();
}

TEST(SerialLine, StoredValuesOutsideTheRangesOpenWithDefaults) {
  SerialConfig c;
  // Four data bits lie below the accepted range and nine, tried further down, above it; both give
  // 8. Five is inside and stays.
  c.data_bits = 4;
  c.stop_bits = 3;
  c.parity = "mark";
  // A valid value among bad ones: each setting falls back by itself, and hardware flow control
  // must survive the defaults around it.
  c.flow = "hardware";
  auto line = serial_line_of(c);
  EXPECT_EQ(line.data_bits, 8);
  EXPECT_EQ(line.stop_bits, 1);
  EXPECT_EQ(line.parity, platform::SerialParity::none);
  EXPECT_EQ(line.flow, platform::SerialFlow::hardware);
  c.data_bits = 9;
  EXPECT_EQ(serial_line_of(c).data_bits, 8);
  c.data_bits = 5;
  c.stop_bits = 2;
  EXPECT_EQ(serial_line_of(c).data_bits, 5);
  EXPECT_EQ(serial_line_of(c).stop_bits, 2);
}

}  // namespace
}  // namespace zarn
