#pragma once
// Checks, at start, that MSFS has been configured to open its SimConnect TCP port.

#include <string>
#include <vector>

namespace vorna::connect {

struct MSFSConfigs {
  std::vector<std::string> candidates;
  std::vector<std::string> configured;
  std::vector<std::string> missing;
};

// The SimConnect.xml files MSFS would read, found from the local and roaming application-data
// folders (MS Store packages first, then the Steam folders).
MSFSConfigs findMSFSConfigs(const std::string& localAppData, const std::string& roamingAppData);

// Logs the configuration check for LOCALAPPDATA and APPDATA.
void logSimDiagnostics();

}  // namespace vorna::connect
