// Tests of orv_orv3d: creation layouts, rate tables and the spatialiser's response.
#include "dsp/orv3d/orv3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "support/alloc_probe.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
using cd = std::complex<double>;

// ---- The tuned tables, by rate and by label (bit 0, bit 1). ----

struct ExpectedRate {
    int32_t rate;
    int32_t (*setup)(orv3d_State*);
    // The first digit is bit 0 and the second bit 1. Five words are three feedforward coefficients
    // followed by two feedback ones, with the feedback signs already set for adding; the
    // three-word sets have two feedforward words and one feedback word.
    float main00[5], main10[5], main01[5], main11[5];
    float shelf[3], allpass[3];
    float bands[3][5];
};

// Tests pick rates by position, so the order 48000, 44100, 32000 must stay. Within a rate the four
// main sets share their last two words, which means the bits change the zeros of the filter and
// leave its poles alone. The bands have a middle word of 0 and a third word opposite to the first,
// so they block both 0 Hz and half the sample rate.
const ExpectedRate kRates[3] = {
    {48000,
     orv3d_SetSampleRate48k,
     {-0.899463177f, 1.3239224f, -0.477715313f, 1.31361115f, -0.330681711f},
     {-1.83879018f, 3.17756891f, -1.39205432f, 1.31361115f, -0.330681711f},
     {-0.359561265f, 0.506576538f, -0.204734549f, 1.31361115f, -0.330681711f},
     {-0.887783647f, 1.54899025f, -0.718936026f, 1.31361115f, -0.330681711f},
     {-0.99925071f, 1.0f, 0.993736446f},
     {0.49127537f, -1.0f, 0.49127537f},
     {{0.0807816312f, 0.0f, -0.0807816312f, 1.72044361f, -0.925280988f},
      {0.214324757f, 0.0f, -0.214324757f, 1.42612374f, -0.801760197f},
      {0.165947989f, 0.0f, -0.165947989f, 1.00507116f, -0.846506298f}}},
    {44100,
     orv3d_SetSampleRate44k,
     {-0.89159888f, 1.27279317f, -0.442984313f, 1.26676118f, -0.28657338f},
     {-1.79940021f, 3.06211901f, -1.3245312f, 1.26676118f, -0.28657338f},
     {-0.357208401f, 0.483374327f, -0.193134591f, 1.26676118f, -0.28657338f},
     {-0.867702544f, 1.48961961f, -0.688897192f, 1.26676118f, -0.28657338f},
     {-0.999184489f, 1.0f, 0.993184447f},
     {0.455683231f, -1.0f, 0.455683231f},
     {{0.0876438394f, 0.0f, -0.0876438394f, 1.67787313f, -0.918933749f},
      {0.231405243f, 0.0f, -0.231405243f, 1.34779882f, -0.785961568f},
      {0.179475933f, 0.0f, -0.179475933f, 0.859161615f, -0.833993614f}}},
    {32000,
     orv3d_SetSampleRate32k,
     {-0.857594907f, 1.04447424f, -0.295020938f, 1.05997288f, -0.0946976542f},
     {-1.62673604f, 2.55223083f, -1.03367174f, 1.05997288f, -0.0946976542f},
     {-0.347641766f, 0.37692979f, -0.14649497f, 1.05997288f, -0.0946976542f},
     {-0.780161619f, 1.22484255f, -0.561906278f, 1.05997288f, -0.0946976542f},
     {-0.998876274f, 1.0f, 0.990619361f},
     {0.300882578f, -1.0f, 0.300882578f},
     {{0.119021058f, 0.0f, -0.119021058f, 1.44765007f, -0.889911413f},
      {0.307636648f, 0.0f, -0.307636648f, 0.946602583f, -0.7154513f},
      {0.240337744f, 0.0f, -0.240337744f, 0.138432741f, -0.777699471f}}},
};

// Returns a pointer into r, which must therefore outlive the result. Bit 0 = 1 with bit 1 = 0
// gives main10, the set the defaults lead to.
const float* ExpectedMain(const ExpectedRate& r, uint32_t bit0, uint32_t bit1) {
    if (bit1 == 0) return bit0 == 0 ? r.main00 : r.main10;
    return bit0 == 0 ? r.main01 : r.main11;
}

// Each section is (c0 + z^-1) / (1 - c2 z^-1), an exact all-pass when c2 = -c0. Here the two
// differ by up to about 4e-6, so the gain is very slightly off 1: the first section of kPhaseB
// gives 0.0071144 / 0.0071163 = 0.9997 at 0 Hz. Level checks on the network need a tolerance for
// this.
const float kPhaseA[3][3] = {{-0.9718399048f, 1.0f, 0.9718360901f},
                             {-0.7854309082f, 1.0f, 0.7854290009f},
                             {0.5430984497f, 1.0f, -0.5431003571f}};
const float kPhaseB[3][3] = {{-0.9928855896f, 1.0f, 0.9928836823f},
                             {-0.9177856445f, 1.0f, 0.9177818298f},
                             {-0.4697265625f, 1.0f, 0.4697246552f}};

// Walks n floats from got, which callers pass as the address of b0, so it relies on the
// coefficient structs keeping their floats adjacent and in table order. Equality is exact because
// the expected values are float literals, not computed numbers.
void ExpectFloats(const float* got, const float* want, int n, const char* what) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(got[i], want[i]) << what << " word " << i;
}

// ---- Reference model of the three paths, in double, from the tuned coefficients. ----

struct Biquad {
    // Not owned; the coefficients have to stay in place while the model runs.
    const float* c;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double operator()(double x) {
        // Feedback is added, so the denominator is 1 - c[3] z^-1 - c[4] z^-2. For an impulse
        // through main00 at 48000 Hz the first output is -0.8995 and the second 1.3239 + 1.3136 *
        // -0.8995 = 0.1424.
        const double y = c[0] * x + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
        // The older value moves first; storing x before this line would put the new sample in both
        // places.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

struct FirstOrder {
    const float* c;
    double x1 = 0, y1 = 0;
    double operator()(double x) {
        // The third word is the feedback here, again added, so the layout differs from the
        // five-word sets in which the third word is feedforward.
        const double y = c[0] * x + c[1] * x1 + c[2] * y1;
        x1 = x;
        y1 = y;
        return y;
    }
};

// Names the mixing rules of the reference model. They are not the mode numbers: which mode leads
// to which path also depends on bit 1.
enum class Path { Stereo, Single, Mono, Pass };

struct Signal {
    std::vector<float> L, R;
};

// Filters start from silence on each call, so the result can be compared only with the first run
// after a setup. The main set is a separate argument because it depends on the variant bits and
// not on the rate alone. Input and output gains are left out, which fits their default of 1.
Signal Reference(Path path, const ExpectedRate& r, const float* mainSet, const Signal& in,
                 double space, double centre) {
    Signal out{in.L, in.R};
    Biquad mainF{mainSet};
    FirstOrder shelf{r.shelf}, allpass{r.allpass};
    Biquad b1{r.bands[0]}, b2{r.bands[1]}, b3{r.bands[2]};
    FirstOrder a[3] = {{kPhaseA[0]}, {kPhaseA[1]}, {kPhaseA[2]}};
    FirstOrder b[3] = {{kPhaseB[0]}, {kPhaseB[1]}, {kPhaseB[2]}};
    for (size_t i = 0; i < in.L.size(); ++i) {
        const double l = in.L[i], rr = in.R[i];
        double ol = l, orr = rr;
        switch (path) {
            case Path::Stereo: {
                // The difference passes the main filter and then the shelf, is scaled by space and
                // is added to one side and subtracted from the other. Equal channels therefore
                // leave nothing but (l + r) * centre.
                const double s = shelf(mainF(l - rr));
                const double m = (l + rr) * centre;
                ol = m + s * space;
                orr = m - s * space;
                break;
            }
            case Path::Single: {
                const double d = l - rr;
                // The three bands work in parallel on the difference, and their sum joins the
                // phase-shifted channel sum. Centre plays no part here, and one value goes to both
                // outputs.
                const double y = (b1(d) + b2(d) + b3(d)) * space + allpass(l + rr);
                ol = orr = y;
                break;
            }
            case Path::Mono: {
                // The left input goes through network A and the right through network B, whose
                // output is negated. Since t is added on one side and subtracted on the other, L +
                // R = 2 * pa whatever space is set to; a later test depends on that.
                const double pa = a[2](a[1](a[0](l)));
                const double pb = -b[2](b[1](b[0](rr)));
                const double t = shelf(mainF(pb)) * space + pb;
                ol = pa + t;
                orr = pa - t;
                break;
            }
            case Path::Pass:
                break;
        }
        out.L[i] = static_cast<float>(ol);
        out.R[i] = static_cast<float>(orr);
    }
    return out;
}

Signal Noise(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    Signal s{std::vector<float>(n), std::vector<float>(n)};
    for (size_t i = 0; i < n; ++i) {
        s.L[i] = u(gen);
        // The left channel stays within 0.5, so the right one stays within 0.6 * 0.5 + 0.5 = 0.8.
        s.R[i] = 0.6f * s.L[i] + u(gen);  // partly correlated, so sum and difference both matter
    }
    return s;
}

// An allocation callback that keeps its blocks, hands them out misaligned and can refuse a
// chosen request.
struct Pool {
    std::vector<std::vector<char>> blocks;
    // Records refused requests as well, so its length is the number of attempts and also serves as
    // the index of the next one.
    std::vector<uint32_t> sizes;
    int refuse = -1;
    // Static so that it can be passed as a plain function pointer, with the pool itself travelling
    // in ctx.
    static void* Alloc(uint32_t size, uint32_t zero, void* ctx) {
        auto* p = static_cast<Pool*>(ctx);
        EXPECT_EQ(zero, 0u);
        const int index = static_cast<int>(p->sizes.size());
        p->sizes.push_back(size);
        if (index == p->refuse) return nullptr;
        // The non-zero fill means that a cleared state must have been cleared by the creation,
        // since the zero argument asks for no clearing.
        p->blocks.emplace_back(size, static_cast<char>(0x5A));
        return p->blocks.back().data() + 1;
    }
};

// A spatialiser in a caller block, set up for a rate, with a workspace large enough for any
// mode and deliberately not 8-byte aligned.
struct Orv3d {
    // s points into this block, so the vector must not be resized or replaced while the
    // spatialiser is in use. The extra byte allows creation to be given an odd start.
    std::vector<char> block = std::vector<char>(orv3d_BlockSize() + 1);
    orv3d_State* s = nullptr;
    std::vector<float> work;
    explicit Orv3d(const ExpectedRate* r = nullptr) {
        EXPECT_EQ(orv3d_Create(&s, block.data() + 1, nullptr, nullptr), ORV_OK);
        if (r != nullptr) {
            EXPECT_EQ(r->setup(s), ORV_OK);
        }
    }
    float* Workspace(size_t n) {
        // Two floats beyond the 4 * n: one may be skipped here to break the alignment and one is
        // lost when the stage rounds up again. For n = 64 that is 258 floats, with use starting at
        // index 2 and 256 left. Calling this again may move the buffer, so a pointer from an
        // earlier call must not be kept.
        work.assign(4 * n + 2, 0.0f);
        float* p = work.data();
        if (reinterpret_cast<uintptr_t>(p) % 8 == 0) ++p;  // the rounding must use the slack
        return p;
    }
    int32_t Run(Signal& io, size_t offset, size_t n) {
        // The same set serves as input and output, so this runs in place. The offset lets a test
        // feed one long signal in pieces.
        orv_ChannelSet set{io.L.data() + offset, io.R.data() + offset};
        return orv3d_Process(s, &set, &set, static_cast<uint32_t>(n), Workspace(n));
    }
    int32_t Run(Signal& io) { return Run(io, 0, io.L.size()); }
};

double MaxError(const Signal& a, const Signal& b) {
    double e = 0;
    for (size_t i = 0; i < a.L.size(); ++i) {
        e = std::fmax(e, std::fabs(double(a.L[i]) - b.L[i]));
        e = std::fmax(e, std::fabs(double(a.R[i]) - b.R[i]));
    }
    return e;
}

// Amplitude-and-phase fit y ~ a sin(wn) + b cos(wn) over samples [from, to).
cd FitSine(const std::vector<float>& y, double w, size_t from, size_t to) {
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (size_t n = from; n < to; ++n) {
        const double s = std::sin(w * double(n)), c = std::cos(w * double(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += y[n] * s;
        yc += y[n] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return {a, b};  // amplitude |.|, phase atan2(b, a)
}

// Evaluates the three sections at z^-1 = exp(-jw) and multiplies them, giving the exact response
// to which the fitted phase is compared. The minus in the denominator follows from the feedback
// being added in the time domain.
cd AllpassCascade(const float (*secs)[3], double hz, double fs) {
    const cd z1 = std::polar(1.0, -2.0 * kPi * hz / fs);
    cd h = 1.0;
    for (int k = 0; k < 3; ++k)
        h *= (double(secs[k][0]) + double(secs[k][1]) * z1) / (1.0 - double(secs[k][2]) * z1);
    return h;
}

// ---- Creation ----

TEST(Orv3dCreate, CallerBlockHoldsRecordThenStateWithDefaultsAndNoTables) {
    // Three bytes of slack and a start at offset 3 force the creation to round up, and the fill of
    // 0x77 shows any state word it does not clear.
    std::vector<char> block(orv3d_BlockSize() + 3, static_cast<char>(0x77));
    orv3d_State* s = nullptr;
    ASSERT_EQ(orv3d_Create(&s, block.data() + 3, nullptr, nullptr), ORV_OK);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->state) % 8, 0u);
    // s + 1 is the first byte after the record, so this and the next check keep the state from
    // overlapping the record or leaving the block.
    EXPECT_GE(reinterpret_cast<char*>(s->state), reinterpret_cast<char*>(s + 1));
    EXPECT_LE(reinterpret_cast<char*>(s->state + orv3d_StateWords), block.data() + block.size());
    EXPECT_EQ(s->head.enable, 1u);
    EXPECT_EQ(s->head.inputGain, 1.0f);
    EXPECT_EQ(s->head.outputGain, 1.0f);
    EXPECT_EQ(s->head.bypassGain, 1.0f);
    EXPECT_EQ(s->variantBit0, 1u);
    EXPECT_EQ(s->variantBit1, 0u);
    EXPECT_EQ(s->spaceLevel, 0.8f);
    EXPECT_EQ(s->centreLevel, 0.5f);
    // Mode 2 takes the stereo path with either value of bit 1, so a new spatialiser is a stereo
    // one once a rate is set.
    EXPECT_EQ(s->mode, 2u);
    EXPECT_EQ(s->mainFilter, nullptr);
    for (auto* set : s->mainSets) EXPECT_EQ(set, nullptr);
    EXPECT_EQ(s->sideShelf, nullptr);
    EXPECT_EQ(s->sumAllpass, nullptr);
    for (auto* b : s->bands) EXPECT_EQ(b, nullptr);
    for (int i = 0; i < orv3d_StateWords; ++i) EXPECT_EQ(s->state[i], 0.0f);
    EXPECT_EQ(orv3d_GetVersion(0), 8u);
    EXPECT_EQ(orv3d_GetVersion(1), 0u);
    EXPECT_EQ(orv3d_GetVersion(2), 1u);
    EXPECT_EQ(orv3d_GetVersion(3), 0u);
}

TEST(Orv3dCreate, CallbackIsAskedForRecordAndStateEvenWhenOneFails) {
    // The value -1 refuses nothing. For 0 the record itself is missing, yet the state is still
    // requested, so the failure is reported after both attempts.
    for (int refuse : {-1, 0, 1}) {
        Pool pool;
        pool.refuse = refuse;
        orv3d_State* s = reinterpret_cast<orv3d_State*>(&pool);  // must be reset to null
        const int32_t st = orv3d_Create(&s, nullptr, Pool::Alloc, &pool);
        ASSERT_EQ(pool.sizes.size(), 2u) << "refused request " << refuse;
        EXPECT_GE(pool.sizes[0], sizeof(orv3d_State) + 7);
        EXPECT_GE(pool.sizes[1], sizeof(float) * orv3d_StateWords + 7);
        if (refuse < 0) {
            ASSERT_EQ(st, ORV_OK);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(s->state) % 8, 0u);
            for (int i = 0; i < orv3d_StateWords; ++i) EXPECT_EQ(s->state[i], 0.0f);
        } else {
            EXPECT_EQ(st, ORV_ERR_ALLOC);
            EXPECT_EQ(s, nullptr);
        }
    }
    orv3d_State* s = nullptr;
    EXPECT_EQ(orv3d_Create(nullptr, nullptr, Pool::Alloc, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(orv3d_Create(&s, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(s, nullptr);
}

// ---- Tables and the main-filter selection ----

TEST(Orv3dTables, EachRateInstallsTheTunedSetsAndClearsTheState) {
    for (const ExpectedRate& r : kRates) {
        Orv3d o;
        // Fills the state with 1, 2, 3 and so on, so the zeros checked next must come from the
        // setup and not from creation.
        for (int i = 0; i < orv3d_StateWords; ++i) o.s->state[i] = 1.0f + float(i);
        ASSERT_EQ(r.setup(o.s), ORV_OK);
        for (int i = 0; i < orv3d_StateWords; ++i) EXPECT_EQ(o.s->state[i], 0.0f) << r.rate;
        ExpectFloats(&o.s->sideShelf->b0, r.shelf, 3, "side shelf");
        ExpectFloats(&o.s->sumAllpass->b0, r.allpass, 3, "sum all-pass");
        for (int b = 0; b < 3; ++b) ExpectFloats(&o.s->bands[b]->b0, r.bands[b], 5, "band");
        ExpectFloats(&o.s->mainSets[ORV3D_SET_11]->b0, r.main11, 5, "set (1,1)");
        ExpectFloats(&o.s->mainSets[ORV3D_SET_01]->b0, r.main01, 5, "set (0,1)");
        ExpectFloats(&o.s->mainSets[ORV3D_SET_10]->b0, r.main10, 5, "set (1,0)");
        ExpectFloats(&o.s->mainSets[ORV3D_SET_00]->b0, r.main00, 5, "set (0,0)");
        // The defaults (bit 0 = 1, bit 1 = 0) resolve to the set labelled (1,0).
        ExpectFloats(&o.s->mainFilter->b0, r.main10, 5, "default main filter");
    }
    for (int k = 0; k < 3; ++k) {
        ExpectFloats(&orv3d_PhaseNetworkA[k].b0, kPhaseA[k], 3, "phase A");
        ExpectFloats(&orv3d_PhaseNetworkB[k].b0, kPhaseB[k], 3, "phase B");
    }
    EXPECT_EQ(orv3d_SetSampleRate48k(nullptr), ORV_ERR_RANGE);
}

TEST(Orv3dTables, SelectionPicksTheSetLabelledByTheTwoBits) {
    for (const ExpectedRate& r : kRates) {
        Orv3d o(&r);
        for (uint32_t bit1 : {0u, 1u}) {
            for (uint32_t bit0 : {0u, 1u}) {
                o.s->variantBit0 = bit0;
                o.s->variantBit1 = bit1;
                orv3d_SelectMainFilter(o.s);
                ExpectFloats(&o.s->mainFilter->b0, ExpectedMain(r, bit0, bit1), 5, "selected");
            }
        }
        // A bit outside 0..1 keeps the set in use.
        const common_BiquadCoefs* before = o.s->mainFilter;
        o.s->variantBit0 = 2;
        orv3d_SelectMainFilter(o.s);
        EXPECT_EQ(o.s->mainFilter, before);
        // Writing a bit without reselecting keeps the old set until the next per-rate setup.
        o.s->variantBit0 = 0;
        o.s->variantBit1 = 0;
        EXPECT_EQ(o.s->mainFilter, before);
        // The setup resolves the bits again, so values written without a selection take effect
        // here: both are 0, hence main00.
        r.setup(o.s);
        ExpectFloats(&o.s->mainFilter->b0, r.main00, 5, "after setup");
    }
}

TEST(Orv3dTables, BitsChosenBeforeAnyRateAreResolvedByTheFirstSetup) {
    Orv3d o;
    // The owners' defaults: bit 1 := 0 and reselect, then bit 0 := 1 and reselect.
    o.s->variantBit1 = 0;
    // With no rate set there are no sets to choose from, so selection leaves the pointer null and
    // the bits simply stay in the record.
    orv3d_SelectMainFilter(o.s);
    o.s->variantBit0 = 1;
    orv3d_SelectMainFilter(o.s);
    EXPECT_EQ(o.s->mainFilter, nullptr);
    o.s->variantBit0 = 0;
    o.s->variantBit1 = 1;
    // The bits now read (0,1), and the setup must use these and not the (1,0) from the earlier
    // calls.
    ASSERT_EQ(orv3d_SetSampleRate44k(o.s), ORV_OK);
    ExpectFloats(&o.s->mainFilter->b0, kRates[1].main01, 5, "resolved");
}

// The top of the band through the difference path tells the four sets apart (48000 Hz: about
// 0, +7.7, -7.9 and +1.5 dB for (0,0), (1,0), (0,1), (1,1)).
TEST(Orv3dTables, DifferencePathGainAtTheTopOfTheBandFollowsTheSelectedSet) {
    struct Case {
        uint32_t bit0, bit1;
        double dB;
    };
    // The levels can be checked by hand near half the sample rate, at z = -1. Set (1,0) gives
    // (1.8388 + 3.1776 + 1.3921) / (1 + 1.3136 + 0.3307) = 2.42, or about 7.7 dB, and the shelf
    // adds next to nothing there. The tone at 20000 Hz is a little lower, which the 0.6 dB
    // tolerance covers.
    const Case cases[] = {{0, 0, 0.0}, {1, 0, 7.7}, {0, 1, -7.9}, {1, 1, 1.5}};
    const double fs = 48000, hz = 20000;
    const size_t n = 8192;
    for (const Case& c : cases) {
        Orv3d o(&kRates[0]);
        o.s->variantBit0 = c.bit0;
        o.s->variantBit1 = c.bit1;
        orv3d_SelectMainFilter(o.s);
        // With centre at 0, space at 1 and a silent right channel, the left output is just the
        // filtered difference, so its level over 0.25 is the gain of main filter and shelf
        // together.
        o.s->centreLevel = 0.0f;
        o.s->spaceLevel = 1.0f;
        Signal io{std::vector<float>(n), std::vector<float>(n, 0.0f)};
        for (size_t i = 0; i < n; ++i) io.L[i] = float(0.25 * std::sin(2 * kPi * hz * i / fs));
        ASSERT_EQ(o.Run(io), ORV_OK);
        // The first half of the signal is left out so that the filters have settled.
        const double gain = std::abs(FitSine(io.L, 2 * kPi * hz / fs, n / 2, n)) / 0.25;
        EXPECT_NEAR(20 * std::log10(gain), c.dB, 0.6) << "(" << c.bit0 << "," << c.bit1 << ")";
    }
}

// ---- Paths ----

TEST(Orv3dProcess, ModeAndBitOneChooseThePathAtEveryRate) {
    struct Case {
        uint32_t mode, bit1;
        Path path;
    };
    // Mode 0 is mono with either bit. Otherwise bit 1 = 1 leads to stereo, even for mode 3. With
    // bit 1 = 0, mode 1 is single, mode 2 is stereo, and the other modes tried, 3 and 7, pass the
    // signal on with the gains alone.
    const Case cases[] = {
        {0, 0, Path::Mono},   {1, 0, Path::Single}, {2, 0, Path::Stereo},
        {3, 0, Path::Pass},   {0, 1, Path::Mono},   {1, 1, Path::Stereo},
        {2, 1, Path::Stereo}, {3, 1, Path::Stereo}, {7, 0, Path::Pass},
    };
    const Signal input = Noise(1500, 7);
    for (const ExpectedRate& r : kRates) {
        for (const Case& c : cases) {
            // A new object per case gives a cleared state, which the reference model assumes.
            Orv3d o(&r);
            o.s->mode = c.mode;
            o.s->variantBit1 = c.bit1;
            orv3d_SelectMainFilter(o.s);
            o.s->spaceLevel = 0.7f;
            o.s->centreLevel = 0.4f;
            Signal io = input;
            ASSERT_EQ(o.Run(io), ORV_OK);
            // Bit 0 is given as 1 because the test leaves it at its default.
            const Signal want = Reference(c.path, r, ExpectedMain(r, 1, c.bit1), input, 0.7, 0.4);
            EXPECT_LT(MaxError(io, want), 2e-5)
                << r.rate << " Hz, mode " << c.mode << ", bit 1 = " << c.bit1;
            if (c.path == Path::Single) {
                EXPECT_EQ(io.L, io.R);
            }
        }
    }
}

TEST(Orv3dProcess, StereoWithIdenticalChannelsGivesTwiceTheInputTimesTheCentreLevel) {
    Orv3d o(&kRates[0]);
    Signal io = Noise(300, 3);
    io.R = io.L;
    const Signal in = io;
    ASSERT_EQ(o.Run(io), ORV_OK);
    EXPECT_EQ(io.L, in.L);  // 2 x 0.5 gives the input back exactly
    EXPECT_EQ(io.R, in.L);
    o.s->centreLevel = 0.3f;
    // The state needs no reset between the runs: equal channels fed the filters with zeros, so it
    // is still clear. With centre 0.3 a sample of 0.2 becomes 0.4 * 0.3 = 0.12.
    io = in;
    ASSERT_EQ(o.Run(io), ORV_OK);
    for (size_t i = 0; i < in.L.size(); ++i) {
        EXPECT_EQ(io.L[i], (in.L[i] + in.L[i]) * 0.3f);
        EXPECT_EQ(io.R[i], io.L[i]);
    }
}

TEST(Orv3dProcess, GainFrameAndDisabledPath) {
    const Signal in = Noise(200, 11);
    {  // Unknown mode: only the input and output gains act.
        Orv3d o(&kRates[2]);
        o.s->mode = 3;
        o.s->head.inputGain = 0.5f;
        o.s->head.outputGain = 1.5f;
        Signal io = in;
        ASSERT_EQ(o.Run(io), ORV_OK);
        for (size_t i = 0; i < in.L.size(); ++i) {
            // A sample of 0.4 becomes 0.2 and then 0.3. Halving is exact in float, so there is one
            // rounding at most and equality can be asked for.
            EXPECT_EQ(io.L[i], in.L[i] * 0.5f * 1.5f);
            EXPECT_EQ(io.R[i], in.R[i] * 0.5f * 1.5f);
        }
    }
    {  // Disabled, into separate output buffers: the copy times the bypass gain, no tables needed.
        Orv3d o;
        // The disabled path works without a rate setup and with a null workspace, whereas the
        // enabled path refuses both when there are samples to process.
        o.s->head.enable = 0;
        o.s->head.bypassGain = 0.25f;
        Signal src = in, dst{std::vector<float>(200, 9.0f), std::vector<float>(200, 9.0f)};
        orv_ChannelSet a{src.L.data(), src.R.data()}, b{dst.L.data(), dst.R.data()};
        ASSERT_EQ(orv3d_Process(o.s, &a, &b, 200, nullptr), ORV_OK);
        for (size_t i = 0; i < in.L.size(); ++i) {
            EXPECT_EQ(dst.L[i], in.L[i] * 0.25f);
            EXPECT_EQ(dst.R[i], in.R[i] * 0.25f);
        }
        EXPECT_EQ(src.L, in.L);
    }
}

TEST(Orv3dProcess, SeparateOutputBuffersMatchInPlaceAndLeaveTheInputAlone) {
    for (uint32_t mode : {0u, 1u, 2u}) {
        // Two objects, because a run advances the filter state and a second run on the same one
        // would start elsewhere.
        Orv3d a(&kRates[1]), b(&kRates[1]);
        a.s->mode = b.s->mode = mode;
        const Signal in = Noise(400, 5 + mode);
        Signal inPlace = in, src = in, dst{std::vector<float>(400), std::vector<float>(400)};
        ASSERT_EQ(a.Run(inPlace), ORV_OK);
        orv_ChannelSet s{src.L.data(), src.R.data()}, d{dst.L.data(), dst.R.data()};
        ASSERT_EQ(orv3d_Process(b.s, &s, &d, 400, b.Workspace(400)), ORV_OK);
        EXPECT_EQ(dst.L, inPlace.L) << "mode " << mode;
        EXPECT_EQ(dst.R, inPlace.R) << "mode " << mode;
        EXPECT_EQ(src.L, in.L);
        EXPECT_EQ(src.R, in.R);
    }
}

TEST(Orv3dProcess, OneBlockOrManyGiveTheSameOutputInEveryMode) {
    // The lengths add up to 1020, the signal length, so each is used once: the cuts fall at 1, 64,
    // 128, 135, 391 and 520. Single-sample and odd blocks are included because they leave a loop
    // that works in groups with a remainder.
    const size_t splits[] = {1, 63, 64, 7, 256, 129, 500};
    for (const ExpectedRate& r : kRates) {
        for (uint32_t mode : {0u, 1u, 2u}) {
            Orv3d whole(&r), parts(&r);
            whole.s->mode = parts.s->mode = mode;
            const Signal in = Noise(1020, 19);
            Signal a = in, b = in;
            ASSERT_EQ(whole.Run(a), ORV_OK);
            size_t at = 0, k = 0;
            while (at < in.L.size()) {
                const size_t len = std::min(splits[k++ % 7], in.L.size() - at);
                // Run clears the workspace before each call, so the filters can carry on between
                // pieces only through the state words.
                ASSERT_EQ(parts.Run(b, at, len), ORV_OK);
                at += len;
            }
            EXPECT_EQ(a.L, b.L) << r.rate << " mode " << mode;
            EXPECT_EQ(a.R, b.R) << r.rate << " mode " << mode;
        }
    }
}

TEST(Orv3dProcess, RefusesBeforeTheFirstSetupAndOnMissingBuffers) {
    Orv3d o;
    Signal io = Noise(64, 2);
    const Signal in = io;
    EXPECT_EQ(o.Run(io), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(io.L, in.L);
    EXPECT_EQ(io.R, in.R);

    Orv3d ready(&kRates[0]);
    orv_ChannelSet set{io.L.data(), io.R.data()}, noR{io.L.data(), nullptr};
    float* w = ready.Workspace(64);
    EXPECT_EQ(orv3d_Process(nullptr, &set, &set, 64, w), ORV_ERR_RANGE);
    EXPECT_EQ(orv3d_Process(ready.s, nullptr, &set, 64, w), ORV_ERR_RANGE);
    EXPECT_EQ(orv3d_Process(ready.s, &set, &noR, 64, w), ORV_ERR_RANGE);
    EXPECT_EQ(orv3d_Process(ready.s, &set, &set, 64, nullptr), ORV_ERR_RANGE);
    // The count is 2^31, one more than an int32_t can hold. The buffers have 64 samples, so it
    // must be refused before any sample is touched.
    EXPECT_EQ(orv3d_Process(ready.s, &set, &set, 0x80000000u, w), ORV_ERR_RANGE);
    EXPECT_EQ(io.L, in.L);
    // No samples means no need for a workspace: a null one is accepted and the state stays as it
    // was.
    EXPECT_EQ(orv3d_Process(ready.s, &set, &set, 0, nullptr), ORV_OK);
    for (int i = 0; i < orv3d_StateWords; ++i) EXPECT_EQ(ready.s->state[i], 0.0f);
}

TEST(Orv3dProcess, ProcessingAllocatesNothing) {
    Orv3d o(&kRates[0]);
    Signal io = Noise(256, 4);
    // Taken before counting starts, and the process function is called directly, so the helper's
    // own vector cannot add to the count.
    float* w = o.Workspace(256);
    orv_ChannelSet set{io.L.data(), io.R.data()};
    alloc_probe::Counter counter;
    for (uint32_t mode : {0u, 1u, 2u}) {
        o.s->mode = mode;
        ASSERT_EQ(orv3d_Process(o.s, &set, &set, 256, w), ORV_OK);
    }
    EXPECT_EQ(counter.Allocations(), 0u);
}

// ---- The 90-degree network ----

TEST(Orv3dPhaseSplit, OutputsDifferByAboutNinetyDegreesFrom100HzTo3kHz) {
    // Largest departure from 90 degrees over the band, per rate (the network's coefficients
    // are the same at every rate, so the band sits differently against the poles).
    const struct { double fs, maxDeviation; } rates[] = {{48000, 5.2}, {44100, 6.0}, {32000, 11.1}};
    const size_t n = 16384;
    for (const auto& rate : rates) {
        double worst = 0;
        for (int k = 0; k <= 12; ++k) {
            // Thirteen frequencies in equal ratios: k = 0 is 100 Hz, k = 6 is 100 * sqrt(30) = 548
            // Hz and k = 12 is 3000 Hz.
            const double hz = 100.0 * std::pow(30.0, k / 12.0);  // 100 Hz .. 3 kHz
            const double w = 2 * kPi * hz / rate.fs;
            std::vector<float> x(n);
            for (size_t i = 0; i < n; ++i) x[i] = float(0.5 * std::sin(w * double(i)));
            // Both channels get the same tone, so any phase between the outputs comes from the two
            // cascades.
            Signal io{x, x};
            float state[6] = {};
            orv_ChannelSet set{io.L.data(), io.R.data()};
            ASSERT_EQ(orv3d_PhaseSplit(&set, &set, state, n), ORV_OK);
            const cd a = FitSine(io.L, w, n / 2, n), b = FitSine(io.R, w, n / 2, n);
            EXPECT_NEAR(std::abs(a), 0.5, 5e-4);  // both cascades are all-passes
            EXPECT_NEAR(std::abs(b), 0.5, 5e-4);
            // The argument of the quotient is the phase of A minus that of B, positive when A
            // leads. The network returns B as it is; the negation seen in the mono path is applied
            // after it.
            const double measured = std::arg(a / b) * 180 / kPi;
            const cd h =
                AllpassCascade(kPhaseA, hz, rate.fs) / AllpassCascade(kPhaseB, hz, rate.fs);
            // Comparing with the calculated response separates the two questions: this check is
            // about the filters being run correctly, and the limit on worst is about how good the
            // coefficients are.
            EXPECT_NEAR(measured, std::arg(h) * 180 / kPi, 0.05) << rate.fs << " Hz, " << hz;
            worst = std::fmax(worst, std::fabs(measured - 90.0));
        }
        EXPECT_LT(worst, rate.maxDeviation) << rate.fs;
    }
}

TEST(Orv3dPhaseSplit, InPlaceAndSeparateBuffersAgreeAndNullsAreRefused) {
    const Signal in = Noise(333, 23);
    Signal a = in, dst{std::vector<float>(333), std::vector<float>(333)};
    float s1[6] = {}, s2[6] = {};
    orv_ChannelSet ia{a.L.data(), a.R.data()};
    // The channel set holds non-const pointers, hence the casts. The data is const, so the call
    // must not write to its source when separate outputs are given.
    orv_ChannelSet src{const_cast<float*>(in.L.data()), const_cast<float*>(in.R.data())};
    orv_ChannelSet d{dst.L.data(), dst.R.data()};
    ASSERT_EQ(orv3d_PhaseSplit(&ia, &ia, s1, 333), ORV_OK);
    ASSERT_EQ(orv3d_PhaseSplit(&src, &d, s2, 333), ORV_OK);
    EXPECT_EQ(a.L, dst.L);
    EXPECT_EQ(a.R, dst.R);
    // The states must match too, or the next block would differ although this one agrees.
    EXPECT_EQ(std::memcmp(s1, s2, sizeof(s1)), 0);
    EXPECT_EQ(orv3d_PhaseSplit(&ia, &ia, nullptr, 10), ORV_ERR_RANGE);
    EXPECT_EQ(orv3d_PhaseSplit(nullptr, &ia, s1, 10), ORV_ERR_RANGE);
}

TEST(Orv3dPhaseSplit, MonoModeStartsFromWhateverTheBandsLeftInTheSharedWords) {
    Orv3d o(&kRates[0]);
    o.s->mode = 1;
    Signal io = Noise(128, 31);
    ASSERT_EQ(o.Run(io), ORV_OK);
    float shared[6];
    // The bands and the phase network both use state words 4 to 9, and changing the mode does not
    // clear them. The copy has to be made before the mono run, which overwrites them. A change
    // that clears the words on a mode switch would make this test fail; a per-rate setup is what
    // clears them.
    std::memcpy(shared, o.s->state + 4, sizeof(shared));
    o.s->mode = 0;
    Signal next = Noise(64, 32);
    const Signal in = next;
    ASSERT_EQ(o.Run(next), ORV_OK);
    // The phase network's part of the first mono block, from the leftover words.
    Signal split = in;
    orv_ChannelSet set{split.L.data(), split.R.data()};
    // Runs the network alone on the same input and from the same leftover words, so split.L is the
    // A output that the mono mix started from.
    ASSERT_EQ(orv3d_PhaseSplit(&set, &set, shared, 64), ORV_OK);
    // The mono mix keeps out.L + out.R = 2 A(L).
    for (size_t i = 0; i < 64; ++i) EXPECT_NEAR(next.L[i] + next.R[i], 2.0f * split.L[i], 1e-6);
}

}  // namespace
