// Keeping airports.csv current against a local stand-in for the download: when a fetch happens,
// what a failed or short fetch leaves behind, and that the older list is used when it has to be.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "airport/support.h"
#include "aviation/airport.h"
#include "http_stand_in.h"

namespace vorna::aviation::airport {
namespace {

namespace fs = std::filesystem;
using fakeservices::HttpStandIn;
using fakeservices::Reply;
using test::fixture;

// Binary mode, because the stored list is compared byte for byte with the fixture.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// What the data directory holds before the call.
enum class OnDisk { Nothing, Fresh, SixDaysOld, SevenDaysOld };
// What the stand-in answers.
enum class Answer { NewList, Status500, Bytes999, CutOff, NotAList, NobodyListening, TooSlow };

// A row sets either loadedCount or errorPrefix. The prefix is read only when loadedCount is empty,
// so nullptr is fine in the rows that load a list.
struct FetchCase {
  const char* name;
  OnDisk onDisk;
  Answer answer;
  int expectedRequests;
  // Either the list that ends up loaded ...
  std::optional<std::size_t> loadedCount;
  // ... or the start of the error text (the stand-in's URL follows some of them).
  const char* errorPrefix;
};

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

// Each case prepares the directory with place and the server with serve, then makes a single
// loadOrFetch call. The two fixtures differ in size, so the count alone tells which list was
// loaded.
class FetchTest : public ::testing::TestWithParam<FetchCase> {
 protected:
  // The random name keeps test processes running side by side apart. dataDir_ itself is not
  // created here, only its grandparent dir_.
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vorna-airports-" + std::to_string(rd()));
    dataDir_ = dir_ / "data" / "dir";  // missing parents are created by the fetch
    fs::create_directories(dir_);
    oldList_ = readFile(fixture("amsterdam_all_types.csv"));  // 9 airports
    newList_ = readFile(fixture("benelux.csv"));              // 42 airports
  }
  void TearDown() override {
    server_.Stop();
    fs::remove_all(dir_);
  }

  void place(OnDisk what) {
    if (what == OnDisk::Nothing) return;
    fs::create_directories(dataDir_);
    std::ofstream(dataDir_ / "airports.csv", std::ios::binary) << oldList_;
    // The oldest file is 169 hours old, one hour past seven days, so it is clearly beyond the
    // limit. Six days, 144 hours, must still count as current.
    auto age = what == OnDisk::Fresh        ? std::chrono::hours(0)
               : what == OnDisk::SixDaysOld ? std::chrono::hours(6 * 24)
                                            : std::chrono::hours(7 * 24 + 1);
    // The time is set after the temporary stream above has closed the file; a write coming later
    // would make the file new again.
    fs::last_write_time(dataDir_ / "airports.csv", fs::file_time_type::clock::now() - age);
  }

  // Sets up the answer, starts the server and returns options that point at it. It must run before
  // loadOrFetch, and the Hits check afterwards relies on the same path.
  FetchOptions serve(Answer answer) {
    FetchOptions options;
    options.timeout = std::chrono::seconds(2);
    Reply reply;
    switch (answer) {
      case Answer::NewList:
        reply.body = newList_;
        break;
      case Answer::Status500:
        reply.status = 500;
        reply.body = std::string(5000, 'x');  // a long error page is still an error
        break;
      case Answer::Bytes999:
        // Just under the accepted size: the error row expects "too small (999 bytes)".
        reply = fakeservices::sizedReply(999);
        break;
      case Answer::CutOff:
        reply.body = newList_.substr(0, newList_.size() / 2);
        // Announces the full length but sends half the bytes, so the client can tell that the
        // transfer ended early.
        reply.claimedLength = newList_.size();
        break;
      case Answer::NotAList:
        // Large enough to pass the size check, so the failure comes from reading the CSV header
        // and its message lacks the "download airports" prefix.
        reply = fakeservices::sizedReply(5000);
        break;
      case Answer::TooSlow:
        reply.body = newList_;
        reply.delay = std::chrono::seconds(10);
        // One second against a ten-second delay: the client gives up long before the answer is
        // sent.
        options.timeout = std::chrono::seconds(1);
        break;
      case Answer::NobodyListening:
        break;
    }
    // server_ is never started in this case, which is why its rows expect 0 requests even though a
    // fetch is attempted.
    if (answer == Answer::NobodyListening) {
      // A port that was free a moment ago: the connection is refused.
      HttpStandIn probe;
      EXPECT_TRUE(probe.Start().has_value());
      options.url = probe.Url("/airports.csv");
      probe.Stop();
      return options;
    }
    server_.Serve("/ourairports-data/airports.csv", reply);
    EXPECT_TRUE(server_.Start().has_value());
    options.url = server_.Url("/ourairports-data/airports.csv");
    return options;
  }

  fs::path dir_, dataDir_;
  std::string oldList_, newList_;
  HttpStandIn server_;
};

TEST_P(FetchTest, LoadOrFetch) {
  const FetchCase& c = GetParam();
  place(c.onDisk);
  FetchOptions options = serve(c.answer);

  auto db = loadOrFetch(dataDir_, options);

  // Shows whether a fetch was tried at all: 0 for a current file, 1 when the file is missing or
  // too old. A failed attempt is not repeated.
  EXPECT_EQ(server_.Hits("/ourairports-data/airports.csv"), c.expectedRequests);
  EXPECT_FALSE(fs::exists(dataDir_ / "airports.csv.tmp")) << "temporary file left behind";
  if (c.loadedCount) {
    ASSERT_TRUE(db.has_value()) << db.error().message;
    EXPECT_EQ(db->Count(), *c.loadedCount);
    // 42 stands for the new list, any other count for the old one. After a fallback the old file
    // must be unchanged on disk, not merely loaded.
    const std::string& expected = *c.loadedCount == 42 ? newList_ : oldList_;
    EXPECT_EQ(readFile(dataDir_ / "airports.csv"), expected);
  } else {
    ASSERT_FALSE(db.has_value());
    // rfind with position 0 can match only at the start, so this is a prefix test; the port in the
    // URL changes between runs and cannot be written into the table.
    EXPECT_EQ(db.error().message.rfind(c.errorPrefix, 0), 0u) << db.error().message;
  }
}

// Every kind of failed download appears twice where a fallback is possible: with an old file,
// which is then used, and without one, where the download error comes through.
INSTANTIATE_TEST_SUITE_P(
    Cases, FetchTest,
    ::testing::Values(
        FetchCase{"FreshFileIsUsed", OnDisk::Fresh, Answer::NewList, 0, 9, nullptr},
        FetchCase{"SixDaysOldIsUsed", OnDisk::SixDaysOld, Answer::NewList, 0, 9, nullptr},
        FetchCase{"SevenDaysOldIsRefreshed", OnDisk::SevenDaysOld, Answer::NewList, 1, 42, nullptr},
        FetchCase{"MissingIsFetched", OnDisk::Nothing, Answer::NewList, 1, 42, nullptr},
        FetchCase{"FailedFetchFallsBackToOldFile", OnDisk::SevenDaysOld, Answer::Status500, 1, 9, nullptr},
        FetchCase{"ShortFetchFallsBackToOldFile", OnDisk::SevenDaysOld, Answer::Bytes999, 1, 9, nullptr},
        FetchCase{"CutOffFetchFallsBackToOldFile", OnDisk::SevenDaysOld, Answer::CutOff, 1, 9, nullptr},
        FetchCase{"NetworkDownFallsBackToOldFile", OnDisk::SevenDaysOld, Answer::NobodyListening, 0, 9, nullptr},
        FetchCase{"SlowServerFallsBackToOldFile", OnDisk::SevenDaysOld, Answer::TooSlow, 1, 9, nullptr},
        FetchCase{"FailedFetchWithoutFile", OnDisk::Nothing, Answer::Status500, 1, std::nullopt,
                  "download airports: HTTP 500 from http://127.0.0.1:"},
        FetchCase{"ShortFetchWithoutFile", OnDisk::Nothing, Answer::Bytes999, 1, std::nullopt,
                  "download airports: downloaded file too small (999 bytes)"},
        FetchCase{"CutOffFetchWithoutFile", OnDisk::Nothing, Answer::CutOff, 1, std::nullopt,
                  "download airports: GET http://127.0.0.1:"},
        FetchCase{"NetworkDownWithoutFile", OnDisk::Nothing, Answer::NobodyListening, 0, std::nullopt,
                  "download airports: GET http://127.0.0.1:"},
        // A full-size answer that is not the list: nothing is loaded rather than an empty list.
        FetchCase{"FetchedFileIsNotAList", OnDisk::Nothing, Answer::NotAList, 1, std::nullopt,
                  "required column \"id\" not found in CSV header"}),
    [](const ::testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.name); });

// The four-byte body is far too short for a list, yet the error names the status, so the status is
// judged before the size.
TEST(FetchErrors, StatusErrorNamesTheURL) {
  HttpStandIn server;
  Reply gone;
  gone.status = 404;
  gone.body = "gone";
  server.Serve("/gone.csv", gone);
  ASSERT_TRUE(server.Start().has_value());
  auto dir = fs::temp_directory_path() / ("vorna-airports-404-" + std::to_string(std::random_device{}()));
  FetchOptions options;
  options.url = server.Url("/gone.csv");
  auto db = loadOrFetch(dir, options);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().message, "download airports: HTTP 404 from " + options.url);
  // The directory has to exist, since is_empty throws for a missing path, but neither a list nor a
  // temporary file may be in it.
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vorna::aviation::airport
