// The frame every cloud provider shares: the credentials the user types for one request, the
// provider base addresses, the failure texts, the scope helpers and the dispatch to one
// provider's listing. Nothing here is stored; tokens are neither logged nor kept.
#pragma once

#include <algorithm>
#include <expected>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/host_row.hpp"
#include "import/candidate.hpp"
#include "import/cloud/cloud_client.hpp"

namespace zarn {

enum class CloudProvider { hetzner, digitalocean, aws, gcp, azure };

struct CloudCreds {
  CloudProvider provider = CloudProvider::hetzner;
  std::string token;
  std::string key_id;
  std::optional<std::string> session_token;
  std::string regions;
  std::string project;
};

// An object by key (unknown keys ignored) or an array of two to six fields in that order;
// the provider's name matches exactly. The error is the reader's complaint.
std::expected<CloudCreds, std::string> cloud_creds_from_json(const nlohmann::json& v);

// Scheme and host, no path, no trailing "/".
struct CloudEndpoints {
  std::string hetzner;
  std::string digitalocean;
  std::string gcp_compute;
  std::string gcp_resource_manager;
  std::string azure;
  std::optional<std::string> aws;
};

// The providers' public APIs: the only bases the program itself ever uses.
CloudEndpoints public_cloud_endpoints();

// Where a test points the command: placed as a managed state by test code only, never built
// from settings, the environment or a command's arguments.
struct CloudTestTarget {
  CloudEndpoints endpoints;
  CloudClientOptions client;
};

std::string cloud_status_error_text(std::string_view provider, long status);
std::string cloud_transport_error_text(std::string_view provider, const CloudTransportError& error);

// The shared request rule: a bearer GET, its failure or failed status as the provider's text,
// else the body.
std::expected<std::string, std::string> cloud_get(CloudClient& client, std::string_view provider,
                                                  const std::string& url, const std::string& token);

// Split at ",", " ", ";" and line feeds, pieces trimmed, empty ones and a piece equal to the
// one before it dropped.
std::vector<std::string> cloud_list_parse(std::string_view text);

// One scope of a multi-scope provider: its candidates, or a failure.
struct ScopeFailure {
  std::string message;
  bool stops_import = false;
};
using ScopeResult = std::expected<std::vector<Candidate>, ScopeFailure>;
// What one list read page by page has gathered: its items in reply order, or the failure
// that dropped them.
template <typename T>
class PagedItems {
 public:
  // The number of this request, counting from 1.
  int count_request() { return ++requests_; }
  void add(std::vector<T>&& page) { std::ranges::move(page, std::back_inserter(items_)); }
  // Drops what earlier pages gave; none, so that a chain's handler can end with it.
  std::optional<std::string> fail(ScopeFailure f) {
    items_.clear();
    failure_ = std::move(f);
    return std::nullopt;
  }
  std::expected<std::vector<T>, ScopeFailure> take() {
    if (failure_) return std::unexpected(std::move(*failure_));
    return std::move(items_);
  }

 private:
  std::vector<T> items_;
  std::optional<ScopeFailure> failure_;
  int requests_ = 0;
};

// Candidates in scope order. Strict (the user named the scopes): the first failure fails.
// Otherwise a failure that stops the import fails at once, and the first other failure only
// when no scope succeeded.
std::expected<std::vector<Candidate>, std::string> scope_results_merge(std::vector<ScopeResult> results,
                                                                       bool strict);

// The next page's address from a reply's link, or none when the link leaves both `base` and
// the provider's public `origin`: it must begin with one of them followed by "/", byte for
// byte, so that a look-alike host ("…azure.com.evil.example") is never asked. The public
// origin is moved onto a replaced base (a test server).
std::optional<std::string> next_link_url(const std::string& link, const std::string& base,
                                         std::string_view origin);

// Every byte but ASCII letters, digits and "-._~" as "%XX" (upper-case hex).
std::string query_value_encode(std::string_view text);

// One provider's listing with a new client; the failure is the user's text. A blank token
// fails before any client exists.
std::expected<std::vector<Candidate>, std::string> cloud_dispatch(const CloudCreds& creds,
                                                                  const CloudEndpoints& endpoints,
                                                                  const CloudClientOptions& options = {});

// Cloud rows match a saved host by host name alone, ASCII letters folded.
void mark_cloud_duplicates(std::vector<Candidate>& list, const std::vector<HostRow>& saved);

}  // namespace zarn
