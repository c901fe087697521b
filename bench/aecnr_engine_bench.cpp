// Cost of one 128-sample block through the whole voice engine, with and without its switches.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "voice/engine/aecnr.h"

namespace {

constexpr int32_t kHop = 128;
constexpr int32_t kBlocks = 250;  // 2 s of signal, cycled

// range(0): canceller on; range(1): both gains and both masks on.
void BM_aecnr_Process(benchmark::State& state) {
    const aecnr_Config cfg{2048, kHop};
    std::vector<uint8_t> block(static_cast<size_t>(aecnr_GetMemSize(&cfg)));
    aecnr_State* s = nullptr;
    if (aecnr_Create(&s, block.data(), nullptr, nullptr, &cfg) != ORV_OK) {
        state.SkipWithError("create failed");
        return;
    }
    s->hop = kHop;
    s->frameConfig = &aecnr_FrameSet256;
    aecnr_SetupBands(s);
    s->aecEnable = state.range(0) != 0;
    if (state.range(1) != 0) {
        s->applyNoiseGain = 1;
        s->applyDirectionalGain = 1;
        s->levelMode = 1;
        s->levelOffset = 0.5f;
        s->levelFactor = 0.8f;
        s->phaseMode = 1;
        s->phaseFactor = 0.5f;
    }
    if (aecnr_AecSetDefaults(s->aec) != ORV_OK || aecnr_Init(s) != ORV_OK) {
        state.SkipWithError("set-up failed");
        return;
    }
    // Speech-band tones over noise at both microphones, an echo of the far end in both.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    const size_t n = static_cast<size_t>(kBlocks) * kHop;
    std::vector<float> mic1(n), mic2(n), far(n), out(kHop);
    for (size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        far[i] = 0.3f * std::sin(6.2831853f * 440.0f * t) + noise(rng);
        const float talk =
            0.2f * std::sin(6.2831853f * 1250.0f * t) * (i % 8000 < 4000 ? 1.0f : 0.0f);
        const float echo = i >= 40 ? 0.5f * far[i - 40] : 0.0f;
        mic1[i] = talk + echo + noise(rng);
        mic2[i] = 0.7f * talk + echo + noise(rng);
    }
    size_t p = 0;
    for (auto _ : state) {
        aecnr_Process(s, mic1.data() + p, mic2.data() + p, out.data(), far.data() + p);
        benchmark::ClobberMemory();
        p += kHop;
        if (p == n) p = 0;
    }
    state.SetItemsProcessed(state.iterations() * kHop);
    // A hop lasts 128 / 16000 s.
    state.counters["x realtime"] = benchmark::Counter(
        kHop / 16000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_aecnr_Process)
    ->ArgNames({"aec", "gains"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1});

}  // namespace
