// libFuzzer target for the RREF answer decoder: whatever arrives on the UDP port, decoding must
// neither crash nor read past the datagram, and the record arithmetic must add up.
//
// Built only with clang (see tests/xplane/CMakeLists.txt):
//   CXX=clang++ cmake -S . -B build/xplane-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//   ninja -C build/xplane-fuzz xplane_rref_fuzz
//   mkdir -p /tmp/rref-corpus && build/xplane-fuzz/tests/xplane/xplane_rref_fuzz /tmp/rref-corpus -max_total_time=60
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "xplane/rref.h"

using namespace vorna::xplane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> datagram(data, size);
  (void)rref::prologue(datagram);
  if (rref::classify(datagram) != rref::DatagramKind::Answer) return 0;
  rref::Values values;
  const rref::ApplyResult r = rref::applyAnswer(datagram, values);
  const std::size_t body = size - rref::kHeaderSize;
  if (r.stored + r.unknown != body / rref::kRecordSize || r.trailing != body % rref::kRecordSize) std::abort();
  if (values.present.count() > r.stored) std::abort();
  return 0;
}
