#pragma once
// Structured logger: one line per event, "time=… level=… msg=…" then the fields sorted by key.
// Values are written bare when they hold only letters, digits and + - . / @ ^ _; otherwise quoted
// with Go-style escapes. Every message text is fixed so the log can be searched and tested.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "text/quote.h"

namespace vorna::log {

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// A field value, turned into its text form when the field is made.
class Value {
 public:
  Value(const char* s) : text_(s ? s : "") {}
  Value(std::string s) : text_(std::move(s)) {}
  Value(std::string_view s) : text_(s) {}
  Value(bool b) : text_(b ? "true" : "false") {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) Value(T v) : text_(std::to_string(v)) {}
  Value(double v);
  Value(float v) : Value(static_cast<double>(v)) {}
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d)
      : Value(durationText(std::chrono::duration_cast<std::chrono::nanoseconds>(d))) {}
  Value(const std::vector<std::string>& items);
  Value(const Error& e) : text_(e.message) {}

  const std::string& Text() const { return text_; }

 private:
  struct Raw {
    std::string s;
  };
  Value(Raw r) : text_(std::move(r.s)) {}
  static Raw durationText(std::chrono::nanoseconds d);
  std::string text_;
};

struct Field {
  std::string key;
  Value value;
};
using Fields = std::initializer_list<Field>;

// Where lines go. The console layout is used only when the sole output is a terminal.
void setLevel(Level level);
Level level();
// Lines go to each of `outputs` and then to `file`. A message repeated more than a few times in a
// short while is counted rather than written (RepeatLimiter); the counts are written when its
// window ends and before the outputs change.
class RotatingFile;
void setOutputs(std::vector<std::FILE*> outputs, std::shared_ptr<RotatingFile> file = nullptr);

void write(Level level, std::string_view msg, std::vector<Field> fields);
inline void debug(std::string_view msg, Fields fields = {}) { write(Level::Debug, msg, fields); }
inline void info(std::string_view msg, Fields fields = {}) { write(Level::Info, msg, fields); }
inline void warning(std::string_view msg, Fields fields = {}) { write(Level::Warning, msg, fields); }
inline void error(std::string_view msg, Fields fields = {}) { write(Level::Error, msg, fields); }

// Pieces of the layout, exposed for the tests and for anything that writes the same form.
std::string formatLine(std::chrono::system_clock::time_point t, Level level, std::string_view msg,
                       std::vector<Field> fields, bool console);
std::string quoteIfNeeded(std::string_view value);
// Go's strconv.Quote form; here because the log layout is where it is mostly needed.
using ::vorna::text::goQuote;
std::string localTimestamp(std::chrono::system_clock::time_point t);
std::string goDuration(std::chrono::nanoseconds d);
std::string shortestNumber(double v);

}  // namespace vorna::log
