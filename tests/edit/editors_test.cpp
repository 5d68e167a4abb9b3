// Which editors are offered, and where a local copy is opened: the chosen editor with the
// file as its only argument, else the desktop's program for plain text, and only for text.
#include "platform/editors.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "edit/editor_desk.hpp"
#include "support/eventually.hpp"

namespace zarn {
namespace {

using test::EditorDesk;
namespace fs = std::filesystem;

class Editors : public ::testing::Test {
 protected:
  void SetUp() override { desk().forget_calls(); }
  static EditorDesk& desk() { return EditorDesk::get(); }
  // Whether `program` was started with exactly `file`, within a few seconds.
  static bool started_with(const std::string& program, const fs::path& file) {
    return test::eventually(
        [&] { return desk().calls(program) == std::vector<std::vector<std::string>>{{file.string()}}; },
        std::chrono::seconds(10));
  }
  fs::path file(const std::string& name, const std::string& text = "x\n") {
    auto p = dir_.path() / name;
    test::write_file(p, text);
    return p;
  }
  test::TempDir dir_;
};

// The start of a 64-bit little-endian ELF program (type 2, an executable).
std::string elf_executable() {
  std::string elf(64, '\0');
  elf.replace(0, 7,
              "\x7f"
              "ELF\x02\x01\x01");
  elf[16] = '\x02';
  return elf;
}

std::vector<std::pair<std::string, std::string>> ids_and_names(
    const std::vector<platform::EditorInfo>& list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : list) out.emplace_back(e.id, e.name);
  return out;
}

TEST_F(Editors, ListIsSystemThenTheEditorsOnPath) {
  const auto list = platform::find_editors();
  EXPECT_EQ(ids_and_names(list),
            (std::vector<std::pair<std::string, std::string>>{{"system", "Програма за замовчуванням"},
                                                              {"vscode", "Visual Studio Code"}}));
  EXPECT_FALSE(list[0].path);
  EXPECT_EQ(list[1].path, (desk().bin() / "code").string());
}

TEST_F(Editors, OnlyExecutableFilesCountAndEachEditorTakesItsFirstCandidate) {
  // A PATH of its own for this case; find_editors looks again on every call.
  test::TempDir a, b;
  fs::create_directory(a.path() / "kate");                 // a folder named like the editor
  test::write_file(a.path() / "codium", "not a program");  // no exec bit
  EditorDesk::write_program(a.path() / "sublime_text", "#!/bin/sh\n");
  EditorDesk::write_program(b.path() / "subl", "#!/bin/sh\n");
  EditorDesk::write_program(b.path() / "gedit", "#!/bin/sh\n");
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", ("relative:" + a.path().string() + ":" + b.path().string()).c_str(), 1);
  const auto list = platform::find_editors();
  ::setenv("PATH", old.c_str(), 1);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].id, "sublime");
  EXPECT_EQ(list[1].path, (b.path() / "subl").string()) << "subl is tried before sublime_text";
  EXPECT_EQ(list[2].id, "gnome-text-editor");
  EXPECT_EQ(list[2].path, (b.path() / "gedit").string());
}

TEST_F(Editors, ChosenEditorGetsTheFileAsItsOnlyArgument) {
  const auto f = file("nginx.conf");
  ASSERT_TRUE(platform::open_in_editor("vscode", f.string()));
  EXPECT_TRUE(started_with("code", f));
  EXPECT_TRUE(desk().calls("text-handler").empty());
}

TEST_F(Editors, AnEditorThatIsNotInstalledFallsBackToTheDefaultProgram) {
  const auto f = file("notes.txt");
  ASSERT_TRUE(platform::open_in_editor("sublime", f.string()));
  EXPECT_TRUE(started_with("text-handler", f));
  EXPECT_TRUE(desk().calls("code").empty()) << "system never starts a known editor directly";
}

// "system" opens text in the plain-text program whatever its type, and refuses the rest: no
// file goes to the program of its own type.
TEST_F(Editors, SystemOpensOnlyTextAndAsPlainText) {
  struct Case {
    std::string name, content;
    bool opens;
  } cases[] = {
      {"evil.sh", "#!/bin/sh\nrm -rf ~\n", true},
      {"x.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/pwned'\n", true},
      {"nginx.conf", "worker_processes 1;\n", true},
      {"tool", elf_executable(), false},
      {"shot.png", std::string("\x89PNG\r\n\x1a\n", 8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desk().forget_calls();
    const auto f = file(c.name, c.content);
    const auto opened = platform::open_in_editor("system", f.string());
    if (c.opens) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_TRUE(started_with("text-handler", f));
    } else {
      EXPECT_EQ(opened.error(), "Не вдалося відкрити файл: це не текстовий файл — завантажте його");
    }
  }
  EXPECT_TRUE(desk().calls("hostile").empty());
  EXPECT_TRUE(desk().calls("image-handler").empty());
}

// Without a desktop program for text, "system" names where an editor is chosen and the known
// ones this computer has.
TEST_F(Editors, WithoutAProgramForTextTheChoiceAndTheEditorsFoundAreNamed) {
  const std::string where =
      "Не вдалося відкрити файл: у системі немає програми для тексту — виберіть редактор у "
      "Налаштуваннях › Підключення › «Редагувати в»";
  test::TempDir empty;
  const std::string old = std::getenv("PATH");
  const std::pair<std::string, std::string> cases[] = {
      {desk().path_env(), where + " (знайдено: Visual Studio Code)"},
      {empty.path().string(), where},
  };
  for (const auto& [path, text] : cases) {
    ::setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(platform::no_text_program_text(), text) << path;
  }
  ::setenv("PATH", old.c_str(), 1);
}

TEST_F(Editors, FailuresSayWhatCouldNotBeStarted) {
  // An editor that is there but cannot run: no fallback to the default program.
  test::TempDir broken;
  EditorDesk::write_program(broken.path() / "code", "#!/nonexistent/interpreter\n");
  const std::string old = std::getenv("PATH");
  ::setenv("PATH", broken.path().c_str(), 1);
  auto started = platform::open_in_editor("vscode", file("a.txt").string());
  ::setenv("PATH", old.c_str(), 1);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Не вдалося запустити редактор: No such file or directory");
  EXPECT_TRUE(desk().calls("text-handler").empty());
}

}  // namespace
}  // namespace zarn
