// Host tables: the comma-, semicolon- or tab-separated spreadsheet exports whose first row names
// the columns (in English or Ukrainian), read into import candidates of source "csv". Also the
// decoding of an import file's bytes, which every file reader of the import receives.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/candidate.hpp"

namespace zarn {

// A file's bytes as UTF-8 text; never fails. EF BB BF: the rest as UTF-8, each ill-formed
// sequence as U+FFFD. FF FE: the rest as UTF-16LE, FE FF: as UTF-16BE (an odd last byte
// dropped, a lone surrogate as U+FFFD). Otherwise valid UTF-8 as it stands, else every byte as
// Windows-1252 (WHATWG): without a byte order mark nothing is taken for UTF-16.
std::string decode_import_text(std::string_view bytes);

// Whether the text's first line names an address column when split at ",", ";" or tab.
bool looks_like_host_table(std::string_view text);

// What a table column holds.
enum class ColumnKind { name, host, port, user, group, tags, protocol, key };

// The kind a header cell names, compared after trimming, dropping leading U+FEFF, lower-casing
// and keeping only letters and digits ("Host name", "IP address", "Ім'я", "SSH-key"); none
// for a column that is ignored.
std::optional<ColumnKind> header_kind(std::string_view cell);

// At most this many candidates come from one table; the rows after them are not read.
inline constexpr std::size_t kMaxTableCandidates = 100'000;

// The candidates of a decoded table, in row order and never empty, or the reason there are
// none: an empty table, a header without an address column, or no usable row. Rows without a
// usable address or with a protocol other than SSH or telnet are skipped. The key column's
// path is tested for existence now.
std::expected<std::vector<Candidate>, std::string> parse_host_table(std::string_view text);

}  // namespace zarn
