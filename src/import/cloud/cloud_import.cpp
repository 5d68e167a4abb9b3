/*
 * Reads the credentials of a cloud import from JSON, sends them to the matching provider's listing
 * and turns failures into text for the user. `cloud_dispatch` is the way in: it checks the token,
 * creates one client and passes it to the provider, whose candidates or error text it returns
 * unchanged. The remaining functions are stateless helpers for listings: a checked GET, list and
 * link parsing, query encoding and the merging of results from several scopes.
 * `mark_cloud_duplicates` is a separate step on a finished list.
 */
#include "import/cloud/cloud_import.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "import/cloud/aws_ec2.hpp"
#include "import/cloud/azure.hpp"
#include "import/cloud/digitalocean.hpp"
#include "import/cloud/gcp.hpp"
#include "import/cloud/hetzner.hpp"
#include "import/import_text.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace zarn {
namespace {

namespace js = json_strict;

// The names accepted in the "provider" field, compared exactly, so "AWS" is unknown. A new
// provider also needs a case in `display_name` and `cloud_dispatch` and a place in the
// `unknown_variant` list.
constexpr std::array<std::pair<std::string_view, CloudProvider>, 5> kProviders{{
    {"hetzner", CloudProvider::hetzner},
    {"digitalocean", CloudProvider::digitalocean},
    {"aws", CloudProvider::aws},
    {"gcp", CloudProvider::gcp},
    {"azure", CloudProvider::azure},
}};

std::string_view display_name(CloudProvider p) {
  switch (p) {
    case CloudProvider::hetzner:
      return "Hetzner";
    case CloudProvider::digitalocean:
      return "DigitalOcean";
    case CloudProvider::aws:
      return "AWS";
    case CloudProvider::gcp:
      return "Google Cloud";
    case CloudProvider::azure:
      return "Azure";
  }
  return "";
}

std::string with_field(std::string_view name, const std::string& why) {
  return std::string(name) + ": " + why;
}

}  // namespace

// Stops at the first problem, in the order the fields are read below. Complaints about a field's
// value are prefixed with its name through `with_field`.
std::expected<CloudCreds, std::string> cloud_creds_from_json(const nlohmann::json& v) {
  auto r = js::Record::of(v, "struct CloudCreds",
                          {"provider", "token", "key_id", "session_token", "regions", "project"});
  if (!r) return std::unexpected(r.error());
  // Provider and token are required, so an array such as ["aws"] is refused for its length before
  // any field is read.
  if (v.is_array() && v.size() < 2)
    return std::unexpected(js::invalid_length(v.size(), "struct CloudCreds with 6 elements"));
  CloudCreds c;
  auto provider = r->required("provider");
  if (!provider) return std::unexpected(provider.error());
  if (!(*provider)->is_string())
    return std::unexpected(with_field("provider", js::invalid_type(**provider, "enum CloudProvider")));
  const std::string& name = (*provider)->get_ref<const std::string&>();
  const auto known = std::ranges::find(kProviders, std::string_view(name),
                                       &std::pair<std::string_view, CloudProvider>::first);
  if (known == kProviders.end())
    return std::unexpected(with_field(
        "provider", js::unknown_variant(name, {"hetzner", "digitalocean", "aws", "gcp", "azure"})));
  c.provider = known->second;
  auto token = r->required("token");
  if (!token) return std::unexpected(token.error());
  auto token_text = js::text(**token);
  if (!token_text) return std::unexpected(with_field("token", token_text.error()));
  c.token = std::move(*token_text);
  for (auto [key, out] : {std::pair{"key_id", &c.key_id}, {"regions", &c.regions}, {"project", &c.project}})
    if (auto e = js::field(*r, key, *out, js::text)) return std::unexpected(with_field(key, *e));
  // Stays unset when the record has no entry for it, which keeps "not given" apart from an empty
  // string.
  if (const nlohmann::json* s = r->get("session_token")) {
    auto got = js::text(*s);
    if (!got) return std::unexpected(with_field("session_token", got.error()));
    c.session_token = std::move(*got);
  }
  return c;
}

CloudEndpoints public_cloud_endpoints() {
  return {
      .hetzner = "https://api.hetzner.cloud",
      .digitalocean = std::string(kDigitalOceanOrigin),
      .gcp_compute = "https://compute.googleapis.com",
      .gcp_resource_manager = "https://cloudresourcemanager.googleapis.com",
      .azure = std::string(kAzureOrigin),
      .aws = std::nullopt,
  };
}

// A refused token and a rate limit get advice of their own; any other status is shown as its
// number, so 500 ends the text with "500".
std::string cloud_status_error_text(std::string_view provider, long status) {
  const std::string p(provider);
  if (status == 401 || status == 403) return p + ": токен не підходить або не має прав на читання";
  if (status == 429) return p + ": забагато запитів — спробуйте за хвилину";
  return p + ": сервер відповів " + std::to_string(status);
}

std::string cloud_transport_error_text(std::string_view provider, const CloudTransportError& error) {
  const std::string p(provider);
  switch (error.kind) {
    case CloudTransportError::Kind::timeout:
      return p + ": немає відповіді — перевірте з'єднання з інтернетом";
    case CloudTransportError::Kind::undecodable:
      return p + ": незрозуміла відповідь сервера";
    case CloudTransportError::Kind::offline:
      return p + ": немає зв'язку з інтернетом — перевірте мережу й спробуйте ще раз";
    case CloudTransportError::Kind::other:
      break;
  }
  // Only `other` shows the client's own text; the kinds above have a fixed sentence and drop it.
  return p + ": не вдалося з'єднатися (" + error.text + ")";
}

std::expected<std::string, std::string> cloud_get(CloudClient& client, std::string_view provider,
                                                  const std::string& url, const std::string& token) {
  auto reply = client.get_bearer(url, token);
  if (!reply) return std::unexpected(cloud_transport_error_text(provider, reply.error()));
  // A failed status arrives as a normal reply with an empty body, so without this test it would be
  // passed on as an empty page.
  if (reply->status < 200 || reply->status > 299)
    return std::unexpected(cloud_status_error_text(provider, reply->status));
  return std::move(reply->body);
}

std::vector<std::string> cloud_list_parse(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is closed without a trailing separator. "a,
  // b,,b;a" gives a, b, a: the second "b" repeats its neighbour, while the last "a" does not.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',' && text[i] != ' ' && text[i] != ';' && text[i] != '\n') continue;
    std::string piece = trim(text.substr(start, i - start));
    start = i + 1;
    if (piece.empty() || (!out.empty() && out.back() == piece)) continue;
    out.push_back(std::move(piece));
  }
  return out;
}

// When not strict, a failure beside a success is dropped without a word: failure A, three
// candidates, failure B gives the three candidates, while A and B alone give A's message. A scope
// that succeeds with no candidates still counts as a success, and no scopes at all give an empty
// list.
std::expected<std::vector<Candidate>, std::string> scope_results_merge(std::vector<ScopeResult> results,
                                                                       bool strict) {
  std::vector<Candidate> out;
  std::optional<std::string> first_failure;
  bool any_success = false;
  for (ScopeResult& r : results) {
    if (r) {
      any_success = true;
      std::move(r->begin(), r->end(), std::back_inserter(out));
      continue;
    }
    if (strict || r.error().stops_import) return std::unexpected(std::move(r.error().message));
    if (!first_failure) first_failure = std::move(r.error().message);
  }
  if (first_failure && !any_success) return std::unexpected(std::move(*first_failure));
  return out;
}

std::string query_value_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    // The unsigned value matters for bytes above 127: a negative `char` would index `kHex` out of
    // range. "a b/é" in UTF-8 becomes "a%20b%2F%C3%A9", with a space as "%20" and not "+".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> next_link_url(const std::string& link, const std::string& base,
                                         std::string_view origin) {
  const std::string public_origin(origin);
  // The added "/" ends the host name, so a longer host that merely starts with the same characters
  // does not match.
  if (!link.starts_with(base + "/") && !link.starts_with(public_origin + "/")) return std::nullopt;
  // With a base on the public origin there is nothing to move, and the link is used exactly as the
  // provider sent it.
  if (base.starts_with(public_origin)) return link;
  std::string url = link;
  replace_all(url, public_origin, base);
  return url;
}

// The client lives only for this call, so its connections are closed when the listing returns.
std::expected<std::vector<Candidate>, std::string> cloud_dispatch(const CloudCreds& creds,
                                                                  const CloudEndpoints& endpoints,
                                                                  const CloudClientOptions& options) {
  const std::string token = trim(creds.token);
  if (token.empty()) return std::unexpected("Вставте токен");
  auto client = CloudClient::make(options);
  if (!client) return std::unexpected(client.error());
  switch (creds.provider) {
    case CloudProvider::hetzner:
      return hetzner_list(*client, endpoints.hetzner, token);
    case CloudProvider::digitalocean:
      return digitalocean_list(*client, endpoints.digitalocean, token);
    case CloudProvider::aws:
      // The AWS listing receives the whole `creds`, in which the token is still as typed, not the
      // trimmed copy.
      return aws_list(*client, creds, endpoints.aws, options, *system_clock());
    case CloudProvider::gcp:
      return gcp_list(*client, endpoints.gcp_compute, endpoints.gcp_resource_manager, token, creds.project);
    case CloudProvider::azure:
      // Azure reads its selection from the same `project` field as Google Cloud.
      return azure_list(*client, endpoints.azure, token, creds.project);
  }
  // Only a value outside the enum gets here; the reader never makes one.
  return std::unexpected(std::string(display_name(creds.provider)) + ": імпорт звідси ще не підтримується");
}

// Collects the saved names in a set first, so each candidate costs one lookup. It only ever sets
// the flag: a mark made earlier stays, and candidates are not compared with each other.
void mark_cloud_duplicates(std::vector<Candidate>& list, const std::vector<HostRow>& saved) {
  std::unordered_set<std::string> names;
  for (const HostRow& h : saved) names.insert(ascii_lower(h.hostname));
  for (Candidate& c : list)
    if (names.contains(ascii_lower(c.hostname))) c.duplicate = true;
}

}  // namespace zarn
