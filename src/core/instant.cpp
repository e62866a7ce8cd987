#include "core/instant.h"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace vorna {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// The first second of 0001-01-01 UTC relative to the clock's epoch.
constexpr std::int64_t kZeroInstantSeconds = -62135596800;

// Fills from the right with leading zeros: 7 at width 2 becomes 07. Digits beyond the width are
// dropped.
void putDigits(char* p, std::int64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Writes "YYYY-MM-DDTHH:MM:SS" (19 characters); returns the nanoseconds within the second.
std::int64_t putCivil(char* p, Instant t) {
  // Rounding down, not towards zero, keeps the time of day from going negative before 1970: one
  // second before the epoch is 1969-12-31 at 23:59:59.
  const auto day = date::floor<date::days>(t);
  const date::year_month_day ymd{day};
  const auto sinceMidnight = std::chrono::duration_cast<nanoseconds>(t - day);
  const std::int64_t secOfDay = std::chrono::duration_cast<seconds>(sinceMidnight).count();

  putDigits(p, static_cast<int>(ymd.year()), 4);
  p[4] = '-';
  putDigits(p + 5, static_cast<unsigned>(ymd.month()), 2);
  p[7] = '-';
  putDigits(p + 8, static_cast<unsigned>(ymd.day()), 2);
  p[10] = 'T';
  putDigits(p + 11, secOfDay / 3600, 2);
  p[13] = ':';
  putDigits(p + 14, secOfDay / 60 % 60, 2);
  p[16] = ':';
  putDigits(p + 17, secOfDay % 60, 2);
  return sinceMidnight.count() % 1'000'000'000;
}

constexpr std::size_t kCivilLength = 19;

class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  bool Digits(int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return false;
      value = value * 10 + (s_[pos_++] - '0');
    }
    return true;
  }
  bool Literal(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool OneOf(char a, char b) { return Literal(a) || Literal(b); }
  bool PeekDigit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }
  char Next() { return pos_ < s_.size() ? s_[pos_++] : '\0'; }
  bool Done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

Error badTime(std::string_view text, std::string_view why) {
  std::string msg = "parse time \"";
  msg.append(text).append("\": ").append(why);
  return Error(std::move(msg), ErrorKind::Invalid);
}

}  // namespace

char* putRFC3339(char* out, Instant t) {
  if (isZero(t)) return std::copy(kZeroInstantText.begin(), kZeroInstantText.end(), out);
  std::int64_t nanos = putCivil(out, t);
  char* p = out + kCivilLength;
  if (nanos != 0) {
    // 250000000 loses seven zeros and becomes 25 at width 2, written .25; 5000000 becomes 5 at
    // width 3, written .005.
    int width = 9;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --width;
    }
    *p++ = '.';
    putDigits(p, nanos, width);
    p += width;
  }
  *p++ = 'Z';
  return p;
}

void appendRFC3339(std::string& out, Instant t) {
  // 19 characters, a point, nine digits and Z make the 30 of kMaxRFC3339Length.
  std::array<char, kMaxRFC3339Length> buf{};
  out.append(buf.data(), putRFC3339(buf.data(), t));
}

std::string formatRFC3339(Instant t) {
  std::string out;
  out.reserve(32);
  appendRFC3339(out, t);
  return out;
}

std::string formatRFC3339Seconds(Instant t) {
  if (isZero(t)) return std::string(kZeroInstantText);
  std::array<char, 32> buf{};
  putCivil(buf.data(), t);
  buf[kCivilLength] = 'Z';
  return std::string(buf.data(), kCivilLength + 1);
}

Result<Instant> parseRFC3339(std::string_view text) {
  Scanner in(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!in.Digits(4, year) || !in.Literal('-') || !in.Digits(2, month) || !in.Literal('-') || !in.Digits(2, day) ||
      !in.OneOf('T', 't') || !in.Digits(2, hour) || !in.Literal(':') || !in.Digits(2, minute) || !in.Literal(':') ||
      !in.Digits(2, second)) {
    return fail(badTime(text, "not an RFC 3339 time"));
  }
  std::int64_t nanos = 0;
  if (in.Literal('.')) {
    if (!in.PeekDigit()) return fail(badTime(text, "missing fraction digits"));
    int scale = 0;
    while (in.PeekDigit()) {
      const int d = in.Next() - '0';
      if (scale < 9) {
        nanos = nanos * 10 + d;
        ++scale;
      }
    }
    for (; scale < 9; ++scale) nanos *= 10;
  }
  int offsetSeconds = 0;
  if (!in.OneOf('Z', 'z')) {
    const char sign = in.Next();
    int offH = 0, offM = 0;
    if ((sign != '+' && sign != '-') || !in.Digits(2, offH) || !in.Literal(':') || !in.Digits(2, offM)) {
      return fail(badTime(text, "missing zone"));
    }
    if (offH > 23 || offM > 59) return fail(badTime(text, "zone offset out of range"));
    offsetSeconds = (offH * 3600 + offM * 60) * (sign == '-' ? -1 : 1);
  }
  if (!in.Done()) return fail(badTime(text, "extra text after the time"));

  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return fail(badTime(text, "day out of range"));
  if (hour > 23 || minute > 59 || second > 59) return fail(badTime(text, "time of day out of range"));

  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  const std::int64_t utcSeconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  if (utcSeconds == kZeroInstantSeconds && nanos == 0) return Instant{};

  // The clock counts nanoseconds in 64 bits; keep a second of margin at both ends.
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (utcSeconds > limit || utcSeconds < -limit) return fail(badTime(text, "year out of range"));
  return Instant{std::chrono::duration_cast<Instant::duration>(seconds{utcSeconds} + nanoseconds{nanos})};
}

}  // namespace vorna
