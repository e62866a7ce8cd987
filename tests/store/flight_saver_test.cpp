// The flight saver: every queued flight is stored in order, a failure is logged and dropped, and
// flights still queued when the queue closes are stored before it returns.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "core/log.h"
#include "sample_flight.h"
#include "store/flight_saver.h"
#include "support/process.h"

namespace vorna::store {
namespace {

using logbook::Entry;
using testing::at;
using testing::sampleFlight;

class CapturedLog {
 public:
  CapturedLog() : file_(std::tmpfile()) { log::setOutputs({file_}); }
  ~CapturedLog() {
    log::setOutputs({stderr});
    std::fclose(file_);
  }
  std::string text() {
    std::fflush(file_);
    std::rewind(file_);
    std::string s;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, file_)) s.append(buf, n);
    return s;
  }

 private:
  std::FILE* file_;
};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(FlightSaver, StoresEachFlightInOrderAndDropsOneThatFails) {
  vorna::testing::TempDir tmp;
  auto db = SQLite::Open(tmp.path() / "logbook.db");
  ASSERT_TRUE(db);
  Channel<Entry> queue(kCompletedQueueCapacity);

  Entry first = sampleFlight(at(2025, 1, 1, 10, 0, 0));
  first.ID = "flight-1";
  Entry duplicate = sampleFlight(at(2025, 1, 2, 10, 0, 0));
  duplicate.ID = "flight-1";
  Entry third = sampleFlight(at(2025, 1, 3, 10, 0, 0));
  third.DepartureICAO = "LOWW";
  third.ArrivalICAO = "LSZH";

  CapturedLog captured;
  std::vector<std::string> saved;
  std::thread saver([&] { runFlightSaver(**db, queue, [&](const Entry& e) { saved.push_back(e.ID); }); });
  ASSERT_EQ(queue.trySend(first), SendResult::Sent);
  ASSERT_EQ(queue.trySend(duplicate), SendResult::Sent);
  ASSERT_EQ(queue.trySend(third), SendResult::Sent);
  queue.close();  // what shutdown does: the saver still stores what was queued
  saver.join();

  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], "flight-1");
  EXPECT_EQ(saved[1].size(), 36u);  // the id the store gave it
  auto list = (*db)->List(10, 0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(list->front().DepartureICAO, "LOWW");

  const std::string text = captured.text();
  EXPECT_EQ(occurrences(text, "msg=\"flight saved to logbook\""), 2u) << text;
  EXPECT_NE(text.find("aircraft=A20N from=EDDF real_h=1.3 sim_h=1.2 to=LOWW"), std::string::npos) << text;
  EXPECT_NE(text.find("aircraft=A20N from=LOWW real_h=1.3 sim_h=1.2 to=LSZH"), std::string::npos) << text;
  EXPECT_EQ(occurrences(text, "level=error msg=\"failed to save flight\" error=\"UNIQUE constraint failed: flights.id\""),
            1u)
      << text;
}

}  // namespace
}  // namespace vorna::store
