// The checkpoint file survives its writer being killed at any moment: the file found afterwards is
// always one complete checkpoint, the one before or the one being written.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "checkpoint_samples.h"
#include "core/files.h"
#include "support/process.h"
#include "telemetry/checkpoint.h"

namespace vorna::telemetry {
namespace {

TEST(CheckpointWriteKilled, LeavesTheOldOrTheNewFileNeverATornOne) {
  vorna::testing::TempDir dir;
  const FlightCheckpoint versions[] = {testing::largeCheckpoint(0), testing::largeCheckpoint(1)};
  std::mt19937 random(12345);
  constexpr int kRounds = 20;
  int seen[2] = {0, 0};
  for (int round = 0; round < kRounds; ++round) {
    vorna::testing::ProcessOptions opts;
    opts.args = {CHECKPOINT_WRITER, dir.Path().string()};
    vorna::testing::Process writer(opts);
    // Killed somewhere in a later write, after at least one complete file exists.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (writer.Out().find("wrote") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(writer.Out().find("wrote"), std::string::npos) << writer.Err();
    // A write takes some tens of milliseconds: the kill lands in one of the next few.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 300000));
    writer.Signal(SIGKILL);
    ASSERT_EQ(writer.Wait(std::chrono::seconds(10)), 128 + SIGKILL);

    auto text = files::readAll(dir.Path() / kCheckpointFileName);
    ASSERT_TRUE(text.has_value());
    auto cp = decodeCheckpoint(*text);
    ASSERT_TRUE(cp.has_value()) << "round " << round << ": " << cp.error().Text();
    const int version = cp->DepartureICAO == "KSEA" ? 0 : 1;
    EXPECT_EQ(*cp, versions[version]) << "round " << round;
    ++seen[version];
  }
  // The kills landed in different writes, so both files were found.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  // A temporary file left by a killed writer is cleared away by the next start.
  EXPECT_TRUE(loadCheckpoint(dir.Path().string(), versions[0].CheckpointAt));
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    EXPECT_EQ(e.path().filename(), kCheckpointFileName);
  }
}

}  // namespace
}  // namespace vorna::telemetry
