// A derivation asked for more memory than the process may have. The address sanitizer maps its
// shadow memory far beyond any cap that would keep the 1 GiB away, so this program is never
// built with it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "support/hex.hpp"
#include "util/base64.hpp"
#include "vault/crypto/crypto.hpp"

namespace zarn {
namespace {

using test::bytes_of;

const std::string kSalt = base64_encode(bytes_of("salt-of-16-bytes"));

// The largest memory a record may ask for passes the bounds and, where the memory cannot be had,
// fails with the library's own text instead of ending the program. The child's address space is
// capped so that the 1 GiB is never actually taken.
[[noreturn]] void derive_a_gibibyte_under_a_cap() {
  const rlimit cap{512u << 20, 512u << 20};
  setrlimit(RLIMIT_AS, &cap);
  const auto got = kdf_derive("pw", {"argon2id", 1048576, 2, 1, kSalt});
  std::fprintf(stderr, "%s\n", got ? "derived" : format_crypto_error(got.error()).c_str());
  _exit(!got && got.error().kind == CryptoErrorKind::Unsupported ? 0 : 1);
}

TEST(KdfDerive, MemoryThatCannotBeHadIsUnsupportedNotACrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(derive_a_gibibyte_under_a_cap(), testing::ExitedWithCode(0),
              "Непідтримуваний формат: Memory allocation error");
}

}  // namespace
}  // namespace zarn
