#pragma once
// Text helpers shared by the airport and aircraft lists, which both compare outside text (file
// rows, simulator strings) against stored names.

#include <string>
#include <string_view>

#include "text/utf8.h"

namespace vorna::aviation::text {

// Without leading and trailing white space (ASCII blanks, tabs, line ends, and the UTF-8 encoded
// U+0085 and U+00A0 that spreadsheets like to leave behind).
std::string_view trimSpace(std::string_view s);

// Upper case for ASCII and the Latin-1 letters (é -> É); other bytes are kept as they are.
std::string toUpper(std::string_view s);

using ::vorna::text::isValidUtf8;
using ::vorna::text::toValidUtf8;

}  // namespace vorna::aviation::text
