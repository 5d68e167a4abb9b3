// How long a certificate is good, and what the key views show of it.
#include "keys/cert_info.hpp"

#include <gtest/gtest.h>

namespace zarn {
namespace {

// Only the validity window and the signing CA are filled in. The CA blob holds just its name
// string, length 11 and then the name, with no key bytes after it.
Certificate valid(std::uint64_t after, std::uint64_t before) {
  Certificate c;
  c.valid_after = after;
  c.valid_before = before;
  c.signature_key =
      PublicKey{"ssh-ed25519", {0, 0, 0, 11, 's', 's', 'h', '-', 'e', 'd', '2', '5', '5', '1', '9'}};
  return c;
}

TEST(CertValidity, StateByTheClock) {
  constexpr std::uint64_t now = 1'800'000'000, day = 86400;
  // "soon" starts when a fifth of the lifetime is left, but not below one hour or above a week.
  // Thirty days gives 6 days. A year would give 73 days and is held to 7, and two hours would give
  // 24 minutes and is raised to 60.
  struct Case {
    const char* what;
    std::uint64_t after, before, now;
    const char* state;
  } cases[] = {
      {"valid from its first second", now, now + 365 * day, now, "ok"},
      {"one second early", now + 1, now + 365 * day, now, "not_yet"},
      {"valid_before itself is over", now - day, now, now, "expired"},
      {"its last second", now - 365 * day, now + 1, now, "soon"},
      {"forever", 0, kCertForever, now, "ok"},
      {"30 days: a fifth left", now - 24 * day, now + 6 * day, now, "soon"},
      {"30 days: more than a fifth", now - 24 * day + 1, now + 6 * day + 1, now, "ok"},
      {"a year: its last week", now - 358 * day, now + 7 * day, now, "soon"},
      {"a year: eight days left", now - 357 * day, now + 8 * day, now, "ok"},
      {"one day: a fifth of it", now - day + day / 5, now + day / 5, now, "soon"},
      {"two hours: the last hour", now - 3600, now + 3600, now, "soon"},
      {"two hours: more than an hour", now - 3599, now + 3601, now, "ok"},
      {"an hour long: soon from the start", now, now + 3600, now, "soon"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(cert_validity_status(valid(c.after, c.before), c.now), c.state) << c.what;
}

TEST(CertValidity, RecordCutsAndCaps) {
  Certificate c = valid(0, kCertForever);
  c.type = CertType::host;
  // Sixty names go in and 50 must come out. The first is 2 + 150 = 152 characters long and is cut
  // to 100.
  for (int i = 0; i < 60; ++i) c.principals.push_back("p" + std::to_string(i) + std::string(150, 'x'));
  for (int i = 0; i < 300; ++i) c.key_id += "ї";  // two bytes each
  auto info = cert_info_build(c, "/home/u/.ssh/id-cert.pub", 1'800'000'000);
  EXPECT_EQ(info.kind, "host");
  EXPECT_EQ(info.principals.size(), 50u);
  EXPECT_EQ(info.principals[0].size(), 100u);
  EXPECT_EQ(info.key_id.size(), 400u) << "200 characters of two bytes";
  EXPECT_EQ(info.state, "ok");
  auto json = cert_info_json(info);
  EXPECT_TRUE(json["valid_before"].is_null());
  EXPECT_EQ(json["valid_after"], 0);
  std::vector<std::string> keys;
  // The comparison below is on an ordered list, so it fixes the order of the fields as well as
  // their names.
  for (const auto& [k, _] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "kind", "key_id", "principals", "valid_after",
                                            "valid_before", "ca_fingerprint", "ca_algorithm", "state"}));

  // Between 2^63 and 2^64 - 2: shown capped, judged by the real value.
  Certificate far = valid(0, (1ull << 63) + 5);
  // 2^63 + 5 does not fit a signed 64-bit number, so the JSON shows 2^63 - 1.
  auto capped = cert_info_json(cert_info_build(far, "c", 1'800'000'000));
  EXPECT_EQ(capped["valid_before"], 9223372036854775807LL);
  EXPECT_EQ(capped["state"], "ok");
  // A key id that is not UTF-8 still gives JSON.
  Certificate broken = valid(0, kCertForever);
  // The literal is split because c and d are hex digits: unsplit, they would be read as part of
  // the \xfe escape.
  broken.key_id =
      "ab\xff\xfe"
      "cd";
  EXPECT_NO_THROW((void)cert_info_json(cert_info_build(broken, "c", 0)).dump());
}

}  // namespace
}  // namespace zarn
