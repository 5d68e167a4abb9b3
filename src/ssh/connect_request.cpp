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

SshHandle::~SshHandle() {
  // Inner first: each later hop runs inside a channel of the one before it.
  if (client) client->close();
  for (auto it = jump_hops.rbegin(); it != jump_hops.rend(); ++it)
    if (*it) (*it)->close();
}

}  // namespace zarn
