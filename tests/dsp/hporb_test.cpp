// The headphone virtualiser against what its structure implies: each input's impulse reaches
// each ear through its own filters, a plain 0.71 gain or a pure 0.5 crossfeed after D samples;
// the per-rate sections against their printed values and the responses they are voiced for;
// a double-precision model of the per-ear sum; block splits, aliasing, gains, the disabled
// path and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/hporb/hporb.h"
#include "support/alloc_probe.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Ties a sample rate to its expected crossfeed delay in samples and to the setup call that selects
// it. The tests take everything rate-dependent from here, so a new rate needs an entry both here
// and in kPrinted.
struct Rate {
    int32_t rate;
    int32_t delay;
    int32_t (*setup)(hporb_State*);
};

// The order is shared with the first index of kPrinted: tests use one r for both tables.
// Reordering only one of them would compare, say, the 44100 Hz setup with the 32000 Hz
// coefficients.
const Rate kRates[] = {
    {48000, 26, hporb_SetSampleRate48k},
    {44100, 24, hporb_SetSampleRate44k},
    {32000, 17, hporb_SetSampleRate32k},
};

// The sections as printed for each rate, T0 .. T3, {b0, b1, b2, c3, c4}.
const double kPrinted[3][4][5] = {
    {{0.0820172355, 0, -0.0820172355, 1.54375708, -0.767327011},
     {0.625903428, -1.23767674, 0.625903428, 1.96456623, -0.986994982},
     {0.0398989692, 0, -0.0398989692, 1.71222889, -0.820678771},
     {0.662686527, 0.425444454, 0.662686527, -0.538537264, -0.677687407}},
    {{0.0884436518, 0, -0.0884436518, 1.48773122, -0.749096036},
     {0.625543654, -1.23436296, 0.625543654, 1.95930624, -0.985852957},
     {0.0431090258, 0, -0.0431090258, 1.67895007, -0.806251585},
     {0.653119206, 0.625725389, 0.653119206, -0.792057455, -0.653466344}},
    {{0.11696703, 0, -0.11696703, 1.20268977, -0.668178618},
     {0.623874903, -1.21613419, 0.623874903, 1.93037164, -0.980555296},
     {0.0574827529, 0, -0.0574827529, 1.5102092, -0.741650522},
     {0.611144185, 1.2150296, 0.611144185, -1.53801215, -0.547200501}},
};

// Compares floats by bit pattern, which is stricter than ==: +0.0f and -0.0f differ here, and a
// one-ulp rounding change fails. memcpy reads the bits without breaking the aliasing rules.
uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

// A record with its inner block, as the owner would carve them.
struct Virtualiser {
    // After Init, st points at the inner member beside it, so an object of this type must not be
    // copied or moved: the copy would go on working on the inner block of the original.
    hporb_State st;
    hporb_Inner inner;
    Virtualiser() { EXPECT_EQ(hporb_Init(&st, &inner), ORV_OK); }
    // Delegates first so that Init has attached the inner block before the setup runs, since
    // setups refuse a record without one. The default constructor alone leaves the record without
    // a rate.
    explicit Virtualiser(const Rate& r) : Virtualiser() { EXPECT_EQ(r.setup(&st), ORV_OK); }
};

// Six input channels and two ears of one signal, with a block runner.
struct Signal {
    // The ears start at zero and have the same length as each channel, so size() can be read from
    // left alone.
    std::vector<float> ch[hporb_kInputs];
    std::vector<float> left, right;
    explicit Signal(int n) : left(n, 0.0f), right(n, 0.0f) {
        for (auto& c : ch) c.assign(n, 0.0f);
    }
    int size() const { return static_cast<int>(left.size()); }
};

// The same n and seed give the same samples, filled channel by channel. Tests call this twice to
// get a run and its reference, or a run and its untouched original, without copying.
Signal Noise(int n, unsigned seed) {
    Signal s(n);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    for (auto& c : s.ch)
        for (float& v : c) v = u(gen);
    return s;
}

// Processes the signal in consecutive blocks whose sizes cycle through `sizes`. The inputs are
// copied per block, so the caller's signal stays as it was.
int32_t RunBlocks(hporb_State* st, Signal& s, std::initializer_list<int> sizes) {
    // The workspace is sized once for the largest block and reused for the shorter ones. The
    // division by 4 rounds down and the 2 extra floats more than make up for it: 10 bytes would
    // give 2 + 2 floats, or 16 bytes. The list must not be empty, because its largest element is
    // read here.
    std::vector<float> ws(hporb_WorkspaceBytes(*std::max_element(sizes.begin(), sizes.end())) / 4 +
                          2);
    std::vector<float> blk[hporb_kInputs];
    int pos = 0;
    auto it = sizes.begin();
    // Sizes must be positive. A zero does not advance pos, and a list of zeros alone would never
    // end.
    while (pos < s.size()) {
        // The last block is cut to what remains. With 700 samples and sizes {3, 40, 1, 255, 9},
        // two full cycles cover 616, then 3, 40 and 1 reach 660, and the 255 becomes 40.
        const int n = std::min(*it, s.size() - pos);
        float* in[hporb_kInputs];
        for (int c = 0; c < hporb_kInputs; ++c) {
            blk[c].assign(s.ch[c].begin() + pos, s.ch[c].begin() + pos + n);
            // Taken after the assign, since a block larger than the earlier ones may move the
            // vector's storage.
            in[c] = blk[c].data();
        }
        const orv_ChannelSet out{s.left.data() + pos, s.right.data() + pos};
        const int32_t status = hporb_Process(st, in, &out, n, ws.data());
        // Stops at the first refusal, so the ears keep whatever they held from pos onwards. The
        // refusal tests rely on this to see that nothing was written.
        if (status != ORV_OK) return status;
        pos += n;
        if (++it == sizes.end()) it = sizes.begin();
    }
    return ORV_OK;
}

// Impulse response of one section in double, taken straight from the printed coefficients.
std::vector<double> SectionImpulse(const double* c, int n) {
    // Runs the difference equation with two past inputs and two past outputs. The feedback terms
    // c3 and c4 are added, not subtracted. For T0 at 48000 Hz, y[0] is b0 = 0.0820 and y[1] is b1
    // + c3 * b0 = 0 + 1.5438 * 0.0820 = 0.1266.
    std::vector<double> y(n);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int i = 0; i < n; ++i) {
        const double x = i == 0 ? 1.0 : 0.0;
        y[i] = c[0] * x + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
        // The older value has to be moved first; the other order would put the current input in
        // both history slots.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y[i];
    }
    return y;
}

// Evaluates the transfer function on the unit circle at z^-1 = e^(-j 2 pi f / fs). Because the
// recursion adds its feedback, c3 and c4 carry a minus sign in the denominator. The 1e-300 turns
// an exact null into -6000 dB instead of minus infinity.
double MagnitudeDb(const double* c, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    const std::complex<double> num = c[0] + c[1] * z1 + c[2] * z1 * z1;
    const std::complex<double> den = 1.0 - c[3] * z1 - c[4] * z1 * z1;
    return 20.0 * std::log10(std::abs(num / den) + 1e-300);
}

// ---- Per-rate data -----------------------------------------------------------------------

TEST(HporbRates, EachRateHoldsItsPrintedDelayAndSections) {
    for (int r = 0; r < 3; ++r) {
        const hporb_RateData* d = hporb_GetRateData(kRates[r].rate);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->delay, kRates[r].delay);
        for (int k = 0; k < 4; ++k) {
            // Reads the five coefficients as an array starting at b0, so the section must keep b0,
            // b1, b2, c3, c4 as adjacent floats in that order. A field inserted between them
            // breaks this test.
            const float* got = &d->filters[k].b0;
            for (int j = 0; j < 5; ++j)
                EXPECT_EQ(Bits(got[j]), Bits(static_cast<float>(kPrinted[r][k][j])))
                    << kRates[r].rate << " T" << k << "[" << j << "]";
        }
    }
    // An unknown rate gives null, not the data of the nearest known rate.
    EXPECT_EQ(hporb_GetRateData(96000), nullptr);
    EXPECT_EQ(hporb_GetRateData(0), nullptr);
}

// Works on kPrinted alone and never calls the library. It guards the expected table against typing
// errors, while the test before it ties the library's data to that table.
TEST(HporbRates, SectionsAreStableAndShapedAsVoiced) {
    struct Shape {
        bool peak;       // band-pass peak, else notch
        double hz[3];    // centre at 48000, 44100, 32000 Hz
        double levelDb;  // peak level, or the level away from the notch
    };
    // Indexed by section number, like the second index of kPrinted: T0 and T1 form the front pair,
    // T2 and T3 the surround pair.
    const Shape shapes[4] = {
        {true, {3900, 3900, 3900}, -3.0},
        {false, {1150, 1150, 1150}, -4.0},
        {true, {2650, 2650, 2650}, -7.0},
        {false, {14500, 14500, 15400}, -2.0},
    };
    for (int r = 0; r < 3; ++r) {
        const double fs = kRates[r].rate;
        for (int k = 0; k < 4; ++k) {
            const double* c = kPrinted[r][k];
            // Stability triangle of 1 - c3 z^-1 - c4 z^-2.
            EXPECT_LT(std::fabs(c[4]), 1.0);
            // Together with |c4| < 1 this keeps both poles inside the unit circle. The tightest
            // case is T3 at 32000 Hz: 1.53801 against 1 + 0.54720 = 1.54720, so even a small edit
            // of c3 there could make the section ring without end.
            EXPECT_LT(std::fabs(c[3]), 1.0 - c[4]);
            // Starts at the wrong extreme for the search, so the first frequency tried replaces
            // it: very low when looking for a peak, very high when looking for a notch.
            double bestHz = 0, bestDb = shapes[k].peak ? -1e9 : 1e9;
            for (double f = 20; f < fs / 2; f += 1.0) {
                const double db = MagnitudeDb(c, f, fs);
                // One scan serves both shapes, keeping the maximum for a peak and the minimum for
                // a notch. The 1 Hz grid is far finer than the 2 percent tolerance below, which is
                // 78 Hz at 3900 Hz.
                if (shapes[k].peak ? db > bestDb : db < bestDb) {
                    bestDb = db;
                    bestHz = f;
                }
            }
            SCOPED_TRACE(testing::Message() << fs << " Hz, T" << k);
            EXPECT_NEAR(bestHz, shapes[k].hz[r], 0.02 * shapes[k].hz[r]);
            if (shapes[k].peak) {
                EXPECT_NEAR(bestDb, shapes[k].levelDb, 0.1);
                // The band-pass sections have b1 = 0 and b2 = -b0, so their numerator vanishes at
                // DC; at 20 Hz only a small remainder is left.
                EXPECT_LT(MagnitudeDb(c, 20, fs), -30.0);  // no DC through a band-pass
            } else {
                // With b0 = b2 the zeros lie on the unit circle and the true null is complete. The
                // grid only lands near it, hence a bound instead of an exact depth.
                EXPECT_LT(bestDb, -40.0);
                // Near DC the level is the coefficient sum over 1 - c3 - c4. For T1 at 48000 Hz
                // that is 0.014130 / 0.022429 = 0.63, or -4.0 dB. The next check asks for the same
                // level just below half the sample rate.
                EXPECT_NEAR(MagnitudeDb(c, 1.0, fs), shapes[k].levelDb, 0.1);
                EXPECT_NEAR(MagnitudeDb(c, fs / 2 - 1.0, fs), shapes[k].levelDb, 0.1);
            }
        }
    }
}

TEST(HporbRates, SetupPacksTheLinesForTheRateAndClearsAllState) {
    Virtualiser v(kRates[0]);
    Signal s = Noise(300, 1);
    // Fills the delay lines and filter histories with noise first, because a setup that forgot to
    // clear them would go unnoticed on a new record.
    ASSERT_EQ(RunBlocks(&v.st, s, {300}), ORV_OK);
    // The delay goes from 26 to 17, then 24, then 26, so the lines both shrink and grow. Each pass
    // ends with a noise run, which leaves dirty state for the next setup.
    for (const Rate& r : {kRates[2], kRates[1], kRates[0]}) {
        ASSERT_EQ(r.setup(&v.st), ORV_OK);
        EXPECT_EQ(v.st.delay, r.delay);
        const hporb_RateData* d = hporb_GetRateData(r.rate);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(v.st.filters[k], &d->filters[k]);
        for (int k = 0; k < hporb_kLines; ++k)
            EXPECT_EQ(v.inner.lines[k], v.inner.lineStorage + k * r.delay);
        // After the setup, the record behaves exactly as a fresh one of that rate.
        Virtualiser fresh(r);
        Signal a = Noise(200, 2), b = Noise(200, 2);
        ASSERT_EQ(RunBlocks(&v.st, a, {200}), ORV_OK);
        ASSERT_EQ(RunBlocks(&fresh.st, b, {200}), ORV_OK);
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(Bits(a.left[i]), Bits(b.left[i])) << r.rate << " left " << i;
            ASSERT_EQ(Bits(a.right[i]), Bits(b.right[i])) << r.rate << " right " << i;
        }
    }
}

// ---- Impulse paths -----------------------------------------------------------------------

enum class Path { Front, Surround, Crossfeed, Lfe };

// Names the path one input takes to each ear. An input has exactly one path per ear, which lets
// ExpectPath judge each ear separately.
struct Route {
    int input;
    const char* name;
    Path left, right;
};

const Route kRoutes[] = {
    {hporb_kInL, "L", Path::Front, Path::Crossfeed},
    {hporb_kInR, "R", Path::Crossfeed, Path::Front},
    {hporb_kInCtr, "Ctr", Path::Front, Path::Front},
    {hporb_kInLfe, "LFE", Path::Lfe, Path::Lfe},
    {hporb_kInLs, "Ls", Path::Surround, Path::Crossfeed},
    {hporb_kInRs, "Rs", Path::Crossfeed, Path::Surround},
};

// Expects the ear's response to a single unit impulse at sample `at` in one input, with r as the
// index into kRates and kPrinted. A failed ASSERT leaves only this function, so the caller still
// goes on to the other ear and the remaining routes.
void ExpectPath(const std::vector<float>& ear, Path path, int at, int r, const char* what) {
    const int n = static_cast<int>(ear.size());
    SCOPED_TRACE(what);
    if (path == Path::Crossfeed || path == Path::Lfe) {
        // A pure gain: exactly one sample, exactly the gain, everything else exactly zero.
        const int where = path == Path::Crossfeed ? at + kRates[r].delay : at;
        const float gain = path == Path::Crossfeed ? 0.5f : 0.70999998f;
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(Bits(ear[i]), Bits(i == where ? gain : 0.0f)) << "sample " << i;
        return;
    }
    // Index of the first section of the pair. The two sections run in parallel and their outputs
    // add, so at 48000 Hz the front path starts with 0.0820 + 0.6259 = 0.7079 at the impulse
    // sample.
    const int a = path == Path::Front ? 0 : 2;
    const std::vector<double> h0 = SectionImpulse(kPrinted[r][a], n - at);
    const std::vector<double> h1 = SectionImpulse(kPrinted[r][a + 1], n - at);
    for (int i = 0; i < at; ++i) ASSERT_EQ(ear[i], 0.0f) << "before the impulse, sample " << i;
    // The own-side path starts at once: b0 of both sections at the impulse itself.
    EXPECT_NEAR(ear[at], kPrinted[r][a][0] + kPrinted[r][a + 1][0], 1e-6);
    // A tolerance is needed here, unlike for the pure gains, because the outputs are floats while
    // the reference runs its recursion in double.
    for (int i = at; i < n; ++i)
        ASSERT_NEAR(ear[i], h0[i - at] + h1[i - at], 2e-6) << "sample " << i;
}

TEST(HporbPaths, EveryInputReachesEachEarWhereAndHowStronglyItsPathSays) {
    // The impulse sits off the block start, so the silence before it can be checked too. At 48000
    // Hz its crossfeed arrives at sample 3 + 26 = 29, which with blocks of 16 falls in the second
    // block and must come through the delay line.
    const int kN = 600, kAt = 3;
    for (int r = 0; r < 3; ++r) {
        for (const Route& route : kRoutes) {
            // One block, blocks shorter than D, single samples and a mix around D.
            for (auto sizes : {std::initializer_list<int>{kN}, {16}, {1}, {7, 26, 27, 100}}) {
                // A new record for every combination, since the tail of the previous impulse would
                // otherwise run into this one.
                Virtualiser v(kRates[r]);
                Signal s(kN);
                s.ch[route.input][kAt] = 1.0f;
                ASSERT_EQ(RunBlocks(&v.st, s, sizes), ORV_OK);
                SCOPED_TRACE(testing::Message()
                             << kRates[r].rate << " Hz, impulse in " << route.name
                             << ", first block " << *sizes.begin());
                ExpectPath(s.left, route.left, kAt, r, "left ear");
                ExpectPath(s.right, route.right, kAt, r, "right ear");
            }
        }
    }
}

// The per-ear sum evaluated in double from the printed sections, over all six channels at once.
void ModelEars(const Signal& s, int r, std::vector<double>& left, std::vector<double>& right) {
    const int n = s.size(), d = kRates[r].delay;
    // Runs section k over a whole signal from silent history, in one pass, so the model has no
    // notion of blocks.
    auto filt = [&](const std::vector<double>& x, int k) {
        const double* c = kPrinted[r][k];
        std::vector<double> y(n);
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (int i = 0; i < n; ++i) {
            y[i] = c[0] * x[i] + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = y[i];
        }
        return y;
    };
    auto ch = [&](int c) { return std::vector<double>(s.ch[c].begin(), s.ch[c].end()); };
    // Channel c delayed by d samples, with silence for the first d, matching delay lines that a
    // setup has cleared.
    auto del = [&](int c, int i) { return i >= d ? static_cast<double>(s.ch[c][i - d]) : 0.0; };
    std::vector<double> fl(n), fr(n);
    for (int i = 0; i < n; ++i) {
        // L and Ctr share the left front sections and R and Ctr the right ones. The sections are
        // linear, so filtering the sum equals summing the filtered channels.
        fl[i] = double(s.ch[hporb_kInL][i]) + s.ch[hporb_kInCtr][i];
        fr[i] = double(s.ch[hporb_kInR][i]) + s.ch[hporb_kInCtr][i];
    }
    const auto l0 = filt(fl, 0), l1 = filt(fl, 1), r0 = filt(fr, 0), r1 = filt(fr, 1);
    const auto ls2 = filt(ch(hporb_kInLs), 2), ls3 = filt(ch(hporb_kInLs), 3);
    const auto rs2 = filt(ch(hporb_kInRs), 2), rs3 = filt(ch(hporb_kInRs), 3);
    left.resize(n);
    right.resize(n);
    for (int i = 0; i < n; ++i) {
        // The library's gain is the float 0.70999998, about 2e-8 away from 0.71. For samples up to
        // 0.5 that is far below the tolerance of the comparison.
        const double lfe = 0.71 * s.ch[hporb_kInLfe][i];
        // Each ear gets its own side filtered and the opposite side only as a delayed half,
        // without filtering. Ctr and LFE have no crossfeed term, as they already feed both ears
        // directly.
        left[i] = l0[i] + l1[i] + lfe + 0.5 * del(hporb_kInR, i) + ls2[i] + ls3[i] +
                  0.5 * del(hporb_kInRs, i);
        right[i] = r0[i] + r1[i] + lfe + 0.5 * del(hporb_kInL, i) + rs2[i] + rs3[i] +
                   0.5 * del(hporb_kInLs, i);
    }
}

TEST(HporbPaths, SixChannelsAtOnceSumAsTheDoubleModelOfEachEar) {
    for (int r = 0; r < 3; ++r) {
        Virtualiser v(kRates[r]);
        Signal s = Noise(1000, 10 + r);
        ASSERT_EQ(RunBlocks(&v.st, s, {256}), ORV_OK);
        std::vector<double> left, right;
        ModelEars(s, r, left, right);
        for (int i = 0; i < s.size(); ++i) {
            // Ten times looser than the impulse check, because rounding errors of six noise
            // channels build up in the recursions and the final sum.
            ASSERT_NEAR(s.left[i], left[i], 2e-5) << kRates[r].rate << " left " << i;
            ASSERT_NEAR(s.right[i], right[i], 2e-5) << kRates[r].rate << " right " << i;
        }
    }
}

TEST(HporbPaths, OutputDoesNotDependOnHowTheSignalIsCutIntoBlocks) {
    for (const Rate& rate : kRates) {
        Virtualiser whole(rate);
        Signal ref = Noise(700, 20);
        ASSERT_EQ(RunBlocks(&whole.st, ref, {700}), ORV_OK);
        // Covers single samples, sizes below the delay, one to either side of it and exactly on
        // it, and an uneven mix. These are the cases where the crossfeed's source changes between
        // the delay line and the current block.
        for (auto sizes : {std::initializer_list<int>{1},
                           {5},
                           {16},
                           {rate.delay - 1},
                           {rate.delay},
                           {rate.delay + 1},
                           {3, 40, 1, 255, 9}}) {
            Virtualiser v(rate);
            Signal s = Noise(700, 20);
            ASSERT_EQ(RunBlocks(&v.st, s, sizes), ORV_OK);
            for (int i = 0; i < s.size(); ++i) {
                // Demands equal bits, not a small difference. A change that handles the last few
                // samples of a block with different rounding from the rest would fail here.
                ASSERT_EQ(Bits(s.left[i]), Bits(ref.left[i])) << rate.rate << " left " << i;
                ASSERT_EQ(Bits(s.right[i]), Bits(ref.right[i])) << rate.rate << " right " << i;
            }
        }
    }
}

TEST(HporbPaths, ABlockShorterThanTheDelayCrossfeedsOnlyFromTheLineAndKeepsItsOrder) {
    Virtualiser v(kRates[0]);  // D = 26
    // Used as an array bound, so in standard C++ hporb_WorkspaceBytes has to remain usable in a
    // constant expression.
    float ws[hporb_WorkspaceBytes(16) / 4 + 2];
    float blk[hporb_kInputs][16] = {};
    float left[16], right[16];
    float* in[hporb_kInputs];
    for (int c = 0; c < hporb_kInputs; ++c) in[c] = blk[c];
    const orv_ChannelSet out{left, right};
    blk[hporb_kInL][0] = 1.0f;  // sample 0
    // A different height from the first impulse, so that swapped or reversed samples in the line
    // can be told apart.
    blk[hporb_kInL][5] = 2.0f;  // sample 5
    ASSERT_EQ(hporb_Process(&v.st, in, &out, 16, ws), ORV_OK);
    // L reaches the right ear only through the crossfeed, and its first sample is due at 26,
    // beyond this block of 16.
    for (float x : right) EXPECT_EQ(x, 0.0f);
    // The line now ends with the 16 new samples, behind 10 older zeros.
    const float* line = v.inner.lines[0];
    // Index i holds input sample i - 10: the line keeps the latest 26 samples, oldest first, and
    // only 16 have arrived. Storing the short block at the front instead would change the delay.
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(line[i], i == 10 ? 1.0f : (i == 15 ? 2.0f : 0.0f)) << "line " << i;
    for (auto& b : blk) std::fill(b, b + 16, 0.0f);
    // The second block starts at sample 16, so the impulses from samples 0 and 5 come out at 26 -
    // 16 = 10 and 31 - 16 = 15, halved to 0.5 and 1.0.
    ASSERT_EQ(hporb_Process(&v.st, in, &out, 16, ws), ORV_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(right[i], i == 10 ? 0.5f : (i == 15 ? 1.0f : 0.0f)) << "sample " << 16 + i;
}

TEST(HporbPaths, OutputsMayBeTheFrontInputsThemselves) {
    for (const Rate& rate : kRates) {
        Virtualiser a(rate), b(rate);
        Signal s = Noise(300, 30);
        ASSERT_EQ(RunBlocks(&a.st, s, {300}), ORV_OK);
        Signal t = Noise(300, 30);
        float* in[hporb_kInputs];
        for (int c = 0; c < hporb_kInputs; ++c) in[c] = t.ch[c].data();
        std::vector<float> ws(hporb_WorkspaceBytes(300) / 4 + 2);
        // Writing the left ear overwrites L, which the right ear still needs for its crossfeed and
        // the delay line needs for the next block. Process must therefore take what it needs from
        // both front inputs before writing either output.
        const orv_ChannelSet out{t.ch[hporb_kInL].data(), t.ch[hporb_kInR].data()};
        ASSERT_EQ(hporb_Process(&b.st, in, &out, 300, ws.data()), ORV_OK);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(Bits(t.ch[hporb_kInL][i]), Bits(s.left[i])) << rate.rate << " " << i;
            ASSERT_EQ(Bits(t.ch[hporb_kInR][i]), Bits(s.right[i])) << rate.rate << " " << i;
        }
    }
}

TEST(HporbPaths, StagesARenderTheFrontAndBAddsTheSurround) {
    const int n = 128;
    // Both records start from the same state: w runs the whole process as the reference, v runs
    // the two stages by hand.
    Virtualiser v(kRates[1]), w(kRates[1]);
    Signal s = Noise(n, 40);
    ASSERT_EQ(RunBlocks(&w.st, s, {n}), ORV_OK);

    Signal t = Noise(n, 40);
    float* in[hporb_kInputs];
    for (int c = 0; c < hporb_kInputs; ++c) in[c] = t.ch[c].data();
    std::vector<float> ws(hporb_WorkspaceBytes(n) / 4 + 2);
    const orv_ChannelSet out{t.left.data(), t.right.data()};
    ASSERT_EQ(hporb_RenderStageA(&v.st, in, &out, n, ws.data()), ORV_OK);
    // Stage A alone matches a full run with silent surrounds.
    Virtualiser f(kRates[1]);
    Signal front = Noise(n, 40);
    std::fill(front.ch[hporb_kInLs].begin(), front.ch[hporb_kInLs].end(), 0.0f);
    std::fill(front.ch[hporb_kInRs].begin(), front.ch[hporb_kInRs].end(), 0.0f);
    ASSERT_EQ(RunBlocks(&f.st, front, {n}), ORV_OK);
    for (int i = 0; i < n; ++i) ASSERT_EQ(Bits(t.left[i]), Bits(front.left[i])) << i;
    // Stage B adds to what stage A left in the outputs, so it needs the same buffers and must come
    // second. The bits must equal those of Process, which fixes the order of the additions as
    // well.
    ASSERT_EQ(hporb_RenderStageB(&v.st, in, &out, n, ws.data()), ORV_OK);
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(Bits(t.left[i]), Bits(s.left[i])) << i;
        ASSERT_EQ(Bits(t.right[i]), Bits(s.right[i])) << i;
    }
}

// ---- Gains and the disabled path ---------------------------------------------------------

TEST(HporbGains, InputGainReachesTheFrontPairOnlyAndOutputGainBothEars) {
    const Rate& rate = kRates[0];
    // L impulse with input gain 2: own ear twice the front path, crossfeed 1.0 after D.
    {
        Virtualiser v(rate), ref(rate);
        // Gains are plain fields set after the setup and take effect at the next call without
        // another setup.
        v.st.head.inputGain = 2.0f;
        Signal s(200), t(200);
        s.ch[hporb_kInL][0] = 1.0f;
        t.ch[hporb_kInL][0] = 2.0f;
        ASSERT_EQ(RunBlocks(&v.st, s, {200}), ORV_OK);
        ASSERT_EQ(RunBlocks(&ref.st, t, {200}), ORV_OK);
        // Gain 2 on a unit impulse must equal gain 1 on an impulse of 2, bit for bit. On the right
        // ear only the crossfeed is left, 0.5 * 2 = 1.0 at sample 26.
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(Bits(s.left[i]), Bits(t.left[i])) << i;
            ASSERT_EQ(s.right[i], i == rate.delay ? 1.0f : 0.0f) << i;
        }
    }
    // The other four channels ignore the input gain.
    for (int c : {hporb_kInCtr, hporb_kInLfe, hporb_kInLs, hporb_kInRs}) {
        Virtualiser v(rate), ref(rate);
        v.st.head.inputGain = 2.0f;
        Signal s(200), t(200);
        s.ch[c][0] = t.ch[c][0] = 1.0f;
        ASSERT_EQ(RunBlocks(&v.st, s, {200}), ORV_OK);
        ASSERT_EQ(RunBlocks(&ref.st, t, {200}), ORV_OK);
        for (int i = 0; i < 200; ++i) ASSERT_EQ(Bits(s.left[i]), Bits(t.left[i])) << c << " " << i;
    }
    // Output gain 0.25 (a power of two, so exact) scales everything.
    {
        Virtualiser v(rate), ref(rate);
        v.st.head.outputGain = 0.25f;
        Signal s = Noise(300, 50), t = Noise(300, 50);
        ASSERT_EQ(RunBlocks(&v.st, s, {300}), ORV_OK);
        ASSERT_EQ(RunBlocks(&ref.st, t, {300}), ORV_OK);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(s.left[i], 0.25f * t.left[i]) << i;
            ASSERT_EQ(s.right[i], 0.25f * t.right[i]) << i;
        }
    }
}

TEST(HporbGains, TheEnabledPathScalesTheCallersFrontInputsInPlace) {
    Virtualiser v(kRates[0]);
    v.st.head.inputGain = 0.5f;
    // Calls Process directly below, since RunBlocks works on copies and would hide the change to
    // the inputs.
    Signal s = Noise(64, 60), orig = Noise(64, 60);
    float* in[hporb_kInputs];
    for (int c = 0; c < hporb_kInputs; ++c) in[c] = s.ch[c].data();
    std::vector<float> ws(hporb_WorkspaceBytes(64) / 4 + 2);
    const orv_ChannelSet out{s.left.data(), s.right.data()};
    ASSERT_EQ(hporb_Process(&v.st, in, &out, 64, ws.data()), ORV_OK);
    for (int i = 0; i < 64; ++i) {
        // A caller that passes the same buffers again without refilling them gets the gain twice:
        // 0.5, then 0.25.
        EXPECT_EQ(s.ch[hporb_kInL][i], 0.5f * orig.ch[hporb_kInL][i]);
        EXPECT_EQ(s.ch[hporb_kInR][i], 0.5f * orig.ch[hporb_kInR][i]);
        EXPECT_EQ(s.ch[hporb_kInCtr][i], orig.ch[hporb_kInCtr][i]);
    }
}

TEST(HporbDisabled, CopiesTheFrontPairAtTheBypassGainAndDropsTheRest) {
    for (const Rate& rate : kRates) {
        Virtualiser v(rate);
        Signal warm = Noise(100, 70);
        ASSERT_EQ(RunBlocks(&v.st, warm, {100}), ORV_OK);  // state worth preserving
        // A byte copy of all inner state, including the line pointers, to compare after the
        // disabled run. Because nothing moves meanwhile, enabling again continues from the old
        // history.
        const hporb_Inner before = v.inner;

        v.st.head.enable = 0;
        EXPECT_EQ(v.st.head.bypassGain, 0.70999998f);
        Signal s = Noise(150, 71);
        ASSERT_EQ(RunBlocks(&v.st, s, {150}), ORV_OK);
        for (int i = 0; i < 150; ++i) {
            ASSERT_EQ(Bits(s.left[i]), Bits(s.ch[hporb_kInL][i] * 0.70999998f)) << i;
            ASSERT_EQ(Bits(s.right[i]), Bits(s.ch[hporb_kInR][i] * 0.70999998f)) << i;
        }
        EXPECT_EQ(std::memcmp(&before, &v.inner, sizeof(before)), 0)
            << "state moved while disabled";

        // In place, without a workspace: the bypass gain is applied even when it is 1.0.
        v.st.head.bypassGain = 0.5f;
        Signal t = Noise(40, 72), orig = Noise(40, 72);
        float* in[hporb_kInputs];
        for (int c = 0; c < hporb_kInputs; ++c) in[c] = t.ch[c].data();
        const orv_ChannelSet out{t.ch[hporb_kInL].data(), t.ch[hporb_kInR].data()};
        // The null workspace is accepted only because the record is disabled; the enabled path
        // refuses it, so that check has to depend on enable.
        ASSERT_EQ(hporb_Process(&v.st, in, &out, 40, nullptr), ORV_OK);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(t.ch[hporb_kInL][i], 0.5f * orig.ch[hporb_kInL][i]);
            EXPECT_EQ(t.ch[hporb_kInR][i], 0.5f * orig.ch[hporb_kInR][i]);
        }
    }
}

// ---- Refusals, creation, version, allocation ---------------------------------------------

TEST(HporbRefusals, InitWritesTheDefaultsAndRefusesNullBlocks) {
    hporb_State st;
    hporb_Inner inner;
    // Fills both blocks with a non-zero pattern, so a field that Init fails to write shows up
    // instead of passing as a lucky zero.
    std::memset(&st, 0xA5, sizeof(st));
    std::memset(&inner, 0xA5, sizeof(inner));
    ASSERT_EQ(hporb_Init(&st, &inner), ORV_OK);
    EXPECT_EQ(st.head.enable, 1u);
    EXPECT_EQ(st.head.inputGain, 1.0f);
    EXPECT_EQ(st.head.outputGain, 1.0f);
    EXPECT_EQ(Bits(st.head.bypassGain), Bits(0.70999998f));
    EXPECT_EQ(st.inner, &inner);
    EXPECT_EQ(st.delay, 0);
    for (auto* f : st.filters) EXPECT_EQ(f, nullptr);
    const hporb_Inner zero{};
    EXPECT_EQ(std::memcmp(&inner, &zero, sizeof(zero)), 0);

    EXPECT_EQ(hporb_Init(nullptr, &inner), ORV_ERR_RANGE);
    EXPECT_EQ(hporb_Init(&st, nullptr), ORV_ERR_RANGE);
    // Pins the sizes an owner reserves for the two blocks. Adding a field that changes them has to
    // be a deliberate step, made here too.
    EXPECT_EQ(hporb_kRecordBytes, 64u);
    EXPECT_EQ(hporb_kInnerBytes, 520u);
}

TEST(HporbRefusals, SetupsRefuseARecordWithoutItsInnerBlock) {
    for (const Rate& rate : kRates) {
        EXPECT_EQ(rate.setup(nullptr), ORV_ERR_RANGE);
        Virtualiser v;
        v.st.inner = nullptr;
        EXPECT_EQ(rate.setup(&v.st), ORV_ERR_RANGE);
        // The refusal comes before any write: the record still has no delay and no sections, just
        // as Init left it.
        EXPECT_EQ(v.st.delay, 0);
        EXPECT_EQ(v.st.filters[0], nullptr);
    }
}

TEST(HporbRefusals, ProcessBeforeAnySetupRefusesAndTouchesNothing) {
    // The disabled path needs no filters, yet it must refuse as well until a rate has been set.
    for (uint32_t enable : {1u, 0u}) {
        Virtualiser v;
        v.st.head.enable = enable;
        Signal s = Noise(32, 80);
        // A value the process would not produce by chance, so any write to the ears is visible.
        std::fill(s.left.begin(), s.left.end(), 9.0f);
        std::fill(s.right.begin(), s.right.end(), 9.0f);
        const Signal orig = s;
        EXPECT_EQ(RunBlocks(&v.st, s, {32}), ORV_ERR_UNSUPPORTED) << "enable " << enable;
        EXPECT_EQ(s.left, orig.left);
        EXPECT_EQ(s.right, orig.right);
        float* in[hporb_kInputs];
        for (int c = 0; c < hporb_kInputs; ++c) in[c] = s.ch[c].data();
        const orv_ChannelSet out{s.left.data(), s.right.data()};
        std::vector<float> ws(hporb_WorkspaceBytes(32) / 4 + 2);
        EXPECT_EQ(hporb_RenderStageA(&v.st, in, &out, 32, ws.data()), ORV_ERR_UNSUPPORTED);
        EXPECT_EQ(hporb_RenderStageB(&v.st, in, &out, 32, ws.data()), ORV_ERR_UNSUPPORTED);
        EXPECT_EQ(s.left, orig.left);
    }
}

TEST(HporbRefusals, MissingPointersAreRefusedAndEmptyBlocksChangeNothing) {
    Virtualiser v(kRates[0]);
    Signal s = Noise(32, 90);
    const Signal orig = s;
    float* in[hporb_kInputs];
    for (int c = 0; c < hporb_kInputs; ++c) in[c] = s.ch[c].data();
    orv_ChannelSet out{s.left.data(), s.right.data()};
    std::vector<float> ws(hporb_WorkspaceBytes(32) / 4 + 2);
    const hporb_Inner before = v.inner;

    using Fn = int32_t (*)(hporb_State*, float* const*, const orv_ChannelSet*, int32_t, void*);
    // The casts give the three functions one common type, which the braced list needs. All three
    // must check their arguments in the same way.
    for (Fn fn : {Fn(hporb_Process), Fn(hporb_RenderStageA), Fn(hporb_RenderStageB)}) {
        EXPECT_EQ(fn(nullptr, in, &out, 32, ws.data()), ORV_ERR_RANGE);
        EXPECT_EQ(fn(&v.st, nullptr, &out, 32, ws.data()), ORV_ERR_RANGE);
        EXPECT_EQ(fn(&v.st, in, nullptr, 32, ws.data()), ORV_ERR_RANGE);
        EXPECT_EQ(fn(&v.st, in, &out, 32, nullptr), ORV_ERR_RANGE);
        // One channel is null at a time and is restored afterwards, so each refusal has a single
        // cause. Every stage checks all six, even channels it does not render itself.
        for (int c = 0; c < hporb_kInputs; ++c) {
            float* kept = in[c];
            in[c] = nullptr;
            EXPECT_EQ(fn(&v.st, in, &out, 32, ws.data()), ORV_ERR_RANGE) << "channel " << c;
            in[c] = kept;
        }
        out.L = nullptr;
        EXPECT_EQ(fn(&v.st, in, &out, 32, ws.data()), ORV_ERR_RANGE);
        out.L = s.left.data();
        out.R = nullptr;
        EXPECT_EQ(fn(&v.st, in, &out, 32, ws.data()), ORV_ERR_RANGE);
        out.R = s.right.data();
        // Zero and negative lengths count as empty blocks and succeed, provided the pointers are
        // valid.
        for (int32_t n : {0, -1, -256}) EXPECT_EQ(fn(&v.st, in, &out, n, ws.data()), ORV_OK);
    }
    EXPECT_EQ(std::memcmp(&before, &v.inner, sizeof(before)), 0);
    for (int c = 0; c < hporb_kInputs; ++c) EXPECT_EQ(s.ch[c], orig.ch[c]);
    EXPECT_EQ(s.left, orig.left);
    EXPECT_EQ(s.right, orig.right);
}

TEST(HporbRefusals, VersionIsThreeZeroOneZeroAndZeroOutsideItsFourBytes) {
    EXPECT_EQ(hporb_GetVersion(0), 3u);
    EXPECT_EQ(hporb_GetVersion(1), 0u);
    EXPECT_EQ(hporb_GetVersion(2), 1u);
    EXPECT_EQ(hporb_GetVersion(3), 0u);
    // Out-of-range indices return 0, the same as the valid bytes 1 and 3, so a caller cannot use 0
    // to detect a bad index.
    EXPECT_EQ(hporb_GetVersion(4), 0u);
    EXPECT_EQ(hporb_GetVersion(-1), 0u);
}

TEST(HporbWorkspace, StaysInsideItsStatedSizeFromAnyStartAndAllocatesNothing) {
    const int n = 100;
    const size_t bytes = hporb_WorkspaceBytes(n);
    // Tries every start within an 8-byte unit. Whatever alignment Process needs inside has to fit
    // in the stated size.
    for (size_t offset = 0; offset < 8; ++offset) {
        Virtualiser v(kRates[offset % 3]);
        Signal s = Noise(n, 100);
        float* in[hporb_kInputs];
        for (int c = 0; c < hporb_kInputs; ++c) in[c] = s.ch[c].data();
        const orv_ChannelSet out{s.left.data(), s.right.data()};
        // Pattern bytes surround the workspace, and 64 spare bytes leave room for the shifted
        // start: at most 7 for rounding and 7 for the offset, so at least 50 remain behind it.
        std::vector<unsigned char> raw(bytes + 64, 0xCD);
        // Rounds up to a multiple of 8. An address with remainder 3 moves by 5; with remainder 0
        // the outer modulo turns 8 into 0.
        unsigned char* base = raw.data() + (8 - reinterpret_cast<uintptr_t>(raw.data()) % 8) % 8;
        unsigned char* ws = base + offset;
        // Gains other than 1 make sure the scaling steps really do work during the check.
        v.st.head.inputGain = 0.9f;
        v.st.head.outputGain = 1.1f;
        // Created after the last vector, so that the test's own allocations are not counted.
        alloc_probe::Counter counter;
        ASSERT_EQ(hporb_Process(&v.st, in, &out, n, ws), ORV_OK);
        EXPECT_EQ(counter.Allocations(), 0u);
        for (unsigned char* p = raw.data(); p < ws; ++p)
            ASSERT_EQ(*p, 0xCD) << "before, offset " << offset;
        for (unsigned char* p = ws + bytes; p < raw.data() + raw.size(); ++p)
            ASSERT_EQ(*p, 0xCD) << "after, offset " << offset;
    }
}

}  // namespace
