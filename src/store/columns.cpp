/*
 * Maps a logbook entry to its SQL columns and back through one constant table, kColumns, whose
 * lines carry function pointers for binding, encoding, reading and decoding. The small builder
 * templates choose those pointers from the member's type, so most columns need no code of their
 * own. On a write, payload columns are encoded and the others bound from the same entry; on a
 * read, plain columns are taken from the current row, and payload bytes can be decoded later
 * without it. A broken number or payload is replaced and logged on writing, while on reading a
 * plain number of the wrong type is an error. Static checks guard the numbering that migrations
 * and payload storage rest on.
 */
#include "store/columns.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>
#include <vector>

#include "core/instant.h"
#include "core/log.h"
#include "logbook/entry_json.h"
#include "logbook/route.h"
#include "store/codec/codec.h"
#include "store/landings.h"

namespace vorna::store {
using logbook::Entry;

namespace {

// Writing ------------------------------------------------------------------------------------

// SQLite would store a NaN as NULL, which the NOT NULL columns refuse: the whole flight would be
// lost for one broken number.
double finiteOrZero(double v, std::string_view column, std::string_view id) {
  // Catches infinities as well as NaN. The warning carries the column and the flight id because
  // the stored 0 cannot be told from a real 0 afterwards.
  if (std::isfinite(v)) return v;
  log::warning("flight value is not a finite number; stored as 0", {{"column", column}, {"id", id}});
  return 0;
}

// One overload for each member type a column can hold, all with the same parameters, so that
// bindMember and bindDerived can call any of them without knowing the type. Overloads that cannot
// meet a bad value leave the column and id unnamed.
void bindValue(sql::Statement& s, int p, const std::string& v, std::string_view, std::string_view) { s.BindText(p, v); }
void bindValue(sql::Statement& s, int p, double v, std::string_view column, std::string_view id) {
  s.BindReal(p, finiteOrZero(v, column, id));
}
void bindValue(sql::Statement& s, int p, const std::optional<double>& v, std::string_view column, std::string_view id) {
  // An optional number has a column that accepts NULL, so a broken value becomes "absent" here
  // instead of a made-up 0. An empty optional skips the check and is bound without a warning.
  if (v && !std::isfinite(*v)) {
    log::warning("flight value is not a finite number; stored as absent", {{"column", column}, {"id", id}});
    s.BindNull(p);
  } else {
    s.BindOptionalReal(p, v);
  }
}
void bindValue(sql::Statement& s, int p, std::int64_t v, std::string_view, std::string_view) { s.BindInt(p, v); }
// Keeps "not known" apart from 0: an empty optional becomes NULL, which the touchdown distance
// relies on.
void bindValue(sql::Statement& s, int p, const std::optional<std::int64_t>& v, std::string_view, std::string_view) {
  if (v) {
    s.BindInt(p, *v);
  } else {
    s.BindNull(p);
  }
}
void bindValue(sql::Statement& s, int p, bool v, std::string_view, std::string_view) { s.BindInt(p, v ? 1 : 0); }
// Stored as text in whole seconds, so a fraction of a second does not survive a write and a read.
void bindValue(sql::Statement& s, int p, Instant v, std::string_view, std::string_view) {
  s.BindText(p, formatRFC3339Seconds(v));
}

// Payload encoding cannot fail with the JSON writer in use (it writes NaN as null), but should it
// ever, the flight is stored with that list empty rather than not stored at all.
template <typename T>
std::string payloadOr(const T& value, std::string_view fallback, std::string_view column, std::string_view id) {
  auto p = codec::Encode(value);
  if (p) return std::move(*p);
  log::warning("flight payload could not be encoded; stored empty",
               {{"column", column}, {"error", p.error()}, {"id", id}});
  return std::string(fallback);
}

// The value a payload falls back to: its column's default, unquoted ("[]", "{}").
std::string_view fallbackOf(const Column& c) {
  // Strips the SQL quotes: the default '[]' has four characters with its quotes, and substr(1, 2)
  // leaves []. An unquoted default such as 0 or NULL gives an empty view. The size check keeps a
  // lone quote from making the length wrap around.
  std::string_view d = c.SqlDefault();
  return d.size() >= 2 && d.front() == '\'' ? d.substr(1, d.size() - 2) : std::string_view{};
}

// Reading ------------------------------------------------------------------------------------

const char* typeName(int type) {
  // Only for error texts. SQLite has five storage classes, so the default branch covers both
  // integer and float.
  switch (type) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "number";
  }
}

// Names the result column in the message, since the readers know only its index.
// ErrorKind::Invalid marks the stored data as the cause.
Error columnError(const sql::Statement& s, int col, std::string_view what) {
  return Error(fmt::format("read column {}: {}", s.ColumnName(col), what), ErrorKind::Invalid);
}

// A number column; text that spells a number is accepted the way SQLite's own affinity would.
Result<double> readReal(const sql::Statement& s, int col) {
  // Looks at the type SQLite really stored, because a column's declared type does not bind it.
  // NULL and blobs reach the error at the end.
  const int type = s.ColumnType(col);
  if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return s.Real(col);
  if (type == SQLITE_TEXT) {
    std::string_view t = s.Bytes(col);
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be consumed: "12.5" reads as 12.5, while "12.5 h" stops at the space and
    // is refused. from_chars ignores the locale and skips no leading spaces, so " 12" is refused
    // too.
    if (ec == std::errc() && end == t.data() + t.size() && !t.empty()) return v;
  }
  return fail(columnError(s, col, fmt::format("cannot convert {} to a number", typeName(type))));
}

Result<std::int64_t> readInt(const sql::Statement& s, int col) {
  const int type = s.ColumnType(col);
  // Integers are taken directly, not by way of readReal, because a double holds whole numbers
  // exactly only up to 2^53. Only floats and text take the longer way below.
  if (type == SQLITE_INTEGER) return s.Integer(col);
  auto v = readReal(s, col);
  if (!v) return fail(v.error());
  // Guards the cast below, which is undefined for a value outside the 64-bit range; 9.2e18 lies
  // just under its limit of about 9.22e18. NaN fails the first test because it equals nothing, and
  // infinity fails the second. So 3.0 and the text "3" read as 3, and 3.5 is an error.
  if (*v != std::trunc(*v) || std::fabs(*v) > 9.2e18) {
    return fail(columnError(s, col, "cannot convert a fraction to a whole number"));
  }
  return static_cast<std::int64_t>(*v);
}

// Empty text is a valid value; only NULL is refused. The bytes are copied into the member because
// SQLite's own buffer does not outlive the next step of the statement.
Result<void> readValue(const sql::Statement& s, int col, std::string& out) {
  if (s.IsNull(col)) return fail(columnError(s, col, "cannot convert NULL to text"));
  out.assign(s.Bytes(col));
  return {};
}
Result<void> readValue(const sql::Statement& s, int col, double& out) {
  auto v = readReal(s, col);
  if (!v) return fail(v.error());
  out = *v;
  return {};
}
Result<void> readValue(const sql::Statement& s, int col, std::optional<double>& out) {
  // NULL leaves the member as it was, which is absent in a fresh entry. Otherwise emplace makes a
  // double, and the overload for plain doubles fills it under the same conversion rules.
  if (s.IsNull(col)) return {};
  return readValue(s, col, out.emplace());
}
Result<void> readValue(const sql::Statement& s, int col, std::int64_t& out) {
  auto v = readInt(s, col);
  if (!v) return fail(v.error());
  out = *v;
  return {};
}
Result<void> readValue(const sql::Statement& s, int col, bool& out) {
  auto v = readInt(s, col);
  if (!v) return fail(v.error());
  // Any non-zero number counts as true, though bindValue writes only 0 and 1.
  out = *v != 0;
  return {};
}
// A time that does not parse reads as the zero time rather than losing the flight.
Result<void> readValue(const sql::Statement& s, int col, Instant& out) {
  auto t = parseRFC3339(s.Bytes(col));
  out = t ? *t : Instant{};
  return {};
}
// A list payload that does not decode leaves the list absent.
template <typename T>
Result<void> decodeValue(std::string_view stored, std::optional<std::vector<T>>& out) {
  // Decoded into a local first, because a JSON error leaves its target half filled; `out` changes
  // only after a full success. An empty payload also succeeds and makes the list absent. The
  // failure is not passed on, so one bad list does not stop the entry from loading.
  std::optional<std::vector<T>> value;
  if (codec::decode(stored, value)) out = std::move(value);
  return {};
}

// Members ------------------------------------------------------------------------------------

template <auto M>
using MemberType = std::remove_cvref_t<decltype(std::declval<Entry&>().*M)>;

// Matches the exact member type, and whatever is not listed falls through to Payload. A new kind
// of plain member therefore needs a line here besides its bindValue and readValue overloads, or
// its column is labelled as a payload.
template <typename T>
constexpr Encoding encodingOf() {
  if constexpr (std::is_same_v<T, std::string>) return Encoding::Text;
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::optional<double>>) return Encoding::Real;
  if constexpr (std::is_same_v<T, std::int64_t>) return Encoding::Integer;
  if constexpr (std::is_same_v<T, bool>) return Encoding::Flag;
  if constexpr (std::is_same_v<T, Instant>) return Encoding::Instant;
  return Encoding::Payload;
}

// The member pointer is a template argument, so each instance is an ordinary function whose
// address fits Column::bind. The overload of bindValue is chosen at compile time from the member's
// type.
template <auto M>
void bindMember(sql::Statement& s, int p, const RowWrite& row, std::string_view column) {
  bindValue(s, p, row.entry.*M, column, row.id);
}
template <auto M>
Result<void> readMember(const sql::Statement& s, int col, Entry& e) {
  return readValue(s, col, e.*M);
}
// A column NULL reads as empty text, where other text columns refuse it.
template <auto M>
Result<void> readMemberOrEmpty(const sql::Statement& s, int col, Entry& e) {
  // Returns before readValue, which would report NULL as an error; the member keeps what it had,
  // empty text in a fresh entry.
  if (s.IsNull(col)) return {};
  return readValue(s, col, e.*M);
}
template <auto M>
Result<void> decodeMember(std::string_view stored, Entry& e) {
  return decodeValue(stored, e.*M);
}
// Always yields bytes, never NULL, as the list columns are declared NOT NULL. If encoding fails,
// the column's own default stands in, "[]" for a list.
template <auto M>
std::optional<std::string> encodeMember(const Entry& e, std::string_view id, const Column& c) {
  return payloadOr(e.*M, fallbackOf(c), c.name, id);
}

// The id comes from the write, not from the entry, because the store may have assigned it. For the
// same reason the warnings above name row.id.
void bindID(sql::Statement& s, int p, const RowWrite& row, std::string_view) { s.BindText(p, row.id); }
// Bound for both created_at and updated_at, so a new row starts with the two equal; the entry's
// own values for them are not used.
void bindStamp(sql::Statement& s, int p, const RowWrite& row, std::string_view) { s.BindText(p, row.stamp); }
void bindSyncAt(sql::Statement& s, int p, const RowWrite& row, std::string_view) { s.BindText(p, row.syncAt); }

// Computes the value from the entry at the time of the write, so the copy agrees with the payload
// encoded from that entry. Code that changes such a payload in a stored row has to refresh the
// copy itself.
template <auto F>
void bindDerived(sql::Statement& s, int p, const RowWrite& row, std::string_view column) {
  bindValue(s, p, F(row.entry), column, row.id);
}

// The plan's column allows NULL, so an entry without a plan stores none at all. The fallback is
// empty text, which the check below also turns into NULL, as it does a plan whose JSON is just
// null.
std::optional<std::string> encodePlan(const Entry& e, std::string_view id, const Column& c) {
  if (!e.SimBriefOFP) return std::nullopt;
  std::string plan = payloadOr(*e.SimBriefOFP, "", c.name, id);
  if (plan.empty() || plan == "null") return std::nullopt;
  return plan;
}
// An empty payload leaves the entry without a plan. Otherwise the plan is created before decoding
// and stays even when decoding fails.
Result<void> decodePlan(std::string_view plan, Entry& e) {
  // A damaged plan still shows that there was one, with whatever could be read.
  if (!plan.empty()) (void)codec::decode(plan, e.SimBriefOFP.emplace());
  return {};
}

// Gives decodeAnalysis the signature Column::decode asks for. It reports success in every case,
// since decodeAnalysis tells its caller nothing about a failure.
Result<void> decodeAnalysisColumn(std::string_view stored, Entry& e) {
  decodeAnalysis(stored, e);
  return {};
}

// The facts of the analysis payload that have columns of their own, for the lists and indexes.
std::int64_t landingQualityScore(const Entry& e) { return e.LandingQuality ? e.LandingQuality->Score : 0; }
std::string landingRunwayIdent(const Entry& e) { return e.LandingAnalysis ? e.LandingAnalysis->RunwayIdent : ""; }
std::int64_t approachStabilityScore(const Entry& e) { return e.ApproachStability ? e.ApproachStability->Score : 0; }
double takeoffCenterlineDevM(const Entry& e) { return e.TakeoffAnalysis ? e.TakeoffAnalysis->CenterlineDevM : 0; }
std::string takeoffRunwayIdent(const Entry& e) { return e.TakeoffAnalysis ? e.TakeoffAnalysis->RunwayIdent : ""; }
// NULL: no runway identified (0 is a touchdown on the threshold).
std::optional<std::int64_t> touchdownDistM(const Entry& e) {
  // Without a landing analysis there is no distance either, so this case is NULL as well.
  if (!e.LandingAnalysis) return std::nullopt;
  return e.LandingAnalysis->TouchdownDistM;
}

// This and routePointsOf are computed from the phases, not from the analysis payload, so they go
// stale if a stored row's phases change without them.
std::string routeLastPhaseOf(const Entry& e) { return logbook::routeLastPhase(e.Phases); }
std::string routePointsOf(const Entry& e) { return logbook::routePoints(e.Phases); }

// When a column came to be: in the first table, added by the n-th ADD COLUMN, or both (files
// older than the first table lacked it).
struct Since {
  bool firstTable = false;
  int added = 0;
};
// The 0 stands for "no ADD COLUMN migration", the same meaning it has in Column::added.
constexpr Since kFirstTable{true, 0};
constexpr Since added(int n) { return {false, n}; }
constexpr Since firstTableAndAdded(int n) { return {true, n}; }

// The common start of every builder. The function pointers stay null, so until a builder sets them
// the column is neither written by an insert nor read back.
constexpr Column described(std::string_view name, std::string_view type, Encoding encoding, Since since) {
  Column c{.name = name, .type = type, .encoding = encoding};
  c.firstTable = since.firstTable;
  c.added = since.added;
  return c;
}

// A plain member: its encoding follows from its type.
template <auto M>
constexpr Column value(std::string_view name, std::string_view type, Since since = kFirstTable) {
  Column c = described(name, type, encodingOf<MemberType<M>>(), since);
  c.bind = &bindMember<M>;
  c.read = &readMember<M>;
  return c;
}
// Written like any text column; only the reader is swapped for the one that tolerates NULL.
template <auto M>
constexpr Column textOrEmpty(std::string_view name, std::string_view type, Since since) {
  Column c = value<M>(name, type, since);
  c.read = &readMemberOrEmpty<M>;
  return c;
}
// A member read back as it is, but written from the write itself rather than from the entry.
template <auto M>
constexpr Column fromTheWrite(std::string_view name, std::string_view type, Encoding encoding,
                              void (*bind)(sql::Statement&, int, const RowWrite&, std::string_view)) {
  Column c = described(name, type, encoding, kFirstTable);
  c.bind = bind;
  c.read = &readMember<M>;
  return c;
}
template <auto M>
constexpr Column identity(std::string_view name, std::string_view type) {
  return fromTheWrite<M>(name, type, Encoding::Identity, &bindID);
}
template <auto M>
constexpr Column stamp(std::string_view name, std::string_view type) {
  return fromTheWrite<M>(name, type, Encoding::Stamp, &bindStamp);
}
// Sets no reader, so IsRead() is false and the stored copy can never override the member it came
// from. The backfill is optional, for a column whose old rows are to be filled when it is added.
template <auto F>
constexpr Column derived(std::string_view name, std::string_view type, Since since,
                         Result<void> (*backfill)(sql::Connection&, bool) = nullptr) {
  Column c = described(name, type, Encoding::Derived, since);
  c.bind = &bindDerived<F>;
  c.backfill = backfill;
  return c;
}
// Turns a described column into one that lives in flight_payloads. Its bytes come from `encode`
// rather than `bind`, and `decode` takes the place of `read`, which keeps IsRead() true. The slot
// has to be unique and leave no gap, as checked below the table.
constexpr Column payload(Column c, int slot,
                         std::optional<std::string> (*encode)(const Entry&, std::string_view, const Column&),
                         Result<void> (*decode)(std::string_view, Entry&)) {
  c.encoding = Encoding::Payload;
  c.home = Home::Payloads;
  c.payloadSlot = slot;
  c.encode = encode;
  c.decode = decode;
  c.read = nullptr;
  c.bind = nullptr;
  return c;
}
template <auto M>
constexpr Column list(std::string_view name, std::string_view type, Since since, int slot) {
  return payload(described(name, type, Encoding::Payload, since), slot, &encodeMember<M>, &decodeMember<M>);
}
// Bound but never read. Both sync columns use the same binder, so one insert gives them the same
// time.
constexpr Column sync(std::string_view name, std::string_view type, Since since) {
  Column c = described(name, type, Encoding::Sync, since);
  c.bind = &bindSyncAt;
  return c;
}
// Has neither binder nor reader, so a new row gets the SQL default: `deleted` starts at 0.
constexpr Column state(std::string_view name, std::string_view type, Since since) {
  return described(name, type, Encoding::State, since);
}

// SQLite refuses to add a NOT NULL column without a non-null default, so these types carry one.
// DEFAULT must stay the last part of the string, because SqlDefault() takes everything after it.
constexpr const char* kText = "TEXT NOT NULL DEFAULT ''";
constexpr const char* kReal = "REAL NOT NULL DEFAULT 0";
constexpr const char* kInteger = "INTEGER NOT NULL DEFAULT 0";
// The quoted default does double duty: SQLite uses it for rows without a value, and fallbackOf
// turns it into the payload stored when encoding fails.
constexpr const char* kList = "TEXT NOT NULL DEFAULT '[]'";

// One line per column. A new column goes at the end with the next ADD COLUMN number, and gets a
// migration test; a long list goes to flight_payloads (list<...>, with the next slot).
constexpr std::array kColumns = {
    identity<&Entry::ID>("id", "TEXT PRIMARY KEY"),
    value<&Entry::Date>("date", "TEXT NOT NULL"),
    value<&Entry::DepartureICAO>("departure_icao", kText),
    value<&Entry::ArrivalICAO>("arrival_icao", kText),
    value<&Entry::AircraftType>("aircraft_type", kText),
    value<&Entry::AircraftModel>("aircraft_model", kText),
    value<&Entry::AircraftReg>("aircraft_reg", kText),
    value<&Entry::Category>("category", kText),
    value<&Entry::EngineType>("engine_type", kText),
    value<&Entry::RealTotalTime>("real_total_time", kReal),
    value<&Entry::SimTotalTime>("sim_total_time", kReal),
    value<&Entry::PICTime>("pic_time", kReal),
    value<&Entry::NightTime>("night_time", kReal),
    value<&Entry::CrossCountry>("cross_country", kReal),
    value<&Entry::ActualInstrument>("actual_instrument", kReal),
    value<&Entry::SimInstrument>("sim_instrument", kReal),
    // No default: NULL tells "taxi-out never measured" apart from a measured 0.
    value<&Entry::TaxiOutTime>("taxi_out_time", "REAL", firstTableAndAdded(21)),
    value<&Entry::DayLandings>("day_landings", kInteger),
    value<&Entry::NightLandings>("night_landings", kInteger),
    value<&Entry::FullStops>("full_stops", kInteger),
    value<&Entry::TouchAndGos>("touch_and_gos", kInteger),
    value<&Entry::GoArounds>("go_arounds", kInteger),
    value<&Entry::TouchdownRate>("touchdown_rate", kReal),
    value<&Entry::TouchdownGForce>("touchdown_gforce", kReal),
    value<&Entry::TouchdownLat>("touchdown_lat", kReal),
    value<&Entry::TouchdownLon>("touchdown_lon", kReal),
    value<&Entry::TouchdownHeading>("touchdown_heading", kReal, firstTableAndAdded(2)),
    value<&Entry::TouchdownPitch>("touchdown_pitch", kReal, firstTableAndAdded(3)),
    value<&Entry::TouchdownBank>("touchdown_bank", kReal, firstTableAndAdded(4)),
    value<&Entry::CenterlineDeviationM>("centerline_dev_m", kReal),
    value<&Entry::Simulator>("simulator", kText),
    value<&Entry::Source>("source", "TEXT NOT NULL DEFAULT 'vornalog'", firstTableAndAdded(8)),
    value<&Entry::MaxSimRate>("max_sim_rate", "REAL NOT NULL DEFAULT 1.0"),
    value<&Entry::WasCompressed>("was_compressed", kInteger),
    value<&Entry::WasManipulated>("was_manipulated", kInteger),
    value<&Entry::PausedTime>("paused_time", kReal),
    list<&Entry::Approaches>("approaches_json", kList, kFirstTable, 0),
    list<&Entry::Phases>("phases_json", kList, kFirstTable, 1),
    value<&Entry::Remarks>("remarks", kText),
    payload(described("simbrief_ofp", "TEXT", Encoding::Payload, firstTableAndAdded(1)), 2, &encodePlan, &decodePlan),
    stamp<&Entry::CreatedAt>("created_at", "TEXT NOT NULL"),
    stamp<&Entry::UpdatedAt>("updated_at", "TEXT NOT NULL"),
    sync("synced_at", "TEXT", added(5)),
    sync("cloud_updated_at", "TEXT", added(6)),
    state("deleted", kInteger, added(7)),
    list<&Entry::PhasesRaw>("phases_raw_json", kList, added(9), 4),
    list<&Entry::LandingTrail>("landing_trail_json", kList, added(10), 5),
    list<&Entry::Telemetry>("telemetry_json", kList, added(11), 6),
    value<&Entry::Callsign>("callsign", kText, added(12)),
    value<&Entry::FlightRules>("flight_rules", "TEXT NOT NULL DEFAULT 'VFR'", added(13)),
    derived<&landingQualityScore>("landing_quality_score", kInteger, added(14)),
    derived<&landingRunwayIdent>("landing_runway_ident", kText, added(15)),
    derived<&approachStabilityScore>("approach_stability_score", kInteger, added(16)),
    derived<&takeoffCenterlineDevM>("takeoff_centerline_dev_m", kReal, added(17)),
    derived<&takeoffRunwayIdent>("takeoff_runway_ident", kText, added(18)),
    textOrEmpty<&Entry::NavdataSource>("navdata_source", kText, added(19)),
    payload(described("analysis_json", "TEXT NOT NULL DEFAULT '{}'", Encoding::Payload, added(20)), 3, &encodeAnalysis,
            &decodeAnalysisColumn),
    // Filled from the analysis payload of the rows already there when it is added.
    derived<&touchdownDistM>("touchdown_dist_m", "INTEGER", added(22), &backfillTouchdownDistance),
    // What the map draws of the phases (routes.h). NULL: not filled yet; the migration fills it.
    derived<&routeLastPhaseOf>("route_last_phase", kText, added(23)),
    derived<&routePointsOf>("route_points", "TEXT", added(24)),
};

// The ADD COLUMN history has no gaps and no repeats, and the payload slots none either.
constexpr bool numberedOnce(auto number) {
  // One counter for each possible number. The numbers have to run from 0 without a gap, so none
  // can reach the count of columns.
  std::array<int, kColumns.size()> seen{};
  int count = 0;
  for (const Column& c : kColumns) {
    const int n = number(c);
    // A negative number means the column takes no part: it was never added by a migration, or it
    // is not a payload.
    if (n < 0) continue;
    // The range test comes first, so the index is valid when the counter is read. A counter that
    // is already set means two columns share a number.
    if (n >= static_cast<int>(seen.size()) || seen[n]++ != 0) return false;
    ++count;
  }
  // Finds gaps: with the numbers 0, 1 and 3 the count is 3, and seen[2] is still 0, so the check
  // fails.
  for (int i = 0; i < count; ++i) {
    if (seen[i] != 1) return false;
  }
  return true;
}
// Migrations count from 1 and the check from 0, hence the subtraction; it also turns 0, "never
// added", into -1, which is skipped. Reusing or skipping a number stops the build.
static_assert(numberedOnce([](const Column& c) { return c.added - 1; }));
static_assert(numberedOnce([](const Column& c) { return c.payloadSlot; }));
static_assert(kColumns[0].encoding == Encoding::Identity, "the id comes first: payload rows are keyed by it");

// The analysis payload, written from and read into the entry's own members.
template <auto M>
void moveMember(Entry& to, Entry& from) {
  to.*M = std::move(from.*M);
}
// Pairs a member's JSON key with the function that moves it, so one table serves writing, reading
// and the final hand-over in decodeAnalysis. A member added to the table is covered by all three.
struct AnalysisMember {
  json::Field<Entry> field;
  void (*move)(Entry& to, Entry& from);
};
template <auto M>
constexpr AnalysisMember analysisMember(std::string_view key) {
  return {json::memberOmitEmpty<M>(key), &moveMember<M>};
}

// Each key is left out when it holds nothing.
constexpr std::array kAnalysisMembers = {
    analysisMember<&Entry::LandingAnalysis>("landing_analysis"),
    analysisMember<&Entry::TakeoffAnalysis>("takeoff_analysis"),
    analysisMember<&Entry::ApproachStability>("approach_stability"),
    analysisMember<&Entry::LandingQuality>("landing_quality"),
    analysisMember<&Entry::LandingTrajectory>("landing_trajectory"),
    analysisMember<&Entry::TakeoffTrajectory>("takeoff_trajectory"),
    analysisMember<&Entry::TrailSegments>("trail_segments"),
    analysisMember<&Entry::RotationLat>("rotation_lat"),
    analysisMember<&Entry::RotationLon>("rotation_lon"),
    analysisMember<&Entry::RotationHeading>("rotation_heading"),
    analysisMember<&Entry::LiftoffLat>("liftoff_lat"),
    analysisMember<&Entry::LiftoffLon>("liftoff_lon"),
    analysisMember<&Entry::LiftoffHeading>("liftoff_heading"),
    analysisMember<&Entry::ConnectorVersion>("connector_version"),
};
// The JSON functions take a plain array of fields, so this copies them out of the pairs at compile
// time, in the same order.
constexpr auto kAnalysisFields = [] {
  std::array<json::Field<Entry>, kAnalysisMembers.size()> fields{};
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = kAnalysisMembers[i].field;
  return fields;
}();

}  // namespace

// The analysis members of an entry, as one JSON object.
struct AnalysisOf {
  // A reference, so encoding copies none of the trajectories. The wrapper must not outlive the
  // entry.
  const Entry& entry;
};
// A type of its own, so that the overloads below are chosen and only the analysis keys are
// handled, not the whole entry.
struct AnalysisInto {
  Entry& entry;
};
void writeValue(json::Writer& w, const AnalysisOf& v) { json::writeObject<Entry>(w, v.entry, kAnalysisFields); }
// The codec calls readValue without a namespace, and the compiler finds this one through the type
// of its argument. It therefore has to stay in the same namespace as AnalysisInto.
void readValue(json::Reader& r, AnalysisInto& v) { json::readObject<Entry>(r, v.entry, kAnalysisFields); }

// Always returns a payload, as the column is NOT NULL. The default "{}" stands in if encoding
// fails.
std::optional<std::string> encodeAnalysis(const Entry& e, std::string_view id, const Column& c) {
  return payloadOr(AnalysisOf{e}, fallbackOf(c), c.name, id);
}

void decodeAnalysis(std::string_view payload, Entry& e) {
  // Nothing to read, so the entry is left untouched and the scratch entry below is not built. "{}"
  // is also the column's default.
  if (payload.empty() || payload == "{}") return;
  // Decoding goes into a scratch entry, so a payload that breaks off halfway changes nothing in
  // `e`.
  Entry read;
  AnalysisInto into{read};
  if (!codec::decode(payload, into)) return;
  // Moves every analysis member, not just those found in the payload: a key that was left out
  // resets its member in `e` to the value of a fresh entry. Members outside the table are not
  // touched.
  for (const AnalysisMember& m : kAnalysisMembers) m.move(e, read);
}

// For "TEXT NOT NULL DEFAULT '[]'" the keyword is found at 13, and the text from 13 + 9 = 22 on is
// '[]', quotes included. The result is a view into `type`, so it lives as long as that text.
std::string_view Column::SqlDefault() const {
  constexpr std::string_view kDefault = " DEFAULT ";
  const auto at = type.find(kDefault);
  return at == std::string_view::npos ? "NULL" : type.substr(at + kDefault.size());
}

// The table is a constant with static lifetime, so the span, and the pointers findColumn returns,
// stay valid for the whole run.
std::span<const Column> logbookColumns() { return kColumns; }

// A plain scan that needs the exact spelling, case included. An unknown name gives null, which the
// caller has to check.
const Column* findColumn(std::string_view name) {
  for (const Column& c : kColumns) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// For example "taxi_out_time REAL". The name is not quoted, so a column name must be a plain SQL
// identifier and not a keyword.
std::string columnDefinition(const Column& c) { return fmt::format("{} {}", c.name, c.type); }

}  // namespace vorna::store
