#include "navdata/source.h"

#include <array>
#include <cctype>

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

Error ErrNotFound() { return Error(kErrNotFoundText, ErrorKind::NotFound); }
Error ErrSourceUnavailable() { return Error(kErrSourceUnavailableText, ErrorKind::Unavailable); }
bool isNotFound(const Error& e) { return e.is(ErrorKind::NotFound) && e.text() == kErrNotFoundText; }
bool isSourceUnavailable(const Error& e) {
  return e.is(ErrorKind::Unavailable) && e.text() == kErrSourceUnavailableText;
}

std::string normalizeIdent(std::string_view ident) {
  std::size_t b = 0, e = ident.size();
  while (b < e && std::isspace(static_cast<unsigned char>(ident[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(ident[e - 1]))) --e;
  std::string out(ident.substr(b, e - b));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace vorna::navdata
