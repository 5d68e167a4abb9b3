/*
 * Runs one open serial port as a terminal session. A detached thread reads the port in short
 * slices and posts each chunk to the strand, where the output takes it; writes, breaks and the
 * ending run on that strand too. page_mutex_ guards the pause flag and the count of posted chunks,
 * which hold the reader back when the page is slow. close and stop only set flags: the reader
 * notices, leaves its loop and posts finish, which closes the port and reports the end once.
 */
#include "serial/serial_session.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/threads.hpp"
#include "sessions/session_event.hpp"

namespace zarn {
namespace {

using namespace std::chrono_literals;
using platform::SerialError;
using platform::SerialRead;

constexpr std::size_t kSerialReadBuffer = 4096;
// Chunks handed to the strand and not yet taken there: the reader stops at this many.
constexpr int kInFlight = 4;
// A write that makes no progress this long (flow control holding it) fails.
constexpr auto kStalled = 2s;

std::span<const unsigned char> as_bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

}  // namespace

platform::SerialLine serial_line_of(const SerialConfig& c) {
  platform::SerialLine line;
  line.baud = c.baud;
  // Values out of range fall back instead of failing: data_bits 9 or 4 becomes 8, stop_bits 3
  // becomes 1, and an unknown parity or flow text means none.
  line.data_bits = c.data_bits >= 5 && c.data_bits <= 7 ? c.data_bits : 8;
  line.parity = c.parity == "odd"    ? platform::SerialParity::odd
                : c.parity == "even" ? platform::SerialParity::even
                                     : platform::SerialParity::none;
  line.stop_bits = c.stop_bits == 2 ? 2 : 1;
  line.flow = c.flow == "software"   ? platform::SerialFlow::software
              : c.flow == "hardware" ? platform::SerialFlow::hardware
                                     : platform::SerialFlow::none;
  return line;
}

std::string serial_enter_map(std::string_view data, std::string_view enter) {
  if (enter != "crlf" && enter != "lf") return std::string(data);
  std::string out;
  out.reserve(data.size() + 8);
  for (char c : data) {
    if (c != '\r')
      out.push_back(c);
    else if (enter == "lf")
      out.push_back('\n');
    else
      out.append("\r\n");
  }
  return out;
}

std::string serial_local_echo(std::string_view data) {
  std::string out;
  // Arrow and function keys arrive as a sequence starting with ESC; echoing "\x1b[A" would move
  // the cursor instead of showing text.
  if (data.empty() || data.front() == '\x1b') return out;
  for (char ch : data) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass the c >= 32 test; as a signed char they
    // would be negative and get lost.
    const auto c = static_cast<unsigned char>(ch);
    if (c == 8 || c == 127)
      out.append("\b \b");
    else if (c == '\t')
      out.push_back('\t');
    else if (c == '\r')
      out.append("\r\n");
    else if (c >= 32)
      out.push_back(ch);
  }
  return out;
}

std::string serial_open_error_text(const std::string& port, const SerialError& e) {
  switch (e.kind) {
    case SerialError::Kind::not_found:
      return "Порт " + port + " не знайдено — пристрій від'єднано?";
    case SerialError::Kind::busy:
      return "Порт " + port + " зайнятий іншою програмою або немає доступу";
    case SerialError::Kind::unsupported:
      return "Порт " + port + " не підтримує ці налаштування (" + e.text + ")";
    case SerialError::Kind::not_a_tty:
      return "Не вдалося відкрити " + port + ": це не serial-порт";
    case SerialError::Kind::other:
      break;
  }
  return "Не вдалося відкрити " + port + ": " + e.text;
}

SerialConnection::SerialConnection(asio::any_io_executor executor, SerialOpen params, Sinks sinks,
                                   FlowControl flow)
    : strand_(asio::make_strand(executor)),
      params_(std::move(params)),
      sinks_(std::move(sinks)),
      output_(TerminalOutput::create(strand_, {sinks_.on_data, sinks_.log, sinks_.detect}, flow)) {}

std::expected<std::shared_ptr<SerialConnection>, std::string> SerialConnection::open(
    asio::any_io_executor executor, SerialOpen params, Sinks sinks, FlowControl flow) {
  const std::string name = params.port_name;
  auto port = platform::SerialPort::open(name, params.line);
  if (!port) return std::unexpected(serial_open_error_text(name, port.error()));
  auto reader = port->clone();
  if (!reader) return std::unexpected(serial_open_error_text(name, reader.error()));
  // Only a port the list showed at the start can be missed from it later: a port typed by
  // path (a pty, a socat link) ends by its hang-up alone.
  const auto listed = serial_port_list(params.system);
  const bool watch =
      std::any_of(listed.begin(), listed.end(), [&](const SerialPortInfo& p) { return p.name == name; });

  std::shared_ptr<SerialConnection> c(
      new SerialConnection(executor, std::move(params), std::move(sinks), flow));
  c->port_ = std::move(*port);
  // The connection owns the output and the output keeps these callbacks, so a strong pointer here
  // would form a cycle that frees neither.
  std::weak_ptr<SerialConnection> weak = c;
  c->output_->set_reader({
      .resume =
          [weak] {
            if (auto s = weak.lock()) {
              std::lock_guard l(s->page_mutex_);
              s->paused_ = false;
              s->page_cv_.notify_all();
            }
          },
      // The page could not take the output: the session ends rather than run on unseen.
      .failed =
          [weak](const std::string&) {
            if (auto s = weak.lock()) s->stop();
          },
  });
  // The captured c keeps the connection alive until reader_main returns. The shared_ptr lets the
  // lambda be copied without copying the port.
  auto body = [c, reader = std::make_shared<platform::SerialPort>(std::move(*reader)), watch]() mutable {
    c->reader_main(std::move(*reader), watch);
  };
  if (auto started = platform::spawn_thread("zarn-serial-" + name, 0, platform::ThreadMode::detached, body);
      !started) {
    // Without a reader nobody posts finish, so the port is closed here, and neither on_end nor the
    // closed event is sent.
    c->port_.close();
    return std::unexpected("Не вдалося запустити читання порту: " + started.error());
  }
  return c;
}

bool SerialConnection::wait_for_page() {
  std::unique_lock l(page_mutex_);
  while ((paused_ || in_flight_ >= kInFlight) && !stop_) {
    state_ = TerminalState::waiting;
    // close and stop set stop_ without this mutex, so their notice can fall between the test and
    // the wait; the timeout limits that delay to one slice.
    page_cv_.wait_for(l, kReadSlice);
  }
  if (!stop_) state_ = TerminalState::open;
  return !stop_;
}

void SerialConnection::reader_main(platform::SerialPort reader, bool watch_presence) {
  std::array<unsigned char, kSerialReadBuffer> buffer;
  auto checked = std::chrono::steady_clock::now();
  auto self = shared_from_this();
  while (!stop_ && wait_for_page()) {
    const SerialRead r = reader.read(buffer, kReadSlice);
    if (r.what == SerialRead::What::gone) {
      lost_ = true;
      break;
    }
    if (r.what == SerialRead::What::data) {
      checked = std::chrono::steady_clock::now();
      {
        std::lock_guard l(page_mutex_);
        // Counted before the post, or the strand could take the chunk and count it down first.
        // With kInFlight at 4, at most 4 * 4096 = 16384 bytes wait there.
        ++in_flight_;
      }
      asio::post(strand_, [self, chunk = std::vector<unsigned char>(buffer.begin(), buffer.begin() + r.n)] {
        const bool more = self->output_->accept(chunk);
        std::lock_guard l(self->page_mutex_);
        --self->in_flight_;
        if (!more) self->paused_ = true;
        self->page_cv_.notify_all();
      });
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (watch_presence && now - checked > kPresenceEvery) {
      checked = now;
      const auto listed = serial_port_list(params_.system);
      if (std::none_of(listed.begin(), listed.end(),
                       [&](const SerialPortInfo& p) { return p.name == params_.port_name; })) {
        lost_ = true;
        break;
      }
    }
  }
  reader.close();
  // Status 0 stands for an orderly close. A vanished device or a call to stop leaves lost_ set and
  // gives no status, even if close was called as well.
  const std::optional<std::uint32_t> status =
      stop_ && !lost_ ? std::optional<std::uint32_t>(0) : std::optional<std::uint32_t>();
  // Posted behind every chunk, and the strand runs them in order, so the last data reaches the
  // output before it closes.
  asio::post(strand_, [self, status] { self->finish(status); });
}

// Strand: what is batched goes out first, then the log ends, the port closes (so a reconnect
// can take it at once), the entry goes, and "closed".
void SerialConnection::finish(std::optional<std::uint32_t> exit_status) {
  if (finished_) return;
  finished_ = true;
  state_ = TerminalState::ended;
  output_->close();
  port_.close();
  // Their timers never expire, so without this the waiting coroutines would sleep on; once woken
  // they find finished_ set and stop waiting.
  for (auto& waiter : port_waiters_) waiter->cancel();
  reader_done_ = true;
  if (sinks_.on_end) {
    auto on_end = std::move(sinks_.on_end);
    on_end();
  }
  if (sinks_.on_event) sinks_.on_event->send(session_closed_event(exit_status));
}

asio::awaitable<void> SerialConnection::lock_port() {
  // Works as a mutex for coroutines: send_all and do_break suspend midway, and without it a second
  // write could mix its bytes into the first. All of this runs on the strand, so a plain flag is
  // enough. Cancelling the timer is the wake-up. The flag is tested again after waking because
  // another coroutine may have taken the port in between.
  while (port_busy_ && !finished_) {
    auto waiter = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
    port_waiters_.push_back(waiter);
    boost::system::error_code ignored;
    co_await waiter->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  port_busy_ = true;
}

void SerialConnection::unlock_port() {
  port_busy_ = false;
  if (port_waiters_.empty()) return;
  port_waiters_.front()->cancel();
  port_waiters_.pop_front();
}

asio::awaitable<void> SerialConnection::pause(std::chrono::milliseconds d) {
  asio::steady_timer t(strand_, d);
  boost::system::error_code ignored;
  co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

asio::awaitable<std::expected<void, std::string>> SerialConnection::send_all(std::string bytes) {
  auto progress = std::chrono::steady_clock::now();
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (finished_) co_return std::unexpected(std::string("порт закрито"));
    auto n = port_.write_some(as_bytes(bytes).subspan(at));
    if (!n) co_return std::unexpected(n.error());
    at += *n;
    const auto now = std::chrono::steady_clock::now();
    if (*n > 0) {
      progress = now;
      continue;
    }
    // Any accepted byte restarts this period, so a long write over a slow line doesn't fail while
    // it still moves.
    if (now - progress > kStalled) co_return std::unexpected(std::string("пристрій не приймає дані"));
    co_await pause(5ms);
  }
  // Flushed means on the wire, not in the driver: a deadline from the rate instead of tcdrain,
  // which a stopped flow would hold forever.
  const auto limit =
      std::chrono::steady_clock::now() + 1s +
      std::chrono::milliseconds(bytes.size() * 11 * 1000 / std::max<std::uint32_t>(params_.line.baud, 1));
  // The limit for 960 bytes at 9600 baud is 960 * 11 * 1000 / 9600 = 1100 ms plus the fixed
  // second, 2.1 s in all. The divisor is at least 1, so a rate of 0 can't divide by zero.
  for (;;) {
    if (finished_) co_return std::unexpected(std::string("порт закрито"));
    auto queued = port_.output_queued();
    if (!queued) co_return std::unexpected(queued.error());
    if (*queued == 0) break;
    if (std::chrono::steady_clock::now() > limit)
      co_return std::unexpected(std::string("пристрій не приймає дані"));
    co_await pause(2ms);
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> SerialConnection::do_write(std::string bytes) {
  auto self = shared_from_this();
  if (bytes.empty()) co_return std::expected<void, std::string>{};
  co_await lock_port();
  auto sent = co_await send_all(serial_enter_map(bytes, params_.enter));
  unlock_port();
  if (!sent) co_return std::unexpected("Не вдалося надіслати в " + params_.port_name + ": " + sent.error());
  if (params_.local_echo && !finished_) {
    // Made from the bytes as typed, not from the mapped ones, since the echo turns '\r' into a
    // line break itself.
    const std::string echo = serial_local_echo(bytes);
    // Logged, seen by detection and shown like the device's own output.
    if (!echo.empty()) output_->accept(as_bytes(echo));
  }
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> SerialConnection::do_break() {
  auto self = shared_from_this();
  co_await lock_port();
  std::expected<void, std::string> done = port_.break_on();
  // The port stays locked through the pause, so no write's bytes go out during the break. If
  // break_on fails, there is nothing to switch off.
  if (done) {
    co_await pause(kBreak);
    done = port_.break_off();
  }
  unlock_port();
  if (!done) co_return std::unexpected("Break не вдався: " + done.error());
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> SerialConnection::write(std::string bytes) {
  // The task owns the bytes, and its body starts only when co_spawn runs it on the strand, where
  // port_ and its flags are used.
  auto task = do_write(std::move(bytes));
  co_return co_await asio::co_spawn(strand_, std::move(task), asio::use_awaitable);
}

asio::awaitable<std::expected<void, std::string>> SerialConnection::resize(std::uint32_t, std::uint32_t) {
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> SerialConnection::special(TerminalSpecial) {
  auto task = do_break();
  co_return co_await asio::co_spawn(strand_, std::move(task), asio::use_awaitable);
}

void SerialConnection::close() {
  stop_ = true;
  page_cv_.notify_all();
}

void SerialConnection::stop() {
  // Set before stop_, since the reader may leave as soon as it sees stop_ and would otherwise
  // report status 0.
  lost_ = true;
  stop_ = true;
  page_cv_.notify_all();
}

}  // namespace zarn
