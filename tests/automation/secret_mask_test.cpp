// Masking of secrets: saved secrets longest first, the token shapes in their order, assignment
// values, one placeholder per distinct value numbered from where the caller says, and a round
// trip back to the text.
#include "automation/secret_mask.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace zarn {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const MaskResult& r) {
  Pairs out;
  for (const auto& e : r.replacements) out.emplace_back(e.placeholder, e.value.str());
  return out;
}

std::string restored(const MaskResult& r) {
  std::string text = r.text;
  for (const auto& e : r.replacements)
    for (std::size_t at = text.find(e.placeholder); at != std::string::npos;
         at = text.find(e.placeholder, at))
      text.replace(at, e.placeholder.size(), e.value.str());
  return text;
}

TEST(MaskSecrets, Cases) {
  const std::string ghp = "ghp_" + std::string(36, 'a');
  const std::string jwt =
      "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
  const std::string pem =
      "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\nAAAAC3NzaC1lZDI1NTE5\n"
      "-----END OPENSSH PRIVATE KEY-----";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string_view> saved;
    std::string masked;
    Pairs pairs;
    std::size_t first = 1;
  };
  const Case cases[] = {
      {"a saved secret twice is one entry",
       "pw hunter22 hunter22",
       {"hunter22", "abc"},
       "pw ‹SECRET_1› ‹SECRET_1›",
       {{"‹SECRET_1›", "hunter22"}}},
      {"3 characters never, 4 characters always",
       "abc abcd",
       {"abc", "abcd"},
       "abc ‹SECRET_1›",
       {{"‹SECRET_1›", "abcd"}}},
      {"characters, not bytes",
       "key жжж and ежжж",
       {"жжж", "ежжж"},
       "key жжж and ‹SECRET_1›",
       {{"‹SECRET_1›", "ежжж"}}},
      {"the longer saved secret goes whole",
       "login hunter2024",
       {"hunter", "hunter2024"},
       "login ‹SECRET_1›",
       {{"‹SECRET_1›", "hunter2024"}}},
      {"pattern order numbers, not position",
       ghp + " then AKIAIOSFODNN7EXAMPLE",
       {},
       "‹SECRET_2› then ‹SECRET_1›",
       {{"‹SECRET_1›", "AKIAIOSFODNN7EXAMPLE"}, {"‹SECRET_2›", ghp}}},
      {"a bearer header is masked whole",
       "Authorization: Bearer abcdefghij0123456789 ok",
       {},
       "‹SECRET_1› ok",
       {{"‹SECRET_1›", "Authorization: Bearer abcdefghij0123456789"}}},
      {"a private-key block is one placeholder",
       "cat k\n" + pem + "\ndone",
       {},
       "cat k\n‹SECRET_1›\ndone",
       {{"‹SECRET_1›", pem}}},
      {"--password and a space",
       "mysqlsh --password s3cret",
       {},
       "mysqlsh --password ‹SECRET_1›",
       {{"‹SECRET_1›", "s3cret"}}},
      {"a value of two characters stays", "password=ab", {}, "password=ab", {}},
      {"a quoted api_key keeps its opening quote",
       "api_key: \"k3yvalue\"",
       {},
       "api_key: \"‹SECRET_1›\"",
       {{"‹SECRET_1›", "k3yvalue"}}},
      {"a saved secret a pattern would find too",
       "id AKIAIOSFODNN7EXAMPLE",
       {"AKIAIOSFODNN7EXAMPLE"},
       "id ‹SECRET_1›",
       {{"‹SECRET_1›", "AKIAIOSFODNN7EXAMPLE"}}},
      {"tokens of every shape",
       "xoxb-1234567890ab sk-ant-" + std::string(24, 'x') + " glpat-" + std::string(20, 'y') + " " + jwt +
           " github_pat_" + std::string(40, 'z'),
       {},
       "‹SECRET_2› ‹SECRET_3› ‹SECRET_4› ‹SECRET_5› ‹SECRET_1›",
       {{"‹SECRET_1›", "github_pat_" + std::string(40, 'z')},
        {"‹SECRET_2›", "xoxb-1234567890ab"},
        {"‹SECRET_3›", "sk-ant-" + std::string(24, 'x')},
        {"‹SECRET_4›", "glpat-" + std::string(20, 'y')},
        {"‹SECRET_5›", jwt}}},
      {"case folding outside ASCII",
       "\xC5\xBF"
       "ecret=foobar",
       {},
       "\xC5\xBF"
       "ecret=‹SECRET_1›",
       {{"‹SECRET_1›", "foobar"}}},
      {"a token too short or not a whole word stays",
       "ghp_short xAKIAIOSFODNN7EXAMPLE",
       {},
       "ghp_short xAKIAIOSFODNN7EXAMPLE",
       {}},
      {"a placeholder in the text is not masked again", "token=‹SECRET_9›", {}, "token=‹SECRET_9›", {}},
      {"numbered on from the number given",
       "pw hunter22 " + ghp + " hunter22",
       {"hunter22"},
       "pw ‹SECRET_4› ‹SECRET_5› ‹SECRET_4›",
       {{"‹SECRET_4›", "hunter22"}, {"‹SECRET_5›", ghp}},
       4},
      {"nothing to mask", "ls -la /tmp", {"hunter22"}, "ls -la /tmp", {}},
      {"empty", "", {}, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MaskResult r = mask_secrets(c.text, c.saved, c.first);
    EXPECT_EQ(r.text, c.masked);
    EXPECT_EQ(pairs_of(r), c.pairs);
    EXPECT_EQ(restored(r), c.text);
  }
}

}  // namespace
}  // namespace zarn
