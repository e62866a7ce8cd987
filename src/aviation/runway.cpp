/*
 * Defines the JSON form of a runway end and of the runway analysis results, with one compile-time
 * field table per record. The landing and takeoff tables are assembled from a common block of
 * runway fields followed by their own entries. The public writeValue and readValue functions only
 * pick the table and hand it to the write and read helpers, which pass it on to the JSON library.
 * Nothing is calculated or checked on the way: derived values such as scores, percentages and
 * metre figures are carried as they stand in the record.
 */
#include "aviation/runway.h"

#include <array>

namespace vorna::aviation {
namespace {

using json::member;
using json::memberOmitEmpty;

// Keys are independent of member names, as OpositeLongitude under "opposite_longitude" shows.
// Renaming a member leaves stored data readable, while changing a key does not. The usable length
// and the metre lengths are member functions of RunwayEnd, not fields, so they have no key and
// follow from the feet values after reading.
constexpr std::array kRunwayEndFields = {
    member<&RunwayEnd::AirportIdent>("airport_ident"),
    member<&RunwayEnd::RunwayIdent>("runway_ident"),
    member<&RunwayEnd::Latitude>("latitude"),
    member<&RunwayEnd::Longitude>("longitude"),
    member<&RunwayEnd::ElevationFt>("elevation_ft"),
    member<&RunwayEnd::HeadingDegT>("heading_deg_t"),
    member<&RunwayEnd::DisplacedThresholdFt>("displaced_threshold_ft"),
    member<&RunwayEnd::LengthFt>("length_ft"),
    member<&RunwayEnd::WidthFt>("width_ft"),
    member<&RunwayEnd::Surface>("surface"),
    member<&RunwayEnd::OppositeIdent>("opposite_ident"),
    member<&RunwayEnd::OppositeLatitude>("opposite_latitude"),
    member<&RunwayEnd::OpositeLongitude>("opposite_longitude"),
    member<&RunwayEnd::OppositeDisplacedThresholdFt>("opposite_displaced_threshold_ft"),
};

// The runway description both analyses start with, in the same order and under the same keys.
template <typename A>
constexpr auto runwayHeaderFields() {
  // The two analyses have no common base class, so this is a template that relies on both having
  // members of exactly these names; leaving one out of either struct stops the build. The array
  // takes a single element type, so entries for text, decimal and whole-number members must all
  // come out as the same field type for A.
  return std::array{
      member<&A::RunwayIdent>("runway_ident"),
      member<&A::AirportIdent>("airport_ident"),
      member<&A::RunwayHeading>("runway_heading_deg"),
      member<&A::ThresholdLat>("threshold_lat"),
      member<&A::ThresholdLon>("threshold_lon"),
      member<&A::EndLat>("end_lat"),
      member<&A::EndLon>("end_lon"),
      member<&A::RunwayLengthFt>("runway_length_ft"),
      member<&A::RunwayLengthM>("runway_length_m"),
      member<&A::RunwayWidthFt>("runway_width_ft"),
      member<&A::DisplacedFt>("displaced_threshold_ft"),
      member<&A::DisplacedM>("displaced_threshold_m"),
      member<&A::OppositeDisplacedFt>("opposite_displaced_ft"),
      member<&A::OppositeDisplacedM>("opposite_displaced_m"),
      member<&A::UsableLengthFt>("usable_length_ft"),
      member<&A::UsableLengthM>("usable_length_m"),
      member<&A::Surface>("surface"),
  };
}

// Joins two tables of the same record, a first and then b, keeping the order within each. The
// element type has to be default-constructible and assignable in a constant expression, because
// the result is created with empty entries and then filled.
template <typename T, std::size_t N, std::size_t M>
constexpr std::array<T, N + M> concat(const std::array<T, N>& a, const std::array<T, M>& b) {
  std::array<T, N + M> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = a[i];
  // Starts right behind a: with the 17 runway entries in front, the first entry of an analysis
  // lands at index 17.
  for (std::size_t i = 0; i < M; ++i) out[N + i] = b[i];
  return out;
}

// 17 runway entries and 13 of its own make 30. The four rollout values go through memberOmitEmpty,
// the others through plain member. A field that both analyses should carry belongs in
// runwayHeaderFields; one added here reaches landings only.
constexpr auto kLandingAnalysisFields = concat(
    runwayHeaderFields<LandingAnalysis>(),
    std::array{
        member<&LandingAnalysis::TouchdownDistFt>("touchdown_dist_ft"),
        member<&LandingAnalysis::TouchdownDistM>("touchdown_dist_m"),
        member<&LandingAnalysis::TouchdownDistPct>("touchdown_dist_pct"),
        member<&LandingAnalysis::CenterlineDevM>("centerline_dev_m"),
        member<&LandingAnalysis::CenterlineDevFt>("centerline_dev_ft"),
        memberOmitEmpty<&LandingAnalysis::RolloutMaxCenterlineDevM>("rollout_max_centerline_dev_m"),
        memberOmitEmpty<&LandingAnalysis::RolloutAvgCenterlineDevM>("rollout_avg_centerline_dev_m"),
        memberOmitEmpty<&LandingAnalysis::RolloutSampleCount>("rollout_sample_count"),
        memberOmitEmpty<&LandingAnalysis::RolloutDistM>("rollout_dist_m"),
        member<&LandingAnalysis::RemainingFt>("remaining_ft"),
        member<&LandingAnalysis::RemainingM>("remaining_m"),
        member<&LandingAnalysis::InTouchdownZone>("in_touchdown_zone"),
        member<&LandingAnalysis::BrakingRating>("braking_rating"),
    });

// The LiftoffDist members are stored under "positive_rate_dist_..." keys, while LiftoffVS is
// stored as "liftoff_vs_fpm". The member names are therefore no guide to the stored names, and a
// search through saved data has to use the keys.
constexpr auto kTakeoffAnalysisFields = concat(runwayHeaderFields<TakeoffAnalysis>(),
                                               std::array{
                                                   member<&TakeoffAnalysis::RotationDistFt>("rotation_dist_ft"),
                                                   member<&TakeoffAnalysis::RotationDistM>("rotation_dist_m"),
                                                   member<&TakeoffAnalysis::RotationDistPct>("rotation_dist_pct"),
                                                   member<&TakeoffAnalysis::LiftoffDistFt>("positive_rate_dist_ft"),
                                                   member<&TakeoffAnalysis::LiftoffDistM>("positive_rate_dist_m"),
                                                   member<&TakeoffAnalysis::LiftoffDistPct>("positive_rate_dist_pct"),
                                                   member<&TakeoffAnalysis::CenterlineDevM>("centerline_dev_m"),
                                                   member<&TakeoffAnalysis::CenterlineDevFt>("centerline_dev_ft"),
                                                   member<&TakeoffAnalysis::GroundRollM>("ground_roll_m"),
                                                   member<&TakeoffAnalysis::GroundRollFt>("ground_roll_ft"),
                                                   memberOmitEmpty<&TakeoffAnalysis::LiftoffVS>("liftoff_vs_fpm"),
                                               });

// The total score has a key of its own beside its five parts, so a record that is read back keeps
// the stored total; it is not added up again from the parts.
constexpr std::array kApproachStabilityFields = {
    member<&ApproachStability::Score>("score"),
    member<&ApproachStability::GlidepathScore>("glidepath_score"),
    member<&ApproachStability::VSConsistency>("vs_consistency"),
    member<&ApproachStability::SpeedScore>("speed_score"),
    member<&ApproachStability::GearScore>("gear_score"),
    member<&ApproachStability::FlapScore>("flap_score"),
    member<&ApproachStability::AvgSpeedKt>("avg_speed_kt"),
    member<&ApproachStability::AvgVSFPM>("avg_vs_fpm"),
    member<&ApproachStability::SpeedStdDev>("speed_std_dev"),
    member<&ApproachStability::VSStdDev>("vs_std_dev"),
    member<&ApproachStability::DerivedGSAngle>("derived_gs_angle"),
    member<&ApproachStability::GearDownAGL>("gear_down_agl"),
    member<&ApproachStability::FlapsSetAGL>("flaps_set_agl"),
    member<&ApproachStability::Stabilized>("stabilized"),
    member<&ApproachStability::PointsInTrail>("points_in_trail"),
    member<&ApproachStability::FinalLegPts>("final_leg_pts"),
};

// As with the approach scores, the total and its four parts are separate values, and reading does
// not compare them.
constexpr std::array kLandingQualityFields = {
    member<&LandingQuality::Score>("score"),
    member<&LandingQuality::TouchdownScore>("touchdown_score"),
    member<&LandingQuality::CenterlineScore>("centerline_score"),
    member<&LandingQuality::ZoneScore>("zone_score"),
    member<&LandingQuality::StabilityScore>("stability_score"),
};

// Several keys are shorter than their members: TOffsetMs is "t_ms" and HeadingDelta is
// "hdg_delta". Units are part of the key only for time, distances and altitudes; "ias", "vs" and
// "hdg_delta" name none.
constexpr std::array kRunwayFramePointFields = {
    member<&RunwayFramePoint::TOffsetMs>("t_ms"),
    member<&RunwayFramePoint::AlongM>("along_m"),
    member<&RunwayFramePoint::CrossM>("cross_m"),
    member<&RunwayFramePoint::AltAGLFt>("alt_agl_ft"),
    member<&RunwayFramePoint::AltMSLFt>("alt_msl_ft"),
    member<&RunwayFramePoint::IAS>("ias"),
    member<&RunwayFramePoint::VS>("vs"),
    member<&RunwayFramePoint::HeadingDelta>("hdg_delta"),
    member<&RunwayFramePoint::OnGround>("on_ground"),
};

// Rec is deduced from both the record and the table, so pairing a record with another record's
// table does not compile. N lets tables of different lengths share the one helper.
template <typename Rec, std::size_t N>
void write(json::Writer& w, const Rec& v, const std::array<json::Field<Rec>, N>& fields) {
  json::writeObject<Rec>(w, v, fields);
}

// Counterpart of write with the same type check. It fills an object that the caller has already
// created and returns nothing.
template <typename Rec, std::size_t N>
void read(json::Reader& r, Rec& v, const std::array<json::Field<Rec>, N>& fields) {
  json::readObject<Rec>(r, v, fields);
}

}  // namespace

std::int64_t feetToWholeMetres(std::int64_t feet) {
  // The cast drops the fraction: 100 ft are 30.48 m and give 30, and -100 ft give -30. Convert
  // after adding or subtracting in feet, since truncated metres do not add up: 10 ft less 3 ft is
  // 7 ft or 2 m, but 3 m less 0 m would be 3.
  return static_cast<std::int64_t>(static_cast<double>(feet) * kMetresPerFoot);
}

// Each pair below must name the same table in both directions. With two different tables a value
// could be written under a key that the reader does not look for.
void writeValue(json::Writer& w, const RunwayEnd& v) { write(w, v, kRunwayEndFields); }
void readValue(json::Reader& r, RunwayEnd& v) { read(r, v, kRunwayEndFields); }
void writeValue(json::Writer& w, const LandingAnalysis& v) { write(w, v, kLandingAnalysisFields); }
void readValue(json::Reader& r, LandingAnalysis& v) { read(r, v, kLandingAnalysisFields); }
void writeValue(json::Writer& w, const TakeoffAnalysis& v) { write(w, v, kTakeoffAnalysisFields); }
void readValue(json::Reader& r, TakeoffAnalysis& v) { read(r, v, kTakeoffAnalysisFields); }
void writeValue(json::Writer& w, const ApproachStability& v) { write(w, v, kApproachStabilityFields); }
void readValue(json::Reader& r, ApproachStability& v) { read(r, v, kApproachStabilityFields); }
void writeValue(json::Writer& w, const LandingQuality& v) { write(w, v, kLandingQualityFields); }
void readValue(json::Reader& r, LandingQuality& v) { read(r, v, kLandingQualityFields); }
// A point's time is an offset from the first sample of its trail, and no start time is stored with
// it, so a point read on its own cannot be placed in absolute time.
void writeValue(json::Writer& w, const RunwayFramePoint& v) { write(w, v, kRunwayFramePointFields); }
void readValue(json::Reader& r, RunwayFramePoint& v) { read(r, v, kRunwayFramePointFields); }

}  // namespace vorna::aviation
