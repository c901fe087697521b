// Tests of the flagship chain: creation requests, rate setup and the chain's processing.
#include "dsp/vela3d/vela3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "dsp/design/design_butterworth.h"
#include "orv_testsignal.h"
#include "support/alloc_probe.h"
#include "support/test_utility.h"
#include "support/recording_allocator.h"

namespace {

// Exercises the chain through its public calls, then looks into the state record and its
// sub-components to see where each value landed. A chain is created on a recording allocator,
// whose list of request sizes the creation tests compare with an expected list. The control tests
// follow a cycle: read the record back, edit words, write it, then compare both the record and the
// fields inside the stages. Processing needs a successful rate setup first, so the processing
// tests go through a helper that joins a chain, its setup, its buffers and a workspace. The last
// tests feed long runs of music and noise through each technology at each rate.
constexpr double kPi = 3.14159265358979323846;
// Processing accepts this length for every technology: it is 4 x 64, which the KIXHDX path needs,
// and it is not below VELA3D_MIN_BLOCK.
constexpr int32_t kBlock = 256;

using Recorder = RecordingAllocator;

// Runs one sub-component's creation against a fresh recorder and returns the sizes it asked for.
// Expected sizes are therefore measured from the component itself, so they follow its records when
// these grow. The created object is not used afterwards.
template <typename T>
std::vector<uint32_t> Requests(int32_t (*create)(T**, void*, orv_AllocFn, void*)) {
    Recorder r;
    T* out = nullptr;
    EXPECT_EQ(create(&out, nullptr, Recorder::Fn, &r), ORV_OK);
    return r.sizes;
}

void Append(std::vector<uint32_t>* v, const std::vector<uint32_t>& w) {
    v->insert(v->end(), w.begin(), w.end());
}

// Binds the limits so that the five-argument creation fits the signature Requests expects. The
// values must match the chain's built-in configuration, IIR order 8 and FIR length 0, or the
// expected sizes no longer agree with what the chain asks for.
int32_t AeqCreate(aeq_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    const aeq_Limits limits = {8, 0};
    return aeq_Create(out, block, alloc, ctx, &limits);
}

// Adapter for the same reason as AeqCreate: the extra config argument is fixed here, and its 6 has
// to agree with what the chain passes.
int32_t KixhdxCreate(kixhdx_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    const kixhdx_CreateConfig config = {6};
    return kixhdx_Create(out, block, alloc, ctx, &config);
}

// What the chain asks for, in order, with the built-in configuration: its own blocks (each
// 8 bytes larger than the record, for the alignment) and what every sub-component's own
// creation asks for.
std::vector<uint32_t> ExpectedRequests(std::vector<int>* ownIndices = nullptr) {
    std::vector<uint32_t> v;
    // Notes the position of each block the chain requests for itself. The argument of push_back is
    // evaluated before the element is added, so v.size() is the index the new entry is about to
    // get: 0 for the state record, for example.
    const auto own = [&v, ownIndices](size_t bytes) {
        if (ownIndices != nullptr) ownIndices->push_back(static_cast<int>(v.size()));
        return static_cast<uint32_t>(bytes + 8);
    };
    v.push_back(own(sizeof(vela3d_State)));
    Append(&v, Requests(evnhd_Create));
    v.push_back(own(sizeof(voxa_State)));
    v.push_back(own(sizeof(voxa_Inner)));
    Append(&v, Requests(mv3d_Create));
    Append(&v, Requests(rxhp_Create));
    // The filter state sits behind the record in the same request, one request for each channel.
    v.push_back(own(sizeof(geq_State) + geq_StateFloats * sizeof(float)));
    v.push_back(own(sizeof(geq_State) + geq_StateFloats * sizeof(float)));
    // Six floats because the built-in maximum order is 6: the cascade holds one state value per
    // order, behind its header.
    v.push_back(own(sizeof(common_IirCascade) + 6 * sizeof(float)));
    v.push_back(own(sizeof(common_IirCascade) + 6 * sizeof(float)));
    Append(&v, Requests(AeqCreate));
    Append(&v, Requests(AeqCreate));
    v.push_back(own(sizeof(mvol_State)));
    Append(&v, Requests(hardlimiter_Create));
    v.push_back(own(sizeof(basstreble_State)));
    Append(&v, Requests(KixhdxCreate));
    return v;
}

// Owns a chain together with the recorder that served its memory, so the recorder lives as long as
// the chain is used. Creation happens in the constructor, where the ASSERT macros cannot be used
// because they return, so a failure is only noted and s may still be null. Tests that look into
// the state straight after creation check it first.
struct Chain {
    Recorder rec;
    vela3d_State* s = nullptr;
    explicit Chain(const vela3d_Config* config = nullptr) {
        EXPECT_EQ(vela3d_CreateWithAllocator(&s, Recorder::Fn, &rec, config), ORV_OK);
    }
    // Clears the record before reading because vela3d_GetControls leaves some words untouched.
    // Without that, those words would hold indeterminate bytes and the memcmp comparisons of two
    // records would be meaningless.
    vela3d_Controls Controls() const {
        vela3d_Controls c;
        std::memset(&c, 0, sizeof(c));
        vela3d_GetControls(s, &c);
        return c;
    }
};

// Reads word i of the record as raw bits, so integer and float controls can be compared from one
// table. Word 10, for example, starts at byte 40. The copy through memcpy avoids reading a float
// through an integer pointer.
uint32_t Word(const vela3d_Controls& c, int i) {
    uint32_t w;
    std::memcpy(&w, reinterpret_cast<const char*>(&c) + 4 * i, 4);
    return w;
}

// Gives the bit pattern of a float, the counterpart of Word: F(1.0f) is 0x3F800000. Comparing
// patterns makes the match exact, with no tolerance.
uint32_t F(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return w;
}

// ---- Creation -----------------------------------------------------------------------------

TEST(Vela3dCreate, AsksForTheFourteenComponentsInOrder) {
    Chain c;
    ASSERT_NE(c.s, nullptr);
    // Compares element by element, so a changed order fails just as a changed size does.
    EXPECT_EQ(c.rec.sizes, ExpectedRequests());
    // A null config selects the built-in limits: high-pass order 6, AEQ IIR order 8 and no FIR
    // taps.
    EXPECT_EQ(c.s->hpfMaxOrder, 6);
    EXPECT_EQ(c.s->hpfL->maxOrder, 6);
    EXPECT_EQ(c.s->aeqL->maxIirOrder, 8);
    EXPECT_EQ(c.s->aeqL->maxFirLength, 0);
}

TEST(Vela3dCreate, ZeroFillsTheBlocksItTakesForItself) {
    Chain c;  // the recorder's blocks are filled with 0xEE
    ASSERT_NE(c.s, nullptr);
    EXPECT_EQ(c.s->rateReady, 0u);
    EXPECT_EQ(c.s->hpfL->sections, 0);
    EXPECT_EQ(c.s->hpfL->coefs, nullptr);
    // Six entries, one for each order up to maxOrder. Reading further would leave the block.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c.s->hpfL->state[i], 0.0f);
        EXPECT_EQ(c.s->hpfR->state[i], 0.0f);
    }
    for (float v : c.s->tone->state) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(c.s->tone->bassTable, nullptr);
    EXPECT_EQ(c.s->volume->unmuted, 0u);
    EXPECT_EQ(c.s->dialogue->state->smoothedGain, 0.0f);
    for (int k = 0; k < geq_StateFloats; ++k) EXPECT_EQ(c.s->geqR->state[k], 0.0f);
}

TEST(Vela3dCreate, AttemptsEveryRequestAndReportsTheFirstFailure) {
    std::vector<int> own;
    const size_t total = ExpectedRequests(&own).size();
    // Confirms that the index list marks every block ExpectedRequests adds through own, since the
    // loop below relies on it to choose the failing requests.
    ASSERT_EQ(own.size(), 9u);  // record, dialogue and its state, GEQs, cascades, volume, tone
    // Nine failures hit the chain's own blocks; this one hits the final request, which KIXHDX
    // makes, to show that an error from a sub-component's creation is passed on as well.
    own.push_back(static_cast<int>(total) - 1);  // inside the last sub-component
    for (int failAt : own) {
        Recorder r;
        r.failAt = failAt;
        // Starts from a non-null pointer, so the null check after the call shows that a failed
        // creation clears the output itself.
        vela3d_State* s = reinterpret_cast<vela3d_State*>(&r);
        EXPECT_EQ(vela3d_CreateWithAllocator(&s, Recorder::Fn, &r, nullptr), ORV_ERR_ALLOC)
            << "failing request " << failAt;
        EXPECT_EQ(s, nullptr);
        // The full count shows that creation goes on asking after a failure instead of stopping at
        // it, so the recorder sees the complete memory need even then.
        EXPECT_EQ(r.sizes.size(), total) << "failing request " << failAt;
    }
}

TEST(Vela3dCreate, RefusesAnHpfOrderBelowOneAndBadArguments) {
    Recorder r;
    vela3d_State* s = nullptr;
    // The fields are the maximum high-pass order, the maximum AEQ IIR order and the maximum AEQ
    // FIR length. Order 0 is the value under test.
    const vela3d_Config cfg = {0, 8, 0};
    EXPECT_EQ(vela3d_CreateWithAllocator(&s, Recorder::Fn, &r, &cfg), ORV_ERR_RANGE);
    EXPECT_EQ(s, nullptr);
    // Two fewer than normal, one cascade per channel. The requests after the cascades are still
    // made, and the range error is reported at the end.
    EXPECT_EQ(r.sizes.size(), ExpectedRequests().size() - 2);  // no cascade requested

    // Orders whose cascade state would not fit a 32-bit request are refused like order 0,
    // not requested truncated (which left a few bytes for a state of 2^30 floats).
    for (const int32_t order : {1 << 30, INT32_MAX}) {
        // At 4 bytes per float, order 2^30 needs exactly 2^32 bytes, which is 0 in 32 bits.
        // INT32_MAX needs 8589934588 bytes, which becomes 4294967292 and wraps once the header is
        // added. Both would otherwise look like small requests.
        Recorder big;
        const vela3d_Config huge = {order, 8, 0};
        s = nullptr;
        EXPECT_EQ(vela3d_CreateWithAllocator(&s, Recorder::Fn, &big, &huge), ORV_ERR_RANGE)
            << "order " << order;
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(big.sizes.size(), ExpectedRequests().size() - 2) << "order " << order;
    }

    // The output pointer and the allocator callback are required, unlike the config, which may be
    // null. The last call offers neither an allocator nor a utility.
    EXPECT_EQ(vela3d_CreateWithAllocator(nullptr, Recorder::Fn, &r, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(vela3d_CreateWithAllocator(&s, nullptr, &r, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(vela3d_Create(&s, nullptr, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
}

TEST(Vela3dCreate, TakesEveryBlockFromTheOwningUtility) {
    TestUtility utility;
    vela3d_State* s = nullptr;
    // Limits above the defaults, so the values found in the AEQ below must have come from this
    // record.
    const vela3d_Config cfg = {6, 24, 256};
    ASSERT_EQ(vela3d_Create(&s, nullptr, nullptr, &utility, &cfg), ORV_OK);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->aeqR->maxIirOrder, 24);
    EXPECT_EQ(s->aeqR->maxFirLength, 256);
    // Runs a complete setup over the blocks the utility handed out, which touches the filters of
    // both channels.
    EXPECT_EQ(vela3d_SetSampleRate48k(s, nullptr), ORV_OK);
}

TEST(Vela3dVersion, IsOneOneZeroZero) {
    EXPECT_EQ(vela3d_GetVersion(0), 1u);
    EXPECT_EQ(vela3d_GetVersion(1), 1u);
    EXPECT_EQ(vela3d_GetVersion(2), 0u);
    EXPECT_EQ(vela3d_GetVersion(3), 0u);
    // An index past the four parts yields 0, not an error.
    EXPECT_EQ(vela3d_GetVersion(4), 0u);
}

// ---- Defaults and the controls record -----------------------------------------------------

struct DefaultWord {
    // Index of a 4-byte word in vela3d_Controls, as taken by Word.
    int word;
    // Expected raw bits: an integer as it is, a float through F.
    uint32_t value;
};

// Expected contents after creation with a null config. Words 10 to 12, 20, 21, 69 to 71, 82 and 83
// are absent because reading back does not write them. Words 39 to 46 are absent too; the test
// compares the ten band gains by name.
const DefaultWord kDefaults[] = {
    {0, 1},        {1, F(0.355f)}, {2, F(1.0f)},  {3, 2},        {4, 0},         {5, F(0.2f)},
    {6, F(0.25f)}, {7, 0},         {8, F(1.0f)},  {9, F(1.5f)},  {13, 1},        {14, F(0.4f)},
    {15, F(0.6f)}, {16, F(0.0f)},  {17, 1},       {18, 2},       {19, 0},        {22, 1},
    {23, 1},       {24, 1},        {25, F(0.2f)}, {26, 1},       {27, F(0.4f)},  {28, 2},
    {29, 1},       {30, 1},        {31, 1},       {32, 1},       {33, F(0.25f)}, {34, F(0.5f)},
    {35, 1},       {36, F(0.1f)},  {37, 0},       {38, F(1.0f)}, {47, F(1.0f)},  {48, 1},
    {49, 1},       {50, F(1.0f)},  {51, 0},       {52, 25},      {53, 0},        {54, 0},
    {55, 1},       {56, F(1.0f)},  {57, 0},       {58, 0},       {59, 0},        {60, 1},
    {61, 1},       {62, 2},        {63, F(0.8f)}, {64, F(0.5f)}, {65, F(0.5f)},  {66, F(0.2f)},
    {67, 1},       {68, F(0.4f)},  {72, F(1.0f)}, {73, F(1.0f)}, {74, F(0.79f)}, {75, F(1.0f)},
    {76, F(1.0f)}, {77, F(0.5f)},  {78, F(0.5f)}, {79, F(0.5f)}, {80, F(1.0f)},  {81, F(1.0f)},
};

TEST(Vela3dDefaults, ControlsReadBackAsTheDefaultColumn) {
    Chain c;
    for (const DefaultWord& d : kDefaults) {
        EXPECT_EQ(Word(c.Controls(), d.word), d.value) << "word " << d.word;
    }
    const vela3d_Controls k = c.Controls();
    for (int b = 0; b < 10; ++b) EXPECT_EQ(k.geqBandGain[b], 1.0f);
}

TEST(Vela3dDefaults, WordsThatReachNothingKeepTheCallersValues) {
    Chain c;
    vela3d_Controls k;
    // The fill pattern marks the words that vela3d_GetControls skips: whatever it writes loses the
    // pattern, the rest still reads 0x5A5A5A5A.
    std::memset(&k, 0x5A, sizeof(k));
    vela3d_GetControls(c.s, &k);
    for (int w : {10, 11, 12, 20, 21, 69, 70, 71, 82, 83}) EXPECT_EQ(Word(k, w), 0x5A5A5A5Au);
    // And writing odd values there changes nothing that reads back.
    const vela3d_Controls before = c.Controls();
    // After the read the other words hold current values, so this write differs from the chain's
    // settings only in the words that reach nothing.
    EXPECT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    const vela3d_Controls after = c.Controls();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
}

TEST(Vela3dDefaults, DerivedGainsFollowTheDefaults) {
    Chain c;
    // 1 / (0.355 x 0.5): the AEQ is the only enabled stage with an input gain.
    EXPECT_NEAR(c.s->makeupGain, 5.6338, 1e-4);
    // The volume stage is off by default, so the limiter carries the make-up gain, while the
    // volume stage below still has a boost of its own.
    EXPECT_EQ(c.s->limiter->boost, c.s->makeupGain);
    EXPECT_FLOAT_EQ(c.s->volume->boost, 2.82f);
    for (lvhd_State* l : {c.s->kixhdx->lvhd, c.s->mv3d->abhd->lvhd, c.s->rxhp->lvhd}) {
        // This is 1 / 0.355, the inverse of the default headroom gain, with a gain scale of 1. It
        // lies under the ceiling of 8, so no cap applies.
        EXPECT_NEAR(l->referenceGain, 2.8169, 1e-4);
        EXPECT_EQ(l->audioSize, 2u);
        EXPECT_EQ(l->analysisSize, 1u);
        EXPECT_EQ(l->mode, 1u);
        EXPECT_FLOAT_EQ(l->gainCeiling, 8.0f);
    }
    // The ABHD technology: surround configuration of the engine.
    EXPECT_EQ(c.s->mv3d->processingSwitch, 1u);
    EXPECT_EQ(c.s->mv3d->mode, 2u);
    EXPECT_EQ(c.s->mv3d->abhd->surroundEnable, 1u);
    EXPECT_EQ(c.s->mv3d->abhd->mixConfig, abhd_kMixSurround);
    EXPECT_EQ(c.s->mv3d->head.inputGain, 1.0f);
}

TEST(Vela3dControls, WritingTheReadBackRecordChangesNothing) {
    Chain c;
    // With the rate set, the write below also passes through the stages while their coefficient
    // tables are installed.
    ASSERT_EQ(vela3d_SetSampleRate48k(c.s, nullptr), ORV_OK);
    const vela3d_Controls before = c.Controls();
    const float makeup = c.s->makeupGain;
    EXPECT_EQ(vela3d_SetControls(c.s, &before), ORV_OK);
    const vela3d_Controls after = c.Controls();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    EXPECT_EQ(c.s->makeupGain, makeup);
    EXPECT_EQ(c.s->mv3d->abhd->lvhd->referenceGain, c.s->rxhp->lvhd->referenceGain);
}

TEST(Vela3dControls, EveryBlockOfWordsIsAppliedAndReadBack) {
    Chain c;
    // Starting from the read-back record keeps the untouched words at zero on both sides. The
    // memcmp further down can then cover the whole record, with the edited words needing to
    // survive bit for bit.
    vela3d_Controls k = c.Controls();
    k.levellerEnable = 1;
    k.levellerTarget = 0.5f;
    k.voxaProcessLevel = 2.5f;
    k.saylaLevel = 0.7f;
    k.lenzaLevel = 0.3f;
    k.spaceHpfCutoff = 5;
    k.rxDecoderMode = 8;
    k.lvhdLevel = 0.9f;
    k.lvhdSpeakerSize = 4;
    k.lvhdAnalysisSize = 3;
    k.lvhdMode = 0;
    k.vivraLevel = 0.6f;
    k.geqEnable = 1;
    k.geqBandGain[9] = 5.0f;
    k.aeqBypassGain = 0.25f;
    k.volumeStep = 60;
    k.volumeBalance = -4;
    k.limiterOutputGain = 3.0f;
    k.toneEnable = 1;
    k.toneBassStep = -7;
    k.toneTrebleStep = 12;
    k.kixEnhanceMode = 2;
    k.orielSeparation = 1.0f;
    k.kixLenzaLevel = 0.9f;
    k.rxhpInputGain = 0.3f;
    k.boostOffset = 2.0f;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    const vela3d_Controls r = c.Controls();
    EXPECT_EQ(std::memcmp(&r, &k, sizeof(k)), 0);
    // Both channels and all three LVHD instances alike.
    EXPECT_EQ(c.s->geqL->userGains[9], 5.0f);
    EXPECT_EQ(c.s->aeqR->head.bypassGain, 0.25f);
    EXPECT_EQ(c.s->mv3d->abhd->lenzaL->level, 0.3f);
    EXPECT_EQ(c.s->kixhdx->lenzaL->level, 0.9f);
    for (lvhd_State* l : {c.s->kixhdx->lvhd, c.s->mv3d->abhd->lvhd, c.s->rxhp->lvhd}) {
        EXPECT_EQ(l->level, 0.9f);
        EXPECT_EQ(l->audioSize, 4u);
        EXPECT_EQ(l->analysisSize, 3u);
        EXPECT_EQ(l->mode, 0u);
    }
    EXPECT_EQ(c.s->kixhdx->vivraR->level, 0.6f);
    EXPECT_EQ(c.s->rxhp->vivraR->level, 0.6f);
    EXPECT_EQ(c.s->kixhdx->oriel->separation, 1.0f);
    // Not the main technology: stored in the chain only.
    EXPECT_EQ(c.s->rxhp->head.inputGain, 1.0f);
    // GEQ, AEQ and tone enabled: p = 0.355 x 0.5 x 0.5 x 0.5; m = 2 / p capped at 32.
    EXPECT_FLOAT_EQ(c.s->makeupGain, 32.0f);
    // Without the cap the value would be 2 / 0.044375, about 45.07. The volume stage is still off,
    // so the limiter receives the capped gain.
    EXPECT_EQ(c.s->limiter->boost, 32.0f);
}

TEST(Vela3dControls, MainTechnologyConfiguresItsEngine) {
    Chain c;
    vela3d_Controls k = c.Controls();
    // Three different gains, so the engine's input gain shows which technology's word was applied.
    // ABHD is the main technology at this point.
    k.mv3dInputGain = 0.6f;
    k.lvhdInputGain = 0.4f;
    k.kixInputGain = 0.7f;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);

    // MV3D, LVHD and ABHD share the mv3d engine. Selecting one rewrites the input gain, the
    // processing switch, the mode and the Lenza enables as needed, so each block of checks also
    // shows that nothing from the previous technology lingers in the fields it tests.
    ASSERT_EQ(vela3d_SetMainTech(c.s, VELA3D_TECH_MV3D), ORV_OK);
    EXPECT_EQ(c.s->mv3d->head.inputGain, 0.6f);
    EXPECT_EQ(c.s->mv3d->processingSwitch, 1u);
    EXPECT_EQ(c.s->mv3d->mode, 0u);
    EXPECT_EQ(c.s->mv3d->abhd->surroundEnable, 1u);
    EXPECT_EQ(c.s->mv3d->abhd->lenzaL->enable, 0u);

    // Here the engine's processing switch and the surround part go off, and the Lenza pair inside
    // ABHD goes on.
    ASSERT_EQ(vela3d_SetMainTech(c.s, VELA3D_TECH_LVHD), ORV_OK);
    EXPECT_EQ(c.s->mv3d->head.inputGain, 0.4f);
    EXPECT_EQ(c.s->mv3d->processingSwitch, 0u);
    EXPECT_EQ(c.s->mv3d->abhd->surroundEnable, 0u);
    EXPECT_EQ(c.s->mv3d->abhd->mixConfig, abhd_kMixSurround);
    EXPECT_EQ(c.s->mv3d->abhd->lenzaL->enable, 1u);
    EXPECT_EQ(c.s->mv3d->abhd->lenzaR->enable, 1u);

    // KIXHDX has an engine of its own, so its input gain lands there and not in the mv3d head.
    ASSERT_EQ(vela3d_SetMainTech(c.s, VELA3D_TECH_KIXHDX), ORV_OK);
    EXPECT_EQ(c.s->kixhdx->inputGain, 0.7f);

    // Returning to ABHD has to undo the LVHD setup: mode 2 again and the Lenza stages off.
    ASSERT_EQ(vela3d_SetMainTech(c.s, VELA3D_TECH_ABHD), ORV_OK);
    EXPECT_EQ(c.s->mv3d->mode, 2u);
    EXPECT_EQ(c.s->mv3d->abhd->surroundDepth, 1.0f);
    EXPECT_FLOAT_EQ(c.s->mv3d->abhd->differenceGain, 0.63f);
    EXPECT_EQ(c.s->mv3d->abhd->lenzaL->enable, 0u);

    // A value outside the known technologies is refused, and the stored one stays in force.
    EXPECT_EQ(vela3d_SetMainTech(c.s, 6), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(c.s->mainTech, VELA3D_TECH_ABHD);
}

// A refused word: the status, what the record reads back afterwards and what stays applied.
struct Refusal {
    // Printed through SCOPED_TRACE, so a failing check names its row.
    const char* name;
    // Changes a record just read back, so the words it leaves alone are rewritten with their
    // current values.
    void (*edit)(vela3d_Controls*);
    int32_t status;
    // Receives the live state as well as the records read before and after the write, because some
    // effects show in just one channel or one stage.
    void (*check)(const vela3d_State*, const vela3d_Controls& before, const vela3d_Controls& after);
};

// The rows rest on the write not being all or nothing. Words are applied in a fixed order, and a
// refused one does not undo what was applied before it. Most rows check that the refused value
// left no trace; some also pin down what still took effect around it.
const Refusal kRefusals[] = {
    {"headroom 1.5 applies only word 0",
     [](vela3d_Controls* k) {
         k->processEnable = 0;
         k->headroomGain = 1.5f;
         // Valid in itself, but it comes after the refused headroom gain and so must not be
         // applied.
         k->bypassGain = 0.5f;
     },
     ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls& before, const vela3d_Controls& after) {
         EXPECT_EQ(after.processEnable, 0u);
         // Switching processing off reaches the volume stage too: its boost goes off with word 0.
         EXPECT_EQ(s->volume->boostSwitch, 0u);
         EXPECT_EQ(after.headroomGain, before.headroomGain);
         EXPECT_EQ(after.bypassGain, before.bypassGain);
     }},
    {"negative main technology stops before the LVHD words",
     [](vela3d_Controls* k) {
         k->mainTech = -1;
         k->lvhdLevel = 0.9f;
     },
     ORV_ERR_UNSUPPORTED,
     [](const vela3d_State* s, const vela3d_Controls& before, const vela3d_Controls& after) {
         EXPECT_EQ(after.mainTech, before.mainTech);
         EXPECT_EQ(after.lvhdLevel, before.lvhdLevel);
         EXPECT_EQ(s->kixhdx->lvhd->level, before.lvhdLevel);
     }},
    {"main technology 6 keeps the technology", [](vela3d_Controls* k) { k->mainTech = 6; },
     ORV_ERR_UNSUPPORTED,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls&) {
         EXPECT_EQ(s->mainTech, VELA3D_TECH_ABHD);
     }},
    {"band 5 at 6.0 after bands 0-4 of the left GEQ",
     [](vela3d_Controls* k) {
         for (int b = 0; b < 5; ++b) k->geqBandGain[b] = 2.0f;
         // The accepted range ends below 6.0; 5.0 is accepted elsewhere in these tests. Bands are
         // applied one at a time, the whole left channel before the right.
         k->geqBandGain[5] = 6.0f;
     },
     ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls& after) {
         for (int b = 0; b < 5; ++b) EXPECT_EQ(s->geqL->userGains[b], 2.0f);
         EXPECT_EQ(s->geqL->userGains[5], 1.0f);
         for (int b = 0; b < 10; ++b) EXPECT_EQ(s->geqR->userGains[b], 1.0f);
         EXPECT_EQ(after.geqBandGain[0], 1.0f);  // read back from the right GEQ
         EXPECT_FLOAT_EQ(s->geqL->bandGains[0], 2.0f * geq_NormTable(48000)[0]);
     }},
    {"decoder mode 2", [](vela3d_Controls* k) { k->rxDecoderMode = 2; }, ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls&) {
         EXPECT_EQ(s->rxhp->decoder->mode, 1u);
     }},
    {"space high-pass cutoff 10 still stores the surround boost",
     [](vela3d_Controls* k) {
         // Unlike the headroom row, this refusal does not keep the surround boost word of the same
         // stage from being stored, although the error is still returned.
         k->spaceHpfCutoff = 10;
         k->surroundBoostEnable = 1;
     },
     ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls& after) {
         EXPECT_EQ(after.spaceHpfCutoff, 2);
         EXPECT_EQ(s->mv3d->surroundBoostEnable, 1u);
     }},
    {"KIXHDX enhance mode 3", [](vela3d_Controls* k) { k->kixEnhanceMode = 3; }, ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls&) {
         EXPECT_EQ(s->kixhdx->enhanceMode, 1u);
     }},
    {"KIXHDX crossover off hands the bass back before a refused ORV3D mode",
     [](vela3d_Controls* k) {
         k->kixCrossoverEnable = 0;
         k->kix3dMode = 3;
     },
     ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls&) {
         EXPECT_EQ(s->kixhdx->crossoverEnable, 0u);
         // With the crossover off, the LVHD inside KIXHDX separates the bass itself. That switch
         // has to be complete even though the mode after it is refused.
         EXPECT_EQ(s->kixhdx->lvhd->separateBass, 1u);
         EXPECT_EQ(s->kixhdx->orv3d->mode, 2u);
     }},
    {"LVHD speaker size 10 moves no table pointer",
     [](vela3d_Controls* k) { k->lvhdSpeakerSize = 10; }, ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls&) {
         EXPECT_EQ(s->kixhdx->lvhd->audioSize, 2u);
         // The index and the pointer derived from it must stay a pair: both still refer to entry 2
         // of the size table.
         EXPECT_EQ(s->kixhdx->lvhd->audioLowpass, s->kixhdx->lvhd->sizeTable[2].lowpass);
     }},
    {"tone treble 13 after a valid bass step",
     [](vela3d_Controls* k) {
         k->toneEnable = 1;
         k->toneBassStep = 3;
         k->toneTrebleStep = 13;
     },
     ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls& after) {
         // Enable and bass step were accepted before the treble step was refused. The make-up gain
         // is worked out again from that state: it rises from about 5.63 to about 11.27.
         EXPECT_EQ(after.toneBassStep, 3);
         EXPECT_EQ(after.toneTrebleStep, 0);
         // The tone stage is now enabled, so its input gain counts.
         EXPECT_NEAR(s->makeupGain, 1.0 / (0.355 * 0.5 * 0.5), 1e-3);
     }},
    {"out-of-range volume step and balance are ignored",
     [](vela3d_Controls* k) {
         // The volume controls are the exception in this table: steps above 100 and balances above
         // 10 are dropped silently, and the write still succeeds.
         k->volumeStep = 101;
         k->volumeBalance = 11;
     },
     ORV_OK,
     [](const vela3d_State*, const vela3d_Controls& before, const vela3d_Controls& after) {
         EXPECT_EQ(after.volumeStep, before.volumeStep);
         EXPECT_EQ(after.volumeBalance, before.volumeBalance);
     }},
    {"limiter output gain 4.5", [](vela3d_Controls* k) { k->limiterOutputGain = 4.5f; },
     ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls&) {
         EXPECT_EQ(s->limiter->head.outputGain, 1.0f);
     }},
    {"LVHD gain scale 9", [](vela3d_Controls* k) { k->lvhdGainScale = 9.0f; }, ORV_ERR_RANGE,
     [](const vela3d_State* s, const vela3d_Controls&, const vela3d_Controls&) {
         EXPECT_EQ(s->lvhdGainScale, 1.0f);
     }},
};

TEST(Vela3dControls, RefusedWordsReturnTheirStatusAndKeepWhatWasAppliedBefore) {
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.name);
        // A new chain per row, so a partly applied record cannot colour the next row.
        Chain c;
        // Some checks need the tables of a rate: the normalised band gains use the one for 48000,
        // and the LVHD row compares a pointer into the size table.
        ASSERT_EQ(vela3d_SetSampleRate48k(c.s, nullptr), ORV_OK);
        const vela3d_Controls before = c.Controls();
        vela3d_Controls k = before;
        r.edit(&k);
        EXPECT_EQ(vela3d_SetControls(c.s, &k), r.status);
        r.check(c.s, before, c.Controls());
    }
}

TEST(Vela3dControls, MakeupGainMovesToTheVolumeWhenItIsEnabled) {
    Chain c;
    vela3d_Controls k = c.Controls();
    k.volumeEnable = 1;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    EXPECT_EQ(c.s->masterVolumeFlag, 1u);
    EXPECT_EQ(c.s->volume->boost, c.s->makeupGain);
    // A new make-up value now reaches the volume only.
    const float limiterBoost = c.s->limiter->boost;
    // Takes the AEQ's factor of 0.5 out of the product, which halves the make-up gain from about
    // 5.63 to about 2.82.
    k.aeqEnable = 0;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    EXPECT_NEAR(c.s->makeupGain, 1.0 / 0.355, 1e-4);
    EXPECT_EQ(c.s->volume->boost, c.s->makeupGain);
    EXPECT_EQ(c.s->limiter->boost, limiterBoost);
}

TEST(Vela3dControls, LvhdReferenceGainIsCappedAtEight) {
    Chain c;
    vela3d_Controls k = c.Controls();
    // The inverse of 0.1 is 10, which is above the limit and is cut to 8.
    k.headroomGain = 0.1f;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    EXPECT_EQ(c.s->rxhp->lvhd->referenceGain, 8.0f);
    // The scale would make 2 x 8 = 16, so the product is limited as well as the inverse.
    k.lvhdGainScale = 2.0f;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    EXPECT_EQ(c.s->mv3d->abhd->lvhd->referenceGain, 8.0f);
    k.headroomGain = 0.5f;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    EXPECT_EQ(c.s->kixhdx->lvhd->referenceGain, 4.0f);  // 2 x min(8, 1 / 0.5)
}

TEST(Vela3dControls, ARefusedWordKeepsTheDerivedGainsTrueToWhatWasApplied) {
    Chain c;
    vela3d_Controls k = c.Controls();
    k.lvhdGainScale = 2.0f;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);

    // The headroom write comes first; the record then stops long before its gain scale word.
    k.headroomGain = 0.5f;
    k.aeqEnable = 0;
    // Refused, as the status below shows, but only after the headroom gain and the AEQ enable have
    // taken effect.
    k.aeqBypassGain = 1.5f;
    EXPECT_EQ(vela3d_SetControls(c.s, &k), ORV_ERR_RANGE);
    for (lvhd_State* l : {c.s->kixhdx->lvhd, c.s->mv3d->abhd->lvhd, c.s->rxhp->lvhd}) {
        EXPECT_EQ(l->referenceGain, 4.0f);  // the stored scale 2 x min(8, 1 / 0.5)
    }
    // The AEQ went off before its bypass gain was refused: the make-up gain no longer counts it.
    EXPECT_EQ(c.s->aeqL->head.enable, 0u);
    // This is 1 / 0.5. Had the AEQ still been counted, the result would be 4.
    EXPECT_FLOAT_EQ(c.s->makeupGain, 2.0f);
    EXPECT_FLOAT_EQ(c.s->limiter->boost, 2.0f);
}

TEST(Vela3dControls, CustomSpeakerReachesAllThreeLvhdInstances) {
    Chain c;
    lvhd_CustomSpeakerCoefs coefs;
    float* w = reinterpret_cast<float*>(&coefs);
    // Fills the record through a float pointer with 22 different values, 0.01 to 0.22, so
    // coefficients that were swapped or left out would show in the byte comparison.
    for (int i = 0; i < 22; ++i) w[i] = 0.01f * static_cast<float>(i + 1);
    EXPECT_EQ(vela3d_SetLvhdCustomSpeaker(c.s, &coefs), ORV_OK);
    for (lvhd_State* l : {c.s->kixhdx->lvhd, c.s->mv3d->abhd->lvhd, c.s->rxhp->lvhd}) {
        EXPECT_EQ(std::memcmp(&l->custom, &coefs, sizeof(coefs)), 0);
    }
    EXPECT_EQ(vela3d_SetLvhdCustomSpeaker(c.s, nullptr), ORV_ERR_RANGE);
}

// ---- Per-rate setup -----------------------------------------------------------------------

struct Rate {
    // Sampling rate in Hz, also the key for looking up the built-in tables of the same rate.
    int32_t fs;
    // The public setup call for that rate; a null config selects the built-in designs.
    int32_t (*setup)(vela3d_State*, const vela3d_RateConfig*);
};
const Rate kRates[] = {{48000, vela3d_SetSampleRate48k},
                       {44100, vela3d_SetSampleRate44k},
                       {32000, vela3d_SetSampleRate32k}};

// Evaluates a biquad cascade on the unit circle at f Hz. Each section takes five floats: three
// numerator terms, then two feedback terms stored with the sign that makes the denominator 1 - c3
// z^-1 - c4 z^-2. One overall gain follows the last section, so c must hold 5 x sections + 1
// floats, 16 for three sections.
std::complex<double> CascadeResponse(const float* c, int32_t sections, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    std::complex<double> h = c[5 * sections];
    for (int32_t i = 0; i < sections; ++i) {
        const float* s = c + 5 * i;
        h *= (double(s[0]) + double(s[1]) * z1 + double(s[2]) * z1 * z1) /
             (1.0 - double(s[3]) * z1 - double(s[4]) * z1 * z1);
    }
    return h;
}

TEST(Vela3dBuiltInHpf, IsTheSixthOrderButterworthAtSixtyHertzInAscendingQ) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.fs);
        const float* c = vela3d_BuiltInHpf(r.fs);
        ASSERT_NE(c, nullptr);
        // Pole radius squared is -c4; a higher Q puts the poles nearer the unit circle.
        EXPECT_LT(-c[4], -c[9]);
        EXPECT_LT(-c[9], -c[14]);
        for (int i = 0; i < 3; ++i) {
            // With the second term -2 times the first and the third equal to it, each numerator is
            // b(1 - z^-1)^2. That is a double zero at 0 Hz, as a high-pass needs.
            EXPECT_FLOAT_EQ(c[5 * i + 1], -2.0f * c[5 * i]);
            EXPECT_FLOAT_EQ(c[5 * i + 2], c[5 * i]);
        }
        // Analytic magnitude of the prewarped bilinear Butterworth high-pass.
        const double k = std::tan(kPi * 60.0 / r.fs);
        for (double f : {20.0, 40.0, 60.0, 90.0, 200.0, 1000.0, 10000.0}) {
            // The exponent 12 below is twice the order. At 60 Hz w equals k, which gives 1 /
            // sqrt(2), about 0.707; at 20 Hz the expected value is only about 0.0014, which is why
            // the tolerance has a small absolute part as well.
            const double w = std::tan(kPi * f / r.fs);
            const double expect = 1.0 / std::sqrt(1.0 + std::pow(k / w, 12.0));
            EXPECT_NEAR(std::abs(CascadeResponse(c, 3, f, r.fs)), expect, 2e-3 * expect + 1e-6)
                << f << " Hz";
        }
        // L1-scaled: the final gain carries what the sections were divided by.
        EXPECT_GT(c[15], 3.7f);
    }
    // The value published for 48000 Hz comes from a double-precision measurement; the
    // single-precision L1 measurement lands within 0.1 % of it.
    EXPECT_NEAR(vela3d_BuiltInHpf(48000)[15], 3.79048538, 3.79048538 * 1e-3);
    // A rate without a built-in design gives null, not the nearest table.
    EXPECT_EQ(vela3d_BuiltInHpf(96000), nullptr);
}

TEST(Vela3dRateSetup, NullRecordInstallsTheRateBuiltIns) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.fs);
        Chain c;
        ASSERT_EQ(r.setup(c.s, nullptr), ORV_OK);
        EXPECT_EQ(c.s->rateReady, 1u);
        // Pointer equality: both channels refer to the same built-in table and do not hold copies.
        EXPECT_EQ(c.s->hpfL->coefs, vela3d_BuiltInHpf(r.fs));
        EXPECT_EQ(c.s->hpfR->coefs, vela3d_BuiltInHpf(r.fs));
        // Order 6 takes three second-order sections.
        EXPECT_EQ(c.s->hpfL->sections, 3);
        aeq_CoefSet unit;
        aeq_GetBuiltInCoefSet(&unit);
        EXPECT_EQ(c.s->aeqL->iir->coefs, unit.iirCoefs);
        EXPECT_EQ(c.s->aeqR->iir->coefs, unit.iirCoefs);
        EXPECT_EQ(c.s->aeqR->iir->sections, 1);
        EXPECT_EQ(c.s->tone->bassTable, basstreble_BassTable(r.fs));
        EXPECT_EQ(c.s->geqL->allpassCoefs, geq_AllpassTable(r.fs));
        EXPECT_EQ(c.s->kixhdx->lowpassL->coefs, kixhdx_BuiltInConfig(r.fs)->lowpass);
        // Table selections made before the first setup are resolved by it.
        const lvhd_State* l = c.s->mv3d->abhd->lvhd;
        // Entries 2 and 1 are the default speaker and analysis sizes. They were chosen at
        // creation, when there was no table to point into.
        EXPECT_EQ(l->audioLowpass, l->sizeTable[2].lowpass);
        EXPECT_EQ(l->analysisRes1, l->sizeTable[1].res1);
        EXPECT_EQ(c.s->kixhdx->lvhd->audioLowpass, c.s->kixhdx->lvhd->sizeTable[2].lowpass);
        const spacehpf_State* h = c.s->mv3d->abhd->spaceHpf;
        EXPECT_EQ(h->current, h->presets[2]);
    }
}

TEST(Vela3dRateSetup, StepsAndSizesSetBeforeTheFirstSetupAreResolvedByIt) {
    Chain c;
    vela3d_Controls k = c.Controls();
    k.toneBassStep = 5;
    k.toneTrebleStep = -3;
    k.spaceHpfCutoff = 7;
    k.lvhdSpeakerSize = 6;
    k.lvhdAnalysisSize = 4;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    EXPECT_EQ(c.s->tone->bassCoefs, nullptr);  // no tables yet, nothing read early
    ASSERT_EQ(vela3d_SetSampleRate32k(c.s, nullptr), ORV_OK);
    // Each step has a row of five coefficients, and steps from -12 upwards map to rows from 0.
    // Bass step 5 is row 17, offset 85; treble step -3 is row 9, offset 45.
    EXPECT_EQ(c.s->tone->bassCoefs, basstreble_BassTable(32000) + 5 * (5 + 12));
    EXPECT_EQ(c.s->tone->trebleCoefs, basstreble_TrebleTable(32000) + 5 * (-3 + 12));
    const spacehpf_State* h = c.s->mv3d->abhd->spaceHpf;
    EXPECT_EQ(h->current, h->presets[7]);
    for (lvhd_State* l : {c.s->kixhdx->lvhd, c.s->mv3d->abhd->lvhd, c.s->rxhp->lvhd}) {
        EXPECT_EQ(l->audioLowpass, l->sizeTable[6].lowpass);
        EXPECT_EQ(l->analysisRes2, l->sizeTable[4].res2);
    }
}

TEST(Vela3dRateSetup, PointsAtTheCallersDesignsWithoutCopying) {
    Chain c;
    // Order 4 needs two sections and the gain, 11 floats, so 16 leaves room to spare.
    std::vector<float> hpf(16);
    design_ButterworthHighpass(80.0f, 4, 48000, hpf.data());
    // One pass-through section followed by a gain. The two channels use separate arrays, so a
    // mix-up of left and right would show in the pointer checks.
    std::vector<float> left = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f};
    std::vector<float> right = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.25f};
    // Zeroed first, so a design not set below counts as not supplied.
    vela3d_RateConfig cfg{};
    cfg.customHpf = 1;
    cfg.hpfOrder = 4;
    cfg.hpfCoefs = hpf.data();
    cfg.customAeq = 1;
    cfg.aeqLeft = {2, 0, left.data(), nullptr};
    cfg.aeqRight = {2, 0, right.data(), nullptr};
    cfg.customKixhdx = 1;
    cfg.kixhdx = *kixhdx_BuiltInConfig(48000);
    // The chain keeps the pointers, so the caller's arrays have to stay alive and in place for as
    // long as the chain may use them. Here the vectors outlive the checks.
    ASSERT_EQ(vela3d_SetSampleRate48k(c.s, &cfg), ORV_OK);
    EXPECT_EQ(c.s->hpfL->coefs, hpf.data());
    EXPECT_EQ(c.s->hpfR->sections, 2);
    EXPECT_EQ(c.s->aeqL->iir->coefs, left.data());
    EXPECT_EQ(c.s->aeqR->iir->coefs, right.data());
}

TEST(Vela3dRateSetup, RefusesHpfOrdersOutsideOneToTheMaximum) {
    Chain c;
    ASSERT_EQ(vela3d_SetSampleRate48k(c.s, nullptr), ORV_OK);
    // Large enough for every order tried here: order 8 would take four sections and a gain, 21
    // floats.
    std::vector<float> hpf(26, 0.0f);
    vela3d_RateConfig cfg{};
    cfg.customHpf = 1;
    cfg.hpfCoefs = hpf.data();

    cfg.hpfOrder = 8;  // above the maximum 6: nothing changes
    EXPECT_EQ(vela3d_SetSampleRate44k(c.s, &cfg), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(c.s->hpfL->coefs, vela3d_BuiltInHpf(48000));
    EXPECT_EQ(c.s->geqL->allpassCoefs, geq_AllpassTable(48000));
    EXPECT_EQ(c.s->rateReady, 1u);

    cfg.hpfOrder = 0;  // the earlier stages take the new rate; processing is then refused
    EXPECT_EQ(vela3d_SetSampleRate44k(c.s, &cfg), ORV_ERR_RANGE);
    EXPECT_EQ(c.s->geqL->allpassCoefs, geq_AllpassTable(44100));
    EXPECT_EQ(c.s->tone->bassTable, basstreble_BassTable(44100));
    // The GEQ and tone stages now hold tables for 44100 while the setup stopped at the high-pass.
    // Clearing the flag keeps a chain with stages at mixed rates from being run, even though its
    // first setup had succeeded.
    EXPECT_EQ(c.s->rateReady, 0u);
    std::vector<float> l(kBlock, 0.1f), r(kBlock, 0.1f);
    std::vector<unsigned char> ws(vela3d_WorkspaceBytes(kBlock));
    const orv_ChannelSet io = {l.data(), r.data()};
    EXPECT_EQ(vela3d_Process(c.s, &io, &io, kBlock, ws.data()), ORV_ERR_UNSUPPORTED);
}

// ---- Processing ---------------------------------------------------------------------------

// A chain set up for a rate, with its own buffers.
struct Running {
    Chain c;
    std::vector<float> inL, inR, outL, outR;
    std::vector<unsigned char> ws;
    // The workspace is sized for kBlock samples, so Run may be given at most that many.
    explicit Running(const Rate& r = kRates[0]) : ws(vela3d_WorkspaceBytes(kBlock)) {
        EXPECT_EQ(r.setup(c.s, nullptr), ORV_OK);
    }
    vela3d_Controls Controls() const { return c.Controls(); }
    void Set(const vela3d_Controls& k) { EXPECT_EQ(vela3d_SetControls(c.s, &k), ORV_OK); }
    // Copies n samples of each input into its own buffers and processes them into separate, zeroed
    // outputs. Both inputs must hold at least n samples. The status is returned unchecked so that
    // tests can also provoke refusals, and the chain's delays and filters carry over from one call
    // to the next.
    int32_t Run(const std::vector<float>& l, const std::vector<float>& r, int32_t n) {
        inL.assign(l.begin(), l.begin() + n);
        inR.assign(r.begin(), r.begin() + n);
        outL.assign(n, 0.0f);
        outR.assign(n, 0.0f);
        const orv_ChannelSet in = {inL.data(), inR.data()};
        const orv_ChannelSet out = {outL.data(), outR.data()};
        return vela3d_Process(c.s, &in, &out, n, ws.data());
    }
};

// A sine repeats about every 126 samples; the added slope of 0.001 per sample tells one period
// from the next, so a wrong delay cannot pass as the right one.
std::vector<float> Ramp(int32_t n, float scale) {
    std::vector<float> v(n);
    for (int32_t i = 0; i < n; ++i)
        v[i] = scale * std::sin(0.05f * static_cast<float>(i)) + 0.001f * i;
    return v;
}

TEST(Vela3dProcess, RefusesBeforeASetupShortBlocksAndMissingBuffers) {
    Chain c;
    std::vector<float> l = Ramp(kBlock, 0.3f), r = Ramp(kBlock, 0.2f);
    // The calls work in place, so a copy is needed to show that a refused call leaves the audio
    // untouched.
    const std::vector<float> l0 = l;
    std::vector<unsigned char> ws(vela3d_WorkspaceBytes(kBlock));
    const orv_ChannelSet io = {l.data(), r.data()};
    EXPECT_EQ(vela3d_Process(c.s, &io, &io, kBlock, ws.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(l, l0);

    ASSERT_EQ(vela3d_SetSampleRate48k(c.s, nullptr), ORV_OK);
    EXPECT_EQ(vela3d_Process(c.s, &io, &io, VELA3D_MIN_BLOCK - 1, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(vela3d_Process(c.s, &io, &io, 0, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(vela3d_Process(c.s, &io, &io, -5, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(vela3d_Process(c.s, &io, &io, kBlock, nullptr), ORV_ERR_RANGE);
    // One missing channel is enough to refuse, whether on the input or the output side.
    const orv_ChannelSet half = {l.data(), nullptr};
    EXPECT_EQ(vela3d_Process(c.s, &half, &io, kBlock, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(vela3d_Process(c.s, &io, &half, kBlock, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(vela3d_Process(nullptr, &io, &io, kBlock, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(l, l0);
    // The shortest permitted block succeeds, which fixes the limit exactly at VELA3D_MIN_BLOCK.
    EXPECT_EQ(vela3d_Process(c.s, &io, &io, VELA3D_MIN_BLOCK, ws.data()), ORV_OK);
}

// Over several blocks, out[i] = gain * in[i - 54].
void ExpectDelayed(Running& run, float gain, int32_t blocks) {
    // Over four blocks the signal stays below about 1.43, so the gain of 0.5 used by the callers
    // keeps it under 1.0, where clamping would spoil the comparison.
    std::vector<float> l = Ramp(blocks * kBlock, 0.4f), r = Ramp(blocks * kBlock, -0.3f);
    std::vector<float> yl, yr;
    for (int32_t b = 0; b < blocks; ++b) {
        const std::vector<float> bl(l.begin() + b * kBlock, l.begin() + (b + 1) * kBlock);
        const std::vector<float> br(r.begin() + b * kBlock, r.begin() + (b + 1) * kBlock);
        ASSERT_EQ(run.Run(bl, br, kBlock), ORV_OK);
        // The blocks are joined before comparing, so the delay is also checked across block
        // borders: output 256 must come from input 202 of the block before.
        yl.insert(yl.end(), run.outL.begin(), run.outL.end());
        yr.insert(yr.end(), run.outR.begin(), run.outR.end());
    }
    for (int32_t i = 0; i < blocks * kBlock; ++i) {
        // The first 54 outputs must be silent, which holds only for a chain that has not processed
        // anything yet.
        const float xl = i < VELA3D_DELAY ? 0.0f : gain * l[i - VELA3D_DELAY];
        const float xr = i < VELA3D_DELAY ? 0.0f : gain * r[i - VELA3D_DELAY];
        ASSERT_NEAR(yl[i], xl, 1e-6f) << "sample " << i;
        ASSERT_NEAR(yr[i], xr, 1e-6f) << "sample " << i;
    }
}

TEST(Vela3dProcess, BypassPathIsTheFiftyFourSampleDelayTimesTheBypassGain) {
    Running run;
    vela3d_Controls k = run.Controls();
    k.processEnable = 0;
    k.bypassGain = 0.5f;
    // On before the run, so the check afterwards can tell a restored enable from one that was
    // simply left off.
    k.levellerEnable = 1;
    run.Set(k);
    ExpectDelayed(run, 0.5f, 4);
    // The enables and the limiter's own bypass gain it borrowed are back.
    EXPECT_EQ(run.c.s->leveller->head.enable, 1u);
    EXPECT_EQ(run.c.s->limiter->head.enable, 1u);
    EXPECT_EQ(run.c.s->limiter->head.bypassGain, 1.0f);
}

TEST(Vela3dProcess, BypassPathStillAppliesTheMasterVolume) {
    Running run;
    vela3d_Controls k = run.Controls();
    // This also turns the volume stage's boost off, which is why step 100 can pass the right
    // channel through at 0.5.
    k.processEnable = 0;
    k.volumeEnable = 1;
    k.volumeStep = 100;
    k.volumeBalance = 10;  // the left channel takes the last balance entry, 0
    run.Set(k);
    run.c.s->volume->unmuted = 1;  // no fade-in on the first block
    std::vector<float> l(kBlock, 0.5f), r(kBlock, 0.5f);
    ASSERT_EQ(run.Run(l, r, kBlock), ORV_OK);
    // The last sample lies well past the delay of 54, so it comes from the input and not from the
    // initially empty delay line.
    EXPECT_EQ(run.outL[kBlock - 1], 0.0f);
    EXPECT_NEAR(run.outR[kBlock - 1], 0.5f, 1e-6f);
}

TEST(Vela3dProcess, EveryStageOffLeavesTheHeadroomGainAndTheDelay) {
    Running run;
    vela3d_Controls k = run.Controls();
    k.mainTech = VELA3D_TECH_NONE;
    k.headroomGain = 0.5f;
    k.hpfEnable = 0;
    k.aeqEnable = 0;
    k.limiterEnable = 0;
    run.Set(k);
    // Leveller, dialogue, GEQ, tone and volume are off by default; leveller and limiter keep
    // their delays on their disabled paths.
    ExpectDelayed(run, 0.5f, 4);
}

TEST(Vela3dProcess, ClampsToFullScaleBeforeTheLimiter) {
    Running run;
    vela3d_Controls k = run.Controls();
    k.mainTech = VELA3D_TECH_NONE;
    k.headroomGain = 1.0f;
    k.hpfEnable = 0;
    k.aeqEnable = 0;
    // With the limiter off, the clamp alone can hold the samples of 3.0 at full scale.
    k.limiterEnable = 0;
    run.Set(k);
    std::vector<float> l(kBlock, 3.0f), r(kBlock, -3.0f);
    // The first block begins with the silence of the delay line; after the second, every output
    // sample comes from the constant input.
    for (int b = 0; b < 2; ++b) ASSERT_EQ(run.Run(l, r, kBlock), ORV_OK);
    for (int32_t i = 0; i < kBlock; ++i) {
        ASSERT_EQ(run.outL[i], 1.0f);
        ASSERT_EQ(run.outR[i], -1.0f);
    }
}

TEST(Vela3dProcess, KixhdxTakesOnlyMultiplesOfSixtyFour) {
    Running run;
    vela3d_Controls k = run.Controls();
    k.mainTech = VELA3D_TECH_KIXHDX;
    run.Set(k);
    const std::vector<float> l = Ramp(kBlock, 0.3f), r = Ramp(kBlock, 0.2f);
    // 100 is 64 + 36 and is refused, although it would do for other technologies; 192 is 3 x 64.
    // The calls after it show that the refusal leaves the chain usable.
    EXPECT_EQ(run.Run(l, r, 100), ORV_ERR_RANGE);
    EXPECT_EQ(run.Run(l, r, 192), ORV_OK);
    EXPECT_EQ(run.Run(l, r, kBlock), ORV_OK);
}

TEST(Vela3dProcess, OutputMayAliasTheInput) {
    // Two chains with the same history, one with separate buffers and one in place. The results
    // must match exactly, and over three blocks, so that a difference in stored state would show
    // too.
    Running a, b;
    std::vector<float> l = Ramp(kBlock, 0.3f), r = Ramp(kBlock, 0.2f);
    for (int rep = 0; rep < 3; ++rep) {
        ASSERT_EQ(a.Run(l, r, kBlock), ORV_OK);
        // Reloaded each time because processing in place overwrites the input.
        std::vector<float> il = l, ir = r;
        const orv_ChannelSet io = {il.data(), ir.data()};
        ASSERT_EQ(vela3d_Process(b.c.s, &io, &io, kBlock, b.ws.data()), ORV_OK);
        EXPECT_EQ(a.outL, il);
        EXPECT_EQ(a.outR, ir);
    }
}

TEST(Vela3dProcess, AllocatesNothing) {
    Running run;
    vela3d_Controls k = run.Controls();
    const std::vector<float> l = Ramp(kBlock, 0.3f), r = Ramp(kBlock, 0.2f);
    std::vector<float> il = l, ir = r;
    const orv_ChannelSet io = {il.data(), ir.data()};
    for (int32_t t = 0; t <= VELA3D_TECH_LVHD; ++t) {
        k.mainTech = t;
        // Round 0 runs the bypass path; the others run the main path with their technology.
        k.processEnable = t == 0 ? 0 : 1;
        run.Set(k);
        // Created after the controls are written, so what it counts belongs to the processing
        // calls.
        alloc_probe::Counter counter;
        for (int rep = 0; rep < 4; ++rep) {
            ASSERT_EQ(vela3d_Process(run.c.s, &io, &io, kBlock, run.ws.data()), ORV_OK);
        }
        EXPECT_EQ(counter.Allocations(), 0u) << "technology " << t;
    }
}

TEST(Vela3dProcess, WorkspaceOfTheFlagshipUtilityIsEnough) {
    EXPECT_LE(vela3d_WorkspaceBytes(kBlock), 23560u);
}

// The minute-long runs: shortened where the sanitizers slow everything down.
#if defined(__SANITIZE_ADDRESS__)
constexpr int32_t kRunSeconds = 3;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Compilers that define __has_feature report the sanitizer here. The test sits in an #if of its
// own because one without __has_feature could not parse the call, even behind a defined() check on
// the same line.
constexpr int32_t kRunSeconds = 3;
#else
constexpr int32_t kRunSeconds = 60;
#endif
#else
constexpr int32_t kRunSeconds = 60;
#endif

// Deterministic white noise, uniform in -a..a.
struct Noise {
    // A fixed seed, so each new instance produces the same sequence.
    uint32_t x = 12345u;
    float Next(float a) {
        // Linear congruential step; the unsigned product wraps modulo 2^32 by definition.
        x = x * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly. Divided by 2^23 they run from 0 to just under 2,
        // so the result runs from -a to just under a; 8388608 gives 0.
        return a * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
};

TEST(Vela3dProcess, EveryTechnologyAtEveryRateRunsNoiseAndMusicWithinFullScale) {
    for (const Rate& rate : kRates) {
        // Shared by the technologies of one rate and rewound for each, so all of them hear the
        // same passage.
        testsignal_State music;
        ASSERT_TRUE(testsignal_Init(&music, static_cast<uint32_t>(rate.fs)));
        for (int32_t t = 0; t <= VELA3D_TECH_LVHD; ++t) {
            SCOPED_TRACE(testing::Message() << rate.fs << " Hz, technology " << t);
            Running run(rate);
            vela3d_Controls k = run.Controls();
            k.mainTech = t;
            // Every optional stage in: leveller, dialogue, GEQ, tone, volume with boost.
            k.levellerEnable = 1;
            k.voxaEnable = 1;
            k.geqEnable = 1;
            k.geqBandGain[1] = 5.0f;
            k.toneEnable = 1;
            k.toneBassStep = 12;
            // Alternates where the make-up gain goes: through the volume stage for odd
            // technologies, through the limiter for even ones.
            k.volumeEnable = t % 2;
            k.volumeStep = 100;
            run.Set(k);
            testsignal_Seek(&music, 0);
            Noise noise;
            std::vector<float> l(kBlock), r(kBlock);
            const orv_ChannelSet io = {l.data(), r.data()};
            // Whole blocks only: 60 seconds at 48000 Hz make 11250 blocks, while at 44100 Hz the
            // division leaves a part block, which is dropped.
            const int32_t blocks = kRunSeconds * rate.fs / kBlock;
            float peak = 0.0f;
            bool finite = true;
            for (int32_t b = 0; b < blocks; ++b) {
                // Alternate seconds of music and of loud noise.
                const bool useNoise = (b * kBlock / rate.fs) % 2 == 1;
                // The second is taken from the block's first sample. At 48000 Hz block 187 starts
                // at sample 47872, still music, and block 188 at 48128, the first noise.
                if (useNoise) {
                    for (int32_t i = 0; i < kBlock; ++i) {
                        // The channels take alternate draws from one generator, so left and right
                        // differ.
                        l[i] = noise.Next(0.9f);
                        r[i] = noise.Next(0.9f);
                    }
                } else {
                    testsignal_Read(&music, l.data(), r.data(), kBlock);
                }
                ASSERT_EQ(vela3d_Process(run.c.s, &io, &io, kBlock, run.ws.data()), ORV_OK)
                    << "block " << b;
                for (int32_t i = 0; i < kBlock; ++i) {
                    // Tracked apart from the peak because fmax ignores a NaN operand and would
                    // hide it.
                    finite = finite && std::isfinite(l[i]) && std::isfinite(r[i]);
                    peak = std::fmax(peak, std::fmax(std::fabs(l[i]), std::fabs(r[i])));
                }
            }
            EXPECT_TRUE(finite);
            EXPECT_LE(peak, 1.0f);
            // Guards against a silent chain, which would pass the two checks above.
            EXPECT_GT(peak, 0.01f);  // something came through
        }
    }
}

}  // namespace
