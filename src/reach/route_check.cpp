/*
 * Turns a host form into a temporary host record, lays out a row for each jump host and the
 * server, and walks them in order, each connected jump host carrying the next connection. Where a
 * needed password or passphrase is missing, a probe can still test whether an SSH server answers,
 * over a stream from this computer or over a channel of the last jump host. The walk blocks its
 * caller while the probes run as coroutines on the executor and hand back either nothing or the
 * text for the row. RouteWalk owns the connections, so its calls must follow the chain's order,
 * the server last.
 */
#include "reach/route_check.hpp"

#include <libssh/libssh.h>

#include <array>
#include <cerrno>
#include <future>
#include <system_error>

#include "connect/host_connect.hpp"
#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "net/tcp_connector.hpp"
#include "proxy/proxy_command.hpp"
#include "proxy/proxy_dial.hpp"
#include "ssh/connect_request.hpp"
#include "ssh/connection.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using Status = RouteHopStatus;
using Probed = std::expected<void, std::string>;

constexpr std::string_view kJumpPasswordMissing =
    "Пароль посередника не збережено — збережіть його у вікні цього хоста або використайте ключ";
constexpr std::string_view kCommandNotConfirmed =
    "Команду для підключення ще не підтверджено на цьому ПК — Zarn спитає при підключенні";
// This text and the passphrase one below go with `reachable`: the probe found an SSH server, but
// no sign-in was completed.
constexpr std::string_view kReachableWithoutPassword =
    "Сервер відповідає; пароль не збережено — спитаємо при підключенні";
constexpr std::string_view kReachableWithoutPassphrase =
    "Сервер відповідає; фразу ключа спитаємо при підключенні";
// The 10 seconds are written out here and match the default `probe_limit` of 10000 ms; a changed
// limit does not change this text.
constexpr std::string_view kHopNoAnswer = "немає відповіді за 10 с";
constexpr std::string_view kClosedWithoutBanner = "З'єднання закрилось без відповіді SSH-сервера";
constexpr std::string_view kCommandEnded = "Команда для підключення завершилась: ";
// One read's worth of room. Only the first four bytes are judged, so a longer greeting cut off at
// 256 gives the same verdict.
constexpr std::size_t kBannerRead = 256;

std::string address_text(const std::string& user, const std::string& host, std::uint16_t port) {
  return user + "@" + host + ":" + std::to_string(port);
}

// An empty text clears the message instead of storing it, which keeps the rule that a row's
// message is never empty and lets the page receive null for an `ok` row.
void set_row(RouteHop& row, Status status, std::string message = {}) {
  row.status = status;
  if (message.empty())
    row.message.reset();
  else
    row.message = std::move(message);
}

// The row of a hop whose connect failed.
struct ConnectErrorRow {
  RouteHop& row;
  const ConnectError& whole;
  // std::visit prefers these overloads to the `const auto&` one at the end, since a plain function
  // wins over an equally good template. An alternative without an overload of its own therefore
  // still compiles and gets its display text with `failed`.
  void operator()(const ConnectError::UnknownHostKey&) const {
    set_row(row, Status::unknown_key,
            "Ключ сервера ще не підтверджено — Zarn покаже його при першому підключенні");
  }
  void operator()(const ConnectError::HostKeyChanged&) const {
    set_row(row, Status::failed, "Ключ сервера ЗМІНИВСЯ — підключення буде заблоковано");
  }
  void operator()(const ConnectError::NeedPassphrase&) const {
    set_row(row, Status::failed, "Ключ захищено фразою — збережіть її або введіть при підключенні");
  }
  void operator()(const ConnectError::WrongPassphrase&) const {
    set_row(row, Status::failed, "Неправильна фраза ключа");
  }
  void operator()(const ConnectError::Rejected&) const {
    set_row(row, Status::failed, "Сервер відхилив вхід (користувач, пароль або ключ)");
  }
  void operator()(const ConnectError::NeedCode&) const {
    set_row(row, Status::needs_2fa, "Сервер просить код 2FA — його спитаємо при підключенні");
  }
  // A password needed, a cancel, the network and time-outs: the connect's own words.
  void operator()(const auto&) const { set_row(row, Status::failed, whole.display_text()); }
};

void set_from_connect_error(RouteHop& row, const ConnectError& error) {
  std::visit(ConnectErrorRow{row, error}, error.value);
}

// An unconfirmed command is kept apart from real failures because the user can settle it on this
// computer; other proxy errors show their own text.
void set_from_proxy_error(RouteHop& row, const AppError& error) {
  if (error.kind == AppError::Kind::proxy_command_untrusted)
    set_row(row, Status::needs_confirm, std::string(kCommandNotConfirmed));
  else
    set_row(row, Status::failed, error.display_text());
}

// Text fields are compared trimmed, so " gate " and "gate" are the same proxy, while type and port
// must match exactly. A field left out of this comparison could be edited and the saved proxy
// password would still be used.
bool same_proxy(const HostProxy& a, const HostProxy& b) {
  return a.type == b.type && trim(a.command) == trim(b.command) && trim(a.host) == trim(b.host) &&
         a.port == b.port && trim(a.username) == trim(b.username);
}

// The form as a host record that lives only for the check. A saved secret is used only for
// the very server it was saved for: an edited address, port or user may be another machine
// whose key is trusted for its own sake, and the password must not go there. Likewise the
// saved proxy password goes only to the saved proxy.
HostRow effective_host(const HostInput& form, const std::optional<HostRow>& saved) {
  HostRow h;
  // A form that was never saved has no id and goes by this fixed one.
  h.id = form.id.value_or("route-check");
  h.name = trim(form.name);
  h.hostname = trim(form.hostname);
  h.port = form.port;
  h.username = trim(form.username);
  h.auth_type = form.auth_type;
  h.key_path = form.key_path;
  // A blank certificate path in the form falls back to the saved one, so emptying the field does
  // not make the check run without the certificate.
  if (form.cert_path && !trim(*form.cert_path).empty())
    h.cert_path = form.cert_path;
  else if (saved)
    h.cert_path = saved->cert_path;
  h.jump_host_id = form.jump_host_id;
  // A jump host rules out a proxy, so `h.proxy` is left alone when one is chosen. Otherwise
  // `present` tells a field the form did not send (the saved proxy applies) from one sent empty
  // (no proxy at all).
  if (!h.jump_host_id)
    h.proxy = form.proxy.present ? form.proxy.value : (saved ? saved->proxy : std::nullopt);
  h.kind = HostKind::ssh;
  h.compress = form.compress.value_or(false);
  // Without a saved record there is no secret to vouch for, so the flags below are left as they
  // are.
  if (!saved) return h;
  const bool same_server =
      saved->hostname == h.hostname && saved->port == h.port && saved->username == h.username;
  // All parts must agree. With a password saved for port 22 and a form that now says 2222,
  // `same_server` is false and the password stays unused; a switch from password to key does the
  // same, so a password is never tried as a passphrase.
  h.has_secret = saved->has_secret && saved->auth_type == h.auth_type && same_server;
  // Both sides need a proxy before they can be compared; a form with a jump host has none here,
  // which leaves the flag false.
  h.has_proxy_secret =
      saved->has_proxy_secret && h.proxy && saved->proxy && same_proxy(*h.proxy, *saved->proxy);
  h.team_id = saved->team_id;
  return h;
}

// A missing entry and a credential store that fails both mean "no secret" here.
std::optional<SecretText> saved_secret(const ManagedStates& states, const HostRow& host) {
  auto secret = host_saved_secret(states, host);
  if (!secret) return std::nullopt;
  return std::move(*secret);
}

HopAuth::Key key_auth(const HostRow& host, std::optional<SecretText> passphrase) {
  return HopAuth::Key{host.key_path.value_or(""), std::move(passphrase), host.cert_path};
}

template <typename T>
T wait_for(asio::any_io_executor executor, asio::awaitable<T> task) {
  // The calling thread blocks in `get` until the coroutine ends, so it must not be a thread the
  // executor depends on, or the wait could never finish. An exception from the coroutine is
  // rethrown by `get`. The handler receives a `T` even when there is an exception, hence the check
  // of `e` first.
  auto done = std::make_shared<std::promise<T>>();
  auto answer = done->get_future();
  asio::co_spawn(executor, std::move(task), [done](std::exception_ptr e, T value) {
    if (e)
      done->set_exception(e);
    else
      done->set_value(std::move(value));
  });
  return answer.get();
}

Probed banner_verdict(const std::array<char, kBannerRead>& bytes, std::size_t n, const std::string& host,
                      std::uint16_t port) {
  // Needs four bytes before looking at them. "SSH-2.0-x" passes and "HTTP/1.1" does not; an end of
  // stream with n = 0 also gets the text about a server that is not SSH.
  if (n >= 4 && std::string_view(bytes.data(), 4) == "SSH-") return {};
  return std::unexpected("на " + host + ":" + std::to_string(port) + " відповідає не SSH-сервер");
}

std::chrono::milliseconds left_until(std::chrono::steady_clock::time_point deadline) {
  // Never negative: a deadline already passed gives 0. The cast drops fractions, so 1.7 ms left
  // becomes 1 ms and 0.4 ms becomes 0.
  return std::max(
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
      std::chrono::milliseconds(0));
}

// A stream of the probe and what stops it at the deadline. Strand only.
struct ProbeStream {
  // The connector, the dialer and the timer share one strand, so the deadline handler and the
  // probe never run at the same moment and `expired` needs no lock.
  explicit ProbeStream(Strand strand)
      : connector(std::make_shared<TcpConnector>(strand)),
        dialer(std::make_shared<ProxyDialer>(strand)),
        timer(strand) {}
  std::shared_ptr<TcpConnector> connector;
  std::shared_ptr<ProxyDialer> dialer;
  std::unique_ptr<Transport> transport;
  asio::steady_timer timer;
  // Set only by the deadline handler, before it cancels anything, so whoever is woken by the
  // cancel can tell a time-out from an ordinary error.
  bool expired = false;
};

// The probe on a stream of this computer: direct TCP, or through the proxy. Runs on `strand`.
asio::awaitable<Probed> stream_probe(Strand strand, std::string host, std::uint16_t port,
                                     std::shared_ptr<const ProxyDial> proxy, RouteCheckSettings settings) {
  auto stream = std::make_shared<ProbeStream>(strand);
  stream->timer.expires_after(settings.probe_limit);
  // The handler holds the stream, which keeps it alive if the probe has already returned. It does
  // not know which stage is under way, so it stops them all: the connect, the dial and, once there
  // is a transport, the read. A cancelled timer arrives with an error code and changes nothing.
  stream->timer.async_wait([stream](boost::system::error_code ec) {
    if (ec) return;
    stream->expired = true;
    stream->connector->cancel();
    stream->dialer->cancel();
    if (stream->transport) stream->transport->close();
  });
  // Each return after this point goes through here. Cancelling the timer releases the handler's
  // hold on the stream at once instead of at the deadline, and closing the transport ends the
  // connection or the proxy.
  auto finish = [&](Probed answer) {
    stream->timer.cancel();
    if (stream->transport) stream->transport->close();
    return answer;
  };

  std::expected<std::unique_ptr<Transport>, std::string> opened = std::unexpected(std::string());
  if (proxy)
    opened = co_await stream->dialer->dial(*proxy, host, port);
  else
    opened = co_await stream->connector->connect(host, port);
  // Checked before the error itself, because a cancelled connect comes back as a failure with a
  // text of its own that would hide the time-out.
  if (stream->expired) co_return finish(std::unexpected(std::string(kHopNoAnswer)));
  // A refused connection names the port nobody listens on, as the hosts list does.
  if (!opened && !proxy && opened.error() == std::system_category().message(ECONNREFUSED))
    co_return finish(std::unexpected("порт " + std::to_string(port) + " закритий"));
  // Whatever is left, a failed proxy dial included, is shown in the words of the connector or
  // dialer.
  if (!opened) co_return finish(std::unexpected(opened.error()));
  stream->transport = std::move(*opened);

  std::array<char, kBannerRead> bytes{};
  // The probe sends nothing: an SSH server introduces itself first, so a single read is enough to
  // judge it.
  std::size_t n = 0;
  try {
    n = co_await stream->transport->read_some(asio::buffer(bytes));
  } catch (const boost::system::system_error& e) {
    if (stream->expired) co_return finish(std::unexpected(std::string(kHopNoAnswer)));
    co_return finish(std::unexpected(e.code().message()));
  }
  if (stream->expired) co_return finish(std::unexpected(std::string(kHopNoAnswer)));
  // Zero bytes means the stream ended before any greeting. A direct connection skips this block
  // and gets its answer from banner_verdict.
  if (n == 0 && proxy) {
    // A proxy that ended at once has usually said why; a command on its error output.
    asio::steady_timer settle(strand);
    // The output pipe and the error pipe are separate, so the end of one can be seen before the
    // last words on the other. The pause lets them arrive; redirect_error keeps an interrupted
    // wait from throwing.
    settle.expires_after(settings.stderr_settle);
    boost::system::error_code ignored;
    co_await settle.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (auto buffer = proxy_command_stderr(*stream->transport))
      if (auto lines = tail_lines_text(buffer->text()))
        co_return finish(std::unexpected(std::string(kCommandEnded) + *lines));
    // Reached when the transport has no error output to offer or nothing was written to it.
    co_return finish(std::unexpected(std::string(kClosedWithoutBanner)));
  }
  co_return finish(banner_verdict(bytes, n, host, port));
}

// The probe through the last jump host: a forwarded channel to the server, read once.
asio::awaitable<Probed> channel_probe(std::shared_ptr<SshConnection> via, std::string host,
                                      std::uint16_t port, std::chrono::milliseconds limit) {
  // One deadline covers both opening the channel and reading from it: with a limit of 10 s and 4 s
  // spent on the open, the read has 6 s.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto home = co_await asio::this_coro::executor;
  // The jump host's session is shared by its channels and must not be used from two threads at
  // once, so all libssh calls here are made on the connection's strand.
  co_await resume_on(via->strand());
  auto refused = [&](const std::string& why) {
    return std::unexpected("посередник не зміг з'єднатися з " + host + ":" + std::to_string(port) + " (" +
                           why + ")");
  };
  // The answer unless something below replaces it, so running out of time at either stage needs no
  // code of its own.
  Probed answer = std::unexpected(std::string(kHopNoAnswer));
  if (ssh_channel channel = via->channel_new(); !channel) {
    answer = refused(via->error_text());
  } else {
    const int rc = co_await via->until_done(
        [channel, &host, port](ssh_session) {
          // The last two arguments are the origin reported to the jump host, not an address to
          // connect to. until_done may call this more than once, so it must start no second
          // channel; it keeps using the same one.
          return ssh_channel_open_forward(channel, host.c_str(), port, "127.0.0.1", 0);
        },
        left_until(deadline));
    if (rc == SSH_OK) {
      std::array<char, kBannerRead> bytes{};
      asio::steady_timer pause(via->strand());
      // The pause doubles from 200 microseconds: 400, 800 and so on to 12800, then stays at 20000.
      // A quick server is noticed almost at once and a slow one costs about 50 looks a second.
      auto wait = std::chrono::microseconds(200);
      while (via->is_open() && std::chrono::steady_clock::now() < deadline) {
        // Judged before the read: what came before the end is buffered by then.
        const bool ended = ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel);
        const int n =
            ssh_channel_read_nonblocking(channel, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0);
        via->drive();
        // Bytes win over the end: a greeting followed by a close is still judged by its bytes. An
        // end with nothing read is judged as n = 0 and so is not an SSH server.
        if (n > 0 || n == SSH_EOF || ended) {
          answer = banner_verdict(bytes, n > 0 ? static_cast<std::size_t>(n) : 0, host, port);
          break;
        }
        if (n == SSH_ERROR) {
          answer = std::unexpected(via->error_text());
          break;
        }
        // Cut to the time left, so the last pause does not run past the deadline.
        pause.expires_after(std::min<std::chrono::steady_clock::duration>(wait, left_until(deadline)));
        co_await pause.async_wait(asio::use_awaitable);
        co_await resume_on(via->strand());  // the wait resumes off it
        wait = std::min(wait * 2, std::chrono::microseconds(20000));
      }
      // A closed connection has freed its channels already.
      if (via->is_open()) {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
        via->drive();
      }
    } else {
      // Read before the channel is freed and used only for a real refusal. SSH_AGAIN means the
      // open was still pending, and then the no-answer text stays.
      const std::string why = via->error_text();
      if (via->is_open()) ssh_channel_free(channel);
      if (rc != SSH_AGAIN) answer = refused(why);
    }
  }
  co_await asio::post(home, asio::use_awaitable);
  co_return answer;
}

// Whether an SSH server answers at host:port, without signing in: none when it does, else
// why not. Blocks.
std::optional<std::string> banner_probe(asio::any_io_executor executor, const std::string& host,
                                        std::uint16_t port, const std::shared_ptr<SshConnection>& via,
                                        const std::shared_ptr<const ProxyDial>& proxy,
                                        const RouteCheckSettings& settings) {
  // A host that may not be dialled is answered here, before any connection is opened.
  if (auto why = dial_target_refusal(host, "")) return why;
  Probed probed;
  try {
    // With a jump host the proxy is not used, since the stream starts at that host and not on this
    // computer. channel_probe moves to the connection's strand by itself, so the plain executor is
    // enough for it.
    if (via)
      probed = wait_for(executor, channel_probe(via, host, port, settings.probe_limit));
    else {
      // The stream, its dialers and its timer all live on one strand, the probe's too.
      Strand strand = asio::make_strand(executor);
      probed = wait_for(strand, stream_probe(strand, host, port, proxy, settings));
    }
  } catch (const std::exception& e) {
    // An exception from a probe becomes the row's text, so one bad hop does not fail the whole
    // check.
    return std::string(e.what());
  }
  if (probed) return std::nullopt;
  return probed.error();
}

// One check, from the first jump host to the server. Every connection it keeps is closed,
// with the goodbye, when it goes.
class RouteWalk {
 public:
  RouteWalk(const ManagedStates& states, asio::any_io_executor executor, const RouteCheckSettings& settings)
      : states_(states), app_(*states.get<AppState>()), executor_(executor), settings_(settings) {
    // The context is shared by all hops. Its prompt is left unset, so a hop that needs an answer
    // comes back as an error to be turned into a row.
    context_.executor = executor;
    context_.known_hosts = app_.known_hosts_path;
    context_.settings = settings.hop;
    context_.clock = clock_of(states);
  }
  ~RouteWalk() { kept_.close_saying("bye"); }
  RouteWalk(const RouteWalk&) = delete;
  RouteWalk& operator=(const RouteWalk&) = delete;

  // Connects the jump host after those before it; false when its row stops the route.
  bool jump(const HostRow& jump, RouteHop& row) {
    // Needs a full sign-in, unlike the server: a jump host that merely answers cannot open a
    // channel for the next hop. So a missing password or passphrase ends the route here.
    ConnectRequest request = request_for(jump);
    if (kept_.jump_hops.empty()) {
      // Only the outermost is reached from this computer; the rest through a channel.
      auto proxy = host_proxy_resolve(states_, app_, jump);
      if (!proxy) {
        set_from_proxy_error(row, proxy.error());
        return false;
      }
      request.proxy = std::move(*proxy);
    }
    std::optional<SecretText> secret = saved_secret(states_, jump);
    switch (jump.auth_type) {
      case AuthType::agent:
        request.auth.method = HopAuth::Agent{};
        break;
      case AuthType::key:
        // The passphrase may be absent. An unprotected key does not need it; a protected one comes
        // back as NeedPassphrase and makes this row `failed`.
        request.auth.method = key_auth(jump, std::move(secret));
        break;
      case AuthType::password:
        if (!secret) {
          // A jump host that is down says so before its missing password matters.
          auto why = banner_probe(executor_, jump.hostname, jump.port, last_hop(), request.proxy, settings_);
          set_row(row, Status::failed, why ? std::move(*why) : std::string(kJumpPasswordMissing));
          return false;
        }
        request.auth.method = HopAuth::Password{std::move(*secret)};
        break;
    }
    auto hop = ssh_connect_hop(context_, request, last_hop());
    if (!hop) {
      set_from_connect_error(row, hop.error());
      return false;
    }
    // From here on last_hop returns this connection, which makes it the way to the next hop. It
    // must be stored only after success.
    kept_.jump_hops.push_back(std::move(*hop));
    set_row(row, Status::ok);
    return true;
  }

  void target(const HostRow& host, const HostInput& form, RouteHop& row) {
    ConnectRequest request = request_for(host);
    if (kept_.jump_hops.empty()) {
      // A proxy password typed into the form is handed over for this check; an empty field counts
      // as not typed. `typed` is only a view into the form, which outlives the call.
      std::optional<std::string_view> typed;
      if (form.proxy_secret && !form.proxy_secret->empty()) typed = *form.proxy_secret;
      auto proxy = host_proxy_resolve(states_, app_, host, typed);
      if (!proxy) {
        set_from_proxy_error(row, proxy.error());
        return;
      }
      request.proxy = std::move(*proxy);
    }
    // A typed secret goes before a saved one. The saved one is looked up only if effective_host
    // left `has_secret` set, so an edited server never receives it.
    std::optional<SecretText> secret;
    if (form.secret && !form.secret->empty())
      secret.emplace(*form.secret);
    else if (host.has_secret)
      secret = saved_secret(states_, host);

    switch (host.auth_type) {
      case AuthType::agent:
        request.auth.method = HopAuth::Agent{};
        break;
      case AuthType::key:
        request.auth.method = key_auth(host, std::move(secret));
        break;
      case AuthType::password:
        if (!secret) {
          // Nothing to sign in with, so only the server's answer is tested; the row ends as
          // `reachable` or `failed`, never `ok`.
          probe(host, request.proxy, row, kReachableWithoutPassword);
          return;
        }
        request.auth.method = HopAuth::Password{std::move(*secret)};
        break;
    }
    auto hop = ssh_connect_hop(context_, request, last_hop());
    if (hop) {
      // Kept until the walk goes, so that it is closed with the jump hosts that carry it.
      kept_.client = std::move(*hop);
      set_row(row, Status::ok);
    } else if (hop.error().is<ConnectError::NeedPassphrase>()) {
      // The connect stopped for want of a passphrase, so a second, separate connection tests
      // whether an SSH server answers.
      probe(host, request.proxy, row, kReachableWithoutPassphrase);
    } else {
      set_from_connect_error(row, hop.error());
    }
  }

 private:
  static ConnectRequest request_for(const HostRow& host) {
    ConnectRequest request;
    request.hostname = host.hostname;
    request.username = host.username;
    request.port = host.port;
    request.compress = host.compress;
    return request;
  }

  // Null while no jump host is connected, which both ssh_connect_hop and banner_probe are given
  // for a route that starts on this computer.
  std::shared_ptr<SshConnection> last_hop() const {
    return kept_.jump_hops.empty() ? nullptr : kept_.jump_hops.back();
  }

  void probe(const HostRow& host, const std::shared_ptr<const ProxyDial>& proxy, RouteHop& row,
             std::string_view reachable) {
    if (auto why = banner_probe(executor_, host.hostname, host.port, last_hop(), proxy, settings_))
      set_row(row, Status::failed, std::move(*why));
    else
      set_row(row, Status::reachable, std::string(reachable));
  }

  const ManagedStates& states_;
  AppState& app_;
  asio::any_io_executor executor_;
  RouteCheckSettings settings_;
  HopContext context_;  // no prompt: nobody is asked anything
  SshHandle kept_;      // the jump hops so far, then the server
};

}  // namespace

std::string_view to_text(RouteHopStatus status) {
  // There is no default label, so a compiler that checks switches can point out a status added
  // without its word. The return after it covers only a value outside the enum.
  switch (status) {
    case Status::ok:
      return "ok";
    case Status::reachable:
      return "reachable";
    case Status::failed:
      return "failed";
    case Status::unknown_key:
      return "unknown_key";
    case Status::needs_2fa:
      return "needs_2fa";
    case Status::needs_confirm:
      return "needs_confirm";
    case Status::skipped:
      return "skipped";
  }
  return "failed";
}

Result<std::vector<RouteHop>> route_check(const ManagedStates& states, asio::any_io_executor executor,
                                          const HostInput& form, const RouteCheckSettings& settings) {
  auto& app = *states.get<AppState>();
  std::optional<HostRow> saved;
  if (form.id) {
    // A saved host that cannot be read counts as none.
    auto row = app.db.with([&](Database& db) { return host_get(db, *form.id); });
    if (row) saved = std::move(*row);
  }
  const HostRow host = effective_host(form, saved);
  // Resolved before any connection is made, so a broken chain returns an error and no rows.
  auto chain = resolve_jump_chain(app, host);
  if (!chain) return std::unexpected(chain.error());

  // Each row starts as `skipped` and is overwritten when its hop is tried. With two jump hosts and
  // the first one down, the result is failed, skipped, skipped.
  std::vector<RouteHop> rows;
  for (const HostRow& jump : *chain)
    rows.push_back({jump.name, address_text(jump.username, jump.hostname, jump.port), Status::skipped, {}});
  rows.push_back({host.name.empty() ? host.hostname : host.name,
                  address_text(host.username, host.hostname, host.port),
                  Status::skipped,
                  {}});

  {
    // The block ends the walk, and with it each connection, before the rows are returned.
    RouteWalk walk(states, executor, settings);
    bool passed = true;
    // `rows[i]` belongs to `(*chain)[i]` and the one extra row at the end to the server. An empty
    // chain leaves `passed` true and goes straight to the server.
    for (std::size_t i = 0; i < chain->size() && passed; ++i) passed = walk.jump((*chain)[i], rows[i]);
    if (passed) walk.target(host, form, rows.back());
  }
  return rows;
}

Json route_hops_json(const std::vector<RouteHop>& hops) {
  Json out = Json::array();
  for (const RouteHop& hop : hops)
    out.push_back(Json{{"name", hop.name},
                       {"address", hop.address},
                       {"status", to_text(hop.status)},
                       {"message", hop.message ? Json(*hop.message) : Json(nullptr)}});
  return out;
}

}  // namespace zarn
