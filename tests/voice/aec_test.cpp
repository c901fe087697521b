// Tests of the echo canceller: sizes, creation refusals and initial switches.
#include "voice/aec/aecnr_aec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/alloc_probe.h"
#include "voice/aec_room.h"

namespace {

// Drives the canceller through its public calls and also reads and writes its work arrays, so
// single stages can be checked against hand-computed values. A test usually starts from Ready,
// which has its defaults, while the creation tests use the bare fixture to look at the state
// before them. Output buffers are often filled with 7 first, so that zeros prove the call wrote
// them. Because defaults and gains persist in the state, tests that vary one setting build a new
// canceller for each case.
constexpr int32_t b = 128;

std::vector<float> Noise(size_t n, double rms, uint32_t seed) {
    return echoroom_Source(echoroom_Kind::kWhite, n, rms, seed);
}

// A canceller that has taken its defaults.
struct Ready : AecFixture {
    // The base has already created the canceller by now. EXPECT is used because a GoogleTest
    // ASSERT returns from the function, which a constructor does not allow.
    Ready() { EXPECT_EQ(aecnr_AecSetDefaults(aec), ORV_OK); }
};

// ---------------------------------------------------------------------------------------------
// Memory, create and refusals

TEST(AecCreate, SizeQueryRefusesConfigsItCannotLayOut) {
    // Besides zero and negative values, the INT_MAX tails ask for huge partition counts: a block
    // of 1 would mean 2147483647 partitions, whose byte size cannot fit in the int32_t result. The
    // answer must be 0, not a wrapped number.
    const aecnr_Config bad[] = {{0, 128},     {2048, 0},    {-1, 128},      {2048, -128},
                                {2048, 4096}, {INT_MAX, 1}, {INT_MAX, 2048}};
    for (const aecnr_Config& c : bad)
        EXPECT_EQ(aecnr_AecGetMemSize(&c), 0) << c.tailLength << " " << c.blockSize;
    EXPECT_EQ(aecnr_AecGetMemSize(nullptr), 0);
    const aecnr_Config def{2048, 128};
    const int32_t size = aecnr_AecGetMemSize(&def);
    // The engine's whole block is 83104 bytes; the canceller leaves it room for the rest.
    EXPECT_GT(size, 0);
    EXPECT_LT(size, 66000);
    // A tail that is not a multiple of the block rounds the partition count up.
    const aecnr_Config odd{2049, 128};
    // 2049 samples take 17 partitions of 128, where 2048 take 16.
    EXPECT_GT(aecnr_AecGetMemSize(&odd), size);
}

TEST(AecCreate, RefusalsLeaveOutNullAndTheBlockUntouched) {
    const aecnr_Config def{2048, 128};
    std::vector<uint8_t> block(static_cast<size_t>(aecnr_AecGetMemSize(&def)), 0x5A);
    aecnr_AecState* aec = reinterpret_cast<aecnr_AecState*>(&block);  // anything but null
    // Missing memory has its own status, distinct from the range error of a bad config, and the
    // handle is still cleared.
    EXPECT_EQ(aecnr_AecCreate(&aec, nullptr, nullptr, nullptr, &def), ORV_ERR_ALLOC);
    EXPECT_EQ(aec, nullptr);
    EXPECT_EQ(aecnr_AecCreate(nullptr, block.data(), nullptr, nullptr, &def), ORV_ERR_RANGE);
    for (const aecnr_Config c :
         {aecnr_Config{0, 128}, aecnr_Config{2048, 0}, aecnr_Config{-5, -5}}) {
        // The call before has set the handle to null, so the non-null marker is put back each
        // time; otherwise the check below would pass without the call doing anything.
        aec = reinterpret_cast<aecnr_AecState*>(&block);
        EXPECT_EQ(aecnr_AecCreate(&aec, block.data(), nullptr, nullptr, &c), ORV_ERR_RANGE);
        EXPECT_EQ(aec, nullptr);
    }
    aec = reinterpret_cast<aecnr_AecState*>(&block);
    EXPECT_EQ(aecnr_AecCreate(&aec, block.data(), nullptr, nullptr, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(aec, nullptr);
    // Checked once after all the refusals, so a single byte written by one of them shows up here.
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t v) { return v == 0x5A; }));
}

TEST(AecCreate, WritesTheInitialSwitchesAndLeavesTheSizesToSetDefaults) {
    AecFixture f;
    ASSERT_EQ(f.createStatus, ORV_OK);
    const aecnr_AecState* a = f.aec;
    // The fixture hands over data() + 1, so an aligned state shows that create rounds the address
    // up itself, within the size it asked for.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(a->hpfEnable, 0u);
    EXPECT_EQ(a->residualEnable, 1u);
    EXPECT_EQ(a->delayEstimateEnable, 0u);
    EXPECT_EQ(a->comfortNoiseEnable, 1u);
    EXPECT_EQ(a->extraSuppressionEnable, 0u);
    EXPECT_EQ(a->constrainCurrentOnly, 0u);
    EXPECT_EQ(a->farActiveFactor, 1.0f);
    ASSERT_NE(a->preEmphasis, nullptr);
    ASSERT_NE(a->deEmphasis, nullptr);
    EXPECT_EQ(a->preEmphasis[1], -0.9f);
    EXPECT_EQ(a->deEmphasis[2], 0.9f);
    // The sizes in use stay 0 until the defaults are set, while the sized pair below already
    // records what the memory was laid out for: 2048 / 128 = 16 partitions.
    EXPECT_EQ(a->blockSize, 0);
    EXPECT_EQ(a->partitions, 0);
    EXPECT_EQ(a->fft, nullptr);
    EXPECT_EQ(a->sizedBlockSize, 128);
    EXPECT_EQ(a->sizedPartitions, 16);

    ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
    EXPECT_EQ(a->blockSize, 128);
    EXPECT_EQ(a->fftSize, 256);
    EXPECT_EQ(a->partitions, 16);
    EXPECT_EQ(a->tailLength, 2048);
    EXPECT_EQ(a->delayLineLength, 4096);
    EXPECT_EQ(a->stepMax, 0.25f);
    EXPECT_EQ(a->energyMin, 0.0128f);
    EXPECT_EQ(a->powerSmoothing, 0.016f);
    EXPECT_NE(a->fft, nullptr);
    EXPECT_EQ(a->highPass[3], 1.8935423f);
    EXPECT_EQ(a->bandPass[6], -0.098120384f);
    EXPECT_EQ(a->work->leakRatio, 0.5f);
    EXPECT_EQ(a->work->startupState, 1);
    EXPECT_EQ(a->work->noiseFloor[1], 0.001f);
    EXPECT_EQ(a->work->extraActive, 1u);
    // The same start value as the reference model's seed_; the noise comparison between the two
    // depends on it.
    EXPECT_EQ(a->work->seed, 3144485642u);
}

TEST(AecCreate, ProcessingWithEverySwitchOnStaysInsideTheBlock) {
    AecFixture f;
    ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
    f.aec->hpfEnable = 1;
    f.aec->delayEstimateEnable = 1;
    f.aec->extraSuppressionEnable = 1;
    f.aec->constrainCurrentOnly = 1;
    const Room r = MakeRoom(echoroom_Kind::kSpeech, 16000 * 3, 700, 800, 3);
    const std::vector<float> out = f.Run(r.far, r.mic);
    // The guard covers the 64 bytes behind the block, so it catches writes just past the end.
    EXPECT_TRUE(f.GuardIntact());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
}

TEST(AecSetDefaults, RefusesMemorySizedForAnotherBlockOrTailAndChangesNothing) {
    // The defaults need 16 partitions of 128. These configs give 32 of 64, 32 of 128 and 8 of 128,
    // so memory that is too large for the defaults is refused as well as memory that is too small.
    for (const aecnr_Config c :
         {aecnr_Config{2048, 64}, aecnr_Config{4096, 128}, aecnr_Config{1024, 128}}) {
        AecFixture f(c);
        ASSERT_EQ(f.createStatus, ORV_OK);
        // A copy of the state struct alone; the arrays it points to are not part of the
        // comparison.
        const aecnr_AecState before = *f.aec;
        EXPECT_EQ(aecnr_AecSetDefaults(f.aec), ORV_ERR_RANGE) << c.tailLength << " " << c.blockSize;
        EXPECT_EQ(std::memcmp(&before, f.aec, sizeof before), 0);
        // The buffers follow the config's own block size, 64 samples in the first case, and all of
        // them must be zeroed although the defaults were never taken.
        std::vector<float> in(static_cast<size_t>(c.blockSize), 0.5f), out(in.size(), 7.0f);
        EXPECT_EQ(aecnr_AecProcess(f.aec, in.data(), in.data(), out.data()), ORV_ERR_UNSUPPORTED);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    }
    // A tail that rounds up to the same 16 partitions is the same memory.
    AecFixture f({2000, 128});
    // 2000 / 128 is 15.6, which rounds up to 16.
    EXPECT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
    EXPECT_EQ(aecnr_AecSetDefaults(nullptr), ORV_ERR_RANGE);
}

TEST(AecSetDefaults, WithoutA256PointPlanReportsNoPlanAndProcessingWritesZeros) {
    AecFixture f;
    fft_Plan* saved[FFT_REGISTRY_SLOTS];
    std::memcpy(saved, fft_PlanRegistry, sizeof saved);
    // The registry is shared by the whole program, so it is emptied only for the one call under
    // test.
    std::fill(std::begin(fft_PlanRegistry), std::end(fft_PlanRegistry), nullptr);
    const aecnr_AecState before = *f.aec;
    const int32_t status = aecnr_AecSetDefaults(f.aec);
    // Put back before the first check: an ASSERT that fails leaves the test at once and would
    // otherwise leave later tests without plans. The second SetDefaults below needs the plans too.
    std::memcpy(fft_PlanRegistry, saved, sizeof saved);

    EXPECT_EQ(status, ORV_ERR_NO_PLAN);
    EXPECT_EQ(std::memcmp(&before, f.aec, sizeof before), 0);
    std::vector<float> far(b, 0.3f), near(b, 0.2f), out(b, 7.0f);
    EXPECT_EQ(aecnr_AecProcess(f.aec, far.data(), near.data(), out.data()), ORV_ERR_UNSUPPORTED);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    // A refused block does not advance the count, so the first block that runs is number 1.
    EXPECT_EQ(f.aec->work->blockCount, 0);
    // The earlier failure must not be permanent: the same canceller takes its defaults once a plan
    // exists.
    ASSERT_EQ(aecnr_AecSetDefaults(f.aec), ORV_OK);
    EXPECT_EQ(aecnr_AecProcess(f.aec, far.data(), near.data(), out.data()), ORV_OK);
    EXPECT_EQ(f.aec->work->blockCount, 1);
}

TEST(AecProcess, RefusesNullBuffersAndSettingsTheMemoryCannotRun) {
    Ready f;
    std::vector<float> far(b, 0.3f), near(b, 0.2f), out(b, 7.0f);
    EXPECT_EQ(aecnr_AecProcess(nullptr, far.data(), near.data(), out.data()), ORV_ERR_RANGE);
    EXPECT_EQ(aecnr_AecProcess(f.aec, far.data(), near.data(), nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(aecnr_AecProcess(f.aec, nullptr, near.data(), out.data()), ORV_ERR_RANGE);
    EXPECT_EQ(aecnr_AecProcess(f.aec, far.data(), nullptr, out.data()), ORV_ERR_RANGE);
    // One check after all four calls; out held 7 until a refusal with a valid output buffer
    // cleared it.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(f.aec->work->blockCount, 0);

    struct Change {
        const char* what;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*apply)(aecnr_AecState*);
    };
    const Change changes[] = {
        {"block size", [](aecnr_AecState* a) { a->blockSize = 256; }},
        {"partitions", [](aecnr_AecState* a) { a->partitions = 32; }},
        {"delay line", [](aecnr_AecState* a) { a->delayLineLength = 8192; }},
        {"fft size", [](aecnr_AecState* a) { a->fftSize = 512; }},
        {"pre-emphasis", [](aecnr_AecState* a) { a->preEmphasis = nullptr; }},
        {"high-pass set",
         [](aecnr_AecState* a) {
             // The switch goes on together with the null pointer, since the coefficients matter
             // only to an enabled filter.
             a->hpfEnable = 1;
             a->highPass = nullptr;
         }},
        {"band-pass set",
         [](aecnr_AecState* a) {
             a->delayEstimateEnable = 1;
             a->bandPass = nullptr;
         }},
        {"NaN step",
         [](aecnr_AecState* a) { a->stepMax = std::numeric_limits<float>::quiet_NaN(); }},
        {"zero energy floor", [](aecnr_AecState* a) { a->energyMin = 0.0f; }},
        {"smoothing above 1", [](aecnr_AecState* a) { a->powerSmoothing = 2.0f; }},
        {"infinite far factor", [](aecnr_AecState* a) { a->farActiveFactor = INFINITY; }},
    };
    for (const Change& c : changes) {
        // A new canceller for each change, so one bad setting cannot hide whether the next is
        // caught.
        Ready g;
        c.apply(g.aec);
        std::fill(out.begin(), out.end(), 7.0f);
        EXPECT_EQ(aecnr_AecProcess(g.aec, far.data(), near.data(), out.data()), ORV_ERR_UNSUPPORTED)
            << c.what;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }))
            << c.what;
        // The refusal has to come before any state moves on, not halfway through a block.
        EXPECT_EQ(g.aec->work->blockCount, 0) << c.what;
    }
}

TEST(AecProcess, AllocatesNothing) {
    Ready f;
    f.aec->delayEstimateEnable = 1;
    f.aec->hpfEnable = 1;
    f.aec->extraSuppressionEnable = 1;
    const std::vector<float> far = Noise(b * 20, 0.1, 1), near = Noise(b * 20, 0.05, 2);
    std::vector<float> out(far.size());
    // Created after the buffers, so their allocations are not counted and just the processing loop
    // is measured.
    alloc_probe::Counter counter;
    for (size_t pos = 0; pos < far.size(); pos += b)
        aecnr_AecProcess(f.aec, far.data() + pos, near.data() + pos, out.data() + pos);
    EXPECT_EQ(counter.Allocations(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Fixed behaviour

TEST(AecStepProfile, FallsByExpMinus2p25AcrossTheSixteenPartitionsAndSumsTo0p8) {
    Ready f;
    const float* p = f.aec->work->baseProfile;
    double sum = 0;
    for (int k = 0; k < 16; ++k) sum += p[k];
    EXPECT_NEAR(sum, 0.8, 1e-6);
    // First to last is 15 steps of 2.4 / 16 each, hence 2.25 and not 2.4; the last share is about
    // 0.105 of the first.
    EXPECT_NEAR(p[15] / p[0], std::exp(-2.25), 1e-6);
    for (int k = 1; k < 16; ++k) EXPECT_NEAR(p[k] / p[k - 1], std::exp(-2.4 / 16), 1e-6);
    // Before any adaptation the profile in use is the base itself, centred on partition 0.
    EXPECT_EQ(std::memcmp(p, f.aec->work->stepProfile, 16 * sizeof(float)), 0);
}

TEST(AecStepProfile, CentresOnThePartitionHoldingMostOfTheEchoPath) {
    Ready f;
    aecnr_AecWork* w = f.aec->work;
    // No energy anywhere: the first partition is the centre.
    aecnr_AecCentreStepProfile(f.aec);
    EXPECT_EQ(std::memcmp(w->baseProfile, w->stepProfile, 16 * sizeof(float)), 0);
    // Each partition takes 256 floats of the weights, so this lands in partition 5 and the next
    // line in partition 9.
    w->weights[5 * 256 + 3] = 2.0f;
    w->weights[9 * 256 + 200] = 2.0f;  // the same energy later: the first stays
    aecnr_AecCentreStepProfile(f.aec);
    // The distance to the centre picks the share: partitions 0 and 10 both get baseProfile[5], and
    // partition 15 gets baseProfile[10].
    for (int p = 0; p < 16; ++p) EXPECT_EQ(w->stepProfile[p], w->baseProfile[std::abs(p - 5)]) << p;
}

TEST(AecStartup, EndsInTheFirstBlockWhoseStepSumExceedsSixteen) {
    Ready f;
    f.aec->residualEnable = 0;
    // Far end much louder than the error: every start-up block adds the full step 0.25.
    const std::vector<float> far = Noise(b * 80, 0.3, 4);
    // With a silent near end and zero weights the error stays zero, so the far end outweighs it in
    // each block.
    const std::vector<float> near(far.size(), 0.0f);
    std::vector<float> out(b);
    for (int blk = 0; blk < 80; ++blk) {
        aecnr_AecProcess(f.aec, far.data() + blk * b, near.data() + blk * b, out.data());
        const float sum = f.aec->work->stepSum;
        // The limit is strict. Steps of 0.25 add up exactly in float: block 63 brings the sum to
        // 16.0 and start-up goes on, block 64 brings 16.25 and ends it.
        EXPECT_EQ(f.aec->work->startupState, sum > 16.0f ? 2 : 1) << blk;
        if (f.aec->work->startupState == 2) {
            EXPECT_EQ(blk, 64);  // 65 steps of 0.25
            break;
        }
    }
}

TEST(AecComfortNoise, FirstGeneratorValueAndPhaseAfterReset) {
    Ready f;
    std::vector<float> out(b, 0.0f);
    // The product wraps modulo 2^32 before the mask keeps the low 31 bits.
    const uint32_t first = (3144485642u * 69069u + 1u) & 0x7FFFFFFFu;
    EXPECT_EQ(first, 720066819u);
    aecnr_AecAddComfortNoise(f.aec, out.data());
    // One draw per bin 1 ... 127.
    uint32_t s = 3144485642u;
    // The seed moves once for each bin whatever the bin's noise power, so 127 draws must give the
    // exact final seed. A skipped or extra draw would shift the phases of all later noise.
    for (int k = 1; k < b; ++k) s = (s * 69069u + 1u) & 0x7FFFFFFFu;
    EXPECT_EQ(f.aec->work->seed, s);
    // The first two factors are 2^-16 and 2^-15, which together scale the 31-bit value to the
    // range 0 to 1: 720066819 / 2^31 is 0.3353, and times 2 pi that is 2.1068.
    const float phase = static_cast<float>(first) * 1.5258789e-5f * 3.0517578e-5f * 6.2831855f;
    EXPECT_NEAR(phase, 2.1068, 1e-4);
}

TEST(AecComfortNoise, FillsWhatTheGainsRemoveAtThreeDecibelsAboveTheFloor) {
    // H = 0 everywhere (fresh reset) and an empty near end: the output is the floor's noise.
    Ready f;
    aecnr_AecWork* w = f.aec->work;
    for (int k = 0; k < b; ++k) w->noiseFloor[k] = 1.0f;
    std::vector<float> out(b * 200, 0.0f), blk(b);
    for (int i = 0; i < 200; ++i) {
        // The call adds its noise to what the buffer holds, so the buffer is cleared to leave the
        // noise alone.
        std::fill(blk.begin(), blk.end(), 0.0f);
        aecnr_AecAddComfortNoise(f.aec, blk.data());
        std::copy(blk.begin(), blk.end(), out.begin() + i * b);
        w->blockCount = 0;  // keep the floor still
    }
    // Floor F per bin of the N-point spectrum: each half-frame carries 127 F / N^2 per sample
    // times two (real signal), and two halves overlap: twice that.
    const double expected = 2.0 * 2.0 * 127.0 / (256.0 * 256.0);
    // The first block is left out: it has no tail of an earlier frame to overlap, so it carries
    // only half the power.
    const double measured = echoroom_Power(out, b, out.size());
    EXPECT_NEAR(10 * std::log10(measured / expected), 0.0, 0.5);
}

TEST(AecComfortNoise, FloorComesBackAfterLongDigitalSilence) {
    // Noise, 15 s of digital silence, then quiet noise again: the floor must stay positive
    // through the silence and creep up once the near end is back, never stuck at 0.
    Ready f;
    const aecnr_AecWork* w = f.aec->work;
    const std::vector<float> far(b * 1800, 0.0f);
    std::vector<float> near = Noise(b * 1800, 0.01, 21);
    // Blocks 100 to 1699 are zeroed, leaving 100 blocks of noise on either side.
    std::fill(near.begin() + b * 100, near.begin() + b * 1700, 0.0f);
    std::vector<float> out(b);
    std::vector<float> atEndOfSilence;
    for (int blk = 0; blk < 1800; ++blk) {
        aecnr_AecProcess(f.aec, far.data() + blk * b, near.data() + blk * b, out.data());
        // Taken in the last silent block, to compare with the floor after the noise has returned.
        if (blk == 1699) atEndOfSilence.assign(w->noiseFloor, w->noiseFloor + b);
    }
    for (int k = 1; k < b; ++k) {
        // The reference model raises its floor by a factor per block, and a factor cannot lift a
        // floor of 0; that is why it has to stay above zero through the silence.
        EXPECT_GT(atEndOfSilence[k], 0.0f) << k;
        EXPECT_LT(atEndOfSilence[k], 1e-9f) << k;
        EXPECT_GT(w->noiseFloor[k], atEndOfSilence[k]) << k;
    }
}

// ---------------------------------------------------------------------------------------------
// Silence, emphasis, non-finite input

TEST(AecProcess, SilentFarEndKeepsTheWeightsZeroAndEmphasisRoundTripsTheNearEnd) {
    Ready f;
    // Suppression gains and comfort noise would change the output; without them and with zero
    // weights only the two emphasis filters remain.
    f.aec->residualEnable = 0;
    const std::vector<float> near = Noise(b * 40, 0.3, 8);
    const std::vector<float> far(near.size(), 0.0f);
    const std::vector<float> out = f.Run(far, near);
    const float* W = f.aec->work->weights;
    EXPECT_TRUE(std::all_of(W, W + 16 * 256, [](float v) { return v == 0.0f; }));
    float worst = 0.0f;
    for (size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(out[i] - near[i]));
    // Pre-emphasis then de-emphasis in float: not exact (about 4e-7 measured).
    EXPECT_GT(worst, 0.0f);
    EXPECT_LT(worst, 2e-6f);
}

TEST(AecProcess, NonFiniteFarEndSamplesCountAsSilenceAndNeverPoisonTheFilter) {
    const Room r = MakeRoom(echoroom_Kind::kWhite, 16000 * 3, 100, 600, 17);
    Ready clean, dirty;
    // The estimator is on so that the bad samples also pass through the delay path, where a NaN
    // could linger.
    for (Ready* f : {&clean, &dirty}) f->aec->delayEstimateEnable = 1;
    std::vector<float> far = r.far, mic = r.mic;
    const std::vector<float> a = clean.Run(far, mic);
    std::vector<float> farBad = far;
    // The three bad samples fall in different blocks, 39, 156 and 234, each with time to spread
    // through the ring of 16 far spectra before the next.
    farBad[5000] = std::numeric_limits<float>::quiet_NaN();
    farBad[20000] = INFINITY;
    farBad[30001] = -INFINITY;
    const std::vector<float> d = dirty.Run(farBad, mic);
    EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](float v) { return std::isfinite(v); }));
    const float* W = dirty.aec->work->weights;
    EXPECT_TRUE(std::all_of(W, W + 16 * 256, [](float v) { return std::isfinite(v); }));
    // A zeroed far sample only nudges the filter: the echo is still removed.
    EXPECT_GT(echoroom_RatioDb(mic, d, 32000, 46000), 12.0);
    // Compared with the clean run as well, so a filter that merely stays finite but cancels much
    // worse still fails.
    EXPECT_NEAR(echoroom_RatioDb(mic, d, 32000, 46000), echoroom_RatioDb(mic, a, 32000, 46000),
                3.0);
}

TEST(AecProcess, HugeAndNonFiniteNearEndSamplesLeaveTheCancellerFinite) {
    Ready f;
    f.aec->extraSuppressionEnable = 1;
    std::vector<float> far = Noise(b * 100, 0.1, 21), near = Noise(b * 100, 0.05, 22);
    near[1000] = std::numeric_limits<float>::quiet_NaN();
    // Finite, but close to the largest float, so its square overflows to infinity. A check of the
    // input for finite values alone does not catch this.
    near[3000] = 3e38f;
    far[4000] = -3e38f;
    const std::vector<float> out = f.Run(far, near);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
    const float* W = f.aec->work->weights;
    EXPECT_TRUE(std::all_of(W, W + 16 * 256, [](float v) { return std::isfinite(v); }));
}

TEST(AecSuppression, GainsStayBetweenZeroAndOneWhateverTheFarActiveFactor) {
    // The factor scales the target of the gain, so 4 would pull gains above 1 and -2 below 0 if
    // nothing held them in range.
    for (const float factor : {4.0f, -2.0f}) {
        Ready f;
        f.aec->farActiveFactor = factor;
        const Room r = MakeRoom(echoroom_Kind::kSpeech, 16000 * 2, 100, 600, 23);
        std::vector<float> mic = r.mic;
        // The talker keeps the error strong while the far end is active, so the keep decision is
        // often 1 and the factor takes effect.
        const std::vector<float> talker = Noise(mic.size(), 0.05, 24);
        for (size_t i = 0; i < mic.size(); ++i) mic[i] += talker[i];
        const std::vector<float> out = f.Run(r.far, mic);
        const float* H = f.aec->work->suppressionGain;
        EXPECT_TRUE(std::all_of(H, H + b, [](float v) { return v >= 0.0f && v <= 1.0f; }))
            << factor;
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }))
            << factor;
    }
}

TEST(AecSuppression, ExtraLevelCountsASpreadLoudResidualUpAndSilenceDown) {
    Ready f;
    aecnr_AecWork* w = f.aec->work;
    // Spread residual: T = 6000 over 127 equal bins (T/M = 127 > 6 would count down), so make
    // it spread in the sense of the test: three bins hold everything, T/M = 3.
    auto setPowers = [&](float total, int bins) {
        // With bins = 0 the range test fails for all k, so total / bins is never evaluated and
        // there is no division by zero.
        for (int k = 0; k < b; ++k) w->errorPower[k] = k >= 1 && k <= bins ? total / bins : 0.0f;
    };
    for (int k = 0; k < b; ++k) w->suppressionGain[k] = 1.0f;
    setPowers(6000.0f, 3);
    aecnr_AecComputeSuppressionGains(f.aec);
    EXPECT_EQ(w->extraLevel, 2);  // T > 150 and T > 5500
    // Level 2 maps to a factor of 0.625, also in bins that hold no power.
    EXPECT_EQ(w->suppressionGain[10], 0.625f);
    setPowers(6000.0f, 3);
    aecnr_AecComputeSuppressionGains(f.aec);
    EXPECT_EQ(w->extraLevel, 4);
    // Gains carry over from call to call, so the factor of level 4 multiplies the 0.625 left by
    // the first call, giving 0.15625.
    EXPECT_EQ(w->suppressionGain[10], 0.625f * 0.25f);
    // Silence: the ratio is undefined, T < 50 counts down.
    setPowers(0.0f, 0);
    aecnr_AecComputeSuppressionGains(f.aec);
    EXPECT_EQ(w->extraLevel, 3);
    // Counting down 3, 2, then 100 blocks in a row with c <= 1 disarm the attenuation.
    aecnr_AecComputeSuppressionGains(f.aec);
    // The first of these two calls brings the level from 3 to 2, the second from 2 to 1, and only
    // the second counts towards the hold.
    aecnr_AecComputeSuppressionGains(f.aec);
    EXPECT_EQ(w->extraLevel, 1);
    EXPECT_EQ(w->extraHold, 1);
    // The hold is already 1, so the loop covers calls 2 to 99, all of them still armed. The call
    // after it is the hundredth.
    for (int i = 2; i < 100; ++i) {
        aecnr_AecComputeSuppressionGains(f.aec);
        EXPECT_EQ(w->extraHold, i);
        EXPECT_EQ(w->extraActive, 1u) << i;
    }
    aecnr_AecComputeSuppressionGains(f.aec);
    EXPECT_EQ(w->extraHold, 100);
    EXPECT_EQ(w->extraActive, 0u);
    aecnr_AecComputeSuppressionGains(f.aec);
    // The hold stops at 100 and the level at 0, so a long silence cannot run either out of range.
    EXPECT_EQ(w->extraHold, 100);
    EXPECT_EQ(w->extraLevel, 0);
    // Gains go back to 1 so that an attenuation applied by mistake would be visible: an armed
    // level 2 would leave 0.625 here.
    for (int k = 0; k < b; ++k) w->suppressionGain[k] = 1.0f;
    setPowers(6000.0f, 3);
    aecnr_AecComputeSuppressionGains(f.aec);  // c = 2: hold resets, but not armed until c >= 5
    EXPECT_EQ(w->extraHold, 0);
    EXPECT_EQ(w->extraActive, 0u);
    EXPECT_EQ(w->suppressionGain[10], 1.0f);
}

TEST(AecSuppression, GainFollowsTheKeepDecisionFasterAtAFarEndOnset) {
    Ready f;
    aecnr_AecWork* w = f.aec->work;
    f.aec->farActiveFactor = 0.5f;
    // An all-zero spectrum, since this test looks at the gains and not at the suppressed output.
    std::vector<float> E(256, 0.0f);
    // Bin 1: strong error, steady far end (alpha 0.1, keep 1). Bin 2: weak error (keep 0),
    // far-end onset (alpha 0.4). Bin 3: strong error at an onset (alpha 0.4, keep 1).
    auto setUp = [&] {
        for (int k = 1; k < b; ++k) {
            w->farPower[k] = 1.0f;
            w->farPowerAvg[k] = 1.0f;
            w->errorPower[k] = 1.0f;  // the call leaves the suppressed power here
            w->suppressionGain[k] = 0.5f;
            // An average of 1 mixed with a new power of 1 remains 1, so the keep threshold is the
            // same in both cases.
            w->farPowerFast[k] = 1.0f;  // Q stays 1
        }
        // Below a quarter of the fast far power, 0.25, so the decision is not to keep.
        w->errorPower[2] = 0.2f;
        // An onset is a far power above twice its average: 1 exceeds 0.8 here, while bin 1
        // compares 1 with 2 and counts as steady.
        w->farPowerAvg[2] = 0.4f;
        w->farPowerAvg[3] = 0.4f;
    };
    struct Case {
        float farEnergy, factor;
    };
    // Far end quiet (Ef not above 4 Emin): the factor is not applied.
    // Far end active, just above 4 Emin: the keep decision is multiplied by the factor.
    for (const Case c : {Case{4.0f * 0.0128f, 1.0f}, Case{4.1f * 0.0128f, 0.5f}}) {
        // The previous call changed gains and powers, so both cases start from the same values
        // again.
        setUp();
        w->farEnergy = c.farEnergy;
        aecnr_AecSuppressResidual(f.aec, E.data());
        // Starting from 0.5, the quiet case gives 0.45 + 0.1 = 0.55 and the active case 0.45 +
        // 0.05 = 0.5.
        EXPECT_FLOAT_EQ(w->suppressionGain[1], 0.9f * 0.5f + 0.1f * c.factor);
        // The target is 0, and zero times the factor is still zero, so both cases give 0.3.
        EXPECT_FLOAT_EQ(w->suppressionGain[2], 0.6f * 0.5f);
        // The faster rate moves further in the same block: 0.3 + 0.4 = 0.7 when quiet, 0.3 + 0.2 =
        // 0.5 when active.
        EXPECT_FLOAT_EQ(w->suppressionGain[3], 0.6f * 0.5f + 0.4f * c.factor);
    }
}

// A step far too large blows the filter up; the canceller starts over instead of carrying
// infinities, and every output stays finite.
TEST(AecProcess, AnOverflowingFilterStartsOverAndTheOutputStaysFinite) {
    Ready f;
    // Huge but finite, so the settings check lets it through, unlike the NaN step tested above.
    f.aec->stepMax = 1e30f;
    f.aec->residualEnable = 0;
    const std::vector<float> far = Noise(b * 50, 0.3, 31), near = Noise(b * 50, 0.3, 32);
    std::vector<float> out(b);
    bool restarted = false;
    for (size_t pos = 0; pos < far.size(); pos += b) {
        aecnr_AecProcess(f.aec, far.data() + pos, near.data() + pos, out.data());
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        const float* W = f.aec->work->weights;
        EXPECT_TRUE(std::all_of(W, W + 16 * 256, [](float v) { return std::isfinite(v); }));
        // An ordinary block leaves the count at 1 or more, so a 0 right after a call marks a
        // restart.
        restarted = restarted || f.aec->work->blockCount == 0;
    }
    EXPECT_TRUE(restarted);
}

// After a reset the canceller runs exactly as a fresh one does.
TEST(AecReset, ReturnsEveryStateToItsStartValues) {
    const Room r = MakeRoom(echoroom_Kind::kSpeech, 16000 * 2, 300, 600, 41);
    Ready used, fresh;
    for (Ready* f : {&used, &fresh}) {
        f->aec->hpfEnable = 1;
        f->aec->delayEstimateEnable = 1;
        f->aec->extraSuppressionEnable = 1;
    }
    std::vector<float> noisyMic = r.mic;
    const std::vector<float> talker = Noise(noisyMic.size(), 0.2, 42);
    for (size_t i = 0; i < noisyMic.size(); ++i) noisyMic[i] += talker[i];
    // A loud talker over the echo drives the state far from its start values before the reset.
    used.Run(r.far, noisyMic);
    aecnr_AecReset(used.aec);
    const std::vector<float> a = used.Run(r.far, r.mic);
    const std::vector<float> c = fresh.Run(r.far, r.mic);
    // Compared bit by bit, because the same operations on the same start state leave no room for
    // rounding differences.
    EXPECT_EQ(std::memcmp(a.data(), c.data(), a.size() * sizeof(float)), 0);

    // Every array as a fresh canceller holds it.
    used.Run(r.far, noisyMic);
    aecnr_AecReset(used.aec);
    // Takes its defaults and processes nothing, so its arrays are the start values themselves.
    // Equal output alone could miss a stale array that had no effect on this signal.
    Ready clean;
    const aecnr_AecWork* u = used.aec->work;
    const aecnr_AecWork* k = clean.aec->work;
    const int D = 256;
    const struct {
        const char* name;
        const void* a;
        const void* c;
        int n;
    } arrays[] = {
        {"farHistory", u->farHistory, k->farHistory, 256},
        {"nearBlock", u->nearBlock, k->nearBlock, b},
        {"error", u->error, k->error, b},
        {"farSpectra", u->farSpectra, k->farSpectra, 16 * 256},
        {"errorSpectrum", u->errorSpectrum, k->errorSpectrum, 256},
        {"weights", u->weights, k->weights, 16 * 256},
        {"farPower", u->farPower, k->farPower, b},
        {"farPowerAvg", u->farPowerAvg, k->farPowerAvg, b},
        {"errorPower", u->errorPower, k->errorPower, b},
        {"stepPerBin", u->stepPerBin, k->stepPerBin, b},
        {"stepProfile", u->stepProfile, k->stepProfile, 16},
        {"delayLine", u->delayLine, k->delayLine, 4096},
        {"estFar", u->estFar, k->estFar, D},
        {"estNear", u->estNear, k->estNear, D},
        {"estFarEnv", u->estFarEnv, k->estFarEnv, D},
        {"estNearEnv", u->estNearEnv, k->estNearEnv, D},
        {"estCorr", u->estCorr, k->estCorr, D},
        {"estVotes", u->estVotes, k->estVotes, D},
        {"farPowerFast", u->farPowerFast, k->farPowerFast, b},
        {"suppressionGain", u->suppressionGain, k->suppressionGain, b},
        {"nearPrevious", u->nearPrevious, k->nearPrevious, b},
        {"nearPowerAvg", u->nearPowerAvg, k->nearPowerAvg, b},
        {"noiseFloor", u->noiseFloor, k->noiseFloor, b},
        {"noiseTail", u->noiseTail, k->noiseTail, b},
    };
    for (const auto& x : arrays)
        EXPECT_EQ(std::memcmp(x.a, x.c, static_cast<size_t>(x.n) * 4), 0) << x.name;
    EXPECT_EQ(u->estPos, 0);
    EXPECT_EQ(u->estVotedLag, 0);
    EXPECT_EQ(u->delayWrite, 0);
    EXPECT_EQ(u->extraLevel, 0);
    // A null state must be tolerated; the test passes by not crashing.
    aecnr_AecReset(nullptr);
}

// The estimator driven sample by sample: a sparse far end and a near end that repeats it
// `lag` decimated samples later.
struct Estimator {
    Ready f;
    echoroom_Random rng{91};
    std::vector<float> history = std::vector<float>(4096, 0.0f);
    size_t t = 0;
    void Step(int lag) {
        // About one sample in eight is non-zero, and the gaps keep wrong lags from matching by
        // chance as often as a dense signal would.
        const float far = (rng.Next() % 8 == 0) ? static_cast<float>(rng.Uniform()) : 0.0f;
        history[t % history.size()] = far;
        // t is unsigned, so t - lag would wrap to a huge index during the first lag steps; those
        // get silence. The ring of 4096 is far longer than the lags used.
        const float near =
            t >= static_cast<size_t>(lag) ? 0.8f * history[(t - lag) % history.size()] : 0.0f;
        ++t;
        aecnr_AecUpdateDelayEstimate(f.aec, far, near);
    }
    int32_t VotesOfVoted() const { return f.aec->work->estVotes[f.aec->work->estVotedLag]; }
};

TEST(AecDelayEstimate, SeventeenVotesMoveTheDelayLineTo16TimesTheLagLessTwo) {
    Estimator e;
    aecnr_AecWork* w = e.f.aec->work;
    // Start-up is marked as finished and a weight is planted, so that the restart caused by moving
    // the delay line can be seen in both.
    w->startupState = 2;
    w->weights[300] = 1.0f;
    while (e.VotesOfVoted() < 17) {
        EXPECT_EQ(w->delayOffset, 0);
        e.Step(40);
        // Bounds the loop, so an estimator that never votes fails the test instead of hanging it.
        ASSERT_LT(e.t, 200000u);
    }
    EXPECT_EQ(w->estVotedLag, 40);
    // The lag is in decimated samples, 16 to one, and two are held back: 16 * 38 = 608.
    EXPECT_EQ(w->delayOffset, 16 * 38);
    EXPECT_EQ(w->startupState, 1);
    EXPECT_EQ(w->weights[300], 0.0f);
    // Votes keep coming; a count that reaches 257 halves every count.
    int32_t before = e.VotesOfVoted();
    while (before < 256) {
        e.Step(40);
        const int32_t now = e.VotesOfVoted();
        ASSERT_LE(now, 256);
        if (now != before) {
            // Votes must rise one at a time, so no count passes 17 or 257 unseen.
            ASSERT_EQ(now, before + 1);
        }
        before = now;
        ASSERT_LT(e.t, 2000000u);
    }
    while (e.VotesOfVoted() == 256) e.Step(40);
    // 257 halved in integers is 128.
    EXPECT_EQ(e.VotesOfVoted(), 128);
    // The echo moves to a lag of 1: once it has out-voted lag 40, the delay line returns to 0.
    while (w->estVotedLag != 1) {
        e.Step(1);
        ASSERT_LT(e.t, 4000000u);
    }
    while (e.VotesOfVoted() < 17) e.Step(1);
    // A lag of 1 less two would be negative, -16 samples, so the offset stops at 0.
    EXPECT_EQ(w->delayOffset, 0);
}

TEST(AecDelayEstimate, ALagOfTwoOrLessNeverMovesTheDelayLine) {
    Estimator e;
    aecnr_AecWork* w = e.f.aec->work;
    // 40 votes are well past the 17 that moved the delay line for lag 40, so here the short lag is
    // what holds it still.
    while (e.VotesOfVoted() < 40) {
        e.Step(2);
        ASSERT_LT(e.t, 400000u);
    }
    EXPECT_EQ(w->estVotedLag, 2);
    EXPECT_EQ(w->delayOffset, 0);
    EXPECT_EQ(w->startupState, 1);  // never restarted: start-up is only ended by the filter
}

TEST(AecSuppression, ExtraAttenuationFactorOfEachLevel) {
    const struct {
        int32_t c;
        float factor;
    } cases[] = {{1, 1.0f},   {2, 0.625f}, {3, 0.25f}, {5, 0.25f},
                 {6, 0.125f}, {8, 0.125f}, {9, 0.0f}};
    for (const auto& t : cases) {
        Ready f;
        aecnr_AecWork* w = f.aec->work;
        for (int k = 0; k < b; ++k) {
            w->suppressionGain[k] = 1.0f;
            w->errorPower[k] = 0.0f;
        }
        if (t.c < 9) {
            // To land on level 3, for example, the start is 4 and one silent call brings it down.
            w->extraLevel = t.c + 1;  // silence counts one down
        } else {
            w->extraLevel = 8;  // a loud spread residual counts up by 3, held at 9
            // 4000 in each of three bins is a total of 12000. 8 plus 3 would be 11, so this also
            // checks the upper limit of 9.
            for (int k = 1; k <= 3; ++k) w->errorPower[k] = 4000.0f;
        }
        aecnr_AecComputeSuppressionGains(f.aec);
        EXPECT_EQ(w->extraLevel, t.c);
        EXPECT_EQ(w->suppressionGain[1], t.factor) << t.c;
        EXPECT_EQ(w->suppressionGain[b - 1], t.factor) << t.c;
        // The attenuation runs over bins 1 to 127, so bin 0 keeps its gain at each level.
        EXPECT_EQ(w->suppressionGain[0], 1.0f) << t.c;
    }
}

TEST(AecProcess, BlockCountGoesOnFrom52AtTheEndOfItsRange) {
    Ready f;
    std::vector<float> far(b, 0.1f), near(b, 0.1f), out(b);
    // One below the limit, so the first call reaches INT_MAX normally and the second has to avoid
    // a signed overflow, which is undefined in C++.
    f.aec->work->blockCount = INT_MAX - 1;
    aecnr_AecProcess(f.aec, far.data(), near.data(), out.data());
    EXPECT_EQ(f.aec->work->blockCount, INT_MAX);
    aecnr_AecProcess(f.aec, far.data(), near.data(), out.data());
    EXPECT_EQ(f.aec->work->blockCount, 52);  // even after odd, and past the floor's 50 blocks
}

}  // namespace
