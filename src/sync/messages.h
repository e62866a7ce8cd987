#pragma once
// The synchronisation messages exchanged with the cloud service, and how flights are split into
// upload chunks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/json_io.h"
#include "logbook/entry.h"

namespace vorna::sync {

inline constexpr int kProtocolVersion = 2;
inline constexpr std::size_t kChunkMaxFlights = 25;
inline constexpr std::size_t kChunkMaxBytes = 2 * 1024 * 1024;
inline constexpr std::int64_t kDownloadMaxBytes = 5 * 1024 * 1024;
// A flight whose JSON size cannot be known counts as this many bytes.
inline constexpr std::size_t kUnknownFlightSize = 4096;

// An opaque download position: passed back to the service exactly as received.
struct SyncCursor {
  std::string UpdatedAt;
  std::string LastID;
  bool operator==(const SyncCursor&) const = default;
};

// The totals of one synchronisation; also the answer of the manual sync endpoints.
struct SyncResult {
  std::int64_t Uploaded = 0;
  std::int64_t Failed = 0;
  std::int64_t Downloaded = 0;
  std::int64_t Deleted = 0;
  bool operator==(const SyncResult&) const = default;
};

struct SyncRequest {
  std::string DeviceID;
  std::string LastSyncAt;  // empty: sent as null
  // Writes the upload array's elements; none: "upload" is null.
  std::function<void(json::Writer&)> Upload;
  std::string UploadSessionID;
  std::int64_t UploadChunkIndex = 0;  // these three are left out when zero
  std::int64_t UploadChunkTotal = 0;
  std::optional<SyncCursor> DownloadCursor;
  std::int64_t DownloadMaxBytes = kDownloadMaxBytes;
};

struct SyncResponse {
  std::int64_t Uploaded = 0;
  std::vector<std::string> FailedIDs;
  std::vector<logbook::Entry> Download;
  std::vector<std::string> Deleted;
  std::string SyncAt;
  std::string Tier;
  std::int64_t ProtocolVersion = 0;
  bool HasMore = false;
  std::optional<SyncCursor> DownloadCursor;
};

std::string encodeSyncRequest(const SyncRequest& req);
Result<SyncResponse> decodeSyncResponse(std::string_view text);

std::string encodeSyncResult(const SyncResult& r);  // {"uploaded":…,"failed":…,"downloaded":…,"deleted":…}

// Splits flights (given by their JSON sizes, in store order) into chunks of at most `maxFlights`
// flights and `maxBytes` bytes; a flight larger than `maxBytes` travels alone. The result holds
// each chunk's [begin, end) index range; no flights give no chunks.
std::vector<std::pair<std::size_t, std::size_t>> chunkFlights(std::span<const std::size_t> sizes,
                                                              std::size_t maxFlights, std::size_t maxBytes);

// Cursor and result JSON forms, shared with the service stand-in.
void writeValue(json::Writer& w, const SyncCursor& c);
void readValue(json::Reader& r, SyncCursor& c);

}  // namespace vorna::sync
