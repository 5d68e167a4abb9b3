// Reading a backup: size, age layer, then the document, each refusal with its own text.
#include "vault/backup/backup_file.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/small_file.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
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
constexpr std::string_view kNoMemory =
    "Для розшифрування файлу потрібно більше пам'яті, ніж є на цьому комп'ютері";
constexpr std::string_view kDamaged = "Файл пошкоджено";
constexpr std::string_view kNotBackup = "Це не резервна копія Zarn";
constexpr std::string_view kNewer = "Копію створено новішою версією Zarn — оновіть Zarn і спробуйте ще раз";

// Counted in bytes, not characters: 200 Latin letters fit, but just 100 two-byte Cyrillic ones.
constexpr std::size_t kMaxIdBytes = 200;
// The question shows this many of each and counts the rest; a name is cut to fit a line.
constexpr std::size_t kTrustNamesShown = 10;
constexpr std::size_t kTrustNameChars = 160;

// The switch has no default, so a compiler can warn when AgeError gains a value; the return after
// it answers for a value that no case names.
std::string_view age_refusal(AgeError e) {
  switch (e) {
    case AgeError::not_age:
      return kNotAge;
    case AgeError::not_passphrase:
      return kNotPassphrase;
    case AgeError::too_much_work:
      return kTooMuchWork;
    case AgeError::no_memory:
      return kNoMemory;
    case AgeError::wrong_passphrase:
      return kWrongPassphrase;
    case AgeError::damaged:
      return kDamaged;
  }
  return kDamaged;
}

std::unexpected<std::string> backup_refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Wipes the plaintext on every way out of the reader.
struct WipedText {
  std::string text;
  ~WipedText() { secret_wipe(text); }
};

// Wipes every text value of a parsed document when it goes: they hold the saved passwords
// and private keys. Iterative, whatever the depth.
struct WipedDocument {
  // Borrowed, not owned. Declare this object after the document it points to: locals go in reverse
  // order, so the wipe then runs while the tree still exists.
  json* doc = nullptr;
  ~WipedDocument() {
    if (doc == nullptr) return;
    // The stack starts with the root. A popped text is wiped, a popped array or object pushes its
    // children, and other values just drop out.
    std::vector<json*> open{doc};
    while (!open.empty()) {
      json* v = open.back();
      open.pop_back();
      if (v->is_string()) secret_wipe(v->get_ref<std::string&>());
      if (v->is_structured())
        for (auto& child : *v) open.push_back(&child);
    }
  }
};

}  // namespace

// Checks the id here and leaves `kind` and `data` to item_data_read. An empty result makes the
// file reader count the element as unknown and go on, so one odd element does not cost the user
// the rest of the backup.
std::optional<Item> backup_item_read(const json& element,
                                     std::span<const json_strict::RepeatedKey> repeated) {
  if (!element.is_object()) return std::nullopt;
  // A path says where the repeated key sits, so an empty one means the element itself: {"id": "a",
  // "id": "b"} is refused, as either id could be meant. Other repeats are left to item_data_read.
  for (const auto& r : repeated)
    if (r.path.empty() && r.key == "id") return std::nullopt;
  const auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return std::nullopt;
  const auto& id_text = id->get_ref<const std::string&>();
  if (id_text.empty() || id_text.size() > kMaxIdBytes) return std::nullopt;
  auto data = item_data_read(element, repeated);
  if (!data) return std::nullopt;
  return Item{id_text, std::move(*data)};
}

// The cheap checks come first: status and size, then the reading, the costly age layer, the JSON
// envelope and last the elements. A wrong format, version or `items` refuses the whole file, while
// an unreadable element is just counted.
std::expected<BackupContents, std::string> backup_read_task(const std::string& path, SecretText passphrase,
                                                            const AgeDecryptOptions& age) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return backup_refuse(kNotFound);
  // The size is asked of regular files alone, since file_size reports an error for a directory.
  // Anything else goes on to read_small_file, whose error then picks the text.
  if (fs::is_regular_file(status)) {
    const auto size = fs::file_size(path, ec);
    if (ec) return backup_refuse(kNotFound);
    if (size > BACKUP_MAX_BYTES) return backup_refuse(kTooBig);
  }
  WipedText file;
  if (auto read = platform::read_small_file(path, BACKUP_MAX_BYTES); read) {
    file.text = std::move(*read);
  } else if (read.error().kind == platform::SmallFileError::Kind::too_large) {
    return backup_refuse(kTooBig);  // it grew since its size was read
  } else {
    return backup_refuse(std::string(kUnreadable) + read.error().text());
  }

  WipedText plain;
  if (auto opened = age_decrypt(file.text, passphrase.str(), age); opened) {
    plain.text = std::move(*opened);
  } else {
    return backup_refuse(age_refusal(opened.error()));
  }

  // A key given twice makes the document ambiguous at its top level; inside an element the
  // item reader decides (settings are carried unread, so a repeat there stands).
  auto parsed = json_strict::parse_keeping_last(plain.text);
  if (!parsed) return backup_refuse(kNotBackup);
  const WipedDocument wiped{&parsed->value};
  if (!parsed->value.is_object()) return backup_refuse(kNotBackup);
  std::map<std::string, std::vector<json_strict::RepeatedKey>> repeated_in;  // by element position
  for (auto& r : parsed->repeated) {
    if (r.path.empty() &&
        (r.key == "format" || r.key == "version" || r.key == "created_at" || r.key == "items"))
      return backup_refuse(kNotBackup);
    // Array positions are text in these paths. A key repeated in the `data` of the third element
    // has the path items, 2, data; it is filed under "2" with the path cut to data, as
    // item_data_read expects paths from the element. A shorter path lies in no element and is
    // dropped.
    if (r.path.size() < 2 || r.path[0] != "items") continue;
    // A copy, because the erase below destroys the string it is taken from.
    const std::string at = r.path[1];
    r.path.erase(r.path.begin(), r.path.begin() + 2);
    repeated_in[at].push_back(std::move(r));
  }
  const json& doc = parsed->value;
  const auto format = doc.find("format");
  if (format == doc.end() || !format->is_string() || *format != "zarn-backup")
    return backup_refuse(kNotBackup);
  const auto version = doc.find("version");
  // Just the integer 1 passes. A missing version, 1.0 or "1" gets the same answer as 2.
  if (version == doc.end() || !version->is_number_integer() || *version != 1) return backup_refuse(kNewer);

  std::int64_t created_at = 0;
  // The JSON library keeps a parsed non-negative integer as unsigned, and is_number_integer holds
  // for both sorts, hence the two tests: -5 takes the first, 1700000000 the second. Text, a
  // fraction or a value above the int64 maximum leaves 0, and the file is still read.
  if (const auto c = doc.find("created_at"); c != doc.end()) {
    if (c->is_number_integer() && !c->is_number_unsigned()) created_at = c->get<std::int64_t>();
    if (c->is_number_unsigned() && c->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
      created_at = static_cast<std::int64_t>(c->get<std::uint64_t>());
  }

  const auto items = doc.find("items");
  if (items == doc.end() || !items->is_array()) return backup_refuse(kNotBackup);
  BackupContents out;
  std::uint64_t unknown = 0;
  for (std::size_t i = 0; i < items->size(); ++i) {
    // The loop runs by index because `repeated_in` is keyed by position. The span made from a
    // match borrows its vector, which stays in place for the call.
    const auto repeats = repeated_in.find(std::to_string(i));
    auto item =
        backup_item_read((*items)[i], repeats == repeated_in.end()
                                          ? std::span<const json_strict::RepeatedKey>()
                                          : std::span<const json_strict::RepeatedKey>(repeats->second));
    if (item)
      out.items.push_back(std::move(*item));
    else
      ++unknown;
  }
  out.summary = backup_summary_build(created_at, out.items, unknown);
  return out;
}

// Both backup_json_write and backup_read_task call this, so a new file and the same file read back
// are summed up by one rule.
BackupSummary backup_summary_build(std::int64_t created_at, const std::vector<Item>& items,
                                   std::uint64_t unknown) {
  BackupSummary s;
  s.created_at = created_at;
  s.unknown = unknown;
  for (const auto& item : items) {
    ++s.counts[std::string(to_text(item.item.kind()))];
    // A host with both a saved password and a key adds one to `secrets` and one to `keys`, besides
    // its one in `counts`.
    if (const auto* host = std::get_if<HostData>(&item.item.data)) {
      if (host->secret) ++s.secrets;
      if (host->key) ++s.keys;
    }
  }
  return s;
}

nlohmann::ordered_json backup_counts(const BackupSummary& summary) {
  // Made as an object at once: with no items it stays {} where a default value would be null.
  nlohmann::ordered_json counts = nlohmann::ordered_json::object();
  for (const auto& [kind, n] : summary.counts) counts[kind] = n;
  return {{"created_at", summary.created_at},
          {"counts", std::move(counts)},
          {"secrets", summary.secrets},
          {"keys", summary.keys},
          {"unknown", summary.unknown}};
}

nlohmann::ordered_json backup_trust(const std::vector<Item>& items) {
  struct Listed {
    std::uint64_t count = 0;
    std::vector<std::string> names;
    void add(std::string_view name) {
      // The count goes up before the limit is tested: with 12 names, `count` ends at 12 while
      // `names` stops at 10, which tells the caller that 2 are not shown.
      if (++count > kTrustNamesShown) return;
      // One line each: a line break or other control in a file's text cannot forge another.
      std::string shown;
      // The name is cut first and then replaced one character for one, so the result keeps within
      // the limit. A name of "a", a line feed and "b" is shown as "a?b".
      for (char32_t c : code_points(utf8_first_chars(name, kTrustNameChars))) {
        const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
        append_utf8(shown, control ? U'?' : c);
      }
      names.push_back(std::move(shown));
    }
    nlohmann::ordered_json json() const { return {{"count", count}, {"names", names}}; }
  } commands, cas, keys;
  std::uint64_t rules = 0;
  for (const auto& item : items) {
    if (const auto* host = std::get_if<HostData>(&item.item.data)) {
      if (host->proxy && host->proxy->type == "command" && !host->jump_host_id)
        commands.add(host->name + ": " + host->proxy->command);
    } else if (const auto* ca = std::get_if<HostCaData>(&item.item.data)) {
      cas.add(ca->patterns);
    } else if (const auto* key = std::get_if<KnownHostData>(&item.item.data)) {
      keys.add(key->host + ":" + std::to_string(key->port));
    } else if (const auto* settings = std::get_if<SettingsData>(&item.item.data)) {
      // The reset below comes before the look at the value, so a last settings item without an
      // `hlRules` array gives 0 even when an earlier one had 3 rules.
      const json& v = settings->value;
      rules = 0;  // the last settings item is the one applied
      if (v.is_object())
        if (const auto found = v.find("hlRules"); found != v.end() && found->is_array())
          rules = found->size();
    }
  }
  return {{"proxy_commands", commands.json()},
          {"host_cas", cas.json()},
          {"known_hosts", keys.json()},
          {"highlight_rules", rules}};
}

}  // namespace zarn
