/*
 * Turns a message and its fields into one line of text and sends it to the current outputs. A call
 * to write passes the level check, takes gMu, reports repeat counts that have come due, asks
 * gRepeats whether this line may go out, and then has emit format and send it. The outputs, the
 * file and the repeat counts are shared between threads and touched only under gMu, while the
 * level is atomic and needs no lock. The formatting functions use none of that state, so they can
 * be called on their own.
 */
#include "core/log.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>

#include "core/log_file.h"
#include "core/log_repeats.h"
#include "core/system.h"
#include "text/case.h"

namespace vorna::log {
namespace {

std::atomic<Level> gLevel{Level::Info};
// Threads the program detaches may still log while the process exits, after static destructors
// have started to run; the logger's state is therefore made once and never destroyed.
struct OutputState {
  std::mutex mu;
  // Lines go to stderr until setOutputs replaces the list. The streams are borrowed: nothing here
  // closes them.
  std::vector<std::FILE*> outputs{stderr};
  std::shared_ptr<RotatingFile> file;
  RepeatLimiter repeats;
};
OutputState& gState = *new OutputState();
std::mutex& gMu = gState.mu;
std::vector<std::FILE*>& gOutputs = gState.outputs;
std::shared_ptr<RotatingFile>& gFile = gState.file;
RepeatLimiter& gRepeats = gState.repeats;

const char* levelWord(Level l) {
  switch (l) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warning:
      return "warning";
    case Level::Error:
      return "error";
  }
  return "info";
}

// Console layout: upper-case four-letter level in colour, the padded message, coloured keys.
int levelColour(Level l) {
  switch (l) {
    case Level::Debug:
      return 37;
    case Level::Warning:
      return 33;
    case Level::Error:
      return 31;
    default:
      return 36;
  }
}

// Anything outside this set forces quotes, including a space, '=', ':' and every byte of a
// non-ASCII character, so an unquoted value cannot run into the next field.
bool bareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

}  // namespace

Value::Value(double v) : text_(shortestNumber(v)) {}

// Joins the items with single spaces and no escaping: "a" and "b" give "[a b]". The brackets are
// not bare characters, so the whole text is quoted when the line is laid out.
Value::Value(const std::vector<std::string>& items) {
  text_ = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text_ += ' ';
    text_ += items[i];
  }
  text_ += ']';
}

Value::Raw Value::durationText(std::chrono::nanoseconds d) { return Raw{goDuration(d)}; }

std::string shortestNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Shortest text that reads back to the same number; exponent form only for very large or
  // very small magnitudes, as people expect from a log.
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  // Zero is kept out of the exponent form, which its magnitude below 1e-4 would otherwise select.
  if (a != 0 && (a < 1e-4 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  }
  return std::string(buf, r.ptr);
}

// Durations as Go prints them: 10s, 1m30s, 1.5s, 250ms, 0s.
std::string goDuration(std::chrono::nanoseconds d) {
  long long ns = d.count();
  if (ns == 0) return "0s";
  bool neg = ns < 0;
  // Negating in unsigned arithmetic also works for the most negative count, whose magnitude does
  // not fit in a long long.
  unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  auto fraction = [](unsigned long long v, int digits) {
    // v / 10^digits with trailing zeros trimmed.
    unsigned long long scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    std::string s = std::to_string(v / scale);
    unsigned long long frac = v % scale;
    if (frac) {
      // Padding keeps the zeros right after the point: 1050 ns with 3 digits leaves 50, padded to
      // "050" and trimmed to "05", giving 1.05µs.
      std::string f = fmt::format("{:0{}}", frac, digits);
      while (!f.empty() && f.back() == '0') f.pop_back();
      s += "." + f;
    }
    return s;
  };
  std::string out;
  if (u < 1000ULL) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000ULL) {
    out = fraction(u, 3) + "µs";
  } else if (u < 1000000000ULL) {
    out = fraction(u, 6) + "ms";
  } else {
    unsigned long long secsTotal = u / 1000000000ULL;
    unsigned long long nanos = u % 1000000000ULL;
    // 90 s splits into h=0, m=1, s=30 and prints as 1m30s. Once there are hours the minutes are
    // printed even when zero, so 3600 s is 1h0m0s.
    unsigned long long h = secsTotal / 3600, m = (secsTotal / 60) % 60, s = secsTotal % 60;
    std::string sec = fraction(s * 1000000000ULL + nanos, 9) + "s";
    if (h) out = std::to_string(h) + "h" + std::to_string(m) + "m" + sec;
    else if (m) out = std::to_string(m) + "m" + sec;
    else out = sec;
  }
  return neg ? "-" + out : out;
}

std::string quoteIfNeeded(std::string_view value) {
  // An empty value counts as bare, so it is written as nothing after the '='.
  bool bare = std::all_of(value.begin(), value.end(), bareChar);
  return bare ? std::string(value) : goQuote(value);
}

std::string localTimestamp(std::chrono::system_clock::time_point t) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t may round; go back one second if it rounded up.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  const system::LocalTime local = system::localTime(secs);
  const std::tm& tm = local.fields;
  const long off = local.utcOffsetSeconds;
  std::string zone;
  if (off == 0) {
    zone = "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off before dividing so it appears only once: -12600 gives 3 hours and 30
    // minutes, written -03:30.
    long a = off < 0 ? -off : off;
    zone = fmt::format("{}{:02}:{:02}", sign, a / 3600, (a / 60) % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec, zone);
}

std::string formatLine(std::chrono::system_clock::time_point t, Level level, std::string_view msg,
                       std::vector<Field> fields, bool console) {
  // Fields that share a key are all kept, and the stable sort leaves them in the order the caller
  // gave.
  std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.key < b.key; });
  std::string line;
  if (console) {
    std::string word = text::asciiUpper(levelWord(level));
    // Cuts the word to four letters so the columns line up: DEBU, INFO, WARN, ERRO.
    word.resize(4);
    int colour = levelColour(level);
    // The message is padded to 44 columns but never cut, and unlike in the plain layout it is not
    // quoted.
    line = fmt::format("\x1b[{}m{}\x1b[0m[{}] {:<44}", colour, word, localTimestamp(t), msg);
    for (const auto& f : fields) {
      line += fmt::format(" \x1b[{}m{}\x1b[0m={}", colour, f.key, quoteIfNeeded(f.value.Text()));
    }
  } else {
    line = "time=" + quoteIfNeeded(localTimestamp(t)) + " level=" + levelWord(level) + " msg=" + quoteIfNeeded(msg);
    for (const auto& f : fields) {
      line += ' ';
      line += f.key;
      line += '=';
      line += quoteIfNeeded(f.value.Text());
    }
  }
  line += '\n';
  return line;
}

void setLevel(Level l) { gLevel.store(l); }
Level level() { return gLevel.load(); }

namespace {

// Called with gMu held.
void emit(Level l, std::string_view msg, std::vector<Field> fields) {
  // Decided afresh for each line. A log file or a second stream selects the plain layout
  // everywhere, since all outputs receive the same bytes and colour codes do not belong in a file.
  bool console = gOutputs.size() == 1 && gOutputs[0] == stderr && !gFile && system::stderrIsColourTerminal();
  std::string line = formatLine(std::chrono::system_clock::now(), l, msg, std::move(fields), console);
  for (std::FILE* out : gOutputs) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  }
  if (gFile) gFile->Write(line);
}

// Called with gMu held: one line for each message whose repeats were counted instead of written.
void reportRepeats(RepeatLimiter::Clock::time_point now, bool all) {
  for (const Suppressed& s : gRepeats.Due(now, all)) {
    // Goes straight to emit: write would try to lock gMu again, and would put the report itself
    // through the limiter.
    emit(static_cast<Level>(s.level), "repeated log message suppressed", {{"count", s.count}, {"message", s.message}});
  }
}

}  // namespace

void setOutputs(std::vector<std::FILE*> outputs, std::shared_ptr<RotatingFile> file) {
  std::lock_guard lock(gMu);
  // The counts so far belong with the lines they stand for.
  reportRepeats(RepeatLimiter::Clock::now(), true);
  // Counting starts afresh, so the new outputs get a full burst of each message.
  gRepeats = RepeatLimiter();
  gOutputs = std::move(outputs);
  gFile = std::move(file);
}

void write(Level l, std::string_view msg, std::vector<Field> fields) {
  if (l < gLevel.load()) return;
  const auto now = RepeatLimiter::Clock::now();
  std::lock_guard lock(gMu);
  // No timer runs here, so a window that has ended is noticed by the next line to pass the level
  // check, and its count is written ahead of that line.
  reportRepeats(now, false);
  // Only level and text identify a repeat. Lines that differ just in their fields share one count.
  if (!gRepeats.Admit(static_cast<int>(l), msg, now)) return;
  emit(l, msg, std::move(fields));
}

}  // namespace vorna::log
