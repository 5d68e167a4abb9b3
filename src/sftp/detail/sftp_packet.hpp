// SFTP version 3 framing and the server's reply bodies: the reader that cuts the channel's
// byte stream into packets, and the parsers of each reply. No I/O; outside input throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/wire.hpp"

namespace zarn::sftp {

using Bytes = std::vector<unsigned char>;

// Packet types (draft-ietf-secsh-filexfer-02).
enum Type : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kWrite = 6,
  kLstat = 7,
  kFstat = 8,
  kSetstat = 9,
  kOpendir = 11,
  kReaddir = 12,
  kRemove = 13,
  kMkdir = 14,
  kRmdir = 15,
  kRealpath = 16,
  kStat = 17,
  kRename = 18,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
  kExtended = 200,
  kExtendedReply = 201,
};

// Open flags.
enum OpenFlag : std::uint32_t {
  kOpenRead = 1,
  kOpenWrite = 2,
  kOpenAppend = 4,
  kOpenCreate = 8,
  kOpenTruncate = 0x10,
  kOpenExclusive = 0x20,
};

enum StatusCode : std::uint32_t {
  kOk = 0,
  kEof = 1,
  kNoSuchFile = 2,
  kPermissionDenied = 3,
  kFailure = 4,
  kBadMessage = 5,
  kNoConnection = 6,
  kConnectionLost = 7,
  kOpUnsupported = 8,
};

// The file-type bits of `permissions`, as stat(2) has them.
inline constexpr std::uint32_t kModeTypeMask = 0170000, kModeDir = 0040000, kModeFile = 0100000,
                               kModeLink = 0120000;

struct Attrs {
  std::optional<std::uint64_t> size;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> uid_gid;
  std::optional<std::uint32_t> permissions;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> atime_mtime;
};

struct Status {
  std::uint32_t code = kOk;
  std::string message;
};

struct NameEntry {
  std::string name;
  std::string longname;
  Attrs attrs;
};

struct Version {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;
};

// limits@openssh.com; a zero means the server names no limit.
struct Limits {
  std::uint64_t max_packet = 0, max_read = 0, max_write = 0, max_handles = 0;
};

struct Packet {
  std::uint8_t type = 0;
  Bytes body;  // after the type byte (the request id leads it, except in VERSION)
};

// Largest packet taken from a server: a READ answer of the biggest length any server allows,
// or a directory batch, fits well within it.
constexpr std::uint32_t kMaxIncoming = 1u << 20;

// Cuts the byte stream into packets; fed any split of the stream, it yields the same packets.
class PacketReader {
 public:
  enum class Next { none, packet, bad };
  void feed(std::span<const unsigned char> bytes);
  // The next whole packet; `bad` (for good) once a length is zero or over kMaxIncoming.
  Next next(Packet& out);
  std::size_t buffered() const { return buffer_.size() - at_; }

 private:
  Bytes buffer_;
  std::size_t at_ = 0;
  bool bad_ = false;
};

// The text the client shows for a status code ("No such file"); the code itself beyond 8.
std::string status_code_text(std::uint32_t code);

bool read_attrs(wire::Reader& r, Attrs& out);
void put_attrs(Bytes& out, const Attrs& a);

// Parsers of reply bodies, each after the request id; false on a malformed body.
bool parse_version(std::span<const unsigned char> body, Version& out);
bool parse_status(wire::Reader& r, Status& out);
bool parse_handle(wire::Reader& r, std::string& handle);
bool parse_data(wire::Reader& r, std::span<const unsigned char>& data);
bool parse_names(wire::Reader& r, std::vector<NameEntry>& out);
bool parse_limits(wire::Reader& r, Limits& out);

// A request packet: length, type, id, then `payload`.
Bytes request_packet(std::uint8_t type, std::uint32_t id, std::span<const unsigned char> payload);

}  // namespace zarn::sftp
