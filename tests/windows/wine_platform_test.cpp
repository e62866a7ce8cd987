// The Windows platform code under wine, through vorna-windows-probe: DPAPI protection of the device
// token, and the updater's Authenticode check of a downloaded installer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/json_io.h"
#include "wine.h"

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class WinePlatform : public wine::ProgramTest {
 protected:
  RunResult probe(std::vector<std::string> args) { return run(wine::program(VORNA_PROBE_EXE, std::move(args)), 60s); }
};

TEST_F(WinePlatform, DeviceTokenRoundTripsThroughDpapi) {
  const std::string token = "vd_4f1c2b9e7a0d4c51a8e3f6b2d9c07e15";
  RunResult r = probe({"protect", "device-7", token});
  r.out = wine::lines(r.out);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto storedAt = r.out.find("stored: dpapi:");
  ASSERT_NE(storedAt, std::string::npos) << r.out;
  const std::string stored = r.out.substr(storedAt, r.out.find('\n', storedAt) - storedAt);
  EXPECT_EQ(stored.find(token), std::string::npos) << "the stored form must not hold the token: " << stored;
  EXPECT_GT(stored.size(), std::string("stored: dpapi:").size() + 40);
  EXPECT_NE(r.out.find("revealed: " + token + "\n"), std::string::npos) << r.out;
}

// simdjson picks its kernel by the processor at run time: under wine the program finds the same
// kernels as the native build on this machine, and each reads alike.
TEST_F(WinePlatform, EveryJsonKernelOfTheProcessorReadsAlike) {
  RunResult r = probe({"json"});
  r.out = wine::lines(r.out);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  for (const std::string& kernel : json::fastKernels()) {
    EXPECT_NE(r.out.find("json " + kernel + ": same\n"), std::string::npos) << kernel << ":\n" << r.out;
  }
}

// A copy of `from` with one byte inverted at `offset`, inside what the signature covers.
fs::path alteredCopy(const fs::path& from, const fs::path& to, std::size_t offset) {
  std::string bytes = readFile(from);
  bytes.at(offset) = static_cast<char>(~bytes.at(offset));
  std::ofstream(to, std::ios::binary) << bytes;
  return to;
}

TEST_F(WinePlatform, SignatureCheckRefusesUnsignedAlteredAndForeignFiles) {
  TempDir dir;
  // 0x400 is in the first section's code of every program here, well before the signature.
  const fs::path altered = alteredCopy(VORNA_INSTALLER, dir.Path() / "altered-setup.exe", 0x400);
  struct Case {
    const char* name;
    fs::path file;
    std::string publisher;
    std::string error;  // part of the refusal
  };
  const Case cases[] = {
      {"unsigned program", VORNA_CONNECT_EXE, VORNA_PUBLISHER,
       "authenticode chain check: file is not Authenticode signed"},
      // TRUST_E_BAD_DIGEST: the signature no longer matches the file.
      {"signed bytes altered", altered, VORNA_PUBLISHER, "authenticode chain check: WinVerifyTrust failed: 0x80096010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = probe({"verify", wine::windowsPath(c.file), c.publisher});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("refused: " + c.error), std::string::npos) << r.out;
  }
}

// The test-signed installer, its throwaway root added to the user's trusted roots as Windows would
// need it. Wine's trust provider checks the signed digest (the altered file above) but does not hold
// the chain against the trusted roots: it accepts the self-signed certificate with or without that
// step, so under wine this shows the accepting path and the publisher check, not the root trust.
TEST_F(WinePlatform, TestSignedInstallerIsAcceptedForItsPublisherOnlyRootTrustNotCheckedByWine) {
  RunResult trusted = probe({"trust", wine::windowsPath(VORNA_TEST_CERT)});
  ASSERT_EQ(trusted.code, 0) << trusted.out << trusted.err;
  RunResult accepted = probe({"verify", wine::windowsPath(VORNA_INSTALLER), VORNA_PUBLISHER});
  EXPECT_EQ(accepted.code, 0) << accepted.out << accepted.err;
  EXPECT_EQ(wine::lines(accepted.out), "accepted\n");
  RunResult foreign = probe({"verify", wine::windowsPath(VORNA_INSTALLER), "Someone Else Ltd"});
  EXPECT_EQ(foreign.code, 1) << foreign.out;
  EXPECT_NE(foreign.out.find("refused: authenticode publisher mismatch: got \"" + std::string(VORNA_PUBLISHER) +
                             "\", want \"Someone Else Ltd\""),
            std::string::npos)
      << foreign.out;
}

}  // namespace
}  // namespace vorna::testing
