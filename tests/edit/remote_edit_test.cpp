// The names of a remote edit's local copy and answer.
#include "edit/remote_edit.hpp"

#include <gtest/gtest.h>

#include "platform/editors.hpp"

namespace zarn {
namespace {

TEST(RemoteEditNames, WindowsSafeNameKeepsTheLengthInCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"nginx.conf", "nginx.conf"},
      {"a:b?.txt", "a_b_.txt"},
      {R"(x*y"z<w>|v\u)", "x_y_z_w__v_u"},
      {"tab\there\x7f", "tab_here_"},
      {"c1\xc2\x85"
       "end",
       "c1_end"},                                // U+0085, a control character
      {"caf\xc3\xa9 .txt", "caf\xc3\xa9 .txt"},  // letters, spaces and dots stay
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},          // U+00A0 is not a control character
  };
  for (const auto& c : cases) EXPECT_EQ(windows_safe_name(c.in), c.out) << c.in;
}

TEST(RemoteEditNames, FinalNameIsTheLastSegmentThatIsNotEmpty) {
  struct Case {
    std::string path, name;
  } cases[] = {
      {"/etc/nginx/nginx.conf", "nginx.conf"},
      {"/srv/www/", "www"},
      {"notes.txt", "notes.txt"},
      {"/", ""},
      {"", ""},
      {"a//b//", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(final_name(c.path), c.name) << c.path;
}

// The type decides when it is a kind of text; otherwise the first bytes do.
TEST(RemoteEditNames, SystemOpensTextByTypeOrByContent) {
  struct Case {
    std::string type, head;
    bool text;
  } cases[] = {
      {"text/plain", std::string("\0", 1), true},
      {"text/html", "<html>", true},
      {"application/x-java-jnlp-file", "<jnlp/>", true},
      {"application/json", "{}", true},
      {"application/x-shellscript", "#!/bin/sh\n", true},
      {"application/x-zerosize", "", true},
      {"application/x-x509-ca-cert", "-----BEGIN CERTIFICATE-----\r\nMIIB\tx\f\n", true},
      {"application/vnd.debian.binary-package", std::string("!<arch>\n\0", 9), false},
      {"image/png", "\x89PNG\r\n\x1a\n", false},
      {"application/octet-stream", "ok\x7f", false},
      {"", "\x1b[31m", false},
      {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::opens_as_text(c.type, c.head), c.text) << c.type;
}

}  // namespace
}  // namespace zarn
