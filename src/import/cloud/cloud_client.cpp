/*
 * Runs HTTPS GETs through libcurl, either one at a time or as several page chains side by side. A
 * request gets its own easy handle, which is added to the client's one multi handle and removed
 * again when it ends, so open connections outlive it. The body callbacks look at status and size
 * while data arrives and stop a transfer by returning 0; the flags they leave behind explain that
 * stop and are read before libcurl's result code. All request methods block and drive the same
 * multi handle, so one client must not be used from two threads at once.
 */
#include "import/cloud/cloud_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <string_view>

#include "core/build_settings.hpp"
#include "net/curl_https.hpp"
#include "net/dial_guard.hpp"

namespace zarn {
namespace {

// A name that cannot be looked up is how a computer without a network meets the provider.
CloudTransportError::Kind failure_kind(CURLcode rc) {
  if (rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
    return CloudTransportError::Kind::offline;
  // Refused connections, TLS failures and the like land here, and the user then sees libcurl's own
  // text.
  return CloudTransportError::Kind::other;
}

// State of one single request, filled by `on_body` and read by `Impl::get` once the transfer is
// over. It carries the easy handle because the callback has to ask for the status.
struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  bool too_big = false;
  bool failed_status = false;
  bool keep_failed_body = false;
};

// libcurl calls this for each piece of the body. Returning `len` accepts the piece; returning 0
// for a non-empty piece makes libcurl end the transfer with a write error.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  // The body of a failed status is never read: stop at its first byte.
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if ((status < 200 || status > 299) && !t->keep_failed_body) {
    t->failed_status = true;
    return 0;
  }
  // Tested before appending, so the buffer never grows past the limit: a body of exactly 64 MiB
  // passes, one byte more is refused.
  if (t->body.size() + len > kMaxCloudReplyBytes) {
    t->too_big = true;
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// A value that would end the header line early would let a pasted text add headers.
bool header_safe(std::string_view value) {
  // NUL is refused as well because the line is handed over through `c_str()` and would be cut off
  // there.
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

// Owns the multi handle and what the requests have in common. An easy handle has to be out of
// `multi` before `Impl` is destroyed, which is why each exit of the request methods removes the
// handles it added.
struct CloudClient::Impl {
  CloudClientOptions options;
  CURLM* multi = nullptr;
  std::string user_agent = std::string("Zarn/") + build::version;
  std::expected<CloudReply, CloudTransportError> get(const std::string& url, curl_slist* headers,
                                                     bool keep_failed_body);
  // What every request of the client shares: https only, the peer verified, no redirects,
  // the time limit and the user agent. The body's writer is the caller's.
  void request_options(CURL* c, const std::string& url, curl_slist* headers, char* error) const {
    curl_https_options(c, url, options.ca_file, error);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    // libcurl keeps only the pointer to this list, so the caller must hold it until the transfer
    // has ended. The same goes for `error`, which libcurl writes into.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // Asks for an uncompressed body, since no decoding is done before the JSON is read.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "identity");
    // Takes and drops the header lines. A return value other than the full size would abort the
    // transfer.
    curl_easy_setopt(
        c, CURLOPT_HEADERFUNCTION, +[](char*, size_t s, size_t n, void*) -> size_t { return s * n; });
  }
  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }
};

std::expected<CloudClient, std::string> CloudClient::make(const CloudClientOptions& options) {
  curl_global_once();
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->multi = curl_multi_init();
  if (!impl->multi) return std::unexpected("the HTTP client cannot start");
  // Pages are read one after another; one connection per host is all an import needs.
  curl_multi_setopt(impl->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 16L);
  return CloudClient(std::move(impl));
}

CloudClient::CloudClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header because `Impl` is complete only in this file. A moved-from
// client has no `Impl` left and can only be assigned to or destroyed.
CloudClient::CloudClient(CloudClient&&) noexcept = default;
CloudClient& CloudClient::operator=(CloudClient&&) noexcept = default;
CloudClient::~CloudClient() = default;

std::expected<CloudReply, CloudTransportError> CloudClient::get_bearer(const std::string& url,
                                                                       const std::string& token) {
  using Kind = CloudTransportError::Kind;
  if (!header_safe(token)) return std::unexpected(CloudTransportError{Kind::other, "bad token characters"});
  const std::string auth = "Authorization: Bearer " + token;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, auth.c_str()), curl_slist_free_all);
  if (!headers) return std::unexpected(CloudTransportError{Kind::other, "out of memory"});
  return impl_->get(url, headers.get(), false);
}

std::expected<CloudReply, CloudTransportError> CloudClient::get_with_headers(
    const std::string& url, const std::vector<std::string>& lines) {
  using Kind = CloudTransportError::Kind;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const std::string& line : lines) {
    if (!header_safe(line)) return std::unexpected(CloudTransportError{Kind::other, "bad header characters"});
    // On failure libcurl returns null and leaves the old list alone, so `headers` still frees it
    // on the early return.
    curl_slist* more = curl_slist_append(headers.get(), line.c_str());
    if (!more) return std::unexpected(CloudTransportError{Kind::other, "out of memory"});
    // Appending to a list returns the same head, so `reset` without this release would free the
    // list that was just extended.
    headers.release();
    headers.reset(more);
  }
  // With no lines the list is null and libcurl sends just its own headers and the user agent.
  return impl_->get(url, headers.get(), true);
}

std::expected<CloudReply, CloudTransportError> CloudClient::Impl::get(const std::string& url,
                                                                      curl_slist* headers,
                                                                      bool keep_failed_body) {
  using Kind = CloudTransportError::Kind;
  // Checked before any handle exists, so a refused URL causes no network traffic. It is reported
  // as `offline`, with the reason as its text.
  if (auto refused = url_dial_refusal(url))
    return std::unexpected(CloudTransportError{Kind::offline, *refused});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return std::unexpected(CloudTransportError{Kind::other, "the HTTP client cannot start"});
  Transfer t;
  t.keep_failed_body = keep_failed_body;
  t.easy = easy.get();
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = easy.get();
  request_options(c, url, headers, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  CURLM* m = multi;
  if (curl_multi_add_handle(m, c) != CURLM_OK)
    return std::unexpected(CloudTransportError{Kind::other, "the HTTP client cannot start"});
  CURLcode rc = CURLE_OK;
  bool done = false;
  // Each round lets libcurl do what it can without blocking, collects finished transfers, then
  // sleeps until a socket is ready or a second has passed. The request's own time limit ends the
  // loop through a DONE message.
  while (!done) {
    int running = 0;
    if (const CURLMcode mc = curl_multi_perform(m, &running); mc != CURLM_OK) {
      curl_multi_remove_handle(m, c);
      return std::unexpected(CloudTransportError{Kind::other, curl_multi_strerror(mc)});
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result, done = true;
    if (!done && curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      curl_multi_remove_handle(m, c);
      return std::unexpected(CloudTransportError{Kind::other, "the HTTP client failed"});
    }
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // Removed, the connection stays in the multi handle's cache for the next page.
  curl_multi_remove_handle(m, c);
  // Must come before the `rc` checks: `on_body` stopped this transfer itself, so `rc` holds a
  // write error although the server did answer.
  if (t.failed_status) return CloudReply{status, {}};
  if (t.too_big) return std::unexpected(CloudTransportError{Kind::undecodable, "reply too large"});
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(CloudTransportError{Kind::timeout, curl_easy_strerror(rc)});
  // The buffer holds libcurl's detailed message when there is one; the generic text for the code
  // stands in when it is empty.
  if (rc != CURLE_OK)
    return std::unexpected(
        CloudTransportError{failure_kind(rc), error[0] ? std::string(error) : curl_easy_strerror(rc)});
  // Reached by a failed status without a body, where `on_body` had nothing to stop.
  if ((status < 200 || status > 299) && !keep_failed_body) return CloudReply{status, {}};
  return CloudReply{status, std::move(t.body)};
}

}  // namespace zarn

namespace zarn {
namespace {

// One request of a chain in flight.
struct ChainTransfer {
  std::size_t chain = 0;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy{nullptr, curl_easy_cleanup};
  std::string body;
  bool too_big = false;
  bool error_cut = false;
  char error[CURL_ERROR_SIZE] = {};
};

size_t on_chain_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<ChainTransfer*>(user);
  const size_t len = size * n;
  long status = 0;
  curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
  const bool failed = status < 200 || status > 299;
  // The limit depends on the status: 64 KiB for a failed reply, 64 MiB for a page.
  if (t->body.size() + len > (failed ? kMaxCloudErrorBytes : kMaxCloudReplyBytes)) {
    // The start of an error record is all that is read; a page that large is refused.
    (failed ? t->error_cut : t->too_big) = true;
    // Fills up to the limit exactly: with 60000 bytes held and 16384 arriving, 5536 are taken to
    // reach 65536. The subtraction cannot wrap, as earlier pieces were accepted only within the
    // limit.
    if (failed) t->body.append(data, kMaxCloudErrorBytes - t->body.size());
    return 0;
  }
  t->body.append(data, len);
  return len;
}

// Turns an ended transfer into what the chain's handler receives. A cut error body counts as a
// reply, so it is tested before `rc`, which holds the write error caused by the cut.
CloudResult chain_result(ChainTransfer& t, CURLcode rc) {
  using Kind = CloudTransportError::Kind;
  long status = 0;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (t.error_cut) return CloudReply{status, std::move(t.body)};
  if (t.too_big) return std::unexpected(CloudTransportError{Kind::undecodable, "reply too large"});
  if (rc == CURLE_OPERATION_TIMEDOUT)
    return std::unexpected(CloudTransportError{Kind::timeout, curl_easy_strerror(rc)});
  if (rc != CURLE_OK)
    return std::unexpected(
        CloudTransportError{failure_kind(rc), t.error[0] ? std::string(t.error) : curl_easy_strerror(rc)});
  return CloudReply{status, std::move(t.body)};
}

}  // namespace

// Keeps up to `in_flight` transfers in `active` and uses `next` as the index of the first chain
// not yet started. A chain below `next` is either in `active` or has ended, and the failure paths
// rely on that to tell each unfinished chain once.
void CloudClient::get_bearer_chains(std::vector<CloudChain>& chains, const std::string& token,
                                    std::size_t in_flight) {
  using Kind = CloudTransportError::Kind;
  const auto fail_all = [&](std::size_t from, const CloudTransportError& e) {
    // The URL a handler may return is ignored here, so a failure ends the chain whatever it
    // answers.
    for (std::size_t i = from; i < chains.size(); ++i) chains[i].on_reply(std::unexpected(e));
  };
  if (!header_safe(token)) return fail_all(0, {Kind::other, "bad token characters"});
  const std::string auth = "Authorization: Bearer " + token;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, auth.c_str()), curl_slist_free_all);
  if (!headers) return fail_all(0, {Kind::other, "out of memory"});
  // With 0, `fill` would start nothing and the call would return without a single handler having
  // run.
  in_flight = std::max<std::size_t>(in_flight, 1);
  CURLM* m = impl_->multi;
  // One connection per request in flight, so no request waits in the client's own queue
  // (where its time-out would already run).
  curl_multi_setopt(m, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(in_flight));

  std::vector<std::unique_ptr<ChainTransfer>> active;
  // A request that cannot even start ends its chain with that failure.
  const auto start = [&](std::size_t chain, const std::string& url) {
    auto t = std::make_unique<ChainTransfer>();
    t->chain = chain;
    t->easy.reset(curl_easy_init());
    CURL* c = t->easy.get();
    if (!c)
      return void(chains[chain].on_reply(
          std::unexpected(CloudTransportError{Kind::other, "the HTTP client cannot start"})));
    if (auto refused = url_dial_refusal(url))
      return void(chains[chain].on_reply(std::unexpected(CloudTransportError{Kind::offline, *refused})));
    impl_->request_options(c, url, headers.get(), t->error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_chain_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, t.get());
    // Lets the DONE message, which names only the easy handle, lead back to its `ChainTransfer`.
    curl_easy_setopt(c, CURLOPT_PRIVATE, t.get());
    if (curl_multi_add_handle(m, c) != CURLM_OK)
      return void(chains[chain].on_reply(
          std::unexpected(CloudTransportError{Kind::other, "the HTTP client cannot start"})));
    active.push_back(std::move(t));
  };
  std::size_t next = 0;
  const auto fill = [&] {
    while (next < chains.size() && active.size() < in_flight) {
      // Advanced before `start`, so a chain that fails to start takes no slot and the loop moves
      // on. With five chains and two slots, 0 and 1 start first, and 2 follows when either ends.
      const std::size_t i = next++;
      start(i, chains[i].url);
    }
  };
  fill();
  while (!active.empty()) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(m, &running);
    int queued = 0;
    while (CURLMsg* msg = mc == CURLM_OK ? curl_multi_info_read(m, &queued) : nullptr) {
      if (msg->msg != CURLMSG_DONE) continue;
      void* priv = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
      // Copied now because removing the handle below invalidates `msg`.
      const CURLcode rc = msg->data.result;
      // A match is certain: the multi handle holds only transfers from `active`, since single
      // requests remove theirs before returning.
      auto it = std::ranges::find_if(active, [&](const auto& t) { return t.get() == priv; });
      std::unique_ptr<ChainTransfer> done = std::move(*it);
      active.erase(it);
      // Removed, the connection stays in the multi handle's cache for the next page.
      curl_multi_remove_handle(m, done->easy.get());
      // The next page starts before `fill` runs, so a running chain keeps its slot ahead of chains
      // that are still waiting.
      if (auto url = chains[done->chain].on_reply(chain_result(*done, rc))) start(done->chain, *url);
    }
    if (mc != CURLM_OK || (!active.empty() && curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK)) {
      const CloudTransportError e{Kind::other,
                                  mc != CURLM_OK ? curl_multi_strerror(mc) : "the HTTP client failed"};
      // libcurl itself has failed, so nothing more can be read: the transfers in flight are
      // removed and told first, then the chains never started.
      for (auto& t : active) {
        curl_multi_remove_handle(m, t->easy.get());
        chains[t->chain].on_reply(std::unexpected(e));
      }
      active.clear();
      return fail_all(next, e);
    }
    fill();
  }
}

}  // namespace zarn
