// The PATH listing script as it is sent, and the command names read from its output.
#include "automation/remote_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zarn {
namespace {

// Pins the listing script's exact text and checks how its output becomes a sorted list of names.
// The built-ins are part of each reply, even for empty output, so this helper adds them to a
// case's own names. It sorts but does not remove duplicates, so a case must list each expected
// name once and leave out built-ins.
std::vector<std::string> builtins_and(std::vector<std::string> more) {
  std::vector<std::string> out(kShellBuiltins.begin(), kShellBuiltins.end());
  out.insert(out.end(), more.begin(), more.end());
  std::ranges::sort(out);
  return out;
}

TEST(RemoteCommands, ScriptIsTheFixedPathListing) {
  EXPECT_EQ(remote_commands_script(),
            R"(IFS=:; for d in $PATH; do [ -d "$d" ] && ls -1 "$d" 2>/dev/null; done)");
  EXPECT_EQ(remote_commands_script().size(), 69u);
}

TEST(RemoteCommands, Names) {
  const std::string n64(64, 'a'), n65(65, 'b');
  // Blanks and a carriage return around a name are trimmed, so "  git  \r" gives git, but a space
  // inside, as in "a b", drops the line.
  const struct {
    std::string what, output;
    std::vector<std::string> reply;
  } cases[] = {
      {"nothing at all", "", builtins_and({})},
      {"bad names dropped, good ones once",
       "-rw\n.hidden\nls\nls\n7z\na b\n  git  \r\nc++\nuser@host:x\n_under\n",
       builtins_and({"7z", "c++", "git", "ls", "user@host:x", "_under"})},
      {"64 bytes kept, 65 dropped", n64 + "\n" + n65 + "\n", builtins_and({n64})},
      {"non-ASCII, control and other characters dropped",
       "caf\xc3\xa9\nbad\xff\ntab\there\nsemi;colon\nslash/x\nq\"uote\n\x01x\n", builtins_and({})},
      {"a built-in listed again stays once", "cd\nwait\n", builtins_and({})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(remote_commands_parse(c.output), c.reply);
  }
  const auto none = remote_commands_parse("");
  EXPECT_EQ(none.size(), 23u);
  EXPECT_EQ(none.front(), "alias");
  EXPECT_EQ(none.back(), "wait");
}

TEST(RemoteCommands, ByteOrderAndTheCapKeepTheHead) {
  std::string output;
  // Starting at 100000 keeps the numbers equally wide, so byte order matches numeric order.
  for (int i = 0; i < 7000; ++i) output += "z" + std::to_string(100000 + i) + "\n";
  // These come last in the output yet must lead the reply, so the cap has to be applied after
  // sorting.
  output += "A\nZ\n_\n";
  const auto names = remote_commands_parse(output);
  ASSERT_EQ(names.size(), kMaxCommandNames);
  EXPECT_TRUE(std::ranges::is_sorted(names));
  // Upper case sorts before lower case and "_" between them, by byte.
  EXPECT_EQ(names[0], "A");
  EXPECT_EQ(names[1], "Z");
  EXPECT_EQ(names[2], "_");
  EXPECT_EQ(names[3], "alias");
  // Of 6000 places, 3 go to the names above and 23 to built-ins, leaving 5974 for z names: z100000
  // to z105973.
  EXPECT_EQ(names.back(), "z" + std::to_string(100000 + 6000 - 3 - 23 - 1));
}

}  // namespace
}  // namespace zarn
