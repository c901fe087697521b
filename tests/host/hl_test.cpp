// "ORV Hard Limiter" as a host sees it: rows, decibel and percent read-back, refused values,
// the 14-sample latency, the ceiling with hot input, mono streams, refused blocks and the
// hand-over of adaptive state.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/host_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The one block length the limiter accepts; the refusal test below tries lengths on both sides of
// it.
constexpr uint32_t kFrames = 256;
constexpr int kDelay = 14;
constexpr const char* kName = "ORV Hard Limiter";

// Returns null if creation fails, so callers assert the pointer before use. The result of
// Initialize is not passed on; a refusal there would first show in a later call.
ProcessPtr NewLimiter(uint32_t channels = 2) {
    ProcessPtr p = CreateProcess(kName);
    if (p) p->Initialize(channels, 48000);
    return p;
}

// t is advanced by one block per call, so successive calls with the same t continue the sine
// without a phase jump. Channel 1 is channel 0 times -0.75: an amplitude of 0.9 gives an inverted
// 0.675 peak on the right, which makes swapped or duplicated channels visible.
void FillSine(HostBlock& b, float amp, int64_t& t) {
    for (uint32_t i = 0; i < kFrames; ++i, ++t) {
        const float v = amp * static_cast<float>(
                                  std::sin(2.0 * kPi * 997.0 / 48000.0 * static_cast<double>(t)));
        for (size_t c = 0; c < b.samples.size(); ++c) b[c][i] = c == 0 ? v : -0.75f * v;
    }
}

// Letter case is ignored on creation, but GetName returns the one canonical spelling. A trailing
// blank is still refused, so the comparison does not trim.
TEST(HardLimiterHost, CreatedByNameInAnyCaseWithItsFixedAnswers) {
    for (const char* name : {"ORV Hard Limiter", "orv hard limiter", "ORV HARD LIMITER"}) {
        ProcessPtr p = CreateProcess(name);
        ASSERT_TRUE(p) << name;
        EXPECT_STREQ(p->GetName(), kName);
        EXPECT_EQ(p->GetVersion(), 0x01020300u);
        EXPECT_EQ(p->GetLibraryVersion(), 0x01020300u);
        EXPECT_EQ(p->GetInputFrames(), 256u);
        EXPECT_EQ(p->GetOutputFrames(), 256u);
    }
    IORVDSP* p = nullptr;
    EXPECT_FALSE(HostLib().createProcess("ORV Hard Limiter ", &p));
    EXPECT_EQ(p, nullptr);
}

TEST(HardLimiterHost, PublishesSixFixedRowsAndNoUtilityRows) {
    ProcessPtr p = NewLimiter();
    ASSERT_TRUE(p);
    // Holds only the columns that differ between rows; the columns with the same value in all six
    // are checked directly in the loop.
    struct Want {
        const char* key;
        int32_t min, max, def;
        uint32_t type;
    };
    const Want want[6] = {
        {"HL-Process Enable", 0, 1, 1, ORV_PARAM_INT},
        {"HL-Input Gain", -30, 0, 0, ORV_PARAM_DB},
        {"HL-Output Gain", -30, 0, 0, ORV_PARAM_DB},
        {"HL-Bypass Gain", -30, 0, 0, ORV_PARAM_DB},
        {"HL-Boost Gain", 0, 30, 0, ORV_PARAM_DB},
        {"HL-Limiter Level", 0, 100, 0, ORV_PARAM_INT},
    };
    const ORVParamDescriptor* rows = nullptr;
    ASSERT_EQ(p->GetFixedParameterDescriptors(&rows), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(rows[i].key, want[i].key);
        EXPECT_EQ(rows[i].min, want[i].min) << want[i].key;
        EXPECT_EQ(rows[i].max, want[i].max) << want[i].key;
        EXPECT_EQ(rows[i].defaultValue, want[i].def) << want[i].key;
        EXPECT_EQ(rows[i].type, want[i].type) << want[i].key;
        EXPECT_EQ(rows[i].reserved, 0u);
        EXPECT_EQ(rows[i].enumCount, 0u);
        EXPECT_EQ(rows[i].enumKeys, nullptr);
        EXPECT_EQ(rows[i].scale, 0.0f);
    }
    // Without a place for the row pointer the answer is 0, not 6, so a host cannot use a null
    // argument to ask for the count.
    EXPECT_EQ(p->GetFixedParameterDescriptors(nullptr), 0u);
    const ORVParamDescriptor* none = nullptr;
    EXPECT_EQ(p->GetParameterDescriptors(&none), 0u);
    EXPECT_FALSE(p->SetParameterEnum("HL-Process Enable", "x"));
    uint32_t size = 0;
    EXPECT_FALSE(p->GetState(nullptr, &size));
    EXPECT_FALSE(p->SetState(&size, 4));
}

// The start values are not simply the published defaults: the row of HL-Limiter Level says 0,
// while a new process reads 100. The -77 lies outside the range of all six settings, so a read
// that writes nothing cannot pass.
TEST(HardLimiterHost, NewProcessReadsItsStartValues) {
    ProcessPtr p = NewLimiter();
    ASSERT_TRUE(p);
    const std::pair<const char*, int32_t> start[] = {
        {"HL-Process Enable", 1}, {"HL-Input Gain", 0}, {"HL-Output Gain", 0},
        {"HL-Bypass Gain", 0},    {"HL-Boost Gain", 0}, {"HL-Limiter Level", 100},
    };
    for (auto [key, value] : start) {
        int32_t v = -77;
        ASSERT_TRUE(p->GetParameter(key, &v)) << key;
        EXPECT_EQ(v, value) << key;
    }
}

TEST(HardLimiterHost, EveryWholeDecibelAndPercentReadsBackAsSet) {
    ProcessPtr p = NewLimiter();
    ASSERT_TRUE(p);
    struct Range {
        const char* key;
        int32_t lo, hi;
    };
    // Input and output gain are accepted up to 12 although their rows publish a maximum of 0.
    // Tightening the setters to the published range would break this test.
    for (const Range& r : {Range{"HL-Input Gain", -30, 12}, Range{"HL-Output Gain", -30, 12},
                           Range{"HL-Bypass Gain", -30, 0}, Range{"HL-Boost Gain", 0, 30},
                           Range{"HL-Limiter Level", 0, 100}}) {
        for (int32_t d = r.lo; d <= r.hi; ++d) {
            // One process takes all the values in turn, so each read must return the newest one. A
            // conversion that truncated on the way back would show here as a value one off.
            ASSERT_TRUE(p->SetParameter(r.key, d)) << r.key << " " << d;
            int32_t v = 12345;
            ASSERT_TRUE(p->GetParameter(r.key, &v));
            ASSERT_EQ(v, d) << r.key;
        }
    }
}

// The bypass gain, heard through the disabled path, is the requested number of decibels to
// within float precision (not a half-decibel neighbour chosen to make the read-back work).
TEST(HardLimiterHost, DisabledPathIsTheInputFourteenSamplesLaterTimesTheBypassGain) {
    for (int32_t dB = -30; dB <= 0; ++dB) {
        // A new process for each gain starts with an empty delay line; a reused one would put the
        // tail of the previous run into the first 14 samples.
        ProcessPtr p = NewLimiter();
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->SetParameter("HL-Process Enable", 0));
        ASSERT_TRUE(p->SetParameter("HL-Bypass Gain", dB));
        const double gain = std::pow(10.0, dB / 20.0);
        int64_t t = 0;
        std::vector<float> inL, outL, inR, outR;
        // Two blocks are needed to cover the seam: the last 14 input samples of the first block
        // leave at the start of the second.
        for (int block = 0; block < 2; ++block) {
            HostBlock b(2, kFrames);
            FillSine(b, 0.9f, t);
            // The input is saved before Process because the same buffers serve as output and are
            // overwritten.
            inL.insert(inL.end(), b[0].begin(), b[0].end());
            inR.insert(inR.end(), b[1].begin(), b[1].end());
            ASSERT_TRUE(p->Process(b.list(), b.list(), kFrames, nullptr));
            outL.insert(outL.end(), b[0].begin(), b[0].end());
            outR.insert(outR.end(), b[1].begin(), b[1].end());
        }
        for (int k = 0; k < kDelay; ++k) ASSERT_EQ(outL[k], 0.0f);
        for (size_t k = kDelay; k < outL.size(); ++k) {
            // The tolerance shrinks with the gain. At -30 dB the factor is about 0.0316 and the
            // allowance about 3.3e-8, whereas a gain half a decibel off would change each sample
            // by about 6 percent. The small constant keeps the bound above zero near the sine's
            // zero crossings.
            ASSERT_NEAR(outL[k], inL[k - kDelay] * gain, 1e-6 * gain + 1e-9) << dB << " " << k;
            ASSERT_NEAR(outR[k], inR[k - kDelay] * gain, 1e-6 * gain + 1e-9) << dB << " " << k;
        }
    }
}

TEST(HardLimiterHost, EnableWordIsStoredAsGivenAndAnyNonzeroEnables) {
    ProcessPtr p = NewLimiter();
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->SetParameter("HL-Process Enable", 5));
    int32_t v = 0;
    ASSERT_TRUE(p->GetParameter("HL-Process Enable", &v));
    // The word comes back as 5, not reduced to 1 as KTE+ does.
    EXPECT_EQ(v, 5);
    // Enabled: the smoothed gain starts from 0, so the first block is not a plain delay.
    HostBlock b(2, kFrames, 0.5f);
    ASSERT_TRUE(p->Process(b.list(), b.list(), kFrames, nullptr));
    // A plain delay would put the full 0.5 at sample 14, so staying under 0.25 shows that the gain
    // is still rising. The next check makes sure that it has left zero by the end of the block.
    EXPECT_LT(b[0][kDelay], 0.5f * 0.5f);
    EXPECT_GT(b[0][kFrames - 1], 0.0f);
}

TEST(HardLimiterHost, RefusedValuesReportFalseAndKeepTheSetting) {
    ProcessPtr p = NewLimiter();
    ASSERT_TRUE(p);
    // Three settings are first moved off their start values, so that a refusal which clamps or
    // resets shows: after the refused 20, the output gain must read -6, neither 12 nor 0.
    ASSERT_TRUE(p->SetParameter("HL-Output Gain", -6));
    ASSERT_TRUE(p->SetParameter("HL-Boost Gain", 10));
    ASSERT_TRUE(p->SetParameter("HL-Limiter Level", 37));
    // Most of these lie one step outside the accepted range. The largest 32-bit integer also
    // catches arithmetic that overflows before the range is tested.
    const std::pair<const char*, int32_t> refused[] = {
        {"HL-Output Gain", 20},    {"HL-Output Gain", 13},   {"HL-Input Gain", 13},
        {"HL-Bypass Gain", 1},     {"HL-Boost Gain", -1},    {"HL-Boost Gain", 31},
        {"HL-Limiter Level", 101}, {"HL-Limiter Level", -1}, {"HL-Input Gain", 2147483647},
    };
    for (auto [key, value] : refused)
        EXPECT_FALSE(p->SetParameter(key, value)) << key << " " << value;
    const std::pair<const char*, int32_t> kept[] = {
        {"HL-Output Gain", -6}, {"HL-Input Gain", 0},     {"HL-Bypass Gain", 0},
        {"HL-Boost Gain", 10},  {"HL-Limiter Level", 37},
    };
    for (auto [key, value] : kept) {
        int32_t v = 0;
        ASSERT_TRUE(p->GetParameter(key, &v));
        EXPECT_EQ(v, value) << key;
    }
}

TEST(HardLimiterHost, KeysAreExactAndCaseSensitive) {
    ProcessPtr p = NewLimiter();
    ASSERT_TRUE(p);
    for (const char* key :
         {"hl-input gain", "HL-Input Gain ", "HL-Input", "", "KTEP-Process Enable"}) {
        // -3 is a valid gain, so the key alone can be the reason for the refusal. The 4242 shows
        // that a failed read leaves the caller's variable as it was.
        EXPECT_FALSE(p->SetParameter(key, -3)) << key;
        int32_t v = 4242;
        EXPECT_FALSE(p->GetParameter(key, &v)) << key;
        EXPECT_EQ(v, 4242);
    }
    EXPECT_FALSE(p->SetParameter(nullptr, 0));
    EXPECT_FALSE(p->GetParameter("HL-Input Gain", nullptr));
    int32_t v = 1;
    ASSERT_TRUE(p->GetParameter("HL-Input Gain", &v));
    EXPECT_EQ(v, 0);
}

// Hot input (a sine stepping from 0.3 to 3.0 amplitude): the output stays under the ceiling
// and keeps the sign of the input it was made from.
TEST(HardLimiterHost, HotInputStaysUnderTheCeilingWithoutInversion) {
    // Level 50 is tested against 0.51 rather than 0.5, which leaves a small margin over half of
    // full scale.
    for (auto [level, ceiling] : {std::pair<int32_t, float>{100, 1.0f}, {50, 0.51f}}) {
        ProcessPtr p = NewLimiter();
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->SetParameter("HL-Boost Gain", 12));
        ASSERT_TRUE(p->SetParameter("HL-Limiter Level", level));
        int64_t t = 0;
        std::vector<float> in, out;
        for (int block = 0; block < 50; ++block) {
            HostBlock b(2, kFrames);
            // The boost of 12 dB is a factor of about 3.98, so even the quiet part would reach
            // 1.19 without limiting. The step to 3.0 after 15 blocks then multiplies the demand by
            // ten.
            FillSine(b, block < 15 ? 0.3f : 3.0f, t);
            in.insert(in.end(), b[0].begin(), b[0].end());
            ASSERT_TRUE(p->Process(b.list(), b.list(), kFrames, nullptr));
            for (uint32_t i = 0; i < kFrames; ++i) {
                ASSERT_LE(std::fabs(b[0][i]), ceiling) << level << " " << block;
                ASSERT_LE(std::fabs(b[1][i]), ceiling) << level << " " << block;
            }
            out.insert(out.end(), b[0].begin(), b[0].end());
        }
        float hotPeak = 0.0f;
        for (size_t k = kDelay; k < out.size(); ++k) {
            // A product of output and delayed input below zero means opposite signs; zero is
            // allowed, so silent samples pass.
            ASSERT_GE(out[k] * in[k - kDelay], 0.0f) << "inverted at " << k;
            // The peak is taken from block 40 on, 25 blocks after the step, to judge the settled
            // level and not the transition.
            if (k >= 40 * kFrames) hotPeak = std::max(hotPeak, std::fabs(out[k]));
        }
        EXPECT_GT(hotPeak, 0.8f * ceiling) << "limited, not muted";
    }
}

// In-range input that steps from quiet to loud after the make-up gain has risen: the gain must
// come down to what fits the loud peaks and stay there, never through the block's own target
// into silence. Every sine period of the loud part stays within 3 dB of the input's level
// (the dip this guards against measured -30 dB and more) and no sample leaves the ceiling.
TEST(HardLimiterHost, QuietToLoudStepLimitsWithoutADropout) {
    for (int32_t boostDb : {9, 15}) {
        ProcessPtr p = NewLimiter();
        ASSERT_TRUE(p);
        ASSERT_TRUE(p->SetParameter("HL-Boost Gain", boostDb));
        // Forty quiet blocks give the gain time to rise before the step. With 15 dB, a factor of
        // about 5.62, the quiet 0.02 becomes only 0.11, but 0.9 would become 5.06.
        constexpr int kQuiet = 40, kLoud = 12;
        int64_t t = 0;
        std::vector<float> in, out;
        for (int block = 0; block < kQuiet + kLoud; ++block) {
            HostBlock b(2, kFrames);
            FillSine(b, block < kQuiet ? 0.02f : 0.9f, t);
            in.insert(in.end(), b[0].begin(), b[0].end());
            ASSERT_TRUE(p->Process(b.list(), b.list(), kFrames, nullptr));
            for (uint32_t i = 0; i < kFrames; ++i) {
                ASSERT_LE(std::fabs(b[0][i]), 1.0f) << boostDb << " dB, block " << block;
                ASSERT_LE(std::fabs(b[1][i]), 1.0f) << boostDb << " dB, block " << block;
            }
            out.insert(out.end(), b[0].begin(), b[0].end());
        }
        // One window per period of the 997 Hz tone (48 samples), from the first loud sample
        // at the output on.
        constexpr size_t kWindow = 48;
        double worst = 1e9;
        // The first window starts at 40 * 256 + 14 = 10254, where the first loud input sample
        // comes out. Of the 13312 samples this leaves room for 63 whole windows; the last 34
        // samples are not measured.
        for (size_t w = kQuiet * kFrames + kDelay; w + kWindow <= out.size(); w += kWindow) {
            float peakIn = 0.0f, peakOut = 0.0f;
            for (size_t k = w; k < w + kWindow; ++k) {
                peakIn = std::max(peakIn, std::fabs(in[k - kDelay]));
                peakOut = std::max(peakOut, std::fabs(out[k]));
            }
            // The floor of 1e-9 keeps the logarithm finite for a silent window, which then reads
            // about -179 dB. To stay above -3 dB, an input peak of 0.9 needs an output peak over
            // about 0.637.
            worst = std::min(worst, 20.0 * std::log10(std::max(peakOut, 1e-9f) / peakIn));
        }
        EXPECT_GT(worst, -3.0) << "HL-Boost Gain " << boostDb << " dB: the loud part dips to "
                               << worst << " dB";
    }
}

TEST(HardLimiterHost, MonoStreamLimitsChannelZeroAndLeavesChannelOneAlone) {
    ProcessPtr mono = NewLimiter(1), stereo = NewLimiter(2);
    ASSERT_TRUE(mono && stereo);
    int64_t t = 0;
    for (int block = 0; block < 8; ++block) {
        HostBlock m(1, kFrames);
        FillSine(m, block < 4 ? 0.4f : 2.0f, t);
        // The same left channel beside silence through a stereo instance.
        HostBlock s(2, kFrames);
        std::copy(m[0].begin(), m[0].end(), s[0].begin());
        ASSERT_TRUE(mono->Process(m.list(), m.list(), kFrames, nullptr)) << block;
        ASSERT_TRUE(stereo->Process(s.list(), s.list(), kFrames, nullptr));
        // The comparison is bit for bit. It can hold because the stereo instance's right channel
        // is silent, leaving the left alone to set the gain, through four blocks below full scale
        // and four above it.
        ASSERT_EQ(0, std::memcmp(m[0].data(), s[0].data(), kFrames * sizeof(float))) << block;
    }
    // A channel 1 on the output list of a mono stream is not written.
    HostBlock in(1, kFrames, 0.25f), out(2, kFrames, 7.0f);
    ASSERT_TRUE(mono->Process(in.list(), out.list(), kFrames, nullptr));
    for (float v : out[1]) ASSERT_EQ(v, 7.0f);
    // The first output sample comes from the loud block before and is limited, so a remaining 7.0
    // could only mean that channel 0 was not written.
    EXPECT_NE(out[0][0], 7.0f);
}

TEST(HardLimiterHost, BlocksOfOtherLengthsOrWithoutTheNeededChannelsAreRefusedUnwritten) {
    ProcessPtr p = NewLimiter(2);
    ASSERT_TRUE(p);
    // The buffers hold 512 samples so that each length tried fits. 512 is refused too: the process
    // does not split a double block into two.
    HostBlock in(2, 512, 0.5f), out(2, 512, 9.0f);
    for (uint32_t frames : {0u, 1u, 13u, 128u, 255u, 257u, 512u}) {
        EXPECT_FALSE(p->Process(in.list(), out.list(), frames, nullptr)) << frames;
    }
    HostBlock left(1, kFrames, 0.5f);  // channel 0 only, on a stereo stream
    EXPECT_FALSE(p->Process(left.list(), out.list(), kFrames, nullptr));
    EXPECT_FALSE(p->Process(in.list(), left.list(), kFrames, nullptr));
    HostBlock only1(2, kFrames, 0.5f);
    // Renumbering a node while the list keeps its two members shows that channels are found by
    // number, not by position.
    only1.members[0].channel = 3;  // channels 3 and 1: no channel 0
    EXPECT_FALSE(p->Process(only1.list(), only1.list(), kFrames, nullptr));
    EXPECT_FALSE(p->Process(nullptr, out.list(), kFrames, nullptr));
    EXPECT_FALSE(p->Process(in.list(), nullptr, kFrames, nullptr));
    // One pass at the end covers all the refused calls above, since any write to the shared output
    // would have replaced a 9.
    for (auto& ch : out.samples) {
        for (float v : ch) ASSERT_EQ(v, 9.0f);
    }
    for (float v : left[0]) ASSERT_EQ(v, 0.5f);

    // A mono stream needs channel 0 on both sides.
    ProcessPtr m = NewLimiter(1);
    HostBlock c1(2, kFrames, 0.5f);
    c1.members[0].channel = 5;
    EXPECT_FALSE(m->Process(c1.list(), c1.list(), kFrames, nullptr));
    for (auto& ch : c1.samples) {
        for (float v : ch) ASSERT_EQ(v, 0.5f);
    }
}

TEST(HardLimiterHost, StateCopyComesOnlyFromAnotherHardLimiter) {
    ProcessPtr a = NewLimiter(), fresh = NewLimiter(), copy = NewLimiter();
    ProcessPtr kte = CreateProcess("ORV KTE+");
    ASSERT_TRUE(a && fresh && copy && kte);
    int64_t t = 0;
    HostBlock loud(2, kFrames);
    FillSine(loud, 2.5f, t);
    // After a block of 256 the delay line holds input samples 242 to 255, so index 242 is the
    // oldest. It is read before the in-place call overwrites it, and at about 0.41 it differs
    // clearly from the zero a new instance gives.
    const float held = loud[0][kFrames - kDelay];
    ASSERT_TRUE(a->Process(loud.list(), loud.list(), kFrames, nullptr));

    // The refusals come before the successful copy, which also shows that a refused attempt does
    // not stop a later valid one.
    EXPECT_FALSE(copy->CopyStateFrom(kte.get()));
    EXPECT_FALSE(copy->CopyStateFrom(nullptr));
    EXPECT_FALSE(kte->CopyStateFrom(a.get()));
    ASSERT_TRUE(copy->CopyStateFrom(a.get()));

    // The held sample is the first of the other instance's delay line: through the disabled
    // path it leaves first, on both channels; the rest of the delay line is the new one's.
    for (IORVDSP* p : {fresh.get(), copy.get()})
        ASSERT_TRUE(p->SetParameter("HL-Process Enable", 0));
    HostBlock f(2, kFrames, 0.0f), c(2, kFrames, 0.0f);
    ASSERT_TRUE(fresh->Process(f.list(), f.list(), kFrames, nullptr));
    ASSERT_TRUE(copy->Process(c.list(), c.list(), kFrames, nullptr));
    EXPECT_EQ(f[0][0], 0.0f);
    EXPECT_EQ(c[0][0], held);
    EXPECT_EQ(c[1][0], held);
    for (uint32_t i = 1; i < kFrames; ++i) ASSERT_EQ(c[0][i], 0.0f) << i;
}

}  // namespace

namespace {

// The limiter scales what it reads by its input gain; the host's input buffers must come
// back as the host passed them.
TEST(HardLimiterHost, LeavesTheHostsInputBuffersAlone) {
    ProcessPtr p = NewLimiter();
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->SetParameter("HL-Input Gain", -6));
    HostBlock in(2, kFrames), out(2, kFrames), ref(2, kFrames);
    int64_t t = 0;
    for (int block = 0; block < 4; ++block) {
        FillSine(in, 0.9f, t);
        // Copies taken before the call, as comparing the buffers with themselves afterwards would
        // prove nothing.
        const std::vector<float> l = in[0], r = in[1];
        ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, nullptr));
        EXPECT_EQ(in[0], l);
        EXPECT_EQ(in[1], r);
    }
    // In place, the same stream gives the same output as with separate buffers.
    ProcessPtr q = NewLimiter();
    ASSERT_TRUE(q->SetParameter("HL-Input Gain", -6));
    // The second run must begin at the same phase as the first, or the two streams would differ
    // from the start.
    t = 0;
    for (int block = 0; block < 4; ++block) {
        FillSine(ref, 0.9f, t);
        ASSERT_TRUE(q->Process(ref.list(), ref.list(), kFrames, nullptr));
    }
    // out holds only the fourth block by now. An earlier difference in gain or delay contents can
    // still show here, because both carry over from block to block.
    EXPECT_EQ(ref[0], out[0]);
    EXPECT_EQ(ref[1], out[1]);
}

}  // namespace

namespace {

TEST(HardLimiterHost, BlockWithNonFiniteSamplesIsRefusedAndLeavesNoTrace) {
    ProcessPtr p = NewLimiter(), twin = NewLimiter();
    ASSERT_TRUE(p && twin);
    HostBlock in(2, kFrames), out(2, kFrames), ref(2, kFrames);
    // Each instance has its own time counter. The refused block advances neither, so p and twin
    // are fed the same sine before and after it.
    int64_t t = 0, tt = 0;
    FillSine(in, 1.5f, t);
    FillSine(ref, 1.5f, tt);
    ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, nullptr));
    ASSERT_TRUE(twin->Process(ref.list(), ref.list(), kFrames, nullptr));
    HostBlock bad(2, kFrames, 0.5f), badOut(2, kFrames, 9.0f);
    // A single NaN in one channel must be enough to refuse the whole block, though its other
    // samples are finite.
    bad[0][17] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(p->Process(bad.list(), badOut.list(), kFrames, nullptr));
    EXPECT_EQ(badOut[0], std::vector<float>(kFrames, 9.0f));
    for (int block = 0; block < 3; ++block) {
        FillSine(in, 1.5f, t);
        FillSine(ref, 1.5f, tt);
        ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, nullptr));
        ASSERT_TRUE(twin->Process(ref.list(), ref.list(), kFrames, nullptr));
        // Equality with the twin, which never saw the bad block, fails if the NaN reached the gain
        // or delay line, or if the refused call moved the delay on. A NaN in the output fails too,
        // as it equals nothing.
        EXPECT_EQ(out[0], ref[0]);
        EXPECT_EQ(out[1], ref[1]);
    }
}

}  // namespace
