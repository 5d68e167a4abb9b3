/*
 * Tests the sealing of a cloud log in its two halves, which share the log's id. The meta is a
 * small JSON record carrying the log's data key and description, sealed under a vault or team key;
 * the body is the log file gzipped and sealed under that data key. Round trips go through the
 * functions under test, while a second group of checks goes around them with `aead_open`,
 * libsodium, zlib and the real `gzip`, so that a format changed in the same way on both the
 * writing and the reading side is still caught. The tests share no state beyond constants, and
 * limits on size and memory are checked with inputs that inflate far beyond their stored size.
 */
#include "vault/cloudlogs/cloud_log_seal.hpp"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/resource.h>
#include <zlib.h>

#include <fstream>
#include <random>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "vault/vault_state.hpp"

namespace zarn {
namespace {

constexpr std::string_view kLog = "1767000000-0a1b2c3d";
// The text for a body whose seal does not open: wrong data key, wrong log id, or too few bytes to
// hold a seal.
constexpr std::string_view kNoKey = "Журнал пошкоджено або ключ не підходить";
// The text for a body whose seal did open but whose content is not one whole gzip stream. The
// tests compare it exactly, so the two failures must stay distinct.
constexpr std::string_view kDamaged = "Журнал пошкоджено";

// A view, not a copy: `text` must outlive the use of the span. A temporary string is fine only
// within the full expression that makes it.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Text that deflate cannot shrink much: a log of random hex lines.
std::string noisy_text(std::size_t size, unsigned seed) {
  // A fixed seed gives the same text on each run, so sizes and limits derived from it are
  // repeatable.
  std::mt19937 random(seed);
  static constexpr char kHex[] = "0123456789abcdef";
  // The first line is 25 characters long and counts towards `size`.
  std::string text = "# Zarn session log v1 {}\n";
  while (text.size() < size) text += (text.size() % 80 == 79) ? '\n' : kHex[random() % 16];
  // Needed for sizes under 25, where the loop adds nothing: size 1 leaves just "#", size 0 an
  // empty text.
  text.resize(size);
  return text;
}

// Values picked to break a careless encoder: quotes and non-ASCII letters in the host, a negative
// start, and the largest 64-bit unsigned count. Each call draws a new data key, so two metas never
// compare equal by accident.
Meta sample_meta(bool with_who) {
  Meta meta;
  meta.dek = base64_encode(key_random().span());
  meta.host = "web «один»";
  meta.host_id = "h-1";
  meta.kind = "ssh";
  meta.started = -5;
  meta.ended = 1'767'000'123;
  // 2^64 - 1, which neither a signed 64-bit integer nor a double can hold exactly.
  meta.bytes = 18'446'744'073'709'551'615u;
  if (with_who)
    meta.who = Who{"a@b.invalid", std::nullopt, "ivan", "pc-1", "root", "127.0.0.1", std::nullopt};
  return meta;
}

// Unpacks `stream` with the system's `gzip`, an independent judge of the format. A failure is
// recorded with EXPECT, so the caller still gets whatever was written and its own comparison runs
// too.
std::vector<std::uint8_t> run_gzip_d(const test::TempDir& dir, std::span<const std::uint8_t> stream) {
  const auto gz = dir.path() / "in.gz";
  const auto out = dir.path() / "out";
  // Callers reuse one directory in a loop; without this, output left by the previous size could be
  // taken for the new one.
  std::filesystem::remove(out);
  test::write_file(gz, std::string(reinterpret_cast<const char*>(stream.data()), stream.size()));
  test::ChildProcess gzip({"gzip", "-dc", gz.string()}, {}, out);
  auto status = gzip.wait_for(std::chrono::seconds(60));
  EXPECT_TRUE(status && status->exited() && status->code == 0);
  const std::string text = test::read_file(out);
  return {text.begin(), text.end()};
}

// Seals and opens under both kinds of context, with and without `who`, and compares field by field
// so that a failure names the field that was lost.
TEST(CloudLogMeta, OpensUnderTheContextItWasSealedFor) {
  VaultKeys vault{"acct-1", key_random(), key_random(), key_random()};
  const Key32 team_key = key_random();
  for (const bool with_who : {true, false}) {
    SCOPED_TRACE(with_who);
    const Meta meta = sample_meta(with_who);
    for (const auto& ctx : {LogSealContext::personal(vault), LogSealContext::team("t-1", 3, team_key)}) {
      const auto sealed = cloud_log_meta_seal(ctx, kLog, meta);
      auto opened = cloud_log_meta_open(ctx, kLog, sealed);
      ASSERT_TRUE(opened.has_value());
      EXPECT_EQ(opened->dek, meta.dek);
      EXPECT_EQ(opened->host, meta.host);
      EXPECT_EQ(opened->host_id, meta.host_id);
      EXPECT_EQ(opened->kind, meta.kind);
      EXPECT_EQ(opened->started, meta.started);
      EXPECT_EQ(opened->ended, meta.ended);
      EXPECT_EQ(opened->bytes, meta.bytes);
      EXPECT_EQ(opened->who, meta.who);
    }
  }
}

// Pins the stored format: stored metas depend on the exact labels, so changing one leaves them
// unopenable. For the personal context here the label is
// "zarn/log-meta/v1:acct-1:1767000000-0a1b2c3d"; the team's adds the key version at the end.
TEST(CloudLogMeta, IsCompactJsonInTheRecordsOrderUnderTheLabels) {
  VaultKeys vault{"acct-1", key_random(), key_random(), key_random()};
  const Key32 team_key = key_random();
  Meta meta = sample_meta(false);
  meta.dek = "AAAA";
  meta.host = "h";
  meta.bytes = 7;
  const std::string json =
      R"({"dek":"AAAA","host":"h","host_id":"h-1","kind":"ssh","started":-5,"ended":1767000123,"bytes":7,"who":null})";
  const std::string personal_label = "zarn/log-meta/v1:acct-1:" + std::string(kLog);
  const std::string team_label = "zarn/team-log-meta/v1:t-1:" + std::string(kLog) + ":3";
  EXPECT_EQ(LogSealContext::personal(vault).meta_label(kLog), personal_label);
  EXPECT_EQ(LogSealContext::team("t-1", 3, team_key).meta_label(kLog), team_label);
  EXPECT_EQ(cloud_log_body_label(kLog), "zarn/log-body/v1:" + std::string(kLog));

  // Opened with the bare key and the label written out by hand, so the JSON bytes are seen before
  // any parser. The string comparison fixes key order, the absence of spaces, and `who` written as
  // null instead of being left out.
  auto opened = aead_open(vault.vault_key, cloud_log_meta_seal(LogSealContext::personal(vault), kLog, meta),
                          personal_label);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), json);
  opened = aead_open(team_key, cloud_log_meta_seal(LogSealContext::team("t-1", 3, team_key), kLog, meta),
                     team_label);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), json);
}

// Changes one part of the context at a time and expects the seal to stay shut.
TEST(CloudLogMeta, DoesNotOpenForAnotherLogAccountTeamOrVersion) {
  VaultKeys vault{"acct-1", key_random(), key_random(), key_random()};
  // The same vault key under another account id, so only the label can make the opening fail.
  VaultKeys other_account{"acct-2", vault.vault_key.copy(), key_random(), key_random()};
  const Key32 team_key = key_random();
  const Key32 other_key = key_random();
  const Meta meta = sample_meta(true);
  const auto personal = cloud_log_meta_seal(LogSealContext::personal(vault), kLog, meta);
  const auto team = cloud_log_meta_seal(LogSealContext::team("t-1", 1, team_key), kLog, meta);
  struct Case {
    const char* what;
    // A reference to `personal` or `team` above, which must outlive the table.
    const std::vector<std::uint8_t>& sealed;
    LogSealContext ctx;
    std::string_view log_id;
  };
  const Case cases[] = {
      {"personal, another log", personal, LogSealContext::personal(vault), "1767000000-0a1b2c3e"},
      {"personal, another account", personal, LogSealContext::personal(other_account), kLog},
      {"personal as a team's", personal, LogSealContext::team("acct-1", 1, vault.vault_key), kLog},
      {"team, another log", team, LogSealContext::team("t-1", 1, team_key), "1767000000-0a1b2c3e"},
      {"team, another team", team, LogSealContext::team("t-2", 1, team_key), kLog},
      {"team, another version", team, LogSealContext::team("t-1", 2, team_key), kLog},
      {"team, another key", team, LogSealContext::team("t-1", 1, other_key), kLog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(cloud_log_meta_open(c.ctx, c.log_id, c.sealed).has_value());
  }
  // The unchanged contexts still open the same bytes, which shows that the refusals above come
  // from the changed part and not from a bad seal.
  EXPECT_TRUE(cloud_log_meta_open(LogSealContext::personal(vault), kLog, personal).has_value());
  EXPECT_TRUE(cloud_log_meta_open(LogSealContext::team("t-1", 1, team_key), kLog, team).has_value());
}

// Fixes how strict the reader is. `who` may be absent, null or partial and unknown keys are
// ignored, so a record with added keys still opens; a missing, mistyped, out-of-range or repeated
// key refuses the whole meta. For example, 9223372036854775808 is 2^63, one more than a signed
// 64-bit `ended` can hold.
TEST(CloudLogMeta, ReadsEveryKeyButWhoAsRequiredAndExact) {
  const Key32 key = key_random();
  const LogSealContext ctx = LogSealContext::team("t-1", 1, key);
  const std::string base =
      R"("dek":"AAAA","host":"h","host_id":"i","kind":"ssh","started":1,"ended":2,"bytes":3)";
  struct Case {
    const char* what;
    std::string json;
    bool opens;
  };
  const Case cases[] = {
      {"no who", "{" + base + "}", true},
      {"who null", "{" + base + R"(,"who":null})", true},
      {"who with only some members", "{" + base + R"(,"who":{"pc":"p"}})", true},
      {"an unknown key", "{" + base + R"(,"later":[1,{"x":2}]})", true},
      {"without dek", R"({"host":"h","host_id":"i","kind":"ssh","started":1,"ended":2,"bytes":3})", false},
      {"without host", R"({"dek":"A","host_id":"i","kind":"ssh","started":1,"ended":2,"bytes":3})", false},
      {"without host_id", R"({"dek":"A","host":"h","kind":"ssh","started":1,"ended":2,"bytes":3})", false},
      {"without kind", R"({"dek":"A","host":"h","host_id":"i","started":1,"ended":2,"bytes":3})", false},
      {"without started", R"({"dek":"A","host":"h","host_id":"i","kind":"ssh","ended":2,"bytes":3})", false},
      {"without ended", R"({"dek":"A","host":"h","host_id":"i","kind":"ssh","started":1,"bytes":3})", false},
      {"without bytes", R"({"dek":"A","host":"h","host_id":"i","kind":"ssh","started":1,"ended":2})", false},
      {"host null", R"({"dek":"A","host":null,"host_id":"i","kind":"ssh","started":1,"ended":2,"bytes":3})",
       false},
      {"started a fraction",
       R"({"dek":"A","host":"h","host_id":"i","kind":"k","started":1.5,"ended":2,"bytes":3})", false},
      {"started a text",
       R"({"dek":"A","host":"h","host_id":"i","kind":"k","started":"1","ended":2,"bytes":3})", false},
      {"ended past i64",
       R"({"dek":"A","host":"h","host_id":"i","kind":"k","started":1,"ended":9223372036854775808,"bytes":3})",
       false},
      {"bytes negative",
       R"({"dek":"A","host":"h","host_id":"i","kind":"k","started":1,"ended":2,"bytes":-3})", false},
      {"dek a number", R"({"dek":5,"host":"h","host_id":"i","kind":"k","started":1,"ended":2,"bytes":3})",
       false},
      {"who not a record", "{" + base + R"(,"who":"ivan"})", false},
      {"who with a number", "{" + base + R"(,"who":{"pc":5}})", false},
      {"a repeated key", "{" + base + R"(,"host":"other"})", false},
      {"an array", R"(["A","h","i","ssh",1,2,3,null])", false},
      {"not JSON", "{" + base, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sealed directly with the right key and label, so the seal always opens and the JSON alone
    // decides the outcome.
    const auto sealed = aead_seal(key, as_bytes(c.json), ctx.meta_label(kLog));
    auto opened = cloud_log_meta_open(ctx, kLog, sealed);
    EXPECT_EQ(opened.has_value(), c.opens);
  }
  // Members missing from a partial `who` get defaults: `os_user` becomes an empty string, while
  // `email` stays without a value.
  auto opened = cloud_log_meta_open(
      ctx, kLog, aead_seal(key, as_bytes("{" + base + R"(,"who":{"pc":"p"}})"), ctx.meta_label(kLog)));
  ASSERT_TRUE(opened && opened->who);
  EXPECT_EQ(opened->who->pc, "p");
  EXPECT_EQ(opened->who->os_user, "");
  EXPECT_FALSE(opened->who->email.has_value());
}

TEST(CloudLogGzip, IsOneGzipStreamTheRealGzipReadsBack) {
  test::TempDir dir;
  // An empty file must still give a complete stream; 65535 and 65536 lie on either side of 64 KiB,
  // and 300'001 needs several blocks of that size.
  const std::size_t sizes[] = {0, 1, 65535, 65536, 300'001};
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string text = noisy_text(size, static_cast<unsigned>(size));
    const auto file = dir.path() / "a.log";
    test::write_file(file, text);
    auto stream = cloud_log_gzip_file(file, 1 << 20);
    ASSERT_TRUE(stream.has_value());
    // A gzip stream has a 10-byte header and an 8-byte trailer, so anything shorter is broken. The
    // check also has to come before the header is copied out below.
    ASSERT_GE(stream->size(), 18u);
    const std::vector<std::uint8_t> header(stream->begin(), stream->begin() + 10);
    // Compared whole, so a header that carried a file name or a modification time would fail.
    EXPECT_EQ(header, (std::vector<std::uint8_t>{0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0xff}));
    const auto back = run_gzip_d(dir, *stream);
    EXPECT_TRUE(std::ranges::equal(back, as_bytes(text)));
  }
}

// What this process has read through read(2) and its kin so far.
std::uint64_t bytes_read_so_far() {
  // The "rchar:" counter covers bytes returned by read calls, holes in a sparse file included, but
  // not memory-mapped access. The result is 0 if the file cannot be opened or lacks that line.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// The most memory this process has held so far, in KiB.
long peak_kib() {
  // Linux gives `ru_maxrss` in KiB. It is a high-water mark that never falls, so only the
  // difference between two calls says anything about the work between them.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Checks that the limit is exact and that it stops the work early, instead of being compared with
// a finished stream.
TEST(CloudLogGzip, GivesUpOnceTheStreamPassesTheLimit) {
  test::TempDir dir;
  const auto file = dir.path() / "big.log";
  test::write_file(file, noisy_text(1 << 20, 7));
  auto whole = cloud_log_gzip_file(file, 1 << 21);
  ASSERT_TRUE(whole.has_value());
  // The limit is inclusive: a stream of exactly that size passes, and one byte less is too large.
  EXPECT_TRUE(cloud_log_gzip_file(file, whole->size()).has_value());
  EXPECT_EQ(cloud_log_gzip_file(file, whole->size() - 1).error(), GzipFail::too_large);

  // Behind the noise, a hole of 4 GiB: the limit is passed long before it, and it is neither read
  // nor held.
  std::filesystem::resize_file(file, std::uint64_t{4} << 30);
  // Both baselines are taken after the file is prepared, so the earlier compressions and the
  // writing of the noise are not counted.
  const std::uint64_t before = bytes_read_so_far();
  const long peak_before = peak_kib();
  // A random hex digit carries 4 bits, so the 1 MiB of noise packs to roughly 512 KiB and the 256
  // KiB limit is passed about halfway through it. That leaves ample room under the 2 MiB read and
  // 16 MiB memory bounds.
  EXPECT_EQ(cloud_log_gzip_file(file, 256 * 1024).error(), GzipFail::too_large);
  EXPECT_LT(bytes_read_so_far() - before, std::uint64_t{2} << 20);
  EXPECT_LT(peak_kib() - peak_before, 16 * 1024);

  // A path that is missing and one that is a directory both count as unreadable, not as an empty
  // log.
  EXPECT_EQ(cloud_log_gzip_file(dir.path() / "missing.log", 1 << 20).error(), GzipFail::unreadable);
  EXPECT_EQ(cloud_log_gzip_file(dir.path(), 1 << 20).error(), GzipFail::unreadable);
}

TEST(CloudLogBody, IsTheStreamSealedNonceFirstAndOpensToTheText) {
  test::TempDir dir;
  const std::string text = noisy_text(100'000, 3);
  test::write_file(dir.path() / "a.log", text);
  const auto stream = cloud_log_gzip_file(dir.path() / "a.log", 1 << 20).value();
  const Key32 dek = key_random();
  const auto body = cloud_log_body_seal(dek, kLog, stream);
  // 40 is the 24-byte nonce plus the 16-byte tag. This must be an ASSERT: with a shorter body the
  // unsigned `body.size() - 40` below would wrap to a huge size.
  ASSERT_EQ(body.size(), stream.size() + 40);

  // Read the layout with libsodium itself: nonce (24), then ciphertext and tag.
  const std::string label = cloud_log_body_label(kLog);
  std::vector<std::uint8_t> plain(body.size() - 40);
  unsigned long long plain_size = 0;
  // The nonce is read from the front of the body and the label goes in as associated data, so this
  // succeeds only if both are exactly where and what the format says.
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_size, nullptr, body.data() + 24,
                                                       body.size() - 24,
                                                       reinterpret_cast<const unsigned char*>(label.data()),
                                                       label.size(), body.data(), dek.bytes.data()),
            0);
  EXPECT_EQ(plain, stream);

  auto opened = cloud_log_body_open(kLog, dek, body);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, text);

  const Key32 other = key_random();
  EXPECT_EQ(cloud_log_body_open(kLog, other, body).error(), kNoKey);
  // The data key is right here; the log id in the label is what differs, so a body cannot be
  // passed off as another log's.
  EXPECT_EQ(cloud_log_body_open("1767000000-ffffffff", dek, body).error(), kNoKey);
  // 39 bytes are one short of a nonce and a tag, and must be refused before any length is computed
  // from them.
  EXPECT_EQ(cloud_log_body_open(kLog, dek, std::span(body).first(39)).error(), kNoKey);
}

// `text` through zlib as a gzip stream (windowBits 31) or, with 15, as a zlib stream.
std::vector<std::uint8_t> deflated(std::string_view text, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // `deflateBound` needs the initialised stream, and its size is enough for the single `Z_FINISH`
  // call below to end the stream.
  std::vector<std::uint8_t> out(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The bound is an upper estimate, so the unused tail is cut off; left in place it would count as
  // trailing junk.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(CloudLogBody, ReadsOneWholeGzipStreamCutAtTheCap) {
  const Key32 dek = key_random();
  const std::string text = noisy_text(50'000, 9);
  const auto good = deflated(text, 31);
  auto bad_crc = good;
  // The trailer is the CRC in four bytes, then the length in four, low byte first. This flips a
  // bit in the CRC's first byte.
  bad_crc[bad_crc.size() - 8] ^= 1;
  auto bad_length = good;
  // The top byte of the length: 50'000 becomes 50'000 + 2^24 = 16'827'216, while the CRC stays
  // right.
  bad_length[bad_length.size() - 1] ^= 1;
  auto trailing = good;
  trailing.push_back(0);
  auto two_members = good;
  // `gzip` itself accepts streams joined end to end; this reader takes exactly one.
  two_members.insert(two_members.end(), good.begin(), good.end());
  struct Case {
    const char* what;
    std::vector<std::uint8_t> stream;
    std::size_t cap;
    std::optional<std::string> text;  // none: damaged
  };
  // Reaching the cap ends the reading with success, so what lies beyond goes unchecked. Dropping 9
  // bytes removes the trailer and one byte of data: with the large cap that is damage, but with a
  // cap of 100 the first 100 characters are returned.
  const Case cases[] = {
      {"whole", good, kCloudLogInflateCap, text},
      {"cap at the length", good, text.size(), text},
      {"cap one short", good, text.size() - 1, text.substr(0, text.size() - 1)},
      {"cap small", good, 10, text.substr(0, 10)},
      {"truncated", std::vector(good.begin(), good.end() - 9), kCloudLogInflateCap, std::nullopt},
      {"truncated, cut before the cut", std::vector(good.begin(), good.end() - 9), 100, text.substr(0, 100)},
      {"only the header", std::vector(good.begin(), good.begin() + 10), kCloudLogInflateCap, std::nullopt},
      {"bad CRC", bad_crc, kCloudLogInflateCap, std::nullopt},
      {"bad length", bad_length, kCloudLogInflateCap, std::nullopt},
      {"trailing junk", trailing, kCloudLogInflateCap, std::nullopt},
      {"two members", two_members, kCloudLogInflateCap, std::nullopt},
      {"a zlib stream", deflated(text, 15), kCloudLogInflateCap, std::nullopt},
      {"empty", {}, kCloudLogInflateCap, std::nullopt},
      {"plain text", std::vector<std::uint8_t>(text.begin(), text.end()), kCloudLogInflateCap, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The seal is valid in each case, so a refusal here comes from the gzip layer and must carry
    // the damaged text, even for an empty stream.
    auto opened = cloud_log_body_open(kLog, dek, cloud_log_body_seal(dek, kLog, c.stream), c.cap);
    if (c.text) {
      ASSERT_TRUE(opened.has_value()) << opened.error();
      EXPECT_EQ(*opened, *c.text);
    } else {
      EXPECT_EQ(opened.error(), kDamaged);
    }
  }
}

// Uses the default cap: 104'857'600 zeros go in and the text is cut at `kCloudLogInflateCap`
// without an error.
TEST(CloudLogBody, AGzipBombStopsAtTheCap) {
  test::TempDir dir;
  const auto bomb = dir.path() / "bomb.gz";
  // 100 MiB of zeros through the real gzip: about 100 KiB.
  test::ChildProcess gzip({"sh", "-c", "head -c 104857600 /dev/zero | gzip -c > '" + bomb.string() + "'"}, {},
                          dir.path() / "gzip.out");
  auto status = gzip.wait_for(std::chrono::seconds(120));
  ASSERT_TRUE(status && status->exited() && status->code == 0);
  const std::string stream = test::read_file(bomb);
  // Makes sure that the input really is small, under 1 MiB, so the size reached below comes from
  // inflating.
  ASSERT_LT(stream.size(), 1u << 20);
  const Key32 dek = key_random();
  auto opened = cloud_log_body_open(kLog, dek, cloud_log_body_seal(dek, kLog, as_bytes(stream)));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->size(), kCloudLogInflateCap);
  EXPECT_EQ(opened->find_first_not_of('\0'), std::string::npos);
}

}  // namespace
}  // namespace zarn
