#pragma once
// Runway data from X-Plane's airport file: found on the user's disks, parsed once into a small
// SQLite cache ("navdata.db") and parsed again only when the file's modification time changes.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "navdata/source.h"
#include "store/sql.h"

namespace vorna::navdata {

// The cache database: one row per airport with its runway ends as JSON, and the path and
// modification time of the file it was made from. Every operation takes the cache's lock (the
// connection's prepared statements are shared).
class XPlaneCache {
 public:
  static Result<std::unique_ptr<XPlaneCache>> Open(const std::filesystem::path& path);

  // The stored modification time for `aptDatPath`, 0 when none.
  Result<std::int64_t> StoredMtime(const std::string& aptDatPath);
  // Replaces the whole content from a parse of `aptDatPath`: `fill` writes airports through
  // `put`; the file's path and time are stored only when `fill` succeeds, so a parse that did
  // not finish is never taken for a complete cache. Airports written before a failure stay.
  Result<std::int64_t> Rebuild(
      const std::string& aptDatPath, std::int64_t mtime,
      const std::function<Result<std::int64_t>(const std::function<void(Airport&&)>& put)>& fill);
  // The airport stored under exactly `icao`; nothing when there is none.
  Result<std::optional<Airport>> Get(const std::string& icao);

 private:
  explicit XPlaneCache(std::unique_ptr<store::sql::Connection> db) : db_(std::move(db)) {}
  std::mutex mu_;
  std::unique_ptr<store::sql::Connection> db_;
};

class XPlaneSource final : public Source {
 public:
  using Discover = std::function<std::string()>;

  // Opens the cache at `cachePath` and takes the configured X-Plane path (file or folder, may be
  // empty). `discover` finds the airport file when nothing is configured.
  static Result<std::unique_ptr<XPlaneSource>> New(const std::filesystem::path& cachePath,
                                                   const std::string& configuredPath, Discover discover = nullptr);

  bool Available(const Context& ctx) override;
  Result<Airport> LookupAirport(const Context& ctx, std::string_view ident) override;
  std::string Name() const override { return std::string(kXPlaneSourceName); }

  std::string AptDatPath() const;

 private:
  XPlaneSource(std::unique_ptr<XPlaneCache> cache, std::string path, Discover discover)
      : cache_(std::move(cache)), aptDatPath_(std::move(path)), discover_(std::move(discover)) {}
  Result<void> ensureCurrent(const Context& ctx, const std::string& path);

  std::unique_ptr<XPlaneCache> cache_;
  mutable std::mutex pathMu_;
  std::string aptDatPath_;
  Discover discover_;
  std::mutex parseMu_;  // one parse at a time; later lookups wait for it
  bool parsed_ = false;
};

}  // namespace vorna::navdata
