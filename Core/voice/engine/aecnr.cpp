// aecnr: the voice engine's layout, set-up, per-block order and gain stages.
//
// Deliberate choices beyond the plain recipe, each for robustness of a host-fed stream:
// a silent microphone 2 (P2 = 0) leaves the level mask at 1 and a silent bin pair has a delay
// of 0 turns; every 0 ... 1 clamp sends a NaN to 0, so a bad setting cannot poison the
// smoothed directional gain; far-end samples that are not finite reach the canceller as 0, and
// a microphone block with a non-finite or absurd sample is refused before it touches a ring
// or a tracker.
#include "voice/engine/aecnr.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "dsp/common/orv_alloc.h"
#include "dsp/common/orv_common.h"

namespace {

// The arrays of the work area, in layout order: spectra of N floats, the rest of h.
constexpr int32_t kSpectra = 3;
// LayOut sizes the area and aecnr_Init clears it from these two counts, so whatever BindArrays
// hands out must fit within them. A block of 256 gives 3 * 512 + 14 * 256 = 5120 floats, or 20480
// bytes.
constexpr int32_t kBinArrays = 14;

// Microphone samples beyond this are refused: far above full scale, and squared spectra of
// them would overflow the power trackers.
constexpr float kMaxMicMagnitude = 1.0e6f;

// Addresses when LayOut is given a real block, plain byte offsets when it is given base 0. The
// order of the fields is the order in memory.
struct Layout {
    uintptr_t state, work, arrays, mic2Frame, echoFrame, mainFrame, aec, end;
};

fftframe_CreateConfig FrameCreate(int32_t b, uint32_t flags) {
    return fftframe_CreateConfig{2 * b, 2 * b, flags};
}

// Both aecnr_GetMemSize and aecnr_Create pass through this test before LayOut dereferences the
// configuration.
bool ConfigAccepted(const aecnr_Config* cfg) {
    return cfg != nullptr && cfg->blockSize > 0 && cfg->blockSize <= AECNR_MAX_BLOCK &&
           cfg->tailLength > 0;
}

// Where each piece goes for a block starting at base; end is 0 when a piece reports no size.
Layout LayOut(uintptr_t base, const aecnr_Config& cfg) {
    const int32_t b = cfg.blockSize;
    const fftframe_CreateConfig analysis = FrameCreate(b, FFTFRAME_ANALYSIS);
    const fftframe_CreateConfig both = FrameCreate(b, FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS);
    const uintptr_t arrayBytes =
        sizeof(float) * static_cast<uintptr_t>(kSpectra * 2 * b + kBinArrays * b);
    Layout l{};
    l.state = orv_AlignUp8(base);
    l.work = orv_AlignUp8(l.state + sizeof(aecnr_State));
    l.arrays = orv_AlignUp8(l.work + sizeof(aecnr_Work));
    l.mic2Frame = orv_AlignUp8(l.arrays + arrayBytes);
    l.echoFrame =
        orv_AlignUp8(l.mic2Frame + static_cast<uintptr_t>(fftframe_GetMemSize(&analysis)));
    l.mainFrame =
        orv_AlignUp8(l.echoFrame + static_cast<uintptr_t>(fftframe_GetMemSize(&analysis)));
    l.aec = orv_AlignUp8(l.mainFrame + static_cast<uintptr_t>(fftframe_GetMemSize(&both)));
    const int32_t aecBytes = aecnr_AecGetMemSize(&cfg);
    l.end = aecBytes > 0 ? l.aec + static_cast<uintptr_t>(aecBytes) : 0;
    return l;
}

// Hands out the work area's arrays in their order.
void BindArrays(aecnr_Work* w, float* p, int32_t h) {
    const int32_t N = 2 * h;
    auto take = [&p](int32_t n) {
        float* a = p;
        p += n;
        return a;
    };
    // This must stay the first array handed out: aecnr_Init clears the whole area starting from
    // this pointer.
    w->binDelayScale = take(h);
    w->mic1Spectrum = take(N);
    w->mic2Spectrum = take(N);
    w->mainSpectrum = take(N);
    w->mic1Power = take(h);
    w->mic1PowerAvg = take(h);
    w->directionalGain = take(h);
    w->smoothedDirGain = take(h);
    w->mic2Power = take(h);
    w->binDelay = take(h);
    w->mainPower = take(h);
    w->mainMagnitude = take(h);
    w->noiseEstimate = take(h);
    w->noiseGain = take(h);
    w->nearEnd = take(h);
    w->echoOut = take(h);
}

// 0 ... 1; a NaN becomes 0.
float Clamp01(float v) {
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

// Bands must stay within bins 1 to hop - 1, the range the magnitudes are computed for. Comparing
// start with hop - width avoids overflow in start + width: at hop 256, start 225 with width 31
// just fits. A band of width 0 passes whatever its start.
bool BandsFit(const aecnr_State* s) {
    for (int32_t b = 0; b < AECNR_BANDS; ++b) {
        const int32_t start = s->bandStart[b], width = s->bandWidth[b];
        if (width < 0) return false;
        if (width > 0 && (start < 1 || start > s->hop - width)) return false;
    }
    return true;
}

bool FrameSetMatches(const fftframe_Config* c, int32_t b) {
    return c != nullptr && c->L == 2 * b && c->N == 2 * b && c->H == b &&
           c->analysisWindow != nullptr && c->synthesisWindow != nullptr;
}

// Accepts a null buffer, so aecnr_Process can call it on its error paths before out has been
// checked.
void WriteZeros(float* out, int32_t n) {
    if (out != nullptr && n > 0) std::memset(out, 0, sizeof(float) * static_cast<size_t>(n));
}

bool MicBlockAccepted(const float* x, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        // The negated comparison matters: every comparison with a NaN is false, so a NaN is
        // refused here, while a plain > test would let it through.
        if (!(std::fabs(x[i]) <= kMaxMicMagnitude)) return false;
    }
    return true;
}

}  // namespace

int32_t aecnr_GetMemSize(const aecnr_Config* cfg) {
    if (!ConfigAccepted(cfg)) return 0;
    const Layout l = LayOut(0, *cfg);
    // The 7 extra bytes let the caller pass a block at any address: one that is 1 past a multiple
    // of 8 loses 7 bytes to the first alignment. Totals that do not fit the int32_t result are
    // reported as 0.
    if (l.end == 0 || l.end + 7u > 0x7FFFFFFFu) return 0;
    return static_cast<int32_t>(l.end + 7u);
}

// Everything is placed inside the caller's block, which must hold aecnr_GetMemSize bytes and
// outlive the state; the allocator arguments are ignored. The function sets blockSize but not hop
// or frameConfig, which must be in place before aecnr_SetupBands and aecnr_Init.
int32_t aecnr_Create(aecnr_State** out, void* block, orv_AllocFn, void*, const aecnr_Config* cfg) {
    if (out == nullptr) return ORV_ERR_RANGE;
    *out = nullptr;
    if (block == nullptr) return ORV_ERR_ALLOC;
    if (!ConfigAccepted(cfg) || aecnr_GetMemSize(cfg) == 0) return ORV_ERR_RANGE;
    const int32_t b = cfg->blockSize;
    const Layout l = LayOut(reinterpret_cast<uintptr_t>(block), *cfg);
    // Clears the state, the work record and its arrays in one go, as they lie together before
    // mic2Frame. The later pieces are left to their own create functions.
    std::memset(reinterpret_cast<void*>(l.state), 0, l.mic2Frame - l.state);
    aecnr_State* s = new (reinterpret_cast<void*>(l.state)) aecnr_State{};
    aecnr_Work* w = new (reinterpret_cast<void*>(l.work)) aecnr_Work{};
    BindArrays(w, reinterpret_cast<float*>(l.arrays), b);

    const fftframe_CreateConfig analysis = FrameCreate(b, FFTFRAME_ANALYSIS);
    // Only mainFrame gets the synthesis flag, because aecnr_Process rebuilds the output through
    // that frame alone.
    const fftframe_CreateConfig both = FrameCreate(b, FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS);
    fftframe_State* mic2Frame = nullptr;
    fftframe_State* echoFrame = nullptr;
    fftframe_State* mainFrame = nullptr;
    aecnr_AecState* aec = nullptr;
    int32_t status = ORV_OK;
    orv_KeepFirstStatus(&status, fftframe_Create(&mic2Frame, reinterpret_cast<void*>(l.mic2Frame),
                                                 nullptr, nullptr, &analysis));
    orv_KeepFirstStatus(&status, fftframe_Create(&echoFrame, reinterpret_cast<void*>(l.echoFrame),
                                                 nullptr, nullptr, &analysis));
    orv_KeepFirstStatus(&status, fftframe_Create(&mainFrame, reinterpret_cast<void*>(l.mainFrame),
                                                 nullptr, nullptr, &both));
    orv_KeepFirstStatus(
        &status, aecnr_AecCreate(&aec, reinterpret_cast<void*>(l.aec), nullptr, nullptr, cfg));
    // Leaves before *out is written, so the caller sees null whenever a piece could not be
    // created.
    if (status != ORV_OK) return status;

    s->work = w;
    s->mic2Frame = mic2Frame;
    s->echoFrame = echoFrame;
    s->mainFrame = mainFrame;
    s->aec = aec;
    s->postStageEnable = 1;
    s->gainFloor = 0.04472136f;  // sqrt(0.002)
    s->blockSize = b;
    aecnr_AecSetInitialFields(aec);
    *out = s;
    return ORV_OK;
}

void aecnr_SetupBands(aecnr_State* s) {
    if (s == nullptr || s->hop != s->blockSize) return;
    const int32_t h = s->hop;
    // One eighth of the h - 1 usable bins, rounded. For h = 256 this is 32: seven bands start at
    // 1, 33, up to 193, and the last takes the remaining 31 bins from 225 to 255. For h = 7 the
    // last width comes out as -1, which BandsFit makes aecnr_Init refuse.
    const int32_t w = static_cast<int32_t>(static_cast<float>(h - 1) * 0.125f + 0.5f);
    for (int32_t i = 0; i < AECNR_BANDS - 1; ++i) {
        s->bandStart[i] = 1 + i * w;
        s->bandWidth[i] = w;
        s->bandFloor[i] = 0.2236068f;  // sqrt(0.05)
    }
    s->bandStart[7] = 7 * w + 1;
    s->bandWidth[7] = h - 7 * w - 1;
    s->bandFloor[7] = 0.1f;
}

int32_t aecnr_Init(aecnr_State* s) {
    if (s == nullptr || s->work == nullptr) return ORV_ERR_RANGE;
    // Cleared first and set again only at the end, so that after a failed call aecnr_Process
    // writes zeros instead of running on half-prepared state.
    s->ready = 0;
    const int32_t h = s->hop;
    if (h != s->blockSize || !FrameSetMatches(s->frameConfig, h) || !BandsFit(s)) {
        return ORV_ERR_RANGE;
    }
    aecnr_Work* w = s->work;
    // These two settings are copied here, so a later change to them in the state takes effect only
    // at the next aecnr_Init. The level and phase factors are read from the state on every block.
    w->levelOffset = s->levelOffset;
    w->delayCentre = s->delayCentre;
    std::memset(w->binDelayScale, 0,
                sizeof(float) * static_cast<size_t>(kSpectra * 2 * h + kBinArrays * h));
    std::memset(w->bandLevel, 0, sizeof(w->bandLevel));
    w->totalLevel = 0.0f;
    // The directional gain starts fully open; left at the cleared 0, the output would have to fade
    // in. This has to come after the clearing above.
    for (int32_t k = 0; k < h; ++k) w->smoothedDirGain[k] = 1.0f;
    w->noiseInit = 1;
    for (int32_t k = 1; k < h; ++k) {
        // Turns a phase in turns into a delay in samples: at h = 256, one turn in bin 16 is 512 /
        // 16 = 32 samples. Bin 0 keeps its 0, as it has no such factor.
        w->binDelayScale[k] = static_cast<float>(2 * h) / static_cast<float>(k);
    }
    for (fftframe_State* f : {s->mainFrame, s->echoFrame, s->mic2Frame}) {
        const int32_t status = fftframe_Init(f, s->frameConfig);
        if (status != ORV_OK) return status;
    }
    aecnr_AecReset(s->aec);
    s->ready = 1;
    return ORV_OK;
}

int32_t aecnr_Process(aecnr_State* s, const float* mic1, const float* mic2, float* out,
                      const float* farEnd) {
    if (s == nullptr) return ORV_ERR_RANGE;
    // Never more zeros than either the hop the caller sized its buffer for or the block size.
    const int32_t zeros = s->hop < s->blockSize ? s->hop : s->blockSize;
    // The hop is compared again because it may have been changed since aecnr_Init, and the arrays
    // were laid out for blockSize.
    if (s->ready == 0 || s->hop != s->blockSize) {
        WriteZeros(out, zeros);
        return ORV_ERR_UNSUPPORTED;
    }
    const int32_t h = s->hop;
    if (mic1 == nullptr || mic2 == nullptr || out == nullptr || farEnd == nullptr ||
        !MicBlockAccepted(mic1, h) || !MicBlockAccepted(mic2, h)) {
        WriteZeros(out, zeros);
        return ORV_ERR_RANGE;
    }
    aecnr_Work* w = s->work;
    float* nearEnd = w->nearEnd;
    // With a level mode set, microphone 1 alone is the near-end signal; otherwise it is the mean
    // of both microphones.
    if (s->levelMode != 0) {
        common_CopyFloats(mic1, nearEnd, h);
    } else {
        for (int32_t i = 0; i < h; ++i) nearEnd[i] = (mic1[i] + mic2[i]) * 0.5f;
    }
    if (s->aecEnable != 0) {
        // mainPower is free until the magnitudes stage: it carries the cleaned far end.
        float* far = w->mainPower;
        for (int32_t i = 0; i < h; ++i) far[i] = std::isfinite(farEnd[i]) ? farEnd[i] : 0.0f;
        aecnr_AecProcess(s->aec, far, nearEnd, w->echoOut);
    } else {
        common_CopyFloats(nearEnd, w->echoOut, h);
    }
    // The canceller's output is analysed through echoFrame, although mainFrame later synthesises
    // from that spectrum. mainFrame's own analysis serves microphone 1.
    fftframe_Analyze(s->echoFrame, w->echoOut, w->mainSpectrum);
    fftframe_Analyze(s->mainFrame, mic1, w->mic1Spectrum);
    fftframe_Analyze(s->mic2Frame, mic2, w->mic2Spectrum);

    // The order of the stages is fixed by shared arrays: band levels need the magnitudes, the
    // noise estimate needs the levels, and the band gains need the estimate. The post filter
    // inside the band gains then overwrites mainPower, so no later stage may read it.
    aecnr_ComputeDirectionalGain(s, w);
    aecnr_ComputeMagnitudes(s, w);
    aecnr_ComputeBandLevels(s, w);
    aecnr_UpdateNoiseEstimate(s, w);
    aecnr_ComputeBandGains(s, w);
    aecnr_SmoothGains(s, w);
    aecnr_ApplyGain(s, w);

    fftframe_Synthesize(s->mainFrame, w->mainSpectrum, out);
    return ORV_OK;
}

// Angle of the point (x, y) in turns, from -0.5 to 0.5; note that x comes first, unlike in
// std::atan2. The smaller magnitude is divided by the larger, so the ratio r stays within 0 to 1,
// where r / 8 plus a small parabola follows the arctangent: r = 0.5 gives 0.0734, against an exact
// 0.0738.
float aecnr_FastAtan2Turns(float x, float y) {
    const float ax = std::fabs(x), ay = std::fabs(y);
    // Both zero (a silent bin pair) or not a number: no angle to speak of.
    if (!(ax + ay > 0.0f)) return 0.0f;
    float t;
    if (ax > ay) {
        const float r = ay / ax;
        t = r * 0.125f + 0.04345f * r * (1.0f - r);
    } else {
        const float r = ax / ay;
        t = 0.25f - (r * 0.125f + 0.04345f * r * (1.0f - r));
    }
    // The first-quadrant angle is mirrored for negative x, then negated for negative y: (-1, 1)
    // starts at 0.125 and becomes 0.375, and (-1, -1) gives -0.375.
    if (x < 0.0f) t = 0.5f - t;
    if (y < 0.0f) t = -t;
    return t;
}

void aecnr_ComputeMicSpectra(aecnr_State* s, aecnr_Work* w) {
    const int32_t h = s->hop, N = 2 * h;
    const float* X1 = w->mic1Spectrum;
    const float* X2 = w->mic2Spectrum;
    // Computed in every mode because aecnr_SmoothGains needs it, unlike the second microphone's
    // power and the delays. Entries k and N - k hold the two parts of bin k.
    for (int32_t k = 1; k < h; ++k) w->mic1Power[k] = X1[k] * X1[k] + X1[N - k] * X1[N - k];
    if (s->levelMode > 0) {
        for (int32_t k = 1; k < h; ++k) w->mic2Power[k] = X2[k] * X2[k] + X2[N - k] * X2[N - k];
    }
    if (s->phaseMode > 0) {
        for (int32_t k = 1; k < h; ++k) {
            // x and y are the real and imaginary parts of bin k of microphone 1 times the
            // conjugate of microphone 2, taking entry k as real and N - k as imaginary. Their
            // angle is the phase difference between the microphones.
            const float x = X1[N - k] * X2[N - k] + X1[k] * X2[k];
            const float y = X2[k] * X1[N - k] - X2[N - k] * X1[k];
            w->binDelay[k] = -aecnr_FastAtan2Turns(x, y) * w->binDelayScale[k];
        }
    }
}

void aecnr_ComputeDirectionalGain(aecnr_State* s, aecnr_Work* w) {
    aecnr_ComputeMicSpectra(s, w);
    const int32_t h = s->hop;
    for (int32_t k = 1; k < h; ++k) {
        float gl = 1.0f, gp = 1.0f;
        if (s->levelMode > 0 && w->mic2Power[k] != 0.0f) {
            // With an offset of 1 and a factor of 0.5, a power ratio of 2 gives 0.5. Mode 2 flips
            // the sign before the clamp, so the same bin then gets 0.
            gl = (w->mic1Power[k] / w->mic2Power[k] - w->levelOffset) * s->levelFactor;
            if (s->levelMode == 2) gl = -gl;
            gl = Clamp01(gl);
        }
        if (s->phaseMode > 0) {
            const float d = w->binDelay[k] - w->delayCentre;
            // Used by the symmetric phase mode: the gain is 1 while the excess t is at most 0.5
            // and reaches 0 at t = 1. With a factor of 1, a distance of 0.75 still gives 1, 0.9
            // gives 0.4 and 1 gives 0.
            const float spread = 2.0f * std::fabs(d) - s->phaseFactor;
            const float t = spread > 0.0f ? spread : 0.0f;
            if (s->phaseMode == 2) {
                // Modes 2 and 3 are one-sided ramps: with a positive factor, mode 2 opens only for
                // delays below the centre and mode 3 only for delays above it.
                gp = -s->phaseFactor * d;
            } else if (s->phaseMode == 3) {
                gp = s->phaseFactor * d;
            } else {
                gp = 2.0f * (1.0f - t);
            }
            gp = Clamp01(gp);
        }
        w->directionalGain[k] = gp * gl;
    }
}

void aecnr_ComputeMagnitudes(aecnr_State* s, aecnr_Work* w) {
    const int32_t h = s->hop, N = 2 * h;
    const float* Y = w->mainSpectrum;
    for (int32_t k = 1; k < h; ++k) {
        const float p = Y[k] * Y[k] + Y[N - k] * Y[N - k];
        w->mainPower[k] = p;
        w->mainMagnitude[k] = std::sqrt(p);
    }
}

void aecnr_ComputeBandLevels(aecnr_State* s, aecnr_Work* w) {
    float total = 0.0f;
    for (int32_t b = 0; b < AECNR_BANDS; ++b) {
        float level = 0.0f;
        const int32_t end = s->bandStart[b] + s->bandWidth[b];
        for (int32_t k = s->bandStart[b]; k < end; ++k) level += w->mainMagnitude[k];
        w->bandLevel[b] = level;
        total += level;
    }
    w->totalLevel = total;
}

bool aecnr_IsSpectrumFlat(const float* bandLevel, float total) {
    const float mean = total / 8.0f;
    float spread = 0.0f;
    for (int32_t b = 0; b < AECNR_BANDS; ++b) spread += std::fabs(bandLevel[b] - mean);
    // Flat means that the bands' summed distance from their mean is below 30% of the total. Eight
    // equal bands give 0 and pass; a single active band of 8 gives 14 against 2.4 and fails.
    // Silence fails too, as 0 < 0 is false.
    return spread < 0.3f * total;
}

void aecnr_UpdateNoiseEstimate(aecnr_State* s, aecnr_Work* w) {
    const int32_t h = s->hop;
    const float* M = w->mainMagnitude;
    float* Nk = w->noiseEstimate;
    if (w->noiseInit != 0) {
        // Until the first block with some energy the estimate is simply the magnitude; that
        // block is copied too, and tracking starts with the next.
        if (static_cast<float>(h) * w->totalLevel > 0.04f) w->noiseInit = 0;
        for (int32_t k = 1; k < h; ++k) Nk[k] = M[k];
        return;
    }
    // The smaller factor lets the estimate follow large rises when the spectrum is flat. Otherwise
    // a bin well above its estimate is taken as signal and the estimate holds.
    const float g = aecnr_IsSpectrumFlat(w->bandLevel, w->totalLevel) ? 0.015625f : 0.875f;
    for (int32_t k = 1; k < h; ++k) {
        const float c = 0.09375f * M[k] + 0.90625f * Nk[k];
        // With an estimate of 1 and a magnitude of 2, c is 1.094 and is accepted at g = 0.875,
        // since 0.957 < 1; a magnitude of 4 gives c = 1.281 and is refused, since 1.121 > 1. The
        // last test lets an estimate of 0 move again.
        if ((1.25f * c > Nk[k] && Nk[k] > g * c) || Nk[k] <= 1e-8f) Nk[k] = c;
    }
}

void aecnr_ComputeBandGains(aecnr_State* s, aecnr_Work* w) {
    const float* M = w->mainMagnitude;
    const float* Nk = w->noiseEstimate;
    float* G = w->noiseGain;
    for (int32_t b = 0; b < AECNR_BANDS; ++b) {
        const int32_t start = s->bandStart[b], end = start + s->bandWidth[b];
        float noise = 0.0f;
        for (int32_t k = start; k < end; ++k) noise += Nk[k];
        const float snr = 20.0f * std::log10(w->bandLevel[b] / noise);
        // Over-subtraction falls from 4.75 at -5 dB to 1 at 20 dB; a NaN ratio (an empty band
        // over an empty estimate) takes the light end.
        float f;
        if (snr >= -5.0f && snr <= 20.0f) {
            // At 10 dB this gives 2.5, which the factor for bands 1 to 6 raises to about 3.95. The
            // line meets both constant ends, so f does not jump there.
            f = 4.0f - 3.0f * snr / 20.0f;
        } else if (snr < -5.0f) {
            f = 4.75f;
        } else {
            f = 1.0f;
        }
        if (b >= 1 && b <= 6) {
            f *= 1.578125f;
        } else if (b == 7) {
            f *= 1.21875f;
        }
        const float floor = s->bandFloor[b];
        for (int32_t k = start; k < end; ++k) {
            const float r = M[k] - f * Nk[k];
            // A magnitude of 0 never gets divided, because r is then not positive. The floor can
            // lift the gain above 1; aecnr_ApplyGain caps that by taking the minimum with a
            // directional gain of at most 1.
            G[k] = r > 0.0f ? r / M[k] + floor : s->gainFloor + floor;
        }
    }
    if (s->postStageEnable != 0) aecnr_PostFilterGains(s, w);
}

void aecnr_PostFilterGains(aecnr_State* s, aecnr_Work* w) {
    const int32_t h = s->hop;
    float* G = w->noiseGain;
    float* power = w->mainPower;
    float kept = 0.0f, total = 0.0f;
    for (int32_t k = 1; k < h; ++k) {
        kept += G[k] * G[k] * power[k];
        total += power[k];
    }
    // The share of the block's power that the gains would keep. The less is kept, the wider the
    // smoothing: 0.1 gives n = 8, an average over 17 bins.
    const float rho = kept / total;
    // Silence gives 0/0: no comparison holds and nothing is smoothed.
    if (!(rho < 0.4f)) return;
    int32_t n = static_cast<int32_t>(10.0f - 25.0f * rho + 0.5f);
    // The ring below lives in mainPower's h entries.
    if (n > (h - 1) / 2) n = (h - 1) / 2;
    if (n < 1) return;
    const int32_t W = 2 * n + 1;
    const float inv = 1.0f / static_cast<float>(W);
    // Centred average over W bins, zeros outside 0 ... h-1, every output from the unsmoothed
    // values: ring[j mod W] keeps G[j] until bin j + n has been written.
    float* ring = power;
    for (int32_t k = 0; k < h; ++k) {
        ring[k % W] = G[k];
        float sum = 0.0f;
        for (int32_t j = k - n; j <= k + n; ++j) {
            if (j < 0 || j >= h) continue;
            sum += j <= k ? ring[j % W] : G[j];
        }
        // The divisor stays W even near the edges, where fewer bins contribute, so the gains there
        // are pulled towards 0.
        G[k] = sum * inv;
    }
}

void aecnr_SmoothGains(aecnr_State* s, aecnr_Work* w) {
    const int32_t h = s->hop;
    const float* P1 = w->mic1Power;
    float* A = w->mic1PowerAvg;
    float* S = w->smoothedDirGain;
    for (int32_t k = 1; k < h; ++k) {
        A[k] = 0.9f * A[k] + 0.1f * P1[k];
        // The average already includes this block, so the fast rate needs a power above 2.25 times
        // the previous average. From a gain of 1 towards 0, one block gives 0.6 at the fast rate
        // and 0.9 at the normal one.
        float alpha = P1[k] > 2.0f * A[k] ? 0.4f : 0.1f;
        // Noise-dominated bins barely move the directional gain.
        if (2.0f * w->noiseEstimate[k] > w->mainMagnitude[k]) alpha = 0.01f;
        S[k] = alpha * w->directionalGain[k] + (1.0f - alpha) * S[k];
    }
}

void aecnr_ApplyGain(aecnr_State* s, aecnr_Work* w) {
    const int32_t h = s->hop, N = 2 * h;
    float* Y = w->mainSpectrum;
    // The gain stages work on bins 1 to h - 1 only, so the two end entries are silenced instead of
    // passing unprocessed.
    Y[0] = 0.0f;
    Y[h] = 0.0f;
    for (int32_t k = 1; k < h; ++k) {
        const float gn = s->applyNoiseGain != 0 ? w->noiseGain[k] : 1.0f;
        const float gd = s->applyDirectionalGain != 0 ? w->smoothedDirGain[k] : 1.0f;
        // Taking the smaller gain keeps the two reductions from compounding: 0.3 and 0.5 give 0.3,
        // not 0.15. Scaling both parts of the bin by it leaves the phase unchanged.
        const float g = gn < gd ? gn : gd;
        Y[k] *= g;
        Y[N - k] *= g;
    }
}
