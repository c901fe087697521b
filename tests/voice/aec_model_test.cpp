// Reference-model test of the echo canceller against a double-precision model.
#include <gtest/gtest.h>

#include <cmath>

#include "voice/aec_model.h"
#include "voice/aec_room.h"

namespace {

// Level-varying multi-tone far end with noise: loud, quiet, silent and loud again; the echo
// through a room, with a near-end talker in the second half (double talk) and mic noise.
struct ModelSignals {
    std::vector<float> far, mic;
};

ModelSignals MakeModelSignals(size_t n) {
    ModelSignals s;
    s.far.resize(n);
    echoroom_Random rng(5);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double level = t < 2 ? 0.3 : (t < 3 ? 0.03 : (t < 3.5 ? 0.0 : 0.2));
        const double tones = std::sin(2 * 3.14159265358979 * 310 * t) +
                             0.7 * std::sin(2 * 3.14159265358979 * 1130 * t) +
                             0.5 * std::sin(2 * 3.14159265358979 * 2770 * t);
        s.far[i] = static_cast<float>(level * (0.5 * tones + rng.Gauss()));
    }
    const std::vector<float> echo = echoroom_Convolve(s.far, echoroom_Impulse(100, 1200, 0.4, 9));
    const std::vector<float> talker = echoroom_Source(echoroom_Kind::kSpeech, n, 0.05, 13);
    s.mic.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        s.mic[i] = static_cast<float>(echo[i] + 0.001 * rng.Gauss() + (t > 4.5 ? talker[i] : 0.0));
    }
    return s;
}

// The canceller against an independent double-precision model over a long level-varying run:
// start-up, the per-bin step choice, the leak ratio, profile centring, the constraint, the
// suppression gains rising and falling, the noise floor tracking and double talk all take
// part. Float rounding keeps them apart by about -85 dB; a changed stage shows as far more.
TEST(AecModel, CancellerFollowsTheDoublePrecisionModelOverALevelVaryingRun) {
    const size_t n = 16000 * 6, window = 8000;
    const ModelSignals s = MakeModelSignals(n);
    for (const bool residual : {false, true}) {
        SCOPED_TRACE(residual ? "residual suppression and comfort noise" : "filter only");
        AecFixture f;
        ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
        f.aec->residualEnable = residual ? 1u : 0u;
        const std::vector<float> out = f.Run(s.far, s.mic);
        AecModel model(residual, true);
        std::vector<float> ref(n);
        for (size_t pos = 0; pos + 128 <= n; pos += 128)
            model.Process(s.far.data() + pos, s.mic.data() + pos, ref.data() + pos);
        for (size_t a = 0; a + window <= n; a += window) {
            double d = 0, p = 0;
            for (size_t i = a; i < a + window; ++i) {
                d += (out[i] - ref[i]) * static_cast<double>(out[i] - ref[i]);
                p += ref[i] * static_cast<double>(ref[i]);
            }
            EXPECT_LT(10 * std::log10(d / p), -70.0) << "window at " << a / 16000.0 << " s";
        }
    }
}

}  // namespace
