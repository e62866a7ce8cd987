// The logbook's downloads over real loopback HTTP: every flight of any logbook in the CSV, the
// extended CSV, and tracks for one flight or a view, with their refusals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes.h"
#include "served.h"
#include "web/export_csv.h"
#include "web/flight_view.h"

namespace vorna::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Reply;

class Exports : public testing::ServedWeb {
 protected:
  // Flights with distinct dates and numbered remarks, in the order the logbook lists them.
  void fill(std::size_t count) {
    const Instant first = *parseRFC3339("2020-01-01T08:00:00Z");
    for (std::size_t i = 0; i < count; ++i) {
      logbook::Entry e;
      e.ID = "f" + std::to_string(i);
      e.Date = first - std::chrono::hours(i);
      e.DepartureICAO = "EDDF";
      e.ArrivalICAO = "EGLL";
      e.Remarks = "flight " + std::to_string(i);
      store->flights.push_back(std::move(e));
    }
  }
  void startPaged(int pageSize) {
    ServerConfig cfg = config();
    cfg.ExportPageSize = pageSize;
    start(cfg);
  }
  std::string expectedCSV() const {
    std::string csv = kCSVHeader;
    for (const auto& e : store->flights) appendCSVRow(csv, e);
    return csv;
  }
};

TEST_F(Exports, CSVHoldsEveryFlightWhateverThePages) {
  // The export used to stop at 10,000 flights; pages that end exactly at the last flight, and a
  // last page partly filled, must neither lose nor repeat one.
  startPaged(7);
  for (std::size_t flights : {0, 14, 15, 10'004}) {
    store->flights.clear();
    fill(flights);
    Reply r = get("/export/csv");
    EXPECT_EQ(r.status, 200) << flights;
    EXPECT_EQ(r.Header("Content-Type"), "text/csv") << flights;
    EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=vornalog-logbook.csv");
    EXPECT_EQ(r.body, expectedCSV()) << flights << " flights";
  }
}

TEST_F(Exports, ExtendedCSVAddsTimesAndLandingToEveryRow) {
  fill(3);
  aviation::LandingAnalysis a;
  a.RunwayIdent = "@27R";
  a.TouchdownDistM = 370;
  store->flights[1].LandingAnalysis = a;
  store->flights[1].TaxiOutTime = 0.2;
  startPaged(2);
  Reply r = get("/export/csv?form=extended");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=vornalog-logbook-extended.csv");
  std::string want = extendedCSVHeader();
  for (const auto& e : store->flights) appendExtendedCSVRow(want, e);
  EXPECT_EQ(r.body, want);
  EXPECT_THAT(r.body, HasSubstr(",07:00,,,,0.20,\"'@27R\",0,370,0.0,\n"));

  EXPECT_EQ(get("/export/csv?form=fancy").status, 400);
}

TEST_F(Exports, TrackOfOneFlight) {
  fill(1);
  store->flights[0].Telemetry = {{aviation::PhaseRecord{
      .PhaseName = "Climb", .Timestamp = store->flights[0].Date, .AltMSL = 1000, .Latitude = 50, .Longitude = 8}}};
  start();
  struct {
    const char* path;
    const char* type;
    const char* file;
    const char* marker;
  } cases[] = {
      {"/export/gpx?id=f0", "application/gpx+xml", "vornalog-EDDF-EGLL-2020-01-01.gpx", "<trkpt lat=\"50\" lon=\"8\">"},
      {"/export/kml?id=%20f0%20", "application/vnd.google-earth.kml+xml", "vornalog-EDDF-EGLL-2020-01-01.kml",
       "<coordinates>8,50,304.8</coordinates>"},
  };
  for (const auto& c : cases) {
    Reply r = get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_EQ(r.Header("Content-Type"), c.type) << c.path;
    EXPECT_EQ(r.Header("Content-Disposition"), std::string("attachment; filename=") + c.file) << c.path;
    EXPECT_THAT(r.body, HasSubstr(c.marker)) << c.path;
  }
}

TEST_F(Exports, TracksOfAViewOneAfterTheOther) {
  fill(5);
  startPaged(2);
  for (const char* path : {"/export/gpx", "/export/gpx?q=EDDF&sort=date&dir=asc&page=3"}) {
    Reply r = get(path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.Header("Content-Disposition"), "attachment; filename=vornalog-flights.gpx");
    std::size_t tracks = 0;
    for (std::size_t at = r.body.find("<trk>"); at != std::string::npos; at = r.body.find("<trk>", at + 1)) ++tracks;
    EXPECT_EQ(tracks, 5u) << path;
    EXPECT_TRUE(r.body.ends_with("</gpx>\n")) << path;
  }
  Reply kml = get("/export/kml?rules=IFR");
  EXPECT_EQ(kml.status, 200);
  EXPECT_TRUE(kml.body.ends_with("</Document>\n</kml>\n"));
}

TEST_F(Exports, BadRequestsAndFailures) {
  fill(2);
  start();
  // A flight link that names nothing gets the product's 404 page, as the flight page's do.
  for (const char* path : {"/export/gpx?id=unknown", "/export/kml?id=", "/export/kml?id=%20%20"}) {
    Reply r = get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_THAT(r.body, HasSubstr("id=\"back-to-logbook\"")) << path;
  }
  // A filter the logbook page would not understand is refused rather than widened.
  for (const char* path : {"/export/gpx?from=2025-13-01", "/export/csv?light=dusk", "/export/kml?rules=XFR"}) {
    Reply r = get(path);
    EXPECT_EQ(r.status, 400) << path;
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << path;
  }
}

TEST_F(Exports, AStoreFailureNeverLooksLikeAFinishedFile) {
  fill(3);
  store->failGet = true;
  start();
  // The list is read before the answer begins: a plain error.
  EXPECT_EQ(get("/export/gpx?id=f0").status, 500);
  // Once the download runs, a failing read breaks it off instead of closing the document.
  Reply r = get("/export/gpx");
  EXPECT_EQ(r.status, 0) << r.body;
  store->failGet = false;
  store->failList = true;
  EXPECT_EQ(get("/export/kml").status, 500);
  EXPECT_EQ(get("/export/csv?form=extended").status, 500);
}

}  // namespace
}  // namespace vorna::web
