// Normalising addresses for the system browser. The expected strings are what a
// WHATWG-conforming URL parser (Node's URL) gives for the same input; error cases are those
// it refuses (not_a_url) or reads with a scheme other than http(s) (not_web).
#include "util/web_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

namespace zarn {
namespace {

struct Case {
  std::string_view input;
  std::variant<std::string_view, WebUrlError> expected;
};

constexpr auto kNotAUrl = WebUrlError::not_a_url;
constexpr auto kNotWeb = WebUrlError::not_web;

const Case kCases[] = {
    // Trimming, case and default ports
    {"  https://Example.COM  ", "https://example.com/"},
    {"HTTP://EXAMPLE.com:80/a b", "http://example.com/a%20b"},
    {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
    {"https://example.com:443/x", "https://example.com/x"},
    {"HTTPS://EXAMPLE.COM/Path", "https://example.com/Path"},
    {"http://example.com:/", "http://example.com/"},
    {"\thttps://exa\nmple.com/a\rb ", "https://example.com/ab"},
    // Dot segments, slashes either way round
    {"http://example.com/a/./b/../c", "http://example.com/a/c"},
    {"http://example.com/a/b/../../..", "http://example.com/"},
    {"http://example.com/a/%2e%2E/b", "http://example.com/b"},
    {"http://example.com/x/.%2E/y/%2e", "http://example.com/y/"},
    {R"(http:\\example.com\a\b)", "http://example.com/a/b"},
    {"https:example.com", "https://example.com/"},
    {"https:////example.com//a", "https://example.com//a"},
    // Userinfo
    {"http://user:p@ss word@example.com/", "http://user:p%40ss%20word@example.com/"},
    {"http://a@b@example.com/", "http://a%40b@example.com/"},
    {"http://:@example.com/", "http://example.com/"},
    // IP addresses
    {"http://[::1]:3000/", "http://[::1]:3000/"},
    {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://0177.0.0.01/", "http://127.0.0.1/"},
    {"http://3232235521/", "http://192.168.0.1/"},
    // Internationalised and percent-encoded hosts
    {"https://Пример.укр/", "https://xn--e1afmkfd.xn--j1amh/"},
    {"https://faß.de/", "https://xn--fa-hia.de/"},
    {"http://ex%41mple.com/", "http://example.com/"},
    // Query and fragment
    {R"(https://example.com/p?q=a b&x="y"'z#frag ment "x")",
     "https://example.com/p?q=a%20b&x=%22y%22%27z#frag%20ment%20%22x%22"},
    {"https://example.com/ü?ü#ü", "https://example.com/%C3%BC?%C3%BC#%C3%BC"},
    {"http://example.com?q", "http://example.com/?q"},
    {"http://example.com#", "http://example.com/#"},
    // Refused outright
    {"http://example.com:99999/", kNotAUrl},
    {"http://host:12a/", kNotAUrl},
    {"http://host:80:90/", kNotAUrl},
    {"http://", kNotAUrl},
    {"http://user@/", kNotAUrl},
    {"http://a b/", kNotAUrl},
    {"http://[::1/", kNotAUrl},
    {"http://1.2.3.256/", kNotAUrl},
    {"http://xn--abc.com/", kNotAUrl},
    {"ftp://", kNotAUrl},
    {"zarn://a b/", kNotAUrl},
    {"not a url", kNotAUrl},
    {"", kNotAUrl},
    {"://x", kNotAUrl},
    {"1http://x", kNotAUrl},
    // URLs, but not for a browser
    {"mailto:a@b.c", kNotWeb},
    {"file:///etc/passwd", kNotWeb},
    {"javascript:alert(1)", kNotWeb},
    {"ftp://example.com/", kNotWeb},
    {"wss://example.com/", kNotWeb},
    {"zarn://app/", kNotWeb},
};

std::string describe(const std::expected<std::string, WebUrlError>& r) {
  if (r) return '"' + *r + '"';
  return r.error() == WebUrlError::not_a_url ? "not_a_url" : "not_web";
}

TEST(WebUrl, NormalisesLikeAWhatwgParser) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("input: \"") + std::string(c.input) + '"');
    const auto result = normalize_web_url(c.input);
    if (const auto* href = std::get_if<std::string_view>(&c.expected)) {
      ASSERT_TRUE(result.has_value()) << describe(result);
      EXPECT_EQ(*result, *href);
    } else {
      ASSERT_FALSE(result.has_value()) << describe(result);
      EXPECT_EQ(result.error(), std::get<WebUrlError>(c.expected));
    }
  }
}

}  // namespace
}  // namespace zarn
