#pragma once
// Airport and runway answers from the simulator: the facility field list we register, the decoders
// for facility data packets, and the reassembly of one airport from its airport packet, its runway
// packets and the end packet.

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/channel.h"
#include "core/context.h"
#include "core/error.h"
#include "simconnect/protocol.h"

namespace vorna::simconnect {

// Value type codes of facility fields.
enum class FieldType : std::uint32_t { Int32 = 0, Float64 = 1, Float32 = 2 };

struct fieldSpec {
  std::string_view Name;
  FieldType Type;
  bool Skip;  // an OPEN/CLOSE marker: registered, but carries no value
};

// Registered for the facility definition in this order; the answers follow the same order.
extern const std::array<fieldSpec, 20> kFacilityFields;

struct RunwayFacility {
  double Latitude = 0;  // runway centre, degrees
  double Longitude = 0;
  double Altitude = 0;  // metres
  double HeadingDegT = 0;
  double LengthM = 0;
  double WidthM = 0;
  double PatternAltitude = 0;  // not requested
  std::int32_t PrimaryNumber = 0;
  std::int32_t PrimaryDesignator = 0;
  std::int32_t SecondaryNumber = 0;
  std::int32_t SecondaryDesignator = 0;
  std::int32_t PrimaryILSFreq = 0;    // not requested
  std::int32_t SecondaryILSFreq = 0;  // not requested
  double PrimaryThresholdLengthM = 0;
  double SecondaryThresholdLengthM = 0;
  std::int32_t Surface = 0;

  std::string PrimaryIdent() const;
  std::string SecondaryIdent() const;
};

struct AirportFacility {
  std::string ICAO;  // as requested
  double Lat = 0;
  double Lon = 0;
  double AltM = 0;
  double Magvar = 0;                    // not requested
  std::vector<RunwayFacility> Runways;  // in arrival order
};

// JSON with the record's field names as keys, in declaration order.
void to_json(nlohmann::ordered_json& j, const RunwayFacility& r);
void to_json(nlohmann::ordered_json& j, const AirportFacility& a);

// "09L": the number with at least two digits, then L, R, C or W for designators 1 to 4.
std::string formatRunwayIdent(std::int32_t number, std::int32_t designator);

// Decode the values of one facility data packet from `r`'s current offset. Values missing at the
// end of the payload read as zero.
void decodeAirport(PayloadReader& r, AirportFacility& apt);
RunwayFacility decodeRunway(PayloadReader& r);

struct facilityResult {
  AirportFacility apt;
  std::optional<Error> err;
};
using FacilityResultQueue = Channel<facilityResult>;

class FacilityReassembler {
 public:
  // Starts collecting the answer to `requestId`; an earlier registration of the same id is replaced.
  std::shared_ptr<FacilityResultQueue> Register(std::uint32_t requestId, std::string icao);
  void Cancel(std::uint32_t requestId);

  // Packet handlers (run on the client's listening thread).
  void OnData(const RecvPacket& p);
  void OnEnd(const RecvPacket& p);

  // The finished airport, or "simconnect: facility request timed out: <cause>" when ctx ends first.
  Result<AirportFacility> Wait(const Context& ctx, std::uint32_t requestId,
                               const std::shared_ptr<FacilityResultQueue>& done);

  // From now on every packet is ignored.
  void Close() { closed_ = true; }

  std::size_t PendingCount() const;

 private:
  struct pendingRequest {
    std::string icao;
    AirportFacility airport;
    std::shared_ptr<FacilityResultQueue> done;
  };
  mutable std::mutex mu_;
  std::map<std::uint32_t, pendingRequest> pending_;
  std::atomic<bool> closed_{false};
};

inline constexpr const char* kFacilityTimeoutText = "simconnect: facility request timed out";

}  // namespace vorna::simconnect
