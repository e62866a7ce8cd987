// Aircraft photos: choosing a photo from the service's answer, the cache with its background
// lookups, the request against a stand-in service that can hang, fail and talk nonsense, and the
// live status that never waits for any of it.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <nlohmann/json.hpp>
#include <thread>

#include "photo_stand_in.h"
#include "served.h"
#include "web/photos.h"

namespace vorna::web {
namespace {

using namespace std::chrono_literals;
using fakeservices::PhotoStandIn;
using fakeservices::StandInPhoto;

TEST(Photos, CallsignPrefix) {
  struct Case {
    const char* callsign;
    const char* prefix;
  };
  // Blanks are trimmed and case is ignored, but three letters alone are not enough: "DLH" gives
  // nothing, while "DLH4AB" gives "DLH". "N12345" and "4XABC" don't begin with three letters and
  // have no prefix either.
  for (auto c : {Case{"DLH4AB", "DLH"}, Case{" dlh4ab ", "DLH"}, Case{"N12345", ""}, Case{"DLH", ""}, Case{"BAW", ""},
                 Case{"EZY12 ", "EZY"}, Case{"", ""}, Case{"4XABC", ""}}) {
    EXPECT_EQ(callsignICAOPrefix(c.callsign), c.prefix) << c.callsign;
  }
}

TEST(Photos, LinkNamesRegistrationAndAirline) {
  struct Case {
    const char* link;
    bool match;
  };
  // The name after the photo number has to hold the registration and then the airline as whole
  // words between hyphens. So "lufthansa-cargo" still matches "lufthansa", but "lufthansacity"
  // does not. Case and a query string make no difference, and a path with "photos" in place of
  // "photo" is refused.
  for (auto c : {Case{"https://www.planespotters.net/photo/1234567/d-aibl-lufthansa-airbus-a319-100", true},
                 Case{"https://www.planespotters.net/photo/1234567/D-AIBL-Lufthansa-Airbus-A319", true},
                 Case{"https://x/photo/1234567/d-aibl-lufthansa", true},
                 Case{"https://x/photo/1234567/d-aibl-lufthansa?ref=api", true},
                 Case{"https://x/photo/1234567/d-aibl-lufthansa-cargo-boeing-777", true},
                 Case{"https://x/photo/1234567/d-aibl-lufthansacity-a319", false},
                 Case{"https://www.planespotters.net/photo/1234567/d-aibl-condor-airbus-a319", false},
                 Case{"https://x/photos/1234567/d-aibl-lufthansa-a319", false}, Case{"", false}}) {
    EXPECT_EQ(photoLinkAirlineMatches(c.link, "d-aibl", "lufthansa"), c.match) << c.link;
  }
}

TEST(Photos, AirlineTable) {
  EXPECT_EQ(airlineSlug("DLH"), "lufthansa");
  EXPECT_EQ(airlineSlug("AAL"), "american-airlines");
  EXPECT_EQ(airlineSlug("GEC"), "lufthansa-cargo");
  EXPECT_EQ(airlineSlug("dlh"), "");  // exact, upper-case codes only
  EXPECT_EQ(airlineSlug("XYZ"), "");
  // The key is put in upper case, so differently typed registrations share one entry. The bar
  // stays when the airline is empty, which keeps "no airline" apart from any named one.
  EXPECT_EQ(photoCacheKey("d-aibl", "dlh"), "D-AIBL|DLH");
  EXPECT_EQ(photoCacheKey("D-AIBL", ""), "D-AIBL|");
}

// Builds an answer in the shape pickPhoto reads: a "photos" list whose items have a link and a
// nested thumbnail_large.src. The doubled braces matter, because the JSON library turns a list of
// pairs that start with a string into an object.
std::string answer(std::initializer_list<std::pair<const char*, const char*>> photos) {
  nlohmann::json list = nlohmann::json::array();
  for (auto [link, src] : photos) list.push_back({{"link", link}, {"thumbnail_large", {{"src", src}}}});
  return nlohmann::json{{"photos", list}}.dump();
}

TEST(Photos, PickPrefersTheAirlineAndNeverFallsBackToAnother) {
  std::string both = answer({{"https://x/photo/1/d-aibl-condor-airbus-a319", "https://img/condor.jpg"},
                             {"https://x/photo/2/d-aibl-lufthansa-airbus-a319-100", "https://img/lh.jpg"}});
  std::string condorOnly = answer({{"https://x/photo/1/d-aibl-condor-airbus-a319", "https://img/condor.jpg"}});
  struct Case {
    std::string body;
    const char* airline;
    const char* want;
  };
  // Condor comes first in the list, so getting the Lufthansa picture for DLH proves the choice by
  // airline. A known airline without a match gives nothing, since a picture in the wrong livery
  // would mislead. Answers of the wrong shape, down to a number or a string where an object
  // belongs, give an empty result instead of an exception.
  for (const auto& c : std::vector<Case>{{both, "DLH", "https://img/lh.jpg"},
                                         {both, "", "https://img/condor.jpg"},
                                         {both, "XYZ", "https://img/condor.jpg"},  // not in the table: the first photo
                                         {condorOnly, "DLH", ""},
                                         {answer({{"https://x/photo/2/d-aibl-lufthansa-a319", ""}}), "DLH", ""},
                                         {R"({"photos":[]})", "", ""},
                                         {R"({"photos":{}})", "", ""},
                                         {R"({"photos":[42]})", "", ""},
                                         {R"({"photos":[{"thumbnail_large":"x"}]})", "", ""},
                                         {"<html>", "", ""},
                                         {"", "", ""},
                                         {"[]", "", ""}}) {
    EXPECT_EQ(pickPhoto(c.body, "D-AIBL", c.airline), c.want) << c.body << " / " << c.airline;
  }
}

// Cache ------------------------------------------------------------------------------------------

// A lookup that waits until the test lets it answer.
struct GatedFetch {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu and never set back to false, so lookups started after Release return at once.
  bool open = false;
  // Atomic because tests read it while a lookup thread may be raising it.
  std::atomic<int> calls{0};
  std::string url = "https://img/photo.jpg";

  // The returned function keeps a pointer to this gate, so the gate must outlive the cache that
  // uses it. The tests declare the gate first, which destroys it last.
  PhotoCache::Fetch Fn() {
    return [this](const std::string&, const std::string&) {
      // Counted before waiting, so a test can tell that a lookup has begun while it is still held.
      ++calls;
      std::unique_lock lock(mu);
      cv.wait(lock, [this] { return open; });
      return url;
    };
  }
  void Release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(PhotoCacheTest, OneLookupPerKeyAndTheNextPollFindsIt) {
  GatedFetch gate;
  auto cache = PhotoCache::Create(gate.Fn());
  EXPECT_EQ(cache->LookupOrTrigger("D-AIBL", "DLH"), "");
  EXPECT_EQ(cache->LookupOrTrigger("D-AIBL", "DLH"), "");
  cache->Trigger("d-aibl", "dlh");  // the same key
  // Three calls so far, one of them in lower case, share a single key and therefore a single
  // running lookup.
  EXPECT_EQ(cache->Running(), 1u);
  // Without a registration there is nothing to ask for. The count of 1 further down confirms that
  // this call started no lookup.
  EXPECT_EQ(cache->LookupOrTrigger("", "DLH"), "");
  gate.Release();
  ASSERT_TRUE(cache->WaitIdle(5s));
  EXPECT_EQ(gate.calls, 1);
  EXPECT_EQ(cache->LookupOrTrigger("D-AIBL", "DLH"), "https://img/photo.jpg");
  // Another airline is another photo.
  EXPECT_EQ(cache->LookupOrTrigger("D-AIBL", ""), "");
  ASSERT_TRUE(cache->WaitIdle(5s));
  EXPECT_EQ(gate.calls, 2);
}

TEST(PhotoCacheTest, NothingFoundIsTriedAgain) {
  std::atomic<int> calls{0};
  auto cache = PhotoCache::Create([&](const std::string&, const std::string&) {
    ++calls;
    return std::string();
  });
  // Waiting in each round is needed: a call made while the previous lookup still ran would join
  // it, and the count would fall short of 3.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cache->LookupOrTrigger("N12345", ""), "");
    ASSERT_TRUE(cache->WaitIdle(5s));
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(cache->Cached(), 0u);
}

TEST(PhotoCacheTest, BoundedInSizeAndInLookupsAtOnce) {
  auto cache = PhotoCache::Create([](const std::string& reg, const std::string&) { return "https://img/" + reg; },
                                  PhotoCache::Limits{.maxPhotos = 3, .maxRunning = 4});
  // Waiting after each trigger makes the photos arrive in the order of their numbers, so the three
  // that remain are REG7, REG8 and REG9. It also keeps the limit on running lookups from turning
  // any of them away.
  for (int i = 0; i < 10; ++i) {
    cache->Trigger("REG" + std::to_string(i), "");
    ASSERT_TRUE(cache->WaitIdle(5s));
  }
  EXPECT_EQ(cache->Cached(), 3u);
  EXPECT_EQ(cache->LookupOrTrigger("REG9", ""), "https://img/REG9");
  EXPECT_EQ(cache->LookupOrTrigger("REG0", ""), "");  // the oldest was forgotten
  // Asking for the forgotten REG0 started a new lookup, which is left to finish here.
  ASSERT_TRUE(cache->WaitIdle(5s));

  GatedFetch gate;
  auto busy = PhotoCache::Create(gate.Fn(), PhotoCache::Limits{.maxPhotos = 8, .maxRunning = 2});
  // With room for two lookups and both held at the gate, the other three triggers are dropped, not
  // queued: after the release only two photos are cached.
  for (int i = 0; i < 5; ++i) busy->Trigger("R" + std::to_string(i), "");
  EXPECT_EQ(busy->Running(), 2u);
  gate.Release();
  ASSERT_TRUE(busy->WaitIdle(5s));
  EXPECT_EQ(busy->Cached(), 2u);
}

// The lookup uses the cache's members to the end, so the cache's owner waits for it as it drops it.
TEST(PhotoCacheTest, DroppingTheCacheWaitsForTheLookupsItStarted) {
  GatedFetch gate;
  std::atomic<bool> lookupDone = false;
  auto cache = PhotoCache::Create([&](const std::string& reg, const std::string& airline) {
    std::string url = gate.Fn()(reg, airline);
    // Set after the gate has let the lookup through, so it stays false for as long as the lookup
    // is held.
    lookupDone = true;
    return url;
  });
  cache->Trigger("D-AIBL", "DLH");
  std::jthread opener([&] {
    while (gate.calls == 0) std::this_thread::sleep_for(1ms);
    // The opener first waits until the lookup has begun, then gives the main thread time to enter
    // reset(). The gate thus normally opens while the cache is already being dropped, which is the
    // case under test.
    std::this_thread::sleep_for(20ms);
    gate.Release();
  });
  cache.reset();
  EXPECT_TRUE(lookupDone) << "the cache went while its lookup still ran";
}

// Against the stand-in service -------------------------------------------------------------------

class PhotoService : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.Start());
    config = PhotoServiceConfig{service.BaseURL(), "VornaConnector/1.0 (+https://vornalog.app)", 1500ms};
  }
  PhotoStandIn service;
  PhotoServiceConfig config;
};

TEST_F(PhotoService, AsksByEscapedRegistrationWithItsUserAgent) {
  // The second registration contains a slash and a blank. Unescaped, the slash would add a path
  // segment and ask for something else, so the service must see %2F and %20.
  service.SetPhotos("D-AIBL", {{"https://x/photo/7/d-aibl-lufthansa-airbus-a319-100", "https://img/lh.jpg"}});
  EXPECT_EQ(fetchPhoto(config, "D-AIBL", "DLH"), "https://img/lh.jpg");
  EXPECT_EQ(fetchPhoto(config, "A/B C", ""), "");
  auto calls = service.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].target, "/pub/photos/reg/D-AIBL");
  EXPECT_EQ(calls[0].userAgent, "VornaConnector/1.0 (+https://vornalog.app)");
  EXPECT_EQ(calls[1].target, "/pub/photos/reg/A%2FB%20C");
}

TEST_F(PhotoService, ErrorsGarbageHangsAndClosedPortsGiveNoPhoto) {
  service.SetPhotos("D-AIBL", {{"https://x/photo/7/d-aibl-lufthansa", "https://img/lh.jpg"}});
  service.SetMode(PhotoStandIn::Mode::Error);
  EXPECT_EQ(fetchPhoto(config, "D-AIBL", ""), "");
  service.SetMode(PhotoStandIn::Mode::Garbage);
  EXPECT_EQ(fetchPhoto(config, "D-AIBL", ""), "");
  service.SetMode(PhotoStandIn::Mode::Hang);
  config.timeout = 300ms;
  EXPECT_EQ(fetchPhoto(config, "D-AIBL", ""), "");
  service.Release();
  EXPECT_EQ(fetchPhoto(PhotoServiceConfig{"http://127.0.0.1:9", "ua", 1s}, "D-AIBL", ""), "");
}

// The live status while the service hangs -------------------------------------------------------

// A recorder whose overrides stick, flying a Lufthansa A319.
class StickyStatus : public testing::FakeStatus {
 public:
  StickyStatus() {
    simName = "MSFS2024";
    sim::Frame f;
    f.Latitude = 50;
    f.Longitude = 8;
    f.AircraftReg = "D-AIBL";
    f.Callsign = "DLH4AB";
    frame = f;
  }
  // Both overrides are stored in the status, so later polls of /api/live and the lookups that
  // follow see the new values.
  void SetCallsignOverride(const std::string& c) override { callsignOverride = c; }
  void SetRegistrationOverride(const std::string& r) override { regOverride = r; }
};

class LivePhoto : public testing::ServedWeb {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.Start());
    // The Condor picture is listed first on purpose: a lookup that ignored the callsign's airline
    // would show that one.
    service.SetPhotos("D-AIBL", {{"https://x/photo/1/d-aibl-condor-a319", "https://img/condor.jpg"},
                                 {"https://x/photo/2/d-aibl-lufthansa-a319", "https://img/lh.jpg"}});
    service.SetPhotos("D-ABYA", {{"https://x/photo/3/d-abya-lufthansa-b748", "https://img/abya.jpg"}});
    status = std::make_shared<StickyStatus>();
    ServerConfig cfg = config();
    // The extra slash checks that the address is joined properly; the requests are still expected
    // at "/pub/photos/..." with one slash.
    cfg.PhotoServiceURL = service.BaseURL() + "/";
    start(cfg);
  }
  void TearDown() override {
    // Released before waiting, or a lookup still held by a hanging service could use up the ten
    // seconds. The lookups are over before the base class takes its turn.
    service.Release();
    EXPECT_TRUE(server->WaitForPhotoLookups(10s));
    testing::ServedWeb::TearDown();
  }
  nlohmann::json live() { return nlohmann::json::parse(get("/api/live").body); }
  // Polls until the photo shows or the lookups are over without one.
  nlohmann::json liveOnceLookedUp() {
    EXPECT_TRUE(server->WaitForPhotoLookups(10s));
    return live();
  }
  PhotoStandIn service;
};

TEST_F(LivePhoto, FirstPollStartsTheLookupAndALaterOneShowsTheAirlinesPhoto) {
  EXPECT_FALSE(live().contains("aircraft_photo"));
  auto j = liveOnceLookedUp();
  EXPECT_EQ(j["aircraft_photo"], "https://img/lh.jpg");
  // The poll that showed the photo took it from the cache and made no second request.
  EXPECT_EQ(service.Calls().size(), 1u);
}

TEST_F(LivePhoto, LiveNeverWaitsForAHangingService) {
  service.SetMode(PhotoStandIn::Mode::Hang);
  EXPECT_FALSE(live().contains("aircraft_photo"));
  // Waits until the request has reached the service, so that the polls below really run while a
  // lookup hangs.
  ASSERT_TRUE(service.WaitForCalls(1, 5s));
  // The lookup hangs at the service; every poll still answers, and none starts a second lookup.
  for (int i = 0; i < 5; ++i) {
    auto r = get("/api/live");
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(nlohmann::json::parse(r.body).contains("aircraft_photo"));
  }
  EXPECT_EQ(service.Calls().size(), 1u);
  service.Release();
  service.SetMode(PhotoStandIn::Mode::Normal);
  // This waits for the released lookup, which yields no photo, and its poll then starts a fresh
  // one. The next line waits for that second lookup and finds the picture.
  EXPECT_FALSE(liveOnceLookedUp().contains("aircraft_photo"));  // that lookup failed: not remembered
  EXPECT_EQ(liveOnceLookedUp()["aircraft_photo"], "https://img/lh.jpg");
}

TEST_F(LivePhoto, RegistrationAndCallsignChangesLookUpAtOnce) {
  ASSERT_EQ(post("/api/set-registration", R"({"registration":"D-ABYA"})").body, R"({"ok":true})");
  // No poll of /api/live has been made yet, so this request can only come from setting the
  // registration.
  ASSERT_TRUE(service.WaitForCalls(1, 5s));
  EXPECT_EQ(service.Calls()[0].target, "/pub/photos/reg/D-ABYA");
  auto j = liveOnceLookedUp();
  EXPECT_EQ(j["reg_override"], "D-ABYA");
  EXPECT_EQ(j["aircraft_photo"], "https://img/abya.jpg");

  // The new callsign names another airline, which has no photo of this aircraft: none is shown.
  ASSERT_EQ(post("/api/set-registration", R"({"registration":""})").body, R"({"ok":true})");
  ASSERT_EQ(post("/api/set-callsign", R"({"callsign":"BAW123"})").body, R"({"ok":true})");
  // Clearing the override brings back D-AIBL, and so any lookup from here on names that
  // registration, whichever of the two changes started it.
  ASSERT_TRUE(service.WaitForCalls(2, 5s));
  EXPECT_EQ(service.Calls()[1].target, "/pub/photos/reg/D-AIBL");
  // The service knows D-AIBL from Condor and Lufthansa only. For a British Airways callsign
  // neither picture will do, so the key is missing rather than filled with the first photo.
  EXPECT_FALSE(liveOnceLookedUp().contains("aircraft_photo"));
}

}  // namespace
}  // namespace vorna::web
