// vorna-connect: finds a running simulator, records every flight into the local logbook and
// serves the local web interface.

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "core/files.h"
#include "core/finally.h"
#include "core/flags.h"
#include "core/log.h"
#include "core/log_file.h"
#include "core/system.h"
#include "navdata/debug_dump.h"
#include "platform/console.h"
#include "platform/file_lock.h"
#include "platform/heap.h"
#include "platform/signals.h"
#include "platform/tray.h"
#include "repack.h"
#include "web/i18n.h"

namespace fs = std::filesystem;
using namespace vorna;

namespace {

std::string envOr(const char* name) { return system::environmentVariable(name).value_or(""); }

void registerOptions(flags::FlagSet& fs) {
  fs.AddString("simconnect", "", "SimConnect TCP address");
  fs.AddString("xplane", "", "X-Plane host");
  fs.AddString("data", "", "Data directory (default: ~/.vornalog)");
  fs.AddString("db", "", "SQLite database path");
  fs.AddInt("port", 19870, "Local web UI port");
  fs.AddBool("debug", false, "Enable debug logging");
  fs.AddString("debug-navdata", "",
               "Dump every navdata lookup result to this JSONL file (for MSFS field-type / threshold-derivation "
               "verification)");
  fs.AddBool("notray", false, "Run without system tray");
  fs.AddString("lang", "", "UI language (en, de, es, fr, it, pt, nl)");
  fs.AddBool("version", false, "Print version and exit");
  fs.AddBool("no-browser", false, "Do not open the browser on startup (used by the installer on upgrade)");
  fs.AddBool("repack", false, "Re-encode legacy logbook rows through the compression codec, VACUUM, and exit");
}

// vorna.log in the data directory, moved aside by size; none when it cannot be opened (the log
// then stays on standard error).
std::shared_ptr<log::RotatingFile> openLogFile(const fs::path& dataDir) {
  auto f = log::RotatingFile::Open(dataDir / "vorna.log");
  return f ? std::shared_ptr<log::RotatingFile>(std::move(*f)) : nullptr;
}

// Exit code of a run whose connector could not start (its logbook is damaged, its web server
// cannot listen): a service manager or a script must see that it is not running.
constexpr int kInitFailedExit = 1;

// False when the connector could not start.
bool runHeadless(connect::App& app, const connect::InitOptions& opts) {
  bool started = true;
  if (auto r = connect::initAndRun(app, opts); !r) {
    log::error("connector init failed; exiting", {{"error", r.error()}});
    started = false;
    app.Cancel();
  }
  app.ctx.Wait();
  log::info("vorna-connect stopped");
  return started;
}

int run(int argc, char** argv) {
  platform::configureHeap();
  flags::FlagSet options(argc > 0 ? argv[0] : "vorna-connect");
  registerOptions(options);
  platform::attachParentConsole();
  std::vector<std::string> args = platform::commandLineArguments(argc, argv);
  auto parsed = options.Parse(args);
  if (parsed.outcome == flags::Outcome::Help) {
    std::fputs(options.Usage().c_str(), stderr);
    return 0;
  }
  if (parsed.outcome == flags::Outcome::Error) {
    std::fprintf(stderr, "%s\n%s", parsed.error.c_str(), options.Usage().c_str());
    return 2;
  }

  if (options.GetBool("version")) {
    std::printf("vorna-connect %s\n", connect::kVersion);
    return 0;
  }

  log::setLevel(options.GetBool("debug") ? log::Level::Debug : log::Level::Info);
  log::setOutputs({stderr});

  fs::path dataDir = files::pathFromUtf8(options.GetString("data"));
  if (dataDir.empty()) {
    auto home = files::homeDir();
    if (!home) {
      std::fprintf(stderr, "cannot determine home directory: %s\n", home.error().Text().c_str());
      return 1;
    }
    dataDir = *home / ".vornalog";
  }
  if (auto r = files::makeDirs(dataDir); !r) {
    std::fprintf(stderr, "cannot create data directory %s: %s\n", files::utf8FromPath(dataDir).c_str(),
                 r.error().Text().c_str());
    return 1;
  }

  bool dumpEnabled = false;
  // The clean-ups below run in the reverse order of their guards on every way out: the log file,
  // the lock, the dump, and last the word to Windows that the way out is complete.
  const Finally complete([] { platform::shutdownComplete(); });
  const Finally closeDump([&] {
    if (dumpEnabled) (void)navdata::closeDebugDump();
  });
  if (std::string dump = options.GetString("debug-navdata"); !dump.empty()) {
    fs::path dumpPath = files::pathFromUtf8(dump);
    if (!dumpPath.is_absolute()) dumpPath = dataDir / dumpPath;
    if (auto r = navdata::enableDebugDump(dumpPath); !r) {
      std::fprintf(stderr, "cannot enable navdata debug dump: %s\n", r.error().Text().c_str());
      return 1;
    }
    std::fprintf(stderr, "navdata debug dump → %s\n", files::utf8FromPath(dumpPath).c_str());
    dumpEnabled = true;
  }
  std::unique_ptr<platform::FileLock> lock;
  auto locked = platform::FileLock::TryAcquire(dataDir / "vorna.lock", lock);
  if (!locked) {
    std::fprintf(stderr, "Failed to create instance lock: %s\n", locked.error().Text().c_str());
    return 1;
  }
  if (*locked == platform::FileLock::Outcome::HeldElsewhere) {
    if (options.GetBool("repack")) {
      std::fputs("vorna-connect is already running; stop it before --repack\n", stderr);
      return 1;
    }
    return 0;
  }
  const Finally releaseLock([&] { lock->Release(); });

  if (options.GetBool("repack")) {
    if (auto r = connect::runRepack(options.GetString("db"), dataDir); !r) {
      std::fprintf(stderr, "repack: %s\n", r.error().Text().c_str());
      return 1;
    }
    return 0;
  }

  std::shared_ptr<log::RotatingFile> logFile = openLogFile(dataDir);
  const Finally closeLogFile([&] {
    if (logFile) log::setOutputs({stderr});
  });
  bool notrayOption = options.GetBool("notray");
  if (logFile) {
    if (notrayOption) log::setOutputs({stderr}, logFile);
    else log::setOutputs({}, logFile);
  }

  log::info("vorna-connect starting", {{"version", connect::kVersion}});

  connect::InitOptions init;
  init.dataDir = files::utf8FromPath(dataDir);
  init.dbPath = options.GetString("db").empty() ? files::utf8FromPath(dataDir / "logbook.db") : options.GetString("db");
  init.simconnectAddr = options.GetString("simconnect");
  init.xplaneHost = options.GetString("xplane");

  std::string langText = options.GetString("lang");
  if (langText.empty()) langText = envOr("VORNALOG_LANG");
  if (langText.empty()) langText = envOr("LANG");
  std::string lang = web::detectLocale(langText);
  log::info("UI language", {{"lang", lang}});

  connect::App app;
  app.webPort = static_cast<int>(options.GetInt("port"));
  app.lang = lang;
  app.noBrowser = options.GetBool("no-browser");
  app.links = connect::defaultLinks();
  const platform::SignalWatch signals = platform::cancelOnSignals(app.ctx);

  bool headless = notrayOption || envOr("VORNALOG_NOTRAY") == "1";
  std::atomic<bool> started = true;
  if (headless) {
    started = runHeadless(app, init);
  } else {
    // Declared after the App they use, so they are gone before it; the root context ends first,
    // whichever way the run ends, so that neither waits for anything.
    std::jthread tooltip;
    std::jthread connector;
    const Finally endRun([&] { app.Cancel(); });
    platform::TrayCallbacks callbacks;
    callbacks.onReady = [&] {
      tooltip = app.SetupTray();
      connector = std::jthread([&] {
        if (auto r = connect::initAndRun(app, init); !r) {
          log::error("connector init failed; quitting tray", {{"error", r.error()}});
          started = false;
        }
        // However the connector ended (a failed start, Ctrl+C or the console closing, a signal),
        // the tray goes with it; after the tray's own Exit this does nothing.
        platform::quitTray();
      });
    };
    callbacks.onExit = [&] {
      app.Cancel();
      log::info("vorna-connect stopped");
    };
    callbacks.onSessionEnd = [&] {
      // The process ends when this returns: the connector's way out must be complete by then.
      app.Cancel();
      if (connector.joinable()) connector.join();
    };
    if (auto r = platform::runTray(callbacks); !r) {
      log::warning("system tray unavailable, running headless", {{"error", r.error()}});
      started = runHeadless(app, init);
    } else if (connector.joinable()) {
      // The connector ends by itself once the context is cancelled, but on its way out it keeps a
      // flight in progress in the checkpoint and the saver stores what is queued; leaving before
      // it has done so would lose them, as the headless path never does.
      connector.join();
    }
  }

  return started ? 0 : kInitFailedExit;
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
