#include "aviation/airport.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "aviation/csv_reader.h"
#include "aviation/geo.h"
#include "aviation/text.h"

namespace vorna::aviation::airport {
namespace {

constexpr int kMinLatCell = -90;
constexpr int kMaxLatCell = 90;
constexpr int kMinLonCell = -180;
constexpr int kMaxLonCell = 180;
constexpr int kLonCells = kMaxLonCell - kMinLonCell + 1;
constexpr int kCellCount = (kMaxLatCell - kMinLatCell + 1) * kLonCells;

constexpr std::string_view kRequired[] = {"id",           "ident",         "type",       "name",
                                          "latitude_deg", "longitude_deg", "iso_country"};

bool keptType(std::string_view type) {
  return type == "large_airport" || type == "medium_airport" || type == "small_airport";
}

std::string_view withoutPlus(std::string_view s) {
  if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  return s;
}

std::optional<std::int64_t> parseWhole(std::string_view s) {
  s = withoutPlus(s);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::optional<double> parseDecimal(std::string_view s) {
  s = withoutPlus(s);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// The bytes from the current position to the end, when the stream can seek.
std::optional<std::size_t> bytesLeft(std::istream& in) {
  auto here = in.tellg();
  if (here == std::istream::pos_type(-1)) return std::nullopt;
  std::optional<std::size_t> left;
  if (in.seekg(0, std::ios::end)) {
    auto end = in.tellg();
    if (end != std::istream::pos_type(-1) && end >= here) left = static_cast<std::size_t>(end - here);
  }
  in.clear();
  in.seekg(here);
  return left;
}

std::size_t identHash(std::string_view s) { return std::hash<std::string_view>{}(s); }

int cellIndex(int latCell, int lonCell) { return (latCell - kMinLatCell) * kLonCells + (lonCell - kMinLonCell); }

int cellOf(double lat, double lon) {
  return cellIndex(static_cast<int>(std::floor(lat)), static_cast<int>(std::floor(lon)));
}

template <typename Json>
void airportToJson(Json& j, const Airport& a) {
  j = Json::object();
  j["id"] = a.ID;
  j["ident"] = a.Ident;
  j["type"] = a.Type;
  j["name"] = a.Name;
  j["latitude"] = a.Latitude;
  j["longitude"] = a.Longitude;
  j["elevation_ft"] = a.ElevationFt;
  j["iso_country"] = a.ISOCountry;
  if (!a.Municipality.empty()) j["municipality"] = a.Municipality;
  if (!a.IATACode.empty()) j["iata_code"] = a.IATACode;
}

}  // namespace

int Airport::TypePriority() const {
  if (Type == "large_airport") return 0;
  if (Type == "medium_airport") return 1;
  if (Type == "small_airport") return 2;
  return 3;
}

void to_json(nlohmann::json& j, const Airport& a) { airportToJson(j, a); }
void to_json(nlohmann::ordered_json& j, const Airport& a) { airportToJson(j, a); }

DB::DB() : identSlots_(16, kNoRow), cellStart_(kCellCount + 1, 0) {}

DB newDB() { return DB(); }

Result<void> DB::LoadCSV(std::istream& in) {
  // Growing the rows by doubling would move every row several times; when the stream knows its
  // length (a file), room is made up front. Rows of the list are well over 128 bytes on average,
  // and capacity that is never filled is address space, not memory.
  if (auto left = bytesLeft(in)) rows_.reserve(rows_.size() + *left / 128);
  CsvReader reader(in);
  auto header = reader.Next();
  if (!header) return fail(wrap("reading CSV header", header.error()));
  if (!*header) return fail(Error("reading CSV header: EOF", ErrorKind::Invalid));

  const std::size_t fieldCount = reader.FieldCount();
  std::unordered_map<std::string, std::size_t> columns;
  for (std::size_t i = 0; i < fieldCount; ++i) {
    columns.insert_or_assign(std::string(text::trimSpace(reader.Field(i))), i);
  }
  for (std::string_view name : kRequired) {
    if (!columns.contains(std::string(name))) {
      return fail("required column \"" + std::string(name) + "\" not found in CSV header", ErrorKind::Invalid);
    }
  }
  auto column = [&](std::string_view name) -> std::optional<std::size_t> {
    auto it = columns.find(std::string(name));
    if (it == columns.end()) return std::nullopt;
    return it->second;
  };
  const std::size_t colID = *column("id"), colIdent = *column("ident"), colType = *column("type"),
                    colName = *column("name"), colLat = *column("latitude_deg"), colLon = *column("longitude_deg"),
                    colCountry = *column("iso_country");
  const auto colElevation = column("elevation_ft"), colMunicipality = column("municipality"),
             colIATA = column("iata_code");

  auto field = [&](std::optional<std::size_t> col) -> std::string_view {
    if (!col || *col >= reader.FieldCount()) return {};
    return text::trimSpace(reader.Field(*col));
  };

  Result<void> outcome;
  for (;;) {
    auto more = reader.Next();
    if (!more) {
      outcome = fail(wrap("reading CSV", more.error()));
      break;
    }
    if (!*more) break;
    if (reader.FieldCount() != fieldCount) continue;
    if (!keptType(field(colType))) continue;
    auto id = parseWhole(field(colID));
    auto lat = parseDecimal(field(colLat));
    auto lon = parseDecimal(field(colLon));
    if (!id || !lat || !lon) continue;
    // A position off the globe cannot be placed in the grid (and is not an airport anywhere).
    if (std::abs(*lat) > 90 || std::abs(*lon) > 180) continue;
    auto elevation = parseWhole(field(colElevation));

    Airport a;
    a.ID = *id;
    // Text is kept as valid UTF-8 so that every page and JSON answer can carry it.
    a.Ident = text::toValidUtf8(field(colIdent));
    a.Type = std::string(field(colType));
    a.Name = text::toValidUtf8(field(colName));
    a.Latitude = *lat;
    a.Longitude = *lon;
    a.ElevationFt = elevation && *elevation >= std::numeric_limits<int>::min() &&
                            *elevation <= std::numeric_limits<int>::max()
                        ? static_cast<int>(*elevation)
                        : 0;
    a.ISOCountry = text::toValidUtf8(field(colCountry));
    a.Municipality = text::toValidUtf8(field(colMunicipality));
    a.IATACode = text::toValidUtf8(field(colIATA));

    rows_.push_back(std::move(a));
  }
  rebuildIndexes();
  return outcome;
}

// Both indexes are rebuilt over all rows once a document is read: one sized pass instead of
// growing them row by row.
void DB::rebuildIndexes() {
  // Idents: open addressing over row numbers, at most half full. Rows are entered in file order,
  // so a later row with the same ident takes over its slot.
  identSlots_.assign(std::bit_ceil(std::max<std::size_t>(16, rows_.size() * 2)), kNoRow);
  const std::size_t mask = identSlots_.size() - 1;
  for (std::uint32_t row = 0; row < rows_.size(); ++row) {
    const std::string& ident = rows_[row].Ident;
    for (std::size_t slot = identHash(ident) & mask;; slot = (slot + 1) & mask) {
      if (identSlots_[slot] == kNoRow || rows_[identSlots_[slot]].Ident == ident) {
        identSlots_[slot] = row;
        break;
      }
    }
  }

  // The grid: a counting sort of the rows by cell; stable, so each cell keeps file order.
  std::fill(cellStart_.begin(), cellStart_.end(), 0);
  for (const Airport& a : rows_) ++cellStart_[static_cast<std::size_t>(cellOf(a.Latitude, a.Longitude)) + 1];
  for (std::size_t c = 1; c < cellStart_.size(); ++c) cellStart_[c] += cellStart_[c - 1];
  cells_.assign(rows_.size(), CellEntry{});
  std::vector<std::uint32_t> next(cellStart_.begin(), cellStart_.end() - 1);
  for (std::uint32_t row = 0; row < rows_.size(); ++row) {
    const Airport& a = rows_[row];
    cells_[next[static_cast<std::size_t>(cellOf(a.Latitude, a.Longitude))]++] = {a.Latitude, a.Longitude, row};
  }
}

const Airport* DB::GetByIdent(std::string_view ident) const {
  const std::string key = text::toUpper(ident);
  const std::size_t mask = identSlots_.size() - 1;
  for (std::size_t slot = identHash(key) & mask; identSlots_[slot] != kNoRow; slot = (slot + 1) & mask) {
    if (rows_[identSlots_[slot]].Ident == key) return &rows_[identSlots_[slot]];
  }
  return nullptr;
}

// The cells around the search point, and the latitude and longitude differences beyond which an
// airport cannot be within the radius. The bounds only spare the exact distance computation for
// airports that are certainly too far; they are widened slightly so rounding never drops one that
// the exact computation would accept.
struct DB::Window {
  int latCellFrom = 0, latCellTo = -1, lonCellFrom = 0, lonCellTo = -1;
  double maxDLat = std::numeric_limits<double>::infinity();
  double maxDLon = std::numeric_limits<double>::infinity();

  Window(double lat, double lon, double maxNM) {
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::isnan(maxNM) || maxNM < 0) return;
    if (std::abs(lat) > 1000 || std::abs(lon) > 1000) return;  // nothing can be near
    // A degree of latitude is taken as 60 NM; the window is one cell wider on each side.
    double r = std::min(std::ceil(maxNM / 60.0), 1000.0);
    int ri = static_cast<int>(r);
    int latCell = static_cast<int>(std::floor(lat)), lonCell = static_cast<int>(std::floor(lon));
    latCellFrom = std::max(latCell - ri - 1, kMinLatCell);
    latCellTo = std::min(latCell + ri + 1, kMaxLatCell);
    lonCellFrom = std::max(lonCell - ri - 1, kMinLonCell);
    lonCellTo = std::min(lonCell + ri + 1, kMaxLonCell);

    constexpr double kDeg = 180.0 / std::numbers::pi;
    double angle = maxNM / geo::kEarthRadiusNM;  // central angle of the radius
    if (angle >= std::numbers::pi / 2) return;   // a quarter of the globe: check everything
    // Great-circle distance is never shorter than the latitude difference.
    double dLat = angle * kDeg;
    maxDLat = dLat * (1 + 1e-9) + 1e-9;
    // Nor is it shorter than what the longitude difference gives at the candidate's latitude.
    double farthestLat = std::abs(lat) + maxDLat;
    if (farthestLat >= 89.0) return;
    double c = std::cos(lat / kDeg) * std::cos(farthestLat / kDeg);
    double s = std::sin(angle / 2) / std::sqrt(c);
    if (s >= 1) return;
    maxDLon = 2 * std::asin(s) * kDeg * (1 + 1e-6) + 1e-9;
  }
};

template <typename Visit>
void DB::search(double lat, double lon, double maxNM, Visit&& visit) const {
  Window w(lat, lon, maxNM);
  for (int latCell = w.latCellFrom; latCell <= w.latCellTo; ++latCell) {
    for (int lonCell = w.lonCellFrom; lonCell <= w.lonCellTo; ++lonCell) {
      auto c = static_cast<std::size_t>(cellIndex(latCell, lonCell));
      for (std::uint32_t k = cellStart_[c]; k < cellStart_[c + 1]; ++k) {
        const CellEntry& e = cells_[k];
        if (std::abs(e.lat - lat) > w.maxDLat) continue;
        double dLon = std::abs(e.lon - lon);
        if (dLon > 180) dLon = 360 - dLon;
        if (dLon > w.maxDLon) continue;
        double d = geo::haversineNM(lat, lon, e.lat, e.lon);
        if (d <= maxNM) visit(rows_[e.row], d);
      }
    }
  }
}

std::optional<NearestResult> DB::Nearest(double lat, double lon, double maxNM) const {
  std::optional<NearestResult> best;
  double bestDist = std::numeric_limits<double>::max();
  search(lat, lon, maxNM, [&](const Airport& a, double d) {
    if (d < bestDist) {  // strictly: of equal distances the first one found stays
      bestDist = d;
      best = NearestResult{&a, d};
    }
  });
  return best;
}

std::vector<NearestResult> DB::NearestN(double lat, double lon, double maxNM, int n) const {
  std::vector<NearestResult> out;
  if (n <= 0) return out;
  const auto limit = static_cast<std::size_t>(n);
  search(lat, lon, maxNM, [&](const Airport& a, double d) {
    // Before the first entry at the same or a greater distance.
    auto at = std::find_if(out.begin(), out.end(), [&](const NearestResult& r) { return r.DistNM >= d; });
    if (static_cast<std::size_t>(at - out.begin()) >= limit) return;
    out.insert(at, NearestResult{&a, d});
    if (out.size() > limit) out.resize(limit);
  });
  return out;
}

}  // namespace vorna::aviation::airport
