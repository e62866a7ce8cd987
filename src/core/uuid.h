#pragma once
// Random identifiers for records that must be told apart across machines (flights, devices).

#include <string>

#include "core/error.h"

namespace vorna {

// A version 4 UUID in lower-case hyphenated form; fails only when the system has no random source.
Result<std::string> newUUID();

}  // namespace vorna
