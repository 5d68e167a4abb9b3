/*
 * Feeds session output to device_detect chunk by chunk and checks which key comes out, and when
 * the search gives up. One DeviceDetectState lives as long as a session, so what a later chunk
 * gives depends on the chunks before it. The second half passes keys to device_kind_store, then
 * reads the host row back and counts the app's events, since a stored change must show in both and
 * a refused one in neither.
 */
#include "sessions/device_detect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/state.hpp"
#include "hosts/host_row.hpp"
#include "hosts/teams_view.hpp"
#include "support/command_test.hpp"

namespace zarn {
namespace {

using nlohmann::json;

// The span only borrows the string's bytes, so the string must outlive its use.
std::span<const unsigned char> span_of(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// The key found over a session's chunks, if any.
std::optional<std::string> detect(const std::vector<std::string>& chunks) {
  // Chunks after a hit are still fed in, so a key reported twice fails the test.
  DeviceDetectState state;
  std::optional<std::string> found;
  for (const auto& c : chunks)
    if (auto key = device_detect(state, span_of(c))) {
      EXPECT_FALSE(found) << "a second key in one session";
      found = std::string(*key);
    }
  return found;
}

TEST(DeviceDetect, BannersGiveTheirKeys) {
  struct Case {
    std::string output;
    std::optional<std::string> key;
  };
  // Case matters: "junos" and "cisco ios" give nothing, while Huawei is found in both spellings.
  // "xxHUAWEIxx" shows that no word boundary is needed, and "Debian" alone is too little without
  // "GNU/Linux".
  const std::vector<Case> cases = {
      {"Cisco IOS Software, C2960", "cisco"},
      {"\r\n\r\nUser Access Verification\r\n\r\nUsername: ", "cisco"},
      {"Cisco Nexus Operating System", "cisco"},
      {"Cisco Adaptive Security Appliance", "cisco"},
      {"  MMM      MMM       KKK  \r\n  MikroTik RouterOS 7.1", "mikrotik"},
      {"RouterOS", "mikrotik"},
      {"--- JUNOS 21.2R1 built", "juniper"},
      {"Junos: 21.2", "juniper"},
      {"FortiGate-60E # ", "fortinet"},
      {"FortiOS v7", "fortinet"},
      {"Huawei Versatile Routing Platform Software", "huawei"},
      {"xxHUAWEIxx", "huawei"},
      {"UniFi", "ubiquiti"},
      {"EdgeOS", "ubiquiti"},
      {"OpenWrt 23.05", "openwrt"},
      {"pfSense - Netgate", "pfsense"},
      {"Debian GNU/Linux 12 box tty1", "debian"},
      {"Raspbian GNU/Linux 11", "raspberrypi"},
      {"FreeBSD/amd64 (host) (ttyu0)", "freebsd"},
      // Ubuntu comes before Debian in the table, whatever the order in the output.
      {"Debian GNU/Linux ... Ubuntu 22.04", "ubuntu"},
      {"Ubuntu 22.04 ... Debian GNU/Linux", "ubuntu"},
      {"cisco ios", std::nullopt},
      {"junos", std::nullopt},
      {"Debian", std::nullopt},
      {"login: ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(detect({c.output}), c.key) << c.output;
}

// The window keeps the end of what came before, so a banner cut anywhere is found, also
// after kilobytes of other output, and also around a multi-byte character at the cut.
TEST(DeviceDetect, ABannerSplitOverTwoChunksIsFound) {
  const std::string banner = "Huawei Versatile Routing Platform";
  for (const std::size_t noise : {std::size_t(0), std::size_t(4000), std::size_t(4095), std::size_t(9000)}) {
    // The letter takes two bytes in UTF-8, so with 4095 bytes of noise it straddles offset 4096.
    const std::string before = std::string(noise, 'x') + "ї";
    for (std::size_t at = 0; at <= banner.size(); ++at)
      ASSERT_EQ(detect({before + banner.substr(0, at), banner.substr(at)}), "huawei")
          << "noise " << noise << ", cut at " << at;
  }
}

TEST(DeviceDetect, GivesUpAfter16KiBButSearchesTheChunkThatPassesIt) {
  const std::string kib(1024, '.');
  // 15 chunks make 15360 bytes. The last one starts under the limit of 16384 and its banner begins
  // at 17360, yet it is found because the whole chunk is searched.
  std::vector<std::string> chunks(15, kib);
  chunks.push_back(std::string(2000, '.') + "OpenWrt");
  EXPECT_EQ(detect(chunks), "openwrt");

  // Here 17408 bytes have gone by before the banner's chunk starts, so it is not searched.
  std::vector<std::string> late(17, kib);
  late.push_back("OpenWrt");
  EXPECT_EQ(detect(late), std::nullopt);

  // A banner whose end comes only after the limit is not found.
  std::vector<std::string> cut(16, kib);
  // The total goes from exactly 16384 to 16390 here, so "Wrt" arrives too late to be joined to
  // "Open".
  cut.push_back("..Open");
  cut.push_back("Wrt");
  EXPECT_EQ(detect(cut), std::nullopt);
}

// The first chunk ends in a lead byte whose continuation never comes.
TEST(DeviceDetect, InvalidUtf8IsNoObstacle) { EXPECT_EQ(detect({"\xff\xfe\xc3", "FreeBSD"}), "freebsd"); }

class DeviceKindStore : public test::CommandTest {
 protected:
  // The input names no os, so the host starts without one. Saving must add no event either, as the
  // tests count from zero.
  std::string save_host() {
    json input = {{"name", "d"},        {"hostname", "127.0.0.1"}, {"port", 23},      {"username", ""},
                  {"color", "#7aa2f7"}, {"auth_type", "password"}, {"kind", "telnet"}};
    auto saved = call("save_host", {{"input", input}});
    EXPECT_TRUE(saved.ok) << saved.value;
    return saved.value["id"].get<std::string>();
  }
  // A missing row gives "?", so it can't be mistaken for a host whose os is unset.
  std::optional<std::string> os_of(const std::string& id) {
    auto h = states.get<AppState>()->db.with([&](Database& db) { return host_get(db, id); });
    return h ? h->os : std::optional<std::string>("?");
  }
  std::size_t events() {
    std::lock_guard l(app.mutex);
    return app.events.size();
  }
};

TEST_F(DeviceKindStore, WritesOnlyAChangeAndAnnouncesIt) {
  const auto id = save_host();
  auto& state = *states.get<AppState>();
  device_kind_store(app, state, id, "cisco");
  EXPECT_EQ(os_of(id), "cisco");
  ASSERT_EQ(events(), 1u);
  EXPECT_EQ(app.events[0].first, "zarn://hosts-changed");
  device_kind_store(app, state, id, "cisco");
  EXPECT_EQ(events(), 1u);
  // An id with no host is passed over without an event.
  device_kind_store(app, state, "gone", "cisco");
  EXPECT_EQ(events(), 1u);
  device_kind_store(app, state, id, "debian");
  EXPECT_EQ(os_of(id), "debian");
  EXPECT_EQ(events(), 2u);
}

TEST_F(DeviceKindStore, AConnectRoleInTheHostsTeamStoresNothing) {
  const auto id = save_host();
  auto& state = *states.get<AppState>();
  const std::string team = "6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b";
  TeamsView view;
  view.teams.push_back(TeamView{team, "Ops", "connect", "owner@x.test", true, {}, false, std::nullopt});
  state.db.with([&](Database& db) {
    teams_view_store(db, view);
    // The host joins the team by its id, which must equal the one in the view for the role to
    // apply.
    ASSERT_TRUE(db.exec_batch("UPDATE hosts SET team_id = '" + team + "' WHERE id = '" + id + "';"));
  });
  device_kind_store(app, state, id, "cisco");
  EXPECT_EQ(os_of(id), std::nullopt);
  EXPECT_EQ(events(), 0u);
  // A member's device kind is stored as a personal host's is.
  view.teams[0].role = "member";
  // Only the stored view changes, not the host, so the next call must go by the new role.
  state.db.with([&](Database& db) { teams_view_store(db, view); });
  device_kind_store(app, state, id, "cisco");
  EXPECT_EQ(os_of(id), "cisco");
  EXPECT_EQ(events(), 1u);
}

}  // namespace
}  // namespace zarn
