// The level-steered delay network against a straightforward float model, sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "dsp/mv3d/mv3d.h"
#include "support/level_programme.h"

namespace {

using level_programme::Section;

// Number of samples in each delay line of the model. The last test also wraps the component's own
// write and tap positions with it, so it has to equal the component's line length.
constexpr int kLen = 2000;

// In C++ the remainder of a negative number is zero or negative, so one line length is added
// before the second remainder. Wrap(-152) goes from -152 to 1848, and Wrap(2000) gives 0.
int Wrap(int p) {
    return ((p % kLen) + kLen) % kLen;
}

// Parameters of one steering preset. scale times span gives the base tap offset t in samples, so
// the three rows below give 8, 32 and 32.
struct Preset {
    float ratioExponent, gainLimit, span, scale, steeringExponent, delayExponent;
    // Whether the per-channel output gains are applied. In the first row it makes no difference: a
    // delay exponent of 0 makes both offsets 0, and OutputGain(0) is 1.
    bool weighting;
};
// Indexed by the same number that the tests store in steeringPreset, so the order of the rows
// matters.
const Preset kPresets[3] = {
    {1.0f, 1.75f, 32.0f, 0.25f, 0.25f, 0.0f, false},
    {3.0f, 7.0f, 64.0f, 0.5f, 1.2f, 0.1f, true},
    {3.0f, 7.0f, 64.0f, 0.5f, 1.2f, 0.15f, true},
};

// A float32 model of the network written from its description. It shares nothing with the
// component but the per-rate constants.
class NetworkModel {
public:
    // Puts the taps behind write position 0. With an analysis length of 96 and t of 32, the
    // steered tap starts at 1872, the fixed tap at 1904 and the feedback tap at 1968. The lines
    // start zeroed, so the taps read silence until real samples reach them.
    NetworkModel(const mv3d_RateValues& rv, const Preset& p)
        : d(rv.analysisLength), attack(rv.attack), release(rv.release), eq(rv.outputEq), pr(p) {
        t = static_cast<int>(p.scale * p.span);
        for (int c = 0; c < 2; ++c) {
            inW[c] = 0;
            inTap[c] = inPrev[c] = Wrap(-(d + t));
            inFixed[c] = Wrap(-d);
            outW[c] = 0;
            outTap[c] = outPrev[c] = Wrap(-t);
        }
    }

    // Processes n samples in place. The window count, the fade and all positions carry over
    // between calls, so an analysis window may begin in one block and end in another, and the
    // result doesn't depend on how the signal is cut up.
    void Block(float* L, float* R, int n) {
        for (int i = 0; i < n; ++i) {
            const float l = L[i], r = R[i];
            eL += l * l;
            eR += r * r;
            eS += (l + r) * (l + r);
            // Mathematically this is l - r, but going through the sum rounds differently in float.
            // The comparison is exact, so the form of the expression must be kept.
            eD += ((l + r) - 2.0f * r) * ((l + r) - 2.0f * r);
            in[0][inW[0]] = l;
            in[1][inW[1]] = r;
            // The update runs after the sample has been added to the energies and written to the
            // lines but before its output is computed. The sample that completes a window is
            // therefore the first to use the new weights and gains.
            if (++count == d) {
                Update();
            }
            float y[2];
            // The sample uses the fade value from before the step. After an update kk is 0, then
            // 0.1 and so on, which leaves nine samples strictly between 0 and 1. Ten float steps
            // of 0.1 end slightly above 1, where k stays until the next update.
            const float kk = k;
            if (k < 1.0f) {
                k = k + 0.1f;
            }
            if (kk < 1.0f && kk > 0.0f) {
                ++fadeSamples;
            }
            for (int c = 0; c < 2; ++c) {
                const float cur = in[c][inTap[c]], prev = in[c][inPrev[c]];
                inTap[c] = Wrap(inTap[c] + 1);
                inPrev[c] = Wrap(inPrev[c] + 1);
                inW[c] = Wrap(inW[c] + 1);
                // Crossfades from the tap position before the last update to the new one, so that
                // a moved tap doesn't cause a jump.
                const float x = (1.0f - kk) * prev + kk * cur;
                const float f = in[c][inFixed[c]];
                inFixed[c] = Wrap(inFixed[c] + 1);
                float v = steered * x + direct * f;
                // The feedback is read before this sample's output is stored. With a lag of 0 it
                // would thus get the value written 2000 samples earlier, not the current one.
                const float o = (1.0f - kk) * out[c][outPrev[c]] + kk * out[c][outTap[c]];
                outPrev[c] = Wrap(outPrev[c] + 1);
                outTap[c] = Wrap(outTap[c] + 1);
                v = v - feedback * o;
                // The line stores the value before the equaliser and the output gain, so neither
                // of them is inside the feedback loop.
                out[c][outW[c]] = v;
                outW[c] = Wrap(outW[c] + 1);
                y[c] = Eq(v, eqState[c]);
            }
            if (pr.weighting) {
                y[0] = y[0] * gainL;
                y[1] = y[1] * gainR;
            }
            L[i] = y[0];
            R[i] = y[1];
        }
    }

    // Trackers and outputs the test compares.
    float ratio = 0.0f, levelL = 1.0f, levelR = 1.0f, gainL = 1.0f, gainR = 1.0f;
    // The automatic gain is tracked for comparison only; Block doesn't multiply the output by it.
    float autoGain = 1.0f, outLevel = 0.0f;
    // Starting values, in force until the first window is complete. Like the trackers above, they
    // must match what the tests put into the component's record.
    float direct = 1.0f, steered = 1.0f, feedback = 1.0f;
    // Tracing.
    int updates = 0, fadeSamples = 0, lowerMiddle = 0, upperMiddle = 0, gainFloorHits = 0,
        limitHits = 0, lowHits = 0, autoLimitHits = 0;
    float delayLow = 1e9f, delayHigh = -1e9f;

private:
    // Turns the energies of the last d samples into new weights, output gains and tap positions,
    // then starts a new window and a new fade. The level trackers must be updated before the
    // offsets, which are computed from them.
    void Update() {
        ++updates;
        const float fd = static_cast<float>(d);
        const float rmsL = std::sqrt(eL / fd), rmsR = std::sqrt(eR / fd), rmsD = std::sqrt(eD / fd);
        // Compares the difference signal with the geometric mean of the two channels; the small
        // constant avoids division by zero in silence. Opposite channels of equal level give about
        // 2, which an exponent of 3 raises to 8. Once the tracker settles there, 0.8 * 8 = 6.4 to
        // the power 1.2 is about 9.3, above the limit of 7.
        const float x = std::pow(rmsD / std::sqrt(rmsR * rmsL + 1e-5f), pr.ratioExponent);
        const float a = x > ratio ? attack : release;
        // The coefficient is the share of the old value that is kept, so a larger one means slower
        // movement and exactly 1 freezes the tracker. The last test relies on this.
        ratio = (1.0f - a) * x + a * ratio;
        float g = std::pow(0.8f * ratio, pr.steeringExponent);
        if (g > pr.gainLimit) {
            g = pr.gainLimit;
            ++limitHits;
        } else if (g >= 1.0f && g < 1.25f) {
            // Gains between 0.8 and 1.25 are pushed to one of those ends. Both give a weight of
            // 0.64 (0.8 squared, or 1 / 1.25 squared), so after an update the feedback weight
            // doesn't exceed about 0.64.
            g = 1.25f;
        } else if (g > 0.8f && g < 1.0f) {
            g = 0.8f;
        } else if (g < 0.2f) {
            g = 0.2f;
            ++lowHits;
        }
        // Counted after limiting and with strict comparisons, so gains that were set to a boundary
        // value don't count as middle ones.
        if (g > 0.2f && g < 0.8f) {
            ++lowerMiddle;
        } else if (g > 1.25f && g < pr.gainLimit) {
            ++upperMiddle;
        }
        if (g >= 1.0f) {
            steered = 1.0f;
            direct = feedback = (1.0f / g) * (1.0f / g);
        } else {
            // The steered and feedback terms get equal weights here. Once the taps are settled
            // they cancel apart from rounding, leaving the input delayed by d samples.
            direct = 1.0f;
            steered = feedback = g * g;
        }

        // Measured on the sum of the two input channels, not on the network's output.
        const float level = std::sqrt(eS / fd);
        const float ao = level > outLevel ? attack : release;
        // The added constant keeps the tracker above zero for the division below. In silence the
        // first update gives 1e-5, the raw gain is then in the hundreds, and the limit of 2.5
        // applies.
        outLevel = (1.0f - ao) * level + ao * outLevel + 1e-5f;
        autoGain = 0.3f * std::pow(outLevel, 0.3f) / outLevel;
        if (autoGain > 2.5f) {
            autoGain = 2.5f;
            ++autoLimitHits;
        }

        const float al = rmsL > levelL ? attack : release;
        levelL = (1.0f - al) * rmsL + al * levelL;
        const float ar = rmsR > levelR ? attack : release;
        levelR = (1.0f - ar) * rmsR + ar * levelR;
        const float ft = static_cast<float>(t);
        // The louder channel gets a positive offset, which shortens its lag, and the quieter one a
        // negative offset. At equal levels both are close to 0.
        float dl = (1.0f - std::pow(levelR / (levelL + 1e-5f), pr.delayExponent)) * ft;
        float dr = (1.0f - std::pow(levelL / (levelR + 1e-5f), pr.delayExponent)) * ft;
        // Bounds the lag t - offset to the line length: with t of 32 the offset stops at -1968 and
        // the lag at 2000.
        dl = std::max(dl, ft - 2000.0f);
        dr = std::max(dr, ft - 2000.0f);
        delayLow = std::min({delayLow, dl, dr});
        delayHigh = std::max({delayHigh, dl, dr});
        gainL = OutputGain(dl);
        gainR = OutputGain(dr);

        const float dd[2] = {dl, dr};
        for (int c = 0; c < 2; ++c) {
            inPrev[c] = inTap[c];
            // The cast truncates toward zero, so 29.98 becomes 29 and -30.8 becomes -30.
            inTap[c] = Wrap(inW[c] - (d + t) + static_cast<int>(dd[c]));
            // The feedback lag is the distance from the steered tap to the fixed tap, so both
            // loops use the same delay. Positions may straddle the wrap: fixed 1 and steered 1998
            // give -1997, corrected to 3.
            int s = inFixed[c] - inTap[c];
            if (s < 0) {
                s += kLen;
            }
            outPrev[c] = outTap[c];
            outTap[c] = Wrap(outW[c] - s);
        }
        k = 0.0f;
        count = 0;
        eL = eR = eS = eD = 0.0f;
    }

    // Gain from the unrounded offset, in whole-sample steps. An offset of 32 gives 33 to the power
    // 0.2, about 2.01, limited to 2; an offset of -32 gives the reciprocal, just under 0.5, and
    // counts as a floor hit.
    float OutputGain(float delay) {
        const float g = delay >= 0.0f ? std::pow(std::floor(delay + 1.0f), 0.2f)
                                      : 1.0f / std::pow(std::floor(1.0f - delay), 0.2f);
        if (g < 0.5f) {
            ++gainFloorHits;
        }
        return std::min(std::max(g, 0.5f), 2.0f);
    }

    // Biquad in transposed direct form II. The feedback coefficients c3 and c4 are added, so they
    // already carry their sign. s[0] must be updated first because it needs the old s[1].
    float Eq(float x, float* s) {
        const float y = eq.b0 * x + s[0];
        s[0] = (eq.b1 * x + s[1]) + eq.c3 * y;
        s[1] = eq.c4 * y + eq.b2 * x;
        for (int j = 0; j < 2; ++j) {
            // Clears tiny state values so that a decaying tail ends at exact zero.
            if (std::fabs(static_cast<double>(s[j])) < 1e-15) {
                s[j] = 0.0f;
            }
        }
        return y;
    }

    int d, t;
    float attack, release;
    common_BiquadCoefs eq;
    Preset pr;
    std::vector<float> in[2] = {std::vector<float>(kLen), std::vector<float>(kLen)};
    std::vector<float> out[2] = {std::vector<float>(kLen), std::vector<float>(kLen)};
    int inW[2], inTap[2], inPrev[2], inFixed[2], outW[2], outTap[2], outPrev[2];
    float eL = 0, eR = 0, eS = 0, eD = 0;
    int count = 0;
    float k = 0.0f;
    float eqState[2][2] = {};
};

// Silence, identical, partly and wholly independent channels, opposite channels, and
// balances of thirty to one either way and of hundreds to one (the level trackers start at
// 1.0 and rise quickly but fall slowly, so the loud sections come last), so that the taps, the
// weights and the gains all move, up to the lower limit of the output gains.
std::vector<Section> Programme(int32_t fs) {
    // A tenth of a second. The sections add up to 46 of these, 220800 samples at 48000, which has
    // to be long enough for the update counts the test expects.
    const int32_t s = fs / 10;
    return {
        {2 * s, 0.0f, 0.0f, false, false, 0.0f},   // silence: the automatic gain at its limit
        {4 * s, 0.3f, 0.3f, false, true, -1.0f},   // identical channels: lowest steering gain
        {5 * s, 0.4f, 0.35f, true, false, -0.7f},  // mostly common: steering gain below 0.8
        {5 * s, 0.5f, 0.5f, false, true, 0.0f},    // independent: steering gain above 1.25
        {3 * s, 0.5f, 0.5f, false, false, 1.0f},   // opposite channels: at the limit
        {8 * s, 30.0f, 1.0f, false, true, 0.0f},   // left far louder: the taps move apart
        {3 * s, 0.01f, 0.01f, true, false, 0.0f},
        {8 * s, 1.0f, 40.0f, true, true, -0.3f},  // right far louder
        {4 * s, 5.0f, 4.0f, false, false, 0.2f},
        {4 * s, 5000.0f, 0.01f, false, true, 0.0f},  // hundreds to one: the gain limit
    };
}

// Mixes block lengths so that analysis windows end at varying places in a block. The first
// condition wins when both hold, as at b = 58, which gives 96. The test loops rely on 333 being
// the largest length.
int32_t BlockLength(int b) {
    return b % 9 == 4 ? 96 : (b % 13 == 6 ? 333 : 256);
}

struct Config {
    const char* name;
    int32_t rate;
    uint32_t preset;
};

TEST(Mv3dSteeringModel, MatchesAFloatModelBitForBitOnALongLevelVaryingProgramme) {
    const Config configs[] = {
        {"preset 2 at 48k", 48000, 2},
        {"preset 1 at 44k", 44100, 1},
        {"preset 0 at 32k", 32000, 0},
        {"preset 2 at 32k", 32000, 2},
    };
    for (const Config& cfg : configs) {
        SCOPED_TRACE(cfg.name);
        // The record as the engine's defaults leave it.
        auto m = std::make_unique<mv3d_State>();
        auto blk = std::make_unique<mv3d_DelayBlock>();
        std::memset(m.get(), 0, sizeof(mv3d_State));
        std::memset(blk.get(), 0, sizeof(mv3d_DelayBlock));
        // The record only points to the delay block, so both must live through the iteration, and
        // the pointer has to be set after the memset.
        m->delay = blk.get();
        m->outputWeighting = 1;
        m->leftLevelTracker = m->rightLevelTracker = 1.0f;
        m->leftOutputGain = m->rightOutputGain = 1.0f;
        m->autoOutputGain = 1.0f;
        m->directWeight = m->steeredWeight = m->feedbackWeight = 1.0f;
        m->steeringPreset = cfg.preset;
        ASSERT_EQ(mv3d_ApplySteeringPreset(m.get()), ORV_OK);
        ASSERT_EQ(mv3d_SetSteeringRate(m.get(), cfg.rate), ORV_OK);

        const mv3d_RateValues* rv = mv3d_GetRateValues(cfg.rate);
        NetworkModel model(*rv, kPresets[cfg.preset]);

        level_programme::Stereo sig = level_programme::Make(cfg.rate, Programme(cfg.rate), 9);
        // Copied before the loop because the component and the model both overwrite their buffers.
        std::vector<float> ml = sig.l, mr = sig.r;
        size_t pos = 0;
        int b = 0, mismatches = 0;
        for (; pos + 333 <= sig.l.size(); ++b) {
            const int32_t n = BlockLength(b);
            const orv_ChannelSet io{sig.l.data() + pos, sig.r.data() + pos};
            ASSERT_EQ(mv3d_ProcessSteeredDelays(m.get(), &io, n), ORV_OK);
            model.Block(ml.data() + pos, mr.data() + pos, n);
            for (int32_t i = 0; i < n && mismatches < 5; ++i) {
                if (sig.l[pos + i] != ml[pos + i] || sig.r[pos + i] != mr[pos + i]) {
                    ADD_FAILURE() << "block " << b << " sample " << i << ": " << sig.l[pos + i]
                                  << " " << sig.r[pos + i] << " model " << ml[pos + i] << " "
                                  << mr[pos + i];
                    ++mismatches;
                }
            }
            // Trackers are compared once per block, after its last update, which can expose a
            // drift before it is audible in the samples.
            if (mismatches < 5 &&
                (m->autoOutputGain != model.autoGain || m->ratioTracker != model.ratio ||
                 m->leftOutputGain != model.gainL || m->rightOutputGain != model.gainR ||
                 m->feedbackWeight != model.feedback ||
                 blk->outputLevelTracker != model.outLevel)) {
                ADD_FAILURE() << "block " << b << ": automatic gain " << m->autoOutputGain << "/"
                              << model.autoGain << " ratio " << m->ratioTracker << "/"
                              << model.ratio << " gains " << m->leftOutputGain << "/" << model.gainL
                              << " " << m->rightOutputGain << "/" << model.gainR << " feedback "
                              << m->feedbackWeight << "/" << model.feedback;
                ++mismatches;
            }
            pos += static_cast<size_t>(n);
        }
        // A fatal assertion: a mismatch ends the whole test, including the remaining
        // configurations.
        ASSERT_EQ(mismatches, 0);
        // The run moved the weights through both ranges of the steering gain and its limits,
        // the automatic gain to its limit, (with a delay exponent) the taps apart and (preset
        // 2) the output gains to their lower limit.
        EXPECT_GT(model.updates, 2000);
        // A full fade contributes nine samples, so eight per update leaves room for a last fade
        // cut off by the end of the run.
        EXPECT_GT(model.fadeSamples, 8 * model.updates);
        EXPECT_GT(model.lowerMiddle, 20);
        EXPECT_GT(model.upperMiddle, 200);
        EXPECT_GT(model.lowHits, 200);
        EXPECT_GT(model.autoLimitHits, 100);
        // Preset 0 has a delay exponent of 0, so its offsets stay at 0. For preset 1 a settled
        // balance of thirty to one gives offsets of about -13 and 9.2, just beyond the bounds
        // below.
        if (cfg.preset != 0) {
            EXPECT_GT(model.limitHits, 500);
            EXPECT_LT(model.delayLow, -10.0f);
            EXPECT_GT(model.delayHigh, 8.0f);
        }
        if (cfg.preset == 2) {
            EXPECT_GT(model.gainFloorHits, 100);
        }
    }
}

TEST(Mv3dSteeringDelays, ASilentTrackerOnEitherSideGivesItsChannelTheLargestDelay) {
    // With attack and release 1 the trackers stay where they are set. A tracker of 0 leaves
    // only the 1e-5 guard in the ratio: the other channel's offset is the full t, its own
    // offset falls far below zero, and the output gains go to their limits.
    const float far = (1.0f - std::pow(1.0f / 1e-5f, 0.15f)) * 32.0f;
    for (int side = 0; side < 2; ++side) {
        auto m = std::make_unique<mv3d_State>();
        std::memset(m.get(), 0, sizeof(mv3d_State));
        m->steeringPreset = 2;
        ASSERT_EQ(mv3d_ApplySteeringPreset(m.get()), ORV_OK);
        m->leftLevelTracker = side == 0 ? 0.0f : 1.0f;
        m->rightLevelTracker = side == 0 ? 1.0f : 0.0f;
        float dL = 0.0f, dR = 0.0f;
        mv3d_ComputeDelays(m.get(), &dL, &dR, m->leftLevelTracker, m->rightLevelTracker, 1.0f,
                           1.0f);
        EXPECT_EQ(side == 0 ? dL : dR, far) << side;
        EXPECT_EQ(side == 0 ? dR : dL, 32.0f) << side;
        EXPECT_EQ(side == 0 ? m->leftOutputGain : m->rightOutputGain, 0.5f) << side;
        EXPECT_EQ(side == 0 ? m->rightOutputGain : m->leftOutputGain, 2.0f) << side;
    }
}

// Frozen level trackers (attack and release 1) hold the taps where the sample-by-sample order
// matters most: a feedback tap three samples behind the output being written (preset 2, the
// right channel a hundred-millionth of the left) and a steered tap 1998 samples behind, next to
// the oldest sample of its line (a tap offset of 1872 and the right channel a ninth louder).
TEST(Mv3dSteeringModel, TapsBesideEitherEndOfTheirLinesMatchTheModel) {
    struct Case {
        const char* name;
        float tapScale, left, right;
    };
    const Case cases[] = {{"feedback three behind", 0.5f, 1.0f, 1e-8f},
                          {"steered tap 1998 behind", 29.25f, 1.0f, 1.115f}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        auto m = std::make_unique<mv3d_State>();
        auto blk = std::make_unique<mv3d_DelayBlock>();
        std::memset(m.get(), 0, sizeof(mv3d_State));
        std::memset(blk.get(), 0, sizeof(mv3d_DelayBlock));
        m->delay = blk.get();
        m->leftOutputGain = m->rightOutputGain = 1.0f;
        m->directWeight = m->steeredWeight = m->feedbackWeight = 1.0f;
        m->steeringPreset = 2;
        ASSERT_EQ(mv3d_ApplySteeringPreset(m.get()), ORV_OK);
        ASSERT_EQ(mv3d_SetTapOffsets(m.get(), cs.tapScale), ORV_OK);
        ASSERT_EQ(mv3d_SetSteeringRate(m.get(), 48000), ORV_OK);
        // Set after the rate call so that these values are the ones in force. The ratio tracker is
        // frozen at 0 as well, which holds the steering gain at 0.2 and the feedback weight at
        // 0.04.
        m->attack = m->release = 1.0f;
        m->leftLevelTracker = cs.left;
        m->rightLevelTracker = cs.right;

        mv3d_RateValues rv = *mv3d_GetRateValues(48000);
        rv.attack = rv.release = 1.0f;
        Preset pr = kPresets[2];
        pr.scale = cs.tapScale;
        NetworkModel model(rv, pr);
        model.levelL = cs.left;
        model.levelR = cs.right;

        const int32_t total = 48000;
        std::vector<float> l(total), r(total);
        for (int32_t i = 0; i < total; ++i) {
            l[i] = 0.5f * std::sin(0.031f * static_cast<float>(i)) +
                   0.2f * std::sin(0.47f * static_cast<float>(i));
            // The right signal is scaled like its tracker, but the frozen trackers alone decide
            // where the taps go.
            r[i] = cs.right * 0.6f * std::sin(0.017f * static_cast<float>(i) + 1.0f);
        }
        std::vector<float> ml = l, mr = r;
        int mismatches = 0;
        size_t pos = 0;
        for (int b = 0; pos + 333 <= l.size() && mismatches < 5; ++b) {
            const int32_t n = BlockLength(b) - b % 4;  // odd lengths too
            const orv_ChannelSet io{l.data() + pos, r.data() + pos};
            ASSERT_EQ(mv3d_ProcessSteeredDelays(m.get(), &io, n), ORV_OK);
            model.Block(ml.data() + pos, mr.data() + pos, n);
            for (int32_t i = 0; i < n && mismatches < 5; ++i) {
                // Compares bytes, so unlike the first test it also tells 0.0 from -0.0.
                if (std::memcmp(&l[pos + i], &ml[pos + i], sizeof(float)) != 0 ||
                    std::memcmp(&r[pos + i], &mr[pos + i], sizeof(float)) != 0) {
                    ADD_FAILURE() << "block " << b << " sample " << i << ": " << l[pos + i] << " "
                                  << r[pos + i] << " model " << ml[pos + i] << " " << mr[pos + i];
                    ++mismatches;
                }
            }
            pos += static_cast<size_t>(n);
        }
        EXPECT_EQ(mismatches, 0);
        // The taps stayed where the case puts them.
        const int32_t feedback = (blk->outputWrite[0] - blk->outputTap[0] + kLen) % kLen;
        // Write and tap positions advance together, so their distance after the last block is the
        // lag in use. In the second case the offset is -30.8, cut to -30, and an analysis length
        // of 96 gives 96 + 1872 + 30 = 1998.
        const int32_t steered = (blk->inputWrite[0] - blk->inputTap[0] + kLen) % kLen;
        if (cs.tapScale == 0.5f) {
            EXPECT_EQ(feedback, 3);
        } else {
            EXPECT_EQ(steered, 1998);
        }
    }
}

}  // namespace
