// Reading a backup: size, age layer, then the document, each refusal with its own text.
#include "vault/backup/backup_file.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "platform/small_file.hpp"
#include "util/strict_json.hpp"

namespace zarn::vault {
namespace {

using nlohmann::json;

constexpr std::string_view kNotFound = "Файл не знайдено";
constexpr std::string_view kTooBig = "Файл завеликий для резервної копії Zarn";
constexpr std::string_view kUnreadable = "Не вдалося прочитати файл: ";
constexpr std::string_view kNotAge = "Це не файл age — виберіть резервну копію Zarn (*.age)";
constexpr std::string_view kNotPassphrase =
    "Файл зашифровано ключем, а не фразою — це не резервна копія Zarn";
constexpr std::string_view kWrongPassphrase = "Неправильна фраза";
constexpr std::string_view kTooMuchWork = "Файл вимагає надто довгого розшифрування — це не копія Zarn";
constexpr std::string_view kDamaged = "Файл пошкоджено";
constexpr std::string_view kNotBackup = "Це не резервна копія Zarn";
constexpr std::string_view kNewer = "Копію створено новішою версією Zarn — оновіть Zarn і спробуйте ще раз";

constexpr std::size_t kMaxIdBytes = 200;
constexpr std::array<std::string_view, 9> kKinds = {"tunnel",   "snippet", "group",    "host",   "known_host",
                                                    "settings", "note",    "variable", "host_ca"};

std::string_view age_refusal(AgeError e) {
  switch (e) {
    case AgeError::not_age:
      return kNotAge;
    case AgeError::not_passphrase:
      return kNotPassphrase;
    case AgeError::too_much_work:
      return kTooMuchWork;
    case AgeError::wrong_passphrase:
      return kWrongPassphrase;
    case AgeError::damaged:
      return kDamaged;
  }
  return kDamaged;
}

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

// Wipes the plaintext on every way out of the reader.
struct WipedText {
  std::string text;
  ~WipedText() { secret_wipe(text); }
};

}  // namespace

std::optional<Item> backup_item_read(const json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto id = element.find("id");
  const auto kind = element.find("kind");
  const auto data = element.find("data");
  if (id == element.end() || !id->is_string() || kind == element.end() || !kind->is_string() ||
      data == element.end())
    return std::nullopt;
  const auto& id_text = id->get_ref<const std::string&>();
  const auto& kind_text = kind->get_ref<const std::string&>();
  if (id_text.empty() || id_text.size() > kMaxIdBytes) return std::nullopt;
  if (std::find(kKinds.begin(), kKinds.end(), kind_text) == kKinds.end()) return std::nullopt;
  if (kind_text != "settings" && !data->is_object()) return std::nullopt;
  return Item{id_text, kind_text, nlohmann::ordered_json(*data)};
}

std::expected<BackupContents, std::string> backup_read_task(const std::string& path, SecretText passphrase,
                                                            const AgeDecryptOptions& age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return refuse(kNotFound);
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    if (ec) return refuse(kNotFound);
    if (size > BACKUP_MAX_BYTES) return refuse(kTooBig);
  }
  WipedText file;
  if (auto read = platform::read_small_file(path, BACKUP_MAX_BYTES); read) {
    file.text = std::move(*read);
  } else if (read.error().kind == platform::SmallFileError::Kind::too_large) {
    return refuse(kTooBig);  // it grew since its size was read
  } else {
    return refuse(std::string(kUnreadable) + read.error().text());
  }

  WipedText plain;
  if (auto opened = age_decrypt(file.text, passphrase.str(), age); opened) {
    plain.text = std::move(*opened);
  } else {
    return refuse(age_refusal(opened.error()));
  }

  auto parsed = json_strict::parse(plain.text);
  if (!parsed || !parsed->is_object()) return refuse(kNotBackup);
  const json& doc = *parsed;
  const auto format = doc.find("format");
  if (format == doc.end() || !format->is_string() || *format != "zarn-backup") return refuse(kNotBackup);
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || *version != 1) return refuse(kNewer);

  std::int64_t created_at = 0;
  if (const auto c = doc.find("created_at"); c != doc.end()) {
    if (c->is_number_integer() && !c->is_number_unsigned()) created_at = c->get<std::int64_t>();
    if (c->is_number_unsigned() && c->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
      created_at = static_cast<std::int64_t>(c->get<std::uint64_t>());
  }

  const auto items = doc.find("items");
  if (items == doc.end() || !items->is_array()) return refuse(kNotBackup);
  BackupContents out;
  std::uint64_t unknown = 0;
  for (const auto& element : *items) {
    if (auto item = backup_item_read(element))
      out.items.push_back(std::move(*item));
    else
      ++unknown;
  }
  out.summary = backup_summary_build(created_at, out.items, unknown);
  return out;
}

BackupSummary backup_summary_build(std::int64_t created_at, const std::vector<Item>& items,
                                   std::uint64_t unknown) {
  BackupSummary s;
  s.created_at = created_at;
  s.unknown = unknown;
  for (const auto& item : items) {
    ++s.counts[item.kind];
    if (item.kind != "host" || !item.data.is_object()) continue;
    // The host writer puts null where a host has none.
    const auto carries = [&](const char* key) {
      const auto it = item.data.find(key);
      return it != item.data.end() && !it->is_null();
    };
    if (carries("secret")) ++s.secrets;
    if (carries("key")) ++s.keys;
  }
  return s;
}

nlohmann::ordered_json backup_counts(const BackupSummary& summary) {
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& [kind, n] : summary.counts) counts[kind] = n;
  return {{"created_at", summary.created_at},
          {"counts", std::move(counts)},
          {"secrets", summary.secrets},
          {"keys", summary.keys},
          {"unknown", summary.unknown}};
}

}  // namespace zarn::vault
