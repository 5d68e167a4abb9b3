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

TEST(RemoteEditNames, SystemOpensRunnableTypesAsText) {
  struct Case {
    std::string type, opened_as;
  } cases[] = {
      {"application/x-shellscript", "text/plain"},
      {"application/x-desktop", "text/plain"},
      {"application/x-executable", "text/plain"},
      {"application/x-sharedlib", "text/plain"},
      {"application/x-ms-dos-executable", "text/plain"},
      {"application/octet-stream", "text/plain"},
      {"", "text/plain"},
      {"text/plain", "text/plain"},
      {"image/png", "image/png"},
      {"application/pdf", "application/pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::safe_open_type(c.type), c.opened_as) << c.type;
}

}  // namespace
}  // namespace zarn
