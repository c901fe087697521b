// Cost of one block through each process, created and driven through the exports.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fxcore64.h"

namespace {

void BM_process_KTEPlus(benchmark::State& state) {
    constexpr uint32_t kFrames = 256;
    IORVDSP* p = nullptr;
    if (!ORVTechCreateProcess("ORV KTE+", &p)) {
        state.SkipWithError("cannot create ORV KTE+");
        return;
    }
    p->Initialize(2, 48000);
    std::vector<float> l(kFrames), r(kFrames);
    for (uint32_t i = 0; i < kFrames; ++i) {
        l[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        r[i] = 0.5f * std::cos(0.013f * static_cast<float>(i));
    }
    ORVChannelBuffer ch1 = {r.data(), 1, 0, nullptr};
    ORVChannelBuffer ch0 = {l.data(), 0, 0, &ch1};
    for (auto _ : state) {
        p->Process(&ch0, &ch0, kFrames, nullptr);
        benchmark::ClobberMemory();
    }
    ORVTechDestroyProcess(p);
}
BENCHMARK(BM_process_KTEPlus);

}  // namespace
