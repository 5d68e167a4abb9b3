// What the sync's change scan pays per item of a scope: the plaintext, its hash and the field
// fingerprints of 10,000 hosts, beside HMAC-SHA256 alone over the same messages: the scan's hasher keyed once
// and keyed per message, libsodium keyed once, and OpenSSL's one-shot HMAC() as `openssl speed -hmac sha256`
// calls it.
//   zarn-bench-sync-plain [hosts] [rounds] [scan]   (default 10000 and 15; the median is reported;
//   with "scan" only the scan runs, for a profiler)
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "vault/engine/sync_plain.hpp"

using namespace zarn;

namespace {

// Builds the same items on every run. The index decides which optional fields a host gets, so the
// items differ in how many fields they carry: host 0 has tags, env and notes but no group, host 1
// has only the group.
std::vector<ItemData> catalogue(int hosts) {
  std::vector<ItemData> out;
  out.reserve(static_cast<std::size_t>(hosts));
  for (int i = 0; i < hosts; ++i) {
    HostData h;
    h.name = "web-" + std::to_string(i);
    // The last number stays within 0 to 249, so host 251 becomes 10.0.1.1.invalid.
    h.hostname = "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".invalid";
    h.port = 22;
    h.username = "deploy";
    if (i % 2) h.group_id = "7d9c2f0e-4b1a-4c3d-9e8f-0a1b2c3d4e5f";
    h.color = "#3b82f6";
    h.secret = "s3cret-password-" + std::to_string(i);
    if (i % 3 == 0) h.tags = {"prod", "eu"};
    if (i % 5 == 0) h.env = {{"LANG", "uk_UA.UTF-8"}};
    if (i % 7 == 0) h.notes = "rack " + std::to_string(i % 40) + ", ask ops before a reboot";
    out.push_back({std::move(h)});
  }
  return out;
}

// Times each call of `run` by itself and returns the middle time, so a few slow rounds don't shift
// the result. With an even count it takes the upper of the two middle values: 4 rounds give
// took[2]. `rounds` must be at least 1, or the index would reach into an empty vector.
double median_ms(int rounds, const std::function<void()>& run) {
  std::vector<double> took;
  for (int r = 0; r < rounds; ++r) {
    const auto t = std::chrono::steady_clock::now();
    run();
    took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(took.begin(), took.end());
  return took[took.size() / 2];
}

// Keeps a result alive so the work is not optimised away.
volatile std::size_t g_sink = 0;

}  // namespace

int main(int argc, char** argv) {
  const int hosts = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  // atoi gives 0 for text that isn't a number, so this also stops a word passed in place of a
  // count. "scan" is read only as the third argument, after both numbers.
  if (hosts <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: zarn-bench-sync-plain [hosts] [rounds]\n");
    return 2;
  }
  std::array<std::uint8_t, 32> key_bytes{};
  // A fixed key, 1, 4, 7 and so on up to 94, keeps the input identical between runs.
  for (std::size_t i = 0; i < key_bytes.size(); ++i) key_bytes[i] = static_cast<std::uint8_t>(i * 3 + 1);
  const DerivationKey key(key_bytes);
  // Built outside the timed code, so the scan's figure holds no key setup.
  const ItemHasher hasher(key);
  const auto items = catalogue(hosts);

  // The messages the scan hashes: each plaintext and each field's input.
  std::vector<std::string> messages;
  std::size_t bytes = 0;
  for (const auto& item : items) {
    messages.push_back(item_plain_json(item));
    const ordered_json data = payload_write(item.data);
    for (auto it = data.begin(); it != data.end(); ++it) {
      std::string input = it.key();
      // Appended as a char, because the literal "\0" would add nothing. The zero byte marks where
      // the field's name ends and its value begins.
      input += '\0';
      canonical_json_append(input, it.value(), true);
      messages.push_back(std::move(input));
    }
  }
  for (const auto& m : messages) bytes += m.size();

  const double plain_ms = median_ms(rounds, [&] {
    for (const auto& item : items) g_sink = g_sink + item_plain_json(item).size();
  });
  // Repeats the plaintext work of the measure above, so the difference between the two is roughly
  // the cost of hashing and fingerprints.
  const double scan_ms = median_ms(rounds, [&] {
    for (const auto& item : items) {
      const std::string plain = item_plain_json(item);
      g_sink = g_sink + item_hash(hasher, plain).size() + item_audit_record(hasher, item).fields.size();
    }
  });
  if (argc > 3 && std::string_view(argv[3]) == "scan") {
    std::printf("plaintext + hash + fingerprints of %d hosts: %.2f ms\n", hosts, scan_ms);
    return 0;
  }
  const double keyed_once_ms = median_ms(rounds, [&] {
    for (const auto& m : messages) g_sink = g_sink + hasher.mac(m)[0];
  });
  const double keyed_each_ms = median_ms(rounds, [&] {
    // A new hasher for each message puts the key setup inside the timing; the gap to the previous
    // measure is what that setup costs.
    for (const auto& m : messages) g_sink = g_sink + ItemHasher(key).mac(m)[0];
  });
  const double sodium_ms = median_ms(rounds, [&] {
    crypto_auth_hmacsha256_state keyed;
    crypto_auth_hmacsha256_init(&keyed, key_bytes.data(), key_bytes.size());
    unsigned char mac[32];
    for (const auto& m : messages) {
      // Finalising uses up a state, so each message works on a copy and `keyed` stays ready for
      // the next one.
      crypto_auth_hmacsha256_state state = keyed;
      crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(m.data()), m.size());
      crypto_auth_hmacsha256_final(&state, mac);
      g_sink = g_sink + mac[0];
    }
  });
  const double openssl_ms = median_ms(rounds, [&] {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (const auto& m : messages) {
      // The key is passed on each call, so this figure compares with the hasher keyed per message,
      // not with the two keyed once.
      HMAC(EVP_sha256(), key_bytes.data(), static_cast<int>(key_bytes.size()),
           reinterpret_cast<const unsigned char*>(m.data()), m.size(), mac, &len);
      g_sink = g_sink + mac[0];
    }
  });

  std::printf("%d hosts, %zu messages, %.1f KiB hashed per scan; median of %d rounds\n", hosts,
              messages.size(), static_cast<double>(bytes) / 1024.0, rounds);
  std::printf("  plaintext only                                 %8.2f ms\n", plain_ms);
  // The goal is stated for 10,000 hosts and printed unchanged for other counts.
  std::printf("  plaintext + hash + fingerprints                %8.2f ms  (goal: under 50 ms for 10,000)\n",
              scan_ms);
  std::printf("  HMAC-SHA256 alone of the same messages:\n");
  std::printf("    the scan's hasher, keyed once                %8.2f ms\n", keyed_once_ms);
  std::printf("    the scan's hasher, keyed per message         %8.2f ms\n", keyed_each_ms);
  std::printf("    libsodium, keyed once                        %8.2f ms\n", sodium_ms);
  std::printf("    OpenSSL HMAC(), keyed per message            %8.2f ms\n", openssl_ms);
  return 0;
}
