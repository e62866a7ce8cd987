#pragma once
// Running the Windows build under wine from the tests: one wine prefix per build folder, made by
// the wine_prefix fixture before any of these tests, wine's quiet server, and Z: paths.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace vorna::testing::wine {

// Wine shows the whole Linux file system as drive Z:.
std::string windowsPath(const std::filesystem::path& path);

// The environment of every wine program of the tests: the shared prefix, no display, no Mono or
// Gecko prompts, UTF-8 so non-ASCII arguments and paths cross into Windows intact.
std::map<std::string, std::optional<std::string>> environment();

// Starts wine's server for the prefix with its output on /dev/null, so the server (which outlives
// the programs) never holds a test's output pipes open. Call before starting wine programs.
void startServer();

// `exe` (a Linux path) with `args`, under wine.
ProcessOptions program(const std::filesystem::path& exe, std::vector<std::string> args,
                       std::map<std::string, std::optional<std::string>> extraEnv = {});

// Output of a Windows program with its text-mode line ends (CR LF) made LF.
std::string lines(std::string text);

// The folder of the prefix's system DLLs.
std::filesystem::path systemFolder();

// The airport list the connector would otherwise download, written into `dataDir` (made if missing).
void writeAirports(const std::filesystem::path& dataDir);

// The native simulator emulator on `simPort` in MSFS mode, flying a circuit at Seattle at four
// times the simulation rate replayed twice as fast, after 5 s parked.
std::unique_ptr<Process> startCircuit(int simPort);

// The connector's environment for a test: every online service on a closed loopback port, the
// simulators' automatic ports on loopback ports of the test's own, and no VORNALOG_NOTRAY.
std::map<std::string, std::optional<std::string>> offlineServices();

// True when the tests have a Windows build and wine to run it; otherwise the reason to skip.
std::optional<std::string> unavailable();

// The fixture of every test that runs a Windows program: skipped without the Windows build or
// wine, and wine's server started otherwise.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = unavailable()) GTEST_SKIP() << *why;
    startServer();
  }
};

}  // namespace vorna::testing::wine
