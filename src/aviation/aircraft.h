#pragma once
// Aircraft types: turns what a simulator says about the aircraft (an ATC type, a localisation key,
// a title, an ICAO code) into an ICAO type designator with manufacturer, model, category, engine
// and wake category, from the type list built into the program.
//
// The built-in list is parsed on the first call of any operation (once per process; concurrent
// first callers wait for the one that parses) and is read-only afterwards, so every operation may
// be called from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna::aviation::aircraft {

struct Type {
  std::string ICAOCode;              // "icao": designator, upper case
  std::string Name;                  // "name": display name
  std::string Manufacturer;          // "manufacturer"
  std::string Model;                 // "model"
  std::string Category;              // "category": ASEL, AMEL or HELO
  std::string EngineType;            // "engine_type": Piston, Jet, Turboprop, Electric (Rocket for two types)
  int EngineCount = 0;               // "engine_count"
  std::string WTC;                   // "wtc": wake turbulence category L, M, H or L/M; omitted when empty
  std::string Species;               // "species": Landplane, Helicopter, ...; omitted when empty
  std::vector<std::string> Aliases;  // "aliases": other names of the type; omitted when empty

  // Medium and heavy wake categories are the airliners; "L/M" business jets are not.
  bool IsAirliner() const { return WTC == "M" || WTC == "H"; }

  bool operator==(const Type&) const = default;
};

// JSON form; empty wtc, species and aliases are left out. The ordered form keeps the field order
// of the list.
void to_json(nlohmann::json& j, const Type& t);
void to_json(nlohmann::ordered_json& j, const Type& t);

// A type together with the registration the simulator reported.
struct Identification {
  Type type;
  std::string registration;
};

// The type for a designator: trimmed and upper-cased; "UNKN" with nothing else when empty; the
// code alone with every other field empty when the list does not know it.
Type identify(std::string_view code);

// The type known by another name ("Boeing 737-800", "Phenom 100E"), compared after trimming,
// collapsing inner blanks and upper-casing.
std::optional<Type> lookupByAlias(std::string_view text);

// MSFS describes the aircraft with an ATC type, an ATC model (often a localisation key such as
// "TT:ATCCOM.AC_MODEL_A320.0.text") and a title; `extra` is a further text searched like the type.
Identification parseMSFS(std::string_view extra, std::string_view typeText, std::string_view modelText,
                         std::string_view registration);

// X-Plane reports the ICAO code directly.
Identification parseXPlane(std::string_view code, std::string_view registration);

// Number of designators in the built-in list (0 if the list could not be read).
std::size_t knownTypes();

// The lookups over one type list. The free functions above use the built-in list; a Catalog can
// also be built from any list text, which is how the behaviour with a broken list is checked.
class Catalog {
 public:
  // Never fails: a list that cannot be parsed leaves the catalog empty, and every lookup then
  // finds nothing.
  explicit Catalog(std::string_view listJson);

  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  Type Identify(std::string_view code) const;
  std::optional<Type> LookupByAlias(std::string_view text) const;
  Identification ParseMSFS(std::string_view extra, std::string_view typeText, std::string_view modelText,
                           std::string_view registration) const;
  Identification ParseXPlane(std::string_view code, std::string_view registration) const;
  std::size_t KnownTypes() const { return byCode_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Index = std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>>;

  const Type* byCode(std::string_view upperCode) const;
  bool isKnownCode(std::string_view code) const;
  std::optional<std::string> findCode(std::string_view typeText, std::string_view extra,
                                      std::string_view modelText) const;

  std::vector<Type> types_;
  Index byCode_;   // upper-case code -> position in types_
  Index byAlias_;  // normalised alias -> position in types_
};

// The catalog over the list compiled into the program, parsed on first use.
const Catalog& builtInCatalog();

// The list compiled into the program, as JSON text.
std::string_view builtInTypeList();

// Trimmed, runs of blanks, tabs and line feeds collapsed to one blank, upper case.
std::string normalizeAlias(std::string_view text);

}  // namespace vorna::aviation::aircraft
