/*
 * Maps a request path to an embedded file and unpacks it. serve_asset normalises the path and
 * tries several keys in turn; each goes through a binary search and then Brotli decompression, and
 * HTML answers also carry the page policy. The tables in the context are only read.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "util/text.hpp"

namespace zarn {
namespace {

const EmbeddedAsset* find(const AppContext& ctx, std::string_view key) {
  // Binary search needs the table sorted by path in byte order; an unsorted table would make
  // present files look absent.
  auto it = std::lower_bound(ctx.assets.begin(), ctx.assets.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.path < k; });
  return it != ctx.assets.end() && it->path == key ? &*it : nullptr;
}

}  // namespace

std::string percent_decode_path(std::string_view path) { return percent_decode_text(path); }

std::optional<std::vector<unsigned char>> asset_get(const AppContext& ctx, std::string_view key) {
  const EmbeddedAsset* a = find(ctx, key);
  if (a == nullptr) return std::nullopt;
  std::vector<unsigned char> out(a->size);
  // Goes in as the buffer's capacity and comes out as the bytes written, so a stream shorter than
  // the recorded size is rejected too.
  std::size_t size = out.size();
  if (BrotliDecoderDecompress(a->brotli.size(), a->brotli.data(), &size, out.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      size != a->size)
    return std::nullopt;
  return out;
}

std::string page_policy(const AppContext& ctx) {
  std::string policy = ctx.csp;
  if (ctx.script_hashes.empty()) return policy;
  policy += "; script-src 'self'";
  for (std::string_view h : ctx.script_hashes) policy += " " + std::string(h);
  return policy;
}

std::optional<ServedAsset> serve_asset(const AppContext& ctx, std::string_view raw_path) {
  // One slash goes: "/docs/" becomes "docs", tried as "/docs", "/docs.html" and
  // "/docs/index.html".
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = percent_decode_path(raw_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // Exact file, then the page forms of the path, then the page itself.
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    const EmbeddedAsset* a = find(ctx, key);
    if (a == nullptr) continue;
    auto body = asset_get(ctx, key);
    if (!body) continue;  // a corrupt entry counts as missing
    ServedAsset served{key, std::string(a->mime), std::move(*body), std::nullopt};
    if (key.ends_with(".html")) served.csp = page_policy(ctx);
    return served;
  }
  return std::nullopt;
}

}  // namespace zarn
