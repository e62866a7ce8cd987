/*
 * Turns a logbook entry into a clean list of track points and writes it as GPX or KML text.
 * flightTrack merges the recorded samples, sorts them and gives each a phase; the writers then
 * append to a string the caller owns. A document is complete only when the head, the flights and
 * the tail are appended in that order with the same format. The KML head defines one style per
 * phase, and the stretches written later refer to those styles by id.
 */
#include "web/track_export.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <iterator>

#include "aviation/text.h"
#include "text/case.h"
#include "web/flight_view.h"

namespace vorna::web {

namespace {

constexpr double kMetresPerFoot = 0.3048;

// GPX wants longitudes from -180 up to but not including 180; a track across the 180th meridian
// keeps its true positions either side. Rounded first to the written precision, so a value just
// under 180 cannot be printed as 180.
double wrapLongitude(double lon) {
  // Examples: 190 becomes fmod(370, 360) - 180 = -170, and 180 becomes -180. For -190, fmod gives
  // -10, which the next step lifts to 350, so the result is 170.
  lon = std::round(lon * 1e7) / 1e7;
  double w = std::fmod(lon + 180.0, 360.0);
  if (w < 0) w += 360.0;
  return w - 180.0;
}

// Longitude has no range check here because wrapLongitude brings any finite value into range
// afterwards; a latitude beyond a pole has no such meaning and is refused.
bool usableFix(Instant t, double lat, double lon, double altFt) {
  if (isZero(t)) return false;  // a point without a time cannot be put in order
  if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(altFt)) return false;
  if (lat == 0 && lon == 0) return false;  // the simulator had no position yet
  return lat >= -90 && lat <= 90;
}

// A decimal as XML Schema's xs:decimal and KML read it: fixed point, no exponent, trailing
// zeros dropped.
void appendDecimal(std::string& out, double v, int decimals) {
  char buf[48];
  auto written = fmt::format_to_n(buf, sizeof buf, "{:.{}f}", v, decimals);
  // format_to_n reports the length the whole number needs, which can exceed what was stored, so it
  // is capped at the buffer.
  std::string_view text(buf, std::min<std::size_t>(written.size, sizeof buf));
  // Zeros are dropped only after a decimal point, so 50.1000000 becomes 50.1 and 120.0 becomes
  // 120, while a whole number such as 100 printed with no decimals keeps its zeros.
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  // A tiny negative value such as -0.00000001 rounds to -0.0000000 and is trimmed to -0.
  if (text == "-0") text = "0";
  out.append(text);
}

struct PhaseStyle {
  std::string_view key;   // lower case, as the phase records name it
  std::string_view name;  // as a placemark shows it in English
};

// The first entry doubles as the fallback of styleOf, so "unknown" must stay in front. The keys
// also become the style ids in the KML head.
constexpr std::array<PhaseStyle, 13> kPhaseStyles = {{
    {"unknown", "Unknown"},
    {"parked", "Parked"},
    {"pushback", "Pushback"},
    {"taxi", "Taxi"},
    {"takeoff", "Takeoff"},
    {"climb", "Climb"},
    {"cruise", "Cruise"},
    {"descent", "Descent"},
    {"approach", "Approach"},
    {"goaround", "Go-Around"},
    {"landing", "Landing"},
    {"landed", "Landed"},
    {"touchandgo", "Touch and Go"},
}};

// Built from the table at compile time, so the list trackPhases hands out cannot drift from the
// styles and its span stays valid for the whole run.
constexpr auto kPhaseKeys = [] {
  std::array<std::string_view, kPhaseStyles.size()> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = kPhaseStyles[i].key;
  return keys;
}();

// Returns a reference into the table, never a copy: appendKMLTrack compares addresses to see
// whether two points share a style. All unlisted names, and the empty one, therefore count as the
// same phase.
const PhaseStyle& styleOf(std::string_view phase) {
  for (const auto& s : kPhaseStyles) {
    if (s.key == phase) return s;
  }
  return kPhaseStyles[0];
}

// KML colours are alpha, blue, green, red; the page's are #rrggbb.
std::string kmlColor(std::string_view hex) {
  // "#1a2b3c" becomes "ff3c2b1a", fully opaque with red and blue swapped. Anything not in the
  // seven-character form gets a fixed grey, already in KML order.
  if (hex.size() != 7 || hex[0] != '#') return "ff7a7171";
  return fmt::format("ff{}{}{}", hex.substr(5, 2), hex.substr(3, 2), hex.substr(1, 2));
}

std::string flightDescription(const logbook::Entry& e) {
  std::string out;
  for (const std::string* part : {&e.AircraftType, &e.AircraftModel, &e.AircraftReg, &e.Callsign}) {
    if (part->empty()) continue;
    if (!out.empty()) out += ", ";
    out += *part;
  }
  return out;
}

// Only the text is escaped; the tag is written as it is, so it must be a valid element name.
void appendElement(std::string& out, std::string_view tag, std::string_view text) {
  fmt::format_to(std::back_inserter(out), "<{}>", tag);
  appendXMLText(out, text);
  fmt::format_to(std::back_inserter(out), "</{}>", tag);
}

// KML puts longitude before latitude and takes the altitude in metres, so 1000 ft is written as
// 304.8.
void appendKMLCoordinate(std::string& out, const TrackPoint& p) {
  appendDecimal(out, p.longitude, 7);
  out.push_back(',');
  appendDecimal(out, p.latitude, 7);
  out.push_back(',');
  appendDecimal(out, p.altitudeFt * kMetresPerFoot, 1);
}

// The GPX schema fixes the order of the child elements: name, cmt, desc, src, type, then the
// segment, and ele before time within a point. Optional elements are left out when empty, and a
// flight without points still gets its trk.
void appendGPXTrack(std::string& out, const logbook::Entry& e, std::span<const TrackPoint> track) {
  out += "<trk>";
  appendElement(out, "name", flightTrackName(e));
  if (!e.Remarks.empty()) appendElement(out, "cmt", e.Remarks);
  if (std::string desc = flightDescription(e); !desc.empty()) appendElement(out, "desc", desc);
  if (!e.Simulator.empty()) appendElement(out, "src", e.Simulator);
  out += "<type>flight</type>";
  if (!track.empty()) {
    out += "\n<trkseg>\n";
    for (const TrackPoint& p : track) {
      out += "<trkpt lat=\"";
      appendDecimal(out, p.latitude, 7);
      out += "\" lon=\"";
      appendDecimal(out, p.longitude, 7);
      out += "\"><ele>";
      appendDecimal(out, p.altitudeFt * kMetresPerFoot, 1);
      out += "</ele><time>";
      appendRFC3339(out, p.time);
      out += "</time></trkpt>\n";
    }
    out += "</trkseg>";
  }
  out += "</trk>\n";
}

// Leaves the Placemark open: the caller must add one geometry and the closing tag. The name comes
// from the caller's translations if they have the phase, else from the English table.
void appendPlacemarkHead(std::string& out, const PhaseStyle& style, const PhaseNames& names, Instant begin,
                         Instant end) {
  out += "<Placemark>";
  auto named = names.find(style.key);
  appendElement(out, "name", named == names.end() ? style.name : std::string_view(named->second));
  out += "<TimeSpan><begin>";
  appendRFC3339(out, begin);
  out += "</begin><end>";
  appendRFC3339(out, end);
  fmt::format_to(std::back_inserter(out), "</end></TimeSpan><styleUrl>#phase-{}</styleUrl>", style.key);
}

void appendKMLTrack(std::string& out, const logbook::Entry& e, std::span<const TrackPoint> track,
                    const PhaseNames& names) {
  out += "<Folder>";
  appendElement(out, "name", flightTrackName(e));
  std::string desc = flightDescription(e);
  if (!e.Remarks.empty()) desc += desc.empty() ? e.Remarks : "\n" + e.Remarks;
  if (!desc.empty()) appendElement(out, "description", desc);
  out += "\n";
  // A line needs at least two points, so a lone one is written as a Point. An empty track yields a
  // folder with only its name and description.
  if (track.size() == 1) {
    appendPlacemarkHead(out, styleOf(track[0].phase), names, track[0].time, track[0].time);
    out += "<Point><altitudeMode>absolute</altitudeMode><coordinates>";
    appendKMLCoordinate(out, track[0]);
    out += "</coordinates></Point></Placemark>\n";
  }
  // One line per stretch of the same phase, each starting where the one before ended so the path
  // has no gaps.
  for (std::size_t start = 0; track.size() > 1 && start + 1 < track.size();) {
    // A segment takes the phase of the point it leads to. With taxi, taxi, climb, climb the first
    // stretch covers points 0 to 1 as taxi and the second covers 1 to 3 as climb.
    const PhaseStyle& style = styleOf(track[start + 1].phase);
    std::size_t end = start + 1;
    while (end + 1 < track.size() && &styleOf(track[end + 1].phase) == &style) ++end;
    appendPlacemarkHead(out, style, names, track[start].time, track[end].time);
    out += "<LineString><altitudeMode>absolute</altitudeMode><coordinates>";
    for (std::size_t i = start; i <= end; ++i) {
      if (i > start) out.push_back(' ');
      appendKMLCoordinate(out, track[i]);
    }
    out += "</coordinates></LineString></Placemark>\n";
    // The last point is used again as the next start. Since end is at least start + 1, the loop
    // moves on each time and stops at the last point.
    start = end;
  }
  out += "</Folder>\n";
}

}  // namespace

std::vector<TrackPoint> flightTrack(const logbook::Entry& e) {
  std::vector<TrackPoint> track;
  auto add = [&](Instant t, double lat, double lon, double altFt, std::string_view phase) {
    if (!usableFix(t, lat, lon, altFt)) return;
    track.push_back({t, lat, wrapLongitude(lon), altFt, text::asciiLower(phase)});
  };
  // The periodic samples go in before the detailed trail. The stable sort keeps that order for
  // equal times and unique keeps the first, so the periodic sample, which can carry a phase name,
  // wins over the trail's point.
  if (e.Telemetry) {
    for (const auto& r : *e.Telemetry) add(r.Timestamp, r.Latitude, r.Longitude, r.AltMSL, r.PhaseName);
  }
  if (e.LandingTrail) {
    track.reserve(track.size() + e.LandingTrail->size());
    for (const auto& p : *e.LandingTrail) add(p.Timestamp, p.Latitude, p.Longitude, p.AltMSL, "");
  }
  // Tested after filtering, so the phase records also step in when samples exist but none of them
  // is usable.
  if (track.empty() && e.Phases) {
    for (const auto& r : *e.Phases) add(r.Timestamp, r.Latitude, r.Longitude, r.AltMSL, r.PhaseName);
  }
  std::stable_sort(track.begin(), track.end(),
                   [](const TrackPoint& a, const TrackPoint& b) { return a.time < b.time; });
  // Near the ground both lists may hold a sample of the same moment.
  track.erase(std::unique(track.begin(), track.end(),
                          [](const TrackPoint& a, const TrackPoint& b) { return a.time == b.time; }),
              track.end());

  // The phase as the flight's timeline shows it; without a timeline, the sample's own, carried on
  // over the detailed points that have none.
  const auto* phases = e.Phases && !e.Phases->empty() ? &*e.Phases : nullptr;
  std::size_t next = 0;
  // Points earlier than the first timeline entry take that entry's phase. Without a timeline this
  // starts empty, and points before the first named sample stay without a phase.
  std::string current = phases ? text::asciiLower(phases->front().PhaseName) : std::string();
  for (TrackPoint& p : track) {
    if (phases) {
      // Both lists are walked forward once, which relies on the timeline being in time order. A
      // phase applies from its own timestamp on, that moment included.
      while (next < phases->size() && (*phases)[next].Timestamp <= p.time)
        current = text::asciiLower((*phases)[next++].PhaseName);
      p.phase = current;
    } else if (p.phase.empty()) {
      p.phase = current;
    } else {
      current = p.phase;
    }
  }
  return track;
}

std::string_view trackContentType(TrackFormat f) {
  return f == TrackFormat::GPX ? "application/gpx+xml" : "application/vnd.google-earth.kml+xml";
}

std::string_view trackFileExtension(TrackFormat f) { return f == TrackFormat::GPX ? "gpx" : "kml"; }

std::string flightTrackName(const logbook::Entry& e) {
  // A missing airport shows as a question mark, as in "? - EGLL" before the date.
  auto code = [](const std::string& s) { return s.empty() ? std::string("?") : s; };
  return fmt::format("{} - {} {}", code(e.DepartureICAO), code(e.ArrivalICAO), isoDate(e.Date));
}

std::string trackDocumentHead(TrackFormat f, std::string_view title) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  if (f == TrackFormat::GPX) {
    out +=
        "<gpx version=\"1.1\" creator=\"Vornalog\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
        "<metadata>";
    appendElement(out, "name", title);
    out += "</metadata>\n";
    return out;
  }
  out += "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>";
  appendElement(out, "name", title);
  out += "\n";
  // Every phase gets a style, used or not, because the head is written before any flight is known.
  for (const auto& s : kPhaseStyles) {
    fmt::format_to(std::back_inserter(out),
                   "<Style id=\"phase-{}\"><LineStyle><color>{}</color><width>3</width></LineStyle></Style>\n", s.key,
                   kmlColor(phaseColor(s.key)));
  }
  return out;
}

std::span<const std::string_view> trackPhases() { return kPhaseKeys; }

void appendFlightTrack(std::string& out, TrackFormat f, const logbook::Entry& e, std::span<const TrackPoint> track,
                       const PhaseNames& names) {
  if (f == TrackFormat::GPX) return appendGPXTrack(out, e, track);
  appendKMLTrack(out, e, track, names);
}

std::string_view trackDocumentTail(TrackFormat f) {
  return f == TrackFormat::GPX ? "</gpx>\n" : "</Document>\n</kml>\n";
}

void appendXMLText(std::string& out, std::string_view text) {
  // Only invalid input is copied and repaired; an empty string here means the original text is
  // used directly.
  const std::string valid = aviation::text::isValidUtf8(text) ? std::string() : aviation::text::toValidUtf8(text);
  const std::string_view s = valid.empty() ? text : std::string_view(valid);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out.push_back(static_cast<char>(c));
        break;
      default:
        if (c < 0x20 || c == 0x7f) break;
        // U+FFFE and U+FFFF are not characters XML allows.
        if (c == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF)) {
          // U+FFFE and U+FFFF take three bytes, EF BF BE and EF BF BF. Two are skipped here and
          // the loop's own step skips the third.
          i += 2;
          break;
        }
        out.push_back(static_cast<char>(c));
    }
  }
}

}  // namespace vorna::web
