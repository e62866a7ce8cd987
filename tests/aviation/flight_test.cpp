#include "aviation/flight.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorna::aviation {
namespace {

class SegmentSliceTest : public ::testing::Test {
 protected:
  SegmentSliceTest() {
    for (int i = 0; i < 10; ++i) {
      LandingPoint p;
      p.AltAGL = i;  // marks the index
      trail.push_back(p);
    }
  }

  // First and last index of a slice, read from the marker.
  static std::pair<int, int> bounds(std::span<const LandingPoint> s) {
    if (s.empty()) return {-1, -1};
    return {static_cast<int>(s.front().AltAGL), static_cast<int>(s.back().AltAGL)};
  }

  std::vector<LandingPoint> trail;
};

TEST_F(SegmentSliceTest, LastSegmentIsTheHighestEvent) {
  const std::vector<TrailSegment> segs = {
      {"approach", 0, 0, 3}, {"landing_rollout", 0, 3, 5}, {"approach", 1, 5, 8}, {"tg_takeoff", 0, 8, 10}};
  EXPECT_EQ(bounds(lastSegmentSlice(segs, trail, "approach")), std::make_pair(5, 7));
  EXPECT_EQ(bounds(segmentSlice(segs, trail, "approach", 0)), std::make_pair(0, 2));
  EXPECT_EQ(bounds(lastSegmentSlice(segs, trail, "departure_takeoff")), std::make_pair(-1, -1));
  // The slice is a view into the trail, not a copy.
  EXPECT_EQ(segmentSlice(segs, trail, "approach", 1).data(), trail.data() + 5);
}

TEST_F(SegmentSliceTest, SegmentsThatDoNotFitArePassedOver) {
  const std::vector<TrailSegment> segs = {{"approach", 1, 5, 11},   // ends beyond the trail
                                          {"approach", 1, -1, 4},   // starts before it
                                          {"approach", 1, 6, 6},    // empty
                                          {"approach", 1, 7, 5},    // reversed
                                          {"approach", 1, 2, 10}};  // the first that fits
  EXPECT_EQ(bounds(segmentSlice(segs, trail, "approach", 1)), std::make_pair(2, 9));
}

TEST_F(SegmentSliceTest, HighestEventWithoutAFittingSegmentGivesNothing) {
  const std::vector<TrailSegment> segs = {{"approach", 0, 0, 3}, {"approach", 1, 5, 42}};
  EXPECT_TRUE(lastSegmentSlice(segs, trail, "approach").empty());
}

}  // namespace
}  // namespace vorna::aviation
