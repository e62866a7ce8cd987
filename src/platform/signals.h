#pragma once
// Ends a context on an interrupt (Ctrl+C, SIGINT) or a termination request (SIGTERM; on Windows
// also the console window closing, the user logging off and the system shutting down).

#include <memory>

#include "core/context.h"

namespace vorna::platform {

// Watches for the signals until it is dropped.
class SignalWatch {
 public:
  struct Watcher;
  explicit SignalWatch(std::unique_ptr<Watcher> watcher);
  ~SignalWatch();
  SignalWatch(SignalWatch&&) noexcept;
  SignalWatch& operator=(SignalWatch&&) noexcept;

 private:
  std::unique_ptr<Watcher> watcher_;
};

// Call once, early, before other threads start: those threads then inherit the blocked mask and
// the watcher alone receives the signals. Keep the answer for as long as the signals should end
// `ctx`, and drop it before what `ctx` stops is gone.
[[nodiscard]] SignalWatch cancelOnSignals(const Context& ctx);

// Windows ends a process as soon as its close, logoff or shutdown handler returns; the handler
// waits (within the time Windows allows) until this is called, so whatever the program does on
// its way out (a flight in progress into its checkpoint, queued flights into the logbook) is
// done. Elsewhere a signal only cancels the context and this does nothing.
void shutdownComplete();

}  // namespace vorna::platform
