// orv_basstreble: creation, step setting and processing of the stereo bass and treble control.
#include "dsp/basstreble/basstreble.h"

#include <cstring>

#include "dsp/common/orv_common.h"

namespace {

// Tone control for a stereo pair, run as input gain, bass shelf, treble shelf, output gain on each
// channel. Rate setup and the step setters only choose coefficient rows, and processing reads
// whichever two rows are current. Both channels share those rows but keep separate filter memory,
// which a rate setup clears and a step change leaves alone.
const uint8_t kVersion[4] = {1, 0, 0, 0};

// Rows are five floats, so step -12 gives offset 0, step 0 gives 60 and step 12 gives 120. The
// step must already be in range; a null table yields null.
const float* Entry(const float* table, int32_t step) {
    return table == nullptr ? nullptr : table + 5 * (step + basstreble_MaxStep);
}

bool ValidStep(int32_t step) {
    return step >= -basstreble_MaxStep && step <= basstreble_MaxStep;
}

int32_t SetRate(basstreble_State* t, int32_t rate) {
    if (t == nullptr) return ORV_ERR_RANGE;
    t->bassTable = basstreble_BassTable(rate);
    t->trebleTable = basstreble_TrebleTable(rate);
    // The steps may have been set before any table existed; they are kept within range by
    // their setters, but a record written by hand falls back to 0 dB.
    if (!ValidStep(t->bassStep)) t->bassStep = 0;
    if (!ValidStep(t->trebleStep)) t->trebleStep = 0;
    t->bassCoefs = Entry(t->bassTable, t->bassStep);
    t->trebleCoefs = Entry(t->trebleTable, t->trebleStep);
    std::memset(t->state, 0, sizeof(t->state));
    return ORV_OK;
}

}  // namespace

void basstreble_SetDefaults(basstreble_State* t) {
    if (t == nullptr) return;
    std::memset(t, 0, sizeof(*t));
    // Must follow the zero fill, which would otherwise leave the stage disabled with zero gains.
    t->head = orv_DefaultHead(1.0f);
}

int32_t basstreble_SetSampleRate48k(basstreble_State* t) {
    return SetRate(t, 48000);
}
int32_t basstreble_SetSampleRate44k(basstreble_State* t) {
    return SetRate(t, 44100);
}
int32_t basstreble_SetSampleRate32k(basstreble_State* t) {
    return SetRate(t, 32000);
}

int32_t basstreble_SetBassStep(basstreble_State* t, int32_t step) {
    if (t == nullptr || !ValidStep(step)) return ORV_ERR_RANGE;
    t->bassStep = step;
    // Before any rate setup this stores null; SetRate later resolves the kept step.
    t->bassCoefs = Entry(t->bassTable, step);
    return ORV_OK;
}

int32_t basstreble_SetTrebleStep(basstreble_State* t, int32_t step) {
    if (t == nullptr || !ValidStep(step)) return ORV_ERR_RANGE;
    t->trebleStep = step;
    t->trebleCoefs = Entry(t->trebleTable, step);
    return ORV_OK;
}

int32_t basstreble_Process(basstreble_State* t, const orv_ChannelSet* io, uint32_t n) {
    if (t == nullptr || io == nullptr || io->L == nullptr || io->R == nullptr ||
        n > static_cast<uint32_t>(INT32_MAX))
        return ORV_ERR_RANGE;
    const int32_t count = static_cast<int32_t>(n);
    // Bypass needs no tables and does not advance the filter states, so enabling again resumes
    // from the old ones.
    if (t->head.enable == 0) {
        if (t->head.bypassGain != 1.0f) {
            common_ScaleFloats(io->L, count, t->head.bypassGain);
            common_ScaleFloats(io->R, count, t->head.bypassGain);
        }
        return ORV_OK;
    }
    // Tested before the input gain, so a refused call leaves the samples unscaled.
    if (t->bassCoefs == nullptr || t->trebleCoefs == nullptr) return ORV_ERR_UNSUPPORTED;
    const auto* bass = reinterpret_cast<const common_BiquadCoefs*>(t->bassCoefs);
    const auto* treble = reinterpret_cast<const common_BiquadCoefs*>(t->trebleCoefs);
    common_ScaleFloats(io->L, count, t->head.inputGain);
    common_ScaleFloats(io->R, count, t->head.inputGain);
    common_BiquadDF2T(io->L, count, bass, t->state + 0);
    // State pairs are grouped by shelf, then channel: left uses words 0-1 and 4-5, right 2-3 and
    // 6-7.
    common_BiquadDF2T(io->L, count, treble, t->state + 4);
    common_BiquadDF2T(io->R, count, bass, t->state + 2);
    common_BiquadDF2T(io->R, count, treble, t->state + 6);
    common_ScaleFloats(io->L, count, t->head.outputGain);
    common_ScaleFloats(io->R, count, t->head.outputGain);
    return ORV_OK;
}

uint32_t basstreble_GetVersion(int32_t i) {
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}
