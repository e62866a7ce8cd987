// The pages a download reads the logbook in: every flight of a filter exactly once, newest first,
// however the pages fall, with the details only when asked for.
#include <gtest/gtest.h>

#include "sample_flight.h"
#include "store/sqlite.h"
#include "support/process.h"

namespace vorna::store {
namespace {

using logbook::Entry;
using logbook::FlightFilter;
using testing::at;
using testing::sampleFlight;
using vorna::testing::TempDir;

class ExportPages : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SQLite::Open(tmp.Path() / "logbook.db");
    ASSERT_TRUE(opened) << opened.error().Text();
    db = std::move(*opened);
    // Three flights share a date, so only the id can order them; "x" is deleted.
    struct {
      const char* id;
      int day;
      const char* remarks;
    } flights[] = {{"a", 1, "first"},    {"b", 2, "50% done"}, {"c", 2, "same day"}, {"d", 2, "same day"},
                   {"e", 3, "50% done"}, {"x", 4, "deleted"},  {"f", 5, "last"}};
    for (const auto& f : flights) {
      Entry e = sampleFlight(at(2025, 3, f.day, 10, 0, 0), 3, 3);
      e.ID = f.id;
      e.Remarks = f.remarks;
      e.LandingAnalysis = aviation::LandingAnalysis{};
      e.LandingAnalysis->RunwayIdent = "27R";
      ASSERT_TRUE(db->Insert(e));
    }
    ASSERT_TRUE(db->MarkDeleted("x"));
  }
  void TearDown() override { (void)db->Close(); }

  // The ids of a whole filter read in pages of `limit`, as a download reads them.
  std::string readAll(const FlightFilter& f, int limit, bool detailed = false) {
    std::string ids, date, id;
    for (int pages = 0; pages < 20; ++pages) {
      auto page = db->ExportPage(f, date, id, limit, detailed);
      EXPECT_TRUE(page) << page.error().Text();
      if (!page || page->empty()) break;
      for (const Entry& e : *page) ids += e.ID;
      date = formatRFC3339Seconds(page->back().Date);
      id = page->back().ID;
    }
    return ids;
  }

  TempDir tmp;
  std::unique_ptr<SQLite> db;
};

TEST_F(ExportPages, EveryFlightOnceNewestFirstWhereverThePagesEnd) {
  for (int limit : {1, 2, 3, 6, 100}) {
    EXPECT_EQ(readAll({}, limit), "fedcba") << "pages of " << limit;
  }
}

TEST_F(ExportPages, TheFilterHoldsOnEveryPage) {
  EXPECT_EQ(readAll({.Search = "50%"}, 1), "eb");
  EXPECT_EQ(readAll({.Search = "same"}, 1), "dc");
  EXPECT_EQ(readAll({.FromDate = "2025-03-02", .ToDate = "2025-03-03"}, 2), "edcb");
  EXPECT_EQ(readAll({.Search = "deleted"}, 5), "");
}

TEST_F(ExportPages, DetailsOnlyWhenAskedAndNeverTheTrails) {
  for (bool detailed : {false, true}) {
    auto page = db->ExportPage({}, "", "", 1, detailed);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 1u);
    const Entry& e = page->front();
    EXPECT_EQ(e.ID, "f");
    EXPECT_EQ(e.Remarks, "last");
    EXPECT_EQ(e.Phases.has_value(), detailed);
    EXPECT_EQ(e.LandingAnalysis.has_value(), detailed);
    if (detailed) {
      EXPECT_EQ(e.LandingAnalysis->RunwayIdent, "27R");
    }
    EXPECT_FALSE(e.Telemetry);
    EXPECT_FALSE(e.LandingTrail);
    EXPECT_FALSE(e.SimBriefOFP);
  }
}

}  // namespace
}  // namespace vorna::store
