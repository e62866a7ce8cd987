/*
 * Writes or removes the SimConnect config file in each detected MSFS 2024 config folder, either
 * with messages for the person running it or silently with only an exit code. runSetup parses the
 * arguments first and stops there when they yield no options; otherwise it detects the folders and
 * picks one of four flows. The interactive flows report each folder on its own and carry on after
 * a failure, while the silent install stops at its first failed write. Both installs build the
 * document once and write the same text to each folder.
 */
#include "setup.h"

#include <filesystem>

#include "firewall.h"
#include "msfs.h"
#include "options.h"
#include "platform.h"

namespace vorna::setup {
namespace {

constexpr std::string_view kSeparator = "  =============================================\n";

void say(std::string_view text) { platform::writeOut(text); }

// Install and uninstall both get the path from here, so they act on the same file.
std::filesystem::path configFile(const msfsInstall& install) { return install.configDir / kConfigFileName; }

std::string shown(const std::filesystem::path& path) { return platform::displayPath(path); }

void closingPrompt() {
  say("  Press Enter to close...\n");
  platform::waitForEnter();
}

void reportNothingFound() {
  say("  MSFS 2024 not detected!\n"
      "\n"
      "  Make sure MSFS 2024 has been launched at least once.\n"
      "\n"
      "  Looked in:\n"
      "    %LOCALAPPDATA%\\Packages\\Microsoft.Limitless*\n"
      "    %APPDATA%\\Microsoft Flight Simulator 2024\n");
}

void reportFound(const std::vector<msfsInstall>& installs) {
  say("  Detected MSFS 2024:\n");
  for (const msfsInstall& install : installs) say("    [" + install.storeType + "] " + shown(install.configDir) + "\n");
  say("\n");
}

// Keeps the user's previous file as "<target>.bak". The target is only replaced once its content is
// safe, so a failed backup stops the folder instead of losing that content.
std::expected<void, std::string> configureFolder(const std::filesystem::path& target, const std::string& document) {
  if (auto previous = platform::readFile(target)) {
    auto backup = target;
    // Appends to the file name itself, so SimConnect.xml becomes SimConnect.xml.bak in the same
    // folder; /= would make a path below the file.
    backup += ".bak";
    if (auto saved = platform::writeFileReplacing(backup, *previous); !saved)
      return std::unexpected("back up existing config: " + saved.error());
    say("    Backed up existing config\n");
  }
  return platform::writeFileReplacing(target, document);
}

void install(const std::vector<msfsInstall>& installs, int port, bool remote) {
  say("  Configuring SimConnect on port " + std::to_string(port) + " ...\n\n");
  const std::string document = simConnectDocument(remote, port);
  for (const msfsInstall& install : installs) {
    const auto target = configFile(install);
    if (auto written = configureFolder(target, document)) say("    OK: " + shown(target) + "\n");
    else say("    ERROR: " + written.error() + "\n");
  }
  // Comes after the config files, which stay in place when the rule cannot be added; that is why
  // it is only a warning.
  if (remote) {
    say("\n  Adding firewall rule for remote access...\n");
    if (auto added = addFirewallRule(port)) say("    OK: TCP port " + std::to_string(port) + " opened\n");
    else say("    WARNING: " + added.error() + "\n");
  }
  say("\n");
  say(kSeparator);
  say("  Done! Restart MSFS 2024 to apply.\n");
  say(kSeparator);
}

void uninstall(const std::vector<msfsInstall>& installs) {
  say("  Removing Vornalog SimConnect config...\n\n");
  for (const msfsInstall& install : installs) {
    const auto target = configFile(install);
    // A folder without the file is passed over without a message.
    if (!platform::exists(target)) continue;
    // A file that stayed behind is reported as such, never as removed.
    if (auto removed = platform::removeFile(target)) say("    Removed: " + shown(target) + "\n");
    else say("    ERROR: " + removed.error() + "\n");
  }
  // Runs whether or not a config file was found, because nothing here records if the install was a
  // remote one.
  removeFirewallRule();
  say("\n  Done. Restart MSFS for changes to take effect.\n");
}

// The product installer runs these: no output, no prompt, and the result only in the exit code.
int silentInstall(const std::vector<msfsInstall>& installs) {
  // Passes false for remote, and this path adds no firewall rule.
  const std::string document = simConnectDocument(false, kSimConnectPort);
  for (const msfsInstall& install : installs)
    if (!platform::writeFileReplacing(configFile(install), document)) return 1;
  // An empty list also ends here: no simulator counts as success, while the interactive flow
  // returns 1 for it.
  return 0;
}

int silentUninstall(const std::vector<msfsInstall>& installs) {
  // The cast drops the result on purpose, so a failed removal does not change the exit code.
  for (const msfsInstall& install : installs) (void)platform::removeFile(configFile(install));
  return 0;
}

}  // namespace

int runSetup(std::string_view program, const std::vector<std::string>& args) {
  const CommandLine commandLine = parseCommandLine(program, args);
  if (!commandLine.options) {
    platform::writeErr(commandLine.diagnostics);
    return commandLine.exitCode;
  }
  const Options& options = *commandLine.options;

  // Must return before openConsole, since the silent flows show nothing.
  if (options.silent) {
    const auto installs = detectMSFS();
    return options.uninstall ? silentUninstall(installs) : silentInstall(installs);
  }

  platform::openConsole();
  say("\n");
  say(kSeparator);
  say("       Vornalog SimConnect Setup\n");
  say(kSeparator);
  say("\n");
  const auto installs = detectMSFS();
  if (installs.empty()) {
    reportNothingFound();
    closingPrompt();
    return 1;
  }
  reportFound(installs);
  if (options.uninstall) uninstall(installs);
  else install(installs, kSimConnectPort, options.remote);
  say("\n");
  closingPrompt();
  return 0;
}

}  // namespace vorna::setup
