#pragma once
// Whether a local server could listen on 127.0.0.1:port, asked of the system the way the server
// itself binds, so the reason a port is unusable can be logged before the server takes it.

#include "core/error.h"

namespace vorna::platform {

// "listen tcp 127.0.0.1:<port>: bind: <system text>" when the port cannot be bound.
Result<void> checkLoopbackBindable(int port);

}  // namespace vorna::platform
