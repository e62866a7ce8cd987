// node-simconnect, an independent SimConnect client used with the real simulator, as a peer:
// it drives our emulator, and its bytes for the same calls are compared with ours.
// Needs node and npm (CI has both); the npm packages come from tests/e2e-node's lock file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "profiles/geo.h"
#include "simconnect/protocol.h"
#include "simconnect/server.h"
#include "support/process.h"

namespace vorna::simconnect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPeerDir = fs::path(VORNA_SOURCE_DIR) / "tests" / "e2e-node";

std::string findOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "";
  for (std::size_t start = 0; start <= p.size();) {
    auto end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path candidate = fs::path(p.substr(start, end - start)) / name;
    if (!candidate.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// The packages of the lock file, installed once (several test processes may ask at once).
std::string ensurePeer() {
  const std::string node = findOnPath("node"), npm = findOnPath("npm");
  if (node.empty() || npm.empty()) return {};
  if (!fs::exists(kPeerDir / "node_modules" / "node-simconnect" / "package.json")) {
    int fd = ::open((fs::path(VORNA_BINARY_DIR) / "e2e-node.lock").c_str(), O_CREAT | O_RDWR, 0644);
    ::flock(fd, LOCK_EX);
    if (!fs::exists(kPeerDir / "node_modules" / "node-simconnect" / "package.json")) {
      testing::ProcessOptions o;
      o.args = {npm, "ci", "--no-audit", "--no-fund", "--loglevel=error"};
      o.workDir = kPeerDir;
      auto r = testing::run(o, 180s);
      EXPECT_EQ(r.code, 0) << "npm ci failed: " << r.err;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  return node;
}

#define REQUIRE_NODE(node)                                                    \
  const std::string node = ensurePeer();                                      \
  if (node.empty())                                                           \
  GTEST_SKIP() << "node and npm are not installed: the node-simconnect peer " \
                  "tests need both (CI has them)"

nlohmann::json runScript(const std::string& node, const std::vector<std::string>& args) {
  testing::ProcessOptions o;
  o.args = {node};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.workDir = kPeerDir;
  auto r = testing::run(o, 20s);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  auto nl = r.out.find('\n');
  auto j = nlohmann::json::parse(r.out.substr(0, nl), nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
  return j;
}

TEST(NodeSimConnectPeer, DrivesTheEmulatorAndDecodesItsData) {
  REQUIRE_NODE(node);
  fakesim::ProfileOptions profile;
  profile.route = fakesim::Route::Parked;
  auto srv = fakesim::SimConnectServer::Start(fakesim::AirportTable::Builtin(), profile, {});
  ASSERT_TRUE(srv) << srv.error().Text();
  auto out = runScript(node, {"peer.mjs", std::to_string((*srv)->Port())});
  ASSERT_FALSE(out.contains("error")) << out.dump();
  const fakesim::SimState truth = (*srv)->State();

  EXPECT_EQ(out["serverApp"], "fakesim");
  EXPECT_GE(out["frames"].get<int>(), 3);
  const auto& pos = out["position"];
  EXPECT_DOUBLE_EQ(pos["lat"].get<double>(), truth.lat);
  EXPECT_DOUBLE_EQ(pos["lon"].get<double>(), truth.lon);
  EXPECT_NEAR(pos["altM"].get<double>(), truth.altFt * 0.3048, 1e-6);  // units asked for: meters
  EXPECT_EQ(pos["onGround"], 1);
  EXPECT_EQ(pos["title"], truth.title);
  EXPECT_NEAR(out["heading"]["rad"].get<double>(), fakesim::geo::rad(truth.headingTrue), 1e-5);  // FLOAT32
  EXPECT_EQ(out["heading"]["atcId"], truth.atcId);                                               // STRING32
  // The unknown variable is refused with NAME_UNRECOGNIZED naming the request that carried it.
  ASSERT_EQ(out["exceptions"].size(), 1u);
  EXPECT_EQ(out["exceptions"][0]["code"], 7);
  EXPECT_EQ(out["exceptions"][0]["sendId"], out["badSendId"]);
  // Subscribing to "Sim" reports the running state at once.
  ASSERT_GE(out["events"].size(), 1u);
  EXPECT_EQ(out["events"][0]["id"], 7);
  EXPECT_EQ(out["events"][0]["data"], 1);
}

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

TEST(NodeSimConnectPeer, OurRequestBytesMatchTheIndependentClient) {
  REQUIRE_NODE(node);
  auto out = runScript(node, {"capture.mjs"});
  ASSERT_EQ(out["packets"].size(), 4u) << out.dump();

  PacketBuilder pb(5);
  const std::vector<std::uint8_t> ours[] = {
      pb.Build(request::kOpen, encodeOpen("Vornalog")),
      pb.Build(request::kAddToDataDefinition, encodeAddToDataDefinition(1, "PLANE LATITUDE", "degrees", 4)),
      pb.Build(request::kRequestDataOnSimObject, encodeRequestDataOnSimObject(1, 1, 0, 2)),
      pb.Build(request::kSubscribeToSystemEvent, encodeSubscribeToSystemEvent(102, "Sim")),
  };
  const char* names[] = {"open", "AddToDataDefinition", "RequestDataOnSimObject", "SubscribeToSystemEvent"};
  for (std::size_t i = 0; i < 4; ++i) {
    std::vector<std::uint8_t> theirs = fromHex(out["packets"][i].get<std::string>());
    std::vector<std::uint8_t> mine = ours[i];
    ASSERT_EQ(mine.size(), theirs.size()) << names[i];
    // Both number their packets from 0 on a new connection, so even the sequence word (bytes
    // 12..15) agrees here. The one difference: the open packet's 4-byte alias field (payload
    // offset 260): we send "H", "K", NUL, NUL, the layout our protocol table fixes, while
    // node-simconnect writes a NUL, then "HK" and a NUL.
    if (i == 0) {
      const std::size_t alias = kSendHeaderSize + 260;
      EXPECT_EQ(std::vector<std::uint8_t>(mine.begin() + alias, mine.begin() + alias + 4),
                (std::vector<std::uint8_t>{'H', 'K', 0, 0}));
      EXPECT_EQ(std::vector<std::uint8_t>(theirs.begin() + alias, theirs.begin() + alias + 4),
                (std::vector<std::uint8_t>{0, 'H', 'K', 0}));
      std::fill(mine.begin() + alias, mine.begin() + alias + 4, 0);
      std::fill(theirs.begin() + alias, theirs.begin() + alias + 4, 0);
    }
    EXPECT_EQ(mine, theirs) << names[i];
  }
}

}  // namespace
}  // namespace vorna::simconnect
