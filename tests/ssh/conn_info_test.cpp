// The connection facts' reply: key order, nulls, the server id's limits, and KEXINIT parsing.
#include "ssh/conn_info.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

TEST(ConnInfoJson, KeysComeInTheirOrderWithNullsWritten) {
  ConnInfo info;
  info.kex = "curve25519-sha256";
  // This cipher authenticates its own data, so the reply says "AEAD" and the hmac name set below
  // is not shown.
  info.cipher = "aes256-gcm@openssh.com";
  info.mac = "hmac-sha2-256";
  info.host_key = "rsa-sha2-512";
  // The surrounding blanks and line end are trimmed, and the invalid byte 0xff becomes U+FFFD,
  // written as ef bf bd.
  info.server_banner = "  SSH-2.0-Peer\xff\r\n";
  info.compression = "zlib";
  info.user_cert = UserCertInfo{"anna", std::nullopt};
  EXPECT_EQ(conn_info_json(info).dump(),
            "{\"kex\":\"curve25519-sha256\",\"post_quantum\":false,\"cipher\":\"aes256-gcm@openssh.com\","
            "\"mac\":\"AEAD\",\"host_key\":\"rsa-sha2-512\",\"strict_kex\":false,"
            "\"server_id\":\"SSH-2.0-Peer\xef\xbf\xbd\",\"compression\":\"zlib\",\"host_ca\":null,"
            "\"user_cert\":{\"key_id\":\"anna\",\"valid_before\":null}}");
  // 250 characters go in and 200 come out: all 150 of a and the first 50 of b.
  info.server_banner = std::string(150, 'a') + std::string(100, 'b');
  EXPECT_EQ(conn_info_json(info)["server_id"], std::string(150, 'a') + std::string(50, 'b'));
  // Too short to hold even the 16-byte cookie of a KEXINIT, so no choice can be read.
  const std::vector<unsigned char> cut{20, 1, 2, 3};
  EXPECT_FALSE(kex_choice(cut, cut));
}

}  // namespace
}  // namespace zarn
