/*
 * Lists the places where a SimConnect.xml is expected, splits them by whether the file exists, and
 * logs the outcome. Only the file's presence is checked, not its contents, and nothing is returned
 * to the connector, so the result never blocks detection.
 */
#include "diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/files.h"
#include "core/log.h"
#include "core/system.h"

namespace vorna::connect {
namespace fs = std::filesystem;

MSFSConfigs findMSFSConfigs(const std::string& localAppData, const std::string& roamingAppData) {
  MSFSConfigs out;
  if (!localAppData.empty()) {
    std::error_code ec;
    std::vector<fs::path> packages;
    // A missing or unreadable Packages folder sets ec and ends the walk without throwing. Errors
    // on a single entry go to typeEc, so that entry is skipped and the walk goes on.
    for (fs::directory_iterator it(files::pathFromUtf8(localAppData) / "Packages", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code typeEc;
      if (it->is_directory(typeEc) && files::utf8FromPath(it->path().filename()).starts_with("Microsoft.Limitless"))
        packages.push_back(it->path());
    }
    // Directory listings come back in no fixed order; name order keeps the report stable.
    std::sort(packages.begin(), packages.end());
    for (const auto& p : packages) out.candidates.push_back(files::utf8FromPath(p / "LocalCache" / "SimConnect.xml"));
  }
  if (!roamingAppData.empty()) {
    for (const char* name : {"Microsoft Flight Simulator 2024", "Microsoft Flight Simulator"}) {
      fs::path dir = files::pathFromUtf8(roamingAppData) / name;
      std::error_code ec;
      // The folder must exist to count as a candidate; otherwise an edition that isn't installed
      // would be reported as missing its file.
      if (fs::exists(dir, ec)) out.candidates.push_back(files::utf8FromPath(dir / "SimConnect.xml"));
    }
  }
  // Every candidate lands in exactly one list, in candidate order; a failed existence check counts
  // as missing.
  for (const auto& c : out.candidates) {
    std::error_code ec;
    (fs::exists(files::pathFromUtf8(c), ec) ? out.configured : out.missing).push_back(c);
  }
  return out;
}

void logSimDiagnostics() {
  MSFSConfigs c = findMSFSConfigs(system::environmentVariable("LOCALAPPDATA").value_or(""),
                                  system::environmentVariable("APPDATA").value_or(""));
  // One configured install is enough for the info line; the others still appear under "missing".
  if (!c.candidates.empty() && !c.configured.empty()) {
    log::info("MSFS config check: SimConnect.xml configured", {{"configured", c.configured}, {"missing", c.missing}});
  } else if (!c.candidates.empty()) {
    log::warning(
        "MSFS config check: SimConnect.xml missing from every detected MSFS install — MSFS will not expose TCP "
        "port 5111. Re-run the Vorna installer (it ships vorna-setup.exe), or run vorna-setup.exe as administrator.",
        {{"looked_in", c.candidates}});
  } else {
    log::warning(
        "MSFS config check: no MSFS install directory found under %LOCALAPPDATA%\\Packages or %APPDATA%. If MSFS is "
        "installed, launch it at least once before starting Vorna.");
  }
}

}  // namespace vorna::connect
