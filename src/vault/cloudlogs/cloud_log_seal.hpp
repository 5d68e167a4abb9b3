// The sealed forms of a cloud session log: the log text as a gzip stream sealed under a fresh
// data key, and its description (`Meta`, which carries that data key) sealed under the vault
// key of the account or the team key of one key version. The labels bind every seal to its log
// (and account or team and version), so a body or meta opens for nothing else.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logs/session_log.hpp"
#include "vault/crypto/crypto.hpp"

namespace zarn {

struct VaultKeys;

// The most a sealed body may weigh to go to the service: 24 MiB.
inline constexpr std::size_t kCloudLogMaxSealed = 25'165'824;
// What an opened body inflates to at most; the text is cut there without an error.
inline constexpr std::size_t kCloudLogInflateCap = 83'886'080;

// The description of an uploaded log. `dek` is the data key in Base64 (44 characters); it is
// overwritten with zeros when the record goes.
struct Meta {
  std::string dek;
  std::string host;
  std::string host_id;
  std::string kind;
  std::int64_t started = 0;
  std::int64_t ended = 0;
  std::uint64_t bytes = 0;
  std::optional<Who> who;

  Meta() = default;
  Meta(const Meta&) = default;
  Meta& operator=(const Meta&) = default;
  Meta(Meta&&) = default;
  Meta& operator=(Meta&&) = default;
  ~Meta();
};

// Whose key seals a log's meta: the account's vault key (personal) or one team key version's.
// Holds the key by reference: it must outlive the context.
struct LogSealContext {
  const Key32& key;
  std::optional<std::string> team_id;  // none: personal
  std::string account_id;              // personal only
  std::int64_t key_version = 0;        // team only

  static LogSealContext personal(const VaultKeys& vault);
  static LogSealContext team(std::string team_id, std::int64_t key_version, const Key32& key);
  // The meta's associated data for `log_id`.
  std::string meta_label(std::string_view log_id) const;
};

// The body's associated data for `log_id`.
std::string cloud_log_body_label(std::string_view log_id);

// Compact JSON, keys in the record's order (`who` null when there is none), then sealed; the
// JSON buffer is zeroed before it goes.
std::vector<std::uint8_t> cloud_log_meta_seal(const LogSealContext& ctx, std::string_view log_id,
                                              const Meta& meta);
// None when the blob does not open under the context or its JSON is not a Meta (every key
// required but `who`; unknown keys ignored). The opened bytes are zeroed before they go.
std::optional<Meta> cloud_log_meta_open(const LogSealContext& ctx, std::string_view log_id,
                                        std::span<const std::uint8_t> sealed);

enum class GzipFail {
  unreadable,  // the file could not be opened or read to its end
  too_large,   // the stream grew past `max_output`
};
// The file as one gzip stream: header 1f 8b 08 00 00 00 00 00 00 ff, deflate level 6, CRC-32 and
// length. Read and compressed in pieces; gives up as soon as the output passes `max_output`,
// so a huge log never sits in memory whole.
std::expected<std::vector<std::uint8_t>, GzipFail> cloud_log_gzip_file(const std::filesystem::path& file,
                                                                       std::size_t max_output);

// The compressed text sealed under `dek` with the body label: nonce ‖ ciphertext ‖ tag.
std::vector<std::uint8_t> cloud_log_body_seal(const Key32& dek, std::string_view log_id,
                                              std::span<const std::uint8_t> compressed);
// The log text of a sealed body, inflated to at most `cap` bytes; "Журнал пошкоджено або ключ не
// підходить" when it does not open, "Журнал пошкоджено" when it is no gzip stream. The opened
// (compressed) bytes are zeroed before they go, whatever the outcome.
std::expected<std::string, std::string> cloud_log_body_open(std::string_view log_id, const Key32& dek,
                                                            std::span<const std::uint8_t> sealed,
                                                            std::size_t cap = kCloudLogInflateCap);

}  // namespace zarn
