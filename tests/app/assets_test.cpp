// Serving the embedded front end from the real asset table: path resolution, fallbacks,
// content types and the page's policy with the bundle's hash.
#include "app/assets.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include "util/base64.hpp"

namespace zarn {
namespace {

// These tests run asset lookup and page serving against the table compiled into the program, and
// in one case against a small table built by hand. A context is built from a table and its script
// hashes, then each request path is passed to serve_asset, which answers with a key, a body, a
// type and, for pages, a policy. Bundle files are found through key_ending, since only the start
// and end of their names are fixed here.
AppContext real() { return generate_context(embedded_assets(), embedded_script_hashes()); }

// Returns the first match, or an empty string when no bundle file has that ending; callers assert
// on that before using the key.
std::string key_ending(const AppContext& ctx, std::string_view suffix) {
  for (const auto& a : ctx.assets)
    if (a.path.starts_with("/assets/index-") && a.path.ends_with(suffix)) return std::string(a.path);
  return {};
}

TEST(Assets, PathsResolveToFilesOrThePage) {
  const AppContext ctx = real();
  const std::string css = key_ending(ctx, ".css");
  ASSERT_FALSE(css.empty());
  std::string upper = css;
  // Position 0 is the slash, so this turns "/assets/index-..." into "/ASSETS/index-...". Keys
  // match by case, so the path falls back to the page.
  upper.replace(1, 6, "ASSETS");
  const std::pair<std::string, std::string> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings/fonts", "/index.html"},
      {"/assets/", "/index.html"},
      {"/zarn%2Dicon.png", "/zarn-icon.png"},
      {"/zarn-icon.png/", "/zarn-icon.png"},
      {css, css},
      {upper, "/index.html"},
      {"/%ff%fe", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    SCOPED_TRACE(path);
    auto served = serve_asset(ctx, path);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->key, key);
    // Only HTML answers carry a policy; a stylesheet or an image must have none.
    EXPECT_EQ(served->csp.has_value(), key.ends_with(".html"));
  }
  EXPECT_EQ(serve_asset(ctx, css)->mime, "text/css");
  EXPECT_EQ(serve_asset(ctx, "/zarn-icon.png")->mime, "image/png");
  EXPECT_EQ(serve_asset(ctx, "/")->mime, "text/html");
}

TEST(Assets, ThePagePolicyCarriesExactlyTheBundleHash) {
  // sodium_init returns 1 when the library is already initialised, so any value from 0 up is
  // success.
  ASSERT_EQ(sodium_init() >= 0, true);
  const AppContext ctx = real();
  const std::string js = key_ending(ctx, ".js");
  ASSERT_FALSE(js.empty());
  auto bundle = asset_get(ctx, js);
  ASSERT_TRUE(bundle);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bundle->data(), bundle->size());
  const std::string hash = "'sha256-" + base64_encode(digest) + "'";
  // 8 characters of "'sha256-", 44 of padded base64 for 32 bytes and the closing quote make 53.
  EXPECT_EQ(hash.size(), 53u);

  const std::string policy = *serve_asset(ctx, "/")->csp;
  EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("; script-src 'self' " + hash), std::string::npos) << policy;
  // First and last position agree only when there is a single hash. The check above has already
  // shown that one is present, so this cannot pass on two misses.
  EXPECT_EQ(policy.find("sha256-"), policy.rfind("sha256-")) << "more than one hash: " << policy;
  // The page names the bundle by its exact key.
  auto page = asset_get(ctx, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(std::string(page->begin(), page->end()).find(js), std::string::npos);
}

TEST(Assets, ACorruptEntryCountsAsMissing) {
  static const unsigned char page[] = {0x8f, 0x00, 0x80, 0x68, 0x69, 0x03};  // "hi"
  static const unsigned char junk[] = {1, 2, 3, 4};
  static const EmbeddedAsset table[] = {
      {"/broken.js", "text/javascript", junk, 10},
      {"/index.html", "text/html", page, 2},
  };
  const AppContext ctx = generate_context(table);
  // An entry that cannot be unpacked gives no value, so serve_asset treats its path like an
  // unknown one and falls back to the page.
  EXPECT_FALSE(asset_get(ctx, "/broken.js"));
  auto served = serve_asset(ctx, "/broken.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->key, "/index.html");
  EXPECT_EQ(std::string(served->body.begin(), served->body.end()), "hi");
}

TEST(Assets, PercentDecodingReplacesBrokenUtf8) {
  EXPECT_EQ(percent_decode_path("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode_path("/%D1%84"), "/ф");
  // The byte ff can never occur in UTF-8, so it becomes U+FFFD, which is EF BF BD. An incomplete
  // or non-hex escape, as in the next two cases, stays as written.
  EXPECT_EQ(percent_decode_path("/%ff"), "/\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_path("/100%"), "/100%");
  EXPECT_EQ(percent_decode_path("/%zz"), "/%zz");
}

}  // namespace
}  // namespace zarn
