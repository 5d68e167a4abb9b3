// Making keys beside OpenSSH's ssh-keygen, in one run: RSA 4096 generation (unencrypted), and
// an Ed25519 key sealed with bcrypt at 16 rounds, where the key derivation is all the cost.
//   zarn-bench-keygen [tries]   (default 5; the median of each is reported)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "keys/key_generate.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"

using namespace zarn;

namespace {

// Hands the try's index to run, so that each try can write a key file of its own. The middle of
// the sorted times is returned, the upper one for an even count.
double median_seconds(int tries, const std::function<void(int)>& run) {
  std::vector<double> took;
  for (int i = 0; i < tries; ++i) {
    const auto t = std::chrono::steady_clock::now();
    run(i);
    took.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(took.begin(), took.end());
  return took[took.size() / 2];
}

// A ratio below 1 means zarn took less time.
void report(const char* what, double ours, double theirs) {
  std::printf("%-34s zarn %8.3f s   ssh-keygen %8.3f s   ratio %.2f\n", what, ours, theirs, ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const int tries = argc > 1 ? std::stoi(argv[1]) : 5;
  test::TempDir dir;
  auto ours = [&](const char* kind, const char* pass) {
    // kind and pass are copied because they are parameters of the outer lambda and are gone when
    // the returned one runs; dir lives in main and is used by reference.
    return [&, kind, pass](int i) {
      const std::string name = std::string("z_") + kind + (pass ? "_p" : "") + std::to_string(i);
      auto row = ssh_keygen_blocking(dir.path(), name, kind, "bench",
                                     pass ? std::optional<std::string_view>(pass) : std::nullopt, 0);
      if (!row) std::fprintf(stderr, "zarn: %s\n", row.error().c_str());
    };
  };
  // The last element of args is no option but a file name suffix, and args[1] must be the key
  // type: the first RSA try writes o_rsa0_rsa. Names differ per try because ssh-keygen asks before
  // overwriting a file.
  auto theirs = [&](std::vector<std::string> args) {
    return [&, args](int i) {
      std::vector<std::string> argv{
          "ssh-keygen", "-q", "-C",
          "bench",      "-f", (dir.path() / ("o_" + args[1] + std::to_string(i) + args.back())).string()};
      // Stops one short of the end to keep the suffix off the command line.
      argv.insert(argv.end(), args.begin(), args.end() - 1);
      const auto r = test::run_process(argv, std::chrono::minutes(5));
      if (r.exit_code != 0) std::fprintf(stderr, "ssh-keygen: %s\n", r.err.c_str());
    };
  };
  // The two sides run one after the other, never at once, though C++ leaves open which argument is
  // evaluated first.
  report("RSA 4096, no passphrase", median_seconds(tries, ours("rsa", nullptr)),
         median_seconds(tries, theirs({"-t", "rsa", "-b", "4096", "-N", "", "_rsa"})));
  report("Ed25519, bcrypt 16 rounds", median_seconds(tries, ours("ed25519", "bench-pass")),
         median_seconds(tries, theirs({"-t", "ed25519", "-a", "16", "-N", "bench-pass", "_ed"})));
  return 0;
}
