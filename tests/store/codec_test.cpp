// The payload codec: which JSON gets compressed, the byte format, and that every stored form
// reads back (or fails with a clear error, never a crash).
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "aviation/flight.h"
#include "store/codec/codec.h"

namespace vorna::store::codec {
namespace {

using Strings = std::vector<std::string>;

// A one-string list whose JSON is exactly `size` bytes: ["…"].
Strings listOfJSONSize(std::size_t size, bool repetitive) {
  // The brackets and quotes take 4 bytes, so a size of 256 gives 252 letters. The size must be at
  // least 4, or the unsigned subtraction wraps round.
  std::string s(size - 4, 'a');
  if (!repetitive) {
    // Random printable text (no quote or backslash) carries too much information per byte to fit,
    // with a frame header and code tables, into fewer bytes than it has.
    std::mt19937 rng(7);
    // The range starts just above the quote, 0x22, and the loop below draws again on a backslash.
    // Nothing then needs escaping, so the JSON keeps exactly the length asked for.
    std::uniform_int_distribution<int> pick(0x23, 0x7e);
    for (char& c : s) {
      do c = static_cast<char>(pick(rng));
      while (c == '\\');
    }
  }
  return {s};
}

// One length and kind of text, with the form Encode must choose for it.
struct SizeCase {
  std::size_t jsonSize;
  bool repetitive;
  bool compressed;
};

class EncodeThreshold : public ::testing::TestWithParam<SizeCase> {};

TEST_P(EncodeThreshold, CompressesOnlyWhenLongEnoughAndShorter) {
  const SizeCase c = GetParam();
  const Strings value = listOfJSONSize(c.jsonSize, c.repetitive);
  // Confirms the helper's arithmetic, as the cases at 255 and 256 mean nothing if the JSON is one
  // byte off.
  ASSERT_EQ(json::toJSON(value).size(), c.jsonSize);

  auto payload = Encode(value);
  ASSERT_TRUE(payload) << payload.error().Text();
  if (c.compressed) {
    // The cast matters where plain char is signed: a marker byte of 0x80 or more would otherwise
    // compare as negative.
    EXPECT_EQ(static_cast<unsigned char>(payload->front()), kCompressedMarker);
    EXPECT_LT(payload->size(), c.jsonSize);
  } else {
    // Plain payloads are the JSON itself, with no marker in front.
    EXPECT_EQ(*payload, json::toJSON(value));
  }
  Strings back;
  ASSERT_TRUE(decode(*payload, back));
  EXPECT_EQ(back, value);
}

// Length alone does not decide. The 300 random bytes stay plain because packing them saves
// nothing. At 5000 the same kind of text shrinks: its 91 possible characters carry about 6.5 bits
// each, and that saving outweighs the cost of the headers.
INSTANTIATE_TEST_SUITE_P(Sizes, EncodeThreshold,
                         ::testing::Values(SizeCase{255, true, false},  // below the threshold
                                           SizeCase{256, true, true},   // at it
                                           SizeCase{300, true, true}, SizeCase{300, false, false},  // does not shrink
                                           SizeCase{5000, false, true}, SizeCase{1 << 20, true, true}));

TEST(Encode, NumbersJSONCannotHoldBecomeNullAndReadBackAsZero) {
  std::vector<aviation::PhaseRecord> samples(2);
  // The two bad values sit in different records and fields, so each is checked by itself.
  samples[0].AltMSL = std::numeric_limits<double>::quiet_NaN();
  samples[1].Speed = std::numeric_limits<double>::infinity();
  auto payload = Encode(samples);
  ASSERT_TRUE(payload);
  std::vector<aviation::PhaseRecord> back;
  ASSERT_TRUE(decode(*payload, back));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].AltMSL, 0);
  EXPECT_EQ(back[1].Speed, 0);
}

// compressJSON output is checked for the marker here, so a bad-payload case cannot quietly be
// built on plain JSON.
std::string compressedOf(const std::string& json) {
  std::string p = compressJSON(json);
  EXPECT_EQ(static_cast<unsigned char>(p.front()), kCompressedMarker);
  return p;
}

// 100 copies of a 20-letter text make 2301 bytes of JSON, far over the 256-byte threshold and easy
// to shrink.
const std::string kLongJSON = json::toJSON(Strings(100, "the same words again"));

// Only the start of the error is compared, so the library's own wording after it may vary. An
// empty prefix accepts any error, but decoding must still fail.
struct BadPayload {
  const char* name;
  std::string payload;
  std::string errorPrefix;
};

class DecodeRejects : public ::testing::TestWithParam<BadPayload> {};

TEST_P(DecodeRejects, WithTheCodecsErrorAndNoCrash) {
  const BadPayload& c = GetParam();
  std::optional<Strings> dest;
  auto r = decode(c.payload, dest);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().substr(0, c.errorPrefix.size()), c.errorPrefix) << r.error().Text();
}

std::string corrupted(std::string p) {
  // Flips bits in eight bytes from the middle. The marker in front stays intact, so the damage
  // reaches the decompressor. The input must have at least 15 bytes, or the loop runs past its
  // end.
  for (std::size_t i = p.size() / 2; i < p.size() / 2 + 8; ++i) p[i] = static_cast<char>(p[i] ^ 0x5a);
  return p;
}

// The first byte decides the path. An unknown one is refused at once, the marker leads to the
// decompressor, and a bracket leads to the JSON reader, where the last two cases fail. Lengths are
// passed explicitly for the payloads with control or non-ASCII bytes.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeRejects,
    ::testing::Values(BadPayload{"prefix02", std::string("\x02[]", 3), "codec: unknown payload prefix 0x02"},
                      BadPayload{"prefixFF", std::string("\xff{}", 3), "codec: unknown payload prefix 0xff"},
                      BadPayload{"prefixLetter", "x[]", "codec: unknown payload prefix 0x78"},
                      BadPayload{"markerOnly", std::string("\x01", 1), "codec: zstd decode: "},
                      BadPayload{"notAFrame", std::string("\x01hello world", 12), "codec: zstd decode: "},
                      BadPayload{"corruptFrame", corrupted(compressedOf(kLongJSON)), "codec: zstd decode: "},
                      BadPayload{"truncatedFrame", compressedOf(kLongJSON).substr(0, 20), "codec: zstd decode: "},
                      BadPayload{"dataAfterFrame", compressedOf(kLongJSON) + "xx", "codec: zstd decode: "},
                      BadPayload{"numberWhereTextBelongs", "[1,2]", ""}, BadPayload{"brokenJSON", "[\"a\",", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Decode, TextWhereANumberBelongsFailsWithTheJSONError) {
  std::vector<aviation::PhaseRecord> dest;
  auto r = decode(R"([{"phase":"climb"}])", dest);
  ASSERT_FALSE(r);
  // The message has to name the field, so that a bad record can be traced to its cause.
  EXPECT_NE(r.error().Text().find("phase"), std::string::npos) << r.error().Text();
}

TEST(Decode, EmptyPayloadLeavesTheDestinationAlone) {
  Strings dest = {"kept"};
  // An empty payload is a success with nothing to read, so the caller's earlier value stays
  // instead of being cleared.
  ASSERT_TRUE(decode("", dest));
  EXPECT_EQ(dest, Strings{"kept"});
}

// Absent and empty are different states that must survive storage: null clears the optional, while
// [] gives a list that is present with no items.
TEST(Decode, NullLeavesAListAbsentAndAnEmptyListPresent) {
  std::optional<Strings> dest;
  ASSERT_TRUE(decode("null", dest));
  EXPECT_FALSE(dest.has_value());
  ASSERT_TRUE(decodeString("[]", dest));
  ASSERT_TRUE(dest.has_value());
  EXPECT_TRUE(dest->empty());
}

TEST(Decode, ReadsPlainJSONWithLeadingWhiteSpace) {
  Strings dest;
  // Blanks and line breaks before the JSON must not be taken for an unknown prefix.
  ASSERT_TRUE(decode(" \n[\"a\"]", dest));
  EXPECT_EQ(dest, Strings{"a"});
}

// A stored payload and whether reencode should replace it.
struct ReencodeCase {
  const char* name;
  std::string payload;
  bool changed;
};

class Reencoding : public ::testing::TestWithParam<ReencodeCase> {};

TEST_P(Reencoding, CompressesOnlyPlainPayloadsThatShrink) {
  const ReencodeCase& c = GetParam();
  auto r = reencode(c.payload);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->changed, c.changed);
  if (!c.changed) {
    // An unchanged payload comes back byte for byte, including one that is already compressed, so
    // running reencode again does no harm.
    EXPECT_EQ(r->payload, c.payload);
    return;
  }
  EXPECT_LT(r->payload.size(), c.payload.size());
  // The new bytes differ, so the two forms are compared by what they decode to.
  Strings before, after;
  ASSERT_TRUE(decode(c.payload, before));
  ASSERT_TRUE(decode(r->payload, after));
  EXPECT_EQ(after, before);
}

// Each refusal has its own cause: nothing to store, too short, already packed, or long enough but
// not shrinking. The one that changes is 951 bytes of repeated text.
INSTANTIATE_TEST_SUITE_P(
    Payloads, Reencoding,
    ::testing::Values(ReencodeCase{"empty", "", false}, ReencodeCase{"small", "[\"a\",\"b\"]", false},
                      ReencodeCase{"alreadyCompressed", compressedOf(kLongJSON), false},
                      ReencodeCase{"longPlain", json::toJSON(Strings(50, "abcdefghijklmnop")), true},
                      ReencodeCase{"incompressible", json::toJSON(listOfJSONSize(300, false)), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reencode, RejectsAnUnknownPrefix) {
  auto r = reencode(std::string("\x07[]", 3));
  ASSERT_FALSE(r);
  // An unknown prefix is an error here as well; it is not handed back as unchanged.
  EXPECT_EQ(r.error().Text(), "codec: unknown payload prefix 0x07");
}

// Damaged rows in a logbook file: flipped bytes, cut-off and grown payloads of both forms. Each
// must decode or fail cleanly (the sanitizers watch the reads), and whatever decodes must survive
// another encode and decode unchanged.
TEST(Decode, SurvivesRandomDamageToEitherForm) {
  std::vector<aviation::LandingPoint> trail(60);
  for (std::size_t i = 0; i < trail.size(); ++i) {
    trail[i].Latitude = 48.1 + 0.0001 * static_cast<double>(i);
    trail[i].VS = -700 + static_cast<double>(i);
    trail[i].OnGround = i > 40;
  }
  const std::string plain = json::toJSON(trail);
  const std::string packed = compressJSON(plain);
  ASSERT_EQ(static_cast<unsigned char>(packed.front()), kCompressedMarker);

  // A fixed seed, so a run that fails can be repeated.
  std::mt19937 rng(11);
  int decoded = 0;
  for (int round = 0; round < 3000; ++round) {
    // Even rounds damage the plain form and odd rounds the packed one, each on a fresh copy.
    std::string p = round % 2 == 0 ? plain : packed;
    // Between 1 and 4 edits, which may pile up on the same payload.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < edits; ++k) {
      switch (rng() % 3) {
        case 0:
          p[rng() % p.size()] = static_cast<char>(rng());
          break;
        case 1:
          // The new length runs from 1 to the current size, so this only cuts and never empties
          // the string. The edits that follow need that, as they take a remainder by its size.
          p.resize(1 + rng() % p.size());
          break;
        default:
          p.insert(rng() % p.size(), 1, static_cast<char>(rng()));
          break;
      }
    }
    // Optional, because damage may leave a payload that reads as null, and that must survive the
    // second pass as well.
    std::optional<std::vector<aviation::LandingPoint>> dest;
    // A clean failure is an accepted outcome. Only payloads that still decode go on to the second
    // encode and decode.
    if (!decode(p, dest)) continue;
    ++decoded;
    auto again = Encode(dest);
    ASSERT_TRUE(again);
    std::optional<std::vector<aviation::LandingPoint>> back;
    ASSERT_TRUE(decode(*again, back));
    ASSERT_EQ(back, dest);
  }
  // Without this the test would pass even if every round were refused and the comparison above
  // never ran.
  EXPECT_GT(decoded, 0);
}

// The JSON reader reads an unpacked payload where it lies: its padding follows the text in the
// same buffer, so nothing is copied again.
TEST(PayloadJSON, UnpackedTextIsFollowedByTheReadersPadding) {
  const std::string plain = json::toJSON(listOfJSONSize(4000, true));
  const std::string packed = compressJSON(plain);
  ASSERT_EQ(static_cast<unsigned char>(packed.front()), kCompressedMarker);
  std::string buffer;
  auto text = payloadJSON(packed, buffer);
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, plain);
  // The same address proves that the text is a view into the buffer and not a copy, so the buffer
  // must outlive it.
  EXPECT_EQ(text->data(), buffer.data());
  // The reader may look past the end of the text, so the buffer has to continue with the full
  // padding of blanks.
  EXPECT_EQ(buffer.substr(text->size()), std::string(json::kPadding, ' '));
}

TEST(Codec, SharedEncoderAndDecoderServeManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // One slot per thread. Each thread writes only its own, so the counters need no lock.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while threads start. The
    // failures vector is captured by reference and stays alive until they are joined.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 50; ++i) {
        // The text names its thread and turn, so data mixed up between threads would not compare
        // equal. Even the shortest list is over 700 bytes of JSON, long enough to be considered
        // for compression.
        Strings value(40 + i, "thread " + std::to_string(t) + " item " + std::to_string(i));
        auto p = Encode(value);
        Strings back;
        if (!p || !decode(*p, back) || back != value) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  // All threads must be joined before the counters are read.
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace vorna::store::codec
