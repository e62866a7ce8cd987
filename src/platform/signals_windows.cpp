#include <windows.h>

#include <memory>
#include <optional>

#include "platform/signals.h"

namespace vorna::platform {
namespace {

// Windows gives a console close about 5 s and a logoff or shutdown up to 20 s before it ends the
// process regardless; waiting longer than that gains nothing.
constexpr DWORD kShutdownGraceMs = 20'000;

std::optional<Context> gCtx;
HANDLE gShutdownComplete = nullptr;  // manual-reset event, set by shutdownComplete()

BOOL WINAPI onConsoleEvent(DWORD type) {
  if (!gCtx) return FALSE;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gCtx->Cancel();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning ends the process: hold on until the program has finished its way out.
      gCtx->Cancel();
      if (gShutdownComplete) WaitForSingleObject(gShutdownComplete, kShutdownGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// The handler runs on a thread Windows makes for each event, none of ours, and it is kept for the
// life of the process: a close or logoff handler still waiting for shutdownComplete must find its
// context and its event there.
struct SignalWatch::Watcher {};

SignalWatch::SignalWatch(std::unique_ptr<Watcher> watcher) : watcher_(std::move(watcher)) {}
SignalWatch::~SignalWatch() = default;
SignalWatch::SignalWatch(SignalWatch&&) noexcept = default;
SignalWatch& SignalWatch::operator=(SignalWatch&&) noexcept = default;

SignalWatch cancelOnSignals(const Context& ctx) {
  gCtx = ctx;
  gShutdownComplete = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  return SignalWatch(std::make_unique<SignalWatch::Watcher>());
}

void shutdownComplete() {
  if (gShutdownComplete) SetEvent(gShutdownComplete);
}

}  // namespace vorna::platform
