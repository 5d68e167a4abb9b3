// The program's own known_hosts file: trusted server host keys (one "[host]:port key" line
// each) and host CA lines ("@cert-authority ..."), in the data folder. Written here by hand
// because libssh's known_hosts format differs. Every change reads all lines and replaces
// the whole file atomically; lines no operation is about are written back unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "keys/public_key.hpp"

namespace zarn {

// A host key line as the list reads it: host as written between "[" and the last "]:".
struct KnownHostEntry {
  std::string host;
  std::uint16_t port = 0;
  PublicKey key;

  bool operator==(const KnownHostEntry&) const = default;
};

struct KnownHostLookup {
  enum class Status { match, unknown, changed };
  Status status = Status::unknown;
  std::vector<std::string> known_fingerprints;  // changed: the stored keys, file order

  bool operator==(const KnownHostLookup&) const = default;
};

// What the trusted-keys list needs of one saved host.
struct KnownHostSavedHost {
  std::string name;
  std::string address;
  std::uint16_t port = 0;
};

// One row of the trusted-keys list; JSON fields in declaration order.
struct KnownHostRow {
  std::string host;
  std::uint16_t port = 0;
  std::string algorithm;
  std::string fingerprint;
  std::vector<std::string> hosts;

  nlohmann::ordered_json to_json() const;
  bool operator==(const KnownHostRow&) const = default;
};

// Failure texts, as the commands pass them on inside AppError "storage".
inline constexpr std::string_view kKnownHostsDamaged = "Пошкоджений запис у known_hosts";
inline constexpr std::string_view kKnownHostsOtherKey = "Для цього хоста вже збережено інший ключ";
inline constexpr std::string_view kKnownHostsNotUtf8 = "Файл known_hosts не є текстом UTF-8";

// Splits text into lines at LF, dropping a CR right before the LF; a last line without LF
// counts, an empty text has none. Text may come in any chunks: the lines are the same.
class LineSplitter {
 public:
  void feed(std::string_view chunk);
  // The lines so far plus the unfinished last one; the splitter is empty afterwards.
  std::vector<std::string> finish();

 private:
  std::vector<std::string> lines_;
  std::string partial_;
};

std::vector<std::string> split_lines(std::string_view text);

// "[" + host trimmed with ASCII A-Z lowered + "]:" + port; bracketed for port 22 too.
std::string known_host_pattern(std::string_view host, std::uint16_t port);
// The host key entries of these lines in order; anything else is skipped silently.
std::vector<KnownHostEntry> parse_known_host_entries(std::span<const std::string> lines);
// The lookup over lines already read; a damaged key under the host field is an error.
std::expected<KnownHostLookup, std::string> lookup_in_lines(std::span<const std::string> lines,
                                                            std::string_view host, std::uint16_t port,
                                                            const PublicKey& key);
// Rows for the entries, with the saved hosts of the same address (ASCII case ignored) and
// port, sorted by host bytes then port, file order kept among equals.
std::vector<KnownHostRow> known_host_rows(std::span<const KnownHostEntry> entries,
                                          std::span<const KnownHostSavedHost> saved);
// The text before and after the first "|"; nothing without one.
std::optional<std::pair<std::string, std::string>> local_ref_split(std::string_view text);

// A missing file gives no lines; other failures (and text that is not UTF-8) the error text.
std::expected<std::vector<std::string>, std::string> read_lines_or_empty(const std::filesystem::path& path);
// Writes the lines, each with LF, to path + ".tmp" (mode 0600), fsyncs, renames it over the
// path. The folder is created when missing. On failure the old file stays.
std::expected<void, std::string> write_lines_atomic(const std::filesystem::path& path,
                                                    std::span<const std::string> lines);

// Held by every read-modify-write of the file, also host CA changes elsewhere, so two
// writers (main thread and the sync's apply) cannot lose each other's lines.
std::mutex& known_hosts_write_mutex();

class KnownHosts {
 public:
  explicit KnownHosts(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }

  std::expected<KnownHostLookup, std::string> lookup(std::string_view host, std::uint16_t port,
                                                     const PublicKey& key) const;
  // Trusts the key; an equal stored key is success without a write, another key refuses.
  std::expected<void, std::string> add(std::string_view host, std::uint16_t port, const PublicKey& key) const;
  // Drops every key line of the address and port; rewrites (or creates) the file always.
  std::expected<void, std::string> forget(std::string_view host, std::uint16_t port) const;
  // Drops the lines of the address and port that carry this key. `host` may also be the
  // host exactly as a hand-written line has it, so a listed entry can always be removed.
  std::expected<void, std::string> remove_line(std::string_view host, std::uint16_t port,
                                               const PublicKey& key) const;
  // Drops the lines that read as this very entry of the list: host as written, port and key.
  // Other spellings of the host stay (they are rows of their own).
  std::expected<void, std::string> remove_entry(const KnownHostEntry& entry) const;
  // The host key entries in file order (the trusted-keys list).
  std::expected<std::vector<KnownHostEntry>, std::string> entries() const;

 private:
  std::filesystem::path path_;
};

}  // namespace zarn
