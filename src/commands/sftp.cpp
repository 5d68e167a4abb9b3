// File-transfer commands.
#include "app/state.hpp"
#include "commands/registry.hpp"

namespace zarn {
namespace {

// Raises the cancel flag of a running transfer; the transfer sees it at its next block. An
// unknown or finished id changes nothing.
Result<Json> sftp_cancel(Invocation& call) {
  const std::string& id = call.args.text("transferId");
  call.state<AppState>().transfers.with([&](auto& transfers) {
    if (auto it = transfers.find(id); it != transfers.end()) it->second->store(true);
  });
  return nullptr;
}

}  // namespace

void register_sftp_commands(CommandRegistry& r) { r.add_sync("sftp_cancel", sftp_cancel); }

}  // namespace zarn
