#pragma once
// Where MSFS 2024 keeps the configuration folder of the current user, and the SimConnect.xml
// document that makes it open SimConnect's TCP port.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::setup {

inline constexpr int kSimConnectPort = 5111;
inline constexpr std::string_view kConfigFileName = "SimConnect.xml";

struct msfsInstall {
  std::string storeType;            // "MS Store" or "Steam"
  std::filesystem::path configDir;  // receives SimConnect.xml
};

// MS Store packages (by name, from LOCALAPPDATA) first, then the Steam folders in APPDATA.
std::vector<msfsInstall> detectMSFS();

// Local-only ("local", 127.0.0.1) unless remote ("global", 0.0.0.0).
std::string simConnectDocument(bool remote, int port);

}  // namespace vorna::setup
