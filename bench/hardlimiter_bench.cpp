// Cost of one 256-frame stereo block through the hard limiter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/hardlimiter/hardlimiter.h"

namespace {

// Times the limiter working in place: io is passed as both input and output, so each iteration
// refills the two buffers before the call, and that refill is part of the timed cost.
void BM_hardlimiter_Process(benchmark::State& state) {
    constexpr int32_t kN = 256;
    std::vector<uint8_t> block(hardlimiter_BlockBytes());
    std::vector<float> ws(hardlimiter_WorkspaceFloats(HARDLIMITER_LOOKAHEAD, kN));
    hardlimiter_State* r = nullptr;
    hardlimiter_Create(&r, block.data(), nullptr, nullptr);
    hardlimiter_SetBoostGain(r, 4.0f);
    std::vector<float> l(kN), rr(kN);
    int64_t t = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < kN; ++i, ++t) {
            // Wrapping t keeps the float argument small; 0.01 * 6283 = 62.83 is almost exactly ten
            // sine periods, so the phase barely jumps at the wrap.
            l[i] = 1.5f * std::sin(0.01f * static_cast<float>(t % 6283));
            rr[i] = -l[i];
        }
        orv_ChannelSet io = {l.data(), rr.data()};
        hardlimiter_Process(r, &io, &io, kN, ws.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_hardlimiter_Process);

}  // namespace
