// Tests of orv_oriel: its tables, creation and the widening response.
#include "dsp/oriel/oriel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dsp/common/orv_common.h"
#include "dsp/fft/fft.h"
#include "support/alloc_probe.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t N = ORIEL_BLOCK;
// With the default gain and boost the direct term comes to -0.85 * 0.625 * 0.9 = -0.478125 of the
// input, and the filtered term is scaled by 1.767767 * 0.9 = 1.59099.
constexpr double kDirect = -0.85;
constexpr double kCross = 1.767767;

// The published data of each rate: the leading taps to four decimals and the response
// entries T[0], T[1], T[127], T[64] with the number of decimals they are printed to.
struct RateCase {
    int32_t rate;
    int32_t (*setup)(oriel_State*);
    double leadingTaps[16];
    double entries[4];
    // The printed precision differs from entry to entry, so the tolerance is derived per entry: 5
    // decimals allow half a unit of 0.5e-5, while 8 decimals allow 0.5e-8, before the small margin
    // the test adds.
    int entryDecimals[4];
    double lowBandMagnitude;   // up to about 6 kHz
    double highBandMagnitude;  // upper part of the band
};

const RateCase kRates[] = {
    {48000,
     oriel_SetSampleRate48k,
     {-0.5325, 0.0309, 0.0687, -0.0555, 0.0061, -0.0349, 0.0255, -0.0032, 0.0069, -0.0091, -0.0034,
      0.0004, 0.0031, 0.0018, -0.0008, -0.0018},
     {-0.50155, -0.493888, -0.0031281, -0.356046},
     {5, 6, 7, 6},
     0.5,
     0.6},
    {44100,
     oriel_SetSampleRate44k,
     {-0.5325, 0.0786, 0.0120, -0.0197, -0.0244, 0.0007, 0.0092, 0.0040, -0.0049, -0.0054, 0.0000,
      0.0031, 0.0016, -0.0011, -0.0017, -0.0002},
     {-0.481998, -0.478307, -0.00261745, -0.601308},
     {6, 6, 8, 6},
     0.5,
     0.6},
    {32000,
     oriel_SetSampleRate32k,
     {-0.3707, 0.0586, -0.0204, -0.0175, 0.0059, 0.0057, -0.0064, -0.0018, 0.0030, 0.0005, -0.0018,
      -0.0001, 0.0006, -0.0005, -0.0004, 0.0006},
     {-0.345869, -0.34439, -0.00210832, -0.435687},
     {6, 5, 8, 6},
     0.35,
     0.42},
};

// Repeatable noise from a linear congruential generator, so a seed gives the same signal on each
// run. The top 24 bits of the state, 0 to 2^24 - 1, are shifted down by 2^23 and divided by 2^23,
// which lands in [-1, 1) before amp is applied. Those integers fit a float exactly, so the
// conversion adds no rounding.
std::vector<float> Noise(uint32_t seed, float amp, size_t len) {
    std::vector<float> x(len);
    uint32_t s = seed;
    for (float& v : x) {
        // The state is unsigned, so the product wraps modulo 2^32 by definition; a signed state
        // would overflow here.
        s = s * 1664525u + 1013904223u;
        v = amp * (static_cast<float>(static_cast<int32_t>(s >> 8) - (1 << 23)) / 8388608.0f);
    }
    return x;
}

// A stage in a caller block, optionally set up for a rate.
class Stage {
public:
    // A null setup leaves the stage as creation made it, for tests of the state before any rate is
    // chosen. The checks are EXPECT and not ASSERT because gtest's fatal checks return from the
    // function, which a constructor does not allow. The workspace gets 4 spare bytes so that Run
    // can start 4 bytes in and still offer the full size.
    explicit Stage(int32_t (*setup)(oriel_State*) = nullptr)
        : memory_(oriel_GetMemorySize()), workspace_(oriel_WorkspaceBytes() + 4) {
        EXPECT_EQ(oriel_Create(&st_, memory_.data(), nullptr, nullptr), ORV_OK);
        if (setup != nullptr) {
            EXPECT_EQ(setup(st_), ORV_OK);
        }
    }
    oriel_State* operator->() { return st_; }
    oriel_State* get() { return st_; }

    // Runs whole signals block by block in place; the workspace is deliberately misaligned.
    int32_t Run(std::vector<float>& l, std::vector<float>& r) {
        int32_t status = ORV_OK;
        // Only whole blocks are run: samples left after the last multiple of N stay as they were,
        // and a signal shorter than one block returns ORV_OK untouched. The bound looks at l
        // alone, so r must be at least as long. A refusal ends the loop, with the blocks before it
        // already overwritten.
        for (size_t b = 0; b + N <= l.size(); b += N) {
            orv_ChannelSet io{l.data() + b, r.data() + b};
            status = oriel_Process(st_, &io, workspace_.data() + 4);
            if (status != ORV_OK) {
                break;
            }
        }
        return status;
    }

private:
    // st_ and the pieces it refers to lie inside this buffer, so it must keep its size and place
    // for as long as the stage is used.
    std::vector<uint8_t> memory_;
    std::vector<uint8_t> workspace_;
    oriel_State* st_ = nullptr;
};

// The stage's transfer written out in the time domain, in double precision, for one output
// channel: -0.85 cb x + 1.767767 (h * (x - y delayed by k)), x and y already input-gained.
std::vector<double> DirectOutput(const std::vector<double>& x, const std::vector<double>& y,
                                 const float* h, int32_t k, double centreBoost) {
    std::vector<double> d(x.size());
    for (size_t t = 0; t < x.size(); ++t) {
        // Samples before the start count as silence, which matches a stage whose history has just
        // been cleared. With k = 3, d[0] to d[2] are plain x and d[3] is x[3] - y[0]. Without the
        // test on t the unsigned index t - k would wrap to a huge value.
        d[t] = x[t] - (t >= static_cast<size_t>(k) ? y[t - k] : 0.0);
    }
    std::vector<double> out(x.size());
    for (size_t t = 0; t < x.size(); ++t) {
        double acc = 0.0;
        // The second bound stops the sum at the start of the signal: at t = 2 only taps 0 to 2
        // have input to act on. From t = ORIEL_TAPS - 1 onwards the full filter contributes.
        for (size_t n = 0; n < ORIEL_TAPS && n <= t; ++n) {
            acc += static_cast<double>(h[n]) * d[t - n];
        }
        out[t] = kDirect * centreBoost * x[t] + kCross * acc;
    }
    return out;
}

std::vector<double> Gained(const std::vector<float>& x, float gain) {
    std::vector<double> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // The product is rounded to float first and widened afterwards, so the double-precision
        // model starts from float samples and does not count the rounding of the gain as an error
        // of the filter.
        out[i] = static_cast<double>(x[i] * gain);
    }
    return out;
}

double MaxError(const std::vector<float>& got, const std::vector<double>& want) {
    double e = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
        e = std::fmax(e, std::fabs(static_cast<double>(got[i]) - want[i]));
    }
    return e;
}

// ---------------------------------------------------------------------------------------
// Filters and response tables

TEST(OrielTables, LeadingTapsRoundToThePublishedValuesAndTheTailStaysSmall) {
    for (const RateCase& c : kRates) {
        const oriel_RateData* d = oriel_GetRateData(c.rate);
        // This one has to be fatal, since the lines below read through the pointer.
        ASSERT_NE(d, nullptr) << c.rate;
        for (int n = 0; n < 16; ++n) {
            // A value printed to four decimals can be off by half a unit, 0.5e-4; the extra 1e-9
            // keeps a tap that sits right on the rounding edge from failing.
            EXPECT_NEAR(d->taps[n], c.leadingTaps[n], 0.5e-4 + 1e-9) << c.rate << " tap " << n;
        }
        for (int n = 16; n < ORIEL_TAPS; ++n) {
            EXPECT_LT(std::fabs(d->taps[n]), 0.0032f) << c.rate << " tap " << n;
        }
    }
    EXPECT_EQ(oriel_GetRateData(96000), nullptr);
    EXPECT_EQ(oriel_GetRateData(0), nullptr);
}

TEST(OrielTables, ResponseEntriesMeetThePublishedValuesToTheirLastDigit) {
    // The positions match the order of RateCase::entries. In the packed layout that the next test
    // spells out, T[0] and T[64] are the real parts of bins 0 and 64, and T[1] and T[127] are the
    // two parts of bin 1.
    const int index[4] = {0, 1, 127, 64};
    for (const RateCase& c : kRates) {
        const float* T = oriel_GetRateData(c.rate)->response;
        for (int e = 0; e < 4; ++e) {
            // For the 48000 Hz entry T[127], given to 7 decimals, this is 0.5e-7, so the accepted
            // error is 1.5e-7 with the margin.
            const double halfUnit = 0.5 * std::pow(10.0, -c.entryDecimals[e]);
            EXPECT_NEAR(T[index[e]], c.entries[e], halfUnit + 1e-7)
                << c.rate << " T[" << index[e] << "]";
        }
    }
}

// Recomputes the 128-point spectrum from the taps by a plain sum and compares it bin by bin. The
// table packs 65 real parts at 0 to 64 and 63 imaginary parts backwards from 127, so bin 1 is T[1]
// and T[127]. No 1/128 factor is applied, and code that uses the table has to account for the
// scale elsewhere.
TEST(OrielTables, ResponseTableIsTheUnscaledSpectrumOfTheTapsInTransformLayout) {
    for (const RateCase& c : kRates) {
        const oriel_RateData* d = oriel_GetRateData(c.rate);
        for (int k = 0; k <= 64; ++k) {
            double re = 0.0;
            double im = 0.0;
            for (int n = 0; n < ORIEL_TAPS; ++n) {
                re += d->taps[n] * std::cos(2.0 * kPi * k * n / 128.0);
                // The sine is added, which is the opposite sign to the imaginary part of the usual
                // exp(-j...) forward transform. Flipping it here, or in the table alone, would
                // turn the filter's phase around.
                im += d->taps[n] * std::sin(2.0 * kPi * k * n / 128.0);
            }
            EXPECT_NEAR(d->response[k], re, 1e-6) << c.rate << " bin " << k;
            // Bins 0 and 64 of a real sequence have no imaginary part and so no slot: 128 - 0
            // would lie past the 128 entries, and 128 - 64 is the real part of bin 64.
            if (k > 0 && k < 64) {
                EXPECT_NEAR(d->response[128 - k], im, 1e-6) << c.rate << " bin " << k;
            }
        }
    }
}

// Checks two plateaus and leaves the transition from 6000 to 10500 Hz and the region above 20000
// Hz open. At 48000 Hz the bins are 375 Hz apart, so bin 16, at exactly 6000 Hz, is the last low
// one and bin 28, at 10500 Hz, the first high one. Bin 64 at that rate is 24000 Hz, outside both
// bands, hence the separate check at the end.
TEST(OrielTables, MagnitudeStaysNearItsLowAndHighBandLevels) {
    for (const RateCase& c : kRates) {
        const float* T = oriel_GetRateData(c.rate)->response;
        auto magnitude = [&](int k) {
            const double im = (k == 0 || k == 64) ? 0.0 : T[128 - k];
            return std::hypot(static_cast<double>(T[k]), im);
        };
        for (int k = 0; k <= 64; ++k) {
            const double f = k * c.rate / 128.0;
            if (f <= 6000.0) {
                EXPECT_NEAR(magnitude(k), c.lowBandMagnitude, 0.06) << c.rate << " " << f;
            } else if (f >= 10500.0 && f <= 20000.0) {
                EXPECT_NEAR(magnitude(k), c.highBandMagnitude, 0.06) << c.rate << " " << f;
            }
        }
    }
    EXPECT_NEAR(std::fabs(oriel_GetRateData(48000)->response[64]), 0.36, 0.01);
}

// ---------------------------------------------------------------------------------------
// Creation

struct AllocLog {
    // Counts refused calls too, so it equals the number of attempts and not the number of blocks
    // handed out.
    int calls = 0;
    int failAt = -1;  // index of the call that fails
    // Owns the memory of the stage created through LogAlloc, so the log has to outlive that stage.
    // When the outer vector grows it moves the inner ones, which keeps their data where it is and
    // the pointers already returned valid.
    std::vector<std::vector<uint8_t>> blocks;
};

// Stands in for the owner's allocator. Calls are numbered from 0, so the default failAt of -1
// matches none of them. Creation is expected to pass zero as 0, which means it must clear the
// memory itself; the 0xAB fill makes a piece it forgot visible.
void* LogAlloc(uint32_t size, uint32_t zero, void* ctx) {
    AllocLog* log = static_cast<AllocLog*>(ctx);
    EXPECT_EQ(zero, 0u);
    const int call = log->calls++;
    if (call == log->failAt) {
        return nullptr;
    }
    log->blocks.emplace_back(size, 0xAB);  // dirty, so the zero-fill shows
    return log->blocks.back().data();
}

// Creation alone gives usable parameters but neither a response table nor a transform, which is
// why processing is refused until a per-rate setup has run. The version parts read 2, 0, 1, 0, and
// index 4, beyond them, gives 0.
TEST(OrielCreate, StartsWithItsDefaultsAndNoRateData) {
    Stage s;
    EXPECT_EQ(s->enable, 1u);
    EXPECT_EQ(s->inputGain, 0.9f);
    EXPECT_EQ(s->bypassGain, 1.0f);
    EXPECT_EQ(s->separation, 0.272f);
    EXPECT_EQ(s->centreBoost, 0.625f);
    EXPECT_EQ(s->delay, 3);
    EXPECT_EQ(s->rateFactor, 1.0f);
    EXPECT_EQ(s->response, nullptr);
    EXPECT_EQ(s->transform, nullptr);
    for (common_IirCascade* f : {s->outputFilterL, s->outputFilterR}) {
        EXPECT_EQ(f->enable, 0);
        EXPECT_EQ(f->maxOrder, 2);
        EXPECT_EQ(f->sections, 0);
    }
    EXPECT_EQ(oriel_GetVersion(0), 2u);
    EXPECT_EQ(oriel_GetVersion(1), 0u);
    EXPECT_EQ(oriel_GetVersion(2), 1u);
    EXPECT_EQ(oriel_GetVersion(3), 0u);
    EXPECT_EQ(oriel_GetVersion(4), 0u);
}

TEST(OrielCreate, CarvesEveryPieceInsideTheCallerBlock) {
    // One byte more than asked for, because the stage is given the block from its second byte. The
    // reported size must therefore already cover the padding needed to bring each piece to an
    // 8-byte boundary.
    std::vector<uint8_t> block(oriel_GetMemorySize() + 1);
    oriel_State* st = nullptr;
    ASSERT_EQ(oriel_Create(&st, block.data() + 1, nullptr, nullptr), ORV_OK);
    const uint8_t* lo = block.data();
    const uint8_t* hi = block.data() + block.size();
    auto inside = [&](const void* p, size_t size) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return b >= lo && b + size <= hi && reinterpret_cast<uintptr_t>(b) % 8 == 0;
    };
    EXPECT_TRUE(inside(st, sizeof(*st)));
    EXPECT_TRUE(inside(st->work, sizeof(*st->work)));
    EXPECT_TRUE(inside(st->outputFilterL, sizeof(oriel_OutputFilter)));
    EXPECT_TRUE(inside(st->outputFilterR, sizeof(oriel_OutputFilter)));
    EXPECT_TRUE(inside(st->transformMemory, FFT_HANDLE_MEM_SIZE));
    EXPECT_TRUE(inside(st->outputFilterL->state, 2 * sizeof(float)));
    // The transform pointer stays null until a rate is set, so its place in the block can be
    // checked only from here on.
    EXPECT_EQ(oriel_SetSampleRate48k(st), ORV_OK);
    EXPECT_TRUE(inside(st->transform, sizeof(fft_Plan)));
}

// Creation goes on to request the remaining pieces after a failure and reports it at the end, so
// the count is 5 whichever request is refused. An owner that sizes or logs its requests can rely
// on seeing the full list.
TEST(OrielCreate, AllocatesFivePiecesAndAttemptsEveryOneWhenOneFails) {
    AllocLog ok;
    oriel_State* st = nullptr;
    ASSERT_EQ(oriel_Create(&st, nullptr, LogAlloc, &ok), ORV_OK);
    EXPECT_EQ(ok.calls, 5);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->work->prevL[0], 0.0f);
    EXPECT_EQ(oriel_SetSampleRate44k(st), ORV_OK);

    for (int fail = 0; fail < 5; ++fail) {
        AllocLog log;
        log.failAt = fail;
        // Starts as a non-null pointer on purpose, so the null seen afterwards must have been
        // written by the failing creation.
        oriel_State* out = reinterpret_cast<oriel_State*>(&log);
        EXPECT_EQ(oriel_Create(&out, nullptr, LogAlloc, &log), ORV_ERR_ALLOC) << fail;
        EXPECT_EQ(out, nullptr) << fail;
        EXPECT_EQ(log.calls, 5) << fail;
    }
    EXPECT_EQ(oriel_Create(nullptr, nullptr, LogAlloc, &ok), ORV_ERR_RANGE);
    EXPECT_EQ(oriel_Create(&st, nullptr, nullptr, nullptr), ORV_ERR_RANGE);
}

// ---------------------------------------------------------------------------------------
// Delay and separation

TEST(OrielDelay, FollowsSeparationAndRateFactor) {
    struct Case {
        float separation;
        float rateFactor;
        int32_t delay;
    };
    const Case cases[] = {
        {0.272f, 1.0f, 3}, {0.272f, 1.5f, 4}, {0.272f, 1.378125f, 4}, {0.0f, 1.378125f, 1},
        {1.0f, 1.5f, 10},  {1.0f, 1.0f, 10},  {0.5f, 1.378125f, 8},   {0.0f, 1.0f, 1},
        {0.7f, 1.5f, 10},  {0.5f, 1.0f, 6},
    };
    // The delay goes from 1 at separation 0 up to a ceiling of 10, which full separation reaches
    // at factor 1.0 and 0.7 already reaches at factor 1.5. The factor changes the middle of the
    // range: 0.5 gives 6 at 1.0 and 8 at 1.378125.
    for (const Case& c : cases) {
        EXPECT_EQ(oriel_DelayFor(c.separation, c.rateFactor), c.delay)
            << c.separation << " " << c.rateFactor;
    }

    for (const RateCase& c : kRates) {
        Stage s(c.setup);
        // The factor is the rate relative to 32000 Hz: 48000 / 32000 = 1.5 and 44100 / 32000 =
        // 1.378125. Both values are exact in float, so they can be compared for equality.
        const float factor = c.rate == 48000 ? 1.5f : c.rate == 44100 ? 1.378125f : 1.0f;
        EXPECT_EQ(s->rateFactor, factor);
        EXPECT_EQ(s->delay, c.rate == 32000 ? 3 : 4) << c.rate;
        EXPECT_EQ(oriel_SetSeparation(s.get(), 1.0f), ORV_OK);
        EXPECT_EQ(s->delay, 10);
        EXPECT_EQ(oriel_SetSeparation(s.get(), 0.0f), ORV_OK);
        EXPECT_EQ(s->delay, 1);
    }
}

TEST(OrielDelay, RefusesNonFiniteOrOutOfRangeSeparations) {
    Stage s(oriel_SetSampleRate48k);
    const float bad[] = {-0.01f, 1.01f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), -1.0e9f};
    for (float v : bad) {
        EXPECT_EQ(oriel_SetSeparation(s.get(), v), ORV_ERR_RANGE) << v;
        EXPECT_EQ(s->separation, 0.272f);
        EXPECT_EQ(s->delay, 4);
        // Zero serves as the refusal value here; the accepted separations in the table above give
        // at least 1.
        EXPECT_EQ(oriel_DelayFor(v, 1.5f), 0) << v;
    }
    EXPECT_EQ(oriel_SetSeparation(nullptr, 0.5f), ORV_ERR_RANGE);

    // A separation written straight into the record is refused by the per-rate setup, which
    // then changes nothing.
    Stage fresh;
    fresh->separation = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(oriel_SetSampleRate48k(fresh.get()), ORV_ERR_RANGE);
    EXPECT_EQ(fresh->response, nullptr);
    // Still the delay from creation. The setup checks the separation before it stores anything, so
    // response, transform and delay keep their old values together.
    EXPECT_EQ(fresh->delay, 3);
    fresh->separation = 2.0f;
    EXPECT_EQ(oriel_SetSampleRate32k(fresh.get()), ORV_ERR_RANGE);
    EXPECT_EQ(fresh->transform, nullptr);
}

// ---------------------------------------------------------------------------------------
// Processing

TEST(OrielProcess, ImpulseGivesDirectTermAndFilterOnItsOwnChannelAndDelayedFilterOnTheOther) {
    for (const RateCase& c : kRates) {
        Stage s(c.setup);
        const int32_t k = s->delay;
        const double g = s->inputGain;
        const double cb = s->centreBoost;
        const float* h = oriel_GetRateData(c.rate)->taps;
        std::vector<float> l(2 * N, 0.0f);
        std::vector<float> r(2 * N, 0.0f);
        l[0] = 1.0f;
        ASSERT_EQ(s.Run(l, r), ORV_OK);
        for (int t = 0; t < 2 * N; ++t) {
            const double own =
                (t == 0 ? kDirect * cb * g : 0.0) + (t < 64 ? kCross * g * h[t] : 0.0);
            const int td = t - k;
            const double other = (td >= 0 && td < 64) ? -kCross * g * h[td] : 0.0;
            EXPECT_NEAR(l[t], own, 2e-6) << c.rate << " L " << t;
            EXPECT_NEAR(r[t], other, 2e-6) << c.rate << " R " << t;
        }
        // The leading published taps, seen through the stage.
        for (int t = 1; t < 16; ++t) {
            EXPECT_NEAR(l[t] / (kCross * g), c.leadingTaps[t], 0.5e-4 + 1e-5) << c.rate << " " << t;
        }
        EXPECT_NEAR(l[0], g * (kDirect * cb + kCross * c.leadingTaps[0]), 1e-4);
    }
}

TEST(OrielProcess, EqualsDirectTimeDomainConvolutionAcrossBlocks) {
    const int32_t blocks = 12;
    for (const RateCase& c : kRates) {
        for (float separation : {0.0f, 0.272f, 0.8f, 1.0f}) {
            Stage s(c.setup);
            s->inputGain = 0.7f;
            s->centreBoost = 0.4f;
            // Separation goes through the setter because the delay is derived from it, whereas the
            // gain and boost are written into the record and read when a block is processed.
            ASSERT_EQ(oriel_SetSeparation(s.get(), separation), ORV_OK);
            std::vector<float> l = Noise(11u + c.rate, 0.8f, blocks * N);
            std::vector<float> r = Noise(97u + c.rate, 0.8f, blocks * N);
            // The inputs must be copied out before Run, which overwrites l and r. The right
            // channel uses the same model with x and y exchanged.
            const std::vector<double> x = Gained(l, 0.7f);
            const std::vector<double> y = Gained(r, 0.7f);
            const float* h = oriel_GetRateData(c.rate)->taps;
            const std::vector<double> wantL = DirectOutput(x, y, h, s->delay, 0.4);
            const std::vector<double> wantR = DirectOutput(y, x, h, s->delay, 0.4);
            ASSERT_EQ(s.Run(l, r), ORV_OK);
            EXPECT_LT(MaxError(l, wantL), 5e-6) << c.rate << " separation " << separation;
            EXPECT_LT(MaxError(r, wantR), 5e-6) << c.rate << " separation " << separation;
        }
    }
}

TEST(OrielProcess, IdenticalChannelsWithoutDelayGiveOnlyTheDirectTerm) {
    Stage s(oriel_SetSampleRate44k);
    // Written into the record directly, since separation 0 still gives a delay of 1. With no delay
    // and equal channels the difference fed to the filter is zero, so a sample of 0.4 comes out as
    // 0.4 * 0.9 * -0.53125 = -0.19125.
    s->delay = 0;
    std::vector<float> l = Noise(5u, 0.5f, 3 * N);
    std::vector<float> r = l;
    const std::vector<float> in = l;
    ASSERT_EQ(s.Run(l, r), ORV_OK);
    const float direct = -0.85f * s->centreBoost;
    for (size_t i = 0; i < in.size(); ++i) {
        const float want = in[i] * s->inputGain * direct;
        EXPECT_NEAR(l[i], want, 1e-7) << i;
        EXPECT_NEAR(r[i], want, 1e-7) << i;
    }
    // The inputs were not silent, so zeros here show that the kept blocks hold the channel
    // difference and not the channels themselves.
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(s->work->prevL[i], 0.0f);
        EXPECT_EQ(s->work->prevR[i], 0.0f);
    }
}

// Running the setup again works as a reset. Four loud blocks first fill the history, and the
// comparison with a new stage is exact, so even a small remainder would show.
TEST(OrielProcess, PerRateSetupClearsTheHistorySoTheNextBlockStartsFromSilence) {
    Stage used(oriel_SetSampleRate48k);
    std::vector<float> l = Noise(1u, 0.9f, 4 * N);
    std::vector<float> r = Noise(2u, 0.9f, 4 * N);
    ASSERT_EQ(used.Run(l, r), ORV_OK);
    ASSERT_EQ(oriel_SetSampleRate48k(used.get()), ORV_OK);

    Stage fresh(oriel_SetSampleRate48k);
    std::vector<float> l1 = Noise(3u, 0.9f, N);
    std::vector<float> r1 = Noise(4u, 0.9f, N);
    std::vector<float> l2 = l1;
    std::vector<float> r2 = r1;
    ASSERT_EQ(used.Run(l1, r1), ORV_OK);
    ASSERT_EQ(fresh.Run(l2, r2), ORV_OK);
    EXPECT_EQ(l1, l2);
    EXPECT_EQ(r1, r2);
}

TEST(OrielProcess, BypassScalesByTheBypassGainAndKeepsFeedingTheDelayTails) {
    Stage s(oriel_SetSampleRate48k);
    // Gives the history non-zero content, so that the later comparison can tell untouched from
    // cleared.
    std::vector<float> warm1 = Noise(8u, 0.5f, N);
    std::vector<float> warm2 = Noise(9u, 0.5f, N);
    ASSERT_EQ(s.Run(warm1, warm2), ORV_OK);
    float prevL[N];
    float prevR[N];
    std::memcpy(prevL, s->work->prevL, sizeof prevL);
    std::memcpy(prevR, s->work->prevR, sizeof prevR);

    s->enable = 0;
    const int32_t k = s->delay;
    for (float bypass : {1.0f, 0.5f}) {
        s->bypassGain = bypass;
        std::vector<float> l = Noise(21u, 0.5f, N);
        std::vector<float> r = Noise(22u, 0.5f, N);
        const std::vector<float> inL = l;
        const std::vector<float> inR = r;
        ASSERT_EQ(s.Run(l, r), ORV_OK);
        for (int i = 0; i < N; ++i) {
            EXPECT_EQ(l[i], inL[i] * bypass);
            EXPECT_EQ(r[i], inR[i] * bypass);
        }
        // The tails are crossed: tailR takes the end of the left input and tailL the end of the
        // right, both with the input gain and not the bypass gain. With k = 4, tailR[0] to
        // tailR[3] are the last four left samples times 0.9. This way the delayed samples are
        // current when the stage is enabled again.
        for (int j = 0; j < k; ++j) {
            EXPECT_EQ(s->work->tailR[j], inL[N - k + j] * s->inputGain) << j;
            EXPECT_EQ(s->work->tailL[j], inR[N - k + j] * s->inputGain) << j;
        }
        // The filter history is left frozen during bypass; only the tails move on.
        EXPECT_EQ(std::memcmp(prevL, s->work->prevL, sizeof prevL), 0);
        EXPECT_EQ(std::memcmp(prevR, s->work->prevR, sizeof prevR), 0);
    }
}

TEST(OrielProcess, OutputHighPassRunsOnlyOnTheChannelWhoseCascadeIsEnabled) {
    for (const RateCase& c : kRates) {
        Stage plain(c.setup);
        Stage filtered(c.setup);
        ASSERT_EQ(filtered->outputFilterL->sections, 1);
        EXPECT_EQ(filtered->outputFilterL->coefs, oriel_GetRateData(c.rate)->outputFilter);
        // The setup installs the coefficients but leaves the cascade off, so it has to be enabled
        // per channel.
        filtered->outputFilterL->enable = 1;

        std::vector<float> l1 = Noise(31u, 0.6f, 3 * N);
        std::vector<float> r1 = Noise(32u, 0.6f, 3 * N);
        std::vector<float> l2 = l1;
        std::vector<float> r2 = r1;
        ASSERT_EQ(plain.Run(l1, r1), ORV_OK);
        ASSERT_EQ(filtered.Run(l2, r2), ORV_OK);

        // The filter runs before the final doubling: filtering the plain output gives the same.
        float state[2] = {0.0f, 0.0f};
        // The reference cascade keeps its two state words across the blocks, as the stage must;
        // clearing them per block would give a step at each boundary.
        const float* set = oriel_GetRateData(c.rate)->outputFilter;
        for (size_t b = 0; b < l1.size(); b += N) {
            common_BiquadCascade(l1.data() + b, N, set, state, 1);
        }
        for (size_t i = 0; i < l1.size(); ++i) {
            EXPECT_NEAR(l2[i], l1[i], 1e-6) << c.rate << " " << i;
        }
        EXPECT_EQ(r1, r2);
    }
}

TEST(OrielProcess, DelayWrittenOutOfRangeIsUsedWithinTheTails) {
    struct Case {
        int32_t written;
        int32_t used;
    };
    for (Case c : {Case{50, 10}, Case{11, 10}, Case{-7, 0}}) {
        Stage wild(oriel_SetSampleRate32k);
        Stage tame(oriel_SetSampleRate32k);
        wild->delay = c.written;
        tame->delay = c.used;
        // The bypassed pass in the middle writes the tails with the limited delay as well, and the
        // third pass reads them back, so a limit applied in one path alone would show as a
        // difference.
        for (uint32_t enable : {1u, 0u, 1u}) {
            wild->enable = enable;
            tame->enable = enable;
            std::vector<float> l1 = Noise(41u + enable, 0.5f, 2 * N);
            std::vector<float> r1 = Noise(43u + enable, 0.5f, 2 * N);
            std::vector<float> l2 = l1;
            std::vector<float> r2 = r1;
            ASSERT_EQ(wild.Run(l1, r1), ORV_OK);
            ASSERT_EQ(tame.Run(l2, r2), ORV_OK);
            EXPECT_EQ(l1, l2) << c.written;
            EXPECT_EQ(r1, r2) << c.written;
        }
    }
}

TEST(OrielProcess, RefusesBeforeItsPerRateSetupAndOnMissingBuffers) {
    Stage s;
    std::vector<float> l = Noise(51u, 0.5f, N);
    std::vector<float> r = Noise(52u, 0.5f, N);
    const std::vector<float> inL = l;
    const std::vector<float> inR = r;
    std::vector<uint8_t> ws(oriel_WorkspaceBytes());
    orv_ChannelSet io{l.data(), r.data()};
    // Bypass is refused as well, although it needs no table: the readiness check comes before the
    // enable flag is looked at.
    for (uint32_t enable : {1u, 0u}) {
        s->enable = enable;
        EXPECT_EQ(oriel_Process(s.get(), &io, ws.data()), ORV_ERR_UNSUPPORTED);
    }
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);

    ASSERT_EQ(oriel_SetSampleRate44k(s.get()), ORV_OK);
    orv_ChannelSet noLeft{nullptr, r.data()};
    orv_ChannelSet noRight{l.data(), nullptr};
    EXPECT_EQ(oriel_Process(nullptr, &io, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(oriel_Process(s.get(), nullptr, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(oriel_Process(s.get(), &noLeft, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(oriel_Process(s.get(), &noRight, ws.data()), ORV_ERR_RANGE);
    EXPECT_EQ(oriel_Process(s.get(), &io, nullptr), ORV_ERR_RANGE);
    EXPECT_EQ(l, inL);
    EXPECT_EQ(r, inR);
    EXPECT_EQ(oriel_SetSampleRate48k(nullptr), ORV_ERR_RANGE);
}

TEST(OrielProcess, SetupWithoutA128PointPlanReportsNoPlanAndProcessingStaysRefused) {
    fft_Plan* saved[FFT_REGISTRY_SLOTS];
    std::memcpy(saved, fft_PlanRegistry, sizeof saved);
    std::fill(std::begin(fft_PlanRegistry), std::end(fft_PlanRegistry), nullptr);
    Stage s;
    const int32_t status = oriel_SetSampleRate48k(s.get());
    // The registry is shared by the whole program, so it is put back before any check can end the
    // test and leave later tests without plans.
    std::memcpy(fft_PlanRegistry, saved, sizeof saved);

    EXPECT_EQ(status, ORV_ERR_NO_PLAN);
    EXPECT_EQ(s->transform, nullptr);
    EXPECT_NE(s->response, nullptr);  // the steps before the handle are done
    std::vector<float> l(N, 0.25f);
    std::vector<float> r(N, -0.25f);
    EXPECT_EQ(s.Run(l, r), ORV_ERR_UNSUPPORTED);
    EXPECT_EQ(l[0], 0.25f);
    // A setup that failed can simply be repeated once a plan is available; no new creation is
    // needed.
    EXPECT_EQ(oriel_SetSampleRate48k(s.get()), ORV_OK);
    EXPECT_EQ(s.Run(l, r), ORV_OK);
}

TEST(OrielProcess, ProcessingAllocatesNothing) {
    Stage s(oriel_SetSampleRate48k);
    std::vector<float> l = Noise(61u, 0.5f, 4 * N);
    std::vector<float> r = Noise(62u, 0.5f, 4 * N);
    // Counting starts after the stage and signals have taken their memory, so just the two runs,
    // enabled and bypassed, are measured.
    alloc_probe::Counter counter;
    ASSERT_EQ(s.Run(l, r), ORV_OK);
    s->enable = 0;
    ASSERT_EQ(s.Run(l, r), ORV_OK);
    EXPECT_EQ(counter.Allocations(), 0u);
}

}  // namespace
