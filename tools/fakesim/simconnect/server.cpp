/*
 * Plays the simulator end of a SimConnect session over TCP, with a FlightProfile supplying the
 * flight. One thread accepts clients, a thread per client reads requests and answers or records
 * them, and a world thread advances the profile frame by frame and pushes events and data. Values
 * go from SimState through lookupVar, convert and pack into a packet. What a client has defined,
 * requested or subscribed to sits in its Connection under that connection's mutex, while the
 * flight, the client list and the request log have mutexes of their own. Until an open request has
 * been accepted, a client's other requests have no effect.
 */
#include "simconnect/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "profiles/geo.h"

namespace vorna::fakesim {
namespace {

// The emulator writes its own bytes rather than borrowing the client's encoder, so that a mistake
// in one side cannot hide behind the same mistake in the other.
struct Bytes {
  // Fields are appended in call order with no padding, so the order of the chained calls is the
  // wire layout.
  std::vector<std::uint8_t> b;
  // Shifting makes the order low byte first whatever the host's own byte order: 0x45 becomes 45 00
  // 00 00.
  Bytes& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // Going through the unsigned type keeps the bit pattern of negative values, so -1 goes out as
  // eight FF bytes.
  Bytes& I64(std::int64_t v) {
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
    return *this;
  }
  Bytes& F32(float v) { return U32(std::bit_cast<std::uint32_t>(v)); }
  Bytes& F64(double v) { return I64(std::bit_cast<std::int64_t>(v)); }
  // Takes up exactly `width` bytes, so the fields after it keep their offsets. Shorter text is
  // padded with zeros ("B738" in 8 bytes gets four of them); text that fills or exceeds the width
  // is cut there and has no terminating zero.
  Bytes& Text(std::string_view s, std::size_t width) {
    std::size_t n = std::min(s.size(), width);
    b.insert(b.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    b.insert(b.end(), width - n, 0);
    return *this;
  }
};

// A field that runs past the end of the payload reads as 0, so a short request cannot cause an
// out-of-bounds read. The caller cannot tell this from a real zero.
std::uint32_t getU32(const std::vector<std::uint8_t>& p, std::size_t off) {
  if (off + 4 > p.size()) return 0;
  return static_cast<std::uint32_t>(p[off]) | static_cast<std::uint32_t>(p[off + 1]) << 8 |
         static_cast<std::uint32_t>(p[off + 2]) << 16 | static_cast<std::uint32_t>(p[off + 3]) << 24;
}

// The text ends at the first zero byte, at `width` or at the end of the payload, whichever comes
// first, so a field without a terminator is still read within bounds.
std::string getText(const std::vector<std::uint8_t>& p, std::size_t off, std::size_t width) {
  if (off >= p.size()) return {};
  width = std::min(width, p.size() - off);
  const char* s = reinterpret_cast<const char*>(p.data() + off);
  return std::string(s, strnlen(s, width));
}

// Packet types we answer with.
constexpr std::uint32_t kRecvException = 1, kRecvOpen = 2, kRecvQuit = 3, kRecvEvent = 4, kRecvSimObjectData = 8,
                        kRecvFacilityData = 28, kRecvFacilityDataEnd = 29;
// Requests we understand.
constexpr std::uint32_t kOpen = 0x01, kAddToDataDefinition = 0x0C, kRequestDataOnSimObject = 0x0E,
                        kSubscribeToSystemEvent = 0x17, kAddToFacilityDefinition = 0x45, kRequestFacilityData = 0x46;
// Exception codes we raise.
constexpr std::uint32_t kExError = 1, kExNameUnrecognized = 7, kExFacilityDataError = 38;
// Goes out as the object in each data packet, because the user's aircraft is the one object
// emulated here.
constexpr std::uint32_t kUserObjectId = 1;
constexpr std::uint32_t kUnknownGroup = 0xFFFFFFFF;
// Limit on the size a client declares, header included. It is checked before the payload buffer is
// allocated, so a nonsense length cannot claim gigabytes.
constexpr std::size_t kMaxRequestSize = 64 * 1024;
// Once this many requests are logged, later ones are still handled but no longer recorded, which
// bounds the memory of a long session.
constexpr std::size_t kKeptRequests = 4096;

// The size field counts the 12-byte header as well as the payload: an exception with three words
// of payload is a 24-byte packet.
std::vector<std::uint8_t> packet(std::uint32_t version, std::uint32_t id, const Bytes& payload) {
  Bytes p;
  p.U32(static_cast<std::uint32_t>(12 + payload.b.size())).U32(version).U32(id);
  p.b.insert(p.b.end(), payload.b.begin(), payload.b.end());
  return std::move(p.b);
}

// ---- simulation variables -------------------------------------------------------------------

enum class Unit { None, Angle, Length, Speed, VSpeed, Percent, Accel };

// `num` is in the base unit that belongs to `unit`, and convert relies on that. `text` counts only
// when `isText` is set.
struct VarValue {
  double num = 0;
  std::string text;
  bool isText = false;
  Unit unit = Unit::None;
};

// The cast to unsigned char is needed because toupper is undefined for negative char values.
std::string upper(std::string_view s) {
  std::string u(s);
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The value of a simulation variable in its base unit (degrees, feet, knots, feet per minute,
// percent, feet per second squared). MSFS reports pitch positive nose-down and bank positive
// left-wing-down; the emulator does the same.
std::optional<VarValue> lookupVar(const SimState& s, std::string_view rawName) {
  // An index may follow the name: "TURB ENG N1:2" becomes "TURB ENG N1" with index 2, which is
  // array slot 1. Without a suffix the index is 1. Anything outside 1 to 4, including a suffix
  // that is not a number, is refused because the engine arrays in SimState have four slots.
  std::string name = upper(rawName);
  int index = 1;
  if (auto colon = name.find(':'); colon != std::string::npos) {
    index = std::atoi(name.c_str() + colon + 1);
    name.resize(colon);
    if (index < 1 || index > 4) return std::nullopt;
  }
  auto num = [](double v, Unit u = Unit::None) { return VarValue{v, {}, false, u}; };
  auto txt = [](const std::string& t) { return VarValue{0, t, true, Unit::None}; };
  auto flag = [](bool b) { return VarValue{b ? 1.0 : 0.0, {}, false, Unit::None}; };
  const int e = index - 1;
  if (name == "PLANE LATITUDE") return num(s.lat, Unit::Angle);
  if (name == "PLANE LONGITUDE") return num(s.lon, Unit::Angle);
  if (name == "PLANE ALTITUDE") return num(s.altFt, Unit::Length);
  if (name == "PLANE ALT ABOVE GROUND") return num(s.aglFt, Unit::Length);
  if (name == "GROUND ALTITUDE") return num(s.groundElevFt, Unit::Length);
  if (name == "AIRSPEED INDICATED" || name == "AIRSPEED TRUE") return num(s.iasKt, Unit::Speed);
  if (name == "GROUND VELOCITY") return num(s.gsKt, Unit::Speed);
  if (name == "VERTICAL SPEED") return num(s.vsFpm, Unit::VSpeed);
  // Both names give the same number; this matches the MAGVAR of 0 that answerFacility reports for
  // airports.
  if (name == "PLANE HEADING DEGREES TRUE" || name == "PLANE HEADING DEGREES MAGNETIC")
    return num(s.headingTrue, Unit::Angle);
  // SimState counts nose-up and right wing down as positive, so the signs are flipped on the way
  // out: 5 degrees nose-up is sent as -5. The touchdown pitch and bank below need the same flip.
  if (name == "PLANE PITCH DEGREES") return num(-s.pitchDeg, Unit::Angle);
  if (name == "PLANE BANK DEGREES") return num(-s.bankDeg, Unit::Angle);
  if (name == "SIM ON GROUND") return flag(s.onGround);
  if (name == "ON ANY RUNWAY") return flag(s.onRunway);
  // SimState keeps visibility in metres, but convert expects lengths in feet. 20000 m becomes
  // about 65617 ft here and 20000 m again for a client that asks for metres.
  if (name == "AMBIENT VISIBILITY") return num(s.visibilityM * 3.280839895, Unit::Length);  // base unit feet
  if (name == "AMBIENT IN CLOUD") return flag(s.inCloud);
  if (name == "GPS APPROACH APPROACH TYPE") return num(s.approachType);
  if (name == "GPS APPROACH IS FINAL") return flag(s.approachFinal);
  // Feet per second times 60 gives feet per minute, the base unit for vertical speeds: 3 ft/s
  // becomes 180.
  if (name == "PLANE TOUCHDOWN NORMAL VELOCITY") return num(s.touchdownNormalFps * 60, Unit::VSpeed);
  if (name == "PLANE TOUCHDOWN LATITUDE") return num(s.touchdownLat, Unit::Angle);
  if (name == "PLANE TOUCHDOWN LONGITUDE") return num(s.touchdownLon, Unit::Angle);
  if (name == "PLANE TOUCHDOWN HEADING DEGREES TRUE") return num(s.touchdownHeading, Unit::Angle);
  if (name == "PLANE TOUCHDOWN PITCH DEGREES") return num(-s.touchdownPitch, Unit::Angle);
  if (name == "PLANE TOUCHDOWN BANK DEGREES") return num(-s.touchdownBank, Unit::Angle);
  if (name == "ACCELERATION BODY Y") return num(s.accelBodyYFps2, Unit::Accel);
  if (name == "PUSHBACK STATE") return num(s.pushbackState);
  if (name == "TRAILING EDGE FLAPS LEFT PERCENT" || name == "TRAILING EDGE FLAPS RIGHT PERCENT")
    return num(s.flapsPct, Unit::Percent);
  if (name == "GEAR HANDLE POSITION") return flag(s.gearHandleDown);
  // The state holds a fraction from 0 to 1, while the base unit is percent. A fully extended gear
  // is 100, or 1 for a client asking for "percent over 100".
  if (name == "GEAR POSITION" || name == "GEAR CENTER POSITION") return num(s.gearPos * 100, Unit::Percent);
  if (name == "ENG COMBUSTION" || name == "GENERAL ENG COMBUSTION") return flag(s.combustion[e]);
  if (name == "TURB ENG N1") return num(s.n1Pct[e], Unit::Percent);
  if (name == "NUMBER OF ENGINES") return num(s.engineCount);
  if (name == "SIMULATION RATE") return num(s.simRate);
  if (name == "ZULU TIME") return num(s.zuluS);
  if (name == "LOCAL TIME") return num(s.localS);
  if (name == "TIME OF DAY") return num(s.timeOfDay);
  if (name == "TITLE") return txt(s.title);
  if (name == "ATC TYPE") return txt(s.atcType);
  if (name == "ATC MODEL") return txt(s.atcModel);
  if (name == "ATC ID") return txt(s.atcId);
  if (name == "ATC AIRLINE") return txt(s.atcAirline);
  if (name == "ATC FLIGHT NUMBER") return txt(s.atcFlightNumber);
  // An empty result means the name is unknown. handle uses that to refuse a datum when it is
  // defined, so the names sendData looks up later have already passed this check.
  return std::nullopt;
}

// Converts from the variable's base unit into the units the client asked for. Units we do not
// know leave the value in its base unit, which is what a client asking for "number" expects.
double convert(const VarValue& v, std::string_view unitsRaw) {
  std::string u = upper(unitsRaw);
  switch (v.unit) {
    case Unit::Angle:
      if (u == "RADIANS" || u == "RADIAN") return geo::rad(v.num);
      return v.num;
    case Unit::Length:
      if (u == "METERS" || u == "METER" || u == "METRES" || u == "M") return v.num * geo::kFtToM;
      return v.num;
    case Unit::Speed:
      if (u == "METERS PER SECOND" || u == "M/S") return v.num * geo::kKtToMps;
      // Goes by way of metres per second: 100 kt is about 51.4 m/s, which is about 168.8 ft/s.
      if (u == "FEET PER SECOND") return v.num * geo::kKtToMps / geo::kFtToM;
      return v.num;
    case Unit::VSpeed:
      if (u == "FEET PER SECOND") return v.num / 60;
      if (u == "METERS PER SECOND") return v.num * geo::kFtToM / 60;
      return v.num;
    case Unit::Percent:
      if (u == "PERCENT OVER 100") return v.num / 100;
      return v.num;
    case Unit::Accel:
      if (u == "METERS PER SECOND SQUARED") return v.num * geo::kFtToM;
      return v.num;
    case Unit::None:
      return v.num;
  }
  return v.num;
}

// Datum type codes and the width of their text fields.
std::optional<std::size_t> textWidth(std::uint32_t type) {
  switch (type) {
    case 5:
      return 8;
    case 6:
      return 32;
    case 7:
      return 64;
    case 8:
      return 128;
    case 9:
      return 256;
    case 10:
      return 260;
    default:
      return std::nullopt;
  }
}
// Types 1 to 4 are the numeric ones and 5 to 10 the text ones. Keep this in step with pack, whose
// default branch writes any other type as an 8-byte double.
bool knownDatumType(std::uint32_t type) { return (type >= 1 && type <= 4) || textWidth(type).has_value(); }

// Converting NaN, an infinity or an out-of-range double to an integer is undefined, hence the
// check and the clamp; 9.0e18 lies just inside the 64-bit range. Fractions are cut towards zero,
// so -1.7 gives -1.
std::int64_t toInteger(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<std::int64_t>(std::clamp(v, -9.0e18, 9.0e18));
}

// The datum type alone decides how many bytes are written, so a mismatch cannot shift the fields
// behind it. A number requested as text is converted and then printed; a text variable requested
// as a number is sent as 0.
void pack(Bytes& out, std::uint32_t type, const VarValue& v, std::string_view units) {
  if (auto w = textWidth(type)) {
    out.Text(v.isText ? v.text : fmt::format("{}", convert(v, units)), *w);
    return;
  }
  double n = v.isText ? 0 : convert(v, units);
  switch (type) {
    case 1:
      // Values beyond 32 bits stick at the limit instead of wrapping: 3e9 is sent as 2147483647.
      out.U32(static_cast<std::uint32_t>(
          static_cast<std::int32_t>(std::clamp<std::int64_t>(toInteger(n), INT32_MIN, INT32_MAX))));
      break;
    case 2:
      out.I64(toInteger(n));
      break;
    case 3:
      out.F32(static_cast<float>(n));
      break;
    default:
      out.F64(n);
      break;
  }
}

// ---- facilities --------------------------------------------------------------------------------

enum class FacKind { F64, F32, I32 };
// Doubles as the list of accepted airport fields and as the source of their width on the wire; an
// empty result means the name is not an airport field.
std::optional<FacKind> airportFieldKind(std::string_view n) {
  if (n == "LATITUDE" || n == "LONGITUDE" || n == "ALTITUDE") return FacKind::F64;
  if (n == "MAGVAR") return FacKind::F32;
  if (n == "N_RUNWAYS") return FacKind::I32;
  return std::nullopt;
}
// LATITUDE, LONGITUDE and ALTITUDE are in the airport list too. Which record they belong to
// depends on whether they stand inside the runway block of the definition.
std::optional<FacKind> runwayFieldKind(std::string_view n) {
  if (n == "LATITUDE" || n == "LONGITUDE" || n == "ALTITUDE") return FacKind::F64;
  if (n == "HEADING" || n == "LENGTH" || n == "WIDTH" || n == "PATTERN_ALTITUDE") return FacKind::F32;
  if (n == "PRIMARY_NUMBER" || n == "PRIMARY_DESIGNATOR" || n == "SECONDARY_NUMBER" || n == "SECONDARY_DESIGNATOR" ||
      n == "PRIMARY_THRESHOLD" || n == "SECONDARY_THRESHOLD" || n == "SURFACE")
    return FacKind::I32;
  return std::nullopt;
}

// atoi stops at the letter, so "16L" gives number 16 and designator 1, and "34" gives 34 and 0. An
// ident that does not start with digits gives number 0.
void splitIdent(const std::string& ident, std::int32_t& number, std::int32_t& designator) {
  number = std::atoi(ident.c_str());
  designator = 0;
  if (ident.empty()) return;
  switch (ident.back()) {
    case 'L':
      designator = 1;
      break;
    case 'R':
      designator = 2;
      break;
    case 'C':
      designator = 3;
      break;
    case 'W':
      designator = 4;
      break;
    default:
      break;
  }
}

// Concrete and gravel are matched by prefix, so "CONC" and "Concrete" both give 0. The other names
// must match as a whole, and whatever matches nothing ends up as 4.
std::int32_t surfaceCode(const std::string& s) {
  std::string u = upper(s);
  if (u.starts_with("CON")) return 0;
  if (u == "TURF" || u == "GRASS") return 1;
  if (u == "WATER") return 2;
  if (u.starts_with("GRAV") || u == "GVL") return 7;
  if (u == "DIRT") return 5;
  return 4;  // asphalt, and what the data set does not say
}

// Integer fields come back in `i` and floating-point fields in the return value; packFacility then
// picks one by the field's kind. End 0 of the runway is the primary end, and its heading is the
// one reported.
double runwayValue(const RunwayInfo& r, std::string_view n, std::int32_t& i) {
  std::int32_t pn, pd, sn, sd;
  splitIdent(r.ends[0].ident, pn, pd);
  splitIdent(r.ends[1].ident, sn, sd);
  i = 0;
  if (n == "LATITUDE") return r.CentreLat();
  if (n == "LONGITUDE") return r.CentreLon();
  // Mean of the two ends, converted from feet to metres: 300 ft and 400 ft give 350 ft, or 106.68
  // m.
  if (n == "ALTITUDE") return (r.ends[0].elevFt + r.ends[1].elevFt) / 2 * geo::kFtToM;
  if (n == "HEADING") return r.HeadingFrom(0);
  if (n == "LENGTH") return r.LengthM();
  if (n == "WIDTH") return r.widthFt * geo::kFtToM;
  // The thresholds further down are integer fields, so they are rounded to whole metres: a
  // displacement of 500 ft is 152.4 m and is sent as 152.
  if (n == "PRIMARY_NUMBER") i = pn;
  else if (n == "PRIMARY_DESIGNATOR") i = pd;
  else if (n == "SECONDARY_NUMBER") i = sn;
  else if (n == "SECONDARY_DESIGNATOR") i = sd;
  else if (n == "PRIMARY_THRESHOLD") i = static_cast<std::int32_t>(std::lround(r.ends[0].displacedFt * geo::kFtToM));
  else if (n == "SECONDARY_THRESHOLD") i = static_cast<std::int32_t>(std::lround(r.ends[1].displacedFt * geo::kFtToM));
  else if (n == "SURFACE") i = surfaceCode(r.surface);
  return i;
}

void packFacility(Bytes& out, FacKind k, double f, std::int32_t i) {
  switch (k) {
    case FacKind::F64:
      out.F64(f);
      break;
    case FacKind::F32:
      out.F32(static_cast<float>(f));
      break;
    case FacKind::I32:
      out.U32(static_cast<std::uint32_t>(i));
      break;
  }
}

}  // namespace

Result<OpenMode> parseOpenMode(std::string_view name) {
  if (name == "accept") return OpenMode::Accept;
  if (name == "reject") return OpenMode::Reject;
  if (name == "silent") return OpenMode::Silent;
  if (name == "garbage") return OpenMode::Garbage;
  if (name == "oversized") return OpenMode::Oversized;
  if (name == "close-mid-packet") return OpenMode::CloseMidPacket;
  return fail(fmt::format("unknown open mode \"{}\"", name), ErrorKind::Invalid);
}

// Shared between the client's own thread and the thread that sends events and data. It is held by
// shared_ptr, so a copy of the client list stays usable after serve has taken the connection off
// the list.
struct SimConnectServer::Connection {
  std::unique_ptr<net::TcpConn> conn;
  std::mutex mu;  // writes and the state below
  bool opened = false;
  // Replaced by the version in the client's open request and then repeated in the header of the
  // packets sent back.
  std::uint32_t version = 5;
  struct Datum {
    std::string name, units;
    std::uint32_t type;
  };
  // The order in which data were added to a definition is the order of their values in the data
  // packet.
  std::map<std::uint32_t, std::vector<Datum>> definitions;
  struct DataRequest {
    std::uint32_t requestId, defineId, period;
    bool sentOnce = false;
  };
  // Holds at most one entry per request id, because handle removes the old one before adding a new
  // one.
  std::vector<DataRequest> requests;
  std::map<std::uint32_t, std::string> events;  // client event id → upper-case event name
  // Fields are kept in the order received together with their OPEN and CLOSE markers, and are
  // sorted into records only when data is requested.
  std::map<std::uint32_t, std::vector<std::string>> facilityDefinitions;
  // Raised before each use, so the first facility record gets 1001. Runway records refer to their
  // airport by this id.
  std::uint32_t uniqueRequestId = 1000;

  // Call with `mu` held, so that packets from the two threads do not mix on the socket. It does
  // not lock by itself, because handle, sendEvent and sendData hold the mutex already.
  bool Write(const std::vector<std::uint8_t>& bytes) { return conn->WriteAll(bytes).has_value(); }
  // `sendId` is the sequence number of the request at fault, which lets the client match the error
  // to its call; `index` is the position of the parameter at fault.
  void Exception(std::uint32_t code, std::uint32_t sendId, std::uint32_t index) {
    Bytes b;
    b.U32(code).U32(sendId).U32(index);
    Write(packet(version, kRecvException, b));
  }
};

// The profile's options are kept beside it because worldLoop builds a fresh flight from them when
// the flight is to repeat.
SimConnectServer::SimConnectServer(const AirportTable& airports, FlightProfile profile, SimConnectServerOptions options)
    : airports_(airports), profileOptions_(profile.Options()), opt_(std::move(options)), profile_(std::move(profile)) {}

// The steps that can fail come before the threads start, so an error leaves nothing running. The
// threads use a plain pointer to the server, which holds because the destructor joins them.
Result<std::unique_ptr<SimConnectServer>> SimConnectServer::Start(const AirportTable& airports, ProfileOptions profile,
                                                                  SimConnectServerOptions options) {
  auto p = FlightProfile::Create(airports, std::move(profile));
  if (!p) return fail(p.error());
  // Written as !(fps > 0) so that NaN is refused as well; worldLoop divides by this value.
  if (!(options.fps > 0) || options.fps > 1000) return fail("fps must be between 0 and 1000", ErrorKind::Invalid);
  auto l = net::listen(options.host, options.port);
  if (!l) return fail(l.error());
  std::unique_ptr<SimConnectServer> s(new SimConnectServer(airports, std::move(*p), std::move(options)));
  // The listener must be in place before the accept thread starts, since acceptLoop uses it at
  // once.
  s->listener_ = std::move(*l);
  s->acceptThread_ = std::jthread([srv = s.get()] { srv->acceptLoop(); });
  s->worldThread_ = std::jthread([srv = s.get()] { srv->worldLoop(); });
  return s;
}

SimConnectServer::~SimConnectServer() { Stop(); }

// The order matters: with the accept thread joined before the connections are dropped, no client
// can slip in afterwards and keep its thread waiting. A second call finds nothing left to join.
void SimConnectServer::Stop() {
  life_.Cancel();
  if (listener_) listener_->Close();
  if (acceptThread_.joinable()) acceptThread_.join();
  if (worldThread_.joinable()) worldThread_.join();
  DropConnections();
  std::vector<std::jthread> threads;
  {
    // The threads are moved out under the lock but joined without it. Each serve thread takes
    // connMu_ on its way out, so joining while holding it would deadlock.
    std::lock_guard lock(connMu_);
    threads.swap(connThreads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

std::uint16_t SimConnectServer::Port() const { return listener_->Port(); }

std::vector<SimConnectServer::Request> SimConnectServer::Requests() const {
  std::lock_guard lock(requestsMu_);
  return requests_;
}

int SimConnectServer::Connections() const {
  std::lock_guard lock(connMu_);
  return static_cast<int>(conns_.size());
}

// Returns a copy, so the caller sees one whole frame. handle calls this while holding a
// connection's mutex, so worldMu_ must not be held while waiting for a connection's mutex.
SimState SimConnectServer::State() const {
  std::lock_guard lock(worldMu_);
  return profile_.State();
}

// Hands out a copy of the list so that slow socket writes happen without connMu_, which clients
// need in order to join and leave.
std::vector<std::shared_ptr<SimConnectServer::Connection>> SimConnectServer::connections() const {
  std::lock_guard lock(connMu_);
  return conns_;
}

// Closes the sockets only. Each serve thread takes its own connection off the list when its read
// ends, so Connections() may still count it for a moment.
void SimConnectServer::DropConnections() {
  for (auto& c : connections()) (void)c->conn->Close();
}

// Sends the event without touching the flight: after an injected Paused, the profile flies on and
// State() does not report a pause.
void SimConnectServer::Inject(SimEvent e) {
  SimState s = State();
  for (auto& c : connections()) sendEvent(*c, e, s);
}

void SimConnectServer::acceptLoop() {
  while (!life_.Done()) {
    auto conn = listener_->Accept(life_);
    // A failed accept ends the loop only when the server is stopping; otherwise it waits for the
    // next client.
    if (!conn) {
      if (life_.Done()) return;
      continue;
    }
    auto c = std::make_shared<Connection>();
    c->conn = std::move(*conn);
    if (opt_.verbose) std::fprintf(stderr, "fakesim: client connected from %s\n", c->conn->RemoteAddress().c_str());
    // The client is listed before its thread starts, so serve finds the entry it has to erase. The
    // thread's handle stays in connThreads_ until Stop joins it, even if the client leaves early.
    std::lock_guard lock(connMu_);
    conns_.push_back(c);
    connThreads_.emplace_back([this, c] { serve(c); });
  }
}

// Each request is a 16-byte header (size, version, type, sequence) followed by the payload.
// Whatever ends the loop, the connection is closed and taken off the list.
void SimConnectServer::serve(std::shared_ptr<Connection> c) {
  for (;;) {
    std::uint8_t head[16];
    if (!c->conn->ReadFull(head, &life_, std::nullopt)) break;
    auto u32 = [&](int off) {
      return static_cast<std::uint32_t>(head[off]) | static_cast<std::uint32_t>(head[off + 1]) << 8 |
             static_cast<std::uint32_t>(head[off + 2]) << 16 | static_cast<std::uint32_t>(head[off + 3]) << 24;
    };
    const std::uint32_t size = u32(0);
    // The size includes the header, so 16 means an empty payload. Anything smaller would make size
    // - 16 wrap round to a huge unsigned number.
    if (size < 16 || size > kMaxRequestSize) {
      std::fprintf(stderr, "fakesim: bad request size %u, hanging up\n", size);
      break;
    }
    Request r;
    // The top four bits are masked off so that the type compares equal to the constants above:
    // 0xF000000C becomes 0x0C.
    r.type = u32(8) & ~0xF0000000u;
    r.sequence = u32(12);
    r.payload.resize(size - 16);
    if (!c->conn->ReadFull(r.payload, &life_, std::nullopt)) break;
    {
      std::lock_guard lock(requestsMu_);
      if (requests_.size() < kKeptRequests) requests_.push_back(r);
    }
    // Set before handle runs, so that the reply to the open request already carries the client's
    // version.
    if (r.type == kOpen) c->version = u32(4);
    handle(*c, r);
  }
  (void)c->conn->Close();
  std::lock_guard lock(connMu_);
  std::erase(conns_, c);
}

// The mutex is held for the whole request, so the reply and the change to the connection's state
// are finished before the world thread can send anything to this client.
void SimConnectServer::handle(Connection& c, const Request& r) {
  const auto& p = r.payload;
  if (opt_.verbose) std::fprintf(stderr, "fakesim: request 0x%02X seq %u (%zu bytes)\n", r.type, r.sequence, p.size());
  std::lock_guard lock(c.mu);
  if (r.type != kOpen && !c.opened) return;  // the real server ignores a client that has not opened
  switch (r.type) {
    case kOpen: {
      switch (opt_.openMode) {
        case OpenMode::Accept: {
          c.opened = true;
          Bytes b;
          // The 256-byte name and ten words make 296 bytes of payload, or 308 with the header.
          b.Text("fakesim", 256).U32(12).U32(1).U32(0).U32(0);  // application version
          b.U32(12).U32(1).U32(0).U32(0).U32(0).U32(0);         // SimConnect version, reserved
          c.Write(packet(c.version, kRecvOpen, b));
          break;
        }
        case OpenMode::Reject:
          c.Exception(opt_.rejectCode, r.sequence, 0);
          break;
        case OpenMode::Silent:
          // The socket stays open without a reply. As `opened` stays false, further requests other
          // than another open are ignored too.
          break;
        case OpenMode::Garbage: {
          Bytes b;
          // Claims a size of 5, less than the 12 bytes of the header itself. It is built by hand
          // because packet() would fill in the true size.
          b.U32(5).U32(c.version).U32(kRecvOpen);
          c.Write(b.b);
          break;
        }
        case OpenMode::Oversized: {
          Bytes b;
          // Announces 2 GiB, a negative number if read as signed, and sends only these 12 bytes.
          b.U32(0x80000000u).U32(c.version).U32(kRecvOpen);
          c.Write(b.b);
          break;
        }
        case OpenMode::CloseMidPacket: {
          Bytes b;
          b.Text("fakesim", 256);
          // The size field says 268, but only 20 bytes go out: the header and the first 8 bytes of
          // the name. Then the connection is closed.
          auto whole = packet(c.version, kRecvOpen, b);
          whole.resize(20);
          c.Write(whole);
          (void)c.conn->Close();
          break;
        }
      }
      break;
    }
    case kAddToDataDefinition: {
      // Payload layout: definition id at 0, name at 4, units at 260, datum type at 516.
      Connection::Datum d{getText(p, 4, 256), getText(p, 260, 256), getU32(p, 516)};
      const std::uint32_t defineId = getU32(p, 0);
      // A default state will do, since only the name and its index are being tested. A refused
      // datum is left out, so the ones added after it move up a place in the data packet.
      if (!lookupVar(SimState{}, d.name)) {
        c.Exception(kExNameUnrecognized, r.sequence, 2);
        break;
      }
      if (!knownDatumType(d.type)) {
        c.Exception(kExError, r.sequence, 4);
        break;
      }
      c.definitions[defineId].push_back(std::move(d));
      break;
    }
    case kRequestDataOnSimObject: {
      Connection::DataRequest dr{getU32(p, 0), getU32(p, 4), getU32(p, 12)};
      // Asking again with the same id replaces the earlier request and clears its sentOnce mark,
      // so a one-time request can be repeated. The data itself is sent by worldLoop, not from
      // here.
      std::erase_if(c.requests, [&](const auto& x) { return x.requestId == dr.requestId; });
      if (dr.period != 0) c.requests.push_back(dr);  // period 0: stop sending
      break;
    }
    case kSubscribeToSystemEvent: {
      const std::uint32_t id = getU32(p, 0);
      c.events[id] = upper(getText(p, 4, 256));
      // A new subscriber learns the current state straight away, as from the real simulator.
      SimState s = State();
      const std::string& name = c.events[id];
      // Only names that describe a lasting state get an answer here. SIMSTART, SIMSTOP and CRASHED
      // mark a moment, so their subscribers wait for it to happen.
      if (name == "SIM" || name == "PAUSE" || name == "PAUSED") {
        Bytes b;
        b.U32(kUnknownGroup).U32(id).U32(name == "SIM" ? (s.simRunning ? 1 : 0) : (s.paused ? 1 : 0));
        c.Write(packet(c.version, kRecvEvent, b));
      }
      break;
    }
    case kAddToFacilityDefinition: {
      const std::string field = upper(getText(p, 4, 256));
      // Markers are stored along with the fields because the same field name means something else
      // inside the runway block.
      const bool marker = field.starts_with("OPEN ") || field.starts_with("CLOSE ");
      if (!marker && !airportFieldKind(field) && !runwayFieldKind(field)) {
        c.Exception(kExNameUnrecognized, r.sequence, 2);
        break;
      }
      c.facilityDefinitions[getU32(p, 0)].push_back(field);
      break;
    }
    case kRequestFacilityData:
      answerFacility(c, r);
      break;
    default:
      break;  // not something this emulator knows; the real simulator would act on it silently
  }
}

// Sends the airport record, then one record per runway if runway fields were asked for, then the
// end packet. An unknown definition or airport gets an exception and no end packet. It runs inside
// handle, with the connection's mutex held.
void SimConnectServer::answerFacility(Connection& c, const Request& r) {
  const auto& p = r.payload;
  const std::uint32_t defineId = getU32(p, 0), requestId = getU32(p, 4);
  const std::string icao = getText(p, 8, 16);
  auto def = c.facilityDefinitions.find(defineId);
  const AirportInfo* apt = airports_.Find(icao);
  if (def == c.facilityDefinitions.end() || !apt) {
    c.Exception(kExFacilityDataError, r.sequence, 0);
    return;
  }
  // Split the definition into the airport's own fields and the runway record's fields.
  std::vector<std::string> airportFields, runwayFields;
  int depth = 0;
  // Decides where a shared name goes: in OPEN AIRPORT, LATITUDE, OPEN RUNWAY, LATITUDE, the first
  // is the airport's and the second the runway's.
  bool inRunway = false;
  for (const auto& f : def->second) {
    if (f == "OPEN RUNWAY") inRunway = true;
    else if (f == "CLOSE RUNWAY") inRunway = false;
    else if (f.starts_with("OPEN ")) ++depth;
    else if (f.starts_with("CLOSE ")) --depth;
    else (inRunway ? runwayFields : airportFields).push_back(f);
  }
  const std::uint32_t airportUnique = ++c.uniqueRequestId;
  Bytes a;
  // Header words: request id, own id, parent id, record type, list flag, index, list size. The
  // airport has no parent and is not part of a list.
  a.U32(requestId).U32(airportUnique).U32(0).U32(0).U32(0).U32(0).U32(1);
  for (const auto& f : airportFields) {
    auto k = airportFieldKind(f);
    // handle accepts a name found in either table, so a runway field outside the runway block gets
    // this far; it adds no bytes to the record.
    if (!k) continue;
    double v = f == "LATITUDE"    ? apt->lat
               : f == "LONGITUDE" ? apt->lon
               : f == "ALTITUDE"  ? apt->elevFt * geo::kFtToM
                                  : 0;
    packFacility(a, *k, v, f == "N_RUNWAYS" ? static_cast<std::int32_t>(apt->runways.size()) : 0);
  }
  c.Write(packet(c.version, kRecvFacilityData, a));
  if (!runwayFields.empty()) {
    for (std::size_t i = 0; i < apt->runways.size(); ++i) {
      Bytes b;
      // The parent id ties the runway to the airport record sent just before. Record type 1 is a
      // runway, and it is flagged as item i of the runway list, counted from 0.
      b.U32(requestId).U32(++c.uniqueRequestId).U32(airportUnique).U32(1).U32(1);
      b.U32(static_cast<std::uint32_t>(i)).U32(static_cast<std::uint32_t>(apt->runways.size()));
      for (const auto& f : runwayFields) {
        auto k = runwayFieldKind(f);
        if (!k) continue;
        std::int32_t iv = 0;
        double v = runwayValue(apt->runways[i], f, iv);
        packFacility(b, *k, v, iv);
      }
      c.Write(packet(c.version, kRecvFacilityData, b));
    }
  }
  Bytes end;
  end.U32(requestId);
  c.Write(packet(c.version, kRecvFacilityDataEnd, end));
}

// Quit goes to any client that has opened, subscribed or not. Other events go out once per
// matching subscription, so a client with both SIM and SIMSTART gets two packets when the
// simulation starts.
void SimConnectServer::sendEvent(Connection& c, SimEvent e, const SimState& s) {
  std::lock_guard lock(c.mu);
  if (!c.opened) return;
  if (e == SimEvent::Quit) {
    c.Write(packet(c.version, kRecvQuit, Bytes{}));
    return;
  }
  for (const auto& [id, name] : c.events) {
    // Empty means the event does not concern this subscription. A plain 0 could not say so,
    // because 0 is a valid value to send.
    std::optional<std::uint32_t> data;
    switch (e) {
      case SimEvent::SimStart:
      case SimEvent::SimStop:
        // SIM reports both changes, with 1 or 0 as the new state, while SIMSTART and SIMSTOP each
        // react to their own change only.
        if (name == "SIM") data = e == SimEvent::SimStart ? 1 : 0;
        if (name == "SIMSTART" && e == SimEvent::SimStart) data = 0;
        if (name == "SIMSTOP" && e == SimEvent::SimStop) data = 0;
        break;
      case SimEvent::Paused:
      case SimEvent::Unpaused:
        if (name == "PAUSED" || name == "PAUSE") data = e == SimEvent::Paused ? 1 : 0;
        break;
      case SimEvent::Crashed:
        if (name == "CRASHED") data = 0;
        break;
      case SimEvent::Quit:
        break;
    }
    if (!data) continue;
    Bytes b;
    b.U32(kUnknownGroup).U32(id).U32(*data);
    c.Write(packet(c.version, kRecvEvent, b));
  }
  (void)s;
}

void SimConnectServer::sendData(Connection& c, const SimState& s, bool everyFrame, bool everySecond) {
  std::lock_guard lock(c.mu);
  if (!c.opened) return;
  for (auto& rq : c.requests) {
    // Periods: 1 once, 2 every visual frame, 3 every simulation frame, 4 every second.
    bool due = (rq.period == 1 && !rq.sentOnce) || ((rq.period == 2 || rq.period == 3) && everyFrame) ||
               (rq.period == 4 && everySecond);
    if (!due) continue;
    rq.sentOnce = true;
    auto def = c.definitions.find(rq.defineId);
    if (def == c.definitions.end()) continue;
    Bytes b;
    // Seven words precede the values: request, object, definition, flags, entry 1 of 1, and the
    // number of data. A single 8-byte double thus makes a packet of 12 + 28 + 8 = 48 bytes.
    b.U32(rq.requestId).U32(kUserObjectId).U32(rq.defineId).U32(0).U32(1).U32(1);
    b.U32(static_cast<std::uint32_t>(def->second.size()));
    for (const auto& d : def->second) {
      auto v = lookupVar(s, d.name);
      // An empty value still fills the datum's width, so the values behind it stay where the
      // client expects them.
      pack(b, d.type, v.value_or(VarValue{}), d.units);
    }
    c.Write(packet(c.version, kRecvSimObjectData, b));
  }
}

void SimConnectServer::worldLoop() {
  using namespace std::chrono;
  const auto frame = duration_cast<steady_clock::duration>(duration<double>(1.0 / opt_.fps));
  auto next = steady_clock::now();
  auto lastSecond = next;
  while (!life_.Done()) {
    next += frame;
    if (!life_.SleepUntil(next)) return;
    const auto now = steady_clock::now();
    // At 30 fps this applies once the loop is more than about 133 ms late. Smaller delays are made
    // up by shorter sleeps, because `next` moves on by fixed steps.
    if (next < now - frame * 4) next = now;  // fell far behind: do not try to catch up in a burst

    std::vector<SimEvent> events;
    SimState s;
    {
      // The lock covers only the flight and the copy of its state. It must be released before
      // sending, because sendEvent waits for a connection's mutex that handle may hold while it
      // waits for worldMu_.
      std::lock_guard lock(worldMu_);
      // Advances by the nominal frame length, not the measured time, so a stall slows the flight
      // down instead of making it jump. At 30 fps and a speedup of 2, each frame adds about 0.067
      // s.
      events = profile_.Advance(duration<double>(frame).count() * opt_.speedup);
      // The finished flight's events are already in `events` and still go out. If a new profile
      // cannot be created, the old one stays in its finished state.
      if (opt_.repeat && profile_.Finished()) {
        if (auto fresh = FlightProfile::Create(airports_, profileOptions_)) profile_ = std::move(*fresh);
      }
      s = profile_.State();
    }
    for (SimEvent e : events) {
      if (opt_.verbose) std::fprintf(stderr, "fakesim: %s\n", std::string(simEventName(e)).c_str());
      // Events are sent before the data of the same frame, so a client hears of a change before it
      // sees the values that go with it.
      for (auto& c : connections()) sendEvent(*c, e, s);
      if (e == SimEvent::Quit) {
        DropConnections();
        // The loop runs on after a quit, and the accept thread still takes new clients.
        quitted_ = true;
      }
    }
    // Measured in wall-clock time, so the speedup does not make once-a-second data come more
    // often. It is tested once per frame, so the gap can be up to about a frame longer than a
    // second.
    const bool second = now - lastSecond >= seconds(1);
    if (second) lastSecond = now;
    for (auto& c : connections()) sendData(*c, s, true, second);
  }
}

}  // namespace vorna::fakesim
