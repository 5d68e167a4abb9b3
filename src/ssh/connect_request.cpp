#include "ssh/connect_request.hpp"

#include "ssh/connection.hpp"

namespace zarn {
namespace {

using NewestFirst = std::vector<std::shared_ptr<SshConnection>>;

// Closes hops[i] and, once its stream has ended, the hop it runs inside, and so on out.
void close_hops_from(std::shared_ptr<const NewestFirst> hops, std::size_t i,
                     std::shared_ptr<const std::optional<std::string>> goodbye) {
  for (; i < hops->size(); ++i) {
    const auto& c = (*hops)[i];
    if (!c) continue;
    // Posted before the close, so the goodbye carries it.
    if (*goodbye)
      c->post([goodbye](ssh_session s) { ssh_session_set_disconnect_message(s, (*goodbye)->c_str()); });
    c->close();
    if (i + 1 == hops->size() || !c->pump()) continue;
    // The pump closes once the server has hung up after the goodbye, or after its grace: a dead
    // server holds the next close that long only.
    c->pump()->when_closed([hops, i, goodbye] { close_hops_from(hops, i + 1, goodbye); });
    return;
  }
}

}  // namespace

SshHandle::SshHandle(SshHandle&& other) noexcept
    : client(std::move(other.client)),
      jump_hops(std::move(other.jump_hops)),
      forwards(std::move(other.forwards)),
      conn_info(std::move(other.conn_info)),
      closing_(other.closing_.exchange(true)) {}

SshHandle& SshHandle::operator=(SshHandle&& other) noexcept {
  if (this != &other) {
    this->~SshHandle();
    new (this) SshHandle(std::move(other));
  }
  return *this;
}

void SshHandle::close() const { close_hops(std::nullopt); }

void SshHandle::close_saying(const std::string& goodbye) const { close_hops(goodbye); }

void SshHandle::close_hops(std::optional<std::string> goodbye) const {
  if (closing_.exchange(true)) return;
  auto hops = std::make_shared<NewestFirst>();
  hops->push_back(client);
  hops->insert(hops->end(), jump_hops.rbegin(), jump_hops.rend());
  close_hops_from(std::move(hops), 0, std::make_shared<const std::optional<std::string>>(std::move(goodbye)));
}

SshHandle::~SshHandle() { close(); }

}  // namespace zarn
