// orv_lvhdx: the extended bass engine behind "ORV Lowvo HDX".
//
// Makes small speakers sound deeper. One stereo block, in place: the input gain; a bass band
// (level-normalised, low-passed below the speaker, shaped by a first-order shelf) mixed with
// the direct signal; two peaking sections around the speaker frequency whose gain follows the
// bass level; a first look-ahead gain stage that holds a long-term loudness target from level
// statistics over the last 300 blocks; a bass shelf; a second look-ahead stage with a
// dynamics-dependent boost; and a high-pass at a fraction of the speaker frequency. The stereo
// path (mode 1) runs L and R with shared gains; the mono path (any other mode) runs (L + R)/2
// and puts the result back as the mid of L and R.
//
// Contract:
//  - Rates 48000, 44100 and 32000 Hz through the three per-rate setups (or lvhdx_SetSampleRate).
//    Processing refuses (ORV_ERR_UNSUPPORTED, buffers untouched) until a per-rate setup has run
//    and a speaker record has been loaded or can be loaded.
//  - Any block length n >= 1 (the delays work across blocks shorter than 20 and 40 samples);
//    n <= 0 touches nothing. Workspace: lvhdx_WorkspaceBytes(n) bytes (the start is rounded up
//    to 8 bytes inside); it need not survive between calls.
//  - Delay: 40 samples on every path, the disabled one included; the first 40 output samples
//    of a fresh engine are zero. An all-zero enabled block gives an all-zero block while the
//    engine's analysis runs on a fixed low-level comfort signal.
//  - No output gain. The disabled path is the 40-sample delay times the bypass gain.
//  - lvhdx_Process works in place on its channel pair; lvhdx_ProcessCore copies its input pair
//    to its output pair first unless they are the same buffers (partial overlap is not
//    supported). The workspace must not overlap the channels.
//  - lvhdx_Create / lvhdx_CreateWithAllocator obtain exactly three blocks (state, work,
//    buffers) through the callback; lvhdx_Recreate rebuilds an engine in those same blocks.
//    Nothing else allocates; processing takes no lock and does no I/O.
//  - Not thread-safe: one engine is driven from one thread at a time. The speaker tables and
//    the comfort table are constant and shared, built when the library loads.
#ifndef ORV_LVHDX_H
#define ORV_LVHDX_H

#include <cstdint>

#include "dsp/common/orv_common.h"
#include "dsp/common/orv_types.h"
#include "dsp/design/design_bass.h"
#include "dsp/lvhdx/lvhdx_peaks.h"

class ORVTechUtility;

enum : int32_t {
    LVHDX_DELAY = 40,            // latency of every path, samples
    LVHDX_LOOKAHEAD = 20,        // delay of each look-ahead stage
    LVHDX_LEVEL_RING = 10,       // blocks of input peaks behind the level normaliser
    LVHDX_PEAK_RING = 20,        // blocks of peaks behind the first stage's average
    LVHDX_COUNT_RING = 40,       // blocks of peak counts behind the density test
    LVHDX_DYNAMICS_RING = 50,    // blocks of peaks behind the dynamics factor
    LVHDX_HISTORY = 300,         // blocks of smoothed inverse level gain
    LVHDX_SPEAKERS = 11,         // built-in speaker records per rate
    LVHDX_SPEAKER_CUSTOM = 11,   // speaker size that selects the custom record
    LVHDX_COMFORT_LENGTH = 256,  // comfort signal of silent blocks
    LVHDX_MAX_HIGHPASS_ORDER = 8,
    LVHDX_CASCADE_STATE = 8,  // state words of one cascade: first-order + 4 second-order
    LVHDX_ADAPTIVE_WORDS = 308,
    LVHDX_ADAPTIVE_BYTES = 1232
};

// Words of lvhdx_AdaptiveState after the history rows.
enum : int32_t {
    LVHDX_AS_TARGET_GAIN2 = 300,
    LVHDX_AS_CURRENT_GAIN2 = 301,
    LVHDX_AS_TARGET_GAIN1 = 302,
    LVHDX_AS_CURRENT_GAIN1 = 303,
    LVHDX_AS_SMOOTHED_INV_LEVEL = 304,
    LVHDX_AS_SMOOTHED_GAIN1 = 305,
    LVHDX_AS_SMOOTHED_GAIN2 = 306
};

// Analysis, filter and limiter state. Arrays marked "buffer block" live in the third block.
struct lvhdx_Work {
    float levelRingL[LVHDX_LEVEL_RING];
    float levelRingR[LVHDX_LEVEL_RING];
    int32_t levelIndex;
    float lowPassStateL[LVHDX_CASCADE_STATE];
    float lowPassStateR[LVHDX_CASCADE_STATE];
    float highPassStateL[LVHDX_CASCADE_STATE];
    float highPassStateR[LVHDX_CASCADE_STATE];
    float shelfStateL;
    float shelfStateR;
    float shelfSection[3];  // {g*T0, g*T1, T2}, rewritten every enabled block
    float peak1StateL[2];
    float peak1StateR[2];
    float peak2StateL[2];
    float peak2StateR[2];
    float bassShelfStateL;
    float bassShelfStateR;
    float* delayL;  // LVHDX_DELAY, buffer block
    float* delayR;
    float* lookahead1L;  // LVHDX_LOOKAHEAD, buffer block, oldest first
    float* lookahead1R;
    int32_t* peakCounts;  // LVHDX_COUNT_RING, buffer block
    int32_t peakCountIndex;
    float blockPeaks[LVHDX_PEAK_RING];
    int32_t blockPeakIndex;
    float* history;  // LVHDX_HISTORY, buffer block, oldest first
    float targetGain1;
    float currentGain1;
    float heldPeak1;
    int32_t holdCount1;
    float* lookahead2L;  // LVHDX_LOOKAHEAD, buffer block
    float* lookahead2R;
    float* dynamicsRing;  // LVHDX_DYNAMICS_RING, buffer block
    int32_t dynamicsIndex;
    float blockPeak2;
    float targetGain2;
    float currentGain2;
    float heldPeak2;
    int32_t holdCount2;
    float dynamicsFactor;
    float smoothedInvLevel;
    float smoothedGain1;
    float smoothedGain2;
    float peak1Params[3];  // ratio, cosine, norm of the loaded record's peak section 1
    float peak2Params[3];
    float shelfParams[2];  // ratio, norm of the loaded record's bass shelf
};

// Floats of the buffer block: two delay lines, four look-ahead lines, the count ring (as
// 32-bit integers), the history and the dynamics ring.
inline constexpr int32_t LVHDX_BUFFER_FLOATS =
    2 * LVHDX_DELAY + 4 * LVHDX_LOOKAHEAD + LVHDX_COUNT_RING + LVHDX_HISTORY + LVHDX_DYNAMICS_RING;

// Settings, per-rate pointers, speaker sections and flags.
struct lvhdx_State {
    uint32_t enable;  // 0: disabled path
    uint32_t mode;    // 1: stereo path; other: mono-sum path
    float inputGain;
    float bypassGain;
    uint32_t speakerSize;  // 0 ... 10 built-in, 11 custom
    float extendedBassLevel;
    float bassLevel;  // 1 + level, 1 ... 2
    float dynamicsLevel;
    uint32_t highPassOrder;  // 1 ... 8
    float levelTarget;
    float peakThreshold;
    float rateConstant;
    float mixConstant;
    float boostGain;
    float invBoostGain;
    float bassWeight;
    float directWeight;
    uint32_t sampleRate;       // 0 until a per-rate setup
    const float* shelfCoefs;   // 3 floats {b0, b1, c2}
    const float* lowPassSet;   // 8 floats of the loaded record
    const float* highPassSet;  // 8 floats of the loaded record
    float peak1[5];
    float peak2[5];
    float bassShelf[3];
    const design_BassTuning* const* speakerTable;  // LVHDX_SPEAKERS records of the rate
    design_BassTuning customRecord;                // written by the owner
    uint32_t firstBlockDone;
    uint32_t gainsDirty;
    uint32_t speakerDirty;
    uint32_t sectionsDirty;
    lvhdx_Work* work;
    // The custom record as last loaded: the low- and high-pass sets of speaker size 11 point
    // here, so a record the owner rewrites takes effect at its next load and a refused record
    // never reaches the filters.
    design_BassTuning customLoaded;
    uint32_t peak1Identity;  // the loaded record's peak section is the identity
    uint32_t peak2Identity;
};

// The record of lvhdx_SetControls.
struct lvhdx_Controls {
    uint32_t enable;
    float inputGain;   // linear
    float bypassGain;  // linear
    uint32_t mode;
    uint32_t speakerSize;
    float bassLevel;  // 0 ... 1, not shifted
    float dynamicsLevel;
    uint32_t highPassOrder;
};

// The long-term analysis state that crosses engines: 308 little-endian 32-bit words. Words
// 10r ... 10r+7 (r = 0 ... 29) hold history entries 10r ... 10r+7; words 10r+8, 10r+9 and
// 307 are neither written nor read; words 300 ... 306 as the LVHDX_AS_ names say.
struct lvhdx_AdaptiveState {
    float words[LVHDX_ADAPTIVE_WORDS];
};

static_assert(sizeof(lvhdx_AdaptiveState) == LVHDX_ADAPTIVE_BYTES, "1232-byte state blob");
static_assert(sizeof(lvhdx_Controls) == 32, "eight-word controls record");

// Bytes of workspace lvhdx_Process needs for n samples: 4n + 60 floats and 8 bytes of slack.
inline constexpr uint32_t lvhdx_WorkspaceBytes(int32_t n) {
    return static_cast<uint32_t>((4 * (n < 0 ? 0 : n) + 60) * 4 + 8);
}

// ---- creation, settings, state (engine record and per-rate setup) ----

// Obtains the three blocks from the owner's allocation list (ORVTechUtility::AllocCallback with
// the owner as context); memory and alloc are not used. All three requests are made; when one
// fails: ORV_ERR_ALLOC and *out stays as it was. ORV_ERR_RANGE for a null out or owner.
int32_t lvhdx_Create(lvhdx_State** out, void* memory, orv_AllocFn alloc, ORVTechUtility* owner);
// The same through any callback and context (requests in the order state, work, buffers,
// each 8 bytes larger than its record).
int32_t lvhdx_CreateWithAllocator(lvhdx_State** out, orv_AllocFn alloc, void* ctx);
// Rebuilds an engine inside its own three blocks: they are zeroed and the creation steps run
// again, so the result equals a freshly created engine bit for bit. Allocates nothing.
int32_t lvhdx_Recreate(lvhdx_State* s);

void lvhdx_SetDefaults(lvhdx_State* s);
void lvhdx_Reset(lvhdx_State* s);
// Field by field; the first refused field returns ORV_ERR_RANGE and the fields before it keep
// their new values. An enable other than 0 or 1 is ignored.
int32_t lvhdx_SetControls(lvhdx_State* s, const lvhdx_Controls* c);
// Fills c with the settings (bass level without the shift by 1).
void lvhdx_GetControls(const lvhdx_State* s, lvhdx_Controls* c);
// Stores 1 + level; ORV_ERR_RANGE, nothing changed, outside 0 ... 1.
int32_t lvhdx_SetBassLevel(lvhdx_State* s, float level);
// Hz of the selected speaker; the custom record's word 29 truncated (saturating, NaN gives 0).
int32_t lvhdx_GetSpeakerFreq(const lvhdx_State* s);

// Loads a speaker record: the low- and high-pass sets refer to it, the sections and their
// parameters come from it. A record with a zero denominator or a non-finite word is refused
// (ORV_ERR_RANGE) and the previous load stays.
int32_t lvhdx_LoadSpeakerRecord(lvhdx_State* s, const design_BassTuning* w);
// Loads a copy of the custom record and takes its extended-bass level (word 32).
int32_t lvhdx_LoadCustomSpeakerRecord(lvhdx_State* s);
// True when the record can be loaded.
bool lvhdx_IsValidSpeakerRecord(const design_BassTuning* w);
// Gains, speaker load and sections, each only when its dirty flag is set.
void lvhdx_UpdateCoefs(lvhdx_State* s);
void lvhdx_UpdatePeak1(lvhdx_State* s);
void lvhdx_UpdatePeak2(lvhdx_State* s);
void lvhdx_UpdateBassShelf(lvhdx_State* s);

// Blob of LVHDX_ADAPTIVE_BYTES; ORV_ERR_RANGE, nothing written, for a null blob or a size
// below it. The set also marks the first block as done, so a state copied into a fresh
// engine is not replaced by the first block's seed.
int32_t lvhdx_GetAdaptiveState(const lvhdx_State* s, void* blob, uint32_t size);
int32_t lvhdx_SetAdaptiveState(lvhdx_State* s, const void* blob, uint32_t size);

// Per-rate setups: sample rate, rate constant, shelf coefficients and speaker table; nothing
// else changes.
int32_t lvhdx_SetSampleRate48k(lvhdx_State* s);
int32_t lvhdx_SetSampleRate44k(lvhdx_State* s);
int32_t lvhdx_SetSampleRate32k(lvhdx_State* s);
// The setup of the given rate; ORV_ERR_UNSUPPORTED, nothing changed, for any other rate.
int32_t lvhdx_SetSampleRate(lvhdx_State* s, uint32_t rate);
// A per-rate setup has run and a speaker record is loaded or loadable.
bool lvhdx_IsReady(const lvhdx_State* s);

// Byte i of 2.0.2.0 (library) and of 2.0.7.0 (technology); 0 outside 0 ... 3.
uint32_t lvhdx_GetVersion(int32_t i);
uint32_t lvhdx_GetTechVersion(int32_t i);

// The eleven built-in speaker records of a rate (48000, 44100, 32000), or null.
const design_BassTuning* const* lvhdx_GetSpeakerTable(uint32_t rate);
// The LVHDX_COMFORT_LENGTH values of the comfort signal.
const float* lvhdx_GetComfortTable();
// 1.00002^j for j = 0 ... 299, formed in single precision by repeated squaring.
const float* lvhdx_GetHistoryDecay();

// ---- block processing ----

// Processes io in place. ORV_ERR_RANGE for a null engine, io, channel or workspace;
// ORV_ERR_UNSUPPORTED before the engine is ready; nothing touched in both cases, nor for
// n <= 0 (ORV_OK).
int32_t lvhdx_Process(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, void* workspace);
// Coefficient update, copy in to out (nothing when they are the same), and the mode's path on
// out. Status as lvhdx_Process.
int32_t lvhdx_ProcessCore(lvhdx_State* s, const orv_ChannelSet* in, const orv_ChannelSet* out,
                          void* workspace, int32_t n);
// The two paths on io in place; ws holds 4n + 60 floats.
void lvhdx_ProcessStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* ws);
void lvhdx_ProcessMono(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* ws);

// L[i] = R[i] = comfort[i mod 256].
void lvhdx_AddSilenceNoise(const orv_ChannelSet* io, int32_t n);
// L and R through their 40-sample delay lines.
void lvhdx_DelayInput(lvhdx_State* s, const orv_ChannelSet* io, int32_t n);
void lvhdx_SumToMono(const orv_ChannelSet* io, float* m, int32_t n);
// L and R keep their difference and take m as their mid.
void lvhdx_RestoreStereo(const orv_ChannelSet* io, const float* m, int32_t n);
void lvhdx_TrackInputLevel(lvhdx_State* s, float* m, int32_t n);
void lvhdx_TrackInputLevelStereo(lvhdx_State* s, float* a, float* b, int32_t n);
// A set of 8 floats (first-order section, second-order section) as a filter of the given
// order: the first-order section when the order is odd (state word 0), then order/2 times the
// second-order section, stage j with state words (odd ? 2 : 0) + 2j and the next.
void lvhdx_FilterCascade(float* x, int32_t n, const float* set, float* state, int32_t order);
void lvhdx_MixMonoBass(const lvhdx_State* s, float* m, const orv_ChannelSet* io, int32_t n);
void lvhdx_MixStereoBass(const lvhdx_State* s, const orv_ChannelSet* io, const float* a,
                         const float* b, int32_t n);
// First look-ahead stage; scratch holds 2n + 20 floats.
void lvhdx_AnalyseMono(lvhdx_State* s, float* m, int32_t n, float* scratch);
void lvhdx_AnalyseStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* scratch);
// Delay by 20, absolute values (n + 20 into env), block peak and peak count of the first stage.
void lvhdx_TrackPeaksMono(lvhdx_State* s, float* m, int32_t n, float* env);
void lvhdx_TrackPeaksStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* env);
void lvhdx_LimitPeaks(lvhdx_State* s, const float* env, float* gain, int32_t n);
// Second look-ahead stage; scratch holds 2n + 20 floats.
void lvhdx_ShapeDynamicsMono(lvhdx_State* s, float* m, int32_t n, float* scratch);
void lvhdx_ShapeDynamicsStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* scratch);
void lvhdx_TrackBlockPeaksMono(lvhdx_State* s, float* m, int32_t n, float* env);
void lvhdx_TrackBlockPeaksStereo(lvhdx_State* s, const orv_ChannelSet* io, int32_t n, float* env);
void lvhdx_LimitDynamics(lvhdx_State* s, const float* env, float* gain, int32_t n);
void lvhdx_ApplyGainVector(float* x, const float* g, int32_t n);

#endif
