/*
 * Turns the simulator's facility packets into airport records with runways. One ordered field
 * table drives the decoding: its airport part describes an airport packet, its runway part a
 * runway packet. A request is registered under its id, OnData adds each packet to that entry,
 * OnEnd takes the entry out and sends the airport to the queue that Wait listens on. The pending
 * entries are shared between threads under one mutex. Registration has to come before the first
 * packet, because packets with an unknown id are dropped.
 */
#include "simconnect/facility.h"

#include <fmt/format.h>

namespace vorna::simconnect {

// Values are decoded purely by position, so the order and type of the entries must match the
// packets exactly; a wrong type shifts every later value of its record. LATITUDE, LONGITUDE and
// ALTITUDE occur twice, and only their place relative to the runway markers tells the two uses
// apart.
const std::array<fieldSpec, 20> kFacilityFields = {{
    {"OPEN AIRPORT", FieldType::Int32, true},
    {"LATITUDE", FieldType::Float64, false},
    {"LONGITUDE", FieldType::Float64, false},
    {"ALTITUDE", FieldType::Float64, false},
    {"OPEN RUNWAY", FieldType::Int32, true},
    {"LATITUDE", FieldType::Float64, false},
    {"LONGITUDE", FieldType::Float64, false},
    {"ALTITUDE", FieldType::Float64, false},
    {"HEADING", FieldType::Float32, false},
    {"LENGTH", FieldType::Float32, false},
    {"WIDTH", FieldType::Float32, false},
    {"PRIMARY_NUMBER", FieldType::Int32, false},
    {"PRIMARY_DESIGNATOR", FieldType::Int32, false},
    {"SECONDARY_NUMBER", FieldType::Int32, false},
    {"SECONDARY_DESIGNATOR", FieldType::Int32, false},
    {"PRIMARY_THRESHOLD", FieldType::Int32, false},
    {"SECONDARY_THRESHOLD", FieldType::Int32, false},
    {"SURFACE", FieldType::Int32, false},
    {"CLOSE RUNWAY", FieldType::Int32, true},
    {"CLOSE AIRPORT", FieldType::Int32, true},
}};

namespace {

// Record kinds as they stand in the fourth header word of a data packet; fieldsOf uses the same
// numbers to pick a section.
constexpr std::uint32_t kAirportData = 0;
constexpr std::uint32_t kRunwayData = 1;

// The value-carrying fields of one record kind: airport fields come before "OPEN RUNWAY", runway
// fields between "OPEN RUNWAY" and "CLOSE RUNWAY".
std::vector<fieldSpec> fieldsOf(std::uint32_t dataType) {
  std::vector<fieldSpec> out;
  // Starting at Airport means the table has to open with the airport's own fields. Values placed
  // after "CLOSE RUNWAY" would belong to neither record.
  enum { Airport, Runway, After } where = Airport;
  for (const auto& f : kFacilityFields) {
    // The section must change before the Skip test, since both runway markers are themselves
    // skipped. With the test first, the state would stay at Airport and the runway fields would
    // land in the airport list.
    if (f.Name == "OPEN RUNWAY") where = Runway;
    else if (f.Name == "CLOSE RUNWAY") where = After;
    if (f.Skip) continue;
    if ((dataType == kAirportData && where == Airport) || (dataType == kRunwayData && where == Runway))
      out.push_back(f);
  }
  return out;
}

// Built on the first call and then reused; initialization of a local static is thread-safe. The
// list holds three Float64 values, so 24 bytes of an airport packet are read.
const std::vector<fieldSpec>& airportFields() {
  static const auto f = fieldsOf(kAirportData);
  return f;
}
// Thirteen values: three Float64, three Float32 and seven Int32, which makes 24 + 12 + 28 = 64
// bytes per runway.
const std::vector<fieldSpec>& runwayFields() {
  static const auto f = fieldsOf(kRunwayData);
  return f;
}

// A value read by its declared width; missing bytes read as zero (and so does everything after).
struct Value {
  double f = 0;
  std::int32_t i = 0;
};

// Consumes exactly the declared width, whether or not the caller uses the value. Only Int32 fills
// i; for the float types i stays 0, so callers must take those from f.
Value readValue(ZeroFillReader& r, FieldType t) {
  Value v;
  switch (t) {
    case FieldType::Float64:
      v.f = r.F64();
      break;
    case FieldType::Float32:
      v.f = static_cast<double>(r.F32());
      break;
    case FieldType::Int32:
      // The same 32 bits taken as signed: 0xFFFFFFFF becomes -1.
      v.i = static_cast<std::int32_t>(r.U32());
      v.f = v.i;
      break;
  }
  return v;
}

}  // namespace

// A designator outside 1 to 4 adds no suffix, so 27 with 0 gives "27". The number is not
// range-checked; a record whose values were missing gives "00".
std::string formatRunwayIdent(std::int32_t number, std::int32_t designator) {
  const char* suffix = "";
  switch (designator) {
    case 1:
      suffix = "L";
      break;
    case 2:
      suffix = "R";
      break;
    case 3:
      suffix = "C";
      break;
    case 4:
      suffix = "W";
      break;
    default:
      break;
  }
  return fmt::format("{:02d}{}", number, suffix);
}

std::string RunwayFacility::PrimaryIdent() const { return formatRunwayIdent(PrimaryNumber, PrimaryDesignator); }
std::string RunwayFacility::SecondaryIdent() const { return formatRunwayIdent(SecondaryNumber, SecondaryDesignator); }

// Sets only position and altitude and leaves ICAO and Runways alone, so it does not matter whether
// the airport packet comes before or after the runway packets. A repeated packet overwrites the
// three values.
void decodeAirport(PayloadReader& reader, AirportFacility& apt) {
  ZeroFillReader r(reader);
  for (const auto& f : airportFields()) {
    Value v = readValue(r, f.Type);
    if (f.Name == "LATITUDE") apt.Lat = v.f;
    else if (f.Name == "LONGITUDE") apt.Lon = v.f;
    else if (f.Name == "ALTITUDE") apt.AltM = v.f;
  }
}

RunwayFacility decodeRunway(PayloadReader& reader) {
  ZeroFillReader r(reader);
  RunwayFacility rw;
  for (const auto& f : runwayFields()) {
    // Read before the name is looked at, so the cursor moves past every field, even one without a
    // branch below.
    Value v = readValue(r, f.Type);
    const auto& n = f.Name;
    if (n == "LATITUDE") rw.Latitude = v.f;
    else if (n == "LONGITUDE") rw.Longitude = v.f;
    else if (n == "ALTITUDE") rw.Altitude = v.f;
    else if (n == "HEADING") rw.HeadingDegT = v.f;
    else if (n == "LENGTH") rw.LengthM = v.f;
    else if (n == "WIDTH") rw.WidthM = v.f;
    else if (n == "PRIMARY_NUMBER") rw.PrimaryNumber = v.i;
    else if (n == "PRIMARY_DESIGNATOR") rw.PrimaryDesignator = v.i;
    else if (n == "SECONDARY_NUMBER") rw.SecondaryNumber = v.i;
    else if (n == "SECONDARY_DESIGNATOR") rw.SecondaryDesignator = v.i;
    else if (n == "PRIMARY_THRESHOLD") rw.PrimaryThresholdLengthM = v.i;
    else if (n == "SECONDARY_THRESHOLD") rw.SecondaryThresholdLengthM = v.i;
    else if (n == "SURFACE") rw.Surface = v.i;
    // any other name was skipped by its width in readValue
  }
  return rw;
}

// The keys are written out by hand, so a new struct member appears in the output only once it is
// added here. ordered_json keeps this insertion order.
void to_json(nlohmann::ordered_json& j, const RunwayFacility& r) {
  j = nlohmann::ordered_json{{"Latitude", r.Latitude},
                             {"Longitude", r.Longitude},
                             {"Altitude", r.Altitude},
                             {"HeadingDegT", r.HeadingDegT},
                             {"LengthM", r.LengthM},
                             {"WidthM", r.WidthM},
                             {"PatternAltitude", r.PatternAltitude},
                             {"PrimaryNumber", r.PrimaryNumber},
                             {"PrimaryDesignator", r.PrimaryDesignator},
                             {"SecondaryNumber", r.SecondaryNumber},
                             {"SecondaryDesignator", r.SecondaryDesignator},
                             {"PrimaryILSFreq", r.PrimaryILSFreq},
                             {"SecondaryILSFreq", r.SecondaryILSFreq},
                             {"PrimaryThresholdLengthM", r.PrimaryThresholdLengthM},
                             {"SecondaryThresholdLengthM", r.SecondaryThresholdLengthM},
                             {"Surface", r.Surface}};
}

// The runways are converted through the RunwayFacility overload above; an airport without runways
// gives an empty array.
void to_json(nlohmann::ordered_json& j, const AirportFacility& a) {
  j = nlohmann::ordered_json{{"ICAO", a.ICAO}, {"Lat", a.Lat},       {"Lon", a.Lon},
                             {"AltM", a.AltM}, {"Magvar", a.Magvar}, {"Runways", a.Runways}};
}

// The queue is shared by the map entry and the caller, so it outlives the entry. It gets at most
// one result, because OnEnd removes the entry before sending. When an id is replaced, the map lets
// go of the older queue, and OnEnd will not send to it.
std::shared_ptr<FacilityResultQueue> FacilityReassembler::Register(std::uint32_t requestId, std::string icao) {
  auto done = std::make_shared<FacilityResultQueue>(1);
  pendingRequest req;
  // Copied here before the next line moves the string away.
  req.airport.ICAO = icao;
  req.icao = std::move(icao);
  req.done = done;
  std::lock_guard lock(mu_);
  pending_.insert_or_assign(requestId, std::move(req));
  return done;
}

// An unknown id is fine and does nothing. Later packets for a cancelled id find no entry and are
// dropped; nothing is sent to the queue, so this does not wake a waiter.
void FacilityReassembler::Cancel(std::uint32_t requestId) {
  std::lock_guard lock(mu_);
  pending_.erase(requestId);
}

std::size_t FacilityReassembler::PendingCount() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

void FacilityReassembler::OnData(const RecvPacket& p) {
  if (closed_) return;
  PayloadReader r(p.Payload);
  // The values start after seven header words, at payload offset 28. All seven are read to move
  // the cursor there, though only the request id and the record kind are used; a shorter packet is
  // dropped.
  std::uint32_t words[7];
  for (auto& w : words) {
    auto v = r.ReadUint32();
    if (!v) return;
    w = *v;
  }
  const std::uint32_t userRequestId = words[0];
  const std::uint32_t dataType = words[3];
  if (dataType != kAirportData && dataType != kRunwayData) return;

  // Held during decoding too, because the decoders write into the map entry and Cancel on another
  // thread could otherwise erase it meanwhile.
  std::lock_guard lock(mu_);
  auto it = pending_.find(userRequestId);
  if (it == pending_.end()) return;
  if (dataType == kAirportData) {
    decodeAirport(r, it->second.airport);
  } else {
    it->second.airport.Runways.push_back(decodeRunway(r));
  }
}

// The end packet's first word is the request id. An airport for which no data packet came is still
// delivered, with only its ICAO set.
void FacilityReassembler::OnEnd(const RecvPacket& p) {
  if (closed_) return;
  PayloadReader r(p.Payload);
  auto id = r.ReadUint32();
  if (!id) return;
  std::optional<pendingRequest> req;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(*id);
    if (it == pending_.end()) return;
    // Moved out and erased under the lock, so the send below runs without holding the mutex and a
    // second end packet for this id finds nothing.
    req = std::move(it->second);
    pending_.erase(it);
  }
  req->done->TrySend(facilityResult{std::move(req->airport), std::nullopt});
}

Result<AirportFacility> FacilityReassembler::Wait(const Context& ctx, std::uint32_t requestId,
                                                  const std::shared_ptr<FacilityResultQueue>& done) {
  auto result = done->Receive(ctx);
  if (!result) {
    // Without this, a request that ran out of time would stay in the map and go on collecting
    // runways.
    Cancel(requestId);
    // The end packet may have won the race against the context; a finished answer is not thrown away.
    if (auto late = done->TryReceive()) result = std::move(late);
  }
  if (!result) return fail(fmt::format("{}: {}", kFacilityTimeoutText, ctx.ErrText()), ErrorKind::Timeout);
  if (result->err) return fail(*result->err);
  return std::move(result->apt);
}

}  // namespace vorna::simconnect
