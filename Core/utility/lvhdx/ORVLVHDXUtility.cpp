// The extended bass utility: its info, its twelve parameters, rate setup, custom speaker
// design, block processing and adaptive state over one orv_lvhdx engine.
#include "utility/lvhdx/ORVLVHDXUtility.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "dsp/common/orv_types.h"
#include "dsp/lvhdx/lvhdx.h"

namespace {

// Asks byteOf for positions 0 to 3 and lets ORVVersionText join the four bytes. The string comes
// back by value, so a caller that takes its c_str() may use the pointer only within the same
// statement.
std::string VersionText(uint32_t (*byteOf)(int32_t)) {
    const uint32_t bytes[4] = {byteOf(0), byteOf(1), byteOf(2), byteOf(3)};
    return ORVVersionText(bytes);
}

// Tags all four numbers as integers, so a record's limits, step and default share one type. Label
// comes before key and both are plain character pointers, so swapping them compiles without a
// word.
ORVUtilParam Int(const char* label, const char* key, int32_t min, int32_t max, int32_t step,
                 int32_t def, uint32_t flags) {
    return ORVMakeUtilParam(label, key, ORVUtilValue::Int(min), ORVUtilValue::Int(max),
                            ORVUtilValue::Int(step), ORVUtilValue::Int(def), flags);
}

ORVUtilParam Float(const char* label, const char* key, float min, float max, float step, float def,
                   uint32_t flags) {
    return ORVMakeUtilParam(label, key, ORVUtilValue::Float(min), ORVUtilValue::Float(max),
                            ORVUtilValue::Float(step), ORVUtilValue::Float(def), flags);
}

// N is taken from the array itself, so enumCount cannot drift from the list. The limits and step
// stay 0, because the items bound the choice. The record keeps only a pointer to the items, so the
// array must outlive it.
template <size_t N>
ORVUtilParam Enum(const char* label, const char* key, const ORVUtilEnumItem (&items)[N],
                  int32_t def) {
    ORVUtilParam r = Int(label, key, 0, 0, 0, def, 0);
    r.enumCount = static_cast<uint32_t>(N);
    r.items = items;
    return r;
}

// The twelve records, built on the first call and kept for the life of the library.
const ORVUtilParam* LVHDXParamRecords() {
    // Static because the records below point into these lists for as long as they exist.
    static const ORVUtilEnumItem kMode[] = {
        {"Mono", "LVHDX-Mono", 0},
        {"Stereo", "LVHDX-Stereo", 1},
    };
    static const ORVUtilEnumItem kSpeakerSize[] = {
        {"40Hz", "LVHDX-40Hz", 0},   {"60Hz", "LVHDX-60Hz", 1},    {"100Hz", "LVHDX-100Hz", 2},
        {"120Hz", "LVHDX-120Hz", 3}, {"150Hz", "LVHDX-150Hz", 4},  {"200Hz", "LVHDX-200Hz", 5},
        {"250Hz", "LVHDX-250Hz", 6}, {"300Hz", "LVHDX-300Hz", 7},  {"400Hz", "LVHDX-400Hz", 8},
        {"500Hz", "LVHDX-500Hz", 9}, {"600Hz", "LVHDX-600Hz", 10}, {"Custom", "LVHDX-Custom", 11},
    };
    // The order must follow ORVLVHDXParamIndex, since setter and getter switch on the position:
    // Speaker Size is the fifth record and so index 4. The last number of each record is only the
    // published default. High Pass Ratio, for instance, is published with 0.8 while a new utility
    // reads back 0.5.
    static const std::array<ORVUtilParam, ORV_LVHDX_PARAM_COUNT> kRecords = {{
        Int("Enable", "LVHDX-Process Enable", 0, 1, 1, 0, ORV_PARAM_SWITCH),
        Float("Input Gain (dB)", "LVHDX-Input Gain", -40.0f, 0.0f, 0.1f, -6.0f, ORV_PARAM_DECIBEL),
        Float("Bypass Gain (dB)", "LVHDX-Bypass Gain", -40.0f, 0.0f, 0.1f, 0.0f, ORV_PARAM_DECIBEL),
        Enum("Mode", "LVHDX-Mode", kMode, 1),
        Enum("Speaker Size", "LVHDX-Speaker Size", kSpeakerSize, 3),
        Int("High Pass Order", "LVHDX-High Pass Order", 1, 8, 1, 4, 0),
        Float("Dynamics Level", "LVHDX-Dynamics Level", 0.0f, 1.0f, 0.01f, 0.3f, 0),
        Float("Bass Level", "LVHDX-Bass Level", 0.0f, 1.0f, 0.01f, 0.33f, 0),
        Int("Custom Freq", "LVHDX-Custom Freq", 40, 600, 1, 100, 0),
        Float("High Pass Ratio", "LVHDX-High Pass Ratio", 0.0f, 1.0f, 0.01f, 0.8f, 0),
        Float("Temporal Gain", "LVHDX-Temporal Gain", 0.0f, 1.0f, 0.01f, 0.33f, 0),
        Float("Extended Bass Level", "LVHDX-Extended Bass Level", 0.0f, 1.0f, 0.01f, 0.5f, 0),
    }};
    return kRecords.data();
}

// The utility's header carries its own copies of these two numbers and only forward-declares the
// engine, so a change on one side alone stops the build here.
static_assert(static_cast<int32_t>(ORV_LVHDX_ADAPTIVE_STATE_BYTES) == LVHDX_ADAPTIVE_BYTES,
              "the process copies the engine's whole block");
static_assert(static_cast<int32_t>(ORV_LVHDX_CUSTOM_SPEAKER_SIZE) == LVHDX_SPEAKER_CUSTOM,
              "one custom speaker size");

}  // namespace

// The custom speaker comes last because UpdateCustomSpeaker writes into the engine, which must
// exist by then. It is designed at the initial sampleRate_ of 44100 Hz and designed again for each
// accepted rate.
ORVLVHDXUtility::ORVLVHDXUtility() {
    InitInfo();
    SetBlockSizeAttribute(ORVUtilValue::Int(kBlockFrames));
    BuildParameterTable();

    // Sized once for the one block length the utility takes (4344 bytes), so no block allocates.
    instance_.workspace.assign(lvhdx_WorkspaceBytes(kBlockFrames) / sizeof(float), 0.0f);

    // A utility without its engine must not exist: that failure is the constructor's
    // allocation failure. Blocks already obtained go with the allocation list.
    if (lvhdx_Create(&instance_.engine, nullptr, nullptr, this) != ORV_OK ||
        instance_.engine == nullptr) {
        throw std::bad_alloc();
    }
    lvhdx_State* e = instance_.engine;
    // Size 3 is the "120Hz" item. The field is written directly, so the three dirty flags have to
    // be raised with it, as SetParameterImpl does for a new size.
    e->speakerSize = 3;
    e->gainsDirty = e->speakerDirty = e->sectionsDirty = 1;
    // The custom speaker starts as a real design, so selecting it before any custom control
    // was set runs a filter rather than an all-zero record.
    UpdateCustomSpeaker();
}

ORVLVHDXUtility::~ORVLVHDXUtility() = default;

void ORVLVHDXUtility::InitInfo() {
    info_.name = "ORV Lowvo HDX";
    info_.shortName = "LVHDX";
    // The temporary string ends with this statement, so the pointer is good only while the
    // assignment runs.
    info_.version = VersionText(lvhdx_GetTechVersion).c_str();
    info_.libraryVersion = VersionText(lvhdx_GetVersion).c_str();
    info_.inputChannels = 2;
    info_.outputChannels = 2;
    info_.aux7 = 0;
    info_.inputFrames = kBlockFrames;
    info_.aux9 = kBlockFrames;
    info_.outputFrames = 0;  // never set by this utility
    SetInfo(info_);
    // These rates must match the cases in SetSampleRateImpl. One listed here without a case there
    // would be offered to hosts and then refused.
    AddSampleRate(32000);
    AddSampleRate(44100);
    AddSampleRate(48000);
    // ProcessImpl accepts only listed formats and copies sizeof(float) bytes per sample, so
    // another format here would need changes there as well.
    AddFormat(ORV_FORMAT_FLOAT32);
}

void ORVLVHDXUtility::BuildParameterTable() {
    SetParameterTable(LVHDXParamRecords(), ORV_LVHDX_PARAM_COUNT);
}

// Walks the list that InitInfo filled until GetSampleFormat reports its end, so what is published
// and what is accepted come from one place.
bool ORVLVHDXUtility::FormatListed(const ORVUtilFormat& format) {
    ORVUtilFormat f;
    for (int32_t i = 0; GetSampleFormat(i, &f); ++i) {
        if (f == format) return true;
    }
    return false;
}

// Picks the setup routine first, so an unknown rate returns before the engine is touched. Then the
// controls are saved, the engine is rebuilt, the controls are restored and the setup runs.
// *changed stays false even when the rate is accepted.
int32_t ORVLVHDXUtility::SetSampleRateImpl(uint32_t sampleRate, bool* changed) {
    if (changed != nullptr) *changed = false;
    int32_t (*setup)(lvhdx_State*) = nullptr;
    switch (sampleRate) {
        case 32000:
            setup = lvhdx_SetSampleRate32k;
            break;
        case 44100:
            setup = lvhdx_SetSampleRate44k;
            break;
        case 48000:
            setup = lvhdx_SetSampleRate48k;
            break;
        default:
            return ORV_ERR_UNSUPPORTED;  // rate, engine and custom speaker stay as they were
    }

    lvhdx_State* e = instance_.engine;
    lvhdx_Controls saved;
    lvhdx_GetControls(e, &saved);

    // A fresh engine in the same three blocks: its defaults, a reset analysis, no rate.
    const int32_t status = lvhdx_Recreate(e);
    if (status != ORV_OK) return status;
    lvhdx_SetControls(e, &saved);
    // instance_ holds its own copy of the record, out of reach of the rebuild, and the engine gets
    // it back from there.
    e->customRecord = instance_.customRecord;
    if (e->speakerSize == ORV_LVHDX_CUSTOM_SPEAKER_SIZE)
        e->gainsDirty = e->speakerDirty = e->sectionsDirty = 1;
    setup(e);

    // Set before UpdateCustomSpeaker, which designs at sampleRate_. The other way round the custom
    // filter would be computed for the previous rate.
    sampleRate_ = sampleRate;
    UpdateCustomSpeaker();
    return ORV_OK;
}

// instance_.customRecord is replaced only after the controls, the design call and the record check
// have all passed. With customFreq at 700 the range test fails and the earlier record, say for 100
// Hz, stays in use, although the parameter reads back 700.
void ORVLVHDXUtility::UpdateCustomSpeaker() {
    ORVLVHDXInstance& s = instance_;
    // The design itself takes any frequency; outside the speaker range it gives a pole on or
    // beyond the unit circle or a division by zero.
    const bool allowed = s.customFreq >= kCustomMinHz && s.customFreq <= kCustomMaxHz &&
                         orv_InRange(s.temporalGain, 0.0f, 1.0f) &&
                         orv_InRange(s.highPassRatio, 0.0f, 1.0f) &&
                         orv_InRange(s.extendedBassLevel, 0.0f, 1.0f);
    if (allowed) {
        // The design writes into a copy, so a result that is then rejected never reaches the
        // stored record.
        design_BassTuning designed = s.customRecord;
        if (design_BassSpeakerTuning(static_cast<uint32_t>(s.customFreq), s.temporalGain,
                                     s.highPassRatio, s.extendedBassLevel, sampleRate_,
                                     designed.words) == ORV_OK &&
            lvhdx_IsValidSpeakerRecord(&designed)) {
            s.customRecord = designed;
        }
    }
    lvhdx_State* e = s.engine;
    if (e == nullptr) return;
    e->customRecord = s.customRecord;
    // With a listed size selected the custom record is not in use, so nothing is marked. Selecting
    // size 11 later raises the flags itself.
    if (e->speakerSize == ORV_LVHDX_CUSTOM_SPEAKER_SIZE)
        e->gainsDirty = e->speakerDirty = e->sectionsDirty = 1;
}

int32_t ORVLVHDXUtility::ProcessImpl(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) {
    if (in == nullptr || out == nullptr) return ORV_ERR_RANGE;
    // The workspace and the copy below are sized for kBlockFrames, so no other length can be
    // taken. The channel test must also come before data[1] is read. Channels past the second are
    // accepted but neither read nor written.
    if (in->frames != kBlockFrames || out->frames != kBlockFrames || in->format != out->format ||
        !FormatListed(in->format) || in->channels < 2 || out->channels < 2) {
        return ORV_ERR_UNSUPPORTED;
    }
    if (in->data == nullptr || out->data == nullptr || in->data[0] == nullptr ||
        in->data[1] == nullptr || out->data[0] == nullptr || out->data[1] == nullptr) {
        return ORV_ERR_RANGE;
    }
    // Without a per-rate setup the engine has no coefficients to run: refused before anything
    // is written.
    if (!lvhdx_IsReady(instance_.engine)) return ORV_ERR_UNSUPPORTED;

    // A channel processed in place needs no copy. memmove stays defined when its input and output
    // overlap only in part.
    for (int c = 0; c < 2; ++c) {
        if (in->data[c] != out->data[c])
            std::memmove(out->data[c], in->data[c], kBlockFrames * sizeof(float));
    }
    const orv_ChannelSet io = {out->data[0], out->data[1]};
    return lvhdx_Process(instance_.engine, &io, static_cast<int32_t>(kBlockFrames),
                         instance_.workspace.data());
}

// Indices 0 to 7 act on the engine and return from their case. Indices 8 to 11 store their value
// in instance_ and break, which leads to the shared redesign at the end. *changed turns true only
// for a speaker size, the one setting that GetParameterStateImpl depends on.
int32_t ORVLVHDXUtility::SetParameterImpl(uint32_t index, const ORVUtilValue* value,
                                          bool* changed) {
    if (changed != nullptr) *changed = false;
    if (index >= ORV_LVHDX_PARAM_COUNT) return ORV_ERR_UNSUPPORTED;
    if (value == nullptr) return ORV_ERR_RANGE;
    lvhdx_State* e = instance_.engine;
    const int32_t i = value->GetInt();
    // As an unsigned number a negative value fails the upper limit tests too: -1 becomes
    // 4294967295, which is above both 1 and 11.
    const uint32_t u = static_cast<uint32_t>(i);
    const float f = value->GetFloat();
    switch (index) {
        case ORV_LVHDX_PROCESS_ENABLE:
            e->enable = i != 0 ? 1u : 0u;
            return ORV_OK;
        case ORV_LVHDX_INPUT_GAIN:
        case ORV_LVHDX_BYPASS_GAIN: {
            // -6 dB gives 10^(-0.3), about 0.501, and is stored. +6 dB gives about 1.995, which is
            // outside 0 to 1, so the old gain stays and the call still returns ORV_OK.
            const float g = std::pow(10.0f, f / 20.0f);
            if (orv_InRange(g, 0.0f, 1.0f))
                (index == ORV_LVHDX_INPUT_GAIN ? e->inputGain : e->bypassGain) = g;
            return ORV_OK;
        }
        case ORV_LVHDX_MODE:
            if (u > 1u) return ORV_ERR_RANGE;
            e->mode = u;
            return ORV_OK;
        case ORV_LVHDX_SPEAKER_SIZE:
            if (u > ORV_LVHDX_CUSTOM_SPEAKER_SIZE) return ORV_ERR_RANGE;
            e->speakerSize = u;
            e->gainsDirty = e->speakerDirty = e->sectionsDirty = 1;
            if (changed != nullptr) *changed = true;
            return ORV_OK;
        case ORV_LVHDX_HIGH_PASS_ORDER:
            if (i >= 1 && i <= 8) e->highPassOrder = u;
            return ORV_OK;
        case ORV_LVHDX_DYNAMICS_LEVEL:
            if (orv_InRange(f, 0.0f, 1.0f)) e->dynamicsLevel = f;
            return ORV_OK;
        case ORV_LVHDX_BASS_LEVEL:
            if (!std::isnan(f)) lvhdx_SetBassLevel(e, f);
            return ORV_OK;
        case ORV_LVHDX_CUSTOM_FREQ:
            instance_.customFreq = i;
            break;
        case ORV_LVHDX_HIGH_PASS_RATIO:
            instance_.highPassRatio = f;
            break;
        case ORV_LVHDX_TEMPORAL_GAIN:
            instance_.temporalGain = f;
            break;
        // Only index 11 gets here, since anything higher was refused at the top.
        default:
            instance_.extendedBassLevel = f;
            break;
    }
    UpdateCustomSpeaker();
    return ORV_OK;
}

// The value is built in a local, so *out is untouched when a call fails. Indices 0 to 7 show what
// the engine holds, so a dropped set reads back as the old value. Indices 8 to 11 show what was
// sent, even if no design came of it.
int32_t ORVLVHDXUtility::GetParameterImpl(uint32_t index, ORVUtilValue* out) {
    if (index >= ORV_LVHDX_PARAM_COUNT) return ORV_ERR_UNSUPPORTED;
    if (out == nullptr) return ORV_ERR_RANGE;
    const lvhdx_State* e = instance_.engine;
    ORVUtilValue v;
    switch (index) {
        case ORV_LVHDX_PROCESS_ENABLE:
            v.SetInt(e->enable != 0 ? 1 : 0);
            break;
        case ORV_LVHDX_INPUT_GAIN:
            // Inverse of the setter's conversion: a gain of 0.5 reads as about -6.02 dB, and a
            // gain of 0 as minus infinity.
            v.SetFloat(20.0f * std::log10(e->inputGain));
            break;
        case ORV_LVHDX_BYPASS_GAIN:
            v.SetFloat(20.0f * std::log10(e->bypassGain));
            break;
        case ORV_LVHDX_MODE:
            v.SetInt(static_cast<int32_t>(e->mode));
            break;
        case ORV_LVHDX_SPEAKER_SIZE:
            v.SetInt(static_cast<int32_t>(e->speakerSize));
            break;
        case ORV_LVHDX_HIGH_PASS_ORDER:
            v.SetInt(static_cast<int32_t>(e->highPassOrder));
            break;
        case ORV_LVHDX_DYNAMICS_LEVEL:
            v.SetFloat(e->dynamicsLevel);
            break;
        case ORV_LVHDX_BASS_LEVEL:
            // The engine's field lies one above the published level: a field of 1.33 reads back as
            // about 0.33.
            v.SetFloat(e->bassLevel - 1.0f);
            break;
        case ORV_LVHDX_CUSTOM_FREQ:
            v.SetInt(instance_.customFreq);
            break;
        case ORV_LVHDX_HIGH_PASS_RATIO:
            v.SetFloat(instance_.highPassRatio);
            break;
        case ORV_LVHDX_TEMPORAL_GAIN:
            v.SetFloat(instance_.temporalGain);
            break;
        default:
            v.SetFloat(instance_.extendedBassLevel);
            break;
    }
    *out = v;
    return ORV_OK;
}

// Relies on the custom controls being consecutive, 8 to 11. With size 3 selected, index 8 reports
// 2; with size 11 it reports 0.
int32_t ORVLVHDXUtility::GetParameterStateImpl(uint32_t index) {
    enum : int32_t { kNormal = 0, kGreyed = 2 };
    // The custom speaker's controls matter only while the custom speaker is selected.
    if (index >= ORV_LVHDX_CUSTOM_FREQ && index <= ORV_LVHDX_EXTENDED_BASS_LEVEL &&
        instance_.engine->speakerSize != ORV_LVHDX_CUSTOM_SPEAKER_SIZE) {
        return kGreyed;
    }
    return kNormal;
}

// Meant for two calls: one with a null block to learn the length, one with a buffer of that
// length. The second call only reads *size and does not update it.
int32_t ORVLVHDXUtility::GetAdaptiveState(void* block, uint32_t* size) {
    if (size == nullptr) return ORV_ERR_RANGE;
    if (block == nullptr) {
        *size = ORV_LVHDX_ADAPTIVE_STATE_BYTES;
        return ORV_OK;
    }
    return lvhdx_GetAdaptiveState(instance_.engine, block, *size);
}

int32_t ORVLVHDXUtility::SetAdaptiveState(const void* block, uint32_t size) {
    return lvhdx_SetAdaptiveState(instance_.engine, block, size);
}
