// How changed flights are split into upload chunks.

#include <gtest/gtest.h>

#include <vector>

#include "sync/messages.h"

namespace vorna::sync {
namespace {

// sizes holds the byte size of each flight, in store order.
struct ChunkCase {
  const char* name;
  std::vector<std::size_t> sizes;
  std::vector<std::size_t> expectedCounts;  // flights per chunk, in order
};

class ChunkTest : public ::testing::TestWithParam<ChunkCase> {};

// Each chunk is a half-open index range [begin, end), so the next one has to start at the previous
// end. Starting at 0 and finishing at sizes.size() then shows that no flight is lost or repeated;
// with no flights, no chunk is expected.
TEST_P(ChunkTest, CountAndByteLimits) {
  const auto& c = GetParam();
  auto chunks = chunkFlights(c.sizes, kChunkMaxFlights, kChunkMaxBytes);
  std::vector<std::size_t> counts;
  std::size_t next = 0;
  for (auto [begin, end] : chunks) {
    EXPECT_EQ(begin, next);  // contiguous, in store order
    counts.push_back(end - begin);
    next = end;
  }
  EXPECT_EQ(next, c.sizes.size());
  EXPECT_EQ(counts, c.expectedCounts);
}

constexpr std::size_t kMiB = 1024 * 1024;

// A chunk takes up to 25 flights and up to exactly 2 MiB: two flights of 1 MiB share one, but one
// more byte splits them. In that case the second flight still takes the 1-byte one along, giving
// {1, 2}. A 3 MiB flight is not dropped but gets a chunk to itself, and no empty chunk precedes it
// when it comes first.
INSTANTIATE_TEST_SUITE_P(Flights, ChunkTest,
                         ::testing::Values(ChunkCase{"None", {}, {}},
                                           ChunkCase{"TwentySixSmall", std::vector<std::size_t>(26, 3000), {25, 1}},
                                           ChunkCase{"FiftyExactly", std::vector<std::size_t>(50, 10), {25, 25}},
                                           ChunkCase{"ThreeOfOneMebibyte", {kMiB, kMiB, kMiB}, {2, 1}},
                                           ChunkCase{"OneByteOver", {kMiB, kMiB + 1, 1}, {1, 2}},
                                           ChunkCase{"OversizedTravelsAlone", {10, 3 * kMiB, 10}, {1, 1, 1}},
                                           ChunkCase{"OversizedFirst", {3 * kMiB, 10, 10}, {1, 2}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SyncRequestTest, ZeroValuesAfterUploadAreLeftOut) {
  SyncRequest req;
  req.DeviceID = "d";
  req.DownloadMaxBytes = 0;
  // An unset last_sync_at or upload is written as null, whereas the unset fields that would follow
  // protocol_version disappear.
  EXPECT_EQ(encodeSyncRequest(req), R"({"device_id":"d","last_sync_at":null,"upload":null,"protocol_version":2})");
  req.LastSyncAt = "2025-03-01T10:00:00Z";
  req.UploadSessionID = "s";
  req.UploadChunkIndex = 1;
  req.UploadChunkTotal = 2;
  req.DownloadCursor = SyncCursor{"2025-03-01T09:00:00.5Z", "id-9"};
  req.DownloadMaxBytes = kDownloadMaxBytes;
  // A callback that writes nothing still yields an empty array, distinct from the null of an unset
  // Upload.
  req.Upload = [](json::Writer&) {};
  EXPECT_EQ(
      encodeSyncRequest(req),
      R"({"device_id":"d","last_sync_at":"2025-03-01T10:00:00Z","upload":[],"protocol_version":2,)"
      R"("upload_session_id":"s","upload_chunk_index":1,"upload_chunk_total":2,)"
      R"("download_cursor":{"updated_at":"2025-03-01T09:00:00.5Z","last_id":"id-9"},"download_max_bytes":5242880})");
}

TEST(SyncResponseTest, MalformedAnswersAreErrors) {
  for (const char* text : {"", "null", "[]", "{\"uploaded\":\"x\"}", "{\"download\":[{\"id\":5}]}", "{} trailing"}) {
    EXPECT_FALSE(decodeSyncResponse(text).has_value()) << text;
  }
  // A null download and the unknown key "extra" must both be accepted.
  auto ok = decodeSyncResponse(R"({"uploaded":2,"failed_ids":["a"],"download":null,"deleted":["b"],)"
                               R"("sync_at":"t","tier":"fo","protocol_version":2,"has_more":true,)"
                               R"("download_cursor":{"updated_at":"u","last_id":"l"},"extra":{"x":[1]}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Uploaded, 2);
  EXPECT_EQ(ok->FailedIDs, std::vector<std::string>{"a"});
  EXPECT_EQ(ok->Deleted, std::vector<std::string>{"b"});
  EXPECT_TRUE(ok->HasMore);
  EXPECT_EQ(ok->DownloadCursor, (SyncCursor{"u", "l"}));
}

}  // namespace
}  // namespace vorna::sync
