// The update check and download around the feed: the check fetches the feed and keeps a newer
// release; the download fetches its package into memory and answers it only once its minisign
// signature, by the build's key, matches the exact bytes received.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updates/feed.hpp"

namespace zarn {

struct UpdaterSettings {
  std::string feed;     // empty: this build has no feed, so there is never an update
  std::string pubkey;   // the minisign public key of the build
  std::string ca_file;  // empty: the system's CA store
};

// Placed only by test programs: the CA that the HTTPS stand-in's certificate chains to.
struct UpdateTestTrust {
  std::string ca_file;
};

inline constexpr std::uint64_t kMaxFeedBytes = 1 << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

std::expected<std::optional<FoundUpdate>, std::string> check_for_update(const UpdaterSettings& settings,
                                                                        const std::string& current);

struct DownloadEvents {
  std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)> chunk;
  std::function<void()> finished;  // once, after the last chunk, before the check
};

// The verified package; every failure (transfer, status, signature) is a text.
std::expected<std::vector<unsigned char>, std::string> download_update(const UpdaterSettings& settings,
                                                                       const FoundUpdate& update,
                                                                       const DownloadEvents& events);

}  // namespace zarn
