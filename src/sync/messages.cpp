/*
 * Builds the JSON of sync requests and results, reads the service's answers, and groups flights
 * into upload chunks. The cursor and the response are described by field tables, while the request
 * is written key by key because several keys become null or disappear depending on their values.
 * chunkFlights works on sizes alone and returns index ranges.
 */
#include "sync/messages.h"

#include <array>

#include "logbook/entry_json.h"

namespace vorna::sync {

namespace {

// One table serves both reading and writing, so a cursor goes back to the service under the names
// it came with.
constexpr std::array<json::Field<SyncCursor>, 2> kCursorFields{{
    json::member<&SyncCursor::UpdatedAt>("updated_at"),
    json::member<&SyncCursor::LastID>("last_id"),
}};

constexpr std::array<json::Field<SyncResponse>, 9> kResponseFields{{
    json::member<&SyncResponse::Uploaded>("uploaded"),
    json::member<&SyncResponse::FailedIDs>("failed_ids"),
    json::member<&SyncResponse::Download>("download"),
    json::member<&SyncResponse::Deleted>("deleted"),
    json::member<&SyncResponse::SyncAt>("sync_at"),
    json::member<&SyncResponse::Tier>("tier"),
    json::member<&SyncResponse::ProtocolVersion>("protocol_version"),
    json::member<&SyncResponse::HasMore>("has_more"),
    json::member<&SyncResponse::DownloadCursor>("download_cursor"),
}};

}  // namespace

void writeValue(json::Writer& w, const SyncCursor& c) { json::writeObject<SyncCursor>(w, c, kCursorFields); }
void readValue(json::Reader& r, SyncCursor& c) { json::readObject<SyncCursor>(r, c, kCursorFields); }

std::string encodeSyncRequest(const SyncRequest& req) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.key("device_id");
  w.String(req.DeviceID);
  w.key("last_sync_at");
  if (req.LastSyncAt.empty()) {
    w.Null();
  } else {
    w.String(req.LastSyncAt);
  }
  w.key("upload");
  // The callback writes only the elements, since the brackets are placed here. One that writes
  // nothing gives an empty array, not the null of an unset callback.
  if (req.Upload) {
    w.BeginArray();
    req.Upload(w);
    w.EndArray();
  } else {
    w.Null();
  }
  w.key("protocol_version");
  w.Integer(kProtocolVersion);
  if (!req.UploadSessionID.empty()) {
    w.key("upload_session_id");
    w.String(req.UploadSessionID);
  }
  // Index 0 with total 3 sends only the total; index 1 with total 3 sends both.
  if (req.UploadChunkIndex != 0) {
    w.key("upload_chunk_index");
    w.Integer(req.UploadChunkIndex);
  }
  if (req.UploadChunkTotal != 0) {
    w.key("upload_chunk_total");
    w.Integer(req.UploadChunkTotal);
  }
  if (req.DownloadCursor) {
    w.key("download_cursor");
    writeValue(w, *req.DownloadCursor);
  }
  if (req.DownloadMaxBytes != 0) {
    w.key("download_max_bytes");
    w.Integer(req.DownloadMaxBytes);
  }
  w.EndObject();
  return out;
}

Result<SyncResponse> decodeSyncResponse(std::string_view text) {
  SyncResponse resp;
  // Peek runs on a reader of its own, so readDocument below still starts at the first character.
  if (json::Reader(text).Peek() != json::Kind::Object) {
    return fail("the answer is not a JSON object", ErrorKind::Invalid);
  }
  auto read = json::readDocument(text,
                                 [&](json::Reader& r) { json::readObject<SyncResponse>(r, resp, kResponseFields); });
  if (!read) return fail(read.error());
  return resp;
}

std::string encodeSyncResult(const SyncResult& res) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.key("uploaded");
  w.Integer(res.Uploaded);
  w.key("failed");
  w.Integer(res.Failed);
  w.key("downloaded");
  w.Integer(res.Downloaded);
  w.key("deleted");
  w.Integer(res.Deleted);
  w.EndObject();
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> chunkFlights(std::span<const std::size_t> sizes,
                                                              std::size_t maxFlights, std::size_t maxBytes) {
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  std::size_t begin = 0;
  std::size_t bytes = 0;
  // With maxBytes 10 and sizes 4, 5, 3, 12, 1 the chunks are [0,2), [2,3), [3,4) and [4,5).
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t count = i - begin;
    // The limits are tested before the flight is added, and a sum of exactly maxBytes still fits.
    // Without count > 0, an oversized flight at the start of a chunk would produce an empty range.
    if (count > 0 && (count >= maxFlights || bytes + sizes[i] > maxBytes)) {
      chunks.emplace_back(begin, i);
      begin = i;
      bytes = 0;
    }
    bytes += sizes[i];
  }
  if (begin < sizes.size()) chunks.emplace_back(begin, sizes.size());
  return chunks;
}

}  // namespace vorna::sync
