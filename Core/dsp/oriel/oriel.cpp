// orv_oriel: creation, separation setting and processing of the crosstalk-cancelling widener.
#include "dsp/oriel/oriel.h"

#include <cmath>
#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_pieces.h"

namespace {

constexpr float kDirectWeight = -0.85f;    // times the centre boost
constexpr float kCrossWeight = 1.767767f;  // weight of the filtered difference
constexpr int32_t kPieces = 5;

// Record, work area, the two output filters and the transform's memory, each zero-filled and
// asked for with 8 bytes of slack; every one is requested even after a failure.
const orv_Piece kPieceTable[kPieces] = {
    orv_ZeroedPiece(sizeof(oriel_State), 8u),
    orv_ZeroedPiece(sizeof(oriel_Work), 8u),
    orv_ZeroedPiece(sizeof(oriel_OutputFilter), 8u),
    orv_ZeroedPiece(sizeof(oriel_OutputFilter), 8u),
    orv_ZeroedPiece(FFT_HANDLE_MEM_SIZE, 8u),
};

bool ValidSeparation(float v) {
    return std::isfinite(v) && v >= 0.0f && v <= 1.0f;
}

// A delay written straight into the record is used only within the tails' length, so no
// frame reads outside its buffers.
int32_t ClampDelay(int32_t k) {
    if (k < 0) {
        return 0;
    }
    return k > ORIEL_MAX_DELAY ? ORIEL_MAX_DELAY : k;
}

void InitFilter(oriel_OutputFilter* f) {
    f->cascade.enable = 0;
    f->cascade.maxOrder = ORIEL_FILTER_ORDER;
    f->cascade.sections = 0;
    f->cascade.live = 0;
    f->cascade.drain = 0;
    f->cascade.coefs = nullptr;
    f->cascade.state = f->state;
}

int32_t SetupRate(oriel_State* st, int32_t sampleRate) {
    if (st == nullptr || st->work == nullptr || st->outputFilterL == nullptr ||
        st->outputFilterR == nullptr) {
        return ORV_ERR_RANGE;
    }
    if (!ValidSeparation(st->separation)) {
        return ORV_ERR_RANGE;
    }
    const oriel_RateData* d = oriel_GetRateData(sampleRate);
    if (d == nullptr) {
        return ORV_ERR_UNSUPPORTED;
    }
    st->response = d->response;
    st->rateFactor = d->rateFactor;
    st->delay = oriel_DelayFor(st->separation, st->rateFactor);
    common_SetCascadeCoefs(st->outputFilterL, ORIEL_FILTER_ORDER, d->outputFilter);
    common_SetCascadeCoefs(st->outputFilterR, ORIEL_FILTER_ORDER, d->outputFilter);
    std::memset(st->work, 0, sizeof(*st->work));
    const fft_PlanKey key{ORIEL_FFT_SIZE, 1};
    return fft_Create(&st->transform, st->transformMemory, nullptr, nullptr, &key);
}

void RunOutputFilter(const common_IirCascade* c, float* x) {
    if (c->enable != 0 && c->coefs != nullptr) {
        common_BiquadCascade(x, ORIEL_BLOCK, c->coefs, c->state, c->sections);
    }
}

// Convolves the difference frame in F with h; the result is in F[64 .. 127].
void Convolve(const oriel_State* st, float* F) {
    fft_RealForward(st->transform, F, F);
    oriel_ApplyResponse(st->response, F);
    fft_RealInverse(st->transform, F, F);
}

// The record at its defaults, linked to the other pieces.
oriel_State* Link(void* const* at) {
    oriel_State* st = static_cast<oriel_State*>(at[0]);
    st->enable = 1;
    st->inputGain = 0.9f;
    st->bypassGain = 1.0f;
    st->separation = 0.272f;
    st->centreBoost = 0.625f;
    st->rateFactor = 1.0f;
    st->delay = oriel_DelayFor(st->separation, st->rateFactor);
    st->response = nullptr;
    st->work = static_cast<oriel_Work*>(at[1]);
    oriel_OutputFilter* fl = static_cast<oriel_OutputFilter*>(at[2]);
    oriel_OutputFilter* fr = static_cast<oriel_OutputFilter*>(at[3]);
    InitFilter(fl);
    InitFilter(fr);
    st->outputFilterL = &fl->cascade;
    st->outputFilterR = &fr->cascade;
    st->transform = nullptr;
    st->transformMemory = at[4];
    return st;
}

}  // namespace

uint32_t oriel_GetVersion(int32_t i) {
    static const uint8_t kVersion[4] = {2, 0, 1, 0};
    return (i >= 0 && i < 4) ? kVersion[i] : 0u;
}

uint32_t oriel_GetMemorySize() {
    return orv_PiecesPaddedBlockSize(kPieceTable, kPieces);
}

int32_t oriel_Create(oriel_State** out, void* block, orv_AllocFn alloc, void* ctx) {
    return orv_CreatePieces<kPieces>(out, kPieceTable, block, alloc, ctx, &Link);
}

int32_t oriel_DelayFor(float separation, float rateFactor) {
    if (!ValidSeparation(separation) || !std::isfinite(rateFactor) || rateFactor < 0.0f) {
        return 0;
    }
    const float x = 9.0f * separation + 1.0f;
    const double rounded = std::trunc(static_cast<double>(x) + 0.5);
    const double k = std::trunc(rounded * static_cast<double>(rateFactor));
    return k >= ORIEL_MAX_DELAY ? ORIEL_MAX_DELAY : static_cast<int32_t>(k);
}

int32_t oriel_SetSeparation(oriel_State* st, float separation) {
    if (st == nullptr || !ValidSeparation(separation)) {
        return ORV_ERR_RANGE;
    }
    st->separation = separation;
    st->delay = oriel_DelayFor(separation, st->rateFactor);
    return ORV_OK;
}

int32_t oriel_SetSampleRate48k(oriel_State* st) {
    return SetupRate(st, 48000);
}
int32_t oriel_SetSampleRate44k(oriel_State* st) {
    return SetupRate(st, 44100);
}
int32_t oriel_SetSampleRate32k(oriel_State* st) {
    return SetupRate(st, 32000);
}

int32_t oriel_Process(oriel_State* st, const orv_ChannelSet* io, void* workspace) {
    if (st == nullptr || io == nullptr || io->L == nullptr || io->R == nullptr ||
        workspace == nullptr) {
        return ORV_ERR_RANGE;
    }
    if (st->response == nullptr || st->transform == nullptr || st->work == nullptr ||
        st->outputFilterL == nullptr || st->outputFilterR == nullptr) {
        return ORV_ERR_UNSUPPORTED;
    }
    if (st->enable != 0) {
        common_ScaleFloats(io->L, ORIEL_BLOCK, st->inputGain);
        common_ScaleFloats(io->R, ORIEL_BLOCK, st->inputGain);
        oriel_ProcessCore(st, io, static_cast<float*>(orv_AlignPtr8(workspace)));
        return ORV_OK;
    }

    // The tails keep following the signal so the cross term stays continuous when the stage
    // is enabled again; the difference frames keep their older content.
    const int32_t k = ClampDelay(st->delay);
    oriel_Work* w = st->work;
    common_CopyFloats(io->L + ORIEL_BLOCK - k, w->tailR, k);
    common_CopyFloats(io->R + ORIEL_BLOCK - k, w->tailL, k);
    common_ScaleFloats(w->tailR, k, st->inputGain);
    common_ScaleFloats(w->tailL, k, st->inputGain);
    common_ScaleFloats(io->L, ORIEL_BLOCK, st->bypassGain);
    common_ScaleFloats(io->R, ORIEL_BLOCK, st->bypassGain);
    return ORV_OK;
}

void oriel_ProcessCore(oriel_State* st, const orv_ChannelSet* io, float* F) {
    float* L = io->L;
    float* R = io->R;
    oriel_Work* w = st->work;
    const int32_t k = ClampDelay(st->delay);
    const float direct = kDirectWeight * st->centreBoost;

    // The frames are formed from half-scale channels; the doubling at the end restores the
    // level exactly (both factors are powers of two).
    oriel_HalveInputs(L);
    oriel_HalveInputs(R);

    oriel_BuildFrame(L, R, w->prevL, w->tailL, k, F);
    Convolve(st, F);
    // The right frame needs the left channel as it was before it is overwritten; the first
    // half of F is free after the transform.
    common_CopyFloats(L, F, ORIEL_BLOCK);
    common_ScaleFloats(L, ORIEL_BLOCK, direct);
    common_ScaleFloats(F + ORIEL_BLOCK, ORIEL_BLOCK, kCrossWeight);
    oriel_OverlapAdd(F + ORIEL_BLOCK, L);
    RunOutputFilter(st->outputFilterL, L);

    oriel_BuildFrame(R, F, w->prevR, w->tailR, k, F);
    Convolve(st, F);
    common_ScaleFloats(R, ORIEL_BLOCK, direct);
    common_ScaleFloats(F + ORIEL_BLOCK, ORIEL_BLOCK, kCrossWeight);
    oriel_OverlapAdd(F + ORIEL_BLOCK, R);
    RunOutputFilter(st->outputFilterR, R);

    oriel_DoubleOutputs(L);
    oriel_DoubleOutputs(R);
}

void oriel_BuildFrame(const float* X, const float* Y, float* P, float* Q, int32_t k, float* F) {
    k = ClampDelay(k);
    float* cur = F + ORIEL_BLOCK;
    for (int32_t i = 0; i < k; ++i) {
        cur[i] = X[i] - Q[i];
    }
    for (int32_t i = k; i < ORIEL_BLOCK; ++i) {
        cur[i] = X[i] - Y[i - k];
    }
    // Y may be the first half of F: take its tail before that half is overwritten.
    common_CopyFloats(Y + ORIEL_BLOCK - k, Q, k);
    common_CopyFloats(P, F, ORIEL_BLOCK);
    common_CopyFloats(cur, P, ORIEL_BLOCK);
}

void oriel_ApplyResponse(const float* T, float* F) {
    F[0] *= T[0];
    F[ORIEL_FFT_SIZE / 2] *= T[ORIEL_FFT_SIZE / 2];
    for (int32_t k = 1; k < ORIEL_FFT_SIZE / 2; ++k) {
        const float a = F[k];
        const float b = F[ORIEL_FFT_SIZE - k];
        const float t = T[k];
        const float u = T[ORIEL_FFT_SIZE - k];
        F[k] = t * a - u * b;
        F[ORIEL_FFT_SIZE - k] = t * b + u * a;
    }
}

void oriel_OverlapAdd(const float* F2, float* channel) {
    for (int32_t i = 0; i < ORIEL_BLOCK; ++i) {
        channel[i] += F2[i];
    }
}

void oriel_HalveInputs(float* channel) {
    for (int32_t i = 0; i < ORIEL_BLOCK; ++i) {
        channel[i] *= 0.5f;
    }
}

void oriel_DoubleOutputs(float* channel) {
    for (int32_t i = 0; i < ORIEL_BLOCK; ++i) {
        channel[i] *= 2.0f;
    }
}
