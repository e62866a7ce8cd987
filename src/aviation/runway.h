#pragma once
// One end of a runway as a navdata source supplies it, and the records in which the runway
// analysis returns its results. The results travel inside every logbook entry, so their JSON
// form (keys below, in field order) is part of the stored and synchronised data.

#include <cstdint>
#include <string>

#include "core/json_io.h"

namespace vorna::aviation {

inline constexpr double kMetresPerFoot = 0.3048;

// Feet to whole metres, truncated towards zero.
std::int64_t feetToWholeMetres(std::int64_t feet);

struct RunwayEnd {
  std::string AirportIdent;
  std::string RunwayIdent;  // this end's designator, e.g. "27L"
  double Latitude = 0;      // this end's threshold (see the navdata sources)
  double Longitude = 0;
  std::int64_t ElevationFt = 0;
  double HeadingDegT = 0;  // direction of landing or takeoff on this end
  std::int64_t DisplacedThresholdFt = 0;
  std::int64_t LengthFt = 0;
  std::int64_t WidthFt = 0;
  std::string Surface;
  std::string OppositeIdent;
  double OppositeLatitude = 0;
  double OpositeLongitude = 0;  // the spelling is the record's public name
  std::int64_t OppositeDisplacedThresholdFt = 0;

  std::int64_t UsableLengthFt() const { return LengthFt - DisplacedThresholdFt; }
  std::int64_t UsableLengthM() const { return feetToWholeMetres(UsableLengthFt()); }
  std::int64_t LengthM() const { return feetToWholeMetres(LengthFt); }
  std::int64_t DisplacedThresholdM() const { return feetToWholeMetres(DisplacedThresholdFt); }

  bool operator==(const RunwayEnd&) const = default;
};

struct LandingAnalysis {
  std::string RunwayIdent;
  std::string AirportIdent;
  double RunwayHeading = 0;
  double ThresholdLat = 0;
  double ThresholdLon = 0;
  double EndLat = 0;
  double EndLon = 0;
  std::int64_t RunwayLengthFt = 0;
  std::int64_t RunwayLengthM = 0;
  std::int64_t RunwayWidthFt = 0;
  std::int64_t DisplacedFt = 0;
  std::int64_t DisplacedM = 0;
  std::int64_t OppositeDisplacedFt = 0;
  std::int64_t OppositeDisplacedM = 0;
  std::int64_t UsableLengthFt = 0;
  std::int64_t UsableLengthM = 0;
  std::string Surface;
  std::int64_t TouchdownDistFt = 0;  // negative before the threshold
  std::int64_t TouchdownDistM = 0;
  double TouchdownDistPct = 0;
  double CenterlineDevM = 0;  // positive right of the centreline
  double CenterlineDevFt = 0;
  double RolloutMaxCenterlineDevM = 0;  // carried for the cloud service; not computed here
  double RolloutAvgCenterlineDevM = 0;
  std::int64_t RolloutSampleCount = 0;
  double RolloutDistM = 0;
  std::int64_t RemainingFt = 0;
  std::int64_t RemainingM = 0;
  bool InTouchdownZone = false;
  std::string BrakingRating;  // "hard", "firm", "acceptable", "smooth" or "butter"

  bool operator==(const LandingAnalysis&) const = default;
};

struct TakeoffAnalysis {
  std::string RunwayIdent;
  std::string AirportIdent;
  double RunwayHeading = 0;
  double ThresholdLat = 0;
  double ThresholdLon = 0;
  double EndLat = 0;
  double EndLon = 0;
  std::int64_t RunwayLengthFt = 0;
  std::int64_t RunwayLengthM = 0;
  std::int64_t RunwayWidthFt = 0;
  std::int64_t DisplacedFt = 0;
  std::int64_t DisplacedM = 0;
  std::int64_t OppositeDisplacedFt = 0;
  std::int64_t OppositeDisplacedM = 0;
  std::int64_t UsableLengthFt = 0;
  std::int64_t UsableLengthM = 0;
  std::string Surface;
  std::int64_t RotationDistFt = 0;
  std::int64_t RotationDistM = 0;
  double RotationDistPct = 0;
  std::int64_t LiftoffDistFt = 0;  // first positive rate of climb
  std::int64_t LiftoffDistM = 0;
  double LiftoffDistPct = 0;
  double CenterlineDevM = 0;  // mean over the takeoff roll
  double CenterlineDevFt = 0;
  std::int64_t GroundRollM = 0;
  std::int64_t GroundRollFt = 0;
  double LiftoffVS = 0;  // carried for the cloud service; not computed here

  bool operator==(const TakeoffAnalysis&) const = default;
};

struct ApproachStability {
  std::int64_t Score = 0;  // sum of the five part scores, 0 to 40
  std::int64_t GlidepathScore = 0;
  std::int64_t VSConsistency = 0;
  std::int64_t SpeedScore = 0;
  std::int64_t GearScore = 0;
  std::int64_t FlapScore = 0;
  double AvgSpeedKt = 0;
  double AvgVSFPM = 0;
  double SpeedStdDev = 0;
  double VSStdDev = 0;
  double DerivedGSAngle = 0;
  double GearDownAGL = 0;
  double FlapsSetAGL = 0;
  bool Stabilized = false;
  std::int64_t PointsInTrail = 0;
  std::int64_t FinalLegPts = 0;

  bool operator==(const ApproachStability&) const = default;
};

struct LandingQuality {
  std::int64_t Score = 0;
  std::int64_t TouchdownScore = 0;
  std::int64_t CenterlineScore = 0;
  std::int64_t ZoneScore = 0;
  std::int64_t StabilityScore = 0;

  bool operator==(const LandingQuality&) const = default;
};

// One trail sample in the runway's frame.
struct RunwayFramePoint {
  std::int64_t TOffsetMs = 0;  // since the first sample of the projected trail
  double AlongM = 0;           // from the threshold along the runway
  double CrossM = 0;           // right of the centreline
  double AltAGLFt = 0;
  double AltMSLFt = 0;
  double IAS = 0;
  double VS = 0;
  double HeadingDelta = 0;  // sample heading minus runway heading, in [-180, 180]
  bool OnGround = false;

  bool operator==(const RunwayFramePoint&) const = default;
};

void writeValue(json::Writer& w, const RunwayEnd& v);
void readValue(json::Reader& r, RunwayEnd& v);
void writeValue(json::Writer& w, const LandingAnalysis& v);
void readValue(json::Reader& r, LandingAnalysis& v);
void writeValue(json::Writer& w, const TakeoffAnalysis& v);
void readValue(json::Reader& r, TakeoffAnalysis& v);
void writeValue(json::Writer& w, const ApproachStability& v);
void readValue(json::Reader& r, ApproachStability& v);
void writeValue(json::Writer& w, const LandingQuality& v);
void readValue(json::Reader& r, LandingQuality& v);
void writeValue(json::Writer& w, const RunwayFramePoint& v);
void readValue(json::Reader& r, RunwayFramePoint& v);

}  // namespace vorna::aviation
