// The HTTP client of one cloud import: one libcurl multi handle, so the requests of every page
// share its connection cache. Https only, the peer verified, redirects never followed (a
// bearer token is never sent to the host a reply points at), nothing logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zarn {

struct CloudClientOptions {
  // From connecting until the body is read, per request.
  std::chrono::milliseconds timeout{25000};
  // Empty: the system's CA store. Only tests name a file.
  std::string ca_file;
};

struct CloudReply {
  long status = 0;
  std::string body;  // empty unless the status is 200-299 (get_bearer)
};

struct CloudTransportError {
  // offline: the name could not be looked up, or this build may not dial it at all.
  enum class Kind { timeout, undecodable, offline, other } kind = Kind::other;
  std::string text;  // the client's own description; never holds a header
};

// Replies larger than this are taken for undecodable.
inline constexpr std::size_t kMaxCloudReplyBytes = std::size_t{64} << 20;
// What a chain keeps of the body of a reply outside 200-299: enough for an error record.
inline constexpr std::size_t kMaxCloudErrorBytes = std::size_t{64} << 10;

using CloudResult = std::expected<CloudReply, CloudTransportError>;

// Pages of one list, requested one after another: `url` first, then each URL that
// `on_reply` returns for the reply before; none ends the chain.
struct CloudChain {
  std::string url;
  std::function<std::optional<std::string>(CloudResult)> on_reply;
};

class CloudClient {
 public:
  // Fails with the client library's text when it cannot start.
  static std::expected<CloudClient, std::string> make(const CloudClientOptions& options);
  CloudClient(CloudClient&&) noexcept;
  CloudClient& operator=(CloudClient&&) noexcept;
  ~CloudClient();

  // A GET with "Authorization: Bearer <token>" and the program's user agent. The body of a
  // reply outside 200-299 is not kept. Blocks the calling thread until the reply is read.
  std::expected<CloudReply, CloudTransportError> get_bearer(const std::string& url, const std::string& token);
  // A GET with the given "name: value" header lines and the user agent, no bearer. Unlike
  // get_bearer, the body of every status is kept (a provider's error reply names its cause).
  std::expected<CloudReply, CloudTransportError> get_with_headers(const std::string& url,
                                                                  const std::vector<std::string>& headers);

  // Every chain's bearer GETs on this client's connections, at most `in_flight` chains (and
  // so requests) at once; chains start in their order as earlier ones end, so what a caller
  // stores by chain index does not depend on which reply came first. The handlers run on
  // the calling thread, one at a time. Unlike get_bearer, a reply outside 200-299 keeps the
  // start of its body (kMaxCloudErrorBytes). Blocks until every chain has ended.
  void get_bearer_chains(std::vector<CloudChain>& chains, const std::string& token, std::size_t in_flight);

 private:
  struct Impl;
  explicit CloudClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarn
