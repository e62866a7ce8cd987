// Flight tracks as GPX and KML, and the extended CSV row.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>

#include "web/export_csv.h"
#include "web/flight_view.h"
#include "web/track_export.h"

namespace vorna::web {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

// The parse result is dereferenced without a check, so pass only well-formed timestamps.
Instant at(const char* text) { return *parseRFC3339(text); }

// Samples are placed as offsets from this moment, which is also the flight's date. The expected
// names and times below (2025-03-07, 10:00:00Z) follow from it.
const Instant kT0 = at("2025-03-07T10:00:00Z");

aviation::PhaseRecord sample(const char* phase, int sec, double lat, double lon, double altFt) {
  aviation::PhaseRecord r;
  r.PhaseName = phase;
  r.Timestamp = kT0 + seconds(sec);
  r.Latitude = lat;
  r.Longitude = lon;
  r.AltMSL = altFt;
  return r;
}

// Takes milliseconds where sample() takes seconds, so that detailed points can fall between
// samples. No phase is given here; flightTrack has to work it out from the timeline or from the
// samples.
aviation::LandingPoint detail(int ms, double lat, double lon, double altFt) {
  aviation::LandingPoint p;
  p.Timestamp = kT0 + std::chrono::milliseconds(ms);
  p.Latitude = lat;
  p.Longitude = lon;
  p.AltMSL = altFt;
  return p;
}

// Has no phases, telemetry, landing trail, registration or remarks. Each test adds what it needs,
// and the tests of empty tracks use it as it is.
logbook::Entry flight() {
  logbook::Entry e;
  e.ID = "f1";
  e.Date = kT0;
  e.DepartureICAO = "EDDF";
  e.ArrivalICAO = "EGLL";
  e.AircraftType = "A320";
  e.Simulator = "MSFS2024";
  return e;
}

// The part of a track point that the table compares. Coordinates are compared exactly, so the
// expected values must be what flightTrack yields to the last bit, as in 190 - 360 = -170.
struct Fix {
  double lat, lon;
  std::string phase;
  bool operator==(const Fix&) const = default;
};

std::vector<Fix> fixes(const std::vector<TrackPoint>& track) {
  std::vector<Fix> out;
  for (const auto& p : track) out.push_back({p.latitude, p.longitude, p.phase});
  return out;
}

TEST(FlightTrack, PointsChosenAndOrdered) {
  struct Case {
    const char* name;
    std::function<void(logbook::Entry&)> fill;
    std::vector<Fix> want;
  };
  const std::vector<Case> cases = {
      {"nothing recorded", [](logbook::Entry&) {}, {}},
      {"one sample", [](logbook::Entry& e) { e.Telemetry = {{sample("Climb", 0, 50, 8, 3000)}}; }, {{50, 8, "climb"}}},
      {"no fix at exactly 0,0, but the equator and the prime meridian are places",
       [](logbook::Entry& e) {
         // Only the first sample has both coordinates at zero and is dropped. The other two have a
         // single zero each and must stay, so a test of either coordinate alone would lose real
         // places.
         e.Telemetry = {
             {sample("Cruise", 0, 0, 0, 0), sample("Cruise", 1, 0, 10, 100), sample("Cruise", 2, 10, 0, 100)}};
       },
       {{0, 10, "cruise"}, {10, 0, "cruise"}}},
      {"across the 180th meridian longitudes stay below 180",
       [](logbook::Entry& e) {
         // Longitudes end up in the range from -180 up to but not including 180. So 180 becomes
         // -180 and 190 becomes -170, and 179.999999999, which would round to 180, becomes -180 as
         // well.
         e.Telemetry = {{sample("Cruise", 0, 10, 179.5, 0), sample("Cruise", 1, 10, 180, 0),
                         sample("Cruise", 2, 10, 179.999999999, 0), sample("Cruise", 3, 10, -179.5, 0),
                         sample("Cruise", 4, 10, 190, 0)}};
       },
       {{10, 179.5, "cruise"},
        {10, -180, "cruise"},
        {10, -180, "cruise"},
        {10, -179.5, "cruise"},
        {10, -170, "cruise"}}},
      {"values out of range or without a time are left out",
       [](logbook::Entry& e) {
         // Its position is good, so only the default timestamp can be the reason it is left out.
         auto noTime = sample("Cruise", 0, 1, 1, 0);
         noTime.Timestamp = Instant{};
         // The others fail one by one on latitude beyond 90, a latitude that is not a number, and
         // an infinite altitude. The last shows that a bad altitude drops the point even though
         // its position is fine.
         e.Telemetry = {{noTime, sample("Cruise", 1, 91, 1, 0), sample("Cruise", 2, std::nan(""), 1, 0),
                         sample("Cruise", 3, 1, 1, INFINITY), sample("Cruise", 4, 2, 2, 0)}};
       },
       {{2, 2, "cruise"}}},
      {"samples and the detailed trail merged in time order, a shared moment once, phases from the timeline",
       [](logbook::Entry& e) {
         // The phase records sit at 0,0 and so add names but no points. At 10 s both a sample and
         // a detailed point exist, and the sample (2,2) wins over (2.5,2.5). The point at 15 s
         // falls after the change at 10 s and is takeoff; the one at 25 s falls after the change
         // at 20 s and is climb, whatever the case of the recorded name.
         e.Phases = {{sample("Taxi", 0, 0, 0, 0), sample("Takeoff", 10, 0, 0, 0), sample("CLIMB", 20, 0, 0, 0)}};
         e.Telemetry = {{sample("Taxi", 0, 1, 1, 0), sample("Takeoff", 10, 2, 2, 0), sample("Climb", 30, 5, 5, 0)}};
         e.LandingTrail = {{detail(10000, 2.5, 2.5, 0), detail(15000, 3, 3, 0), detail(25000, 4, 4, 0)}};
       },
       {{1, 1, "taxi"}, {2, 2, "takeoff"}, {3, 3, "takeoff"}, {4, 4, "climb"}, {5, 5, "climb"}}},
      {"without samples the phase changes are the track",
       [](logbook::Entry& e) {
         // The same records that only supply names when there are samples supply the positions
         // here.
         e.Phases = {{sample("Taxi", 0, 1, 1, 0), sample("Climb", 60, 2, 2, 5000)}};
       },
       {{1, 1, "taxi"}, {2, 2, "climb"}}},
      {"without a timeline a detailed point takes the phase of the sample before it",
       [](logbook::Entry& e) {
         // The detailed point comes half a second after the only sample and inherits its approach
         // phase.
         e.Telemetry = {{sample("Approach", 0, 1, 1, 0)}};
         e.LandingTrail = {{detail(500, 2, 2, 0)}};
       },
       {{1, 1, "approach"}, {2, 2, "approach"}}},
  };
  for (const auto& c : cases) {
    // A fresh flight for each case, so nothing filled in by one case carries over to the next.
    logbook::Entry e = flight();
    c.fill(e);
    EXPECT_EQ(fixes(flightTrack(e)), c.want) << c.name;
  }
}

// Head, flight and tail only make a valid document in this order. The flight is appended to the
// same string, as several flights could be between one head and one tail.
std::string document(TrackFormat f, const logbook::Entry& e) {
  std::string out = trackDocumentHead(f, flightTrackName(e));
  appendFlightTrack(out, f, e, flightTrack(e));
  out += trackDocumentTail(f);
  return out;
}

TEST(GPX, OneFlightDocument) {
  logbook::Entry e = flight();
  e.AircraftReg = "D-AIBL";
  e.Remarks = "ILS 27R";
  // Feet become metres with one decimal at most: 364 ft is 110.947 m and prints as 110.9, while
  // 1000.5 ft is 304.952 m and prints as 305 without a trailing zero. The tiny longitude must come
  // out in plain decimals, as XML readers of GPX expect no exponent.
  e.Telemetry = {{sample("Climb", 0, 50.0333, 8.57, 364), sample("Climb", 1, -33.5, -0.0000001, 1000.5)}};
  // Half a second past the last sample, so the time needs a fraction (01.5Z) where whole seconds
  // print none. 83 ft is 25.298 m, printed as 25.3.
  e.LandingTrail = {{detail(1500, 51.47, -0.4543, 83)}};
  EXPECT_EQ(document(TrackFormat::GPX, e),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<gpx version=\"1.1\" creator=\"Vornalog\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
            "<metadata><name>EDDF - EGLL 2025-03-07</name></metadata>\n"
            "<trk><name>EDDF - EGLL 2025-03-07</name><cmt>ILS 27R</cmt><desc>A320, D-AIBL</desc><src>MSFS2024</src>"
            "<type>flight</type>\n<trkseg>\n"
            "<trkpt lat=\"50.0333\" lon=\"8.57\"><ele>110.9</ele><time>2025-03-07T10:00:00Z</time></trkpt>\n"
            "<trkpt lat=\"-33.5\" lon=\"-0.0000001\"><ele>305</ele><time>2025-03-07T10:00:01Z</time></trkpt>\n"
            "<trkpt lat=\"51.47\" lon=\"-0.4543\"><ele>25.3</ele><time>2025-03-07T10:00:01.5Z</time></trkpt>\n"
            "</trkseg></trk>\n"
            "</gpx>\n");
}

TEST(GPX, EmptyTrailKeepsTheFlightWithoutASegment) {
  std::string doc = document(TrackFormat::GPX, flight());
  EXPECT_THAT(doc, HasSubstr("<trk><name>EDDF - EGLL 2025-03-07</name>"));
  EXPECT_THAT(doc, Not(HasSubstr("<trkseg>")));  // GPX allows no segment; an empty one says nothing
  EXPECT_TRUE(doc.ends_with("</trk>\n</gpx>\n"));
}

TEST(XMLText, EscapesAndDropsWhatXMLCannotHold) {
  // Control characters such as 0x07 and 0x1B are not allowed in XML 1.0 even as entities, so they
  // vanish, while tab, line feed and carriage return stay. The byte 0xFF is never valid UTF-8 and
  // turns into U+FFFD. U+FFFE is well encoded but excluded by XML, so it is dropped and leaves the
  // two spaces around it.
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&apos;x&apos;)&lt;/script&gt;"},
      {"a & b \"c\"", "a &amp; b &quot;c&quot;"},
      {"]]> end", "]]&gt; end"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"bell\x07nul\x1b!", "bellnul!"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
      {"no \xEF\xBF\xBE here", "no  here"},
      {"Zürich ✈", "Zürich ✈"},
  };
  for (const auto& c : cases) {
    std::string out;
    appendXMLText(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Each field lands in a different element: name, cmt, desc and src. The remark would close its
// element early and add one of its own if a single writer skipped the escaping.
TEST(GPX, UserTextIsEscapedEverywhere) {
  logbook::Entry e = flight();
  e.DepartureICAO = "<X&Y>";
  e.Remarks = "</cmt><evil/>";
  e.AircraftType = "\"A320\"";
  e.Simulator = "sim's";
  std::string doc = document(TrackFormat::GPX, e);
  EXPECT_THAT(doc, HasSubstr("<name>&lt;X&amp;Y&gt; - EGLL 2025-03-07</name>"));
  EXPECT_THAT(doc, HasSubstr("<cmt>&lt;/cmt&gt;&lt;evil/&gt;</cmt>"));
  EXPECT_THAT(doc, HasSubstr("<desc>&quot;A320&quot;</desc><src>sim&apos;s</src>"));
  EXPECT_THAT(doc, Not(HasSubstr("<evil")));
}

// Every KML coordinate tuple of the document.
std::size_t coordinateCount(const std::string& doc) {
  std::size_t n = 0;
  for (std::size_t at = doc.find("<coordinates>"); at != std::string::npos; at = doc.find("<coordinates>", at + 1)) {
    // Expects every opening tag to have its closing tag; 13 is the length of "<coordinates>".
    // Tuples hold no spaces and are separated by one, so "1,1,0 1.5,1.5,0" has one space and
    // counts as two. An empty list would count as one.
    const std::size_t end = doc.find("</coordinates>", at);
    const std::string list = doc.substr(at + 13, end - at - 13);
    n += static_cast<std::size_t>(std::count(list.begin(), list.end(), ' ')) + 1;
  }
  return n;
}

TEST(KML, OneLinePerPhaseStretchJoinedEndToEnd) {
  logbook::Entry e = flight();
  // Positions at 0,0 again, so these records name the phases and add no points to the lines.
  e.Phases = {{sample("Taxi", 0, 0, 0, 0), sample("Takeoff", 10, 0, 0, 0), sample("Climb", 20, 0, 0, 0)}};
  e.Telemetry = {{sample("Taxi", 0, 1, 1, 0), sample("Taxi", 5, 1.5, 1.5, 0), sample("Takeoff", 10, 2, 2, 0),
                  sample("Climb", 30, 5, 5, 10000)}};
  std::string doc = document(TrackFormat::KML, e);
  // The climb colour checked below, fff8bd38, is an opaque alpha of ff followed by the page's
  // #38bdf8 with its three bytes reversed.
  EXPECT_THAT(doc, HasSubstr("<kml xmlns=\"http://www.opengis.net/kml/2.2\">"));
  // A style for every phase, in the page's colours (KML writes them alpha, blue, green, red).
  EXPECT_THAT(doc, HasSubstr("<Style id=\"phase-climb\"><LineStyle><color>fff8bd38</color><width>3</width>"));
  EXPECT_THAT(doc, HasSubstr("<Style id=\"phase-goaround\">"));
  // The time span ends at the last taxi sample, 10:00:05, and not at the start of the next phase.
  EXPECT_THAT(doc, HasSubstr("<Placemark><name>Taxi</name><TimeSpan><begin>2025-03-07T10:00:00Z</begin>"
                             "<end>2025-03-07T10:00:05Z</end></TimeSpan><styleUrl>#phase-taxi</styleUrl><LineString>"
                             "<altitudeMode>absolute</altitudeMode><coordinates>1,1,0 1.5,1.5,0</coordinates>"));
  // Begins with 1.5,1.5, the last taxi point. Without that repeat the map would show a gap between
  // 5 s and 10 s.
  EXPECT_THAT(doc, HasSubstr("<styleUrl>#phase-takeoff</styleUrl><LineString><altitudeMode>absolute</altitudeMode>"
                             "<coordinates>1.5,1.5,0 2,2,0</coordinates>"));
  EXPECT_THAT(doc, HasSubstr("<coordinates>2,2,0 5,5,3048</coordinates>"));
  // Four points in three stretches, each after the first starting at the one before's end.
  EXPECT_EQ(coordinateCount(doc), 4u + 2u);
}

TEST(KML, StretchesNamedInThePagesLanguage) {
  logbook::Entry e = flight();
  e.Telemetry = {{sample("Taxi", 0, 1, 1, 0), sample("Taxi", 5, 2, 2, 0), sample("Climb", 9, 3, 3, 0)}};
  std::string out;
  // The names are keyed by the lower-case phase, and they are escaped like any other text. Only
  // the flight is written here, without head and tail, since the names matter nowhere else in this
  // test.
  appendFlightTrack(out, TrackFormat::KML, e, flightTrack(e), {{"climb", "Steigflug"}, {"taxi", "Rollen & <Halt>"}});
  EXPECT_THAT(out, HasSubstr("<Placemark><name>Rollen &amp; &lt;Halt&gt;</name>"));
  EXPECT_THAT(out, HasSubstr("<Placemark><name>Steigflug</name>"));
  // A phase the names leave out keeps its English name.
  std::string english;
  appendFlightTrack(english, TrackFormat::KML, e, flightTrack(e), {{"taxi", "Rollen"}});
  EXPECT_THAT(english, HasSubstr("<Placemark><name>Climb</name>"));
}

TEST(KML, OnePointIsAPointAndNoneIsAnEmptyFolder) {
  logbook::Entry one = flight();
  // A line needs at least two positions, so a single one becomes a Point. KML puts longitude
  // first, hence -180,10; the longitude wraps by the same rounding as in the track test, and 35000
  // ft is exactly 10668 m.
  one.Telemetry = {{sample("Cruise", 0, 10, 179.99999999, 35000)}};
  std::string doc = document(TrackFormat::KML, one);
  EXPECT_THAT(doc, HasSubstr("<styleUrl>#phase-cruise</styleUrl><Point><altitudeMode>absolute</altitudeMode>"
                             "<coordinates>-180,10,10668</coordinates></Point>"));
  EXPECT_THAT(doc, Not(HasSubstr("<LineString>")));

  // The folder stays, so the flight is still listed. Its description is the aircraft type alone,
  // with no comma for the missing registration.
  std::string none = document(TrackFormat::KML, flight());
  EXPECT_THAT(none, HasSubstr("<Folder><name>EDDF - EGLL 2025-03-07</name><description>A320</description>\n</Folder>"));
  EXPECT_THAT(none, Not(HasSubstr("<Placemark>")));
}

// Extended CSV ----------------------------------------------------------------------------------

TEST(ExtendedCSV, PlainCellsThenTimesAndLanding) {
  logbook::Entry e = flight();
  // A measured taxi-out makes the flight's date the off-blocks time, here 10:00. The remaining
  // times come from the phases: 600 s is 10:10, 4200 s is 11:10, and parking at 4500 s is 11:15.
  // The second taxi at 4260 s fills no cell.
  e.TaxiOutTime = 0.1;
  e.Phases = {{sample("Taxi", 0, 1, 1, 0), sample("Takeoff", 600, 1, 1, 0), sample("Landing", 4200, 1, 1, 0),
               sample("Taxi", 4260, 1, 1, 0), sample("Parked", 4500, 1, 1, 0)}};
  aviation::LandingAnalysis a;
  a.RunwayIdent = "27R";
  a.TouchdownDistFt = 1214;
  a.TouchdownDistM = 370;
  a.CenterlineDevM = -1.26;
  e.LandingAnalysis = a;
  e.LandingQuality = aviation::LandingQuality{.Score = 87};

  std::string plain;
  appendCSVRow(plain, e);
  std::string row;
  appendExtendedCSVRow(row, e);
  // The plain row ends in a newline, which has to go before the ten extra cells can continue the
  // same line.
  plain.pop_back();
  EXPECT_EQ(row, plain + ",10:00,10:10,11:10,11:15,0.10,27R,1214,370,-1.3,87\n");

  const std::string& header = extendedCSVHeader();
  // The header gets the same treatment: its last character, the newline, is left out before
  // comparing. Equal comma counts then show that header and row have the same number of columns,
  // since no cell in this row contains a comma.
  EXPECT_TRUE(header.starts_with(std::string(kCSVHeader, std::strlen(kCSVHeader) - 1) + ",Block Off (UTC),"));
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), std::count(row.begin(), row.end(), ','));
}

TEST(ExtendedCSV, MissingValuesAreEmptyAndTextIsDefused) {
  struct Case {
    const char* name;
    std::function<void(logbook::Entry&)> fill;
    const char* tail;
  };
  const std::vector<Case> cases = {
      {"nothing measured", [](logbook::Entry&) {}, ",,,,,,,,,,\n"},
      // Without the block clock the date is the take-off roll, not off blocks.
      {"no block clock, ended in the air",
       [](logbook::Entry& e) {
         // The flight ends in cruise, so landing and on-blocks stay empty, and only the take-off
         // cell is filled.
         e.Phases = {{sample("Takeoff", 0, 1, 1, 0), sample("Cruise", 600, 1, 1, 0)}};
       },
       ",,10:00,,,,,,,,\n"},
      {"taxi-out measured as none", [](logbook::Entry& e) { e.TaxiOutTime = 0.0; }, ",10:00,,,,0.00,,,,,\n"},
      {"a runway name a spreadsheet would run",
       [](logbook::Entry& e) {
         // An analysis that exists prints its zeros as 0, 0 and 0.0, unlike one that is absent,
         // while the missing quality score stays empty. The runway name gets an apostrophe in
         // front so that a spreadsheet reads it as text.
         aviation::LandingAnalysis a;
         a.RunwayIdent = "=1+1";
         e.LandingAnalysis = a;
       },
       ",,,,,,\"'=1+1\",0,0,0.0,\n"},
  };
  for (const auto& c : cases) {
    logbook::Entry e = flight();
    c.fill(e);
    std::string row;
    appendExtendedCSVRow(row, e);
    EXPECT_TRUE(row.ends_with(c.tail)) << c.name << ": " << row;
  }
}

}  // namespace
}  // namespace vorna::web
