// The sync client against the cloud service stand-in, with a real logbook store.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "cloud_stand_in.h"
#include "core/files.h"
#include "core/log.h"
#include "logbook/entry_json.h"
#include "sample_flights.h"
#include "store/sqlite.h"
#include "support/process.h"
#include "sync/client.h"

namespace vorna::sync {
namespace {

namespace fs = std::filesystem;
using fakeservices::CloudStandIn;
using fakeservices::SyncFault;
using testflights::sampleFlight;

constexpr const char* kEmail = "pilot@example.com";

// Keeps secrets in memory behind the same prefix a keyring-backed store writes, so tests can see
// what a protecting platform puts into auth.json.
class MemorySecretStore final : public platform::SecretStore {
 public:
  std::string_view Name() const override { return "memory"; }
  bool Protects() const override { return true; }
  // The stored form is the prefix plus the key, not the secret. Protecting again under the same
  // key replaces the earlier secret.
  Result<std::string> Protect(std::string_view key, std::string_view secret) override {
    secrets[std::string(key)] = std::string(secret);
    return std::string(platform::kSecretServicePrefix) + std::string(key);
  }
  Result<std::string> Reveal(std::string_view stored) override {
    // A value without the prefix is taken as clear text, which is how a plain token in an existing
    // auth.json can still be loaded.
    if (!stored.starts_with(platform::kSecretServicePrefix)) return std::string(stored);
    auto it = secrets.find(std::string(stored.substr(platform::kSecretServicePrefix.size())));
    if (it == secrets.end()) return fail("no such secret", ErrorKind::NotFound);
    return it->second;
  }
  void Forget(std::string_view stored) override {
    // Takes the form Protect returned: the prefix is cut off by its length. An unknown key erases
    // nothing.
    secrets.erase(std::string(stored.substr(platform::kSecretServicePrefix.size())));
  }
  // Public so that tests can count what is kept, for example after a logout.
  std::map<std::string, std::string> secrets;
};

nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }

// A file that is missing or cannot be read gives an empty string rather than an error.
std::string coreRead(const fs::path& p) {
  auto text = files::readAll(p);
  return text ? *text : std::string();
}

// One device: a data folder, its logbook and its sync client.
struct Device {
  // Declared first and so destroyed last: the database and the client are released before the
  // folder object goes.
  testing::TempDir dir;
  std::shared_ptr<store::SQLite> db;
  std::shared_ptr<Client> client;

  Device(const std::string& cloudURL, std::shared_ptr<platform::SecretStore> secrets,
         std::shared_ptr<http::Client> http = nullptr) {
    auto opened = store::SQLite::Open(dir.Path() / "logbook.db");
    EXPECT_TRUE(opened.has_value());
    db = std::move(*opened);
    // The client's logbook is built on the same database object the test uses, so an insert by the
    // test is what the next sync finds.
    client = std::make_shared<Client>(
        ClientConfig{dir.Path(), cloudURL, storeLogbook(db), std::move(secrets), std::move(http)});
  }
  fs::path AuthFile() const { return dir.Path() / "auth.json"; }
  // Takes a copy and reads its ID after the store call, so an ID the store writes into the entry
  // is the one returned.
  std::string Insert(logbook::Entry e) {
    EXPECT_TRUE(db->Insert(e).has_value());
    return e.ID;
  }
  // Returns a set, so it can be compared with the cloud's IDs whatever the order of the rows. The
  // limit of 100000 stands far above the few flights a test inserts.
  std::set<std::string> Ids() {
    std::set<std::string> out;
    auto all = db->List(100000, 0);
    EXPECT_TRUE(all.has_value());
    for (const auto& e : *all) out.insert(e.ID);
    return out;
  }
};

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cloud.Start().has_value());
    secrets = std::make_shared<MemorySecretStore>();
  }

  std::unique_ptr<Device> device(std::shared_ptr<http::Client> http = nullptr) {
    return std::make_unique<Device>(cloud.BaseURL(), secrets, std::move(http));
  }

  // Signs the device in through the real device-code flow.
  void signIn(Device& d, const std::string& email = kEmail) {
    auto code = d.client->RequestDeviceCode(cloud.BaseURL());
    ASSERT_TRUE(code.has_value()) << code.error().message;
    auto pending = d.client->PollDeviceAuth(cloud.BaseURL(), code->code);
    ASSERT_TRUE(pending.has_value());
    // The outer result says that the request worked, the empty inner value that the user has not
    // confirmed the code yet. Waiting is therefore not an error.
    ASSERT_FALSE(pending->has_value());
    cloud.Authorize(code->code, email);
    auto polled = d.client->PollDeviceAuth(cloud.BaseURL(), code->code);
    ASSERT_TRUE(polled.has_value() && polled->has_value());
    // Polling just returns the new state; saving it is what makes the client signed in and writes
    // auth.json.
    ASSERT_TRUE(d.client->SaveState(**polled).has_value());
  }

  // Parses the sync requests recorded from index `from` on. Callers note SyncCalls().size() before
  // a run and pass it here to see that run alone; 0 gives the whole record, which does not include
  // the sign-in requests.
  std::vector<nlohmann::json> requestsSince(std::size_t from) {
    std::vector<nlohmann::json> out;
    auto calls = cloud.SyncCalls();
    for (std::size_t i = from; i < calls.size(); ++i) out.push_back(parse(calls[i].body));
    return out;
  }

  CloudStandIn cloud;
  std::shared_ptr<MemorySecretStore> secrets;
};

TEST_F(SyncTest, SignInGivesAFreshStateForTheServiceUsed) {
  auto d = device();
  auto code = d->client->RequestDeviceCode(cloud.BaseURL());
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->authURL, cloud.BaseURL() + "/device?code=" + code->code);
  cloud.Authorize(code->code, kEmail);
  auto polled = d->client->PollDeviceAuth(cloud.BaseURL(), code->code);
  ASSERT_TRUE(polled.has_value() && polled->has_value());
  const AuthState& s = **polled;
  EXPECT_FALSE(s.DeviceToken.empty());
  // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
  EXPECT_EQ(s.DeviceID.size(), 36u);
  EXPECT_EQ(s.UserEmail, kEmail);
  EXPECT_EQ(s.Tier, "fo");
  // The state remembers the address the sign-in went to, so that the token stays tied to its
  // service.
  EXPECT_EQ(s.APIURL, cloud.BaseURL());
  EXPECT_TRUE(s.LastSyncAt.empty());
  EXPECT_TRUE(s.SimBriefID.empty());
  EXPECT_FALSE(d->client->IsAuthenticated());  // nothing is held until the state is saved
}

TEST_F(SyncTest, SignInErrorsFromABrokenService) {
  testing::TempDir dir;
  fakeservices::HttpStandIn broken;
  broken.server().Post("/api/v1/devices/request", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>gateway</html>", "text/html");
  });
  // Claims that the code was authorized but hands over no token, which must not pass for a
  // sign-in.
  broken.server().Get(R"(/api/v1/devices/poll/(.+))", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"authorized","token":"","email":"a@b"})", "application/json");
  });
  ASSERT_TRUE(broken.Start().has_value());
  Client c(ClientConfig{dir.Path(), cloud.BaseURL(), nullptr, secrets, nullptr});
  auto code = c.RequestDeviceCode(broken.Url(""));
  ASSERT_FALSE(code.has_value());
  // The position counts from 1, so the very first character, the opening angle bracket, is already
  // refused.
  EXPECT_EQ(code.error().message, "decode device code response: invalid JSON at byte 1");
  auto polled = c.PollDeviceAuth(broken.Url(""), "ABCD");
  ASSERT_FALSE(polled.has_value());
  EXPECT_EQ(polled.error().message, "decode poll response: authorized without a token");
}

TEST_F(SyncTest, TwentySixFlightsTravelInChunksOf25And1) {
  auto d = device();
  signIn(*d);
  std::set<std::string> local;
  // One flight more than fits into a request of 25, the smallest number that needs a second chunk.
  for (int i = 0; i < 26; ++i) local.insert(d->Insert(sampleFlight(i)));

  auto r = d->client->DoSync();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->Uploaded, 26);
  auto reqs = requestsSince(0);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0]["upload"].size(), 25u);
  EXPECT_EQ(reqs[1]["upload"].size(), 1u);
  EXPECT_FALSE(reqs[0].contains("upload_chunk_index"));  // zero is left out
  EXPECT_EQ(reqs[1]["upload_chunk_index"], 1);
  EXPECT_EQ(reqs[0]["upload_chunk_total"], 2);
  EXPECT_EQ(reqs[1]["upload_chunk_total"], 2);
  // A shared session ID is what ties the two chunks to one upload.
  EXPECT_EQ(reqs[0]["upload_session_id"], reqs[1]["upload_session_id"]);
  EXPECT_EQ(reqs[0]["protocol_version"], 2);
  // 5242880 is 5 times 1048576, so a download page is asked to stay within 5 MiB.
  EXPECT_EQ(reqs[0]["download_max_bytes"], 5242880);
  // The device has not synced before, so it has no earlier time to send.
  EXPECT_TRUE(reqs[0]["last_sync_at"].is_null());
  EXPECT_FALSE(reqs[0].contains("include_telemetry"));
  EXPECT_EQ(cloud.FlightIDs(kEmail), local);
}

TEST_F(SyncTest, ThreeFlightsOfExactlyOneMebibyteTravelTwoAndOne) {
  // The JSON size of a stored flight depends only on field lengths, so a probe flight in another
  // logbook tells how long the remarks must be for exactly 1048576 bytes.
  auto sized = [](Device& d) {
    auto probe = sampleFlight(1);
    probe.Remarks.clear();
    auto id = d.Insert(probe);
    auto back = d.db->GetByID(id);
    EXPECT_TRUE(back.has_value());
    // Each 'r' adds exactly one byte because it needs no escaping. If the flight without remarks
    // took 900 bytes, 1048576 - 900 = 1047676 characters would fill it up.
    return 1048576 - logbook::entryToJSON(*back).size();
  };
  auto probeDevice = device();
  const std::size_t remarks = sized(*probeDevice);

  auto d = device();
  signIn(*d);
  for (int i = 0; i < 3; ++i) {
    auto e = sampleFlight(1);
    e.Remarks = std::string(remarks, 'r');
    auto id = d->Insert(e);
    auto back = d->db->GetByID(id);
    // Confirms the computed length on the stored flight; without the exact size the split checked
    // below would prove nothing about the limit.
    ASSERT_EQ(logbook::entryToJSON(*back).size(), 1048576u);
  }
  ASSERT_TRUE(d->client->DoSync().has_value());
  auto reqs = requestsSince(0);
  ASSERT_EQ(reqs.size(), 2u);
  // Far fewer than 25 flights, so it is the byte size that splits them: 2097152 bytes still travel
  // together, 3145728 do not.
  EXPECT_EQ(reqs[0]["upload"].size(), 2u);
  EXPECT_EQ(reqs[1]["upload"].size(), 1u);
}

TEST_F(SyncTest, NothingToUploadSendsOneRequestWithoutFlights) {
  auto d = device();
  signIn(*d);
  auto r = d->client->DoSync();
  ASSERT_TRUE(r.has_value());
  // A default result means that a run with nothing to do reports no uploads, downloads, deletions
  // or failures.
  EXPECT_EQ(*r, SyncResult{});
  auto reqs = requestsSince(0);
  ASSERT_EQ(reqs.size(), 1u);
  // The key is present with a null value, not left out and not an empty array. The request still
  // counts as chunk one of one.
  EXPECT_TRUE(reqs[0]["upload"].is_null());
  EXPECT_EQ(reqs[0]["upload_chunk_total"], 1);
  EXPECT_FALSE(reqs[0].contains("upload_chunk_index"));
  EXPECT_FALSE(reqs[0].contains("download_cursor"));
}

TEST_F(SyncTest, DownloadPagesFollowTheCursorAndSyncAtBecomesLastSyncAt) {
  // Twelve flights of about 1 kMiB recorded elsewhere: pages of about 5 kMiB each.
  std::set<std::string> cloudIDs;
  // With 1000000 characters of remarks each, five flights stay below the 5242880 bytes and a sixth
  // does not, so twelve flights need at least three answers.
  for (int i = 0; i < 12; ++i) {
    auto e = sampleFlight(i);
    // These flights go straight into the cloud and not through a logbook store, so they need an ID
    // here.
    e.ID = newUUID();
    e.Remarks = std::string(1000000, 'x');
    cloud.PutFlight(kEmail, logbook::entryToJSON(e));
    cloudIDs.insert(e.ID);
  }
  auto d = device();
  signIn(*d);
  auto r = d->client->DoSync();
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->Downloaded, 12);
  EXPECT_EQ(d->Ids(), cloudIDs);

  auto calls = cloud.SyncCalls();
  ASSERT_GE(calls.size(), 3u);
  // Starts at 1 because each request is compared with the answer before it: the cursor must be
  // handed back unchanged.
  for (std::size_t i = 1; i < calls.size(); ++i) {
    auto req = parse(calls[i].body);
    auto previous = parse(calls[i - 1].answer);
    EXPECT_EQ(req["download_cursor"], previous["download_cursor"]);
    EXPECT_TRUE(req["upload"].is_null());
    EXPECT_FALSE(req.contains("upload_chunk_index"));  // download requests carry no chunk keys
    EXPECT_FALSE(req.contains("upload_chunk_total"));
    EXPECT_EQ(req["upload_session_id"], parse(calls[0].body)["upload_session_id"]);
  }
  auto last = parse(calls.back().answer);
  EXPECT_FALSE(last["has_more"].get<bool>());
  // The time comes from the last answer of the run, not from the device's own clock.
  EXPECT_EQ(d->client->State()->LastSyncAt, last["sync_at"].get<std::string>());

  // The next run asks only for what changed after it.
  ASSERT_TRUE(d->client->DoSync().has_value());
  // Compares the newest request with the answer that closed the first run; `last` is a parsed
  // copy, so the second run does not alter it.
  EXPECT_EQ(parse(cloud.SyncCalls().back().body)["last_sync_at"], last["sync_at"]);
}

TEST_F(SyncTest, ForceResyncSendsEveryFlightAgainWithoutLastSyncAt) {
  auto d = device();
  signIn(*d);
  for (int i = 0; i < 3; ++i) d->Insert(sampleFlight(i));
  ASSERT_TRUE(d->client->DoSync().has_value());
  // Taken before ForceResync, so the single request counted below also shows that ForceResync
  // sends nothing by itself. It just resets the state and leaves the sending to the next DoSync.
  const auto before = cloud.SyncCalls().size();

  ASSERT_TRUE(d->client->ForceResync().has_value());
  EXPECT_EQ(parse(coreRead(d->AuthFile()))["last_sync_at"], "");
  auto r = d->client->DoSync();
  ASSERT_TRUE(r.has_value());
  // The three flights were uploaded by the first run already and count as uploads once more.
  EXPECT_EQ(r->Uploaded, 3);
  auto reqs = requestsSince(before);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0]["last_sync_at"].is_null());
  EXPECT_EQ(reqs[0]["upload"].size(), 3u);
}

TEST_F(SyncTest, ForceResyncAndSyncNeedASignIn) {
  auto d = device();
  EXPECT_EQ(d->client->ForceResync().error().message, "not authenticated");
  EXPECT_EQ(d->client->DoSync().error().message, "not authenticated");
  // The missing sign-in is noticed on the device, before a request goes out.
  EXPECT_TRUE(cloud.SyncCalls().empty());
}

TEST_F(SyncTest, RejectedUploadsAreSentAgainByTheNextRun) {
  auto d = device();
  signIn(*d);
  const std::string good = d->Insert(sampleFlight(1));
  const std::string bad = d->Insert(sampleFlight(2));
  cloud.FailUploads({bad});
  auto r = d->client->DoSync();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Uploaded, 1);
  // A flight the service rejects does not fail the run: the result is a success that counts one
  // upload and one failure.
  EXPECT_EQ(r->Failed, 1);
  cloud.FailUploads({});
  const auto before = cloud.SyncCalls().size();
  // The bump puts the flight one second after the sync time of the run that failed it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(d->client->DoSync().has_value());
  auto reqs = requestsSince(before);
  ASSERT_EQ(reqs.size(), 1u);
  std::set<std::string> sent;
  for (const auto& e : reqs[0]["upload"]) sent.insert(e["id"].get<std::string>());
  // Asks for the rejected flight's presence and not for an exact set, as the request may carry the
  // other flight too.
  EXPECT_TRUE(sent.contains(bad));
  EXPECT_EQ(cloud.FlightIDs(kEmail), (std::set<std::string>{good, bad}));
}

TEST_F(SyncTest, CloudDeletionsAndDownloadsReachTheLogbook) {
  auto e = sampleFlight(7);
  e.ID = newUUID();
  cloud.PutFlight(kEmail, logbook::entryToJSON(e));
  auto d = device();
  signIn(*d);
  auto first = d->client->DoSync();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Downloaded, 1);
  EXPECT_TRUE(d->db->GetByID(e.ID).has_value());

  // The flight is in the logbook by now, so the second run has to take it out again, not merely
  // skip a download.
  cloud.DeleteFlight(kEmail, e.ID);
  auto second = d->client->DoSync();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Deleted, 1);
  EXPECT_TRUE(d->db->GetByID(e.ID).error().Is(ErrorKind::NotFound));
}

// Sign-in gives the tier the service had at that time. A later sync must bring a change into the
// held state as well as into auth.json.
TEST_F(SyncTest, TierChangesAreTakenFromTheService) {
  auto d = device();
  signIn(*d);
  cloud.SetTier(kEmail, "captain");
  ASSERT_TRUE(d->client->DoSync().has_value());
  EXPECT_EQ(d->client->State()->Tier, "captain");
  EXPECT_EQ(parse(coreRead(d->AuthFile()))["tier"], "captain");
}

TEST_F(SyncTest, TwoDevicesOfOneUserConverge) {
  auto a = device();
  auto b = device();
  signIn(*a);
  signIn(*b);
  // Device a gets samples 0 to 3 and device b samples 10 to 12, so the two sets share nothing and
  // the union is 4 + 3 = 7.
  for (int i = 0; i < 4; ++i) a->Insert(sampleFlight(i));
  for (int i = 10; i < 13; ++i) b->Insert(sampleFlight(i));
  ASSERT_TRUE(a->client->DoSync().has_value());
  ASSERT_TRUE(b->client->DoSync().has_value());
  // When a synced first, the three flights of b were not in the cloud yet, so a needs a second run
  // to fetch them. The run of b in between both uploads its own and downloads those of a.
  ASSERT_TRUE(a->client->DoSync().has_value());
  EXPECT_EQ(a->Ids().size(), 7u);
  EXPECT_EQ(a->Ids(), b->Ids());
  EXPECT_EQ(a->Ids(), cloud.FlightIDs(kEmail));
  // One more run after both agree must neither add nor remove a flight.
  ASSERT_TRUE(b->client->DoSync().has_value());
  EXPECT_EQ(a->Ids(), b->Ids());
}

// Faults of the service: each ends the run with a clear error and leaves the logbook, the stored
// state and last_sync_at as they were, so the next run sends the same changes again.
struct FaultCase {
  // Becomes the suffix of the test name, so it must be unique and hold letters, digits or
  // underscores.
  const char* name;
  SyncFault fault;
  std::string expected;  // the whole message, or its start when `prefixOnly`
  bool prefixOnly;
};

// SyncTest is a googletest Test already, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class SyncFaultTest : public SyncTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SyncFaultTest, FailureKeepsEverythingForTheNextRun) {
  const FaultCase& c = GetParam();
  http::ClientOptions quick = defaultHTTPOptions();
  // Keeps the hanging case to about one second.
  quick.responseHeaderTimeout = std::chrono::seconds(1);
  auto d = device(std::make_shared<http::Client>(quick));
  signIn(*d);
  d->Insert(sampleFlight(1));
  // A good run first gives the device a real last sync time, so the checks below can tell whether
  // the failed run changed it.
  ASSERT_TRUE(d->client->DoSync().has_value());
  const std::string pending = d->Insert(sampleFlight(2));
  const std::string lastSync = d->client->State()->LastSyncAt;
  const std::string authBefore = coreRead(d->AuthFile());
  const auto idsBefore = d->Ids();

  // The fault hits the next sync request and is then used up, which is why the run further down
  // succeeds.
  cloud.QueueSyncFault(c.fault);
  auto r = d->client->DoSync();
  ASSERT_FALSE(r.has_value());
  if (c.prefixOnly) {
    EXPECT_TRUE(r.error().message.starts_with(c.expected)) << r.error().message;
  } else {
    EXPECT_EQ(r.error().message, c.expected);
  }
  EXPECT_EQ(d->client->State()->LastSyncAt, lastSync);
  // Holds for the 401 case too: a refused token does not sign the device out.
  EXPECT_TRUE(d->client->IsAuthenticated());
  EXPECT_EQ(coreRead(d->AuthFile()), authBefore);
  EXPECT_EQ(d->Ids(), idsBefore);

  // Counted after the failed run, so index 0 below is the first request of the retry.
  const auto before = cloud.SyncCalls().size();
  auto next = d->client->DoSync();
  ASSERT_TRUE(next.has_value()) << next.error().message;
  auto resent = requestsSince(before)[0];
  EXPECT_EQ(resent["last_sync_at"], lastSync);
  std::set<std::string> sent;
  for (const auto& e : resent["upload"]) sent.insert(e["id"].get<std::string>());
  EXPECT_TRUE(sent.contains(pending));
}

// The prefix rows are those whose message goes on with details such as the address or the parser's
// position. Status decides how an HTML page is reported: with 500 its text is quoted behind the
// code, with 200 it counts as an answer that cannot be decoded. Huge and Hang fail while the
// answer is being received, so their message names the request.
INSTANTIATE_TEST_SUITE_P(
    Faults, SyncFaultTest,
    ::testing::Values(
        FaultCase{"Garbage", SyncFault::Garbage, "decode sync response: ", true},
        FaultCase{"HtmlError", SyncFault::HTML,
                  "sync HTTP 500: <html><head><title>500 Internal Server Error</title></head><body><h1>Internal "
                  "Server Error</h1></body></html>",
                  false},
        FaultCase{"HtmlPortal", SyncFault::HTML200, "decode sync response: the answer is not a JSON object", false},
        FaultCase{"Unavailable", SyncFault::Status503, "sync HTTP 503: service unavailable", false},
        FaultCase{"Revoked", SyncFault::Status401, "auth expired — please sign in again", false},
        FaultCase{"Huge", SyncFault::Huge, "sync request: POST ", true},
        FaultCase{"Hang", SyncFault::Hang, "sync request: POST ", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SyncTest, HugeAndHangingAnswersNameTheirCause) {
  http::ClientOptions quick = defaultHTTPOptions();
  quick.responseHeaderTimeout = std::chrono::seconds(1);
  auto d = device(std::make_shared<http::Client>(quick));
  signIn(*d);
  cloud.QueueSyncFault(SyncFault::Huge);
  auto huge = d->client->DoSync();
  ASSERT_FALSE(huge.has_value());
  // The fault table checks how these messages begin; here it is the end, since the address between
  // them changes. 67108864 is 64 times 1048576, so answers are cut off at 64 MiB.
  EXPECT_TRUE(huge.error().message.ends_with(": response body exceeds 67108864 bytes")) << huge.error().message;
  cloud.QueueSyncFault(SyncFault::Hang);
  auto hang = d->client->DoSync();
  ASSERT_FALSE(hang.has_value());
  // The 1000 ms are the one second set in `quick` above.
  EXPECT_TRUE(hang.error().message.ends_with(": timeout awaiting response headers (1000 ms)")) << hang.error().message;
  EXPECT_TRUE(hang.error().Is(ErrorKind::Timeout));
}

TEST_F(SyncTest, RevokedTokenAsksForANewSignInAndKeepsTheState) {
  auto d = device();
  signIn(*d);
  cloud.RevokeTokens(kEmail);
  // The second round is the real check: had the first refusal dropped the state, the message would
  // now be "not authenticated".
  for (int i = 0; i < 2; ++i) {
    auto r = d->client->DoSync();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "auth expired — please sign in again");
    EXPECT_TRUE(d->client->IsAuthenticated());
  }
}

// auth.json --------------------------------------------------------------------------------------

TEST_F(SyncTest, StateFileKeepsKeyOrderModeAndNoClearToken) {
  auto d = device();
  signIn(*d);
  // Works on a copy; the client's own state changes with SaveState.
  auto s = *d->client->State();
  s.SimBriefID = "123456";
  s.ThemeMode = "light";
  ASSERT_TRUE(d->client->SaveState(s).has_value());

  const std::string text = coreRead(d->AuthFile());
  EXPECT_EQ(text.find(s.DeviceToken), std::string::npos);
  std::vector<std::string> keys;
  // The ordered variant keeps the keys as they stand in the file, whereas nlohmann::json would
  // sort them and hide a changed order.
  auto doc = nlohmann::ordered_json::parse(text);
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"device_token", "device_id", "user_email", "tier", "last_sync_at",
                                            "api_url", "simbrief_id", "theme_mode"}));
  EXPECT_TRUE(text.starts_with("{\n  \"device_token\": \"secret-service:"));
  struct stat st {};
  ASSERT_EQ(::stat(d->AuthFile().c_str(), &st), 0);
  // The mask removes the file type bits. What is left must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A fresh client (a restart) reads the same state back.
  Client again(ClientConfig{d->dir.Path(), cloud.BaseURL(), nullptr, secrets, nullptr});
  auto loaded = again.LoadState();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, s);
}

TEST_F(SyncTest, PlainTokenFromAnOlderVersionIsProtectedAtLoad) {
  testing::TempDir dir;
  ASSERT_TRUE(
      files::writeAtomic(dir.Path() / "auth.json",
                         R"({"device_token":"vt_plain_secret","device_id":"0b8c5a57-3f0e-4a8e-9d57-2f1b0e6c1a11",)"
                         R"("user_email":"a@b","tier":"free","last_sync_at":"","api_url":"https://cloud.example"})",
                         fs::perms(0600))
          .has_value());
  // Loading does two things here: it returns the token in clear to the caller and rewrites the
  // file with the protected form.
  Client c(ClientConfig{dir.Path(), cloud.BaseURL(), nullptr, secrets, nullptr});
  auto s = c.LoadState();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->DeviceToken, "vt_plain_secret");
  const std::string text = coreRead(dir.Path() / "auth.json");
  EXPECT_EQ(text.find("vt_plain_secret"), std::string::npos);
  // Together with the check before it, this shows that the token was replaced by a reference and
  // not simply lost.
  EXPECT_NE(text.find("secret-service:"), std::string::npos);
}

TEST_F(SyncTest, WithoutProtectionTheTokenStaysInTheOwnerOnlyFile) {
  testing::TempDir dir;
  Client c(ClientConfig{dir.Path(), cloud.BaseURL(), nullptr, platform::plainSecretStore(), nullptr});
  AuthState s;
  s.DeviceToken = "vt_token";
  s.DeviceID = newUUID();
  s.UserEmail = kEmail;
  s.APIURL = cloud.BaseURL();
  ASSERT_TRUE(c.SaveState(s).has_value());
  // A store that does not protect leaves the token readable in the file, so the file mode checked
  // below is what keeps other users out.
  EXPECT_EQ(parse(coreRead(dir.Path() / "auth.json"))["device_token"], "vt_token");
  struct stat st {};
  ASSERT_EQ(::stat((dir.Path() / "auth.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct MigrationCase {
  const char* name;
  std::string apiURL;
  bool withDeviceID;
  // Whether the load is expected to replace the stored address with the configured one.
  bool apiRewritten;
};

// Each case writes an auth.json by hand and lets a client load it.
class MigrationTest : public SyncTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(MigrationTest, LoadRepairsAddressAndDeviceIDOnce) {
  const auto& c = GetParam();
  testing::TempDir dir;
  // The device ID is left out here and added for the cases that want one, so its absence means a
  // missing key.
  nlohmann::ordered_json doc{
      {"device_token", "vt_x"}, {"user_email", "a@b"}, {"tier", "free"}, {"last_sync_at", ""}, {"api_url", c.apiURL}};
  if (c.withDeviceID) doc["device_id"] = "0b8c5a57-3f0e-4a8e-9d57-2f1b0e6c1a11";
  ASSERT_TRUE(files::writeAtomic(dir.Path() / "auth.json", doc.dump(), fs::perms(0600)).has_value());

  Client first(ClientConfig{dir.Path(), "https://cloud.example", nullptr, secrets, nullptr});
  auto s = first.LoadState();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->APIURL, c.apiRewritten ? "https://cloud.example" : c.apiURL);
  EXPECT_EQ(s->DeviceID.size(), 36u);
  // The repair must reach the disk and not just the returned state.
  auto stored = parse(coreRead(dir.Path() / "auth.json"));
  EXPECT_EQ(stored["api_url"], s->APIURL);
  EXPECT_EQ(stored["device_id"], s->DeviceID);

  // A second client stands for the next start. If a new device ID were made at each load and not
  // stored, the two would differ and the service would see a new device each time.
  Client second(ClientConfig{dir.Path(), "https://cloud.example", nullptr, secrets, nullptr});
  EXPECT_EQ(second.LoadState()->DeviceID, s->DeviceID);
}

INSTANTIATE_TEST_SUITE_P(States, MigrationTest,
                         ::testing::Values(MigrationCase{"Localhost", "http://localhost:8787", true, true},
                                           MigrationCase{"Empty", "", true, true},
                                           MigrationCase{"MissingDeviceID", "https://other.example", false, false},
                                           MigrationCase{"Both", "http://localhost:8787", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parameter is the complete content of the state file.
class BadStateFileTest : public SyncTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(BadStateFileTest, LeavesTheClientSignedOutAndTheFileAsItWas) {
  testing::TempDir dir;
  const fs::path file = dir.Path() / "auth.json";
  ASSERT_TRUE(files::writeAtomic(file, GetParam(), fs::perms(0600)).has_value());
  Client c(ClientConfig{dir.Path(), cloud.BaseURL(), nullptr, secrets, nullptr});
  EXPECT_FALSE(c.LoadState().has_value());
  EXPECT_FALSE(c.IsAuthenticated());
  // A file that cannot be used is left exactly as it was, so a failed load destroys nothing that
  // might still be recovered.
  EXPECT_EQ(coreRead(file), GetParam());
}

// Covers text that is not JSON, JSON of the wrong shape or type, and a cut-off document. The last
// row is well formed, but its reference names a key the store does not hold, so Reveal fails and
// the load with it.
INSTANTIATE_TEST_SUITE_P(Files, BadStateFileTest,
                         ::testing::Values("", "not json", "[1,2]", R"({"device_token": 5})", R"({"device_token": ""})",
                                           R"({"device_token": "vt_x", "api_url": )",
                                           R"({"device_token": "secret-service:unknown-key"})"));

TEST_F(SyncTest, LogoutRemovesTheFileAndTheKeptSecret) {
  auto d = device();
  signIn(*d);
  // Sign-in leaves exactly one secret in the store, so an empty store after the logout means that
  // this one was removed.
  EXPECT_EQ(secrets->secrets.size(), 1u);
  ASSERT_TRUE(d->client->Logout().has_value());
  EXPECT_FALSE(fs::exists(d->AuthFile()));
  EXPECT_TRUE(secrets->secrets.empty());
  EXPECT_FALSE(d->client->State().has_value());
  EXPECT_TRUE(d->client->Logout().has_value());  // already gone: no error
}

TEST_F(SyncTest, TheTokenNeverReachesTheLog) {
  testing::TempDir dir;
  const fs::path logPath = dir.Path() / "vorna.log";
  std::FILE* logFile = std::fopen(logPath.c_str(), "w");
  ASSERT_NE(logFile, nullptr);
  // Debug level lets the most detailed lines through, which are the likeliest to carry a token.
  log::setLevel(log::Level::Debug);
  log::setOutputs({logFile});

  auto d = device();
  signIn(*d);
  d->Insert(sampleFlight(1));
  ASSERT_TRUE(d->client->DoSync().has_value());
  // The runs from here on take the client through failure paths, a broken answer and then a
  // refused token, because error messages could quote a request or its headers.
  cloud.QueueSyncFault(SyncFault::Garbage);
  (void)d->client->DoSync();
  cloud.RevokeTokens(kEmail);
  (void)d->client->DoSync();
  Client reload(ClientConfig{d->dir.Path(), cloud.BaseURL(), nullptr, platform::plainSecretStore(), nullptr});
  (void)reload.LoadState();  // a protected form this store cannot open is logged, not its content

  // The logger must let go of the file before it is closed. Closing also flushes it, so the read
  // below sees the complete text.
  log::setOutputs({stderr});
  log::setLevel(log::Level::Info);
  std::fclose(logFile);
  const std::string logText = coreRead(logPath);
  // Proves that the log was captured; on an empty text the search for tokens would pass without
  // showing anything.
  EXPECT_NE(logText.find("sync completed"), std::string::npos);
  for (const auto& token : cloud.IssuedTokens()) EXPECT_EQ(logText.find(token), std::string::npos);
}

}  // namespace
}  // namespace vorna::sync
