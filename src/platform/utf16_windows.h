#pragma once
// UTF-8 text to and from the UTF-16 the Windows API takes.

#include "core/utf16_windows.h"

namespace vorna::platform::detail {
using vorna::detail::narrow;
using vorna::detail::widen;
using vorna::detail::windowsErrorText;
}  // namespace vorna::platform::detail
