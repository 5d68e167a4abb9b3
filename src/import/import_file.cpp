/*
 * Turns one file on disk into import candidates, or into an error text for the user. The size is
 * checked first, then the bytes are read and decoded, and the name and text together pick a format
 * whose reader gets the decoded text. Detection tries its rules in order and the first match wins,
 * so their sequence is part of the behaviour. Separately, a constant sample table can be written
 * out for the user to fill in.
 */
#include "import/import_file.hpp"

#include <sys/stat.h>

#include "import/ansible.hpp"
#include "import/host_table.hpp"
#include "import/import_text.hpp"
#include "import/mobaxterm.hpp"
#include "import/securecrt.hpp"
#include "import/winscp.hpp"
#include "platform/plain_files.hpp"
#include "platform/small_file.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

constexpr std::string_view kUnknownFormat =
    "Невідомий формат. Підтримуються: таблиця CSV, MobaXterm (.mxtsessions, MobaXterm.ini), WinSCP.ini, "
    "сесія SecureCRT (.ini), інвентар Ansible (INI або YAML)";
constexpr std::string_view kNoHostsInFile = "У файлі не знайдено SSH- чи Telnet-хостів";
constexpr std::string_view kNullBytes =
    "У файлі є нульові байти: це не текст або UTF-16 без позначки порядку байтів (BOM). Збережіть "
    "його в UTF-8 або UTF-16 з BOM";

// The leading byte order mark lets spreadsheet programs take the Cyrillic group name for UTF-8.
// The tags cell of the first row is quoted because its own comma would otherwise split it in two.
constexpr std::string_view kCsvTemplate =
    "\xEF\xBB\xBF"
    "name,address,port,user,group,tags,protocol,key\n"
    "web01,10.0.0.5,22,webadm,Prod / Web,\"nginx,debian\",ssh,\n"
    "switch1,192.168.1.2,23,,Мережа,cisco,telnet,\n";

bool contains(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
}

}  // namespace

ImportFileName import_file_name(const std::filesystem::path& path) {
  // Repaired before the split, so both the stem and the extension are valid UTF-8.
  const std::string file = replace_invalid_utf8(path.filename().native());
  const std::size_t dot = file.rfind('.');
  // The last dot of ".." is at index 1, so the test for a leading dot does not cover it and it
  // needs its own.
  if (dot == std::string::npos || dot == 0 || file == "..") return {std::nullopt, file};
  std::string extension = ascii_lower(std::string_view(file).substr(dot + 1));
  // Only the last dot splits: "a.tar.gz" gives "gz" and "a.tar", while "name." gives no extension
  // and the stem "name".
  return {extension.empty() ? std::nullopt : std::optional(std::move(extension)), file.substr(0, dot)};
}

std::optional<ImportFormat> detect_import_format(const ImportFileName& name, std::string_view text) {
  const std::string ext = name.extension.value_or("");
  if (ext == "csv" || ext == "tsv" || looks_like_host_table(text)) return ImportFormat::host_table;
  // The content markers must come before the extension test for "ini" below: MobaXterm, WinSCP and
  // SecureCRT files may all end in .ini and would otherwise be read as Ansible inventories.
  if (ext == "mxtsessions" || contains(text, "[Bookmarks")) return ImportFormat::mobaxterm;
  if (contains(text, "[Sessions\\")) return ImportFormat::winscp;
  if (contains(text, "S:\"Hostname\"=")) return ImportFormat::securecrt;
  if (ext == "yml" || ext == "yaml" || looks_like_ansible_yaml(text)) return ImportFormat::ansible_yaml;
  if (ext == "ini" || ext == "cfg" || !name.extension) return ImportFormat::ansible_ini;
  // Reached only with some other extension, as in "hosts.txt". The stem keeps its case, so
  // "Hosts.txt" does not match.
  if (name.stem == "inventory" || name.stem == "hosts") return ImportFormat::ansible_ini;
  return std::nullopt;
}

std::expected<std::vector<Candidate>, std::string> read_import_file(const std::filesystem::path& path,
                                                                    std::string_view profile) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::unexpected(std::string("Файл не знайдено"));
  const std::string too_large = "Файл завеликий для імпорту (понад 16 МБ)";
  // A file of exactly kMaxImportFileBytes still passes.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxImportFileBytes) return std::unexpected(too_large);
  // The cap holds while reading too: a device or a growing file has no honest size.
  auto bytes = platform::read_small_file(path, kMaxImportFileBytes);
  if (!bytes) {
    if (bytes.error().kind == platform::SmallFileError::Kind::too_large) return std::unexpected(too_large);
    return std::unexpected("Не вдалося прочитати файл: " + bytes.error().text());
  }
  std::string text = decode_import_text(*bytes);
  // The decoded text is a separate string, so the raw bytes are dropped before parsing; clear()
  // alone would keep their capacity.
  bytes->clear();
  bytes->shrink_to_fit();
  const ImportFileName name = import_file_name(path);
  const auto format = detect_import_format(name, text);
  if (!format) return std::unexpected(std::string(kUnknownFormat));
  // UTF-16 without a byte order mark reads as text with a NUL beside every Latin letter: its
  // rows would look right in the list and then be refused one by one when saved.
  if (contains(text, std::string_view("\0", 1))) return std::unexpected(std::string(kNullBytes));
  std::vector<Candidate> found;
  switch (*format) {
    case ImportFormat::host_table:
      // Returned directly, past the shared check for an empty list below, so this reader must
      // itself report a table without hosts.
      return parse_host_table(text);
    case ImportFormat::mobaxterm:
      found = parse_mobaxterm_sessions(text, profile);
      break;
    case ImportFormat::winscp:
      found = parse_winscp_ini(text);
      break;
    case ImportFormat::securecrt:
      // Such a file yields one candidate at most, and the file's stem is passed along with the
      // text.
      if (auto one = parse_securecrt_session(text, name.stem, std::nullopt)) found.push_back(std::move(*one));
      break;
    case ImportFormat::ansible_yaml:
      found = parse_ansible_yaml(text, profile);
      break;
    case ImportFormat::ansible_ini:
      found = parse_ansible_ini(text, profile);
      break;
  }
  if (found.empty()) return std::unexpected(std::string(kNoHostsInFile));
  return found;
}

std::expected<void, std::string> write_csv_template(const std::filesystem::path& path) {
  auto written = platform::plain_file_replace(path, kCsvTemplate);
  if (!written) return std::unexpected("Не вдалося зберегти: " + written.error());
  return {};
}

}  // namespace zarn
