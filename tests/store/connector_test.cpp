// The logbook through the real programs: the connector opening it at start, the -repack command,
// and a writer killed in the middle of storing flights.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/json_io.h"
#include "logbook/entry_json.h"
#include "sample_flight.h"
#include "store/sqlite.h"
#include "support/process.h"
#include "support/sim_ports.h"

namespace vorna::store {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using logbook::Entry;
using testing::at;
using testing::sampleFlight;
using vorna::testing::Process;
using vorna::testing::ProcessOptions;
using vorna::testing::TempDir;
using vorna::testing::withOwnSimulatorPorts;

// VORNA_CONNECT_BINARY and STORE_CRASH_WRITER are not defined in the code here, so the build has
// to supply both as string literals holding the paths of the programs to run.
const std::string kConnector = VORNA_CONNECT_BINARY;
const std::string kWriter = STORE_CRASH_WRITER;

// A private home folder for one test. The data folder is only named here, not created, so a test
// that puts files in it or lists it has to create it first.
struct Home {
  TempDir home;
  fs::path data() const { return home.Path() / "data"; }
  fs::path Logbook() const { return data() / "logbook.db"; }

  ProcessOptions Options(const std::string& program, std::vector<std::string> args) const {
    ProcessOptions o;
    // The program itself takes the first place in args, as argv[0] does, so callers pass only the
    // options.
    o.args = {program};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"HOME", home.Path().string()},    {"LOCALAPPDATA", std::nullopt}, {"APPDATA", std::nullopt},
             {"VORNALOG_NOTRAY", std::nullopt}, {"LANG", std::nullopt},         {"TZ", "UTC"}};
    o.env = withOwnSimulatorPorts(std::move(o.env));
    return o;
  }
  ProcessOptions Connector(std::vector<std::string> args) const { return Options(kConnector, std::move(args)); }
};

// getline drops the line ends and also returns a last line that has no newline, unlike reportedIDs
// below, which leaves such a line out.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::vector<std::string> backups(const fs::path& dir) {
  std::vector<std::string> names;
  // The iterator throws when the folder is missing, and it gives the names in no particular order.
  // Callers therefore use the count, the single name, or compare two listings of an unchanged
  // folder.
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".bak") names.push_back(e.path().filename().string());
  }
  return names;
}

// Stores `n` flights, then rewrites their long lists as plain JSON, the way versions before the
// compressed form stored them.
std::vector<Entry> legacyLogbook(const fs::path& path, int n) {
  std::vector<Entry> flights;
  auto db = SQLite::Open(path);
  EXPECT_TRUE(db);
  for (int i = 0; i < n; ++i) {
    // The index becomes the day of May 2024, so n can be at most 31 for the dates to stay valid.
    Entry e = sampleFlight(at(2024, 5, 1 + i, 8, 0, 0), 600, 120);
    EXPECT_TRUE((*db)->Insert(e));
    // The copy is taken after Insert, so it carries the same ID that the updates below look the
    // row up by.
    flights.push_back(e);
    // Two columns are rewritten per flight, which is where the repack counts in the tests come
    // from: 2 flights give 4 columns, 1 flight gives 2.
    for (auto [column, json] : {std::pair{"telemetry_json", json::toJSON(*e.Telemetry)},
                                std::pair{"landing_trail_json", json::toJSON(*e.LandingTrail)}}) {
      sqlite3_stmt* s = nullptr;
      // SQLite can bind values but not column names, so the name is joined into the text; it comes
      // only from the two literals above.
      const std::string sql = std::string("UPDATE flight_payloads SET ") + column + " = ?1 WHERE id = ?2";
      sqlite3_prepare_v2((*db)->DB(), sql.c_str(), -1, &s, nullptr);
      sqlite3_bind_text(s, 1, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, e.ID.c_str(), -1, SQLITE_TRANSIENT);
      EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
      sqlite3_finalize(s);
    }
  }
  EXPECT_TRUE((*db)->Close());
  return flights;
}

// Connector start ----------------------------------------------------------------------------

TEST(ConnectorLogbook, StartLogsTheLogbookWithItsLiveFlights) {
  Home h;
  {
    fs::create_directories(h.data());
    // The handle lives in this inner block, so it is gone before the connector opens the same
    // file.
    auto db = SQLite::Open(h.Logbook());
    ASSERT_TRUE(db);
    for (int i = 0; i < 3; ++i) {
      Entry e = sampleFlight(at(2025, 1, 1 + i, 0, 0, 0), 5, 5);
      ASSERT_TRUE((*db)->Insert(e));
      // One of the three flights is marked deleted, so the log line below must say flights=2 and
      // not 3.
      if (i == 0) {
        ASSERT_TRUE((*db)->MarkDeleted(e.ID));
      }
    }
  }
  Process p(h.Connector({"-notray", "-data", h.data().string(), "-port", std::to_string(vorna::testing::freePort())}));
  // This waits for a message of the running connector rather than for a fixed time. The search for
  // the logbook line below needs that line to have been written by then.
  ASSERT_TRUE(p.WaitForErr("starting simulator detection loop", 15s)) << p.Err();
  const std::string expected = "level=info msg=\"logbook opened\" flights=2 path=" + h.Logbook().string() + "\n";
  EXPECT_NE(p.Err().find(expected), std::string::npos) << p.Err();
  // The start made a backup of the existing logbook.
  EXPECT_EQ(backups(h.data()).size(), 1u);
  p.Signal(SIGTERM);
  // A process ended by the signal itself would be reported as 128 plus the signal number, as the
  // crash test below expects for SIGKILL. Zero therefore shows that the connector handled SIGTERM
  // and left by its own exit.
  EXPECT_EQ(p.Wait(10s), 0);
}

TEST(ConnectorLogbook, AnUnreadableLogbookEndsTheStartWithTheWrappedError) {
  Home h;
  fs::create_directories(h.data());
  std::ofstream(h.Logbook()) << "not a database at all, just some text that is long enough\n";
  Process p(h.Connector({"-notray", "-data", h.data().string(), "-port", std::to_string(vorna::testing::freePort())}));
  // No signal is sent here: the connector has to give up by itself within the 15 seconds.
  EXPECT_EQ(p.Wait(15s), 1) << "a start that failed must not look like a clean one";
  EXPECT_NE(
      p.Err().find("level=error msg=\"connector init failed; exiting\" "
                   "error=\"open logbook database: logbook " +
                   h.Logbook().string() + " is damaged (not a SQLite database); no good backup of it was found\""),
      std::string::npos)
      << p.Err();
}

// Repack command -----------------------------------------------------------------------------

TEST(RepackCommand, RewritesLegacyRowsAndReportsToConsoleAndLog) {
  Home h;
  fs::create_directories(h.data());
  const std::vector<Entry> flights = legacyLogbook(h.Logbook(), 2);

  auto r = vorna::testing::run(h.Connector({"-data", h.data().string(), "-repack"}), 60s);
  ASSERT_EQ(r.code, 0) << r.err;
  // The report goes to standard error, so standard output must stay empty.
  EXPECT_EQ(r.out, "");

  // The command's own lines, without the structured log lines of the logbook's opening.
  std::vector<std::string> report;
  for (const auto& l : lines(r.err)) {
    if (!l.starts_with("time=")) report.push_back(l);
  }
  // The checks below index the report by position, so a wrong number of lines has to stop the test
  // here.
  ASSERT_EQ(report.size(), 7u) << r.err;
  const fs::path logPath = h.data() / "repack.log";
  EXPECT_EQ(report[0], "log: " + logPath.string());
  const auto made = backups(h.data());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(report[1], "backup created: " + (h.data() / made[0]).string());
  EXPECT_EQ(report[2], "(restore with: cp <backup> " + h.Logbook().string() + ")");
  EXPECT_EQ(report[3], "scanning logbook for legacy rows...");
  EXPECT_EQ(report[4], "repack: 2 rows scanned, 4 columns rewritten");
  EXPECT_TRUE(std::regex_match(report[5], std::regex(R"(payload: \d+\.\d KiB → \d+\.\d KiB \(saved \d+\.\d KiB\))")))
      << report[5];
  // The saving may be negative here, unlike in the payload line, because the file as a whole can
  // grow even when the payload shrinks.
  EXPECT_TRUE(std::regex_match(report[6], std::regex(R"(file:    \S+ \S+ → \S+ \S+ \(saved -?\S+ \S+\))")))
      << report[6];

  std::ostringstream joined;
  for (const auto& l : report) joined << l << "\n";
  // The log file must hold exactly the seven console lines, in order and each ended by a newline,
  // without the structured lines filtered out above.
  EXPECT_EQ(vorna::testing::readFile(logPath), joined.str());
  EXPECT_EQ(fs::status(logPath).permissions() & fs::perms::all, fs::perms(0644));

  auto db = SQLite::Open(h.Logbook());
  ASSERT_TRUE(db);
  // Reading the flights back through the store compares the decoded lists, so the repack may
  // change how they are stored but not what they hold.
  for (const Entry& e : flights) {
    auto back = (*db)->GetByID(e.ID);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->LandingTrail, e.LandingTrail);
    EXPECT_EQ(back->Telemetry, e.Telemetry);
  }
}

TEST(RepackCommand, TheDbOptionChoosesTheLogbookAndItsFolderForTheLog) {
  Home h;
  TempDir elsewhere;
  const fs::path db = elsewhere.Path() / "old" / "flights.db";
  fs::create_directories(db.parent_path());
  legacyLogbook(db, 1);
  auto r = vorna::testing::run(h.Connector({"-data", h.data().string(), "-db", db.string(), "-repack"}), 60s);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(db.parent_path() / "repack.log"));
  EXPECT_NE(r.err.find("repack: 1 rows scanned, 2 columns rewritten\n"), std::string::npos) << r.err;
  // The data folder is passed as well, to show that -db wins over it: neither a logbook nor a log
  // may appear there.
  EXPECT_FALSE(fs::exists(h.Logbook()));
  EXPECT_FALSE(fs::exists(h.data() / "repack.log"));
}

TEST(RepackCommand, ANonDatabaseFileFailsAndStaysAsItWas) {
  Home h;
  fs::create_directories(h.data());
  const std::string text = "departure EDDF, arrival LOWW, 1.3 h -- kept by hand\n";
  std::ofstream(h.Logbook()) << text;
  auto r = vorna::testing::run(h.Connector({"-data", h.data().string(), "-repack"}), 30s);
  EXPECT_EQ(r.code, 1);
  // Only the end of the output is compared, so log lines written before the error do not matter.
  EXPECT_TRUE(r.err.ends_with("repack: open: logbook " + h.Logbook().string() +
                              " is damaged (not a SQLite database); no good backup of it was found\n"))
      << r.err;
  EXPECT_EQ(vorna::testing::readFile(h.Logbook()), text);
}

TEST(RepackCommand, RefusedWhileTheConnectorRunsAndTouchesNothing) {
  Home h;
  fs::create_directories(h.data());
  legacyLogbook(h.Logbook(), 1);
  Process running(
      h.Connector({"-notray", "-data", h.data().string(), "-port", std::to_string(vorna::testing::freePort())}));
  // The second command may start only once the first connector has its logbook open; otherwise the
  // two would race and the refusal would not be certain.
  ASSERT_TRUE(running.WaitForErr("logbook opened", 15s)) << running.Err();
  const auto backupsBefore = backups(h.data());

  auto r = vorna::testing::run(h.Connector({"-data", h.data().string(), "-repack"}), 30s);
  EXPECT_EQ(r.code, 1);
  // The whole of standard error is compared, so the refusal has to come before any log line about
  // opening the logbook.
  EXPECT_EQ(r.err, "vorna-connect is already running; stop it before --repack\n");
  EXPECT_EQ(backups(h.data()), backupsBefore);
  EXPECT_FALSE(fs::exists(h.data() / "repack.log"));
}

// Crash safety -------------------------------------------------------------------------------

std::vector<std::string> reportedIDs(const std::string& out) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  // Each search begins at the start of the unread line. For "a\nb\nc" it finds a and b, then meets
  // no further newline and leaves c out.
  for (std::size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
    ids.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return ids;  // a line cut off by the kill is not a report
}

TEST(CrashSafety, AWriterKilledMidInsertLosesNoReportedFlight) {
  TempDir tmp;
  const fs::path path = tmp.Path() / "logbook.db";
  std::set<std::string> reported;
  // The fixed seed repeats the same sequence of delays on every run with the same standard
  // library.
  std::mt19937 rng(42);
  // All rounds use the same file, so from the second round on the writer also has to open a
  // logbook that a kill left behind.
  for (int round = 0; round < 4; ++round) {
    ProcessOptions o;
    // The count is far above what a round waits for, so the writer is still storing flights when
    // the kill comes.
    o.args = {kWriter, path.string(), "100000"};
    Process writer(o);
    // Each round asks for 3 plus its number of new flights: 3, 4, 5 and 6, at least 18 in total
    // when no deadline passes. The check for 10 below leaves room for a slow machine.
    const std::size_t want = reported.size() + 3 + static_cast<std::size_t>(round);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (reported.size() + reportedIDs(writer.Out()).size() < want && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    // Land somewhere inside the next insert.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(rng)));
    writer.Signal(SIGKILL);
    // 128 + 9 shows that the kill ended the writer, not an error or the end of its loop.
    ASSERT_EQ(writer.Wait(10s), 128 + SIGKILL) << writer.Err();
    // The output is read again after the exit, so ids printed between the last poll and the kill
    // count as reported too.
    for (const auto& id : reportedIDs(writer.Out())) reported.insert(id);
  }
  ASSERT_GE(reported.size(), 10u);

  auto db = SQLite::Open(path);
  ASSERT_TRUE(db) << db.error().Text();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2((*db)->DB(), "PRAGMA integrity_check", -1, &s, nullptr);
  // For a sound database integrity_check returns a single row with the text ok; otherwise its rows
  // describe the problems.
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "ok");
  sqlite3_finalize(s);

  for (const auto& id : reported) {
    auto e = (*db)->GetByID(id);
    ASSERT_TRUE(e) << id << ": " << e.error().Text();
    ASSERT_TRUE(e->LandingTrail);
    // 3000 is the length crash_writer.cpp passes to sampleFlight, so a shorter trail would mean a
    // flight stored in part. Change both together.
    EXPECT_EQ(e->LandingTrail->size(), 3000u);
  }
  // At most the one flight per kill that committed but was not yet reported comes on top.
  auto count = (*db)->Count();
  ASSERT_TRUE(count);
  EXPECT_GE(*count, static_cast<std::int64_t>(reported.size()));
  // The 4 is the number of rounds above and has to change with it.
  EXPECT_LE(*count, static_cast<std::int64_t>(reported.size()) + 4);
}

}  // namespace
}  // namespace vorna::store
