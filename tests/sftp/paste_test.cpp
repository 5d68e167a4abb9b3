// Names the paste folder gets, and the PNG a clipboard picture becomes, read back byte by byte.
#include "sftp/paste.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>

namespace zarn {
namespace {

std::string repeat(const std::string& s, int n) {
  // The count is in copies, not bytes: 130 copies of a two-byte Cyrillic letter make 260 bytes,
  // which lets the table tell a limit on characters from one on bytes.
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The limit is 120 characters with the extension counted in, and the stem is what gets shortened:
// 126 letters plus ".txt" is 130, so 116 letters and the 4 of ".txt" remain. An extension over the
// limit by itself is kept whole and the stem dropped, so that result has 126 characters. A leading
// dot is removed from an ordinary name, and a name with nothing left becomes "file".
TEST(PasteNames, Cleaned) {
  struct Case {
    std::string wanted, cleaned;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {".bashrc", "bashrc"},
      {".env", "env"},
      {"...", "file"},
      {"   ", "file"},
      {"", "file"},
      {"a\tb", "a_b"},
      {"a/b\\c", "a_b_c"},
      {"x\xc2\x85y", "x_y"},                       // C1 NEL
      {"\xe2\x80\x83 name \xe3\x80\x80", "name"},  // Unicode spaces at both ends
      {repeat("a", 126) + ".txt", repeat("a", 116) + ".txt"},
      {repeat("я", 130) + ".txt", repeat("я", 116) + ".txt"},  // characters, not bytes
      {repeat("b", 120), repeat("b", 120)},
      {repeat("c", 130), repeat("c", 120)},
      {"x." + repeat("e", 125), "." + repeat("e", 125)},  // the extension alone is too long
  };
  for (const auto& c : cases) EXPECT_EQ(clean_paste_name(c.wanted), c.cleaned) << c.wanted;
}

// Number 1 is the bare name and a suffix appears only from 2 on. Only the last dot counts, so
// "archive.tar.gz" turns into "archive.tar-2.gz".
TEST(PasteNames, CandidatesNumberBeforeTheLastExtension) {
  EXPECT_EQ(paste_candidate("archive.tar.gz", 1), "archive.tar.gz");
  EXPECT_EQ(paste_candidate("archive.tar.gz", 2), "archive.tar-2.gz");
  EXPECT_EQ(paste_candidate("name", 3), "name-3");
  EXPECT_EQ(paste_candidate("a.txt", 999), "a-999.txt");
}

struct Chunk {
  std::string type;
  std::string data;
};

// Each byte is widened before its shift, because a plain int could not hold a first byte of 0x80
// or more moved up by 24.
std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Splits a PNG into its chunks and checks the signature and each checksum on the way. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<Chunk> chunks(const std::vector<unsigned char>& png) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_GE(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), kSignature, 8), 0);
  std::vector<Chunk> out;
  // A chunk has 12 bytes besides its data: length, type and checksum, four each. With fewer than
  // 12 left no further chunk can start.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = be32(&png[at]);
    out.push_back(
        {std::string(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8),
         std::string(png.begin() + static_cast<long>(at) + 8,
                     png.begin() + static_cast<long>(at + 8 + length))});
    // The checksum covers the type and the data but not the length field, hence the start at +4
    // and the 4 + length bytes. The stored value follows the data.
    const std::uint32_t crc = crc32(0, &png[at + 4], 4 + length);
    EXPECT_EQ(crc, be32(&png[at + 8 + length])) << out.back().type;
    at += 12 + length;
  }
  return out;
}

// The rows as stored: each its filter byte and then the filtered pixels.
std::string inflated(const std::vector<Chunk>& cs) {
  // All IDAT chunks together carry one zlib stream, so their data must be joined in file order
  // before it is inflated.
  std::string z;
  for (const auto& c : cs)
    if (c.type == "IDAT") z += c.data;
  std::string out(1 << 20, '\0');
  // Goes in as the room available and comes back as the bytes written. The largest picture here
  // needs 200 * 1201 = 240200 bytes, well under the 1 MiB buffer.
  uLongf size = out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(z.data()),
                       z.size()),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(ClipboardPng, OnePixelKeepsItsAlpha) {
  const std::vector<unsigned char> pixel{0x12, 0x34, 0x56, 0x78};
  auto png = encode_clipboard_png(pixel, 1, 1);
  ASSERT_TRUE(png) << png.error();
  const auto cs = chunks(*png);
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0].type, "IHDR");
  EXPECT_EQ(cs[1].type, "IDAT");
  EXPECT_EQ(cs[2].type, "IEND");
  // 1 × 1, depth 8, RGBA, deflate, adaptive filtering method, no interlace.
  EXPECT_EQ(cs[0].data, std::string("\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 13));
  // The leading 1 is the Sub filter. The first pixel of a row has no left neighbour, so its four
  // bytes are stored unchanged.
  EXPECT_EQ(inflated(cs), std::string("\x01\x12\x34\x56\x78", 5));
}

TEST(ClipboardPng, EveryRowIsFilteredWithSubAndDecodesBack) {
  // Noise, so the stream spans several IDAT chunks.
  constexpr std::uint32_t w = 300, h = 200;
  std::vector<unsigned char> rgba(w * h * 4);
  // The fixed seed gives the same picture on every run.
  std::mt19937 rng(3);
  for (auto& b : rgba) b = static_cast<unsigned char>(rng());
  auto png = encode_clipboard_png(rgba, w, h);
  ASSERT_TRUE(png);
  const auto cs = chunks(*png);
  // More than three chunks, with one IHDR and one IEND, means at least two IDAT.
  ASSERT_GT(cs.size(), 3u);
  EXPECT_EQ(cs.front().type, "IHDR");
  EXPECT_EQ(cs.back().type, "IEND");
  for (std::size_t i = 1; i + 1 < cs.size(); ++i) EXPECT_EQ(cs[i].type, "IDAT");
  const std::string rows = inflated(cs);
  ASSERT_EQ(rows.size(), h * (1 + w * 4));
  std::vector<unsigned char> back;
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const unsigned char*>(rows.data()) + y * (1 + w * 4);
    EXPECT_EQ(row[0], 1) << "row " << y;
    for (std::uint32_t x = 0; x < w * 4; ++x) {
      // Sub stores the difference from the same channel one pixel back, four bytes earlier. The
      // test on x matters because back runs on across rows: without it a row's first pixel would
      // be added to the last pixel of the row above.
      const unsigned char left = x >= 4 ? back[back.size() - 4] : 0;
      // The sum wraps at 256: a left byte of 250 and a stored 10 give back 4.
      back.push_back(static_cast<unsigned char>(row[1 + x] + left));
    }
  }
  EXPECT_EQ(back, rgba);
}

TEST(ClipboardPng, PixelsThatDoNotFitTheSizeAreRefused) {
  // 15 bytes, where 2 × 2 pixels of four bytes need 16.
  const std::vector<unsigned char> short_by_one(2 * 2 * 4 - 1);
  EXPECT_EQ(encode_clipboard_png(short_by_one, 2, 2).error(), "Пошкоджена картинка в буфері обміну");
  // No bytes is exactly what 0 × 5 pixels need, so a length comparison alone would accept this; an
  // empty side has to be refused as well.
  EXPECT_EQ(encode_clipboard_png({}, 0, 5).error().empty(), false);
}

}  // namespace
}  // namespace zarn
