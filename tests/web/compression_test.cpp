// Answers compressed for the browser: zstd when it is asked for, never the library's own slow
// brotli or gzip, and the same bytes as the plain answer once unpacked.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zstd.h>

#include <string>

#include "served.h"
#include "web/compression.h"
#include "web/embedded.h"

namespace vorna::web {
namespace {

TEST(AcceptEncoding, ZstdIsTakenOnlyWhenListedWithoutWeightZero) {
  struct {
    const char* header;
    bool takes;
  } cases[] = {
      {"gzip, deflate, br, zstd", true}, {"zstd", true},      {"ZSTD;q=0.5", true},
      {" br ,zstd ; q=1", true},         {"zstd;q=0", false}, {"zstd; q=0.000", false},
      {"gzip, deflate, br", false},      {"", false},         {"xzstd, zstdx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acceptsZstd(c.header), c.takes) << c.header;
}

std::string unpack(const std::string& frame) {
  const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return "not one zstd frame";
  std::string out(size, '\0');
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return ZSTD_getErrorName(n);
  out.resize(n);
  return out;
}

class Compression : public testing::ServedWeb {
 protected:
  // The raw answer, as sent: the client unpacks nothing.
  testing::Reply fetch(const std::string& path, const char* acceptEncoding) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_decompress(false);
    auto r = cli.Get(path, {{"Accept-Encoding", acceptEncoding}});
    if (!r) return {};
    return {r->status, r->body, r->headers};
  }
};

TEST_F(Compression, EachAnswerUnpacksToThePlainOneAndOnlyZstdIsEverUsed) {
  for (int i = 0; i < 40; ++i) {
    logbook::Entry e;
    e.ID = "flight-" + std::to_string(i);
    e.DepartureICAO = "EDDF";
    e.ArrivalICAO = "LOWW";
    e.AircraftType = "A20N";
    e.Date = *parseRFC3339("2025-03-07T10:00:00Z");
    e.DayLandings = 1;
    aviation::PhaseRecord a, b;
    a.PhaseName = b.PhaseName = "Taxi";
    a.Latitude = 50.03 + i * 0.01;
    a.Longitude = 8.57;
    b.Latitude = 48.11;
    b.Longitude = 16.57 + i * 0.01;
    e.Phases = std::vector{a, b};
    store->flights.push_back(e);
  }
  start();
  // Built answers, the kept overlay, static files compressed at build time, a small answer.
  for (const char* path : {"/logbook", "/settings", "/api/flights/paths", "/static/leaflet.js", "/api/live"}) {
    SCOPED_TRACE(path);
    const auto plain = fetch(path, "identity");
    ASSERT_EQ(plain.status, 200);
    EXPECT_EQ(plain.Header("Content-Encoding"), "");

    const auto packed = fetch(path, "gzip, deflate, br, zstd");
    ASSERT_EQ(packed.status, 200);
    EXPECT_EQ(packed.Header("Content-Type"), plain.Header("Content-Type"));
    if (plain.body.size() >= kMinCompressedBody) {
      EXPECT_EQ(packed.Header("Content-Encoding"), "zstd");
      EXPECT_LT(packed.body.size(), plain.body.size());
      EXPECT_EQ(unpack(packed.body), plain.body);
    } else {
      EXPECT_EQ(packed.body, plain.body);
    }

    // Without zstd the answer goes out as it is: no brotli or gzip from the library.
    for (const char* other : {"gzip, deflate, br", "br", "zstd;q=0"}) {
      const auto r = fetch(path, other);
      EXPECT_EQ(r.Header("Content-Encoding"), "") << other;
      EXPECT_EQ(r.body, plain.body) << other;
    }
  }
  // The live answer is small: not worth a frame.
  EXPECT_LT(fetch("/api/live", "identity").body.size(), kMinCompressedBody);
}

TEST_F(Compression, RefusalsKeepTheirText) {
  start();
  const auto r = fetch("/api/no-such-thing", "zstd");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
}

TEST(EmbeddedFiles, ScriptsAndStylesCarryTheirCompressedFormAndFontsDoNot) {
  for (const char* name : {"static/leaflet.js", "static/leaflet.css"}) {
    auto plain = embeddedFile(name);
    auto packed = embeddedZstd(name);
    ASSERT_TRUE(plain && packed) << name;
    EXPECT_EQ(unpack(std::string(*packed)), std::string(*plain)) << name;
  }
  EXPECT_FALSE(embeddedZstd("static/fonts/IBMPlexSans-Regular.woff2"));
  EXPECT_FALSE(embeddedZstd("templates/map.html"));
}

}  // namespace
}  // namespace vorna::web
