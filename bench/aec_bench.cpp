// Cost of one block of the voice echo canceller and, on the same signals, of speexdsp's echo
// canceller (128-sample frames, 2048-tap filter) and of WebRTC's audio-processing echo
// canceller (10 ms frames), all at 16000 Hz. The counter "per128" is the time per 128 samples.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "aec_room_signals.h"
#include "voice/aec/aecnr_aec.h"

#ifdef FXCORE_BENCH_SPEEXDSP
#include <speex/speex_echo.h>
#endif
#ifdef FXCORE_BENCH_WEBRTC
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

namespace {

// Times echo cancellers on one shared room signal. Each benchmark sets up its canceller once
// outside the timed loop, then feeds it successive frames and returns to the start when the next
// frame would not fit. Canceller state carries over that jump, so the loop measures a running
// filter, not a fresh one. Frame sizes differ, so a common counter scales the results to 128
// samples. The reference cancellers are built only when their macros are defined.
constexpr size_t kSamples = 16000 * 4;

// Built on the first call and reused after that. Callers fetch it before their timed loop, which
// keeps signal generation out of the measurement.
const AecBenchRoom& Room() {
    static const AecBenchRoom r = AecBenchMakeRoom(echoroom_Kind::kSpeech, kSamples, 7);
    return r;
}

// kIsRate divides the count by the elapsed time and kInvert flips it, giving seconds per 128
// samples. A 160-sample frame counts as 1.25 units, so 1000 such iterations count as 1250. Call it
// after the loop, when the iteration count is final.
void SetPer128(benchmark::State& state, size_t samplesPerIteration) {
    state.counters["per128"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(samplesPerIteration) / 128.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunOurs(benchmark::State& state, bool residual) {
    const AecBenchRoom& r = Room();
    const aecnr_Config cfg{2048, 128};
    // Backing memory for the canceller; it has to stay alive as long as aec is used.
    std::vector<uint8_t> block(static_cast<size_t>(aecnr_AecGetMemSize(&cfg)));
    aecnr_AecState* aec = nullptr;
    if (aecnr_AecCreate(&aec, block.data(), nullptr, nullptr, &cfg) != ORV_OK ||
        aecnr_AecSetDefaults(aec) != ORV_OK) {
        state.SkipWithError("canceller not ready");
        return;
    }
    // Written after the defaults, so the defaults call cannot override the choice.
    aec->residualEnable = residual ? 1u : 0u;
    float out[128];
    size_t pos = 0;
    for (auto _ : state) {
        aecnr_AecProcess(aec, r.far.data() + pos, r.mic.data() + pos, out);
        benchmark::DoNotOptimize(out);
        pos += 128;
        // 64000 samples hold exactly 500 hops, so the position wraps after hop 500 with nothing
        // left over.
        if (pos + 128 > kSamples) pos = 0;
    }
    SetPer128(state, 128);
}

void BM_aecnr_AecProcess(benchmark::State& state) {
    RunOurs(state, true);
}
BENCHMARK(BM_aecnr_AecProcess);

void BM_aecnr_AecProcess_FilterOnly(benchmark::State& state) {
    RunOurs(state, false);
}
BENCHMARK(BM_aecnr_AecProcess_FilterOnly);

#ifdef FXCORE_BENCH_SPEEXDSP
void BM_speex_echo_cancellation(benchmark::State& state) {
    const AecBenchRoom& r = Room();
    // Converted before the loop, so the 16-bit conversion is not timed.
    const std::vector<int16_t> far = AecBenchToInt16(r.far), mic = AecBenchToInt16(r.mic);
    SpeexEchoState* st = speex_echo_state_init(128, 2048);
    int rate = 16000;
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    int16_t out[128];
    size_t pos = 0;
    for (auto _ : state) {
        // The microphone comes first here and the far end second, the reverse of aecnr_AecProcess.
        speex_echo_cancellation(st, mic.data() + pos, far.data() + pos, out);
        benchmark::DoNotOptimize(out);
        pos += 128;
        if (pos + 128 > kSamples) pos = 0;
    }
    speex_echo_state_destroy(st);
    SetPer128(state, 128);
}
BENCHMARK(BM_speex_echo_cancellation);
#endif

#ifdef FXCORE_BENCH_WEBRTC
void BM_webrtc_EchoCancellation(benchmark::State& state) {
    const AecBenchRoom& r = Room();
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    const webrtc::StreamConfig sc(16000, 1);
    std::vector<float> out(160);
    size_t pos = 0;
    for (auto _ : state) {
        const float* farCh[1] = {r.far.data() + pos};
        float* farOut[1] = {out.data()};
        // The far-end frame goes in before the microphone frame that holds its echo. Its output
        // lands in the same buffer that ProcessStream then overwrites.
        apm->ProcessReverseStream(farCh, sc, sc, farOut);
        // With echo cancellation enabled, the delay has to be set again before every ProcessStream
        // call.
        apm->set_stream_delay_ms(0);
        const float* micCh[1] = {r.mic.data() + pos};
        float* outCh[1] = {out.data()};
        apm->ProcessStream(micCh, sc, sc, outCh);
        benchmark::DoNotOptimize(out.data());
        pos += 160;
        if (pos + 160 > kSamples) pos = 0;
    }
    SetPer128(state, 160);
}
BENCHMARK(BM_webrtc_EchoCancellation);
#endif

}  // namespace
