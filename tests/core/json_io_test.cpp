/*
 * Checks the JSON writer and reader: the text of numbers and strings, records described by a
 * member table, and the exact error for bad input. The Sample record and its table carry most of
 * the reading tests. Documents can be read by simdjson or by a byte-at-a-time reader, and the byte
 * reader's answer is the reference. The later tests read the same text through each reader alone
 * and through the combined entry point, then compare errors and the records written back as JSON.
 */
#include "core/json_io.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>

namespace vorna::json {
namespace {

std::string numberText(double v) {
  std::string out;
  Writer w(out);
  w.Number(v);
  return out;
}

struct NumberCase {
  double value;
  std::string text;
};

class NumberTextTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTextTest, ShortestForm) { EXPECT_EQ(numberText(GetParam().value), GetParam().text); }

// Plain notation runs from 1e-6 up to, but not including, 1e21; outside that range an exponent is
// used. JSON has no NaN or infinity, so they become null. The literal 9007199254740993.0 lies
// between two doubles and is already rounded to ...992 before the writer sees it.
INSTANTIATE_TEST_SUITE_P(Table, NumberTextTest,
                         ::testing::Values(NumberCase{0, "0"}, NumberCase{-0.0, "-0"}, NumberCase{2, "2"},
                                           NumberCase{-700.5, "-700.5"}, NumberCase{0.1, "0.1"},
                                           NumberCase{0.3 - 0.1, "0.19999999999999998"}, NumberCase{123456, "123456"},
                                           NumberCase{100000, "100000"}, NumberCase{47.1234567, "47.1234567"},
                                           NumberCase{-122.3088165, "-122.3088165"}, NumberCase{1e-6, "0.000001"},
                                           NumberCase{1.5e-7, "1.5e-7"}, NumberCase{1e20, "100000000000000000000"},
                                           NumberCase{1e21, "1e+21"}, NumberCase{5e-324, "5e-324"},
                                           NumberCase{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                                           NumberCase{9007199254740993.0, "9007199254740992"},
                                           NumberCase{std::nan(""), "null"},
                                           NumberCase{std::numeric_limits<double>::infinity(), "null"},
                                           NumberCase{-std::numeric_limits<double>::infinity(), "null"}));

// The writer's own shortcut for rounded values must agree with the general shortest-form
// algorithm of the standard library, and every text must read back to the same bits.
TEST(NumberText, MatchesStandardShortestAndReadsBackExactly) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> mag(-8, 22);
  std::uniform_int_distribution<int> decimals(0, 9);
  for (int i = 0; i < 4000; ++i) {
    double v;
    // Three sources in turn: arbitrary bit patterns, magnitudes from 1e-8 to 1e22 that straddle
    // both limits of plain notation, and values rounded to 0 to 9 decimals, which are the kind the
    // writer's shortcut is for.
    switch (i % 3) {
      case 0:
        v = std::bit_cast<double>(rng());
        break;
      case 1:
        v = std::pow(10.0, mag(rng)) * (rng() % 2 ? 1 : -1);
        break;
      default: {
        const double scale = std::pow(10.0, decimals(rng));
        v = std::round(std::pow(10.0, mag(rng) / 3) * scale) / scale;
      }
    }
    // Random bits can form NaN or an infinity, which are written as null and cannot be read back
    // as a number.
    if (!std::isfinite(v)) continue;
    const std::string text = numberText(v);
    double back = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(res.ec, std::errc{}) << text;
    // The whole text must be consumed; otherwise a valid number followed by stray characters would
    // pass.
    ASSERT_EQ(res.ptr, text.data() + text.size()) << text;
    // Comparing bits rather than values tells -0 from 0, which compare equal as doubles.
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << text;

    // In plain notation the result must be exactly the standard library's shortest form.
    if (std::fabs(v) >= 1e-6 && std::fabs(v) < 1e21) {
      std::array<char, 64> ref{};
      const auto r = std::to_chars(ref.data(), ref.data() + ref.size(), v, std::chars_format::fixed);
      ASSERT_EQ(text, std::string_view(ref.data(), r.ptr));
    }
  }
}

struct StringCase {
  std::string in;
  std::string json;
};

class StringTextTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringTextTest, EscapedAndReadBack) {
  std::string out;
  appendString(out, GetParam().in);
  EXPECT_EQ(out, GetParam().json);
  Reader r(out);
  const std::string back = r.String();
  r.Finish();
  ASSERT_TRUE(r.Ok()) << r.Error();
  // Broken UTF-8 comes back as U+FFFD; everything else exactly.
  if (GetParam().json.find("\xEF\xBF\xBD") == std::string::npos) {
    EXPECT_EQ(back, GetParam().in);
  }
}

// Each byte that is not part of valid UTF-8 becomes its own U+FFFD, so a three-byte surrogate
// gives three of them. The NUL case passes its length of 6, since a plain literal would end at the
// NUL. "bad\xff" and "end" are separate literals because the e would otherwise be read as another
// hex digit.
INSTANTIATE_TEST_SUITE_P(Table, StringTextTest,
                         ::testing::Values(StringCase{"", "\"\""}, StringCase{"B738", "\"B738\""},
                                           StringCase{"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
                                           StringCase{"a\nb\tc\r\b\f", "\"a\\nb\\tc\\r\\b\\f\""},
                                           StringCase{std::string("nul\0x\x1f", 6), "\"nul\\u0000x\\u001f\""},
                                           StringCase{"Zürich — 東京 ✈️", "\"Zürich — 東京 ✈️\""},
                                           StringCase{"<a&b>", "\"<a&b>\""},
                                           StringCase{"bad\xff"
                                                      "end",
                                                      "\"bad\xEF\xBF\xBD"
                                                      "end\""},
                                           StringCase{"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
                                           StringCase{"surrogate\xED\xA0\x80",
                                                      "\"surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}));

struct DecodeCase {
  std::string json;
  std::string text;
};

class StringDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(StringDecodeTest, Decoded) {
  Reader r(GetParam().json);
  EXPECT_EQ(r.String(), GetParam().text);
  EXPECT_TRUE(r.Ok()) << r.Error();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StringDecodeTest,
    ::testing::Values(DecodeCase{R"("\u00fc\/")", "ü/"}, DecodeCase{R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
                      DecodeCase{R"("\ud83dx")", "\xEF\xBF\xBDx"}, DecodeCase{R"("\ude00")", "\xEF\xBF\xBD"},
                      DecodeCase{"\"raw\xC3\xA9\"", "raw\xC3\xA9"}, DecodeCase{"\"raw\xE9\"", "raw\xEF\xBF\xBD"}));

struct Sample {
  std::int64_t Count = 0;
  double Value = 0;
  bool Flag = false;
  std::string Name;
  Instant At{};
  // Kept optional so that a missing list, written as null, stays distinct from an empty one,
  // written as []. Extra has no such distinction and is left out when empty.
  std::optional<std::vector<std::int64_t>> List;
  std::vector<double> Extra;
  // Holds JSON text as it stands, so spacing and digits such as 2.50 survive a round trip.
  RawJSON Doc;
};

// The order here is the order of writing; reading accepts the members in any order. The two
// memberOmitEmpty entries vanish from the output when their value is empty.
constexpr std::array kSampleFields = {
    member<&Sample::Count>("count"),
    member<&Sample::Value>("value"),
    member<&Sample::Flag>("flag"),
    member<&Sample::Name>("name"),
    member<&Sample::At>("at"),
    member<&Sample::List>("list"),
    memberOmitEmpty<&Sample::Extra>("extra"),
    memberOmitEmpty<&Sample::Doc>("doc"),
};

// Writing and reading share one table, so a member added there takes part in both directions.
void writeValue(Writer& w, const Sample& s) { writeObject<Sample>(w, s, kSampleFields); }
void readValue(Reader& r, Sample& s) { readObject<Sample>(r, s, kSampleFields); }

TEST(RecordTable, WritesInTableOrderWithOmissions) {
  Sample s;
  EXPECT_EQ(toJSON(s), R"({"count":0,"value":0,"flag":false,"name":"","at":"0001-01-01T00:00:00Z","list":null})");
  s.List.emplace();
  s.Extra = {1.5};
  s.Doc.text = R"({"b": [1, 2.50]})";
  EXPECT_EQ(toJSON(s), R"({"count":0,"value":0,"flag":false,"name":"","at":"0001-01-01T00:00:00Z",)"
                       R"("list":[],"extra":[1.5],"doc":{"b": [1, 2.50]}})");
}

// Unknown members are skipped whatever their depth, and a null leaves the member at its default,
// so value stays 0. The time 10:00:00.5 at +01:00 comes back as 09:00:00.5Z.
TEST(RecordTable, ReadsInAnyOrderSkippingUnknownAndNull) {
  auto s = fromJSON<Sample>(R"( { "name" : "x", "unknown": {"deep": [1, {"a": null}]}, "count": 7, "value": null,)"
                            R"( "list": [3, 4], "doc": {"raw": 2.50}, "at": "2024-05-01T10:00:00.5+01:00" } )");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->Count, 7);
  EXPECT_EQ(s->Value, 0);
  EXPECT_EQ(s->Name, "x");
  EXPECT_EQ(s->List, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(s->Doc.text, R"({"raw": 2.50})");
  EXPECT_EQ(formatRFC3339(s->At), "2024-05-01T09:00:00.5Z");
}

TEST(RecordTable, NullListIsAbsentAndEmptyListIsEmpty) {
  auto absent = fromJSON<Sample>(R"({"list":null})");
  auto empty = fromJSON<Sample>(R"({"list":[]})");
  ASSERT_TRUE(absent && empty);
  EXPECT_FALSE(absent->List.has_value());
  ASSERT_TRUE(empty->List.has_value());
  EXPECT_TRUE(empty->List->empty());
}

// Text that is not JSON cannot be copied in raw without spoiling the whole document, so it is
// written as a JSON string. Reading back therefore gives that string with its quotes, not the
// original text.
TEST(RecordTable, InvalidRawDocumentIsKeptAsText) {
  Sample s;
  s.Doc.text = "{not json";
  const std::string text = toJSON(s);
  EXPECT_TRUE(isValid(text)) << text;
  auto back = fromJSON<Sample>(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Doc.text, R"("{not json")");
}

struct BadCase {
  std::string json;
  std::string error;
};

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, ClearError) {
  auto s = fromJSON<Sample>(GetParam().json);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message, GetParam().error);
  EXPECT_TRUE(s.error().Is(ErrorKind::Invalid));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInputTest,
    ::testing::Values(
        BadCase{"", "expected an object, found the end of the input at offset 0"},
        BadCase{"[]", "expected an object, found an array at offset 0"},
        BadCase{R"({"count": "7"})", R"(member "count": expected a whole number, found a string at offset 10)"},
        BadCase{R"({"count": 1.5})", R"(member "count": expected a whole number at offset 10)"},
        BadCase{R"({"count": 9223372036854775808})", R"(member "count": whole number out of range at offset 10)"},
        BadCase{R"({"value": 1e400})", R"(member "value": number out of range at offset 10)"},
        BadCase{R"({"value": NaN})", R"(member "value": expected a number, found invalid character 'N' at offset 10)"},
        BadCase{R"({"value": -Infinity})", R"(member "value": invalid number at offset 11)"},
        BadCase{R"({"value": 01})", R"(expected ',' or '}' at offset 11)"},
        BadCase{R"({"flag": 1})", R"(member "flag": expected true or false, found a number at offset 9)"},
        BadCase{R"({"at": "yesterday"})", R"(member "at": parse time "yesterday": not an RFC 3339 time at offset 7)"},
        BadCase{R"({"list": [1, "2"]})", R"(member "list": expected a whole number, found a string at offset 13)"},
        BadCase{R"({"list": [1,]})",
                R"(member "list": expected a whole number, found invalid character ']' at offset 12)"},
        BadCase{R"({"name": "a)", R"(member "name": unterminated string at offset 11)"},
        BadCase{"{\"name\": \"a\nb\"}", "member \"name\": control character in string at offset 11"},
        BadCase{R"({"name": "\x"})", R"(member "name": invalid escape in string at offset 11)"},
        BadCase{R"({"name": "\u12"})", R"(member "name": invalid \u escape at offset 12)"},
        BadCase{R"({"count": 1,})", R"(expected a member name at offset 12)"},
        BadCase{R"({"na\u006de": 5})", R"(member "name": expected a string, found a number at offset 14)"},
        BadCase{R"({"count" 1})", R"(member "count": expected ':' at offset 9)"},
        BadCase{R"({"count": 1} x)", R"(unexpected text after the value at offset 13)"},
        BadCase{R"({"unknown": [[[[)",
                R"(member "unknown": expected a value, found the end of the input at offset 16)"}));

TEST(BadInput, DeepNestingIsAnErrorNotACrash) {
  // One level past the limit checks the boundary; a million levels would exhaust the stack of a
  // reader that recursed without a limit.
  for (const std::size_t depth : {std::size_t{Reader::kMaxDepth + 1}, std::size_t{1000000}}) {
    const std::string doc = R"({"unknown":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
    auto s = fromJSON<Sample>(doc);
    ASSERT_FALSE(s.has_value());
    EXPECT_NE(s.error().message.find("nesting too deep"), std::string::npos) << s.error().message;
  }
  // The enclosing object counts as a level too, so kMaxDepth - 1 arrays inside it reach the limit
  // exactly and are still accepted.
  const std::string ok = R"({"unknown":)" + std::string(Reader::kMaxDepth - 1, '[') +
                         std::string(Reader::kMaxDepth - 1, ']') + "}";
  EXPECT_TRUE(fromJSON<Sample>(ok).has_value());
}

// Underflow and overflow differ: 1e-400 becomes 0, while 1e400 is an out-of-range error.
TEST(BadInput, TinyNumbersReadAsZeroRatherThanFailing) {
  auto s = fromJSON<Sample>(R"({"value": 1e-400})");
  ASSERT_TRUE(s.has_value()) << s.error().message;
  EXPECT_EQ(s->Value, 0);
}

// Through simdjson alone: nothing when it handed the document over.
template <typename T>
std::optional<T> readBySimdjson(std::string_view text) {
  // Filled by the callback during the read, but returned only when simdjson took the document; a
  // partly read value is thrown away.
  T value{};
  auto read = [&](Reader& r) { readValue(r, value); };
  using Read = decltype(read);
  // The callable is passed as an untyped pointer together with a function that casts it back to
  // its real type. Read must therefore name exactly the type of read, and read must outlive the
  // call.
  const bool taken = detail::readFast(text, false, detail::erased(read),
                                      [](void* f, Reader& r) { (*static_cast<Read*>(f))(r); });
  if (!taken) return std::nullopt;
  return value;
}

// The byte-at-a-time reader alone: the answer, or the error text, every document must get.
std::string readByBytes(std::string_view text, Sample& into) {
  Reader r(text);
  readValue(r, into);
  // Catches text left over after the value, as in {"count": 1} x. Whatever was filled in before an
  // error stays in into, so callers can compare that as well.
  r.Finish();
  return r.Ok() ? "" : r.Error();
}

// Goes through the combined entry point, which chooses the reader. into is captured by reference,
// so its contents can be inspected after a failed read too.
std::string readAsProduct(std::string_view text, Sample& into) {
  auto read = readDocument(text, [&](Reader& r) { readValue(r, into); });
  return read ? "" : read.error().message;
}

struct HandOverCase {
  std::string json;
  bool taken;  // simdjson reads it itself; otherwise the byte reader answers
};

class SimdjsonTest : public ::testing::TestWithParam<HandOverCase> {};

// Whichever reader answers, the answer is the byte reader's: the same record, or the same error.
TEST_P(SimdjsonTest, TakesOrHandsOverWithTheSameAnswer) {
  const std::string& json = GetParam().json;
  Sample bytes, product;
  const std::string expected = readByBytes(json, bytes);
  EXPECT_EQ(readAsProduct(json, product), expected);
  EXPECT_EQ(toJSON(product), toJSON(bytes));
  // A separate run shows which reader did the work, since the combined result does not tell.
  // expected is printed on a mismatch because it explains why a document might have been refused.
  const auto fast = readBySimdjson<Sample>(json);
  EXPECT_EQ(fast.has_value(), GetParam().taken) << expected;
  if (fast) {
    EXPECT_EQ(toJSON(*fast), toJSON(bytes));
  }
}

// A document that is handed over need not be an error: broken UTF-8 and lone surrogates are
// refused by simdjson but read by the byte reader with U+FFFD in their place. Raw text is checked
// for syntax without converting its numbers, so 1e400 passes inside doc but not as value. In the
// two nesting cases the outer object adds one level, so kMaxDepth arrays are too deep and
// kMaxDepth - 1 are not.
INSTANTIATE_TEST_SUITE_P(
    Table, SimdjsonTest,
    ::testing::Values(
        HandOverCase{R"({"count":7,"value":-0.25,"flag":true,"name":"B738","at":"2024-05-01T10:00:00.5+01:00",)"
                     R"("list":[3,4],"extra":[1e-7,2.5E+3,-0],"doc":{"raw": [1, 2.50]}})",
                     true},
        HandOverCase{R"( { "name" : "x", "unknown": {"deep": [1, {"a": null}, "s\"", true]}, "value": null } )", true},
        HandOverCase{R"({"na\u006de":"\u00fc\/\ud83d\ude00\n","count":1,"count":2})", true},
        HandOverCase{R"({"list":null,"extra":[],"doc":null,"at":null,"flag":null,"count":null})", true},
        HandOverCase{R"({"doc":"text","value":123456789012345678901234567890})", true},
        HandOverCase{R"({"value":1.7976931348623157e308,"count":-9223372036854775808})", true},
        HandOverCase{R"({"list":[]})", true},
        // Text simdjson will not take: the byte reader keeps its own reading of it.
        HandOverCase{"{\"name\":\"bad\xff\"}", false}, HandOverCase{R"({"name":"\ud800 alone"})", false},
        HandOverCase{R"({"name":"\ude00"})", false}, HandOverCase{R"({"count":9223372036854775808})", false},
        HandOverCase{R"({"count":1.0})", false}, HandOverCase{R"({"value":1e400})", false},
        HandOverCase{R"({"value":"1"})", false}, HandOverCase{R"({"at":"yesterday"})", false},
        HandOverCase{R"({"list":[1,]})", false}, HandOverCase{R"({"count":1,})", false},
        HandOverCase{R"({"count":1 "value":2})", false}, HandOverCase{R"({"count":1} x)", false},
        HandOverCase{R"({"count":1}})", false}, HandOverCase{R"({"count":1)", false},
        HandOverCase{"{\"name\":\"a\tb\"}", false}, HandOverCase{R"("just text")", false}, HandOverCase{"7", false},
        HandOverCase{"", false}, HandOverCase{"  ", false},
        // Values simdjson only steps over, or hands out as text, still follow the rules.
        HandOverCase{R"({"unknown":[1,,2],"count":1})", false}, HandOverCase{R"({"unknown":01,"count":1})", false},
        HandOverCase{R"({"unknown":tru,"count":1})", false}, HandOverCase{R"({"unknown":"\x","count":1})", false},
        HandOverCase{R"({"unknown":{"a" 1},"count":1})", false}, HandOverCase{R"({"unknown":[1,2},"count":1})", false},
        HandOverCase{R"({"doc":{"a":1,},"count":1})", false}, HandOverCase{R"({"doc":[1e400],"count":1})", true},
        HandOverCase{R"({"unknown":)" + std::string(Reader::kMaxDepth, '[') + std::string(Reader::kMaxDepth, ']') + "}",
                     false},
        HandOverCase{
            R"({"unknown":)" + std::string(Reader::kMaxDepth - 1, '[') + std::string(Reader::kMaxDepth - 1, ']') + "}",
            true}));

// Random damage to a document: every variant gets exactly the byte reader's answer, down to what
// a failed read leaves filled in.
TEST(Simdjson, DamagedDocumentsGetTheByteReadersAnswer) {
  const std::string original =
      R"({"count":12,"value":-3.25e-2,"flag":false,"name":"Z\u00fcrich \"Kloten\"","at":"2024-05-01T10:00:00Z",)"
      R"("unknown":{"deep":[1,{"a":null},"s",true,-0.5]},"list":[1,2,3,-4],"extra":[0.5,1e3],)"
      R"("doc":{"b":[1,2.50,"x"],"c":null}})";
  // Mostly characters with a meaning in JSON, so that an edit tends to disturb the structure, plus
  // a control character and two bytes that can break the UTF-8.
  const std::string alphabet = "{}[],:\"\\ -+.eE0123456789ntfrul\x01\xc3\xff";
  std::mt19937 rng(24);
  int taken = 0, refused = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = original;
    // Between one and three edits, each of which deletes, inserts or replaces one character.
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits; ++k) {
      // The position may be one past the end. Inserting there appends, while deleting and
      // replacing must skip it because there is no character to change.
      const std::size_t at = rng() % (text.size() + 1);
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    Sample bytes, product;
    const std::string expected = readByBytes(text, bytes);
    ASSERT_EQ(readAsProduct(text, product), expected) << text;
    // Compared for failed reads as well: the members filled in before the error must match those
    // the byte reader leaves behind.
    ASSERT_EQ(toJSON(product), toJSON(bytes)) << text;
    const auto fast = readBySimdjson<Sample>(text);
    if (fast) {
      // simdjson may refuse too much, since the byte reader then answers, but it must not accept
      // anything the byte reader rejects.
      ASSERT_EQ(expected, "") << "simdjson took a document the rules refuse: " << text;
      ASSERT_EQ(toJSON(*fast), toJSON(bytes)) << text;
      ++taken;
    } else {
      ++refused;
    }
  }
  // Both readers must have had work, or the comparison shows nothing.
  EXPECT_GT(taken, 100);
  EXPECT_GT(refused, 100);
}

// Every kernel this processor runs (AVX-512, AVX2, SSE4.2, the portable one) reads alike; the
// document is long enough for the vector loops and holds escapes and text beyond ASCII.
TEST(Simdjson, EveryKernelReadsTheSame) {
  Sample s;
  s.Name = "Z\xC3\xBCrich \"Kloten\" \xE2\x9C\x88 \\ tab\t";
  s.List.emplace();
  for (int i = 0; i < 3000; ++i) {
    s.List->push_back(i * 7919 - 1000000);
    s.Extra.push_back(i * 0.125 - 17.3);
  }
  s.Doc.text = R"({"note":"\u00fc\ud83d\ude00","n":[1,2,3]})";
  const std::string text = toJSON(s);
  const std::vector<std::string> kernels = fastKernels();
  ASSERT_FALSE(kernels.empty());
  // The kernel choice outlives the loop, so the one in use is remembered here and put back at the
  // end for later tests.
  const std::string before = activeFastKernel();
  for (const std::string& kernel : kernels) {
    SCOPED_TRACE(kernel);
    ASSERT_TRUE(useFastKernel(kernel));
    EXPECT_EQ(activeFastKernel(), kernel);
    const auto fast = readBySimdjson<Sample>(text);
    ASSERT_TRUE(fast.has_value());
    // Matching the original text covers all members at once, including doc, whose escapes must
    // come back undecoded.
    EXPECT_EQ(toJSON(*fast), text);
  }
  EXPECT_FALSE(useFastKernel("no-such-kernel"));
  ASSERT_TRUE(useFastKernel(before));
}

}  // namespace
}  // namespace vorna::json
