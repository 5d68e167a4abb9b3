// A backup-sized age passphrase file beside Debian's age tool, in one run: encrypting and
// decrypting a 64 MiB document at the tool's own work factor (18), scrypt included on both
// sides, since a user picking either pays for it.
//   zarn-bench-backup-file [tries] [MiB]   (default 3 and 64; the median of each is reported)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/age_tool.hpp"
#include "support/temp_dir.hpp"
#include "vault/crypto/age.hpp"

using namespace zarn;

namespace {

constexpr std::string_view kPhrase = "bench phrase for the backup file";

double median_seconds(int tries, const std::function<bool()>& run) {
  std::vector<double> took;
  for (int i = 0; i < tries; ++i) {
    const auto t = std::chrono::steady_clock::now();
    if (!run()) return -1;
    took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(took.begin(), took.end());
  return took[took.size() / 2];
}

void report(const char* what, double ours, double theirs) {
  std::printf("%-24s zarn %8.3f s   age %8.3f s   ratio %.2f\n", what, ours, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const int tries = argc > 1 ? std::stoi(argv[1]) : 3;
  const std::size_t mib = argc > 2 ? std::stoul(argv[2]) : 64;
  if (!test::age_tool_installed()) {
    std::fprintf(stderr, "age is not installed (scripts/install-deps.sh installs it)\n");
    return 1;
  }
  test::TempDir dir;
  std::string doc = "{\"format\":\"zarn-backup\",\"version\":1,\"items\":[";
  for (std::size_t i = 0; doc.size() < mib * 1024 * 1024 - 64; ++i)
    doc +=
        "{\"id\":\"" + std::to_string(i) + "\",\"kind\":\"note\",\"data\":{\"title\":\"t\",\"body\":\"b\"}},";
  doc.resize(mib * 1024 * 1024 - 2);
  doc += "]}";
  const auto plain = dir.path() / "doc.json";
  test::write_file(plain, doc);

  // Both sides read and write files, as they would for a user.
  const auto ours_path = dir.path() / "ours.age";
  const double ours_enc = median_seconds(tries, [&] {
    auto f = age_encrypt(test::read_file(plain), kPhrase, 18);
    if (f) test::write_file(ours_path, *f);
    return f.has_value();
  });
  const auto tool_file = dir.path() / "tool.age";
  const double age_enc = median_seconds(tries, [&] {
    std::filesystem::remove(tool_file);
    return test::age_tool_on_pty({"-p", "-o", tool_file.string(), plain.string()}, kPhrase).exit_code == 0;
  });
  report("encrypt", ours_enc, age_enc);

  const auto ours_out = dir.path() / "ours.json";
  const double ours_dec = median_seconds(tries, [&] {
    auto p = age_decrypt(test::read_file(ours_path), kPhrase);
    if (p) test::write_file(ours_out, *p);
    return p && p->size() == doc.size();
  });
  const auto out = dir.path() / "out.json";
  const double age_dec = median_seconds(tries, [&] {
    std::filesystem::remove(out);
    return test::age_tool_on_pty({"-d", "-o", out.string(), ours_path.string()}, kPhrase).exit_code == 0;
  });
  report("decrypt", ours_dec, age_dec);
  return 0;
}
