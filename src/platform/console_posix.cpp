#include <unistd.h>

#include "platform/console.h"

namespace vorna::platform {
void attachParentConsole() {}
bool isTerminal(int fd) { return ::isatty(fd) != 0; }
}  // namespace vorna::platform
