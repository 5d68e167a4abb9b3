// The backup file against Debian's age tool both ways, against hand-made age files that break
// one rule each, and the backup document's reader.
#include "vault/backup/backup_file.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "support/age_tool.hpp"
#include "support/sshd_peer.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "vault/crypto/crypto.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

constexpr std::string_view kPhrase = "correct horse battery staple";
constexpr std::string_view kNotAge = "Це не файл age — виберіть резервну копію Zarn (*.age)";
constexpr std::string_view kNotPassphrase =
    "Файл зашифровано ключем, а не фразою — це не резервна копія Zarn";
constexpr std::string_view kWrong = "Неправильна фраза";
constexpr std::string_view kTooMuchWork = "Файл вимагає надто довгого розшифрування — це не копія Zarn";
constexpr std::string_view kDamaged = "Файл пошкоджено";
constexpr std::string_view kNotBackup = "Це не резервна копія Zarn";
constexpr std::string_view kNewer = "Копію створено новішою версією Zarn — оновіть Zarn і спробуйте ще раз";
constexpr std::string_view kTooBig = "Файл завеликий для резервної копії Zarn";

std::string document(const ordered_json& items, ordered_json extra = ordered_json::object()) {
  ordered_json doc = {
      {"format", "zarn-backup"}, {"version", 1}, {"created_at", 1765000000}, {"app", "0.2.8"}};
  doc["items"] = items;
  for (const auto& [k, v] : extra.items()) v.is_null() ? (void)doc.erase(k) : (void)(doc[k] = v);
  return doc.dump(2);
}

ordered_json item(std::string id, std::string kind, ordered_json data) {
  return {{"id", std::move(id)}, {"kind", std::move(kind)}, {"data", std::move(data)}};
}

ordered_json item(std::string id, const Payload& p) {
  return item(std::move(id), std::string(to_text(kind_of(p))), payload_write(p));
}

HostData host(std::optional<std::string> secret = {}, std::optional<std::string> key = {}) {
  HostData h;
  h.name = "web";
  h.hostname = "192.0.2.7";
  h.port = 22;
  h.username = "deploy";
  h.color = "#336699";
  h.secret = std::move(secret);
  h.key = std::move(key);
  return h;
}

// Counts the scrypt runs of the real implementation.
struct CountedScrypt {
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  AgeDecryptOptions options(int limit = 12) const {
    return {limit, [runs = runs](auto phrase, auto salt, int log_n, auto out) {
              ++*runs;
              return age_scrypt(phrase, salt, log_n, out);
            }};
  }
};

// An age file built here from the primitives, apart from the writer under test, so that each
// one can break one rule on purpose.
struct Chunk {
  std::string plain;
  bool last;
};
struct Crafted {
  std::string log_n = "10";  // above 16 written, but wrapped at 10: such files never get to scrypt
  std::string salt_b64;      // empty: the real salt
  std::string extra_stanza;  // a whole stanza put after the scrypt one
  bool bad_mac = false;
  std::vector<Chunk> chunks = {{"", true}};
};

std::string unpadded(std::span<const unsigned char> b) {
  auto s = base64_encode(b);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::vector<unsigned char> hkdf(std::span<const unsigned char> salt, std::span<const unsigned char> ikm,
                                std::string_view info) {
  return hkdf_sha256_expand(hkdf_sha256_extract(salt, ikm), info, 32);
}

std::string craft(const Crafted& c, std::string_view phrase = kPhrase) {
  EXPECT_GE(sodium_init(), 0);
  std::array<unsigned char, 16> file_key, salt, nonce;
  randombytes_buf(file_key.data(), 16);
  randombytes_buf(salt.data(), 16);
  randombytes_buf(nonce.data(), 16);
  std::string full_salt = "age-encryption.org/v1/scrypt";
  full_salt.append(reinterpret_cast<const char*>(salt.data()), 16);
  std::array<unsigned char, 32> wrap;
  EXPECT_EQ(crypto_pwhash_scryptsalsa208sha256_ll(
                reinterpret_cast<const std::uint8_t*>(phrase.data()), phrase.size(),
                reinterpret_cast<const std::uint8_t*>(full_salt.data()), full_salt.size(),
                std::uint64_t{1} << (std::stoi(c.log_n) <= 16 ? std::stoi(c.log_n) : 10), 8, 1, wrap.data(),
                wrap.size()),
            0);
  std::array<unsigned char, 32> body;
  const std::array<unsigned char, 12> zero{};
  crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), nullptr, file_key.data(), 16, nullptr, 0, nullptr,
                                            zero.data(), wrap.data());
  std::string out = "age-encryption.org/v1\n-> scrypt " + (c.salt_b64.empty() ? unpadded(salt) : c.salt_b64) +
                    " " + c.log_n + "\n" + unpadded(body) + "\n" + c.extra_stanza + "---";
  auto mac = hmac_sha256(hkdf({}, file_key, "header"), bytes_of(out));
  if (c.bad_mac) mac[5] ^= 1;
  out += " " + unpadded(mac) + "\n";
  out.append(reinterpret_cast<const char*>(nonce.data()), 16);
  const auto key = hkdf(nonce, file_key, "payload");
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    std::array<unsigned char, 12> n{};
    n[10] = static_cast<unsigned char>(i);
    n[11] = c.chunks[i].last;
    std::string sealed(c.chunks[i].plain.size() + 16, '\0');
    crypto_aead_chacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char*>(sealed.data()), nullptr,
        reinterpret_cast<const unsigned char*>(c.chunks[i].plain.data()), c.chunks[i].plain.size(), nullptr,
        0, nullptr, n.data(), key.data());
    out += sealed;
  }
  return out;
}

class BackupFile : public ::testing::Test {
 protected:
  fs::path put(const std::string& name, const std::string& bytes) {
    test::write_file(dir.path() / name, bytes);
    return dir.path() / name;
  }
  std::expected<BackupContents, std::string> read(const fs::path& p, std::string_view phrase = kPhrase,
                                                  const AgeDecryptOptions& age = CountedScrypt{}.options()) {
    return backup_read_task(p.string(), SecretText(std::string(phrase)), age);
  }
  std::string refusal(const fs::path& p, std::string_view phrase = kPhrase) {
    auto r = read(p, phrase);
    return r ? "(read)" : r.error();
  }
  std::string ours(const std::string& plain, int log_n = 10) {
    auto f = age_encrypt(plain, kPhrase, log_n);
    EXPECT_TRUE(f) << f.error();
    return f ? *f : "";
  }
  test::TempDir dir;
};

TEST_F(BackupFile, OurFilesOpenWithTheAgeTool) {
  if (!test::age_tool_installed())
    GTEST_SKIP() << "age is not installed (scripts/install-deps.sh installs it)";
  // Empty, one byte, exactly one chunk (its final chunk full) and several chunks.
  for (const std::size_t size : {0u, 1u, 65536u, 2 * 65536u + 17}) {
    SCOPED_TRACE(size);
    std::string plain(size, '\0');
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7 + i / 251);
    const auto in = put("ours.age", ours(plain));
    const auto out = dir.path() / "out";
    fs::remove(out);
    const auto [code, seen] = test::age_tool_on_pty({"-d", "-o", out.string(), in.string()}, kPhrase);
    ASSERT_EQ(code, 0) << seen;
    EXPECT_EQ(test::read_file(out), plain);
  }
}

TEST_F(BackupFile, FilesOfTheAgeToolOpenHere) {
  if (!test::age_tool_installed())
    GTEST_SKIP() << "age is not installed (scripts/install-deps.sh installs it)";
  const auto doc = put("doc.json", document({item("h1", host("pw")), item("g1", GroupData{"prod", 3})}));
  std::string bytes(2 * 65536 + 5, '\0');  // beyond one chunk, so the tool's chunking is read too
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
  const auto big = put("big.bin", bytes);
  for (const auto& plain : {doc, big}) {
    const auto enc = dir.path() / (plain.filename().string() + ".age");
    const auto [code, seen] = test::age_tool_on_pty({"-p", "-o", enc.string(), plain.string()}, kPhrase);
    ASSERT_EQ(code, 0) << seen;
  }
  // The tool's own work factor, under the limit this machine calibrates.
  auto opened = age_decrypt(test::read_file(dir.path() / "big.bin.age"), kPhrase);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, bytes);
  auto r = backup_read_task((dir.path() / "doc.json.age").string(), SecretText(std::string(kPhrase)));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0], (Item{"h1", ItemData{host("pw")}}));
  EXPECT_EQ(r->items[1], (Item{"g1", ItemData{GroupData{"prod", 3}}}));
  EXPECT_EQ(backup_counts(r->summary).dump(),
            R"({"created_at":1765000000,"counts":{"group":1,"host":1},"secrets":1,"keys":0,"unknown":0})");
}

TEST_F(BackupFile, RefusalsOfTheAgeLayerComeInOrderAndBeforeScryptWhereTheyCan) {
  const auto doc = document(ordered_json::array({item("h1", host())}));
  const auto good = ours(doc);
  const auto header_end = good.find("\n---") + 49;  // "\n--- ", 43 MAC characters and "\n"
  auto flipped = good;
  flipped[header_end + 16 + 20] ^= 0x40;
  auto with_salt = [&](std::string salt) {
    return craft({.salt_b64 = std::move(salt), .chunks = {{doc, true}}});
  };
  std::string salt_bits = unpadded(std::array<unsigned char, 16>{});
  salt_bits.back() = 'B';  // nonzero bits after the 16th byte
  const std::string full(65536, ' ');
  // The last Base64 character before `end` with a bit set that the decoded bytes leave unused.
  auto stray_bits = [](std::string file, std::size_t end) {
    constexpr std::string_view abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    file[end - 1] = abc[abc.find(file[end - 1]) | 1];
    return file;
  };
  struct Case {
    std::string name;
    std::string file;
    std::string_view phrase;
    std::string_view text;  // empty: reads
    int scrypt_runs;
    int limit = 12;
  };
  const std::vector<Case> cases = {
      {"good", good, kPhrase, "", 1},
      {"wrong phrase", good, "wrong horse", kWrong, 1},
      {"payload byte flipped", flipped, kPhrase, kDamaged, 1},
      {"payload cut", good.substr(0, good.size() - 1), kPhrase, kDamaged, 1},
      {"only the nonce", good.substr(0, header_end + 16), kPhrase, kDamaged, 1},
      {"cut in the nonce", good.substr(0, header_end + 15), kPhrase, kNotAge, 0},
      {"cut in the header", good.substr(0, 40), kPhrase, kNotAge, 0},
      {"other version", "age-encryption.org/v2" + good.substr(21), kPhrase, kNotAge, 0},
      {"empty", "", kPhrase, kNotAge, 0},
      {"two stanzas",
       craft({.extra_stanza = "-> X25519 " + std::string(43, 'A') + "\n" + std::string(43, 'A') + "\n"}),
       kPhrase, kNotAge, 0},
      {"key stanza only",
       "age-encryption.org/v1\n-> X25519 abc\nAAAA\n--- " + std::string(43, 'A') + "\n" +
           std::string(40, '\0'),
       kPhrase, kNotPassphrase, 0},
      {"padded salt", with_salt(unpadded(std::array<unsigned char, 16>{}) + "=="), kPhrase, kDamaged, 0},
      {"salt with stray bits", with_salt(salt_bits), kPhrase, kDamaged, 0},
      {"body with stray bits", stray_bits(good, good.find("\n---")), kPhrase, kNotAge, 0},
      {"MAC with stray bits", stray_bits(good, header_end), kPhrase, kNotAge, 0},
      {"padded body", good.substr(0, good.find("\n---")) + "=" + good.substr(good.find("\n---")), kPhrase,
       kNotAge, 0},
      {"salt of 15 bytes", with_salt(unpadded(std::array<unsigned char, 15>{})), kPhrase, kDamaged, 0},
      {"factor with leading zero", craft({.log_n = "010"}), kPhrase, kDamaged, 0},
      {"factor over a byte", craft({.log_n = "256"}), kPhrase, kDamaged, 0},
      {"factor at the limit", craft({.log_n = "12", .chunks = {{doc, true}}}), kPhrase, "", 1},
      {"factor over the limit", craft({.log_n = "13", .chunks = {{doc, true}}}), kPhrase, kTooMuchWork, 0},
      {"factor over the memory cap", craft({.log_n = "25"}), kPhrase, kTooMuchWork, 0, 40},
      {"header MAC mismatch", craft({.bad_mac = true, .chunks = {{doc, true}}}), kPhrase, kDamaged, 1},
      {"empty final chunk after a full one", craft({.chunks = {{full, false}, {"", true}}}), kPhrase,
       kDamaged, 1},
      {"chunk after the final one", craft({.chunks = {{doc, true}, {"x", false}}}), kPhrase, kDamaged, 1},
      {"no final chunk", craft({.chunks = {{full, false}}}), kPhrase, kDamaged, 1},
      {"short chunk not marked final", craft({.chunks = {{doc, false}}}), kPhrase, kDamaged, 1},
      {"full final chunk", craft({.chunks = {{doc + std::string(65536 - doc.size(), ' '), true}}}), kPhrase,
       "", 1},
      {"empty payload", craft({}), kPhrase, kNotBackup, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountedScrypt counted;
    auto r = read(put("f.age", c.file), c.phrase, counted.options(c.limit));
    if (c.text.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->items.size(), 1u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.text);
    }
    EXPECT_EQ(*counted.runs, c.scrypt_runs);
  }
}

TEST_F(BackupFile, FilesOfTheAgeToolForKeysOrInArmourAreRefusedBeforeScrypt) {
  if (!test::age_tool_installed())
    GTEST_SKIP() << "age is not installed (scripts/install-deps.sh installs it)";
  const auto key = dir.path() / "key.txt";
  ASSERT_EQ(test::run_process({"age-keygen", "-o", key.string()}).exit_code, 0);
  auto pub = test::run_process({"age-keygen", "-y", key.string()}).out;
  pub.erase(pub.find_last_not_of('\n') + 1);
  const auto plain = put("doc.json", document(ordered_json::array()));
  struct Case {
    std::vector<std::string> flags;
    std::string_view text;
  };
  for (const auto& c : {Case{{}, kNotPassphrase}, Case{{"-a"}, kNotAge}}) {
    const auto out = dir.path() / "keyed.age";
    std::vector<std::string> argv{"age", "-r", pub, "-o", out.string()};
    argv.insert(argv.end(), c.flags.begin(), c.flags.end());
    argv.push_back(plain.string());
    ASSERT_EQ(test::run_process(argv).exit_code, 0);
    CountedScrypt counted;
    auto r = read(out, kPhrase, counted.options());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(*counted.runs, 0);
  }
}

TEST_F(BackupFile, SizeIsCheckedBeforeReadingAndMissingOrFolderPathsAreRefused) {
  const auto at_cap = dir.path() / "cap.age";
  { std::ofstream(at_cap) << "not age"; }
  fs::resize_file(at_cap, BACKUP_MAX_BYTES);
  EXPECT_EQ(refusal(at_cap), kNotAge);  // read whole, then found not to be age
  fs::resize_file(at_cap, BACKUP_MAX_BYTES + 1);
  CountedScrypt counted;
  auto r = read(at_cap, kPhrase, counted.options());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kTooBig);
  EXPECT_EQ(refusal(dir.path() / "missing.age"), "Файл не знайдено");
  EXPECT_EQ(refusal(dir.path()), "Не вдалося прочитати файл: Is a directory");
}

TEST_F(BackupFile, TheDocumentIsCheckedKeyByKey) {
  struct Case {
    std::string name;
    std::string plain;
    std::string_view text;
  };
  const auto none = ordered_json::array();
  const std::vector<Case> cases = {
      {"not JSON", "{\"format\":", kNotBackup},
      {"an array", "[]", kNotBackup},
      {"duplicate key", R"({"format":"zarn-backup","format":"zarn-backup","version":1,"items":[]})",
       kNotBackup},
      {"other format", document(none, {{"format", "other"}}), kNotBackup},
      {"format not text", document(none, {{"format", 1}}), kNotBackup},
      {"no format", document(none, {{"format", nullptr}}), kNotBackup},
      {"version 2", document(none, {{"version", 2}}), kNewer},
      {"version 0", document(none, {{"version", 0}}), kNewer},
      {"version 1.0", R"({"format":"zarn-backup","version":1.0,"items":[]})", kNewer},
      {"version as text", document(none, {{"version", "1"}}), kNewer},
      {"no version", document(none, {{"version", nullptr}}), kNewer},
      {"no items", document(none, {{"items", nullptr}}), kNotBackup},
      {"items an object", document(ordered_json::object()), kNotBackup},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(put("d.age", ours(c.plain, 1))), c.text);
  }
}

TEST_F(BackupFile, UnreadableItemsAreCountedAndTheRestKept) {
  const NoteData note{"title", "body"};
  auto hostless = payload_write(host());
  hostless.erase("hostname");
  const ordered_json items = {
      item("h1", host("pw", "-----BEGIN OPENSSH PRIVATE KEY-----")),
      item("h2", host()),
      item("x", "printer", ordered_json::object()),
      "not an object",
      {{"kind", "note"}, {"data", payload_write(note)}},
      item(std::string(201, 'i'), note),
      item("", note),
      item("g", "group", "not an object"),
      item("h3", "host", hostless),
      item(std::string(200, 'i'), note),
      item("s", SettingsData{nlohmann::json::array({1, 2})}),
  };
  auto r = read(put("i.age", ours(document(items, {{"created_at", -5}}), 1)));
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> ids;
  for (const auto& i : r->items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"h1", "h2", std::string(200, 'i'), "s"}));
  EXPECT_EQ(r->items[0].item.data, Payload(host("pw", "-----BEGIN OPENSSH PRIVATE KEY-----")));
  EXPECT_EQ(r->items[3].item.data, Payload(SettingsData{nlohmann::json::array({1, 2})}));
  EXPECT_EQ(
      backup_counts(r->summary).dump(),
      R"({"created_at":-5,"counts":{"host":2,"note":1,"settings":1},"secrets":1,"keys":1,"unknown":7})");
}

TEST_F(BackupFile, AKeyGivenTwiceDropsItsItemOrTheDocumentButNotSettings) {
  const std::string head = R"({"format":"zarn-backup","version":1,"app":"a","app":"b","items":[)";
  const std::string note = R"({"id":"n1","kind":"note","data":{"title":"t","body":"b"}})";
  struct Case {
    std::string name;
    std::string plain;
    std::expected<std::vector<std::string>, std::string_view> ids;  // kept ids, or the refusal
  };
  const std::vector<Case> cases = {
      {"in the item",
       head + R"({"id":"n0","id":"n0","kind":"note","data":{"title":"t","body":"b"}},)" + note + "]}",
       std::vector<std::string>{"n1"}},
      {"in a payload",
       head + R"({"id":"n0","kind":"note","data":{"title":"t","title":"u","body":"b"}},)" + note + "]}",
       std::vector<std::string>{"n1"}},
      {"in settings", head + R"({"id":"s","kind":"settings","data":{"a":1,"a":2}},)" + note + "]}",
       std::vector<std::string>{"s", "n1"}},
      {"of the document", head + note + R"(],"items":[]})", std::unexpected(kNotBackup)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read(put("k.age", ours(c.plain, 1)));
    if (!c.ids) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.ids.error());
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> ids;
    for (const auto& i : r->items) ids.push_back(i.id);
    EXPECT_EQ(ids, *c.ids);
    EXPECT_EQ(r->summary.unknown, 2 - ids.size());
  }
}

TEST_F(BackupFile, CreatedAtFallsBackToZeroAndAnEmptyListIsABackup) {
  for (const auto& created : {ordered_json("yesterday"), ordered_json(1.5),
                              ordered_json(18446744073709551615ull), ordered_json(nullptr)}) {
    SCOPED_TRACE(created.dump());
    auto r = read(put("c.age", ours(document(ordered_json::array(), {{"created_at", created}}), 1)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->items.empty());
    EXPECT_EQ(backup_counts(r->summary).dump(),
              R"({"created_at":0,"counts":{},"secrets":0,"keys":0,"unknown":0})");
  }
  auto r = read(put("c.age", ours(document(ordered_json::array(), {{"created_at", INT64_MIN}}), 1)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->summary.created_at, INT64_MIN);
}

TEST(Age, EveryCutAndEveryFlippedBitIsRefused) {
  // Two chunks, so the cut can fall on the boundary between them.
  const std::string plain(65536 + 40, 'p');
  const auto file = age_encrypt(plain, kPhrase, 1);
  ASSERT_TRUE(file);
  const AgeDecryptOptions tiny{1, age_scrypt};
  ASSERT_EQ(age_decrypt(*file, kPhrase, tiny), plain);
  const std::size_t payload = file->find("\n---") + 49 + 16;
  // Every offset of the header and the payload's start, then a sample, the chunk boundary and the end.
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < file->size(); i += i < payload + 64 ? 1 : 997) offsets.push_back(i);
  for (const std::size_t near : {payload + 65536 + 16, file->size()})
    for (std::size_t i = near - 3; i < std::min(near + 3, file->size()); ++i) offsets.push_back(i);
  for (const std::size_t n : offsets) {
    const auto r = age_decrypt(std::string_view(*file).substr(0, n), kPhrase, tiny);
    ASSERT_FALSE(r) << n;
    ASSERT_EQ(r.error(), n < payload ? AgeError::not_age : AgeError::damaged) << n;
  }
  std::string flipped = *file;
  for (const std::size_t i : offsets) {
    for (int bit = 0; bit < 8; ++bit) {
      flipped[i] ^= static_cast<char>(1 << bit);
      ASSERT_FALSE(age_decrypt(flipped, kPhrase, tiny)) << i << ":" << bit;
      flipped[i] ^= static_cast<char>(1 << bit);
    }
  }
}

TEST(AgeCalibration, TheLimitIsFourAboveTheOneSecondFactor) {
  const int factor = age_calibrated_work_factor();
  EXPECT_GE(factor, 10);
  EXPECT_LE(factor, 63);
  EXPECT_EQ(age_work_factor_limit(), factor + 4);
  EXPECT_EQ(age_calibrated_work_factor(), factor);  // measured once
}

}  // namespace
}  // namespace zarn
