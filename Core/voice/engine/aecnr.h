// aecnr: the two-microphone voice engine: echo cancelling, then directional and spectral
// noise-reduction gains in eight bands on a windowed overlap-add frame.
//
// Per call it takes one hop of h samples of microphone 1, microphone 2 and the far end (what
// the loudspeaker plays). The near end (mean of the microphones, or microphone 1 with a level
// mode set) goes through the echo canceller when aecEnable is set; the canceller's output and
// both microphones are analysed with frames of N = 2h points and hop h; per bin a directional
// gain (level and phase differences between the microphones, time-smoothed) and a
// noise-reduction gain (spectral subtraction against a tracked noise estimate, per band, with
// a post stage that smooths heavy suppression across frequency) are computed, the smaller of
// the enabled gains is applied, the zero-frequency and Nyquist bins are cleared and the hop
// is synthesised.
//
// Rates and sizes: 16000 Hz, h = 128 (bins of 62.5 Hz), N = 256; the frame sets for h = 160
// and h = 256 exist as well (aecnr_FrameSet320, aecnr_FrameSet512; the 320-point set needs a
// plan its user registers, and the canceller runs only with h = 128). The hop and frame set
// must match the block size given at create. Delay: h samples. With both gain switches off (the
// defaults) the output is the canceller's output (or the microphone mean) delayed by h with
// bins 0 and h removed.
//
// Memory: everything lives in the caller's block of aecnr_GetMemSize(cfg) bytes (83104 bytes
// are enough for {2048, 128}); create lays it out and zero-fills it; nothing allocates.
// out may be the same buffer as mic1 or mic2. Not locked; it reads the process-wide plan of N
// points.
//
// Set-up order: aecnr_Create; set hop and frameConfig; aecnr_SetupBands; aecnr_AecSetDefaults
// on the canceller; only when that succeeded, aecnr_Init. Until an init succeeds, and after
// one fails, the engine is not ready: aecnr_Process writes zeros and returns ORV_ERR_UNSUPPORTED.
#ifndef ORV_AECNR_H
#define ORV_AECNR_H

#include <cstdint>

#include "dsp/common/orv_types.h"
#include "dsp/fft/fftframe.h"
#include "voice/aec/aecnr_aec.h"
#include "voice/aecnr_config.h"

inline constexpr int32_t AECNR_BANDS = 8;
inline constexpr int32_t AECNR_MAX_BLOCK = 2048;  // largest block size create accepts (N = 4096)

// Per-bin arrays and trackers. Spectra hold N floats in the half-complex layout of the FFT
// (Re at k, -Im at N - k); the other arrays h entries indexed by bin.
struct aecnr_Work {
    float* binDelayScale;    // N / k: turns of phase to samples of delay
    float* mic1Spectrum;     // X1
    float* mic2Spectrum;     // X2
    float* mainSpectrum;     // Y, the canceller's output; gained in place and synthesised
    float* mic1Power;        // P1
    float* mic1PowerAvg;     // A, time-smoothed P1
    float* directionalGain;  // D, instantaneous
    float* smoothedDirGain;  // S, time-smoothed D; 1 after init
    float* mic2Power;        // P2 (level mask on only)
    float* binDelay;         // inter-microphone delay in samples (delay mask on only)
    float levelOffset;       // copies of the record's fields taken at init
    float delayCentre;
    uint32_t noiseInit;            // 1 from init until the first block with enough energy
    float bandLevel[AECNR_BANDS];  // sum of the magnitudes over each band
    float totalLevel;
    float* mainPower;      // Y power; scratch of the post stage and of the far-end check
    float* mainMagnitude;  // M
    float* noiseEstimate;  // Nk
    float* noiseGain;      // G
    float* nearEnd;
    float* echoOut;
};

struct aecnr_State {
    int32_t hop;                    // h, set by the owner; must equal the create block size
    uint32_t applyNoiseGain;        // non-zero: G takes part in the applied gain
    uint32_t applyDirectionalGain;  // non-zero: S takes part in the applied gain
    uint32_t aecEnable;             // non-zero: run the echo canceller
    int32_t levelMode;              // 0: near end = microphone mean; else microphone 1;
                                    // > 0 level mask on, 2 inverted slope
    float levelOffset;              // subtracted from P1 / P2 (taken at init)
    float levelFactor;              // slope of the level mask
    int32_t phaseMode;              // > 0 delay mask on: 2 falling, 3 rising, else a window
    float delayCentre;              // subtracted from each bin's delay (taken at init)
    float phaseFactor;              // window width term or slope of the delay mask
    uint32_t postStageEnable;       // non-zero: smooth G across frequency when it cuts deep
    int32_t bandStart[AECNR_BANDS];
    int32_t bandWidth[AECNR_BANDS];
    float bandFloor[AECNR_BANDS];        // added to every noise-reduction gain of the band
    float gainFloor;                     // gain of a bin the subtraction empties, before the floor
    const fftframe_Config* frameConfig;  // set by the owner
    aecnr_Work* work;
    fftframe_State* mainFrame;  // microphone 1 in, output out
    fftframe_State* echoFrame;  // canceller output in
    fftframe_State* mic2Frame;  // microphone 2 in
    aecnr_AecState* aec;
    int32_t blockSize;  // the size the arrays and frames were laid out for
    uint32_t ready;     // 1 after a successful init
};

// The frame size sets {L, N, H, analysis, synthesis} for h = 160, 128 and 256. Windows are
// built while the library loads (see aecnr_windows.cpp).
extern const fftframe_Config aecnr_FrameSet320;
extern const fftframe_Config aecnr_FrameSet256;
extern const fftframe_Config aecnr_FrameSet512;

// Bytes of block a create with cfg needs, alignment slack included; 0 for a config create
// refuses.
int32_t aecnr_GetMemSize(const aecnr_Config* cfg);

// Lays the engine out in block, creates its frame objects and canceller and writes the
// defaults. ORV_ERR_RANGE for a null out or cfg, a block size outside 1 ... AECNR_MAX_BLOCK or
// a tail length <= 0; ORV_ERR_ALLOC for a null block; otherwise the first failing piece's
// status. *out is null on failure. alloc and ctx are not used.
int32_t aecnr_Create(aecnr_State** out, void* block, orv_AllocFn alloc, void* ctx,
                     const aecnr_Config* cfg);

// Writes the band layout for the record's hop; does nothing for a hop other than the block size.
void aecnr_SetupBands(aecnr_State* s);

// Clears the work area, binds the frame objects to frameConfig and resets the canceller.
// ORV_ERR_RANGE for a hop or frame set that does not match the block size, a missing window or
// bands outside bins 1 ... h-1; otherwise the first failing frame object's status. On any
// failure the engine is not ready.
int32_t aecnr_Init(aecnr_State* s);

// One hop in each buffer. ORV_OK; ORV_ERR_UNSUPPORTED (output zeros) when not ready or the hop
// was changed; ORV_ERR_RANGE (output zeros where there is an output, state untouched) for null
// buffers or a microphone sample that is not finite or beyond +-1e6. Far-end samples that are
// not finite are taken as 0.
int32_t aecnr_Process(aecnr_State* s, const float* mic1, const float* mic2, float* out,
                      const float* farEnd);

// atan2(y, x) / (2 pi) to within 0.0006 turns; 0 for (0, 0).
float aecnr_FastAtan2Turns(float x, float y);

// The stages of aecnr_Process, in its order (the first runs aecnr_ComputeMicSpectra, the
// band gains end with aecnr_PostFilterGains). They work on an initialised engine.
void aecnr_ComputeMicSpectra(aecnr_State* s, aecnr_Work* w);
void aecnr_ComputeDirectionalGain(aecnr_State* s, aecnr_Work* w);
void aecnr_ComputeMagnitudes(aecnr_State* s, aecnr_Work* w);
void aecnr_ComputeBandLevels(aecnr_State* s, aecnr_Work* w);
bool aecnr_IsSpectrumFlat(const float* bandLevel, float total);
void aecnr_UpdateNoiseEstimate(aecnr_State* s, aecnr_Work* w);
void aecnr_ComputeBandGains(aecnr_State* s, aecnr_Work* w);
void aecnr_PostFilterGains(aecnr_State* s, aecnr_Work* w);
void aecnr_SmoothGains(aecnr_State* s, aecnr_Work* w);
void aecnr_ApplyGain(aecnr_State* s, aecnr_Work* w);

#endif
