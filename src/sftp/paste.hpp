// Files and pictures pasted into a terminal tab land in one folder on the session's server:
// the folder of the host's settings, or ~/.zarn/uploads. Names there are cleaned and made
// free with "-2", "-3", …; whatever a paste creates at the top is created exclusively, so two
// pastes at the same moment never write over each other or over anything already there.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "sftp/sftp_client.hpp"
#include "sftp/transfers.hpp"
#include "util/asio.hpp"

namespace zarn {

struct AppState;
class SessionRegistry;

// The paste folder of a session and the client that reaches it.
struct PasteTarget {
  std::shared_ptr<SftpClient> client;
  std::string folder;
};

// The session's saved host, its SFTP client and home, then the folder chosen from the host's
// `uploads` setting ("project" means its agent's `dir`), "~" expanded, made with its parents;
// "Не вдалося створити теку <folder>: <why>" when it cannot be made.
asio::awaitable<std::expected<PasteTarget, AppError>> ensure_remote_dir(AppState& state,
                                                                        SessionRegistry& sessions,
                                                                        std::string session_id);

// A wanted name made safe for the paste folder: "/", "\" and control characters become "_",
// white space is trimmed and leading dots dropped ("file" when nothing is left), and a name
// longer than 120 characters is shortened keeping its extension.
std::string clean_paste_name(std::string_view wanted);
// The n-th candidate of a cleaned name: itself for 1, else "-n" before the extension.
std::string paste_candidate(const std::string& cleaned, int n);

// The path in `folder` of the first of 999 candidates of `wanted` where nothing is (LSTAT);
// reserves nothing.
inline constexpr const char* kTooManyNames = "Забагато файлів з такою назвою";
asio::awaitable<std::expected<std::string, AppError>> unique_remote_name(SftpClient& client,
                                                                         std::string folder,
                                                                         std::string wanted);

// Each local path, one after the other, into the paste folder under a free name; a link the
// user dropped is followed (links inside folders never are). The remote paths in order, or
// the first failure: what earlier elements made stays.
inline constexpr int kMaxPastePaths = 100;
inline constexpr const char* kPasteCount = "Від 1 до 100 файлів за раз";
asio::awaitable<std::expected<std::vector<std::string>, AppError>> paste_local_paths(
    TransferContext ctx, PasteTarget target, std::vector<std::string> local_paths);

// `bytes` as a new file of the paste folder under a free form of `name`; a failure removes it.
asio::awaitable<std::expected<std::string, AppError>> paste_bytes(PasteTarget target, std::string name,
                                                                  std::vector<unsigned char> bytes);

// A picture of tight 8-bit RGBA rows as a PNG file: IHDR, IDAT and IEND only, every row
// filtered with Sub, fast compression.
inline constexpr const char* kBadClipboardImage = "Пошкоджена картинка в буфері обміну";
std::expected<std::vector<unsigned char>, std::string> encode_clipboard_png(
    std::span<const unsigned char> rgba, std::uint32_t width, std::uint32_t height);

}  // namespace zarn
