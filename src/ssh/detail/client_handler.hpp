// The program's answers to what the server does on a connection: its host key, its sign-in
// banner, and channels it opens towards us. libssh calls these on the thread that owns the
// session, and reads nothing else from the connection until they return.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "proxy/proxy_command.hpp"
#include "ssh/connect_request.hpp"
#include "ssh/prompts.hpp"
#include "trust/host_key_check.hpp"
#include "util/clock.hpp"
#include "util/guarded.hpp"

namespace zarn {

using VerdictSlot = Guarded<std::optional<HostKeyVerdict>>;

struct ClientHandler {
  std::string host;
  std::optional<std::string> host_ca;
  std::filesystem::path known_hosts;
  std::shared_ptr<Clock> clock = system_clock();  // the time certificates are checked at
  std::shared_ptr<VerdictSlot> verdict = std::make_shared<VerdictSlot>();
  std::shared_ptr<const PromptCallback> prompt_callback;
  std::shared_ptr<RemoteForwardMap> forwards;
  SharedConnInfo conn_info;
  std::uint16_t port = 0;
  bool agent_forward = false;
  std::shared_ptr<const ProxyStderrBuffer> proxy_stderr;  // held for the proxy command's error output

  // The connection that owns this handler, once it does: forwarded agent channels are
  // relayed on it.
  std::weak_ptr<SshConnection> connection;

  // The host-key hook: true accepts. A refusal leaves its reason in the verdict slot.
  bool check_server_key(const PublicKey& key);
  // Passes the server's sign-in banner on to the user; never waits.
  void on_auth_banner(std::string_view text);
  // Installs the message hook on a new session; the handler must outlive it.
  void attach(ssh_session session);

 private:
  int on_message(ssh_session session, ssh_message message);
  int on_agent_channel(ssh_message message);
  std::string last_banner_;
};

// The banner as the page may show it: trailing white space gone, at most 4000 characters,
// control characters other than tab and line feed removed (server text must not steer the
// terminal), CR LF kept as LF.
std::string banner_text_for_page(std::string_view text);

}  // namespace zarn
