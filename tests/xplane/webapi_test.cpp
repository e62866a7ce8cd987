// The Web API client against a small X-Plane Web API stand-in whose answers each test shapes.
#include <gtest/gtest.h>

#include "helpers.h"
#include "xplane/datarefs.h"
#include "xplane/webapi.h"

namespace vorna::xplane::testing {
namespace {

using json = nlohmann::json;

struct WebAPITest : ::testing::Test {
  FakeWebAPI xplane;
  WebAPIClient client{"127.0.0.1", xplane.Port(), std::chrono::milliseconds(1500)};
};

TEST_F(WebAPITest, AvailableExactlyWhenCapabilitiesAnswer200) {
  EXPECT_TRUE(client.IsAvailable());
  EXPECT_EQ(client.BaseURL(), "http://127.0.0.1:" + std::to_string(xplane.Port()));

  // A second server answers the same path with 500: being reachable is not enough to count as
  // X-Plane.
  httplib::Server notXPlane;
  notXPlane.Get("/api/capabilities", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("<html><body>Internal error</body></html>", "text/html");
  });
  // Binding comes before the thread starts, so the port number is known here. listen_after_bind
  // blocks until stop, hence the thread of its own; it is joined before the last check so that the
  // port is really closed by then.
  int port = notXPlane.bind_to_any_port("127.0.0.1");
  std::thread t([&] { notXPlane.listen_after_bind(); });
  waitUntilRunning(notXPlane);
  EXPECT_FALSE(WebAPIClient("127.0.0.1", static_cast<std::uint16_t>(port)).IsAvailable());
  notXPlane.stop();
  t.join();
  // Nothing listens there any more.
  EXPECT_FALSE(WebAPIClient("127.0.0.1", static_cast<std::uint16_t>(port)).IsAvailable());
}

TEST_F(WebAPITest, ByteArrayTextLosesItsTrailingNuls) {
  xplane.SetBytes(std::string(kAcfTailNum), "D-AIBL");
  auto r = client.ReadString(kAcfTailNum);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, "D-AIBL");
}

// The id found by the first read serves the second one too, while the value is fetched anew each
// time: one list request, two value requests.
TEST_F(WebAPITest, TheIdIsAskedForOncePerClient) {
  xplane.SetBytes(std::string(kAcfICAO), "B738");
  ASSERT_EQ(client.ReadString(kAcfICAO).value_or("?"), "B738");
  ASSERT_EQ(client.ReadString(kAcfICAO).value_or("?"), "B738");
  EXPECT_EQ(xplane.listRequests.load(), 1);
  EXPECT_EQ(xplane.valueRequests.load(), 2);
}

// The value is kept as JSON rather than text so that a case can also serve numbers, lists and
// null. The expected result holds either the text or the whole error.
struct ValueCase {
  const char* name;
  json value;  // the "data" of the value answer
  Result<std::string> want;
};

class WebAPIValues : public WebAPITest, public ::testing::WithParamInterface<ValueCase> {};

// Both sides must agree on success before either is opened; the ASSERT ends the test otherwise, so
// the lines below never read a text from an error or the reverse.
TEST_P(WebAPIValues, ReadString) {
  xplane.SetValue("sim/test/value", GetParam().value, "data");
  auto r = client.ReadString("sim/test/value");
  const auto& want = GetParam().want;
  ASSERT_EQ(r.has_value(), want.has_value()) << (r ? *r : r.error().Text());
  if (want) EXPECT_EQ(*r, *want);
  else EXPECT_EQ(r.error().Text(), want.error().Text());
}

// ReadString decodes base64 where it can and otherwise returns the text as it came. "N12345" has
// six characters, not a multiple of four; "D-AB CD!" has eight, but some lie outside the alphabet;
// "ab=c" has padding before its end. Only trailing NULs go: the four bytes A, NUL, B, NUL become
// three. The byte counts are passed to std::string because its constructor from a plain literal
// would stop at the first NUL.
INSTANTIATE_TEST_SUITE_P(
    Answers, WebAPIValues,
    ::testing::Values(ValueCase{"base64_with_nuls", FakeWebAPI::base64(std::string("N172VC\0\0\0\0", 10)), "N172VC"},
                      ValueCase{"base64_all_nuls", FakeWebAPI::base64(std::string(8, '\0')), ""},
                      ValueCase{"base64_inner_nul_kept", FakeWebAPI::base64(std::string("A\0B\0", 4)),
                                std::string("A\0B", 3)},
                      ValueCase{"not_base64_length", "N12345", "N12345"},
                      ValueCase{"not_base64_alphabet", "D-AB CD!", "D-AB CD!"},
                      ValueCase{"misplaced_padding", "ab=c", "ab=c"}, ValueCase{"empty_text", "", ""},
                      ValueCase{"number", 3.5, fail("unexpected value type for sim/test/value")},
                      ValueCase{"list", json::array({1, 2}), fail("unexpected value type for sim/test/value")},
                      ValueCase{"null", nullptr, fail("unexpected value type for sim/test/value")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebAPITest, UnknownDatarefIsNotFound) {
  auto r = client.ReadString("sim/no/such/dataref");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "dataref \"sim/no/such/dataref\" not found");
  EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
}

// Two near misses are offered: one has the wanted name as its prefix, the other differs only in
// letter case. Neither id may be taken, so the lookup must compare whole names itself instead of
// trusting what the list returns.
TEST_F(WebAPITest, ListEntriesMustMatchTheNameExactly) {
  xplane.listHook = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":[{"id":1,"name":"sim/aircraft/view/acf_ICAO_extra","value_type":"data"},
                                {"id":2,"name":"sim/aircraft/view/acf_icao","value_type":"data"}]})",
                    "application/json");
    return true;
  };
  auto r = client.ResolveID(kAcfICAO);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
}

// The body is a valid answer that would decode to "x", so the test passes only if the status is
// looked at before the body. SetBytes makes the name known, which lets the id lookup succeed and
// leaves the value request as the one that fails.
TEST_F(WebAPITest, ValueAnswerOtherThan200IsAnHTTPError) {
  xplane.SetBytes("sim/test/value", "x");
  xplane.valueHook = [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"data":"eA=="})", "application/json");
    return true;
  };
  auto r = client.ReadString("sim/test/value");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "HTTP 500 reading dataref sim/test/value");
}

// The expected error is only a fragment, searched for within the full text, so wording around it
// may change.
struct BrokenListCase {
  const char* name;
  int status;
  std::string body;
  const char* errorContains;
};

class WebAPIBrokenList : public WebAPITest, public ::testing::WithParamInterface<BrokenListCase> {};

// The read stops at the lookup, so no value request may be counted. The second read must send a
// second list request, which shows that a failure is not remembered as an answer for the name.
TEST_P(WebAPIBrokenList, IsAClearErrorAndNothingIsCached) {
  xplane.listHook = [&](const httplib::Request&, httplib::Response& res) {
    res.status = GetParam().status;
    // Each body goes out as text/html, the JSON ones too, so the expected messages about "data",
    // "id" and "name" appear only if the client judges the body by its content and not by its
    // declared type.
    res.set_content(GetParam().body, "text/html");
    return true;
  };
  auto r = client.ReadString(kAcfICAO);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find(GetParam().errorContains), std::string::npos) << r.error().Text();
  EXPECT_EQ(xplane.valueRequests.load(), 0);
  (void)client.ReadString(kAcfICAO);
  EXPECT_EQ(xplane.listRequests.load(), 2) << "a failed lookup is asked again next time";
}

// The cases go from bodies that do not parse to JSON of the wrong shape. The 404 page is expected
// to be reported as not being JSON rather than by its status, and 7.5 must be refused as an id,
// not rounded.
INSTANTIATE_TEST_SUITE_P(
    Answers, WebAPIBrokenList,
    ::testing::Values(
        BrokenListCase{"html_error_page", 404, "<!DOCTYPE html><html><body>Not Found</body></html>", "is not JSON"},
        BrokenListCase{"truncated_json", 200, R"({"data":[{"id":1,"na)", "is not JSON"},
        BrokenListCase{"data_not_a_list", 200, R"({"data":"sim/aircraft/view/acf_ICAO"})", "\"data\" is not a list"},
        BrokenListCase{"id_is_text", 200, R"({"data":[{"id":"7","name":"sim/aircraft/view/acf_ICAO"}]})",
                       "\"id\" is not an integer"},
        BrokenListCase{"id_is_fraction", 200, R"({"data":[{"id":7.5,"name":"sim/aircraft/view/acf_ICAO"}]})",
                       "\"id\" is not an integer"},
        BrokenListCase{"name_is_number", 200, R"({"data":[{"id":7,"name":7}]})", "\"name\" is not a text"},
        BrokenListCase{"top_level_list", 200, R"([1,2,3])", "answer is not an object"},
        BrokenListCase{"empty_body", 200, "", "is not JSON"}),
    [](const auto& info) { return std::string(info.param.name); });

// The list request is answered normally, so it is the value read that runs into the limit. A
// separate client with 200 ms keeps the test shorter than the fixture's 1500 ms would.
TEST_F(WebAPITest, AHangingAnswerEndsAtTheTimeLimit) {
  xplane.SetBytes(std::string(kAcfICAO), "B738");
  xplane.valueHook = [this](const httplib::Request& req, httplib::Response& res) { return xplane.Hang(req, res); };
  WebAPIClient quick("127.0.0.1", xplane.Port(), std::chrono::milliseconds(200));
  auto r = quick.ReadString(kAcfICAO);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Timeout) << r.error().Text();
  xplane.Release();
}

// The 30 second limit lies far beyond the 100 ms after which the context is cancelled, so the
// error kind can't come from a timeout.
TEST_F(WebAPITest, AnEndedContextAbortsARequestInFlight) {
  xplane.listHook = [this](const httplib::Request& req, httplib::Response& res) { return xplane.Hang(req, res); };
  WebAPIClient slow("127.0.0.1", xplane.Port(), std::chrono::seconds(30));
  Context ctx;
  slow.SetContext(ctx);
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  auto r = slow.ResolveID(kAcfICAO);
  // Joined before the ASSERT, which returns from the test on failure: destroying a thread that is
  // still joinable ends the whole program.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Cancelled) << r.error().Text();
  xplane.Release();
}

// The four texts all differ, so a field filled from the wrong dataref shows up.
TEST_F(WebAPITest, AircraftInfoReadsTheFourTexts) {
  xplane.SetBytes(std::string(kAcfICAO), "C172");
  xplane.SetBytes(std::string(kAcfDescription), "Cessna Skyhawk", 260);
  xplane.SetBytes(std::string(kAcfTailNum), "N172VC");
  xplane.SetBytes(std::string(kAcfATCId), "VC172");
  auto r = client.AircraftInfo();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->icao, "C172");
  EXPECT_EQ(r->description, "Cessna Skyhawk");
  EXPECT_EQ(r->registration, "N172VC");
  EXPECT_EQ(r->atcId, "VC172");
}

// An unknown ICAO dataref fails the whole call, whereas a known but empty one is accepted, and the
// two datarefs that were never set simply give empty texts. The same client asks both times, so
// the second half also needs the first failed lookup not to be remembered.
TEST_F(WebAPITest, AircraftInfoNeedsTheICAOTypeButNotTheRest) {
  xplane.SetBytes(std::string(kAcfDescription), "Cessna Skyhawk", 260);
  auto r = client.AircraftInfo();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "read acf_ICAO: dataref \"sim/aircraft/view/acf_ICAO\" not found");

  xplane.SetBytes(std::string(kAcfICAO), "");
  r = client.AircraftInfo();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->icao, "");
  EXPECT_EQ(r->description, "Cessna Skyhawk");
  EXPECT_EQ(r->registration, "");
  EXPECT_EQ(r->atcId, "");
}

// A dataref left out of the map and one mapped to an empty text are different cases: the first
// can't be looked up, the second reads as "".
struct RegistrationCase {
  const char* name;
  const char* description;
  std::map<std::string, std::string> datarefs;  // name → text (absent: unknown to X-Plane)
  const char* want;
};

class WebAPIRegistration : public WebAPITest, public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(WebAPIRegistration, Resolve) {
  for (auto& [name, value] : GetParam().datarefs) xplane.SetBytes(name, value);
  EXPECT_EQ(client.ResolveRegistration(GetParam().description), GetParam().want);
}

// Must stay above the table below, which uses it as a key of its maps.
const std::string kTail(kAcfTailNum);

// An add-on's dataref wins over the plain tail number only when the description matches and the
// dataref has a text. If it is unknown or empty, the next one is tried, as with FlightFactor,
// whose first dataref is empty and whose second gives "G-FFAB"; the plain tail number comes last.
// With nothing known the result is an empty text, not an error.
INSTANTIATE_TEST_SUITE_P(
    Addons, WebAPIRegistration,
    ::testing::Values(
        RegistrationCase{"plain", "Boeing 737-800", {{kTail, "N738VA"}}, "N738VA"},
        RegistrationCase{
            "toliss_any_case", "ToLiSS Airbus A321", {{kTail, "D-AIAA"}, {"AirbusFBW/TailNumber", "D-AVZA"}}, "D-AVZA"},
        RegistrationCase{"toliss_unknown_dataref", "TOLISS A319", {{kTail, "D-AIAA"}}, "D-AIAA"},
        RegistrationCase{
            "toliss_empty_dataref", "toliss a340", {{kTail, "D-AIAA"}, {"AirbusFBW/TailNumber", ""}}, "D-AIAA"},
        RegistrationCase{"flightfactor_second_dataref",
                         "FlightFactor 757",
                         {{kTail, "N1"}, {"1-sim/aircraft/registration", ""}, {"1-sim/aircraft/tail_number", "G-FFAB"}},
                         "G-FFAB"},
        RegistrationCase{
            "rotate_md11", "Rotate MD-11F", {{kTail, "N1"}, {"Rotate/md11/systems/acf_tailnum", "N601FE"}}, "N601FE"},
        RegistrationCase{
            "rotate_md80", "Rotate MD80 Pro", {{kTail, "N1"}, {"Rotate/md80/systems/acf_tailnum", "N980DL"}}, "N980DL"},
        RegistrationCase{"nothing_known", "Boeing 737-800", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The fallback alone would hide why the add-on dataref was passed over, so the log line must name
// it and its error. The quotes inside err are escaped in the log itself, hence the doubled
// escaping here.
TEST_F(WebAPITest, TheTolissRuleLogsEachAddonDatarefItTried) {
  LogCapture logs;
  xplane.SetBytes(kTail, "D-AIAA");
  EXPECT_EQ(client.ResolveRegistration("ToLiSS A321"), "D-AIAA");
  auto text = logs.Text();
  EXPECT_NE(text.find("msg=\"resolveRegistration: tried addon dataref\" dataref=AirbusFBW/TailNumber "
                      "err=\"dataref \\\"AirbusFBW/TailNumber\\\" not found\""),
            std::string::npos)
      << text;
}

// nullopt stands for a refused text, which is not the same as the empty text that "" decodes to.
struct Base64Case {
  const char* text;
  std::optional<std::string> want;
};

class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, StandardAlphabetWithPadding) { EXPECT_EQ(decodeBase64(GetParam().text), GetParam().want); }

// Line breaks are skipped, then the length must be a multiple of four with padding only at the
// end: "QjczOA" has six characters and "Qj==OA==" has padding in the middle. "Q===" leaves six
// bits, less than one byte. The decoder keeps a trailing NUL; dropping it is ReadString's part.
// "B738" is itself valid base64: 1, 59, 55 and 60 as six-bit values give the bytes 07 bd fc.
INSTANTIATE_TEST_SUITE_P(Texts, Base64,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"QjczOA==", "B738"},
                                           Base64Case{"QjczOAA=", std::string("B738\0", 5)}, Base64Case{"Qjcz", "B73"},
                                           Base64Case{"Qjcz\r\nOA==", "B738"}, Base64Case{"QjczOA", std::nullopt},
                                           Base64Case{"QjczOA=", std::nullopt}, Base64Case{"Qj==OA==", std::nullopt},
                                           Base64Case{"Qjc=OA==", std::nullopt}, Base64Case{"Q===", std::nullopt},
                                           Base64Case{"Qj-_", std::nullopt}, Base64Case{"B738", "\x07\xbd\xfc"}));

}  // namespace
}  // namespace vorna::xplane::testing
