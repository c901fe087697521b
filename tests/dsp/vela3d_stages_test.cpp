// The flagship chain stage by stage: each stage against its own component run alone on the
// signal the chain hands it, in the chain's order and on its own channel; measured gains of
// the linear stages against analytic responses; the volume's excess boost reaching the
// limiter; the limiter's ceiling and delay; the bass-clarity and Vivra words.
#include "dsp/vela3d/vela3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "dsp/common/orv_alloc.h"
#include "support/recording_allocator.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kN = 256;

struct Rate {
    int32_t fs;
    int32_t (*setup)(vela3d_State*, const vela3d_RateConfig*);
};
const Rate kRates[] = {{48000, vela3d_SetSampleRate48k},
                       {44100, vela3d_SetSampleRate44k},
                       {32000, vela3d_SetSampleRate32k}};

// ---- Active-EQ sets of our own, designed here --------------------------------------------

// Peaking section (cookbook form), normalised and stored with the feedback negated.
std::vector<float> PeakingSet(double f0, double db, double q, double fs, float finalGain) {
    const double a = std::pow(10.0, db / 40.0);
    const double w0 = 2.0 * kPi * f0 / fs;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    return {
        static_cast<float>((1.0 + alpha * a) / a0),  static_cast<float>(-2.0 * std::cos(w0) / a0),
        static_cast<float>((1.0 - alpha * a) / a0),  static_cast<float>(2.0 * std::cos(w0) / a0),
        static_cast<float>(-(1.0 - alpha / a) / a0), finalGain};
}

// |H| of a cascade block of the stored form at f.
double CascadeGain(const float* c, int32_t sections, double f, double fs) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    std::complex<double> h = c[5 * sections];
    for (int32_t i = 0; i < sections; ++i) {
        const float* s = c + 5 * i;
        h *= (double(s[0]) + double(s[1]) * z1 + double(s[2]) * z1 * z1) /
             (1.0 - double(s[3]) * z1 - double(s[4]) * z1 * z1);
    }
    return std::abs(h);
}

// The left set lifts 1 kHz by 8 dB, the right one cuts 4 kHz by 6 dB and scales by 0.8, so the
// two channels can be told apart at any frequency.
struct AeqSets {
    std::vector<float> left, right;
    explicit AeqSets(int32_t fs)
        : left(PeakingSet(1000.0, 8.0, 1.4, fs, 1.0f)),
          right(PeakingSet(4000.0, -6.0, 1.0, fs, 0.8f)) {}
};

AeqSets& SetsFor(int32_t fs) {
    static AeqSets s48(48000), s44(44100), s32(32000);
    return fs == 48000 ? s48 : fs == 44100 ? s44 : s32;
}

// ---- A chain and its configuration -------------------------------------------------------

struct Chain {
    RecordingAllocator rec;
    vela3d_State* s = nullptr;
    std::vector<unsigned char> ws;
    Chain() : ws(vela3d_WorkspaceBytes(kN)) {
        EXPECT_EQ(vela3d_CreateWithAllocator(&s, RecordingAllocator::Fn, &rec, nullptr), ORV_OK);
    }
    vela3d_Controls Controls() const {
        vela3d_Controls c;
        std::memset(&c, 0, sizeof(c));
        vela3d_GetControls(s, &c);
        return c;
    }
};

// What a test changes from the base: every optional stage off, no technology, the limiter off
// (its disabled path is the plain 14-sample delay); the headroom gain keeps its default.
struct Config {
    void (*edit)(vela3d_Controls*) = nullptr;
    void (*tweak)(vela3d_State*) = nullptr;  // settings no control word reaches (one channel)
    bool customAeq = false;
};

void Base(vela3d_Controls* k) {
    k->mainTech = VELA3D_TECH_NONE;
    k->hpfEnable = 0;
    k->aeqEnable = 0;
    k->limiterEnable = 0;
}

void Configure(Chain& c, const Config& cfg, const Rate& rate) {
    vela3d_RateConfig rc{};
    if (cfg.customAeq) {
        AeqSets& sets = SetsFor(rate.fs);
        rc.customAeq = 1;
        rc.aeqLeft = {2, 0, sets.left.data(), nullptr};
        rc.aeqRight = {2, 0, sets.right.data(), nullptr};
    }
    ASSERT_EQ(rate.setup(c.s, cfg.customAeq ? &rc : nullptr), ORV_OK);
    vela3d_Controls k = c.Controls();
    Base(&k);
    if (cfg.edit != nullptr) cfg.edit(&k);
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    if (cfg.tweak != nullptr) cfg.tweak(c.s);
}

struct Stereo {
    std::vector<float> l, r;
};

// Level-varying multi-tone pair: five tones a channel, other tones on the right, under an
// envelope that changes every two blocks (loud, quiet, middle, near-silent, ...).
Stereo Program(int32_t blocks, int32_t fs, float scale) {
    static const double kFl[] = {45, 220, 1000, 3300, 9000};
    static const double kFr[] = {70, 440, 1700, 5200, 12000};
    static const double kA[] = {0.3, 0.2, 0.15, 0.1, 0.05};
    static const double kEnv[] = {1.0, 0.15, 0.6, 0.03, 0.8, 0.3, 0.05, 0.9};
    Stereo x;
    const int32_t n = blocks * kN;
    x.l.resize(n);
    x.r.resize(n);
    for (int32_t i = 0; i < n; ++i) {
        const double e = scale * kEnv[(i / (2 * kN)) % 8];
        double l = 0.0, r = 0.0;
        for (int k = 0; k < 5; ++k) {
            l += kA[k] * std::sin(2.0 * kPi * kFl[k] * i / fs + k);
            r += kA[k] * std::sin(2.0 * kPi * kFr[k] * i / fs + 2 * k);
        }
        x.l[i] = static_cast<float>(e * l);
        x.r[i] = static_cast<float>(e * r);
    }
    return x;
}

Stereo Sine(int32_t blocks, int32_t fs, double f, double a) {
    Stereo x;
    x.l.resize(blocks * kN);
    for (size_t i = 0; i < x.l.size(); ++i) {
        x.l[i] = static_cast<float>(a * std::sin(2.0 * kPi * f * static_cast<double>(i) / fs));
    }
    x.r = x.l;
    return x;
}

// The chain itself, block by block in place.
Stereo RunChain(Chain& c, const Stereo& x) {
    Stereo y = x;
    for (size_t at = 0; at < y.l.size(); at += kN) {
        const orv_ChannelSet io = {y.l.data() + at, y.r.data() + at};
        EXPECT_EQ(vela3d_Process(c.s, &io, &io, kN, c.ws.data()), ORV_OK);
    }
    return y;
}

// ---- The reference: the chain's own components, one at a time, in a given order ----------

enum Stage : uint32_t {
    kLeveller = 1u << 0,
    kHeadroom = 1u << 1,
    kDialogue = 1u << 2,
    kTech = 1u << 3,
    kHpfL = 1u << 4,
    kHpfR = 1u << 5,
    kGeqL = 1u << 6,
    kGeqR = 1u << 7,
    kTone = 1u << 8,
    kAeqL = 1u << 9,
    kAeqR = 1u << 10,
    kVolume = 1u << 11,
    kClamp = 1u << 12,
    kLimiter = 1u << 13,
};
constexpr uint32_t kHpf = kHpfL | kHpfR;
constexpr uint32_t kGeq = kGeqL | kGeqR;
constexpr uint32_t kAeq = kAeqL | kAeqR;

// The order of the chain, one entry a step (the per-channel steps together).
const std::vector<uint32_t> kChainOrder = {kLeveller, kHeadroom, kDialogue, kTech,  kHpf,    kGeq,
                                           kTone,     kAeq,      kVolume,   kClamp, kLimiter};

void ClampTo1(float* x) {
    for (int32_t i = 0; i < kN; ++i) x[i] = std::min(1.0f, std::max(-1.0f, x[i]));
}

// Runs one block through the stages of `mask` in `order`. A leveller or limiter left out of
// the mask still delays the signal: its disabled path stands in for it.
void ReferenceBlock(vela3d_State* s, float* l, float* r, void* workspace, uint32_t mask,
                    const std::vector<uint32_t>& order) {
    const orv_ChannelSet io = {l, r};
    float* ws = static_cast<float*>(workspace);
    for (uint32_t step : order) {
        switch (step) {
            case kLeveller: {
                const uint32_t enable = s->leveller->head.enable;
                if ((mask & kLeveller) == 0) s->leveller->head.enable = 0;
                ASSERT_EQ(evnhd_Process(s->leveller, &io, &io, kN, ws), ORV_OK);
                s->leveller->head.enable = enable;
                break;
            }
            case kHeadroom:
                if ((mask & kHeadroom) != 0) {
                    common_ScaleFloats(l, kN, s->headroomGain);
                    common_ScaleFloats(r, kN, s->headroomGain);
                }
                break;
            case kDialogue:
                if ((mask & kDialogue) != 0) {
                    ASSERT_EQ(voxa_Process(s->dialogue, &io, &io, kN, ws), ORV_OK);
                }
                break;
            case kTech:
                if ((mask & kTech) == 0) break;
                switch (s->mainTech) {
                    case VELA3D_TECH_KIXHDX:
                        for (int32_t at = 0; at < kN; at += KIXHDX_BLOCK) {
                            const orv_ChannelSet slice = {l + at, r + at};
                            ASSERT_EQ(kixhdx_Process(s->kixhdx, &slice, ws), ORV_OK);
                        }
                        break;
                    case VELA3D_TECH_RXHP:
                        ASSERT_EQ(rxhp_Process(s->rxhp, &io, kN, ws), ORV_OK);
                        break;
                    case VELA3D_TECH_NONE:
                        break;
                    default:
                        ASSERT_EQ(mv3d_Process(s->mv3d, &io, &io, kN, ws), ORV_OK);
                        break;
                }
                break;
            case kHpf:
                if ((mask & kHpfL) != 0)
                    common_BiquadCascade(l, kN, s->hpfL->coefs, s->hpfL->state, s->hpfL->sections);
                if ((mask & kHpfR) != 0)
                    common_BiquadCascade(r, kN, s->hpfR->coefs, s->hpfR->state, s->hpfR->sections);
                break;
            case kGeq:
                if ((mask & kGeqL) != 0) {
                    ASSERT_EQ(geq_Process(s->geqL, l, kN, ws), ORV_OK);
                }
                if ((mask & kGeqR) != 0) {
                    ASSERT_EQ(geq_Process(s->geqR, r, kN, ws), ORV_OK);
                }
                break;
            case kTone:
                if ((mask & kTone) != 0) {
                    ASSERT_EQ(basstreble_Process(s->tone, &io, kN), ORV_OK);
                }
                break;
            case kAeq: {
                float* scratch = orv_AlignPtr8(ws);
                for (const auto& ch : {std::make_pair(kAeqL, l), std::make_pair(kAeqR, r)}) {
                    if ((mask & ch.first) == 0) continue;
                    aeq_State* a = ch.first == kAeqL ? s->aeqL : s->aeqR;
                    ASSERT_EQ(aeq_Process(a, ch.second, scratch, kN), ORV_OK);
                    std::memcpy(ch.second, scratch, sizeof(float) * kN);
                }
                break;
            }
            case kVolume:
                if ((mask & kVolume) != 0) mvol_Process(s->volume, &io, kN);
                break;
            case kClamp:
                if ((mask & kClamp) != 0) {
                    ClampTo1(l);
                    ClampTo1(r);
                }
                break;
            case kLimiter: {
                const uint32_t enable = s->limiter->head.enable;
                if ((mask & kLimiter) == 0) s->limiter->head.enable = 0;
                ASSERT_EQ(hardlimiter_Process(s->limiter, &io, &io, kN, ws), ORV_OK);
                s->limiter->head.enable = enable;
                break;
            }
            default:
                FAIL() << "unknown step " << step;
        }
    }
}

Stereo RunReference(Chain& c, const Stereo& x, uint32_t mask,
                    const std::vector<uint32_t>& order = kChainOrder) {
    Stereo y = x;
    for (size_t at = 0; at < y.l.size(); at += kN) {
        ReferenceBlock(c.s, y.l.data() + at, y.r.data() + at, c.ws.data(), mask, order);
    }
    return y;
}

// Index of the first sample where a and b differ bit for bit, or -1.
long FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<long>(i);
    }
    return -1;
}

double MaxAbs(const std::vector<float>& a) {
    double m = 0.0;
    for (float v : a) m = std::max(m, std::fabs(static_cast<double>(v)));
    return m;
}

double MaxAbsDifference(const std::vector<float>& a, const std::vector<float>& b) {
    double m = 0.0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(double(a[i]) - double(b[i])));
    return m;
}

// ---- One stage at a time -------------------------------------------------------------------

struct StageCase {
    const char* name;
    Config config;
    uint32_t stages;   // the stages the configuration switches on, besides headroom and clamp
    uint32_t watched;  // the stages the case is about: leaving them out must change the output
    bool changesL, changesR;
    float scale = 1.0f;  // input level
};

void SetGeqGains(vela3d_Controls* k) {
    k->geqEnable = 1;
    const float gains[10] = {2.0f, 1.0f, 0.5f, 1.0f, 3.0f, 4.0f, 1.0f, 0.4f, 2.5f, 1.0f};
    for (int b = 0; b < 10; ++b) k->geqBandGain[b] = gains[b];
}

// The right GEQ takes other band gains than the left, so a swapped pair would show.
void OtherRightGeqGains(vela3d_State* s) {
    for (int b = 0; b < geq_MaxBands; ++b) s->geqR->userGains[b] = b % 2 == 0 ? 0.3f : 3.0f;
    geq_UpdateBandGains(s->geqR);
}

const StageCase kStageCases[] = {
    {"leveller",
     {[](vela3d_Controls* k) { k->levellerEnable = 1; }},
     kLeveller,
     kLeveller,
     true,
     true},
    {"headroom gain",
     {[](vela3d_Controls* k) { k->headroomGain = 0.5f; }},
     0,
     kHeadroom,
     true,
     true},
    {"dialogue enhancer",
     {[](vela3d_Controls* k) { k->voxaEnable = 1; }},
     kDialogue,
     kDialogue,
     true,
     true},
    {"KIXHDX",
     {[](vela3d_Controls* k) { k->mainTech = VELA3D_TECH_KIXHDX; }},
     kTech,
     kTech,
     true,
     true},
    {"ABHD",
     {[](vela3d_Controls* k) { k->mainTech = VELA3D_TECH_ABHD; }},
     kTech,
     kTech,
     true,
     true},
    {"MV3D",
     {[](vela3d_Controls* k) { k->mainTech = VELA3D_TECH_MV3D; }},
     kTech,
     kTech,
     true,
     true},
    {"RXHP",
     {[](vela3d_Controls* k) { k->mainTech = VELA3D_TECH_RXHP; }},
     kTech,
     kTech,
     true,
     true},
    {"LVHD",
     {[](vela3d_Controls* k) { k->mainTech = VELA3D_TECH_LVHD; }},
     kTech,
     kTech,
     true,
     true},
    {"high-pass, both cascades",
     {[](vela3d_Controls* k) { k->hpfEnable = 1; }},
     kHpf,
     kHpf,
     true,
     true},
    {"high-pass, left cascade only",
     {[](vela3d_Controls* k) { k->hpfEnable = 1; }, [](vela3d_State* s) { s->hpfR->enable = 0; }},
     kHpfL,
     kHpfL,
     true,
     false},
    {"high-pass, right cascade only",
     {[](vela3d_Controls* k) { k->hpfEnable = 1; }, [](vela3d_State* s) { s->hpfL->enable = 0; }},
     kHpfR,
     kHpfR,
     false,
     true},
    {"graphic EQ, both, other gains on the right",
     {SetGeqGains, OtherRightGeqGains},
     kGeq,
     kGeq,
     true,
     true},
    {"graphic EQ, left only",
     {SetGeqGains, [](vela3d_State* s) { s->geqR->enable = 0; }},
     kGeqL,
     kGeqL,
     true,
     false},
    {"graphic EQ, right only",
     {SetGeqGains, [](vela3d_State* s) { s->geqL->enable = 0; }},
     kGeqR,
     kGeqR,
     false,
     true},
    {"tone control",
     {[](vela3d_Controls* k) {
         k->toneEnable = 1;
         k->toneBassStep = 9;
         k->toneTrebleStep = -6;
     }},
     kTone,
     kTone,
     true,
     true},
    {"active EQ, built-in unit sets",
     {[](vela3d_Controls* k) { k->aeqEnable = 1; }},
     kAeq,
     kAeq,
     true,
     true},
    {"active EQ, left and right sets",
     {[](vela3d_Controls* k) { k->aeqEnable = 1; }, nullptr, true},
     kAeq,
     kAeq,
     true,
     true},
    {"active EQ, left set only",
     {[](vela3d_Controls* k) { k->aeqEnable = 1; },
      [](vela3d_State* s) { s->aeqR->head.enable = 0; }, true},
     kAeqL,
     kAeqL,
     true,
     false},
    {"active EQ, right set only",
     {[](vela3d_Controls* k) { k->aeqEnable = 1; },
      [](vela3d_State* s) { s->aeqL->head.enable = 0; }, true},
     kAeqR,
     kAeqR,
     false,
     true},
    {"active EQ off, its bypass gain",
     {[](vela3d_Controls* k) {
         k->aeqEnable = 0;
         k->aeqBypassGain = 0.3f;
     }},
     kAeq,
     kAeq,
     true,
     true},
    {"master volume with balance",
     {[](vela3d_Controls* k) {
         k->volumeEnable = 1;
         k->volumeStep = 30;
         k->volumeBalance = 3;
     }},
     kVolume,
     kVolume,
     true,
     true},
    {"clamp to full scale",
     {[](vela3d_Controls* k) { k->headroomGain = 1.0f; }},
     0,
     kClamp,
     true,
     true,
     3.0f},
};

TEST(Vela3dStages, EachStageIsItsComponentOnTheSignalTheChainHandsIt) {
    for (const StageCase& sc : kStageCases) {
        SCOPED_TRACE(sc.name);
        const Rate& rate = kRates[0];
        Chain chain, reference, without;
        Configure(chain, sc.config, rate);
        Configure(reference, sc.config, rate);
        Configure(without, sc.config, rate);
        const Stereo x = Program(24, rate.fs, 0.8f * sc.scale);

        const uint32_t frame = kHeadroom | kClamp;
        const Stereo y = RunChain(chain, x);
        const Stereo want = RunReference(reference, x, frame | sc.stages);
        const Stereo rest = RunReference(without, x, (frame | sc.stages) & ~sc.watched);

        EXPECT_EQ(FirstDifference(y.l, want.l), -1);
        EXPECT_EQ(FirstDifference(y.r, want.r), -1);
        // The stage does something on the channels it serves and nothing on the other one.
        const double floor = 1e-3 * MaxAbs(rest.l);
        if (sc.changesL) {
            EXPECT_GT(MaxAbsDifference(want.l, rest.l), floor) << "left";
        } else {
            EXPECT_EQ(FirstDifference(want.l, rest.l), -1) << "left";
        }
        if (sc.changesR) {
            EXPECT_GT(MaxAbsDifference(want.r, rest.r), floor) << "right";
        } else {
            EXPECT_EQ(FirstDifference(want.r, rest.r), -1) << "right";
        }
    }
}

// Everything at once (the limiter aside), at every rate: the output is the stages one after
// the other in the chain's order, and exchanging any two neighbours would show.
void EveryStage(vela3d_Controls* k) {
    k->levellerEnable = 1;
    k->headroomGain = 0.4f;
    k->voxaEnable = 1;
    k->mainTech = VELA3D_TECH_ABHD;
    k->hpfEnable = 1;
    SetGeqGains(k);
    k->toneEnable = 1;
    k->toneBassStep = 9;
    k->toneTrebleStep = -6;
    k->aeqEnable = 1;
    k->volumeEnable = 1;
    k->volumeStep = 20;
    k->volumeBalance = -2;
}

void EveryStageTweak(vela3d_State* s) {
    OtherRightGeqGains(s);
    // Loud enough before the volume that the clamp after it acts.
    s->aeqL->head.outputGain = 16.0f;
    s->aeqR->head.outputGain = 16.0f;
}

TEST(Vela3dStages, EveryStageAtOnceRunsInTheChainsOrder) {
    const Config cfg = {EveryStage, EveryStageTweak, true};
    const uint32_t all =
        kLeveller | kHeadroom | kDialogue | kTech | kHpf | kGeq | kTone | kAeq | kVolume | kClamp;
    for (const Rate& rate : kRates) {
        SCOPED_TRACE(rate.fs);
        Chain chain, reference;
        Configure(chain, cfg, rate);
        Configure(reference, cfg, rate);
        const Stereo x = Program(24, rate.fs, 0.8f);
        const Stereo y = RunChain(chain, x);
        const Stereo want = RunReference(reference, x, all);
        EXPECT_EQ(FirstDifference(y.l, want.l), -1);
        EXPECT_EQ(FirstDifference(y.r, want.r), -1);
        if (rate.fs != 48000) continue;
        // Neighbours exchanged (up to the clamp; the limiter is a plain delay here).
        for (size_t i = 0; i + 2 < kChainOrder.size(); ++i) {
            std::vector<uint32_t> order = kChainOrder;
            std::swap(order[i], order[i + 1]);
            Chain swapped;
            Configure(swapped, cfg, rate);
            const Stereo other = RunReference(swapped, x, all, order);
            EXPECT_NE(FirstDifference(y.l, other.l), -1) << "steps " << i << " and " << i + 1;
        }
    }
}

// A block inside a larger buffer: no stage reads or writes past its end.
TEST(Vela3dStages, NoStageTouchesSamplesPastTheBlock) {
    const Config cfg = {EveryStage, EveryStageTweak, true};
    Chain chain;
    Configure(chain, cfg, kRates[0]);
    const Stereo x = Program(8, 48000, 0.8f);
    std::vector<float> l(kN + 4), r(kN + 4);
    for (int32_t b = 0; b < 8; ++b) {
        std::copy(x.l.begin() + b * kN, x.l.begin() + (b + 1) * kN, l.begin());
        std::copy(x.r.begin() + b * kN, x.r.begin() + (b + 1) * kN, r.begin());
        for (int k = 0; k < 4; ++k) l[kN + k] = r[kN + k] = 7.0f - k * 5.0f;  // 7, 2, -3, -8
        const orv_ChannelSet io = {l.data(), r.data()};
        ASSERT_EQ(vela3d_Process(chain.s, &io, &io, kN, chain.ws.data()), ORV_OK);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(l[kN + k], 7.0f - k * 5.0f) << "block " << b;
            ASSERT_EQ(r[kN + k], 7.0f - k * 5.0f) << "block " << b;
        }
    }
}

// ---- Gains of the linear stages against their analytic responses -------------------------

// Amplitude of y at f over its last `len` samples (least squares on sine and cosine).
double Amplitude(const std::vector<float>& y, double f, double fs, size_t len) {
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (size_t i = y.size() - len; i < y.size(); ++i) {
        const double w = 2.0 * kPi * f * static_cast<double>(i) / fs;
        const double s = std::sin(w), c = std::cos(w);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    return std::hypot(a, b);
}

// Prewarped bilinear Butterworth high-pass of order 6 at 60 Hz.
double BuiltInHpfGain(double f, double fs) {
    const double k = std::tan(kPi * 60.0 / fs);
    const double w = std::tan(kPi * f / fs);
    return 1.0 / std::sqrt(1.0 + std::pow(k / w, 12.0));
}

// Cookbook shelf with slope S at f0, `db` of gain, evaluated at f.
double ShelfGain(bool low, double f0, double db, double slope, double f, double fs) {
    const double a = std::pow(10.0, db / 40.0);
    const double w0 = 2.0 * kPi * f0 / fs;
    const double cw = std::cos(w0);
    const double alpha = std::sin(w0) / 2.0 * std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
    const double sa = 2.0 * std::sqrt(a) * alpha;
    double b0, b1, b2, a0, a1, a2;
    if (low) {
        b0 = a * ((a + 1) - (a - 1) * cw + sa);
        b1 = 2 * a * ((a - 1) - (a + 1) * cw);
        b2 = a * ((a + 1) - (a - 1) * cw - sa);
        a0 = (a + 1) + (a - 1) * cw + sa;
        a1 = -2 * ((a - 1) + (a + 1) * cw);
        a2 = (a + 1) + (a - 1) * cw - sa;
    } else {
        b0 = a * ((a + 1) + (a - 1) * cw + sa);
        b1 = -2 * a * ((a - 1) + (a + 1) * cw);
        b2 = a * ((a + 1) + (a - 1) * cw - sa);
        a0 = (a + 1) - (a - 1) * cw + sa;
        a1 = 2 * ((a - 1) - (a + 1) * cw);
        a2 = (a + 1) - (a - 1) * cw - sa;
    }
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    return std::abs((b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1));
}

struct GainCase {
    const char* name;
    Config config;
    double f;
    double (*left)(double fs);  // gain from input to output, headroom included
    double (*right)(double fs);
    double tolerance;  // relative
};

constexpr double kH = 0.355;         // the default headroom gain
constexpr double kVol30 = 0.049551;  // volume table, step 30

const GainCase kGainCases[] = {
    {"headroom only", {}, 1000.0, [](double) { return kH; }, [](double) { return kH; }, 1e-4},
    {"high-pass at 30 Hz",
     {[](vela3d_Controls* k) { k->hpfEnable = 1; }},
     30.0,
     [](double fs) { return kH * BuiltInHpfGain(30.0, fs); },
     [](double fs) { return kH * BuiltInHpfGain(30.0, fs); },
     0.005},
    {"high-pass at 1 kHz",
     {[](vela3d_Controls* k) { k->hpfEnable = 1; }},
     1000.0,
     [](double fs) { return kH * BuiltInHpfGain(1000.0, fs); },
     [](double fs) { return kH * BuiltInHpfGain(1000.0, fs); },
     0.002},
    {"high-pass on the left only",
     {[](vela3d_Controls* k) { k->hpfEnable = 1; }, [](vela3d_State* s) { s->hpfR->enable = 0; }},
     40.0,
     [](double fs) { return kH * BuiltInHpfGain(40.0, fs); },
     [](double) { return kH; },
     0.005},
    {"graphic EQ band 5 at its centre",
     {[](vela3d_Controls* k) {
         k->geqEnable = 1;
         k->geqBandGain[5] = 4.0f;
     }},
     1000.0,
     [](double) { return kH * 0.5 * 4.0; },
     [](double) { return kH * 0.5 * 4.0; },
     0.002},
    {"graphic EQ on the right only",
     {[](vela3d_Controls* k) {
          k->geqEnable = 1;
          k->geqBandGain[5] = 4.0f;
      },
      [](vela3d_State* s) { s->geqL->enable = 0; }},
     1000.0,
     [](double) { return kH; },
     [](double) { return kH * 0.5 * 4.0; },
     0.002},
    {"tone bass +12 dB at 40 Hz",
     {[](vela3d_Controls* k) {
         k->toneEnable = 1;
         k->toneBassStep = 12;
     }},
     40.0,
     [](double fs) { return kH * 0.5 * ShelfGain(true, 300.0, 12.0, 0.5, 40.0, fs); },
     [](double fs) { return kH * 0.5 * ShelfGain(true, 300.0, 12.0, 0.5, 40.0, fs); },
     0.003},
    {"tone treble -12 dB at 12 kHz",
     {[](vela3d_Controls* k) {
         k->toneEnable = 1;
         k->toneTrebleStep = -12;
     }},
     12000.0,
     [](double fs) { return kH * 0.5 * ShelfGain(false, 3000.0, -12.0, 0.5, 12000.0, fs); },
     [](double fs) { return kH * 0.5 * ShelfGain(false, 3000.0, -12.0, 0.5, 12000.0, fs); },
     0.003},
    {"active EQ sets at 1 kHz",
     {[](vela3d_Controls* k) { k->aeqEnable = 1; }, nullptr, true},
     1000.0,
     [](double fs) {
         return kH * 0.5 * CascadeGain(SetsFor(int32_t(fs)).left.data(), 1, 1000.0, fs);
     },
     [](double fs) {
         return kH * 0.5 * CascadeGain(SetsFor(int32_t(fs)).right.data(), 1, 1000.0, fs);
     },
     0.002},
    {"active EQ sets at 4 kHz",
     {[](vela3d_Controls* k) { k->aeqEnable = 1; }, nullptr, true},
     4000.0,
     [](double fs) {
         return kH * 0.5 * CascadeGain(SetsFor(int32_t(fs)).left.data(), 1, 4000.0, fs);
     },
     [](double fs) {
         return kH * 0.5 * CascadeGain(SetsFor(int32_t(fs)).right.data(), 1, 4000.0, fs);
     },
     0.002},
    // The make-up gain 1 / 0.355 goes to the volume, which applies it with the step's gain;
    // balance +3 lowers the left channel by the table's cos(3 pi / 20).
    {"master volume step 30, balance +3",
     {[](vela3d_Controls* k) {
         k->volumeEnable = 1;
         k->volumeStep = 30;
         k->volumeBalance = 3;
     }},
     1000.0,
     [](double) { return kVol30 * 0.891; },
     [](double) { return kVol30; },
     1e-3},
    {"master volume step 30, balance -3",
     {[](vela3d_Controls* k) {
         k->volumeEnable = 1;
         k->volumeStep = 30;
         k->volumeBalance = -3;
     }},
     1000.0,
     [](double) { return kVol30; },
     [](double) { return kVol30 * 0.891; },
     1e-3},
};

TEST(Vela3dStages, LinearStagesHaveTheirAnalyticGains) {
    for (const Rate& rate : kRates) {
        for (const GainCase& gc : kGainCases) {
            SCOPED_TRACE(testing::Message() << gc.name << " at " << rate.fs << " Hz");
            if (gc.f >= 0.45 * rate.fs) continue;
            Chain chain;
            Configure(chain, gc.config, rate);
            const double a = 0.1;
            const Stereo y = RunChain(chain, Sine(32, rate.fs, gc.f, a));
            const size_t len = 16 * kN;
            const double gl = Amplitude(y.l, gc.f, rate.fs, len) / a;
            const double gr = Amplitude(y.r, gc.f, rate.fs, len) / a;
            EXPECT_NEAR(gl, gc.left(rate.fs), gc.tolerance * gc.left(rate.fs)) << "left";
            EXPECT_NEAR(gr, gc.right(rate.fs), gc.tolerance * gc.right(rate.fs)) << "right";
        }
    }
}

// ---- The volume's excess boost, the limiter, words 34 and 35 ----------------------------

double Rms(const std::vector<float>& y, size_t from, size_t to) {
    double e = 0.0;
    for (size_t i = from; i < to; ++i) e += double(y[i]) * double(y[i]);
    return std::sqrt(e / static_cast<double>(to - from));
}

TEST(Vela3dChain, MasterVolumeHandsItsExcessBoostToTheLimiter) {
    const Rate& rate = kRates[0];
    // Volume at unity with the make-up gain 2 / (0.355 x 0.5) as its boost: all of the boost
    // is excess, for the limiter's automatic gain to produce.
    const auto volume = [](vela3d_Controls* k) {
        k->aeqEnable = 1;
        k->volumeEnable = 1;
        k->volumeStep = 100;
        k->boostOffset = 2.0f;
    };
    const auto volumeAndLimiter = [](vela3d_Controls* k) {
        k->aeqEnable = 1;
        k->volumeEnable = 1;
        k->volumeStep = 100;
        k->boostOffset = 2.0f;
        k->limiterEnable = 1;
    };
    Chain chain, plain;  // plain: the limiter off, i.e. the signal the limiter receives
    Configure(chain, {volumeAndLimiter}, rate);
    Configure(plain, {volume}, rate);
    const double makeup = 2.0 / (0.355 * 0.5);
    EXPECT_NEAR(chain.s->volume->boost, makeup, 1e-3);
    EXPECT_NEAR(chain.s->limiter->boost, 1.0 / (0.355 * 0.5), 1e-3);  // from before the volume

    // A quiet tone: the limiter's make-up gain settles at the boost it was handed.
    const Stereo x = Sine(80, rate.fs, 1000.0, 0.02);
    const Stereo first = {std::vector<float>(x.l.begin(), x.l.begin() + kN),
                          std::vector<float>(x.r.begin(), x.r.begin() + kN)};
    RunChain(chain, first);
    EXPECT_EQ(chain.s->limiter->boost, chain.s->volume->excessBoost);
    EXPECT_NEAR(chain.s->limiter->boost, makeup, 1e-3);
    RunChain(plain, first);
    const Stereo rest = {std::vector<float>(x.l.begin() + kN, x.l.end()),
                         std::vector<float>(x.r.begin() + kN, x.r.end())};
    const Stereo y = RunChain(chain, rest);
    const Stereo ref = RunChain(plain, rest);
    const size_t tail = 8 * kN;
    const double ratio =
        Amplitude(y.l, 1000.0, rate.fs, tail) / Amplitude(ref.l, 1000.0, rate.fs, tail);
    EXPECT_NEAR(ratio, makeup, 0.02 * makeup);

    // Step 20 takes the whole boost into its own gain and leaves 1.0 as excess.
    vela3d_Controls k = chain.Controls();
    k.volumeStep = 20;
    ASSERT_EQ(vela3d_SetControls(chain.s, &k), ORV_OK);
    RunChain(chain, first);
    EXPECT_EQ(chain.s->volume->excessBoost, 1.0f);
    EXPECT_EQ(chain.s->limiter->boost, 1.0f);

    // The make-up gain at its cap: an excess of exactly 32 is still handed over.
    k.volumeStep = 100;
    k.boostOffset = 20.0f;
    ASSERT_EQ(vela3d_SetControls(chain.s, &k), ORV_OK);
    RunChain(chain, first);
    EXPECT_EQ(chain.s->limiter->boost, 32.0f);

    // An excess beyond 32 is not.
    chain.s->volume->boost = 33.0f;
    RunChain(chain, first);
    EXPECT_EQ(chain.s->volume->excessBoost, 33.0f);
    EXPECT_EQ(chain.s->limiter->boost, 32.0f);

    // Without the volume the make-up gain goes to the limiter directly and no excess moves.
    k.volumeEnable = 0;
    k.boostOffset = 2.0f;
    ASSERT_EQ(vela3d_SetControls(chain.s, &k), ORV_OK);
    EXPECT_NEAR(chain.s->limiter->boost, makeup, 1e-3);
    chain.s->volume->excessBoost = 3.0f;
    RunChain(chain, first);
    EXPECT_NEAR(chain.s->limiter->boost, makeup, 1e-3);
}

// The limiter as the chain runs it, asserted by properties that hold however its gain
// computer reaches its targets: its 14-sample delay, its ceiling, its make-up gain and its
// output gain.
TEST(Vela3dChain, HardLimiterHoldsItsCeilingAfterItsDelay) {
    const Rate& rate = kRates[0];
    const auto limiter = [](vela3d_Controls* k) {
        k->headroomGain = 1.0f;
        k->boostOffset = 4.0f;  // make-up gain 4 to the limiter
        k->limiterEnable = 1;
    };
    const auto halfLimiter = [](vela3d_Controls* k) {
        k->headroomGain = 1.0f;
        k->boostOffset = 4.0f;
        k->limiterEnable = 1;
        k->limiterOutputGain = 0.5f;
    };
    const auto plainFrame = [](vela3d_Controls* k) {
        k->headroomGain = 1.0f;
        k->boostOffset = 4.0f;
    };
    const auto ceiling = [](vela3d_State* s) { s->limiter->limitLevel = 0.5f; };
    Chain lim, half, plain;
    Configure(lim, {limiter, ceiling}, rate);
    Configure(half, {halfLimiter, ceiling}, rate);
    Configure(plain, {plainFrame, ceiling}, rate);
    ASSERT_EQ(lim.s->limiter->boost, 4.0f);

    // A tone that starts at once, quiet for 16 blocks, then loud for 16.
    const int32_t quiet = 16 * kN;
    Stereo x;
    x.l.resize(2 * quiet);
    for (int32_t i = 0; i < 2 * quiet; ++i) {
        const double a = i < quiet ? 0.05 : 0.9;
        x.l[i] = static_cast<float>(a * std::cos(2.0 * kPi * 1000.0 * i / rate.fs));
    }
    x.r = x.l;
    for (float& v : x.r) v = -v;
    const Stereo y = RunChain(lim, x);
    const Stereo yh = RunChain(half, x);
    const Stereo ref = RunChain(plain, x);

    // Without the limiter: the leveller's and the limiter's disabled delays, nothing else.
    for (int32_t i = 0; i + VELA3D_DELAY < 2 * quiet; ++i) {
        ASSERT_EQ(ref.l[i + VELA3D_DELAY], x.l[i]) << i;
        ASSERT_EQ(ref.r[i + VELA3D_DELAY], x.r[i]) << i;
    }
    // With it: nothing before the 54th sample, the onset right there.
    for (int32_t i = 0; i < VELA3D_DELAY; ++i) {
        ASSERT_EQ(y.l[i], 0.0f) << i;
        ASSERT_EQ(y.r[i], 0.0f) << i;
    }
    EXPECT_NE(y.l[VELA3D_DELAY], 0.0f);
    EXPECT_NE(y.r[VELA3D_DELAY], 0.0f);

    // The ceiling: 0.5 x 1.02, while the signal the limiter receives reaches 0.9.
    EXPECT_LE(MaxAbs(y.l), 0.51f);
    EXPECT_LE(MaxAbs(y.r), 0.51f);
    EXPECT_GT(MaxAbs(ref.l), 0.89);
    const std::vector<float> loud(y.l.end() - 8 * kN, y.l.end());
    EXPECT_GT(MaxAbs(loud), 0.4);

    // The quiet part is lifted towards the boost of 4, never beyond it.
    const double lift = Rms(y.l, 10 * kN, quiet) / Rms(ref.l, 10 * kN, quiet);
    EXPECT_GT(lift, 2.5);
    EXPECT_LT(lift, 4.0);

    // The output gain scales what leaves the limiter.
    for (size_t i = 0; i < y.l.size(); ++i) {
        ASSERT_EQ(yh.l[i], 0.5f * y.l[i]) << i;
        ASSERT_EQ(yh.r[i], 0.5f * y.r[i]) << i;
    }
}

TEST(Vela3dControls, BassClarityAndVivraWordsReachAllThreeInstances) {
    Chain c;
    ASSERT_EQ(vela3d_SetSampleRate48k(c.s, nullptr), ORV_OK);
    vela3d_Controls k = c.Controls();
    k.lvhdBassClarityLevel = 0.9f;
    k.vivraEnable = 0;
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    for (const lvhd_State* l : {c.s->kixhdx->lvhd, c.s->mv3d->abhd->lvhd, c.s->rxhp->lvhd}) {
        EXPECT_EQ(l->clarityLevel, 0.9f);
        EXPECT_NEAR(l->clarityMix, 0.4 * 0.1 * 0.1 + 0.1, 1e-6);  // 0.4 (1 - level)^2 + 0.1
    }
    EXPECT_EQ(c.s->kixhdx->vivraEnable, 0u);
    for (const orv_FeatureFilter* f :
         {c.s->mv3d->abhd->vivraL, c.s->mv3d->abhd->vivraR, c.s->rxhp->vivraL, c.s->rxhp->vivraR}) {
        EXPECT_EQ(f->enable, 0u);
    }
    EXPECT_EQ(c.Controls().lvhdBassClarityLevel, 0.9f);
    EXPECT_EQ(c.Controls().vivraEnable, 0u);

    k.vivraEnable = 7;  // any non-zero value switches them on
    ASSERT_EQ(vela3d_SetControls(c.s, &k), ORV_OK);
    EXPECT_EQ(c.s->kixhdx->vivraEnable, 1u);
    for (const orv_FeatureFilter* f :
         {c.s->mv3d->abhd->vivraL, c.s->mv3d->abhd->vivraR, c.s->rxhp->vivraL, c.s->rxhp->vivraR}) {
        EXPECT_EQ(f->enable, 1u);
    }

    // A level outside 0..1 is refused and reaches none of the three.
    k.lvhdBassClarityLevel = 1.5f;
    EXPECT_EQ(vela3d_SetControls(c.s, &k), ORV_ERR_RANGE);
    for (const lvhd_State* l : {c.s->kixhdx->lvhd, c.s->mv3d->abhd->lvhd, c.s->rxhp->lvhd}) {
        EXPECT_EQ(l->clarityLevel, 0.9f);
    }
}

// Each technology that runs an LVHD or Vivra filters sounds different when word 34 or 35
// changes.
TEST(Vela3dControls, BassClarityAndVivraWordsAreHeardInEveryTechnology) {
    const Stereo x = Program(24, 48000, 0.8f);
    for (int32_t t = VELA3D_TECH_KIXHDX; t <= VELA3D_TECH_LVHD; ++t) {
        SCOPED_TRACE(testing::Message() << "technology " << t);
        Chain base, clarity, vivra;
        for (Chain* c : {&base, &clarity, &vivra}) {
            ASSERT_EQ(vela3d_SetSampleRate48k(c->s, nullptr), ORV_OK);
            vela3d_Controls k = c->Controls();
            k.mainTech = t;
            k.limiterEnable = 0;
            if (c == &clarity) k.lvhdBassClarityLevel = 0.0f;
            if (c == &vivra) k.vivraEnable = 0;
            ASSERT_EQ(vela3d_SetControls(c->s, &k), ORV_OK);
        }
        const Stereo y = RunChain(base, x);
        const Stereo yc = RunChain(clarity, x);
        const Stereo yv = RunChain(vivra, x);
        const double floor = 0.01 * MaxAbs(y.l);
        EXPECT_GT(MaxAbsDifference(y.l, yc.l), floor) << "bass clarity level";
        EXPECT_GT(MaxAbsDifference(y.r, yc.r), floor) << "bass clarity level";
        EXPECT_GT(MaxAbsDifference(y.l, yv.l), floor) << "Vivra enable";
        EXPECT_GT(MaxAbsDifference(y.r, yv.r), floor) << "Vivra enable";
    }
}

}  // namespace
