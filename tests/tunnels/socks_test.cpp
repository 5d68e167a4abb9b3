// The SOCKS handshake of a dynamic tunnel over a real loopback connection: request bytes in,
// reply bytes and the outcome out, fed whole, split at every offset and a byte at a time; what
// the client sends behind its request stays unread; the time limit against stalling clients.
#include "tunnels/socks.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "support/eventually.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;
using boost::system::error_code;

// "05 01 00" -> the three bytes.
std::string hex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

std::string shown(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

const std::string kChosen = hex("05 00");
const std::string kV5Greeting = hex("05 01 00");
const std::string kV5Tail = hex("00 01 00 00 00 00 00 00");
const std::string kAuthWanted =
    "SOCKS5: програма хоче автентифікацію — не потрібна, тунель лише для цього ПК";
const std::string kClosedEarly = "SOCKS: програма закрила з'єднання посеред запиту";
const std::string kTooLong = "SOCKS4: задовге поле";

using Outcome = std::variant<SocksTarget, std::string>;  // the target, or the refusal's text

struct Row {
  const char* name;
  std::string request;  // exactly what the handshake must read
  std::string reply;    // everything it writes
  Outcome outcome;
  std::string tail = "";  // sent behind the request; must stay on the socket
  bool closes = false;    // the client ends its side after the request
};

std::string v5_connect(std::string_view address_hex, std::string_view port_hex) {
  return kV5Greeting + hex("05 01 00") + hex(address_hex) + hex(port_hex);
}
std::string v5_name(std::string_view command_hex, const std::string& name) {
  return kV5Greeting + hex("05") + hex(command_hex) + hex("00 03") + static_cast<char>(name.size()) + name;
}
std::string v4(std::string_view command_hex, std::string_view port_ip_hex, const std::string& user) {
  return hex("04") + hex(command_hex) + hex(port_ip_hex) + user + '\0';
}

std::vector<Row> rows() {
  const std::string http = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string u255(255, 'u'), u256(256, 'u');
  return {
      {"v5 IPv4", v5_connect("01 7f 00 00 01", "1f 90"), kChosen, SocksTarget{"127.0.0.1", 8080, 5}, http},
      {"v5 methods 00 and 02", hex("05 02 02 00 05 01 00 01 0a 00 00 05 00 50"), kChosen,
       SocksTarget{"10.0.0.5", 80, 5}},
      {"v5 only user and password", hex("05 01 02"), hex("05 ff"), kAuthWanted, hex("05 01 00 01")},
      {"v5 no methods", hex("05 00"), hex("05 ff"), kAuthWanted},
      {"v5 name kept as sent", v5_name("01", "Db.Internal.") + hex("15 38"), kChosen,
       SocksTarget{"Db.Internal.", 5432, 5}, http},
      {"v5 UTF-8 name", v5_name("01", "пошта.укр") + hex("01 bb"), kChosen, SocksTarget{"пошта.укр", 443, 5}},
      {"v5 name not UTF-8", v5_name("01", "\xff\xfe"), kChosen, "SOCKS5: ім'я хоста не UTF-8", hex("00 50")},
      {"v5 empty name", v5_name("01", "") + hex("00 50"), kChosen, "SOCKS5: порожня адреса"},
      {"v5 IPv6 loopback", v5_connect("04 00000000000000000000000000000001", "00 16"), kChosen,
       SocksTarget{"::1", 22, 5}},
      {"v5 IPv6 longest zero run", v5_connect("04 20010000000000010000000000000001", "00 16"), kChosen,
       SocksTarget{"2001:0:0:1::1", 22, 5}},
      {"v5 IPv6 lone zero group", v5_connect("04 20010db8000000010001000100010001", "00 16"), kChosen,
       SocksTarget{"2001:db8:0:1:1:1:1:1", 22, 5}},
      {"v5 IPv4-mapped", v5_connect("04 00000000000000000000ffffc0000201", "00 16"), kChosen,
       SocksTarget{"::ffff:192.0.2.1", 22, 5}},
      {"v5 request with version 4", kV5Greeting + hex("04 01 00 01"), kChosen, "SOCKS5: зламаний запит",
       hex("7f 00 00 01 00 50")},
      {"v5 address type 5", kV5Greeting + hex("05 01 00 05"), kChosen + hex("05 08") + kV5Tail,
       "SOCKS5: невідомий тип адреси", hex("00 50")},
      {"v5 UDP ASSOCIATE", kV5Greeting + hex("05 03 00 01 00 00 00 00 00 00"),
       kChosen + hex("05 07") + kV5Tail, "SOCKS5: підтримується лише CONNECT"},
      {"v5 BIND", v5_name("02", "example.com") + hex("00 50"), kChosen + hex("05 07") + kV5Tail,
       "SOCKS5: підтримується лише CONNECT"},
      // The command counts only after the address: an empty one is no CONNECT's problem here.
      {"v5 UDP ASSOCIATE, empty name", v5_name("03", "") + hex("00 00"), kChosen + hex("05 07") + kV5Tail,
       "SOCKS5: підтримується лише CONNECT"},
      {"v5 closed in the greeting", hex("05 02 00"), "", kClosedEarly, "", true},
      {"v5 closed in the name", v5_name("01", "example.com").substr(0, 12), kChosen, kClosedEarly, "", true},
      {"v4", v4("01", "00 50 7f 00 00 01", "ann"), "", SocksTarget{"127.0.0.1", 80, 4}, http},
      {"v4a", v4("01", "01 bb 00 00 00 01", "") + "example.com" + '\0', "",
       SocksTarget{"example.com", 443, 4}, http},
      // 0.0.0.0 is an ordinary address: no host name is read after the user id.
      {"v4 address 0.0.0.0", v4("01", "00 50 00 00 00 00", "ann"), "", SocksTarget{"0.0.0.0", 80, 4},
       "example.com" + std::string(1, '\0')},
      {"v4 user id of 255", v4("01", "00 50 7f 00 00 01", u255), "", SocksTarget{"127.0.0.1", 80, 4}},
      {"v4 user id of 256", hex("04 01 00 50 7f 00 00 01") + u256, "", kTooLong, std::string(1, '\0')},
      {"v4a name of 256", v4("01", "00 50 00 00 00 07", "") + u256, "", kTooLong, std::string(1, '\0')},
      {"v4a name not UTF-8", v4("01", "00 50 00 00 00 07", "") + "\xc3\x28" + '\0', "",
       "SOCKS4a: ім'я хоста не UTF-8"},
      {"v4 BIND", v4("02", "00 50 00 00 00 07", "ann") + "example.com" + '\0', hex("00 5b 00 00 00 00 00 00"),
       "SOCKS4: підтримується лише CONNECT"},
      {"v4 closed in the user id", hex("04 01 00 50 7f 00 00 01") + "an", "", kClosedEarly, "", true},
      {"HTTP", "G", "", "Це не SOCKS-запит (тунель SOCKS — вкажіть його в програмі як проксі SOCKS5)",
       "ET / HTTP/1.1\r\n"},
  };
}

asio::awaitable<void> serve_into(tcp::socket& socket, std::chrono::milliseconds limit,
                                 std::optional<std::optional<SocksResult>>& out) {
  out = co_await socks_serve_within(socket, limit);
}

// A handshake on one io_context that the test thread runs step by step, so a part is written
// only once the handshake has taken everything before it.
class Handshake {
 public:
  explicit Handshake(std::chrono::milliseconds limit = 30s) {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client_.connect(acceptor.local_endpoint());
    // Each part goes out when it is written, not when the last one was acknowledged.
    client_.set_option(tcp::no_delay(true));
    acceptor.accept(server_);
    asio::co_spawn(io_, serve_into(server_, limit, result_), asio::detached);
  }

  // Runs what is ready until `done` holds.
  template <typename Pred>
  bool run_until(Pred done, std::chrono::milliseconds limit = 10s) {
    return test::eventually(
        [&] {
          io_.poll();
          return done();
        },
        limit, 1ms);
  }
  void write(const std::string& part) {
    error_code ec;
    asio::write(client_, asio::buffer(part), ec);
  }
  void send(const std::string& part) {
    write(part);
    error_code ec;
    run_until([&] { return finished() || server_.available(ec) == 0; });
  }
  void close_sending() { client_.shutdown(tcp::socket::shutdown_send); }
  bool finished() const { return result_.has_value(); }
  const std::optional<SocksResult>& result() const { return *result_; }
  // Everything the handshake wrote, once `expected` bytes came (or a while passed).
  std::string replies(std::size_t expected) { return arrived(client_, expected); }
  // What the handshake left unread, likewise.
  std::string unread(std::size_t expected) {
    return server_.is_open() ? arrived(server_, expected) : std::string();
  }
  bool server_open() const { return server_.is_open(); }
  static std::string arrived(tcp::socket& socket, std::size_t expected) {
    error_code ec;
    test::eventually([&] { return socket.available(ec) >= expected; }, 2s, 1ms);
    std::string got(socket.available(ec), '\0');
    if (!got.empty()) asio::read(socket, asio::buffer(got), ec);
    return got;
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  tcp::socket client_{io_};
  tcp::socket server_{io_};
  std::optional<std::optional<SocksResult>> result_;
};

void expect_row(const Row& row, const std::vector<std::string>& parts) {
  Handshake h;
  for (const auto& part : parts) h.send(part);
  if (row.closes) h.close_sending();
  ASSERT_TRUE(h.run_until([&] { return h.finished(); })) << "the handshake never ended";
  ASSERT_TRUE(h.result().has_value()) << "cut off by the time limit";
  const SocksResult& got = *h.result();
  if (const auto* want = std::get_if<SocksTarget>(&row.outcome)) {
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(got->host, want->host);
    EXPECT_EQ(got->port, want->port);
    EXPECT_EQ(got->version, want->version);
  } else {
    ASSERT_FALSE(got.has_value()) << got->host;
    EXPECT_EQ(got.error().text, std::get<std::string>(row.outcome));
  }
  EXPECT_EQ(shown(h.replies(row.reply.size())), shown(row.reply));
  EXPECT_EQ(shown(h.unread(row.tail.size())), shown(row.tail));
}

TEST(SocksServe, AnswersEachRequestWholeSplitAnywhereAndByteByByte) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const std::string all = row.request + row.tail;
    {
      SCOPED_TRACE("whole");
      expect_row(row, {all});
    }
    for (std::size_t at = 1; at < all.size(); ++at) {
      SCOPED_TRACE("split at " + std::to_string(at));
      expect_row(row, {all.substr(0, at), all.substr(at)});
    }
    std::vector<std::string> bytes;
    for (char c : all) bytes.emplace_back(1, c);
    SCOPED_TRACE("byte by byte");
    expect_row(row, bytes);
  }
}

// A client that connects and stalls, or sends only part of its request, is cut off at the limit
// with nothing more written and its socket closed.
TEST(SocksServe, AStalledHandshakeIsCutOffAtTheLimit) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"silent", ""},
      {"greeting only", kV5Greeting},
      {"half a request", kV5Greeting + hex("05 01 00 03 0b") + "exam"},
      {"SOCKS4 without the end of its user id", hex("04 01 00 50 7f 00 00 01") + "ann"},
  };
  for (const auto& [name, sent] : cases) {
    SCOPED_TRACE(name);
    Handshake h(200ms);
    if (!sent.empty()) h.send(sent);
    ASSERT_TRUE(h.run_until([&] { return h.finished(); }));
    EXPECT_FALSE(h.result().has_value());
    EXPECT_FALSE(h.server_open());
    const std::string reply = sent.size() > 2 && sent[0] == 5 ? kChosen : "";
    EXPECT_EQ(shown(h.replies(reply.size())), shown(reply));
  }
}

// The limit is for the whole handshake: a client that sends a byte now and then, each well
// before the limit, is still cut off.
TEST(SocksServe, TheLimitCoversTheWholeHandshake) {
  Handshake h(400ms);
  const std::string request = v5_connect("01 7f 00 00 01", "00 50");
  asio::steady_timer pace(h.io());
  std::size_t sent = 0;
  std::function<void()> next = [&] {
    if (h.finished() || sent == request.size()) return;
    h.write(request.substr(sent++, 1));
    pace.expires_after(150ms);
    pace.async_wait([&](error_code ec) {
      if (!ec) next();
    });
  };
  next();
  ASSERT_TRUE(h.run_until([&] { return h.finished(); }));
  EXPECT_FALSE(h.result().has_value());
  EXPECT_LT(sent, request.size());
  pace.cancel();
  h.io().poll();
}

TEST(SocksReply, HasTheFixedBytesOfEachOutcome) {
  const std::vector<std::tuple<int, SocksOutcome, std::string>> cases = {
      {5, SocksOutcome::opened, "05 00 00 01 00 00 00 00 00 00"},
      {5, SocksOutcome::no_link, "05 01 00 01 00 00 00 00 00 00"},
      {5, SocksOutcome::open_failed, "05 04 00 01 00 00 00 00 00 00"},
      {4, SocksOutcome::opened, "00 5a 00 00 00 00 00 00"},
      {4, SocksOutcome::no_link, "00 5b 00 00 00 00 00 00"},
      {4, SocksOutcome::open_failed, "00 5b 00 00 00 00 00 00"},
  };
  for (const auto& [version, outcome, bytes] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(shown(socks_reply(version, outcome)), bytes);
  }
}

}  // namespace
}  // namespace zarn
