#include "telnet/telnet_session.hpp"

#include <array>

#include "net/dial_guard.hpp"
#include "sessions/session_event.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using tcp = asio::ip::tcp;

constexpr std::size_t kTelnetReadBuffer = 16 * 1024;
// What may wait behind the message being written. A server that stops reading while it keeps
// asking for answers would otherwise grow the queue without bound.
constexpr std::size_t kTelnetQueueLimit = 1024 * 1024;
const std::string kClosedText = "З'єднання закрито";
const std::string kNotReadingText = "Сервер не приймає надіслане — сесію закрито";

std::span<const unsigned char> as_bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

Json telnet_notice(const std::string& text) {
  Json e;
  e["type"] = "banner";
  e["text"] = text;
  return e;
}

// The tab says so whenever a saved value went out, so an answer is never a silent one.
Json login_notice(bool password) {
  return telnet_notice(password ? "Надіслано збережений пароль" : "Надіслано збережене ім'я користувача");
}

void wait_forever(asio::steady_timer& t) { t.expires_at(asio::steady_timer::time_point::max()); }

// What a message holds until the writer takes it.
std::size_t queued_size(const TelnetInput& input) {
  if (const auto* data = std::get_if<TelnetInput::Data>(&input.message)) return data->bytes.size();
  if (const auto* raw = std::get_if<TelnetInput::Raw>(&input.message)) return raw->bytes.size();
  if (const auto* secret = std::get_if<TelnetInput::Secret>(&input.message))
    return secret->bytes.str().size();
  return sizeof(TelnetInput::Resize);
}

}  // namespace

TelnetConnection::TelnetConnection(asio::any_io_executor executor, Sinks sinks, FlowControl flow)
    : strand_(asio::make_strand(executor)),
      socket_(strand_),
      sinks_(std::move(sinks)),
      output_(TerminalOutput::create(strand_, {sinks_.on_data, sinks_.log, sinks_.detect}, flow)),
      writer_wake_(strand_),
      reader_wake_(strand_) {}

asio::awaitable<std::expected<std::shared_ptr<TelnetConnection>, AppError>> TelnetConnection::open(
    asio::any_io_executor executor, TelnetOpen params, Sinks sinks, FlowControl flow) {
  std::shared_ptr<TelnetConnection> c(new TelnetConnection(executor, std::move(sinks), flow));
  auto task = c->connect(std::move(params));
  auto connected = co_await asio::co_spawn(c->strand_, std::move(task), asio::use_awaitable);
  if (!connected) co_return std::unexpected(connected.error());
  co_return c;
}

asio::awaitable<std::expected<void, AppError>> TelnetConnection::connect(TelnetOpen params) {
  auto self = shared_from_this();
  const std::string address = params.hostname + ":" + std::to_string(params.port);
  auto failed = [&address](const std::string& why) {
    return std::unexpected(AppError::connection_error("Не вдалося підключитися до " + address + ": " + why));
  };
  // getaddrinfo stops at a NUL and would reach another host than the one named.
  if (has_control(params.hostname)) co_return failed("Некоректна адреса хоста");
  if (auto refused = dial_refusal(params.hostname)) co_return failed(*refused);

  // One limit over the name lookup and every address tried.
  tcp::resolver resolver(strand_);
  asio::steady_timer limit(strand_);
  bool expired = false;
  limit.expires_after(params.connect_limit);
  limit.async_wait([&](boost::system::error_code ec) {
    if (ec) return;
    expired = true;
    resolver.cancel();
    boost::system::error_code ignored;
    socket_.close(ignored);
  });
  boost::system::error_code ec;
  auto endpoints = co_await resolver.async_resolve(params.hostname, std::to_string(params.port),
                                                   asio::redirect_error(asio::use_awaitable, ec));
  std::optional<std::string> refused;
  if (!ec) refused = endpoints_refusal(endpoints);
  if (!ec && !refused && !expired)
    co_await asio::async_connect(socket_, endpoints, asio::redirect_error(asio::use_awaitable, ec));
  limit.cancel();
  // The timer's handler refers to this frame: let it run before the frame goes.
  co_await resume_on(strand_);
  if (refused) co_return failed(*refused);
  if (expired) co_return std::unexpected(AppError::connection_error("Таймаут підключення до " + address));
  if (ec == asio::error::connection_refused)
    co_return std::unexpected(AppError::connection_error(
        address + " відхилив з'єднання — Telnet на пристрої вимкнено або інший порт?"));
  if (ec) co_return failed(ec.message());

  boost::system::error_code ignored;
  socket_.set_option(tcp::no_delay(true), ignored);
  negotiation_.cols = params.cols;
  negotiation_.rows = params.rows;
  login_.emplace(params.username, std::move(params.password), std::chrono::steady_clock::now(),
                 params.login_window);
  // The offer is the first thing on the wire.
  push({TelnetInput::Raw{telnet_opening_offer(negotiation_)}});
  std::weak_ptr<TelnetConnection> weak = self;
  output_->set_reader({
      .resume =
          [weak] {
            if (auto s = weak.lock()) s->reader_wake_.cancel();
          },
      // The page could not take the output: the session ends rather than run on unseen.
      .failed =
          [weak](const std::string&) {
            if (auto s = weak.lock()) s->end(std::nullopt);
          },
  });
  asio::co_spawn(strand_, writer(), asio::detached);
  asio::co_spawn(strand_, reader(), asio::detached);
  co_return std::expected<void, AppError>{};
}

asio::awaitable<void> TelnetConnection::reader() {
  auto self = shared_from_this();
  std::array<char, kTelnetReadBuffer> buffer;
  std::string output, reply;
  while (!ended_) {
    if (output_->waiting()) {
      state_ = TerminalState::waiting;
      wait_forever(reader_wake_);
      boost::system::error_code ignored;
      co_await reader_wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    state_ = TerminalState::open;
    boost::system::error_code ec;
    const std::size_t n =
        co_await socket_.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (ended_) break;
    if (ec || n == 0) {
      end(ec && ec != asio::error::eof ? std::nullopt : std::optional<std::uint32_t>(0));
      break;
    }
    output.clear();
    reply.clear();
    telnet_parse(negotiation_, std::string_view(buffer.data(), n), output, reply);
    if (!reply.empty()) push({TelnetInput::Raw{reply}});
    if (ended_) break;  // the queue was full
    if (output.empty()) continue;
    login_answer(output);
    if (ended_) break;
    output_->accept(as_bytes(output));
  }
}

void TelnetConnection::login_answer(std::string_view output) {
  if (!login_ || !login_->pending()) return;
  auto answer = login_->feed(output, std::chrono::steady_clock::now());
  if (!answer) return;
  push({TelnetInput::Secret{std::move(answer->bytes)}});
  if (sinks_.on_event && !ended_) sinks_.on_event->send(login_notice(answer->password));
}

asio::awaitable<void> TelnetConnection::writer() {
  auto self = shared_from_this();
  while (!ended_) {
    if (queue_.empty()) {
      wait_forever(writer_wake_);
      boost::system::error_code ignored;
      co_await writer_wake_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      continue;
    }
    TelnetInput input = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= queued_size(input);
    SecretText bytes;
    if (auto* data = std::get_if<TelnetInput::Data>(&input.message)) {
      bytes = SecretText(telnet_escape_output(negotiation_.binary_out, data->bytes));
      // Shown, logged and seen by detection like the server's own output.
      if (!negotiation_.remote_echo) {
        const std::string echo = telnet_local_echo(data->bytes);
        if (!echo.empty()) output_->accept(as_bytes(echo));
      }
    } else if (auto* raw = std::get_if<TelnetInput::Raw>(&input.message)) {
      bytes = SecretText(std::move(raw->bytes));
    } else if (auto* secret = std::get_if<TelnetInput::Secret>(&input.message)) {
      bytes = SecretText(telnet_escape_output(negotiation_.binary_out, secret->bytes.str()));
    } else {
      const auto& size = std::get<TelnetInput::Resize>(input.message);
      negotiation_.cols = size.cols;
      negotiation_.rows = size.rows;
      // Kept while reports are not wanted, so a later DO NAWS reports the current size.
      if (negotiation_.naws) bytes = SecretText(telnet_naws(size.cols, size.rows));
    }
    if (bytes.empty()) continue;
    boost::system::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(bytes.str()),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
  }
  shut();
}

// The writer has stopped: input fails from now on, and the server sees the end of our side.
void TelnetConnection::shut() {
  writer_closed_ = true;
  queue_.clear();
  queued_bytes_ = 0;
  boost::system::error_code ignored;
  if (socket_.is_open()) socket_.shutdown(tcp::socket::shutdown_send, ignored);
}

void TelnetConnection::push(TelnetInput input) {
  if (writer_closed_ || ended_) return;
  const std::size_t size = queued_size(input);
  // One message alone may be large (a paste); more only while the server takes what it gets.
  if (!queue_.empty() && queued_bytes_ + size > kTelnetQueueLimit) {
    if (sinks_.on_event) sinks_.on_event->send(telnet_notice(kNotReadingText));
    end(std::nullopt);
    return;
  }
  queued_bytes_ += size;
  queue_.push_back(std::move(input));
  writer_wake_.cancel();
}

std::expected<void, std::string> TelnetConnection::send(TelnetInput input) {
  if (writer_closed_) return std::unexpected(kClosedText);
  asio::post(strand_, [self = shared_from_this(), input = std::move(input)]() mutable {
    // Anything the user sends closes the login window.
    if (self->login_ && !std::holds_alternative<TelnetInput::Resize>(input.message))
      self->login_->user_typed();
    self->push(std::move(input));
  });
  return {};
}

asio::awaitable<std::expected<void, std::string>> TelnetConnection::write(std::string bytes) {
  co_return send({TelnetInput::Data{std::move(bytes)}});
}

asio::awaitable<std::expected<void, std::string>> TelnetConnection::resize(std::uint32_t cols,
                                                                           std::uint32_t rows) {
  // A queue that has closed is no error for a size change.
  send({TelnetInput::Resize{static_cast<std::uint16_t>(std::min<std::uint32_t>(cols, 0xFFFF)),
                            static_cast<std::uint16_t>(std::min<std::uint32_t>(rows, 0xFFFF))}});
  co_return std::expected<void, std::string>{};
}

asio::awaitable<std::expected<void, std::string>> TelnetConnection::special(TerminalSpecial) {
  co_return send(
      {TelnetInput::Raw{std::string{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kBrk)}}});
}

void TelnetConnection::end(std::optional<std::uint32_t> exit_status) {
  if (ended_) return;
  ended_ = true;
  state_ = TerminalState::ended;
  // What is batched goes to the page before "closed"; the log ends.
  output_->close();
  closed_flag_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
  writer_wake_.cancel();
  reader_wake_.cancel();
  if (sinks_.on_end) {
    auto on_end = std::move(sinks_.on_end);
    on_end();
  }
  if (sinks_.on_event) sinks_.on_event->send(session_closed_event(exit_status));
}

void TelnetConnection::cancel() {
  if (ended_) return;
  ended_ = true;
  state_ = TerminalState::ended;
  output_->close();
  boost::system::error_code ignored;
  socket_.close(ignored);
  writer_wake_.cancel();
  reader_wake_.cancel();
}

void TelnetConnection::close() {
  asio::post(strand_, [self = shared_from_this()] { self->cancel(); });
}

void TelnetConnection::stop() {
  asio::post(strand_, [self = shared_from_this()] { self->end(std::nullopt); });
}

}  // namespace zarn
