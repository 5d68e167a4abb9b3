// The sync wire through the real client against the HTTPS stand-in of the maker's service: the
// bodies that go out, a push read back by a pull, and the strict readers against hostile pages
// and push replies the stand-in is told to answer, and the service's answers to a batch settled
// on a device's rows. The cursor keys and their parsing beside it.
#include "vault/remote/items_wire.hpp"

#include <gtest/gtest.h>

#include "auth/stored_session.hpp"
#include "core/runtime.hpp"
#include "engine_fixture.hpp"
#include "support/https_standin.hpp"
#include "util/base64.hpp"
#include "vault/engine/push_results.hpp"
#include "vault/engine/team_local.hpp"

namespace zarn::test {
namespace {

using json = nlohmann::json;

// Used both bare in the cursor key and as a path segment. Its hex digits and hyphens need no
// percent-escaping, so the expected texts can be built by plain concatenation.
constexpr std::string_view kWireTeam = "5b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9";

// No team gives the personal scope: an empty scope text and no team_id. With a team, the same id
// fills both fields.
ScopeIdentity scope_of(std::optional<std::string> team) {
  ScopeIdentity s;
  // The scope text is copied out before the next line moves the team away; in the other order it
  // would be read from a moved-from string.
  s.scope = team.value_or("");
  s.team_id = std::move(team);
  return s;
}

// The table pins the whole accepted grammar: an optional single sign, then decimal digits, within
// the signed 64-bit range. An absent text and a malformed one give the same result, no cursor.
// 9223372036854775808 is one past the maximum and is refused, not wrapped or clamped, while the
// minimum with its minus sign still reads.
TEST(ItemsWire, CursorTextsAndKeys) {
  const struct {
    std::optional<std::string> text;
    std::optional<std::int64_t> cursor;
  } rows[] = {
      {std::nullopt, std::nullopt},
      {"0", 0},
      {"+5", 5},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text.value_or("<none>"));
    EXPECT_EQ(cursor_parse(r.text), r.cursor);
  }

  // These texts are stored keys and request paths, so they are compared literally. The revision
  // key is the cursor key with ":rev" appended, which gives each scope a revision entry of its own
  // beside its cursor.
  EXPECT_EQ(sync_cursor_key(scope_of(std::nullopt)), "cursor");
  EXPECT_EQ(sync_cursor_key(scope_of(std::string(kWireTeam))), "team_cursor:" + std::string(kWireTeam));
  EXPECT_EQ(sync_revision_key("cursor"), "cursor:rev");
  EXPECT_EQ(kSyncRevision, "3");
  EXPECT_EQ(items_scope_path(scope_of(std::nullopt)), "/v1/items");
  EXPECT_EQ(items_scope_path(scope_of(std::string(kWireTeam))),
            "/v1/teams/" + std::string(kWireTeam) + "/items");
  // An id that is no UUID stays one path segment.
  EXPECT_EQ(items_scope_path(scope_of("../vault")), "/v1/teams/..%2Fvault/items");
  // The batch path is built on whatever scope path it is given, so a team push goes under the
  // team's items path.
  EXPECT_EQ(items_push_path("/v1/items"), "/v1/items/batch");
}

class ItemsWireTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HttpsStandIn::unavailable_reason()) wire_standin_ = new HttpsStandIn(true, true);
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer is harmless, so this also serves a suite whose tests were all
    // skipped.
    delete wire_standin_;
    wire_standin_ = nullptr;
  }
  void SetUp() override {
    if (auto why = HttpsStandIn::unavailable_reason()) GTEST_SKIP() << *why;
    control("POST", "/_test/reset", json::object());
    // T1 is the token ctx() uses by default, so the account has to be registered before a test
    // pulls or pushes.
    control("POST", "/_test/accounts", json{{"email", "a@x.test"}, {"token", "T1"}});
  }

  static RemoteContext ctx(const std::string& token = "T1") {
    AuthState auth;
    auth.service_base = wire_standin_->base();
    auth.ca_file = wire_standin_->ca_file();
    return remote_context_open(auth, token);
  }
  // Sends with an empty token. A failure is recorded without ending the test, and a null JSON
  // value comes back, so a later failure in the same test may only be the consequence of this one.
  static json control(const std::string& method, const std::string& path, const std::optional<json>& body) {
    auto r = remote_request_now(ctx(""), method, path, body);
    EXPECT_TRUE(r) << path << ": " << (r ? "" : remote_error_display(r.error()));
    return r ? *r : json();
  }
  // The next request with `method` to `path` gets `body` as it stands.
  static void canned(const std::string& method, const std::string& path, const std::string& body) {
    control("POST", "/_test/reply",
            json{{"method", method}, {"path", path}, {"status", 200}, {"body", body}});
  }
  // Tests take back() of this list as the request they have just made, so read it straight after
  // the call being checked, before another request goes out.
  static std::vector<json> wire_logged() {
    return control("GET", "/_test/requests", std::nullopt)["requests"];
  }

  static inline HttpsStandIn* wire_standin_ = nullptr;
};

// Flattens a push result to one line so that a single comparison covers kind, order and every
// field shown. An error becomes its display text, and an empty list becomes an empty string. An
// accepted change at version 1 and seq 2 reads "ok a v1 s2".
std::string results_text(const RemoteResult<std::vector<ChangeResult>>& r) {
  if (!r) return remote_error_display(r.error());
  std::string out;
  for (const ChangeResult& c : *r) {
    if (!out.empty()) out += "; ";
    if (auto* ok = std::get_if<ChangeResult::Ok>(&c.value)) {
      out += "ok " + ok->id + " v" + std::to_string(ok->version) + " s" + std::to_string(ok->seq);
    } else if (auto* no = std::get_if<ChangeResult::Rejected>(&c.value)) {
      out += "rejected " + no->id + " " + no->error;
    } else {
      // The last alternative is fetched with std::get, which throws if the variant holds anything
      // but a conflict. An absent blob prints as "-", so it differs from an empty one.
      const RemoteItem& i = std::get<ChangeResult::Conflict>(c.value).item;
      out += "conflict " + i.id + " v" + std::to_string(i.version) + " s" + std::to_string(i.seq) +
             (i.deleted ? " deleted" : "") + " " + i.blob.value_or("-") + " k" +
             std::to_string(i.key_version);
    }
  }
  return out;
}

// The pull counterpart of results_text. A page with cursor 9 and more to come begins "cursor 9
// more:", followed by id, version, seq, deletion mark, blob and key version of each item in page
// order.
std::string page_text(const RemoteResult<Page>& r) {
  if (!r) return remote_error_display(r.error());
  std::string out = "cursor " + std::to_string(r->cursor) + (r->more ? " more" : "") + ":";
  for (const RemoteItem& i : r->items)
    out += " " + i.id + "/v" + std::to_string(i.version) + "/s" + std::to_string(i.seq) +
           (i.deleted ? "/deleted" : "") + "/" + i.blob.value_or("-") + "/k" + std::to_string(i.key_version);
  return out;
}

// Three changes go out and come back by a pull with the versions and seqs the push answered;
// a page of two leaves one for the next, and a page with nothing new is complete and keeps
// the cursor. A deletion then goes out as exactly its id, base version and flag.
TEST_F(ItemsWireTest, PushedChangesComeBackByPullAndADeletionCarriesOnlyItsThreeKeys) {
  const auto c = ctx();
  const std::string scope = items_scope_path(scope_of(std::nullopt));
  // Base version 0 is what a change carries for an item the service does not hold yet; each comes
  // back at version 1.
  const std::vector<ItemChange> three = {
      {"11111111-aaaa", 0, "QUFB"}, {"22222222-bbbb", 0, "QkJC"}, {"33333333-cccc", 0, "Q0ND"}};
  auto pushed = items_push_batch_now(c, items_push_path(scope), three);
  EXPECT_EQ(results_text(pushed), "ok 11111111-aaaa v1 s1; ok 22222222-bbbb v1 s2; ok 33333333-cccc v1 s3");
  // The logged body is compared as text, so the exact bytes matter: keys in alphabetical order,
  // and no deleted, key_version, audit or quiet key when the change leaves them at their defaults.
  EXPECT_EQ(
      wire_logged().back()["body"],
      R"({"changes":[{"base_version":0,"blob":"QUFB","id":"11111111-aaaa"},)"
      R"({"base_version":0,"blob":"QkJC","id":"22222222-bbbb"},{"base_version":0,"blob":"Q0ND","id":"33333333-cccc"}]})");

  control("POST", "/_test/page_size", json{{"size", 2}});
  // The first pull and the deletion run as coroutines on this runtime, with the future's get()
  // blocking until they finish. The other calls use the _now forms, so both ways in are exercised
  // against the same service state.
  Runtime runtime{1, 1};
  auto first =
      asio::co_spawn(runtime.executor(), items_pull_page(runtime, c, scope, 0), asio::use_future).get();
  // The cursor is the seq of the last item on the page, 2, and "more" is set because seq 3 is
  // still waiting.
  EXPECT_EQ(page_text(first), "cursor 2 more: 11111111-aaaa/v1/s1/QUFB/k0 22222222-bbbb/v1/s2/QkJC/k0");
  // The cursor of this result is dereferenced next, so a failed pull has to end the test here.
  ASSERT_TRUE(first);
  auto second = items_pull_page_now(c, scope, first->cursor);
  EXPECT_EQ(page_text(second), "cursor 3: 33333333-cccc/v1/s3/Q0ND/k0");
  ASSERT_TRUE(second);
  EXPECT_EQ(page_text(items_pull_page_now(c, scope, second->cursor)), "cursor 3:");
  // The cursor goes out as the since parameter, and the answer holds items with a greater seq;
  // since=3 therefore finds nothing yet.
  EXPECT_EQ(wire_logged().back()["path"], "/v1/items?since=3");

  // The base is 1, the version the first push produced, and there is no blob.
  const std::vector<ItemChange> gone = {{"22222222-bbbb", 1, std::nullopt, true}};
  auto deleted = asio::co_spawn(runtime.executor(),
                                items_push_batch(runtime, c, items_push_path(scope), gone), asio::use_future)
                     .get();
  // Version and seq count different things: the item moves from version 1 to 2, while the seq
  // continues the scope's own run from 3 to 4.
  EXPECT_EQ(results_text(deleted), "ok 22222222-bbbb v2 s4");
  const json sent = wire_logged().back();
  EXPECT_EQ(sent["path"], "/v1/items/batch");
  EXPECT_EQ(sent["headers"]["content-type"], "application/json");
  // With no blob the key is left out altogether; it is not sent as null.
  EXPECT_EQ(sent["body"], R"({"changes":[{"base_version":1,"deleted":true,"id":"22222222-bbbb"}]})");
  // Pulling from 3 brings the deletion as an ordinary item with a new seq, so a device that had
  // already read the earlier pages still learns of it.
  EXPECT_EQ(page_text(items_pull_page_now(c, scope, 3)), "cursor 4: 22222222-bbbb/v2/s4/deleted/-/k0");

  // The service's own answers: a stale base is its current copy, a refusal its reason.
  control("POST", "/_test/reject", json{{"id", "33333333-cccc"}, {"error", "read_only"}});
  // The first change still claims base 0 although the service is at version 1. The second has the
  // right base, so its refusal comes from the registered rejection alone. The conflict carries the
  // blob of the first push, which shows that the stale write replaced nothing.
  const std::vector<ItemChange> stale = {{"11111111-aaaa", 0, "WldX"}, {"33333333-cccc", 1, "WldX"}};
  EXPECT_EQ(results_text(items_push_batch_now(c, items_push_path(scope), stale)),
            "conflict 11111111-aaaa v1 s1 QUFB k0; rejected 33333333-cccc read_only");
}

// A team scope's path, and its key version and audit detail going out and the key version
// coming back.
TEST_F(ItemsWireTest, TeamItemsCarryTheirKeyVersion) {
  const std::string team(kWireTeam);
  // The team is owned by the account behind ctx()'s token, so the calls below are made as its
  // owner.
  control("POST", "/_test/teams", json{{"id", team}, {"owner", "a@x.test"}, {"key_version", 2}});
  const auto c = ctx();
  const std::string scope = items_scope_path(scope_of(team));
  // In order: id, base version, blob, deleted, key version, audit, quiet. The false deleted flag
  // does not appear in the expected body, while the other optional ones do.
  const std::vector<ItemChange> change = {{"44444444-dddd", 0, "REVE", false, 2, "QVVE", true}};
  EXPECT_EQ(results_text(items_push_batch_now(c, items_push_path(scope), change)), "ok 44444444-dddd v1 s1");
  EXPECT_EQ(
      wire_logged().back()["body"],
      R"({"changes":[{"audit":"QVVE","base_version":0,"blob":"REVE","id":"44444444-dddd","key_version":2,"quiet":true}]})");
  // Seq 1 again. The k2 comes from the item itself; a page that leaves the key version out reads
  // as k0.
  EXPECT_EQ(page_text(items_pull_page_now(c, scope, 0)), "cursor 1: 44444444-dddd/v1/s1/REVE/k2");
  EXPECT_EQ(wire_logged().back()["path"], "/v1/teams/" + team + "/items?since=0");
}

// Pages the stand-in is told to answer: each either reads, or fails whole as no connection
// with the reader's text.
TEST_F(ItemsWireTest, HostilePagesAreRefusedWhole) {
  // 50000 items of four scalars each make 200000 scalars besides the arrays, enough to pass
  // kPageMaxValues. Each item is well formed, so the refusal is for the count and not for the
  // shape.
  std::string huge = R"({"cursor":1,"more":false,"items":[)";
  for (int i = 0; i < 50000; ++i) huge += std::string(i ? "," : "") + R"(["a",1,1,false])";
  huge += "]}";
  const std::string bad = "Немає зв'язку з сервером: ";
  // Items may be objects with keys in any order and unknown keys ignored, or arrays of four to six
  // elements in the order id, version, seq, deleted, blob, key_version. The page itself must be an
  // object. Whole-valued floats such as 1.0 and 1e2 are refused. 9223372036854775808 still fits an
  // unsigned 64-bit integer and is an out-of-range value, while 18446744073709551616 does not and
  // is reported as a float. A null blob reads as absent, but a null key_version is an error.
  const struct {
    std::string body;
    std::string seen;
  } rows[] = {
      {R"( {"items":[],"cursor":7,"more":false} )", "cursor 7:"},
      {R"({"more":false,"extra":{"deep":[1,{"x":null}]},"cursor":-2,"items":[{"seq":4,"deleted":false,"id":"a","version":3,"blob":null,"other":1}]})",
       "cursor -2: a/v3/s4/-/k0"},
      {R"({"items":[["a",3,7,false],["b",4,8,true,null],["c",5,9,false,"QUJD",2]],"cursor":9,"more":true})",
       "cursor 9 more: a/v3/s7/-/k0 b/v4/s8/deleted/-/k0 c/v5/s9/QUJD/k2"},
      {R"({"items":[{"id":"a","version":1,"deleted":false}],"cursor":1,"more":false})",
       bad + "missing field `seq`"},
      {R"({"items":[{"id":"a","id":"b","version":1,"seq":1,"deleted":false}],"cursor":1,"more":false})",
       bad + "duplicate field `id`"},
      {R"({"items":[],"cursor":1,"cursor":2,"more":false})", bad + "duplicate field `cursor`"},
      {R"({"items":[{"id":"a","version":1.0,"seq":1,"deleted":false}],"cursor":1,"more":false})",
       bad + "invalid type: floating point `1.0`, expected i64"},
      {R"({"items":[],"cursor":1e2,"more":false})",
       bad + "invalid type: floating point `100.0`, expected i64"},
      {R"({"items":[],"cursor":9223372036854775808,"more":false})",
       bad + "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"items":[],"cursor":18446744073709551616,"more":false})",
       bad + "invalid type: floating point `1.8446744073709552e+19`, expected i64"},
      {R"({"items":[{"id":"a","version":1,"seq":"1","deleted":false}],"cursor":1,"more":false})",
       bad + "invalid type: string \"1\", expected i64"},
      {R"({"items":[{"id":"a","version":1,"seq":1,"deleted":"false"}],"cursor":1,"more":false})",
       bad + "invalid type: string \"false\", expected a boolean"},
      {R"({"items":[{"id":"a","version":1,"seq":1,"deleted":false,"blob":5}],"cursor":1,"more":false})",
       bad + "invalid type: integer `5`, expected a string"},
      {R"({"items":[{"id":"a","version":1,"seq":1,"deleted":false,"key_version":null}],"cursor":1,"more":false})",
       bad + "invalid type: null, expected i64"},
      {R"({"items":[["a",1,1,false,null,0,7]],"cursor":1,"more":false})",
       bad + "invalid length 7, expected struct RemoteItem with 6 elements"},
      {R"({"items":[["a",1,1]],"cursor":1,"more":false})",
       bad + "invalid length 3, expected struct RemoteItem with 6 elements"},
      {R"({"items":{},"cursor":1,"more":false})", bad + "invalid type: map, expected a sequence"},
      {R"({"items":[],"cursor":1})", bad + "missing field `more`"},
      {R"([[],1,false])", bad + "invalid type: sequence, expected struct Page"},
      {R"({"items":[],"cursor":1,"more":false} x)", bad},
      {"", bad},
      {huge, bad + json_strict::too_many_values(kPageMaxValues)},
  };
  const auto c = ctx();
  for (const auto& r : rows) {
    // Cut short so that the huge page does not flood the output of a failure.
    SCOPED_TRACE(r.body.substr(0, 120));
    // A canned answer serves one request, so it is set anew for each row, for the very path that
    // the pull below asks for.
    canned("GET", "/v1/items", r.body);
    const std::string seen = page_text(items_pull_page_now(c, "/v1/items", 0));
    // Rows that expect the bare prefix are those where the text is no valid JSON; the parser's own
    // wording after the prefix is left open. The remaining rows must match in full.
    if (r.seen == bad) {
      EXPECT_TRUE(seen.starts_with(bad)) << seen;
    } else {
      EXPECT_EQ(seen, r.seen);
    }
  }
}

// Push replies the stand-in is told to answer: a reply that is no JSON is no connection, one
// without a usable list of results is the server's fault, and one bad element spoils them all.
TEST_F(ItemsWireTest, PushRepliesAreReadStrictly) {
  const std::string server = "Сервер: ";
  // A good element placed before a bad one: if the reader kept what it had read so far, "ok a v1
  // s2" would show up in place of the error.
  const std::string ok = R"({"status":"ok","id":"a","version":1,"seq":2})";
  // The status tag may stand anywhere in the element and is matched with its case. It decides
  // which fields are read: a rejection with a version of "x" passes because a rejection has no
  // version. A duplicate key is refused even inside an unknown field. A missing results list and a
  // reply that is an array both read as null where a sequence was expected.
  const struct {
    std::string body;
    std::string seen;
  } rows[] = {
      {R"({"results":[]})", ""},
      {R"({"other":1,"results":[{"id":"a","version":-1,"seq":2,"deleted":true,"status":"ok"}]})",
       "ok a v-1 s2"},
      {R"({"results":[{"status":"conflict","id":"a","version":3,"seq":4,"deleted":false}]})",
       "conflict a v3 s4 - k0"},
      {R"({"results":[{"status":"conflict","id":"a","version":3,"seq":4,"deleted":true,"blob":null,"key_version":2}]})",
       "conflict a v3 s4 deleted - k2"},
      {R"({"results":[{"status":"rejected","id":"a","error":"stale_key","version":"x"}]})",
       "rejected a stale_key"},
      {R"({"results":[{"status":"OK","id":"a","version":1,"seq":2}]})",
       server + "unknown variant `OK`, expected one of `ok`, `conflict`, `rejected`"},
      {R"({"results":[{"status":"Ok","id":"a","version":1,"seq":2}]})",
       server + "unknown variant `Ok`, expected one of `ok`, `conflict`, `rejected`"},
      {R"({"results":[{"id":"a","version":1,"seq":2}]})", server + "missing field `status`"},
      {R"({"results":[{"status":"ok","id":"a","version":3.0,"seq":2}]})",
       server + "invalid type: floating point `3.0`, expected i64"},
      {R"({"results":[{"status":"ok","id":"a","version":"3","seq":2}]})",
       server + "invalid type: string \"3\", expected i64"},
      {R"({"results":[{"status":"conflict","id":"a","version":3,"seq":4}]})",
       server + "missing field `deleted`"},
      {R"({"results":[{"status":"conflict","id":"a","version":3,"seq":4,"deleted":1}]})",
       server + "invalid type: integer `1`, expected a boolean"},
      {R"({"results":[{"status":"rejected","id":"a"}]})", server + "missing field `error`"},
      {R"({"results":[{"status":"ok","id":"a","id":"b","version":1,"seq":2}]})",
       server + "duplicate field `id`"},
      {R"({"results":[)" + ok + R"(,{"status":"ok","id":"b","version":1,"seq":2,"x":{"y":1,"y":2}}]})",
       server + "duplicate field `y`"},
      {R"({"results":[)" + ok + R"(,{"status":"ok","id":"b","version":1}]})", server + "missing field `seq`"},
      {R"({"results":[)" + ok + "]," + R"("results":[]})", server + "duplicate field `results`"},
      {R"({})", server + "invalid type: null, expected a sequence"},
      {R"([])", server + "invalid type: null, expected a sequence"},
      {R"({"results":{}})", server + "invalid type: map, expected a sequence"},
      {R"({"results":[[]]})",
       server + "invalid type: sequence, expected internally tagged enum ChangeResult"},
      {"<html>502</html>", "Немає зв'язку з сервером: "},
  };
  const auto c = ctx();
  // One change is sent for every row, yet a reply with no results is accepted. The client does not
  // match the number of answers to the number of changes, so a caller cannot rely on that from
  // this call.
  const std::vector<ItemChange> one = {{"a", 0, "QQ=="}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    canned("POST", "/v1/items/batch", r.body);
    const std::string seen = results_text(items_push_batch_now(c, "/v1/items/batch", one));
    // Only the HTML row ends in ": " and is checked by its prefix. The first row expects an empty
    // string and so takes the exact comparison, which an error text would fail.
    if (r.seen.ends_with(": ")) {
      EXPECT_TRUE(seen.starts_with(r.seen)) << seen;
    } else {
      EXPECT_EQ(seen, r.seen);
    }
  }
  // A refused reply of the service keeps its own error.
  control("POST", "/_test/reply",
          json{{"method", "POST"},
               {"path", "/v1/items/batch"},
               {"status", 400},
               {"body", json{{"error", "too many changes"}}}});
  // The service's text gets the same prefix as an unreadable reply, so the two are told apart by
  // what follows it.
  EXPECT_EQ(results_text(items_push_batch_now(c, "/v1/items/batch", one)), server + "too many changes");
}

// Different fill bytes give different keys, and the same byte gives the same key on each run.
Key32 settle_key(std::uint8_t fill) {
  std::array<std::uint8_t, 32> b{};
  b.fill(fill);
  return Key32(std::span<const std::uint8_t, 32>(b));
}

// A note as a device of the scope seals it for the version it will have once accepted.
std::string settle_sealed_note(const ScopeContext& scope, const std::string& id, std::int64_t version,
                               const std::string& body, std::int64_t modified_at) {
  const std::string plain =
      json{{"kind", "note"}, {"data", {{"title", "n"}, {"body", body}}}, {"modified_at", modified_at}}.dump();
  // The label binds the scope, the id and the version into the seal, so the version must be the
  // one the service will assign, base plus one. A note sealed for its base version would not open
  // when it came back. Key 0 fits the k0 that these items carry.
  return base64_encode(aead_seal(scope.keys.at(0),
                                 std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()),
                                 item_label(scope.scope_binding, id, version)));
}

// The service's own answers to one batch, settled on this device's rows: the copy another
// device pushed first wins over an older local edit and is applied, a refusal is noted and
// stops its row waiting, and an accepted change is in sync at the version the service gave.
TEST_F(ItemsWireTest, TheServicesAnswersAreSettledOnTheRows) {
  const auto c = ctx();
  const std::string path = items_push_path(items_scope_path(scope_of(std::nullopt)));
  // Both the other device's note and this device's batch are sealed under this one scope, which is
  // what lets the conflict copy be opened here.
  const ScopeContext scope = personal_scope("acc", settle_key(1), settle_key(2), settle_key(3));
  const std::string first = "1234abcd-0000-4000-8000-000000000001";
  const std::string refused = "5678ef01-0000-4000-8000-000000000002";
  const std::string fresh = "9abcdef0-0000-4000-8000-000000000003";
  // Modified at 100. The local copy of the same note is stamped 1 in its table and 10 in its sync
  // row, so by either stamp the other device's edit is the later one.
  const std::vector<ItemChange> other_device = {
      {first, 0, settle_sealed_note(scope, first, 1, "theirs", 100)}};
  EXPECT_EQ(results_text(items_push_batch_now(c, path, other_device)), "ok " + first + " v1 s1");
  control("POST", "/_test/reject", json{{"id", refused}, {"error", "quota"}});

  Device dev;
  dev.sql("INSERT INTO notes (id, title, body, updated_at) VALUES ('" + first + "', 'n', 'mine', 1)");
  // Three waiting rows, one for each kind of answer. The first is at version 0 because this device
  // has not seen the other's push; the second was in sync at version 1 before its edit; the third
  // has never been sent.
  ScopeRows rows{{first, {first, "note", first, 0, std::nullopt, 10, false}},
                 {refused, {refused, "note", refused, 1, std::string(64, 'a'), 20, false}},
                 {fresh, {fresh, "note", fresh, 0, std::nullopt, 30, false}}};
  for (const auto& [id, row] : rows)
    ASSERT_TRUE(dev.db.with([&](Database& db) { return sync_items_upsert(db, "", row); }));
  // The hash of what is being sent for the fresh note. It differs from the 'a' hash of the refused
  // row, so the checks below can tell where a stored hash came from.
  const PendingChanges pending{{fresh, {std::string(64, 'c'), std::nullopt}}};
  std::vector<ItemChange> batch;
  auto at = rows.cbegin();
  // Each call moves the iterator past the row it returns, so the loop ends when no waiting row is
  // left. The ids sort as 1234, 5678, 9abc, which fixes the order of the batch and of its answers.
  while (auto row = dirty_rows_next(rows, at))
    batch.push_back(
        {row->item_id, row->version, settle_sealed_note(scope, row->item_id, row->version + 1, "mine", 10)});
  auto answers = items_push_batch_now(c, path, batch);
  // The accepted change gets seq 2, right after the other device's 1: neither the conflict nor the
  // refusal used one up.
  ASSERT_EQ(results_text(answers), "conflict " + first + " v1 s1 " + other_device[0].blob.value() +
                                       " k0; rejected " + refused + " quota; ok " + fresh + " v1 s2");

  ScopeResult result;
  // The answers share one rows map and one result, so the counters and messages below are totals
  // over the batch.
  for (const ChangeResult& answer : *answers)
    ASSERT_TRUE(push_result_settle(dev.ctx, scope, answer, pending, rows, result, 5000));
  EXPECT_EQ(dev.column("notes", first, "body"), "theirs");
  // The message names the item by the first eight characters of its id and gives the service's
  // reason as it came.
  EXPECT_EQ(result.out.messages, std::vector<std::string>{"сервер відхилив запис 5678ef01: quota"});
  // The conflict counts twice, once as pulled because the service's copy was applied and once as a
  // conflict. The refusal appears in none of the three counters.
  EXPECT_EQ(result.pulled, 1u);
  EXPECT_EQ(result.conflicts, 1u);
  EXPECT_EQ(result.pushed, 1u);
  auto stored = dev.db.with([&](Database& db) { return sync_items_by_scope(db, ""); });
  ASSERT_TRUE(stored);
  std::map<std::string, SyncItemRow> by_id;
  for (const auto& r : *stored) by_id[r.item_id] = r;
  // Settling has to change the database and the in-memory rows alike. If only one were updated,
  // the rest of the pass and the next one would start from different states.
  EXPECT_EQ(by_id, rows);
  // The row takes the version of the copy it received, so the next local edit goes out with base 1
  // and not with the stale 0.
  EXPECT_EQ(rows.at(first).version, 1);
  EXPECT_FALSE(rows.at(first).dirty_since);
  EXPECT_EQ(rows.at(first).synced_hash.value_or("").size(), 64u);
  // Only the waiting mark is cleared. The version and the synced hash stay as they were, since the
  // service took nothing.
  EXPECT_EQ(rows.at(refused),
            (SyncItemRow{refused, "note", refused, 1, std::string(64, 'a'), std::nullopt, false}));
  // The hash comes from the pending entry and the version from the answer; together they describe
  // exactly what the service now holds.
  EXPECT_EQ(rows.at(fresh),
            (SyncItemRow{fresh, "note", fresh, 1, std::string(64, 'c'), std::nullopt, false}));
  // Nothing is left to push this pass.
  at = rows.cbegin();
  // The search starts again from the first row, because the earlier loop left its iterator used
  // up.
  EXPECT_EQ(dirty_rows_next(rows, at), std::nullopt);
}

}  // namespace
}  // namespace zarn::test
