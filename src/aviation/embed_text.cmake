# Turns a text file into a C++ source that holds it, for data compiled into the program.
# Script mode: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_text.cmake
#
# The text becomes an array of raw string literals of less than 64 KiB each (ISO C++ compilers need
# not accept longer literals, and -Wpedantic says so), split at line ends so no UTF-8 sequence is
# cut: `extern const std::string_view SYMBOL[]` and `extern const std::size_t SYMBOLCount`.
cmake_minimum_required(VERSION 3.25)

foreach(var INPUT OUTPUT NAMESPACE SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_text.cmake: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" content)
set(delimiter "vorna_embed")
string(FIND "${content}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw string delimiter )${delimiter}\"")
endif()

set(limit 60000)
string(LENGTH "${content}" total)
set(pos 0)
set(count 0)
set(body "")
while(pos LESS total)
  math(EXPR left "${total} - ${pos}")
  if(left GREATER limit)
    string(SUBSTRING "${content}" ${pos} ${limit} piece)
    string(FIND "${piece}" "\n" lastNewline REVERSE)
    if(lastNewline EQUAL -1)
      message(FATAL_ERROR "${INPUT} has a line longer than ${limit} bytes")
    endif()
    math(EXPR len "${lastNewline} + 1")
    string(SUBSTRING "${content}" ${pos} ${len} piece)
  else()
    set(len ${left})
    string(SUBSTRING "${content}" ${pos} ${len} piece)
  endif()
  string(APPEND body "    R\"${delimiter}(${piece})${delimiter}\"sv,\n")
  math(EXPR pos "${pos} + ${len}")
  math(EXPR count "${count} + 1")
endwhile()
if(count EQUAL 0)
  set(body "    \"\"sv,\n")
  set(count 1)
endif()

file(WRITE "${OUTPUT}.new" "// Generated from ${INPUT} by embed_text.cmake; do not edit.
#include <cstddef>
#include <string_view>

namespace ${NAMESPACE} {
using namespace std::string_view_literals;
extern const std::string_view ${SYMBOL}[];
extern const std::size_t ${SYMBOL}Count;
const std::string_view ${SYMBOL}[] = {
${body}};
const std::size_t ${SYMBOL}Count = ${count};
}  // namespace ${NAMESPACE}
")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
