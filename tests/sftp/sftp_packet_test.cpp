/*
 * Feeds hand-built byte streams to the packet reader and the reply parsers, and checks what comes
 * out. packet() and status_body() play the server's side of the wire, and read_all() drains a
 * PacketReader until it stops handing out packets. The remaining tests give bodies straight to the
 * parsers through a wire::Reader, or compare an outgoing request with its exact bytes. Cut or
 * false lengths must make a parser return false.
 */
#include "sftp/detail/sftp_packet.hpp"

#include <gtest/gtest.h>

namespace zarn::sftp {
namespace {

// The length field counts the type byte and the body but not its own four bytes: a body of 9 bytes
// gets length 10 and makes a packet of 14.
Bytes packet(std::uint8_t type, const Bytes& body) {
  Bytes out;
  wire::put_u32(out, static_cast<std::uint32_t>(body.size() + 1));
  out.push_back(type);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes status_body(std::uint32_t id, std::uint32_t code, const std::string& message) {
  Bytes b;
  wire::put_u32(b, id);
  wire::put_u32(b, code);
  wire::put_string(b, message);
  wire::put_string(b, "en");
  return b;
}

// Stops at whatever is not a packet, so "needs more bytes" and "bad" look the same here; callers
// notice a loss by comparing counts.
std::vector<Packet> read_all(PacketReader& r) {
  std::vector<Packet> out;
  Packet p;
  while (r.next(p) == PacketReader::Next::packet) out.push_back(p);
  return out;
}

// A stream of three replies gives the same packets fed whole, split at every offset, and byte
// by byte.
TEST(SftpPacket, SameWholeSplitOrByteByByte) {
  Bytes data(70000, 0x5a);
  Bytes stream = packet(kStatus, status_body(1, kNoSuchFile, "No such file"));
  Bytes d;
  wire::put_u32(d, 2);
  wire::put_bytes(d, data);
  auto big = packet(kData, d);
  stream.insert(stream.end(), big.begin(), big.end());
  // The body is id 3, then a string of length 1 holding "h".
  auto third = packet(kHandle, Bytes{0, 0, 0, 3, 0, 0, 0, 1, 'h'});
  stream.insert(stream.end(), third.begin(), third.end());

  PacketReader whole;
  whole.feed(stream);
  const auto expected = read_all(whole);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(expected[1].body.size(), 4 + 4 + data.size());

  // The first packet takes 35 bytes and the second 70013. Cuts 1 and 3 fall inside the first
  // length field, 4 just after it, 5 after the type; 40 is the same place in the second packet,
  // 70010 is inside its data, and the last cut holds back one byte of the third.
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{5}, std::size_t{40},
                          std::size_t{70010}, stream.size() - 1}) {
    SCOPED_TRACE(cut);
    PacketReader r;
    r.feed({stream.data(), cut});
    // Reading before the rest arrives makes the reader keep a half-received packet across calls to
    // next().
    auto got = read_all(r);
    r.feed({stream.data() + cut, stream.size() - cut});
    auto rest = read_all(r);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, expected[i].type);
      EXPECT_EQ(got[i].body, expected[i].body);
    }
  }
  PacketReader bytewise;
  std::vector<Packet> got;
  for (auto b : stream) {
    bytewise.feed({&b, 1});
    auto more = read_all(bytewise);
    got.insert(got.end(), more.begin(), more.end());
  }
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(got[1].body, expected[1].body);
}

TEST(SftpPacket, ZeroOrOversizedLengthIsBadForGood) {
  // Zero leaves no room for the type byte; the others are one past kMaxIncoming and the largest
  // value the field can hold.
  for (std::uint32_t length : {0u, kMaxIncoming + 1, 0xffffffffu}) {
    SCOPED_TRACE(length);
    PacketReader r;
    Bytes b;
    wire::put_u32(b, length);
    b.push_back(kStatus);
    r.feed(b);
    Packet p;
    EXPECT_EQ(r.next(p), PacketReader::Next::bad);
    // After a bad length there is no telling where the next packet starts, so even a well-formed
    // one must be refused.
    auto good = packet(kStatus, status_body(1, 0, ""));
    r.feed(good);
    EXPECT_EQ(r.next(p), PacketReader::Next::bad);
  }
}

TEST(SftpPacket, StatusTextsAndShortStatus) {
  const char* texts[] = {"Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
                         "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  for (std::uint32_t code = 0; code < 9; ++code) EXPECT_EQ(status_code_text(code), texts[code]);
  // A version 3 server may send the code alone.
  Bytes b;
  wire::put_u32(b, kFailure);
  wire::Reader r(b);
  Status s;
  ASSERT_TRUE(parse_status(r, s));
  EXPECT_EQ(s.code, kFailure);
  EXPECT_EQ(s.message, "");
}

// Every attribute present, none, and a body cut short anywhere.
TEST(SftpPacket, AttrsRoundTripAndTruncation) {
  Attrs all;
  // Every byte differs, so a wrong byte order or a lost half would show; the pairs below differ in
  // their two values for the same reason.
  all.size = 0x1122334455667788ull;
  all.uid_gid = {{1000, 1001}};
  all.permissions = 0100644;
  all.atime_mtime = {{1700000000u, 1700000001u}};
  for (const Attrs& a : {all, Attrs{}}) {
    Bytes b;
    put_attrs(b, a);
    wire::Reader r(b);
    Attrs back;
    ASSERT_TRUE(read_attrs(r, back));
    EXPECT_TRUE(r.done());
    EXPECT_EQ(back.size, a.size);
    EXPECT_EQ(back.uid_gid, a.uid_gid);
    EXPECT_EQ(back.permissions, a.permissions);
    EXPECT_EQ(back.atime_mtime, a.atime_mtime);
    // Every proper prefix must fail, down to the empty one, which lacks even the flags.
    for (std::size_t cut = 0; cut < b.size(); ++cut) {
      wire::Reader shortr(std::span<const unsigned char>(b.data(), cut));
      EXPECT_FALSE(read_attrs(shortr, back)) << cut;
    }
  }
}

TEST(SftpPacket, NamesWithExtendedAttributesAndLyingCount) {
  Bytes b;
  wire::put_u32(b, 2);
  for (const char* n : {"a", "b.txt"}) {
    wire::put_string(b, n);
    wire::put_string(b, std::string("-rw-r--r-- ") + n);
    wire::put_u32(b, 0x80000004u);  // permissions and one extended pair
    wire::put_u32(b, 0100644);
    wire::put_u32(b, 1);
    wire::put_string(b, "x@y");
    wire::put_string(b, "z");
  }
  wire::Reader r(b);
  std::vector<NameEntry> names;
  ASSERT_TRUE(parse_names(r, names));
  ASSERT_EQ(names.size(), 2u);
  // The second entry comes out right only if the first one's extended pair was consumed to its
  // last byte.
  EXPECT_EQ(names[1].name, "b.txt");
  EXPECT_EQ(names[1].attrs.permissions, 0100644u);

  Bytes lying;
  // Claims 268435456 names with no bytes behind them; the parser must fail on the missing input,
  // whatever the count says.
  wire::put_u32(lying, 0x10000000);
  wire::Reader lr(lying);
  names.clear();
  EXPECT_FALSE(parse_names(lr, names));
}

TEST(SftpPacket, VersionWithExtensions) {
  Bytes b;
  wire::put_u32(b, 3);
  wire::put_string(b, "limits@openssh.com");
  wire::put_string(b, "1");
  wire::put_string(b, "fsync@openssh.com");
  wire::put_string(b, "1");
  Version v;
  ASSERT_TRUE(parse_version(b, v));
  EXPECT_EQ(v.version, 3u);
  ASSERT_EQ(v.extensions.size(), 2u);
  EXPECT_EQ(v.extensions[1].first, "fsync@openssh.com");
  // The last string still claims one byte but now has none.
  b.pop_back();
  EXPECT_FALSE(parse_version(b, v));
}

TEST(SftpPacket, RequestPacketFraming) {
  Bytes payload{1, 2, 3};
  auto p = request_packet(kRealpath, 0x01020304, payload);
  // Length 8 is one type byte, four of id and three of payload. The id is big-endian, and the
  // payload follows with no length of its own.
  EXPECT_EQ(p, (Bytes{0, 0, 0, 8, kRealpath, 1, 2, 3, 4, 1, 2, 3}));
}

}  // namespace
}  // namespace zarn::sftp
