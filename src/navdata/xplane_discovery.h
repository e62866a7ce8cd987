#pragma once
// Where X-Plane 12 keeps its airport file: the three places inside an installation, the
// installation folders people use, and the Steam libraries named in Steam's libraryfolders.vdf.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::navdata {

// The airport file inside an X-Plane installation folder, or empty.
std::string FindAptDatInRoot(const std::filesystem::path& root);

// A configured path: a file (or anything that is not a folder) as it is; a folder searched with
// FindAptDatInRoot, then its parents up to 5 levels; the folder itself when nothing is found.
std::string resolveConfiguredPath(const std::string& path);

// Library folders from the text of a libraryfolders.vdf, in file order.
std::vector<std::string> steamLibraryFolders(std::string_view vdf);

// Installation folders to try, in order: the usual folders of the platform, then each Steam
// library's "steamapps/common/X-Plane 12" (joined with the separator the library path uses).
std::vector<std::string> xplaneInstallCandidates(bool windows, const std::string& home,
                                                 const std::vector<std::string>& steamLibraries);

struct DiscoveryPlaces {
  std::string envPath;                // VORNA_XPLANE_PATH, trimmed
  std::vector<std::string> installs;  // installation folders in order
};

// The airport file from the environment variable, else from the first installation that has one.
std::string discoverAptDat(const DiscoveryPlaces& places);

// Discovery on this machine (environment, home folder, Steam's library file).
std::string DiscoverXPlaneAptDat();

}  // namespace vorna::navdata
