#pragma once
// SimConnect's TCP wire format: request framing, incoming packets, the payload cursor and the
// exception names. Everything on the wire is little-endian; texts are fixed-width, NUL-padded.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/net.h"

namespace vorna::simconnect {

// Request types we send; the wire form has the high nibble set (kRequestTypeFlag).
namespace request {
inline constexpr std::uint32_t kOpen = 0x01;
inline constexpr std::uint32_t kAddToDataDefinition = 0x0C;
inline constexpr std::uint32_t kRequestDataOnSimObject = 0x0E;
inline constexpr std::uint32_t kSubscribeToSystemEvent = 0x17;
inline constexpr std::uint32_t kAddToFacilityDefinition = 0x45;
inline constexpr std::uint32_t kRequestFacilityData = 0x46;
}  // namespace request
inline constexpr std::uint32_t kRequestTypeFlag = 0xF0000000;

// Incoming packet types the connector understands.
namespace recv {
inline constexpr std::uint32_t kException = 1;
inline constexpr std::uint32_t kOpen = 2;
inline constexpr std::uint32_t kQuit = 3;
inline constexpr std::uint32_t kEvent = 4;
inline constexpr std::uint32_t kSimObjectData = 8;
inline constexpr std::uint32_t kFacilityData = 28;
inline constexpr std::uint32_t kFacilityDataEnd = 29;
}  // namespace recv

inline constexpr std::size_t kSendHeaderSize = 16;
inline constexpr std::size_t kRecvHeaderSize = 12;

// The protocol puts no limit on a packet's 32-bit size field. The largest packet the connector
// asks for is the telemetry block (12 + 28 + 1768 bytes); packets of other kinds the simulator
// may push (lists, client data) stay well below a megabyte. Anything larger is a corrupt or
// hostile stream, and reading it would let the peer make us allocate up to 4 GiB.
inline constexpr std::uint32_t kMaxPacketSize = 1u << 20;

// Frames outgoing requests. Not thread-safe: the client takes its lock around Build and the write
// so that packets reach the connection in sequence order.
class PacketBuilder {
 public:
  explicit PacketBuilder(std::uint32_t protocol) : proto(protocol) {}
  // Header (size, protocol, type | 0xF0000000, sequence) + payload; then the sequence advances.
  std::vector<std::uint8_t> Build(std::uint32_t type, std::span<const std::uint8_t> payload);

  std::uint32_t proto;
  std::uint32_t sequence = 0;  // wraps at 2^32
};

// Little-endian payload assembly.
class PayloadWriter {
 public:
  explicit PayloadWriter(std::size_t reserve = 0) { bytes_.reserve(reserve); }
  PayloadWriter& U32(std::uint32_t v);
  PayloadWriter& F32(float v);
  PayloadWriter& F64(double v);
  // `width` bytes: the text cut at the width, padded with NULs (no terminator when it fills the field).
  PayloadWriter& Text(std::string_view s, std::size_t width);
  PayloadWriter& Raw(std::span<const std::uint8_t> b);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Request payloads, in field order.
std::vector<std::uint8_t> encodeOpen(std::string_view appName);
std::vector<std::uint8_t> encodeAddToDataDefinition(std::uint32_t defineId, std::string_view datumName,
                                                    std::string_view unitsName, std::uint32_t datumType);
std::vector<std::uint8_t> encodeRequestDataOnSimObject(std::uint32_t requestId, std::uint32_t defineId,
                                                       std::uint32_t objectId, std::uint32_t period);
std::vector<std::uint8_t> encodeSubscribeToSystemEvent(std::uint32_t eventId, std::string_view eventName);
std::vector<std::uint8_t> encodeAddToFacilityDefinition(std::uint32_t defineId, std::string_view fieldName);
std::vector<std::uint8_t> encodeRequestFacilityData(std::uint32_t defineId, std::uint32_t requestId,
                                                    std::string_view icao, std::string_view region);

struct RecvHeader {
  std::uint32_t Size = 0;
  std::uint32_t Version = 0;
  std::uint32_t ID = 0;
};

struct RecvPacket {
  RecvHeader Header;
  std::vector<std::uint8_t> Payload;
};

// Reads one packet. Sizes below 12 and above kMaxPacketSize are refused before anything is
// allocated for the body.
Result<RecvPacket> readRecvPacket(net::ByteSource& src);

// Cursor over a payload. A read that would run past the end fails and leaves the offset alone.
class PayloadReader {
 public:
  explicit PayloadReader(std::span<const std::uint8_t> data, std::size_t offset = 0) : data_(data), offset_(offset) {}

  Result<std::uint32_t> ReadUint32();
  Result<std::uint64_t> ReadUint64();
  Result<double> ReadFloat64();
  Result<float> ReadFloat32();
  // A fixed-width text field: advances by the whole width, returns the bytes before the first NUL.
  Result<std::string> ReadString(std::size_t width);
  // The same, as a view into the payload.
  Result<std::string_view> ReadStringView(std::size_t width);

  std::size_t Offset() const { return offset_; }
  std::size_t Remaining() const { return offset_ <= data_.size() ? data_.size() - offset_ : 0; }

 private:
  Error underflow(std::size_t need) const;
  std::span<const std::uint8_t> data_;
  std::size_t offset_;
};

// Reads a record whose tail may be missing: once one value runs past the end, it and every value
// after it read as zero/empty. (A plain PayloadReader would let a later, narrower read pick up
// the leftover bytes of the value that failed, giving a misaligned non-zero value.)
class ZeroFillReader {
 public:
  explicit ZeroFillReader(PayloadReader& r) : r_(r) {}
  std::uint32_t U32() { return ok_ ? take(r_.ReadUint32(), 0u) : 0u; }
  double F64() { return ok_ ? take(r_.ReadFloat64(), 0.0) : 0.0; }
  float F32() { return ok_ ? take(r_.ReadFloat32(), 0.0f) : 0.0f; }
  std::string Text(std::size_t width) { return ok_ ? take(r_.ReadString(width), std::string()) : std::string(); }
  std::string_view TextView(std::size_t width) {
    return ok_ ? take(r_.ReadStringView(width), std::string_view()) : std::string_view();
  }
  bool Complete() const { return ok_; }

 private:
  template <typename T>
  T take(Result<T> v, T zero) {
    if (v) return std::move(*v);
    ok_ = false;
    return zero;
  }
  PayloadReader& r_;
  bool ok_ = true;
};

// Name of a SimConnect exception code; "UNKNOWN" for codes not in the table.
std::string_view exceptionText(std::uint32_t code);

// Little-endian loads for decoders that have already checked the length.
inline std::uint32_t loadU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline void storeU32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace vorna::simconnect
