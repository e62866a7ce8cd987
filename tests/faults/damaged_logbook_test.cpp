// The real connector started on a damaged logbook: it must never cost a good backup, never write
// to the damaged file, and say plainly what is wrong and which backup to restore.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "store/backup.h"
#include "store/logbook_file.h"
#include "store/sample_flight.h"
#include "store/sqlite.h"
#include "support/process.h"

namespace vorna::store {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::at;
using testing::fileBytes;
using testing::integrityCheck;
using testing::sampleFlight;
using testing::writeBytes;
using vorna::testing::Process;
using vorna::testing::ProcessOptions;
using vorna::testing::TempDir;


class ConnectorOnDamagedLogbook : public ::testing::Test {
 protected:
  TempDir home;
  int port = vorna::testing::freePort();
  // The simulator's address: a port of this test's own, so no simulator on this machine is found.
  int simPort = vorna::testing::freePort();
  fs::path data() const { return home.Path() / "data"; }
  fs::path logbook() const { return data() / "logbook.db"; }

  ProcessOptions connector() const {
    ProcessOptions o;
    o.args = {VORNA_CONNECT_BINARY,
              "-notray",
              "-data",
              data().string(),
              "-port",
              std::to_string(port),
              "-simconnect",
              "127.0.0.1:" + std::to_string(simPort)};
    o.env = {{"HOME", home.Path().string()},    {"LOCALAPPDATA", std::nullopt}, {"APPDATA", std::nullopt},
             {"VORNALOG_NOTRAY", std::nullopt}, {"LANG", std::nullopt},         {"TZ", "UTC"}};
    return o;
  }

  // A logbook of flights, then starts of the connector on it as a pilot's days give them: each
  // leaves a good backup.
  void flyAndStart(int starts) {
    fs::create_directories(data());
    {
      auto db = SQLite::Open(logbook());
      ASSERT_TRUE(db);
      for (int i = 0; i < 12; ++i) {
        logbook::Entry e = sampleFlight(at(2025, 1, 1 + i, 10, 0, 0), 1500, 300);
        ASSERT_TRUE((*db)->Insert(e));
      }
    }
    for (int i = 0; i < starts; ++i) {
      // A backup is made once a day: the earlier ones are moved back a day, as the days between
      // the starts would have.
      for (const auto& e : fs::directory_iterator(data())) {
        if (isBackupOf(logbook(), e.path().filename().string())) {
          fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::hours(25));
        }
      }
      Process p(connector());
      ASSERT_TRUE(p.WaitForErr("starting simulator detection loop", 20s)) << p.Err();
      p.Signal(SIGTERM);
      ASSERT_EQ(p.Wait(20s), 0) << p.Err();
    }
    ASSERT_EQ(backups().size(), static_cast<std::size_t>(starts));
  }

  std::map<std::string, std::string> backups() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(data())) {
      if (isBackupOf(logbook(), e.path().filename().string())) out[e.path().filename().string()] = fileBytes(e.path());
    }
    return out;
  }

  void expectGoodBackupsKept(const std::map<std::string, std::string>& good) {
    EXPECT_EQ(backups(), good) << "a good backup was replaced, removed or changed";
    for (const auto& [name, bytes] : good) EXPECT_EQ(integrityCheck(data() / name), "ok") << name;
  }

  void damage(const std::function<void(std::string&)>& how) {
    std::string bytes = fileBytes(logbook());
    how(bytes);
    writeBytes(logbook(), bytes);
  }

  // Three whole pages in the middle overwritten with noise.
  void garbageInTheMiddle() {
    damage([](std::string& b) {
      constexpr std::size_t kPage = 4096;
      std::mt19937 noise(11);
      const std::size_t middle = b.size() / kPage / 2;
      for (std::size_t i = middle * kPage; i < (middle + 3) * kPage && i < b.size(); ++i)
        b[i] = static_cast<char>(noise());
    });
  }
};

TEST_F(ConnectorOnDamagedLogbook, ACutShortLogbookFailsEveryStartAndKeepsTheGoodBackups) {
  flyAndStart(3);
  const auto good = backups();
  const fs::path newest = latestBackup(logbook());
  damage([](std::string& b) { b.resize(b.size() / 2); });
  const std::string damaged = fileBytes(logbook());

  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    Process p(connector());
    const auto code = p.Wait(20s);
    ASSERT_TRUE(code.has_value()) << "the connector kept running on a damaged logbook";
    EXPECT_EQ(*code, 1);
    const std::string expected =
        "level=error msg=\"connector init failed; exiting\" error=\"open logbook database: logbook " +
        logbook().string() + " is damaged (";
    EXPECT_NE(p.Err().find(expected), std::string::npos) << p.Err();
    EXPECT_NE(p.Err().find("; restore it from the newest good backup " + newest.string() + "\"\n"), std::string::npos)
        << p.Err();
  }
  EXPECT_EQ(fileBytes(logbook()), damaged);
  expectGoodBackupsKept(good);
}

TEST_F(ConnectorOnDamagedLogbook, GarbageInTheMiddleIsReportedAndTheFileIsNeverWritten) {
  flyAndStart(1);
  const auto good = backups();
  const fs::path newest = latestBackup(logbook());
  garbageInTheMiddle();
  const std::string damaged = fileBytes(logbook());

  Process p(connector());
  ASSERT_TRUE(p.WaitForErr("msg=\"logbook is damaged; nothing is written to it\"", 20s)) << p.Err();
  const std::string report = "logbook " + logbook().string() + " is damaged (";
  const std::string restore = "; restore it from the newest good backup " + newest.string();
  EXPECT_NE(p.Err().find("error=\"" + report), std::string::npos) << p.Err();

  httplib::Client web("127.0.0.1", port);
  // The web server binds on its own thread and may still be starting.
  auto live = web.Get("/api/live");
  for (auto until = std::chrono::steady_clock::now() + 20s; !live && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    live = web.Get("/api/live");
  }
  ASSERT_TRUE(live);
  const auto j = nlohmann::json::parse(live->body);
  ASSERT_TRUE(j.contains("logbook_damaged")) << live->body;
  const std::string shown = j["logbook_damaged"];
  EXPECT_TRUE(shown.starts_with(report)) << shown;
  EXPECT_TRUE(shown.ends_with(restore)) << shown;

  for (const char* path : {"/", "/settings"}) {
    auto page = web.Get(path);
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("id=\"logbook-damage\""), std::string::npos) << path << ": no warning";
    EXPECT_NE(page->body.find(newest.filename().string()), std::string::npos) << path;
  }
  // The logbook page shows the warning too, or, when the damage is in the flights it lists, says
  // so in place of the list.
  auto logbookPage = web.Get("/logbook");
  ASSERT_TRUE(logbookPage);
  EXPECT_NE(logbookPage->body.find(newest.filename().string()), std::string::npos) << logbookPage->body;

  // A delete from the pages is a write: refused, and the file stays as it was.
  httplib::Headers h{{"Sec-Fetch-Site", "same-origin"}};
  auto del = web.Post("/api/flights/delete", h, "{\"id\":\"any\"}", "application/json");
  ASSERT_TRUE(del);
  EXPECT_GE(del->status, 400) << del->body;

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(20s), 0) << p.Err();
  EXPECT_EQ(fileBytes(logbook()), damaged) << "the damaged logbook was written to";
  expectGoodBackupsKept(good);
}

// A flight flown while the logbook is damaged is not lost: it waits in its pending file and is
// stored once the pilot has put a good backup back.
TEST_F(ConnectorOnDamagedLogbook, AFlightFlownMeanwhileIsStoredOnceAGoodBackupIsBack) {
  flyAndStart(1);
  const fs::path newest = latestBackup(logbook());
  garbageInTheMiddle();
  const std::string damaged = fileBytes(logbook());
  {
    // A fresh airport list, so the connector names the airports without fetching one.
    std::ofstream(data() / "airports.csv")
        << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
           "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n";
    ProcessOptions s;
    s.args = {VORNA_FAKESIM_BINARY,
              "-port",
              std::to_string(simPort),
              "-route",
              "pattern",
              "-aircraft",
              "C172",
              "-speedup",
              "6",
              "-parked",
              "5"};
    Process sim(s);
    Process p(connector());
    ASSERT_TRUE(p.WaitForErr("msg=\"logbook is damaged; nothing is written to it\"", 20s)) << p.Err();
    ASSERT_TRUE(p.WaitForErr("msg=\"flight completed\"", 300s)) << p.Err();
    ASSERT_TRUE(p.WaitForErr("msg=\"failed to save flight\"", 20s)) << p.Err();
    EXPECT_FALSE(fs::is_empty(data() / "pending-flights")) << "the flight waits in its pending file";
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20s), 0) << p.Err();
    sim.Signal(SIGTERM);
    sim.Wait(5s);
  }
  EXPECT_EQ(fileBytes(logbook()), damaged) << "the damaged logbook was written to";

  fs::copy_file(newest, logbook(), fs::copy_options::overwrite_existing);
  for (int start = 0; start < 2; ++start) {
    Process p(connector());
    ASSERT_TRUE(p.WaitForErr("starting simulator detection loop", 20s)) << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20s), 0) << p.Err();
    if (start == 0) {
      EXPECT_NE(p.Err().find("msg=\"storing flight finished before the last shutdown\""), std::string::npos) << p.Err();
    }
  }
  EXPECT_TRUE(fs::is_empty(data() / "pending-flights"));
  EXPECT_EQ(integrityCheck(logbook()), "ok");
  auto db = SQLite::Open(logbook());
  ASSERT_TRUE(db);
  auto flights = (*db)->List(100, 0);
  ASSERT_TRUE(flights);
  ASSERT_EQ(flights->size(), 13u) << "the twelve flights of the backup and the one flown meanwhile, once";
  EXPECT_EQ(flights->front().DepartureICAO, "KSEA");
  EXPECT_EQ(flights->front().ArrivalICAO, "KSEA");
}

}  // namespace
}  // namespace vorna::store
