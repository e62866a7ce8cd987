/*
 * Gives the nested flight records their JSON form and cuts named stretches out of the detailed
 * trail. Each record has one constant field table that pairs members with keys, and its write and
 * read functions share that table, so both directions use the same keys. The slice functions work
 * on plain index pairs: they check them against the trail's size but not that the segments were
 * made for that trail, so the caller must pass the two together.
 */
#include "aviation/flight.h"

#include <array>
#include <optional>

namespace vorna::aviation {
namespace {

using json::member;
using json::memberOmitEmpty;

// A member without an entry here is left out of the JSON, although the defaulted comparison of the
// record still looks at it. The altitude above ground goes through memberOmitEmpty here but
// through plain member in the LandingPoint table.
constexpr std::array kPhaseRecordFields = {
    member<&PhaseRecord::Phase>("phase"),
    member<&PhaseRecord::PhaseName>("phase_name"),
    member<&PhaseRecord::Timestamp>("timestamp"),
    member<&PhaseRecord::AltMSL>("alt_msl"),
    memberOmitEmpty<&PhaseRecord::AltAGL>("alt_agl"),
    member<&PhaseRecord::Speed>("speed"),
    member<&PhaseRecord::Heading>("heading"),
    member<&PhaseRecord::Latitude>("latitude"),
    member<&PhaseRecord::Longitude>("longitude"),
    member<&PhaseRecord::Flaps>("flaps"),
    member<&PhaseRecord::Gear>("gear"),
};

constexpr std::array kLandingPointFields = {
    member<&LandingPoint::Timestamp>("timestamp"),
    member<&LandingPoint::Latitude>("latitude"),
    member<&LandingPoint::Longitude>("longitude"),
    member<&LandingPoint::AltAGL>("alt_agl"),
    member<&LandingPoint::AltMSL>("alt_msl"),
    member<&LandingPoint::Speed>("speed"),
    member<&LandingPoint::VS>("vs"),
    member<&LandingPoint::Heading>("heading"),
    member<&LandingPoint::OnGround>("on_ground"),
    member<&LandingPoint::Flaps>("flaps"),
    member<&LandingPoint::Gear>("gear"),
};

constexpr std::array kTrailSegmentFields = {
    member<&TrailSegment::Type>("type"),
    member<&TrailSegment::EventIdx>("event_idx"),
    member<&TrailSegment::StartIdx>("start_idx"),
    member<&TrailSegment::EndIdx>("end_idx"),
};

constexpr std::array kApproachFields = {
    member<&Approach::Type>("type"),
    member<&Approach::Airport>("airport"),
    member<&Approach::Runway>("runway"),
};

}  // namespace

std::span<const LandingPoint> segmentSlice(std::span<const TrailSegment> segments, std::span<const LandingPoint> trail,
                                           std::string_view type, std::int64_t eventIdx) {
  // Signed like the stored indices, so a comparison never turns a negative index into a huge
  // unsigned one.
  const auto size = static_cast<std::int64_t>(trail.size());
  for (const TrailSegment& s : segments) {
    // Negative starts must go before the casts below, where -1 would become an enormous offset.
    if (s.Type != type || s.EventIdx != eventIdx || s.StartIdx < 0) continue;
    // The end is exclusive and may equal the size. With 10 samples, [4, 10) yields 6 samples,
    // while [4, 11) and the empty [4, 4) are passed over and the search goes on.
    if (s.EndIdx <= size && s.StartIdx < s.EndIdx) {
      return trail.subspan(static_cast<std::size_t>(s.StartIdx), static_cast<std::size_t>(s.EndIdx - s.StartIdx));
    }
  }
  return {};
}

std::span<const LandingPoint> lastSegmentSlice(std::span<const TrailSegment> segments,
                                               std::span<const LandingPoint> trail, std::string_view type) {
  // Unset until a segment matches, so any stored index, even a negative one, can be the first
  // candidate.
  std::optional<std::int64_t> last;
  for (const TrailSegment& s : segments) {
    if (s.Type == type && (!last || s.EventIdx > *last)) last = s.EventIdx;
  }
  if (!last) return {};
  // The index is settled before any bounds are checked: if event 2 is the highest and none of its
  // segments fits, the result is empty even when event 1 has one that fits.
  return segmentSlice(segments, trail, type, *last);
}

void writeValue(json::Writer& w, const PhaseRecord& v) { json::writeObject<PhaseRecord>(w, v, kPhaseRecordFields); }
void readValue(json::Reader& r, PhaseRecord& v) { json::readObject<PhaseRecord>(r, v, kPhaseRecordFields); }
void writeValue(json::Writer& w, const LandingPoint& v) { json::writeObject<LandingPoint>(w, v, kLandingPointFields); }
void readValue(json::Reader& r, LandingPoint& v) { json::readObject<LandingPoint>(r, v, kLandingPointFields); }
void writeValue(json::Writer& w, const TrailSegment& v) { json::writeObject<TrailSegment>(w, v, kTrailSegmentFields); }
void readValue(json::Reader& r, TrailSegment& v) { json::readObject<TrailSegment>(r, v, kTrailSegmentFields); }
void writeValue(json::Writer& w, const Approach& v) { json::writeObject<Approach>(w, v, kApproachFields); }
void readValue(json::Reader& r, Approach& v) { json::readObject<Approach>(r, v, kApproachFields); }

}  // namespace vorna::aviation
