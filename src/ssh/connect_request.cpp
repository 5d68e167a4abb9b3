#include "ssh/connect_request.hpp"

#include "ssh/connection.hpp"

namespace zarn {

SshHandle& SshHandle::operator=(SshHandle&& other) noexcept {
  if (this != &other) {
    this->~SshHandle();
    new (this) SshHandle(std::move(other));
  }
  return *this;
}

void SshHandle::close_saying(const std::string& goodbye) const {
  auto say = [&goodbye](const std::shared_ptr<SshConnection>& c) {
    if (!c) return;
    // Posted before the close, so the goodbye carries it.
    c->post([goodbye](ssh_session s) { ssh_session_set_disconnect_message(s, goodbye.c_str()); });
    c->close();
  };
  say(client);
  for (auto it = jump_hops.rbegin(); it != jump_hops.rend(); ++it) say(*it);
}

SshHandle::~SshHandle() {
  // Inner first: each later hop runs inside a channel of the one before it.
  if (client) client->close();
  for (auto it = jump_hops.rbegin(); it != jump_hops.rend(); ++it)
    if (*it) (*it)->close();
}

}  // namespace zarn
