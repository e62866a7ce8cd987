/*
 * Maps airports to and from JSON through one field table shared by reading and writing, so a key
 * changed there changes both directions. It also builds and recognises the errors the sources
 * share, and normalizes idents.
 */
#include "navdata/source.h"

#include <array>
#include <cctype>

#include "text/case.h"

namespace vorna::navdata {
namespace {

using json::member;
using json::memberOmitEmpty;

constexpr std::array kAirportFields = {
    member<&Airport::ICAO>("icao"), memberOmitEmpty<&Airport::Name>("name"), member<&Airport::Lat>("lat"),
    member<&Airport::Lon>("lon"),   member<&Airport::ElevFt>("elev_ft"),     member<&Airport::Runways>("runways"),
};

}  // namespace

void writeValue(json::Writer& w, const Airport& v) { json::writeObject<Airport>(w, v, kAirportFields); }
void readValue(json::Reader& r, Airport& v) { json::readObject<Airport>(r, v, kAirportFields); }

Error errNotFound() { return Error(kErrNotFoundText, ErrorKind::NotFound); }
Error errSourceUnavailable() { return Error(kErrSourceUnavailableText, ErrorKind::Unavailable); }
// Kind and text must both match, so a NotFound error with other text is not taken for a missing
// airport.
bool isNotFound(const Error& e) { return e.Is(ErrorKind::NotFound) && e.Text() == kErrNotFoundText; }
bool isSourceUnavailable(const Error& e) {
  return e.Is(ErrorKind::Unavailable) && e.Text() == kErrSourceUnavailableText;
}

std::string normalizeIdent(std::string_view ident) { return text::asciiUpper(text::trimAsciiSpace(ident)); }

}  // namespace vorna::navdata
