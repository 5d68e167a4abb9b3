// The shell's save dialog under a private X server, played the way a user would: it shows the
// proposed name in the given folder, answers the chosen path, and null on cancel.
#include "shell/file_dialog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace zarn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void pump() {
  while (gtk_events_pending()) gtk_main_iteration();
}

// The shown file chooser titled `title`, once there is one.
GtkFileChooser* shown(const std::string& title) {
  GtkFileChooser* found = nullptr;
  test::eventually([&] {
    pump();
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)) &&
          gtk_window_get_title(GTK_WINDOW(w->data)) && title == gtk_window_get_title(GTK_WINDOW(w->data)))
        found = GTK_FILE_CHOOSER(w->data);
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

std::string folder_of(GtkFileChooser* chooser) {
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  std::string out = folder ? folder : "";
  g_free(folder);
  return out;
}

class SaveDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new test::Xvfb();
    ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    // No session bus: one started for this display would go with the X server at the end,
    // and GIO ends a process whose session bus goes away.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zarn-test-bus", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  // The answer `done` got, once it came.
  std::optional<json> answer(const std::optional<json>& got) {
    test::eventually([&] {
      pump();
      return got.has_value();
    });
    return got;
  }
  static test::Xvfb* xvfb_;
  test::TempHome home;
  test::TempDir dir;
};
test::Xvfb* SaveDialog::xvfb_ = nullptr;

TEST_F(SaveDialog, ProposesTheNameAndAnswersTheChosenPath) {
  const std::string name = "db_5432_main 2026-01-02 03-04.log";
  const struct {
    const char* case_name;
    std::string default_path;
    bool in_folder;  // the proposal names the folder too
  } cases[] = {
      {"a bare name", name, false},
      {"a name in a folder", (dir.path() / name).string(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_name);
    std::optional<json> got;
    shell::file_dialog_save(
        nullptr,
        {{"title", "Зберегти журнал"},
         {"defaultPath", c.default_path},
         {"filters", json::array({{{"name", "Журнал"}, {"extensions", {"log", "txt"}}}})}},
        [&](json chosen) { got = std::move(chosen); });
    GtkFileChooser* chooser = shown("Зберегти журнал");
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
    gchar* proposed = gtk_file_chooser_get_current_name(chooser);
    EXPECT_STREQ(proposed, name.c_str());
    g_free(proposed);
    if (c.in_folder) {
      EXPECT_TRUE(test::eventually([&] {
        pump();
        return folder_of(chooser) == dir.path().string();
      }));
    } else {
      gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
      EXPECT_TRUE(test::eventually([&] {
        pump();
        return folder_of(chooser) == dir.path().string();
      }));
    }
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    EXPECT_EQ(answer(got), json((dir.path() / name).string()));
  }
}

TEST_F(SaveDialog, ACancelAnswersNull) {
  std::optional<json> got;
  shell::file_dialog_save(nullptr, {{"title", "Зберегти як"}}, [&](json chosen) { got = std::move(chosen); });
  GtkFileChooser* chooser = shown("Зберегти як");
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(answer(got), json(nullptr));
}

}  // namespace
}  // namespace zarn
