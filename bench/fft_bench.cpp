// Cost of one real forward and one real inverse transform of our FFT and, for comparison, of
// FFTW's real-to-complex and complex-to-real transforms of the same size (plans made once,
// outside the timed loop), reported as ours forward, FFTW r2c, ours inverse, FFTW c2r.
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

bool MakeHandle(benchmark::State& state, uint8_t* mem, fft_Plan** h) {
    const fft_PlanKey key{static_cast<uint32_t>(state.range(0)), 1};
    if (fft_Create(h, mem, nullptr, nullptr, &key) != ORV_OK) {
        state.SkipWithError("no plan registered for this size");
        return false;
    }
    return true;
}

void BM_fft_RealForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    alignas(8) uint8_t mem[FFT_HANDLE_MEM_SIZE];
    fft_Plan* h = nullptr;
    if (!MakeHandle(state, mem, &h)) return;
    const std::vector<float> x = TestSignal(n);
    std::vector<float> y(static_cast<size_t>(n));
    for (auto _ : state) {
        fft_RealForward(h, x.data(), y.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

// The inverse of the test signal's spectrum, out of place like FFTW's c2r below.
void BM_fft_RealInverse(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    alignas(8) uint8_t mem[FFT_HANDLE_MEM_SIZE];
    fft_Plan* h = nullptr;
    if (!MakeHandle(state, mem, &h)) return;
    std::vector<float> y(static_cast<size_t>(n));
    fft_RealForward(h, TestSignal(n).data(), y.data());
    std::vector<float> x(static_cast<size_t>(n));
    for (auto _ : state) {
        fft_RealInverse(h, y.data(), x.data());
        benchmark::DoNotOptimize(x.data());
        benchmark::ClobberMemory();
    }
}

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

// c2r overwrites its input. Restoring it before every call would be timed with it, and a plan
// made with FFTW_PRESERVE_INPUT is much slower, so each call runs on whatever the previous
// one left in the input: FFTW's fastest c2r, the strictest comparison for our inverse.
void BM_fftw_c2r(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const size_t bins = static_cast<size_t>(n / 2 + 1);
    fftwf_complex* in = fftwf_alloc_complex(bins);
    float* out = fftwf_alloc_real(static_cast<size_t>(n));
    fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
    float* x = fftwf_alloc_real(static_cast<size_t>(n));
    const std::vector<float> s = TestSignal(n);
    for (int i = 0; i < n; ++i) x[i] = s[i];
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(n, x, in, FFTW_ESTIMATE);
    fftwf_execute(fwd);
    fftwf_destroy_plan(fwd);
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(x);
    fftwf_free(out);
    fftwf_free(in);
}

BENCHMARK(BM_fft_RealForward)->Arg(128)->Arg(160)->Arg(256)->Arg(512);
BENCHMARK(BM_fftw_r2c)->Arg(128)->Arg(160)->Arg(256)->Arg(512);
BENCHMARK(BM_fft_RealInverse)->Arg(128)->Arg(160)->Arg(256)->Arg(512);
BENCHMARK(BM_fftw_c2r)->Arg(128)->Arg(160)->Arg(256)->Arg(512);

}  // namespace
