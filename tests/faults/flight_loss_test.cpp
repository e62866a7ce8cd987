// Faults that could lose a flight, injected into the real vorna-connect while it follows a circuit
// flown by fakesim: a kill after the flight ended but before the logbook had it, a disk that fills
// up during the flight, and a checkpoint that waited more than a day for the next start. After
// each, every flight that flew is in the logbook exactly once and the logbook is intact.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The logbook as another program sees it.
class Logbook {
 public:
  explicit Logbook(const fs::path& file) { EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK) << file; }
  ~Logbook() { sqlite3_close(db_); }
  Logbook(const Logbook&) = delete;
  Logbook& operator=(const Logbook&) = delete;

  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(stmt, 0);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    sqlite3_finalize(stmt);
    return out;
  }
  bool Exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

 private:
  sqlite3* db_ = nullptr;
};

// Every flight that flew is stored once, and the logbook survived the fault whole.
void expectStoredOnceAndIntact(const fs::path& dataDir, std::size_t flights) {
  Logbook book(dataDir / "logbook.db");
  EXPECT_EQ(book.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  const auto ids = book.Column("SELECT id FROM flights WHERE deleted = 0");
  EXPECT_EQ(ids.size(), flights);
  EXPECT_EQ(book.Column("SELECT COUNT(DISTINCT id) FROM flights"),
            std::vector<std::string>{std::to_string(ids.size())});
  // Nothing is left waiting: the pending files of stored flights are gone.
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(dataDir / "pending-flights", ec)) ADD_FAILURE() << "left: " << f.path();
}

// A connector of its own, on its own data folder and ports, following a circuit at Seattle.
class Rig {
 public:
  explicit Rig(fs::path dataDir, bool withSimulator = true) : dataDir_(std::move(dataDir)), simPort_(freePort()) {
    fs::create_directories(dataDir_);
    std::ofstream(dataDir_ / "airports.csv")
        << "id,ident,type,name,latitude_deg,longitude_deg,elevation_ft,iso_country\n"
           "3682,KSEA,large_airport,Seattle Tacoma International Airport,47.449001,-122.308998,433,US\n";
    if (withSimulator) {
      ProcessOptions s;
      s.args = {VORNA_FAKESIM_BINARY,
                "-port",
                std::to_string(simPort_),
                "-route",
                "pattern",
                "-aircraft",
                "C172",
                "-rate",
                "4",
                "-speedup",
                "4",
                "-parked",
                "2"};
      sim_ = std::make_unique<Process>(s);
    }
  }
  ~Rig() {
    if (connector_) Stop(SIGTERM);
    if (sim_) {
      sim_->Signal(SIGTERM);
      sim_->Wait(5s);
    }
  }

  Process& Start() {
    webPort_ = freePort();
    ProcessOptions c;
    c.args = {VORNA_CONNECT_BINARY,
              "-notray",
              "-data",
              dataDir_.string(),
              "-port",
              std::to_string(webPort_),
              "-simconnect",
              "127.0.0.1:" + std::to_string(simPort_)};
    const std::string closed = "http://127.0.0.1:" + std::to_string(freePort());
    c.env = {{"HOME", home_.Path().string()},
             {"LOCALAPPDATA", std::nullopt},
             {"APPDATA", std::nullopt},
             {"VORNALOG_NOTRAY", std::nullopt},
             {"TZ", "UTC"},
             {"VORNALOG_CLOUD_URL", closed},
             {"VORNALOG_SIMBRIEF_URL", closed},
             {"VORNALOG_PHOTOS_URL", closed},
             {"VORNALOG_AIRPORTS_URL", closed + "/airports.csv"}};
    connector_ = std::make_unique<Process>(c);
    return *connector_;
  }
  // Stops the connector; returns its log.
  std::string Stop(int sig) {
    connector_->Signal(sig);
    EXPECT_TRUE(connector_->Wait(30s));
    std::string log = connector_->Err();
    connector_.reset();
    return log;
  }

  nlohmann::json Live() const {
    httplib::Client web("127.0.0.1", webPort_);
    auto r = web.Get("/api/live");
    return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json::object();
  }

  Process& Connector() { return *connector_; }
  const fs::path& DataDir() const { return dataDir_; }
  fs::path Checkpoint() const { return dataDir_ / "flight.json"; }

 private:
  TempDir home_;
  fs::path dataDir_;
  int simPort_;
  int webPort_ = 0;
  std::unique_ptr<Process> sim_;
  std::unique_ptr<Process> connector_;
};

constexpr auto kCircuit = 120s;  // the whole circuit at this replay speed, with room to spare

// The kill lands after the flight has ended and before the logbook has it: another program holds
// the logbook's write lock (as a backup tool or a second reader in a transaction may), so the
// insert cannot happen, and the connector is killed once the flight has completed.
TEST(FlightLossFaults, KillAfterTheFlightEndedBeforeItWasStored) {
  TempDir root;
  Rig rig(root.Path() / "data");
  ASSERT_TRUE(rig.Start().WaitForErr("msg=\"touchdown recorded\"", kCircuit)) << rig.Connector().Err();
  auto blocker = std::make_unique<Logbook>(rig.DataDir() / "logbook.db");
  ASSERT_TRUE(blocker->Exec("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(rig.Connector().WaitForErr("msg=\"flight completed\"", kCircuit)) << rig.Connector().Err();
  std::this_thread::sleep_for(500ms);
  const std::string killedLog = rig.Stop(SIGKILL);
  EXPECT_EQ(count(killedLog, "msg=\"flight saved to logbook\""), 0u) << killedLog;
  blocker->Exec("ROLLBACK");
  blocker.reset();

  // The finished flight waits in its pending file; the checkpoint of the flight is gone, so the
  // next start stores it and does not resume it as a flight in progress.
  std::size_t pending = 0;
  for (const auto& f : fs::directory_iterator(rig.DataDir() / "pending-flights"))
    pending += f.path().extension() == ".json";
  EXPECT_EQ(pending, 1u);
  EXPECT_FALSE(fs::exists(rig.Checkpoint()));

  ASSERT_TRUE(rig.Start().WaitForErr("msg=\"flight saved to logbook\"", 20s)) << rig.Connector().Err();
  std::this_thread::sleep_for(2s);
  const std::string log = rig.Stop(SIGTERM);
  EXPECT_EQ(count(log, "msg=\"storing flight finished before the last shutdown\""), 1u) << log;
  EXPECT_EQ(count(log, "msg=\"flight recording resumed\""), 0u) << log;
  expectStoredOnceAndIntact(rig.DataDir(), 1);
}

// The data folder on a disk that fills up during the flight. A small tmpfs where the test may
// mount one; otherwise a file size limit on the connector, which makes every write beyond it fail
// the way a full disk does.
class FullDisk {
 public:
  explicit FullDisk(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=3m") == 0;
    // Writes beyond the limit must fail, not kill the connector: the ignored signal is inherited.
    if (!mounted_) ::signal(SIGXFSZ, SIG_IGN);
  }
  ~FullDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  const char* How() const { return mounted_ ? "tmpfs of 3 MiB" : "file size limit (RLIMIT_FSIZE)"; }

  void Fill(pid_t connector) {
    if (!mounted_) {
      // Only the soft limit: raising it again later needs no privilege.
      ASSERT_EQ(::prlimit(connector, RLIMIT_FSIZE, nullptr, &before_), 0);
      const rlimit tiny{4096, before_.rlim_max};
      ASSERT_EQ(::prlimit(connector, RLIMIT_FSIZE, &tiny, nullptr), 0);
      return;
    }
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    const std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  void Free(pid_t connector) {
    if (!mounted_) {
      ASSERT_EQ(::prlimit(connector, RLIMIT_FSIZE, &before_, nullptr), 0);
      return;
    }
    fs::remove(dir_ / "filler");
  }

 private:
  fs::path dir_;
  bool mounted_ = false;
  rlimit before_{};
};

TEST(FlightLossFaults, FullDiskKeepsTheFlightUntilItCanBeStored) {
  TempDir root;
  FullDisk disk(root.Path() / "data");
  std::cout << "full disk made by: " << disk.How() << std::endl;
  RecordProperty("full_disk", disk.How());
  Rig rig(root.Path() / "data");
  ASSERT_TRUE(rig.Start().WaitForErr("msg=\"touchdown recorded\"", kCircuit)) << rig.Connector().Err();
  disk.Fill(rig.Connector().Pid());
  ASSERT_TRUE(rig.Connector().WaitForErr("msg=\"failed to save flight\"", kCircuit)) << rig.Connector().Err();
  // The page tells the truth: nothing was saved, one flight waits.
  const auto failing = rig.Live();
  EXPECT_EQ(failing.value("last_flight_saved", true), false) << failing.dump();
  EXPECT_EQ(failing.value("unsaved_flights", 0), 1) << failing.dump();

  disk.Free(rig.Connector().Pid());
  ASSERT_TRUE(rig.Connector().WaitForErr("msg=\"flight saved to logbook\"", 40s)) << rig.Connector().Err();
  const auto saved = rig.Live();
  EXPECT_EQ(saved.value("last_flight_saved", false), true) << saved.dump();
  EXPECT_FALSE(saved.contains("unsaved_flights")) << saved.dump();
  rig.Stop(SIGTERM);
  expectStoredOnceAndIntact(rig.DataDir(), 1);

  // A start after the fault neither stores the flight again nor resumes it.
  ASSERT_TRUE(rig.Start().WaitForErr("msg=\"starting simulator detection loop\"", 20s)) << rig.Connector().Err();
  const std::string log = rig.Stop(SIGTERM);
  EXPECT_EQ(count(log, "msg=\"flight recording resumed\""), 0u) << log;
  EXPECT_FALSE(fs::exists(rig.Checkpoint()));
  expectStoredOnceAndIntact(rig.DataDir(), 1);
}

// A checkpoint as an older connector left it at shutdown, 30 hours before this start.
std::string staleCheckpoint(const std::string& phases, int dayLandings) {
  const auto at = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() - 30h);
  const std::time_t t = std::chrono::system_clock::to_time_t(at);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return std::string(R"({"started_at":")") + when +
         R"(","departure_icao":"KSEA","aircraft_type":"C172","aircraft_model":"Cessna 172","aircraft_reg":"N172VC",)"
         R"("category":"Airplane","engine_type":"Piston","sim_name":"MSFS2024",)"
         R"("trail":[[47.449,-122.309],[47.47,-122.31]],"phases":)" +
         phases + R"(,"real_time_sec":1800,"sim_time_sec":1800,"night_sec":0,"day_landings":)" +
         std::to_string(dayLandings) +
         R"(,"night_landings":0,"touch_and_gos":0,"go_arounds":0,"full_stops":0,)"
         R"("last_lat":47.47,"last_lon":-122.31,"last_alt":2400,"checkpoint_at":")" +
         when + R"("})";
}

std::string phaseRecord(int phase, const char* name) {
  return std::string(R"({"phase":)") + std::to_string(phase) + R"(,"phase_name":")" + name +
         R"(","timestamp":"2024-06-15T20:00:00Z","alt_msl":2400,"alt_agl":1967,"speed":100,"heading":340,)"
         R"("latitude":47.47,"longitude":-122.31,"flaps":0,"gear":1})";
}

TEST(FlightLossFaults, StaleCheckpointOfAFlightThatFlewIsStored) {
  const struct {
    const char* name;
    std::string file;
    std::size_t stored;
    const char* line;
  } cases[] = {
      {"cruising", staleCheckpoint("[" + phaseRecord(4, "Takeoff") + "," + phaseRecord(6, "Cruise") + "]", 0), 1,
       "msg=\"flight saved to logbook\""},
      {"landed, phases lost", staleCheckpoint("null", 1), 1, "msg=\"flight saved to logbook\""},
      {"never flew", staleCheckpoint("[" + phaseRecord(3, "Taxi") + "]", 0), 0,
       "msg=\"flight checkpoint is stale (>24h), discarding\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    Rig rig(root.Path() / "data", false);
    std::ofstream(rig.Checkpoint()) << c.file;
    ASSERT_TRUE(rig.Start().WaitForErr(c.line, 20s)) << rig.Connector().Err();
    std::this_thread::sleep_for(1s);
    rig.Stop(SIGTERM);
    EXPECT_FALSE(fs::exists(rig.Checkpoint()));
    expectStoredOnceAndIntact(rig.DataDir(), c.stored);
    if (c.stored == 0) continue;
    Logbook book(rig.DataDir() / "logbook.db");
    EXPECT_EQ(book.Column("SELECT remarks FROM flights"),
              std::vector<std::string>{"Closed after a restart: the connector was away for more than 24 h."});
    EXPECT_EQ(book.Column("SELECT departure_icao FROM flights"), std::vector<std::string>{"KSEA"});
    // Stored once: a second start finds nothing left to store or resume.
    ASSERT_TRUE(rig.Start().WaitForErr("msg=\"starting simulator detection loop\"", 20s)) << rig.Connector().Err();
    rig.Stop(SIGTERM);
    expectStoredOnceAndIntact(rig.DataDir(), 1);
  }
}

}  // namespace
}  // namespace vorna::testing
