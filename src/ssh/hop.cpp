#include "ssh/hop.hpp"

#include <libssh/libssh.h>

#include <future>
#include <mutex>
#include <utility>

#include "hosts/host_input.hpp"
#include "net/tcp_connector.hpp"
#include "proxy/proxy_command.hpp"
#include "proxy/proxy_dial.hpp"
#include "ssh/detail/authenticate.hpp"
#include "ssh/detail/client_handler.hpp"
#include "ssh/detail/jump_channel.hpp"
#include "ssh/detail/library_error.hpp"
#include "trust/host_ca.hpp"
#include "util/base64.hpp"
#include "util/wire.hpp"

namespace zarn {
namespace {

constexpr std::string_view kTimeout = "Таймаут підключення";

// A key from its public blob: the algorithm is the blob's own first field, so an RSA key
// reads "ssh-rsa" and a certificate its certificate type.
std::optional<PublicKey> key_from_blob(std::vector<unsigned char> bytes) {
  std::string_view algorithm;
  if (!wire::Reader(bytes).view(algorithm)) return std::nullopt;
  PublicKey pk;
  pk.algorithm.assign(algorithm);
  pk.blob = std::move(bytes);
  return pk;
}

// The key libssh verified the exchange signature with, and nothing else: bytes seen in the
// plaintext exchange are the server's to choose (a group-exchange modulus can be any blob).
std::optional<PublicKey> server_public_key(ssh_session s) {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK || !key) return std::nullopt;
  char* b64 = nullptr;
  const int rc = ssh_pki_export_pubkey_base64(key, &b64);
  ssh_key_free(key);
  if (rc != SSH_OK || !b64) return std::nullopt;
  auto bytes = base64_decode(b64);
  ssh_string_free_char(b64);
  if (!bytes) return std::nullopt;
  return key_from_blob(std::move(*bytes));
}

ConnectError verdict_error(const HostKeyVerdict& verdict) {
  struct Convert {
    ConnectError operator()(const HostKeyVerdict::Unknown& v) const {
      return {ConnectError::UnknownHostKey{v.key}};
    }
    ConnectError operator()(const HostKeyVerdict::Changed& v) const {
      return {ConnectError::HostKeyChanged{v.known_fingerprints, v.key}};
    }
    ConnectError operator()(const HostKeyVerdict::Failed& v) const { return ConnectError::other(v.message); }
  };
  return std::visit(Convert{}, verdict.value);
}

bool set_option(ssh_session s, ssh_options_e option, const std::string& value) {
  return ssh_options_set(s, option, value.c_str()) == SSH_OK;
}

std::expected<void, std::string> configure(ssh_session s, const ConnectRequest& request, bool with_certs) {
  const auto algorithms = client_algorithms(request.compress, with_certs);
  int off = 0;
  int verbosity = SSH_LOG_NOLOG;
  long timeout = 120;  // bounds each wait for the server during sign-in
  std::uint64_t rekey_bytes = 1ull << 30;
  std::uint32_t rekey_seconds = 3600;
  const bool ok =
      // Never the user's own OpenSSH configuration or known_hosts files.
      ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &off) == SSH_OK &&
      ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == SSH_OK &&
      set_option(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") &&
      set_option(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") &&
      set_option(s, SSH_OPTIONS_USER, request.username) &&
      ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) == SSH_OK &&
      set_option(s, SSH_OPTIONS_KEY_EXCHANGE, algorithms.key_exchange) &&
      set_option(s, SSH_OPTIONS_HOSTKEYS, algorithms.host_keys) &&
      set_option(s, SSH_OPTIONS_CIPHERS_C_S, algorithms.ciphers) &&
      set_option(s, SSH_OPTIONS_CIPHERS_S_C, algorithms.ciphers) &&
      set_option(s, SSH_OPTIONS_HMAC_C_S, algorithms.macs) &&
      set_option(s, SSH_OPTIONS_HMAC_S_C, algorithms.macs) &&
      set_option(s, SSH_OPTIONS_COMPRESSION_C_S, algorithms.compression) &&
      set_option(s, SSH_OPTIONS_COMPRESSION_S_C, algorithms.compression) &&
      ssh_options_set(s, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) == SSH_OK &&
      ssh_options_set(s, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) == SSH_OK;
  if (!ok) return std::unexpected(library_error(s));
  return {};
}

void record_negotiated(ssh_session s, const SharedConnInfo& info) {
  if (!info) return;
  auto text = [](const char* p) { return p ? std::string(p) : std::string(); };
  info->with([&](ConnInfo& c) {
    c.kex = text(ssh_get_kex_algo(s));
    c.cipher = text(ssh_get_cipher_out(s));
    c.mac = text(ssh_get_hmac_out(s));
    c.server_banner = text(ssh_get_serverbanner(s));
  });
}

}  // namespace

ClientAlgorithms client_algorithms(bool compress, bool with_host_certificates) {
  ClientAlgorithms a;
  // libssh 0.10 has neither ML-KEM nor the group15/group17 exchanges; the rest in order.
  a.key_exchange =
      "curve25519-sha256,curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,"
      "diffie-hellman-group18-sha512,diffie-hellman-group16-sha512,diffie-hellman-group14-sha256";
  const std::string plain =
      "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-"
      "rsa";
  std::string certs;
  if (with_host_certificates) {
    for (const auto& name : cert_host_key_algorithms()) certs += std::string(name) + ",";
  }
  // The client's order decides, so certificates go first when a CA could vouch for them.
  // (libssh 0.10 keeps only the host key types it knows, which has no certificate types,
  // so today the server's plain key is what arrives.)
  a.host_keys = certs + plain;
  a.ciphers = "chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes192-ctr,aes128-ctr";
  a.macs = "hmac-sha2-512-etm@openssh.com,hmac-sha2-256-etm@openssh.com,hmac-sha2-512,hmac-sha2-256";
  a.compression = compress ? "zlib@openssh.com,zlib,none" : "none,zlib,zlib@openssh.com";
  return a;
}

std::expected<std::shared_ptr<SshConnection>, ConnectError> ssh_connect_hop(
    const HopContext& context, const ConnectRequest& request, std::shared_ptr<SshConnection> previous) {
  // Whatever the record came from (a save, sync, an import), a name the C layers below would
  // cut short is never dialled.
  if (auto why = dial_target_refusal(request.hostname, request.username))
    return std::unexpected(ConnectError::other(std::move(*why)));
  // A key is read and checked before any traffic: a missing file, a passphrase question or
  // a security key that cannot sign must not cost a connection.
  auto key = hop_prepare_key(context, request);
  if (!key) return std::unexpected(key.error());

  auto cas = host_cas_for_host(context.known_hosts, request.hostname, request.port);
  const bool with_certs = cas && !cas->empty();

  SessionPtr session(ssh_new());
  if (!session) return std::unexpected(ConnectError::other("libssh не створив сесію"));
  if (auto configured = configure(session.get(), request, with_certs); !configured)
    return std::unexpected(ConnectError::other(configured.error()));

  auto handler = std::make_unique<ClientHandler>();
  handler->host = request.hostname;
  handler->known_hosts = context.known_hosts;
  handler->clock = context.clock;
  handler->prompt_callback = context.prompt;
  handler->forwards = request.forwards;
  handler->conn_info = request.conn_info;
  handler->port = request.port;
  handler->agent_forward = request.agent_forward;
  handler->attach(session.get());

  auto pump = SocketPump::create(context.transport_executor ? context.transport_executor : context.executor,
                                 context.clock);
  if (!pump) return std::unexpected(ConnectError::other("Не вдалося підключитися: " + pump.error()));
  auto& p = *pump;

  // A direct hop has one deadline over the TCP connect and the handshake. A jump channel's
  // open has its own limit and a proxy its dialer's, and their handshake a deadline that
  // starts once the stream exists. The deadline stops whatever connects and closes the
  // pump, so whatever waits (the resolver, the connect, libssh) gives up.
  auto connector = std::make_shared<TcpConnector>(p->strand());
  auto dialer = std::make_shared<ProxyDialer>(p->strand());
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  auto disarmed = std::make_shared<bool>(false);  // strand only
  auto timer = std::make_shared<asio::steady_timer>(p->strand());
  auto arm_deadline = [&](std::chrono::milliseconds limit) {
    asio::post(p->strand(), [timer, timed_out, disarmed, p, connector, limit] {
      timer->expires_after(limit);
      // An expiry already queued when the timer is cancelled still runs: the flag stops it.
      timer->async_wait([timed_out, disarmed, p, connector](boost::system::error_code ec) {
        if (ec || *disarmed) return;
        *timed_out = true;
        connector->cancel();
        p->close();
      });
    });
  };
  std::stop_callback on_cancel(context.cancel, [p, connector, dialer] {
    connector->cancel();
    dialer->cancel();
    p->close();
  });
  // Waits until the strand has disarmed the deadline: from then on it has either fired
  // (`timed_out` says so) or never will, so it cannot close a connection that signed in.
  auto stop_timer = [&] {
    std::promise<void> done;
    auto disarming = done.get_future();
    asio::post(p->strand(), [timer, disarmed, &done] {
      *disarmed = true;
      timer->cancel();
      done.set_value();
    });
    disarming.wait();
  };
  std::shared_ptr<const ProxyStderrBuffer> proxy_stderr;
  // After a refusal the server hears why: the disconnect goes out before the transport
  // closes, and the descriptor libssh lets go of is closed behind it.
  bool said_goodbye = false;
  auto goodbye = [&] {
    ssh_disconnect(session.get());
    session.get_deleter().release_if_let_go(session.get());
    p->close_after(std::chrono::seconds(2));
    said_goodbye = true;
  };
  auto fail = [&](ConnectError e) -> std::unexpected<ConnectError> {
    stop_timer();
    if (!said_goodbye) p->close();
    if (context.cancel.stop_requested()) return std::unexpected(ConnectError{ConnectError::Cancelled{}});
    if (*timed_out) {
      std::string text(kTimeout);
      if (auto lines = proxy_stderr_lines(proxy_stderr)) text += ". Команда для підключення: " + *lines;
      return std::unexpected(ConnectError::other(std::move(text)));
    }
    return std::unexpected(std::move(e));
  };

  using Connected = std::expected<std::unique_ptr<Transport>, std::string>;
  auto connected = std::make_shared<std::promise<Connected>>();
  auto connected_future = connected->get_future();
  auto deliver = [connected](std::exception_ptr e, Connected r) {
    if (e) r = std::unexpected(std::string("помилка мережі"));
    connected->set_value(std::move(r));
  };
  std::chrono::milliseconds handshake_limit = context.settings.deadline;
  if (previous) {
    asio::co_spawn(
        p->strand(),
        jump_channel_open(previous, p->strand(), request.hostname, request.port, context.settings.deadline),
        deliver);
  } else if (request.proxy) {
    if (request.proxy->runs_command()) handshake_limit = context.settings.proxy_command_deadline;
    asio::co_spawn(p->strand(), dialer->dial(*request.proxy, request.hostname, request.port), deliver);
  } else {
    arm_deadline(context.settings.deadline);
    asio::co_spawn(p->strand(), connector->connect(request.hostname, request.port), deliver);
  }
  auto transport = connected_future.get();
  if (!transport) {
    // A jump channel or a proxy says why in its own words.
    if (previous || request.proxy) return fail(ConnectError::other(transport.error()));
    return fail(ConnectError::other("Не вдалося підключитися: " + transport.error()));
  }
  if (auto buffer = proxy_command_stderr(**transport)) {
    proxy_stderr = buffer;
    handler->proxy_stderr = buffer;
  }
  if (previous || request.proxy) arm_deadline(handshake_limit);
  // Lent to the session, and given back (or found closed by libssh) when it is freed.
  auto lent = p->lend_library_fd();
  if (!lent) return fail(ConnectError::other("Не вдалося підключитися: " + lent.error()));
  const int fd = lent->fd();
  session.get_deleter().lent = std::move(*lent);
  if (ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd) != SSH_OK)
    return fail(ConnectError::other("Не вдалося підключитися: " + library_error(session.get())));
  p->start(std::move(*transport));

  const int rc = ::ssh_connect(session.get());
  stop_timer();
  if (rc != SSH_OK || *timed_out) {
    if (*timed_out) return fail(ConnectError::other(""));
    const std::string why = library_error(session.get());
    if (proxy_stderr) {
      // The command's own last words tell more than the library's "socket closed".
      if (auto lines = proxy_stderr_lines(proxy_stderr))
        return fail(ConnectError::other("Команда для підключення завершилась: " + *lines));
      return fail(ConnectError::other("Команда для підключення завершилась без пояснень (" + why + ")"));
    }
    return fail(ConnectError::other("Не вдалося підключитися: " + why));
  }

  auto server_key = server_public_key(session.get());
  if (!server_key) return fail(ConnectError::other("Не вдалося підключитися: сервер не показав ключа"));
  if (!handler->check_server_key(*server_key)) {
    goodbye();
    auto verdict = handler->verdict->with([](auto& slot) { return std::exchange(slot, std::nullopt); });
    if (verdict) return fail(verdict_error(*verdict));
    return fail(ConnectError::other("Не вдалося підключитися: ключ сервера не прийнято"));
  }

  if (auto signed_in = hop_authenticate(session.get(), context, request, *handler, *key); !signed_in) {
    goodbye();
    return fail(signed_in.error());
  }
  record_negotiated(session.get(), request.conn_info);
  return SshConnection::start(context.executor, std::move(session), p, std::move(handler),
                              context.settings.keepalive, context.clock);
}

std::expected<ChainConnection, ConnectError> connect_via_chain(const HopContext& context,
                                                               const std::vector<JumpRecord>& jumps,
                                                               const ConnectRequest& final_request) {
  ChainConnection result;
  // Dropped hops close inner first, each after the one inside it has said goodbye.
  auto drop_hops = [&] {
    SshHandle dropped;
    dropped.jump_hops = std::exchange(result.jump_hops, {});
  };
  for (const auto& jump : jumps) {
    auto previous = result.jump_hops.empty() ? nullptr : result.jump_hops.back();
    auto hop = ssh_connect_hop(context, jump.request, previous);
    if (!hop) {
      drop_hops();
      return std::unexpected(
          ConnectError::via(jump.name, jump.request.hostname, jump.request.port, std::move(hop.error())));
    }
    result.jump_hops.push_back(std::move(*hop));
  }
  auto previous = result.jump_hops.empty() ? nullptr : result.jump_hops.back();
  auto client = ssh_connect_hop(context, final_request, previous);
  if (!client) {
    drop_hops();
    return std::unexpected(std::move(client.error()));
  }
  result.client = std::move(*client);
  return result;
}

}  // namespace zarn
