// The matrix-surround decoder against what its structure implies: the numeric helpers against
// log2 and 10^x; creation in a caller block and through a recording allocator; the per-rate
// constants against their printed values; the window (23 silent stage samples after a setup, a
// linear ramp, a hold); the output matrix rebuilt from the per-sample gain streams; block-split
// invariance; scale-freedom under power-of-two input scaling; the steady state of silence and
// of an anti-phase tone that drives the rear detector; and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/orv3d/orv3d.h"
#include "dsp/rxdecoder/rxdecoder.h"
#include "support/alloc_probe.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One row per supported rate. The window is the 23 stage samples plus ramp plus hold: 23 + 69 + 47
// = 139, 23 + 64 + 41 = 128 and 23 + 46 + 23 = 92.
struct Rate {
    int32_t rate;
    int32_t window;
    int32_t ramp;
    int32_t hold;
    // Kept in double and narrowed to float where it is compared, so the printed digits must round
    // to the very float the decoder holds.
    double invRamp;
    // In the order b0, b1, c2 of y[i] = b0 x[i] + b1 x[i-1] + c2 y[i-1]. Since b1 = -b0, a
    // constant input decays to nothing. Double, because the envelope test runs its own reference
    // filter on these values.
    double weighting[3];
    int32_t (*setup)(rxdecoder_State*);
};

// As printed, with the hold lengths that make up each window.
const Rate kRates[] = {
    {48000,
     139,
     69,
     47,
     0.014492754,
     {-0.00695628719, 0.00695628719, 0.933847845},
     rxdecoder_SetSampleRate48k},
    {44100,
     128,
     64,
     41,
     0.015625,
     {-0.00755409291, 0.00755409291, 0.933847845},
     rxdecoder_SetSampleRate44k},
    {32000,
     92,
     46,
     23,
     0.021739131,
     {-0.010380202, 0.010380202, 0.909957111},
     rxdecoder_SetSampleRate32k},
};

const uint32_t kModes[] = {rxdecoder_kModeMusic, rxdecoder_kModeCinema, rxdecoder_kModeMono};

// Used for trace labels; any value other than Cinema or mono is labelled Music.
const char* ModeName(uint32_t mode) {
    return mode == rxdecoder_kModeCinema ? "Cinema"
           : mode == rxdecoder_kModeMono ? "mono"
                                         : "Music";
}

// Six decoded channels, the pre-matrix P0 .. P5 and the seven per-sample gain streams of a run.
struct Decoded {
    std::vector<float> out[rxdecoder_kOutputs];
    // Copied from the first six n-float slots of the workspace after each block, because the next
    // block gets a new workspace.
    std::vector<float> P[rxdecoder_kOutputs];
    // Copied from workspace slots 6 to 12 and indexed by the rxdecoder_kG.. and rxdecoder_kX..
    // constants.
    std::vector<float> streams[rxdecoder_kStreams];
};

// A decoder in a caller block that starts off the 8-byte grid, set up for a rate.
struct Decoder {
    // Owns the memory that st points into. A copied Decoder would still hold an st aimed at the
    // original's block, so pass it by reference.
    std::vector<unsigned char> block;
    rxdecoder_State* st = nullptr;
    // Only the address is kept, so the row must outlive the decoder; the rows of kRates do.
    const Rate* rate;

    // Creation sets the mode to Music, so the wanted mode must be written after it. The 0xAB fill
    // makes certain that zero fields were cleared by the creation call. EXPECT is used because the
    // fatal ASSERT macros cannot be used in a constructor.
    Decoder(const Rate& r, uint32_t mode) : block(rxdecoder_BlockSize() + 3, 0xAB), rate(&r) {
        EXPECT_EQ(rxdecoder_Create(&st, block.data() + 3, nullptr, nullptr), ORV_OK);
        st->mode = mode;
        EXPECT_EQ(r.setup(st), ORV_OK);
    }

    // Decodes L, R in blocks of the given lengths (repeated until the signal ends). The inputs
    // are copied, since the decoder works on its input pair in place.
    Decoded Run(const std::vector<float>& L, const std::vector<float>& R,
                const std::vector<int>& blocks = {256}) {
        const size_t total = L.size();
        Decoded d;
        for (auto& c : d.out) c.resize(total);
        for (auto& c : d.P) c.resize(total);
        for (auto& c : d.streams) c.resize(total);
        size_t pos = 0;
        // The list of lengths is used cyclically and the last block is cut to what remains. With
        // {256, 31} and 600 samples the blocks are 256, 31, 256, 31, 26. The list must not be
        // empty and a length of 0 or less would break the loop's progress.
        for (size_t b = 0; pos < total; ++b) {
            const size_t n =
                std::min<size_t>(static_cast<size_t>(blocks[b % blocks.size()]), total - pos);
            std::vector<float> l(L.begin() + pos, L.begin() + pos + n);
            std::vector<float> r(R.begin() + pos, R.begin() + pos + n);
            // A fresh workspace with a junk fill for every block: a decoder that kept state there
            // between calls would give results that depend on the split, which the block tests
            // would catch.
            std::vector<float> work(
                rxdecoder_WorkspaceFloats(static_cast<int32_t>(n), rate->window), -7.0f);
            float* out[rxdecoder_kOutputs];
            // The six outputs are written straight into the full-length result, each starting at
            // the current position.
            for (int k = 0; k < rxdecoder_kOutputs; ++k) out[k] = d.out[k].data() + pos;
            orv_ChannelSet in{l.data(), r.data()};
            EXPECT_EQ(rxdecoder_Process(st, &in, out, static_cast<int32_t>(n), work.data()),
                      ORV_OK);
            // The workspace is a row of slots of n floats, where n is the length of this block and
            // not the largest one, so slot k starts at k * n.
            for (int k = 0; k < rxdecoder_kOutputs; ++k)
                std::copy(work.begin() + k * n, work.begin() + (k + 1) * n, d.P[k].begin() + pos);
            for (int k = 0; k < rxdecoder_kStreams; ++k)
                std::copy(work.begin() + (6 + k) * n, work.begin() + (7 + k) * n,
                          d.streams[k].begin() + pos);
            pos += n;
        }
        return d;
    }
};

// A stereo programme: a shared component, a left-leaning and an out-of-phase part, so every
// envelope and every steering path is exercised.
void Programme(size_t n, unsigned seed, float amp, std::vector<float>& L, std::vector<float>& R) {
    // A fixed seed makes the signal repeatable within a build, so two decoders can be fed
    // identical input by calling this once or with equal arguments.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    L.resize(n);
    R.resize(n);
    for (size_t i = 0; i < n; ++i) {
        // The three draws happen in this order for each sample, so a longer programme with the
        // same seed and amplitude begins with the same samples as a shorter one.
        const float common = u(gen), side = u(gen), rear = u(gen);
        // A slow swing with a period of 3000 samples, which spans many windows, so the balance
        // changes slowly enough for the steering to follow.
        const float swing = static_cast<float>(std::sin(2.0 * kPi * double(i) / 3000.0));
        // The weights add up to 1.2, so |L| stays within 1.2 amp: 0.36 for the usual 0.3. The rear
        // part enters R with the sign of -swing, so it is out of phase with L for one half of the
        // swing and in phase for the other.
        L[i] = amp * (0.5f * common + 0.3f * side * swing + 0.4f * rear);
        R[i] = amp * (0.5f * common - 0.1f * side - 0.4f * rear * swing);
    }
}

// The phase is computed from the sample index in double rather than accumulated, so long runs do
// not drift in frequency.
std::vector<float> Sine(size_t n, double hz, double fs, float amp) {
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = amp * static_cast<float>(std::sin(2.0 * kPi * hz * double(i) / fs));
    return x;
}

double Peak(const Decoded& d) {
    double p = 0;
    for (const auto& c : d.out)
        for (float v : c) p = std::fmax(p, std::fabs(double(v)));
    return p;
}

// A recording allocation callback that hands out blocks one byte off the 8-byte grid, each
// exactly as large as asked, and can refuse a chosen request.
struct Recorder {
    // Growing the outer vector moves the inner ones, and a moved vector keeps its heap buffer, so
    // pointers already handed out stay valid.
    std::vector<std::vector<unsigned char>> blocks;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> zeros;
    // Zero-based number of the request to refuse; -1 matches none.
    int refuse = -1;
    // The zero flag is only recorded, not obeyed: the blocks come back filled with 0xCD, so the
    // creation code has to clear whatever it relies on being zero.
    static void* Alloc(uint32_t size, uint32_t zero, void* ctx) {
        auto* r = static_cast<Recorder*>(ctx);
        // Taken before the push, so the first request has index 0. A refused request is recorded
        // as well, which lets a test see what was asked for before the failure.
        const int index = static_cast<int>(r->sizes.size());
        r->sizes.push_back(size);
        r->zeros.push_back(zero);
        if (index == r->refuse) return nullptr;
        // One extra byte pays for the offset in the returned pointer, so the caller gets exactly
        // the size it asked for and no slack.
        r->blocks.emplace_back(size + 1, 0xCD);
        return r->blocks.back().data() + 1;
    }
    // The whole range must lie within a single block. The skipped first byte does not count, since
    // it was never handed out.
    bool Holds(const void* p, size_t bytes) const {
        const auto* c = static_cast<const unsigned char*>(p);
        for (const auto& b : blocks)
            if (c >= b.data() + 1 && c + bytes <= b.data() + b.size()) return true;
        return false;
    }
};

bool AllZero(const void* p, size_t bytes) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < bytes; ++i)
        if (c[i] != 0) return false;
    return true;
}

// ---- Numeric helpers ----

TEST(RxdecoderHelpers, Log2IsLog2Over32BelowOneWithinItsQuadratic) {
    // A geometric sweep. It starts at 1e-9, just above the floor of 2^-31 (about 4.66e-10), so the
    // clamp does not enter the comparison.
    for (double x = 1e-9; x < 1.0; x *= 1.07) {
        const double want = std::log2(x) / 32.0;
        EXPECT_NEAR(rxdecoder_Log2(static_cast<float>(x)), want, 0.0003) << x;
    }
    // Halving only moves the exponent, so the result drops by exactly one step of 1/32.
    for (float x = 0.9f; x > 1e-8f; x *= 0.61f)
        EXPECT_NEAR(rxdecoder_Log2(x * 0.5f), rxdecoder_Log2(x) - 0.03125f, 1e-7f) << x;
}

TEST(RxdecoderHelpers, Log2FloorsAt2ToTheMinus31AndUsesLargeInputsUnscaled) {
    // 2^-31 is 0.5 times 2^-30, so the quadratic is taken at mantissa 0.5 and the exponent adds
    // -30/32 = -0.9375. The result is about -0.96848, against an exact -31/32 = -0.96875.
    const float floorValue = ((0.12477448f - 0.04215279f * 0.5f) * 0.5f - 0.08282631f) - 0.9375f;
    EXPECT_FLOAT_EQ(rxdecoder_Log2(0x1p-31f), floorValue);
    // Zero, tiny and negative inputs are raised to the floor first, so silence gives a finite
    // value. Equality is exact because all of them reach the same computation.
    EXPECT_EQ(rxdecoder_Log2(0.0f), rxdecoder_Log2(0x1p-31f));
    EXPECT_EQ(rxdecoder_Log2(1e-20f), rxdecoder_Log2(0x1p-31f));
    EXPECT_EQ(rxdecoder_Log2(-3.0f), rxdecoder_Log2(0x1p-31f));
    // At 2.0 the quadratic runs on the raw value: about -0.0019, not log2(2) / 32.
    EXPECT_NEAR(rxdecoder_Log2(2.0f), (0.12477448 - 0.04215279 * 2.0) * 2.0 - 0.08282631, 1e-7);
}

TEST(RxdecoderHelpers, Pow10FollowsTenToTheXOverMinusFourToZero) {
    EXPECT_EQ(rxdecoder_Pow10(0.0f), 1.0f);
    // The error is checked as a ratio, 0.5 percent at most, because the expected values span four
    // decades and an absolute bound would say nothing near 10^-4.
    for (double x = -4.0; x <= 0.0; x += 0.01) {
        const double got = rxdecoder_Pow10(static_cast<float>(x));
        EXPECT_NEAR(got / std::pow(10.0, x), 1.0, 0.005) << x;
    }
    // The steering thresholds in Log2 units: 30 dB gives 10^-3, 3 dB gives 10^-0.3.
    EXPECT_NEAR(rxdecoder_Pow10(-19.26592f * 0.15571538f), 1e-3, 1e-5);
    // 19.26592 * 0.015571537 is 0.3, so the expected gain is 10^-0.3, about 0.501.
    EXPECT_NEAR(rxdecoder_Pow10(-19.26592f * 0.015571537f), std::pow(10.0, -0.3), 0.003);
}

TEST(RxdecoderHelpers, MapDominanceIsAQuarticUpTo0_12222ThenOnePercent) {
    // At zero dominance only the constant term is left: 857 * 0.0011647 = 0.99815, slightly below
    // 1.
    EXPECT_FLOAT_EQ(rxdecoder_MapDominance(0.0f), 857.0f * 0.0011647f);
    // 0.123 lies just past the switch at 0.12222; from there on the result is the constant 0.01,
    // however large the input.
    EXPECT_EQ(rxdecoder_MapDominance(0.123f), 0.01f);
    EXPECT_EQ(rxdecoder_MapDominance(5.0f), 0.01f);
    // A point inside the quartic where every term contributes; the expected value is about 0.296.
    const double x = 0.08;
    const double want = 857.0 * (0.6388448 * std::pow(x, 4) + 0.0011647 - 0.0013519 * x -
                                 0.1951225 * x * x + 0.999218 * x * x * x);
    EXPECT_NEAR(rxdecoder_MapDominance(0.08f), want, 1e-5);
}

TEST(RxdecoderHelpers, VersionIs3000) {
    // The four parts 3, 0, 0, 0 are read by index; an index past either end gives 0.
    EXPECT_EQ(rxdecoder_GetVersion(0), 3u);
    EXPECT_EQ(rxdecoder_GetVersion(1), 0u);
    EXPECT_EQ(rxdecoder_GetVersion(2), 0u);
    EXPECT_EQ(rxdecoder_GetVersion(3), 0u);
    EXPECT_EQ(rxdecoder_GetVersion(4), 0u);
    EXPECT_EQ(rxdecoder_GetVersion(-1), 0u);
}

// ---- Creation ----

TEST(RxdecoderCreate, CallerBlockHoldsThreeZeroedLinkedRecordsAtTheirOffsets) {
    // The 0xEE fill makes the zero checks below meaningful, and the offset of 5 forces the
    // creation code to align the start itself.
    std::vector<unsigned char> block(rxdecoder_BlockSize() + 5, 0xEE);
    unsigned char* start = block.data() + 5;
    rxdecoder_State* st = reinterpret_cast<rxdecoder_State*>(start);  // must be replaced
    // Built after the vector, so that the test's own allocation is not part of the count.
    alloc_probe::Counter counter;
    ASSERT_EQ(rxdecoder_Create(&st, start, nullptr, nullptr), ORV_OK);
    EXPECT_EQ(counter.Allocations(), 0u);
    // Rounds up to the next multiple of 8: a start address ending in 5 gives a base 3 bytes
    // further on, and an aligned start is left where it is.
    const uintptr_t base = (reinterpret_cast<uintptr_t>(start) + 7u) & ~uintptr_t{7};
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st), base);
    // The three records lie back to back: 112 bytes for the state, 568 for the steering record
    // (112 to 680) and 28 for the phase block (680 to 708).
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st->steering), base + 112u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st->phase), base + 680u);
    // Even after aligning, the end of the last record must not pass the end of the caller's block.
    EXPECT_LE(base + 708u, reinterpret_cast<uintptr_t>(block.data() + block.size()));
    EXPECT_EQ(st->inputGain, 1.0f);
    EXPECT_EQ(st->mode, rxdecoder_kModeMusic);
    EXPECT_EQ(st->weighting, nullptr);
    // The bit pattern is compared so that a neighbouring float would fail; memcpy reads it without
    // breaking the aliasing rules.
    uint32_t bits;
    std::memcpy(&bits, &st->phase->gain, 4);
    EXPECT_EQ(bits, 0x3F35C28Fu);  // 0.70999998
    EXPECT_TRUE(AllZero(st->phase->state, sizeof(st->phase->state)));
    // An all-zero steering record also means that the phase counter, the envelopes and the
    // detector start from rest.
    EXPECT_TRUE(AllZero(st->steering, sizeof(rxdecoder_Steering)));
}

TEST(RxdecoderCreate, RecordingAllocatorSees120Then576Then36) {
    Recorder rec;
    rxdecoder_State* st = nullptr;
    ASSERT_EQ(rxdecoder_Create(&st, nullptr, Recorder::Alloc, &rec), ORV_OK);
    // Each request is its record's slot plus 8 bytes, enough to align the start: 112 + 8, 568 + 8
    // and 28 + 8.
    EXPECT_EQ(rec.sizes, (std::vector<uint32_t>{120u, 576u, 36u}));
    // The allocator is never asked for cleared memory, so the zero checks below show that creation
    // clears these parts itself.
    EXPECT_EQ(rec.zeros, (std::vector<uint32_t>{0u, 0u, 0u}));
    ASSERT_NE(st, nullptr);
    // Every record sits on the 8-byte grid inside the block it came from.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st->steering) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(st->phase) % 8, 0u);
    // With the blocks starting off the grid, aligning eats into the 8 spare bytes; these checks
    // show that the record still ends inside what was requested.
    EXPECT_TRUE(rec.Holds(st, sizeof(rxdecoder_State)));
    EXPECT_TRUE(rec.Holds(st->steering, sizeof(rxdecoder_Steering)));
    EXPECT_TRUE(rec.Holds(st->phase, sizeof(rxdecoder_PhaseBlock)));
    EXPECT_EQ(st->phase->gain, 0.71f);
    EXPECT_EQ(st->inputGain, 1.0f);
    EXPECT_EQ(st->mode, rxdecoder_kModeMusic);
    EXPECT_EQ(st->weighting, nullptr);  // the allocator's block was dirty: processing refuses
    EXPECT_TRUE(AllZero(st->steering, sizeof(rxdecoder_Steering)));
    EXPECT_TRUE(AllZero(st->phase->state, sizeof(st->phase->state)));
}

// The first two requests are made together and checked afterwards, so refusing the very first
// still shows 120 and 576. The request for 36 follows only once both are known to be good.
TEST(RxdecoderCreate, PhaseBlockIsAskedForOnlyAfterTheFirstTwoSucceed) {
    const struct {
        int refuse;
        std::vector<uint32_t> asked;
    } cases[] = {
        {0, {120u, 576u}},
        {1, {120u, 576u}},
        {2, {120u, 576u, 36u}},
    };
    for (const auto& c : cases) {
        Recorder rec;
        rec.refuse = c.refuse;
        // A junk non-null start value, so the null seen afterwards must have been written by the
        // failing call.
        rxdecoder_State* st = reinterpret_cast<rxdecoder_State*>(&rec);
        EXPECT_EQ(rxdecoder_Create(&st, nullptr, Recorder::Alloc, &rec), ORV_ERR_ALLOC)
            << "refused request " << c.refuse;
        EXPECT_EQ(st, nullptr);
        EXPECT_EQ(rec.sizes, c.asked) << "refused request " << c.refuse;
    }
}

TEST(RxdecoderCreate, RefusesMissingOutPointerOrMemory) {
    Recorder rec;
    // The out pointer is checked before the allocator is called, so there is no block left without
    // an owner.
    EXPECT_EQ(rxdecoder_Create(nullptr, nullptr, Recorder::Alloc, &rec), ORV_ERR_RANGE);
    EXPECT_TRUE(rec.sizes.empty());
    rxdecoder_State* st = reinterpret_cast<rxdecoder_State*>(&rec);
    // With neither a block nor an allocator there is nowhere to build the records; the call still
    // clears the caller's pointer.
    EXPECT_EQ(rxdecoder_Create(&st, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(st, nullptr);
}

// ---- Per-rate setups ----

TEST(RxdecoderRates, SetupsInstallThePrintedWindowRampAndWeighting) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.rate);
        Decoder d(r, rxdecoder_kModeMusic);
        const rxdecoder_Steering* s = d.st->steering;
        EXPECT_EQ(s->window, r.window);
        EXPECT_EQ(s->ramp, r.ramp);
        EXPECT_EQ(rxdecoder_kStages + r.ramp + r.hold, r.window);
        EXPECT_EQ(s->rampF, static_cast<float>(r.ramp));
        EXPECT_EQ(s->invRamp, static_cast<float>(r.invRamp));
        // The stored reciprocal is the correctly rounded float of 1/ramp. For 69 the product ramp
        // * invRamp need not come out exact, which is why the window test allows a small residue
        // at the last stage.
        EXPECT_EQ(s->invRamp, 1.0f / static_cast<float>(r.ramp));
        ASSERT_NE(d.st->weighting, nullptr);
        EXPECT_EQ(d.st->weighting->b0, static_cast<float>(r.weighting[0]));
        EXPECT_EQ(d.st->weighting->b1, static_cast<float>(r.weighting[1]));
        EXPECT_EQ(d.st->weighting->c2, static_cast<float>(r.weighting[2]));
        // A setup also rewinds the schedule: the next sample processed is phase 0 of a window, and
        // the stage pointer is back at the first steering stage.
        EXPECT_EQ(s->phase, 0);
        EXPECT_EQ(s->next, &rxdecoder_SteerStage);
        const rxdecoder_RateData* data = rxdecoder_GetRateData(r.rate);
        ASSERT_NE(data, nullptr);
        // The state refers to the shared table entry and does not hold a copy, so the table must
        // live as long as any decoder using it.
        EXPECT_EQ(d.st->weighting, &data->weighting);
    }
    // The 48000 Hz weighting filter keeps the 44100 Hz pole.
    EXPECT_EQ(rxdecoder_GetRateData(48000)->weighting.c2,
              rxdecoder_GetRateData(44100)->weighting.c2);
    EXPECT_EQ(rxdecoder_GetRateData(96000), nullptr);
    EXPECT_EQ(rxdecoder_GetRateData(0), nullptr);
}

TEST(RxdecoderRates, SetupsRefuseARecordWithoutItsParts) {
    EXPECT_EQ(rxdecoder_SetSampleRate48k(nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(rxdecoder_SetSampleRate44k(nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(rxdecoder_SetSampleRate32k(nullptr), ORV_ERR_RANGE);
    // Value-initialised, so both the steering and the phase pointers are null.
    rxdecoder_State bare{};
    EXPECT_EQ(rxdecoder_SetSampleRate48k(&bare), ORV_ERR_RANGE);
    // The refusal comes before anything is installed: a null weighting pointer is also what makes
    // processing refuse later.
    EXPECT_EQ(bare.weighting, nullptr);
    rxdecoder_Reset(nullptr);  // nothing to clear, no crash
    // Neither reset reports a status, so returning at all is what is tested here.
    rxdecoder_ResetEnvelopes(&bare);
}

// ---- The window ----

TEST(RxdecoderWindow, OutputsAreSilentForTheFirst23SamplesAfterEverySetup) {
    for (const Rate& r : kRates) {
        for (uint32_t mode : kModes) {
            SCOPED_TRACE(std::to_string(r.rate) + " " + ModeName(mode));
            Decoder d(r, mode);
            std::vector<float> L, R;
            Programme(3 * r.window, 11, 0.3f, L, R);
            // The second pass starts after the setup at the end of the first, when the decoder
            // holds live gains and envelopes. It must be as silent at its start as a new one.
            for (int pass = 0; pass < 2; ++pass) {
                // The first two blocks add up to 22, so the third begins exactly on the last stage
                // sample and the stages are spread over three calls.
                const Decoded out = d.Run(L, R, {5, 17, 64});
                // Index 22, the last of the 23 stage samples; the loop below covers indices 0 to
                // 21.
                const int last = rxdecoder_kStages - 1;
                for (int k = 0; k < rxdecoder_kOutputs; ++k) {
                    for (int i = 0; i < last; ++i)
                        ASSERT_EQ(out.out[k][i], 0.0f) << "channel " << k << " sample " << i;
                    // The last stage restates each stream as target - step * R, which is 0 up
                    // to the rounding of 1/R: exactly 0 where R is a power of two.
                    if (r.ramp == 64)
                        ASSERT_EQ(out.out[k][last], 0.0f) << "channel " << k;
                    else
                        ASSERT_LE(std::fabs(out.out[k][last]), 1e-7f) << "channel " << k;
                }
                // Index 23 is the first sample of the ramp, so the gain has already taken one step
                // away from 0.
                EXPECT_NE(out.out[rxdecoder_kOutL][rxdecoder_kStages], 0.0f);
                EXPECT_NE(out.out[rxdecoder_kOutCtr][rxdecoder_kStages], 0.0f);
                // A second setup of the same rate restarts the analysis and the fade-in.
                ASSERT_EQ(r.setup(d.st), ORV_OK);
            }
        }
    }
}

TEST(RxdecoderWindow, StreamsRampLinearlyOverRSamplesThenHoldToTheNextRamp) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.rate);
        // Cinema, since there the two cross gains move as well; in Music they stay at 0 and their
        // ramps would prove nothing.
        Decoder d(r, rxdecoder_kModeCinema);
        std::vector<float> L, R;
        Programme(3 * r.window, 5, 0.3f, L, R);
        const Decoded out = d.Run(L, R, {r.window});
        for (int k = 0; k < rxdecoder_kStreams; ++k) {
            const std::vector<float>& g = out.streams[k];
            for (int w = 0; w < 3; ++w) {
                const int start = w * r.window;
                // The first window starts from gain 0; later ones start from the value held at the
                // end of the window before.
                const float before = w == 0 ? 0.0f : g[start - 1];
                // The target is reached on the last ramp sample, which at 48000 Hz is 23 + 69 - 1
                // = 91 samples into the window.
                const float after = g[start + rxdecoder_kStages + r.ramp - 1];
                // Hold through the 23 stage samples (the restated start differs by rounding).
                for (int i = start; i < start + rxdecoder_kStages; ++i)
                    ASSERT_NEAR(g[i], before, 1e-6f) << "stream " << k << " sample " << i;
                // Equal steps from the held value to the new target.
                const float step = (after - before) / static_cast<float>(r.ramp);
                // Counting from 1 because the first ramp sample already carries a full step. The
                // tolerance grows with the target to cover the rounding of repeated additions.
                for (int j = 1; j <= r.ramp; ++j)
                    ASSERT_NEAR(g[start + rxdecoder_kStages + j - 1], before + step * j,
                                1e-5f * (1.0f + std::fabs(after)))
                        << "stream " << k << " window " << w << " step " << j;
                // In the hold nothing is added any more, so the values are compared exactly: 47
                // samples at 48000 Hz.
                for (int i = start + rxdecoder_kStages + r.ramp; i < start + r.window; ++i)
                    ASSERT_EQ(g[i], after) << "stream " << k << " sample " << i;
            }
        }
        // Something actually moved: the front gain glides from 0 to its first target.
        EXPECT_GT(out.streams[rxdecoder_kGF][rxdecoder_kStages + r.ramp - 1], 0.0f);
    }
}

// ---- The output matrix ----

// Rebuilds the six outputs from the pre-matrix of the input and the per-sample streams.
void ExpectMatrix(const Decoded& d, const std::vector<float>& L, const std::vector<float>& R,
                  uint32_t mode) {
    const bool cinema = mode == rxdecoder_kModeCinema;
    // The comparisons are exact, so the products and sums here must keep the decoder's order of
    // operations. A failed ASSERT leaves only this helper; the calling test goes on.
    for (size_t i = 0; i < L.size(); ++i) {
        // In mono P0 and P1 come from the phase network and not directly from L and R, so the mono
        // test checks them by itself.
        if (mode != rxdecoder_kModeMono) {
            ASSERT_EQ(d.P[0][i], 0.63f * L[i]) << i;
            ASSERT_EQ(d.P[1][i], 0.63f * R[i]) << i;
        }
        const float p0 = d.P[0][i], p1 = d.P[1][i];
        ASSERT_EQ(d.P[2][i], -p0);
        ASSERT_EQ(d.P[3][i], -p1);
        // P4 is the scaled difference and P5 the scaled sum. For L = R = 1 both P0 and P1 are
        // 0.63, so P4 is 0 and P5 is 1.008.
        ASSERT_EQ(d.P[4][i], 0.8f * p0 - 0.8f * p1);
        ASSERT_EQ(d.P[5][i], 0.8f * p1 + 0.8f * p0);
        const float* g[rxdecoder_kStreams];
        float gv[rxdecoder_kStreams];
        for (int k = 0; k < rxdecoder_kStreams; ++k) {
            g[k] = d.streams[k].data();
            gv[k] = g[k][i];
        }
        const float gF = gv[rxdecoder_kGF];
        if (cinema) {
            // The cross gain takes part of the opposite channel out before the front gain is
            // applied: with XL = 1 and equal P0 and P1 the left output is 0.
            ASSERT_EQ(d.out[0][i], (p0 - gv[rxdecoder_kXL] * p1) * gF) << i;
            ASSERT_EQ(d.out[1][i], (p1 - gv[rxdecoder_kXR] * p0) * gF) << i;
        } else {
            ASSERT_EQ(d.out[0][i], p0 * gF) << i;
            ASSERT_EQ(d.out[1][i], p1 * gF) << i;
            // Outside Cinema the centre has no gain of its own but follows the surround gain bit
            // for bit.
            ASSERT_EQ(gv[rxdecoder_kGC], gv[rxdecoder_kGS]) << i;
        }
        ASSERT_EQ(d.out[2][i], d.P[5][i] * gv[rxdecoder_kGC]) << i;
        // The fourth output is written as silence in every mode; it must not keep what the buffer
        // held before.
        ASSERT_EQ(d.out[3][i], 0.0f) << i;
        // Both surrounds share one signal and differ in their own gain and in sign: the right one
        // is inverted.
        const float S = d.P[4][i] * gv[rxdecoder_kGS];
        ASSERT_EQ(d.out[4][i], S * gv[rxdecoder_kGLs]) << i;
        ASSERT_EQ(d.out[5][i], -(gv[rxdecoder_kGRs] * S)) << i;
    }
}

TEST(RxdecoderMatrix, OutputsAreThePreMatrixTimesTheGainStreamsInEveryMode) {
    for (const Rate& r : kRates) {
        for (uint32_t mode : kModes) {
            SCOPED_TRACE(std::to_string(r.rate) + " " + ModeName(mode));
            Decoder d(r, mode);
            std::vector<float> L, R;
            Programme(20 * r.window, 23, 0.3f, L, R);
            // 256 and 31 add up to 287, which is no multiple of any of the three windows, so block
            // edges and window edges keep shifting against each other.
            const Decoded out = d.Run(L, R, {256, 31});
            ExpectMatrix(out, L, R, mode);
            // Cinema steers the cross gains; Music keeps them off.
            float xMax = 0.0f;
            // Taken over the whole run, start-up included, so in Music and mono a single non-zero
            // cross gain anywhere would fail the exact comparison with 0.
            for (int k : {rxdecoder_kXL, rxdecoder_kXR})
                for (float v : out.streams[k]) xMax = std::fmax(xMax, std::fabs(v));
            if (mode == rxdecoder_kModeCinema)
                EXPECT_GT(xMax, 0.0f);
            else
                EXPECT_EQ(xMax, 0.0f);
        }
    }
}

TEST(RxdecoderMatrix, MonoDecodesTheSumAndDifferenceOfThePhaseNetworkOfTheLeftInput) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.rate);
        std::vector<float> L, R, R2;
        Programme(8 * r.window, 3, 0.3f, L, R);
        // Both output arguments are the same vector. Each sample is written first by the left
        // formula and then by the right one, so R2 ends up as the right signal of seed 99.
        Programme(8 * r.window, 99, 0.3f, R2, R2);
        Decoder a(r, rxdecoder_kModeMono), b(r, rxdecoder_kModeMono);
        const Decoded da = a.Run(L, R, {100});
        const Decoded db = b.Run(L, R2, {100});
        // Two decoders get the same L but unrelated right inputs; bit-equal outputs show that mono
        // ignores the right input.
        for (int k = 0; k < rxdecoder_kOutputs; ++k) ASSERT_EQ(da.out[k], db.out[k]) << k;
        // Reference pair: 0.71 L through both branches of the network, summed and differenced.
        std::vector<float> x(L.size()), y(L.size());
        // Both branches start from the same signal, scaled by 0.71, the gain that creation stores
        // in the phase block.
        for (size_t i = 0; i < L.size(); ++i) x[i] = y[i] = 0.71f * L[i];
        // Zero, like the filter state of a new decoder, so the reference and the decoder agree
        // from the first sample on.
        float state[6] = {};
        orv_ChannelSet set{x.data(), y.data()};
        // Input and output are the same set, so x and y are replaced by the two branches. The
        // whole signal goes through in one call, while the decoder received blocks of 100.
        ASSERT_EQ(orv3d_PhaseSplit(&set, &set, state, static_cast<uint32_t>(L.size())), ORV_OK);
        for (size_t i = 0; i < L.size(); ++i) {
            // P0 is built from the sum of the branches and P1 from their difference, so one mono
            // input yields two different front signals.
            ASSERT_EQ(da.P[0][i], 0.63f * (x[i] + y[i])) << i;
            ASSERT_EQ(da.P[1][i], 0.63f * (x[i] - y[i])) << i;
        }
        ExpectMatrix(da, L, R, rxdecoder_kModeMono);
    }
}

TEST(RxdecoderMatrix, InputGainScalesTheInputPairInPlace) {
    const Rate& r = kRates[0];
    std::vector<float> L, R;
    Programme(4 * r.window, 8, 0.3f, L, R);
    Decoder plain(r, rxdecoder_kModeCinema), gained(r, rxdecoder_kModeCinema);
    gained.st->inputGain = 0.5f;
    // Separate copies, because the gain is applied to the buffers passed in and L and R are needed
    // unchanged for the comparison.
    std::vector<float> l = L, rr = R, hl(L.size()), hr(R.size());
    for (size_t i = 0; i < L.size(); ++i) {
        // Halving is exact in float for these values, so the inputs and outputs below can be
        // compared for equality.
        hl[i] = 0.5f * L[i];
        hr[i] = 0.5f * R[i];
    }
    // The reference decoder keeps its gain of 1 and gets the halved input in a single block, as
    // the gained decoder does.
    const Decoded want = plain.Run(hl, hr, {static_cast<int>(L.size())});
    std::vector<float> work(rxdecoder_WorkspaceFloats(static_cast<int32_t>(L.size()), r.window));
    std::vector<float> out[rxdecoder_kOutputs];
    float* o[rxdecoder_kOutputs];
    for (int k = 0; k < rxdecoder_kOutputs; ++k) {
        out[k].resize(L.size());
        o[k] = out[k].data();
    }
    orv_ChannelSet in{l.data(), rr.data()};
    ASSERT_EQ(rxdecoder_Process(gained.st, &in, o, static_cast<int32_t>(L.size()), work.data()),
              ORV_OK);
    // After the call the caller's buffers hold the scaled signal. A caller that needs the original
    // must keep its own copy.
    EXPECT_EQ(l, hl);
    EXPECT_EQ(rr, hr);
    for (int k = 0; k < rxdecoder_kOutputs; ++k) EXPECT_EQ(out[k], want.out[k]) << k;
}

TEST(RxdecoderMatrix, FrontOutputsMayBeTheInputBuffers) {
    const Rate& r = kRates[1];
    std::vector<float> L, R;
    Programme(3 * r.window, 4, 0.3f, L, R);
    Decoder sep(r, rxdecoder_kModeCinema), alias(r, rxdecoder_kModeCinema);
    const int n = static_cast<int>(L.size());
    const Decoded want = sep.Run(L, R, {n});
    std::vector<float> l = L, rr = R, rest[4];
    for (auto& c : rest) c.resize(L.size());
    // The first two outputs point at the input buffers. The decoder has to finish reading both
    // inputs before it writes either front channel, or the result would differ from the run with
    // separate buffers.
    float* o[rxdecoder_kOutputs] = {l.data(),       rr.data(),      rest[0].data(),
                                    rest[1].data(), rest[2].data(), rest[3].data()};
    std::vector<float> work(rxdecoder_WorkspaceFloats(n, r.window));
    orv_ChannelSet in{l.data(), rr.data()};
    ASSERT_EQ(rxdecoder_Process(alias.st, &in, o, n, work.data()), ORV_OK);
    EXPECT_EQ(l, want.out[0]);
    EXPECT_EQ(rr, want.out[1]);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rest[k], want.out[2 + k]) << k;
}

// ---- Block splits and scale ----

TEST(RxdecoderBlocks, OutputDoesNotDependOnHowTheSignalIsCutIntoBlocks) {
    for (const Rate& r : kRates) {
        for (uint32_t mode : kModes) {
            SCOPED_TRACE(std::to_string(r.rate) + " " + ModeName(mode));
            std::vector<float> L, R;
            // The extra 17 samples end the signal inside the stage part of a window, so the last
            // window is incomplete too.
            Programme(30 * r.window + 17, 42, 0.3f, L, R);
            Decoder whole(r, mode);
            const Decoded want = whole.Run(L, R, {static_cast<int>(L.size())});
            // One sample per call, exactly one window, one less and one more (where the block edge
            // moves by one phase each time), and an irregular mix that includes blocks longer than
            // a window.
            const std::vector<std::vector<int>> splits = {
                {1}, {r.window}, {r.window - 1}, {r.window + 1}, {7, 300, 22, 1, 256}};
            for (const auto& split : splits) {
                // Each split needs a fresh decoder: the steering state left by the previous run
                // would change the start of the next.
                Decoder parts(r, mode);
                const Decoded got = parts.Run(L, R, split);
                for (int k = 0; k < rxdecoder_kOutputs; ++k)
                    ASSERT_EQ(got.out[k], want.out[k]) << "channel " << k << " split " << split[0];
            }
        }
    }
}

TEST(RxdecoderBlocks, ScalingTheInputByAPowerOfTwoScalesTheSteadyStateOutputs) {
    // The weighting filter and the envelope sums are linear and a power-of-two factor is exact
    // in float; Log2 then sees the same mantissas and only shifts the exponent, so every log
    // ratio, and therefore every gain, is unchanged up to rounding.
    for (const Rate& r : kRates) {
        for (uint32_t mode : kModes) {
            SCOPED_TRACE(std::to_string(r.rate) + " " + ModeName(mode));
            std::vector<float> L, R;
            Programme(60 * r.window, 77, 0.3f, L, R);
            Decoder ref(r, mode);
            const Decoded want = ref.Run(L, R);
            const double peak = Peak(want);
            // Guards the bound below: with a near-silent reference, a limit relative to the peak
            // would not be a sensible measure.
            ASSERT_GT(peak, 0.01);
            // A factor of 1/1024 shifts every Log2 result by 10/32 = 0.3125. The shift is the same
            // on both sides of each log ratio and cancels.
            for (float scale : {0.5f, 0.125f, 1.0f / 1024.0f}) {
                std::vector<float> sl(L.size()), sr(R.size());
                for (size_t i = 0; i < L.size(); ++i) {
                    sl[i] = scale * L[i];
                    sr[i] = scale * R[i];
                }
                Decoder dec(r, mode);
                const Decoded got = dec.Run(sl, sr);
                // The first ten windows are left out of the comparison, which is about the steady
                // state. The scaled outputs are divided by the scale again, so one bound serves
                // all three factors.
                double err = 0;
                for (int k = 0; k < rxdecoder_kOutputs; ++k)
                    for (size_t i = 10 * r.window; i < L.size(); ++i)
                        err = std::fmax(err, std::fabs(got.out[k][i] / scale - want.out[k][i]));
                EXPECT_LT(err, 1e-4 * peak) << "scale " << scale;
            }
        }
    }
}

// ---- Envelope analysis ----

TEST(RxdecoderEnvelopes, LatchedSumsCoverTheWSamplesEndingAtPhaseOneAndPhaseThree) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.rate);
        std::vector<float> L, R;
        // The extra four samples are just enough to reach phase 3 of the second window, so the
        // sums read at the end are the ones latched there.
        Programme(static_cast<size_t>(r.window) + 4, 31, 0.3f, L, R);
        // The weighted signals, by a double-precision run of the printed weighting filter.
        std::vector<double> wl(L.size()), wr(L.size());
        // Previous input and output of the filter for each side, zero as after a setup.
        double xl = 0, yl = 0, xr = 0, yr = 0;
        const double* c = r.weighting;
        for (size_t i = 0; i < L.size(); ++i) {
            // The weighting filter works on the pre-matrix signals, so the factor 0.63 belongs in
            // the reference.
            const double pl = 0.63 * L[i], pr = 0.63 * R[i];
            // The yl on the right is still the previous output, because the assignment happens
            // last. xl is updated only after both filters have run.
            wl[i] = yl = c[0] * pl + c[1] * xl + c[2] * yl;
            wr[i] = yr = c[0] * pr + c[1] * xr + c[2] * yr;
            xl = pl;
            xr = pr;
        }
        // Sums absolute values over from <= i < to. The selector picks left, right, difference or
        // sum, in that order.
        auto sum = [&](size_t from, size_t to, int which) {
            double t = 0;
            for (size_t i = from; i < to; ++i) {
                const double v[4] = {wl[i], wr[i], wl[i] - wr[i], wl[i] + wr[i]};
                t += std::fabs(v[which]);
            }
            return t;
        };
        const size_t W = static_cast<size_t>(r.window);
        Decoder d(r, rxdecoder_kModeMusic);
        const rxdecoder_Steering* s = d.st->steering;
        // The first window latches what it has: two samples at phase 1, four at phase 3.
        std::vector<float> head(L.begin(), L.begin() + 4), headR(R.begin(), R.begin() + 4);
        // Only the state left behind matters, so the decoded result is dropped. One-sample blocks
        // stop the decoder right after phase 3.
        d.Run(head, headR, {1});
        // Phase 1 is the second sample of the window, so the sum covers indices 0 and 1.
        EXPECT_NEAR(s->sumL, sum(0, 2, 0), 1e-6 * sum(0, 2, 0));
        EXPECT_NEAR(s->sumR, sum(0, 2, 1), 1e-6 * sum(0, 2, 1));
        EXPECT_NEAR(s->sumD, sum(0, 4, 2), 1e-6 * sum(0, 4, 2));
        EXPECT_NEAR(s->sumS, sum(0, 4, 3), 1e-6 * sum(0, 4, 3));
        // A full window later each sum covers exactly W samples ending at its phase.
        std::vector<float> tail(L.begin() + 4, L.end()), tailR(R.begin() + 4, R.end());
        d.Run(tail, tailR, {static_cast<int>(tail.size())});
        // Phase 1 of the second window is sample W + 1, so the W samples ending there are 2 to W +
        // 1; the two samples latched before are no longer included.
        EXPECT_NEAR(s->sumL, sum(2, W + 2, 0), 1e-5 * sum(2, W + 2, 0));
        EXPECT_NEAR(s->sumR, sum(2, W + 2, 1), 1e-5 * sum(2, W + 2, 1));
        // Phase 3 comes two samples later, so the difference and sum envelopes cover samples 4 to
        // W + 3. The four envelopes therefore do not share one span.
        EXPECT_NEAR(s->sumD, sum(4, W + 4, 2), 1e-5 * sum(4, W + 4, 2));
        EXPECT_NEAR(s->sumS, sum(4, W + 4, 3), 1e-5 * sum(4, W + 4, 3));
        // The left/right ratio of stage 2 is built from those latched sums.
        EXPECT_NEAR(s->w.r, std::log2(sum(2, W + 2, 1) / sum(2, W + 2, 0)) / 32.0, 0.0006);
    }
}

// ---- Steady states ----

TEST(RxdecoderSteering, SilenceSettlesAtTheGainsOfFlooredEnvelopes) {
    for (const Rate& r : kRates) {
        for (uint32_t mode : {rxdecoder_kModeMusic, rxdecoder_kModeCinema}) {
            SCOPED_TRACE(std::to_string(r.rate) + " " + ModeName(mode));
            Decoder d(r, mode);
            // Ten windows, so that the ramps have finished and the gains read at the end are held
            // values.
            const std::vector<float> zero(10 * r.window, 0.0f);
            const Decoded out = d.Run(zero, zero);
            const rxdecoder_Steering* s = d.st->steering;
            // All envelopes are zero and get the same floor in Log2, so every log ratio is a
            // difference of equal values and exactly 0.
            EXPECT_EQ(s->lr, 0.0f);
            EXPECT_EQ(s->fb, 0.0f);
            EXPECT_EQ(s->detector, 0.0f);
            const size_t last = zero.size() - 1;  // in the hold of the tenth window
            const bool cinema = mode == rxdecoder_kModeCinema;
            // The gains do not fade in silence: zero dominance gives 857 * 0.0011647, about 0.998,
            // and a steering exponent of 0 gives 10^0 = 1.
            EXPECT_NEAR(out.streams[rxdecoder_kGF][last], 857.0 * 0.0011647, 1e-5);
            EXPECT_NEAR(out.streams[rxdecoder_kGS][last], 1.0, 1e-6);
            EXPECT_NEAR(out.streams[rxdecoder_kGLs][last], 1.0, 1e-6);
            EXPECT_NEAR(out.streams[rxdecoder_kGRs][last], 1.0, 1e-6);
            // Cinema: cross gains 30 dB down, centre 3 dB down; Music: no cross, centre = surround.
            EXPECT_NEAR(out.streams[rxdecoder_kXL][last], cinema ? 1e-3 : 0.0, 1e-5);
            EXPECT_NEAR(out.streams[rxdecoder_kXR][last], cinema ? 1e-3 : 0.0, 1e-5);
            EXPECT_NEAR(out.streams[rxdecoder_kGC][last], cinema ? std::pow(10.0, -0.3) : 1.0,
                        0.003);
            // The outputs are zero because the signal is, not because the gains are closed.
            for (const auto& c : out.out)
                for (float v : c) ASSERT_EQ(v, 0.0f);
        }
    }
}

TEST(RxdecoderSteering, SteadyLeftDominantToneSettlesAtTheGainsItsLogRatiosImply) {
    // L = a sin, R = a sin / 2: the envelopes stand in the ratios 2 : 1 (left : right) and
    // 3 : 1 (sum : difference). In the steady state lr = 1.38 log2(1/2) / 32, fb = 1.38 log2(3)
    // / 32, lr2 = lr and sm = 2.6 fb (front-steered: F = sm, B = 0, Q = 0); the targets follow.
    const double lr = 1.38 * std::log2(0.5) / 32.0;
    // With lr = -0.0431 this gives fb = 0.0684, and F = 2.6 fb = 0.1777.
    const double fb = 1.38 * std::log2(3.0) / 32.0;
    const double F = 2.6 * fb;
    const double h = 0.5 * lr;
    // About 0.0043, a small difference of two close numbers, so v is only 128 * -0.0431 * 0.0043 =
    // -0.0237.
    const double k = 0.91177356 * 0.16298209 - 0.14430588;
    const double v = 128.0 * lr * k;
    // Splits v into its positive part and the size of its negative part, so at most one surround
    // is turned down. Here v is negative: vp = 0 and vn = 0.0237.
    const double vp = v > 0 ? v : 0.0, vn = v > 0 ? 0.0 : -v;
    // 0.1557 - 0.2666 = -0.1109. Strong front steering makes the common term negative, so it no
    // longer decides the two maxima below.
    const double q = 0.15571538 - 1.5 * F;
    // With h = -0.0216, dR = 0.0216 and dL = 0. In Cinema XR is then 10^-0.415, about 0.38, while
    // XL opens fully to 1.
    const double dR = std::fmax(q, std::fmax(-h, 0.0)), dL = std::fmax(q, std::fmax(h, 0.0));
    const double e = std::fabs(h);
    // Limits the exponent to -4 .. 0, the range for which the Pow10 test establishes accuracy.
    auto tenTo = [](double x) { return std::pow(10.0, std::fmin(0.0, std::fmax(-4.0, x))); };
    for (const Rate& r : kRates) {
        for (uint32_t mode : {rxdecoder_kModeMusic, rxdecoder_kModeCinema}) {
            SCOPED_TRACE(std::to_string(r.rate) + " " + ModeName(mode));
            const bool cinema = mode == rxdecoder_kModeCinema;
            const double kappa = cinema ? -7.706368 : -2.71;
            double want[rxdecoder_kStreams];
            // The front gain stays at its zero-dominance value although the tone is steered to the
            // front, because B is 0.
            want[rxdecoder_kGF] = 857.0 * 0.0011647;
            want[rxdecoder_kXR] = cinema ? tenTo(-19.26592 * dR) : 0.0;
            want[rxdecoder_kXL] = cinema ? tenTo(-19.26592 * dL) : 0.0;
            want[rxdecoder_kGS] = tenTo(-7.706368 * e);
            // The exponent is -19.26592 * (0.0108 + 0.0156 - 0.0133) = -0.251, so the Cinema
            // centre gain is about 0.56. Front steering raises it.
            want[rxdecoder_kGC] = cinema ? tenTo(-19.26592 * (0.5 * e + 0.015571537 - 0.075 * F))
                                         : want[rxdecoder_kGS];
            // With vp = 0 the left surround stays at 1. The right one drops to about 0.66 in
            // Cinema and 0.86 in Music, where kappa is smaller.
            want[rxdecoder_kGLs] = tenTo(kappa * vp);
            want[rxdecoder_kGRs] = tenTo(kappa * vn);

            Decoder d(r, mode);
            const std::vector<float> L = Sine(300 * r.window, 1000.0, r.rate, 0.25f);
            std::vector<float> R(L.size());
            // R is exactly half of L, so both envelopes keep the ratio 2 : 1 however many tone
            // periods fall into a window.
            for (size_t i = 0; i < L.size(); ++i) R[i] = 0.5f * L[i];
            const Decoded out = d.Run(L, R);
            // Two Log2 errors of up to 0.0003 each, times 1.38, make about 0.0008, which the bound
            // of 0.001 covers.
            EXPECT_NEAR(d.st->steering->lr, lr, 0.001);
            EXPECT_NEAR(d.st->steering->fb, fb, 0.001);
            EXPECT_EQ(d.st->steering->detector, 0.0f);
            // 3 percent of the expected gain. The added 1e-6 keeps the bound above zero for the
            // Music cross gains, whose expected value is 0.
            for (int s = 0; s < rxdecoder_kStreams; ++s)
                EXPECT_NEAR(out.streams[s].back(), want[s], 0.03 * want[s] + 1e-6)
                    << "stream " << s;
        }
    }
}

TEST(RxdecoderSteering, SteadyAntiPhaseToneDrivesTheRearDetectorAndItDecaysAfterwards) {
    // L = a sin, R = -1.4 a sin: the right envelope is 1.4 times the left and the sum is 0.4/2.4
    // of the difference, so lr settles near 1.38 log2(1.4) / 32 and fb near 1.38 log2(1/6) / 32,
    // both inside the detector's window.
    const double wantLr = 1.38 * std::log2(1.4) / 32.0;
    // wantLr is about 0.0209 and wantFb about -0.1115: slightly right and far to the rear.
    const double wantFb = 1.38 * std::log2(0.4 / 2.4) / 32.0;
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.rate);
        Decoder d(r, rxdecoder_kModeMusic);
        const std::vector<float> L = Sine(150 * r.window, 1000.0, r.rate, 0.25f);
        std::vector<float> R(L.size());
        for (size_t i = 0; i < L.size(); ++i) R[i] = -1.4f * L[i];
        // 150 windows give the smoothed ratios time to settle and the detector time to climb to
        // its limit.
        const Decoded rear = d.Run(L, R);
        const rxdecoder_Steering* s = d.st->steering;
        EXPECT_NEAR(s->lr, wantLr, 0.001);
        EXPECT_NEAR(s->fb, wantFb, 0.001);
        // Compared exactly, since the detector is held at 1 and does not merely approach it.
        EXPECT_EQ(s->detector, 1.0f);
        // With D saturated the boosted dominance passes 0.12222 and the front gain drops to 0.01.
        EXPECT_NEAR(rear.streams[rxdecoder_kGF].back(), 0.01f, 1e-6f);

        // An in-phase pair sits outside the window: D falls by 0.0173 a window down to 0.
        const std::vector<float> same = Sine(100 * r.window, 1000.0, r.rate, 0.25f);
        // The same decoder runs on without a setup, so the detector starts from 1. At 0.0173 per
        // window it needs 58 windows, which the 100 supplied here cover.
        d.Run(same, same);
        EXPECT_EQ(s->detector, 0.0f);
        // For identical channels the difference envelope is empty, so the sum dominates and fb
        // turns positive.
        EXPECT_GT(s->fb, 0.0f);
    }
}

// ---- Refusals ----

struct Buffers {
    std::vector<float> l, r, work;
    std::vector<float> out[rxdecoder_kOutputs];
    float* o[rxdecoder_kOutputs];
    // Points into l and r, and o points into out, so a copied Buffers would still refer to the
    // original's memory.
    orv_ChannelSet in;
    // The workspace is sized for 139, the longest of the three windows, so one set of buffers
    // suits every rate.
    explicit Buffers(int n)
        : l(n, 0.25f), r(n, -0.5f), work(rxdecoder_WorkspaceFloats(n, 139), 3.0f) {
        for (int k = 0; k < rxdecoder_kOutputs; ++k) {
            out[k].assign(n, 9.0f);
            o[k] = out[k].data();
        }
        in = {l.data(), r.data()};
    }
    // Covers the outputs and both inputs but not the workspace, whose contents the tests leave
    // open.
    bool Untouched() const {
        for (const auto& c : out)
            for (float v : c)
                if (v != 9.0f) return false;
        for (float v : l)
            if (v != 0.25f) return false;
        for (float v : r)
            if (v != -0.5f) return false;
        return true;
    }
};

TEST(RxdecoderRefusals, ProcessingBeforeARateIsSetIsUnsupportedAndTouchesNothing) {
    std::vector<unsigned char> block(rxdecoder_BlockSize());
    rxdecoder_State* st = nullptr;
    ASSERT_EQ(rxdecoder_Create(&st, block.data(), nullptr, nullptr), ORV_OK);
    // A gain other than 1 and the mono mode are chosen so that an early start would show: the gain
    // would change the inputs and mono would disturb the phase network's state.
    st->inputGain = 2.0f;
    st->mode = rxdecoder_kModeMono;
    Buffers b(64);
    // All buffers are present, so the missing weighting filter is the only ground for refusal, and
    // it has a status of its own.
    EXPECT_EQ(rxdecoder_Process(st, &b.in, b.o, 64, b.work.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_TRUE(b.Untouched());
    EXPECT_TRUE(AllZero(st->steering, sizeof(rxdecoder_Steering)));
    EXPECT_TRUE(AllZero(st->phase->state, sizeof(st->phase->state)));
}

TEST(RxdecoderRefusals, MissingBuffersAreRefusedAsOutOfRangeAndChangeNothing) {
    const Rate& r = kRates[2];
    Decoder d(r, rxdecoder_kModeCinema);
    // With a gain of 2, input scaled before the checks were complete would be noticed in
    // Untouched.
    d.st->inputGain = 2.0f;
    const rxdecoder_Steering before = *d.st->steering;
    enum Missing { kRecord, kInSet, kInL, kInR, kOutArray, kOutChannel, kWorkspace };
    for (int m = kRecord; m <= kWorkspace; ++m) {
        // Only the missing-channel case needs six rounds, one for each output pointer; the others
        // run once.
        for (int channel = 0; channel < (m == kOutChannel ? rxdecoder_kOutputs : 1); ++channel) {
            Buffers b(50);
            // A copy of the set, so that clearing a pointer here leaves b.in intact.
            orv_ChannelSet in = b.in;
            if (m == kInL) in.L = nullptr;
            if (m == kInR) in.R = nullptr;
            if (m == kOutChannel) b.o[channel] = nullptr;
            const int32_t status = rxdecoder_Process(
                m == kRecord ? nullptr : d.st, m == kInSet ? nullptr : &in,
                m == kOutArray ? nullptr : b.o, 50, m == kWorkspace ? nullptr : b.work.data());
            EXPECT_EQ(status, ORV_ERR_RANGE) << "case " << m << " channel " << channel;
            EXPECT_TRUE(b.Untouched()) << "case " << m;
        }
    }
    // Checked once after all cases: no refused call may have moved the phase counter, the
    // envelopes or the stage pointer.
    EXPECT_EQ(std::memcmp(&before, d.st->steering, sizeof(before)), 0);
}

TEST(RxdecoderRefusals, EmptyBlocksWriteAndAdvanceNothing) {
    const Rate& r = kRates[0];
    Decoder d(r, rxdecoder_kModeCinema);
    d.st->inputGain = 2.0f;
    std::vector<float> L, R;
    Programme(r.window + 40, 6, 0.3f, L, R);
    // The signal is one window plus 40 samples, so the decoder stops at phase 40 of the second
    // window, on its ramp, where any advance would change the record.
    d.Run(L, R, {50});  // mid-window
    const rxdecoder_Steering before = *d.st->steering;
    // A negative count is treated like 0: success without work.
    for (int32_t n : {0, -5}) {
        Buffers b(8);
        EXPECT_EQ(rxdecoder_Process(d.st, &b.in, b.o, n, b.work.data()), ORV_OK);
        // Without samples to decode a null workspace is accepted, while the same pointer is
        // refused for a block of 50.
        EXPECT_EQ(rxdecoder_Process(d.st, &b.in, b.o, n, nullptr), ORV_OK);
        EXPECT_TRUE(b.Untouched());
    }
    EXPECT_EQ(std::memcmp(&before, d.st->steering, sizeof(before)), 0);
}

TEST(RxdecoderRefusals, ProcessingAllocatesNothing) {
    const Rate& r = kRates[1];
    // Mono, because it runs the phase network on top of everything else.
    Decoder d(r, rxdecoder_kModeMono);
    Buffers b(256);
    // Started after the decoder and its buffers exist, so only the processing calls are counted.
    alloc_probe::Counter counter;
    // Four blocks of 256 are 1024 samples, eight windows of 128, so all stages, the ramp and the
    // hold are passed several times.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(rxdecoder_Process(d.st, &b.in, b.o, 256, b.work.data()), ORV_OK);
    EXPECT_EQ(counter.Allocations(), 0u);
}

}  // namespace
