#pragma once
// Payloads: how the logbook stores its long lists (telemetry, trails, phases, analyses).
//
// A payload is either plain JSON or the byte 0x01 followed by one Zstandard frame of that JSON.
// Small JSON, and JSON that does not shrink, stays plain; rows written before compression existed
// hold plain JSON and stay readable. An empty payload means "no value".
//
// The encoder and decoder state is shared by the whole process and safe to use from any thread.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_io.h"

namespace vorna::store::codec {

inline constexpr unsigned char kCompressedMarker = 0x01;
// JSON shorter than this is always stored plain: a frame header would eat most of the gain.
inline constexpr std::size_t kCompressThreshold = 256;
// A corrupt or hostile frame may claim any size; nothing the logbook writes comes near this.
inline constexpr std::size_t kMaxDecodedSize = std::size_t{512} << 20;

// The compressed form of `json` when it is at least kCompressThreshold bytes and the compressed
// form (marker included) is strictly shorter; otherwise `json` unchanged.
std::string compressJSON(std::string json);

// The JSON text inside a payload: a view of `payload` itself when it is plain, or of `buffer`
// after decompression, where json::kPadding spaces follow the text so the JSON reader reads it in
// place. Fails on an unknown first byte or a broken frame. `payload` must not be empty.
Result<std::string_view> payloadJSON(std::string_view payload, std::string& buffer);

// The JSON form of `value`, compressed when that pays off. The JSON writer turns numbers that JSON
// cannot hold (NaN, infinities) into null, so every value encodes; the error exists for the
// callers' sake.
template <typename T>
Result<std::string> Encode(const T& value) {
  return compressJSON(json::toJSON(value));
}

// Fills `dest` from a payload of either form. An empty payload succeeds and leaves `dest` as it
// is. A JSON error leaves `dest` with whatever was read before it.
template <typename T>
Result<void> decode(std::string_view payload, T& dest) {
  if (payload.empty()) return {};
  std::string buffer;
  auto text = payloadJSON(payload, buffer);
  if (!text) return fail(text.error());
  const auto read = [&](json::Reader& r) { readValue(r, dest); };
  if (static_cast<unsigned char>(payload.front()) == kCompressedMarker) return json::readPaddedDocument(*text, read);
  return json::readDocument(*text, read);
}

// Decode for payloads held as text (the column defaults '[]' and '{}' read back as text).
template <typename T>
Result<void> decodeString(std::string_view text, T& dest) {
  return decode(text, dest);
}

struct Reencoded {
  std::string payload;
  bool changed = false;
};

// The compressed form of a plain payload when that pays off. Empty and already compressed
// payloads come back unchanged; an unknown first byte is an error.
Result<Reencoded> reencode(std::string_view payload);

}  // namespace vorna::store::codec
