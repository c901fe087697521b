// The echo canceller: memory layout, defaults and reset, the delay line and estimator, and the
// partitioned-block frequency-domain adaptive filter with its step control.
//
// The filter is the overlap-save form of the partitioned-block frequency-domain adaptive
// filter: each block the newest two far-end blocks are transformed, multiplied by the weights
// of P partitions against the spectra of the last P blocks, and the second half of the inverse
// is the echo estimate. The error block, zero-padded in front, gives the gradient; each
// partition's gradient-updated weights are taken back to time, cut to b taps and returned.
// The step is normalised per bin by the smoothed far-end power; a tracked ratio of error to
// far-end energy picks, per bin, a large step (the error looks like echo) or a small one
// (near-end speech: double talk); during start-up one global step serves every bin.
//
// Departures kept on purpose: non-finite input samples count as 0 and finite ones are clamped
// to +-32768; a block whose error energy or output is not finite resets the canceller (its
// state could otherwise never recover); the DC and Nyquist bins take no part in the echo
// estimate, the adaptation or the suppression.
#include "voice/aec/aecnr_aec.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_common.h"
#include "voice/aec/aecnr_aec_internal.h"

namespace {

constexpr float kInputLimit = 32768.0f;
constexpr uint32_t kSeedStart = 3144485642u;  // 0xBB6D0B0A
constexpr float kNoiseFloorStart = 0.001f;

// The non-negative remainder: ring positions stay inside their rings whatever the sign.
inline int32_t Wrap(int32_t i, int32_t n) {
    const int32_t r = i % n;
    return r < 0 ? r + n : r;
}

// A sample the filter can take: non-finite counts as silence, finite values are held to a
// range whose powers cannot overflow a float.
inline float SafeSample(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return x > kInputLimit ? kInputLimit : (x < -kInputLimit ? -kInputLimit : x);
}

// Held to 0 ... 1; a NaN lands on 0.
inline float Clamp01(float x) {
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

inline common_FirstOrderCoefs FirstOrder(const float* c) {
    common_FirstOrderCoefs r;
    std::memcpy(&r, c, sizeof r);
    return r;
}

inline void Scale(float* x, int32_t n, float g) {
    for (int32_t i = 0; i < n; ++i) x[i] = x[i] * g;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Layout

bool aecnr_AecLayout(const aecnr_Config* cfg, uint8_t* base, aecnr_AecLayoutResult* r) {
    if (cfg == nullptr) return false;
    const int64_t b = cfg->blockSize;
    const int64_t tail = cfg->tailLength;
    if (b <= 0 || tail <= 0 || b > AECNR_AEC_MAX_BLOCK) return false;
    const int64_t P = (tail - 1 + b) / b;
    const int64_t N = 2 * b;
    const int64_t D = AECNR_AEC_DELAY_SLOTS;

    int64_t at = 0;
    auto take = [&](int64_t bytes) -> uint8_t* {
        at = (at + 7) & ~int64_t{7};
        const int64_t off = at;
        at += bytes;
        return base == nullptr ? nullptr : base + off;
    };
    auto floats = [&](int64_t n) { return reinterpret_cast<float*>(take(n * 4)); };

    r->state = reinterpret_cast<aecnr_AecState*>(take(sizeof(aecnr_AecState)));
    aecnr_AecWork* w = reinterpret_cast<aecnr_AecWork*>(take(sizeof(aecnr_AecWork)));
    r->work = w;
    aecnr_AecWork p{};  // pointers only; copied into the record when there is a block
    p.farHistory = floats(N);
    p.echoEstimate = floats(N);
    p.nearBlock = floats(b);
    p.error = floats(b);
    p.farSpectra = floats(P * N);
    p.errorSpectrum = floats(N);
    p.weights = floats(P * N);
    p.farPower = floats(b);
    p.farPowerAvg = floats(b);
    p.errorPower = floats(b);
    p.stepPerBin = floats(b);
    p.stepProfile = floats(P);
    p.baseProfile = floats(P);
    p.delayLine = floats(AECNR_AEC_DELAY_LINE);
    p.estFar = floats(D);
    p.estNear = floats(D);
    p.estFarEnv = floats(D);
    p.estNearEnv = floats(D);
    p.estCorr = floats(D);
    p.estVotes = reinterpret_cast<int32_t*>(take(D * 4));
    p.farPowerFast = floats(b);
    p.suppressionGain = floats(b);
    p.nearPrevious = floats(b);
    p.nearPowerAvg = floats(b);
    p.noiseFloor = floats(b);
    p.noiseTail = floats(b);
    r->fftMemory = take(FFT_HANDLE_MEM_SIZE);
    at += 7;  // slack: the caller's block need not start on 8 bytes

    if (at > INT32_MAX) return false;
    r->bytes = static_cast<int32_t>(at);
    r->partitions = static_cast<int32_t>(P);
    r->pointers = p;
    return true;
}

int32_t aecnr_AecGetMemSize(const aecnr_Config* cfg) {
    aecnr_AecLayoutResult r;
    return aecnr_AecLayout(cfg, nullptr, &r) ? r.bytes : 0;
}

int32_t aecnr_AecCreate(aecnr_AecState** out, void* block, orv_AllocFn, void*,
                        const aecnr_Config* cfg) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr) return ORV_ERR_ALLOC;
    aecnr_AecLayoutResult sizing;
    if (!aecnr_AecLayout(cfg, nullptr, &sizing)) return ORV_ERR_RANGE;

    uint8_t* base = orv_AlignPtr8(static_cast<uint8_t*>(block));
    std::memset(base, 0, static_cast<size_t>(sizing.bytes - 7));
    aecnr_AecLayoutResult r;
    aecnr_AecLayout(cfg, base, &r);

    aecnr_AecState* aec = r.state;
    *r.work = r.pointers;
    aec->work = r.work;
    aec->fft = nullptr;
    aec->fftMemory = r.fftMemory;
    aec->sizedBlockSize = cfg->blockSize;
    aec->sizedPartitions = r.partitions;
    aec->ready = 0;
    aecnr_AecSetInitialFields(aec);
    *out = aec;
    return ORV_OK;
}

void aecnr_AecSetInitialFields(aecnr_AecState* aec) {
    if (aec == nullptr) return;
    aec->hpfEnable = 0;
    aec->residualEnable = 1;
    aec->delayEstimateEnable = 0;
    aec->comfortNoiseEnable = 1;
    aec->extraSuppressionEnable = 0;
    aec->constrainCurrentOnly = 0;
    aec->farActiveFactor = 1.0f;
    aec->preEmphasis = aecnr_kAecPreEmphasis;
    aec->deEmphasis = aecnr_kAecDeEmphasis;
}

int32_t aecnr_AecSetDefaults(aecnr_AecState* aec) {
    if (aec == nullptr || aec->work == nullptr) return ORV_ERR_RANGE;
    // The settings below are these sizes; memory laid out for others cannot run them.
    if (aec->sizedBlockSize != AECNR_AEC_BLOCK || aec->sizedPartitions != AECNR_AEC_PARTITIONS)
        return ORV_ERR_RANGE;
    fft_Plan* handle = nullptr;
    const fft_PlanKey key{AECNR_AEC_FFT, 1};
    const int32_t status = fft_Create(&handle, aec->fftMemory, nullptr, nullptr, &key);
    if (status != ORV_OK) return status;

    aec->fft = handle;
    aec->blockSize = AECNR_AEC_BLOCK;
    aec->fftSize = AECNR_AEC_FFT;
    aec->partitions = AECNR_AEC_PARTITIONS;
    aec->tailLength = AECNR_AEC_TAIL;
    aec->delayLineLength = AECNR_AEC_DELAY_LINE;
    aec->highPass = aecnr_kAecHighPass;
    aec->bandPass = aecnr_kAecBandPass;
    aec->stepMax = 0.25f;
    aec->energyMin = 0.0128f;
    aec->powerSmoothing = 0.016f;
    aecnr_AecReset(aec);
    aec->ready = 1;
    return ORV_OK;
}

void aecnr_AecReset(aecnr_AecState* aec) {
    if (aec == nullptr || aec->work == nullptr) return;
    aecnr_AecWork* w = aec->work;
    const int32_t b = aec->sizedBlockSize;
    const int32_t N = 2 * b;
    const int32_t P = aec->sizedPartitions;
    const int32_t D = AECNR_AEC_DELAY_SLOTS;
    auto zero = [](void* p, int32_t n) { std::memset(p, 0, static_cast<size_t>(n) * 4); };

    w->blockCount = 0;
    w->partIndex = 0;
    zero(w->farHistory, N);
    zero(w->echoEstimate, N);
    zero(w->nearBlock, b);
    zero(w->error, b);
    zero(w->farSpectra, P * N);
    zero(w->errorSpectrum, N);
    zero(w->weights, P * N);
    zero(w->farPower, b);
    zero(w->farPowerAvg, b);
    zero(w->errorPower, b);
    zero(w->stepPerBin, b);
    w->farEnergy = 0.0f;
    w->errorEnergy = 0.0f;
    w->leakRatio = 0.5f;
    w->startupState = 1;
    w->stepSum = 0.0f;
    zero(w->hpNearState, 4);
    zero(w->hpFarState, 4);
    w->preFarState = 0.0f;
    w->preNearState = 0.0f;
    w->deEmphasisState = 0.0f;
    zero(w->delayLine, AECNR_AEC_DELAY_LINE);
    w->delayWrite = 0;
    w->delayOffset = 0;
    zero(w->estFar, D);
    zero(w->estNear, D);
    zero(w->estFarEnv, D);
    zero(w->estNearEnv, D);
    zero(w->estCorr, D);
    zero(w->estVotes, D);
    w->estPos = 0;
    w->estVotedLag = 0;
    zero(w->bpFarState, 4);
    zero(w->bpNearState, 4);
    zero(w->farPowerFast, b);
    zero(w->suppressionGain, b);
    w->extraLevel = 0;
    w->extraHold = 0;
    w->extraActive = 1;
    zero(w->nearPrevious, b);
    zero(w->nearPowerAvg, b);
    for (int32_t k = 0; k < b; ++k) w->noiseFloor[k] = kNoiseFloorStart;
    zero(w->noiseTail, b);
    w->seed = kSeedStart;
    aecnr_AecSetStepProfile(aec);
}

// ---------------------------------------------------------------------------------------------
// Block processing

namespace {

// Whether the record can run a block: set-defaults succeeded and nothing since changed the
// sizes or the filter sets to ones the memory or the filters cannot take.
bool Runnable(const aecnr_AecState* aec) {
    if (aec->ready == 0 || aec->fft == nullptr || aec->work == nullptr) return false;
    const int32_t b = aec->sizedBlockSize;
    if (aec->blockSize != b || aec->fftSize != 2 * b || aec->partitions != aec->sizedPartitions ||
        aec->delayLineLength != AECNR_AEC_DELAY_LINE)
        return false;
    if (aec->preEmphasis == nullptr || aec->deEmphasis == nullptr) return false;
    if (aec->hpfEnable != 0 && aec->highPass == nullptr) return false;
    if (aec->delayEstimateEnable != 0 && aec->bandPass == nullptr) return false;
    // Written so that a NaN fails every test.
    if (!(aec->stepMax >= 0.0f && std::isfinite(aec->stepMax))) return false;
    if (!(aec->energyMin > 0.0f && std::isfinite(aec->energyMin))) return false;
    if (!(aec->powerSmoothing >= 0.0f && aec->powerSmoothing <= 1.0f)) return false;
    if (!std::isfinite(aec->farActiveFactor)) return false;
    return true;
}

}  // namespace

int32_t aecnr_AecProcess(aecnr_AecState* aec, const float* farEnd, const float* nearEnd,
                         float* out) {
    if (aec == nullptr) return ORV_ERR_RANGE;
    const int32_t b = aec->sizedBlockSize;
    if (out == nullptr) return ORV_ERR_RANGE;
    if (farEnd == nullptr || nearEnd == nullptr) {
        std::memset(out, 0, static_cast<size_t>(b) * 4);
        return ORV_ERR_RANGE;
    }
    if (!Runnable(aec)) {
        std::memset(out, 0, static_cast<size_t>(b) * 4);
        return ORV_ERR_UNSUPPORTED;
    }
    aecnr_AecWork* w = aec->work;
    const int32_t len = aec->delayLineLength;

    if (aec->delayEstimateEnable != 0) aecnr_AecEstimateDelay(aec, nearEnd, farEnd);

    float* farNew = w->farHistory + b;
    std::memcpy(w->farHistory, farNew, static_cast<size_t>(b) * 4);
    for (int32_t i = 0; i < b; ++i) {
        w->delayLine[w->delayWrite] = SafeSample(farEnd[i]);
        farNew[i] = w->delayLine[Wrap(w->delayWrite - w->delayOffset, len)];
        w->delayWrite = Wrap(w->delayWrite + 1, len);
    }
    for (int32_t i = 0; i < b; ++i) w->nearBlock[i] = SafeSample(nearEnd[i]);

    if (aec->hpfEnable != 0) {
        common_BiquadCascade(w->nearBlock, b, aec->highPass, w->hpNearState, 2);
        common_BiquadCascade(farNew, b, aec->highPass, w->hpFarState, 2);
    }
    const common_FirstOrderCoefs pre = FirstOrder(aec->preEmphasis);
    common_FirstOrderDF2T(farNew, b, &pre, &w->preFarState);
    common_FirstOrderDF2T(w->nearBlock, b, &pre, &w->preNearState);

    aecnr_AecEstimateEcho(aec);
    aecnr_AecUpdatePowers(aec);
    aecnr_AecAdaptWeights(aec);

    if (aec->residualEnable != 0) {
        aecnr_AecSuppressResidual(aec, w->errorSpectrum);
        std::memcpy(out, w->errorSpectrum + b, static_cast<size_t>(b) * 4);
        if (aec->comfortNoiseEnable != 0) aecnr_AecAddComfortNoise(aec, out);
    } else {
        std::memcpy(out, w->error, static_cast<size_t>(b) * 4);
    }
    const common_FirstOrderCoefs de = FirstOrder(aec->deEmphasis);
    common_FirstOrderDF2T(out, b, &de, &w->deEmphasisState);

    // Clamped inputs keep every power finite; should anything still overflow, the filter is
    // started again rather than left carrying infinities for the life of the process.
    bool finite = std::isfinite(w->errorEnergy);
    for (int32_t i = 0; i < b && finite; ++i) finite = std::isfinite(out[i]);
    if (!finite) {
        aecnr_AecReset(aec);
        std::memset(out, 0, static_cast<size_t>(b) * 4);
        return ORV_OK;
    }

    // The count only feeds an even/odd cadence and a "more than 50" test: at the end of its
    // range (after about 200 days of blocks) it goes on from 52, keeping both, rather than
    // overflowing.
    w->blockCount = w->blockCount < INT32_MAX ? w->blockCount + 1 : 52;
    w->partIndex = Wrap(w->partIndex + 1, aec->partitions);
    return ORV_OK;
}

void aecnr_AecEstimateEcho(aecnr_AecState* aec) {
    aecnr_AecWork* w = aec->work;
    const int32_t b = aec->blockSize;
    const int32_t N = aec->fftSize;
    const int32_t P = aec->partitions;
    const float n = static_cast<float>(N);
    const float invN = 1.0f / n;

    float* X = w->farSpectra + static_cast<size_t>(w->partIndex) * N;
    fft_RealForward(aec->fft, w->farHistory, X);
    Scale(X, N, n);

    // Echo spectrum: sum over partitions of (far spectrum p blocks old) x (weights of p), in
    // the half-complex layout (Re at k, -Im at N - k).
    float* A = w->echoEstimate;
    std::memset(A, 0, static_cast<size_t>(N) * 4);
    for (int32_t p = 0; p < P; ++p) {
        const float* Xp = w->farSpectra + static_cast<size_t>(Wrap(w->partIndex - p, P)) * N;
        const float* W = w->weights + static_cast<size_t>(p) * N;
        for (int32_t k = 1; k < b; ++k) {
            const float xr = Xp[k], xi = Xp[N - k], wr = W[k], wi = W[N - k];
            A[k] = A[k] + (xr * wr - xi * wi);
            A[N - k] = A[N - k] + (xr * wi + xi * wr);
        }
    }
    fft_RealInverse(aec->fft, A, A);
    Scale(A, N, invN);

    float* E = w->errorSpectrum;
    for (int32_t i = 0; i < b; ++i) {
        w->error[i] = w->nearBlock[i] - A[b + i];
        E[i] = 0.0f;
        E[b + i] = w->error[i];
    }
    fft_RealForward(aec->fft, E, E);
    Scale(E, N, n);
}

void aecnr_AecUpdatePowers(aecnr_AecState* aec) {
    aecnr_AecWork* w = aec->work;
    const int32_t b = aec->blockSize;
    const int32_t N = aec->fftSize;
    const float lambda = aec->powerSmoothing;
    const float* X = w->farSpectra + static_cast<size_t>(w->partIndex) * N;
    const float* E = w->errorSpectrum;

    float ef = 0.0f, ee = 0.0f;
    for (int32_t i = 0; i < b; ++i) {
        const float f = w->farHistory[b + i];
        ef = ef + f * f;
        ee = ee + w->error[i] * w->error[i];
    }
    w->farEnergy = ef;
    w->errorEnergy = ee;

    w->farPower[0] = X[0] * X[0];
    w->errorPower[0] = E[0] * E[0];
    for (int32_t k = 1; k < b; ++k) {
        const float xp = X[k] * X[k] + X[N - k] * X[N - k];
        w->farPower[k] = xp;
        w->errorPower[k] = E[k] * E[k] + E[N - k] * E[N - k];
        w->farPowerAvg[k] = lambda * xp + (1.0f - lambda) * w->farPowerAvg[k];
    }
}

void aecnr_AecComputeStepSize(aecnr_AecState* aec) {
    aecnr_AecWork* w = aec->work;
    const int32_t b = aec->blockSize;
    const float emin = aec->energyMin;
    const float lambda = aec->powerSmoothing;

    if (w->errorEnergy < emin) w->errorEnergy = emin;
    const float ef = w->farEnergy;
    const float ee = w->errorEnergy;
    float mu0;
    if (ef < emin)
        mu0 = 0.0f;
    else if (ef > ee)
        mu0 = aec->stepMax;
    else
        mu0 = aec->stepMax * ef / ee;

    float m = 0.0f;
    const float r = w->leakRatio;
    for (int32_t k = 1; k < b; ++k) {
        if (w->startupState == 1)
            m = mu0;
        else
            m = w->errorPower[k] < r * w->farPower[k] ? 0.25f : 0.025f;
        w->stepPerBin[k] = m / (w->farPowerAvg[k] + 0.01f);
    }

    if (ef > 4.0f * emin && 2.0f * ef > ee)
        w->leakRatio = lambda * (ee / ef) + (1.0f - lambda) * w->leakRatio;

    w->stepSum = w->stepSum + m;
    if (w->stepSum > static_cast<float>(aec->partitions)) w->startupState = 2;

    if (w->stepSum > 0.5f && (w->blockCount % 2) == 0 && aec->delayEstimateEnable == 0)
        aecnr_AecCentreStepProfile(aec);
}

void aecnr_AecAdaptWeights(aecnr_AecState* aec) {
    aecnr_AecComputeStepSize(aec);
    aecnr_AecWork* w = aec->work;
    const int32_t b = aec->blockSize;
    const int32_t N = aec->fftSize;
    const int32_t P = aec->partitions;
    const float n = static_cast<float>(N);
    const float invN = 1.0f / n;
    const float* E = w->errorSpectrum;
    float* scratch = w->echoEstimate;

    for (int32_t p = 0; p < P; ++p) {
        const float* X = w->farSpectra + static_cast<size_t>(Wrap(w->partIndex - p, P)) * N;
        float* W = w->weights + static_cast<size_t>(p) * N;
        const float profile = w->stepProfile[p];
        // W += g conj(X) E
        for (int32_t k = 1; k < b; ++k) {
            const float g = w->stepPerBin[k] * profile;
            const float xr = X[k], xi = X[N - k], er = E[k], ei = E[N - k];
            W[k] = W[k] + g * (xr * er + xi * ei);
            W[N - k] = W[N - k] + g * (xr * ei - xi * er);
        }
        if (aec->constrainCurrentOnly != 0 && p != w->partIndex) continue;
        // Gradient constraint: the partition's impulse response keeps its first b taps.
        fft_RealInverse(aec->fft, W, scratch);
        Scale(scratch, b, invN);
        std::memset(scratch + b, 0, static_cast<size_t>(N - b) * 4);
        fft_RealForward(aec->fft, scratch, W);
        Scale(W, N, n);
    }
}

void aecnr_AecSetStepProfile(aecnr_AecState* aec) {
    aecnr_AecWork* w = aec->work;
    const int32_t P = aec->sizedPartitions;
    const float rho = std::exp(-2.4f / static_cast<float>(P));
    float v = 1.0f, sum = 0.0f;
    for (int32_t k = 0; k < P; ++k) {
        w->baseProfile[k] = v;
        sum = sum + v;
        v = rho * v;
    }
    const float s = 0.8f / sum;
    for (int32_t k = 0; k < P; ++k) {
        w->baseProfile[k] = w->baseProfile[k] * s;
        w->stepProfile[k] = w->baseProfile[k];
    }
}

void aecnr_AecCentreStepProfile(aecnr_AecState* aec) {
    aecnr_AecWork* w = aec->work;
    const int32_t N = aec->fftSize;
    const int32_t P = aec->partitions;
    int32_t pmax = 0;
    float best = 0.0f;
    for (int32_t p = 0; p < P; ++p) {
        const float* W = w->weights + static_cast<size_t>(p) * N;
        float e = 0.0f;
        for (int32_t i = 0; i < N; ++i) e = e + W[i] * W[i];
        if (e > best) {
            best = e;
            pmax = p;
        }
    }
    for (int32_t p = 0; p < P; ++p)
        w->stepProfile[p] = w->baseProfile[p > pmax ? p - pmax : pmax - p];
}

// ---------------------------------------------------------------------------------------------
// Delay estimator

void aecnr_AecEstimateDelay(aecnr_AecState* aec, const float* nearEnd, const float* farEnd) {
    aecnr_AecWork* w = aec->work;
    const int32_t b = aec->blockSize;
    float* far = w->echoEstimate;
    float* near = w->echoEstimate + b;
    for (int32_t i = 0; i < b; ++i) {
        far[i] = SafeSample(farEnd[i]);
        near[i] = SafeSample(nearEnd[i]);
    }
    common_BiquadCascade(far, b, aec->bandPass, w->bpFarState, 2);
    common_BiquadCascade(near, b, aec->bandPass, w->bpNearState, 2);
    for (int32_t i = 0; i < b; i += AECNR_AEC_DELAY_DECIMATION)
        aecnr_AecUpdateDelayEstimate(aec, far[i], near[i]);
}

void aecnr_AecUpdateDelayEstimate(aecnr_AecState* aec, float farSample, float nearSample) {
    aecnr_AecWork* w = aec->work;
    const int32_t D = aec->delayLineLength / AECNR_AEC_DELAY_DECIMATION;

    const int32_t j = w->estPos;
    w->estPos = Wrap(j + 1, D);
    const int32_t prev = Wrap(j - 1, D);
    w->estFar[j] = farSample;
    w->estNear[j] = nearSample;
    w->estFarEnv[j] = 0.05f * std::fabs(farSample) + 0.95f * w->estFarEnv[prev];
    w->estNearEnv[j] = 0.05f * std::fabs(nearSample) + 0.95f * w->estNearEnv[prev];

    // Lag L pairs the oldest far sample with the near sample L decimated steps after it.
    const int32_t o = w->estPos;
    const float farOld = w->estFar[o];
    int32_t best = 0;
    float bestCorr = 0.0f, bestEnv = 0.0f;
    for (int32_t L = 0; L < D; ++L) {
        const int32_t q = Wrap(o + L, D);
        const float c = 0.05f * w->estNear[q] * farOld + 0.95f * w->estCorr[L];
        w->estCorr[L] = c;
        const float e = w->estNearEnv[q];
        const float ac = std::fabs(c);
        // Ratios |corr| / env compared cross-multiplied: no division, and an empty envelope
        // cannot win. Of equal ratios the first stays.
        if (L == 0 || ac * bestEnv > e * bestCorr) {
            best = L;
            bestCorr = ac;
            bestEnv = e;
        }
    }

    const float farEnv = w->estFarEnv[o];
    if (farEnv > 0.01f && bestCorr > 1.5f * farEnv * bestEnv) {
        w->estVotes[best] += 1;
        if (w->estVotes[best] > w->estVotes[w->estVotedLag]) w->estVotedLag = best;
    }
    if (w->estVotes[w->estVotedLag] >= 257)
        for (int32_t L = 0; L < D; ++L) w->estVotes[L] /= 2;

    if (w->estVotes[w->estVotedLag] >= 17) {
        const int32_t lag = w->estVotedLag - 2;
        const int32_t d = (lag > 0 ? lag : 0) * AECNR_AEC_DELAY_DECIMATION;
        const int32_t diff = d - w->delayOffset;
        if (diff >= 17 || diff <= -17) {
            // A new bulk delay: the filter starts over on the re-aligned far end.
            const int32_t N = aec->fftSize;
            const int32_t P = aec->partitions;
            w->startupState = 1;
            w->stepSum = 0.0f;
            std::memcpy(w->stepProfile, w->baseProfile, static_cast<size_t>(P) * 4);
            std::memset(w->weights, 0, static_cast<size_t>(P) * N * 4);
            std::memset(w->farSpectra, 0, static_cast<size_t>(P) * N * 4);
            w->delayOffset = d;
        }
    }
}
