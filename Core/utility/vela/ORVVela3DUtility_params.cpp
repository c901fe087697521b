// The flagship utility's 88 table parameters and how each reaches the chain's controls record
// or the utility's own design steps.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/common/orv_types.h"
#include "dsp/design/design_bass.h"
#include "dsp/design/design_butterworth.h"
#include "dsp/vela3d/vela3d.h"
#include "utility/ORVUtilConvert.h"
#include "utility/vela/ORVVela3DUtility.h"

namespace {

constexpr size_t kControlWords = sizeof(vela3d_Controls) / sizeof(uint32_t);
constexpr int32_t kMinCustomHz = 20;
constexpr int32_t kCustomSize = 9;  // speaker size index that selects the custom frequencies
// Controls words 26-36 hold the LVHD block.
constexpr size_t kLvhdSpeakerSizeWord = 28;
constexpr size_t kLvhdAnalysisSizeWord = 29;
constexpr uint32_t kAbhdInputMode = 43;

// How a set turns the value's 32-bit payload into the controls word.
enum SetKind : uint8_t {
    kSetFlag,   // 1 when the payload is not 0
    kSetInt,    // the payload as an integer
    kSetFloat,  // the payload as a float
    kSetDb,     // 10^(x / 20) of the float payload
    kSetStep,   // the float payload truncated toward zero
    kSetOwn     // the utility's own step
};
// What a get returns for the word.
enum GetKind : uint8_t {
    kGetFlag,   // integer (word != 0)
    kGetInt,    // integer word
    kGetFloat,  // float word
    kGetDb,     // float 20 log10(word)
    kGetStep,   // the integer word as a float
    kGetOwn
};

struct Mapping {
    int8_t word;  // controls word, -1 for the utility's own fields
    SetKind set;
    GetKind get;
    bool inert;  // the chain applies the word nowhere: the utility keeps what was set
};

constexpr Mapping kMap[ORV_VELA3D_PARAM_COUNT] = {
    {0, kSetInt, kGetFlag, false},      // 0 process enable
    {1, kSetDb, kGetDb, false},         // 1 headroom gain
    {2, kSetDb, kGetDb, false},         // 2 bypass gain
    {3, kSetInt, kGetInt, false},       // 3 main technology
    {72, kSetDb, kGetDb, false},        // 4 KIXHDX input gain
    {73, kSetDb, kGetDb, false},        // 5 ABHD input gain
    {74, kSetDb, kGetDb, false},        // 6 MV3D input gain
    {75, kSetDb, kGetDb, false},        // 7 RXHP input gain
    {76, kSetDb, kGetDb, false},        // 8 LVHD input gain
    {-1, kSetOwn, kGetOwn, false},      // 9 link L/R PEQ
    {4, kSetFlag, kGetFlag, false},     // 10 leveller enable
    {5, kSetDb, kGetDb, false},         // 11 leveller target
    {6, kSetFloat, kGetFloat, false},   // 12 leveller intensity
    {7, kSetFlag, kGetFlag, false},     // 13 dialogue enable
    {8, kSetFloat, kGetFloat, false},   // 14 clarity level
    {9, kSetFloat, kGetFloat, false},   // 15 process level
    {26, kSetFlag, kGetFlag, false},    // 16 LVHD enable
    {30, kSetFlag, kGetFlag, false},    // 17 split analysis
    {31, kSetFlag, kGetFlag, false},    // 18 level independent
    {33, kSetFloat, kGetFloat, false},  // 19 compressor level
    {32, kSetInt, kGetInt, false},      // 20 LVHD mode
    {27, kSetFloat, kGetFloat, false},  // 21 LVHD level
    {28, kSetInt, kGetInt, false},      // 22 speaker audio size (size-order rule)
    {-1, kSetOwn, kGetOwn, false},      // 23 audio custom frequency
    {29, kSetInt, kGetInt, false},      // 24 speaker analysis size (size-order rule)
    {-1, kSetOwn, kGetOwn, false},      // 25 analysis custom frequency
    {80, kSetDb, kGetDb, false},        // 26 LVHD gain scale
    {34, kSetFloat, kGetFloat, false},  // 27 bass clarity level
    {35, kSetFlag, kGetFlag, false},    // 28 Vivra enable
    {36, kSetFloat, kGetFloat, false},  // 29 Vivra level
    {60, kSetInt, kGetInt, false},      // 30 KIXHDX enhance mode
    {61, kSetFlag, kGetFlag, false},    // 31 crossover enable
    {-1, kSetOwn, kGetOwn, false},      // 32 crossover frequency
    {62, kSetInt, kGetInt, false},      // 33 ORV3D mode
    {63, kSetFloat, kGetFloat, false},  // 34 ORV3D space level
    {64, kSetFloat, kGetFloat, false},  // 35 ORV3D centre level
    {65, kSetFloat, kGetFloat, false},  // 36 Oriel centre boost
    {66, kSetFloat, kGetFloat, false},  // 37 Oriel separation
    {67, kSetFlag, kGetFlag, false},    // 38 KIXHDX Lenza enable
    {68, kSetFloat, kGetFloat, false},  // 39 KIXHDX Lenza level
    {69, kSetFlag, kGetInt, true},      // 40 high bit rate enable
    {70, kSetFlag, kGetInt, true},      // 41 headphone enable
    {10, kSetFlag, kGetInt, true},      // 42 ABHD enable
    {11, kSetInt, kGetInt, true},       // 43 ABHD input mode
    {12, kSetFloat, kGetFloat, true},   // 44 ABHD output gain (held as sent)
    {13, kSetFlag, kGetFlag, false},    // 45 Sayla enable
    {14, kSetFloat, kGetFloat, false},  // 46 Sayla level
    {15, kSetFloat, kGetFloat, false},  // 47 Ambra level
    {16, kSetFloat, kGetFloat, false},  // 48 Lenza level
    {17, kSetFlag, kGetFlag, false},    // 49 space HPF enable
    {18, kSetInt, kGetInt, false},      // 50 space HPF cutoff
    {-1, kSetOwn, kGetOwn, false},      // 51 space HPF custom frequency
    {19, kSetFlag, kGetFlag, false},    // 52 surround boost enable
    {20, kSetFlag, kGetInt, true},      // 53 surround enable
    {21, kSetFloat, kGetFloat, true},   // 54 surround level
    {22, kSetInt, kGetInt, false},      // 55 RX decoder enable
    {23, kSetInt, kGetInt, false},      // 56 RX decoder mode
    {24, kSetFlag, kGetFlag, false},    // 57 RXHP Sayla enable
    {25, kSetFloat, kGetFloat, false},  // 58 RXHP Sayla level
    {37, kSetFlag, kGetInt, false},     // 59 GEQ enable
    {77, kSetDb, kGetDb, false},        // 60 GEQ input gain
    {38, kSetDb, kGetDb, false},        // 61 GEQ 31 Hz
    {39, kSetDb, kGetDb, false},        // 62
    {40, kSetDb, kGetDb, false},        // 63
    {41, kSetDb, kGetDb, false},        // 64
    {42, kSetDb, kGetDb, false},        // 65
    {43, kSetDb, kGetDb, false},        // 66
    {44, kSetDb, kGetDb, false},        // 67
    {45, kSetDb, kGetDb, false},        // 68
    {46, kSetDb, kGetDb, false},        // 69
    {47, kSetDb, kGetDb, false},        // 70 GEQ 16 kHz
    {57, kSetFlag, kGetFlag, false},    // 71 tone enable
    {78, kSetDb, kGetDb, false},        // 72 tone input gain
    {58, kSetStep, kGetStep, false},    // 73 bass step
    {59, kSetStep, kGetStep, false},    // 74 treble step
    {48, kSetInt, kGetFlag, false},     // 75 HPF enable
    {49, kSetFlag, kGetInt, false},     // 76 AEQ enable
    {79, kSetDb, kGetDb, false},        // 77 AEQ input gain
    {50, kSetDb, kGetDb, false},        // 78 AEQ bypass gain
    {51, kSetFlag, kGetFlag, false},    // 79 master volume enable
    {52, kSetInt, kGetInt, false},      // 80 volume step
    {53, kSetInt, kGetInt, false},      // 81 balance
    {54, kSetFlag, kGetFlag, false},    // 82 mute
    {55, kSetFlag, kGetInt, false},     // 83 limiter enable
    {56, kSetDb, kGetDb, false},        // 84 limiter output gain
    {81, kSetDb, kGetDb, false},        // 85 boost offset
    {83, kSetFloat, kGetFloat, true},   // 86 limiter delay length
    {82, kSetFloat, kGetFloat, true},   // 87 limiter boost gain (held as sent)
};

// True when v is the value of one of the record's enumeration items.
bool IsItemValue(const ORVUtilParam& record, int32_t v) {
    for (uint32_t i = 0; i < record.enumCount; ++i) {
        if (record.items[i].value == v) return true;
    }
    return false;
}

struct Controls {
    uint32_t w[kControlWords];
};

Controls ReadControls(const vela3d_State* chain) {
    vela3d_Controls c;
    std::memset(&c, 0, sizeof c);  // words the chain does not fill stay 0
    vela3d_GetControls(chain, &c);
    Controls out;
    std::memcpy(out.w, &c, sizeof c);
    return out;
}

vela3d_Controls AsRecord(const Controls& c) {
    vela3d_Controls r;
    std::memcpy(&r, c.w, sizeof r);
    return r;
}

uint32_t FloatBits(float v) {
    uint32_t w;
    std::memcpy(&w, &v, sizeof w);
    return w;
}

float BitsFloat(uint32_t w) {
    float v;
    std::memcpy(&v, &w, sizeof v);
    return v;
}

uint32_t PayloadWord(const ORVUtilValue& v) {
    uint32_t w;
    std::memcpy(&w, v.payload, sizeof w);
    return w;
}

uint32_t ToWord(SetKind kind, uint32_t payload) {
    switch (kind) {
        case kSetFlag:
            return payload != 0 ? 1u : 0u;
        case kSetDb:
            return FloatBits(std::pow(10.0f, BitsFloat(payload) / 20.0f));
        case kSetStep:
            return static_cast<uint32_t>(ORVTruncToInt32(BitsFloat(payload)));
        default:
            return payload;  // int, float: the bits as they are
    }
}

ORVUtilValue FromWord(GetKind kind, uint32_t word) {
    switch (kind) {
        case kGetFlag:
            return ORVUtilValue::Int(word != 0 ? 1 : 0);
        case kGetFloat:
            return ORVUtilValue::Float(BitsFloat(word));
        case kGetDb:
            return ORVUtilValue::Float(20.0f * std::log10(BitsFloat(word)));
        case kGetStep:
            return ORVUtilValue::Float(static_cast<float>(static_cast<int32_t>(word)));
        default:
            return ORVUtilValue::Int(static_cast<int32_t>(word));
    }
}

}  // namespace

void ORVVela3DUtility::DesignCustomSpeaker() {
    design_BassPair(static_cast<float>(lvhdAudioCustomHz_),
                    static_cast<float>(lvhdAnalysisCustomHz_), static_cast<int32_t>(sampleRate_),
                    lvhdCustomSpeaker_);
    lvhd_CustomSpeakerCoefs coefs;
    static_assert(sizeof coefs == sizeof lvhdCustomSpeaker_, "22 words");
    std::memcpy(&coefs, lvhdCustomSpeaker_, sizeof coefs);
    vela3d_SetLvhdCustomSpeaker(engine_->chain, &coefs);
}

// Both crossover halves are designed first and installed together, so a frequency the design
// refuses leaves the crossover (and the value it reads back) as it was.
int32_t ORVVela3DUtility::SetCrossover(int32_t hz) {
    if (hz < 1) return ORV_ERR_RANGE;
    const float f = static_cast<float>(hz);
    const int32_t fs = static_cast<int32_t>(sampleRate_);
    float low[ORVVela3DEngine::kKixCoefFloats];
    float high[ORVVela3DEngine::kKixCoefFloats];
    int32_t status = design_ButterworthLowpass(f - f / 7.0f, 4, fs, low);
    if (status == ORV_OK) status = design_ButterworthHighpass(f + f / 7.0f, 4, fs, high);
    if (status != ORV_OK) return status;
    std::copy(low, low + ORVVela3DEngine::kKixCoefFloats, engine_->kixLowpassCoefs.begin());
    std::copy(high, high + ORVVela3DEngine::kKixCoefFloats, engine_->kixHighpassCoefs.begin());
    crossoverHz_ = hz;
    return ORV_OK;
}

int32_t ORVVela3DUtility::SetSpaceHpfCustom(int32_t hz) {
    const int32_t cutoff = std::max(hz, kMinCustomHz);
    float set[6];
    const int32_t status = design_ButterworthHighpass(static_cast<float>(cutoff), 2,
                                                      static_cast<int32_t>(sampleRate_), set);
    if (status != ORV_OK) return status;
    std::memcpy(spaceHpfCustomCoefs_, set, sizeof set);
    static_assert(sizeof set == sizeof(engine_->chain->mv3d->abhd->spaceHpf->custom),
                  "one section and its gain");
    std::memcpy(engine_->chain->mv3d->abhd->spaceHpf->custom, set, sizeof set);
    spaceHpfCustomHz_ = cutoff;
    return ORV_OK;
}

int32_t ORVVela3DUtility::SetParameterImpl(uint32_t index, const ORVUtilValue* value,
                                           bool* changed) {
    if (changed != nullptr) *changed = false;
    if (index > ORV_VELA3D_LAST_PARAM) return ORV_ERR_UNSUPPORTED;
    if (value == nullptr) return ORV_ERR_RANGE;
    const uint32_t payload = PayloadWord(*value);
    const int32_t v = static_cast<int32_t>(payload);
    vela3d_State* chain = engine_->chain;

    switch (index) {
        case ORV_VELA3D_LINK_PEQ: {
            const bool link = payload != 0;
            if (link != linkPeq_) {
                linkPeq_ = link;
                if (link) SyncLinkedPeq();
                if (changed != nullptr) *changed = true;
            }
            return ORV_OK;
        }
        case ORV_VELA3D_LVHD_AUDIO_CUSTOM_SIZE:
            if (lvhdAnalysisCustomHz_ > v) return ORV_ERR_UNSUPPORTED;
            lvhdAudioCustomHz_ = std::max(v, kMinCustomHz);
            DesignCustomSpeaker();
            return ORV_OK;
        case ORV_VELA3D_LVHD_ANALYSIS_CUSTOM_SIZE:
            if (v > lvhdAudioCustomHz_) return ORV_ERR_UNSUPPORTED;
            lvhdAnalysisCustomHz_ = std::max(v, kMinCustomHz);
            DesignCustomSpeaker();
            return ORV_OK;
        case ORV_VELA3D_KIXHDX_XOVER_FREQ:
            return SetCrossover(v);
        case ORV_VELA3D_SPACE_HPF_CUSTOM_FREQ:
            return SetSpaceHpfCustom(v);
        default:
            break;
    }

    const Mapping& m = kMap[index];
    // The ABHD input mode is kept by the utility alone; only an item's value is taken, so the
    // mode always reads back as one of its items.
    if (index == kAbhdInputMode && !IsItemValue(ORVVela3DParamRecords()[index], v)) {
        return ORV_ERR_UNSUPPORTED;
    }
    Controls c = ReadControls(chain);
    const uint32_t word = ToWord(m.set, payload);
    c.w[m.word] = word;

    // The audio speaker size never falls below the analysis size (nor the analysis size above
    // the audio size) unless the custom size is chosen. A size that would break the order is
    // refused and changes nothing: both sizes and the chain stay as they were.
    if (index == ORV_VELA3D_LVHD_SPEAKER_AUDIO_SIZE && v != kCustomSize &&
        static_cast<int32_t>(c.w[kLvhdAnalysisSizeWord]) > v) {
        return ORV_ERR_UNSUPPORTED;
    }
    if (index == ORV_VELA3D_LVHD_SPEAKER_ANALYSIS_SIZE && v != kCustomSize &&
        v > static_cast<int32_t>(c.w[kLvhdSpeakerSizeWord])) {
        return ORV_ERR_UNSUPPORTED;
    }

    if (m.inert) {
        inertWords_[index] = word;
        return ORV_OK;
    }

    // Every other word is what the chain just reported, so the write-back changes this one
    // field; a value the chain refuses stops it there and leaves the chain as it was.
    const vela3d_Controls r = AsRecord(c);
    const int32_t status = vela3d_SetControls(chain, &r);
    if (status != ORV_OK) return status;
    if (index == ORV_VELA3D_MAIN_TECH) {
        selectedMainTech_ = v;
        if (changed != nullptr) *changed = true;
    }
    return ORV_OK;
}

int32_t ORVVela3DUtility::GetParameterImpl(uint32_t index, ORVUtilValue* out) {
    if (index > ORV_VELA3D_LAST_PARAM) return ORV_ERR_UNSUPPORTED;
    if (out == nullptr) return ORV_ERR_RANGE;
    ORVUtilValue result;  // a whole, zeroed value: nothing undefined reaches the caller
    switch (index) {
        case ORV_VELA3D_LINK_PEQ:
            result.SetInt(linkPeq_ ? 1 : 0);
            break;
        case ORV_VELA3D_LVHD_AUDIO_CUSTOM_SIZE:
            result.SetInt(lvhdAudioCustomHz_);
            break;
        case ORV_VELA3D_LVHD_ANALYSIS_CUSTOM_SIZE:
            result.SetInt(lvhdAnalysisCustomHz_);
            break;
        case ORV_VELA3D_KIXHDX_XOVER_FREQ:
            result.SetInt(crossoverHz_);
            break;
        case ORV_VELA3D_SPACE_HPF_CUSTOM_FREQ:
            result.SetInt(spaceHpfCustomHz_);
            break;
        default: {
            const Mapping& m = kMap[index];
            const uint32_t word =
                m.inert ? inertWords_[index] : ReadControls(engine_->chain).w[m.word];
            result = FromWord(m.get, word);
            break;
        }
    }
    *out = result;
    return ORV_OK;
}
