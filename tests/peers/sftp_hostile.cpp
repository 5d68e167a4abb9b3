// A hostile SFTP server for tests: OpenSSH's sftp-server behind a filter that changes what it
// answers. Run as sshd's "Subsystem sftp" command with one mode:
//   sizeless  the size is taken out of every ATTRS answer (STAT, LSTAT, FSTAT), as a server
//             that never tells one would;
//   hostile   what a server may lie about, by the names of the test's files:
//             - a listed name has "%2F" turned into "/" and "%00" into NUL;
//             - a folder named "forever" lists new names without end ("forever-wide": long
//               ones);
//             - a path with "/endless/endless" is read as ".../endless", so a folder
//               "endless" inside one of that name holds itself without end;
//             - a file whose name begins with "short" is told 1000 bytes longer than it is,
//               one beginning with "long" 1000 bytes shorter.
// Everything else passes through unchanged.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kOpen = 3, kLstat = 7, kOpendir = 11, kReaddir = 12, kRealpath = 16, kStat = 17;
constexpr unsigned char kStatus = 101, kHandle = 102, kName = 104, kAttrs = 105;
constexpr std::uint32_t kSizeFlag = 0x1, kUidFlag = 0x2, kPermFlag = 0x4, kTimeFlag = 0x8,
                        kExtFlag = 0x80000000;
constexpr std::uint64_t kLie = 1000;

bool read_all(int fd, unsigned char* at, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, at, n);
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const unsigned char* at, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, at, n);
    if (put <= 0) return false;
    at += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

std::uint32_t u32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
void put_u32(unsigned char* p, std::uint32_t v) {
  p[0] = v >> 24;
  p[1] = v >> 16;
  p[2] = v >> 8;
  p[3] = v;
}
void add_u32(Bytes& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  put_u32(&out[out.size() - 4], v);
}
void add_u64(Bytes& out, std::uint64_t v) {
  add_u32(out, static_cast<std::uint32_t>(v >> 32));
  add_u32(out, static_cast<std::uint32_t>(v));
}
void add_string(Bytes& out, const std::string& s) {
  add_u32(out, static_cast<std::uint32_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

// Reads one packet's fields in order; `ok` goes false for good at the first short read.
struct Cursor {
  const Bytes& b;
  std::size_t at = 0;
  bool ok = true;
  std::uint32_t u32v() {
    if (!ok || at + 4 > b.size()) return ok = false, 0;
    at += 4;
    return u32(&b[at - 4]);
  }
  std::uint64_t u64v() {
    const std::uint64_t hi = u32v();
    return (hi << 32) | u32v();
  }
  std::string str() {
    const std::uint32_t n = u32v();
    if (!ok || at + n > b.size()) return ok = false, std::string();
    at += n;
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at - n),
                       b.begin() + static_cast<std::ptrdiff_t>(at));
  }
};

struct Attrs {
  std::uint32_t flags = 0;
  std::uint64_t size = 0;
  Bytes rest;  // what follows the size, as it came
};

Attrs read_attrs(Cursor& c) {
  Attrs a;
  a.flags = c.u32v();
  if (a.flags & kSizeFlag) a.size = c.u64v();
  const std::size_t from = c.at;
  if (a.flags & kUidFlag) c.u64v();
  if (a.flags & kPermFlag) c.u32v();
  if (a.flags & kTimeFlag) c.u64v();
  if (a.flags & kExtFlag)
    for (std::uint32_t n = c.u32v(); c.ok && n > 0; --n) c.str(), c.str();
  if (c.ok)
    a.rest.assign(c.b.begin() + static_cast<std::ptrdiff_t>(from),
                  c.b.begin() + static_cast<std::ptrdiff_t>(c.at));
  return a;
}

void put_attrs(Bytes& out, const Attrs& a) {
  add_u32(out, a.flags);
  if (a.flags & kSizeFlag) add_u64(out, a.size);
  out.insert(out.end(), a.rest.begin(), a.rest.end());
}

std::string last_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size a file of this name is told with.
void lie_about_size(const std::string& name, Attrs& a) {
  if (!(a.flags & kSizeFlag)) return;
  if (name.starts_with("short")) a.size += kLie;
  if (name.starts_with("long")) a.size = a.size > kLie ? a.size - kLie : 0;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// What the requests told the answers: shared by the two directions.
struct Book {
  std::mutex mutex;
  std::map<std::uint32_t, std::string> paths;  // STAT, LSTAT, OPENDIR by request id
  // OPENDIR requests of a "forever" folder, its handles, READDIR requests on them; whether
  // its names are the long ones.
  std::map<std::uint32_t, bool> opendirs;
  std::map<std::string, bool> forever;
  std::map<std::uint32_t, bool> forever_reads;
};

std::uint64_t listed = 0;

// A batch of new names, the next one each time.
Bytes endless_batch(std::uint32_t id, bool wide) {
  Bytes body{kName};
  add_u32(body, id);
  constexpr int kBatch = 100;
  add_u32(body, kBatch);
  for (int i = 0; i < kBatch; ++i) {
    std::string name = "entry-of-a-folder-without-end-" + std::to_string(++listed);
    if (wide) name += std::string(2000, 'w');
    add_string(body, name);
    add_string(body, "-rw-r--r--    1 u u 0 Jan  1 00:00 " + name);
    add_u32(body, kPermFlag);
    add_u32(body, 0100644);
  }
  return body;
}

// A request on its way to the server: paths into "endless" folded, and what its answer will
// need noted down.
void on_request(Bytes& packet, Book& book) {
  if (packet.size() < 5) return;
  const unsigned char type = packet[0];
  const std::uint32_t id = u32(&packet[1]);
  Cursor c{packet, 5};
  if (type == kReaddir) {
    const std::string handle = c.str();
    std::lock_guard lock(book.mutex);
    if (auto it = book.forever.find(handle); c.ok && it != book.forever.end())
      book.forever_reads[id] = it->second;
    return;
  }
  if (type != kOpen && type != kLstat && type != kOpendir && type != kRealpath && type != kStat) return;
  const std::string path = c.str();
  if (!c.ok) return;
  std::string folded = path;
  for (std::string next; (next = replace_all(folded, "/endless/endless", "/endless")) != folded;)
    folded = next;
  if (folded != path) {
    Bytes out(packet.begin(), packet.begin() + 5);
    add_string(out, folded);
    out.insert(out.end(), packet.begin() + static_cast<std::ptrdiff_t>(c.at), packet.end());
    packet = std::move(out);
  }
  std::lock_guard lock(book.mutex);
  book.paths[id] = path;
  if (type == kOpendir && last_name(path).starts_with("forever"))
    book.opendirs[id] = last_name(path) != "forever";
}

// An answer on its way back.
void on_answer(Bytes& packet, Book& book) {
  if (packet.size() < 5) return;
  const unsigned char type = packet[0];
  const std::uint32_t id = u32(&packet[1]);
  std::string path;
  std::optional<bool> forever_open, forever_read;
  {
    std::lock_guard lock(book.mutex);
    if (auto it = book.paths.find(id); it != book.paths.end()) {
      path = it->second;
      book.paths.erase(it);
    }
    if (auto it = book.opendirs.find(id); it != book.opendirs.end()) {
      forever_open = it->second;
      book.opendirs.erase(it);
    }
    if (auto it = book.forever_reads.find(id); it != book.forever_reads.end()) {
      forever_read = it->second;
      book.forever_reads.erase(it);
    }
  }
  Cursor c{packet, 5};
  if (type == kHandle) {
    // The server hands out a closed handle's text again.
    const std::string handle = c.str();
    std::lock_guard lock(book.mutex);
    if (c.ok && forever_open)
      book.forever[handle] = *forever_open;
    else
      book.forever.erase(handle);
    return;
  }
  if (forever_read && (type == kName || type == kStatus)) {
    packet = endless_batch(id, *forever_read);
    return;
  }
  if (type == kAttrs) {
    Attrs a = read_attrs(c);
    if (!c.ok) return;
    lie_about_size(last_name(path), a);
    Bytes out(packet.begin(), packet.begin() + 5);
    put_attrs(out, a);
    packet = std::move(out);
    return;
  }
  if (type != kName) return;
  Bytes out(packet.begin(), packet.begin() + 5);
  const std::uint32_t count = c.u32v();
  add_u32(out, count);
  for (std::uint32_t i = 0; c.ok && i < count; ++i) {
    std::string name = c.str();
    const std::string longname = c.str();
    Attrs a = read_attrs(c);
    lie_about_size(name, a);
    name = replace_all(replace_all(name, "%2F", "/"), "%00", std::string(1, '\0'));
    add_string(out, name);
    add_string(out, longname);
    put_attrs(out, a);
  }
  if (c.ok) packet = std::move(out);
}

// Takes the size out of an ATTRS answer.
void drop_size(Bytes& packet) {
  // type, id, flags[, size]...
  if (packet.size() >= 17 && packet[0] == kAttrs && (u32(&packet[5]) & kSizeFlag)) {
    put_u32(&packet[5], u32(&packet[5]) & ~kSizeFlag);
    packet.erase(packet.begin() + 9, packet.begin() + 17);
  }
}

bool read_packet(int fd, Bytes& packet) {
  unsigned char head[4];
  if (!read_all(fd, head, 4)) return false;
  packet.resize(u32(head));
  return read_all(fd, packet.data(), packet.size());
}

bool write_packet(int fd, const Bytes& packet) {
  unsigned char head[4];
  put_u32(head, static_cast<std::uint32_t>(packet.size()));
  return write_all(fd, head, 4) && write_all(fd, packet.data(), packet.size());
}

}  // namespace

int main(int argc, char** argv) {
  const bool hostile = argc > 1 && std::strcmp(argv[1], "hostile") == 0;
  int to_server[2], from_server[2];
  if (::pipe(to_server) != 0 || ::pipe(from_server) != 0) return 1;
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::dup2(to_server[0], 0);
    ::dup2(from_server[1], 1);
    ::close(to_server[1]);
    ::close(from_server[0]);
    ::execl("/usr/lib/openssh/sftp-server", "sftp-server", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_server[0]);
  ::close(from_server[1]);

  Book book;
  std::thread requests([fd = to_server[1], hostile, &book] {
    Bytes packet;
    while (read_packet(0, packet)) {
      if (hostile) on_request(packet, book);
      if (!write_packet(fd, packet)) break;
    }
    ::close(fd);
  });

  Bytes packet;
  while (read_packet(from_server[0], packet)) {
    if (hostile)
      on_answer(packet, book);
    else
      drop_size(packet);
    if (!write_packet(1, packet)) break;
  }
  ::close(0);
  requests.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}
