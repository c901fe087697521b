// Tests of orv_kixhdx: built-in records, creation requests, configuration and processing.
#include "dsp/kixhdx/kixhdx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dsp/design_response.h"
#include "support/alloc_probe.h"

namespace {

constexpr int32_t N = KIXHDX_BLOCK;
// Run handles whole blocks only, so this length has to stay a multiple of N. A remainder would
// keep its input values and be compared with processed output.
constexpr int kOracleSamples = 384;

// Declared ahead of the oracle include, whose table is built from this type. The four ints are
// flags that the linear test turns into switches with != 0, and the two arrays hold the expected
// output of each channel for the whole signal.
struct LinearOracleCase {
    int32_t rate;
    const char* name;
    int crossover, lenza, vivra, eq;
    float outL[kOracleSamples];
    float outR[kOracleSamples];
};

#include "oracles/kixhdx_linear.inc"

// The include carries its own sample count. This stops the build if that count and the array size
// above drift apart, since the comparison loops run over kOracleSamples.
static_assert(kLinearSamples == kOracleSamples, "oracle length");

using SetupFn = int32_t (*)(kixhdx_State*, const kixhdx_RateConfig*);

// One row joins the suite's setup for a rate with the setups of the two widening components for
// the same rate, so that a test can run a component on its own at the suite's rate.
struct Rate {
    int32_t fs;
    SetupFn setup;
    int32_t (*orv3dSetup)(orv3d_State*);
    int32_t (*orielSetup)(oriel_State*);
};

const Rate kRates[] = {
    {48000, kixhdx_SetSampleRate48k, orv3d_SetSampleRate48k, oriel_SetSampleRate48k},
    {44100, kixhdx_SetSampleRate44k, orv3d_SetSampleRate44k, oriel_SetSampleRate44k},
    {32000, kixhdx_SetSampleRate32k, orv3d_SetSampleRate32k, oriel_SetSampleRate32k},
};

// A rate without a row yields the 48000 Hz entry and raises no test failure, so an oracle case for
// a new rate needs its row in kRates first.
const Rate& RateOf(int32_t fs) {
    for (const Rate& r : kRates) {
        if (r.fs == fs) return r;
    }
    return kRates[0];
}

// Integer addresses allow the range and modulo checks below. Relational operators on pointers into
// different objects give no specified order in C++.
template <typename T>
uintptr_t Addr(const T* p) {
    return reinterpret_cast<uintptr_t>(p);
}

// Rounds up to a multiple of 8 and leaves an aligned address as it is: an address ending in hex 01
// becomes 08, and 08 stays 08. The creation tests use it to predict where an item must lie in its
// block.
template <typename T>
T* Align8(T* p) {
    return reinterpret_cast<T*>((Addr(p) + 7u) & ~static_cast<uintptr_t>(7u));
}

// An allocation callback that records every request, hands out blocks of exactly the size
// asked for at an address one byte past an 8-byte boundary (so the rounding must use the
// slack) and can refuse a chosen request.
struct Pool {
    // Growth of the outer vector moves the inner ones, and a moved vector keeps its heap buffer,
    // so the pointers already handed out stay valid. The memory is freed with the Pool, which must
    // therefore outlive the suite built from it.
    std::vector<std::vector<char>> blocks;
    // Refused requests are recorded here too, so the length before the push is the index of the
    // current request.
    std::vector<uint32_t> sizes;
    // Runs parallel to sizes, with null in the place of a refused request, so one index fits both
    // vectors.
    std::vector<char*> handed;
    // Zero-based index of the request to refuse. The default of -1 matches no index, so nothing is
    // refused.
    int refuse = -1;
    // Creation has to pass 0 for the zero argument, meaning that it may not count on cleared
    // memory. The blocks are filled with 0x5A, so a field that creation leaves unwritten shows up
    // as garbage instead of a plausible 0.
    static void* Alloc(uint32_t size, uint32_t zero, void* ctx) {
        auto* p = static_cast<Pool*>(ctx);
        EXPECT_EQ(zero, 0u);
        const int index = static_cast<int>(p->sizes.size());
        p->sizes.push_back(size);
        if (index == p->refuse) {
            p->handed.push_back(nullptr);
            return nullptr;
        }
        // The extra byte pays for the shift by one, so the usable range still ends exactly at the
        // end of the vector. With the vector's data on an 8-byte boundary, the handed address
        // needs 7 bytes of rounding, which uses up the whole slack of a request made with 7 bytes
        // to spare.
        p->blocks.emplace_back(size + 1u, static_cast<char>(0x5A));
        p->handed.push_back(p->blocks.back().data() + 1);
        return p->handed.back();
    }
};

// Passed where creation must take its memory from the caller's block. A call fails the test at
// once, and the null return then sends creation down its failure path as well.
void* NoAlloc(uint32_t, uint32_t, void*) {
    ADD_FAILURE() << "a caller block needs no callback";
    return nullptr;
}

// The fixed seed makes the signal repeatable from run to run. The tests give left and right
// different seeds, so swapped channels or a channel processed twice cannot go unnoticed.
std::vector<float> Noise(uint32_t seed, float amp, size_t len) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-amp, amp);
    std::vector<float> x(len);
    for (float& v : x) v = u(gen);
    return x;
}

// A suite in a caller block (deliberately misaligned), with a workspace of exactly
// kixhdx_WorkspaceBytes() whose start needs the full rounding.
class Suite {
public:
    // The config must be one that creation accepts. For a refused capacity kixhdx_GetMemorySize
    // returns 0, creation fails and s_ stays null, while the failed EXPECT lets the test run on to
    // the first use of s_.
    explicit Suite(const kixhdx_CreateConfig* config = nullptr)
        : block_(kixhdx_GetMemorySize(config) + 1u), workspace_(kixhdx_WorkspaceBytes() + 1u) {
        // The suite starts one byte into the block, which is why block_ was made one byte longer
        // than the reported size. Creation has to find room for its own rounding within that
        // reported size.
        EXPECT_EQ(kixhdx_Create(&s_, block_.data() + 1, nullptr, nullptr, config), ORV_OK);
    }
    kixhdx_State* operator->() { return s_; }
    kixhdx_State* get() { return s_; }
    // The same address comes back on each call and nothing clears the buffer in between, so a
    // block finds whatever the previous one left there.
    void* Workspace() { return workspace_.data() + 1; }

    // Processes whole signals block by block in place; returns the last status.
    int32_t Run(std::vector<float>& l, std::vector<float>& r) {
        // A signal shorter than one block returns ORV_OK without any call to kixhdx_Process, and a
        // tail shorter than N is left untouched. The loop is bounded by l alone, so r must be at
        // least as long.
        int32_t status = ORV_OK;
        for (size_t b = 0; b + N <= l.size(); b += N) {
            const orv_ChannelSet io{l.data() + b, r.data() + b};
            status = kixhdx_Process(s_, &io, Workspace());
        }
        return status;
    }

    // The linear path: LVHD and widening off, fixed gains and levels.
    void MakeLinear(bool crossover, bool lenza, bool vivra, bool eq) {
        // The kLinear values are the settings under which the oracle's outputs hold, so a change
        // to one of them makes the stored outputs stale. Everything is written straight into the
        // state and takes effect with the next processed block.
        s_->enhanceMode = KIXHDX_ENHANCE_NONE;
        s_->inputGain = kLinearInputGain;
        s_->outputGain = kLinearOutputGain;
        s_->crossoverEnable = crossover ? 1u : 0u;
        s_->lvhd->separateBass = crossover ? 0u : 1u;  // as the chain pairs them
        // The LVHD rides its gain with the level of the signal, which no linear model can follow.
        // Switched off, it passes the low band on multiplied by bypassGain, and a fixed factor
        // like that the model can hold.
        s_->lvhd->enable = 0;
        s_->lvhd->bypassGain = kLinearLvhdBypass;
        s_->lenzaEnable = lenza ? 1u : 0u;
        s_->vivraEnable = vivra ? 1u : 0u;
        s_->eqL->enable = eq ? 1 : 0;
        s_->eqR->enable = eq ? 1 : 0;
        // One setter call covers the left and right Lenza levels, whereas the Vivra levels are
        // written channel by channel.
        EXPECT_EQ(kixhdx_SetLenzaLevel(s_, kLinearLenzaLevel), ORV_OK);
        s_->vivraL->level = kLinearVivraLevel;
        s_->vivraR->level = kLinearVivraLevel;
    }

private:
    // s_ points into this buffer. A copied Suite would have buffers of its own but a pointer into
    // the original's, so the tests build each Suite in place and pass it on by s.get().
    std::vector<char> block_;
    std::vector<char> workspace_;
    kixhdx_State* s_ = nullptr;
};

// Both samples are widened to double before the subtraction, so the measured difference carries no
// rounding of its own. The vector must hold at least n samples.
double MaxAbsDiff(const std::vector<float>& a, const float* b, size_t n) {
    double m = 0.0;
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(double(a[i]) - double(b[i])));
    return m;
}

// The valid indices are 0 to 3. An index outside them, such as 4 or -1, reads as 0, the same value
// that the third and fourth parts have, so a caller cannot tell the two apart.
TEST(KixhdxVersion, ReportsFourOneZeroZero) {
    EXPECT_EQ(kixhdx_GetVersion(0), 4u);
    EXPECT_EQ(kixhdx_GetVersion(1), 1u);
    EXPECT_EQ(kixhdx_GetVersion(2), 0u);
    EXPECT_EQ(kixhdx_GetVersion(3), 0u);
    EXPECT_EQ(kixhdx_GetVersion(4), 0u);
    EXPECT_EQ(kixhdx_GetVersion(-1), 0u);
}

// ---- Built-in design records ------------------------------------------------------------

// The published 48000 Hz values. The stored numerators of the original records carry their
// own split of the overall gain (which does not change the response): the low-pass section
// is checked by its poles and shape, and the L1-scaled high-pass and EQ by their values. The
// scaling measures its norms in single precision, which moves the long-ringing EQ's
// numbers by up to about 1e-4 of their size.
TEST(KixhdxBuiltInRecords, HoldThePublishedValuesAt48kHz) {
    const kixhdx_RateConfig* c = kixhdx_BuiltInConfig(48000);
    // An ASSERT, because the lines below read through the pointer and a null record would end the
    // whole test program.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->eqOrder, 6u);

    // A cascade is stored as five words per section, three numerator words and then two feedback
    // words, followed by one word of overall gain. The feedback words are stored with the sign
    // that lets the filter add them, so words 3 and 4 come out as 1.869 and -0.874.
    const float* lp = c->lowpass;
    EXPECT_NEAR(lp[3], 1.86887348, 2e-7);
    EXPECT_NEAR(lp[4], -0.873854637, 2e-7);
    // Numerator words in the ratio 1 : 2 : 1 put both zeros at half the sample rate, the shape of
    // a bilinear Butterworth low-pass section whatever the gain given to it.
    EXPECT_FLOAT_EQ(lp[1], 2.0f * lp[0]);
    EXPECT_FLOAT_EQ(lp[2], lp[0]);
    EXPECT_NEAR(lp[0], 0.00126893318, 0.03 * 0.00126893318);

    // Word 10 follows the two sections' ten words and is the overall gain, which makes up for the
    // scaling of the sections.
    EXPECT_NEAR(c->highpass[10], 2.96989226, 2.96989226 * 1e-5);

    // The flagship utility's copy of the 48000 Hz EQ, which the record must equal.
    const double eq[16] = {0.43655983,  -0.87311965, 0.43655983, 1.9500087,
                           -0.95067716, 0.8176825,   -1.635365,  0.8176825,
                           1.96298,     -0.96365297, 0.7155234,  -1.4310468,
                           0.7155234,   1.9858602,   -0.986541,  3.72204924};
    for (int i = 0; i < 16; ++i) {
        // Within each group of five words, 3 and 4 are the feedback words, and they are held to a
        // fixed 2e-7 because they do not depend on the scaling. Numerators and the gain in word 15
        // get a relative tolerance: 1e-4 of 3.722 allows about 3.7e-4.
        const bool pole = i < 15 && (i % 5 == 3 || i % 5 == 4);
        const double tol = pole ? 2e-7 : 1e-4 * std::fabs(eq[i]);
        EXPECT_NEAR(c->eq[i], eq[i], tol) << "word " << i;
    }
}

// Every rate: the crossover and EQ responses are those of the Butterworth designs (analytic
// magnitude of the prewarped bilinear transform), the sections run from the lowest Q up, and
// each partial cascade is scaled to an L1 norm of 1 (the largest of its output and state
// norms, measured here in double precision).
TEST(KixhdxBuiltInRecords, EveryRateHoldsScaledButterworthCrossoverAndEq) {
    // The two cutoffs lie a seventh either side of 650 Hz: 650 - 92.86 = 557.14 for the low-pass
    // and 742.86 for the high-pass.
    const float xover = 650.0f;
    struct Filter {
        const char* name;
        bool highpass;
        int32_t order;
        double fc;
    };
    // The order of these entries must match blocks[] below, since one index k picks the design and
    // the coefficients.
    const Filter filters[3] = {{"low-pass", false, 4, double(xover - xover / 7.0f)},
                               {"high-pass", true, 4, double(xover + xover / 7.0f)},
                               {"EQ", true, 6, 200.0}};
    for (const Rate& r : kRates) {
        const kixhdx_RateConfig* c = kixhdx_BuiltInConfig(r.fs);
        ASSERT_NE(c, nullptr);
        const float* blocks[3] = {c->lowpass, c->highpass, c->eq};
        for (int k = 0; k < 3; ++k) {
            const Filter& f = filters[k];
            const float* cas = blocks[k];
            // Two orders make a section, so the orders 4, 4 and 6 give 2, 2 and 3 sections.
            const int32_t S = (f.order + 1) / 2;
            SCOPED_TRACE(std::string(f.name) + " at " + std::to_string(r.fs));
            // The points include the cutoffs themselves, rounded to whole hertz (200, 557 and
            // 743), where an error in the prewarping would show most clearly.
            for (double hz : {20.0, 60.0, 120.0, 200.0, 350.0, 557.0, 650.0, 743.0, 1000.0, 2000.0,
                              5000.0, 12000.0}) {
                const double want =
                    design_test::ButterworthPower(f.highpass, f.order, f.fc, hz, r.fs);
                // Points more than 80 dB down are passed over, because there the response is a
                // tiny difference of large terms and the rounding of the float coefficients
                // dominates. For the EQ at 20 Hz the power is about (20/200)^12 = 1e-12, which is
                // skipped; at 60 Hz it is about 5e-7, which is checked.
                if (want < 1e-8) continue;
                const double got = std::norm(design_test::CascadeResponse(cas, S, hz, r.fs));
                // Both values are squared magnitudes, hence 10 rather than 20 times the logarithm.
                EXPECT_NEAR(10.0 * std::log10(got), 10.0 * std::log10(want), 0.01) << hz << " Hz";
            }
            for (int32_t i = 1; i < S; ++i) {
                // For a complex pole pair, the negated second feedback word is the square of the
                // pole radius. In the 48000 Hz EQ the three values are 0.951, 0.964 and 0.987, so
                // the section that rings longest comes last.
                EXPECT_LT(-cas[5 * (i - 1) + 4], -cas[5 * i + 4]) << "pole radius grows with Q";
            }
            // Partial cascades 0..i: L1 norms of the output and both state words.
            std::vector<double> x(30000, 0.0);
            // A unit impulse. x is filtered in place, so after section i it holds the impulse
            // response of sections 0 to i, and that is what the next section receives. The length
            // lets the slowest poles die away: at 48000 Hz the largest radius is about 0.9932, and
            // its 30000th power is negligible.
            x[0] = 1.0;
            for (int32_t i = 0; i < S; ++i) {
                const float* q = cas + 5 * i;
                double s0 = 0.0, s1 = 0.0, n_y = 0.0, n0 = 0.0, n1 = 0.0;
                for (double& v : x) {
                    const double in = v;
                    const double y = q[0] * in + s0;
                    // s0 takes the value s1 had from the previous sample, so s1 may be updated
                    // only afterwards. Swapping the two lines would lose one sample of delay.
                    s0 = (q[1] * in + s1) + q[3] * y;
                    s1 = q[4] * y + q[2] * in;
                    v = y;
                    n_y += std::fabs(y);
                    n0 += std::fabs(s0);
                    n1 += std::fabs(s1);
                }
                // An L1 norm of 1 means that an input within plus or minus 1 cannot push the
                // output or a state word beyond that range. Only the largest of the three has to
                // reach 1; the others may be smaller.
                EXPECT_NEAR(std::max({n_y, n0, n1}), 1.0, 2e-3) << "section " << i;
            }
        }
    }
    // A rate without a record gives null rather than the nearest record, so callers have to test
    // the result.
    EXPECT_EQ(kixhdx_BuiltInConfig(96000), nullptr);
    EXPECT_EQ(kixhdx_BuiltInConfig(0), nullptr);
}

// ---- Creation --------------------------------------------------------------------------

// The requests of a sub-component made on its own, to compare with its share of the suite's.
std::vector<uint32_t> Orv3dRequests() {
    // The component is built only to record its requests. Its memory goes when p does, and nothing
    // but the sizes leaves the function. Asking the component itself keeps the expected list right
    // if its needs change.
    Pool p;
    orv3d_State* o = nullptr;
    EXPECT_EQ(orv3d_Create(&o, nullptr, Pool::Alloc, &p), ORV_OK);
    return p.sizes;
}
std::vector<uint32_t> OrielRequests() {
    Pool p;
    oriel_State* o = nullptr;
    EXPECT_EQ(oriel_Create(&o, nullptr, Pool::Alloc, &p), ORV_OK);
    return p.sizes;
}

// The order is part of what is tested. Index 0 is the suite, 1 to 4 the crossover cascades, 5 and
// 6 the LVHD, 7 and 8 the EQ banks; then follow the spatialiser, the four feature filters and the
// Oriel stage. The capacity alters the two EQ sizes and leaves the number of requests alone.
std::vector<uint32_t> ExpectedRequests(int32_t capacity) {
    std::vector<uint32_t> want;
    want.push_back(sizeof(kixhdx_State) + 7u);
    for (int i = 0; i < 4; ++i) want.push_back(kixhdx_CrossoverBytes() + 7u);
    want.push_back(lvhd_kAllocRecord);
    want.push_back(lvhd_kAllocInner);
    // The 7 spare bytes let the item be rounded up to an 8-byte boundary from any start address.
    // The sub-components' own sizes are used as given, with nothing added here.
    const uint32_t eq = static_cast<uint32_t>(kixhdx_EqBankBytes(capacity)) + 7u;
    want.push_back(eq);
    want.push_back(eq);
    for (uint32_t v : Orv3dRequests()) want.push_back(v);
    for (int i = 0; i < 4; ++i) want.push_back(featurefilter_kAllocBytes);
    for (uint32_t v : OrielRequests()) want.push_back(v);
    return want;
}

TEST(KixhdxCreate, CallbackIsAskedForEveryItemInOrderWithItsSize) {
    // Crossover cascades hold two sections of state; an EQ bank (capacity + 1) / 2.
    EXPECT_EQ(kixhdx_CrossoverBytes(), sizeof(common_IirCascade) + 4 * sizeof(float));
    // Each section keeps two floats of state. Order 6 needs 3 sections and 6 floats, order 5
    // rounds up to the same 3 sections, and order 11 needs 6 sections and 12 floats.
    EXPECT_EQ(kixhdx_EqBankBytes(6), sizeof(common_IirCascade) + 6 * sizeof(float));
    EXPECT_EQ(kixhdx_EqBankBytes(5), kixhdx_EqBankBytes(6));
    EXPECT_EQ(kixhdx_EqBankBytes(11), sizeof(common_IirCascade) + 12 * sizeof(float));

    const kixhdx_CreateConfig eleven{11};
    for (const kixhdx_CreateConfig* cfg :
         {static_cast<const kixhdx_CreateConfig*>(nullptr), &eleven}) {
        // Without a config the EQ capacity is 6, just enough for the built-in sixth-order EQ.
        const int32_t capacity = cfg != nullptr ? cfg->maxEqOrder : 6;
        SCOPED_TRACE(capacity);
        Pool pool;
        kixhdx_State* s = nullptr;
        ASSERT_EQ(kixhdx_Create(&s, nullptr, Pool::Alloc, &pool, cfg), ORV_OK);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(pool.sizes, ExpectedRequests(capacity));
        // Nine requests come ahead of the spatialiser and four belong to the feature filters, so
        // the spatialiser and the Oriel stage share the remaining seven. The fixed indices below
        // rely on the order checked in the line above.
        ASSERT_EQ(pool.handed.size(), 20u);

        // Each own item sits at its block rounded up to 8 bytes.
        EXPECT_EQ(Addr(s), Addr(Align8(pool.handed[0])));
        // The indices are positions in ExpectedRequests. 5 and 6 are skipped here because they
        // belong to the LVHD, which places its own items.
        EXPECT_EQ(Addr(s->lowpassL), Addr(Align8(pool.handed[1])));
        EXPECT_EQ(Addr(s->lowpassR), Addr(Align8(pool.handed[2])));
        EXPECT_EQ(Addr(s->highpassL), Addr(Align8(pool.handed[3])));
        EXPECT_EQ(Addr(s->highpassR), Addr(Align8(pool.handed[4])));
        EXPECT_EQ(Addr(s->eqL), Addr(Align8(pool.handed[7])));
        EXPECT_EQ(Addr(s->eqR), Addr(Align8(pool.handed[8])));
        for (const common_IirCascade* c : {s->lowpassL, s->lowpassR, s->highpassL, s->highpassR}) {
            EXPECT_EQ(c->maxOrder, 4);
            // Creation knows no rate, so a cascade has a capacity but no sections until a per-rate
            // setup gives it coefficients.
            EXPECT_EQ(c->sections, 0);
            EXPECT_EQ(c->enable, 1);
        }
        EXPECT_EQ(s->eqL->maxOrder, capacity);
        EXPECT_EQ(s->eqR->maxOrder, capacity);
        EXPECT_EQ(s->eqL->sections, 0);
        // A bank's state lies inside its own request.
        const char* eqEnd = pool.handed[7] + pool.sizes[7];
        // For capacity 11 the state ends 12 floats after its start. That end may touch the end of
        // the request but not pass it, whatever part of the slack the rounding has used.
        EXPECT_LE(Addr(s->eqL->state + 2 * ((capacity + 1) / 2)), Addr(eqEnd));
    }
}

TEST(KixhdxCreate, EveryFailingRequestIsReportedAfterAllAreAttempted) {
    const size_t total = ExpectedRequests(6).size();
    for (size_t k = 0; k < total; ++k) {
        SCOPED_TRACE(k);
        Pool pool;
        pool.refuse = static_cast<int>(k);
        // s starts out pointing at a real object, so the null expected after the failure must have
        // been written by creation.
        kixhdx_State dummy{};
        kixhdx_State* s = &dummy;
        EXPECT_EQ(kixhdx_Create(&s, nullptr, Pool::Alloc, &pool, nullptr), ORV_ERR_ALLOC);
        EXPECT_EQ(s, nullptr);
        // Creation goes on asking after a refusal, even when the suite's own block, request 0, is
        // the refused one. A caller's allocator therefore sees the same sequence whether or not
        // one request fails.
        EXPECT_EQ(pool.sizes.size(), total);
    }
}

TEST(KixhdxCreate, CallerBlockHoldsEveryItemAndNeedsNoCallback) {
    // Capacity 9 makes five sections, so each EQ bank has 10 state floats and needs more room than
    // in the default layout.
    const kixhdx_CreateConfig cfg{9};
    const uint32_t bytes = kixhdx_GetMemorySize(&cfg);
    EXPECT_GT(bytes, kixhdx_GetMemorySize(nullptr));
    // The filler is not zero, so fields that are expected to read 0 after creation, such as
    // rateReady, must have been written by it.
    std::vector<char> block(bytes + 1u, static_cast<char>(0x77));
    char* start = block.data() + 1;
    kixhdx_State* s = nullptr;
    ASSERT_EQ(kixhdx_Create(&s, start, NoAlloc, nullptr, &cfg), ORV_OK);
    const void* items[] = {s,
                           s->lowpassL,
                           s->lowpassR,
                           s->highpassL,
                           s->highpassR,
                           s->lvhd,
                           s->lvhd->inner,
                           s->eqL,
                           s->eqR,
                           s->orv3d,
                           s->orv3d->state,
                           s->lenzaL,
                           s->lenzaR,
                           s->vivraL,
                           s->vivraR,
                           s->oriel,
                           s->oriel->work,
                           s->eqR->state + 10};
    for (const void* p : items) {
        EXPECT_GE(Addr(p), Addr(start));
        // The last entry, eqR->state + 10, is one past the bank's final state word. Holding even
        // that address strictly inside the block shows that the whole state fits.
        EXPECT_LT(Addr(p), Addr(start + bytes));
    }
    // Covers the entries up to s->oriel. The last two, the Oriel work pointer and the end of the
    // EQ state, are held to the range only; the end of an array of floats need not fall on a
    // multiple of 8.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(Addr(items[i]) % 8, 0u) << i;
    EXPECT_EQ(s->eqL->maxOrder, 9);
    EXPECT_EQ(s->rateReady, 0u);
}

TEST(KixhdxCreate, RefusesBadArgumentsBeforeAskingForMemory) {
    // The two large capacities probe the size arithmetic. Adding 1 to the int32_t maximum
    // overflows, and 1 << 30 gives 2^29 sections of 8 bytes, or 2^32 bytes of state, one more than
    // a uint32_t can hold.
    const kixhdx_CreateConfig zero{0}, negative{-3}, huge{std::numeric_limits<int32_t>::max()},
        tooBig{1 << 30};
    for (const kixhdx_CreateConfig* cfg : {&zero, &negative, &huge, &tooBig}) {
        SCOPED_TRACE(cfg->maxEqOrder);
        Pool pool;
        kixhdx_State dummy{};
        kixhdx_State* s = &dummy;
        EXPECT_EQ(kixhdx_Create(&s, nullptr, Pool::Alloc, &pool, cfg), ORV_ERR_RANGE);
        EXPECT_EQ(s, nullptr);
        EXPECT_TRUE(pool.sizes.empty());
        // A size of 0 is how kixhdx_GetMemorySize reports a capacity that creation would refuse,
        // so callers should test for it before allocating.
        EXPECT_EQ(kixhdx_GetMemorySize(cfg), 0u);
    }
    Pool pool;
    // Two further refusals: no place to store the handle, and then neither a block nor a callback
    // to get memory from. The shared pool must still be empty after both.
    EXPECT_EQ(kixhdx_Create(nullptr, nullptr, Pool::Alloc, &pool, nullptr), ORV_ERR_RANGE);
    kixhdx_State* s = nullptr;
    EXPECT_EQ(kixhdx_Create(&s, nullptr, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_TRUE(pool.sizes.empty());

    // The smallest capacity is one section.
    const kixhdx_CreateConfig one{1};
    EXPECT_EQ(kixhdx_Create(&s, nullptr, Pool::Alloc, &pool, &one), ORV_OK);
    EXPECT_EQ(s->eqL->maxOrder, 1);
}

// ---- Defaults and per-rate setup --------------------------------------------------------

TEST(KixhdxDefaults, CreationLeavesTheSuiteAndSubComponentDefaults) {
    Suite s;
    EXPECT_EQ(s->enable, 1u);
    EXPECT_EQ(s->inputGain, 0.5f);
    EXPECT_EQ(s->outputGain, 1.0f);
    EXPECT_EQ(s->bypassGain, 1.0f);
    EXPECT_EQ(s->enhanceMode, KIXHDX_ENHANCE_ORIEL);
    EXPECT_EQ(s->crossoverEnable, 1u);
    EXPECT_EQ(s->lenzaEnable, 1u);
    EXPECT_EQ(s->vivraEnable, 1u);

    const lvhd_State* lv = s->lvhd;
    EXPECT_EQ(lv->enable, 1u);
    EXPECT_EQ(lv->levelIndependent, 1u);
    EXPECT_EQ(lv->splitAnalysis, 1u);
    EXPECT_EQ(lv->referenceGain, 2.0f);
    EXPECT_EQ(lv->separateBass, 0u);
    EXPECT_EQ(lv->level, 0.4f);
    EXPECT_EQ(lv->compressorLevel, 0.25f);
    EXPECT_EQ(lv->gainCeiling, 8.0f);
    EXPECT_EQ(lv->audioSize, 4u);
    EXPECT_EQ(lv->analysisSize, 3u);
    EXPECT_EQ(lv->mode, 1u);
    EXPECT_EQ(lv->inputGain, 1.0f);
    EXPECT_EQ(lv->outputGain, 1.0f);
    EXPECT_EQ(lv->bypassGain, 1.0f);
    EXPECT_EQ(lv->clarityLevel, 0.5f);
    EXPECT_EQ(lv->clarityMix, 0.2f);

    const orv3d_State* o3 = s->orv3d;
    EXPECT_EQ(o3->head.enable, 1u);
    EXPECT_EQ(o3->variantBit0, 1u);
    EXPECT_EQ(o3->variantBit1, 0u);
    EXPECT_EQ(o3->mode, 2u);
    EXPECT_EQ(o3->spaceLevel, 0.8f);
    EXPECT_EQ(o3->centreLevel, 0.5f);

    EXPECT_EQ(s->lenzaL->level, 0.3f);
    EXPECT_EQ(s->lenzaR->level, 0.3f);
    EXPECT_EQ(s->vivraL->level, 0.1f);
    EXPECT_EQ(s->vivraR->level, 0.1f);

    const oriel_State* ori = s->oriel;
    EXPECT_EQ(ori->enable, 1u);
    EXPECT_EQ(ori->inputGain, 1.0f);
    EXPECT_EQ(ori->bypassGain, 1.0f);
    EXPECT_EQ(ori->centreBoost, 0.625f);
    EXPECT_EQ(ori->separation, 0.272f);
    // The separation 0.272 gives trunc(9 x 0.272 + 1.5) = trunc(3.948) = 3 samples. Before the
    // first setup no rate factor has been applied to it.
    EXPECT_EQ(ori->delay, 3);
    EXPECT_EQ(ori->outputFilterL->enable, 0);
    EXPECT_EQ(ori->outputFilterR->enable, 0);

    // The recorded selections resolve at the first per-rate setup.
    ASSERT_EQ(kixhdx_SetSampleRate48k(s.get(), nullptr), ORV_OK);
    // At 48000 Hz the factor is 1.5, so the delay of 3 becomes trunc(4.5) = 4.
    EXPECT_EQ(ori->delay, 4);
    EXPECT_EQ(o3->mainFilter, o3->mainSets[ORV3D_SET_10]);
    // The size fields are indices into the rate's tables: audioSize 4 picks lowpass[4] and
    // analysisSize 3 picks res1[3]. Changing the rate swaps the table and keeps the selection.
    EXPECT_EQ(lv->audioLowpass, lvhd_GetRateTable(48000)->lowpass[4]);
    EXPECT_EQ(lv->analysisRes1, lvhd_GetRateTable(48000)->res1[3]);
}

TEST(KixhdxRateSetup, PointsEveryFilterAtTheRecordOfTheRate) {
    // Two sections of five words and a gain, the layout that the fixed fourth-order crossover
    // reads. The EQ below is a single section that passes its input through, with a gain of 1.
    float lp[11] = {0.1f, 0.2f, 0.1f, 0.5f, -0.25f, 0.1f, 0.2f, 0.1f, 0.5f, -0.25f, 1.0f};
    float hp[11] = {0.3f, -0.6f, 0.3f, 0.5f, -0.25f, 0.3f, -0.6f, 0.3f, 0.5f, -0.25f, 1.0f};
    float eq[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    const kixhdx_RateConfig custom{lp, hp, 2, eq};
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.fs);
        Suite s;
        // The comparisons below are of addresses, not values: both channels must point at the one
        // shared record, with separate state in each cascade.
        const kixhdx_RateConfig* builtIn = kixhdx_BuiltInConfig(r.fs);
        ASSERT_EQ(r.setup(s.get(), nullptr), ORV_OK);
        EXPECT_EQ(s->rateReady, 1u);
        for (const common_IirCascade* c : {s->lowpassL, s->lowpassR}) {
            EXPECT_EQ(c->coefs, builtIn->lowpass);
            EXPECT_EQ(c->sections, 2);
        }
        for (const common_IirCascade* c : {s->highpassL, s->highpassR}) {
            EXPECT_EQ(c->coefs, builtIn->highpass);
            EXPECT_EQ(c->sections, 2);
        }
        EXPECT_EQ(s->eqL->coefs, builtIn->eq);
        EXPECT_EQ(s->eqR->sections, 3);
        // The cast works because the coefficient set begins with its first float, so the address
        // of the set is also the address of the coefficients.
        EXPECT_EQ(s->lenzaL->coefs, reinterpret_cast<const float*>(featurefilter_LenzaSet(r.fs)));
        EXPECT_EQ(s->vivraR->coefs, reinterpret_cast<const float*>(featurefilter_VivraSet(r.fs)));
        EXPECT_NE(s->orv3d->mainFilter, nullptr);
        EXPECT_NE(s->oriel->response, nullptr);

        // A caller's record is used in place, not copied.
        ASSERT_EQ(r.setup(s.get(), &custom), ORV_OK);
        // As the arrays are used in place, the caller must keep them alive and unchanged for as
        // long as the suite runs at this rate. The second setup also shows that the section count
        // follows the new record, with the EQ going from 3 sections to 1.
        EXPECT_EQ(s->lowpassR->coefs, lp);
        EXPECT_EQ(s->highpassL->coefs, hp);
        EXPECT_EQ(s->eqL->coefs, eq);
        EXPECT_EQ(s->eqL->sections, 1);
    }
}

// A failing setup keeps the steps before the failure but leaves the suite refusing to process
// until a setup completes, rather than running pieces that are set up for no rate or another.
TEST(KixhdxRateSetup, EqOrderBeyondCapacityFailsAfterCrossoverAndLvhdAndBlocksProcessing) {
    const kixhdx_RateConfig* b = kixhdx_BuiltInConfig(44100);
    // Four sections of five words and a gain make 21. A leading numerator word of 1 with zeros
    // after it passes the signal through, so the record itself is usable and only its order of 8,
    // against a capacity of 6, is refused.
    float eq8[21] = {};
    for (int i = 0; i < 4; ++i) eq8[5 * i] = 1.0f;
    eq8[20] = 1.0f;
    const kixhdx_RateConfig eight{b->lowpass, b->highpass, 8, eq8};

    Suite s;
    EXPECT_EQ(kixhdx_SetSampleRate44k(s.get(), &eight), ORV_ERR_RANGE);
    // These checks trace the order of the setup: crossover, LVHD, EQ, then spatialiser. The first
    // two already hold the new rate's values when the EQ step fails.
    EXPECT_EQ(s->lowpassL->sections, 2);
    EXPECT_EQ(s->highpassR->coefs, b->highpass);
    EXPECT_EQ(s->lvhd->attack, lvhd_GetRateTable(44100)->attack);
    EXPECT_EQ(s->eqL->sections, 0);
    EXPECT_EQ(s->orv3d->mainFilter, nullptr);  // the spatialiser's step was not reached
    EXPECT_EQ(s->rateReady, 0u);

    std::vector<float> l = Noise(1, 0.5f, N), r = Noise(2, 0.5f, N);
    const std::vector<float> l0 = l, r0 = r;
    // The refusal has to come before any sample is written, so a host that ignores the status
    // still has its input intact.
    EXPECT_EQ(s.Run(l, r), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);

    ASSERT_EQ(kixhdx_SetSampleRate44k(s.get(), nullptr), ORV_OK);
    EXPECT_EQ(s.Run(l, r), ORV_OK);
    // The same suite recovers once a setup completes; it does not have to be created again.
    EXPECT_NE(l, l0);

    // After a completed setup, a failing one blocks processing again.
    const kixhdx_RateConfig zeroOrder{b->lowpass, b->highpass, 0, b->eq};
    EXPECT_EQ(kixhdx_SetSampleRate32k(s.get(), &zeroOrder), ORV_ERR_RANGE);
    // The LVHD now holds the 32000 Hz values while later stages still have those of the completed
    // 44100 Hz setup. Such a mix is why a setup that fails must also withdraw the earlier
    // readiness.
    EXPECT_EQ(s->lvhd->attack, lvhd_GetRateTable(32000)->attack);
    EXPECT_EQ(s.Run(l, r), ORV_ERR_UNSUPPORTED);
}

TEST(KixhdxRateSetup, RefusesUnusableDesignRecordsAndTooSmallFilters) {
    const kixhdx_RateConfig* b = kixhdx_BuiltInConfig(48000);
    const kixhdx_RateConfig noLowpass{nullptr, b->highpass, 6, b->eq};
    const kixhdx_RateConfig noEq{b->lowpass, b->highpass, 6, nullptr};
    for (const kixhdx_RateConfig* c : {&noLowpass, &noEq}) {
        // A new suite for each record, so the zeros below are the values left by creation and not
        // remains of an earlier setup.
        Suite s;
        EXPECT_EQ(kixhdx_SetSampleRate48k(s.get(), c), ORV_ERR_RANGE);
        EXPECT_EQ(s->lowpassL->sections, 0);  // refused before anything changed
        EXPECT_EQ(s->lvhd->attack, 0.0f);
    }
    EXPECT_EQ(kixhdx_SetSampleRate48k(nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(kixhdx_SetSampleRate44k(nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(kixhdx_SetSampleRate32k(nullptr, nullptr), ORV_ERR_RANGE);

    // A crossover cascade too small for order 4.
    Suite s;
    // The creation config covers the EQ capacity only, so the test writes the cascade's field
    // itself. Capacity 2 holds one section, and the crossover needs two.
    s->highpassR->maxOrder = 2;
    EXPECT_EQ(kixhdx_SetSampleRate48k(s.get(), nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(s->rateReady, 0u);

    // EQ banks of a smaller capacity refuse the built-in sixth order.
    const kixhdx_CreateConfig four{4};
    // Capacity 4 holds two sections, while the built-in EQ needs three. A suite made this small
    // can only be set up with a caller's record of a lower EQ order.
    Suite small(&four);
    EXPECT_EQ(kixhdx_SetSampleRate32k(small.get(), nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(small->eqL->sections, 0);
}

// ---- Processing ------------------------------------------------------------------------

TEST(KixhdxProcess, RefusesMissingPiecesAndProcessingBeforeSetup) {
    Suite s;
    std::vector<float> l = Noise(3, 0.5f, N), r = Noise(4, 0.5f, N);
    const std::vector<float> l0 = l, r0 = r;
    const orv_ChannelSet io{l.data(), r.data()};
    EXPECT_EQ(kixhdx_Process(s.get(), &io, s.Workspace()), ORV_ERR_UNSUPPORTED);

    // With the setup done, the range errors below can come only from the null argument in each
    // call.
    ASSERT_EQ(kixhdx_SetSampleRate48k(s.get(), nullptr), ORV_OK);
    const orv_ChannelSet noL{nullptr, r.data()}, noR{l.data(), nullptr};
    EXPECT_EQ(kixhdx_Process(nullptr, &io, s.Workspace()), ORV_ERR_RANGE);
    EXPECT_EQ(kixhdx_Process(s.get(), nullptr, s.Workspace()), ORV_ERR_RANGE);
    EXPECT_EQ(kixhdx_Process(s.get(), &noL, s.Workspace()), ORV_ERR_RANGE);
    EXPECT_EQ(kixhdx_Process(s.get(), &noR, s.Workspace()), ORV_ERR_RANGE);
    EXPECT_EQ(kixhdx_Process(s.get(), &io, nullptr), ORV_ERR_RANGE);
    // Checked after the whole series, because a call with one good channel might have changed that
    // channel before it noticed the null one.
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

// LVHD disabled, no widening: the suite against the double-precision model of the oracle, at
// every rate, with both add-backs, each alone, neither (EQ off: high band plus the low band
// times the LVHD bypass gain) and without the crossover.
TEST(KixhdxLinearPath, MatchesAnIndependentModelWithTheLvhdOff) {
    for (const LinearOracleCase& c : kLinearOracle) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.rate));
        Suite s;
        ASSERT_EQ(RateOf(c.rate).setup(s.get(), nullptr), ORV_OK);
        // The table's ints become switches here. The rate is set first, so the changed gains and
        // enables are the last word before processing.
        s.MakeLinear(c.crossover != 0, c.lenza != 0, c.vivra != 0, c.eq != 0);
        std::vector<float> l(kLinearInputL, kLinearInputL + kOracleSamples);
        std::vector<float> r(kLinearInputR, kLinearInputR + kOracleSamples);
        ASSERT_EQ(s.Run(l, r), ORV_OK);
        // The model is computed in double and the suite runs in float, so the two agree within a
        // small tolerance and not bit for bit.
        EXPECT_LT(MaxAbsDiff(l, c.outL, kOracleSamples), 5e-5);
        EXPECT_LT(MaxAbsDiff(r, c.outR, kOracleSamples), 5e-5);
    }
}

TEST(KixhdxLinearPath, DisabledSuiteAppliesOnlyTheBypassGainAndKeepsItsState) {
    for (const Rate& rate : kRates) {
        SCOPED_TRACE(rate.fs);
        // The second suite has the same setup but is never disabled, which makes it the reference
        // for state that has not moved.
        Suite s, fresh;
        ASSERT_EQ(rate.setup(s.get(), nullptr), ORV_OK);
        ASSERT_EQ(rate.setup(fresh.get(), nullptr), ORV_OK);
        s->enable = 0;
        for (float gain : {1.0f, 0.5f}) {
            s->bypassGain = gain;
            std::vector<float> l = Noise(5, 0.5f, 4 * N), r = Noise(6, 0.5f, 4 * N);
            const std::vector<float> l0 = l, r0 = r;
            ASSERT_EQ(s.Run(l, r), ORV_OK);
            for (size_t i = 0; i < l.size(); ++i) {
                // An exact comparison is possible because multiplying by 1 or 0.5 does not round
                // these values. It also shows that the default input gain of 0.5 plays no part
                // while the suite is disabled.
                ASSERT_EQ(l[i], l0[i] * gain);
                ASSERT_EQ(r[i], r0[i] * gain);
            }
        }
        // Nothing advanced while disabled: the next enabled block matches a fresh suite's.
        s->enable = 1;
        // Two blocks, so the state carried from the first into the second is compared as well as
        // the state at the start.
        std::vector<float> l = Noise(7, 0.5f, 2 * N), r = Noise(8, 0.5f, 2 * N);
        std::vector<float> l2 = l, r2 = r;
        ASSERT_EQ(s.Run(l, r), ORV_OK);
        ASSERT_EQ(fresh.Run(l2, r2), ORV_OK);
        EXPECT_EQ(l, l2);
        EXPECT_EQ(r, r2);
    }
}

// Crossover off, separate bass, LVHD in mono mode: one bass buffer (and one subtracted
// low-pass of L + R) goes to both channels, so their difference passes unchanged; in stereo
// mode each channel gets its own.
TEST(KixhdxBass, CrossoverOffMonoLvhdAddsTheSameBassToBothChannels) {
    for (const Rate& rate : kRates) {
        for (uint32_t mode : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(rate.fs) + (mode == 0 ? " mono" : " stereo"));
            Suite s;
            ASSERT_EQ(rate.setup(s.get(), nullptr), ORV_OK);
            s->crossoverEnable = 0;
            s->lvhd->separateBass = 1;
            s->lvhd->mode = mode;
            s->enhanceMode = KIXHDX_ENHANCE_NONE;
            // The add-backs and the EQ filter each channel separately and would change the
            // difference of the two even with identical bass, so they are off. The input gain of 1
            // lets the output be compared directly with the input.
            s->lenzaEnable = 0;
            s->vivraEnable = 0;
            s->eqL->enable = 0;
            s->eqR->enable = 0;
            s->inputGain = 1.0f;
            std::vector<float> l = Noise(9, 0.2f, 16 * N), r = Noise(10, 0.2f, 16 * N);
            for (size_t i = 0; i < l.size(); ++i) {
                const float bass =
                    0.3f * std::sin(2.0f * 3.14159265f * 90.0f * float(i) / float(rate.fs));
                l[i] += bass;
                // The right channel gets half the tone, so the channels differ in the bass itself.
                // With equal bass the stereo mode might leave the difference nearly unchanged too,
                // and the two modes could not be told apart.
                r[i] += 0.5f * bass;
            }
            const std::vector<float> l0 = l, r0 = r;
            ASSERT_EQ(s.Run(l, r), ORV_OK);
            double diffErr = 0.0, change = 0.0;
            for (size_t i = 0; i < l.size(); ++i) {
                diffErr = std::max(diffErr, std::fabs(double(l[i] - r[i]) - double(l0[i] - r0[i])));
                change = std::max(change, std::fabs(double(l[i]) - double(l0[i])));
            }
            // Shows that the LVHD really altered the signal. Without this, a stage that did
            // nothing would pass the mono check.
            EXPECT_GT(change, 1e-2);
            if (mode == 0) {
                // The tolerance covers the rounding of adding one value to two different samples;
                // the bass itself cancels out in the difference.
                EXPECT_LT(diffErr, 1e-6);
            } else {
                EXPECT_GT(diffErr, 1e-3);
            }
        }
    }
}

// Enhance modes 1 and 2 run the spatialiser or the Oriel stage on the pair exactly as the
// component does on its own; other modes leave the pair alone.
TEST(KixhdxWidening, EnhanceModesRunTheSpatialiserOrTheOrielStage) {
    for (const Rate& rate : kRates) {
        for (uint32_t mode : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::to_string(rate.fs) + " mode " + std::to_string(mode));
            Suite s;
            ASSERT_EQ(rate.setup(s.get(), nullptr), ORV_OK);
            s->enhanceMode = mode;
            s->inputGain = 1.0f;
            // With the crossover off, and the LVHD disabled at a bypass gain of 1, the pair
            // reaches the widening stage unchanged and nothing is added to it afterwards, which
            // leaves that stage as the only one at work.
            s->crossoverEnable = 0;
            s->lvhd->separateBass = 1;
            s->lvhd->enable = 0;
            s->lvhd->bypassGain = 1.0f;
            s->lenzaEnable = 0;
            s->vivraEnable = 0;
            s->eqL->enable = 0;
            s->eqR->enable = 0;
            ASSERT_EQ(kixhdx_SetOrielSeparation(s.get(), 0.6f), ORV_OK);

            std::vector<char> o3Block(orv3d_BlockSize());
            orv3d_State* o3 = nullptr;
            ASSERT_EQ(orv3d_Create(&o3, o3Block.data(), nullptr, nullptr), ORV_OK);
            ASSERT_EQ(rate.orv3dSetup(o3), ORV_OK);
            std::vector<char> oriBlock(oriel_GetMemorySize());
            oriel_State* ori = nullptr;
            ASSERT_EQ(oriel_Create(&ori, oriBlock.data(), nullptr, nullptr), ORV_OK);
            // Written out so the reference matches the suite's Oriel gain of 1 whatever the
            // component starts with on its own.
            ori->inputGain = 1.0f;
            // Here the separation is set before the rate, while the suite gets it after its setup;
            // both orders must end at the same delay. For 0.6 that is trunc(9 x 0.6 + 1.5) = 6,
            // scaled to 9, 8 and 6 samples at 48000, 44100 and 32000 Hz.
            ASSERT_EQ(oriel_SetSeparation(ori, 0.6f), ORV_OK);
            ASSERT_EQ(rate.orielSetup(ori), ORV_OK);
            std::vector<float> work(1024);

            std::vector<float> l = Noise(11, 0.5f, 8 * N), r = Noise(12, 0.5f, 8 * N);
            std::vector<float> wl = l, wr = r;
            ASSERT_EQ(s.Run(l, r), ORV_OK);
            for (size_t b = 0; b < wl.size(); b += N) {
                const orv_ChannelSet io{wl.data() + b, wr.data() + b};
                // Mode 3 takes neither branch, so the expected signal stays equal to the input.
                if (mode == 1) {
                    ASSERT_EQ(orv3d_Process(o3, &io, &io, N, work.data()), ORV_OK);
                } else if (mode == 2) {
                    ASSERT_EQ(oriel_Process(ori, &io, work.data()), ORV_OK);
                }
            }
            for (size_t i = 0; i < l.size(); ++i) {
                // Allows a few units in the last place, because the suite adds its empty bass and
                // runs the stage within a longer chain.
                ASSERT_FLOAT_EQ(l[i], wl[i]) << i;
                ASSERT_FLOAT_EQ(r[i], wr[i]) << i;
            }
        }
    }
}

// The stages after the bass split run as one pass over the pair. Every combination of them
// gives the bits (and filter states) of the stages run one after another through their own
// components: the spatialiser in each path, disabled or with its own gains, the add-back
// families on and off (a family member without coefficients adds its unfiltered copy), the
// EQ banks on and off and an output gain.
TEST(KixhdxFusedStages, EveryCombinationEqualsTheStagesOneAfterAnother) {
    struct Case {
        uint32_t enhance, orv3dMode, orv3dEnable;
        float orv3dIn, orv3dOut;
        bool lenza, vivra, eq, lenzaWithoutCoefs;
        float outputGain;
    };
    const Case cases[] = {
        {1, 2, 1, 1.0f, 1.0f, true, true, false, false, 1.0f},
        {1, 2, 1, 0.75f, 1.25f, true, false, true, false, 0.5f},
        {1, 1, 1, 1.0f, 1.0f, false, true, false, false, 1.0f},
        {1, 0, 1, 1.0f, 0.5f, true, true, true, false, 1.0f},
        {1, 3, 1, 0.5f, 1.0f, true, true, false, false, 2.0f},
        {1, 2, 0, 1.0f, 1.0f, true, true, false, false, 1.0f},
        {0, 2, 1, 1.0f, 1.0f, false, false, false, false, 1.5f},
        {0, 2, 1, 1.0f, 1.0f, true, true, false, true, 1.0f},
        {1, 0, 1, 1.0f, 1.0f, false, true, true, true, 1.0f},
    };
    const Rate& rate = kRates[0];
    const kixhdx_RateConfig* design = kixhdx_BuiltInConfig(rate.fs);
    for (size_t ci = 0; ci < sizeof(cases) / sizeof(cases[0]); ++ci) {
        const Case& c = cases[ci];
        SCOPED_TRACE("case " + std::to_string(ci));
        Suite s;
        ASSERT_EQ(rate.setup(s.get(), nullptr), ORV_OK);
        s->inputGain = 1.0f;
        s->outputGain = c.outputGain;
        s->crossoverEnable = 0;  // the LVHD, switched off, leaves zeros as its bass
        s->lvhd->separateBass = 1;
        s->lvhd->enable = 0;
        s->lvhd->bypassGain = 1.0f;
        s->enhanceMode = c.enhance;
        s->lenzaEnable = c.lenza ? 1u : 0u;
        s->vivraEnable = c.vivra ? 1u : 0u;
        s->eqL->enable = s->eqR->enable = c.eq ? 1 : 0;
        // With unequal Vivra levels, a pass that used one channel's level for both would show up
        // in the output.
        s->vivraL->level = 0.3f;  // the two channels' levels differ
        orv3d_State* o3 = s->orv3d;
        o3->mode = c.orv3dMode;
        o3->head.enable = c.orv3dEnable;
        o3->head.inputGain = c.orv3dIn;
        o3->head.outputGain = c.orv3dOut;
        // A value other than 1 lets the case with the spatialiser disabled reveal a bypass gain
        // that only one of the two paths applies.
        o3->head.bypassGain = 0.625f;
        // Only the right channel loses its coefficients, so the pass over the pair has to treat
        // its two channels differently.
        if (c.lenzaWithoutCoefs) s->lenzaR->coefs = nullptr;

        // The reference: copies of the sub-components, run stage by stage.
        std::vector<char> o3Block(orv3d_BlockSize());
        orv3d_State* ref3d = nullptr;
        ASSERT_EQ(orv3d_Create(&ref3d, o3Block.data(), nullptr, nullptr), ORV_OK);
        ASSERT_EQ(rate.orv3dSetup(ref3d), ORV_OK);
        // Copied after the case's changes, so the reference has the same enable and gains. Its
        // filter state lives in its own block and advances separately.
        ref3d->head = o3->head;
        ref3d->mode = o3->mode;
        // Copies by value, taken before Run. They carry the levels, the coefficient pointers and
        // the still unused state; taken later, they would begin with state that had already
        // advanced.
        orv_FeatureFilter lz[2] = {*s->lenzaL, *s->lenzaR}, vv[2] = {*s->vivraL, *s->vivraR};
        float eqState[2][6] = {};
        std::vector<float> work(4 * N + 2);

        std::vector<float> l = Noise(31, 0.4f, 6 * N), r = Noise(32, 0.4f, 6 * N);
        std::vector<float> wl = l, wr = r;
        ASSERT_EQ(s.Run(l, r), ORV_OK);
        const std::vector<float> zeros(N, 0.0f);
        for (size_t b = 0; b < wl.size(); b += N) {
            float* io[2] = {wl.data() + b, wr.data() + b};
            const orv_ChannelSet pair{io[0], io[1]};
            if (c.enhance == KIXHDX_ENHANCE_ORV3D) {
                ASSERT_EQ(orv3d_Process(ref3d, &pair, &pair, N, work.data()), ORV_OK);
            }
            for (int ch = 0; ch < 2; ++ch) {
                // Zeros stand for a family that is switched off, so the sum below has the same
                // form in each case.
                std::vector<float> a(N, 0.0f), v(N, 0.0f);
                if (c.lenza) {
                    a.assign(io[ch], io[ch] + N);
                    // The status is not checked because the case without coefficients makes this
                    // call refuse. The copy then stays unfiltered, and that is what has to be
                    // added.
                    featurefilter_RenderFirstOrder(&lz[ch], a.data(), N);  // may refuse
                }
                if (c.vivra) {
                    v.assign(io[ch], io[ch] + N);
                    ASSERT_EQ(featurefilter_RenderBiquad(&vv[ch], v.data(), N), ORV_OK);
                }
                // Both families read the pair as it was before either was added. Adding the first
                // one back before copying for the second would filter it twice.
                kixhdx_AddBlocks(io[ch], a.data(), v.data());
            }
            for (int ch = 0; ch < 2; ++ch) {
                // Adding zeros is not idle in a comparison of bits: -0.0 + 0.0 gives +0.0. The
                // suite adds its empty bass at this point, so the reference has to do it too.
                kixhdx_AddBlock(io[ch], zeros.data());
                if (c.eq) common_BiquadCascade(io[ch], N, design->eq, eqState[ch], 3);
                if (c.outputGain != 1.0f) common_ScaleFloats(io[ch], N, c.outputGain);
            }
        }
        // memcmp compares the bits, which is stricter than ==, since == treats -0.0 and +0.0 as
        // equal.
        ASSERT_EQ(std::memcmp(l.data(), wl.data(), sizeof(float) * l.size()), 0);
        ASSERT_EQ(std::memcmp(r.data(), wr.data(), sizeof(float) * r.size()), 0);
        EXPECT_EQ(std::memcmp(o3->state, ref3d->state, sizeof(float) * orv3d_StateWords), 0);
        EXPECT_EQ(std::memcmp(s->lenzaL->state, lz[0].state, sizeof(lz[0].state)), 0);
        EXPECT_EQ(std::memcmp(s->lenzaR->state, lz[1].state, sizeof(lz[1].state)), 0);
        EXPECT_EQ(std::memcmp(s->vivraL->state, vv[0].state, sizeof(vv[0].state)), 0);
        EXPECT_EQ(std::memcmp(s->vivraR->state, vv[1].state, sizeof(vv[1].state)), 0);
        if (c.eq) {
            EXPECT_EQ(std::memcmp(s->eqL->state, eqState[0], sizeof(eqState[0])), 0);
        }
    }
}

// The crossover's four cascades run in the lanes of one pass while each runs its two sections,
// and through the general cascade runner otherwise (here one switched off): both give the
// bits of the cascades run one by one, the high band plus the low band.
TEST(KixhdxFusedStages, CrossoverInLanesOrOneByOneGivesTheCascadesBits) {
    // -1 leaves the four cascades on and takes the pass in lanes. 0 to 3 switch off one cascade
    // each, in the order of c[] below.
    for (int off = -1; off < 4; ++off) {
        SCOPED_TRACE("cascade switched off: " + std::to_string(off));
        Suite s;
        ASSERT_EQ(kRates[1].setup(s.get(), nullptr), ORV_OK);
        s.MakeLinear(true, false, false, false);
        // Replaces the bypass gain that MakeLinear has just set, so it must come after that call.
        // At 1 the low band returns from the LVHD unchanged.
        s->lvhd->bypassGain = 1.0f;
        // The order matters to the loops below: c[ch] is the low-pass of a channel and c[2 + ch]
        // its high-pass.
        common_IirCascade* const c[4] = {s->lowpassL, s->lowpassR, s->highpassL, s->highpassR};
        if (off >= 0) c[off]->enable = 0;
        float state[4][4] = {};
        std::vector<float> l = Noise(41, 0.5f, 5 * N), r = Noise(42, 0.5f, 5 * N);
        std::vector<float> wl = l, wr = r;
        ASSERT_EQ(s.Run(l, r), ORV_OK);
        const std::vector<float> zeros(N, 0.0f);
        for (size_t b = 0; b < wl.size(); b += N) {
            float* io[2] = {wl.data() + b, wr.data() + b};
            for (int ch = 0; ch < 2; ++ch) {
                common_ScaleFloats(io[ch], N, kLinearInputGain);
                // Copied after the input gain and before the high-pass overwrites io, so both
                // bands start from the same samples. A cascade that is off leaves its band
                // unfiltered and does not silence it.
                std::vector<float> low(io[ch], io[ch] + N);
                if (c[ch]->enable != 0) {
                    common_BiquadCascade(low.data(), N, c[ch]->coefs, state[ch], 2);
                }
                if (c[2 + ch]->enable != 0) {
                    common_BiquadCascade(io[ch], N, c[2 + ch]->coefs, state[2 + ch], 2);
                }
                kixhdx_AddBlocks(io[ch], zeros.data(), zeros.data());  // no add-back terms
                kixhdx_AddBlock(io[ch], low.data());
                common_ScaleFloats(io[ch], N, kLinearOutputGain);
            }
        }
        ASSERT_EQ(std::memcmp(l.data(), wl.data(), sizeof(float) * l.size()), 0);
        ASSERT_EQ(std::memcmp(r.data(), wr.data(), sizeof(float) * r.size()), 0);
        for (int k = 0; k < 4; ++k) {
            // A cascade that was switched off must still have the zero state it began with, as its
            // reference state is not touched either.
            EXPECT_EQ(std::memcmp(c[k]->state, state[k], sizeof(state[k])), 0) << k;
        }
    }
}

TEST(KixhdxProcess, AddBlocksTouchExactlySixtyFourSamples) {
    // One element more than a block serves as a guard: d[N] must still read 1. The values are
    // exact in float, 1 + 0.25 + 0.5 = 1.75 and then 2.0 after the second call, so the checks can
    // be exact as well.
    std::vector<float> d(N + 1, 1.0f), a(N + 1, 0.25f), b(N + 1, 0.5f);
    kixhdx_AddBlocks(d.data(), a.data(), b.data());
    EXPECT_EQ(d[0], 1.75f);
    EXPECT_EQ(d[N - 1], 1.75f);
    EXPECT_EQ(d[N], 1.0f);
    kixhdx_AddBlock(d.data(), a.data());
    EXPECT_EQ(d[N - 1], 2.0f);
    EXPECT_EQ(d[N], 1.0f);
}

// The default suite (crossover, LVHD, Oriel, add-backs, EQ) runs at every rate without
// allocating and keeps its output finite; a second per-rate setup allocates nothing either.
TEST(KixhdxProcess, DefaultSuiteRunsWithoutAllocatingAtEveryRate) {
    for (const Rate& rate : kRates) {
        SCOPED_TRACE(rate.fs);
        Suite s;
        ASSERT_EQ(rate.setup(s.get(), nullptr), ORV_OK);
        std::vector<float> l = Noise(13, 0.9f, 64 * N), r = Noise(14, 0.9f, 64 * N);
        // Created after the suite and the signals, so their allocations are not counted. From here
        // to the check only the second setup and the processing run.
        alloc_probe::Counter counter;
        ASSERT_EQ(rate.setup(s.get(), nullptr), ORV_OK);
        ASSERT_EQ(s.Run(l, r), ORV_OK);
        EXPECT_EQ(counter.Allocations(), 0u);
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
        }
        // A silent output would also be finite, so this makes sure that the suite produced a
        // signal.
        EXPECT_GT(*std::max_element(l.begin(), l.end()), 1e-3f);
    }
}

// ---- Setters ---------------------------------------------------------------------------

TEST(KixhdxSetters, AcceptValuesInTheUnitRangeAndRefuseTheRestUnchanged) {
    Suite s;
    ASSERT_EQ(kixhdx_SetSampleRate48k(s.get(), nullptr), ORV_OK);
    // NaN is in the list because comparisons such as v < 0 and v > 1 are both false for it; a
    // range check has to be phrased so that it refuses NaN too.
    const float bad[] = {1.2f, -0.1f, std::numeric_limits<float>::quiet_NaN()};
    for (float v : bad) {
        EXPECT_EQ(kixhdx_SetLenzaLevel(s.get(), v), ORV_ERR_RANGE);
        EXPECT_EQ(kixhdx_SetBassClarityLevel(s.get(), v), ORV_ERR_RANGE);
        EXPECT_EQ(kixhdx_SetOrielSeparation(s.get(), v), ORV_ERR_RANGE);
    }
    EXPECT_EQ(s->lenzaL->level, 0.3f);
    EXPECT_EQ(s->lenzaR->level, 0.3f);
    EXPECT_EQ(s->lvhd->clarityLevel, 0.5f);
    EXPECT_EQ(s->lvhd->clarityMix, 0.2f);
    EXPECT_EQ(s->oriel->separation, 0.272f);
    // A refused separation must leave the delay derived from it alone as well, here still the 4
    // samples from the setup at 48000 Hz.
    EXPECT_EQ(s->oriel->delay, 4);

    EXPECT_EQ(kixhdx_SetLenzaLevel(s.get(), 0.7f), ORV_OK);
    EXPECT_EQ(s->lenzaL->level, 0.7f);
    EXPECT_EQ(s->lenzaR->level, 0.7f);
    EXPECT_EQ(kixhdx_SetBassClarityLevel(s.get(), 0.25f), ORV_OK);
    EXPECT_EQ(s->lvhd->clarityLevel, 0.25f);
    // This setter moves two fields in opposite directions: level 0.25 comes with mix 0.325, where
    // the defaults are 0.5 and 0.2. Writing clarityLevel directly would leave the mix behind.
    EXPECT_EQ(s->lvhd->clarityMix, 0.325f);

    // Separation 1 at 48000 Hz: trunc(10 x 1.5) = 15, held to 10 samples.
    EXPECT_EQ(kixhdx_SetOrielSeparation(s.get(), 1.0f), ORV_OK);
    EXPECT_EQ(s->oriel->separation, 1.0f);
    EXPECT_EQ(s->oriel->delay, 10);
    ASSERT_EQ(kixhdx_SetSampleRate44k(s.get(), nullptr), ORV_OK);
    // The lowest separation still gives one sample: trunc(9 x 0 + 1.5) = 1 before the rate factor
    // is applied.
    EXPECT_EQ(kixhdx_SetOrielSeparation(s.get(), 0.0f), ORV_OK);
    EXPECT_EQ(s->oriel->delay, 1);  // trunc(1 x 1.378125)

    EXPECT_EQ(kixhdx_SetLenzaLevel(nullptr, 0.5f), ORV_ERR_RANGE);
    EXPECT_EQ(kixhdx_SetBassClarityLevel(nullptr, 0.5f), ORV_ERR_RANGE);
    EXPECT_EQ(kixhdx_SetOrielSeparation(nullptr, 0.5f), ORV_ERR_RANGE);
}

}  // namespace
