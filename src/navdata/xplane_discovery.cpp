/*
 * Locates X-Plane's apt.dat by probing known places on disk, keeping no state between calls.
 * DiscoverXPlaneAptDat gathers the environment variable, the home folder and Steam's library list,
 * and turns the last two into an ordered list of installation folders. discoverAptDat then tries
 * the variable before that list, testing folders with FindAptDatInRoot. resolveConfiguredPath
 * applies the same test to a configured path, but also climbs to its parents.
 */
#include "navdata/xplane_discovery.h"

#include <cstdlib>
#include <system_error>

#include "core/files.h"
#include "core/system.h"
#include "text/case.h"

namespace vorna::navdata {
namespace {

namespace fs = std::filesystem;

bool isFolder(const fs::path& p) {
  // With an error code the check does not throw: a path that cannot be examined counts as no
  // folder.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool existsAsFile(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement is never replaced again. `from`
  // must not be empty, since an empty match would be found at every position.
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

}  // namespace

std::string FindAptDatInRoot(const fs::path& root) {
  // The order is the precedence: a file under Custom Scenery wins over the other two.
  const fs::path candidates[] = {
      root / "Custom Scenery" / "Global Airports" / "Earth nav data" / "apt.dat",
      root / "Global Scenery" / "Global Airports" / "Earth nav data" / "apt.dat",
      root / "Resources" / "default scenery" / "default apt dat" / "Earth nav data" / "apt.dat",
  };
  for (const auto& c : candidates) {
    if (existsAsFile(c)) return files::utf8FromPath(c);
  }
  return "";
}

std::string resolveConfiguredPath(const std::string& path) {
  if (!isFolder(files::pathFromUtf8(path))) return path;
  fs::path dir = files::pathFromUtf8(path);
  // Level 0 is the folder itself. For "/games/X-Plane 12/Custom Scenery/Global Airports" the
  // installation folder is reached at level 2.
  for (int level = 0; level <= 5; ++level) {
    if (auto hit = FindAptDatInRoot(dir); !hit.empty()) return hit;
    const fs::path parent = dir.parent_path();
    // The parent of a file system root is the root itself, and a relative path of one part has an
    // empty parent; both end the climb.
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
  return path;
}

std::vector<std::string> steamLibraryFolders(std::string_view vdf) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // A last line without a newline is still read: `end` becomes the size, and `start` then passes
  // it and ends the loop.
  while (start <= vdf.size()) {
    std::size_t end = vdf.find('\n', start);
    if (end == std::string_view::npos) end = vdf.size();
    const std::string line(text::trimAsciiSpace(vdf.substr(start, end - start)));
    start = end + 1;
    if (!line.starts_with("\"path\"")) continue;
    // "path"  "D:\\SteamLibrary": the fourth piece between double quotes is the value.
    std::vector<std::string_view> pieces;
    std::string_view rest = line;
    // The pieces are the empty text before the first quote, the key, the blanks between, and the
    // value.
    while (pieces.size() < 4) {
      const std::size_t q = rest.find('"');
      if (q == std::string_view::npos) break;
      pieces.push_back(rest.substr(0, q));
      rest.remove_prefix(q + 1);
    }
    if (pieces.size() == 3) pieces.push_back(rest);  // unterminated value: take what is there
    if (pieces.size() < 4) continue;
    // The value is escaped in the file, so each doubled backslash becomes a single one.
    std::string folder = replaceAll(std::string(pieces[3]), "\\\\", "\\");
    if (!folder.empty()) out.push_back(std::move(folder));
  }
  return out;
}

std::vector<std::string> xplaneInstallCandidates(bool windows, const std::string& home,
                                                 const std::vector<std::string>& steamLibraries) {
  std::vector<std::string> out;
  if (windows) {
    out = {"C:\\X-Plane 12", "C:\\Program Files\\X-Plane 12", "D:\\X-Plane 12", "E:\\X-Plane 12", "F:\\X-Plane 12"};
    if (!home.empty()) out.push_back(home + "\\X-Plane 12");
    out.push_back("C:\\Program Files (x86)\\Steam\\steamapps\\common\\X-Plane 12");
  } else {
    if (!home.empty()) {
      out.push_back(home + "/X-Plane 12");
      out.push_back(home + "/.local/share/Steam/steamapps/common/X-Plane 12");
    }
  }
  for (const auto& lib : steamLibraries) {
    const char sep = lib.find('\\') != std::string::npos ? '\\' : '/';
    std::string folder = lib;
    if (!folder.empty() && folder.back() != sep) folder += sep;
    out.push_back(folder + "steamapps" + sep + "common" + sep + "X-Plane 12");
  }
  return out;
}

std::string discoverAptDat(const DiscoveryPlaces& places) {
  if (!places.envPath.empty()) {
    std::error_code ec;
    // A path that does not exist, or a folder without the file, falls through to the
    // installations.
    if (fs::exists(places.envPath, ec)) {
      if (!isFolder(places.envPath)) return places.envPath;
      if (auto hit = FindAptDatInRoot(places.envPath); !hit.empty()) return hit;
    }
  }
  for (const auto& root : places.installs) {
    if (auto hit = FindAptDatInRoot(root); !hit.empty()) return hit;
  }
  return "";
}

std::string DiscoverXPlaneAptDat() {
  DiscoveryPlaces places;
  if (auto env = system::environmentVariable("VORNA_XPLANE_PATH")) places.envPath = text::trimAsciiSpace(*env);
  std::string home;
  if (auto h = files::homeDir()) home = files::utf8FromPath(*h);
  const bool onWindows = system::isWindows();
  std::vector<std::string> vdfFiles;
  if (onWindows) vdfFiles.push_back("C:\\Program Files (x86)\\Steam\\steamapps\\libraryfolders.vdf");
  else if (!home.empty()) vdfFiles.push_back(home + "/.local/share/Steam/steamapps/libraryfolders.vdf");
  std::vector<std::string> libraries;
  for (const auto& vdf : vdfFiles) {
    // A library file that cannot be read adds no folders and does not stop the discovery.
    if (auto text = files::readAll(files::pathFromUtf8(vdf))) {
      for (auto& lib : steamLibraryFolders(*text)) libraries.push_back(std::move(lib));
    }
  }
  places.installs = xplaneInstallCandidates(onWindows, home, libraries);
  return discoverAptDat(places);
}

}  // namespace vorna::navdata
