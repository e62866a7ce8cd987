/*
 * Turns values into compact JSON text and back. Writing goes through Writer, which appends
 * straight to the caller's string and carries one comma flag from call to call. Reading goes
 * through Reader, which has two engines behind the same methods: while `fast_` is set a call is
 * answered by simdjson, otherwise by a scanner that moves `pos_` through the text byte by byte.
 * The fast engine only marks itself refused on trouble, and readFast then returns false so that
 * the caller can start again with the scanner, which builds the error message. The parsers behind
 * the fast engine come from a pool shared by all threads.
 */
#include "core/json_io.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "text/utf8.h"

namespace vorna::json {
namespace {

// Powers of ten up to 1e22 are exact as doubles, so scaling by one of them adds a single rounding
// and no error of its own.
constexpr std::array<double, 23> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Below this magnitude a scaled value and its rounding error stay far under half a unit, so at
// most one integer can be the digits of the value at a given number of decimals.
constexpr double kExactLimit = 1125899906842624.0;  // 2^50

// Most stored numbers were rounded to a few decimals (0.1 ft, 0.01 kt, 1e-7 degree), so their
// shortest form is found by scaling to a precision that is still exact and dropping trailing
// zeros. That is several times faster than the general shortest-digits search, which remains
// the fallback. Returns null when the value needs more digits than this path covers.
char* putFixedFast(char* p, double v) {
  // Example: 0.25 is scaled with k = 9 to 250000000, the steps below strip zeros to 25 with k = 2,
  // and "0.25" is written. The sign is handled apart, so all the arithmetic runs on the magnitude.
  const double a = std::fabs(v);
  int k = 9;  // enough for every rounding step the recorder uses
  // True from about 1.1 million upwards. The search for a smaller k needs no bounds check, because
  // the product with 1e9 was just found too large and stops it at k = 8 at the latest: 1234567.5
  // ends with k = 8.
  if (a * kPow10[k] >= kExactLimit) {
    k = 0;
    if (a >= kExactLimit) return nullptr;
    while (a * kPow10[k + 1] < kExactLimit) ++k;
  } else if (a < 1e-3) {
    // Small values may need more decimals; take as many as stay exact.
    while (k + 1 < static_cast<int>(kPow10.size()) && a * kPow10[k + 1] < kExactLimit) ++k;
  }
  // Positive and below 2^50, so adding a half and truncating rounds to the nearest integer;
  // the check below decides whether that integer really is the value's digits.
  const double scaled = static_cast<double>(static_cast<std::uint64_t>(a * kPow10[k] + 0.5));
  // Both operands are exact, so the quotient is the double nearest to the decimal number about to
  // be written, which is what reading that text gives. One third fails here: 333333333 / 1e9 is a
  // different double.
  if (scaled / kPow10[k] != a) return nullptr;

  auto digits = static_cast<std::uint64_t>(scaled);
  // Drop trailing zeros in large steps first: most values have far fewer decimals than k.
  while (k >= 8 && digits % 100'000'000 == 0) {
    digits /= 100'000'000;
    k -= 8;
  }
  // The loop leaves at most seven zeros that may still go, so one step each of four, two and one
  // removes them all. Each step also tests k, because zeros of the integer part must stay: 100
  // keeps both of its zeros once k reaches 0.
  if (k >= 4 && digits % 10'000 == 0) {
    digits /= 10'000;
    k -= 4;
  }
  if (k >= 2 && digits % 100 == 0) {
    digits /= 100;
    k -= 2;
  }
  if (k >= 1 && digits % 10 == 0) {
    digits /= 10;
    k -= 1;
  }
  if (v < 0) *p++ = '-';
  std::array<char, 24> tmp{};
  const auto res = std::to_chars(tmp.data(), tmp.data() + tmp.size(), digits);
  const auto n = static_cast<std::size_t>(res.ptr - tmp.data());
  const auto decimals = static_cast<std::size_t>(k);
  if (decimals == 0) return std::copy_n(tmp.data(), n, p);
  // The value is below 1 and needs zeros after the point: 0.05 has digits "5" and two decimals, so
  // one '0' is filled in before the 5.
  if (n <= decimals) {
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, decimals - n, '0');
    return std::copy_n(tmp.data(), n, p);
  }
  // The last `decimals` digits go behind the point: digits "125" with one decimal give "12.5".
  p = std::copy_n(tmp.data(), n - decimals, p);
  *p++ = '.';
  return std::copy_n(tmp.data() + n - decimals, decimals, p);
}

// "1e-07" and "1e+21" as std::to_chars writes them become "1e-7" and "1e+21".
char* putScientific(char* p, double v) {
  std::array<char, 48> buf{};
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
  const std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  // std::to_chars puts a sign and at least two digits after the 'e', so e + 2 is where the
  // exponent digits start. The loop below keeps the last digit even if it is a zero.
  const std::size_t e = text.find('e');
  p = std::copy_n(text.data(), e + 2, p);  // mantissa, 'e' and the sign
  std::string_view exponent = text.substr(e + 2);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  return std::copy(exponent.begin(), exponent.end(), p);
}

// The longest text putNumber writes: a sign, "0.", five zeros and seventeen digits, or a
// mantissa of seventeen digits with its point and a four-character exponent.
constexpr std::size_t kMaxNumberLength = 32;

// Needs a finite value and room for kMaxNumberLength characters at p; returns the end of the text
// without a terminating null.
char* putNumber(char* p, double v) {
  const double a = std::fabs(v);
  // Zero is settled first because the later paths test v < 0, which is false for negative zero.
  // Taking the sign bit here keeps "-0" apart from "0", so the sign survives a round trip.
  if (a == 0) {
    if (std::signbit(v)) *p++ = '-';
    *p++ = '0';
    return p;
  }
  // Inside these limits the fixed form stays short: at most 21 digits before the point, or five
  // zeros between the point and the first digit.
  if (a < 1e-6 || a >= 1e21) return putScientific(p, v);
  if (char* end = putFixedFast(p, v)) return end;
  return std::to_chars(p, p + kMaxNumberLength, v, std::chars_format::fixed).ptr;
}

// Expects a code point that is no surrogate; scanString replaces lone halves before it calls.
// Example: U+00E9 becomes 0xC3 0xA9, as 0xE9 >> 6 is 3 and the low six bits are 0x29.
void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Supplies the words behind "found" in typeError's messages, as in "expected a number, found a
// string".
std::string_view kindName(Kind k) {
  switch (k) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return "a boolean";
    case Kind::Number:
      return "a number";
    case Kind::String:
      return "a string";
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
    case Kind::Invalid:
      break;
  }
  return "invalid JSON";
}

}  // namespace

// Writer ---------------------------------------------------------------------------------------

void appendNumber(std::string& out, double v) {
  std::array<char, kMaxNumberLength> buf{};
  out.append(buf.data(), putNumber(buf.data(), v));
}

// Bytes that need no change are not copied one at a time: s[run, i) is the stretch still to be
// written, and it is flushed in one append when a byte needs an escape or a replacement, and once
// more at the end.
void appendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // A length of 0 means no valid sequence starts here. The byte then falls through to the
      // switch, and since only that one byte is passed over, each broken byte gets its own U+FFFD.
      const std::size_t len = text::utf8SequenceLength(s, i);
      if (len != 0) {
        i += len;
        continue;
      }
    }
    out.append(s.substr(run, i - run));
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c >= 0x80) {
          out.append(text::kReplacementCharacter);
        } else {
          constexpr std::string_view hex = "0123456789abcdef";
          out.append("\\u00");
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        }
    }
    ++i;
    run = i;
  }
  out.append(s.substr(run));
  out.push_back('"');
}

// One flag is enough for any nesting depth. Opening a container clears it because the first child
// takes no comma, and closing sets it because the finished container is itself a value that a
// sibling may follow.
void Writer::BeginObject() {
  separate();
  out_.push_back('{');
  needComma_ = false;
}

void Writer::EndObject() {
  out_.push_back('}');
  needComma_ = true;
}

void Writer::BeginArray() {
  separate();
  out_.push_back('[');
  needComma_ = false;
}

void Writer::EndArray() {
  out_.push_back(']');
  needComma_ = true;
}

// The flag is cleared after the colon so that the member's value writes no comma; writing that
// value sets it again for the next key.
void Writer::key(std::string_view name) {
  separate();
  appendString(out_, name);
  out_.push_back(':');
  needComma_ = false;
}

// The four extra characters are the comma, two quotes and the colon. A name holding a quote, a
// backslash or a control character would break the output, since it is copied as it is.
void Writer::PlainKey(std::string_view name) {
  put(name.size() + 4, [&](char* p) {
    if (needComma_) *p++ = ',';
    *p++ = '"';
    p = std::copy(name.begin(), name.end(), p);
    *p++ = '"';
    *p++ = ':';
    return p;
  });
  needComma_ = false;
}

void Writer::Null() {
  separate();
  out_.append("null");
}

void Writer::Boolean(bool v) {
  separate();
  out_.append(v ? "true" : "false");
}

// The longest value, -9223372036854775808, takes 20 characters, so with the comma it fits the 24
// reserved and std::to_chars cannot run out of room.
void Writer::Integer(std::int64_t v) {
  put(24, [&](char* p) {
    if (needComma_) *p++ = ',';
    return std::to_chars(p, p + 21, v).ptr;
  });
  needComma_ = true;
}

void Writer::Number(double v) {
  // Must come before putNumber, which has no text for NaN or infinity. Null() also handles the
  // comma, so nothing else is left to do.
  if (!std::isfinite(v)) {
    Null();
    return;
  }
  put(kMaxNumberLength + 1, [&](char* p) {
    if (needComma_) *p++ = ',';
    return putNumber(p, v);
  });
  needComma_ = true;
}

void Writer::String(std::string_view s) {
  separate();
  appendString(out_, s);
}

// The three extra characters are the comma and two quotes. RFC 3339 text holds nothing that needs
// escaping, so it goes directly between the quotes.
void Writer::instant(Instant t) {
  put(kMaxRFC3339Length + 3, [&](char* p) {
    if (needComma_) *p++ = ',';
    *p++ = '"';
    p = putRFC3339(p, t);
    *p++ = '"';
    return p;
  });
  needComma_ = true;
}

// Appends without looking at the text. writeValue for RawJSON runs isValid first for that reason.
void Writer::Raw(std::string_view json) {
  separate();
  out_.append(json);
}

// The check scans the whole embedded text on each write. Empty text is no JSON value either, so it
// goes out as the string "" unless the field's table entry omits empty values.
void writeValue(Writer& w, const RawJSON& v) {
  if (isValid(v.text)) {
    w.Raw(v.text);
  } else {
    w.String(v.text);
  }
}

// The text is copied because Raw returns a view into the document or into a pooled parser's
// buffer, neither of which belongs to the record. After an error Raw is empty, and so is the
// target.
void readValue(Reader& r, RawJSON& v) {
  if (r.ConsumeNull()) {
    v.text.clear();
    return;
  }
  v.text.assign(r.Raw());
}

// A Reader made here has no fast engine, so the scanner decides, including its limit of kMaxDepth
// nested containers. Finish is what rejects a second value, as in "1 2".
bool isValid(std::string_view text) {
  Reader r(text);
  r.Skip();
  r.Finish();
  return r.Ok();
}

// Reader ---------------------------------------------------------------------------------------

void Reader::Fail(std::string_view what) {
  // The fast engine has no offset to report, so it only asks for the second reading. The scanner
  // keeps the first error alone; the appended offset makes `error_` non-empty whatever `what`
  // holds, and Ok() depends on that. A message reads: member "alt": expected a number, found a
  // string at offset 7.
  if (fast_) return refuse();
  if (!Ok()) return;
  if (!key_.empty()) error_.append("member \"").append(key_).append("\": ");
  error_.append(what).append(" at offset ").append(std::to_string(pos_));
}

// Call it with the position still in front of the unwanted value: Peek passes white space only, so
// both the kind named and the offset in the message belong to that value.
void Reader::typeError(std::string_view expected) {
  const Kind found = Peek();
  std::string what = "expected ";
  what.append(expected);
  if (found != Kind::Invalid) {
    what.append(", found ").append(kindName(found));
  } else if (pos_ >= text_.size()) {
    what.append(", found the end of the input");
  } else {
    what.append(", found invalid character '").append(1, text_[pos_]).append("'");
  }
  Fail(what);
}

void Reader::skipSpace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

// Judges by the first byte and consumes nothing but white space. "nxyz" is reported as Null, and
// it is the call that then reads the value that finds the mistake.
Kind Reader::Peek() {
  if (fast_) return fastPeek();
  skipSpace();
  if (pos_ >= text_.size()) return Kind::Invalid;
  switch (text_[pos_]) {
    case 'n':
      return Kind::Null;
    case 't':
    case 'f':
      return Kind::Bool;
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Kind::Number;
    default:
      return Kind::Invalid;
  }
}

// Compares a prefix only. In "nullx" the word is consumed and the 'x' is left for nextOr or Finish
// to reject. On a mismatch the position stays put, so another word can be tried.
bool Reader::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) return false;
  pos_ += word.size();
  return true;
}

bool Reader::ConsumeNull() {
  if (fast_) return fastConsumeNull();
  // Answers true after an error so that callers written as "if not null, read" skip the read and
  // leave their target alone.
  if (!Ok()) return true;
  skipSpace();
  return literal("null");
}

bool Reader::Boolean() {
  if (fast_) return fastBoolean();
  if (!Ok()) return false;
  skipSpace();
  if (literal("true")) return true;
  if (literal("false")) return false;
  typeError("true or false");
  return false;
}

// Checks the JSON number grammar, which is stricter than the conversion functions: "1." and "-"
// fail here. `integral` turns false at a point or an exponent, so 1.0 and 1e3 do not count as
// whole numbers even though their values are.
std::string_view Reader::scanNumber(bool& integral) {
  const std::size_t start = pos_;
  const auto digit = [&] { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; };
  const auto digits = [&] {
    if (!digit()) return false;
    while (digit()) ++pos_;
    return true;
  };
  integral = true;
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  // A leading zero ends the integer part. For "01" the span is "0", and the caller trips over the
  // '1' that remains.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (!digits()) {
    Fail("invalid number");
    return {};
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    integral = false;
    if (!digits()) {
      Fail("invalid number");
      return {};
    }
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    integral = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (!digits()) {
      Fail("invalid number");
      return {};
    }
  }
  return text_.substr(start, pos_ - start);
}

double Reader::Number() {
  if (fast_) return fastNumber();
  if (!Ok()) return 0;
  if (Peek() != Kind::Number) {
    typeError("a number");
    return 0;
  }
  bool integral = false;
  const std::size_t start = pos_;
  const std::string_view span = scanNumber(integral);
  if (!Ok()) return 0;
  double value = 0;
  const auto res = std::from_chars(span.data(), span.data() + span.size(), value);
  // std::from_chars reports this for overflow and underflow alike, so the text is converted again
  // to tell them apart: 1e-400 gives 0 and is accepted, 1e400 gives infinity and is refused.
  if (res.ec == std::errc::result_out_of_range) {
    // Too small to hold reads as zero (or the nearest tiny value); too large is an error.
    const std::string copy(span);
    // strtod needs a terminating null, which a view into the document does not have; hence the
    // copy.
    value = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(value)) {
      pos_ = start;
      Fail("number out of range");
      return 0;
    }
  }
  return value;
}

std::int64_t Reader::Integer() {
  if (fast_) return fastInteger();
  if (!Ok()) return 0;
  if (Peek() != Kind::Number) {
    typeError("a whole number");
    return 0;
  }
  bool integral = false;
  const std::size_t start = pos_;
  const std::string_view span = scanNumber(integral);
  if (!Ok()) return 0;
  std::int64_t value = 0;
  // A number with a point or exponent gets a made-up error code, so both failures share one branch
  // and `integral` picks the message. 9223372036854775808 is one too large and ends there as out
  // of range.
  const auto res = integral ? std::from_chars(span.data(), span.data() + span.size(), value)
                            : std::from_chars_result{span.data(), std::errc::invalid_argument};
  if (res.ec != std::errc{}) {
    pos_ = start;
    Fail(integral ? "whole number out of range" : "expected a whole number");
    return 0;
  }
  return value;
}

// Expects the position on the opening quote. The result is a view into the text when the string is
// plain ASCII without escapes, else into `scratch_`, where the next decoded string overwrites it.
std::string_view Reader::scanString() {
  ++pos_;  // opening quote
  const std::size_t start = pos_;
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    // The length is taken before the increment, which then moves past the closing quote.
    if (c == '"') return text_.substr(start, pos_++ - start);
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++pos_;
  }
  // Escapes or non-ASCII text: decode into the scratch buffer.
  scratch_.assign(text_.substr(start, pos_ - start));
  while (pos_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return scratch_;
    }
    if (c < 0x20) {
      Fail("control character in string");
      return {};
    }
    if (c >= 0x80) {
      const std::size_t len = text::utf8SequenceLength(text_, pos_);
      if (len == 0) {
        scratch_.append(text::kReplacementCharacter);
        ++pos_;
      } else {
        scratch_.append(text_.substr(pos_, len));
        pos_ += len;
      }
      continue;
    }
    if (c != '\\') {
      scratch_.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    // A backslash as the last byte has nothing to escape; leaving the loop reports the string as
    // unterminated.
    if (pos_ + 1 >= text_.size()) break;
    const char e = text_[pos_ + 1];
    pos_ += 2;
    switch (e) {
      case '"':
        scratch_.push_back('"');
        break;
      case '\\':
        scratch_.push_back('\\');
        break;
      case '/':
        scratch_.push_back('/');
        break;
      case 'b':
        scratch_.push_back('\b');
        break;
      case 'f':
        scratch_.push_back('\f');
        break;
      case 'n':
        scratch_.push_back('\n');
        break;
      case 'r':
        scratch_.push_back('\r');
        break;
      case 't':
        scratch_.push_back('\t');
        break;
      case 'u': {
        const auto hex4 = [&](std::size_t at) -> long {
          if (at + 4 > text_.size()) return -1;
          long v = 0;
          for (std::size_t k = 0; k < 4; ++k) {
            const int h = hexValue(text_[at + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
          }
          return v;
        };
        const long unit = hex4(pos_);
        if (unit < 0) {
          Fail("invalid \\u escape");
          return {};
        }
        pos_ += 4;
        std::uint32_t cp = static_cast<std::uint32_t>(unit);
        if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
          const long low = hex4(pos_ + 2);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
            pos_ += 6;
          }
        }
        // A lone surrogate half is no character; keep its place visible.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        appendUtf8(scratch_, cp);
        break;
      }
      default:
        // Steps back so that the offset in the message is that of the character after the
        // backslash.
        pos_ -= 1;
        Fail("invalid escape in string");
        return {};
    }
  }
  Fail("unterminated string");
  return {};
}

std::string_view Reader::StringView() {
  if (fast_) return fastString();
  if (!Ok()) return {};
  if (Peek() != Kind::String) {
    typeError("a string");
    return {};
  }
  return scanString();
}

Instant Reader::instant() {
  if (fast_) return fastInstant();
  if (!Ok()) return {};
  if (Peek() != Kind::String) {
    typeError("an RFC 3339 time");
    return {};
  }
  const std::size_t start = pos_;
  const std::string_view text = scanString();
  if (!Ok()) return {};
  auto t = parseRFC3339(text);
  if (!t) {
    // Back to the opening quote, so that the error gives the place where the time starts and not
    // where it ends.
    pos_ = start;
    Fail(t.error().message);
    return {};
  }
  return *t;
}

bool Reader::enter(char open, std::string_view expected) {
  if (!Ok()) return false;
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != open) {
    typeError(expected);
    return false;
  }
  // Skip, Array and Object call each other, so this limit also bounds the call stack. With 128
  // containers open, the next one is refused. Object and Array lower the count again, but only
  // when this function returned true.
  if (depth_ >= kMaxDepth) {
    Fail("nesting too deep");
    return false;
  }
  ++depth_;
  ++pos_;
  return true;
}

// Used right after the opening bracket to recognise an empty container. It is not tried after a
// comma, which is why "[1,]" is an error.
bool Reader::closeIf(char close) {
  skipSpace();
  if (pos_ < text_.size() && text_[pos_] == close) {
    ++pos_;
    return true;
  }
  return false;
}

// True means a comma was consumed and another element has to follow; false means the container was
// closed or an error was recorded, so the caller's loop ends either way.
bool Reader::nextOr(char close) {
  skipSpace();
  if (pos_ < text_.size()) {
    if (text_[pos_] == ',') {
      ++pos_;
      return true;
    }
    if (text_[pos_] == close) {
      ++pos_;
      return false;
    }
  }
  Fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
  return false;
}

std::string_view Reader::memberKey() {
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != '"') {
    Fail("expected a member name");
    return {};
  }
  const std::string_view name = scanString();
  if (!Ok()) return {};
  // A name that was decoded lives in `scratch_`, which the member's value may overwrite. The error
  // text needs the name longer than that, so `key_` gets its own copy. The returned view has no
  // such protection and must be used before the value is read.
  if (name.data() == scratch_.data()) {
    keyCopy_.assign(name);
    key_ = keyCopy_;
  } else {
    key_ = name;
  }
  // `key_` is already set at this point, so a missing colon is reported together with the member's
  // name.
  skipSpace();
  if (pos_ >= text_.size() || text_[pos_] != ':') {
    Fail("expected ':'");
    return {};
  }
  ++pos_;
  return name;
}

// Checks the value as strictly as reading it would, going down into containers, but converts no
// numbers: 1e400 passes here and fails in Number.
void Reader::Skip() {
  if (fast_) {
    fastRaw();
    return;
  }
  if (!Ok()) return;
  switch (Peek()) {
    case Kind::Null:
      if (!literal("null")) Fail("invalid literal");
      return;
    case Kind::Bool:
      if (!literal("true") && !literal("false")) Fail("invalid literal");
      return;
    case Kind::Number: {
      bool integral = false;
      scanNumber(integral);
      return;
    }
    case Kind::String:
      scanString();
      return;
    case Kind::Array:
      Array([&] { Skip(); });
      return;
    case Kind::Object:
      Object([&](std::string_view) { Skip(); });
      return;
    case Kind::Invalid:
      typeError("a value");
      return;
  }
}

std::string_view Reader::Raw() {
  if (fast_) return fastRaw();
  if (!Ok()) return {};
  // White space is passed before the start is noted, so the returned text begins with the value
  // itself. Skip stops right behind the value, so none follows it either.
  skipSpace();
  const std::size_t start = pos_;
  Skip();
  if (!Ok()) return {};
  return text_.substr(start, pos_ - start);
}

void Reader::Finish() {
  if (fast_) return fastFinish();
  if (!Ok()) return;
  skipSpace();
  if (pos_ != text_.size()) Fail("unexpected text after the value");
}

// Reading through simdjson ----------------------------------------------------------------------

namespace ondemand = simdjson::ondemand;
// The header states the padding as a plain number to stay free of simdjson; this stops the build
// if the library ever needs more.
static_assert(kPadding >= simdjson::SIMDJSON_PADDING);

// Lives on readFast's stack for one document. fastObject and fastArray point `current` at each
// member or element in turn, so it holds only during the visit of that one.
struct Reader::Fast {
  ondemand::document* document = nullptr;
  ondemand::value* current = nullptr;  // the caller's own, valid while it is read
  // The root (an object or an array) is read through the container calls only: simdjson's scalar
  // calls are for values inside one.
  Kind root = Kind::Invalid;
  // Cleared when the root container is opened or taken as raw text. Until then the scalar reads
  // refuse.
  bool atRoot = true;
};

namespace {

// A parser's buffers grow to the largest document it has read and are reused for the next, so a
// few idle ones are kept. One grown past kKeepCapacity (a very long flight) is let go instead of
// holding its memory for good.
constexpr std::size_t kKeptParsers = 2;
constexpr std::size_t kKeepCapacity = std::size_t{32} << 20;
constexpr std::size_t kKeepCopyCapacity = std::size_t{1} << 20;

struct FastParser {
  ondemand::parser parser;
  std::string copy;  // text that came without padding, with kPadding spaces after it
};

// The lock covers only the list of idle parsers. Making a parser and parsing with it happen
// outside, so threads reading documents hardly wait for each other. A parser that is taken belongs
// to the taker until it is given back.
class ParserPool {
 public:
  std::unique_ptr<FastParser> Take() {
    {
      std::lock_guard lock(mu_);
      if (!idle_.empty()) {
        auto p = std::move(idle_.back());
        idle_.pop_back();
        return p;
      }
    }
    return std::make_unique<FastParser>();
  }
  void Give(std::unique_ptr<FastParser> p) {
    if (p->parser.capacity() > kKeepCapacity) return;
    // Swapping with an empty string frees the memory; clear() would keep the capacity.
    if (p->copy.capacity() > kKeepCopyCapacity) std::string().swap(p->copy);
    std::lock_guard lock(mu_);
    if (idle_.size() < kKeptParsers) idle_.push_back(std::move(p));
  }
  // Parsers keep the kernel they were made with.
  void Clear() {
    std::lock_guard lock(mu_);
    idle_.clear();
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<FastParser>> idle_;
};

ParserPool& parsers() {
  static ParserPool pool;
  return pool;
}

// Hands the parser back on whichever way readFast is left, an exception included.
struct ParserLease {
  std::unique_ptr<FastParser> parser = parsers().Take();
  ~ParserLease() { parsers().Give(std::move(parser)); }
};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

// False leaves the decision to the scanner and says nothing about the text being bad JSON. Strings
// and raw text handed out during the visit lie in the text, its padded copy or the parser's
// buffers, so `fn` has to copy what it wants to keep.
bool detail::readFast(std::string_view text, bool padded, void* fn, void (*visit)(void*, Reader&)) {
  // Declared first so that it is destroyed last: the document and its values refer to the parser's
  // buffers, which another thread may reuse once the lease ends.
  ParserLease lease;
  const char* data = text.data();
  if (!padded) {
    // The buffer is filled without being zeroed first, which matters for texts of several
    // megabytes.
    lease.parser->copy.resize_and_overwrite(text.size() + kPadding, [&](char* p, std::size_t n) {
      std::memcpy(p, text.data(), text.size());
      std::memset(p + text.size(), ' ', kPadding);
      return n;
    });
    data = lease.parser->copy.data();
  }
  ondemand::document document;
  if (lease.parser->parser.iterate(data, text.size(), text.size() + kPadding).get(document)) return false;
  Reader::Fast state{&document, {}};
  // A document of one bare number, string or literal has no value to hand out; the slow reader
  // takes those.
  ondemand::json_type type{};
  if (document.type().get(type)) return false;
  if (type == ondemand::json_type::object) {
    state.root = Kind::Object;
  } else if (type == ondemand::json_type::array) {
    state.root = Kind::Array;
  } else {
    return false;
  }
  ondemand::value root;
  if (document.get_value().get(root)) return false;
  state.current = &root;
  Reader r(text);
  r.fast_ = &state;
  visit(fn, r);
  r.fastFinish();
  return r.Ok();
}

Kind Reader::fastPeek() {
  if (!Ok()) return Kind::Invalid;
  // The root's type was settled in readFast, so it is answered from the state.
  if (fast_->atRoot) return fast_->root;
  ondemand::json_type type{};
  if (fast_->current->type().get(type)) {
    refuse();
    return Kind::Invalid;
  }
  switch (type) {
    case ondemand::json_type::array:
      return Kind::Array;
    case ondemand::json_type::object:
      return Kind::Object;
    case ondemand::json_type::number:
      return Kind::Number;
    case ondemand::json_type::string:
      return Kind::String;
    case ondemand::json_type::boolean:
      return Kind::Bool;
    case ondemand::json_type::null:
      return Kind::Null;
  }
  refuse();
  return Kind::Invalid;
}

bool Reader::fastConsumeNull() {
  // As in the scanner, a failed reader answers true so that the caller reads no further. The root
  // is an object or an array and thus never null.
  if (!Ok()) return true;
  if (fast_->atRoot) return false;
  bool null = false;
  if (fast_->current->is_null().get(null)) {
    refuse();
    return true;
  }
  return null;
}

bool Reader::fastBoolean() {
  // Refusing first makes Ok() false, so the next test stops before `current` is touched. The other
  // scalar reads use the same order.
  if (fast_->atRoot) refuse();
  bool v = false;
  if (Ok() && fast_->current->get_bool().get(v)) refuse();
  return v;
}

double Reader::fastNumber() {
  if (fast_->atRoot) refuse();
  double v = 0;
  if (Ok() && fast_->current->get_double().get(v)) refuse();
  return Ok() ? v : 0;
}

std::int64_t Reader::fastInteger() {
  if (fast_->atRoot) refuse();
  std::int64_t v = 0;
  // Numbers that do not convert to a 64-bit integer refuse the document; the scanner then words
  // the error.
  if (Ok() && fast_->current->get_int64().get(v)) refuse();
  return Ok() ? v : 0;
}

std::string_view Reader::fastString() {
  if (fast_->atRoot) refuse();
  std::string_view v;
  if (Ok() && fast_->current->get_string().get(v)) refuse();
  return Ok() ? v : std::string_view();
}

Instant Reader::fastInstant() {
  const std::string_view text = fastString();
  if (!Ok()) return {};
  auto t = parseRFC3339(text);
  if (!t) {
    refuse();
    return {};
  }
  return *t;
}

std::string_view Reader::fastRaw() {
  if (!Ok()) return {};
  ondemand::value& value = *fast_->current;
  ondemand::json_type type{};
  // The root's type comes from the state, and the flag is cleared because this call consumes the
  // root.
  if (fast_->atRoot) {
    type = fast_->root == Kind::Object ? ondemand::json_type::object : ondemand::json_type::array;
    fast_->atRoot = false;
  } else if (value.type().get(type)) {
    refuse();
    return {};
  }
  std::string_view text;
  simdjson::error_code error = simdjson::SUCCESS;
  if (type == ondemand::json_type::array) {
    ondemand::array array;
    error = value.get_array().get(array);
    if (!error) error = array.raw_json().get(text);
  } else if (type == ondemand::json_type::object) {
    ondemand::object object;
    error = value.get_object().get(object);
    if (!error) error = object.raw_json().get(text);
  } else {
    // The token of a scalar runs up to the next structural character and can include white space,
    // which is trimmed further down.
    text = value.raw_json_token();
    // simdjson steps over this token when the container moves on, and would take a string
    // followed by ':' for a member name; only a separator or a closing bracket may follow.
    const char next = text.data()[text.size()];
    if (next != ',' && next != '}' && next != ']') error = simdjson::TAPE_ERROR;
  }
  if (error) {
    refuse();
    return {};
  }
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // simdjson passes over a value it is not asked to read by counting brackets; whether the value
  // is well-formed, and not nested too deep, is decided by the same rules as everywhere else.
  Reader check(text);
  // Starting from the depth reached so far keeps the limit the same for both engines: inside 100
  // open containers, the value may nest 28 levels more.
  check.depth_ = depth_;
  check.Skip();
  check.Finish();
  if (!check.Ok()) {
    refuse();
    return {};
  }
  return text;
}

bool Reader::fastNull() {
  bool null = false;
  return !fast_->current->is_null().get(null) && null;
}

// Null is rare, so the value is read first and null checked only when that fails. True when
// `read` holds the value.
template <typename T, typename Get>
bool Reader::fastValueOrNull(T& read, Get&& get) {
  // `get` returns simdjson's error code, so a zero result means success. Null and failure both
  // return false; only a failure that is not a null also refuses the document.
  if (!Ok()) return false;
  if (fast_->atRoot) {
    refuse();
    return false;
  }
  if (!get(*fast_->current, read)) return true;
  if (!fastNull()) refuse();
  return false;
}

void Reader::BooleanOrNull(bool& v) {
  if (!fast_) {
    if (!ConsumeNull()) v = Boolean();
    return;
  }
  // Reading into a local keeps `v` as it was on null or refusal. The methods below for the other
  // types follow the same pattern.
  bool read = false;
  if (fastValueOrNull(read, [](ondemand::value& value, bool& out) { return value.get_bool().get(out); })) v = read;
}

void Reader::NumberOrNull(double& v) {
  if (!fast_) {
    if (!ConsumeNull()) v = Number();
    return;
  }
  double read = 0;
  if (fastValueOrNull(read, [](ondemand::value& value, double& out) { return value.get_double().get(out); })) {
    v = read;
  }
}

void Reader::IntegerOrNull(std::int64_t& v) {
  if (!fast_) {
    if (!ConsumeNull()) v = Integer();
    return;
  }
  std::int64_t read = 0;
  if (fastValueOrNull(read, [](ondemand::value& value, std::int64_t& out) { return value.get_int64().get(out); })) {
    v = read;
  }
}

void Reader::StringOrNull(std::string& v) {
  if (!fast_) {
    if (!ConsumeNull()) v.assign(StringView());
    // assign copies the characters, since the view points into `scratch_`, the text or a parser's
    // buffer.
    return;
  }
  std::string_view read;
  if (fastValueOrNull(read,
                      [](ondemand::value& value, std::string_view& out) { return value.get_string().get(out); })) {
    v.assign(read);
  }
}

void Reader::InstantOrNull(Instant& v) {
  if (!fast_) {
    if (!ConsumeNull()) v = instant();
    return;
  }
  std::string_view text;
  // Reads the string here instead of through fastInstant, which would refuse a null before it
  // could be recognised.
  if (!fastValueOrNull(text,
                       [](ondemand::value& value, std::string_view& out) { return value.get_string().get(out); })) {
    return;
  }
  if (auto t = parseRFC3339(text)) {
    v = *t;
  } else {
    refuse();
  }
}

// Text after the root, as in "{} x", and a container the visitor did not read to its end both
// leave a location behind and so refuse the document.
void Reader::fastFinish() {
  // Past the last token there is no location to report.
  if (Ok() && fast_->document->current_location().error() != simdjson::OUT_OF_BOUNDS) refuse();
}

void Reader::fastObject(void* fn, void (*visit)(void*, std::string_view)) {
  if (!Ok()) return;
  fast_->atRoot = false;
  ondemand::object object;
  // The depth test mirrors the one in enter, and it stands before the count is raised, so this
  // exit has nothing to undo.
  if (fast_->current->get_object().get(object) || depth_ >= kMaxDepth) return refuse();
  ++depth_;
  for (auto member : object) {
    ondemand::field field;
    if (std::move(member).get(field)) {
      refuse();
      break;
    }
    // The name as written when it holds no escape (nearly always), else decoded.
    const char* begin = field.key().raw();
    const char* end = begin;
    while (*end != '"' && *end != '\\') ++end;
    std::string_view name(begin, static_cast<std::size_t>(end - begin));
    if (*end == '\\' && field.unescaped_key().get(name)) {
      refuse();
      break;
    }
    // Points into the loop's own variable, so it is good for this visit only.
    fast_->current = &field.value();
    // The visitor must consume the value, with Skip if it has no use for it. simdjson would
    // otherwise pass over it by counting brackets, without the checks that fastRaw makes.
    visit(fn, name);
    if (!Ok()) break;
  }
  // Reached through break as well, so the depth stays balanced after a refusal.
  --depth_;
}

// The array counterpart of fastObject, with the same depth limit and the same lifetime for
// `current`.
void Reader::fastArray(void* fn, void (*visit)(void*)) {
  if (!Ok()) return;
  fast_->atRoot = false;
  ondemand::array array;
  if (fast_->current->get_array().get(array) || depth_ >= kMaxDepth) return refuse();
  ++depth_;
  for (auto element : array) {
    ondemand::value value;
    if (std::move(element).get(value)) {
      refuse();
      break;
    }
    fast_->current = &value;
    visit(fn);
    if (!Ok()) break;
  }
  --depth_;
}

std::vector<std::string> fastKernels() {
  std::vector<std::string> names;
  for (const simdjson::implementation* kernel : simdjson::get_available_implementations()) {
    // The library may contain kernels for instructions this processor lacks, and running one of
    // those would crash.
    if (kernel->supported_by_runtime_system()) names.emplace_back(kernel->name());
  }
  return names;
}

std::string activeFastKernel() { return std::string(simdjson::get_active_implementation()->name()); }

bool useFastKernel(std::string_view name) {
  // The lookup gives null for an unknown name. An unsupported kernel is turned down as well, and
  // in both cases the active one stays.
  const simdjson::implementation* kernel = simdjson::get_available_implementations()[name];
  if (kernel == nullptr || !kernel->supported_by_runtime_system()) return false;
  // The choice holds for the whole process, not just for the calling thread. Idle parsers are
  // dropped next because they were made for the previous kernel.
  simdjson::get_active_implementation() = kernel;
  parsers().Clear();
  return true;
}

}  // namespace vorna::json
