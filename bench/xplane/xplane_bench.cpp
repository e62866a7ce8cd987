// X-Plane link hot paths: storing one RREF answer of all 46 datarefs (the listener, per datagram)
// and building a frame from the latest values (the producer, up to ten times a second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "xplane/client.h"
#include "xplane/datarefs.h"
#include "xplane/frames.h"

namespace {

using namespace vorna::xplane;

std::vector<std::uint8_t> fullAnswer() {
  std::vector<std::uint8_t> d = {'R', 'R', 'E', 'F', ','};
  for (std::uint32_t i = 0; i < kDatarefCount; ++i) {
    float v = 100.0f + static_cast<float>(i);
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    for (int k = 0; k < 4; ++k) d.push_back(static_cast<std::uint8_t>(i >> (8 * k)));
    for (int k = 0; k < 4; ++k) d.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  }
  return d;
}

// Classification, the write lock, 46 records and the arrival time: what Listen does per answer.
void BM_StoreAnswerOf46Records(benchmark::State& state) {
  auto client = *Client::New("127.0.0.1", 49000, 1);
  const auto datagram = fullAnswer();
  for (auto _ : state) {
    client->HandleDatagram(datagram);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreAnswerOf46Records);

void BM_DecodeAnswerOf46Records(benchmark::State& state) {
  const auto datagram = fullAnswer();
  rref::Values values;
  for (auto _ : state) {
    benchmark::DoNotOptimize(rref::applyAnswer(datagram, values));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DecodeAnswerOf46Records);

// What the producer does per tick: a consistent copy of the values, then the frame.
void BM_BuildFrame(benchmark::State& state) {
  auto client = *Client::New("127.0.0.1", 49000, 1);
  client->HandleDatagram(fullAnswer());
  const AircraftIdentity aircraft{"B738", "N738VA", "Boeing 737-800 Vornalog Air", "VNA123"};
  for (auto _ : state) {
    auto frame = buildFrame(client->Snapshot(), aircraft, vorna::sim::Clock::now());
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BM_BuildFrame);

}  // namespace

BENCHMARK_MAIN();
