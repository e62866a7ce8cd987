// libFuzzer target for the apt.dat line reader: whatever a user's airport file holds, reading it
// must neither crash nor hand on an airport with an odd number of runway ends.
//
// Built only with clang (see tests/navdata/CMakeLists.txt; Debian 12: clang-16 libclang-rt-16-dev):
//   cmake -S . -B build/navdata-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
//         -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined"
//   ninja -C build/navdata-fuzz navdata_apt_dat_fuzz
//   mkdir -p /tmp/apt-corpus && cp tests/navdata/fixtures/apt.dat /tmp/apt-corpus/
//   build/navdata-fuzz/tests/navdata/navdata_apt_dat_fuzz /tmp/apt-corpus -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "navdata/apt_dat.h"

using namespace vorna::navdata;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::int64_t seen = 0;
  AptDatParser parser([&](Airport&& a) {
    ++seen;
    if (a.Runways.empty() || a.Runways.size() % 2 != 0) std::abort();
    for (const auto& e : a.Runways) {
      if (e.AirportIdent != a.ICAO || e.LengthFt < 0) std::abort();
    }
  });
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    parser.Feed(text.substr(start, end - start));
    start = end + 1;
  }
  parser.Finish();
  if (seen != parser.Airports()) std::abort();
  return 0;
}
