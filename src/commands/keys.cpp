// The SSH keys of this computer: the list, what a key file is, the folder of a listed key
// shown in the file manager, a free name for a new key, making one, the program's own key,
// putting a key on a server and switching a host to it, and user certificates.
#include "commands/detail/host_secrets.hpp"
#include "commands/detail/terminal_commands.hpp"
#include "commands/registry.hpp"
#include "connect/host_connect.hpp"
#include "core/runtime.hpp"
#include "core/state.hpp"
#include "hosts/host_input.hpp"
#include "hosts/host_upsert.hpp"
#include "hosts/team_rules.hpp"
#include "keys/cert_info.hpp"
#include "keys/certificate.hpp"
#include "keys/key_generate.hpp"
#include "keys/key_inventory.hpp"
#include "keys/own_key.hpp"
#include "platform/known_folders.hpp"
#include "platform/open_url.hpp"
#include "secrets/secret_store.hpp"
#include "sessions/session_registry.hpp"
#include "sftp/authorized_keys.hpp"
#include "sftp/sftp_session.hpp"
#include "ssh/connection.hpp"
#include "ssh/terminal_session.hpp"
#include "util/asio.hpp"
#include "util/clock.hpp"
#include "util/secret_text.hpp"
#include "util/text.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

// Answers the page's requests about SSH keys and certificates, with each handler turning its
// arguments into one JSON reply or an error. A path from the page is resolved against the key list
// before its folder is shown or its key goes to a server, and the current time is passed along, a
// clock before 1970 counting as 0. The longest path moves a host from password to key: choose the
// key, append its public line over the session already open, prove it with a separate sign-in, and
// only then rewrite the saved host and drop its password. That order matters, as a failure before
// the last step leaves the host record as it was. Key generation and the certificate walk run as
// blocking jobs; the sign-in test and the switch each get a thread of their own.
std::uint64_t now_of(Invocation& call) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, clock_of(call.states)->unix_seconds()));
}

Result<Json> ssh_keys_list(Invocation& call) {
  const auto& vault = call.state<VaultState>();
  Json rows = Json::array();
  // The program's own key lives outside the user's SSH folder, so its file is handed to the scan
  // beside that folder.
  for (const auto& row : ssh_dir_key_scan(user_ssh_dir(), own_key_file(vault.keys_dir), now_of(call)))
    rows.push_back(ssh_key_row_json(row));
  return rows;
}

Result<Json> key_file_info_command(Invocation& call) {
  auto info = key_file_info(call.args.text("path"));
  // A file that yields no key information is an ordinary answer here, null and not an error, so
  // the page can ask about whichever file the user picked.
  if (!info) return nullptr;
  return Json{{"algorithm", info->algorithm}, {"fido2", info->fido2}, {"encrypted", info->encrypted}};
}

// Only a key the list shows, and only its folder: the file itself is neither selected nor
// opened.
Result<Json> ssh_key_reveal(Invocation& call) {
  auto row = key_file_resolve(call.state<VaultState>().keys_dir, call.args.text("path"), now_of(call));
  if (!row) return std::unexpected(AppError::invalid_error(row.error()));
  // Only the parent goes to the opener: for a row at /home/u/.ssh/id_a it is given /home/u/.ssh.
  const std::string folder = std::filesystem::path(row->path).parent_path().string();
  const auto opener = call.states.get<platform::UrlOpener>();
  if (!opener) return std::unexpected(AppError::invalid_error("Не вдалося відкрити теку: no file manager"));
  if (auto opened = opener->open(folder); !opened)
    return std::unexpected(AppError::invalid_error("Не вдалося відкрити теку: " + opened.error()));
  return nullptr;
}

Result<Json> ssh_key_defaults_command(Invocation& call) {
  const auto d = ssh_key_defaults(call.args.text("kind"), user_ssh_dir(), platform::user_name(),
                                  platform::computer_name());
  return Json{{"name", d.name}, {"comment", d.comment}, {"dir", d.dir}};
}

// Makes the key pair in the user's SSH folder on a blocking worker and answers with a row of the
// same shape as the key list's. The job owns copies of its arguments, and both ways of failing, an
// error result and an exception, reach the page as an invalid-input error.
asio::awaitable<Result<Json>> ssh_key_generate(Invocation call) {
  const auto passphrase = call.args.optional_text("passphrase");
  const SecretText secret(passphrase.value_or(""));
  auto make = [name = call.args.text("name"), kind = call.args.text("kind"),
               comment = call.args.text("comment"), secret, now = now_of(call)] {
    return ssh_keygen_blocking(user_ssh_dir(), name, kind, comment,
                               secret.empty() ? std::nullopt : std::optional<std::string_view>(secret.str()),
                               now);
  };
  try {
    auto row = co_await call.runtime.blocking(std::move(make));
    if (!row) co_return std::unexpected(AppError::invalid_error(row.error()));
    co_return ssh_key_row_json(*row);
  } catch (const std::exception& e) {
    co_return std::unexpected(AppError::invalid_error(e.what()));
  }
}

// Also makes the program's own key the first time.
Result<Json> key_info(Invocation& call) {
  auto own = own_key_load_or_create(call.state<VaultState>().keys_dir);
  // Failing to load or make the program's own key is reported as a storage error, unlike a bad
  // path from the page, which is invalid input.
  if (!own) return std::unexpected(AppError::storage_error(own.error()));
  return Json{{"path", own->path}, {"public_key", own->public_key}, {"fingerprint", own->fingerprint}};
}

// The key picked for a host, whether the program's own or a listed one, so that the steps after
// the choice need not tell them apart. The path serves the sign-in and the saved host; the public
// line is what goes to the server.
struct ChosenKey {
  std::string path;
  std::string public_key;
};

// Appends the key's line to the server's authorized_keys over an SFTP channel of its own,
// which goes when this returns. True when the line was added.
asio::awaitable<Result<bool>> install_through(SshSession& session, const std::string& public_line) {
  auto client = co_await new_sftp_client(session);
  if (!client) co_return std::unexpected(AppError::sftp_error(client.error()));
  auto present = co_await authorized_keys_install(*client, public_line);
  if (!present)
    co_return std::unexpected(AppError::sftp_error("Не вдалося додати ключ на сервер: " + present.error()));
  // The install step reports whether the line was already there, and this turns it round: a server
  // that had the key gives false, a fresh append gives true. Both are success.
  co_return !*present;
}

// Puts a listed key on the server of a running session and changes nothing in the saved host. The
// path is resolved before the session is looked up, so an unlisted key fails before the server is
// touched. The reply is true when the line was added and false when it was there already.
asio::awaitable<Result<Json>> ssh_key_install(Invocation call) {
  auto row = key_file_resolve(call.state<VaultState>().keys_dir, call.args.text("path"), now_of(call));
  if (!row) co_return std::unexpected(AppError::invalid_error(row.error()));
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), call.args.text("sessionId"));
  if (!session) co_return std::unexpected(session.error());
  auto added = co_await install_through(**session, row->public_key);
  if (!added) co_return std::unexpected(added.error());
  co_return Json(*added);
}

// A fresh sign-in with the key alone, through the host's jump hosts or proxy: true when the
// server took the key and asks for a second factor besides.
asio::awaitable<Result<bool>> key_sign_in_test(Invocation& call, const HostRow& host,
                                               const std::string& key_path) {
  auto& state = call.state<AppState>();
  ConnectRequest request;
  request.hostname = host.hostname;
  request.username = host.username;
  request.port = host.port;
  // Only the path of the key is offered, with the other two fields left empty, so nothing here can
  // unlock a key protected by a phrase. The caller turns such keys away beforehand.
  request.auth.method = HopAuth::Key{key_path, std::nullopt, std::nullopt};
  HopContext context;
  context.executor = call.runtime.connection_executor();
  context.known_hosts = state.known_hosts_path;
  context.clock = clock_of(call.states);
  // The references to the call and the host stay valid because this coroutine keeps waiting until
  // the job ends. The job is mutable since it fills in the proxy of its own request once the route
  // is known.
  auto job = [&call, &host, context, request = std::move(request)]() mutable -> Result<bool> {
    auto route = host_route_gather(call.states, host, nullptr);
    if (!route) return std::unexpected(route.error());
    request.proxy = std::move(route->proxy);
    auto chain = connect_via_chain(context, route->jumps, request);
    if (!chain) {
      // A request for a code arrives as a failed connection, yet it counts as a pass here. The
      // caller then keeps the saved password.
      if (chain.error().is<ConnectError::NeedCode>()) return true;
      return std::unexpected(AppError::connection_error(
          "Ключ додано, але сервер не пускає за ключем (" + chain.error().display_text() +
          "). Можливо, на сервері вимкнено PubkeyAuthentication. Хост лишився з паролем."));
    }
    // The connection served only as proof. Its client and the jump hosts beneath it are gathered
    // in one handle and closed together, and the user's running session is not involved.
    SshHandle tested;
    tested.client = std::move(chain->client);
    tested.jump_hops = std::move(chain->jump_hops);
    tested.close_saying("ok");
    return false;
  };
  co_return co_await run_on_own_thread(std::move(job));
}

// Switches the saved host to the key: the host first, then the saved password goes, so a
// failure in between never leaves a host with neither. A server that wants a second factor
// after the key keeps the password, which may be what answers it.
Result<Json> switch_host_to_key(Invocation& call, const HostRow& host, const std::string& key_path,
                                bool keep_secret) {
  auto& state = call.state<AppState>();
  // Held until the function returns, so that the row, the credential entry and the flag change as
  // one turn, and no other holder of this lock can save or delete a host's secret between them.
  std::lock_guard turn(host_secrets_turn());
  HostInput in;
  in.id = host.id;
  in.name = host.name;
  in.hostname = host.hostname;
  in.port = host.port;
  in.username = host.username;
  in.group_id = host.group_id;
  in.color = host.color;
  in.jump_host_id = host.jump_host_id;
  in.agent_forward = host.agent_forward;
  in.prod = host.prod;
  // From here the input departs from the saved row: sign-in by key, with the chosen path. The
  // fields above are carried over so that the update keeps the host's present values for them.
  in.auth_type = AuthType::key;
  in.key_path = key_path;
  in.kind = HostKind::ssh;
  if (auto saved = state.db.with([&](Database& db) { return host_upsert(db, in); }); !saved)
    return std::unexpected(saved.error());
  if (!keep_secret) {
    auto entry = host_secret_key(host.id);
    if (!entry) return std::unexpected(entry.error());
    if (auto gone = secret_store_delete(call.states, *entry); !gone) return std::unexpected(gone.error());
  }
  // The flag is cleared only after the entry is gone. Should the credential store refuse, the host
  // already signs in by key but its row still says that a secret exists, which is true. The row is
  // then read back, so the reply shows what was stored.
  return state.db.with([&](Database& db) -> Result<Json> {
    if (!keep_secret)
      if (auto flag = host_set_has_secret(db, host.id, false); !flag) return std::unexpected(flag.error());
    auto written = host_get(db, host.id);
    if (!written) return std::unexpected(written.error());
    return Json(host_row_serialize(*written));
  });
}

// Runs the whole move to a key for one host. Everything that can be refused locally (the key, the
// host, team rights, the session and its match with the host) is checked before the server is
// changed. If the sign-in test fails afterwards, the line stays in authorized_keys while the saved
// host keeps its password.
asio::awaitable<Result<Json>> key_enable_for_host(Invocation call) {
  auto& state = call.state<AppState>();
  const std::string session_id = call.args.text("sessionId");
  const std::string host_id = call.args.text("hostId");
  const auto key_path = call.args.optional_text("keyPath");

  ChosenKey key;
  // Without a path the program's own key is used, and made now if there is none yet.
  if (!key_path) {
    auto own = own_key_load_or_create(call.state<VaultState>().keys_dir);
    if (!own) co_return std::unexpected(AppError::storage_error(own.error()));
    key = {own->path, own->public_key};
  } else {
    auto row = key_file_resolve(call.state<VaultState>().keys_dir, *key_path, now_of(call));
    if (!row) co_return std::unexpected(AppError::invalid_error(row.error()));
    if (row->encrypted)
      co_return std::unexpected(AppError::invalid_error(
          "Ключ захищено фразою — додайте його на сервер, а потім виберіть у вікні хоста"));
    key = {row->path, row->public_key};
  }

  auto host = state.db.with([&](Database& db) { return host_get(db, host_id); });
  if (!host) co_return std::unexpected(host.error());
  // A value here is the text of the refusal; an empty result means that the host may be changed.
  if (auto denied = state.db.with([&](Database& db) { return team_write_denied(db, host->team_id); }))
    co_return std::unexpected(AppError::invalid_error(*denied));
  auto session = live_session<SshSession>(call.state<SessionRegistry>(), session_id);
  if (!session) co_return std::unexpected(session.error());
  // The key goes to the server this session is on; it has to be the host's own.
  if (call.state<SessionRegistry>().host_of(session_id) != host_id)
    co_return std::unexpected(AppError::invalid_error("Сесія відкрита не для цього хоста"));

  if (auto added = co_await install_through(**session, key.public_key); !added)
    co_return std::unexpected(added.error());
  auto second_factor = co_await key_sign_in_test(call, *host, key.path);
  if (!second_factor) co_return std::unexpected(second_factor.error());

  // The job borrows the call, the host and the key from this coroutine, which stays suspended
  // until the job is done. It gets its own thread because the credential store may take seconds.
  auto job = [&call, &host = *host, &key, keep = *second_factor] {
    return switch_host_to_key(call, host, key.path, keep);
  };
  co_return co_await run_on_own_thread(std::move(job));
}

// Describes the certificate that belongs to a key, with the reply's two fields read together. Both
// null means that there is no certificate path; an error alone means that the file could not be
// read; a record with an error means a certificate that was read but does not fit, being a
// server's or issued for another key.
Result<Json> cert_info(Invocation& call) {
  const std::string key_path = trim(call.args.text("keyPath"));
  const std::string given = trim(call.args.optional_text("certPath").value_or(""));
  const auto path = cert_path_for_key(key_path, given);
  if (!path) return Json{{"cert", nullptr}, {"error", nullptr}};
  auto cert = cert_file_read(*path);
  if (!cert) return Json{{"cert", nullptr}, {"error", cert.error()}};
  const CertInfo info = cert_info_build(*cert, *path, now_of(call));
  const Json record = cert_info_json(info);
  if (cert->type != CertType::user)
    return Json{{"cert", record}, {"error", "Файл — сертифікат сервера, а не користувача"}};
  const auto row = key_file_inspect(key_path, false, now_of(call));
  const auto key = row ? PublicKey::parse(row->public_key) : std::nullopt;
  // The comparison is made only when the key's public half could be read and parsed. Otherwise the
  // certificate is reported without a complaint, since a mismatch cannot be shown.
  if (key && *key != cert->public_key)
    return Json{{"cert", record}, {"error", "Сертифікат виданий для іншого ключа"}};
  return Json{{"cert", record}, {"error", nullptr}};
}

// Collects the certificate state of the saved hosts that sign in by key. The rows are read from
// the database first, and the certificate files are then read on a blocking worker. A host with no
// key path, no certificate path or an unreadable certificate is left out without an error, so the
// list can be shorter than the host list.
asio::awaitable<Result<Json>> host_certs(Invocation call) {
  auto hosts = call.state<AppState>().db.with([](Database& db) { return hosts_list(db); });
  if (!hosts) co_return std::unexpected(hosts.error());
  auto walk = [hosts = std::move(*hosts), now = now_of(call)] {
    Json out = Json::array();
    for (const HostRow& host : hosts) {
      if (host.auth_type != AuthType::key || !host.key_path) continue;
      const auto path = cert_path_for_key(*host.key_path, host.cert_path.value_or(""));
      if (!path) continue;
      auto cert = cert_file_read(*path);
      if (!cert) continue;
      const CertInfo info = cert_info_build(*cert, *path, now);
      out.push_back(Json{{"host_id", host.id},
                         {"key_id", info.key_id},
                         {"state", info.state},
                         {"valid_before", info.valid_before ? Json(*info.valid_before) : Json(nullptr)}});
    }
    return out;
  };
  try {
    co_return co_await call.runtime.blocking(std::move(walk));
  } catch (const std::exception& e) {
    co_return std::unexpected(AppError::invalid_error(e.what()));
  }
}

}  // namespace

// Binds the names the page calls to the handlers. Handlers added as async take the invocation by
// value, because their frame must still hold it after a suspension; the sync ones borrow it and
// answer before they return.
void register_key_commands(CommandRegistry& r) {
  r.add_sync("cert_info", cert_info);
  r.add_async("host_certs", host_certs);
  r.add_async("key_enable_for_host", key_enable_for_host);
  r.add_sync("key_file_info", key_file_info_command);
  r.add_sync("key_info", key_info);
  r.add_sync("ssh_key_defaults", ssh_key_defaults_command);
  r.add_async("ssh_key_install", ssh_key_install);
  r.add_async("ssh_key_generate", ssh_key_generate);
  r.add_sync("ssh_key_reveal", ssh_key_reveal);
  r.add_sync("ssh_keys_list", ssh_keys_list);
}

}  // namespace zarn
