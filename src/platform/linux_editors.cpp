// The known editors are looked up on PATH; the default program comes from the desktop's MIME
// associations through GIO.
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string_view>

#include "platform/detached_process.hpp"
#include "platform/editors.hpp"

namespace zarn::platform {
namespace {

// Every file "system" opens goes to the program for this type.
constexpr const char* kPlainTextType = "text/plain";

struct KnownEditor {
  const char* id;
  const char* name;
  std::vector<const char*> candidates;  // program names, tried in this order
};

const std::vector<KnownEditor>& known_editors() {
  static const std::vector<KnownEditor> table = {
      {"vscode", "Visual Studio Code", {"code"}},
      {"vscodium", "VSCodium", {"codium"}},
      {"sublime", "Sublime Text", {"subl", "sublime_text"}},
      {"gnome-text-editor", "Текстовий редактор", {"gnome-text-editor", "gedit"}},
      {"kate", "Kate", {"kate"}},
  };
  return table;
}

// The first PATH entry holding `program` as an executable that is not a folder. Relative
// entries are skipped: what they name depends on the folder the program was started in.
std::optional<std::string> on_path(std::string_view path_list, const char* program) {
  while (true) {
    const auto colon = path_list.find(':');
    const std::string_view dir = path_list.substr(0, colon);
    if (dir.starts_with('/')) {
      std::string candidate(dir);
      if (!candidate.ends_with('/')) candidate += '/';
      candidate += program;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    path_list.remove_prefix(colon + 1);
  }
}

template <typename T>
struct GUnref {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GUnref<T>>;

std::string take_message(GError* error, const char* otherwise) {
  std::string text = error && error->message ? error->message : otherwise;
  if (error) g_error_free(error);
  return text;
}

// The first bytes of a file, as far as they tell whether it is text.
std::string text_sniff_head(const std::string& file) {
  std::string head(4096, '\0');
  std::ifstream in(file, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

std::expected<void, std::string> open_with_default(const std::string& file) {
  GPtr<GFile> target(g_file_new_for_path(file.c_str()));
  std::string type = "application/octet-stream";
  GError* error = nullptr;
  GPtr<GFileInfo> info(g_file_query_info(target.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                         G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (info) {
    if (const char* found = g_file_info_get_content_type(info.get())) type = found;
  } else {
    g_clear_error(&error);
  }
  if (!opens_as_text(type, text_sniff_head(file)))
    return std::unexpected(std::string("Не вдалося відкрити файл: це не текстовий файл — завантажте його"));
  GPtr<GAppInfo> app(g_app_info_get_default_for_type(kPlainTextType, FALSE));
  if (!app) return std::unexpected(no_text_program_text());
  GList* files = g_list_append(nullptr, target.get());
  const gboolean launched = g_app_info_launch(app.get(), files, nullptr, &error);
  g_list_free(files);
  if (!launched)
    return std::unexpected("Не вдалося відкрити файл: " + take_message(error, "невідома помилка"));
  return {};
}

}  // namespace

bool opens_as_text(const std::string& content_type, std::string_view head) {
  const char* type = content_type.c_str();
  if (!content_type.empty() && !g_content_type_is_unknown(type) &&
      (g_content_type_is_a(type, kPlainTextType) || g_content_type_is_a(type, "application/x-zerosize")))
    return true;
  // A text file whose name the desktop knows as something else (a certificate, a .ts source).
  for (char c : head) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 32 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != '\v' && b != '\b') || b == 127)
      return false;
  }
  return true;
}

std::string no_text_program_text() {
  std::string text =
      "Не вдалося відкрити файл: у системі немає програми для тексту — виберіть редактор у "
      "Налаштуваннях › Підключення › «Редагувати в»";
  std::string found;
  for (const auto& editor : find_editors())
    if (editor.path) found += (found.empty() ? "" : ", ") + editor.name;
  if (!found.empty()) text += " (знайдено: " + found + ")";
  return text;
}

std::vector<EditorInfo> find_editors() {
  std::vector<EditorInfo> editors{{kSystemEditorId, "Програма за замовчуванням", std::nullopt}};
  const char* path = std::getenv("PATH");
  const std::string path_list = path ? path : "";
  for (const auto& editor : known_editors()) {
    for (const char* program : editor.candidates) {
      if (auto found = on_path(path_list, program)) {
        editors.push_back({editor.id, editor.name, std::move(found)});
        break;
      }
    }
  }
  return editors;
}

std::expected<void, std::string> open_in_editor(const std::string& id, const std::string& file) {
  for (const auto& editor : find_editors()) {
    if (editor.id != id || !editor.path) continue;
    auto started = spawn_detached({*editor.path, file});
    if (!started) return std::unexpected("Не вдалося запустити редактор: " + started.error());
    return {};
  }
  return open_with_default(file);
}

}  // namespace zarn::platform
