// Tests of orv_lvhdx: creation requests, settings and processing of the extended bass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/design/design_bass.h"
#include "dsp/lvhdx/lvhdx.h"
#include "dsp/lvhdx_model.h"
#include "support/alloc_probe.h"
#include "support/recording_allocator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// An engine whose three blocks come from a recording allocator, set up for one rate.
class Engine {
public:
    // Rate 0 leaves the engine as created, without a rate setup, which the creation and refusal
    // tests need. Fatal gtest assertions cannot be used in a constructor, so a failed creation is
    // reported here without stopping the test.
    explicit Engine(uint32_t rate = 0) {
        EXPECT_EQ(lvhdx_CreateWithAllocator(&s, &RecordingAllocator::Fn, &alloc), ORV_OK);
        if (rate != 0) {
            EXPECT_EQ(lvhdx_SetSampleRate(s, rate), ORV_OK);
        }
        // The byte count for 4096 frames is divided by 4 to give floats. Run therefore takes
        // blocks of up to 4096 samples; a longer one would need a larger workspace.
        workspace.resize(lvhdx_WorkspaceBytes(4096) / 4 + 2);
    }
    // Processes in place: the one channel set is both input and output, so L and R hold the result
    // afterwards. The length is taken from L, so R must be at least as long. Tests that still need
    // the input copy it first.
    int32_t Run(std::vector<float>& L, std::vector<float>& R) {
        const orv_ChannelSet io{L.data(), R.data()};
        return lvhdx_Process(s, &io, static_cast<int32_t>(L.size()), workspace.data());
    }
    RecordingAllocator alloc;
    lvhdx_State* s = nullptr;
    std::vector<float> workspace;
};

// A level-varying multi-tone stereo signal: loud, quiet and silent sections, a fade and a
// loud burst, with different tones on the two channels. `peak` scales the loudest section.
void TestSignal(size_t len, float peak, uint32_t rate, std::vector<float>* L,
                std::vector<float>* R) {
    L->assign(len, 0.0f);
    R->assign(len, 0.0f);
    const double fs = rate;
    for (size_t i = 0; i < len; ++i) {
        const double t = static_cast<double>(i) / fs;
        // The envelope is constant within a run of 256 samples and repeats after 160 such runs, or
        // 40960 samples. A short signal therefore sees just the start of the pattern: the 20- and
        // 30-block signals of the tests below stay in the loud section.
        const size_t block = i / 256;
        double env;
        const size_t phase = block % 160;
        if (phase < 50) {
            env = 1.0;
        } else if (phase < 80) {
            env = 0.03;
        } else if (phase < 90) {
            env = 0.0;
        } else if (phase < 130) {
            // The fade is a staircase: it starts at 0 and rises by 1/40 per 256 samples, up to
            // 39/40 = 0.975 at phase 129.
            env = static_cast<double>(phase - 90) / 40.0;
        } else {
            // 130 % 6 is 4, so the burst section opens with two quiet blocks, then alternates
            // three loud and three quiet ones. These sudden jumps exercise the gain ramps of the
            // engine.
            env = (phase % 6 < 3) ? 1.0 : 0.15;
        }
        // The four amplitudes add up to 0.9 here and to 0.95 on the right channel. Dividing by
        // those sums below keeps the magnitude of both channels within `peak`, whatever the phases
        // of the tones.
        const double l = 0.35 * std::sin(2 * kPi * 55 * t) +
                         0.25 * std::sin(2 * kPi * 110 * t + 0.3) +
                         0.2 * std::sin(2 * kPi * 440 * t) + 0.1 * std::sin(2 * kPi * 3100 * t);
        const double r =
            0.4 * std::sin(2 * kPi * 70 * t + 1.0) + 0.2 * std::sin(2 * kPi * 180 * t) +
            0.25 * std::sin(2 * kPi * 900 * t + 0.2) + 0.1 * std::sin(2 * kPi * 5000 * t);
        (*L)[i] = static_cast<float>(peak * env * l / 0.9);
        (*R)[i] = static_cast<float>(peak * env * r / 0.95);
    }
}

// A record of the engine's three blocks, to compare whole engines byte for byte.
struct Snapshot {
    std::vector<unsigned char> state, work, buffer;
    // Copies raw bytes, pointers included. Two snapshots can therefore be equal when they come
    // from one engine at two moments, but engines with blocks at different addresses differ even
    // if they hold the same settings.
    explicit Snapshot(const lvhdx_State* s) {
        const auto* st = reinterpret_cast<const unsigned char*>(s);
        const auto* wk = reinterpret_cast<const unsigned char*>(s->work);
        const auto* bf = reinterpret_cast<const unsigned char*>(s->work->delayL);
        state.assign(st, st + sizeof(lvhdx_State));
        work.assign(wk, wk + sizeof(lvhdx_Work));
        buffer.assign(bf, bf + LVHDX_BUFFER_FLOATS * sizeof(float));
    }
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 differ, while a NaN equals a
    // NaN with the same bits. A change in a pointer or a flag shows up too.
    bool operator==(const Snapshot& o) const {
        return state == o.state && work == o.work && buffer == o.buffer;
    }
};

// Copies n samples starting at `from`. The caller keeps from + n within x, since nothing here
// checks it; loops over odd lengths cut their last block to fit.
std::vector<float> Block(const std::vector<float>& x, size_t from, size_t n) {
    return std::vector<float>(x.begin() + static_cast<long>(from),
                              x.begin() + static_cast<long>(from + n));
}

// The sizes are compared first, so memcmp does not read past the shorter vector. Bits are compared
// rather than values, so a zero with the wrong sign fails.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// ---- creation ----

TEST(LvhdxCreate, ObtainsThreeRoundedBlocksZeroFillsThemAndStartsAtDefaults) {
    RecordingAllocator alloc;  // dirty blocks, 4 bytes off the 8-byte grid
    lvhdx_State* s = nullptr;
    ASSERT_EQ(lvhdx_CreateWithAllocator(&s, &RecordingAllocator::Fn, &alloc), ORV_OK);
    ASSERT_EQ(alloc.sizes.size(), 3u);
    // Each request is 8 bytes larger than its record, which leaves room to move the start up to
    // the next multiple of 8. With a block 4 bytes off that grid the start moves by 4, and the
    // record still ends inside the block.
    EXPECT_EQ(alloc.sizes[0], sizeof(lvhdx_State) + 8);
    EXPECT_EQ(alloc.sizes[1], sizeof(lvhdx_Work) + 8);
    EXPECT_EQ(alloc.sizes[2], LVHDX_BUFFER_FLOATS * sizeof(float) + 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->work) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->work->delayL) % 8, 0u);
    // Settings at their defaults, no per-rate setup, all three flags set.
    EXPECT_EQ(s->enable, 1u);
    EXPECT_EQ(s->mode, 1u);
    EXPECT_EQ(s->inputGain, 0.5f);
    EXPECT_EQ(s->bypassGain, 0.707f);
    EXPECT_EQ(s->speakerSize, 2u);
    EXPECT_EQ(s->extendedBassLevel, 0.8f);
    EXPECT_EQ(s->bassLevel, 1.3335214f);
    EXPECT_EQ(s->dynamicsLevel, 0.3f);
    EXPECT_EQ(s->highPassOrder, 4u);
    EXPECT_EQ(s->levelTarget, 1.3f);
    EXPECT_EQ(s->peakThreshold, 0.125f);
    EXPECT_EQ(s->mixConstant, 0.35f);
    EXPECT_EQ(s->sampleRate, 0u);
    EXPECT_EQ(s->shelfCoefs, nullptr);
    EXPECT_EQ(s->lowPassSet, nullptr);
    EXPECT_EQ(s->speakerTable, nullptr);
    EXPECT_EQ(s->firstBlockDone, 0u);
    // The three flags are added up throughout these tests: 3 stands for all raised, 0 for none.
    // Raised flags make the next coefficient update do its work.
    EXPECT_EQ(s->gainsDirty + s->speakerDirty + s->sectionsDirty, 3u);
    for (float v : s->customRecord.words) EXPECT_EQ(v, 0.0f);
    // Work record reset: gains 1 and 3, factor 1, everything else zero.
    const lvhdx_Work* w = s->work;
    EXPECT_EQ(w->targetGain1, 1.0f);
    EXPECT_EQ(w->currentGain1, 3.0f);
    EXPECT_EQ(w->targetGain2, 1.0f);
    EXPECT_EQ(w->currentGain2, 3.0f);
    EXPECT_EQ(w->dynamicsFactor, 1.0f);
    EXPECT_EQ(w->smoothedGain1, 1.0f);
    EXPECT_EQ(w->smoothedGain2, 1.0f);
    EXPECT_EQ(w->smoothedInvLevel, 0.0f);
    // The allocator hands out dirty memory, so zeros here show that creation cleared the whole
    // buffer. The delay lines play their content back, and leftover bytes would be heard in the
    // first samples.
    for (int32_t i = 0; i < LVHDX_BUFFER_FLOATS; ++i) EXPECT_EQ(w->delayL[i], 0.0f);
    for (float v : w->levelRingL) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(w->blockPeak2, 0.0f);
}

TEST(LvhdxCreate, EveryRequestIsMadeAndAFailureLeavesTheOutPointer) {
    // Lets the first, second and third request fail in turn. Three sizes are recorded in each
    // case, so creation goes on asking after a failure and judges the results together.
    for (int fail = 0; fail < 3; ++fail) {
        RecordingAllocator alloc;
        alloc.failAt = fail;
        // A real object serves as a marker: the out pointer must still hold its address after the
        // failed call, so a caller keeps whatever it had before.
        lvhdx_State dummy{};
        lvhdx_State* s = &dummy;
        EXPECT_EQ(lvhdx_CreateWithAllocator(&s, &RecordingAllocator::Fn, &alloc), ORV_ERR_ALLOC);
        EXPECT_EQ(alloc.sizes.size(), 3u) << fail;
        EXPECT_EQ(s, &dummy) << fail;
    }
    RecordingAllocator alloc;
    lvhdx_State* s = nullptr;
    // Null arguments are refused with a range error before a request is made, which the empty size
    // list at the end confirms.
    EXPECT_EQ(lvhdx_CreateWithAllocator(nullptr, &RecordingAllocator::Fn, &alloc), ORV_ERR_RANGE);
    EXPECT_EQ(lvhdx_CreateWithAllocator(&s, nullptr, &alloc), ORV_ERR_RANGE);
    EXPECT_EQ(lvhdx_Create(&s, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_TRUE(alloc.sizes.empty());
}

TEST(LvhdxCreate, RecreateEqualsAFreshEngineBitForBitAndAllocatesNothing) {
    // Created without a rate, so the fresh snapshot has no rate setup. Recreating must therefore
    // also undo the sample rate and the table pointers, besides the settings and the audio
    // history.
    Engine e;
    const Snapshot fresh(e.s);
    // Drive the engine through settings, a rate, a custom record and audio.
    ASSERT_EQ(lvhdx_SetSampleRate(e.s, 44100), ORV_OK);
    // Fields written directly raise no flag. That is enough here, because the flags are still up
    // from creation and the first block will pick the new values up.
    e.s->speakerSize = 7;
    e.s->highPassOrder = 7;
    lvhdx_SetBassLevel(e.s, 0.9f);
    // Size 7 is a built-in speaker, so this custom record is written without being used. It is
    // there to show that recreation zeroes it as well.
    design_BassSpeakerTuning(210, 0.2f, 0.5f, 0.4f, 44100, e.s->customRecord.words);
    std::vector<float> L, R;
    TestSignal(256 * 20, 0.8f, 44100, &L, &R);
    for (size_t b = 0; b < 20; ++b) {
        std::vector<float> l = Block(L, b * 256, 256), r = Block(R, b * 256, 256);
        ASSERT_EQ(e.Run(l, r), ORV_OK);
    }
    const size_t requests = e.alloc.sizes.size();
    // Counting starts here, after the vectors of the audio loop are gone. The count is read before
    // the next Snapshot is built, since that one allocates.
    alloc_probe::Counter news;
    ASSERT_EQ(lvhdx_Recreate(e.s), ORV_OK);
    EXPECT_EQ(news.Allocations(), 0u);
    EXPECT_EQ(e.alloc.sizes.size(), requests);
    EXPECT_TRUE(Snapshot(e.s) == fresh);
    EXPECT_EQ(lvhdx_Recreate(nullptr), ORV_ERR_RANGE);
}

// ---- settings ----

TEST(LvhdxSettings, DerivedGainsOfTheDefaultsAndOfThe120HzSpeaker) {
    Engine e(48000);
    // Called directly so that the derived values can be read without running a block. The update
    // lowers the three flags once it is done.
    lvhdx_UpdateCoefs(e.s);
    EXPECT_EQ(e.s->gainsDirty + e.s->speakerDirty + e.s->sectionsDirty, 0u);
    // The printed figures for the defaults (100 Hz speaker).
    EXPECT_NEAR(e.s->bassWeight, -0.2751f, 5e-5f);
    EXPECT_NEAR(e.s->directWeight, 0.2069f, 5e-5f);
    EXPECT_NEAR(e.s->boostGain, 2.645f, 5e-4f);
    EXPECT_EQ(e.s->invBoostGain, 1.0f / e.s->boostGain);
    // Size 3, as the utility runs it: f divided by 1.3395635, beta 1.187, peak gain x 1.2624519.
    e.s->speakerSize = 3;
    // The size was written straight into the field, so the flags must be raised by hand; otherwise
    // the update would keep the values of the previous speaker.
    e.s->gainsDirty = e.s->speakerDirty = e.s->sectionsDirty = 1;
    lvhdx_UpdateCoefs(e.s);
    const double B = 1.3335214, F = 120;
    // With B = 1.3335214 and F = 120 this gives f = 0.5089, p = 1.5448 and V = 2.488. The bass
    // weight is then -0.35 * 1.5448 * 0.5089 * 0.707 = -0.1945 and the direct weight 0.1653.
    const double f = 1 / (1.1 * B) / 1.3395635;
    const double p = 1.1 * (6.063393e-6 * F * F - 0.005235102 * F + 1.9452411);
    const double V = 1.187 * B * (0.22138274 * B * B - 0.0067901528 * B + 1.1869731);
    EXPECT_NEAR(e.s->bassWeight, -0.35 * p * f * 0.707, 1e-6);
    EXPECT_NEAR(e.s->directWeight, (1 - 0.35 * p) * f * 0.707, 1e-6);
    EXPECT_NEAR(e.s->boostGain, V, 2e-6);
    // The peak sections carry the record's centre with a gain of B * 1.2624519: the response
    // at the record's centre frequency cos(w0) = gamma is that gain.
    const float* rec = lvhdx_GetSpeakerTable(48000)[3]->words;
    // The record holds two resonators of five words each, starting at words 16 and 21. The centre
    // is taken back from their coefficients: word 3 divided by the sum of words 0 and 2 is the
    // cosine of the centre frequency.
    for (int k = 0; k < 2; ++k) {
        const float* r = rec + 16 + 5 * k;
        const float* sec = k == 0 ? e.s->peak1 : e.s->peak2;
        const double w0 = std::acos(r[3] / (r[0] + r[2]));
        // One sample of delay at the centre frequency, as a point on the unit circle. Putting it
        // into the section's transfer function gives the gain there, which must be 1.3335214 *
        // 1.2624519 = 1.6835.
        const std::complex<double> z = std::polar(1.0, -w0);
        const double c[5] = {sec[0], sec[1], sec[2], sec[3], sec[4]};
        // The feedback coefficients are stored with the sign that adds them in the recursion, so
        // they appear subtracted in the denominator. The shelf below follows the same convention.
        const std::complex<double> h =
            (c[0] + c[1] * z + c[2] * z * z) / (1.0 - c[3] * z - c[4] * z * z);
        EXPECT_NEAR(std::abs(h), B * 1.2624519, 2e-3) << k;
    }
    // The bass shelf: gain 1 at DC, V at half the rate.
    const float* sh = e.s->bassShelf;
    // At DC one sample of delay is a factor of 1, at half the rate a factor of -1. The shelf's
    // response at both ends is therefore a plain sum or difference of its three coefficients.
    EXPECT_NEAR((sh[0] + sh[1]) / (1 - sh[2]), 1.0, 1e-5);
    EXPECT_NEAR((sh[0] - sh[1]) / (1 + sh[2]), V, 1e-4);
}

TEST(LvhdxSettings, BoostFactorChangesAtItsSpeakerFrequencies) {
    // V = beta(F) * B * q(B): beta steps at 60, 100, 200, 300, 400 and 500 Hz, F inclusive.
    Engine e(48000);
    // Size 11 selects the custom record, which lets the test place the frequency exactly on and
    // just above each step.
    e.s->speakerSize = 11;
    const double B = e.s->bassLevel;
    const double q = 0.22138274 * B * B - 0.0067901528 * B + 1.1869731;
    const struct {
        float hz;
        double beta;
    } rows[] = {{60, 1.377},   {61, 1.262}, {100, 1.262},  {101, 1.187}, {200, 1.187},
                {201, 1.04},   {300, 1.04}, {301, 0.972},  {400, 0.972}, {401, 0.9826},
                {500, 0.9826}, {501, 1.07}, {600.7f, 1.07}};
    for (const auto& r : rows) {
        // Just the frequency word is written; the gain formula needs nothing else from the record.
        // B * q is about 2.0958, so 60 Hz gives 1.377 * 2.0958 = 2.886, and 61 Hz, past the step,
        // gives 2.645.
        e.s->customRecord.words[DESIGN_TUNING_SPEAKER_HZ] = r.hz;
        // The previous pass lowered the flag, so without this line the rows after the first would
        // read the first row's gain again.
        e.s->gainsDirty = 1;
        lvhdx_UpdateCoefs(e.s);
        EXPECT_NEAR(e.s->boostGain, r.beta * B * q, 3e-6) << r.hz;
    }
}

TEST(LvhdxSettings, ResetReturnsTheWorkRecordToItsStartingValues) {
    Engine e(48000);
    // Taken after the rate setup and before the first block, while the work record still has its
    // creation values, with zeros in the shelf section and the section parameters.
    const Snapshot fresh(e.s);
    std::vector<float> L, R;
    TestSignal(256 * 30, 1.0f, 48000, &L, &R);
    for (size_t k = 0; k < 30; ++k) {
        std::vector<float> l = Block(L, k * 256, 256), r = Block(R, k * 256, 256);
        ASSERT_EQ(e.Run(l, r), ORV_OK);
    }
    lvhdx_Work* w = e.s->work;
    const std::vector<float> shelf(w->shelfSection, w->shelfSection + 3);
    // Reads eight consecutive floats from the start of peak1Params, saved before the reset so that
    // they can be compared afterwards.
    const std::vector<float> params(w->peak1Params, w->peak1Params + 8);
    lvhdx_Reset(e.s);
    // The shelf section and the section parameters stay; everything else is as created.
    EXPECT_EQ(std::vector<float>(w->shelfSection, w->shelfSection + 3), shelf);
    EXPECT_EQ(std::vector<float>(w->peak1Params, w->peak1Params + 8), params);
    // These words were still zero in the fresh snapshot. Zeroing them by hand lets the rest of the
    // work record be compared in one go. The state record is left out, since processing has loaded
    // coefficients into it.
    std::memset(w->shelfSection, 0, sizeof w->shelfSection);
    std::memset(w->peak1Params, 0, sizeof(float) * 8);
    const Snapshot now(e.s);
    EXPECT_EQ(now.work, fresh.work);
    EXPECT_EQ(now.buffer, fresh.buffer);
}

TEST(LvhdxSettings, BassLevelAndControlsFollowTheirOrderAndRanges) {
    Engine e;
    lvhdx_State* s = e.s;
    // The argument runs from 0 to 1 and is stored as 1 plus its value, so 0 becomes 1.0, 1 becomes
    // 2.0, and the stored default of 1.3335214 stands for 0.3335214.
    EXPECT_EQ(lvhdx_SetBassLevel(s, 0.0f), ORV_OK);
    EXPECT_EQ(s->bassLevel, 1.0f);
    EXPECT_EQ(lvhdx_SetBassLevel(s, 1.0f), ORV_OK);
    EXPECT_EQ(s->bassLevel, 2.0f);
    // NaN needs its own row: comparisons with it are false, so a check that merely looks for
    // values below 0 or above 1 would let it through.
    for (float bad : {-0.01f, 1.01f, NAN, INFINITY}) {
        // Cleared before each call so that a refused level that still raised a flag would be
        // noticed.
        s->gainsDirty = s->sectionsDirty = 0;
        EXPECT_EQ(lvhdx_SetBassLevel(s, bad), ORV_ERR_RANGE) << bad;
        EXPECT_EQ(s->bassLevel, 2.0f);
        EXPECT_EQ(s->gainsDirty + s->sectionsDirty, 0u);
    }
    // The values checked below differ from the defaults, for example 0.25 against 0.5 for the
    // input gain and 6 against 4 for the order. A field that was stored can thus be told from one
    // that was not.
    const lvhdx_Controls good{0, 0.25f, 0.5f, 0, 5, 0.5f, 0.7f, 6};
    // Mode 2 fails after the enable field is stored.
    lvhdx_SetDefaults(s);
    lvhdx_Controls c = good;
    c.mode = 2;
    EXPECT_EQ(lvhdx_SetControls(s, &c), ORV_ERR_RANGE);
    EXPECT_EQ(s->enable, 0u);
    EXPECT_EQ(s->mode, 1u);
    EXPECT_EQ(s->inputGain, 0.5f);
    // Bass level 1.5 fails after enable, mode, gains, size and the three flags.
    lvhdx_SetDefaults(s);
    // Lowered after the defaults are set, so the sum of 3 below can come only from the refused
    // call itself. A caller must expect such a call to leave a partly applied set of controls.
    s->gainsDirty = s->speakerDirty = s->sectionsDirty = 0;
    c = good;
    c.bassLevel = 1.5f;
    EXPECT_EQ(lvhdx_SetControls(s, &c), ORV_ERR_RANGE);
    EXPECT_EQ(s->mode, 0u);
    EXPECT_EQ(s->inputGain, 0.25f);
    EXPECT_EQ(s->bypassGain, 0.5f);
    EXPECT_EQ(s->speakerSize, 5u);
    EXPECT_EQ(s->gainsDirty + s->speakerDirty + s->sectionsDirty, 3u);
    EXPECT_EQ(s->bassLevel, 1.3335214f);
    EXPECT_EQ(s->dynamicsLevel, 0.3f);
    // Enable 7 is ignored and the rest applies.
    lvhdx_SetDefaults(s);
    c = good;
    c.enable = 7;
    EXPECT_EQ(lvhdx_SetControls(s, &c), ORV_OK);
    EXPECT_EQ(s->enable, 1u);
    EXPECT_EQ(s->bassLevel, 1.5f);
    EXPECT_EQ(s->dynamicsLevel, 0.7f);
    EXPECT_EQ(s->highPassOrder, 6u);
    lvhdx_Controls back{};
    lvhdx_GetControls(s, &back);
    EXPECT_EQ(back.speakerSize, 5u);
    // Reading back undoes the offset: the stored 1.5 is returned as 0.5, the value that was passed
    // in.
    EXPECT_EQ(back.bassLevel, 0.5f);
    // Each field's refusal, NaN included, stops at that field.
    struct Bad {
        // One way to break a good set of controls. The lambdas capture nothing, so they convert to
        // plain function pointers.
        const char* what;
        void (*spoil)(lvhdx_Controls*);
    };
    const Bad bads[] = {
        {"input gain NaN", [](lvhdx_Controls* x) { x->inputGain = NAN; }},
        {"input gain 1.01", [](lvhdx_Controls* x) { x->inputGain = 1.01f; }},
        {"bypass gain -0.1", [](lvhdx_Controls* x) { x->bypassGain = -0.1f; }},
        {"bypass gain NaN", [](lvhdx_Controls* x) { x->bypassGain = NAN; }},
        {"speaker size 12", [](lvhdx_Controls* x) { x->speakerSize = 12; }},
        {"dynamics NaN", [](lvhdx_Controls* x) { x->dynamicsLevel = NAN; }},
        {"dynamics 1.5", [](lvhdx_Controls* x) { x->dynamicsLevel = 1.5f; }},
        {"order 0", [](lvhdx_Controls* x) { x->highPassOrder = 0; }},
        {"order 9", [](lvhdx_Controls* x) { x->highPassOrder = 9; }},
    };
    for (const Bad& b : bads) {
        lvhdx_SetDefaults(s);
        c = good;
        b.spoil(&c);
        EXPECT_EQ(lvhdx_SetControls(s, &c), ORV_ERR_RANGE) << b.what;
        // The order is stored last. It stays at 4 instead of becoming 6 in each row, which shows
        // that storing stopped at or before the bad field.
        EXPECT_EQ(s->highPassOrder, 4u) << b.what;
    }
    EXPECT_EQ(lvhdx_SetControls(s, nullptr), ORV_ERR_RANGE);
}

TEST(LvhdxSettings, SpeakerFrequencyVersionsAndRateSetups) {
    Engine e;
    lvhdx_State* s = e.s;
    const int32_t hz[11] = {40, 60, 100, 120, 150, 200, 250, 300, 400, 500, 600};
    // The size is an index into the eleven built-in frequencies; 11 selects the custom record and
    // 12 is outside the range and gives 0.
    for (uint32_t k = 0; k < 11; ++k) {
        s->speakerSize = k;
        EXPECT_EQ(lvhdx_GetSpeakerFreq(s), hz[k]);
    }
    s->speakerSize = 11;
    const struct {
        float word;
        int32_t hz;
    } custom[] = {{99.9f, 99}, {600.0f, 600}, {NAN, 0}, {1e20f, INT32_MAX}, {-1e20f, INT32_MIN}};
    // The custom frequency is cut towards zero, so 99.9 gives 99. NaN gives 0 and values too large
    // for an integer stop at its limits; a bare cast of those would be undefined behaviour in C++.
    for (const auto& c : custom) {
        s->customRecord.words[DESIGN_TUNING_SPEAKER_HZ] = c.word;
        EXPECT_EQ(lvhdx_GetSpeakerFreq(s), c.hz) << c.word;
    }
    s->speakerSize = 12;
    EXPECT_EQ(lvhdx_GetSpeakerFreq(s), 0);

    const uint32_t lib[4] = {2, 0, 2, 0}, tech[4] = {2, 0, 7, 0};
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lvhdx_GetVersion(i), lib[i]);
        EXPECT_EQ(lvhdx_GetTechVersion(i), tech[i]);
    }
    // Indices outside 0 to 3 give 0 instead of reading past the four version numbers.
    for (int32_t i : {-1, 4, 1000}) {
        EXPECT_EQ(lvhdx_GetVersion(i), 0u);
        EXPECT_EQ(lvhdx_GetTechVersion(i), 0u);
    }

    // Each setup writes its four fields; the constants are the printed bit patterns.
    const struct {
        uint32_t rate;
        int32_t (*setup)(lvhdx_State*);
        uint32_t bits[4];
    } rates[] = {
        {48000, lvhdx_SetSampleRate48k, {0x3EB8AA0D, 0x3F8000B4, 0xBF4B2E2E, 0x3F59E517}},
        {44100, lvhdx_SetSampleRate44k, {0x3EB03225, 0x3F7FFC92, 0xBF411502, 0x3F54B47B}},
        {32000, lvhdx_SetSampleRate32k, {0x3EACF915, 0x3F847B8E, 0xBF51ADEB, 0x3F5AA508}},
    };
    for (const auto& r : rates) {
        s->speakerSize = 2;
        // Lowered first so that the sum of 0 further down shows that a rate setup raises no flag
        // of its own.
        s->gainsDirty = s->speakerDirty = s->sectionsDirty = 0;
        EXPECT_EQ(r.setup(s), ORV_OK);
        EXPECT_EQ(s->sampleRate, r.rate);
        // The constants are compared through their bit patterns, so no rounding of a printed
        // decimal comes into play.
        EXPECT_EQ(s->rateConstant, lvhdx_model::Bits(r.bits[0]));
        for (int k = 0; k < 3; ++k) EXPECT_EQ(s->shelfCoefs[k], lvhdx_model::Bits(r.bits[k + 1]));
        EXPECT_EQ(s->speakerTable, lvhdx_GetSpeakerTable(r.rate));
        EXPECT_EQ(s->gainsDirty + s->speakerDirty + s->sectionsDirty, 0u);
    }
    const Snapshot before(s);
    // 44101 shows that a rate close to a supported one is refused and not replaced by its
    // neighbour. A refusal leaves the previous setup in place, as the snapshot confirms.
    for (uint32_t bad : {0u, 22050u, 96000u, 44101u}) {
        EXPECT_EQ(lvhdx_SetSampleRate(s, bad), ORV_ERR_UNSUPPORTED) << bad;
        EXPECT_EQ(lvhdx_GetSpeakerTable(bad), nullptr);
    }
    EXPECT_TRUE(Snapshot(s) == before);
}

// ---- tables ----

TEST(LvhdxTables, BuiltInSpeakerRecordsAreTheDesignAtTheDefaultControls) {
    const uint32_t hz[11] = {40, 60, 100, 120, 150, 200, 250, 300, 400, 500, 600};
    for (uint32_t rate : {48000u, 44100u, 32000u}) {
        const design_BassTuning* const* table = lvhdx_GetSpeakerTable(rate);
        ASSERT_NE(table, nullptr);
        for (int i = 0; i < 11; ++i) {
            float expect[33];
            ASSERT_EQ(design_BassSpeakerTuning(hz[i], 0.3335214f, 0.5f, 0.8f, rate, expect),
                      ORV_OK);
            const float* w = table[i]->words;
            // The first 29 words must match the design to the bit. The last four carry the
            // controls the record was made for: the frequency, the stored bass level and the two
            // values 0.5 and 0.8 passed to the design.
            EXPECT_EQ(std::memcmp(w, expect, 29 * sizeof(float)), 0) << rate << " " << hz[i];
            EXPECT_EQ(w[29], static_cast<float>(hz[i]));
            EXPECT_EQ(w[30], 1.3335215f);
            EXPECT_EQ(w[31], 0.5f);
            EXPECT_EQ(w[32], 0.8f);
        }
    }
    // The printed rows at 44100 Hz, six significant digits.
    const struct {
        int index;
        double words[9];  // 0-2, 8-10, 26-28
    } rows[] = {
        {0,
         {0.00416927, 0.00416927, 0.991662, 0.998932, -0.998932, 0.997865, 2.87983, -2.87344,
          0.993608}},
        {2,
         {0.0104558, 0.0104558, 0.979088, 0.997265, -0.997265, 0.994529, 2.63142, -2.6151,
          0.983676}},
        {10,
         {0.0598834, 0.0598834, 0.880233, 0.980383, -0.980383, 0.960766, 2.17203, -2.05866,
          0.886626}},
    };
    // Maps the nine printed columns to their places in the record, as the rows list only words 0
    // to 2, 8 to 10 and 26 to 28.
    const int at[9] = {0, 1, 2, 8, 9, 10, 26, 27, 28};
    for (const auto& r : rows) {
        const float* w = lvhdx_GetSpeakerTable(44100)[r.index]->words;
        for (int k = 0; k < 9; ++k) {
            const double printed = r.words[k];
            // The value of one step in the sixth significant digit. For 0.00416927 the logarithm
            // rounds down to -3, so the step is 1e-8 and half of it, 5e-9, is allowed. The small
            // relative term covers float rounding.
            const double unit = std::pow(10.0, std::floor(std::log10(std::fabs(printed))) - 5);
            EXPECT_NEAR(w[at[k]], printed, 0.5 * unit + 1e-6 * std::fabs(printed))
                << r.index << " word " << at[k];
        }
    }
}

TEST(LvhdxTables, ComfortTableAndHistoryDecay) {
    const float* c = lvhdx_GetComfortTable();
    const float head[8] = {1.58764e-7f, 1.36084e-7f, 1.42063e-7f, 1.69486e-7f,
                           1.83095e-7f, 1.7196e-7f,  1.54641e-7f, 1.46187e-7f};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(c[i], head[i]) << i;
    float lo = c[0], hi = c[0], sum = 0.0f, sumSq = 0.0f;
    for (int i = 0; i < 256; ++i) {
        lo = std::min(lo, c[i]);
        hi = std::max(hi, c[i]);
        sum += c[i];
        sumSq += c[i] * c[i];
    }
    // The tolerances are half a step of the last printed digit: a minimum printed with four
    // decimals may be off by 0.00005 of its unit, the mean with two decimals by 0.005.
    EXPECT_NEAR(lo, -1.6804e-7f, 0.00005e-7f);
    EXPECT_NEAR(hi, 2.9114e-7f, 0.00005e-7f);
    EXPECT_NEAR(sum / 256.0f, 4.59e-8f, 0.005e-8f);
    EXPECT_NEAR(std::sqrt(sumSq / 256.0f), 1.096e-7f, 0.0005e-7f);
    // A smooth sequence: neighbours differ far less than the range.
    float step = 0.0f;
    for (int i = 1; i < 256; ++i) step = std::max(step, std::fabs(c[i] - c[i - 1]));
    EXPECT_LT(step, 0.5f * (hi - lo));

    const float* d = lvhdx_GetHistoryDecay();
    EXPECT_EQ(d[0], 1.0f);
    EXPECT_EQ(d[1], 1.00002f);
    EXPECT_EQ(d[2], 1.00002f * 1.00002f);
    // The grouping matters, as float products round after each step: every entry is the factor
    // times the entry before it. The last one is about 1.0060, checked with a tolerance because
    // the rounding adds up over 299 steps.
    EXPECT_EQ(d[3], 1.00002f * (1.00002f * 1.00002f));
    EXPECT_NEAR(d[299], std::pow(1.00002, 299), 1e-5);
}

// ---- adaptive state ----

TEST(LvhdxAdaptiveState, BlobCarriesEightOfEveryTenHistoryEntriesAndTheGains) {
    Engine e;
    lvhdx_Work* w = e.s->work;
    // The value names its own index, so a word that lands in the wrong place of the blob can be
    // recognised.
    for (int i = 0; i < 300; ++i) w->history[i] = 1000.0f + static_cast<float>(i);
    w->targetGain2 = 2.5f;
    w->currentGain2 = 2.25f;
    w->targetGain1 = 1.5f;
    w->currentGain1 = 1.25f;
    w->smoothedInvLevel = 0.125f;
    w->smoothedGain1 = 0.75f;
    w->smoothedGain2 = 0.5f;
    // The fill marks words that are not written. The blob is 308 words, and 308 * 4 = 1232 is the
    // size in bytes passed to the calls below.
    std::vector<uint32_t> blob(308, 0xFFFFFFFFu);
    EXPECT_EQ(lvhdx_GetAdaptiveState(e.s, blob.data(), 1232), ORV_OK);
    for (int r = 0; r < 30; ++r) {
        for (int k = 0; k < 10; ++k) {
            const int word = 10 * r + k;
            float v;
            std::memcpy(&v, &blob[word], 4);
            // Of ten words the first eight are written and the last two left alone. Word 17 has k
            // = 7 and holds 1017, while words 18 and 19 keep the fill.
            if (k < 8) {
                EXPECT_EQ(v, 1000.0f + static_cast<float>(word)) << word;
            } else {
                EXPECT_EQ(blob[word], 0xFFFFFFFFu) << word;
            }
        }
    }
    // The second stage comes before the first in the blob, and target before current. The order
    // must stay as it is, or saved states would load their gains into the wrong fields.
    const float tail[7] = {2.5f, 2.25f, 1.5f, 1.25f, 0.125f, 0.75f, 0.5f};
    for (int k = 0; k < 7; ++k) {
        float v;
        std::memcpy(&v, &blob[300 + k], 4);
        EXPECT_EQ(v, tail[k]) << 300 + k;
    }
    EXPECT_EQ(blob[307], 0xFFFFFFFFu);

    // Set into a fresh engine: the same words go back, the holes keep the engine's own values,
    // nothing else changes but the first-block flag.
    Engine f;
    // A value the blob does not contain, so entries the call leaves alone still read -1
    // afterwards.
    for (int i = 0; i < 300; ++i) f.s->work->history[i] = -1.0f;
    for (auto& v : blob) {
        if (v == 0xFFFFFFFFu) v = 0x7FC00000u;  // NaN in the holes is never read
    }
    const Snapshot before(f.s);
    EXPECT_EQ(lvhdx_SetAdaptiveState(f.s, blob.data(), 1232), ORV_OK);
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(f.s->work->history[i], i % 10 < 8 ? 1000.0f + static_cast<float>(i) : -1.0f) << i;
    }
    EXPECT_EQ(f.s->work->targetGain2, 2.5f);
    EXPECT_EQ(f.s->work->currentGain1, 1.25f);
    EXPECT_EQ(f.s->work->smoothedGain2, 0.5f);
    EXPECT_EQ(f.s->firstBlockDone, 1u);
    // The flag is the one expected change in the state record. Lowering it by hand lets the rest
    // be compared byte for byte.
    f.s->firstBlockDone = 0;
    Snapshot after(f.s);
    EXPECT_EQ(after.state, before.state);

    // Refusals write nothing.
    std::vector<uint32_t> probe(308, 0xABABABABu);
    // One byte less than the full size is refused, and the probe's fill shows that no partial blob
    // was written.
    EXPECT_EQ(lvhdx_GetAdaptiveState(e.s, probe.data(), 1231), ORV_ERR_RANGE);
    EXPECT_EQ(lvhdx_GetAdaptiveState(e.s, nullptr, 1232), ORV_ERR_RANGE);
    for (uint32_t v : probe) EXPECT_EQ(v, 0xABABABABu);
    const Snapshot kept(f.s);
    EXPECT_EQ(lvhdx_SetAdaptiveState(f.s, blob.data(), 1231), ORV_ERR_RANGE);
    EXPECT_EQ(lvhdx_SetAdaptiveState(f.s, nullptr, 1232), ORV_ERR_RANGE);
    // Word 0 is the first history entry and 297 the last one carried; 301 and 306 are gains. A bad
    // value in word 306, the last one read, still leaves the engine unchanged, so the whole blob
    // must be checked before the first store.
    for (int word : {0, 297, 301, 306}) {
        std::vector<uint32_t> poisoned = blob;
        poisoned[static_cast<size_t>(word)] =
            word % 2 == 0 ? 0x7FC00000u : 0x7F800000u;  // NaN, inf
        EXPECT_EQ(lvhdx_SetAdaptiveState(f.s, poisoned.data(), 1232), ORV_ERR_RANGE) << word;
    }
    EXPECT_TRUE(Snapshot(f.s) == kept);
}

TEST(LvhdxAdaptiveState, AStateSetBeforeTheFirstBlockSurvivesIt) {
    Engine e(48000);
    // Zeros for the history and the smoothed level are accepted as finite values; the gains are
    // filled in below through their index constants.
    std::vector<float> blob(308, 0.0f);
    blob[LVHDX_AS_TARGET_GAIN1] = 1.25f;  // a target below the first block's seed of 2.5
    blob[LVHDX_AS_CURRENT_GAIN1] = 1.25f;
    blob[LVHDX_AS_TARGET_GAIN2] = 1.0f;
    blob[LVHDX_AS_CURRENT_GAIN2] = 1.0f;
    blob[LVHDX_AS_SMOOTHED_GAIN1] = blob[LVHDX_AS_SMOOTHED_GAIN2] = 1.0f;
    // Setting a state also marks the first block as done. Without that mark, the next block would
    // replace the target with its seed of 2.5 and the check at the end would fail.
    ASSERT_EQ(lvhdx_SetAdaptiveState(e.s, blob.data(), 1232), ORV_OK);
    std::vector<float> L, R;
    TestSignal(256, 0.5f, 48000, &L, &R);
    ASSERT_EQ(e.Run(L, R), ORV_OK);
    EXPECT_LT(e.s->work->targetGain1, 1.3f);  // moved by the block's rules, not reseeded
}

// ---- block processing ----

TEST(LvhdxProcess, RefusesBadArgumentsAndAnEngineWithoutSetupTouchingNothing) {
    Engine e;
    std::vector<float> L(64, 0.25f), R(64, -0.25f);
    const std::vector<float> L0 = L, R0 = R;
    const orv_ChannelSet io{L.data(), R.data()};
    const orv_ChannelSet noL{nullptr, R.data()};
    const Snapshot before(e.s);
    EXPECT_EQ(lvhdx_Process(e.s, &io, 64, e.workspace.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(lvhdx_ProcessCore(e.s, &io, &io, e.workspace.data(), 64), ORV_ERR_UNSUPPORTED);
    // The disabled path needs a rate setup too: it is refused in the same way as the enabled one.
    e.s->enable = 0;
    EXPECT_EQ(lvhdx_Process(e.s, &io, 64, e.workspace.data()), ORV_ERR_UNSUPPORTED);
    e.s->enable = 1;
    EXPECT_EQ(lvhdx_Process(nullptr, &io, 64, e.workspace.data()), ORV_ERR_RANGE);
    EXPECT_EQ(lvhdx_Process(e.s, nullptr, 64, e.workspace.data()), ORV_ERR_RANGE);
    EXPECT_EQ(lvhdx_Process(e.s, &noL, 64, e.workspace.data()), ORV_ERR_RANGE);
    EXPECT_EQ(lvhdx_Process(e.s, &io, 64, nullptr), ORV_ERR_RANGE);
    ASSERT_EQ(lvhdx_SetSampleRate(e.s, 32000), ORV_OK);
    const Snapshot ready(e.s);
    // A length of zero or less is accepted and does nothing, unlike a null pointer, which is an
    // error.
    for (int32_t n : {0, -1, -256}) {
        EXPECT_EQ(lvhdx_Process(e.s, &io, n, e.workspace.data()), ORV_OK);
    }
    EXPECT_TRUE(Snapshot(e.s) == ready);
    // Custom speaker selected while the custom record cannot be loaded (never written: all
    // zero, a zero denominator): refused before anything is touched.
    e.s->speakerSize = 11;
    EXPECT_FALSE(lvhdx_IsReady(e.s));
    EXPECT_EQ(lvhdx_Process(e.s, &io, 64, e.workspace.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_TRUE(SameBits(L, L0));
    EXPECT_TRUE(SameBits(R, R0));
    // Undoes the speaker choice and the four fields the rate setup wrote. That the whole engine
    // then equals the first snapshot shows that neither the refused calls nor the setup changed
    // anything else.
    e.s->speakerSize = 2;
    e.s->sampleRate = 0;
    e.s->shelfCoefs = nullptr;
    e.s->speakerTable = nullptr;
    e.s->rateConstant = 0.0f;
    EXPECT_TRUE(Snapshot(e.s) == before);
}

TEST(LvhdxProcess, AnInvalidCustomRecordIsNeverLoadedAndTheLastValidOneStays) {
    // Both engines start from the same valid record. Engine a keeps it while b's copy is damaged
    // twice, so equal output means that b went on with the coefficients it had loaded earlier.
    Engine a(48000), b(48000);
    for (Engine* e : {&a, &b}) {
        e->s->speakerSize = 11;
        design_BassSpeakerTuning(180, 0.4f, 0.6f, 0.3f, 48000, e->s->customRecord.words);
    }
    std::vector<float> L, R;
    TestSignal(256 * 12, 0.7f, 48000, &L, &R);
    for (size_t k = 0; k < 12; ++k) {
        if (k == 4) {
            // b's owner writes a broken record: a NaN word, then a zero denominator.
            b.s->customRecord.words[3] = NAN;
            b.s->speakerDirty = b.s->gainsDirty = b.s->sectionsDirty = 1;
        }
        if (k == 8) {
            design_BassSpeakerTuning(180, 0.4f, 0.6f, 0.3f, 48000, b.s->customRecord.words);
            // The two words whose sum is a resonator's denominator. The rest of the record is
            // written anew and valid, so this zero sum alone has to cause the rejection.
            b.s->customRecord.words[16] = 0.0f;
            b.s->customRecord.words[18] = 0.0f;
            b.s->speakerDirty = b.s->gainsDirty = b.s->sectionsDirty = 1;
        }
        std::vector<float> la = Block(L, k * 256, 256), ra = Block(R, k * 256, 256);
        std::vector<float> lb = la, rb = ra;
        ASSERT_EQ(a.Run(la, ra), ORV_OK);
        ASSERT_EQ(b.Run(lb, rb), ORV_OK);
        EXPECT_TRUE(SameBits(la, lb) && SameBits(ra, rb)) << k;
    }
    // The level comes from the fourth argument of the design call, by way of the record that was
    // loaded before the damage.
    EXPECT_EQ(b.s->extendedBassLevel, 0.3f);
    // Once loaded, the custom record's level stays when a built-in speaker follows.
    b.s->speakerSize = 4;
    b.s->speakerDirty = 1;
    lvhdx_UpdateCoefs(b.s);
    EXPECT_EQ(b.s->extendedBassLevel, 0.3f);
    EXPECT_EQ(b.s->lowPassSet, lvhdx_GetSpeakerTable(48000)[4]->words);
}

TEST(LvhdxProcess, ATemporalGainOfZeroGivesIdentityResonators) {
    Engine e(44100);
    e.s->speakerSize = 11;
    design_BassSpeakerTuning(150, 0.0f, 0.5f, 0.8f, 44100, e.s->customRecord.words);
    lvhdx_UpdateCoefs(e.s);
    // A level above 1 would normally boost at the resonators, so the identity sections below must
    // come from the record's gain of zero.
    ASSERT_GT(e.s->bassLevel, 1.0f);
    // The first coefficient passes the sample on and the others add nothing, so the output equals
    // the input. The memcmp also demands positive zeros.
    const float identity[5] = {1, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(e.s->peak1, identity, sizeof identity), 0);
    EXPECT_EQ(std::memcmp(e.s->peak2, identity, sizeof identity), 0);
    // A built-in record keeps its boost.
    e.s->speakerSize = 4;
    e.s->speakerDirty = e.s->sectionsDirty = 1;
    lvhdx_UpdateCoefs(e.s);
    EXPECT_NE(std::memcmp(e.s->peak1, identity, sizeof identity), 0);
}

// One route through the engine, chosen by the enable flag and the mode. The delay test and the
// guard test run over the same three routes.
struct PathCase {
    const char* what;
    uint32_t enable;
    uint32_t mode;
};
const PathCase kPaths[] = {{"stereo", 1, 1}, {"mono", 1, 0}, {"disabled", 0, 1}};

TEST(LvhdxProcess, EveryPathDelaysByFortySamplesForAnyBlockLength) {
    // Two engines on the same signal, one with an impulse added at sample 300: the outputs
    // agree up to sample 339 and part at 340. A fresh engine's first 40 outputs are zero.
    for (const PathCase& p : kPaths) {
        // The lengths lie around the delay of 40: far longer, shorter, equal and one more. Short
        // blocks make the delay line carry samples over several calls.
        for (int32_t n : {256, 17, 7, 40, 41}) {
            Engine a(48000), b(48000);
            for (Engine* e : {&a, &b}) {
                e->s->enable = p.enable;
                e->s->mode = p.mode;
            }
            std::vector<float> L, R;
            TestSignal(1024, 0.8f, 48000, &L, &R);
            std::vector<float> outA, outB;
            for (size_t at = 0; at < L.size(); at += static_cast<size_t>(n)) {
                // The last block is cut to what is left. With n = 17, sixty blocks cover 1020
                // samples and the last one has 4.
                const size_t len = std::min(static_cast<size_t>(n), L.size() - at);
                std::vector<float> la = Block(L, at, len), ra = Block(R, at, len);
                std::vector<float> lb = la, rb = ra;
                for (size_t i = 0; i < len; ++i) {
                    // The position is counted over the whole signal, so the impulse falls on the
                    // same sample for each block length. It is added to the left channel, the one
                    // collected for the comparison.
                    if (at + i == 300) lb[i] += 0.25f;
                }
                ASSERT_EQ(a.Run(la, ra), ORV_OK);
                ASSERT_EQ(b.Run(lb, rb), ORV_OK);
                outA.insert(outA.end(), la.begin(), la.end());
                outB.insert(outB.end(), lb.begin(), lb.end());
            }
            for (size_t i = 0; i < 40; ++i)
                ASSERT_EQ(outA[i], 0.0f) << p.what << " n " << n << " i " << i;
            // The first left input sample is not zero, as the 110 Hz tone starts at a phase of
            // 0.3: 0.8 * 0.25 * sin(0.3) / 0.9 is about 0.066. It must therefore be heard at
            // output 40.
            EXPECT_NE(outA[40], 0.0f) << p.what << " n " << n;
            for (size_t i = 0; i < 340; ++i)
                ASSERT_EQ(outA[i], outB[i]) << p.what << " n " << n << " i " << i;
            EXPECT_NE(outA[340], outB[340]) << p.what << " n " << n;
        }
    }
}

TEST(LvhdxProcess, DisabledPathIsTheDelayTimesTheBypassGainAndLeavesTheAnalysisAlone) {
    Engine e(44100);
    e.s->enable = 0;
    e.s->bypassGain = 0.5f;
    std::vector<float> L, R;
    // 680 samples are exactly 40 blocks of 17, so the loop needs no shorter last block.
    TestSignal(17 * 40, 0.9f, 44100, &L, &R);
    const Snapshot before(e.s);
    std::vector<float> outL, outR;
    for (size_t at = 0; at < L.size(); at += 17) {
        std::vector<float> l = Block(L, at, 17), r = Block(R, at, 17);
        ASSERT_EQ(e.Run(l, r), ORV_OK);
        outL.insert(outL.end(), l.begin(), l.end());
        outR.insert(outR.end(), r.begin(), r.end());
    }
    for (size_t i = 0; i < L.size(); ++i) {
        // Scaling by 0.5 is exact in float here, so the comparison needs no tolerance. The first
        // 40 outputs come from the cleared delay line.
        EXPECT_EQ(outL[i], i < 40 ? 0.0f : L[i - 40] * 0.5f) << i;
        EXPECT_EQ(outR[i], i < 40 ? 0.0f : R[i - 40] * 0.5f) << i;
    }
    // Only the delay lines moved; flags stay set, no coefficient update ran.
    Snapshot after(e.s);
    EXPECT_EQ(after.state, before.state);
    EXPECT_EQ(after.work, before.work);
    EXPECT_EQ(e.s->gainsDirty + e.s->speakerDirty + e.s->sectionsDirty, 3u);
}

TEST(LvhdxProcess, SilenceGivesExactSilenceWhileTheAnalysisRunsOnTheComfortSignal) {
    for (uint32_t mode : {1u, 0u}) {
        Engine e(48000);
        e.s->mode = mode;
        const Snapshot before(e.s);
        for (int k = 0; k < 5; ++k) {
            // The right channel is filled with negative zeros and one positive zero. Both count as
            // silence, which a comparison of bits would miss.
            std::vector<float> l(256, 0.0f), r(256, -0.0f);
            r[3] = 0.0f;
            ASSERT_EQ(e.Run(l, r), ORV_OK);
            for (size_t i = 0; i < 256; ++i) {
                ASSERT_EQ(l[i], 0.0f);
                ASSERT_EQ(r[i], 0.0f);
            }
        }
        // The output is silent, but the engine's records have moved on, because the analysis ran
        // on the comfort signal in place of the input.
        EXPECT_FALSE(Snapshot(e.s) == before);
        EXPECT_NE(e.s->work->levelRingL[0], 0.0f);  // the comfort signal's peak
        EXPECT_NE(e.s->work->lowPassStateL[0], 0.0f);
        // One NaN makes a block non-silent: it is processed, not replaced.
        std::vector<float> l(256, 0.0f), r(256, 0.0f);
        l[10] = NAN;
        ASSERT_EQ(e.Run(l, r), ORV_OK);
        // The test `v != 0.0f` is true for NaN as well. It shows that the block was not
        // overwritten with zeros and says nothing about the values themselves.
        EXPECT_TRUE(std::any_of(l.begin(), l.end(), [](float v) { return v != 0.0f; }));
    }
}

// Bit equality holds when sums over both channels do not depend on which comes first. Floats give
// a + b and b + a the same result, but regrouping a longer sum may round differently, so a change
// to such a sum can break this test.
TEST(LvhdxProcess, SwappingTheChannelsSwapsTheOutputsBitForBit) {
    for (uint32_t mode : {1u, 0u}) {
        Engine a(44100), b(44100);
        a.s->mode = b.s->mode = mode;
        std::vector<float> L, R;
        TestSignal(256 * 30, 1.0f, 44100, &L, &R);
        for (size_t k = 0; k < 30; ++k) {
            std::vector<float> la = Block(L, k * 256, 256), ra = Block(R, k * 256, 256);
            // Engine b gets the channels crossed, and its outputs are compared crossed again
            // further down.
            std::vector<float> lb = ra, rb = la;
            ASSERT_EQ(a.Run(la, ra), ORV_OK);
            ASSERT_EQ(b.Run(lb, rb), ORV_OK);
            ASSERT_TRUE(SameBits(la, rb) && SameBits(ra, lb)) << "mode " << mode << " block " << k;
        }
    }
}

TEST(LvhdxProcess, MonoPathWithOppositeChannelsIsTheHighPassOfTheDelayedInput) {
    // L = -R leaves a mono sum of exactly zero: the output is the record's high-pass, at the
    // selected order, run on the input-gain-scaled input delayed by 40 samples.
    for (uint32_t size : {0u, 3u, 10u}) {
        for (int order = 1; order <= 8; ++order) {
            Engine e(32000);
            e.s->mode = 0;
            e.s->speakerSize = size;
            e.s->highPassOrder = static_cast<uint32_t>(order);
            e.s->inputGain = 0.75f;
            // The high-pass coefficients start at word 8 of the speaker record.
            const float* hp = lvhdx_GetSpeakerTable(32000)[size]->words + 8;
            // The filters and delays keep their state between blocks, so they are made once per
            // engine, outside the block loop.
            lvhdx_model::Cascade refL, refR;
            lvhdx_model::Delay dL(40), dR(40);
            std::vector<float> L, R;
            TestSignal(256 * 8, 1.0f, 32000, &L, &R);
            for (size_t k = 0; k < 8; ++k) {
                std::vector<float> l = Block(L, k * 256, 256);
                std::vector<float> r(256);
                for (size_t i = 0; i < 256; ++i) r[i] = -l[i];
                // Copied before the scaling, because the engine applies the input gain itself;
                // scaled input would be scaled twice.
                std::vector<float> el = l, er = r;
                for (size_t i = 0; i < 256; ++i) {
                    l[i] *= 0.75f;
                    r[i] *= 0.75f;
                }
                // The reference scales, delays and then filters. For equal bits the scaling has to
                // be rounded before the filter runs, as moving the gain behind it would change the
                // last digits.
                dL.Run(l);
                dR.Run(r);
                refL.Run(l, hp, order);
                refR.Run(r, hp, order);
                ASSERT_EQ(e.Run(el, er), ORV_OK);
                ASSERT_TRUE(SameBits(el, l) && SameBits(er, r))
                    << "size " << size << " order " << order << " block " << k;
            }
        }
    }
}

// Runs engine and model side by side over a signal in the given block lengths (cycled).
void CompareWithModel(Engine& e, lvhdx_model::Model& m, const std::vector<float>& L,
                      const std::vector<float>& R, const std::vector<size_t>& lengths,
                      const char* what) {
    // k walks through the lengths and starts over at the end, so {64, 3} gives blocks of 64, 3,
    // 64, 3 and so on, until the last one is cut to the remaining samples.
    size_t at = 0, k = 0;
    while (at < L.size()) {
        const size_t n = std::min(lengths[k++ % lengths.size()], L.size() - at);
        std::vector<float> l = Block(L, at, n), r = Block(R, at, n);
        std::vector<float> ml = l, mr = r;
        ASSERT_EQ(e.Run(l, r), ORV_OK);
        m.Process(ml, mr);
        for (size_t i = 0; i < n; ++i) {
            // Values are compared here, not bits: zeros of either sign are equal, while a NaN
            // fails even if both sides produce it. A failed assertion leaves this function, and
            // the calling test carries on.
            ASSERT_EQ(l[i], ml[i]) << what << " L sample " << at + i;
            ASSERT_EQ(r[i], mr[i]) << what << " R sample " << at + i;
        }
        at += n;
    }
}

TEST(LvhdxReferenceModel, EnabledPathsMatchAnIndependentModelBitForBit) {
    // 640 blocks: loud, quiet, silent, fading and bursting sections on two multi-tone channels,
    // so the level normaliser, the history, both look-ahead stages, their holds and ramps and
    // the comfort fill all take part.
    const struct {
        const char* what;
        uint32_t rate;
        uint32_t size;
        bool stereo;
        float inputGain;
        float bass;
        float dyn;
        std::vector<size_t> lengths;
    } cases[] = {
        {"defaults 48k", 48000, 2, true, 0.5f, 0.3335214f, 0.3f, {256}},
        {"utility size 3 44k", 44100, 3, true, 0.5f, 0.3335214f, 0.3f, {256}},
        {"mono 32k 600 Hz", 32000, 10, false, 0.5f, 0.7f, 0.8f, {256}},
        {"stereo hot input gain, short blocks",
         48000,
         5,
         true,
         1.0f,
         1.0f,
         0.0f,
         {256, 17, 100, 5, 39}},
        {"stereo bass 0", 44100, 1, true, 1.0f, 0.0f, 0.5f, {256}},
        {"mono bass 0", 48000, 7, false, 0.5f, 0.0f, 0.3f, {64, 3}},
    };
    for (const auto& c : cases) {
        Engine e(c.rate);
        e.s->speakerSize = c.size;
        e.s->mode = c.stereo ? 1 : 0;
        e.s->inputGain = c.inputGain;
        e.s->dynamicsLevel = c.dyn;
        ASSERT_EQ(lvhdx_SetBassLevel(e.s, c.bass), ORV_OK);
        // The last argument selects the ramp rules: true for the mended ones that the engine
        // follows, false for the plain ones used in the next tests.
        lvhdx_model::Model m(c.rate, static_cast<int>(c.size), true);
        m.stereo = c.stereo;
        m.inputGain = c.inputGain;
        m.dyn = c.dyn;
        m.SetBassLevel(c.bass);
        std::vector<float> L, R;
        // 640 blocks are four full rounds of the 160-block envelope, so the holds and ramps are
        // met again with a filled history.
        TestSignal(256 * 640, 1.0f, c.rate, &L, &R);
        CompareWithModel(e, m, L, R, c.lengths, c.what);
        // Checks gains inside the engine as well, one from each stage, so a drift that has not yet
        // reached the output is caught.
        EXPECT_EQ(e.s->work->targetGain1, m.s1.target) << c.what;
        EXPECT_EQ(e.s->work->currentGain2, m.s2.current) << c.what;
    }
}

TEST(LvhdxReferenceModel, InputWithinFullScaleAtTheDefaultBassLevelKeepsThePlainRampRules) {
    // With the default controls the specified ramps never pass their end values, so the
    // mended rules change no bit: every speaker, both paths, every rate.
    for (uint32_t rate : {48000u, 44100u, 32000u}) {
        for (uint32_t size = 0; size < 11; ++size) {
            for (bool stereo : {true, false}) {
                Engine e(rate);
                e.s->speakerSize = size;
                e.s->mode = stereo ? 1 : 0;
                // The bass level is left alone on both sides, so this relies on the model starting
                // with the same defaults as the engine.
                lvhdx_model::Model plain(rate, static_cast<int>(size), false);
                plain.stereo = stereo;
                std::vector<float> L, R;
                // 200 blocks take in one full round of the envelope and begin a second.
                TestSignal(256 * 200, 1.0f, rate, &L, &R);
                CompareWithModel(e, plain, L, R, {256}, "plain rules");
            }
        }
    }
}

// The engine's filters alone may turn the bass around (the mix subtracts the bass band), so a
// hot output is compared with the output of the same signal at a quarter of full scale, whose
// gains are positive: a run of 8 samples where that reference is well away from zero (a
// third of its peak) and the hot output has the opposite sign is an inversion. (The two
// waveforms differ a little in shape, the level normaliser clips them differently, so single
// samples near a crossing may disagree.)
bool Inverted(const std::vector<float>& hot, const std::vector<float>& quiet) {
    float peak = 0.0f;
    for (float v : quiet) peak = std::max(peak, std::fabs(v));
    int run = 0;
    // Indexes both signals with the length of `hot`, so `quiet` must be at least as long.
    for (size_t i = 0; i < hot.size(); ++i) {
        // One sample that fails either condition sets the run back to 0, so eight disagreeing
        // samples count only when they are consecutive.
        run = (std::fabs(quiet[i]) > peak / 3.0f && hot[i] * quiet[i] < 0.0f) ? run + 1 : 0;
        if (run >= 8) return true;
    }
    return false;
}

std::vector<float> Square(size_t len, double freq, double fs, float amp) {
    std::vector<float> x(len);
    for (size_t i = 0; i < len; ++i) {
        // The phase is counted in cycles and its fraction decides the sign. At 60 Hz and 48000
        // samples per second a cycle is 800 samples, 400 at amp and 400 at -amp.
        x[i] = std::fmod(static_cast<double>(i) * freq / fs, 1.0) < 0.5 ? amp : -amp;
    }
    return x;
}

// The output of the engine (or of the model) for x scaled by `scale`, in blocks of 256.
template <class Run>
std::vector<float> RunSquare(const std::vector<float>& x, float scale, Run run) {
    std::vector<float> out;
    // Runs whole blocks and drops a remainder shorter than 256. The callable gets both channels to
    // process in place, plus the block number.
    for (size_t k = 0; k < x.size() / 256; ++k) {
        std::vector<float> l = Block(x, k * 256, 256);
        for (float& v : l) v *= scale;
        // Both channels carry the same samples, and the left output alone is returned.
        std::vector<float> r = l;
        run(l, r, k);
        out.insert(out.end(), l.begin(), l.end());
    }
    return out;
}

TEST(LvhdxRamps, HotInputKeepsEveryGainInRangeAndNeverInverts) {
    // A square wave at 4x full scale at every speaker size, both paths and both input gains:
    // the ramps' gains stay within 0 ... their bound, and the output is never inverted
    // against the same square at a quarter of full scale.
    const size_t len = 256 * 40;
    const std::vector<float> x = Square(len, 60.0, 48000.0, 1.0f);
    for (uint32_t size = 0; size < 11; ++size) {
        for (uint32_t mode : {1u, 0u}) {
            for (float ig : {0.5f, 1.0f}) {
                std::vector<float> out[2];
                // Pass 0 is the quiet reference at a quarter of full scale, pass 1 the hot signal
                // at four times full scale. A fresh engine in each pass keeps the reference free
                // of the hot signal's history.
                for (int hot = 0; hot < 2; ++hot) {
                    Engine e(48000);
                    e.s->speakerSize = size;
                    e.s->mode = mode;
                    e.s->inputGain = ig;
                    out[hot] = RunSquare(
                        x, hot ? 4.0f : 0.25f,
                        [&](std::vector<float>& l, std::vector<float>& r, size_t k) {
                            ASSERT_EQ(e.Run(l, r), ORV_OK);
                            const lvhdx_Work* w = e.s->work;
                            // Covers the places a gain can start from: 3 is the value set at
                            // creation, and 1 + 5 * 0.3 = 2.5 is the first block's seed at the
                            // default dynamics level. The second stage has no dynamics term in its
                            // bound.
                            const float bound1 =
                                std::max({3.0f, 1.0f + 5.0f * e.s->dynamicsLevel, e.s->boostGain});
                            for (float g : {w->currentGain1, w->smoothedGain1}) {
                                ASSERT_GT(g, 0.0f) << size << " " << mode << " block " << k;
                                ASSERT_LE(g, bound1);
                            }
                            for (float g : {w->currentGain2, w->smoothedGain2}) {
                                ASSERT_GT(g, 0.0f) << size << " " << mode << " block " << k;
                                ASSERT_LE(g, std::max(3.0f, e.s->boostGain));
                            }
                        });
                }
                EXPECT_FALSE(Inverted(out[1], out[0]))
                    << "size " << size << " mode " << mode << " ig " << ig;
            }
        }
    }
}

TEST(LvhdxRamps, TheCheckSeesThePlainRulesInvert) {
    // The same hot square through the model with the plain ramp rules: its gain crosses zero and
    // the inversion check above fires, so that check can tell.
    const size_t len = 256 * 40;
    // The same square as in the previous test, with size 2 and an input gain of 1, so the two
    // tests differ in the ramp rules and not in the signal.
    const std::vector<float> x = Square(len, 60.0, 48000.0, 1.0f);
    std::vector<float> out[2];
    float lowest = 1.0f;
    for (int hot = 0; hot < 2; ++hot) {
        lvhdx_model::Model plain(48000, 2, false);
        plain.inputGain = 1.0f;
        out[hot] = RunSquare(x, hot ? 4.0f : 0.25f,
                             [&](std::vector<float>& l, std::vector<float>& r, size_t) {
                                 plain.Process(l, r);
                                 // Gathers the lowest gain seen at the end of a block, over both
                                 // passes and both stages. A value below zero is the cause of the
                                 // inversion expected below.
                                 lowest = std::min({lowest, plain.s1.current, plain.s2.current});
                             });
    }
    EXPECT_LT(lowest, 0.0f);
    EXPECT_TRUE(Inverted(out[1], out[0]));
}

TEST(LvhdxRamps, RampUnitRulesOnAHotEnvelope) {
    // A direct look at the second stage: a block peak of 4 redraws the ramp to 1/(1.05 * 4),
    // pull-downs at the peaks: every per-sample gain stays above zero and the gain ends near
    // that end value, not below it.
    Engine e(48000);
    // The stage is called directly, without Process in front of it, so the coefficients have to be
    // brought up to date here.
    lvhdx_UpdateCoefs(e.s);
    lvhdx_Work* w = e.s->work;
    const int32_t n = 256;
    // The envelope is filled 20 samples beyond the block, since the stages look ahead of the
    // sample whose gain they write.
    std::vector<float> env(n + 20);
    // Seven samples at 4 and seven at 0.1 in turn, so the stage meets many separate peaks within
    // one block.
    for (int32_t i = 0; i < n + 20; ++i) env[i] = (i / 7) % 2 == 0 ? 4.0f : 0.1f;
    w->blockPeak2 = 4.0f;
    w->targetGain2 = 2.6f;
    w->currentGain2 = 0.3f;  // below 1: the plain pull-down would cross zero at once
    w->heldPeak2 = 0.0f;
    std::vector<float> g(n);
    lvhdx_LimitDynamics(e.s, env.data(), g.data(), n);
    for (float v : g) EXPECT_GT(v, 0.0f);
    // 1 / (1.05 * 4) is 0.2381, and with one percent of slack the gain may not end below 0.2357.
    // It started at 0.3 and may not have risen above that.
    EXPECT_GE(w->currentGain2, 0.99f / (1.05f * 4.0f));
    EXPECT_LE(w->currentGain2, 0.3f);
    // First stage: a held peak above full scale pulls the gain no lower than 1/peak.
    w->targetGain1 = 2.0f;
    w->currentGain1 = 0.5f;
    w->heldPeak1 = 0.0f;
    w->smoothedGain1 = 0.5f;
    lvhdx_LimitPeaks(e.s, env.data(), g.data(), n);
    for (float v : g) EXPECT_GT(v, 0.0f);
    // 1/4 is 0.25; the two factors of 0.9999 lower the limit to about 0.24995, a small margin for
    // the pull-down and its rounding.
    EXPECT_GE(w->currentGain1, 0.25f * 0.9999f * 0.9999f);
}

TEST(LvhdxProcess, FiniteInputOfAnyKindGivesFiniteOutput) {
    // Hostile but finite input (4x full scale alternating every 3 samples, full scale every 7,
    // denormals, single-sample blocks) at the extremes of the controls.
    const auto signal = [](int kind, size_t i) -> float {
        switch (kind) {
            case 0:
                return (i / 3) % 2 == 0 ? 4.0f : -4.0f;
            case 1:
                return (i / 7) % 2 == 0 ? 1.0f : -1.0f;
            default:
                // Values between 1e-40 and 5e-40 in magnitude, below the smallest normal float of
                // about 1.18e-38, so they are denormals.
                return (i % 2 == 0 ? 1.0f : -1.0f) * 1e-40f * static_cast<float>(1 + i % 5);
        }
    };
    for (int kind = 0; kind < 3; ++kind) {
        for (uint32_t size : {0u, 5u, 10u}) {
            for (uint32_t mode : {1u, 0u}) {
                for (float bass : {0.0f, 1.0f}) {
                    Engine e(32000);
                    e.s->speakerSize = size;
                    e.s->mode = mode;
                    e.s->inputGain = 1.0f;
                    // The dynamics level follows the bass level, so the two are tried together at
                    // 0 and together at 1.
                    e.s->dynamicsLevel = bass;
                    e.s->highPassOrder = 8;
                    ASSERT_EQ(lvhdx_SetBassLevel(e.s, bass), ORV_OK);
                    size_t at = 0;
                    for (size_t n : {256u, 1u, 2u, 3u, 256u, 19u, 256u, 256u, 1u, 256u}) {
                        std::vector<float> l(n), r(n);
                        // The index runs over all blocks, so the pattern continues across their
                        // borders, the single-sample blocks included.
                        for (size_t i = 0; i < n; ++i) l[i] = r[i] = signal(kind, at + i);
                        at += n;
                        ASSERT_EQ(e.Run(l, r), ORV_OK);
                        for (size_t i = 0; i < n; ++i) {
                            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i]))
                                << kind << " " << size << " " << mode << " " << bass;
                        }
                    }
                }
            }
        }
    }
}

TEST(LvhdxProcess, NoPathWritesPastTheBlock) {
    // Blocks of 100 in buffers of 108: the 8 words after each block keep their guard value,
    // silent blocks (comfort fill, then zeros) included; so do the 8 words after a workspace
    // of exactly lvhdx_WorkspaceBytes(100).
    for (const PathCase& p : kPaths) {
        Engine e(44100);
        const size_t wsFloats = lvhdx_WorkspaceBytes(100) / 4;
        // Replaces the roomy workspace of the engine with one of the exact size for 100 frames,
        // plus 8 guard words that must keep the value 7.
        e.workspace.assign(wsFloats + 8, 7.0f);
        e.s->enable = p.enable;
        e.s->mode = p.mode;
        std::vector<float> L, R;
        TestSignal(100 * 6, 1.0f, 44100, &L, &R);
        for (size_t k = 0; k < 6; ++k) {
            std::vector<float> l(108, 7.0f), r(108, 7.0f);
            for (size_t i = 0; i < 100; ++i) {
                // Even blocks are silent and odd ones carry the signal, so the comfort fill and
                // normal processing both run next to the guard words.
                l[i] = k % 2 == 0 ? 0.0f : L[k * 100 + i];
                r[i] = k % 2 == 0 ? 0.0f : R[k * 100 + i];
            }
            const orv_ChannelSet io{l.data(), r.data()};
            // Called directly, because Run would take the vector size of 108 as the block length
            // and process the guard words too.
            ASSERT_EQ(lvhdx_Process(e.s, &io, 100, e.workspace.data()), ORV_OK);
            for (size_t i = 100; i < 108; ++i) {
                ASSERT_EQ(l[i], 7.0f) << p.what << " block " << k;
                ASSERT_EQ(r[i], 7.0f) << p.what << " block " << k;
            }
            for (size_t i = wsFloats; i < wsFloats + 8; ++i)
                ASSERT_EQ(e.workspace[i], 7.0f) << p.what;
        }
    }
}

TEST(LvhdxProcess, ProcessingAllocatesNothing) {
    Engine e(44100);
    std::vector<float> L, R;
    TestSignal(256 * 10, 1.0f, 44100, &L, &R);
    // Counting begins after the engine and the signals have been made, as those allocate.
    alloc_probe::Counter news;
    for (uint32_t mode : {1u, 0u, 1u}) {
        e.s->mode = mode;
        for (size_t k = 0; k < 10; ++k) {
            // Points into the long vectors instead of copying blocks, since a copy would be
            // counted. The processing is in place, so the second and third pass work on the output
            // of the pass before.
            const orv_ChannelSet io{L.data() + k * 256, R.data() + k * 256};
            ASSERT_EQ(lvhdx_Process(e.s, &io, 256, e.workspace.data()), ORV_OK);
        }
    }
    EXPECT_EQ(news.Allocations(), 0u);
}

TEST(LvhdxProcess, ProcessCoreCopiesIntoASeparateOutput) {
    Engine a(48000), b(48000);
    std::vector<float> L, R;
    TestSignal(256, 0.6f, 48000, &L, &R);
    // The outputs start at 9 so that samples left unwritten would differ from the in-place result
    // of the second engine.
    std::vector<float> inL = L, inR = R, outL(256, 9.0f), outR(256, 9.0f);
    const orv_ChannelSet in{inL.data(), inR.data()}, out{outL.data(), outR.data()},
        io{L.data(), R.data()};
    ASSERT_EQ(lvhdx_ProcessCore(a.s, &in, &out, a.workspace.data(), 256), ORV_OK);
    // The reference: an equal engine with the same channel set as input and output, so a separate
    // output must give the same bits as in-place work.
    ASSERT_EQ(lvhdx_ProcessCore(b.s, &io, &io, b.workspace.data(), 256), ORV_OK);
    EXPECT_TRUE(SameBits(outL, L) && SameBits(outR, R));
    EXPECT_TRUE(SameBits(inL, Block(inL, 0, 256)));
}
}  // namespace
