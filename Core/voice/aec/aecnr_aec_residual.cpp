// Residual echo suppression and comfort noise of the echo canceller.
//
// Each bin's gain H follows a keep decision: the error is kept where it is strong against the
// fast-smoothed far-end power (near-end speech) and removed where it is weak (residual echo),
// faster at a far-end onset. An optional extra attenuation counts how loud and how spread the
// residual is. What the gains remove is filled with random-phase noise at the level of the
// near end's background (a floor that falls quickly and creeps up slowly), built as two
// overlapping halves of unwindowed noise frames, which puts it 3 dB above the floor.
#include <cmath>
#include <cstring>

#include "voice/aec/aecnr_aec.h"

namespace {

constexpr float kNoiseFloorMin = 1e-10f;

// Held to 0 ... 1; a NaN lands on 0 (a gain above 1 would make 1 - H^2 negative below).
inline float Clamp01(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

}  // namespace

void aecnr_AecSuppressResidual(aecnr_AecState* aec, float* E) {
    aecnr_AecWork* w = aec->work;
    const int32_t b = aec->blockSize;
    const int32_t N = aec->fftSize;
    const bool farActive = w->farEnergy > 4.0f * aec->energyMin;
    float* Q = w->farPowerFast;
    float* H = w->suppressionGain;

    for (int32_t k = 1; k < b; ++k) {
        const float xp = w->farPower[k];
        Q[k] = 0.5f * xp + 0.5f * Q[k];
        float v = w->errorPower[k] > 0.25f * Q[k] ? 1.0f : 0.0f;
        if (farActive) v = v * aec->farActiveFactor;
        const float a = xp > 2.0f * w->farPowerAvg[k] ? 0.4f : 0.1f;
        H[k] = Clamp01((1.0f - a) * H[k] + a * v);
    }
    if (aec->extraSuppressionEnable != 0) aecnr_AecComputeSuppressionGains(aec);

    for (int32_t k = 1; k < b; ++k) {
        E[k] = E[k] * H[k];
        E[N - k] = E[N - k] * H[k];
        w->errorPower[k] = E[k] * E[k] + E[N - k] * E[N - k];
    }
    fft_RealInverse(aec->fft, E, E);
    const float invN = 1.0f / static_cast<float>(N);
    for (int32_t i = b; i < N; ++i) E[i] = E[i] * invN;
}

void aecnr_AecComputeSuppressionGains(aecnr_AecState* aec) {
    aecnr_AecWork* w = aec->work;
    const int32_t b = aec->blockSize;
    float T = 0.0f, M = 0.0f;
    for (int32_t k = 1; k < b; ++k) {
        const float e = w->errorPower[k];
        T = T + e;
        if (e > M) M = e;
    }
    // With every power 0 the ratio is undefined and neither ratio test holds; T < 50 still
    // counts the level down.
    const bool haveRatio = M > 0.0f;
    const float ratio = haveRatio ? T / M : 0.0f;
    int32_t c = w->extraLevel;
    if (haveRatio && ratio < 4.0f) {
        if (T > 150.0f) c += 1;
        if (T > 5500.0f) c += 1;
        if (T > 10500.0f) c += 1;
        if (c > 9) c = 9;
    }
    if ((haveRatio && ratio > 6.0f) || T < 50.0f) c = c > 0 ? c - 1 : 0;
    w->extraLevel = c;

    if (c > 1) {
        w->extraHold = 0;
        if (c >= 5) w->extraActive = 1;
    } else {
        w->extraHold = w->extraHold < 100 ? w->extraHold + 1 : 100;
        if (w->extraHold == 100) w->extraActive = 0;
    }

    if (w->extraActive != 0 && c > 1) {
        const float f = c == 2 ? 0.625f : (c <= 5 ? 0.25f : (c <= 8 ? 0.125f : 0.0f));
        for (int32_t k = 1; k < b; ++k) w->suppressionGain[k] = w->suppressionGain[k] * f;
    }
}

void aecnr_AecAddComfortNoise(aecnr_AecState* aec, float* out) {
    aecnr_AecWork* w = aec->work;
    const int32_t b = aec->blockSize;
    const int32_t N = aec->fftSize;
    const float n = static_cast<float>(N);
    float* Y = w->echoEstimate;  // free again once the error is formed

    // Spectrum of the last two near-end blocks, older first.
    std::memcpy(Y, w->nearPrevious, static_cast<size_t>(b) * 4);
    std::memcpy(Y + b, w->nearBlock, static_cast<size_t>(b) * 4);
    std::memcpy(w->nearPrevious, w->nearBlock, static_cast<size_t>(b) * 4);
    fft_RealForward(aec->fft, Y, Y);
    for (int32_t i = 0; i < N; ++i) Y[i] = Y[i] * n;

    float* S = w->nearPowerAvg;
    float* F = w->noiseFloor;
    const float* H = w->suppressionGain;
    const bool track = w->blockCount > 50;
    uint32_t seed = w->seed;
    for (int32_t k = 1; k < b; ++k) {
        S[k] = 0.125f * (Y[k] * Y[k] + Y[N - k] * Y[N - k]) + 0.875f * S[k];
        if (track) {
            if (F[k] > S[k])
                F[k] = ((F[k] - S[k]) * 0.1875f + S[k]) * 1.0002f;
            else
                F[k] = F[k] * 1.0002f;
            // Digital silence takes the floor down to exactly 0, and a floor of 0 can never
            // creep up again (0 * 1.0002 is 0): comfort noise would be gone for good. The floor
            // stays at least a level far below any room noise (about -120 dBFS per bin), from
            // which it creeps up as usual; a NaN is replaced by it too.
            if (!(F[k] >= kNoiseFloorMin)) F[k] = kNoiseFloorMin;
        }
        seed = (seed * 69069u + 1u) & 0x7FFFFFFFu;
        const float phase = static_cast<float>(seed) * 1.5258789e-5f * 3.0517578e-5f * 6.2831855f;
        float p = (1.0f - H[k] * H[k]) * F[k];
        if (F[k] > p + w->errorPower[k]) p = F[k];
        const float amp = std::sqrt(p);
        Y[k] = std::cos(phase) * amp;
        Y[N - k] = -std::sin(phase) * amp;
    }
    w->seed = seed;
    Y[0] = 0.0f;
    Y[b] = 0.0f;
    fft_RealInverse(aec->fft, Y, Y);
    const float invN = 1.0f / n;
    for (int32_t i = 0; i < b; ++i) out[i] = out[i] + (w->noiseTail[i] + Y[i] * invN);
    for (int32_t i = 0; i < b; ++i) w->noiseTail[i] = Y[b + i] * invN;
}
