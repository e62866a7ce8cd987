// The flight saver: every queued flight is stored in order and once, flights still queued when the
// queue closes are stored before it returns, and the pending files a previous run left are stored
// first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "logbook/pending_flights.h"
#include "sample_flight.h"
#include "store/flight_saver.h"
#include "support/process.h"

namespace vorna::store {
namespace {

using logbook::Entry;
using testing::at;
using testing::sampleFlight;

// Sends the log output to a temporary file for as long as the object lives. The tests create it
// after their setup, so lines logged while the logbook is opened are not counted.
class CapturedLog {
 public:
  CapturedLog() : file_(std::tmpfile()) { log::setOutputs({file_}); }
  // The log is turned back to stderr before the file is closed; in the other order a line logged
  // in between would go to a closed file.
  ~CapturedLog() {
    log::setOutputs({stderr});
    std::fclose(file_);
  }
  // Each call returns everything logged so far, not only what is new. The flush comes first so
  // that buffered lines reach the file, and reading to the end leaves the position where later
  // lines belong.
  std::string Text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) s.append(buf, n);
    return s;
  }

 private:
  // Owned by this object. A file from tmpfile has no lasting name and is removed when it is
  // closed.
  std::FILE* file_;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" is found twice in
  // "aaa".
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(FlightSaver, StoresEachFlightInOrderAndOnce) {
  vorna::testing::TempDir tmp;
  auto db = SQLite::Open(tmp.Path() / "logbook.db");
  ASSERT_TRUE(db);
  Channel<Entry> queue(kCompletedQueueCapacity);

  Entry first = sampleFlight(at(2025, 1, 1, 10, 0, 0));
  first.ID = "flight-1";
  Entry duplicate = sampleFlight(at(2025, 1, 2, 10, 0, 0));
  // The same id with another date: the id alone makes it a duplicate, whatever else differs.
  duplicate.ID = "flight-1";
  Entry third = sampleFlight(at(2025, 1, 3, 10, 0, 0));
  // This flight gets no id here, so the store has to give it one. Its own airports tell it apart
  // in the log and in the list.
  third.DepartureICAO = "LOWW";
  third.ArrivalICAO = "LSZH";

  CapturedLog captured;
  std::vector<std::string> saved;
  FlightSaverOptions opts;
  // The saver thread fills this list and the test reads it only after the join, so it needs no
  // lock.
  opts.onSaved = [&](const Entry& e) { saved.push_back(e.ID); };
  std::thread saver([&] { runFlightSaver(**db, queue, opts); });
  ASSERT_EQ(queue.TrySend(first), SendResult::Sent);
  ASSERT_EQ(queue.TrySend(duplicate), SendResult::Sent);
  ASSERT_EQ(queue.TrySend(third), SendResult::Sent);
  queue.Close();  // what shutdown does: the saver still stores what was queued
  saver.join();

  // Three flights were sent but two are reported: the callback does not run for the duplicate.
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], "flight-1");
  EXPECT_EQ(saved[1].size(), 36u);  // the id the store gave it
  auto list = (*db)->List(10, 0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The list is newest first, so the flight of 3 January leads.
  EXPECT_EQ(list->front().DepartureICAO, "LOWW");

  const std::string text = captured.Text();
  EXPECT_EQ(occurrences(text, "msg=\"flight saved to logbook\""), 2u) << text;
  EXPECT_NE(text.find("aircraft=A20N from=EDDF real_h=1.3 sim_h=1.2 to=LOWW"), std::string::npos) << text;
  EXPECT_NE(text.find("aircraft=A20N from=LOWW real_h=1.3 sim_h=1.2 to=LSZH"), std::string::npos) << text;
  EXPECT_EQ(occurrences(text, "msg=\"flight already in logbook\" flight_id=flight-1"), 1u) << text;
  EXPECT_EQ(occurrences(text, "level=error"), 0u) << text;
}

TEST(FlightSaver, StoresPendingFlightsOfAPreviousRunFirst) {
  vorna::testing::TempDir tmp;
  const std::string dataDir = tmp.Path().string();
  auto db = SQLite::Open(tmp.Path() / "logbook.db");
  ASSERT_TRUE(db);
  Entry stored = sampleFlight(at(2025, 1, 1, 10, 0, 0));
  stored.ID = "11111111-1111-4111-8111-111111111111";
  // This flight is in the logbook already and also gets a pending file below, while the second one
  // exists only as a pending file.
  ASSERT_TRUE((*db)->Insert(stored));
  Entry waiting = sampleFlight(at(2025, 1, 2, 10, 0, 0));
  waiting.ID = "22222222-2222-4222-8222-222222222222";
  // The crash came after the insert of the first and before its pending file went.
  ASSERT_TRUE(logbook::writePendingFlight(dataDir, stored));
  ASSERT_TRUE(logbook::writePendingFlight(dataDir, waiting));
  const auto dir = logbook::pendingFlightsDir(dataDir);
  { std::ofstream(dir / "33333333-3333-4333-8333-333333333333.json") << "{\"id\": 12"; }
  { std::ofstream(dir / "44444444-4444-4444-8444-444444444444.json.tmp123456") << "{\"id\""; }

  CapturedLog captured;
  Channel<Entry> queue(kCompletedQueueCapacity);
  // With the queue closed and empty from the start, the saver has only the pending files to work
  // on and then returns, so it can run on the test's own thread.
  queue.Close();
  FlightSaverOptions opts;
  opts.dataDir = dataDir;
  runFlightSaver(**db, queue, opts);

  auto list = (*db)->List(10, 0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Newest first again: the flight of 2 January comes before the one of 1 January.
  EXPECT_EQ(list->front().ID, waiting.ID);
  EXPECT_EQ(list->back().ID, stored.ID);
  // Stored flights leave no file; the unreadable one is kept aside for the user, not retried.
  std::vector<std::string> left;
  for (const auto& f : std::filesystem::directory_iterator(dir)) left.push_back(f.path().filename().string());
  // Comparing the whole folder also shows that the half-written .tmp file is gone, not only the
  // files of the stored flights.
  EXPECT_EQ(left, std::vector<std::string>{"33333333-3333-4333-8333-333333333333.json.unreadable"});
  const std::string text = captured.Text();
  EXPECT_EQ(occurrences(text, "msg=\"flight saved to logbook\""), 1u) << text;
  EXPECT_EQ(occurrences(text, "msg=\"flight already in logbook\""), 1u) << text;
  EXPECT_EQ(occurrences(text, "msg=\"unreadable pending flight set aside\""), 1u) << text;
  // The file set aside does not count as unsaved.
  EXPECT_EQ(opts.status->Unsaved(), 0);
  EXPECT_FALSE(isZero(opts.status->LastSavedAt()));
}

// A connector left running for days: the saver looks for the daily backup while it waits for
// flights, and goes on saving them.
TEST(FlightSaver, TakesTheDailyBackupWhileItRuns) {
  vorna::testing::TempDir tmp;
  const auto path = tmp.Path() / "logbook.db";
  auto backups = [&] {
    std::size_t n = 0;
    // isBackupOf gives a bool, which adds 1 for each name that belongs to this logbook.
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path()))
      n += isBackupOf(path, e.path().filename().string());
    return n;
  };
  {
    // The first open creates the logbook and stores a flight, so that the second open finds an
    // existing file to back up.
    auto db = SQLite::Open(path);
    ASSERT_TRUE(db);
    Entry e = sampleFlight(at(2025, 1, 1, 10, 0, 0));
    ASSERT_TRUE((*db)->Insert(e));
  }
  auto db = SQLite::Open(path);
  ASSERT_TRUE(db);
  (*db)->WaitForBackup();
  ASSERT_EQ(backups(), 1u);
  (*db)->SetClock([day = std::chrono::system_clock::now() + std::chrono::hours(25)] { return day; });

  Channel<Entry> queue(kCompletedQueueCapacity);
  FlightSaverOptions opts;
  // A very short interval makes the saver look many times during the test, which is what the final
  // count of backups relies on.
  opts.backupCheckEvery = std::chrono::milliseconds(5);
  std::thread saver([&] { runFlightSaver(**db, queue, opts); });
  // Waits at most 2000 times 5 ms, about 10 seconds, and stops as soon as the second backup is
  // there. The flight is sent only afterwards, to show that saving goes on after a backup.
  for (int i = 0; i < 2000 && backups() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Entry flown = sampleFlight(at(2025, 1, 2, 10, 0, 0));
  ASSERT_EQ(queue.TrySend(flown), SendResult::Sent);
  queue.Close();
  saver.join();
  // The clock was set to one fixed instant 25 hours ahead, so one new backup falls due and the
  // later looks see no further day pass.
  EXPECT_EQ(backups(), 2u) << "one backup a day, however often the saver looks";
  // The flight of the setup and the one sent through the queue.
  EXPECT_EQ(*(*db)->Count(), 2);
}

}  // namespace
}  // namespace vorna::store
