/*
 * Streams the airport file through a fixed buffer, cuts it into lines and turns the rows into
 * airports. parseAptDat owns the buffer and hands each line to AptDatParser::Feed, which collects
 * runway ends in the open airport, current_. The next header row or Finish closes that airport,
 * fills in the values that need both ends of a runway and passes it to the sink. Airports
 * therefore reach the sink while the file is still being read, so a caller that gets an error may
 * already have received some of them.
 */
#include "navdata/apt_dat.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "aviation/geo.h"
#include "core/files.h"

namespace vorna::navdata {
namespace {

constexpr std::size_t kMaxFields = 32;  // a land runway row has 26; more are never read

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Splits at runs of blanks; returns the number of fields, at most `max`, the last taking the rest.
std::size_t splitFields(std::string_view line, std::string_view* out, std::size_t max) {
  // The fields are views into `line`, not copies; Feed relies on this to find where a name starts.
  // Fields past `max` are dropped.
  std::size_t n = 0, i = 0;
  while (n < max) {
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    out[n++] = line.substr(start, i - start);
  }
  return n;
}

// True only when the whole field is a number. A failed call may still have changed `v`: "12x"
// returns false but leaves 12 behind.
bool parseDouble(std::string_view s, double& v) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Anything but a complete whole number gives 0, so "12.5" and "abc" both read as 0.
std::int64_t parseWhole(std::string_view s) {
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : 0;
}

// Cuts the fraction off instead of rounding: 45 m is 147.6 ft and gives 147.
std::int64_t wholeFeet(double metres) { return static_cast<std::int64_t>(metres / aviation::kMetresPerFoot); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The words of `s` joined by single blanks.
std::string joinWords(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && isBlank(s[i])) ++i;
    if (i >= s.size()) break;
    const std::size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (!out.empty()) out += ' ';
    out.append(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

// A code that is not a number parses as 0 and so ends in the default case, like an unknown one.
std::string_view aptDatSurface(std::string_view code) {
  switch (parseWhole(code)) {
    case 1:
      return "ASP";
    case 2:
      return "CON";
    case 3:
      return "TURF";
    case 4:
      return "DIRT";
    case 5:
      return "GVL";
    case 12:
      return "LAKE";
    case 13:
      return "WATER";
    case 14:
      return "SNOW";
    case 15:
      return "TRANS";
    default:
      return "";
  }
}

void AptDatParser::Feed(std::string_view raw) {
  const std::string_view line = trim(raw);
  if (line.empty()) return;
  // Most rows of the file (taxiways, pavement, signs, frequencies) are not ours: decide on the
  // row code before splitting the rest.
  const std::size_t codeEnd = std::min(line.find_first_of(" \t\r\v\f"), line.size());
  const std::string_view code = line.substr(0, codeEnd);
  // Only noted here: the row does not close the open airport, which is left to Finish.
  if (code == "99") sawEnd_ = true;
  if (code != "1" && code != "16" && code != "17" && code != "100") return;

  std::string_view f[kMaxFields];
  const std::size_t n = splitFields(line, f, kMaxFields);
  if (n < 2) return;
  if (code == "1") {
    finishAirport();
    // The airport before is already closed, so after a header this short no airport is open and
    // the runway rows that follow are skipped.
    if (n < 5) return;
    Airport a;
    a.ElevFt = parseWhole(f[1]);
    a.ICAO = std::string(f[4]);
    // The name is the rest of the line from the sixth field on, taken from `line` itself so that
    // words beyond kMaxFields are kept.
    if (n > 5) a.Name = joinWords(line.substr(static_cast<std::size_t>(f[5].data() - line.data())));
    current_ = std::move(a);
  } else if (code == "16" || code == "17") {
    finishAirport();
  } else if (current_ && n >= 22) {
    // addRunway reads up to f[20] without checking, so the 22-field minimum has to hold before
    // this call.
    addRunway(f, n);
  }
}

void AptDatParser::addRunway(std::string_view* f, std::size_t /*n*/) {
  double lat1, lon1, lat2, lon2;
  // Without all four coordinates the runway is dropped whole, since ends are stored in pairs.
  if (!parseDouble(f[9], lat1) || !parseDouble(f[10], lon1) || !parseDouble(f[18], lat2) || !parseDouble(f[19], lon2)) {
    return;
  }
  double width = 0, disp1 = 0, disp2 = 0;
  // The reset is needed because a failed parse may have left a partial value; a bad width or
  // displacement counts as 0 and the runway stays.
  if (!parseDouble(f[1], width)) width = 0;
  if (!parseDouble(f[11], disp1)) disp1 = 0;
  if (!parseDouble(f[20], disp2)) disp2 = 0;

  aviation::RunwayEnd e1;
  e1.RunwayIdent = std::string(f[8]);
  e1.Latitude = lat1;
  e1.Longitude = lon1;
  e1.WidthFt = wholeFeet(width);
  e1.Surface = std::string(aptDatSurface(f[2]));
  e1.DisplacedThresholdFt = wholeFeet(disp1);
  aviation::RunwayEnd e2 = e1;
  e2.RunwayIdent = std::string(f[17]);
  e2.Latitude = lat2;
  e2.Longitude = lon2;
  e2.DisplacedThresholdFt = wholeFeet(disp2);
  // Both ends go in next to each other; finishAirport pairs them by position.
  current_->Runways.push_back(std::move(e1));
  current_->Runways.push_back(std::move(e2));
}

void AptDatParser::finishAirport() {
  if (!current_) return;
  Airport a = std::move(*current_);
  // Moving out of an optional leaves it engaged, so without the reset a second call would see an
  // emptied airport as still open.
  current_.reset();
  if (a.Runways.empty()) return;
  double latSum = 0, lonSum = 0;
  for (std::size_t k = 0; k + 1 < a.Runways.size(); k += 2) {
    aviation::RunwayEnd& e1 = a.Runways[k];
    aviation::RunwayEnd& e2 = a.Runways[k + 1];
    const std::int64_t lengthFt = static_cast<std::int64_t>(
        aviation::geo::haversineM(e1.Latitude, e1.Longitude, e2.Latitude, e2.Longitude) / aviation::kMetresPerFoot);
    // Each end takes its heading from its own position towards the other, and a copy of the other
    // end's data.
    for (auto [self, other] : {std::pair{&e1, &e2}, std::pair{&e2, &e1}}) {
      self->LengthFt = lengthFt;
      self->HeadingDegT = aviation::geo::bearing(self->Latitude, self->Longitude, other->Latitude, other->Longitude);
      self->OppositeIdent = other->RunwayIdent;
      self->OppositeLatitude = other->Latitude;
      self->OpositeLongitude = other->Longitude;
      self->OppositeDisplacedThresholdFt = other->DisplacedThresholdFt;
      self->AirportIdent = a.ICAO;
    }
  }
  for (const auto& e : a.Runways) {
    latSum += e.Latitude;
    lonSum += e.Longitude;
  }
  // The airport's position is the mean of its runway ends; the empty check above rules out a
  // division by zero.
  a.Lat = latSum / static_cast<double>(a.Runways.size());
  a.Lon = lonSum / static_cast<double>(a.Runways.size());
  ++count_;
  sink_(std::move(a));
}

void AptDatParser::Finish() { finishAirport(); }

Result<std::int64_t> parseAptDat(const Context& ctx, const std::filesystem::path& path,
                                 const AptDatParser::Sink& sink) {
  auto file = files::File::Open(path, files::File::Access::Read);
  if (!file) return fail(wrap("open apt.dat", Error(file.error().Text(), ErrorKind::Io)));

  AptDatParser parser(sink);
  // Room for one whole line of the maximum length plus a fresh read behind it.
  const std::size_t cap = 2 * kAptDatMaxLine + 1;
  std::unique_ptr<char[]> buf(new char[cap]);
  std::size_t have = 0;
  bool eof = false;
  std::uint32_t lines = 0;
  while (true) {
    std::size_t pos = 0;
    while (true) {
      const char* nl = static_cast<const char*>(std::memchr(buf.get() + pos, '\n', have - pos));
      if (!nl) break;
      // Checking the context on every line would cost more than the parse; every 1024 lines is
      // still well under a millisecond.
      if ((++lines & 1023u) == 0 && ctx.Done()) return fail(Error("context canceled", ErrorKind::Cancelled));
      const std::size_t len = static_cast<std::size_t>(nl - (buf.get() + pos));
      if (len > kAptDatMaxLine) return fail(Error("scan apt.dat: line longer than 1 MiB", ErrorKind::Invalid));
      parser.Feed(std::string_view(buf.get() + pos, len));
      pos += len + 1;
    }
    // Keeps the carried-over part within one line's length, so the read below always has room and
    // a count of 0 can only mean the end of the file.
    if (have - pos > kAptDatMaxLine) return fail(Error("scan apt.dat: line longer than 1 MiB", ErrorKind::Invalid));
    if (eof) {
      // A last line without a line break is still parsed.
      if (pos < have) parser.Feed(std::string_view(buf.get() + pos, have - pos));
      break;
    }
    // Moves the unfinished line to the front so that the next read continues it.
    std::memmove(buf.get(), buf.get() + pos, have - pos);
    have -= pos;
    const auto got = file->read(buf.get() + have, cap - have);
    if (!got) return fail(wrap("scan apt.dat", got.error()));
    if (*got == 0) eof = true;
    have += *got;
  }
  // Catches a cancellation since the last check in the loop, which files under 1024 lines never
  // reach.
  if (ctx.Done()) return fail(Error("context canceled", ErrorKind::Cancelled));
  parser.Finish();
  if (!parser.SawEnd()) {
    return fail(Error("scan apt.dat: the file ends without its end row 99 (truncated?)", ErrorKind::Invalid));
  }
  return parser.Airports();
}

}  // namespace vorna::navdata
