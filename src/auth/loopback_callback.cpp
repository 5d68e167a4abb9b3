// The loopback listener of the browser sign-in. Everything of one wait runs on a strand of its
// own: the accept loop, the time limits and the cancel, so whichever ends the wait first does
// so alone.
#include "auth/loopback_callback.hpp"

#include <cstring>
#include <optional>

#include "util/text.hpp"

namespace zarn {
namespace {

using asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// Bytes of a request line the wait reads at most; the rest of a longer one is never looked at.
constexpr std::size_t kRequestLineMax = 8192;
// What is read after the reply, so that unread headers do not turn the close into a reset that
// could cost the browser the page; the connection's limit still bounds it.
constexpr std::size_t kDrainMax = 64 * 1024;

// Pages for the browser, not texts of the program: both languages stand in them side by side.
constexpr std::string_view kSuccessPage =
    R"(<!DOCTYPE html><html lang="uk"><head><meta charset="utf-8"><title>Zarn</title></head>)"
    R"(<body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center;)"
    R"(font-family:Segoe UI,system-ui,sans-serif;background:#1a1b26;color:#c0caf5">)"
    R"(<div style="text-align:center"><div style="font-size:42px">✓</div>)"
    R"(<h2 style="margin:8px 0">Signed in · Вхід виконано</h2>)"
    R"(<p style="color:#737aa2">You can close this tab and return to Zarn.<br>)"
    R"(Можна закрити цю вкладку й повернутися до Zarn.</p></div></body></html>)";

constexpr std::string_view kFailurePage =
    R"(<!DOCTYPE html><html lang="uk"><head><meta charset="utf-8"><title>Zarn</title></head>)"
    R"(<body style="margin:0;height:100vh;display:flex;align-items:center;justify-content:center;)"
    R"(font-family:Segoe UI,system-ui,sans-serif;background:#1a1b26;color:#f7768e">)"
    R"(<div style="text-align:center"><h2>Sign-in failed · Вхід не вдався</h2>)"
    R"(<p style="color:#737aa2">Return to Zarn and try again.<br>)"
    R"(Поверніться до Zarn і спробуйте ще раз.</p></div></body></html>)";

std::string form_component_decode(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  return percent_decode_text(spaced);
}

// The target of a request line: its second run of characters that are not white space.
std::string_view request_target(std::string_view line) {
  std::size_t i = 0;
  std::size_t run = 0;
  while (i < line.size()) {
    const std::size_t len = utf8_char_length(line, i);
    if (white_space_at(line, i, len)) {
      i += len;
      continue;
    }
    const std::size_t start = i;
    while (i < line.size()) {
      const std::size_t l = utf8_char_length(line, i);
      if (white_space_at(line, i, l)) break;
      i += l;
    }
    if (++run == 2) return line.substr(start, i - start);
  }
  return {};
}

// One wait's shared part: the limit's timer and the cancel end it through here, on the strand.
struct CallbackRace {
  explicit CallbackRace(asio::strand<asio::any_io_executor> s, tcp::acceptor& l)
      : strand(std::move(s)), listener(l) {}

  void end(CallbackEnd why) {
    if (finished || ended) return;
    ended = std::move(why);
    ErrorCode ignored;
    listener.close(ignored);
    if (peer) peer->close(ignored);
  }

  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor& listener;            // only while not finished
  std::shared_ptr<tcp::socket> peer;  // the connection being served
  std::optional<CallbackEnd> ended;   // by the limit or the cancel
  bool finished = false;              // the wait returned: nothing above is touched again
};

// Closes a connection that is still being served when its limit passes.
struct ConnectionDeadline {
  bool done = false;
};

// The request of one connection, up to its first line feed (or 8192 bytes, or the peer's end
// of sending), answered; the wait's outcome when it ends the wait. Nothing for a connection
// that fails or overstays its limit.
asio::awaitable<std::optional<std::expected<std::string, CallbackEnd>>> callback_serve(
    std::shared_ptr<tcp::socket> peer, const std::string& expected_state, std::chrono::milliseconds limit) {
  auto deadline = std::make_shared<ConnectionDeadline>();
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  timer.async_wait([peer, deadline](const ErrorCode& ec) {
    if (ec || deadline->done) return;
    ErrorCode ignored;
    peer->close(ignored);
  });
  struct Finish {
    std::shared_ptr<ConnectionDeadline> deadline;
    asio::steady_timer& timer;
    ~Finish() {
      deadline->done = true;
      timer.cancel();
    }
  } finish{deadline, timer};

  std::string bytes(kRequestLineMax, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    ErrorCode ec;
    const std::size_t n =
        co_await peer->async_read_some(asio::buffer(bytes.data() + have, bytes.size() - have),
                                       asio::redirect_error(asio::use_awaitable, ec));
    const bool line_ends = n > 0 && std::memchr(bytes.data() + have, '\n', n) != nullptr;
    have += n;
    if (line_ends) break;
    if (ec) {
      // A peer that stopped sending after part of a line still gets its answer; a failed or
      // closed connection, or one that sent nothing, is dropped.
      if (ec != asio::error::eof || have == 0 || !peer->is_open()) co_return std::nullopt;
      break;
    }
  }
  auto verdict = callback_verdict(std::string_view(bytes.data(), have), expected_state);
  co_await callback_reply_write(*peer, verdict.page);
  std::size_t drained = 0;
  char sink[4096];
  while (drained < kDrainMax && peer->is_open()) {
    ErrorCode ec;
    drained +=
        co_await peer->async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  co_return std::move(verdict.end);
}

asio::awaitable<std::expected<std::string, CallbackEnd>> callback_wait_on_strand(
    std::shared_ptr<CallbackRace> race, std::string expected_state, std::shared_ptr<Notify> cancel,
    CallbackLimits limits) {
  asio::steady_timer wait_limit(race->strand, limits.wait);
  wait_limit.async_wait([race](const ErrorCode& ec) {
    if (!ec) race->end({CallbackEnd::Kind::timed_out, {}});
  });
  // Weak: a fire long after the wait must neither keep its parts alive nor reach them.
  cancel->on_fire([weak = std::weak_ptr(race)] {
    if (auto r = weak.lock()) asio::post(r->strand, [r] { r->end({CallbackEnd::Kind::cancelled, {}}); });
  });

  std::expected<std::string, CallbackEnd> outcome =
      std::unexpected(CallbackEnd{CallbackEnd::Kind::cancelled, {}});
  while (true) {
    auto peer = std::make_shared<tcp::socket>(race->strand);
    ErrorCode ec;
    co_await race->listener.async_accept(*peer, asio::redirect_error(asio::use_awaitable, ec));
    if (race->ended) break;
    if (ec) {
      race->ended = CallbackEnd{CallbackEnd::Kind::network, ec.message()};
      break;
    }
    race->peer = peer;
    auto served = co_await callback_serve(peer, expected_state, limits.read);
    race->peer.reset();
    ErrorCode ignored;
    peer->close(ignored);
    // A callback that was read stands, whatever fired while it was being answered.
    if (served) {
      outcome = std::move(*served);
      race->ended.reset();
      break;
    }
    if (race->ended) break;
  }
  if (race->ended) outcome = std::unexpected(*race->ended);
  race->finished = true;
  wait_limit.cancel();
  co_return outcome;
}

}  // namespace

std::map<std::string, std::string> form_decode(std::string_view query) {
  std::map<std::string, std::string> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    std::string name = form_component_decode(pair.substr(0, eq));
    pairs[std::move(name)] =
        eq == std::string_view::npos ? std::string() : form_component_decode(pair.substr(eq + 1));
  }
  return pairs;
}

CallbackVerdict callback_verdict(std::string_view bytes, const std::string& expected_state) {
  const std::string text = replace_invalid_utf8(bytes);
  std::string_view line(text);
  if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
    line = line.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  const std::string_view target = request_target(line);
  const auto mark = target.find('?');
  const auto pairs =
      form_decode(mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1));
  if (pairs.empty()) return {"", std::nullopt};
  const auto state = pairs.find("state");
  if (state == pairs.end() || state->second != expected_state) return {kFailurePage, std::nullopt};
  if (const auto error = pairs.find("error"); error != pairs.end()) {
    if (error->second == "access_denied")
      return {kFailurePage, std::unexpected(CallbackEnd{CallbackEnd::Kind::cancelled, {}})};
    return {kFailurePage, std::unexpected(CallbackEnd{CallbackEnd::Kind::google, error->second})};
  }
  if (const auto code = pairs.find("code"); code != pairs.end()) return {kSuccessPage, code->second};
  return {kFailurePage, std::nullopt};
}

std::string_view callback_success_page() { return kSuccessPage; }
std::string_view callback_failure_page() { return kFailurePage; }

asio::awaitable<void> callback_reply_write(tcp::socket& peer, std::string_view body) {
  std::string reply =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: " +
      std::to_string(body.size()) +
      "\r\n"
      "Connection: close\r\n"
      "\r\n";
  reply += body;
  ErrorCode ec;
  co_await asio::async_write(peer, asio::buffer(reply), asio::redirect_error(asio::use_awaitable, ec));
  peer.shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<std::expected<std::string, CallbackEnd>> loopback_callback_wait(
    tcp::acceptor& listener, std::string expected_state, std::shared_ptr<Notify> cancel,
    CallbackLimits limits) {
  auto race = std::make_shared<CallbackRace>(asio::make_strand(co_await asio::this_coro::executor), listener);
  co_return co_await asio::co_spawn(
      race->strand, callback_wait_on_strand(race, std::move(expected_state), std::move(cancel), limits),
      asio::use_awaitable);
}

}  // namespace zarn
