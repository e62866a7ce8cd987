#pragma once
// Compact JSON writing and reading for the records that travel as JSON (logbook entries, their
// payload columns, the flight checkpoint, the cloud wire form).
//
// Why not a DOM library: an entry with 30,000 trail points is several megabytes of numbers, and
// building and walking a document tree for it costs ten times the time budget of storing a flight.
// These two classes stream straight between the records and the text, write decimals in their
// shortest round-trip form, and pass embedded documents through verbatim.
//
// Records describe themselves once as a table of fields (`member<&Rec::Field>("key")`); the same
// table drives writing (in table order, with the omit-when-empty rule per field) and reading
// (unknown keys skipped, missing keys leave the zero value, null leaves the zero value).
//
// Whole documents are read through simdjson On-Demand when it accepts them, under the same record
// tables and with the same answers; whatever it refuses (broken UTF-8, lone surrogates, a number
// it will not convert, any error at all) is read again by the byte-at-a-time reader below, which
// gives the error text that names the member and the offset. The two agree on every document
// either accepts, so which one answered is never visible.
//
// Numbers that JSON cannot hold (NaN, ±Infinity) are written as null, so a record with a broken
// sensor value is still stored and sent; it reads back as 0 (or as absent for an optional value).
// Text that is not valid UTF-8 is written with U+FFFD in place of the broken bytes, so the output
// is always valid JSON.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/instant.h"

namespace vorna::json {

// Appends compact JSON to a string. The caller keeps the structure well-formed (keys inside
// objects, balanced begin/end); the writer handles separators and escaping.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void key(std::string_view name);
  // For names known to need no escaping (the record tables' keys): skips the escaping scan.
  void PlainKey(std::string_view name);

  void Null();
  void Boolean(bool v);
  void Integer(std::int64_t v);
  void Number(double v);  // shortest round-trip form; NaN and ±Infinity become null
  void String(std::string_view s);
  void instant(Instant t);          // RFC 3339, fraction only when non-zero
  void Raw(std::string_view json);  // the caller guarantees one valid JSON value

 private:
  void separate() {
    if (needComma_) out_.push_back(',');
    needComma_ = true;
  }
  // Writes at most maxLen characters straight into the output: write(p) returns the end.
  template <typename W>
  void put(std::size_t maxLen, W&& write) {
    const std::size_t used = out_.size();
    if (out_.capacity() - used < maxLen) out_.reserve(std::max(out_.capacity() * 2, used + maxLen));
    out_.resize_and_overwrite(
        used + maxLen, [&](char* data, std::size_t) { return static_cast<std::size_t>(write(data + used) - data); });
  }
  std::string& out_;
  bool needComma_ = false;
};

// Shortest text that reads back to the same double: plain notation for 1e-6 <= |v| < 1e21
// ("2", "0.25", "123456"), exponent notation outside ("1e-7", "1e+21"). Not for NaN/Infinity.
void appendNumber(std::string& out, double v);

// Appends `s` as a JSON string literal with quotes.
void appendString(std::string& out, std::string_view s);

enum class Kind { Null, Bool, Number, String, Array, Object, Invalid };

// Readable bytes the fast reader needs after the text it reads (simdjson's SIMDJSON_PADDING).
inline constexpr std::size_t kPadding = 64;

class Reader;
namespace detail {
// Reads the whole document with visit(fn, reader) through simdjson; false when it or the rules
// refused the text, which then has to be read the slow way (what was filled in may be partial).
// `padded`: kPadding readable bytes follow the text, so it is read in place, not copied.
bool readFast(std::string_view text, bool padded, void* fn, void (*visit)(void*, Reader&));

// A callable passed through the untyped calls above.
template <typename F>
void* erased(F& fn) {
  return const_cast<void*>(static_cast<const void*>(std::addressof(fn)));
}
}  // namespace detail

// Pulls values from JSON text. The first problem is kept as the error and every later call
// returns quietly, so a reader can walk a whole record and check `ok()` once at the end.
class Reader {
 public:
  static constexpr int kMaxDepth = 128;

  explicit Reader(std::string_view text) : text_(text) {}

  bool Ok() const { return error_.empty() && !refused_; }
  const std::string& Error() const { return error_; }
  // Records a problem at the current position, naming the member being read when there is one.
  void Fail(std::string_view what);

  Kind Peek();
  bool ConsumeNull();  // true (and consumed) when the next value is null

  bool Boolean();
  double Number();
  std::int64_t Integer();
  std::string_view StringView();  // valid until the next string or key is read
  std::string String() { return std::string(StringView()); }
  Instant instant();
  // The same, for a value that may be null: null leaves `v` as it is.
  void BooleanOrNull(bool& v);
  void NumberOrNull(double& v);
  void IntegerOrNull(std::int64_t& v);
  void StringOrNull(std::string& v);
  void InstantOrNull(Instant& v);
  std::string_view Raw();  // the text of the next value, checked and skipped
  void Skip();

  // Calls fn(key) for each member; fn must consume the member's value.
  template <typename F>
  void Object(F&& fn) {
    if (fast_) {
      fastObject(detail::erased(fn),
                 [](void* f, std::string_view name) { (*static_cast<std::remove_reference_t<F>*>(f))(name); });
      return;
    }
    if (!enter('{', "an object")) return;
    if (!closeIf('}')) {
      do {
        std::string_view name = memberKey();
        if (!Ok()) break;
        fn(name);
        if (!Ok()) break;
        key_ = {};
      } while (nextOr('}'));
    }
    --depth_;
    key_ = {};
  }

  // Calls fn() for each element; fn must consume the element.
  template <typename F>
  void Array(F&& fn) {
    if (fast_) {
      fastArray(detail::erased(fn), [](void* f) { (*static_cast<std::remove_reference_t<F>*>(f))(); });
      return;
    }
    if (!enter('[', "an array")) return;
    if (!closeIf(']')) {
      do {
        fn();
        if (!Ok()) break;
      } while (nextOr(']'));
    }
    --depth_;
  }

  // Checks that nothing but white space follows the value read.
  void Finish();

 private:
  friend bool detail::readFast(std::string_view, bool, void*, void (*)(void*, Reader&));
  struct Fast;  // the simdjson document and the value to be read next

  // The same operations over simdjson. Anything it refuses, or that the rules here would answer
  // differently, marks the reader refused: the document is then read again the slow way.
  void refuse() { refused_ = true; }
  Kind fastPeek();
  bool fastConsumeNull();
  bool fastBoolean();
  double fastNumber();
  std::int64_t fastInteger();
  std::string_view fastString();
  Instant fastInstant();
  bool fastNull();  // after a read that failed: true (and consumed) when the value is null
  template <typename T, typename Get>
  bool fastValueOrNull(T& read, Get&& get);  // json_io.cpp only
  std::string_view fastRaw();
  void fastFinish();
  void fastObject(void* fn, void (*visit)(void*, std::string_view));
  void fastArray(void* fn, void (*visit)(void*));

  void skipSpace();
  bool enter(char open, std::string_view expected);
  bool closeIf(char close);
  bool nextOr(char close);
  std::string_view memberKey();
  std::string_view scanString();
  std::string_view scanNumber(bool& integral);
  void typeError(std::string_view expected);
  bool literal(std::string_view word);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  // Member being read, for error messages: a view into the text, or into keyCopy_ when the
  // name held escapes (the scratch buffer is reused for the member's value).
  std::string_view key_;
  std::string keyCopy_;
  std::string scratch_;  // decoded strings that held escapes
  std::string error_;
  Fast* fast_ = nullptr;  // set while simdjson reads the document
  bool refused_ = false;
};

// Values ---------------------------------------------------------------------------------------

// A JSON document embedded in a record and passed through unchanged. Empty means none.
struct RawJSON {
  std::string text;
  bool operator==(const RawJSON&) const = default;
};

inline void writeValue(Writer& w, bool v) { w.Boolean(v); }
inline void writeValue(Writer& w, std::int64_t v) { w.Integer(v); }
inline void writeValue(Writer& w, double v) { w.Number(v); }
inline void writeValue(Writer& w, const std::string& v) { w.String(v); }
inline void writeValue(Writer& w, Instant v) { w.instant(v); }
// Written verbatim when it is one valid JSON value; anything else is kept as a JSON string so the
// record still goes out as valid JSON and the content is not lost.
void writeValue(Writer& w, const RawJSON& v);

template <typename T>
void writeValue(Writer& w, const std::optional<T>& v) {
  if (v) {
    writeValue(w, *v);
  } else {
    w.Null();
  }
}

template <typename T>
void writeValue(Writer& w, const std::vector<T>& list) {
  w.BeginArray();
  for (const T& item : list) writeValue(w, item);
  w.EndArray();
}

// Reading: null leaves the target as it is (the zero value of a fresh record).
inline void readValue(Reader& r, bool& v) { r.BooleanOrNull(v); }
inline void readValue(Reader& r, std::int64_t& v) { r.IntegerOrNull(v); }
inline void readValue(Reader& r, double& v) { r.NumberOrNull(v); }
inline void readValue(Reader& r, std::string& v) { r.StringOrNull(v); }
inline void readValue(Reader& r, Instant& v) { r.InstantOrNull(v); }
void readValue(Reader& r, RawJSON& v);  // null reads as empty

template <typename T>
void readValue(Reader& r, std::optional<T>& v) {
  if (r.ConsumeNull()) {
    v.reset();
    return;
  }
  readValue(r, v.emplace());
}

template <typename T>
void readValue(Reader& r, std::vector<T>& list) {
  list.clear();
  if (r.ConsumeNull()) return;
  r.Array([&] { readValue(r, list.emplace_back()); });
}

// "Empty" for the omit-when-empty rule: no text, 0, false, absent, no elements.
inline bool isEmptyValue(bool v) { return !v; }
inline bool isEmptyValue(std::int64_t v) { return v == 0; }
inline bool isEmptyValue(double v) { return v == 0; }
inline bool isEmptyValue(const std::string& v) { return v.empty(); }
inline bool isEmptyValue(const RawJSON& v) { return v.text.empty(); }
template <typename T>
bool isEmptyValue(const std::vector<T>& v) {
  return v.empty();
}
template <typename T>
bool isEmptyValue(const std::optional<T>& v) {
  return !v.has_value();
}

// Record tables -------------------------------------------------------------------------------

template <typename Rec>
struct Field {
  std::string_view key;  // plain ASCII, written without escaping
  void (*write)(Writer&, const Rec&);
  void (*read)(Reader&, Rec&);
  bool (*omit)(const Rec&);  // null: always written
};

namespace detail {
template <typename>
struct MemberOf;
template <typename C, typename T>
struct MemberOf<T C::*> {
  using Class = C;
};

template <auto M>
void writeMember(Writer& w, const typename MemberOf<decltype(M)>::Class& rec) {
  writeValue(w, rec.*M);
}
template <auto M>
void readMember(Reader& r, typename MemberOf<decltype(M)>::Class& rec) {
  readValue(r, rec.*M);
}
template <auto M>
bool memberEmpty(const typename MemberOf<decltype(M)>::Class& rec) {
  return isEmptyValue(rec.*M);
}
}  // namespace detail

template <auto M>
constexpr Field<typename detail::MemberOf<decltype(M)>::Class> member(std::string_view key) {
  return {key, &detail::writeMember<M>, &detail::readMember<M>, nullptr};
}

template <auto M>
constexpr Field<typename detail::MemberOf<decltype(M)>::Class> memberOmitEmpty(std::string_view key) {
  return {key, &detail::writeMember<M>, &detail::readMember<M>, &detail::memberEmpty<M>};
}

template <typename Rec>
void writeFields(Writer& w, const Rec& rec, std::span<const Field<Rec>> fields) {
  for (const Field<Rec>& f : fields) {
    if (f.omit && f.omit(rec)) continue;
    w.PlainKey(f.key);
    f.write(w, rec);
  }
}

template <typename Rec>
void writeObject(Writer& w, const Rec& rec, std::span<const Field<Rec>> fields) {
  w.BeginObject();
  writeFields(w, rec, fields);
  w.EndObject();
}

// Short member names compare faster inline than through memcmp.
inline bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Reads one member into `rec` when the table knows the key; returns false otherwise (the value
// is then not consumed). Members usually arrive in table order, so the search starts after the
// previous match.
template <typename Rec>
bool readField(Reader& r, Rec& rec, std::span<const Field<Rec>> fields, std::string_view key, std::size_t& next) {
  const std::size_t n = fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = next + i;
    if (j >= n) j -= n;
    if (sameKey(fields[j].key, key)) {
      fields[j].read(r, rec);
      next = j + 1 == n ? 0 : j + 1;
      return true;
    }
  }
  return false;
}

template <typename Rec>
void readObject(Reader& r, Rec& rec, std::span<const Field<Rec>> fields) {
  std::size_t next = 0;
  r.Object([&](std::string_view key) {
    if (!readField(r, rec, fields, key, next)) r.Skip();
  });
}

// Whole documents -----------------------------------------------------------------------------

template <typename T>
std::string toJSON(const T& value) {
  std::string out;
  Writer w(out);
  writeValue(w, value);
  return out;
}

namespace detail {
template <typename F>
Result<void> readDocument(std::string_view text, bool padded, F& read) {
  if (readFast(text, padded, erased(read), [](void* f, Reader& r) { (*static_cast<F*>(f))(r); })) return {};
  // The slow reader starts over: it fills in every member it reaches again, in the same order.
  Reader r(text);
  read(r);
  r.Finish();
  if (!r.Ok()) return fail(r.Error(), ErrorKind::Invalid);
  return {};
}
}  // namespace detail

// Reads one whole document with read(Reader&), which is called once more when simdjson refuses
// the text. The error names what was being read and where.
template <typename F>
Result<void> readDocument(std::string_view text, F&& read) {
  return detail::readDocument(text, false, read);
}

// The same for text that the caller's buffer follows with at least kPadding readable bytes.
template <typename F>
Result<void> readPaddedDocument(std::string_view text, F&& read) {
  return detail::readDocument(text, true, read);
}

// Reads one document into a fresh value. The error names what was being read and where.
template <typename T>
Result<T> fromJSON(std::string_view text) {
  T value{};
  if (auto read = readDocument(text, [&](Reader& r) { readValue(r, value); }); !read) return fail(read.error());
  return value;
}

// The simdjson kernels this processor runs, best first; the first one is in use unless
// useFastKernel chose another.
std::vector<std::string> fastKernels();
std::string activeFastKernel();
// Makes later documents use the named kernel (one of fastKernels()); false when there is none
// such. For tests and measurements of each kernel.
bool useFastKernel(std::string_view name);

// True when `text` is exactly one well-formed JSON value (white space around it allowed).
bool isValid(std::string_view text);

}  // namespace vorna::json
