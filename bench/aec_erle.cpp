// Prints the echo return loss enhancement of the voice echo canceller, speexdsp's echo
// canceller and WebRTC's audio-processing echo canceller on the same synthetic rooms (white
// and speech-like far end), each in its own frame size at 16000 Hz.
#include <cstdio>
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

// Runs each canceller over the whole of a synthetic room and prints how far it lowers the
// microphone level. For each far-end kind, main builds one room, hands it to every runner and
// passes the returned output to the report. Each runner creates a fresh canceller, so no
// adaptation carries over between rows, and returns floats at the microphone's scale and length,
// which lets one measurement serve them all.
constexpr size_t kSamples = 16000 * 10;

std::vector<float> Ours(const AecBenchRoom& r, bool residual) {
    const aecnr_Config cfg{2048, 128};
    std::vector<uint8_t> block(static_cast<size_t>(aecnr_AecGetMemSize(&cfg)));
    aecnr_AecState* aec = nullptr;
    std::vector<float> out(r.mic.size(), 0.0f);
    if (aecnr_AecCreate(&aec, block.data(), nullptr, nullptr, &cfg) != ORV_OK ||
        aecnr_AecSetDefaults(aec) != ORV_OK)
        return out;
    // Off leaves the adaptive filter's result alone, on adds the residual stage; main reports both
    // to show what that stage contributes.
    aec->residualEnable = residual ? 1u : 0u;
    // Only whole hops are processed; a shorter remainder would stay zero. 160000 samples give
    // exactly 1250 hops.
    for (size_t pos = 0; pos + 128 <= r.mic.size(); pos += 128)
        aecnr_AecProcess(aec, r.far.data() + pos, r.mic.data() + pos, out.data() + pos);
    return out;
}

#ifdef FXCORE_BENCH_SPEEXDSP
std::vector<float> Speex(const AecBenchRoom& r) {
    const std::vector<int16_t> far = AecBenchToInt16(r.far), mic = AecBenchToInt16(r.mic);
    std::vector<int16_t> o(mic.size(), 0);
    SpeexEchoState* st = speex_echo_state_init(128, 2048);
    int rate = 16000;
    speex_echo_ctl(st, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    for (size_t pos = 0; pos + 128 <= mic.size(); pos += 128)
        speex_echo_cancellation(st, mic.data() + pos, far.data() + pos, o.data() + pos);
    speex_echo_state_destroy(st);
    std::vector<float> out(o.size());
    // Undoes the scaling of AecBenchToInt16 so that the output compares directly with the float
    // microphone signal: 16384 becomes 0.5.
    for (size_t i = 0; i < o.size(); ++i) out[i] = static_cast<float>(o[i]) / 32768.0f;
    return out;
}
#endif

#ifdef FXCORE_BENCH_WEBRTC
std::vector<float> WebRtc(const AecBenchRoom& r) {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->Enable(true);
    const webrtc::StreamConfig sc(16000, 1);
    // scratch receives the far-end stream's output, which is not wanted, and keeps it out of the
    // result.
    std::vector<float> out(r.mic.size(), 0.0f), scratch(160);
    for (size_t pos = 0; pos + 160 <= r.mic.size(); pos += 160) {
        const float* farCh[1] = {r.far.data() + pos};
        float* farOut[1] = {scratch.data()};
        apm->ProcessReverseStream(farCh, sc, sc, farOut);
        // Needed before each ProcessStream call while echo cancellation is on, not just once at
        // set-up.
        apm->set_stream_delay_ms(0);
        const float* micCh[1] = {r.mic.data() + pos};
        float* outCh[1] = {out.data() + pos};
        apm->ProcessStream(micCh, sc, sc, outCh);
    }
    return out;
}
#endif

// There is no near-end talker, so what remains after perfect echo removal is the microphone noise.
// With that noise 30 dB below the echo, a filter alone tops out near 10 log10(1001), about 30 dB;
// suppression can go beyond it because it also lowers the noise.
void Report(const char* name, const AecBenchRoom& r, const std::vector<float>& out) {
    // After 2 s of convergence, over the rest of the run.
    const size_t from = 2 * 16000, to = r.mic.size() - 2048;
    std::printf("  %-34s ERLE %6.2f dB\n", name, echoroom_RatioDb(r.mic, out, from, to));
}

}  // namespace

int main() {
    for (const echoroom_Kind kind : {echoroom_Kind::kWhite, echoroom_Kind::kSpeech}) {
        // The fixed seed repeats the same room on each run, so figures from different builds can
        // be compared.
        const AecBenchRoom r = AecBenchMakeRoom(kind, kSamples, 7);
        std::printf(
            "%s far end, 1500-tap room, 200-sample bulk delay, mic noise 30 dB below echo\n",
            kind == echoroom_Kind::kWhite ? "white" : "speech-like");
        Report("aecnr (filter only)", r, Ours(r, false));
        Report("aecnr (with residual suppression)", r, Ours(r, true));
#ifdef FXCORE_BENCH_SPEEXDSP
        Report("speexdsp echo (128, 2048)", r, Speex(r));
#endif
#ifdef FXCORE_BENCH_WEBRTC
        Report("webrtc AEC (10 ms, extended)", r, WebRtc(r));
#endif
    }
    return 0;
}
