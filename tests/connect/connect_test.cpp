/*
 * Tests how the connector finds simulators and reports failures, without a simulator running.
 * Temporary folders stand in for the Windows application data folders, a real loopback socket
 * serves the port probe, and FailingAdapter replaces the simulator links. The link factories
 * record each address they are asked for, so the tests can check both which connections were tried
 * and which were not.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "detect.h"
#include "diagnostics.h"
#include "support/process.h"
#include "web/i18n.h"

namespace vorna::connect {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "<xml/>";
}

TEST(FindMSFSConfigs, StorePackagesThenSteamFoldersInOrder) {
  testing::TempDir local, roaming;
  fs::create_directories(local.Path() / "Packages" / "Microsoft.LimitlessB" / "LocalCache");
  touch(local.Path() / "Packages" / "Microsoft.LimitlessA" / "LocalCache" / "SimConnect.xml");
  fs::create_directories(local.Path() / "Packages" / "Microsoft.Other" / "LocalCache");
  touch(local.Path() / "Packages" / "Microsoft.LimitlessFile");  // a file, not a package folder
  fs::create_directories(roaming.Path() / "Microsoft Flight Simulator");
  touch(roaming.Path() / "Microsoft Flight Simulator 2024" / "SimConnect.xml");

  // B is created before A but must be listed after it, and the 2024 folder comes ahead of the
  // older one. Each candidate then falls into configured or missing, depending on whether its
  // SimConnect.xml exists; the path is listed either way.
  MSFSConfigs c = findMSFSConfigs(local.Path().string(), roaming.Path().string());
  auto a = (local.Path() / "Packages" / "Microsoft.LimitlessA" / "LocalCache" / "SimConnect.xml").string();
  auto b = (local.Path() / "Packages" / "Microsoft.LimitlessB" / "LocalCache" / "SimConnect.xml").string();
  auto s24 = (roaming.Path() / "Microsoft Flight Simulator 2024" / "SimConnect.xml").string();
  auto s20 = (roaming.Path() / "Microsoft Flight Simulator" / "SimConnect.xml").string();
  EXPECT_EQ(c.candidates, (std::vector<std::string>{a, b, s24, s20}));
  EXPECT_EQ(c.configured, (std::vector<std::string>{a, s24}));
  EXPECT_EQ(c.missing, (std::vector<std::string>{b, s20}));
}

TEST(FindMSFSConfigs, EmptyOrMissingFoldersGiveNothing) {
  EXPECT_TRUE(findMSFSConfigs("", "").candidates.empty());
  EXPECT_TRUE(findMSFSConfigs("/nonexistent/local", "/nonexistent/roaming").candidates.empty());
}

TEST(JoinHostPort, BracketsIPv6) {
  EXPECT_EQ(joinHostPort("127.0.0.1", 5111), "127.0.0.1:5111");
  // An IPv6 address contains colons itself, so without brackets the port could not be told apart
  // from it.
  EXPECT_EQ(joinHostPort("::1", 5111), "[::1]:5111");
  EXPECT_EQ(joinHostPort("localhost", 80), "localhost:80");
}

TEST(ProbePort, OpenAndClosed) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one and the test cannot clash with a
  // running service; getsockname below reads back which it was.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  // No accept call is needed: the system completes the connection for a listening socket by
  // itself. Once the socket is closed, the same port must probe as closed.
  EXPECT_TRUE(probePort("127.0.0.1", port));
  close(fd);
  EXPECT_FALSE(probePort("127.0.0.1", port));
  // Names under .invalid are reserved and never resolve, so a failed lookup must count as closed
  // too.
  EXPECT_FALSE(probePort("no-such-host.invalid", port));
}

TEST(DetectLocale, CutsEncodingAndRegion) {
  // The language is the part before the underscore, hyphen or dot, in lower case. Languages
  // outside the supported set, such as zh and ja, fall back to en.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"de_DE.UTF-8", "de"}, {"fr_CA.UTF-8", "fr"}, {"EN", "en"},    {"", "en"},      {"zh", "en"},
               {"pt-BR", "pt"},       {"C", "en"},           {"ja_JP", "en"}, {"NL_nl", "nl"}, {"it.UTF-8", "it"}};
  for (const auto& c : cases) EXPECT_EQ(web::detectLocale(c.in), c.out) << c.in;
}

// An adapter whose connection always fails, to drive detection without a simulator.
struct FailingAdapter : sim::Adapter {
  std::string name;
  // Points at a counter owned by the test, which must outlive the adapter. It lets the test see
  // closes after the adapter itself is gone.
  int* closes;
  FailingAdapter(std::string n, int* c) : name(std::move(n)), closes(c) {}
  Result<void> Close() override {
    ++*closes;
    return {};
  }
  // The text is fixed whatever address was asked for, which is why the X-Plane error expected
  // below still names 10.0.0.1.
  Result<void> Connect(const Context&) override { return fail("dial tcp 10.0.0.1:5111: i/o timeout"); }
  bool IsDataStale() override { return false; }
  std::string Name() const override { return name; }
  void SetCaptureMode(bool) override {}
  Result<std::shared_ptr<sim::FrameQueue>> Subscribe(const Context&) override { return fail("not connected"); }
};

TEST(DetectOrConnect, FixedAddressesWrapTheirErrorsAndTryNothingElse) {
  int closes = 0;
  std::vector<std::string> made;
  SimulatorLinks links;
  links.newSimConnect = [&](const std::string& addr) {
    made.push_back("sc " + addr);
    return std::make_unique<FailingAdapter>("MSFS2024", &closes);
  };
  links.newXPlane = [&](const std::string& host, int freq) {
    made.push_back("xp " + host + " " + std::to_string(freq));
    return std::make_unique<FailingAdapter>("XP12", &closes);
  };
  Context ctx;
  auto r = detectOrConnect(ctx, links, "10.0.0.1:5111", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "SimConnect: dial tcp 10.0.0.1:5111: i/o timeout");
  r = detectOrConnect(ctx, links, "", "192.0.2.1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "X-Plane: dial tcp 10.0.0.1:5111: i/o timeout");
  // One entry per call shows that a fixed address stops the search: the other simulator is not
  // tried after the failure. The two closes show that failed adapters are closed too.
  EXPECT_EQ(made, (std::vector<std::string>{"sc 10.0.0.1:5111", "xp 192.0.2.1 1"}));
  EXPECT_EQ(closes, 2);
}

TEST(ConnectTarget, KnownTargetsAndUnknownOne) {
  int closes = 0;
  std::vector<std::string> made;
  SimulatorLinks links;
  links.newSimConnect = [&](const std::string& addr) {
    made.push_back(addr);
    return std::make_unique<FailingAdapter>("MSFS2024", &closes);
  };
  links.newXPlane = [&](const std::string& host, int) {
    made.push_back(host);
    return std::make_unique<FailingAdapter>("XP12", &closes);
  };
  Context ctx;
  auto r = connectTarget(ctx, links, "MSFS2024");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "dial tcp 10.0.0.1:5111: i/o timeout");  // unchanged, no prefix
  EXPECT_FALSE(connectTarget(ctx, links, "XP12"));
  // Targets carry no address, so each name maps to a default on the local machine, with port 5111
  // for SimConnect.
  EXPECT_EQ(made, (std::vector<std::string>{"127.0.0.1:5111", "127.0.0.1"}));
  r = connectTarget(ctx, links, "FS2020");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "unknown switch target \"FS2020\"");
}

}  // namespace
}  // namespace vorna::connect
