// The master-password derivation beside the reference `argon2` program, with the same
// parameters: the vault's defaults (64 MiB, 3 passes, 1 lane) and a heavier record's ask.
// The program's time includes starting it, a few milliseconds.
//   zarn-bench-vault-kdf [tries]   (default 5; the median of each is reported)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/sshd_peer.hpp"
#include "util/base64.hpp"
#include "vault/crypto/crypto.hpp"

using namespace zarn;

namespace {

double median_seconds(int tries, const std::function<void()>& run) {
  std::vector<double> took;
  for (int i = 0; i < tries; ++i) {
    const auto t = std::chrono::steady_clock::now();
    run();
    took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(took.begin(), took.end());
  return took[took.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int tries = argc > 1 ? std::stoi(argv[1]) : 5;
  const std::string salt = "salt-of-16-bytes";
  const std::string password = "a master password";
  struct Row {
    std::uint32_t m, t, p;
  };
  for (const auto& [m, t, p] : {Row{65536, 3, 1}, Row{262144, 4, 4}}) {
    const KdfParams params{
        "argon2id", m, t, p,
        base64_encode(std::span(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()))};
    const double ours = median_seconds(tries, [&] {
      if (auto key = kdf_derive(password, params); !key)
        std::fprintf(stderr, "zarn: %s\n", format_crypto_error(key.error()).c_str());
    });
    const double theirs = median_seconds(tries, [&] {
      const auto r = test::run_process({"argon2", salt, "-id", "-t", std::to_string(t), "-k",
                                        std::to_string(m), "-p", std::to_string(p), "-l", "32", "-r"},
                                       std::chrono::minutes(5), password);
      if (r.exit_code != 0) std::fprintf(stderr, "argon2: %s\n", r.err.c_str());
    });
    std::printf("Argon2id m=%u KiB t=%u p=%u   zarn %7.3f s   argon2 %7.3f s   ratio %.2f\n", m, t, p, ours,
                theirs, ours / theirs);
  }
  return 0;
}
