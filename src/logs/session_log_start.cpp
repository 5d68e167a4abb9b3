// A terminal's log opens beside the running session; its output waits in the tee meanwhile.
#include "logs/session_log_start.hpp"

#include <algorithm>

#include "connect/host_connect.hpp"
#include "core/managed_states.hpp"
#include "core/state.hpp"
#include "logs/session_log.hpp"
#include "ssh/exec_collect.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

std::size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The first word of a valid UTF-8 text, words parted by Unicode white space.
std::string_view first_word(std::string_view text) {
  std::size_t start = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t n = std::min(utf8_length(static_cast<unsigned char>(text[at])), text.size() - at);
    const bool space = has_white_space(text.substr(at, n));
    if (space && start != std::string_view::npos) return text.substr(start, at - start);
    if (!space && start == std::string_view::npos) start = at;
    at += n;
  }
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

}  // namespace

SessionLogSubject session_log_subject(const HostRow& host) {
  SessionLogSubject subject;
  subject.host = host.name;
  subject.host_id = host.id;
  subject.kind = std::string(to_text(host.kind));
  subject.team_id = host.team_id;
  if (host.kind != HostKind::serial) {
    subject.address = host.hostname;
    subject.port = host.port;
    if (!host.username.empty()) subject.login = host.username;
  }
  return subject;
}

asio::awaitable<void> session_log_start(const ManagedStates& states, std::shared_ptr<SessionLogTee> tee,
                                        SessionLogSubject subject, std::optional<std::string> seen_ip) {
  if (!tee) co_return;
  std::shared_ptr<SessionLogWriter> writer;
  try {
    auto state = states.get<AppState>();
    auto logs = states.get<LogState>();
    if (state && logs) {
      // Made first: g++ 12 moves the temporaries of a co_await expression byte by byte.
      auto collecting = log_who_collect(who_sources_of(states), std::move(seen_ip), subject.address,
                                        subject.port, subject.login);
      Who who = co_await std::move(collecting);
      // The open reads the saved passwords from the credential store, which may take its time.
      // The job holds its texts behind a pointer: g++ 12 moves the closure of a co_await
      // expression byte by byte, which a string does not survive.
      struct OpenJob {
        SessionLogSubject subject;
        Who who;
      };
      auto job = std::make_shared<OpenJob>(OpenJob{std::move(subject), std::move(who)});
      auto open = [&states, state, logs, job]() {
        std::shared_ptr<SessionLogWriter> opened;
        try {
          opened = session_log_open(states, *state, *logs, std::move(job->subject.host),
                                    std::move(job->subject.host_id), std::move(job->subject.kind),
                                    std::move(job->who), std::move(job->subject.team_id));
        } catch (...) {
          // No log; the session runs on without one.
        }
        return opened;
      };
      writer = co_await run_on_own_thread(std::move(open));
    }
  } catch (...) {
    writer = nullptr;
  }
  // With no log the tee drops what it kept, so nothing waits for a log that never comes.
  tee->log_opened(std::move(writer));
}

std::optional<std::string> client_addr_parse(std::string_view output) {
  const std::string text = replace_invalid_utf8(output);
  const std::string word(first_word(text));
  if (word.empty()) return std::nullopt;
  boost::system::error_code ec;
  const auto v4 = asio::ip::make_address_v4(word, ec);
  if (!ec) return v4.to_string();
  // A scope would name one of the server's interfaces: no address of ours.
  if (word.find('%') != std::string::npos) return std::nullopt;
  const auto v6 = asio::ip::make_address_v6(word, ec);
  if (ec) return std::nullopt;
  return v6.to_string();
}

asio::awaitable<void> ssh_client_addr_task(const ManagedStates& states, std::shared_ptr<SessionLogTee> tee,
                                           HostRow host, std::shared_ptr<SshConnection> connection) {
  if (!tee) co_return;
  auto state = states.get<AppState>();
  if (!state) {
    tee->log_unavailable();
    co_return;
  }
  auto subject = session_log_subject(host);
  // The local address is the one toward the first hop the connection went to.
  if (auto chain = resolve_jump_chain(*state, host); chain && !chain->empty()) {
    subject.address = chain->front().hostname;
    subject.port = chain->front().port;
  }
  std::optional<std::string> seen_ip;
  if (connection) {
    auto asking = ssh_exec_collect(kClientAddrLimit, std::move(connection), std::string(kClientAddrCommand));
    auto out = co_await std::move(asking);
    if (out)
      seen_ip = client_addr_parse(std::string_view(reinterpret_cast<const char*>(out->data()), out->size()));
  }
  auto starting = session_log_start(states, std::move(tee), std::move(subject), std::move(seen_ip));
  co_await std::move(starting);
}

}  // namespace zarn
