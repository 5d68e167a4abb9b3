/*
 * Turns a log file into a sealed body and its description into a sealed meta, and opens both
 * again. On the way out the file is compressed, the result is sealed under a data key, and that
 * key travels inside the meta, itself sealed under the key a LogSealContext refers to. On the way
 * back the meta is opened first, since it yields the data key the body needs. Both directions must
 * build the same label from the same log id, or the seal does not open. Buffers with opened
 * content are zeroed on every return path.
 */
#include "vault/cloudlogs/cloud_log_seal.hpp"

#include <sodium.h>
#include <zlib.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "logs/log_store.hpp"
#include "platform/plain_files.hpp"
#include "util/strict_json.hpp"
#include "vault/crypto/crypto_labels.hpp"
#include "vault/vault_state.hpp"

namespace zarn {

namespace {

constexpr std::string_view kSealBodyNoKey = "Журнал пошкоджено або ключ не підходить";
constexpr std::string_view kSealBodyDamaged = "Журнал пошкоджено";

constexpr std::size_t kSealReadPiece = 65536;
constexpr std::size_t kSealZBuffer = 32768;
constexpr int kSealLevel = 6;
// windowBits 15 plus 16: the gzip container, and on inflate nothing else (no zlib, no raw).
constexpr int kSealGzipBits = 15 + 16;
constexpr int kSealMemLevel = 8;

// Wipes a byte buffer however the scope is left.
template <typename Bytes>
class SealWipe {
 public:
  // Keeps a reference, so it has to be declared after the buffer it wipes: locals go in reverse
  // order, and the buffer must still exist when the destructor runs. The size is read at that
  // moment, not here.
  explicit SealWipe(Bytes& bytes) : bytes_(bytes) {}
  SealWipe(const SealWipe&) = delete;
  SealWipe& operator=(const SealWipe&) = delete;
  ~SealWipe() {
    if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
  }

 private:
  Bytes& bytes_;
};

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> seal_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::optional<std::string> seal_required_text(const json_strict::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing key and a number that signed_int refuses give the same empty result, which rejects the
// whole meta.
std::optional<std::int64_t> seal_required_i64(const json_strict::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  auto got = json_strict::signed_int(*it);
  if (!got) return std::nullopt;
  return *got;
}

// Reads every required field before judging any, then fills the Meta; one bad field means no Meta
// at all, never a half-filled one.
std::optional<Meta> seal_meta_read(const json_strict::json& value) {
  if (!value.is_object()) return std::nullopt;
  Meta meta;
  auto dek = seal_required_text(value, "dek");
  auto host = seal_required_text(value, "host");
  auto host_id = seal_required_text(value, "host_id");
  auto kind = seal_required_text(value, "kind");
  auto started = seal_required_i64(value, "started");
  auto ended = seal_required_i64(value, "ended");
  auto bytes_at = value.find("bytes");
  // Moved into `meta` before the check below, so that when another field is missing the destructor
  // of Meta still zeroes the data key.
  if (dek) meta.dek = std::move(*dek);
  if (!dek || !host || !host_id || !kind || !started || !ended || bytes_at == value.end())
    return std::nullopt;
  auto bytes = json_strict::unsigned_int(*bytes_at, std::numeric_limits<std::uint64_t>::max(), "u64");
  if (!bytes) return std::nullopt;
  meta.host = std::move(*host);
  meta.host_id = std::move(*host_id);
  meta.kind = std::move(*kind);
  meta.started = *started;
  meta.ended = *ended;
  meta.bytes = *bytes;
  auto who = value.find("who");
  // An absent `who` and a null one both mean none, but a `who` that is there and cannot be read
  // rejects the meta.
  if (who != value.end() && !who->is_null()) {
    meta.who = log_who_read(*who);
    if (!meta.who) return std::nullopt;
  }
  return meta;
}

}  // namespace

Meta::~Meta() {
  if (!dek.empty()) sodium_memzero(dek.data(), dek.size());
}

// The empty team id is what makes meta_label choose the personal form; the version 0 is not used
// there. The context refers to the key inside `vault`, so `vault` must outlive it.
LogSealContext LogSealContext::personal(const VaultKeys& vault) {
  return LogSealContext{vault.vault_key, std::nullopt, vault.account_id, 0};
}

LogSealContext LogSealContext::team(std::string team_id, std::int64_t key_version, const Key32& key) {
  return LogSealContext{key, std::move(team_id), {}, key_version};
}

// For team "t1", log "a" and version 3 the label is the team prefix followed by "t1:a:3"; for
// account "u1" it is the personal prefix followed by "u1:a". Changing the form would leave metas
// sealed earlier unable to open.
std::string LogSealContext::meta_label(std::string_view log_id) const {
  if (team_id)
    return std::string(labels::kTeamLogMeta) + *team_id + ":" + std::string(log_id) + ":" +
           std::to_string(key_version);
  return std::string(labels::kLogMeta) + account_id + ":" + std::string(log_id);
}

// Names neither team nor key version, so a body stays valid when its meta is sealed again under
// another key.
std::string cloud_log_body_label(std::string_view log_id) {
  return std::string(labels::kLogBody) + std::string(log_id);
}

std::vector<std::uint8_t> cloud_log_meta_seal(const LogSealContext& ctx, std::string_view log_id,
                                              const Meta& meta) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["dek"] = meta.dek;
  object["host"] = meta.host;
  object["host_id"] = meta.host_id;
  object["kind"] = meta.kind;
  object["started"] = meta.started;
  object["ended"] = meta.ended;
  object["bytes"] = meta.bytes;
  log_who_serialize(object, meta.who);
  // A text that is no UTF-8 is written with replacements rather than thrown at the caller.
  std::string text = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The JSON object holds its own copy of the data key, apart from `text`, so each is wiped by
  // itself.
  json_strict::wipe_texts(object);
  SealWipe wipe(text);
  return aead_seal(ctx.key, seal_bytes(text), ctx.meta_label(log_id));
}

std::optional<Meta> cloud_log_meta_open(const LogSealContext& ctx, std::string_view log_id,
                                        std::span<const std::uint8_t> sealed) {
  auto opened = aead_open(ctx.key, sealed, ctx.meta_label(log_id));
  if (!opened) return std::nullopt;
  SealWipe wipe(*opened);
  auto value =
      json_strict::parse(std::string_view(reinterpret_cast<const char*>(opened->data()), opened->size()));
  if (!value) return std::nullopt;
  auto meta = seal_meta_read(*value);
  // The fields were copied out of the parsed value, so it can be wiped whether or not the read
  // succeeded.
  json_strict::wipe_texts(*value);
  return meta;
}

std::expected<std::vector<std::uint8_t>, GzipFail> cloud_log_gzip_file(const std::filesystem::path& file,
                                                                       std::size_t max_output) {
  auto in = platform::PlainFile::open_read(file);
  if (!in) return std::unexpected(GzipFail::unreadable);

  z_stream z{};
  if (deflateInit2(&z, kSealLevel, Z_DEFLATED, kSealGzipBits, kSealMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(GzipFail::unreadable);
  // Frees the deflate state on every return below, the early ones included.
  struct End {
    z_stream& z;
    ~End() { deflateEnd(&z); }
  } end{z};
  // zlib would name this system (3); the stream says "unknown" (255) and no time, so every
  // device writes the same header.
  gz_header header{};
  header.os = 255;
  // zlib keeps the pointer and writes the header during later deflate calls, so `header` must live
  // through the loop and be set before the first call.
  if (deflateSetHeader(&z, &header) != Z_OK) return std::unexpected(GzipFail::unreadable);

  std::vector<std::uint8_t> out;
  std::vector<char> piece(kSealReadPiece);
  std::array<std::uint8_t, kSealZBuffer> buffer;
  bool at_end = false;
  while (!at_end) {
    auto n = in->read(piece);
    if (!n) return std::unexpected(GzipFail::unreadable);
    // A read of zero bytes is the end, and that round feeds no input but finishes the stream. An
    // empty file therefore still gives a complete gzip stream.
    at_end = *n == 0;
    z.next_in = reinterpret_cast<Bytef*>(piece.data());
    z.avail_in = static_cast<uInt>(*n);
    const int flush = at_end ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      // Z_BUF_ERROR is let through: it only says that nothing could be done, as when the round
      // before filled the buffer exactly.
      if (rc == Z_STREAM_ERROR) return std::unexpected(GzipFail::unreadable);
      const std::size_t made = buffer.size() - z.avail_out;
      // Checked before the append, so `out` never grows past the limit; a stream of exactly
      // `max_output` bytes still passes.
      if (out.size() + made > max_output) return std::unexpected(GzipFail::too_large);
      out.insert(out.end(), buffer.data(), buffer.data() + made);
    } while (z.avail_out == 0 || (at_end && rc != Z_STREAM_END));
  }
  return out;
}

std::vector<std::uint8_t> cloud_log_body_seal(const Key32& dek, std::string_view log_id,
                                              std::span<const std::uint8_t> compressed) {
  return aead_seal(dek, compressed, cloud_log_body_label(log_id));
}

std::expected<std::string, std::string> cloud_log_body_open(std::string_view log_id, const Key32& dek,
                                                            std::span<const std::uint8_t> sealed,
                                                            std::size_t cap) {
  auto opened = aead_open(dek, sealed, cloud_log_body_label(log_id));
  // A wrong data key, changed bytes and the id of another log all end here and cannot be told
  // apart, hence a text that names both causes.
  if (!opened) return std::unexpected(std::string(kSealBodyNoKey));
  SealWipe wipe(*opened);

  z_stream z{};
  if (inflateInit2(&z, kSealGzipBits) != Z_OK) return std::unexpected(std::string(kSealBodyDamaged));
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  // Views the opened bytes without copying them. `end` is declared after `wipe`, so inflate is
  // shut down before the bytes it reads from are zeroed.
  std::span<std::uint8_t> rest(*opened);
  // zlib counts its input in 32 bits: a body is handed over in pieces.
  const auto feed = [&] {
    // Refills only once zlib has taken the whole last piece, or unread input would be lost. A body
    // of 150000 bytes goes in as 65536, 65536 and 18928.
    if (z.avail_in != 0 || rest.empty()) return;
    const std::size_t n = std::min<std::size_t>(rest.size(), kSealReadPiece);
    z.next_in = rest.data();
    z.avail_in = static_cast<uInt>(n);
    rest = rest.subspan(n);
  };

  std::string text;
  std::array<char, kSealZBuffer> buffer;
  for (;;) {
    feed();
    // Past the cap one byte more is asked for, only to learn whether the stream goes on.
    const std::size_t room = text.size() < cap ? std::min(buffer.size(), cap - text.size()) : 1;
    z.next_out = reinterpret_cast<Bytef*>(buffer.data());
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = room - z.avail_out;
    // The extra byte is never appended. When none came out, the loop goes on to the end of the
    // stream, so a text of exactly `cap` bytes still has its ending checked.
    if (text.size() >= cap) {
      if (made > 0) return text;  // more than the cap: the text is cut there
    } else {
      text.append(buffer.data(), made);
    }
    if (rc == Z_STREAM_END) {
      // Anything after the one stream is no part of it.
      if (z.avail_in != 0 || !rest.empty()) return std::unexpected(std::string(kSealBodyDamaged));
      return text;
    }
    // zlib compares the CRC-32 and length before it reports the end of the stream, so a mismatch
    // arrives here as an error.
    if (rc != Z_OK) return std::unexpected(std::string(kSealBodyDamaged));
    // All input taken and nothing more to write: the stream stops short.
    if (z.avail_in == 0 && rest.empty() && made == 0) return std::unexpected(std::string(kSealBodyDamaged));
  }
}

}  // namespace zarn
