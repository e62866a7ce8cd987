/*
 * Turns CSV text about airports and runways into an in-memory table and answers lookups in it.
 * Parse goes line by line, collects airports and runways separately, then joins them by ICAO code;
 * Builtin runs the same parser over the compiled-in text. Find and FindEnd hand out pointers into
 * the table, so it must stay alive and unchanged while they are in use. Runway heading, length and
 * centre are computed from the two end positions on each call and not stored.
 */
#include "profiles/airports.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "profiles/geo.h"

namespace vorna::fakesim {

extern const char* const kBuiltinAirportsCsv;  // generated from data/airports.csv

namespace {

// One CSV line; double quotes group a field and "" is a literal quote.
std::vector<std::string> splitCsv(std::string_view line) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        out.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        out.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.emplace_back();
    } else if (c != '\r') {
      out.back() += c;
    }
  }
  return out;
}

// Accepts a field only if from_chars consumes it whole, so an empty field, "12ft" or a leading
// space is an error.
bool number(const std::string& s, double& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::string upper(std::string_view s) {
  std::string u(s);
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

// end must be 0 or 1, because 1 - end picks the opposite one.
double RunwayInfo::HeadingFrom(int end) const {
  const auto& a = ends[end];
  const auto& b = ends[1 - end];
  return geo::bearingDeg({a.lat, a.lon}, {b.lat, b.lon});
}

double RunwayInfo::LengthM() const { return geo::distanceM({ends[0].lat, ends[0].lon}, {ends[1].lat, ends[1].lon}); }

double RunwayInfo::CentreLat() const {
  return geo::destination({ends[0].lat, ends[0].lon}, HeadingFrom(0), LengthM() / 2).lat;
}

double RunwayInfo::CentreLon() const {
  return geo::destination({ends[0].lat, ends[0].lon}, HeadingFrom(0), LengthM() / 2).lon;
}

Result<AirportTable> AirportTable::Parse(std::string_view csv) {
  AirportTable t;
  int lineNo = 0;
  // Runways wait here until the whole text is read, so a runway line may come before its airport's
  // line.
  std::vector<std::pair<std::string, RunwayInfo>> runways;
  while (!csv.empty()) {
    auto nl = csv.find('\n');
    std::string_view line = csv.substr(0, nl);
    csv = nl == std::string_view::npos ? std::string_view() : csv.substr(nl + 1);
    ++lineNo;
    if (line.empty() || line.front() == '#') continue;
    auto f = splitCsv(line);
    auto bad = [&](const char* why) {
      return fail(fmt::format("airports line {}: {}", lineNo, why), ErrorKind::Invalid);
    };
    if (f[0] == "airport") {
      if (f.size() != 6) return bad("want 6 fields");
      AirportInfo a;
      a.icao = upper(f[1]);
      a.name = f[2];
      if (!number(f[3], a.lat) || !number(f[4], a.lon) || !number(f[5], a.elevFt)) return bad("bad number");
      t.airports_.push_back(std::move(a));
    } else if (f[0] == "runway") {
      if (f.size() != 17) return bad("want 17 fields");
      RunwayInfo r;
      double heading = 0;
      if (!number(f[2], r.lengthFt) || !number(f[3], r.widthFt)) return bad("bad number");
      r.surface = f[4];
      for (int e = 0; e < 2; ++e) {
        auto& end = r.ends[e];
        // After five common fields each end takes six: end 0 starts at field 5 and end 1 at field
        // 11, which makes up the 17 required above.
        std::size_t b = 5 + static_cast<std::size_t>(e) * 6;
        end.ident = f[b];
        // The heading must be a valid number but is then dropped, since HeadingFrom derives it
        // from the positions.
        if (!number(f[b + 1], heading) || !number(f[b + 2], end.lat) || !number(f[b + 3], end.lon) ||
            !number(f[b + 4], end.displacedFt) || !number(f[b + 5], end.elevFt))
          return bad("bad number");
      }
      runways.emplace_back(upper(f[1]), std::move(r));
    } else {
      return bad("unknown record");
    }
  }
  // If an ICAO code is repeated, its runways go to the first entry, which is also the one Find
  // returns.
  for (auto& [icao, r] : runways) {
    auto it = std::find_if(t.airports_.begin(), t.airports_.end(),
                           [&](const AirportInfo& a) { return a.icao == icao; });
    if (it == t.airports_.end())
      return fail(fmt::format("airports: runway for unknown airport {}", icao), ErrorKind::Invalid);
    it->runways.push_back(std::move(r));
  }
  return t;
}

// Parsed once, on the first call, and shared afterwards. If the text fails to parse, the table is
// empty and Find returns null.
const AirportTable& AirportTable::Builtin() {
  static const AirportTable table = [] {
    auto t = Parse(kBuiltinAirportsCsv);
    return t ? std::move(*t) : AirportTable();
  }();
  return table;
}

const AirportInfo* AirportTable::Find(std::string_view icao) const {
  std::string key = upper(icao);
  for (const auto& a : airports_)
    if (a.icao == key) return &a;
  return nullptr;
}

Result<AirportTable::EndRef> AirportTable::FindEnd(const AirportInfo& apt, std::string_view ident) {
  if (apt.runways.empty()) return fail(fmt::format("{} has no runways", apt.icao), ErrorKind::NotFound);
  if (ident.empty()) {
    auto longest = std::max_element(apt.runways.begin(), apt.runways.end(),
                                    [](const RunwayInfo& a, const RunwayInfo& b) { return a.lengthFt < b.lengthFt; });
    return EndRef{&*longest, 0};
  }
  // Only the requested name is upper-cased, so the idents in the data must already be in upper
  // case.
  std::string key = upper(ident);
  for (const auto& r : apt.runways)
    for (int e = 0; e < 2; ++e)
      if (r.ends[e].ident == key) return EndRef{&r, e};
  return fail(fmt::format("{} has no runway {}", apt.icao, key), ErrorKind::NotFound);
}

}  // namespace vorna::fakesim
