// The strength meter's check and the backup commands: export, inspect and restore.
#include "app/state.hpp"
#include "commands/registry.hpp"
#include "util/secret_text.hpp"
#include "vault/password_strength.hpp"

namespace zarn {
namespace {

Result<Json> password_strength(Invocation& call) {
  std::string password = call.args.text("password");
  auto auth = call.states.get<AuthState>();
  Json reply = password_strength_to_json(check_password_strength(password, auth.get()));
  secret_wipe(password);
  return reply;
}

}  // namespace

void register_backup_commands(CommandRegistry& r) { r.add_sync("password_strength", password_strength); }

}  // namespace zarn
