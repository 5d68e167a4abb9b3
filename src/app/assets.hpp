// Serving the embedded front end: a request path becomes a file of the asset table (or the
// page itself for any path the table does not hold), decompressed, with its content type and,
// for pages, the content security policy extended by the script hashes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_context.hpp"

namespace zarn {

struct ServedAsset {
  std::string key;  // the table key that answered, e.g. "/index.html"
  std::string mime;
  std::vector<unsigned char> body;
  std::optional<std::string> csp;  // pages only
};

// The decompressed bytes of the file under exactly `key`; none when absent or corrupt.
std::optional<std::vector<unsigned char>> asset_get(const AppContext& ctx, std::string_view key);

// `path` is the request's URL path as it arrived (still percent-encoded).
std::optional<ServedAsset> serve_asset(const AppContext& ctx, std::string_view path);

// The policy sent with a page: the configured one plus script-src 'self' and the hashes.
std::string page_policy(const AppContext& ctx);

// Percent-decoding of a URL path; invalid UTF-8 becomes U+FFFD.
std::string percent_decode_path(std::string_view path);

}  // namespace zarn
