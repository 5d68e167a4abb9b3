// The programs a local copy of a remote file is edited in: the system's default program for
// the file, and the known editors that are installed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {

struct EditorInfo {
  std::string id;                   // "system", or an id of the known editors
  std::string name;                 // what the user reads
  std::optional<std::string> path;  // the executable; none for "system"
};

inline constexpr const char* kSystemEditorId = "system";

// "system" first, then each known editor found on PATH, in a fixed order. Looks again on
// every call, so an editor installed meanwhile is listed. Never fails.
std::vector<EditorInfo> find_editors();

// Opens `file` in the editor `id` when find_editors lists it with an executable, the file its
// only argument; otherwise (the id "system", an unknown id, an editor no longer installed)
// with the system's default program for plain text, and only when the file is text. Neither
// waits for the program. A file's own type never chooses the program: a browser, an installer
// or a launcher would run what it names. Fails with "Не вдалося запустити редактор: …" or
// "Не вдалося відкрити файл: …" (also for a file that is not text).
std::expected<void, std::string> open_in_editor(const std::string& id, const std::string& file);

// What "system" says when the desktop has no program for plain text: where to choose an
// editor, and the known ones find_editors sees on PATH.
std::string no_text_program_text();

// Whether "system" opens a file of `content_type` (from its name and content) whose first bytes
// are `head`: when the type is a kind of text, or the bytes hold no control characters but
// whitespace, whatever the name says.
bool opens_as_text(const std::string& content_type, std::string_view head);

}  // namespace zarn::platform
