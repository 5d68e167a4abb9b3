// Runs a libFuzzer target without libFuzzer, so every compiler (g++ has no -fsanitize=fuzzer)
// gets the same targets as tests: each seed as it is, then a fixed number of deterministic
// mutations of the seeds (bit flips, byte changes, cuts, inserts, splices, length fields set
// to edge values). The same build always feeds the same inputs, so a failure reproduces.
//
//   <target> [-runs=N] [-seed=N] [seed files or folders...]
//
// Without seed paths the corpus folder the build names is used. Arguments starting with "--"
// are ignored (the test script passes gtest flags to every test it runs). An input that
// crashes the target is written to "fuzz-crash-input" in the working folder.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

namespace fs = std::filesystem;
using Input = std::vector<std::uint8_t>;

constexpr std::size_t kMaxInput = 1 << 16;

// The input being run, for the crash handlers.
const std::uint8_t* g_current = nullptr;
std::size_t g_current_size = 0;

void dump_current() {
  if (!g_current) return;
  const int fd = ::open("fuzz-crash-input", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < g_current_size) {
    const ssize_t n = ::write(fd, g_current + done, g_current_size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  static const char note[] = "fuzz driver: the failing input is in fuzz-crash-input\n";
  (void)!::write(2, note, sizeof note - 1);
}

void on_fatal_signal(int sig) {
  dump_current();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// splitmix64: small, fast and the same everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n); n > 0.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

 private:
  std::uint64_t state_;
};

void put_be32(Input& d, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void mutate(Input& d, const std::vector<Input>& seeds, Rng& rng) {
  static constexpr std::uint8_t kEdgeBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, ' ', '\n', '\r', ',', '!', '*'};
  switch (rng.below(9)) {
    case 0:  // flip one bit
      if (!d.empty()) d[rng.below(d.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
      break;
    case 1:  // one byte to a random or an edge value
      if (!d.empty())
        d[rng.below(d.size())] = rng.below(2) ? static_cast<std::uint8_t>(rng.next())
                                              : kEdgeBytes[rng.below(std::size(kEdgeBytes))];
      break;
    case 2:  // cut the tail
      d.resize(d.empty() ? 0 : rng.below(d.size()));
      break;
    case 3: {  // drop a run
      if (d.empty()) break;
      const std::size_t at = rng.below(d.size());
      const std::size_t n = 1 + rng.below(std::min<std::size_t>(d.size() - at, 64));
      d.erase(d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + n));
      break;
    }
    case 4: {  // insert random bytes
      const std::size_t at = rng.below(d.size() + 1);
      Input extra(1 + rng.below(16));
      for (auto& b : extra) b = static_cast<std::uint8_t>(rng.next());
      d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
      break;
    }
    case 5: {  // splice: our head, another seed's tail
      const Input& other = seeds[rng.below(seeds.size())];
      const std::size_t head = rng.below(d.size() + 1), from = rng.below(other.size() + 1);
      d.resize(head);
      d.insert(d.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
      break;
    }
    case 6: {  // copy a run of ourselves somewhere else
      if (d.empty()) break;
      const std::size_t at = rng.below(d.size());
      const std::size_t n = 1 + rng.below(std::min<std::size_t>(d.size() - at, 64));
      const Input run(d.begin() + static_cast<std::ptrdiff_t>(at),
                      d.begin() + static_cast<std::ptrdiff_t>(at + n));
      const std::size_t to = rng.below(d.size() + 1);
      d.insert(d.begin() + static_cast<std::ptrdiff_t>(to), run.begin(), run.end());
      break;
    }
    case 7: {  // a 32-bit big-endian length field set to an edge value
      if (d.size() < 4) break;
      const std::size_t at = rng.below(d.size() - 3);
      const std::uint32_t rest = static_cast<std::uint32_t>(d.size() - at - 4);
      const std::uint32_t values[] = {0,          1,          rest,
                                      rest + 1,   rest - 1,   0x7FFFFFFF,
                                      0xFFFFFFFF, 0x80000000, static_cast<std::uint32_t>(rng.below(256))};
      put_be32(d, at, values[rng.below(std::size(values))]);
      break;
    }
    default: {  // a random length: grow with zeros or shrink
      const std::size_t n = rng.below(std::min<std::size_t>(d.size() * 2 + 16, kMaxInput));
      d.resize(n, 0);
      break;
    }
  }
  if (d.size() > kMaxInput) d.resize(kMaxInput);
}

void run_one(const Input& d) {
  // A copy of exactly the input's size, so reading one byte past it is an error under ASan.
  std::uint8_t* copy = static_cast<std::uint8_t*>(std::malloc(d.empty() ? 1 : d.size()));
  if (!d.empty()) std::memcpy(copy, d.data(), d.size());
  g_current = copy;
  g_current_size = d.size();
  LLVMFuzzerTestOneInput(copy, d.size());
  g_current = nullptr;
  std::free(copy);
}

bool read_file(const fs::path& p, Input& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (out.size() > kMaxInput) out.resize(kMaxInput);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::uint64_t runs = 20000, seed = 0x5EED2AB0;
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("-runs="))
      runs = std::strtoull(argv[i] + 6, nullptr, 10);
    else if (a.starts_with("-seed="))
      seed = std::strtoull(argv[i] + 6, nullptr, 10);
    else if (a.starts_with("--"))
      continue;
    else
      paths.emplace_back(a);
  }
#ifdef ZARN_FUZZ_CORPUS_ROOT
  // Run by hand without arguments: the seeds named after the program (x_fuzz_test: corpus/x).
  if (paths.empty()) {
    std::string name = fs::path(argv[0]).filename().string();
    if (name.ends_with("_fuzz_test")) name.resize(name.size() - std::string_view("_fuzz_test").size());
    paths.push_back(fs::path(ZARN_FUZZ_CORPUS_ROOT) / name);
  }
#endif

  std::vector<fs::path> files;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (const auto& e : fs::directory_iterator(p, ec))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());  // the same order on every run
  std::vector<Input> seeds;
  for (const auto& f : files) {
    Input d;
    if (!read_file(f, d)) {
      std::fprintf(stderr, "fuzz driver: cannot read %s\n", f.c_str());
      return 2;
    }
    seeds.push_back(std::move(d));
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "fuzz driver: no seeds\n");
    return 2;
  }
  seeds.emplace_back();  // the empty input is always worth a try

  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, on_fatal_signal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(dump_current);

  for (const auto& s : seeds) run_one(s);
  Rng rng(seed);
  for (std::uint64_t i = 0; i < runs; ++i) {
    Input d = seeds[rng.below(seeds.size())];
    const std::size_t rounds = 1 + rng.below(4);
    for (std::size_t r = 0; r < rounds; ++r) mutate(d, seeds, rng);
    run_one(d);
  }
  std::printf("fuzz driver: %zu seeds, %llu mutated inputs, no failure\n", seeds.size(),
              static_cast<unsigned long long>(runs));
  return 0;
}
