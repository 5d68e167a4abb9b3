// A hostile SFTP server for tests: OpenSSH's sftp-server behind a filter that takes the size
// out of every ATTRS answer (STAT, LSTAT, FSTAT), as a server that never tells one would.
// Run as sshd's "Subsystem sftp" command; everything else passes through unchanged.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned char kAttrs = 105;
constexpr std::uint32_t kSizeFlag = 0x1;

// A pipe may hand over fewer bytes than asked, so this loops until all n have arrived. End of
// input or an error gives false, even if part of the data was already stored.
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

}  // namespace

int main() {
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

  // Client requests are copied as raw bytes, without finding packet borders, on a separate thread
  // so neither direction waits for the other. Closing the pipe afterwards gives sftp-server its
  // end of input.
  std::thread requests([fd = to_server[1]] {
    unsigned char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0 || !write_all(fd, buffer, static_cast<std::size_t>(n))) break;
    }
    ::close(fd);
  });

  // Answers have to be cut into packets: a four-byte big-endian length, then that many bytes, the
  // first being the type.
  for (;;) {
    unsigned char head[4];
    if (!read_all(from_server[0], head, 4)) break;
    std::vector<unsigned char> packet(u32(head));
    if (!read_all(from_server[0], packet.data(), packet.size())) break;
    // type, id, flags[, size]...
    if (packet.size() >= 9 && packet[0] == kAttrs && (u32(&packet[5]) & kSizeFlag) && packet.size() >= 17) {
      // Flags sit at bytes 5 to 8 and the size at 9 to 16. Flag and field must go together, or the
      // client would read the later attributes eight bytes off. A 37-byte packet with flags 0xF
      // leaves as 29 bytes with flags 0xE.
      put_u32(&packet[5], u32(&packet[5]) & ~kSizeFlag);
      packet.erase(packet.begin() + 9, packet.begin() + 17);
    }
    // The length is taken again after the possible cut; it doesn't count its own four bytes.
    put_u32(head, static_cast<std::uint32_t>(packet.size()));
    if (!write_all(1, head, 4) || !write_all(1, packet.data(), packet.size())) break;
  }
  ::close(0);
  requests.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}
