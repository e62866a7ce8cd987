#pragma once
// The world airport list: names the departure and arrival airports of a flight and places
// airports on the map. The data is OurAirports' public airports.csv, kept in the data directory,
// fetched again when it is a week old, and held in memory with a one-degree grid for
// nearest-airport searches. Only land airports of the three size classes are kept.
//
// A DB is filled once and then only read: any number of threads may query it without a lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.h"
#include "http/services.h"

namespace vorna::aviation::airport {

// The file in the data directory.
inline constexpr std::string_view kFileName = "airports.csv";
// Where the list is fetched from unless the settings say otherwise.
inline constexpr std::string_view kDefaultURL = http::kDefaultAirportsURL;

struct Airport {
  std::int64_t ID = 0;       // "id": the row's id in the source file
  std::string Ident;         // "ident": usually the ICAO code, as written in the file
  std::string Type;          // "type": large_airport, medium_airport or small_airport
  std::string Name;          // "name"
  double Latitude = 0;       // "latitude", degrees
  double Longitude = 0;      // "longitude", degrees
  int ElevationFt = 0;       // "elevation_ft"; 0 when the file gives none
  std::string ISOCountry;    // "iso_country": two-letter code
  std::string Municipality;  // "municipality", omitted when empty
  std::string IATACode;      // "iata_code", omitted when empty

  // 0 for large, 1 for medium, 2 for small airports, 3 for anything else: lower is bigger.
  int TypePriority() const;

  bool operator==(const Airport&) const = default;
};

void to_json(nlohmann::json& j, const Airport& a);
void to_json(nlohmann::ordered_json& j, const Airport& a);

struct NearestResult {
  const airport::Airport* Airport = nullptr;  // points into the DB that answered
  double DistNM = 0;                          // from the search point
};

class DB {
 public:
  // An empty database, which is valid and answers every query with nothing.
  DB();

  // Adds the rows of one CSV document with OurAirports' columns. Rows that cannot be read, have
  // the wrong number of fields, another type, or no usable id or position are skipped. Fails
  // when the header cannot be read or lacks a required column (then nothing is added), or when
  // the stream fails part-way (the rows before stay).
  Result<void> LoadCSV(std::istream& in);

  // The airport with this ident, compared in upper case (the stored idents are as in the file,
  // so one stored in lower case is never found). A later row with the same ident wins.
  const Airport* GetByIdent(std::string_view ident) const;

  // Number of accepted rows, duplicate idents included.
  std::size_t Count() const { return rows_.size(); }

  // The nearest airport at most maxNM away. Of airports at the same distance, the one in the
  // lower-latitude (then lower-longitude) grid cell wins, then the earlier row in the file.
  std::optional<NearestResult> Nearest(double lat, double lon, double maxNM) const;

  // Up to n airports at most maxNM away, nearest first. Of airports at the same distance the one
  // met later in the search comes first (the reverse of Nearest's choice).
  std::vector<NearestResult> NearestN(double lat, double lon, double maxNM, int n) const;

 private:
  struct CellEntry {
    double lat;
    double lon;
    std::uint32_t row;
  };
  struct Window;
  static constexpr std::uint32_t kNoRow = 0xFFFFFFFF;

  void rebuildIndexes();
  template <typename Visit>
  void search(double lat, double lon, double maxNM, Visit&& visit) const;

  std::vector<Airport> rows_;  // accepted rows in file order
  // Row numbers by ident: open addressing, a power of two in size, kNoRow where empty.
  std::vector<std::uint32_t> identSlots_;
  // One-degree cells, row-major from (-90, -180) to (90, 180); the entries of cell c are
  // cells_[cellStart_[c], cellStart_[c + 1]) in file order.
  std::vector<std::uint32_t> cellStart_;
  std::vector<CellEntry> cells_;
};

DB newDB();

struct FetchOptions {
  std::string url = std::string(kDefaultURL);
  std::chrono::seconds timeout{60};  // for the whole transfer
};

// Loads "airports.csv" from the data directory, fetching it first when it is missing or 7 days
// old or older. A failed fetch falls back to the file already there; without one it fails with
// "download airports: <cause>". Never returns a partly loaded database.
Result<DB> loadOrFetch(const std::filesystem::path& dataDir, const FetchOptions& options = {});

}  // namespace vorna::aviation::airport
