// A read-only view of a registry-like store of keys and typed values, in place of the Windows
// registry of the current user: PuTTY's own session files, Wine's user.reg, or memory in tests.
// Readers of other clients' stores never fail, so nothing here does: what is missing or
// unreadable reads as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// Value types as the registry numbers them.
namespace reg_type {
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t binary = 3;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t dword_big_endian = 5;
inline constexpr std::uint32_t multi_sz = 7;
}  // namespace reg_type

// One value as the registry keeps it: its type and its bytes (text as UTF-16LE).
struct RegValue {
  std::uint32_t type = reg_type::binary;
  std::string data;
  bool operator==(const RegValue&) const = default;
};

// A string type (sz, expand_sz, multi_sz) as UTF-8: unpaired surrogates become U+FFFD, an odd
// last byte is dropped, trailing NULs are cut and in multi_sz the other NULs become "\n".
// Any other type reads as "". Environment references are not expanded.
std::string reg_text(const RegValue& v);
// A dword of exactly 4 bytes (little-endian) or dword_big_endian of 4 bytes; else none.
std::optional<std::uint32_t> reg_dword(const RegValue& v);
// UTF-8 text (ill-formed bytes as U+FFFD) as a value of `type`, NUL-terminated as Windows
// stores it.
RegValue reg_string_value(std::string_view text, std::uint32_t type = reg_type::sz);

// One key. Paths are pieces joined with "\"; empty pieces are ignored. Which letter case a
// name must have is the back end's rule (the registry ignores it).
// Calls only read; a key may be used from any one thread at a time.
class RegStore {
 public:
  virtual ~RegStore() = default;
  // The key at `path` below this one ("" is this key itself); null when there is none.
  virtual std::unique_ptr<RegStore> open(std::string_view path) const = 0;
  // The names of the direct subkeys, in store order, as `open` takes them.
  virtual std::vector<std::string> subkeys() const = 0;
  // The names of this key's values, in store order ("" is the default value).
  virtual std::vector<std::string> value_names() const = 0;
  // A text value as UTF-8; "" when missing or of another type.
  virtual std::string text(std::string_view name) const = 0;
  // A 32-bit number value; none when missing or unreadable.
  virtual std::optional<std::uint32_t> dword(std::string_view name) const = 0;
};

// PuTTY's store on Unix: a folder with one file per session, named with PuTTY's "%XX"
// escaping, of "Key=Value" lines. The folder is the root key; its subkeys are the session
// files (regular files, not starting with "."), sorted bytewise; a session has no subkeys.
// Every value is text; `dword` reads strict decimal digits (no sign, at most 2^32-1). A key
// that appears twice keeps its first value, as PuTTY reads it. Names match case-sensitively.
class PuttyFileStore final : public RegStore {
 public:
  explicit PuttyFileStore(std::filesystem::path folder);
  std::unique_ptr<RegStore> open(std::string_view path) const override;
  std::vector<std::string> subkeys() const override;
  std::vector<std::string> value_names() const override;
  std::string text(std::string_view name) const override;
  std::optional<std::uint32_t> dword(std::string_view name) const override;

 private:
  struct Session;
  std::filesystem::path folder_;
  std::shared_ptr<const Session> session_;  // null for the folder itself
};

// Wine's registry file of the user (user.reg). The file is read whole, at most
// kMaxWineRegBytes, when the store is made; a longer or unreadable file gives an empty store.
// Keys and value names match ignoring letter case, as Windows does; sections naming the same
// key in another case add to one key, a later value of the same name replacing the earlier.
// Malformed lines are skipped.
inline constexpr std::size_t kMaxWineRegBytes = 64u << 20;

class WineRegStore final : public RegStore {
 public:
  // The store of `path`, e.g. UserDirs::wine_prefix / "user.reg".
  static WineRegStore load(const std::filesystem::path& path);
  // The store of a user.reg text (what `load` reads).
  static WineRegStore parse(std::string text);

  std::unique_ptr<RegStore> open(std::string_view path) const override;
  std::vector<std::string> subkeys() const override;
  std::vector<std::string> value_names() const override;
  std::string text(std::string_view name) const override;
  std::optional<std::uint32_t> dword(std::string_view name) const override;

  struct Hive;
  struct Values;

 private:
  WineRegStore(std::shared_ptr<const Hive> hive, std::uint32_t node, std::shared_ptr<const Values> values);
  std::shared_ptr<const Hive> hive_;
  std::uint32_t node_;
  std::shared_ptr<const Values> values_;
};

}  // namespace zarn
