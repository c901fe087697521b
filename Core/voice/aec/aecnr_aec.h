// aecnr_aec: the acoustic echo canceller of the voice engine, with residual echo suppression
// and comfort noise.
//
// What it does: removes from a near-end block (the microphones) the echo of the far-end block
// (what the loudspeaker plays). The far end runs through a 4096-sample delay line whose read
// offset an optional delay estimator sets; both signals are optionally high-passed at 150 Hz
// and pre-emphasised; a partitioned-block frequency-domain adaptive filter (P partitions of b
// taps, transforms of N = 2b points) estimates the echo and subtracts it, adapting with a
// per-bin normalised step under double-talk control and a step profile over the partitions,
// with each partition's impulse response kept to b taps. The error then goes through residual
// echo suppression and comfort noise (or passes unchanged) and is de-emphasised.
//
// Rates and blocks: 16000 Hz, b = 128 samples per call, N = 256, P = 16 (2048-sample tail).
// Create may size the memory for another config, but the settings that set-defaults writes
// are those sizes, and set-defaults refuses memory sized for anything else.
// Delay: none added (the output block is the error of the same block).
// Aliasing: far end, near end and output must be distinct buffers.
// Memory: everything lives in the caller's block of aecnr_AecGetMemSize(cfg) bytes; create
// lays it out and zero-fills it; nothing here ever allocates (the allocator is not used).
// Process is allocation-, lock- and I/O-free. The 256-point FFT plan (kind 1) must be
// registered before set-defaults.
// Readiness: until set-defaults succeeds, process writes zeros and returns ORV_ERR_UNSUPPORTED.
// Non-finite input samples are taken as 0 and finite ones are clamped to +-32768, so one bad
// sample cannot poison the filter or the trackers.
#ifndef AECNR_AEC_H
#define AECNR_AEC_H

#include <cstdint>

#include "dsp/common/orv_types.h"
#include "dsp/fft/fft.h"
#include "voice/aecnr_config.h"

enum : int32_t {
    AECNR_AEC_BLOCK = 128,        // b the defaults run with
    AECNR_AEC_FFT = 256,          // N = 2b
    AECNR_AEC_PARTITIONS = 16,    // P
    AECNR_AEC_TAIL = 2048,        // P * b
    AECNR_AEC_DELAY_LINE = 4096,  // far-end delay line, samples
    AECNR_AEC_DELAY_DECIMATION = 16,
    AECNR_AEC_DELAY_SLOTS = AECNR_AEC_DELAY_LINE / AECNR_AEC_DELAY_DECIMATION,  // D = 256
    AECNR_AEC_MAX_BLOCK = 2048  // largest block create sizes (a transform of 4096)
};

// Coefficient sets (tables file): first-order {b0, b1, c2}; cascades of two sections
// {b0, b1, b2, c3, c4} with the feedback coefficients negated, then one final gain.
extern const float aecnr_kAecPreEmphasis[3];  // y[n] = x[n] - 0.9 x[n-1]
extern const float aecnr_kAecDeEmphasis[3];   // y[n] = x[n] + 0.9 y[n-1]
extern const float aecnr_kAecHighPass[11];    // 4th-order Butterworth high-pass, 150 Hz
extern const float aecnr_kAecBandPass[11];    // 650-850 Hz, for the delay estimator

// The canceller's state. Spectra are N floats in the half-complex layout of the FFT
// (Re at k, -Im at N - k); per-bin arrays have b entries indexed by bin k.
struct aecnr_AecWork {
    int32_t blockCount;    // blocks processed
    int32_t partIndex;     // ring slot of the newest far-end spectrum, 0 ... P-1
    float* farHistory;     // N: the last two far-end blocks after the delay line, older first
    float* echoEstimate;   // N: inverse transform of the echo spectrum; scratch of the
                           //    constraint, the delay estimator and the comfort noise
    float* nearBlock;      // b: near end after high-pass and pre-emphasis
    float* error;          // b: the error block (the second half of the zero-padded frame)
    float* farSpectra;     // P * N: ring of far-end spectra, indexed by partIndex
    float* errorSpectrum;  // N: E, spectrum of the zero-padded error; the output frame
    float* weights;        // P * N: filter spectrum of each partition
    float* farPower;       // b: Xp, power per bin of the newest far-end spectrum
    float* farPowerAvg;    // b: Xs, smoothed Xp
    float* errorPower;     // b: Ep, power per bin of E
    float* stepPerBin;     // b
    float* stepProfile;    // P: per-partition step weights in use
    float* baseProfile;    // P: the profile as set, before centring
    float farEnergy;       // Ef
    float errorEnergy;     // Ee
    float leakRatio;       // r, tracked ratio of error to far-end energy
    int32_t startupState;  // 1 while starting up, 2 after
    float stepSum;         // sum of the per-block steps since the last (re)start
    float hpNearState[4];  // high-pass, two sections each
    float hpFarState[4];
    float preFarState;      // pre-emphasis, far end
    float preNearState;     // pre-emphasis, near end
    float deEmphasisState;  // de-emphasis of the output
    float* delayLine;       // delay-line length: far-end ring
    int32_t delayWrite;     // ring write position
    int32_t delayOffset;    // current far-end delay, samples
    // Delay estimator on D decimated samples.
    float* estFar;      // D
    float* estNear;     // D
    float* estFarEnv;   // D
    float* estNearEnv;  // D
    float* estCorr;     // D: correlation per lag
    int32_t* estVotes;  // D: votes per lag
    int32_t estPos;     // ring position
    int32_t estVotedLag;
    float bpFarState[4];  // band-pass, two sections each
    float bpNearState[4];
    // Residual suppression and comfort noise.
    float* farPowerFast;     // b: Q
    float* suppressionGain;  // b: H, 0 ... 1
    int32_t extraLevel;      // c, 0 ... 9
    int32_t extraHold;       // blocks since c was last above 1, at most 100
    uint32_t extraActive;    // the extra attenuation is armed
    float* nearPrevious;     // b: the previous near block (first half of the near frame)
    float* nearPowerAvg;     // b: S
    float* noiseFloor;       // b: F
    float* noiseTail;        // b: second half of the previous block's noise
    uint32_t seed;           // noise generator
};

// The settings record. The fields up to fft are the canceller's settings; the owner may
// change the switches, stepMax, energyMin, powerSmoothing and farActiveFactor between blocks.
struct aecnr_AecState {
    uint32_t hpfEnable;               // 150 Hz high-pass on near and far end
    uint32_t residualEnable;          // residual echo suppression
    uint32_t delayEstimateEnable;     // run the delay estimator every block
    uint32_t comfortNoiseEnable;      // comfort noise after the suppression
    uint32_t extraSuppressionEnable;  // level-dependent extra suppression
    int32_t blockSize;                // b
    int32_t fftSize;                  // N = 2b
    int32_t partitions;               // P
    int32_t tailLength;               // P * b
    uint32_t constrainCurrentOnly;    // constrain only partition partIndex each block
    int32_t delayLineLength;          // far-end delay line, samples
    const float* preEmphasis;         // first-order set
    const float* deEmphasis;          // first-order set
    const float* highPass;            // two sections and a gain
    const float* bandPass;            // two sections and a gain
    float stepMax;                    // largest global step
    float energyMin;                  // smallest block energy taken as signal
    float powerSmoothing;             // lambda of the far-end power and leak ratio
    float farActiveFactor;            // keep decision factor while the far end is active
    aecnr_AecWork* work;
    fft_Plan* fft;  // the 256-point handle; null until set-defaults made it
    // What create laid the memory out for; set-defaults and process check against it.
    void* fftMemory;  // FFT_HANDLE_MEM_SIZE bytes reserved at create
    int32_t sizedBlockSize;
    int32_t sizedPartitions;
    uint32_t ready;  // set-defaults succeeded
};

// Bytes of block create needs for cfg, alignment slack included; 0 for a null config, a
// size <= 0, a block above AECNR_AEC_MAX_BLOCK or a total beyond 32 bits.
int32_t aecnr_AecGetMemSize(const aecnr_Config* cfg);

// Lays the canceller out in block (aecnr_AecGetMemSize(cfg) bytes, zero-filled here) and
// writes the initial fields. P = ceil(tailLength / blockSize). ORV_OK; ORV_ERR_RANGE for a
// null out; ORV_ERR_ALLOC for a null block (*out null); ORV_ERR_RANGE for a config that
// aecnr_AecGetMemSize refuses. alloc and ctx are not used. Not for the audio thread.
int32_t aecnr_AecCreate(aecnr_AecState** out, void* block, orv_AllocFn alloc, void* ctx,
                        const aecnr_Config* cfg);

// The switches and factors create writes (the engine's create writes them again).
void aecnr_AecSetInitialFields(aecnr_AecState* aec);

// Refuses memory sized for anything but {b 128, P 16} (ORV_ERR_RANGE); makes the 256-point
// handle (ORV_ERR_NO_PLAN without a registered plan); on either failure nothing is changed.
// Otherwise writes the sizes, filter sets and step constants, resets and marks ready.
int32_t aecnr_AecSetDefaults(aecnr_AecState* aec);

// Clears the whole state to its start values. Null does nothing.
void aecnr_AecReset(aecnr_AecState* aec);

// One block of b samples. ORV_OK; ORV_ERR_RANGE for a null record or buffer; before a
// successful set-defaults, or with sizes or filter sets changed to ones the memory cannot
// run, ORV_ERR_UNSUPPORTED. Every refusal writes b zeros to out (when out is given) and
// leaves the state as it was.
int32_t aecnr_AecProcess(aecnr_AecState* aec, const float* farEnd, const float* nearEnd,
                         float* out);

// The stages process runs, for a ready canceller (not checked).
void aecnr_AecEstimateEcho(aecnr_AecState* aec);
void aecnr_AecUpdatePowers(aecnr_AecState* aec);
void aecnr_AecComputeStepSize(aecnr_AecState* aec);
void aecnr_AecAdaptWeights(aecnr_AecState* aec);
void aecnr_AecSetStepProfile(aecnr_AecState* aec);
void aecnr_AecCentreStepProfile(aecnr_AecState* aec);
void aecnr_AecEstimateDelay(aecnr_AecState* aec, const float* nearEnd, const float* farEnd);
void aecnr_AecUpdateDelayEstimate(aecnr_AecState* aec, float farSample, float nearSample);
// Residual suppression and comfort noise.
void aecnr_AecSuppressResidual(aecnr_AecState* aec, float* E);
void aecnr_AecComputeSuppressionGains(aecnr_AecState* aec);
void aecnr_AecAddComfortNoise(aecnr_AecState* aec, float* out);

#endif
