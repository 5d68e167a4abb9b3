// Who opened a session: gathered once, just before the session's log opens, and written as the
// log's "хто" line.
#include "logs/log_who.hpp"

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "auth/stored_session.hpp"
#include "core/managed_states.hpp"
#include "platform/known_folders.hpp"
#include "reach/host_reach.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

using udp = asio::ip::udp;

// The credential store may take its time; the wait is not a task thread's.
asio::awaitable<std::optional<Account>> signed_in_account(std::optional<CredentialEntry> session) {
  if (!session) co_return std::nullopt;
  auto load = [session = std::move(*session)]() -> std::optional<Account> {
    try {
      auto stored = stored_session_load(session);
      if (stored && *stored) return (*stored)->account;
    } catch (...) {
      // An unreadable store only means no account.
    }
    return std::nullopt;
  };
  co_return co_await run_on_own_thread(std::move(load));
}

// The address this computer would send from toward host:port: a UDP socket connected there
// (which sends nothing) tells its local end.
asio::awaitable<std::optional<std::string>> local_address_toward(ReachResolver& resolver, std::string host,
                                                                 std::uint16_t port) {
  boost::system::error_code ec;
  asio::ip::address target = asio::ip::make_address(host, ec);
  if (ec) {
    auto found = co_await resolver.resolve(host, port, kWhoLookupLimit);
    if (!found || found->empty()) co_return std::nullopt;
    target = found->front().address();
  }
  const udp family = target.is_v6() ? udp::v6() : udp::v4();
  udp::socket socket(co_await asio::this_coro::executor);
  udp::endpoint local;
  socket.open(family, ec);
  if (!ec) socket.bind(udp::endpoint(family, 0), ec);
  if (!ec) socket.connect(udp::endpoint(target, port), ec);
  if (!ec) local = socket.local_endpoint(ec);
  boost::system::error_code ignored;
  socket.close(ignored);
  if (ec) co_return std::nullopt;
  co_return addr_ip_text(local.address());
}

}  // namespace

WhoSources who_sources_of(const ManagedStates& states) {
  WhoSources sources;
  if (states.get<AuthState>()) sources.session = session_entry(states);
  sources.resolver = states.get<ReachResolver>();
  return sources;
}

asio::awaitable<Who> log_who_collect(WhoSources sources, std::optional<std::string> seen_ip,
                                     std::optional<std::string> host, std::uint16_t port,
                                     std::optional<std::string> login) {
  Who who;
  // Each call is made before its co_await: g++ 12 moves the temporaries of a co_await
  // expression byte by byte, which a string does not survive.
  auto loading = signed_in_account(std::move(sources.session));
  if (auto account = co_await std::move(loading)) {
    if (!account->email.empty()) who.email = account->email;
    if (account->name && !account->name->empty()) who.name = account->name;
  }
  auto identity = local_identity();
  who.os_user = std::move(identity.user);
  who.pc = std::move(identity.computer);
  if (host) {
    auto resolver = sources.resolver ? sources.resolver : system_reach_resolver();
    auto finding = local_address_toward(*resolver, std::move(*host), port);
    who.local_ip = co_await std::move(finding);
  }
  who.login = std::move(login);
  who.seen_ip = std::move(seen_ip);
  co_return who;
}

std::string log_who_text(const Who& who) {
  std::vector<std::string> parts;
  if (!who.email)
    parts.emplace_back("гість");
  else if (who.name)
    parts.push_back(*who.name + " <" + *who.email + ">");
  else
    parts.push_back(*who.email);
  if (!who.pc.empty() || !who.os_user.empty()) parts.push_back("ПК " + who.pc + " (" + who.os_user + ")");
  if (who.local_ip && (!who.seen_ip || *who.seen_ip == *who.local_ip))
    parts.push_back("з " + *who.local_ip);
  else if (who.local_ip)
    parts.push_back("з " + *who.local_ip + " (сервер бачить " + *who.seen_ip + ")");
  else if (who.seen_ip)
    parts.push_back("сервер бачить " + *who.seen_ip);
  if (who.login) parts.push_back("вхід " + *who.login);

  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : " · ") + part;
  return text;
}

std::optional<std::string> addr_ip_text(const asio::ip::address& address) {
  if (address.is_unspecified()) return std::nullopt;
  // A scope names an interface of this computer, not part of the address.
  if (address.is_v6()) return asio::ip::address_v6(address.to_v6().to_bytes()).to_string();
  return address.to_string();
}

}  // namespace zarn
