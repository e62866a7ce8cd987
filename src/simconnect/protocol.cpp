/*
 * Builds outgoing request packets and takes incoming ones apart. The encode functions lay out a
 * payload with PayloadWriter, and PacketBuilder puts the header in front. In the other direction
 * readRecvPacket takes one packet from the byte source, and PayloadReader walks its payload.
 * Integers pass through storeU32 and loadU32 one byte at a time, so the host's byte order does not
 * matter, and read failures come back as Result errors.
 */
#include "simconnect/protocol.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstring>

namespace vorna::simconnect {

// The size field counts the header too: a 260-byte payload gives 276. The type is sent with the
// flag bits set, so 0x46 goes out as 0xF0000046. The first packet carries sequence 0.
std::vector<std::uint8_t> PacketBuilder::Build(std::uint32_t type, std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> packet(kSendHeaderSize + payload.size());
  storeU32(packet.data(), static_cast<std::uint32_t>(packet.size()));
  storeU32(packet.data() + 4, proto);
  storeU32(packet.data() + 8, type | kRequestTypeFlag);
  storeU32(packet.data() + 12, sequence);
  // An empty span may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!payload.empty()) std::memcpy(packet.data() + kSendHeaderSize, payload.data(), payload.size());
  ++sequence;  // unsigned: wraps at 2^32 by definition
  return packet;
}

PayloadWriter& PayloadWriter::U32(std::uint32_t v) {
  std::uint8_t b[4];
  storeU32(b, v);
  bytes_.insert(bytes_.end(), b, b + 4);
  return *this;
}

// Sends the bit pattern, not a converted number: 1.0f goes out as 00 00 80 3F.
PayloadWriter& PayloadWriter::F32(float v) { return U32(std::bit_cast<std::uint32_t>(v)); }

// The low half goes first, which makes the eight bytes little-endian as a whole and matches
// ReadUint64.
PayloadWriter& PayloadWriter::F64(double v) {
  auto bits = std::bit_cast<std::uint64_t>(v);
  U32(static_cast<std::uint32_t>(bits));
  return U32(static_cast<std::uint32_t>(bits >> 32));
}

// Always adds exactly `width` bytes, so the fields after it keep their offsets: "KSFO" at width 16
// is four letters and twelve NULs.
PayloadWriter& PayloadWriter::Text(std::string_view s, std::size_t width) {
  std::size_t n = std::min(s.size(), width);
  bytes_.insert(bytes_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  bytes_.insert(bytes_.end(), width - n, 0);
  return *this;
}

PayloadWriter& PayloadWriter::Raw(std::span<const std::uint8_t> b) {
  bytes_.insert(bytes_.end(), b.begin(), b.end());
  return *this;
}

// 256 + 4 + 4 + 16 = 280 bytes, the size reserved.
std::vector<std::uint8_t> encodeOpen(std::string_view appName) {
  PayloadWriter w(280);
  w.Text(appName, 256).U32(0);
  const std::array<std::uint8_t, 4> alias{0x48, 0x4B, 0x00, 0x00};  // "HK"
  w.Raw(alias);
  w.U32(11).U32(0).U32(62651).U32(3);  // version 11.0, build 62651.3
  return w.Take();
}

// 4 + 256 + 256 + 4 + 4 + 4 = 528 bytes. The last two fields are the same for every datum.
std::vector<std::uint8_t> encodeAddToDataDefinition(std::uint32_t defineId, std::string_view datumName,
                                                    std::string_view unitsName, std::uint32_t datumType) {
  PayloadWriter w(528);
  w.U32(defineId).Text(datumName, 256).Text(unitsName, 256).U32(datumType).F32(0.0f).U32(0xFFFFFFFF);
  return w.Take();
}

// Eight words, 32 bytes; the last four are always zero here.
std::vector<std::uint8_t> encodeRequestDataOnSimObject(std::uint32_t requestId, std::uint32_t defineId,
                                                       std::uint32_t objectId, std::uint32_t period) {
  PayloadWriter w(32);
  w.U32(requestId).U32(defineId).U32(objectId).U32(period).U32(0).U32(0).U32(0).U32(0);
  return w.Take();
}

std::vector<std::uint8_t> encodeSubscribeToSystemEvent(std::uint32_t eventId, std::string_view eventName) {
  PayloadWriter w(260);
  w.U32(eventId).Text(eventName, 256);
  return w.Take();
}

// One call describes one field, so a whole definition takes a packet per entry of kFacilityFields,
// markers included, in table order.
std::vector<std::uint8_t> encodeAddToFacilityDefinition(std::uint32_t defineId, std::string_view fieldName) {
  PayloadWriter w(260);
  w.U32(defineId).Text(fieldName, 256);
  return w.Take();
}

// The definition id comes before the request id here, the reverse of encodeRequestDataOnSimObject.
// An icao over 16 bytes or a region over 4 is cut.
std::vector<std::uint8_t> encodeRequestFacilityData(std::uint32_t defineId, std::uint32_t requestId,
                                                    std::string_view icao, std::string_view region) {
  PayloadWriter w(28);
  w.U32(defineId).U32(requestId).Text(icao, 16).Text(region, 4);
  return w.Take();
}

// The size on the wire includes its own four bytes, which are already consumed when the body is
// read. A size of 40 means 36 more bytes: version, ID and 28 bytes of payload.
Result<RecvPacket> readRecvPacket(net::ByteSource& src) {
  std::uint8_t sizeBytes[4];
  if (auto r = src.ReadFull(sizeBytes); !r) return fail(wrap("read packet size", r.error()));
  const std::uint32_t size = loadU32(sizeBytes);
  // Also keeps size - 4 from wrapping and guarantees the eight bytes that the version and ID loads
  // need. After a refused size the rest of the packet is still unread, so the source is not at a
  // packet boundary.
  if (size < kRecvHeaderSize) return fail(fmt::format("packet too small: {} bytes", size), ErrorKind::Invalid);
  if (size > kMaxPacketSize)
    return fail(fmt::format("packet too large: {} bytes (limit {})", size, kMaxPacketSize), ErrorKind::Invalid);
  std::vector<std::uint8_t> body(size - 4);
  if (auto r = src.ReadFull(body); !r) return fail(wrap("read packet body", r.error()));
  RecvPacket p;
  p.Header.Size = size;
  p.Header.Version = loadU32(body.data());
  p.Header.ID = loadU32(body.data() + 4);
  // Payload offsets therefore count from the end of the 12-byte header.
  body.erase(body.begin(), body.begin() + 8);
  p.Payload = std::move(body);
  return p;
}

Error PayloadReader::underflow(std::size_t need) const {
  return Error(fmt::format("payload underflow at offset {} (need {}, have {})", offset_, need, Remaining()),
               ErrorKind::Invalid);
}

// The length check has to come first, since loadU32 does none of its own.
Result<std::uint32_t> PayloadReader::ReadUint32() {
  if (Remaining() < 4) return fail(underflow(4));
  std::uint32_t v = loadU32(data_.data() + offset_);
  offset_ += 4;
  return v;
}

// Checks all eight bytes at once; two separate 32-bit reads could succeed for the first half and
// leave the cursor in the middle of the value.
Result<std::uint64_t> PayloadReader::ReadUint64() {
  if (Remaining() < 8) return fail(underflow(8));
  std::uint64_t lo = loadU32(data_.data() + offset_);
  std::uint64_t hi = loadU32(data_.data() + offset_ + 4);
  offset_ += 8;
  return lo | hi << 32;
}

Result<double> PayloadReader::ReadFloat64() {
  auto v = ReadUint64();
  if (!v) return fail(v.error());
  return std::bit_cast<double>(*v);
}

Result<float> PayloadReader::ReadFloat32() {
  auto v = ReadUint32();
  if (!v) return fail(v.error());
  return std::bit_cast<float>(*v);
}

// The view points into the payload and is valid only as long as those bytes live. The search stops
// at the width, so a completely filled field without a NUL comes back whole.
Result<std::string_view> PayloadReader::ReadStringView(std::size_t width) {
  if (Remaining() < width) return fail(underflow(width));
  const char* p = reinterpret_cast<const char*>(data_.data() + offset_);
  const void* nul = std::memchr(p, 0, width);
  std::size_t len = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : width;
  offset_ += width;
  return std::string_view(p, len);
}

// Copies the text, so the result may outlive the payload.
Result<std::string> PayloadReader::ReadString(std::size_t width) {
  auto v = ReadStringView(width);
  if (!v) return fail(v.error());
  return std::string(*v);
}

// The position in the table is the code, so entries must not be reordered or left out: 3 gives
// "UNRECOGNIZED_ID". Codes 22 to 37 lie past the table and give "UNKNOWN"; 38 is handled on its
// own.
std::string_view exceptionText(std::uint32_t code) {
  static constexpr std::array<std::string_view, 22> names = {
      "NONE",
      "ERROR",
      "SIZE_MISMATCH",
      "UNRECOGNIZED_ID",
      "UNOPENED",
      "VERSION_MISMATCH",
      "TOO_MANY_GROUPS",
      "NAME_UNRECOGNIZED",
      "TOO_MANY_EVENT_NAMES",
      "EVENT_ID_DUPLICATE",
      "TOO_MANY_MAPS",
      "TOO_MANY_CATCHES",
      "TOO_MANY_DEFINITIONS",
      "DUPLICATE_ID",
      "DATUM_ID",
      "OUT_OF_BOUNDS",
      "ALREADY_CREATED",
      "OBJECT_OUTSIDE_REALITY",
      "OBJECT_CONTAINER",
      "OBJECT_AI",
      "OBJECT_ATC",
      "OBJECT_SCHEDULE",
  };
  if (code < names.size()) return names[code];
  if (code == 38) return "FACILITY_DATA_ERROR";
  return "UNKNOWN";
}

}  // namespace vorna::simconnect
