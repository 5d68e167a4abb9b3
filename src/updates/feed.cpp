/*
 * Decides from the feed's text whether a newer release is on offer, and from a signature's trusted
 * comment whether that release is what the feed claims. Both rest on one strict version
 * comparison, whose empty answer means "not a version" and must be kept apart from zero, "equal".
 * Failures come back as text, while a missing or unreadable date or note merely leaves its field
 * unset.
 */
#include "updates/feed.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace zarn {
namespace {

// The identifiers in `pre` are views into the parsed text, so that text must outlive this value.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;  // empty: a release
};

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Leading zeros are refused, so "0" passes and "01" does not. A value too large for 64 bits fails
// in from_chars instead of wrapping.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc{}) return std::nullopt;
  return v;
}

// Empty pieces are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty piece.
// The version parser relies on this to notice missing parts.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::optional<Version> parse_version(std::string_view s) {
  if (s.starts_with('v')) s.remove_prefix(1);
  // The build part goes before the dash is looked for, as it may hold a dash itself: "1.2.3+a-b"
  // is cut to "1.2.3" and stays a release.
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
  std::string_view pre;
  // Only the first dash splits, so "1.2.3-rc-1" has the pre-release "rc-1". A bare "1.2.3-" is
  // refused here, because an empty `pre` would later read as a release.
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    pre = s.substr(dash + 1);
    s = s.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  auto core = split(s, '.');
  if (core.size() != 3) return std::nullopt;
  auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
  if (!a || !b || !c) return std::nullopt;
  Version v{*a, *b, *c, {}};
  if (!pre.empty()) {
    v.pre = split(pre, '.');
    for (auto id : v.pre)
      if (id.empty()) return std::nullopt;
  }
  return v;
}

// Identifier precedence of pre-releases: numbers below words, numbers by value.
int compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // A release ranks above its own pre-releases: "1.2.3" against "1.2.3-rc.1" gives 1.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool na = all_digits(a[i]), nb = all_digits(b[i]);
    if (na && nb) {
      // Of two numbers without leading zeros the longer is the larger, so "9" sorts below "10".
      // Equal lengths fall through to the text comparison, and with no conversion there is no
      // overflow however long the digits are.
      if (a[i].size() != b[i].size()) return a[i].size() < b[i].size() ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    }
    if (int c = a[i].compare(b[i]); c != 0) return c < 0 ? -1 : 1;
  }
  // When the shared identifiers are equal, the longer list ranks higher: "rc" is below "rc.1".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::optional<int> two(std::string_view s, std::size_t at) {
  if (at + 2 > s.size() || !all_digits(s.substr(at, 2))) return std::nullopt;
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// A key that is missing, null or not a string reads as nothing, so a numeric "version" is reported
// as no version at all.
std::optional<std::string> optional_text(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  auto cmp = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : (x > y ? 1 : 0); };
  // The first part that differs decides, and by number: "1.2.0" against "1.10.0" ties on 1, then 2
  // < 10 gives -1.
  if (int c = cmp(va->major, vb->major)) return c;
  if (int c = cmp(va->minor, vb->minor)) return c;
  if (int c = cmp(va->patch, vb->patch)) return c;
  return compare_pre(va->pre, vb->pre);
}

// Reads by fixed positions, which the length test must guard first: the shortest accepted form,
// "2025-06-01T09:05:00Z", has 20 characters.
std::optional<std::string> feed_date_text(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  if (s.size() < 20 || !all_digits(s.substr(0, 4)) || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto month = two(s, 5), day = two(s, 8), hour = two(s, 11), minute = two(s, 14), second = two(s, 17);
  // A second of 60 is let through for leap seconds.
  if (!month || !day || !hour || !minute || !second || *month < 1 || *month > 12 || *day < 1 || *day > 31 ||
      *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  std::size_t at = 19;
  std::string frac;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') frac += s[at++];
    if (frac.empty() || frac.size() > 9) return std::nullopt;
  }
  while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
  // At least one digit remains: ".500" becomes "5", while ".000" and a missing fraction both
  // become "0".
  if (frac.empty()) frac = "0";
  std::string offset;
  auto rest = s.substr(at);
  if (rest == "Z" || rest == "z") {
    offset = "+00:00:00";
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    auto oh = two(rest, 1), om = two(rest, 4);
    if (!oh || !om || *oh > 23 || *om > 59) return std::nullopt;
    // The output offset carries seconds, so "+02:30" becomes "+02:30:00".
    offset = std::string(1, rest[0]) + std::string(rest.substr(1, 5)) + ":00";
  } else {
    return std::nullopt;
  }
  // The hour passes through a number to lose its leading zero, "09" to "9"; minutes and seconds
  // are copied with theirs.
  return std::string(s.substr(0, 10)) + " " + std::to_string(*hour) + ":" + std::string(s.substr(14, 2)) +
         ":" + std::string(s.substr(17, 2)) + "." + frac + " " + offset;
}

std::optional<std::string> signed_release_refusal(std::string_view comment, std::string_view version,
                                                  std::string_view current) {
  std::optional<std::string_view> signed_version, platform;
  for (auto field : split(comment, ' ')) {
    std::optional<std::string_view>* slot = nullptr;
    if (field.starts_with("version:")) slot = &signed_version;
    if (field.starts_with("platform:")) slot = &platform;
    // Unknown fields are skipped, so a comment may carry more than these two.
    if (!slot) continue;
    // A repeated field is refused even when both values agree; otherwise the later one would
    // silently replace the earlier.
    if (*slot)
      return "the package's signed comment names " + std::string(field.substr(0, field.find(':'))) + " twice";
    *slot = field.substr(field.find(':') + 1);
  }
  if (!signed_version) return "the package's signed comment names no version";
  // This compares text, not version order: "v1.2.0" and "1.2.0" rank equal in compare_versions but
  // do not match here.
  if (*signed_version != version)
    return "the package is signed as version " + std::string(*signed_version) + ", not " +
           std::string(version);
  if (!platform) return "the package's signed comment names no platform";
  if (*platform != kUpdatePlatform)
    return "the package is signed for " + std::string(*platform) + ", not " + std::string(kUpdatePlatform);
  auto newer = compare_versions(*signed_version, current);
  if (!newer) return "the signed version \"" + std::string(*signed_version) + "\" is not a version";
  if (*newer <= 0)
    return "the signed version " + std::string(*signed_version) + " is not newer than " +
           std::string(current);
  return std::nullopt;
}

std::expected<std::optional<FoundUpdate>, std::string> read_feed(std::string_view body,
                                                                 std::string_view current) {
  // The last argument turns exceptions off, so broken JSON arrives as a discarded value.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected("the update feed is not JSON");
  auto version = optional_text(doc, "version");
  if (!version) return std::unexpected("the update feed names no version");
  auto newer = compare_versions(*version, current);
  if (!newer) return std::unexpected("the update feed's version \"" + *version + "\" is not a version");
  // This comes before the platform lookup, so a feed with nothing newer is no error even if it
  // lacks a package for this platform.
  if (*newer <= 0) return std::optional<FoundUpdate>{};
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(kUpdatePlatform))
    return std::unexpected("the update feed has no package for " + std::string(kUpdatePlatform));
  // On a non-const document operator[] would insert a missing key, which the contains test above
  // rules out.
  const auto& entry = (*platforms)[std::string(kUpdatePlatform)];
  if (!entry.is_object()) return std::unexpected("the update feed's package entry is not an object");
  auto url = optional_text(entry, "url");
  auto signature = optional_text(entry, "signature");
  if (!url || !signature) return std::unexpected("the update feed's package has no address or signature");
  FoundUpdate found;
  found.version = *version;
  found.current = std::string(current);
  found.notes = optional_text(doc, "notes");
  if (auto date = optional_text(doc, "pub_date")) found.date = feed_date_text(*date);
  found.url = *url;
  found.signature = *signature;
  return found;
}

}  // namespace zarn
