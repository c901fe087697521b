// Cost of one real forward transform of our FFT and, for comparison, of FFTW's real-to-complex
// transform of the same size (plan made once, outside the timed loop).
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

#include "dsp/fft/fft.h"

namespace {

std::vector<float> TestSignal(int n) {
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x[i] = 0.5f * std::sin(0.05f * i) + 0.25f * std::cos(0.31f * i);
    return x;
}

void BM_fft_RealForward(benchmark::State& state) {
    const uint32_t n = static_cast<uint32_t>(state.range(0));
    alignas(8) uint8_t mem[FFT_HANDLE_MEM_SIZE];
    fft_Plan* h = nullptr;
    const fft_PlanKey key{n, 1};
    if (fft_Create(&h, mem, nullptr, nullptr, &key) != ORV_OK) {
        state.SkipWithError("no plan registered for this size");
        return;
    }
    const std::vector<float> x = TestSignal(static_cast<int>(n));
    std::vector<float> y(n);
    for (auto _ : state) {
        fft_RealForward(h, x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_fft_RealForward)->Arg(128)->Arg(160)->Arg(256)->Arg(512);

void BM_fftw_r2c(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    float* in = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_complex* out = fftwf_alloc_complex(static_cast<size_t>(n / 2 + 1));
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
    const std::vector<float> x = TestSignal(n);
    for (int i = 0; i < n; ++i) in[i] = x[i];
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}
BENCHMARK(BM_fftw_r2c)->Arg(128)->Arg(160)->Arg(256)->Arg(512);

}  // namespace
