// libFuzzer target for everything that decodes bytes from the simulator: packet framing, the
// telemetry block, events, facility answers and the open response. The input is a stream of
// packets as they would arrive on the connection.
//
// Build and run (Debian 12: apt-get install clang-16 libclang-rt-16-dev). Clang 16 supports what
// libstdc++ 12's <expected> needs but does not yet announce it, hence the __cpp_concepts value:
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
//         -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined"
//   ninja -C build/fuzz simconnect_recv_fuzz
//   mkdir -p /tmp/corpus && cp tests/simconnect/fuzz/corpus/* /tmp/corpus/
//   build/fuzz/tests/simconnect/simconnect_recv_fuzz -max_total_time=60 /tmp/corpus

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/net.h"
#include "sim/frame.h"
#include "simconnect/client.h"
#include "simconnect/facility.h"
#include "simconnect/protocol.h"
#include "simconnect/telemetry.h"

using namespace vorna;
using namespace vorna::simconnect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  net::SpanSource src(std::span<const std::uint8_t>(data, size));
  FacilityReassembler facilities;
  auto pending = facilities.Register(1, "FUZZ");
  for (int i = 0; i < 64; ++i) {
    auto p = readRecvPacket(src);
    if (!p) break;
    switch (p->Header.ID) {
      case recv::kSimObjectData: {
        sim::Frame f = frameFromObjectData(p->Payload);
        sim::sanitizeFrame(f);
        break;
      }
      case recv::kFacilityData:
        facilities.OnData(*p);
        break;
      case recv::kFacilityDataEnd:
        facilities.OnEnd(*p);
        break;
      case recv::kOpen: {
        std::string app, version;
        (void)decodeOpenResponse(p->Payload, app, version);
        break;
      }
      default: {
        PayloadReader r(p->Payload);
        (void)r.ReadUint32();
        (void)r.ReadFloat64();
        (void)r.ReadString(256);
        break;
      }
    }
  }
  (void)pending->TryReceive();
  return 0;
}
