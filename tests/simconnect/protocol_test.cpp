// Wire format: framing of requests, reading of incoming packets, the payload cursor.
#include <gtest/gtest.h>

#include "helpers.h"
#include "simconnect/protocol.h"

namespace vorna::simconnect {
namespace {

using testing::Bytes;

// Reads four bytes with no length check of its own, so the offset must lie at least 4 bytes before
// the end of the buffer.
std::uint32_t word(const std::vector<std::uint8_t>& b, std::size_t off) { return loadU32(b.data() + off); }

TEST(PacketBuilder, HeaderAndSequenceFromZero) {
  PacketBuilder pb(5);
  std::vector<std::uint8_t> payload{1, 2, 3};
  auto first = pb.Build(0x0C, payload);
  auto second = pb.Build(0x01, {});
  // The 16-byte header plus 3 payload bytes. A wrong size stops the test here, before the reads
  // below index into the buffer.
  ASSERT_EQ(first.size(), 19u);
  EXPECT_EQ(word(first, 0), 19u);
  EXPECT_EQ(word(first, 4), 5u);
  // The request code goes out with its top four bits set, so 0x0C becomes 0xF000000C.
  EXPECT_EQ(word(first, 8), 0xF000000Cu);
  EXPECT_EQ(word(first, 12), 0u);
  EXPECT_EQ(std::vector<std::uint8_t>(first.begin() + 16, first.end()), payload);
  // Both packets come from one builder, which numbers them in the order they are built.
  EXPECT_EQ(word(second, 12), 1u);
  EXPECT_EQ(word(second, 0), 16u);
}

TEST(PacketBuilder, SequenceWrapsAt32Bits) {
  PacketBuilder pb(5);
  // Sets the counter to its last value directly, as reaching it would take over four billion
  // packets. The two builds below must stay in order: the first uses the last number and the
  // second shows the wrap to 0.
  pb.sequence = 0xFFFFFFFF;
  EXPECT_EQ(word(pb.Build(1, {}), 12), 0xFFFFFFFFu);
  EXPECT_EQ(word(pb.Build(1, {}), 12), 0u);
}

// Pairs an encoded payload with the size of the whole packet, header included.
struct SizeCase {
  const char* name;
  std::vector<std::uint8_t> payload;
  std::size_t packetSize;
};

// The payloads have fixed widths whatever the length of their text. A data definition is 4 + 256 +
// 256 + 3 * 4 = 528 bytes, and 544 with the 16-byte header.
TEST(Requests, PacketSizes) {
  const SizeCase cases[] = {
      {"open", encodeOpen("Vornalog"), 296},
      {"add to data definition", encodeAddToDataDefinition(1, "PLANE LATITUDE", "degrees", 4), 544},
      {"request data", encodeRequestDataOnSimObject(1, 1, 0, 2), 48},
      {"subscribe", encodeSubscribeToSystemEvent(102, "Sim"), 276},
      {"add facility field", encodeAddToFacilityDefinition(50, "OPEN AIRPORT"), 276},
      {"request facility", encodeRequestFacilityData(50, 1, "KSEA", ""), 44},
  };
  for (const auto& c : cases) EXPECT_EQ(c.payload.size() + kSendHeaderSize, c.packetSize) << c.name;
}

TEST(Requests, OpenPayloadFields) {
  auto p = encodeOpen("Vornalog");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data())), "Vornalog");
  // The name fills a 256-byte field, and everything after its 8 letters must be zero rather than
  // leftover memory.
  EXPECT_TRUE(std::all_of(p.begin() + 8, p.begin() + 256, [](auto b) { return b == 0; }));
  EXPECT_EQ(word(p, 256), 0u);
  // Compared byte by byte, which pins the order on the wire without going through a number.
  EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 260, p.begin() + 264), (std::vector<std::uint8_t>{0x48, 0x4B, 0, 0}));
  EXPECT_EQ(word(p, 264), 11u);
  EXPECT_EQ(word(p, 268), 0u);
  EXPECT_EQ(word(p, 272), 62651u);
  EXPECT_EQ(word(p, 276), 3u);
}

TEST(Requests, ApplicationNameCutAt256WithoutTerminator) {
  auto p = encodeOpen(std::string(300, 'x'));
  // A name that fills the field has no closing zero, so whoever reads it must stop at 256 bytes by
  // itself.
  EXPECT_TRUE(std::all_of(p.begin(), p.begin() + 256, [](auto b) { return b == 'x'; }));
  EXPECT_EQ(word(p, 256), 0u);  // the reserved word follows directly
}

TEST(Requests, AddToDataDefinitionFields) {
  auto p = encodeAddToDataDefinition(7, "TITLE", "", 9);
  EXPECT_EQ(word(p, 0), 7u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 4)), "TITLE");
  // An empty units string still takes its full 256 bytes, which keeps the fields after it at fixed
  // offsets.
  EXPECT_TRUE(std::all_of(p.begin() + 260, p.begin() + 516, [](auto b) { return b == 0; }));
  EXPECT_EQ(word(p, 516), 9u);
  EXPECT_EQ(word(p, 520), 0u);  // epsilon 0.0f
  EXPECT_EQ(word(p, 524), 0xFFFFFFFFu);
}

TEST(Requests, RequestFacilityDataFields) {
  auto p = encodeRequestFacilityData(50, 9, "KSEA", "");
  EXPECT_EQ(word(p, 0), 50u);
  EXPECT_EQ(word(p, 4), 9u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 8)), "KSEA");
  // The code starts at byte 8 and has four letters, so from byte 12 on there is only padding and
  // the empty last argument.
  EXPECT_TRUE(std::all_of(p.begin() + 12, p.end(), [](auto b) { return b == 0; }));
}

// With an error text the read must fail with exactly that text, and payloadSize is not looked at.
struct ReadCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* error;  // nullptr: success
  std::size_t payloadSize;
};

TEST(ReadRecvPacket, Cases) {
  // The size is what the packet claims, not what it holds: these are 12 bytes whatever is passed
  // in.
  auto header = [](std::uint32_t size) { return Bytes().U32(size).U32(5).U32(2).b; };
  // Claims one size and supplies another number of body bytes. withBody(20, 8) is complete, 12 +
  // 8, while withBody(40, 3) promises 28 bytes after the header and delivers 3.
  auto withBody = [](std::uint32_t size, std::size_t have) {
    Bytes b;
    b.U32(size).U32(5).U32(8);
    b.b.resize(b.b.size() + have);
    return b.b;
  };
  // The size is judged before anything else is read: the hostile case holds just 4 bytes, yet
  // fails as too large and not as EOF. After that, plain EOF means not one byte of the part
  // arrived, and unexpected EOF means it broke off midway.
  const ReadCase cases[] = {
      {"header only", header(12), nullptr, 0},
      {"payload", withBody(20, 8), nullptr, 8},
      {"size 11", header(11), "packet too small: 11 bytes", 0},
      {"size 0", Bytes().U32(0).b, "packet too small: 0 bytes", 0},
      {"hostile size", Bytes().U32(0xFFFFFFF0).b, "packet too large: 4294967280 bytes (limit 1048576)", 0},
      {"nothing", {}, "read packet size: EOF", 0},
      {"half a size", {1, 2}, "read packet size: unexpected EOF", 0},
      {"no body", Bytes().U32(20).b, "read packet body: EOF", 0},
      {"short body", withBody(40, 3), "read packet body: unexpected EOF", 0},
  };
  for (const auto& c : cases) {
    net::SpanSource src(c.bytes);
    auto r = readRecvPacket(src);
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Text(), c.error) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
      EXPECT_EQ(r->Payload.size(), c.payloadSize) << c.name;
      // The size word counts itself and the rest of the header, so it equals the full length of
      // the input.
      EXPECT_EQ(r->Header.Size, c.bytes.size()) << c.name;
    }
  }
}

TEST(ReadRecvPacket, LargestAllowedPacketIsRead) {
  // The limit itself is allowed; only larger sizes are refused.
  std::vector<std::uint8_t> bytes = Bytes().U32(kMaxPacketSize).U32(5).U32(7).b;
  bytes.resize(kMaxPacketSize);
  net::SpanSource src(bytes);
  auto r = readRecvPacket(src);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Header.ID, 7u);
  EXPECT_EQ(r->Payload.size(), kMaxPacketSize - 12);
}

TEST(PayloadReader, UnderflowLeavesOffsetAndNamesIt) {
  std::vector<std::uint8_t> data(6, 0xAB);
  PayloadReader r(data);
  // Uses up 4 of the 6 bytes, so each read below finds 2 left at offset 4.
  ASSERT_TRUE(r.ReadUint32());
  // The lambdas share the one reader by reference. A failed read that moved the cursor would
  // therefore spoil its own offset check and the text of the next case.
  struct Case {
    const char* name;
    std::function<Error()> read;
    const char* text;
  } cases[] = {
      {"u32", [&] { return r.ReadUint32().error(); }, "payload underflow at offset 4 (need 4, have 2)"},
      {"u64", [&] { return r.ReadUint64().error(); }, "payload underflow at offset 4 (need 8, have 2)"},
      {"f64", [&] { return r.ReadFloat64().error(); }, "payload underflow at offset 4 (need 8, have 2)"},
      {"f32", [&] { return r.ReadFloat32().error(); }, "payload underflow at offset 4 (need 4, have 2)"},
      {"string", [&] { return r.ReadString(256).error(); }, "payload underflow at offset 4 (need 256, have 2)"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.read().Text(), c.text) << c.name;
    EXPECT_EQ(r.Offset(), 4u) << c.name;
  }
}

TEST(PayloadReader, StringsStopAtNulOrFillTheWidth) {
  Bytes b;
  b.Text("Boeing", 16);
  // A field of 256 letters with no zero byte: the reader has to stop at the width instead of
  // searching on for an end.
  std::vector<std::uint8_t> full(256, 'A');
  b.b.insert(b.b.end(), full.begin(), full.end());
  PayloadReader r(b.b);
  EXPECT_EQ(r.ReadString(16).value(), "Boeing");
  // The cursor moves by the whole field width, 16, not by the 6 letters that were read.
  EXPECT_EQ(r.Offset(), 16u);
  EXPECT_EQ(r.ReadString(256).value(), std::string(256, 'A'));
}

TEST(PayloadReader, NumbersAreLittleEndian) {
  Bytes b;
  b.U32(0x01020304).F64(-12.5).F32(3.25f).U32(0xDEADBEEF).U32(0x00000001);
  PayloadReader r(b.b);
  EXPECT_EQ(r.ReadUint32().value(), 0x01020304u);
  EXPECT_EQ(r.ReadFloat64().value(), -12.5);
  EXPECT_EQ(r.ReadFloat32().value(), 3.25f);
  // The low half comes first on the wire, so the last two words written join with 0xDEADBEEF at
  // the bottom.
  EXPECT_EQ(r.ReadUint64().value(), 0x00000001DEADBEEFull);
}

TEST(ExceptionText, Names) {
  // The known codes have gaps: 22 and 30 lie between named ones and still read as UNKNOWN, as does
  // a value far past the end.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "NONE"},     {5, "VERSION_MISMATCH"}, {7, "NAME_UNRECOGNIZED"},    {21, "OBJECT_SCHEDULE"},
      {22, "UNKNOWN"}, {30, "UNKNOWN"},         {38, "FACILITY_DATA_ERROR"}, {0xFFFFFFFF, "UNKNOWN"}};
  for (auto [code, name] : cases) EXPECT_EQ(exceptionText(code), name) << code;
}

}  // namespace
}  // namespace vorna::simconnect
