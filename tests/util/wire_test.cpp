/*
 * Builds buffers with the `put_` writers and reads them back through `Reader`, then feeds `Reader`
 * hand-written bytes that break its length and field rules. `message` and `read_all` mirror each
 * other field by field and serve both the round trip and the truncation test, so a field added to
 * one needs its counterpart at the same place in the other. The later tests are tables of raw
 * bytes, where a string is a four-byte big-endian length followed by its content.
 */
#include "util/wire.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zarn::wire {
namespace {

using Buf = std::vector<unsigned char>;

// One of each field, in the order `read_all` takes them back.
Buf message() {
  Buf inner;
  put_string(inner, "nested");
  put_u32(inner, 7);
  Buf out;
  put_u8(out, 42);
  put_u32(out, 0xDEADBEEF);
  put_u64(out, 0x0102030405060708ULL);
  put_string(out, "ssh-ed25519");
  put_string(out, "curve25519-sha256,kex-strict-c-v00@openssh.com");
  const unsigned char magnitude[] = {0x00, 0x80, 0x01};
  put_mpint(out, magnitude);
  put_bytes(out, inner);
  return out;
}

// A failed read returns before the value checks, so a truncated message gives a plain false
// instead of a list of mismatches.
bool read_all(Reader& r) {
  std::uint8_t b = 0;
  std::uint32_t n = 0, inner_n = 0;
  std::uint64_t big = 0;
  std::string name, nested;
  std::vector<std::string_view> names;
  Bytes m, inner;
  if (!r.u8(b) || !r.u32(n) || !r.u64(big) || !r.text(name) || !r.name_list(names) ||
      !r.mpint(m, Reader::Form::shortest) || !r.bytes(inner))
    return false;
  // The nested string is read by its own `Reader`, whose failure would not show in `r`. It comes
  // last in the message, so a cut buffer fails in `r` itself by `r.bytes(inner)` at the latest.
  Reader in(inner);
  if (!in.text(nested) || !in.u32(inner_n) || !in.done()) return false;
  EXPECT_EQ(b, 42);
  EXPECT_EQ(n, 0xDEADBEEF);
  EXPECT_EQ(big, 0x0102030405060708ULL);
  EXPECT_EQ(name, "ssh-ed25519");
  EXPECT_EQ(names, (std::vector<std::string_view>{"curve25519-sha256", "kex-strict-c-v00@openssh.com"}));
  EXPECT_EQ(Buf(m.begin(), m.end()), (Buf{0x00, 0x80, 0x01}));  // zero byte kept for the top bit
  EXPECT_EQ(nested, "nested");
  EXPECT_EQ(inner_n, 7u);
  return r.done();
}

TEST(Wire, WhatTheWritersPutTheReaderTakesBack) {
  const Buf m = message();
  Reader r(m);
  EXPECT_TRUE(read_all(r));
  EXPECT_EQ(r.left(), 0u);
}

TEST(Wire, EveryTruncationFailsAndStaysFailed) {
  const Buf m = message();
  // Starts at the empty buffer and stops one byte short of the whole message, the one length that
  // must succeed.
  for (std::size_t cut = 0; cut < m.size(); ++cut) {
    SCOPED_TRACE(cut);
    Reader r(Bytes(m).first(cut));
    EXPECT_FALSE(read_all(r));
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.done());
    EXPECT_TRUE(r.rest().empty());
    std::uint8_t b = 0;
    EXPECT_FALSE(r.u8(b));  // no read after a failure, even one that would fit
  }
}

TEST(Wire, LengthsPastTheEndFail) {
  struct Case {
    const char* name;
    Buf bytes;
  };
  // A length of 0xFFFFFFFF plus its four header bytes would wrap to 3 in 32 bits and seem to fit
  // the six-byte buffer.
  const Case cases[] = {
      {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}},
      {"top bit", {0x80, 0x00, 0x00, 0x00, 'a'}},
      {"one past", {0x00, 0x00, 0x00, 0x03, 'a', 'b'}},
      {"short header", {0x00, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b;
    std::string s;
    std::string_view v;
    std::vector<std::string_view> l;
    Bytes m;
    // A fresh `Reader` for each call, because a failure sticks and would make the later calls fail
    // whatever their own checks do.
    EXPECT_FALSE(Reader(c.bytes).bytes(b));
    EXPECT_FALSE(Reader(c.bytes).text(s));
    EXPECT_FALSE(Reader(c.bytes).view(v));
    EXPECT_FALSE(Reader(c.bytes).name_list(l));
    EXPECT_FALSE(Reader(c.bytes).mpint(m));
    Reader r(c.bytes);
    EXPECT_FALSE(r.raw(c.bytes.size() + 1, b));
    EXPECT_FALSE(r.ok());
  }
}

TEST(Wire, NestedLengthCannotReachPastItsString) {
  // The inner string claims 5 bytes; only 2 are inside the outer one, 3 more follow it.
  const Buf outer{0, 0, 0, 6, 0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'};
  Reader r(outer);
  Bytes inner;
  ASSERT_TRUE(r.bytes(inner));
  Bytes s;
  EXPECT_FALSE(Reader(inner).bytes(s));
}

TEST(Wire, FieldRules) {
  struct Case {
    const char* name;
    Buf bytes;
    bool text, mpint_any, mpint_shortest;
  };
  // A first content byte of 0x80 reads as a negative number, while 0x00 0x80 is positive. The
  // shortest form takes a leading zero only before a set top bit, and writes zero itself as an
  // empty string.
  const Case cases[] = {
      {"plain", {0, 0, 0, 2, 'h', 'i'}, true, true, true},
      {"NUL inside", {0, 0, 0, 2, 'h', 0}, false, true, true},
      {"empty", {0, 0, 0, 0}, true, true, true},
      {"negative", {0, 0, 0, 1, 0x80}, true, false, false},
      {"needless zero", {0, 0, 0, 2, 0x00, 0x7F}, false, true, false},
      {"lone zero", {0, 0, 0, 1, 0x00}, false, true, false},
      {"zero for the top bit", {0, 0, 0, 2, 0x00, 0x80}, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string s;
    Bytes m;
    EXPECT_EQ(Reader(c.bytes).text(s), c.text);
    EXPECT_EQ(Reader(c.bytes).mpint(m), c.mpint_any);
    EXPECT_EQ(Reader(c.bytes).mpint(m, Reader::Form::shortest), c.mpint_shortest);
  }
}

TEST(Wire, NameLists) {
  struct Case {
    std::string_view list;
    std::vector<std::string_view> names;
  };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    Buf b;
    put_string(b, c.list);
    // Starts non-empty to show that the old names are replaced. An empty list then gives no names,
    // not one empty name.
    std::vector<std::string_view> names{"left over"};
    ASSERT_TRUE(Reader(b).name_list(names));
    EXPECT_EQ(names, c.names);
  }
}

TEST(Wire, MpintWriterDropsLeadingZerosAndPadsTheTopBit) {
  struct Case {
    Buf magnitude, encoded;
  };
  // {0, 0x7F} loses its zero and takes one byte; {0xFF} gains one and takes two.
  const Case cases[] = {
      {{}, {0, 0, 0, 0}},
      {{0, 0}, {0, 0, 0, 0}},
      {{0, 0x7F}, {0, 0, 0, 1, 0x7F}},
      {{0xFF}, {0, 0, 0, 2, 0, 0xFF}},
  };
  for (const auto& c : cases) {
    Buf out;
    put_mpint(out, c.magnitude);
    EXPECT_EQ(out, c.encoded);
    Bytes m;
    EXPECT_TRUE(Reader(out).mpint(m, Reader::Form::shortest));
  }
}

}  // namespace
}  // namespace zarn::wire
