/*
 * Finds the folders that can take a simulator configuration and builds the SimConnect XML text.
 * detectMSFS reads LOCALAPPDATA and APPDATA through the platform layer and collects one entry for
 * each candidate folder that really exists; an unset variable or a package folder that cannot be
 * listed just contributes nothing. The document builder is independent of the search and touches
 * no files.
 */
#include "msfs.h"

#include <algorithm>

#include "platform.h"

namespace vorna::setup {
namespace {

constexpr std::string_view kStorePackagePrefix = "Microsoft.Limitless";

std::u8string nameOf(const platform::DirEntry& entry) { return entry.name.u8string(); }

void addStorePackages(const std::filesystem::path& localAppData, std::vector<msfsInstall>& found) {
  auto entries = platform::listDirectory(localAppData / "Packages");
  if (!entries) return;
  // Listing order differs between file systems; by name keeps the report stable.
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return nameOf(a) < nameOf(b); });
  const std::u8string prefix(kStorePackagePrefix.begin(), kStorePackagePrefix.end());
  for (const platform::DirEntry& entry : *entries) {
    // The prefix test is case-sensitive and accepts any ending, so several packages can match and
    // each is judged on its own.
    if (!entry.isDirectory || !nameOf(entry).starts_with(prefix)) continue;
    auto cache = localAppData / "Packages" / entry.name / "LocalCache";
    if (platform::isDirectory(cache)) found.push_back({"MS Store", cache});
  }
}

}  // namespace

std::vector<msfsInstall> detectMSFS() {
  std::vector<msfsInstall> found;
  if (auto localAppData = platform::environmentPath("LOCALAPPDATA")) addStorePackages(*localAppData, found);
  if (auto appData = platform::environmentPath("APPDATA")) {
    // When both folders exist both are reported, the 2024 one first.
    for (const char* folder : {"Microsoft Flight Simulator 2024", "Microsoft Flight Simulator"}) {
      auto dir = *appData / folder;
      if (platform::isDirectory(dir)) found.push_back({"Steam", dir});
    }
  }
  return found;
}

// Scope and address both follow from remote and so always agree. The port is written as given, so
// the caller must pass a valid one.
std::string simConnectDocument(bool remote, int port) {
  const std::string scope = remote ? "global" : "local";
  const std::string address = remote ? "0.0.0.0" : "127.0.0.1";
  return "<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n"
         "<SimBase.Document Type=\"SimConnect\" version=\"1,0\">\n"
         "    <Filename>SimConnect.xml</Filename>\n"
         "    <SimConnect.Comm>\n"
         "        <Protocol>IPv4</Protocol>\n"
         "        <Scope>" +
         scope +
         "</Scope>\n"
         "        <Address>" +
         address +
         "</Address>\n"
         "        <Port>" +
         std::to_string(port) +
         "</Port>\n"
         "        <MaxClients>64</MaxClients>\n"
         "        <MaxRecvSize>41088</MaxRecvSize>\n"
         "    </SimConnect.Comm>\n"
         "</SimBase.Document>";
}

}  // namespace vorna::setup
