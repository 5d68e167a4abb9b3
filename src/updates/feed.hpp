// The update feed: a JSON document naming the newest release and, per platform, where its
// package lies and its minisign signature:
//   {"version": "0.3.0", "notes": "…", "pub_date": "2025-06-01T09:05:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
// The signature is the text of the .minisig file, or that text in Base64. The feed itself is not
// signed: what a release is comes from the signature's trusted comment, fields "name:value"
// apart by spaces, among them "version:0.3.0 platform:linux-x86_64".
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/guarded.hpp"

namespace zarn {

inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// A release newer than the running program, as the last check found it.
struct FoundUpdate {
  std::string version;
  std::string current;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // already in the form the page shows
  std::string url;
  std::string signature;
};

// The update found by the last check; empty until one is found. A managed state.
struct UpdateState {
  Guarded<std::shared_ptr<const FoundUpdate>> found;
};

// Semantic versions ("1.2.3", "1.2.3-rc.1", "+build" ignored; a leading "v" allowed);
// nothing for a text that is not one. Negative, zero or positive as a is older, equal, newer.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// An RFC 3339 time as "2025-06-01 9:05:00.0 +00:00:00"; nothing when it is not one.
std::optional<std::string> feed_date_text(std::string_view rfc3339);

// Nothing when a trusted comment names exactly `version`, once, for this platform, and that
// version is newer than `current`; else the text for the page.
std::optional<std::string> signed_release_refusal(std::string_view comment, std::string_view version,
                                                  std::string_view current);

// The feed's release when it is newer than `current`, nothing when it is not; the failure is
// a text for the page.
std::expected<std::optional<FoundUpdate>, std::string> read_feed(std::string_view body,
                                                                 std::string_view current);

}  // namespace zarn
