#pragma once
// Serves the local web interface on the first free port of webPort .. webPort+9.

#include <httplib.h>

#include <memory>
#include <thread>

#include "core/error.h"

namespace vorna::connect {

// Tries each port in turn; serving blocks, so this returns only when the server stops or every
// port was taken.
void serveWeb(httplib::Server& server, int firstPort);

// Binds 127.0.0.1:port the way the server will, to learn why a port cannot be used.
Result<void> checkBindable(int port);

}  // namespace vorna::connect
