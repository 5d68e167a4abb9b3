/*
 * Turns the SFTP byte stream into packets and reply bodies into structs, and builds attribute
 * blocks and request packets. PacketReader buffers what the channel delivers and hands out whole
 * packets; the parsers then walk a body field by field, in wire order, and stop at the first field
 * that can't be read. Output may therefore be partly filled when a parser returns false.
 */
#include "sftp/detail/sftp_packet.hpp"

#include <algorithm>
#include <array>

namespace zarn::sftp {

// These bits say which fields follow in an attribute block; the fields carry no tags, so reading
// and writing must both keep the order of size, owner, permissions, times.
enum : std::uint32_t {
  kAttrSize = 1,
  kAttrUidGid = 2,
  kAttrPermissions = 4,
  kAttrTimes = 8,
  kAttrExtended = 0x80000000u
};

// Once a bad length was seen, input is dropped, since the start of the next packet can no longer
// be found.
void PacketReader::feed(std::span<const unsigned char> bytes) {
  if (bad_) return;
  // Consumed bytes go before the buffer grows, so it never holds more than one packet and a bit.
  if (at_ > 0 && at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  } else if (at_ > (1u << 16) && at_ > buffer_.size() / 2) {
    // Moving the tail down waits until the consumed part is over 64 KiB and more than half the
    // buffer, so fewer bytes are moved than dropped: with 70000 of 100000 consumed, 30000 move;
    // with 70000 of 200000, nothing moves yet.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

// Call it repeatedly after a feed until it stops returning `packet`, as one feed may complete
// several. `out` is written only for `packet`.
PacketReader::Next PacketReader::next(Packet& out) {
  if (bad_) return Next::bad;
  if (buffered() < 4) return Next::none;
  const unsigned char* p = buffer_.data() + at_;
  const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                               (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
  // Checked before waiting for the body, so an oversized length is refused at once instead of
  // being buffered. Zero is refused because the length counts the type byte.
  if (length == 0 || length > kMaxIncoming) {
    bad_ = true;
    return Next::bad;
  }
  if (buffered() - 4 < length) return Next::none;
  out.type = p[4];
  // A length of 5 gives the type and a 4-byte body, and at_ moves on by 9; a length of 1 gives an
  // empty body.
  out.body.assign(p + 5, p + 4 + length);
  at_ += 4 + length;
  return Next::packet;
}

std::string status_code_text(std::uint32_t code) {
  static constexpr std::array<const char*, 9> kTexts{
      "Ok",          "Eof",           "No such file",    "Permission denied",    "Failure",
      "Bad message", "No connection", "Connection lost", "Operation unsupported"};
  if (code < kTexts.size()) return kTexts[code];
  return "Unknown status " + std::to_string(code);
}

bool read_attrs(wire::Reader& r, Attrs& out) {
  // Cleared first, so a field whose flag is absent stays nullopt and is not mistaken for a zero.
  out = {};
  std::uint32_t flags = 0;
  if (!r.u32(flags)) return false;
  if (flags & kAttrSize) {
    std::uint64_t size = 0;
    if (!r.u64(size)) return false;
    out.size = size;
  }
  if (flags & kAttrUidGid) {
    std::uint32_t uid = 0, gid = 0;
    if (!r.u32(uid) || !r.u32(gid)) return false;
    out.uid_gid = {uid, gid};
  }
  if (flags & kAttrPermissions) {
    std::uint32_t mode = 0;
    if (!r.u32(mode)) return false;
    out.permissions = mode;
  }
  if (flags & kAttrTimes) {
    std::uint32_t atime = 0, mtime = 0;
    if (!r.u32(atime) || !r.u32(mtime)) return false;
    out.atime_mtime = {atime, mtime};
  }
  if (flags & kAttrExtended) {
    std::uint32_t count = 0;
    if (!r.u32(count)) return false;
    // Extended pairs are read and dropped: inside a name list the next entry begins right after
    // them, so skipping the reads would misplace everything that follows.
    for (std::uint32_t i = 0; i < count; ++i) {
      wire::Bytes type, data;
      if (!r.bytes(type) || !r.bytes(data)) return false;
    }
  }
  return true;
}

// An unset field is left out of both the flags and the data, so a SETSTAT with just permissions
// doesn't touch size, owner or times.
void put_attrs(Bytes& out, const Attrs& a) {
  std::uint32_t flags = 0;
  if (a.size) flags |= kAttrSize;
  if (a.uid_gid) flags |= kAttrUidGid;
  if (a.permissions) flags |= kAttrPermissions;
  if (a.atime_mtime) flags |= kAttrTimes;
  wire::put_u32(out, flags);
  if (a.size) wire::put_u64(out, *a.size);
  if (a.uid_gid) {
    wire::put_u32(out, a.uid_gid->first);
    wire::put_u32(out, a.uid_gid->second);
  }
  if (a.permissions) wire::put_u32(out, *a.permissions);
  if (a.atime_mtime) {
    wire::put_u32(out, a.atime_mtime->first);
    wire::put_u32(out, a.atime_mtime->second);
  }
}

namespace {
// A text of the protocol, which may hold any bytes (a file name is not checked here).
bool read_string(wire::Reader& r, std::string& out) {
  wire::Bytes b;
  if (!r.bytes(b)) return false;
  out.assign(b.begin(), b.end());
  return true;
}
}  // namespace

bool parse_version(std::span<const unsigned char> body, Version& out) {
  wire::Reader r(body);
  out = {};
  if (!r.u32(out.version)) return false;
  // Extensions have no count and run as name and data pairs to the end of the body; a name without
  // data makes the body malformed.
  while (!r.done()) {
    std::string name, data;
    if (!read_string(r, name) || !read_string(r, data)) return false;
    out.extensions.emplace_back(std::move(name), std::move(data));
  }
  return true;
}

bool parse_status(wire::Reader& r, Status& out) {
  out = {};
  if (!r.u32(out.code)) return false;
  // Version 3 servers may leave out the message and language; some do.
  if (r.done()) return true;
  if (!read_string(r, out.message)) return false;
  std::string language;
  // A message without a language tag is accepted too; the tag is read to check its form and then
  // dropped.
  return r.done() || read_string(r, language);
}

// Bytes left after the handle make the reply malformed.
bool parse_handle(wire::Reader& r, std::string& handle) { return read_string(r, handle) && r.done(); }

bool parse_data(wire::Reader& r, std::span<const unsigned char>& data) {
  wire::Bytes b;
  if (!r.bytes(b)) return false;
  data = b;
  return true;
}

bool parse_names(wire::Reader& r, std::vector<NameEntry>& out) {
  std::uint32_t count = 0;
  if (!r.u32(count)) return false;
  // Each entry takes at least 12 bytes, so a count can't promise more than the body holds.
  if (count > r.rest().size() / 12) return false;
  // Grown by doubling: a reserve of just this batch on every batch would copy the whole
  // listing again each time.
  if (out.capacity() < out.size() + count) out.reserve(std::max(out.size() + count, 2 * out.capacity()));
  // Entries are appended, so one vector can gather a listing over many batches; when an entry
  // fails, the ones before it stay in `out`.
  for (std::uint32_t i = 0; i < count; ++i) {
    NameEntry e;
    if (!read_string(r, e.name) || !read_string(r, e.longname) || !read_attrs(r, e.attrs)) return false;
    out.push_back(std::move(e));
  }
  return true;
}

bool parse_limits(wire::Reader& r, Limits& out) {
  return r.u64(out.max_packet) && r.u64(out.max_read) && r.u64(out.max_write) && r.u64(out.max_handles);
}

Bytes request_packet(std::uint8_t type, std::uint32_t id, std::span<const unsigned char> payload) {
  Bytes out;
  out.reserve(9 + payload.size());
  // The length covers type, id and payload but not itself: a 10-byte payload gives 15, and 19
  // bytes in all.
  wire::put_u32(out, static_cast<std::uint32_t>(5 + payload.size()));
  out.push_back(type);
  wire::put_u32(out, id);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace zarn::sftp
