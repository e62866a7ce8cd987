// The X-Plane emulator checked against X-Plane's published interfaces, with fixtures written from
// those formats alone: 413-byte "RREF\0" requests, "RREF," answers of (int32 index, float32 value)
// records at the requested frequency per dataref, frequency 0 to cancel; the Web API's
// /api/capabilities, /api/v{n}/datarefs?filter[name]=…, /api/v{n}/datarefs/{id}/value with answers
// under "data" and byte arrays as Base64.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cmath>

#include "helpers.h"
#include "profiles/airports.h"
#include "xplane/emulator.h"

namespace vorna::xplane::testing {
namespace {

namespace fx = vorna::fakesim::xplane;
using json = nlohmann::json;

// Checks the X-Plane emulator from outside, over both of its interfaces. On the UDP side request
// builds subscription datagrams byte by byte, records takes answers apart, and collect groups a
// time window of answers by index, so that tests can judge rates and notice silence. On the HTTP
// side GetJson fetches and parses, IdOf turns a dataref name into the id that value paths need,
// and decodeBase64 unpacks byte arrays. Start has to run before anything else in the fixture is
// used; it creates the emulator and, unless the Web API is off, the HTTP client.
Bytes request(std::int32_t frequency, std::int32_t index, const std::string& path) {
  Bytes b = {'R', 'R', 'E', 'F', 0};
  // Frequency first, then index, each with its low byte first: index 7 becomes 07 00 00 00.
  // Shifting the unsigned form keeps negative numbers well defined.
  for (std::int32_t v : {frequency, index})
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * k)));
  b.insert(b.end(), path.begin(), path.end());
  // 5 bytes of header and 8 of numbers leave 400 for the path, padded with NULs.
  b.resize(413, 0);
  return b;
}

// Every record of an answer; fails the test on a malformed datagram.
std::vector<std::pair<std::int32_t, float>> records(const Bytes& d) {
  std::vector<std::pair<std::int32_t, float>> out;
  EXPECT_GE(d.size(), 5u);
  EXPECT_EQ(std::string(d.begin(), d.begin() + 5), "RREF,");
  EXPECT_EQ((d.size() - 5) % 8, 0u) << "whole records only";
  for (std::size_t at = 5; at + 8 <= d.size(); at += 8) {
    // The value follows the index within the record. Its bits are copied into the float, because a
    // cast would convert the integer numerically: 0x3F800000 has to become 1.0.
    std::uint32_t bits = static_cast<std::uint32_t>(readInt32(d, at + 4));
    float v;
    std::memcpy(&v, &bits, 4);
    out.emplace_back(readInt32(d, at), v);
  }
  return out;
}

// Records per index over `window`.
std::map<std::int32_t, std::vector<float>> collect(UdpPeer& peer, std::chrono::milliseconds window) {
  std::map<std::int32_t, std::vector<float>> out;
  auto end = std::chrono::steady_clock::now() + window;
  while (true) {
    // Worked out anew for each datagram, so a steady stream cannot stretch the window. Less than a
    // whole millisecond left counts as none.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    auto d = peer.Receive(left);
    if (!d) break;
    for (auto [i, v] : records(d->bytes)) out[i].push_back(v);
  }
  return out;
}

std::string decodeBase64(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  EXPECT_GE(n, 0) << text;
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 40-byte array is 56 characters ending
  // in two equals signs: 42 bytes come back, and taking off 2 gives 40.
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(static_cast<std::size_t>(std::max(n, 0)) - pad);
  return out;
}

struct EmulatorTest : ::testing::Test {
  std::unique_ptr<fx::XPlaneEmulator> xp;
  std::unique_ptr<httplib::Client> http;

  void Start(fx::XPlaneEmulatorOptions o = {}, fakesim::ProfileOptions p = {}) {
    // Overrides whatever the caller set, so tests never compete for a fixed port. The real numbers
    // are known only after the start, which is why the HTTP client is made last.
    o.udpPort = 0;
    if (o.webAPI) o.webPort = 0;
    auto e = fx::XPlaneEmulator::Start(fakesim::AirportTable::Builtin(), p, o);
    ASSERT_TRUE(e) << e.error().Text();
    xp = std::move(*e);
    if (o.webAPI) http = std::make_unique<httplib::Client>("127.0.0.1", xp->WebPort());
  }

  json GetJson(const std::string& path, int wantStatus = 200) {
    auto r = http->Get(path);
    EXPECT_TRUE(r) << path;
    // Without a response there is nothing to parse and the caller gets null JSON. A wrong status
    // is only reported, and the body is still parsed.
    if (!r) return {};
    EXPECT_EQ(r->status, wantStatus) << path << " " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    return json::parse(r->body);
  }

  std::int64_t IdOf(const std::string& name, const std::string& version = "v3") {
    json list = GetJson("/api/" + version + "/datarefs?filter[name]=" + name);
    // The filter answers with a list, and the id is meaningful only if exactly one entry matched.
    EXPECT_EQ(list["data"].size(), 1u) << list.dump();
    return list["data"][0]["id"].get<std::int64_t>();
  }
};

TEST_F(EmulatorTest, AnswersASubscriptionWithRREFRecords) {
  Start();
  UdpPeer client;
  client.SendTo(xp->UdpPort(), request(10, 7, "sim/flightmodel/position/latitude"));
  auto d = client.Receive(2s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FromPort(), xp->UdpPort()) << "answers come from X-Plane's port";
  auto r = records(d->bytes);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].first, 7) << "the index the client chose is echoed";
  // Leaves room for float rounding and for movement between the answer and this reading.
  EXPECT_NEAR(r[0].second, xp->State().lat, 0.01);
}

TEST_F(EmulatorTest, EachDatarefComesAtItsOwnFrequencyAndZeroCancels) {
  Start();
  UdpPeer client;
  client.SendTo(xp->UdpPort(), request(20, 1, "sim/flightmodel/position/longitude"));
  // Over one second 20 and 2 records are due; the bounds below are loose because timers and
  // scheduling on a busy machine are not exact.
  client.SendTo(xp->UdpPort(), request(2, 2, "sim/time/zulu_time_sec"));
  auto got = collect(client, 1000ms);
  EXPECT_GE(got[1].size(), 12u);
  EXPECT_LE(got[1].size(), 24u);
  EXPECT_GE(got[2].size(), 1u);
  EXPECT_LE(got[2].size(), 4u);

  client.SendTo(xp->UdpPort(), request(0, 1, "sim/flightmodel/position/longitude"));
  collect(client, 150ms);  // what was already on its way
  got = collect(client, 600ms);
  // Uses count, because got[1] would insert an empty entry. collect returned a fresh map, so
  // nothing from the earlier windows is left in it.
  EXPECT_EQ(got.count(1), 0u) << "cancelled";
  // At 2 Hz a record is due every 500 ms, so a 600 ms window should hold at least one.
  EXPECT_GE(got[2].size(), 1u) << "the other subscription stays";

  client.SendTo(xp->UdpPort(), request(0, 2, "sim/time/zulu_time_sec"));
  collect(client, 150ms);
  EXPECT_TRUE(collect(client, 600ms).empty());
  EXPECT_TRUE(xp->Subscriptions().empty());
}

TEST_F(EmulatorTest, ArrayElementsUnknownDatarefsAndSeparateClients) {
  fx::XPlaneEmulatorOptions o;
  // Makes the emulator treat a dataref it otherwise serves as unknown, to compare with a name that
  // does not exist at all.
  o.unknownDatarefs = {"sim/weather/is_in_cloud"};
  Start(o);
  UdpPeer a, b;
  a.SendTo(xp->UdpPort(), request(10, 0, "sim/flightmodel/engine/ENGN_N1_[0]"));
  a.SendTo(xp->UdpPort(), request(10, 1, "sim/flightmodel2/gear/deploy_ratio[2]"));
  a.SendTo(xp->UdpPort(), request(10, 2, "sim/no/such/dataref"));
  a.SendTo(xp->UdpPort(), request(10, 3, "sim/weather/is_in_cloud"));
  b.SendTo(xp->UdpPort(), request(10, 9, "sim/aircraft/parts/acf_gear_retract"));
  auto ga = collect(a, 400ms);
  // Read after a's window has ended; b's answers from that time are waiting in its own socket.
  auto gb = collect(b, 400ms);
  ASSERT_FALSE(ga[1].empty());
  EXPECT_EQ(ga[1].back(), 1.0f) << "gear down on the ground";
  ASSERT_FALSE(ga[2].empty());
  // An unknown dataref is answered with 0.0 and not with silence, so a client cannot tell it from
  // a real zero.
  EXPECT_EQ(ga[2].back(), 0.0f);
  ASSERT_FALSE(ga[3].empty());
  EXPECT_EQ(ga[3].back(), 0.0f);
  EXPECT_EQ(ga.count(9), 0u);
  ASSERT_EQ(gb.size(), 1u);
  EXPECT_EQ(gb[9].back(), 1.0f) << "a 737 has retractable gear";
  // Four from a and one from b: subscriptions to unknown datarefs count as well.
  EXPECT_EQ(xp->Subscriptions().size(), 5u);
}

TEST_F(EmulatorTest, RequestsThatAreNotRREFAreIgnored) {
  Start();
  UdpPeer client;
  client.SendTo(xp->UdpPort(), {'R', 'R', 'E', 'F'});
  client.SendTo(xp->UdpPort(), {'D', 'R', 'E', 'F', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // A valid request sent last shows that the two before it did not stop the server, and its answer
  // means they have been dealt with when the subscriptions are counted.
  client.SendTo(xp->UdpPort(), request(5, 0, "sim/flightmodel/position/latitude"));
  ASSERT_TRUE(client.Receive(2s)) << "still serving";
  EXPECT_EQ(xp->Subscriptions().size(), 1u);
}

TEST_F(EmulatorTest, UdpSilenceSwitch) {
  fx::XPlaneEmulatorOptions o;
  o.udpSilentAtS = 0.3;
  o.udpSilentForS = 0.6;
  Start(o);
  UdpPeer client;
  client.SendTo(xp->UdpPort(), request(20, 0, "sim/flightmodel/position/latitude"));
  // The windows follow the emulator's clock: this one ends near 0.25 s, before the silence.
  EXPECT_FALSE(collect(client, 250ms).empty());
  // Spans the start of the silence at 0.3 s, so its result is dropped. The next window runs from
  // about 0.4 s to 0.75 s, and the sleep after it passes the end at 0.9 s.
  collect(client, 150ms);
  EXPECT_TRUE(collect(client, 350ms).empty()) << "silent from 0.3 s to 0.9 s";
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(collect(client, 300ms).empty()) << "answers again";
  xp->SetUdpSilent(true);
  // Takes in answers sent before the switch took effect.
  collect(client, 100ms);
  EXPECT_TRUE(collect(client, 300ms).empty());
}

TEST_F(EmulatorTest, WebAPICapabilitiesAndDatarefLookup) {
  Start();
  json caps = GetJson("/api/capabilities");
  ASSERT_TRUE(caps["api"]["versions"].is_array());
  EXPECT_NE(std::find(caps["api"]["versions"].begin(), caps["api"]["versions"].end(), "v2"),
            caps["api"]["versions"].end());
  EXPECT_TRUE(caps["x-plane"]["version"].get<std::string>().starts_with("12."));

  for (std::string version : {"v1", "v2", "v3"}) {
    json list = GetJson("/api/" + version + "/datarefs?filter[name]=sim/aircraft/view/acf_ICAO");
    ASSERT_EQ(list["data"].size(), 1u) << version;
    const json& entry = list["data"][0];
    EXPECT_TRUE(entry["id"].is_number_integer());
    EXPECT_EQ(entry["name"], "sim/aircraft/view/acf_ICAO");
    EXPECT_EQ(entry["value_type"], "data");
    EXPECT_TRUE(entry["is_writable"].is_boolean());
  }
  // Query encoding as browsers and HTTP libraries send it.
  json encoded = GetJson("/api/v2/datarefs?filter%5Bname%5D=sim%2Ftime%2Fpaused");
  ASSERT_EQ(encoded["data"].size(), 1u);
  EXPECT_EQ(encoded["data"][0]["value_type"], "int");
  // A repeated filter widens the selection: both names are returned.
  json two = GetJson("/api/v2/datarefs?filter[name]=sim/time/paused&filter[name]=sim/flightmodel/position/latitude");
  EXPECT_EQ(two["data"].size(), 2u);
  // A name without a match is a normal 200 answer with an empty list; GetJson checks that status
  // by default.
  EXPECT_EQ(GetJson("/api/v2/datarefs?filter[name]=sim/no/such")["data"], json::array());
  EXPECT_GT(GetJson("/api/v1/datarefs/count")["data"].get<int>(), 40);
  EXPECT_GT(GetJson("/api/v2/datarefs")["data"].size(), 40u);
}

TEST_F(EmulatorTest, WebAPIValues) {
  Start();
  // IdOf looks the id up through v3 while the value is read through v2, so ids have to agree
  // between the versions.
  json icao = GetJson("/api/v2/datarefs/" + std::to_string(IdOf("sim/aircraft/view/acf_ICAO")) + "/value");
  ASSERT_TRUE(icao["data"].is_string()) << icao.dump();
  std::string bytes = decodeBase64(icao["data"]);
  EXPECT_EQ(bytes.size(), 40u) << "the whole byte array, NUL-padded";
  // The explicit length keeps the NUL in the expected string; without it the constructor would
  // stop after B738.
  EXPECT_EQ(bytes.substr(0, 5), std::string("B738\0", 5));
  EXPECT_EQ(bytes.find_first_not_of('\0', 4), std::string::npos);

  std::string tail = decodeBase64(
      GetJson("/api/v3/datarefs/" + std::to_string(IdOf("sim/aircraft/view/acf_tailnum")) + "/value")["data"]);
  EXPECT_EQ(tail.substr(0, tail.find('\0')), "N738VA");

  json lat = GetJson("/api/v1/datarefs/" + std::to_string(IdOf("sim/flightmodel/position/latitude", "v1")) + "/value");
  ASSERT_TRUE(lat["data"].is_number_float());
  EXPECT_NEAR(lat["data"].get<double>(), xp->State().lat, 0.01);

  json paused = GetJson("/api/v2/datarefs/" + std::to_string(IdOf("sim/time/paused")) + "/value");
  EXPECT_TRUE(paused["data"].is_number_integer());

  const auto gear = std::to_string(IdOf("sim/flightmodel2/gear/deploy_ratio"));
  json all = GetJson("/api/v2/datarefs/" + gear + "/value");
  ASSERT_TRUE(all["data"].is_array());
  EXPECT_EQ(all["data"][0], 1.0);
  // With an index the answer is the single element, not an array of one.
  EXPECT_EQ(GetJson("/api/v2/datarefs/" + gear + "/value?index=1")["data"], 1.0);

  // An unknown id is an error with status 404, unlike an unknown name in the filter.
  json missing = GetJson("/api/v2/datarefs/12345/value", 404);
  EXPECT_TRUE(missing.contains("error_code"));
  EXPECT_TRUE(missing.contains("error_message"));
}

TEST_F(EmulatorTest, UnknownDatarefsAndAircraftTextsAreSwitches) {
  fx::XPlaneEmulatorOptions o;
  o.unknownDatarefs = {"sim/aircraft/view/acf_ICAO"};
  o.aircraft.description = "Boeing 737 MAX 8";
  Start(o);
  EXPECT_EQ(GetJson("/api/v2/datarefs?filter[name]=sim/aircraft/view/acf_ICAO")["data"], json::array());
  std::string d = decodeBase64(
      GetJson("/api/v2/datarefs/" + std::to_string(IdOf("sim/aircraft/view/acf_descrip")) + "/value")["data"]);
  // The array keeps its full size however short the text is, so readers have to cut at the first
  // NUL.
  EXPECT_EQ(d.size(), 260u);
  EXPECT_EQ(d.substr(0, d.find('\0')), "Boeing 737 MAX 8");
}

TEST_F(EmulatorTest, QuittingTakesBothInterfacesAway) {
  fakesim::ProfileOptions p;
  p.quitAtS = 0.5;
  p.parkedS = 0;
  fx::XPlaneEmulatorOptions o;
  o.speedup = 20;
  Start(o, p);
  const auto port = xp->WebPort();
  // Polls for at most about two seconds until the emulator reports that it has quit.
  for (int i = 0; i < 200 && !xp->Quitted(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(xp->Quitted());
  UdpPeer client;
  client.SendTo(xp->UdpPort(), request(10, 0, "sim/flightmodel/position/latitude"));
  EXPECT_FALSE(client.Receive(300ms));
  httplib::Client after("127.0.0.1", port);
  // Keeps the test short if the connection attempt hangs instead of being refused.
  after.set_connection_timeout(1);
  EXPECT_FALSE(after.Get("/api/capabilities"));
}

TEST_F(EmulatorTest, WebAPICanBeOff) {
  fx::XPlaneEmulatorOptions o;
  o.webAPI = false;
  Start(o);
  // Start has created no HTTP client here, so GetJson and IdOf must not be used in this test.
  EXPECT_EQ(xp->WebPort(), 0);
  UdpPeer client;
  client.SendTo(xp->UdpPort(), request(10, 0, "sim/flightmodel/position/latitude"));
  EXPECT_TRUE(client.Receive(2s));
}

}  // namespace
}  // namespace vorna::xplane::testing
