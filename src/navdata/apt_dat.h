#pragma once
// Reader for X-Plane's airport file "apt.dat" (format 1200): land airport headers (row code 1)
// and land runways (100). Seaplane bases (16) and heliports (17) close the airport before them;
// every other row is passed over. Runway ends come as the file gives them: the position is the
// runway end (a displaced threshold is only carried as a length), the length is the distance
// between the two ends, the elevation 0.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "navdata/source.h"

namespace vorna::navdata {

inline constexpr std::size_t kAptDatMaxLine = 1 << 20;  // 1 kMiB

// Turns lines into airports; each finished airport with at least one runway goes to the sink.
class AptDatParser {
 public:
  using Sink = std::function<void(Airport&&)>;
  explicit AptDatParser(Sink sink) : sink_(std::move(sink)) {}

  // One line without its line break (a trailing carriage return is fine).
  void Feed(std::string_view line);
  // Closes the airport still open (at the end of the file).
  void Finish();

  std::int64_t Airports() const { return count_; }
  // Whether the end row (99) has been seen: a file without it was cut short.
  bool SawEnd() const { return sawEnd_; }

 private:
  void finishAirport();
  void addRunway(std::string_view* f, std::size_t n);

  Sink sink_;
  std::optional<Airport> current_;
  std::int64_t count_ = 0;
  bool sawEnd_ = false;
};

// Surface name for a runway surface code of the file ("" for codes it does not name).
std::string_view aptDatSurface(std::string_view code);

// Streams the file through the parser. Stops with the context's error when `ctx` ends, with
// "scan apt.dat: …" on a read error, a line longer than 1 kMiB or a file without its end row.
// Returns the airports handed on.
Result<std::int64_t> parseAptDat(const Context& ctx, const std::filesystem::path& path, const AptDatParser::Sink& sink);

}  // namespace vorna::navdata
