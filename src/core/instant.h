#pragma once
// Instants as RFC 3339 text in UTC.
//
// The zero instant (a default-constructed time point) means "unset" throughout the program. It is
// written as 0001-01-01T00:00:00Z, the form the cloud service and older logbooks use for an unset
// time, and that text reads back as the zero instant. A real instant of exactly
// 1970-01-01T00:00:00Z is therefore indistinguishable from "unset"; no flight happens then.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace vorna {

using Instant = std::chrono::system_clock::time_point;

inline constexpr std::string_view kZeroInstantText = "0001-01-01T00:00:00Z";

inline bool isZero(Instant t) { return t == Instant{}; }

// "2024-05-01T10:00:00Z", or "2024-05-01T10:00:00.25Z" when the second has a fraction (up to nine
// digits, trailing zeros dropped). The JSON form of an instant.
std::string formatRFC3339(Instant t);
void appendRFC3339(std::string& out, Instant t);
// The same into a buffer of at least kMaxRFC3339Length characters; returns the end.
inline constexpr std::size_t kMaxRFC3339Length = 30;
char* putRFC3339(char* out, Instant t);

// Whole seconds, the fraction truncated towards the past: the database form.
std::string formatRFC3339Seconds(Instant t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)". Digits of the fraction beyond
// nanoseconds are dropped. Fails on anything else, on impossible dates, and on instants outside
// the range the clock can hold (about the years 1678 to 2261), except the zero-instant text.
Result<Instant> parseRFC3339(std::string_view text);

}  // namespace vorna
