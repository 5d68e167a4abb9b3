// The credential store on the Secret Service (gnome-keyring, KeePassXC, KWallet's bridge)
// through libsecret's synchronous calls, each bounded by a time-out.
// The calls on item paths (search, secrets of many items) come from libsecret's unstable API,
// unchanged for years: the stable API makes a proxy for each item, whose setup costs its own
// round trips one item after another.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#include <sodium.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/credential_store.hpp"
#include "platform/threads.hpp"

namespace zarn::platform {
namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{20'000};
constexpr const char* kUnreachable = "Couldn't access platform secure storage: ";
constexpr const char* kFailure = "Platform secure storage failure: ";

// Fixed across builds; the application identifier is the "service" attribute, so builds with
// other identifiers keep apart. The attribute names are what `secret-tool` shows.
const SecretSchema kSchema = {
    "dev.zarnapp.zarn.Credential",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// Where the failure of a libsecret call came from, as the store's description.
std::string describe(GError* e) {
  if (e == nullptr) return std::string(kFailure) + "the Secret Service gave no reason";
  const bool unreachable = [e] {
    // No bus, no service on it, or a bus connection that broke: the store was not reached.
    if (e->domain == G_IO_ERROR) return e->code != G_IO_ERROR_DBUS_ERROR;
    if (e->domain != G_DBUS_ERROR) return false;
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
        return true;
      default:
        return false;
    }
  }();
  g_dbus_error_strip_remote_error(e);
  return std::string(unreachable ? kUnreachable : kFailure) + e->message;
}

// Overwrites the whole buffer, spare capacity too: a moved-from short string keeps its
// characters there.
void scrub(std::string& s) {
  s.resize(s.capacity());
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

void wipe(std::expected<void, std::string>&) {}
void wipe(std::expected<std::optional<CredentialListing>, std::string>& r) {
  if (r && *r) **r = CredentialListing{};
}
void wipe(std::expected<std::optional<std::string>, std::string>& r) {
  if (r && *r) scrub(**r);
}

// The thread that runs the store's libsecret calls, one after another, started on first use.
// Callers never wait for it longer than their time-out.
class Worker {
 public:
  ~Worker() {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_one();
  }

  std::expected<void, std::string> post(std::function<void()> job) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->started) {
      auto started =
          spawn_thread("secret-service", 0, ThreadMode::detached, [shared = shared_] { loop(*shared); });
      if (!started) return std::unexpected(started.error());
      shared_->started = true;
    }
    shared_->jobs.push_back(std::move(job));
    shared_->wake.notify_one();
    return {};
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool started = false;
    bool stopping = false;
  };

  static void loop(Shared& shared) {
    std::unique_lock lock(shared.mutex);
    for (;;) {
      shared.wake.wait(lock, [&] { return shared.stopping || !shared.jobs.empty(); });
      if (shared.stopping) return;
      auto job = std::move(shared.jobs.front());
      shared.jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // its captures (a copy of a secret) go before the next wait
      lock.lock();
    }
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// One store operation on the worker, waited for at most the time-out. GDBus does not let
// every step be cancelled (the greeting of a bus waits its own 25 seconds), so at the deadline
// the caller gives up, cancels what can be cancelled, and the operation, if it still runs,
// finishes alone and drops its result.
template <typename T>
class Bounded {
 public:
  using Outcome = std::expected<T, std::string>;
  using Body = std::function<Outcome(GCancellable*)>;

  static Outcome run(Worker& worker, std::chrono::milliseconds timeout, Body body) {
    auto shared = std::make_shared<Bounded>();
    auto posted = worker.post([shared, body = std::move(body)] {
      {
        std::lock_guard lock(shared->mutex_);
        if (shared->abandoned_) return;  // its caller is gone; do not touch the store late
      }
      Outcome r = body(shared->cancellable_);
      std::lock_guard lock(shared->mutex_);
      if (shared->abandoned_) {
        wipe(r);
      } else {
        shared->result_.emplace(std::move(r));
      }
      shared->done_.notify_one();
    });
    if (!posted)
      return std::unexpected(std::string(kUnreachable) + "cannot start a thread: " + posted.error());
    std::unique_lock lock(shared->mutex_);
    if (!shared->done_.wait_for(lock, timeout, [&] { return shared->result_.has_value(); })) {
      shared->abandoned_ = true;
      lock.unlock();
      g_cancellable_cancel(shared->cancellable_);
      return std::unexpected(std::string(kUnreachable) + "the Secret Service gave no answer within " +
                             std::to_string(timeout.count()) + " ms");
    }
    Outcome out = std::move(*shared->result_);
    wipe(*shared->result_);
    shared->result_.reset();
    return out;
  }

  Bounded() : cancellable_(g_cancellable_new()) {}
  ~Bounded() { g_object_unref(cancellable_); }
  Bounded(const Bounded&) = delete;
  Bounded& operator=(const Bounded&) = delete;

 private:
  GCancellable* const cancellable_;
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Outcome> result_;
  bool abandoned_ = false;
};

// Owns the GError of one libsecret call.
struct Error {
  GError* e = nullptr;
  ~Error() {
    if (e != nullptr) g_error_free(e);
  }
  GError** out() { return &e; }
};

// Attributes are D-Bus strings: valid UTF-8 without NUL. A NUL would also cut the C string
// short and name another entry, so it is refused rather than passed on.
std::optional<std::string> attribute_problem(const char* name, std::string_view value) {
  if (value.empty()) return std::string("Attribute ") + name + " is invalid: cannot be empty";
  if (value.find('\0') != std::string_view::npos)
    return std::string("Attribute ") + name + " is invalid: contains a NUL character";
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
    return std::string("Attribute ") + name + " is invalid: not UTF-8";
  return std::nullopt;
}

// UTF-8 in which NUL is allowed (g_utf8_validate stops at one).
bool is_utf8_text(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const std::size_t nul = s.find('\0', at);
    const std::size_t end = nul == std::string_view::npos ? s.size() : nul;
    if (!g_utf8_validate(s.data() + at, static_cast<gssize>(end - at), nullptr)) return false;
    at = end + 1;
  }
  return true;
}

class Attributes {
 public:
  // Without a user name: every entry of the service.
  Attributes(const std::string& service, const std::string* user)
      : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    if (user != nullptr)
      g_hash_table_insert(table_, const_cast<char*>("username"), const_cast<char*>(user->c_str()));
  }
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

// The SecretItems a search found, released with the list.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
  ItemList& operator=(ItemList&&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
  std::size_t size() const { return g_list_length(items); }
};

std::string item_paths(GList* items) {
  std::string out;
  for (GList* l = items; l != nullptr; l = l->next) {
    if (!out.empty()) out += ", ";
    out += g_dbus_proxy_get_object_path(G_DBUS_PROXY(l->data));
  }
  return out;
}

std::string several_items_problem(GList* items) {
  return "Entry is matched by " + std::to_string(g_list_length(items)) + " credentials: " + item_paths(items);
}

std::optional<std::string> locked_problem(GList* items) {
  for (GList* l = items; l != nullptr; l = l->next)
    if (secret_item_get_locked(SECRET_ITEM(l->data)))
      return std::string(kUnreachable) + "the keyring that holds the entry is locked";
  return std::nullopt;
}

// The session's shared service object, with a transfer session for the secrets.
SecretService* open_service(GCancellable* cancellable, Error& error) {
  return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error.out());
}

// Every item of the entry, or of the whole service without a user name. SECRET_SEARCH_UNLOCK
// asks the service to unlock a locked collection (it may prompt); what stays locked is a
// failure, not a missing entry.
std::expected<ItemList, std::string> search(const std::string& service, const std::string* user,
                                            bool with_secrets, GCancellable* cancellable) {
  Error error;
  SecretService* ss = open_service(cancellable, error);
  if (ss == nullptr) return std::unexpected(describe(error.e));
  Attributes attrs(service, user);
  int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK;
  if (with_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
  ItemList found;
  found.items = secret_service_search_sync(ss, &kSchema, attrs.get(), static_cast<SecretSearchFlags>(flags),
                                           cancellable, error.out());
  g_object_unref(ss);
  if (error.e != nullptr) return std::unexpected(describe(error.e));
  if (auto locked = locked_problem(found.items)) return std::unexpected(*locked);
  return found;
}

// A secret value as text; the value stays its owner's.
std::expected<std::string, std::string> value_text(SecretValue* value) {
  if (value == nullptr) return std::unexpected(std::string(kFailure) + "the Secret Service gave no secret");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes, length);
  if (!is_utf8_text(text)) {
    scrub(text);
    return std::unexpected(std::string("Data is not UTF-8 encoded"));
  }
  return text;
}

// The loaded secret of one item as text.
std::expected<std::string, std::string> item_secret(SecretItem* item) {
  SecretValue* value = secret_item_get_secret(item);
  auto text = value_text(value);
  if (value != nullptr) secret_value_unref(value);  // its copy sat in libsecret's non-pageable memory
  return text;
}

std::expected<std::optional<std::string>, std::string> lookup(const std::string& service,
                                                              const std::string& user,
                                                              GCancellable* cancellable) {
  auto found = search(service, &user, true, cancellable);
  if (!found) return std::unexpected(found.error());
  if (found->items == nullptr) return std::optional<std::string>{};
  if (found->size() > 1) return std::unexpected(several_items_problem(found->items));
  auto text = item_secret(SECRET_ITEM(found->items->data));
  if (!text) return std::unexpected(text.error());
  std::optional<std::string> found_text(std::move(*text));
  scrub(*text);
  return found_text;
}

// The listing through item proxies, which can unlock a locked collection as get does.
std::expected<std::optional<CredentialListing>, std::string> list_items(const std::string& service,
                                                                        const std::string& prefix,
                                                                        GCancellable* cancellable) {
  auto found = search(service, nullptr, false, cancellable);
  if (!found) return std::unexpected(found.error());
  struct Kept {
    std::map<std::string, GList*> by_user;  // items borrowed from `found`
    GList* all = nullptr;
    ~Kept() {
      for (auto& [u, l] : by_user) g_list_free(l);
      g_list_free(all);
    }
  } kept;
  for (GList* l = found->items; l != nullptr; l = l->next) {
    GHashTable* attrs = secret_item_get_attributes(SECRET_ITEM(l->data));
    const auto* user =
        attrs == nullptr ? nullptr : static_cast<const char*>(g_hash_table_lookup(attrs, "username"));
    if (user != nullptr && std::string_view(user).starts_with(prefix)) {
      GList*& items = kept.by_user[user];
      items = g_list_append(items, l->data);
      kept.all = g_list_prepend(kept.all, l->data);
    }
    if (attrs != nullptr) g_hash_table_unref(attrs);
  }
  CredentialListing listing;
  if (kept.all == nullptr) return std::optional(std::move(listing));
  Error error;
  if (!secret_item_load_secrets_sync(kept.all, cancellable, error.out()))
    return std::unexpected(describe(error.e));
  for (auto& [user, items] : kept.by_user) {
    if (items->next != nullptr) {
      listing.add(user, std::unexpected(several_items_problem(items)));
      continue;
    }
    auto text = item_secret(SECRET_ITEM(items->data));
    listing.add(user, std::move(text));
  }
  return std::optional(std::move(listing));
}

// The "username" attribute of each item path, all asked at once on the service's connection
// and answered as they come; a bounded number wait at a time.
std::expected<std::vector<std::optional<std::string>>, std::string> user_names(SecretService* ss,
                                                                               gchar** paths,
                                                                               GCancellable* cancellable) {
  struct State {
    std::vector<std::optional<std::string>> names;
    std::size_t waiting = 0;
    std::optional<std::string> failure;
  } state;
  struct Call {
    State* state;
    std::size_t index;
  };
  const std::size_t count = paths == nullptr ? 0 : g_strv_length(paths);
  state.names.resize(count);
  GDBusConnection* connection = g_dbus_proxy_get_connection(G_DBUS_PROXY(ss));
  const char* name = g_dbus_proxy_get_name(G_DBUS_PROXY(ss));
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  auto answered = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    Error error;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
    --call->state->waiting;
    if (reply == nullptr) {
      if (!call->state->failure) call->state->failure = describe(error.e);
      return;
    }
    GVariant* attributes = nullptr;
    g_variant_get(reply, "(v)", &attributes);
    const char* user = nullptr;
    if (g_variant_is_of_type(attributes, G_VARIANT_TYPE("a{ss}")) &&
        g_variant_lookup(attributes, "username", "&s", &user))
      call->state->names[call->index] = std::string(user);
    g_variant_unref(attributes);
    g_variant_unref(reply);
  };
  constexpr std::size_t kAtOnce = 128;
  std::size_t next = 0;
  while ((next < count && !state.failure) || state.waiting > 0) {
    for (; next < count && !state.failure && state.waiting < kAtOnce; ++next, ++state.waiting)
      g_dbus_connection_call(connection, name, paths[next], "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", "org.freedesktop.Secret.Item", "Attributes"),
                             G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, answered,
                             new Call{&state, next});
    g_main_context_iteration(context, TRUE);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (state.failure) return std::unexpected(*state.failure);
  return std::move(state.names);
}

// One search for the service's item paths, their user names, then the secrets of the kept
// entries in one call: an entry of another prefix never has its secret sent over.
std::expected<std::optional<CredentialListing>, std::string> list_all(const std::string& service,
                                                                      const std::string& prefix,
                                                                      GCancellable* cancellable) {
  Error error;
  SecretService* ss = open_service(cancellable, error);
  if (ss == nullptr) return std::unexpected(describe(error.e));
  struct Found {
    SecretService* ss;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GHashTable* secrets = nullptr;
    ~Found() {
      if (secrets != nullptr) g_hash_table_unref(secrets);
      g_strfreev(unlocked);
      g_strfreev(locked);
      g_object_unref(ss);
    }
  } found{ss};
  Attributes attrs(service, nullptr);
  if (!secret_service_search_for_dbus_paths_sync(ss, &kSchema, attrs.get(), cancellable, &found.unlocked,
                                                 &found.locked, error.out()))
    return std::unexpected(describe(error.e));
  if (found.locked != nullptr && found.locked[0] != nullptr) return list_items(service, prefix, cancellable);
  auto names = user_names(ss, found.unlocked, cancellable);
  if (!names) return std::unexpected(names.error());

  std::map<std::string, std::vector<const char*>> by_user;
  std::vector<const gchar*> kept;
  for (std::size_t i = 0; i < names->size(); ++i)
    if (const auto& user = (*names)[i]; user && user->starts_with(prefix)) {
      by_user[*user].push_back(found.unlocked[i]);
      kept.push_back(found.unlocked[i]);
    }
  CredentialListing listing;
  if (kept.empty()) return std::optional(std::move(listing));
  kept.push_back(nullptr);
  found.secrets = secret_service_get_secrets_for_dbus_paths_sync(ss, kept.data(), cancellable, error.out());
  if (found.secrets == nullptr) return std::unexpected(describe(error.e));
  for (auto& [user, paths] : by_user) {
    if (paths.size() > 1) {
      std::string joined;
      for (const char* p : paths) joined += (joined.empty() ? "" : ", ") + std::string(p);
      listing.add(user, std::unexpected("Entry is matched by " + std::to_string(paths.size()) +
                                        " credentials: " + joined));
      continue;
    }
    listing.add(user, value_text(static_cast<SecretValue*>(g_hash_table_lookup(found.secrets, paths[0]))));
  }
  return std::optional(std::move(listing));
}

std::expected<void, std::string> store(const std::string& service, const std::string& user,
                                       const std::string& secret, GCancellable* cancellable) {
  Error error;
  SecretService* ss = open_service(cancellable, error);
  if (ss == nullptr) return std::unexpected(describe(error.e));
  Attributes attrs(service, &user);
  const std::string label = service + ": " + user;
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  // Replaces the item with the same attributes, so an entry keeps one item.
  const gboolean stored = secret_service_store_sync(ss, &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                    label.c_str(), value, cancellable, error.out());
  secret_value_unref(value);
  g_object_unref(ss);
  if (!stored) return std::unexpected(describe(error.e));
  return {};
}

std::expected<void, std::string> clear(const std::string& service, const std::string& user,
                                       GCancellable* cancellable) {
  auto found = search(service, &user, false, cancellable);
  if (!found) return std::unexpected(found.error());
  for (GList* l = found->items; l != nullptr; l = l->next) {
    Error error;
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), cancellable, error.out()))
      return std::unexpected(describe(error.e));
  }
  return {};
}

std::optional<std::string> attributes_problem(std::string_view service, std::string_view user) {
  if (auto p = attribute_problem("service", service)) return p;
  return attribute_problem("username", user);
}

class LibsecretStore : public CredentialStore {
 public:
  explicit LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  std::expected<std::optional<std::string>, std::string> get(std::string_view service,
                                                             std::string_view user) override {
    if (auto problem = attributes_problem(service, user)) return std::unexpected(*problem);
    return Bounded<std::optional<std::string>>::run(
        worker_, timeout_,
        [s = std::string(service), u = std::string(user)](GCancellable* c) { return lookup(s, u, c); });
  }

  std::expected<std::optional<CredentialListing>, std::string> list(std::string_view service,
                                                                    std::string_view user_prefix) override {
    if (auto problem = attribute_problem("service", service)) return std::unexpected(*problem);
    return Bounded<std::optional<CredentialListing>>::run(
        worker_, timeout_, [s = std::string(service), p = std::string(user_prefix)](GCancellable* c) {
          return list_all(s, p, c);
        });
  }

  std::expected<void, std::string> set(std::string_view service, std::string_view user,
                                       std::string_view secret) override {
    if (auto problem = attributes_problem(service, user)) return std::unexpected(*problem);
    if (!is_utf8_text(secret)) return std::unexpected(std::string("Data is not UTF-8 encoded"));
    // The worker may outlive this call, so it owns a copy of the secret and wipes it.
    auto copy = std::make_shared<SecretCopy>(secret);
    return Bounded<void>::run(worker_, timeout_,
                              [s = std::string(service), u = std::string(user), copy](GCancellable* c) {
                                return store(s, u, copy->text, c);
                              });
  }

  std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
    if (auto problem = attributes_problem(service, user)) return std::unexpected(*problem);
    return Bounded<void>::run(
        worker_, timeout_,
        [s = std::string(service), u = std::string(user)](GCancellable* c) { return clear(s, u, c); });
  }

 private:
  struct SecretCopy {
    explicit SecretCopy(std::string_view s) : text(s) {}
    ~SecretCopy() { scrub(text); }
    std::string text;
  };

  const std::chrono::milliseconds timeout_;
  Worker worker_;
};

}  // namespace

CredentialListing& CredentialListing::operator=(CredentialListing&& other) noexcept {
  if (this != &other) {
    wipe();
    entries_ = std::move(other.entries_);
  }
  return *this;
}

CredentialListing::~CredentialListing() { wipe(); }

void CredentialListing::wipe() noexcept {
  for (auto& [user, outcome] : entries_)
    if (outcome) scrub(*outcome);
  entries_.clear();
}

void CredentialListing::add(std::string user, std::expected<std::string, std::string> outcome) {
  auto& slot = entries_[std::move(user)];
  if (slot) scrub(*slot);
  slot = std::move(outcome);
  if (outcome) scrub(*outcome);  // a short text is copied by the move and stays behind
}

std::expected<std::optional<std::string>, std::string> CredentialListing::get(std::string_view user) const {
  auto it = entries_.find(user);
  if (it == entries_.end()) return std::optional<std::string>{};
  if (!it->second) return std::unexpected(it->second.error());
  return std::optional<std::string>(*it->second);
}

std::shared_ptr<CredentialStore> system_credential_store(std::chrono::milliseconds timeout) {
  return std::make_shared<LibsecretStore>(timeout);
}

std::shared_ptr<CredentialStore> system_credential_store() {
  static const std::shared_ptr<CredentialStore> shared = system_credential_store(kDefaultTimeout);
  return shared;
}

}  // namespace zarn::platform
