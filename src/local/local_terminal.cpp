/*
 * Moves bytes between a shell's pseudo-terminal and its sinks, and decides when the session is
 * over. Output goes from an asynchronous read through on_read() to output_, which may ask for a
 * pause and later resumes the reading; input waits in writes_ until pump_writes() has sent it. The
 * end needs two reports, the end of the stream and the shell's exit, in either order: the later
 * one calls end(), and a timer bounds the wait for whichever is missing. end() takes effect once,
 * and ended_ turns later handlers away.
 */
#include "local/local_terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/threads.hpp"
#include "sessions/session_event.hpp"

namespace zarn {
namespace {

// The size of buffer_, which asynchronous reads and drain() share, so a drain must not start while
// a read is pending.
constexpr std::size_t kReadSize = 16384;
// After the shell's exit: a moment for its last output before the stream is stopped (jobs it
// left behind may hold the terminal open for ever), and how long the end waits for the code.
constexpr auto kReleaseDelay = std::chrono::milliseconds(150);
constexpr auto kExitWait = std::chrono::seconds(3);
// What is still read once the stream is stopped: what the terminal holds, not what a job left
// behind keeps printing.
constexpr std::size_t kDrainLimit = 1 << 20;

// Values fill the "{}" marks from left to right: "a {} b {}" with "1" and "2" gives "a 1 b 2". A
// value with no mark left for it is dropped.
std::string fill(std::string text, std::initializer_list<std::string> values) {
  for (const auto& v : values)
    if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, v);
  return text;
}

// Clamped before it is narrowed: 65537 becomes 65535, where a plain cast would wrap it to 1. With
// a minimum of 10, a width of 3 becomes 10.
std::uint16_t floor_of(std::uint32_t v, std::uint16_t min) {
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(v, min, 0xFFFF));
}

}  // namespace

std::vector<std::string> local_shell_environment(char** inherited) {
  static const std::pair<std::string_view, std::string_view> kOwn[] = {
      {"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "Zarn"}};
  std::vector<std::string> env;
  // The array ends at its null entry; a null array counts as empty.
  for (char** e = inherited; e && *e; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('='));
    // An inherited TERM is dropped here, so the shell doesn't get two entries of one name.
    if (std::none_of(std::begin(kOwn), std::end(kOwn), [&](const auto& own) { return own.first == name; }))
      env.emplace_back(entry);
  }
  for (const auto& [name, value] : kOwn) env.push_back(std::string(name) + "=" + std::string(value));
  return env;
}

// The members are built in their declared order: the strand comes first because the descriptor and
// timers run on it, and sinks_ is filled before output_ copies two of its pointers.
LocalTerminal::LocalTerminal(asio::any_io_executor executor, std::shared_ptr<platform::Pty> pty, int master,
                             Sinks sinks, FlowControl flow)
    : strand_(asio::make_strand(executor)),
      pty_(std::move(pty)),
      master_(strand_, master),
      sinks_(std::move(sinks)),
      output_(TerminalOutput::create(strand_, {sinks_.on_data, sinks_.log, {}}, flow)),
      release_timer_(strand_),
      exit_timer_(strand_),
      buffer_(kReadSize) {}

std::expected<std::shared_ptr<LocalTerminal>, std::string> LocalTerminal::start(
    asio::any_io_executor executor, Open open, Sinks sinks, FlowControl flow) {
  platform::PtyCommand command{open.shell.program, open.shell.args, std::move(open.environment),
                               std::move(open.working_dir)};
  // The floors are applied here too, so that the first size obeys the same limits as later ones.
  auto spawned =
      platform::Pty::spawn(command, {floor_of(open.cols, kMinCols), floor_of(open.rows, kMinRows)});
  if (!spawned) {
    if (spawned.error().step == platform::PtyError::Step::terminal)
      return std::unexpected(fill("Не вдалося створити термінал: {}", {spawned.error().text}));
    return std::unexpected(fill("Не вдалося запустити {}: {}", {open.shell.name, spawned.error().text}));
  }
  std::shared_ptr<platform::Pty> pty = std::move(*spawned);
  // The strand's own descriptor: closing it never closes the terminal under anyone else.
  const int master = ::fcntl(pty->master(), F_DUPFD_CLOEXEC, 3);
  if (master < 0) {
    // The shell already runs by now, so a failure from here on has to end it as well.
    pty->terminate();
    return std::unexpected(std::string(std::strerror(errno)));
  }
  std::shared_ptr<LocalTerminal> t(new LocalTerminal(executor, pty, master, std::move(sinks), flow));
  // The session owns output_, so a strong pointer in these callbacks would form a cycle and
  // neither would be freed.
  std::weak_ptr<LocalTerminal> weak = t;
  t->output_->set_reader({
      .resume =
          [weak] {
            auto self = weak.lock();
            if (!self) return;
            self->paused_ = false;
            // After a release the asynchronous reading doesn't start again; the rest is taken in
            // one go.
            if (self->released_)
              self->drain();
            else
              self->read_next();
            self->set_state();
          },
      // The page cannot show the output: the shell ends rather than run on unseen.
      .failed =
          [weak](const std::string&) {
            if (auto self = weak.lock()) {
              self->pty_->terminate();
              self->end(std::nullopt);
            }
          },
  });
  // The waiter keeps the session alive until the shell has gone, which a close makes sure of.
  auto waited = platform::spawn_thread("zarn-local-wait", 0, platform::ThreadMode::detached, [t] {
    auto code = t->pty_->wait();
    // The wait ends on its own thread, so the code is handed to the strand, where exit_ and the
    // flags may be touched.
    asio::post(t->strand_, [t, code] { t->exit_arrived(code); });
  });
  if (!waited) {
    pty->terminate();
    return std::unexpected(waited.error());
  }
  // Posted rather than called, because start() may run on any thread and read_next() belongs to
  // the strand.
  asio::post(t->strand_, [t] { t->read_next(); });
  return t;
}

void LocalTerminal::read_next() {
  // One read at a time, since they all fill the same buffer_. A paused stream gets its next read
  // from the resume callback.
  if (reading_ || paused_ || stream_done_ || ended_) return;
  reading_ = true;
  master_.async_read_some(asio::buffer(buffer_),
                          asio::bind_executor(strand_, [self = shared_from_this()](auto ec, std::size_t n) {
                            self->on_read(ec, n);
                          }));
}

void LocalTerminal::on_read(const boost::system::error_code& ec, std::size_t n) {
  reading_ = false;
  if (ended_) return;
  bool go_on = true;
  // Bytes are delivered before the error is looked at, so output that arrives together with a
  // failure isn't lost.
  if (n > 0) go_on = output_->accept({buffer_.data(), n});
  set_state();
  if (!ec) {
    if (go_on)
      read_next();
    else
      paused_ = true;
    return;
  }
  // A cancelled read means close() or release() stopped it. A close is checked first because it
  // drops what is left, while a release still reads it.
  if (ec == asio::error::operation_aborted) {
    if (closing_)
      stream_over();
    else if (released_)
      drain();
    return;
  }
  // EIO: nobody holds the shell's end any more. Any other failure ends the stream as well.
  stream_over();
}

void LocalTerminal::exit_arrived(std::optional<std::uint32_t> code) {
  if (ended_) return;
  // Two levels of optional: an outer value with nothing inside says the shell is gone with its
  // code unknown, which differs from no report yet.
  exit_ = code;
  if (stream_done_) {
    exit_timer_.cancel();
    end(code);
    return;
  }
  release_timer_.expires_after(kReleaseDelay);
  release_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](auto ec) {
    // A cancelled timer arrives with an error and does nothing.
    if (!ec) self->release();
  }));
}

void LocalTerminal::release() {
  if (ended_ || stream_done_) return;
  released_ = true;
  console_open_ = false;
  // With a read pending, the cancel makes on_read() run the drain, once buffer_ is free again.
  if (reading_)
    master_.cancel();
  else if (!paused_)
    drain();
  // A paused stream drains once the page has caught up.
}

void LocalTerminal::drain() {
  if (stream_done_ || ended_) return;
  std::size_t taken = 0;
  // The limit is tested before each read, so the total may pass 1048576 bytes by almost one
  // buffer, at most 16383 bytes.
  while (taken < kDrainLimit) {
    const auto n = ::read(master_.native_handle(), buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    // End of file, an error and a terminal with nothing to give right now all finish the drain.
    if (n <= 0) break;
    // A wish to pause is ignored here: the stream closes right after, and nothing would come back
    // for the rest.
    output_->accept({buffer_.data(), static_cast<std::size_t>(n)});
    taken += static_cast<std::size_t>(n);
  }
  stream_over();
}

void LocalTerminal::stream_over() {
  if (stream_done_) return;
  stream_done_ = true;
  console_open_ = false;
  boost::system::error_code ignored;
  master_.close(ignored);
  // Must follow the flag above: with stream_done_ set, the queued writes fail with EIO instead of
  // touching the closed descriptor, and their callers wake up.
  pump_writes();
  if (exit_) {
    end(*exit_);
    return;
  }
  exit_timer_.expires_after(kExitWait);
  exit_timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](auto ec) {
    // No code in time is an unknown code, not a success.
    if (!ec) self->end(std::nullopt);
  }));
}

void LocalTerminal::end(std::optional<std::uint32_t> exit_status) {
  if (ended_) return;
  // Set before anything else, so a callback below that leads back here returns at once.
  ended_ = true;
  stream_done_ = true;
  console_open_ = false;
  state_ = TerminalState::ended;
  release_timer_.cancel();
  exit_timer_.cancel();
  boost::system::error_code ignored;
  master_.close(ignored);
  // Closed before on_end runs, which relies on the log being finished.
  output_->close();
  pump_writes();
  exited_ = true;
  if (sinks_.on_end) {
    // Moved out so that what the callback holds is freed after the call, not when the session is
    // destroyed.
    auto on_end = std::move(sinks_.on_end);
    on_end();
  }
  if (sinks_.on_event) sinks_.on_event->send(session_closed_event(exit_status));
}

void LocalTerminal::set_state() {
  if (!ended_) state_ = output_->waiting() ? TerminalState::waiting : TerminalState::open;
}

void LocalTerminal::pump_writes() {
  // Strictly first in, first out: an entry leaves when all of its bytes are written or it has
  // failed, so bytes of two calls never mix.
  while (!writes_.empty()) {
    auto& w = writes_.front();
    std::string error;
    if (stream_done_ || closing_) {
      error = std::strerror(EIO);
    } else if (w.at < w.bytes->size()) {
      const auto n = ::write(master_.native_handle(), w.bytes->data() + w.at, w.bytes->size() - w.at);
      if (n > 0) {
        // A short write keeps its place: if the terminal takes 4096 of 5000 bytes, the next round
        // sends the remaining 904.
        w.at += static_cast<std::size_t>(n);
        if (w.at < w.bytes->size()) continue;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        // The shell is not reading its input: wait until the terminal takes more.
        if (!write_waiting_) {
          // Each new write() pumps the queue again; the flag keeps those calls from adding a
          // second wait.
          write_waiting_ = true;
          master_.async_wait(asio::posix::descriptor_base::wait_write,
                             asio::bind_executor(strand_, [self = shared_from_this()](auto) {
                               // The wait's error isn't looked at: release() cancels this wait
                               // too, and the pump then just tries again or fails the entry.
                               self->write_waiting_ = false;
                               self->pump_writes();
                             }));
        }
        return;
      } else {
        error = std::strerror(n < 0 ? errno : EIO);
      }
    }
    // Taken out before the pop, because w refers to the front entry and dies with it.
    auto done = std::move(w.done);
    writes_.pop_front();
    done(std::move(error));
  }
}

asio::awaitable<std::expected<void, std::string>> LocalTerminal::write(std::string bytes) {
  // Held by pointer: the initiation may be relocated byte by byte inside the coroutine frame.
  auto payload = std::make_shared<const std::string>(std::move(bytes));
  auto self = shared_from_this();
  auto init = [self, payload](auto handler) {
    // std::function needs something it can copy and the coroutine's handler can only be moved, so
    // it is shared.
    auto h = std::make_shared<decltype(handler)>(std::move(handler));
    std::function<void(std::string)> done = [h](std::string error) {
      // The coroutine resumes on its own executor, so its code doesn't run on the session's
      // strand.
      auto home = asio::get_associated_executor(*h);
      asio::post(home, [h, error = std::move(error)]() mutable { std::move (*h)(std::move(error)); });
    };
    asio::post(self->strand_, [self, payload, done = std::move(done)]() mutable {
      self->writes_.push_back({payload, 0, std::move(done)});
      self->pump_writes();
    });
  };
  std::string error = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::string)>(
      init, asio::use_awaitable);
  if (!error.empty()) co_return std::unexpected(std::move(error));
  co_return std::expected<void, std::string>{};
}

std::expected<void, std::string> LocalTerminal::resize_now(std::uint32_t cols, std::uint32_t rows) {
  if (!console_open_) return {};
  // Goes through pty_ and not master_, which only the strand may use; that is what lets any thread
  // call this.
  return pty_->resize({floor_of(cols, kMinCols), floor_of(rows, kMinRows)});
}

asio::awaitable<std::expected<void, std::string>> LocalTerminal::resize(std::uint32_t cols,
                                                                        std::uint32_t rows) {
  co_return resize_now(cols, rows);
}

asio::awaitable<std::expected<void, std::string>> LocalTerminal::special(TerminalSpecial) {
  co_return std::unexpected(std::string("Локальний термінал не має такого сигналу"));
}

void LocalTerminal::close() {
  // Sent before the post, so the shell is told to end even while the strand is busy.
  pty_->terminate();
  asio::post(strand_, [self = shared_from_this()] {
    if (self->ended_ || self->closing_) return;
    self->closing_ = true;
    self->console_open_ = false;
    // A pending read ends the stream through on_read(). The session itself ends when the waiter
    // reports or kExitWait runs out.
    if (self->reading_)
      self->master_.cancel();
    else
      self->stream_over();
  });
}

void LocalTerminal::stop() {
  pty_->terminate();
  // Doesn't wait for the exit code; when the waiter reports later, ended_ makes it a no-op.
  asio::post(strand_, [self = shared_from_this()] { self->end(std::nullopt); });
}

}  // namespace zarn
