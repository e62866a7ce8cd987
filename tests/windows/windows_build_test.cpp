// The Windows programs as built: 64-bit, the right subsystem, statically linked (every DLL they
// import is one Windows itself ships, which wine's system folder stands in for), and the connector's
// manifest and version resource.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "wine.h"

namespace vorna::testing {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

class WindowsBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = wine::unavailable()) GTEST_SKIP() << *why;
  }
};

struct Program {
  const char* name;
  const char* path;
};

// A string of the version resource: the UTF-16 key, its terminator, padding to four bytes, the value.
bool hasVersionString(const std::string& exe, const std::string& key, const std::string& value) {
  const std::string k = utf16(key) + std::string(2, '\0'), v = utf16(value) + std::string(2, '\0');
  for (auto at = exe.find(k); at != std::string::npos; at = exe.find(k, at + 1)) {
    std::size_t valueAt = at + k.size();
    while (valueAt < exe.size() && exe[valueAt] == '\0' && (valueAt % 4) != 0) ++valueAt;
    if (exe.compare(valueAt, v.size(), v) == 0) return true;
  }
  return false;
}

TEST_F(WindowsBuild, ProgramsAre64BitAndImportOnlySystemDlls) {
  const Program programs[] = {
      {"vorna-connect.exe", VORNA_SIGNED_CONNECT_EXE},
      {"vorna-setup.exe", VORNA_SIGNED_SETUP_EXE},
      {"installer", VORNA_INSTALLER},
  };
  // Mingw's runtime DLLs are what a dynamic link would need beside the program.
  const std::regex runtime("libstdc\\+\\+|libgcc|libwinpthread|libssp|libcurl|libsqlite|libzstd|libre2|libfmt",
                           std::regex::icase);
  for (const Program& p : programs) {
    SCOPED_TRACE(p.name);
    ProcessOptions objdump;
    objdump.args = {VORNA_OBJDUMP, "-p", p.path};
    RunResult dump = run(objdump);
    ASSERT_EQ(dump.code, 0) << dump.err;
    EXPECT_NE(dump.out.find("file format pei-x86-64"), std::string::npos);
    EXPECT_TRUE(std::regex_search(dump.out, std::regex("Subsystem\\s+0+2\\s+\\(Windows GUI\\)")));
    const std::regex dll("DLL Name: (\\S+)");
    int imports = 0;
    for (auto it = std::sregex_iterator(dump.out.begin(), dump.out.end(), dll); it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1];
      ++imports;
      EXPECT_FALSE(std::regex_search(name, runtime)) << name << " is not part of Windows";
      EXPECT_TRUE(fs::exists(wine::systemFolder() / lower(name))) << name << " is not a Windows system DLL";
    }
    EXPECT_GT(imports, 0);
  }
}

TEST_F(WindowsBuild, ConnectorCarriesItsManifestAndVersion) {
  const std::string exe = readFile(VORNA_CONNECT_EXE);
  ASSERT_FALSE(exe.empty());
  const std::string version = VORNA_VERSION;
  const std::string expected[] = {
      "<requestedExecutionLevel level=\"asInvoker\"",
      "PerMonitorV2",
      "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
      "version=\"" + version + ".0\"",
  };
  for (const std::string& text : expected) {
    EXPECT_NE(exe.find(text), std::string::npos) << "missing: " << text;
  }
  const std::pair<std::string, std::string> strings[] = {
      {"FileVersion", version}, {"ProductVersion", version}, {"OriginalFilename", "vorna-connect.exe"}};
  for (const auto& [key, value] : strings) EXPECT_TRUE(hasVersionString(exe, key, value)) << key;
}

// The Windows ABI keeps the stack aligned to 16 bytes only. A 32- or 64-byte register of
// simdjson's AVX2 or AVX-512 kernels spilled with an aligned move would crash the program only
// when the stack happens to sit badly, which no single run shows (GCC bug 54412). This toolchain
// writes such moves unaligned; the test holds every build to that.
TEST_F(WindowsBuild, NoAlignedWideVectorMovesThatCouldFaultOnTheStack) {
  ProcessOptions objdump;
  objdump.args = {VORNA_OBJDUMP, "-d", "--no-show-raw-insn", VORNA_PROBE_EXE};
  RunResult dump = run(objdump);
  ASSERT_EQ(dump.code, 0) << dump.err;
  const std::string_view aligned[] = {"vmovdqa", "vmovdqa32", "vmovdqa64", "vmovaps", "vmovapd"};
  std::size_t wide = 0;
  std::vector<std::string> faulting;
  std::size_t at = 0;
  while (at < dump.out.size()) {
    std::size_t end = dump.out.find('\n', at);
    if (end == std::string::npos) end = dump.out.size();
    const std::string_view line = std::string_view(dump.out).substr(at, end - at);
    at = end + 1;
    if (line.find("%ymm") == std::string_view::npos && line.find("%zmm") == std::string_view::npos) continue;
    ++wide;
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view instruction = line.substr(tab + 1);
    const std::string_view mnemonic = instruction.substr(0, instruction.find(' '));
    if (std::find(std::begin(aligned), std::end(aligned), mnemonic) != std::end(aligned)) {
      faulting.emplace_back(line);
    }
  }
  EXPECT_GT(wide, 0u) << "the simdjson kernels are missing from the program";
  EXPECT_TRUE(faulting.empty()) << faulting.size() << " aligned moves, the first: " << faulting.front();
}

}  // namespace
}  // namespace vorna::testing
