/*
 * Writes items as compact JSON text and derives keyed hashes and field fingerprints from such
 * text. JSON trees and payload records share the same low-level writers, which add to the output
 * through append_wiping so that a buffer that grows wipes its old block. item_text gives the text
 * of a whole item, while item_audit_record hashes it field by field for audit_changed_fields to
 * compare. Stored hashes are held against fresh ones, so altering a single byte of what the
 * writers produce makes untouched content look edited.
 */
#include "vault/engine/sync_plain.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <utility>
#include <variant>

#include "util/secret_text.hpp"
#include "util/strict_json.hpp"
#include "vault/engine/detail/format.hpp"

namespace zarn {
namespace {

// Grows by doubling into a fresh buffer and wipes the old one: the text may hold a password.
void append_wiping(std::string& out, std::string_view s) {
  // The string's own growth would free the old block with the text still in it, so the copy and
  // the wipe happen here. The new capacity is the largest of twice the old one, the exact need and
  // 256: with 500 bytes in a capacity of 512, adding 20 gives 1024. `s` must not point into `out`,
  // whose old bytes are wiped before the final append.
  if (out.size() + s.size() > out.capacity()) {
    std::string bigger;
    bigger.reserve(std::max<std::size_t>({out.capacity() * 2, out.size() + s.size(), 256}));
    bigger.append(out);
    secret_wipe(out);
    out.swap(bigger);
  }
  out.append(s);
}

void append_wiping(std::string& out, char c) {
  // Only a full buffer needs the wiping route; with room left, push_back does not reallocate.
  if (out.size() == out.capacity()) return append_wiping(out, std::string_view(&c, 1));
  out.push_back(c);
}

// The length of the well-formed UTF-8 sequence at `s[i]`, or how many bytes form its longest
// invalid start (at least 1), as a negative number: the bytes after it are read again.
std::ptrdiff_t utf8_sequence(std::string_view s, std::size_t i) {
  // The first byte fixes the length. After E0, ED, F0 and F4 the second byte has a narrower range,
  // which shuts out overlong forms, surrogates and values above U+10FFFF. Stray continuation
  // bytes, C0, C1 and F5 to FF end at -1; an ASCII byte would too, so the caller must only ask
  // about bytes from 0x80 up.
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the first continuation byte
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return -1;
  }
  // `k` counts the bytes that fitted before the text ended or a wrong byte came. For E2 82 41 the
  // loop stops at k = 2 and returns -2: one replacement stands for E2 82, and 41 is read again as
  // `A`.
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -static_cast<std::ptrdiff_t>(k);
    const auto c = static_cast<unsigned char>(s[i + k]);
    const bool in = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!in) return -static_cast<std::ptrdiff_t>(k);
  }
  return static_cast<std::ptrdiff_t>(need + 1);
}

template <typename Integer>
void append_integer(std::string& out, Integer v) {
  // The longest 64-bit values, signed or unsigned, take 20 characters, so to_chars cannot run out
  // of room and its error code needs no check.
  char digits[24];
  const auto put = std::to_chars(digits, std::end(digits), v);
  append_wiping(out, std::string_view(digits, static_cast<std::size_t>(put.ptr - digits)));
}

// Walks the text once and copies stretches that need no change in one piece: `i` runs ahead, and
// flush writes what lies between `plain_from` and the byte that has to be replaced. Valid
// multi-byte sequences and 0x7F pass through unescaped.
void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  append_wiping(out, '"');
  std::size_t plain_from = 0;  // bytes since here go out as they are
  auto flush = [&](std::size_t to) {
    if (to > plain_from) append_wiping(out, s.substr(plain_from, to - plain_from));
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const auto n = utf8_sequence(s, i);
      if (n > 0) {
        i += static_cast<std::size_t>(n);
        continue;
      }
      // The pending stretch must go out before the replacement to keep the order; `plain_from`
      // then jumps past the bad bytes so that they are not copied.
      flush(i);
      append_wiping(out, "\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
      plain_from = i;
      continue;
    }
    if (b >= 0x20 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    flush(i);
    switch (b) {
      case '"':
        append_wiping(out, "\\\"");
        break;
      case '\\':
        append_wiping(out, "\\\\");
        break;
      case '\b':
        append_wiping(out, "\\b");
        break;
      case '\t':
        append_wiping(out, "\\t");
        break;
      case '\n':
        append_wiping(out, "\\n");
        break;
      case '\f':
        append_wiping(out, "\\f");
        break;
      case '\r':
        append_wiping(out, "\\r");
        break;
      default: {
        const char u[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
        append_wiping(out, std::string_view(u, sizeof u));
      }
    }
    plain_from = ++i;
  }
  flush(s.size());
  append_wiping(out, '"');
}

// Recurses through the tree and hands `sorted` down, so it also reaches objects that sit inside
// arrays.
template <typename Json>
void append_value(std::string& out, const Json& v, bool sorted) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      append_wiping(out, "null");
      return;
    case nlohmann::json::value_t::boolean:
      append_wiping(out, v.template get<bool>() ? "true" : "false");
      return;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      // Numbers above the signed 64-bit maximum exist only in the unsigned form; read as signed
      // they would come out negative.
      if (v.is_number_unsigned())
        append_integer(out, v.template get<std::uint64_t>());
      else
        append_integer(out, v.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::string:
      append_string(out, v.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      append_wiping(out, '[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) append_wiping(out, ',');
        first = false;
        append_value(out, e, sorted);
      }
      append_wiping(out, ']');
      return;
    }
    case nlohmann::json::value_t::object: {
      append_wiping(out, '{');
      bool first = true;
      auto member = [&](const std::string& key, const Json& value) {
        if (!first) append_wiping(out, ',');
        first = false;
        append_string(out, key);
        append_wiping(out, ':');
        append_value(out, value, sorted);
      };
      if (!sorted) {
        for (auto it = v.begin(); it != v.end(); ++it) member(it.key(), it.value());
      } else {
        // Sorts pointers to the members, so no value, which may be a secret, is copied. They point
        // into `v`, which must stay unchanged until the loop below is done.
        std::vector<std::pair<const std::string*, const Json*>> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
        // std::string compares bytes as unsigned, so `B` sorts before `a`, and non-ASCII names
        // after both.
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
        for (const auto& [key, value] : members) member(*key, *value);
      }
      append_wiping(out, '}');
      return;
    }
    default:
      // Floats (only in the synced settings) hold no secret: the library's shortest form.
      append_wiping(out, v.dump());
      return;
  }
}

// One payload field's value; nested records with `sorted` keys at every depth.
void append_field_value(std::string& out, const PayloadValue& value, bool sorted) {
  // The variant's type picks the writer at compile time. The last branch takes whatever has no
  // branch of its own and dereferences it as a JSON tree, so a new alternative in PayloadValue
  // lands there unless it is given one.
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string_view>) {
          append_string(out, v);
        } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
          append_wiping(out, "null");
        } else if constexpr (std::is_same_v<V, bool>) {
          append_wiping(out, v ? "true" : "false");
        } else if constexpr (std::is_same_v<V, std::uint64_t> || std::is_same_v<V, std::int64_t>) {
          append_integer(out, v);
        } else if constexpr (std::is_same_v<V, const std::vector<std::string>*>) {
          // A list keeps its order even with `sorted`, so reordering its entries counts as a
          // change.
          append_wiping(out, '[');
          for (std::size_t i = 0; i < v->size(); ++i) {
            if (i) append_wiping(out, ',');
            append_string(out, (*v)[i]);
          }
          append_wiping(out, ']');
        } else {
          append_value(out, *v, sorted);
        }
      },
      value);
}

}  // namespace

void canonical_json_append(std::string& out, const ordered_json& v, bool sorted) {
  append_value(out, v, sorted);
}
// This type already stores its keys in ascending order, so `sorted` does not alter the text here,
// unlike in the overload above.
void canonical_json_append(std::string& out, const nlohmann::json& v, bool sorted) {
  append_value(out, v, sorted);
}

// OpenSSL's low-level SHA-256 runs on the CPU's SHA instructions and its context is a plain
// struct; the scan hashes about ten short messages per team item, where libsodium's portable
// SHA-256 and OpenSSL's allocating EVP copies each cost several times more.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

ItemHasher::ItemHasher(const DerivationKey& hash_key) {
  // HMAC fills the key up with zeros to SHA-256's 64-byte block. A longer key is not hashed down
  // first, so the copy below relies on the key being no longer than one block.
  constexpr std::size_t kBlock = 64;
  std::array<unsigned char, kBlock> pad{};
  const auto key = hash_key.span();
  std::copy(key.begin(), key.end(), pad.begin());
  for (auto& b : pad) b ^= 0x36;
  SHA256_Init(&inner_);
  SHA256_Update(&inner_, pad.data(), pad.size());
  // Takes the inner pad off and puts the outer one on in a single step: a key byte 0x01 was 0x37
  // after the first loop and is 0x5d after this one.
  for (auto& b : pad) b ^= 0x36 ^ 0x5c;
  SHA256_Init(&outer_);
  SHA256_Update(&outer_, pad.data(), pad.size());
  OPENSSL_cleanse(pad.data(), pad.size());
}

// The two states together are enough to compute MACs without the key, so they are erased like the
// key itself.
ItemHasher::~ItemHasher() {
  OPENSSL_cleanse(&inner_, sizeof inner_);
  OPENSSL_cleanse(&outer_, sizeof outer_);
}

std::array<std::uint8_t, 32> ItemHasher::mac(std::string_view bytes) const {
  std::array<std::uint8_t, 32> out{};
  // Works on a copy, so the keyed states stay ready for the next message. The inner digest passes
  // through `out` into the outer hash and is then overwritten by the final MAC.
  SHA256_CTX state = inner_;
  SHA256_Update(&state, bytes.data(), bytes.size());
  SHA256_Final(out.data(), &state);
  state = outer_;
  SHA256_Update(&state, out.data(), out.size());
  SHA256_Final(out.data(), &state);
  OPENSSL_cleanse(&state, sizeof state);
  return out;
}

#pragma GCC diagnostic pop

std::string item_hash(const ItemHasher& hasher, std::string_view bytes) {
  return engine_detail::hex_lower(hasher.mac(bytes));
}

std::string item_display_name(const ItemData& item) {
  // There is one overload per payload type and no catch-all, so a new type in the variant does not
  // compile until it is given a name here.
  struct Name {
    std::string operator()(const TunnelData& t) const { return t.name; }
    std::string operator()(const SnippetData& s) const { return s.name; }
    std::string operator()(const GroupData& g) const { return g.name; }
    std::string operator()(const HostData& h) const { return h.name; }
    std::string operator()(const KnownHostData& k) const {
      return "[" + k.host + "]:" + std::to_string(k.port);
    }
    std::string operator()(const SettingsData&) const { return {}; }
    std::string operator()(const NoteData& n) const { return n.title; }
    std::string operator()(const VariableData& v) const { return v.name; }
    std::string operator()(const HostCaData& c) const { return c.patterns; }
  };
  return std::visit(Name{}, item.data);
}

// Writes the keys in the fixed order kind, data, modified_at. Without a time the last key is
// absent rather than null; with 5 the text ends in `,"modified_at":5}`. The result is plaintext,
// secrets included, and wiping it is up to the caller.
std::string item_text(const ItemData& item, std::optional<std::int64_t> modified_at) {
  std::string out;
  out.reserve(512);
  append_wiping(out, "{\"kind\":");
  append_string(out, to_text(item.kind()));
  append_wiping(out, ",\"data\":");
  if (const auto* settings = std::get_if<SettingsData>(&item.data)) {
    // Its objects keep their keys sorted already.
    canonical_json_append(out, settings->value);
  } else {
    append_wiping(out, '{');
    bool first = true;
    // The order in which payload_fields calls back becomes the key order of the text, so
    // rearranging fields there changes the bytes and every hash taken of them.
    payload_fields(item.data, [&](std::string_view key, const PayloadValue& value) {
      if (!first) append_wiping(out, ',');
      first = false;
      append_string(out, key);
      append_wiping(out, ':');
      append_field_value(out, value, false);
    });
    append_wiping(out, '}');
  }
  if (modified_at) {
    append_wiping(out, ",\"modified_at\":");
    append_integer(out, *modified_at);
  }
  append_wiping(out, '}');
  return out;
}

AuditRecord item_audit_record(const ItemHasher& hasher, const ItemData& item) {
  AuditRecord record{item_display_name(item), {}};
  std::string input;
  input.reserve(256);
  auto fingerprint = [&](std::string_view key, auto&& write_value) {
    // What the buffer held beyond this size was wiped when it was written.
    OPENSSL_cleanse(input.data(), input.size());
    input.clear();
    append_wiping(input, key);
    // Marks where the name ends. Without it a field `port` with value 22 and a field `port2` with
    // value 2 would both hash `port22`.
    append_wiping(input, '\0');
    write_value();
    const auto mac = hasher.mac(input);
    record.fields.emplace(std::string(key), engine_detail::hex_lower(std::span(mac).first(8)));
  };
  // Settings are split by their top-level keys, each hashed with its whole subtree, so a change
  // deep inside is reported under the top-level name.
  if (const auto* settings = std::get_if<SettingsData>(&item.data)) {
    if (settings->value.is_object())
      for (auto it = settings->value.begin(); it != settings->value.end(); ++it)
        fingerprint(it.key(), [&] { canonical_json_append(input, it.value(), true); });
  } else {
    payload_fields(item.data, [&](std::string_view key, const PayloadValue& value) {
      fingerprint(key, [&] { append_field_value(input, value, true); });
    });
  }
  // The text of the last field is still in the buffer, as the lambda wipes only what an earlier
  // call left.
  secret_wipe(input);
  return record;
}

// Walks both maps side by side, relying on their shared ascending order: the smaller name is
// missing from the other side, and equal names are compared by fingerprint. Stored a=1, b=2
// against current b=3, c=4 gives a, b, c; had b been equal, only a and c.
std::vector<std::string> audit_changed_fields(const AuditRecord& stored, const AuditRecord& current) {
  std::vector<std::string> changed;
  auto a = stored.fields.begin();
  auto b = current.fields.begin();
  while (a != stored.fields.end() || b != current.fields.end()) {
    // The end checks come before the names are read, so neither iterator is dereferenced past its
    // map.
    if (b == current.fields.end() || (a != stored.fields.end() && a->first < b->first)) {
      changed.push_back((a++)->first);
    } else if (a == stored.fields.end() || b->first < a->first) {
      changed.push_back((b++)->first);
    } else {
      if (a->second != b->second) changed.push_back(a->first);
      ++a, ++b;
    }
  }
  return changed;
}

}  // namespace zarn
