// The edit of Claude Code's settings file as whole expected texts, the member finder over
// tricky strings, and the hook command run for real by sh (and inside a real tmux session).
#include "automation/claude_hooks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>

#include "automation/private_tmux.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `golden` with every "@<state>@" replaced by the hook command for that state, as it is
// written inside a JSON string.
std::string filled(std::string golden) {
  for (const auto& [event, state] : kHookEvents) {
    const std::string token = "@" + std::string(state) + "@";
    // The dump adds the escapes a JSON string needs, such as \" around $HOME, and its own outer
    // quotes. Those are cut off below because the templates already have quotes around the token.
    const std::string quoted = json(agent_hook_command(state)).dump();
    // The search starts from the beginning each time and ends because the command holds no "@", so
    // a replacement can't bring a token back.
    for (std::size_t at; (at = golden.find(token)) != std::string::npos;)
      golden.replace(at, token.size(), quoted.substr(1, quoted.size() - 2));
  }
  return golden;
}

// The program's four entries as the value of "hooks", one level in.
const std::string kOwnHooks = R"({
    "Notification": [
      {
        "hooks": [
          {
            "command": "@wait@",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ],
    "SessionEnd": [
      {
        "hooks": [
          {
            "command": "@end@",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "@done@",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "@work@",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ]
  })";

// The user's own hooks for Stop (with an old entry of the program among them) and for
// PreToolUse, written compactly, with non-ASCII text, a control character and an escaped "/".
const std::string kUserHooks =
    R"({"model":"opus","hooks":{"Stop":[{"matcher":"","hooks":[{"type":"command","command":)"
    R"("notify-send \"готово ✓\" \u0001\/x"}]},{"hooks":[{"type":"command","command":"old # zarn-agent-hook"}]}],)"
    R"("PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"log"}]}]},"theme":"dark"})";

// Against kUserHooks, the old marked entry has left Stop and the new one stands after the user's.
// The value of hooks is laid out afresh with sorted keys, which puts "hooks" before "matcher" and
// turns "\/" into "/", while the text on either side of it keeps its bytes.
const std::string kUserHooksInstalled = R"({"model":"opus","hooks":{
    "Notification": [
      {
        "hooks": [
          {
            "command": "@wait@",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "log",
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ],
    "SessionEnd": [
      {
        "hooks": [
          {
            "command": "@end@",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "notify-send \"готово ✓\" \u0001/x",
            "type": "command"
          }
        ],
        "matcher": ""
      },
      {
        "hooks": [
          {
            "command": "@done@",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "@work@",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ]
  },"theme":"dark"})";

// An event whose list held nothing but the program's entry disappears along with it, while Stop
// stays for the user's entry. The result is the same whether the program's entry was the old one
// or a fresh one.
const std::string kUserHooksRemoved = R"({"model":"opus","hooks":{
    "PreToolUse": [
      {
        "hooks": [
          {
            "command": "log",
            "type": "command"
          }
        ],
        "matcher": "Bash"
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "command": "notify-send \"готово ✓\" \u0001/x",
            "type": "command"
          }
        ],
        "matcher": ""
      }
    ]
  },"theme":"dark"})";

// An entry of the user's command beside one of the program's: the whole entry is the program's.
const std::string kMixedEntry = R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"echo mine"},)"
                                R"({"type":"command","command":"old # zarn-agent-hook"}]}]}})";

// The command takes the tmux session's name when it can get one, else "m-" and LC_ZARN_SESSION, or
// "shell" if that is unset or empty. It writes the state, the time in seconds and at most 4000
// bytes of its input to a .tmp file, then renames it, so a reader of the final name never sees
// half a file. The marker follows a "#", so sh treats it as a comment. A change to this text must
// keep the marker, by which installed entries are recognised.
TEST(HookCommand, IsThePrivateFormOfTheStateWriterEndingInTheMarker) {
  EXPECT_EQ(
      agent_hook_command("work"),
      R"sh(umask 077; d="$HOME/.zarn/agents"; mkdir -p -m 700 "$d" 2>/dev/null; s=""; )sh"
      R"sh([ -n "$TMUX" ] && s=$(tmux display-message -p -t "$TMUX_PANE" "#S" 2>/dev/null); )sh"
      R"sh([ -n "$s" ] || s="m-${LC_ZARN_SESSION:-shell}"; { echo "work $(date +%s)"; head -c 4000; } )sh"
      R"sh(> "$d/$s.tmp" 2>/dev/null && mv -f "$d/$s.tmp" "$d/$s" 2>/dev/null; exit 0 # zarn-agent-hook)sh");
  // The marker has to survive for each state, since one list without it would make an installed
  // file count as not installed.
  for (const auto& [event, state] : kHookEvents)
    EXPECT_TRUE(agent_hook_command(state).ends_with(kHookMarker));
}

TEST(ClaudeSettingsPatch, GivesTheExpectedTexts) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    bool set;
    std::string expected;
  };
  // A new file ends in a line break. The same text is the input of the removal that leaves just
  // the two braces on their own lines.
  const std::string fresh = "{\n  \"hooks\": " + kOwnHooks + "\n}\n";
  // Outside hooks the text is kept as the user wrote it, so the spacing in these rows matters. A
  // new member goes before the closing brace, after a comma if there are other members. Removal
  // must take exactly one comma: the following one when hooks comes first, the preceding one when
  // it comes last, and between two members one comma remains, giving {"a":1,"b":2}. A null hooks
  // is filled in where it stands. An entry that mixes the user's command with a marked one goes as
  // a whole.
  const std::vector<Case> cases = {
      {"no file, install", std::nullopt, true, fresh},
      {"blank file, install", " \n\t", true, fresh},
      {"no file, remove", std::nullopt, false, "{}"},
      {"no hooks, install", "{\"theme\":\"dark\"}", true,
       "{\"theme\":\"dark\",\n  \"hooks\": " + kOwnHooks + "\n}\n"},
      {"no hooks, remove: only trimmed", "  {\"theme\":\"dark\"}\n\n", false, "{\"theme\":\"dark\"}"},
      {"the installed file, removed", "{\"theme\":\"dark\",\n  \"hooks\": " + kOwnHooks + "\n}\n", false,
       "{\"theme\":\"dark\"\n}"},
      {"hooks the only member, removed", fresh, false, "{\n}"},
      {"hooks first, removed", "{\"hooks\": " + kOwnHooks + ", \"theme\": \"dark\"}", false,
       "{\n  \"theme\": \"dark\"}"},
      {"hooks between, removed", "{\"a\":1, \"hooks\":" + kOwnHooks + " ,\"b\":2}", false,
       "{\"a\":1,\"b\":2}"},
      {"null hooks, install in place", "{\"hooks\": null, \"x\": 1}", true,
       "{\"hooks\": " + kOwnHooks + ", \"x\": 1}"},
      {"null hooks, removed", "{\"x\": 1, \"hooks\": null}", false, "{\"x\": 1\n}"},
      {"user hooks kept first, install", kUserHooks, true, kUserHooksInstalled},
      {"user hooks, removed after install", kUserHooksInstalled, false, kUserHooksRemoved},
      {"user hooks, removed", kUserHooks, false, kUserHooksRemoved},
      {"mixed entry, replaced", kMixedEntry, true, "{\"hooks\":" + kOwnHooks + "}"},
      {"mixed entry, removed", kMixedEntry, false, "{\n}"},
      {"a repeated key below the top level is the user's", "{\"a\":{\"hooks\":1,\"hooks\":2}}", true,
       "{\"a\":{\"hooks\":1,\"hooks\":2},\n  \"hooks\": " + kOwnHooks + "\n}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Inputs may hold "@state@" tokens too, so they are filled like the expected text; a missing
    // file has to stay nullopt and not become an empty string.
    const auto got = claude_settings_patch(c.file ? std::optional(filled(*c.file)) : std::nullopt, c.set);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, filled(c.expected));
    // Ties the two functions together: what an install writes must be recognised as installed, and
    // what a removal leaves must not be.
    EXPECT_EQ(agent_hooks_installed(*got), c.set);
  }
}

TEST(ClaudeSettingsPatch, SecondInstallDropsTheFinalLineBreakAndTheThirdChangesNothing) {
  const auto first = claude_settings_patch("{\"theme\":\"dark\"}", true);
  ASSERT_TRUE(first);
  // Each later patch works on the previous result, as pressing install again would.
  const auto second = claude_settings_patch(*first, true);
  ASSERT_TRUE(second);
  const auto third = claude_settings_patch(*second, true);
  ASSERT_TRUE(third);
  EXPECT_EQ(*first, filled("{\"theme\":\"dark\",\n  \"hooks\": " + kOwnHooks + "\n}\n"));
  // The second text is one byte shorter, without the last "\n", because the text around an
  // existing hooks member is trimmed. From there on the output equals the input.
  EXPECT_EQ(*second, first->substr(0, first->size() - 1));
  EXPECT_EQ(*third, *second);
  for (const auto* text : {&*first, &*second, &*third}) EXPECT_TRUE(agent_hooks_installed(*text));
}

TEST(ClaudeSettingsPatch, RefusesFilesItWouldDamage) {
  // The JSON is well formed, with each bracket closed, so nothing but its depth can be refused:
  // two objects, the Stop array and 100 more arrays make 103 levels, over the limit of 64.
  const std::string deep = "{\"hooks\":{\"Stop\":[" + std::string(100, '[') + std::string(100, ']') + "]}}";
  // The parser's wording is taken from the library at run time, so the test does not fix its text.
  // If the library accepted the input, "parsed" would come back and the comparison would fail.
  auto library_message = [](const std::string& text) {
    try {
      const json parsed = json::parse(text);
    } catch (const json::parse_error& e) {
      return "~/.claude/settings.json — не JSON (" + std::string(e.what()) + "); Zarn його не змінює";
    }
    return std::string("parsed");
  };
  const std::string not_object = "~/.claude/settings.json — не об'єкт JSON; Zarn його не змінює";
  const std::string hooks_not_object =
      "У ~/.claude/settings.json поле hooks — не об'єкт; Zarn його не змінює";
  const std::string repeated = "У ~/.claude/settings.json поле hooks повторюється; Zarn його не змінює";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1,2]", not_object},
      {"\"text\"", not_object},
      {"{\"hooks\":[]}", hooks_not_object},
      {"{\"hooks\":\"text\"}", hooks_not_object},
      {"{\"hooks\":{\"UserPromptSubmit\":[],\"Notification\":null,\"Stop\":5}}",
       "У ~/.claude/settings.json hooks.Notification — не масив; Zarn його не змінює"},
      {"{\"hooks\":{\"Stop\":{},\"SessionEnd\":\"x\"}}",
       "У ~/.claude/settings.json hooks.Stop — не масив; Zarn його не змінює"},
      {"{\"hooks\":{},\"theme\":\"x\",\"hooks\":{\"Stop\":[]}}", repeated},
      {"{\"hooks\":{},\"hook\\u0073\":{}}", repeated},
      // A user's event listed twice would lose its first list on the rewrite.
      {"{\"hooks\":{\"Stop\":[{\"hooks\":[]}],\"PreToolUse\":[],\"Stop\":[]}}",
       "У ~/.claude/settings.json hooks.Stop повторюється; Zarn його не змінює"},
      {"{\"hooks\":{\"Mine\":[],\"Mine\":[]}}",
       "У ~/.claude/settings.json hooks.Mine повторюється; Zarn його не змінює"},
      {"{\"theme\":", library_message("{\"theme\":")},
      {"{\"a\":1,}", library_message("{\"a\":1,}")},
      {"{// mine\n\"a\":1}", library_message("{// mine\n\"a\":1}")},
      {"{\"a\":1} x", library_message("{\"a\":1} x")},
      {std::string("{\"a\":1}\0{\"b\":2}", 15),
       "~/.claude/settings.json — не JSON (нульовий байт у тексті); Zarn його не змінює"},
      {deep,
       "~/.claude/settings.json — не JSON (Дані вкладені надто глибоко: понад 64 рівні); Zarn його не "
       "змінює"},
  };
  // Removal must refuse the same files with the same words as install, since it rewrites the text
  // too.
  for (const auto& [text, error] : cases)
    for (const bool set : {true, false}) {
      SCOPED_TRACE(text + (set ? " install" : " remove"));
      const auto got = claude_settings_patch(text, set);
      // The streamed *got is evaluated only when the assertion fails, which is when there is a
      // value to show.
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error(), error);
    }
}

TEST(FindTopLevelMember, SkipsStringsAndNestedValues) {
  struct Case {
    std::string text, key;
    std::optional<std::string> member;
  };
  // Brackets and escaped quotes inside strings must not change the nesting depth, and a key inside
  // a nested object or array does not count. A key written with an escape still matches, but the
  // result is the member as it stands in the text. A missing comma, an unclosed string or a
  // top-level array gives nothing.
  const std::vector<Case> cases = {
      {R"({"a":"}{\"","hooks":{"x":"]}\"{"},"b":1})", "hooks", R"("hooks":{"x":"]}\"{"})"},
      {R"({"a":{"hooks":1},"b":[{"hooks":2}]})", "hooks", std::nullopt},
      {R"({"a":{"hooks":1},"b":[{"}":"]"}],"hooks":[1,[2,{"]":"["}]]})", "hooks",
       R"("hooks":[1,[2,{"]":"["}]])"},
      {R"({"ho\u006fks":true})", "hooks", R"("ho\u006fks":true)"},
      {R"({ "a" : 1 ,
  "hooks" : null })",
       "hooks", R"("hooks" : null)"},
      {R"({"a\"hooks":1,"hooks":-2.5e3})", "hooks", R"("hooks":-2.5e3)"},
      {R"({"a":1})", "hooks", std::nullopt},
      {R"([{"hooks":1}])", "hooks", std::nullopt},
      {R"(  {"x":1 "hooks":2})", "hooks", std::nullopt},
      {R"({"x":"unterminated)", "x", std::nullopt},
      {"", "hooks", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = find_top_level_member(c.text, c.key);
    // Stopping here when only one side has a value keeps the dereference of c.member below valid.
    ASSERT_EQ(found.has_value(), c.member.has_value());
    if (found) {
      // The pair holds offsets from the opening quote of the key to one past the end of the value,
      // so the length is their difference.
      EXPECT_EQ(c.text.substr(found->first, found->second - found->first), *c.member);
    }
  }
}

TEST(AgentHooksInstalled, NeedsAnEntryOfTheProgramInEachOfTheFourLists) {
  const auto all = claude_settings_patch(std::nullopt, true);
  ASSERT_TRUE(all);
  json without_wait = json::parse(*all);
  // The Notification entry stays in place but loses its marker, so three of the four lists still
  // qualify and the answer must be no.
  without_wait["hooks"]["Notification"][0]["hooks"][0]["command"] = "echo mine";
  json moved = json::parse(*all);
  // The marked entry still exists, but under an event that is not one of the four; counting marked
  // entries anywhere in the file would wrongly accept this.
  moved["hooks"]["Other"] = moved["hooks"]["Stop"];
  moved["hooks"].erase("Stop");
  // Text that does not parse as a whole counts as not installed: one comma or a zero byte after a
  // good file is enough to turn the answer to false.
  const std::vector<std::pair<std::string, bool>> cases = {
      {*all, true},          {without_wait.dump(), false},
      {moved.dump(), false}, {"{\"hooks\":[]}", false},
      {"[]", false},         {"", false},
      {*all + ",", false},   {*all + std::string(1, '\0') + "}", false},
  };
  for (const auto& [text, installed] : cases) EXPECT_EQ(agent_hooks_installed(text), installed) << text;
}

TEST(IsOwnHookEntry, LooksOnlyForTheMarkerInACommandText) {
  // The marker may stand anywhere in the command, as "b # zarn-agent-hook; c" shows, but its
  // "-hook" part is required. It counts just in a string "command" of an object in the entry's
  // "hooks" array; other shapes give false without an exception.
  const std::vector<std::pair<const char*, bool>> cases = {
      {R"({"hooks":[{"command":"x # zarn-agent-hook"}]})", true},
      {R"({"hooks":[{"command":"a"},{"command":"b # zarn-agent-hook; c"}]})", true},
      {R"({"hooks":[{"command":"a # zarn-agent"}]})", false},
      {R"({"hooks":{"command":"# zarn-agent-hook"}})", false},
      {R"({"command":"# zarn-agent-hook"})", false},
      {R"({"hooks":[{"command":["# zarn-agent-hook"]}]})", false},
      {R"({"hooks":["# zarn-agent-hook"]})", false},
      {R"([{"hooks":[{"command":"# zarn-agent-hook"}]}])", false},
  };
  for (const auto& [entry, own] : cases) EXPECT_EQ(is_own_hook_entry(json::parse(entry)), own) << entry;
}

// The hook command run by sh as Claude Code runs it: its input on stdin, outside tmux.
class HookRun : public ::testing::Test {
 protected:
  // `home` and `agents` are built from `dir` in order of declaration, so `dir` has to stay first.
  test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path agents = home / ".zarn" / "agents";

  // Only the home folder is made; the hook has to create .zarn/agents itself.
  void SetUp() override { fs::create_directory(home); }

  // Runs the hook for `state` with `input` on stdin and `env` (arguments of env(1): "-u",
  // "NAME" or "NAME=value") applied; its exit status.
  int run(std::string_view state, const std::string& input, const std::vector<std::string>& env) {
    test::write_file(dir.path() / "input", input);
    // Without these two removals, a test run started inside tmux would name the state file after
    // the developer's own session.
    std::vector<std::string> argv = {"env", "-u", "TMUX", "-u", "TMUX_PANE"};
    argv.insert(argv.end(), env.begin(), env.end());
    // env reads its options before the assignments, so the caller's "-u" pairs must come ahead of
    // this one; after it, "-u" would be taken for the program to run.
    argv.push_back("HOME=" + home.string());
    // The outer sh receives the hook command as $0 and the input file as $1, so the command's
    // quotes and dollar signs need no escaping. It then becomes the inner sh, whose status is the
    // one returned.
    argv.insert(argv.end(), {"sh", "-c", "exec sh -c \"$0\" < \"$1\"", agent_hook_command(state),
                             (dir.path() / "input").string()});
    const fs::path log = dir.path() / "log";
    fs::remove(log);
    test::ChildProcess p(argv, {}, log);
    const auto s = p.wait_for(std::chrono::seconds(30));
    // A run that timed out or was ended by a signal gives -1, which no exit status can equal.
    return s && s->exited() ? s->code : -1;
  }
};

TEST_F(HookRun, WritesAPrivateStateFileNamedAfterTheShellsMarker) {
  const std::string marker = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::vector<std::string> env;
    std::string file;
  };
  // An unset marker and an empty one both lead to m-shell, because the command uses ":-" and not
  // "-".
  const std::vector<Case> cases = {
      {{"LC_ZARN_SESSION=" + marker}, "m-" + marker},
      {{"-u", "LC_ZARN_SESSION"}, "m-shell"},
      {{"LC_ZARN_SESSION="}, "m-shell"},
  };
  const std::string input = "{\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"секрет\"}\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The clock is read before and after the run, since the exact second written by date can't be
    // known.
    const auto before = std::time(nullptr);
    ASSERT_EQ(run("work", input, c.env), 0);
    const auto after = std::time(nullptr);
    const std::string text = test::read_file(agents / c.file);
    const std::size_t lf = text.find('\n');
    ASSERT_NE(lf, std::string::npos) << text;
    ASSERT_TRUE(text.starts_with("work ")) << text;
    // Skips the five characters of "work " and reads up to the line break.
    const long long at = std::stoll(text.substr(5, lf - 5));
    EXPECT_GE(at, before);
    EXPECT_LE(at, after);
    // The input's own final line break must be kept too, so the rest of the file is compared byte
    // for byte.
    EXPECT_EQ(text.substr(lf + 1), input);
    EXPECT_EQ(test::mode_of(agents / c.file), 0600u);
    EXPECT_FALSE(fs::exists(agents / (c.file + ".tmp")));
  }
  // mkdir's -m sets the mode of just the last folder it makes; .zarn is 0700 because of the umask
  // 077 set before it.
  EXPECT_EQ(test::mode_of(home / ".zarn"), 0700u);
  EXPECT_EQ(test::mode_of(agents), 0700u);
}

TEST_F(HookRun, KeepsTheFirst4000BytesAndReplacesAReadableOlderFile) {
  fs::create_directories(agents);
  test::write_file(agents / "m-shell", "old");
  // The old file can be read by others. Writing into it would keep mode 0644, so the 0600 below
  // shows that a new file was renamed over it.
  fs::permissions(agents / "m-shell", fs::perms(0644));
  std::string input(5000, 'x');
  // Twenty distinct characters straddle the limit, at offsets 3990 to 4009. The kept part must end
  // in "0123456789", so a cut one byte off would show, which a run of "x" alone would tell only by
  // its length.
  input.replace(3990, 20, "0123456789abcdefghij");
  ASSERT_EQ(run("done", input, {"-u", "LC_ZARN_SESSION"}), 0);
  const std::string text = test::read_file(agents / "m-shell");
  ASSERT_TRUE(text.starts_with("done ")) << text.substr(0, 40);
  EXPECT_EQ(text.substr(text.find('\n') + 1), input.substr(0, 4000));
  EXPECT_EQ(test::mode_of(agents / "m-shell"), 0600u);
}

// A hook never fails the agent's event, even with nowhere to write.
TEST_F(HookRun, SucceedsWhereItCannotWrite) {
  fs::remove(home);
  // A plain file in place of the home folder makes both mkdir and the write fail, even for root,
  // whom folder permissions would not stop. The command's closing "exit 0" still has to be
  // reached.
  test::write_file(home, "a file where the home folder should be");
  EXPECT_EQ(run("wait", "{}", {"-u", "LC_ZARN_SESSION"}), 0);
  EXPECT_EQ(test::read_file(home), "a file where the home folder should be");
}

TEST_F(HookRun, InsideTmuxTheFileIsNamedAfterTheSession) {
  if (!test::PrivateTmux::available()) GTEST_SKIP() << "tmux is not installed";
  test::PrivateTmux tmux;
  const std::string input = "{\"hook_event_name\":\"Stop\"}";
  test::write_file(dir.path() / "hook", agent_hook_command("end"));
  test::write_file(dir.path() / "input", input);
  // The hook's text is read from a file inside the pane, so tmux is handed plain paths and the
  // command's quotes pass through no further shell.
  test::write_file(dir.path() / "pane.sh", "sh -c \"$(cat \"$1\")\" < \"$2\"\n");
  const auto before = std::time(nullptr);
  // The session gets LC_ZARN_SESSION as well, so both names are on offer and the tmux session's
  // must win; the last check makes sure no "m-" file was written.
  ASSERT_TRUE(tmux.run({"new-session", "-d", "-s", "zarn-claude", "sh", (dir.path() / "pane.sh").string(),
                        (dir.path() / "hook").string(), (dir.path() / "input").string()},
                       {"HOME=" + home.string(), "LC_ZARN_SESSION=0123456789abcdef0123456789abcdef"}));
  // new-session -d returns without waiting for the pane, so the file is polled for. It takes its
  // final name by a rename, so it is complete as soon as it exists.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(agents / "zarn-claude"); }));
  const auto after = std::time(nullptr);
  const std::string text = test::read_file(agents / "zarn-claude");
  ASSERT_TRUE(text.starts_with("end ")) << text;
  // stoll stops at the line break after the number, so the rest of the file need not be cut off
  // first.
  const long long at = std::stoll(text.substr(4));
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);
  EXPECT_EQ(text.substr(text.find('\n') + 1), input);
  EXPECT_EQ(test::mode_of(agents / "zarn-claude"), 0600u);
  EXPECT_FALSE(fs::exists(agents / "m-0123456789abcdef0123456789abcdef"));
}

}  // namespace
}  // namespace zarn
