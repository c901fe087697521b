// Tests of the echo canceller's adaptive filter: the estimate, echo removal and convergence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "voice/aec_room.h"

namespace {

constexpr int b = 128, N = 256, P = 16;
constexpr size_t kRate = 16000;

size_t At(double seconds) {
    return static_cast<size_t>(seconds * kRate);
}

Room Concatenate(const Room& a, const Room& c, size_t half) {
    Room r;
    for (std::vector<float> Room::*v : {&Room::far, &Room::echo, &Room::noise, &Room::mic}) {
        (r.*v).assign((a.*v).begin(), (a.*v).begin() + static_cast<ptrdiff_t>(half));
        (r.*v).insert((r.*v).end(), (c.*v).begin() + static_cast<ptrdiff_t>(half), (c.*v).end());
    }
    return r;
}

// The echo estimate is the linear convolution of the (pre-emphasised) far end with the filter
// the weights hold, partition p covering taps p*b ... p*b + b - 1, less the zero-frequency and
// Nyquist parts of each partition's product, which the canceller leaves out. All of it is
// computed here in the time domain, so any sign or layout slip in the half-complex products
// shows.
TEST(AecEcho, EstimateIsTheDirectConvolutionWithTheFilterTheWeightsHold) {
    AecFixture f;
    ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
    f.aec->residualEnable = 0;
    f.aec->stepMax = 0.0f;  // start-up never ends: the weights stay as set
    aecnr_AecWork* w = f.aec->work;

    echoroom_Random rng(77);
    std::vector<double> h(P * b);
    for (size_t m = 0; m < h.size(); ++m)
        h[m] = rng.Uniform() * std::exp(-0.002 * m) + (m < 8 ? 0.5 : 0.0);
    for (int p = 0; p < P; ++p) {
        std::vector<float> frame(N, 0.0f);
        for (int j = 0; j < b; ++j) frame[j] = static_cast<float>(h[p * b + j]);
        float* W = w->weights + p * N;
        fft_RealForward(f.aec->fft, frame.data(), W);
        for (int i = 0; i < N; ++i) W[i] *= static_cast<float>(N);
    }

    const int blocks = 24;
    const std::vector<float> far = echoroom_Source(echoroom_Kind::kWhite, blocks * b, 0.3, 78);
    std::vector<double> pre(far.size());
    for (size_t n = 0; n < far.size(); ++n) pre[n] = far[n] - 0.9 * (n ? far[n - 1] : 0.0f);
    const std::vector<float> near(far.size(), 0.0f);
    std::vector<float> out(b);
    double worst = 0, scale = 0;
    for (int t = 0; t < blocks; ++t) {
        aecnr_AecProcess(f.aec, far.data() + t * b, near.data() + t * b, out.data());
        // Frame of partition p: far samples (t - p - 1) b ... (t - p + 1) b, zeros before 0.
        auto x = [&](long n) { return n >= 0 ? pre[static_cast<size_t>(n)] : 0.0; };
        for (int i = 0; i < b; ++i) {
            const long n = static_cast<long>(t) * b + i;
            double y = 0;
            for (size_t m = 0; m < h.size(); ++m) y += h[m] * x(n - static_cast<long>(m));
            for (int p = 0; p < P; ++p) {
                const long start = static_cast<long>(t - p - 1) * b;
                double x0 = 0, xb = 0, h0 = 0, hb = 0;
                for (int k = 0; k < N; ++k) {
                    x0 += x(start + k);
                    xb += (k % 2 ? -1.0 : 1.0) * x(start + k);
                }
                for (int j = 0; j < b; ++j) {
                    h0 += h[p * b + j];
                    hb += (j % 2 ? -1.0 : 1.0) * h[p * b + j];
                }
                y -= (x0 * h0 + xb * hb * ((b + i) % 2 ? -1.0 : 1.0)) / N;
            }
            // The near end is silent: the error is minus the estimate.
            worst = std::fmax(worst, std::fabs(-w->error[i] - y));
            scale = std::fmax(scale, std::fabs(y));
        }
    }
    EXPECT_GT(scale, 0.5);
    EXPECT_LT(worst, 2e-5 * scale);
}

struct ErleCase {
    const char* name;
    echoroom_Kind kind;
    bool residual;
    double earlyFrom, earlyTo, earlyMin;  // seconds, dB
    double lateMin;                       // dB over 2 s ... end
};

// Echo return loss enhancement on synthetic rooms (1500-tap decaying response, 200-sample
// bulk delay, mic noise 30 dB below the echo, which bounds what any canceller can show).
TEST(AecEcho, RemovesTheEchoOfWhiteAndSpeechLikeFarEnds) {
    const ErleCase cases[] = {
        {"white, filter only", echoroom_Kind::kWhite, false, 0.25, 0.5, 12.0, 15.0},
        {"white, full canceller", echoroom_Kind::kWhite, true, 0.25, 0.5, 17.0, 17.0},
        {"speech, filter only", echoroom_Kind::kSpeech, false, 1.0, 2.0, 8.0, 11.0},
        {"speech, full canceller", echoroom_Kind::kSpeech, true, 1.0, 2.0, 12.0, 13.0},
    };
    const size_t n = At(8);
    for (const ErleCase& c : cases) {
        for (uint32_t seed : {11u, 21u}) {
            const Room r = MakeRoom(c.kind, n, 200, 1500, seed);
            AecFixture f;
            ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
            f.aec->residualEnable = c.residual ? 1u : 0u;
            const std::vector<float> out = f.Run(r.far, r.mic);
            const double early = echoroom_RatioDb(r.mic, out, At(c.earlyFrom), At(c.earlyTo));
            const double late = echoroom_RatioDb(r.mic, out, At(2), n - b);
            EXPECT_GT(early, c.earlyMin) << c.name << " seed " << seed;
            EXPECT_GT(late, c.lateMin) << c.name << " seed " << seed;
        }
    }
}

// First 1000-sample window whose ERLE reaches the level, in seconds after `from`.
double TimeTo(const std::vector<float>& mic, const std::vector<float>& out, double db,
              size_t from) {
    for (size_t a = from; a + 1000 <= out.size(); a += 250)
        if (echoroom_RatioDb(mic, out, a, a + 1000) >= db)
            return static_cast<double>(a - from) / kRate;
    return 1e9;
}

// The filter alone, white far end: 10 dB within a quarter second from reset; after the room
// (and the far-end signal) changes halfway, about 10 dB again within 2 s.
TEST(AecEcho, ConvergesWithinAQuarterSecondAndAgainAfterTheRoomChanges) {
    const size_t n = At(8), half = At(4);
    for (uint32_t seed : {31u, 51u}) {
        const Room a = MakeRoom(echoroom_Kind::kWhite, n, 200, 1500, seed);
        const Room c = MakeRoom(echoroom_Kind::kWhite, n, 200, 1500, seed + 100);
        const Room r = Concatenate(a, c, half);
        AecFixture f;
        ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
        f.aec->residualEnable = 0;
        const std::vector<float> out = f.Run(r.far, r.mic);
        EXPECT_LT(TimeTo(r.mic, out, 10.0, 0), 0.25) << seed;
        EXPECT_LT(TimeTo(r.mic, out, 10.0, half), 2.5) << seed;
        EXPECT_GT(echoroom_RatioDb(r.mic, out, half + At(2), half + At(2.5)), 9.0) << seed;
        EXPECT_GT(echoroom_RatioDb(r.mic, out, half + At(3), n - b), 12.0) << seed;
    }
}

// Near-end speech during far-end speech: the double-talk control keeps the filter from
// diverging, and the near end comes through (the suppression takes up to a few dB off it).
TEST(AecEcho, KeepsTheNearEndSpeechInDoubleTalk) {
    const size_t n = At(10);
    const Room r = MakeRoom(echoroom_Kind::kSpeech, n, 200, 1500, 51);
    std::vector<float> talker = echoroom_Source(echoroom_Kind::kSpeech, n, 0.05, 52);
    for (size_t i = 0; i < At(5); ++i) talker[i] = 0.0f;
    for (size_t i = At(8); i < n; ++i) talker[i] = 0.0f;
    std::vector<float> mic = r.mic;
    for (size_t i = 0; i < n; ++i) mic[i] += talker[i];
    struct Case {
        bool residual;
        double minKept, minLevel, maxLevel;
    };
    for (const Case c : {Case{false, 4.5, -1.0, 2.5}, Case{true, 2.0, -3.5, 1.0}}) {
        SCOPED_TRACE(c.residual ? "full canceller" : "filter only");
        AecFixture f;
        ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
        f.aec->residualEnable = c.residual ? 1u : 0u;
        const std::vector<float> out = f.Run(r.far, mic);
        std::vector<float> distortion(n);
        for (size_t i = 0; i < n; ++i) distortion[i] = out[i] - talker[i];
        // Talker against everything else in the output while both talk.
        EXPECT_GT(echoroom_RatioDb(talker, distortion, At(5.5), At(8)), c.minKept);
        const double level = echoroom_RatioDb(out, talker, At(5.5), At(8));
        EXPECT_GT(level, c.minLevel);
        EXPECT_LT(level, c.maxLevel);
        // The echo path survives the double talk.
        const double before = echoroom_RatioDb(r.mic, out, At(3), At(5));
        EXPECT_GT(echoroom_RatioDb(r.mic, out, At(8.5), n - b), before - 1.0);
    }
}

// A bulk delay of 3000 samples with a 200-tap room: beyond the 2048-sample tail. With the
// estimator on, the delay line moves to 16 (L - 2) samples for the voted decimated lag L,
// just short of the delay, and the restarted filter cancels; with it off nothing is removed.
TEST(AecEcho, DelayEstimatorFindsABulkDelayBeyondTheTail) {
    const size_t n = At(10), delay = 3000;
    const Room r = MakeRoom(echoroom_Kind::kWhite, n, delay, 200, 61, 20.0);
    for (const bool estimate : {false, true}) {
        SCOPED_TRACE(estimate ? "estimator on" : "estimator off");
        AecFixture f;
        ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
        f.aec->residualEnable = 0;
        f.aec->delayEstimateEnable = estimate ? 1u : 0u;
        std::vector<float> out(n);
        size_t moved = 0;
        for (size_t pos = 0; pos + b <= n; pos += b) {
            aecnr_AecProcess(f.aec, r.far.data() + pos, r.mic.data() + pos, out.data() + pos);
            if (moved == 0 && f.aec->work->delayOffset != 0) {
                moved = pos + b;
                EXPECT_EQ(f.aec->work->startupState, 1);
                EXPECT_LE(f.aec->work->stepSum, 0.25f);  // one block since the restart
            }
            int32_t most = 0;
            for (int L = 0; L < 256; ++L) most = std::max(most, f.aec->work->estVotes[L]);
            ASSERT_LE(most, 256);
        }
        if (!estimate) {
            EXPECT_EQ(moved, 0u);
            EXPECT_LT(echoroom_RatioDb(r.mic, out, At(2), n - b), 1.0);
            continue;
        }
        const int32_t d = f.aec->work->delayOffset;
        EXPECT_EQ(d % 16, 0);
        EXPECT_LE(d, static_cast<int32_t>(delay));
        EXPECT_GE(d, static_cast<int32_t>(delay) - 48);
        ASSERT_GT(moved, 0u);
        ASSERT_LT(moved + At(2), n - b);
        EXPECT_GT(echoroom_RatioDb(r.mic, out, moved + At(1.5), n - b), 12.0);
    }
}

}  // namespace
