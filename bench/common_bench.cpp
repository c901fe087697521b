// Cost of the innermost primitives on one 256-sample block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/common/orv_common.h"

namespace {

// Times a filter cascade, a float copy and an FIR filter, each on a 256-sample block. Buffers and
// filter state are prepared before the timed loop and reused by all iterations, so allocation is
// not measured and state carries on from block to block.
constexpr int32_t kBlock = 256;

std::vector<float> Signal() {
    std::vector<float> x(kBlock);
    for (int32_t i = 0; i < kBlock; ++i) x[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    return x;
}

void BM_common_BiquadCascade(benchmark::State& state) {
    const int32_t sections = static_cast<int32_t>(state.range(0));
    // A mild low-pass section repeated, so the signal stays in range however many run.
    std::vector<float> coefs;
    for (int32_t s = 0; s < sections; ++s) {
        // With the last two values as added feedback, the gain at zero frequency is 0.27 / (1 -
        // 1.143 + 0.413) = 1, so repeated sections do not build up the level.
        coefs.insert(coefs.end(), {0.0675f, 0.135f, 0.0675f, 1.143f, -0.413f});
    }
    coefs.push_back(1.0f);
    // Two state values per section; coefs holds five per section plus the trailing one, so 8
    // sections take 16 and 41.
    std::vector<float> st(2 * static_cast<size_t>(sections), 0.0f);
    std::vector<float> x = Signal();
    for (auto _ : state) {
        // There is no separate output, so x is filtered in place and each iteration starts from
        // the previous result.
        common_BiquadCascade(x.data(), kBlock, coefs.data(), st.data(), sections);
        benchmark::ClobberMemory();
    }
    // Counts samples, not sections, so the reported rate falls as the cascade grows.
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_common_BiquadCascade)->Arg(1)->Arg(4)->Arg(8);

void BM_common_CopyFloats(benchmark::State& state) {
    std::vector<float> a = Signal(), b(kBlock);
    for (auto _ : state) {
        common_CopyFloats(a.data(), b.data(), kBlock);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBlock * static_cast<int64_t>(sizeof(float)));
}
BENCHMARK(BM_common_CopyFloats);

void BM_common_Fir(benchmark::State& state) {
    const int32_t nTaps = 32;
    // A 32-tap filter needs the 31 samples before the block for its first output, hence the
    // history length.
    std::vector<float> taps(nTaps + 1, 1.0f / nTaps), hist(nTaps - 1, 0.0f), out(kBlock);
    std::vector<float> x = Signal();
    for (auto _ : state) {
        common_Fir(x.data(), kBlock, taps.data(), nTaps, out.data(), hist.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_common_Fir);

}  // namespace
