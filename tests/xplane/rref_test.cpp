// The RREF byte layouts: requests as X-Plane reads them, answers as X-Plane sends them, and what
// the decoder makes of everything else.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "helpers.h"
#include "xplane/rref.h"

namespace vorna::xplane::testing {
namespace {

// Turns the encoder's result into the vector type that parseRequest and readInt32 take.
Bytes toBytes(const rref::Request& r) { return Bytes(r.begin(), r.end()); }

TEST(RrefRequest, LayoutIsPrologueFrequencyIndexAndPaddedPath) {
  auto req = toBytes(rref::encodeRequest(1, 45, "sim/flightmodel2/wing/flap1_deg[0]"));
  ASSERT_EQ(req.size(), 413u);
  const Bytes expectedHead = {'R', 'R', 'E', 'F', 0, 1, 0, 0, 0, 45, 0, 0, 0};
  EXPECT_EQ(Bytes(req.begin(), req.begin() + 13), expectedHead);
  auto s = parseRequest(req);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->path, "sim/flightmodel2/wing/flap1_deg[0]");
  // Checks every byte from the end of the path to the end of the datagram, so stale memory in the
  // padding would be noticed.
  for (std::size_t i = 13 + s->path.size(); i < req.size(); ++i) ASSERT_EQ(req[i], 0) << i;
}

TEST(RrefRequest, CancellationAndNegativeNumbersAreLittleEndianTwosComplement) {
  // Frequency 0 is how a subscription is cancelled, so it must be encoded like any other number.
  auto req = toBytes(rref::encodeRequest(0, -2, "x"));
  EXPECT_EQ(readInt32(req, 5), 0);
  EXPECT_EQ(Bytes(req.begin() + 9, req.begin() + 13), (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(RrefRequest, PathIsCutAt400Bytes) {
  std::string longPath(450, 'a');
  auto req = toBytes(rref::encodeRequest(1, 0, longPath));
  ASSERT_EQ(req.size(), 413u);
  // The last byte belongs to the path, which shows that no room is kept for a terminating NUL: a
  // path of 400 bytes or more fills the field.
  EXPECT_EQ(req.back(), 'a');
}

struct ClassifyCase {
  const char* name;
  Bytes datagram;
  rref::DatagramKind kind;
};

class RrefClassify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(RrefClassify, Kind) { EXPECT_EQ(rref::classify(GetParam().datagram), GetParam().kind); }

// Length is judged before content, so "RREF" alone is too short although its letters fit. Five
// matching bytes already make an answer, one with no records. The fifth byte decides between
// answer and request: a NUL there gives Other.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, RrefClassify,
    ::testing::Values(ClassifyCase{"empty", {}, rref::DatagramKind::TooShort},
                      ClassifyCase{"four_bytes", {'R', 'R', 'E', 'F'}, rref::DatagramKind::TooShort},
                      ClassifyCase{"header_only", {'R', 'R', 'E', 'F', ','}, rref::DatagramKind::Answer},
                      ClassifyCase{"rref_with_nul", {'R', 'R', 'E', 'F', 0, 1, 2, 3, 4}, rref::DatagramKind::Other},
                      ClassifyCase{"lower_case", {'r', 'r', 'e', 'f', ','}, rref::DatagramKind::Other},
                      ClassifyCase{"data_packet", {'D', 'A', 'T', 'A', '*', 0, 0, 0}, rref::DatagramKind::Other},
                      ClassifyCase{"beacon", {'B', 'E', 'C', 'N', 0, 1, 1}, rref::DatagramKind::Other}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RrefAnswer, ThreeRecordsAndFiveTrailingBytes) {
  Bytes d = rrefAnswer({{0, 47.5f}, {3, 12.25f}, {45, 20.0f}});
  d.insert(d.end(), {1, 2, 3, 4, 5});
  // The datagram has 34 bytes. Without the 5-byte header 29 remain, which make three records of 8
  // and 5 bytes left over; those are counted but do not spoil the records before them.
  ASSERT_EQ(d.size(), 5u + 8 * 3 + 5);
  rref::Values v;
  auto r = rref::applyAnswer(d, v);
  EXPECT_EQ(r.stored, 3u);
  EXPECT_EQ(r.trailing, 5u);
  EXPECT_EQ(v.Get(0), 47.5f);
  EXPECT_EQ(v.Get(3), 12.25f);
  EXPECT_EQ(v.Get(45), 20.0f);
  EXPECT_EQ(v.present.count(), 3u);
}

TEST(RrefAnswer, IndicesOutsideTheTableAreNotKept) {
  rref::Values v;
  // The table ends at index 45, so 46 is the first one outside. Bad indices are counted and
  // skipped, and the valid record after them is still stored.
  auto r = rref::applyAnswer(rrefAnswer({{-1, 1.0f}, {46, 2.0f}, {1 << 30, 3.0f}, {7, 4.0f}}), v);
  EXPECT_EQ(r.stored, 1u);
  EXPECT_EQ(r.unknown, 3u);
  EXPECT_EQ(v.present.count(), 1u);
  EXPECT_EQ(v.Get(7), 4.0f);
  EXPECT_EQ(v.Get(46), 0.0f);
  // Get() accepts indices outside the table and answers zero instead of reading out of bounds.
  EXPECT_EQ(v.Get(-1), 0.0f);
}

TEST(RrefAnswer, LaterRecordsWinAndValuesAreKeptBitForBit) {
  rref::Values v;
  // Both records are in one datagram and the second overwrites the first. NaN equals nothing, not
  // even itself, hence isnan.
  rref::applyAnswer(rrefAnswer({{5, 1.0f}, {5, std::numeric_limits<float>::quiet_NaN()}}), v);
  EXPECT_TRUE(std::isnan(v.Get(5)));
  rref::applyAnswer(rrefAnswer({{5, -0.0f}}), v);
  // Negative zero compares equal to zero, so only the sign bit can show that it was kept.
  EXPECT_TRUE(std::signbit(v.Get(5)));
}

TEST(RrefAnswer, NeverAskedIndexReadsZero) {
  rref::Values v;
  // A zero from Get() may be a real value or a missing one; Any() and `present` tell them apart.
  EXPECT_FALSE(v.Any());
  EXPECT_EQ(v.Get(12), 0.0f);
}

TEST(RrefAnswer, PrologueIsTheFirstFourBytes) {
  const Bytes d = {'D', 'A', 'T', 'A', '*', 9};
  // The fifth byte is left out, and the text is returned for datagrams that are not RREF answers
  // too.
  EXPECT_EQ(rref::prologue(d), "DATA");
}

}  // namespace
}  // namespace vorna::xplane::testing
