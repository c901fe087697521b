// Cost of one 256-frame stereo block through the extended bass engine, stereo and mono paths.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/lvhdx/lvhdx.h"

namespace {

// Supplies the engine's memory from an arena and times one block per iteration in the mode given
// by the benchmark argument. Each request gets a vector of its own, so growth of the outer vector
// moves the inner ones and pointers already handed out stay valid. The arena must outlive the
// engine's use, since its destructor frees that memory.
struct Arena {
    std::vector<std::vector<unsigned char>> blocks;
    static void* Fn(uint32_t size, uint32_t, void* ctx) {
        auto* a = static_cast<Arena*>(ctx);
        a->blocks.emplace_back(size);
        return a->blocks.back().data();
    }
};

void BM_lvhdx_Process(benchmark::State& state) {
    constexpr int32_t kN = 256;
    Arena arena;
    lvhdx_State* s = nullptr;
    lvhdx_CreateWithAllocator(&s, &Arena::Fn, &arena);
    lvhdx_SetSampleRate(s, 48000);
    s->mode = static_cast<uint32_t>(state.range(0));
    std::vector<float> ws(lvhdx_WorkspaceBytes(kN) / sizeof(float));
    std::vector<float> l(kN), r(kN);
    int64_t t = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < kN; ++i, ++t) {
            // 0.01 * 6283 and, for r, 0.023 * 2732 both come to about 62.83, ten sine periods, so
            // each channel wraps smoothly.
            l[i] = 0.8f * std::sin(0.01f * static_cast<float>(t % 6283));
            r[i] = 0.5f * std::sin(0.023f * static_cast<float>(t % 2732));
        }
        const orv_ChannelSet io = {l.data(), r.data()};
        lvhdx_Process(s, &io, kN, ws.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kN);
}
BENCHMARK(BM_lvhdx_Process)->Arg(1)->Arg(0);

}  // namespace
