#pragma once
// Ends a context on an interrupt (Ctrl+C, SIGINT) or a termination request (SIGTERM).

#include "core/context.h"

namespace vorna::platform {

// Call once, early, before other threads start: those threads then inherit the blocked mask and
// the watcher alone receives the signals. The watcher lives until the process ends.
void cancelOnSignals(const Context& ctx);

}  // namespace vorna::platform
