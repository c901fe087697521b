// Cost of one block through each process, created and driven through the exports.
//
// Every process gets one 256-frame stereo block of the built-in music signal at 48000 Hz,
// processed from separate input buffers into output buffers after Initialize, with the
// process's defaults. A block lasts 256 / 48000 s = 5.33 ms; the "x realtime" counter is that
// time divided by the time one block takes.
#include <benchmark/benchmark.h>

#include <vector>

#include "fxcore64.h"
#include "orv_testsignal.h"

namespace {

constexpr uint32_t kFrames = 256;
constexpr uint32_t kRate = 48000;

// techEntry: the Main Tech entry to select (flagship only), or null for the defaults.
// inputScale: the music block is scaled by it (1e-36 puts every sample in the subnormal range).
void RunProcess(benchmark::State& state, const char* name, const char* techEntry = nullptr,
                float inputScale = 1.0f) {
    IORVDSP* p = nullptr;
    if (!ORVTechCreateProcess(name, &p)) {
        state.SkipWithError("cannot create the process");
        return;
    }
    if (!p->Initialize(2, kRate)) {
        ORVTechDestroyProcess(p);
        state.SkipWithError("Initialize refused 2 channels at 48000 Hz");
        return;
    }
    if (techEntry != nullptr && !p->SetParameterEnum("VELA-Main Tech", techEntry)) {
        ORVTechDestroyProcess(p);
        state.SkipWithError("the Main Tech entry was refused");
        return;
    }
    // A block from the middle of the loop, where every instrument plays.
    std::vector<float> inL, inR;
    testsignal_Generate(kRate, kRate + kFrames, &inL, &inR);
    inL.erase(inL.begin(), inL.begin() + kRate);
    inR.erase(inR.begin(), inR.begin() + kRate);
    for (uint32_t i = 0; i < kFrames; ++i) {
        inL[i] *= inputScale;
        inR[i] *= inputScale;
    }
    std::vector<float> outL(kFrames), outR(kFrames);
    ORVChannelBuffer in1 = {inR.data(), 1, 0, nullptr};
    ORVChannelBuffer in0 = {inL.data(), 0, 0, &in1};
    ORVChannelBuffer out1 = {outR.data(), 1, 0, nullptr};
    ORVChannelBuffer out0 = {outL.data(), 0, 0, &out1};
    for (auto _ : state) {
        if (!p->Process(&in0, &out0, kFrames, nullptr)) {
            state.SkipWithError("the process refused the block");
            break;
        }
        benchmark::ClobberMemory();
    }
    ORVTechDestroyProcess(p);
    const double blockSeconds = static_cast<double>(kFrames) / kRate;
    state.counters["x realtime"] = benchmark::Counter(
        blockSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_process_Vela(benchmark::State& state) {
    RunProcess(state, "ORV Vela");
}
// A quiet passage: the same block at 1e-36 of its level, below the normal float range.
void BM_process_Vela_Subnormal(benchmark::State& state) {
    RunProcess(state, "ORV Vela", nullptr, 1e-36f);
}
void BM_process_Vela_None(benchmark::State& state) {
    RunProcess(state, "ORV Vela", "VELA-None");
}
void BM_process_Vela_KIXHDX(benchmark::State& state) {
    RunProcess(state, "ORV Vela", "VELA-KIXHDX");
}
void BM_process_Vela_ABHD(benchmark::State& state) {
    RunProcess(state, "ORV Vela", "VELA-ABHD");
}
void BM_process_Vela_MV3D(benchmark::State& state) {
    RunProcess(state, "ORV Vela", "VELA-MV3D");
}
void BM_process_Vela_RXHP(benchmark::State& state) {
    RunProcess(state, "ORV Vela", "VELA-RXHP");
}
void BM_process_Vela_LVHD(benchmark::State& state) {
    RunProcess(state, "ORV Vela", "VELA-LVHD");
}
void BM_process_HardLimiter(benchmark::State& state) {
    RunProcess(state, "ORV Hard Limiter");
}
void BM_process_Panora(benchmark::State& state) {
    RunProcess(state, "ORV Panora");
}
void BM_process_KTEPlus(benchmark::State& state) {
    RunProcess(state, "ORV KTE+");
}
void BM_process_LowvoHDX(benchmark::State& state) {
    RunProcess(state, "ORV Lowvo HDX");
}
// Without a loopback stream the voice process runs its engine on the microphone alone.
void BM_process_AECNR(benchmark::State& state) {
    RunProcess(state, "ORV AEC/NR");
}

BENCHMARK(BM_process_Vela);
BENCHMARK(BM_process_Vela_Subnormal);
BENCHMARK(BM_process_Vela_None);
BENCHMARK(BM_process_Vela_KIXHDX);
BENCHMARK(BM_process_Vela_ABHD);
BENCHMARK(BM_process_Vela_MV3D);
BENCHMARK(BM_process_Vela_RXHP);
BENCHMARK(BM_process_Vela_LVHD);
BENCHMARK(BM_process_HardLimiter);
BENCHMARK(BM_process_Panora);
BENCHMARK(BM_process_KTEPlus);
BENCHMARK(BM_process_LowvoHDX);
BENCHMARK(BM_process_AECNR);

}  // namespace
