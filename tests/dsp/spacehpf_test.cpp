// The space high-pass filter: its 27 presets against the analytic Butterworth response and the
// printed rows, the mid/side processing, the cutoff selector, the per-rate setups and the
// refusal before them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "dsp/lvhd_model.h"
#include "dsp/spacehpf/spacehpf.h"
#include "support/alloc_probe.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kRates[3] = {48000, 44100, 32000};

using Setup = int32_t (*)(spacehpf_State*);
// A rate other than 48000 or 44100 falls through to the 32 kHz setup, so callers pass only values
// from kRates, or a wrong rate would be tested against the wrong presets.
Setup SetupFor(int rate) {
    return rate == 48000   ? spacehpf_SetSampleRate48k
           : rate == 44100 ? spacehpf_SetSampleRate44k
                           : spacehpf_SetSampleRate32k;
}

// Keeps the memory and the filter handle together: the filter is created with block as its memory
// and no allocator, so s must not be used once the fixture is gone, and a copied fixture would
// still hold the first one's pointer. A rate of 0 skips the per-rate setup, which is the state the
// refusal and setup tests start from.
struct Hpf {
    std::vector<unsigned char> block = std::vector<unsigned char>(spacehpf_kBlockBytes);
    spacehpf_State* s = nullptr;
    explicit Hpf(int rate = 0) {
        EXPECT_EQ(spacehpf_Create(&s, block.data(), nullptr, nullptr), ORV_OK);
        if (rate) {
            EXPECT_EQ(SetupFor(rate)(s), ORV_OK);
        }
    }
};

// Repeatable test signal: the unsigned multiply and add wrap modulo 2^32, so a seed gives the same
// samples on each run. The top 24 bits fit a float exactly and map to [-0.5, 0.5): 0 gives -0.5,
// 8388608 gives 0, 16777215 gives just under 0.5. Left and right take different seeds where a test
// needs a side signal.
std::vector<float> Noise(int n, uint32_t seed) {
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        x[i] = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// Evaluates one section on the unit circle at w radians per sample. c[0] to c[2] are the
// feedforward terms, c[5] scales the whole section, and c[3] and c[4] are stored with the sign
// that adds them to the output, which is why the denominator subtracts them. Working in double
// leaves the stored coefficients' own rounding as the error that matters.
double Magnitude2(const float* c, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
    const std::complex<double> h =
        static_cast<double>(c[5]) *
        (static_cast<double>(c[0]) + static_cast<double>(c[1]) * z1 +
         static_cast<double>(c[2]) * z2) /
        (1.0 - static_cast<double>(c[3]) * z1 - static_cast<double>(c[4]) * z2);
    // std::norm is the squared magnitude, so the result compares directly with a power response
    // and needs no square root.
    return std::norm(h);
}

// ---- Presets -----------------------------------------------------------------------------

TEST(SpaceHpfPresets, EachPresetIsTheSecondOrderButterworthOfItsDesignCutoff) {
    const float nominal[9] = {80, 120, 200, 240, 300, 400, 500, 600, 800};
    for (int rate : kRates) {
        const spacehpf_RateTable* t = spacehpf_GetRateTable(rate);
        ASSERT_NE(t, nullptr);
        for (int k = 0; k < 9; ++k) {
            // Three slots hold a neighbour's design.
            float want = nominal[k];
            if (rate == 44100 && k == 3) want = 200;
            if (rate == 32000 && k == 1) want = 80;
            if (rate == 32000 && k == 4) want = 240;
            EXPECT_EQ(t->designHz[k], want) << rate << " " << k;
            const float* c = t->sets[k];
            EXPECT_EQ(c[5], 1.0f);
            EXPECT_EQ(c[2], c[0]);
            // Single-precision coefficients of poles this close to z = 1 leave about 1e-3
            // relative error in the stop band.
            const double wc = 2 * kPi * want / rate;
            // The points cover the stop band, the cutoff itself and the pass band. The highest, 15
            // kHz, stays below half of the lowest rate (16 kHz), where tan(w / 2) would blow up.
            for (double f : {10.0, 40.0, 0.5 * want, static_cast<double>(want), 2.0 * want, 1000.0,
                             5000.0, 15000.0}) {
                const double w = 2 * kPi * f / rate;
                // The tangents account for the frequency warping of the bilinear transform. At f =
                // want the ratio is 1 and the expected power is 1 / (1 + 1) = 0.5, the 3 dB point;
                // at half the cutoff it is close to 0.5, giving about 1 / 17.
                const double ratio = std::tan(w / 2) / std::tan(wc / 2);
                const double analytic = 1.0 / (1.0 + std::pow(ratio, -4.0));
                // The absolute term matters deep in the stop band: 10 Hz against an 800 Hz cutoff
                // gives a power near 2.4e-8, where a purely relative margin would be only about
                // 2.4e-11.
                EXPECT_NEAR(Magnitude2(c, w), analytic, 1e-3 * analytic + 1e-8)
                    << rate << " " << k << " at " << f << " Hz";
            }
        }
    }
}

TEST(SpaceHpfPresets, TheStoredRowsMatchThePrintedOnesToAUnitOrTwoOfTheLastPlace) {
    struct Row {
        int rate, index;
        float v[6];
    };
    const Row rows[] = {
        {48000, 0, {0.99262249f, -1.985245f, 0.99262249f, 1.9851905f, -0.98529947f, 1}},
        {48000, 8, {0.9286238f, -1.8572476f, 0.9286238f, 1.8521465f, -0.86234868f, 1}},
        {32000, 8, {0.89485866f, -1.7897173f, 0.89485866f, 1.7786318f, -0.80080265f, 1}},
    };
    // The margin is relative to each value, so the small and large coefficients of a row are held
    // to the same precision.
    for (const Row& r : rows) {
        const float* c = spacehpf_GetRateTable(r.rate)->sets[r.index];
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(c[i], r.v[i], 2.5e-7f * std::fabs(r.v[i]))
                << r.rate << " " << r.index << " " << i;
        }
    }
    // An unknown rate yields null rather than the nearest table, so a caller has to check before
    // indexing sets.
    EXPECT_EQ(spacehpf_GetRateTable(22050), nullptr);
}

// ---- Creation and selection --------------------------------------------------------------

struct Alloc {
    // Growing the outer vector moves the inner vectors but not their heap buffers, so pointers
    // already handed out stay valid until the Alloc is destroyed.
    std::vector<std::vector<unsigned char>> blocks;
    int calls = 0;
    // Zero-based number of the call that should fail; -1 matches no call.
    int failAt = -1;
    static void* Fn(uint32_t size, uint32_t, void* ctx) {
        Alloc* a = static_cast<Alloc*>(ctx);
        // The count rises even for the failing call, so calls records attempts rather than
        // successes.
        if (a->calls++ == a->failAt) return nullptr;
        // The 0xEE fill makes a field that creation forgets to set show up as garbage instead of a
        // convenient zero.
        a->blocks.emplace_back(size + 8, 0xEE);
        // The offset of 4 deliberately breaks 8-byte alignment: a buffer starting at a multiple of
        // 8 is handed out at 4 past it, so an aligned handle proves that creation rounds the
        // address up itself.
        return a->blocks.back().data() + 4;
    }
};

TEST(SpaceHpfCreate, CreatesEnabledWithUnitGainsIndexZeroAndNoCoefficients) {
    Alloc a;
    spacehpf_State* s = nullptr;
    ASSERT_EQ(spacehpf_Create(&s, nullptr, Alloc::Fn, &a), ORV_OK);
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->cascade) % 8, 0u);
    EXPECT_EQ(s->head.enable, 1u);
    EXPECT_EQ(s->head.inputGain, 1.0f);
    EXPECT_EQ(s->head.bypassGain, 1.0f);
    EXPECT_EQ(s->cutoffIndex, 0u);
    EXPECT_EQ(s->cascade->enable, 1);
    EXPECT_EQ(s->cascade->maxOrder, 2);
    // No sections and no coefficients mean the cascade is not armed yet; that happens in the
    // per-rate setup, which also fills the preset pointers.
    EXPECT_EQ(s->cascade->sections, 0);
    EXPECT_EQ(s->cascade->coefs, nullptr);
    EXPECT_EQ(s->presets[0], nullptr);
}

TEST(SpaceHpfCreate, AFailedAllocationStillMakesBothCallsAndLeavesTheHandleNull) {
    for (int fail : {0, 1}) {
        Alloc a;
        a.failAt = fail;
        // A non-null starting value makes the later null check meaningful, since creation must
        // overwrite it on failure.
        spacehpf_State* s = reinterpret_cast<spacehpf_State*>(1);
        EXPECT_EQ(spacehpf_Create(&s, nullptr, Alloc::Fn, &a), ORV_ERR_ALLOC);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(a.calls, 2);
    }
}

TEST(SpaceHpfSetup, ProcessingBeforeAPerRateSetupIsRefusedAndTouchesNothing) {
    Hpf h;
    std::vector<float> L = Noise(64, 1), R = Noise(64, 2), L0 = L, R0 = R;
    orv_ChannelSet io{L.data(), R.data()};
    EXPECT_EQ(spacehpf_Process(h.s, &io, 64), ORV_ERR_UNSUPPORTED);
    ASSERT_EQ(spacehpf_SetCutoff(h.s, 9), ORV_OK);  // the custom set alone is not a setup
    EXPECT_EQ(spacehpf_Process(h.s, &io, 64), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(L, L0);
    EXPECT_EQ(R, R0);
    // With no setup done either, a null channel set still reports the range error, so the argument
    // check comes before the setup check.
    EXPECT_EQ(spacehpf_Process(h.s, nullptr, 64), ORV_ERR_RANGE);
}

TEST(SpaceHpfSetup, TheStoredCutoffIsResolvedAtEverySetup) {
    Hpf h;
    ASSERT_EQ(spacehpf_SetCutoff(h.s, 5), ORV_OK);  // a host's default, before any setup
    for (int rate : kRates) {
        ASSERT_EQ(SetupFor(rate)(h.s), ORV_OK);
        const float* want = spacehpf_GetRateTable(rate)->sets[5];
        // This compares addresses, not values: the filter points into the rate's own table, so a
        // setup that kept the previous rate's pointer would fail here.
        EXPECT_EQ(h.s->current, want) << rate;
        EXPECT_EQ(h.s->cascade->coefs, want);
        EXPECT_EQ(h.s->cascade->sections, 1);
        EXPECT_EQ(h.s->cutoffIndex, 5u);
    }
}

TEST(SpaceHpfSetup, ASetupReportsAFailedArming) {
    Hpf h;
    // One second-order section needs an order of 2, so arming must fail and the setup has to pass
    // that error on.
    h.s->cascade->maxOrder = 1;  // too small for a second-order section
    EXPECT_EQ(spacehpf_SetSampleRate48k(h.s), ORV_ERR_RANGE);
    EXPECT_EQ(h.s->cascade->coefs, nullptr);
}

TEST(SpaceHpfCutoff, AnIndexAboveNineIsRefusedAndTheFilterKeepsItsSet) {
    Hpf h(44100);
    ASSERT_EQ(spacehpf_SetCutoff(h.s, 3), ORV_OK);
    EXPECT_EQ(spacehpf_SetCutoff(h.s, 10), ORV_ERR_RANGE);
    // The largest unsigned value is what -1 becomes, so a signed comparison with 9 would wrongly
    // let it through.
    EXPECT_EQ(spacehpf_SetCutoff(h.s, 0xFFFFFFFFu), ORV_ERR_RANGE);
    // The stored index, the selected set and the armed coefficients must all stay at 3; if only
    // the index moved, the next setup would resolve a different cutoff.
    EXPECT_EQ(h.s->cutoffIndex, 3u);
    EXPECT_EQ(h.s->current, h.s->presets[3]);
    EXPECT_EQ(h.s->cascade->coefs, h.s->presets[3]);
    // At this rate slot 3 holds the 200 Hz design of slot 2.
    EXPECT_EQ(std::memcmp(h.s->presets[3], h.s->presets[2], 6 * sizeof(float)), 0);
}

TEST(SpaceHpfCutoff, OnlyTheFirstArmingClearsTheFilterState) {
    Hpf h(48000);
    EXPECT_EQ(h.s->cascade->state[0], 0.0f);
    std::vector<float> L = Noise(300, 3), R = Noise(300, 4);
    orv_ChannelSet io{L.data(), R.data()};
    ASSERT_EQ(spacehpf_Process(h.s, &io, 300), ORV_OK);
    // The section carries two state values between blocks. Both the cutoff change and the new rate
    // below re-arm the cascade, and clearing these values there would cause a jump in running
    // audio.
    const float s0 = h.s->cascade->state[0], s1 = h.s->cascade->state[1];
    ASSERT_NE(s0, 0.0f);
    ASSERT_EQ(spacehpf_SetCutoff(h.s, 7), ORV_OK);
    ASSERT_EQ(spacehpf_SetSampleRate32k(h.s), ORV_OK);
    EXPECT_EQ(h.s->cascade->state[0], s0);
    EXPECT_EQ(h.s->cascade->state[1], s1);
}

TEST(SpaceHpfCutoff, TheCustomSetIsReadInPlaceWhileSelected) {
    Hpf h(48000);
    ASSERT_EQ(spacehpf_SetCutoff(h.s, 9), ORV_OK);
    EXPECT_EQ(h.s->cascade->coefs, h.s->custom);
    // Transparent until the utility writes a design: the block passes unchanged.
    std::vector<float> L = Noise(128, 5), R = Noise(128, 6), L0 = L, R0 = R;
    orv_ChannelSet io{L.data(), R.data()};
    ASSERT_EQ(spacehpf_Process(h.s, &io, 128), ORV_OK);
    // Not an exact comparison, because halving and then adding and subtracting the channels rounds
    // even when the section passes the side unchanged.
    for (int i = 0; i < 128; ++i) {
        EXPECT_NEAR(L[i], L0[i], 1e-7);
        EXPECT_NEAR(R[i], R0[i], 1e-7);
    }
    // A new design takes effect without re-arming: a zero section removes the side signal.
    const float zero[6] = {0, 0, 0, 0, 0, 1};
    std::memcpy(h.s->custom, zero, sizeof(zero));
    ASSERT_EQ(spacehpf_Process(h.s, &io, 128), ORV_OK);
    // With the side at zero both outputs are the mid signal alone, hence bit-identical.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(L[i], R[i]);
}

// ---- Processing --------------------------------------------------------------------------

TEST(SpaceHpfProcess, EqualChannelsPassUnchangedTimesTheGains) {
    // Equal channels have a side of exactly zero, so the section has nothing to filter and mid is
    // x itself. The gains are powers of two with product 0.5 x 4 = 2, which scale without rounding
    // and allow exact comparison.
    for (int rate : kRates) {
        Hpf h(rate);
        h.s->head.inputGain = 0.5f;
        h.s->head.outputGain = 4.0f;
        std::vector<float> x = Noise(500, 7), L = x, R = x;
        orv_ChannelSet io{L.data(), R.data()};
        ASSERT_EQ(spacehpf_Process(h.s, &io, 500), ORV_OK);
        for (int i = 0; i < 500; ++i) {
            ASSERT_EQ(L[i], x[i] * 2.0f);
            ASSERT_EQ(R[i], x[i] * 2.0f);
        }
    }
}

TEST(SpaceHpfProcess, OppositeChannelsComeOutHighPassed) {
    for (int rate : kRates) {
        for (uint32_t index : {0u, 4u, 8u}) {
            Hpf h(rate);
            ASSERT_EQ(spacehpf_SetCutoff(h.s, index), ORV_OK);
            std::vector<float> x = Noise(2000, 8 + index), L = x, R = x;
            for (auto& v : R) v = -v;
            // The filter runs in blocks of 250 while the reference below runs unbroken, so a state
            // lost at a block boundary would show as a mismatch.
            for (int pos = 0; pos < 2000; pos += 250) {
                orv_ChannelSet part{L.data() + pos, R.data() + pos};
                ASSERT_EQ(spacehpf_Process(h.s, &part, 250), ORV_OK);
            }
            // Double-precision reference of the same section on the side signal L - R = 2x,
            // halved and restored: the output side equals the high-passed input.
            const float* c = h.s->presets[index];
            // The reference keeps two past inputs and two past outputs, and leaves out c[5], which
            // is 1 in the presets. The older value of each pair must be shifted before the newer
            // one is overwritten.
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (int i = 0; i < 2000; ++i) {
                const double y = c[0] * x[i] + c[1] * x1 + c[2] * x2 + c[3] * y1 + c[4] * y2;
                x2 = x1;
                x1 = x[i];
                y2 = y1;
                y1 = y;
                ASSERT_NEAR(L[i], y, 5e-5) << rate << " " << index << " " << i;
                ASSERT_EQ(R[i], -L[i]);
            }
        }
    }
}

TEST(SpaceHpfProcess, DisabledAppliesOnlyTheBypassGain) {
    Hpf h(32000);
    h.s->head.enable = 0;
    std::vector<float> L = Noise(50, 9), R = Noise(50, 10), L0 = L, R0 = R;
    orv_ChannelSet io{L.data(), R.data()};
    ASSERT_EQ(spacehpf_Process(h.s, &io, 50), ORV_OK);
    EXPECT_EQ(L, L0);
    EXPECT_EQ(R, R0);
    h.s->head.bypassGain = 0.5f;
    ASSERT_EQ(spacehpf_Process(h.s, &io, 50), ORV_OK);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(L[i], L0[i] * 0.5f);
    // A still-zero state shows that the section did not run while disabled.
    EXPECT_EQ(h.s->cascade->state[0], 0.0f);
}

TEST(SpaceHpfProcess, ProcessingAllocatesNothing) {
    Hpf h(48000);
    std::vector<float> L = Noise(256, 11), R = Noise(256, 12);
    orv_ChannelSet io{L.data(), R.data()};
    // The counter starts after the buffers and the fixture exist, so their allocations stay out of
    // the count.
    alloc_probe::Counter c;
    ASSERT_EQ(spacehpf_Process(h.s, &io, 256), ORV_OK);
    EXPECT_EQ(c.Allocations(), 0u);
}

// The component against a float model of its steps (gains, split, section with its block-end
// flush, final gain, recombination), bit for bit, over blocks of every length from one sample
// up, with the gains and the cascade switch both ways.
TEST(SpaceHpfProcess, MatchesItsStepsBitForBitAtEveryBlockLength) {
    struct Case {
        float in, out;
        bool cascade;
    };
    // A gain of exactly 1 takes the path without scaling, and the last case switches the cascade
    // off so that the side is recombined unfiltered.
    const Case cases[] = {{1.0f, 1.0f, true}, {0.5f, 3.0f, true}, {0.7f, 1.0f, false}};
    // The lengths repeat in a cycle of 342 samples. Eight cycles reach 2736, the six short blocks
    // then reach 2758, and the 250 block is cut to the remaining 242.
    const int blocks[] = {1, 2, 3, 4, 5, 7, 250, 6, 64};
    for (int rate : kRates) {
        for (const Case& c : cases) {
            Hpf h(rate);
            ASSERT_EQ(spacehpf_SetCutoff(h.s, 3), ORV_OK);
            h.s->head.inputGain = c.in;
            h.s->head.outputGain = c.out;
            h.s->cascade->enable = c.cascade ? 1 : 0;
            std::vector<float> L = Noise(3000, 21), R = Noise(3000, 22);
            for (int i = 1500; i < 3000; ++i) L[i] *= 1e-6f;  // quiet enough to flush
            std::vector<float> mL = L, mR = R;
            // Starts at zero like the filter's state after its first arming, and lives outside the
            // block loop because it must carry over from block to block.
            float st[2] = {0.0f, 0.0f};
            const float* set = h.s->presets[3];
            for (int pos = 0, k = 0; pos < 3000; ++k) {
                const int n = std::min(blocks[k % 9], 3000 - pos);
                orv_ChannelSet io{L.data() + pos, R.data() + pos};
                ASSERT_EQ(spacehpf_Process(h.s, &io, n), ORV_OK);
                float* ml = mL.data() + pos;
                float* mr = mR.data() + pos;
                if (c.in != 1.0f) {
                    model::Scale(ml, n, c.in);
                    model::Scale(mr, n, c.in);
                }
                std::vector<float> side(n), mid(n);
                for (int i = 0; i < n; ++i) {
                    // Halving before the split makes the recombination restore the level: (l + r)
                    // + (l - r) = 2l, the original left sample. The operations must keep this
                    // order, since another grouping could round differently and break the
                    // bit-exact match.
                    const float l = ml[i] * 0.5f, r = mr[i] * 0.5f;
                    side[i] = l - r;
                    mid[i] = l + r;
                }
                // Called once per block with the filter's own block length, because the flush at
                // the block end makes the result depend on where blocks end.
                if (c.cascade) model::Cascade(side.data(), n, set, st, 1);
                for (int i = 0; i < n; ++i) {
                    ml[i] = mid[i] + side[i];
                    mr[i] = mid[i] - side[i];
                }
                if (c.out != 1.0f) {
                    model::Scale(ml, n, c.out);
                    model::Scale(mr, n, c.out);
                }
                for (int i = pos; i < pos + n; ++i) {
                    ASSERT_EQ(L[i], mL[i]) << rate << " sample " << i;
                    ASSERT_EQ(R[i], mR[i]) << rate << " sample " << i;
                }
                pos += n;
            }
            // With the cascade off the model state stays at zero, so this also checks that a
            // disabled cascade leaves its state alone.
            EXPECT_EQ(h.s->cascade->state[0], st[0]);
            EXPECT_EQ(h.s->cascade->state[1], st[1]);
        }
    }
}

}  // namespace
