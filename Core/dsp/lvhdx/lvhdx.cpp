// The extended bass engine: creation, defaults, settings, speaker records, coefficient
// updates, the adaptive-state blob and the per-rate setups.
#include "dsp/lvhdx/lvhdx.h"

#include <cmath>
#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"
#include "dsp/lvhdx/lvhdx_tables.h"
#include "utility/ORVTechUtility.h"

namespace {

// Keeps the engine record between its settings and its processing. Setters store values and raise
// dirty flags, a per-rate setup supplies the speaker table, and lvhdx_UpdateCoefs later turns the
// flagged parts into coefficients. That update runs in a fixed order (gains, speaker load,
// sections), because the sections need both the boost gain and the parameters recovered from the
// loaded record. Records are checked in full before they are stored, so a refused one leaves the
// previous load in use.
constexpr uint8_t kVersion[4] = {2, 0, 2, 0};
constexpr uint8_t kTechVersion[4] = {2, 0, 7, 0};

// 2 * 40 + 4 * 20 + 40 + 300 + 50 = 550 floats, which is 2200 bytes.
constexpr uint32_t kBufferBytes = static_cast<uint32_t>(LVHDX_BUFFER_FLOATS * sizeof(float));

// Lays the three zeroed blocks out as an engine at its defaults with a reset work record and
// no per-rate setup.
void Build(lvhdx_State* s, lvhdx_Work* w, float* buffer) {
    // Zeroing comes first because it also wipes the pointers and settings that the rest of the
    // function fills in again. When lvhdx_Recreate calls, w and buffer were read out of these
    // records beforehand and survive as arguments.
    std::memset(s, 0, sizeof(lvhdx_State));
    std::memset(w, 0, sizeof(lvhdx_Work));
    std::memset(buffer, 0, kBufferBytes);
    s->work = w;
    float* p = buffer;
    // The left delay line has to stay at the start of the buffer block: lvhdx_Recreate passes
    // delayL as the address of the whole block.
    w->delayL = p;
    p += LVHDX_DELAY;
    w->delayR = p;
    p += LVHDX_DELAY;
    w->lookahead1L = p;
    p += LVHDX_LOOKAHEAD;
    w->lookahead1R = p;
    p += LVHDX_LOOKAHEAD;
    w->lookahead2L = p;
    p += LVHDX_LOOKAHEAD;
    w->lookahead2R = p;
    p += LVHDX_LOOKAHEAD;
    // The counts are 32-bit integers in space counted in floats. Both take 4 bytes, so stepping p
    // by 40 floats skips exactly the 40 counts.
    w->peakCounts = reinterpret_cast<int32_t*>(p);
    p += LVHDX_COUNT_RING;
    w->history = p;
    p += LVHDX_HISTORY;
    // The last piece starts at float 500 and its 50 entries end at 550, the size of the block. A
    // new piece must be added to LVHDX_BUFFER_FLOATS as well.
    w->dynamicsRing = p;
    s->speakerTable = nullptr;
    s->firstBlockDone = 0;
    s->sampleRate = 0;
    s->rateConstant = 0.0f;
    s->shelfCoefs = nullptr;
    s->lowPassSet = nullptr;
    s->highPassSet = nullptr;
    lvhdx_SetDefaults(s);
    // Must follow the pointer set-up, since the reset writes through work and through every buffer
    // pointer. It also sets starting values that are not zero, so the memsets above do not replace
    // it.
    lvhdx_Reset(s);
}

// Section parameters of a record: ratio, cosine and norm of each peak, ratio and norm of the
// shelf. False when a denominator is zero or a result is not finite.
struct RecordParams {
    float peak1[3];
    float peak2[3];
    float shelf[2];
};

bool PeakParams(const float* w, float* out) {
    const float d = w[0] + w[2];
    if (d == 0.0f) return false;
    const float norm = d / 2.0f;
    out[1] = w[3] / d;
    out[0] = w[4] / norm + 1.0f;
    out[2] = norm;
    // The zero test lets a tiny denominator through; a quotient or sum that overflows is caught
    // here.
    return std::isfinite(out[0]) && std::isfinite(out[1]) && std::isfinite(out[2]);
}

// Checks all the words first, including filter sets and levels that are not used here, so an
// accepted record has no non-finite word anywhere. On false, p may be partly filled and must not
// be used.
bool ReadParams(const design_BassTuning* rec, RecordParams* p) {
    for (float v : rec->words) {
        if (!std::isfinite(v)) return false;
    }
    const float* w = rec->words;
    if (!PeakParams(w + DESIGN_TUNING_PEAK1, p->peak1)) return false;
    if (!PeakParams(w + DESIGN_TUNING_PEAK2, p->peak2)) return false;
    // Same idea as for the peaks: the gain cancels in the sum of the first two shelf words, which
    // leaves twice the norm.
    const float d = w[DESIGN_TUNING_SHELF] + w[DESIGN_TUNING_SHELF + 1];
    if (d == 0.0f) return false;
    const float norm = d / 2.0f;
    p->shelf[1] = norm;
    p->shelf[0] = w[DESIGN_TUNING_SHELF + 2] / norm + 1.0f;
    return std::isfinite(p->shelf[0]) && std::isfinite(p->shelf[1]);
}

// The design leaves a resonator as the identity section when its gain would be 1.
bool IsIdentitySection(const float* w) {
    return w[0] == 1.0f && w[1] == 0.0f && w[2] == 0.0f && w[3] == 0.0f && w[4] == 0.0f;
}

// Float to integer, truncating towards zero and saturating; NaN gives 0.
int32_t TruncSaturate(float v) {
    // NaN is the only value that differs from itself. It has to be handled before the cast, which
    // is undefined for NaN and for values out of range.
    if (!(v == v)) return 0;
    // The bound is 2^31 because INT32_MAX has no exact float; the largest float below 2^31 still
    // converts.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Rebuilds a peak section from the gain-free parameters and the current bass level. Only words 0
// and 2 depend on the gain. Working from the parameters, not from the previous section, means
// repeated level changes do not accumulate error.
void MakePeak(const lvhdx_State* s, const float* params, uint32_t identity, float* section) {
    const float b = s->bassLevel;
    // Written as a negation so that a NaN level also gives the pass-through section. The identity
    // flag is needed because an identity record yields ratio 1, cosine 0 and norm 0.5, and the
    // formulas below would turn that into {(1 + g) / 2, 0, (1 - g) / 2, 0, 0}, which is no longer
    // neutral for g above 1.
    if (!(b > 1.0f) || identity != 0) {
        section[0] = 1.0f;
        section[1] = section[2] = section[3] = section[4] = 0.0f;
        return;
    }
    float g = b;
    // Speakers above 100 Hz get more peak gain: the default level 1.3335 becomes about 1.684.
    // Exactly 100 Hz keeps the plain level.
    if (lvhdx_GetSpeakerFreq(s) > 100) g = g * 1.2624519f;
    const float rho = params[0];
    const float gamma = params[1];
    const float nu = params[2];
    section[0] = (1.0f + rho * g) * nu;
    section[1] = -2.0f * gamma * nu;
    section[2] = (1.0f - rho * g) * nu;
    section[3] = 2.0f * gamma * nu;
    section[4] = (rho - 1.0f) * nu;
}

// Raises no dirty flag. Creation leaves speakerDirty set, so a setup that runs before the first
// coefficient update lets that update load its record from this table.
int32_t SetupRate(lvhdx_State* s, uint32_t rate) {
    if (s == nullptr) return ORV_ERR_RANGE;
    s->sampleRate = rate;
    s->rateConstant = lvhdx_RateConstant(rate);
    s->shelfCoefs = lvhdx_RateShelf(rate);
    s->speakerTable = lvhdx_GetSpeakerTable(rate);
    return ORV_OK;
}

}  // namespace

int32_t lvhdx_CreateWithAllocator(lvhdx_State** out, orv_AllocFn alloc, void* ctx) {
    if (out == nullptr || alloc == nullptr) return ORV_ERR_RANGE;
    // All three requests are made before any is used.
    static const orv_Piece pieces[3] = {
        orv_PlainPiece(sizeof(lvhdx_State), sizeof(lvhdx_State) + 8u),
        orv_PlainPiece(sizeof(lvhdx_Work), sizeof(lvhdx_Work) + 8u),
        orv_PlainPiece(kBufferBytes, kBufferBytes + 8u),
    };
    void* at[3];
    // The addresses come back in the order of the pieces: state, work, buffers. *out is written
    // only after Build, so a caller never receives a half-built engine.
    if (orv_ObtainPieces(pieces, 3, nullptr, alloc, ctx, at) != ORV_OK) return ORV_ERR_ALLOC;
    auto* s = static_cast<lvhdx_State*>(at[0]);
    Build(s, static_cast<lvhdx_Work*>(at[1]), static_cast<float*>(at[2]));
    *out = s;
    return ORV_OK;
}

int32_t lvhdx_Create(lvhdx_State** out, void* memory, orv_AllocFn alloc, ORVTechUtility* owner) {
    (void)memory;
    (void)alloc;
    if (out == nullptr || owner == nullptr) return ORV_ERR_RANGE;
    return lvhdx_CreateWithAllocator(out, &ORVTechUtility::AllocCallback, owner);
}

// Works only on an engine that has been built before, as the block addresses are taken from it.
// Settings, the custom record and the sample rate are all wiped, so a per-rate setup is needed
// again afterwards.
int32_t lvhdx_Recreate(lvhdx_State* s) {
    if (s == nullptr || s->work == nullptr || s->work->delayL == nullptr) return ORV_ERR_RANGE;
    lvhdx_Work* w = s->work;
    Build(s, w, w->delayL);
    return ORV_OK;
}

void lvhdx_SetDefaults(lvhdx_State* s) {
    if (s == nullptr) return;
    s->enable = 1;
    s->mode = 1;
    s->inputGain = 0.5f;
    s->bypassGain = 0.707f;
    s->speakerSize = 2;
    s->extendedBassLevel = 0.8f;
    // Stored in shifted form: this is a control level of 0.3335214.
    s->bassLevel = 1.3335214f;
    s->dynamicsLevel = 0.3f;
    s->highPassOrder = 4;
    s->levelTarget = 1.3f;
    s->peakThreshold = 0.125f;
    s->mixConstant = 0.35f;
    // With all three flags up, the next lvhdx_UpdateCoefs recomputes everything.
    s->gainsDirty = 1;
    s->speakerDirty = 1;
    s->sectionsDirty = 1;
}

// Clears signal history only. Settings, coefficients and the section parameters of the loaded
// record stay, so the work record must not simply be zeroed as a whole: that would lose those
// parameters and the buffer pointers.
void lvhdx_Reset(lvhdx_State* s) {
    if (s == nullptr || s->work == nullptr) return;
    lvhdx_Work* w = s->work;
    std::memset(w->levelRingL, 0, sizeof w->levelRingL);
    std::memset(w->levelRingR, 0, sizeof w->levelRingR);
    w->levelIndex = 0;
    std::memset(w->lowPassStateL, 0, sizeof w->lowPassStateL);
    std::memset(w->lowPassStateR, 0, sizeof w->lowPassStateR);
    std::memset(w->highPassStateL, 0, sizeof w->highPassStateL);
    std::memset(w->highPassStateR, 0, sizeof w->highPassStateR);
    w->shelfStateL = w->shelfStateR = 0.0f;
    std::memset(w->peak1StateL, 0, sizeof w->peak1StateL);
    std::memset(w->peak1StateR, 0, sizeof w->peak1StateR);
    std::memset(w->peak2StateL, 0, sizeof w->peak2StateL);
    std::memset(w->peak2StateR, 0, sizeof w->peak2StateR);
    w->bassShelfStateL = w->bassShelfStateR = 0.0f;
    // The lines in the buffer block are reached through pointers, so their sizes come from the
    // constants; sizeof on the member would give the size of a pointer.
    std::memset(w->delayL, 0, sizeof(float) * LVHDX_DELAY);
    std::memset(w->delayR, 0, sizeof(float) * LVHDX_DELAY);
    std::memset(w->lookahead1L, 0, sizeof(float) * LVHDX_LOOKAHEAD);
    std::memset(w->lookahead1R, 0, sizeof(float) * LVHDX_LOOKAHEAD);
    std::memset(w->peakCounts, 0, sizeof(int32_t) * LVHDX_COUNT_RING);
    w->peakCountIndex = 0;
    std::memset(w->blockPeaks, 0, sizeof w->blockPeaks);
    w->blockPeakIndex = 0;
    std::memset(w->history, 0, sizeof(float) * LVHDX_HISTORY);
    w->targetGain1 = 1.0f;
    w->currentGain1 = 3.0f;
    w->heldPeak1 = 0.0f;
    w->holdCount1 = 0;
    std::memset(w->lookahead2L, 0, sizeof(float) * LVHDX_LOOKAHEAD);
    std::memset(w->lookahead2R, 0, sizeof(float) * LVHDX_LOOKAHEAD);
    std::memset(w->dynamicsRing, 0, sizeof(float) * LVHDX_DYNAMICS_RING);
    w->dynamicsIndex = 0;
    w->blockPeak2 = 0.0f;
    w->targetGain2 = 1.0f;
    w->currentGain2 = 3.0f;
    w->heldPeak2 = 0.0f;
    w->holdCount2 = 0;
    w->dynamicsFactor = 1.0f;
    w->smoothedInvLevel = 0.0f;
    w->smoothedGain1 = 1.0f;
    w->smoothedGain2 = 1.0f;
}

int32_t lvhdx_SetBassLevel(lvhdx_State* s, float level) {
    if (s == nullptr) return ORV_ERR_RANGE;
    // The range is tested after the shift, on the value that is stored. A level of -1e-9 rounds to
    // exactly 1 and is accepted.
    const float v = level + 1.0f;
    if (!orv_InRange(v, 1.0f, 2.0f)) return ORV_ERR_RANGE;
    s->bassLevel = v;
    // The level enters the mix weights and boost gain as well as both peak sections, but not the
    // speaker record, so speakerDirty is left alone.
    s->gainsDirty = 1;
    s->sectionsDirty = 1;
    return ORV_OK;
}

int32_t lvhdx_SetControls(lvhdx_State* s, const lvhdx_Controls* c) {
    if (s == nullptr || c == nullptr) return ORV_ERR_RANGE;
    if (c->enable <= 1u) s->enable = c->enable;
    if (c->mode > 1u) return ORV_ERR_RANGE;
    s->mode = c->mode;
    if (!orv_InRange(c->inputGain, 0.0f, 1.0f)) return ORV_ERR_RANGE;
    s->inputGain = c->inputGain;
    if (!orv_InRange(c->bypassGain, 0.0f, 1.0f)) return ORV_ERR_RANGE;
    s->bypassGain = c->bypassGain;
    if (c->speakerSize > 11u) return ORV_ERR_RANGE;
    s->speakerSize = c->speakerSize;
    // Raised before the remaining fields are checked, so a speaker size already stored still takes
    // effect when a later field is refused.
    s->gainsDirty = 1;
    s->speakerDirty = 1;
    s->sectionsDirty = 1;
    const int32_t st = lvhdx_SetBassLevel(s, c->bassLevel);
    if (st != ORV_OK) return st;
    if (!orv_InRange(c->dynamicsLevel, 0.0f, 1.0f)) return ORV_ERR_RANGE;
    s->dynamicsLevel = c->dynamicsLevel;
    if (c->highPassOrder < 1u || c->highPassOrder > LVHDX_MAX_HIGHPASS_ORDER) return ORV_ERR_RANGE;
    // Needs no flag: lvhdx_UpdateCoefs derives nothing from the order or from the dynamics level.
    s->highPassOrder = c->highPassOrder;
    return ORV_OK;
}

void lvhdx_GetControls(const lvhdx_State* s, lvhdx_Controls* c) {
    if (s == nullptr || c == nullptr) return;
    c->enable = s->enable;
    c->inputGain = s->inputGain;
    c->bypassGain = s->bypassGain;
    c->mode = s->mode;
    c->speakerSize = s->speakerSize;
    c->bassLevel = s->bassLevel - 1.0f;
    c->dynamicsLevel = s->dynamicsLevel;
    c->highPassOrder = s->highPassOrder;
}

int32_t lvhdx_GetSpeakerFreq(const lvhdx_State* s) {
    if (s == nullptr) return 0;
    if (s->speakerSize < LVHDX_SPEAKERS)
        return static_cast<int32_t>(lvhdx_SpeakerHz(s->speakerSize));
    if (s->speakerSize == LVHDX_SPEAKER_CUSTOM) {
        // The owner's record is read, not the loaded copy, because lvhdx_UpdateCoefs asks for the
        // frequency before its speaker step refreshes that copy. Truncation affects the band
        // limits: 100.7 counts as 100.
        return TruncSaturate(s->customRecord.words[DESIGN_TUNING_SPEAKER_HZ]);
    }
    return 0;
}

bool lvhdx_IsValidSpeakerRecord(const design_BassTuning* w) {
    if (w == nullptr) return false;
    RecordParams p;
    return ReadParams(w, &p);
}

int32_t lvhdx_LoadSpeakerRecord(lvhdx_State* s, const design_BassTuning* rec) {
    if (s == nullptr || rec == nullptr || s->work == nullptr) return ORV_ERR_RANGE;
    RecordParams p;
    // Parsed into a local first, so nothing in the engine changes when the record is refused.
    if (!ReadParams(rec, &p)) return ORV_ERR_RANGE;
    const float* w = rec->words;
    lvhdx_Work* work = s->work;
    // These two sets are referenced, not copied: the record must outlive its use by the filters
    // and must not change meanwhile.
    s->lowPassSet = w + DESIGN_TUNING_LOWPASS;
    s->highPassSet = w + DESIGN_TUNING_HIGHPASS;
    std::memcpy(s->peak1, w + DESIGN_TUNING_PEAK1, sizeof s->peak1);
    std::memcpy(s->peak2, w + DESIGN_TUNING_PEAK2, sizeof s->peak2);
    std::memcpy(s->bassShelf, w + DESIGN_TUNING_SHELF, sizeof s->bassShelf);
    std::memcpy(work->peak1Params, p.peak1, sizeof p.peak1);
    std::memcpy(work->peak2Params, p.peak2, sizeof p.peak2);
    std::memcpy(work->shelfParams, p.shelf, sizeof p.shelf);
    s->peak1Identity = IsIdentitySection(w + DESIGN_TUNING_PEAK1) ? 1u : 0u;
    s->peak2Identity = IsIdentitySection(w + DESIGN_TUNING_PEAK2) ? 1u : 0u;
    return ORV_OK;
}

int32_t lvhdx_LoadCustomSpeakerRecord(lvhdx_State* s) {
    if (s == nullptr) return ORV_ERR_RANGE;
    // Checked before the copy because the filter sets may already point into customLoaded; copying
    // a bad record there would change filters in use.
    if (!lvhdx_IsValidSpeakerRecord(&s->customRecord)) return ORV_ERR_RANGE;
    s->customLoaded = s->customRecord;
    lvhdx_LoadSpeakerRecord(s, &s->customLoaded);
    s->extendedBassLevel = s->customLoaded.words[DESIGN_TUNING_EXTENDED_BASS];
    return ORV_OK;
}

void lvhdx_UpdatePeak1(lvhdx_State* s) {
    if (s == nullptr || s->work == nullptr) return;
    MakePeak(s, s->work->peak1Params, s->peak1Identity, s->peak1);
}

void lvhdx_UpdatePeak2(lvhdx_State* s) {
    if (s == nullptr || s->work == nullptr) return;
    MakePeak(s, s->work->peak2Params, s->peak2Identity, s->peak2);
}

void lvhdx_UpdateBassShelf(lvhdx_State* s) {
    if (s == nullptr || s->work == nullptr) return;
    const float v = s->boostGain;
    // For bass levels from 1 to 2 the gain step gives at least 1.4016 * 0.972 = 1.362, so this
    // branch serves a zeroed boostGain whose gain step has not run yet, or a NaN.
    if (!(v > 1.0f)) {
        s->bassShelf[0] = 1.0f;
        s->bassShelf[1] = 0.0f;
        s->bassShelf[2] = 0.0f;
        return;
    }
    const float rho = s->work->shelfParams[0];
    const float nu = s->work->shelfParams[1];
    s->bassShelf[0] = (rho * v + 1.0f) * nu;
    s->bassShelf[1] = (1.0f - rho * v) * nu;
    s->bassShelf[2] = (rho - 1.0f) * nu;
}

void lvhdx_UpdateCoefs(lvhdx_State* s) {
    if (s == nullptr) return;
    if (s->gainsDirty != 0) {
        s->gainsDirty = 0;
        const int32_t freq = lvhdx_GetSpeakerFreq(s);
        const float f0 = static_cast<float>(freq);
        const float b = s->bassLevel;
        // Larger bass levels lower both mix weights. The default level gives 1 / (1.1 * 1.3335) =
        // 0.682, and above 100 Hz about 0.509.
        float f = 1.0f / (1.1f * b);
        if (freq > 100) f = f / 1.3395635f;
        const float p = 1.1f * (6.063393e-6f * (f0 * f0) - 0.005235102f * f0 + 1.9452411f);
        // The bass band is mixed in with inverted sign. At 100 Hz and the default level p is
        // 1.631, so the weights are -0.275 and 0.207; their magnitudes add up to f * 0.707 =
        // 0.482.
        s->bassWeight = -s->mixConstant * p * f * 0.707f;
        s->directWeight = (1.0f - s->mixConstant * p) * f * 0.707f;
        float q = 0.22138274f * (b * b) - 0.0067901528f * b + 1.1869731f;
        float beta;
        // The first matching band wins and upper limits are inclusive. A frequency of 0 falls into
        // the lowest band.
        if (freq <= 60) {
            beta = 1.377f;
        } else if (freq <= 100) {
            beta = 1.262f;
        } else if (freq <= 200) {
            beta = 1.187f;
        } else if (freq <= 300) {
            beta = 1.04f;
        } else if (freq <= 400) {
            beta = 0.972f;
        } else if (freq <= 500) {
            beta = 0.9826f;
        } else {
            beta = 1.07f;
        }
        q = q * beta;
        // At 100 Hz and the default level: q is 1.5716 * 1.262 = 1.983, and times 1.3335 the boost
        // is 2.645. The bass shelf below is built from this value.
        s->boostGain = q * b;
        s->invBoostGain = 1.0f / s->boostGain;
    }
    if (s->speakerDirty != 0) {
        // Cleared before the attempt, so a refused custom record is not tried again on every
        // update; the flag has to be raised anew.
        s->speakerDirty = 0;
        if (s->speakerSize == LVHDX_SPEAKER_CUSTOM) {
            lvhdx_LoadCustomSpeakerRecord(s);
        } else if (s->speakerSize < LVHDX_SPEAKERS && s->speakerTable != nullptr) {
            lvhdx_LoadSpeakerRecord(s, s->speakerTable[s->speakerSize]);
        }
    }
    // Has to come after the load, which overwrites the sections with the record's own words and
    // supplies the parameters they are rebuilt from.
    if (s->sectionsDirty != 0) {
        s->sectionsDirty = 0;
        lvhdx_UpdatePeak1(s);
        lvhdx_UpdatePeak2(s);
        lvhdx_UpdateBassShelf(s);
    }
}

int32_t lvhdx_GetAdaptiveState(const lvhdx_State* s, void* blob, uint32_t size) {
    if (s == nullptr || s->work == nullptr || blob == nullptr || size < LVHDX_ADAPTIVE_BYTES) {
        return ORV_ERR_RANGE;
    }
    const lvhdx_Work* w = s->work;
    auto* out = static_cast<unsigned char*>(blob);
    // 30 rows of 10 entries, of which the first 8 are copied; 40 is the row length in bytes. Row 1
    // fills words 10 to 17, and words 18 and 19 keep what the caller had there.
    for (int32_t r = 0; r < LVHDX_HISTORY / 10; ++r) {
        std::memcpy(out + 40 * r, w->history + 10 * r, 8 * sizeof(float));
    }
    // The order must match the LVHDX_AS_ indices, as the seven values are copied in one go to
    // words 300 to 306.
    const float tail[7] = {w->targetGain2,      w->currentGain2,  w->targetGain1,  w->currentGain1,
                           w->smoothedInvLevel, w->smoothedGain1, w->smoothedGain2};
    std::memcpy(out + 4 * LVHDX_AS_TARGET_GAIN2, tail, sizeof tail);
    return ORV_OK;
}

int32_t lvhdx_SetAdaptiveState(lvhdx_State* s, const void* blob, uint32_t size) {
    if (s == nullptr || s->work == nullptr || blob == nullptr || size < LVHDX_ADAPTIVE_BYTES) {
        return ORV_ERR_RANGE;
    }
    lvhdx_AdaptiveState in;
    // Copying into a local removes any alignment demand on the blob and lets every used word be
    // checked before the engine is touched.
    std::memcpy(&in, blob, sizeof in);
    // A blob with a value that is not finite would poison the analysis for good: refused.
    for (int32_t r = 0; r < LVHDX_HISTORY / 10; ++r) {
        for (int32_t k = 0; k < 8; ++k) {
            if (!std::isfinite(in.words[10 * r + k])) return ORV_ERR_RANGE;
        }
    }
    for (int32_t k = LVHDX_AS_TARGET_GAIN2; k <= LVHDX_AS_SMOOTHED_GAIN2; ++k) {
        if (!std::isfinite(in.words[k])) return ORV_ERR_RANGE;
    }
    lvhdx_Work* w = s->work;
    for (int32_t r = 0; r < LVHDX_HISTORY / 10; ++r) {
        // Entries 8 and 9 of each row keep this engine's own values, as the blob does not carry
        // them.
        std::memcpy(w->history + 10 * r, in.words + 10 * r, 8 * sizeof(float));
    }
    w->targetGain2 = in.words[LVHDX_AS_TARGET_GAIN2];
    w->currentGain2 = in.words[LVHDX_AS_CURRENT_GAIN2];
    w->targetGain1 = in.words[LVHDX_AS_TARGET_GAIN1];
    w->currentGain1 = in.words[LVHDX_AS_CURRENT_GAIN1];
    w->smoothedInvLevel = in.words[LVHDX_AS_SMOOTHED_INV_LEVEL];
    w->smoothedGain1 = in.words[LVHDX_AS_SMOOTHED_GAIN1];
    w->smoothedGain2 = in.words[LVHDX_AS_SMOOTHED_GAIN2];
    // The copied target gain replaces the seed the first block would otherwise set.
    s->firstBlockDone = 1;
    return ORV_OK;
}

int32_t lvhdx_SetSampleRate48k(lvhdx_State* s) {
    return SetupRate(s, 48000u);
}
int32_t lvhdx_SetSampleRate44k(lvhdx_State* s) {
    return SetupRate(s, 44100u);
}
int32_t lvhdx_SetSampleRate32k(lvhdx_State* s) {
    return SetupRate(s, 32000u);
}

int32_t lvhdx_SetSampleRate(lvhdx_State* s, uint32_t rate) {
    if (s == nullptr) return ORV_ERR_RANGE;
    // The table lookup doubles as the test for a supported rate, made before anything is written.
    if (lvhdx_GetSpeakerTable(rate) == nullptr) return ORV_ERR_UNSUPPORTED;
    return SetupRate(s, rate);
}

bool lvhdx_IsReady(const lvhdx_State* s) {
    if (s == nullptr || s->work == nullptr || s->shelfCoefs == nullptr ||
        s->speakerTable == nullptr) {
        return false;
    }
    // A loaded record is enough, even if another load is pending: a refusal would leave this one
    // in place.
    if (s->lowPassSet != nullptr) return true;
    // With nothing loaded, only a pending load can still supply a record. It must also be bound to
    // succeed, hence the check of the custom record below.
    if (s->speakerDirty == 0) return false;
    if (s->speakerSize < LVHDX_SPEAKERS) return true;
    return s->speakerSize == LVHDX_SPEAKER_CUSTOM && lvhdx_IsValidSpeakerRecord(&s->customRecord);
}

uint32_t lvhdx_GetVersion(int32_t i) {
    return (i >= 0 && i <= 3) ? kVersion[i] : 0u;
}
uint32_t lvhdx_GetTechVersion(int32_t i) {
    return (i >= 0 && i <= 3) ? kTechVersion[i] : 0u;
}
