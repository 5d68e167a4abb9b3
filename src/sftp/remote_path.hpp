// Rules for remote path text that every file command shares: POSIX form, "/" only, UTF-8.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zarn {

// The name unchanged, or "Недопустима назва: " and the name in quotes (escaped) when it is
// empty, "." or "..", or holds "/" or NUL.
std::expected<std::string, std::string> check_file_name(std::string_view name);
// The name between double quotes, with backslash, quote and control characters escaped.
std::string quoted_name(std::string_view name);

// The folder and the name with one "/" between them; leading "/" of the name dropped, an
// empty folder counts as "/". Nothing else is normalised.
std::string join_remote_path(std::string_view folder, std::string_view name);

// The folder that holds `path` (trailing "/" ignored): "/a/b" → "/a", "/a" → "/", and a bare
// name has no folder of its own: "notes" → "" (the server's current folder, its home).
std::string parent_dir(std::string_view path);

// "~" → home, "~/rest" → home + "/" + rest without trailing "/"; everything else unchanged.
std::string expand_remote_tilde(std::string_view home, std::string_view path);

// Runs of "/" collapsed, "." dropped and ".." resolved, as the server reads the path; an
// absolute path stays absolute ("/x/.." → "/"), a relative one may come out empty.
std::string normalize_remote_path(std::string_view path);

}  // namespace zarn
