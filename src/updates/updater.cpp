#include "updates/updater.hpp"

#include "net/https_get.hpp"
#include "updates/minisign.hpp"

namespace zarn {
namespace {

// The feed is unsigned: a release is offered and fetched only as what its signature's trusted
// comment, by the build's key, says it is.
std::optional<std::string> unsigned_claim(const MinisignKey& key, const FoundUpdate& update) {
  std::string comment;
  if (auto bad = minisign_trusted_comment(key, update.signature, comment))
    return std::string(minisign_error_text(*bad));
  return signed_release_refusal(comment, update.version, update.current);
}

}  // namespace

std::expected<std::optional<FoundUpdate>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                        const std::string& current) {
  if (settings.feed.empty()) return std::optional<FoundUpdate>{};
  // A release this build could never verify is no release to offer.
  auto key = minisign_read_key(settings.pubkey);
  if (!key) return std::unexpected("this build has no valid update signing key");
  auto body = https_fetch(settings.feed, settings.ca_file, kMaxFeedBytes);
  if (!body) return std::unexpected(body.error());
  auto found = read_feed(*body, current);
  if (found && *found)
    if (auto refused = unsigned_claim(*key, **found)) return std::unexpected(std::move(*refused));
  return found;
}

std::expected<std::vector<unsigned char>, std::string> download_update(const UpdaterSettings& settings,
                                                                       const FoundUpdate& update,
                                                                       const DownloadEvents& events) {
  auto key = minisign_read_key(settings.pubkey);
  if (!key) return std::unexpected("this build has no valid update signing key");
  // A signature that cannot vouch for this release fails before anything is downloaded.
  if (auto refused = unsigned_claim(*key, update)) return std::unexpected(std::move(*refused));
  std::vector<unsigned char> package;
  HttpsGet request{update.url, settings.ca_file, kMaxPackageBytes,
                   [&](std::span<const unsigned char> chunk, std::optional<std::uint64_t> total) {
                     package.insert(package.end(), chunk.begin(), chunk.end());
                     if (events.chunk) events.chunk(chunk.size(), total);
                     return true;
                   }};
  if (auto got = https_get(request); !got) return std::unexpected(got.error());
  if (events.finished) events.finished();
  if (auto bad = minisign_verify(*key, update.signature, package))
    return std::unexpected(std::string(minisign_error_text(*bad)));
  return package;
}

}  // namespace zarn
