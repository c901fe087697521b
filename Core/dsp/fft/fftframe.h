// fftframe: windowed overlap-add framing on top of orv_fft.
//
// Analysis keeps the last L input samples, weights them with the analysis window, folds them
// to N samples (time aliasing when L > N) and returns their forward FFT (half-complex, scaled
// by 1/N). Synthesis runs the inverse FFT of a spectrum, weights the result, repeated over L
// samples, with the synthesis window and overlap-adds it into an output ring from which each
// call emits H samples. Output = overlap-added stream delayed by L - H samples.
//
// Sizes: H <= N <= L, 32 <= N <= 4096, L a multiple of N, N a multiple of H, N a size with a
// registered FFT plan (kind 1); the voice engine uses L = N = 2H with N = 256, 320 or 512.
// The sizes given at create are the most init may ask for.
//
// Memory: everything lives in the caller's block of fftframe_GetMemSize(cfg) bytes; create
// lays the object out and zero-fills it, nothing allocates. The windows are not copied and
// must outlive the object. Hops, spectra and the object's buffers must not overlap.
// The object is not locked; it shares the FFT plan of its size (mixed sizes are not
// re-entrant).
#ifndef ORV_FFTFRAME_H
#define ORV_FFTFRAME_H

#include <cstdint>

#include "dsp/common/orv_types.h"
#include "dsp/fft/fft.h"

enum : uint32_t {
    FFTFRAME_ANALYSIS = 1u,  // flags bit 0
    FFTFRAME_SYNTHESIS = 2u  // flags bit 1
};

struct fftframe_CreateConfig {
    int32_t L;       // window length
    int32_t N;       // FFT size
    uint32_t flags;  // FFTFRAME_ANALYSIS | FFTFRAME_SYNTHESIS
};

struct fftframe_Config {
    int32_t L;
    int32_t N;
    int32_t H;                     // hop
    const float* analysisWindow;   // L floats
    const float* synthesisWindow;  // L floats
};

struct fftframe_Rings {
    float* inBase;   // input ring, L floats (analysis)
    float* inStart;  // oldest input sample
    float* inWrite;  // where the next hop is written
    float* outBase;  // output ring, L floats (synthesis)
    float* outPos;   // next output hop
    float* work;     // N floats, the inverse FFT output
};

struct fftframe_State {
    uint32_t flags;
    int32_t L;  // 0 until a successful init
    int32_t N;
    int32_t H;
    const float* analysisWindow;
    const float* synthesisWindow;
    fftframe_Rings* rings;
    fft_Plan* handle;  // the handle memory; after init the handle made there
};

// Bytes of block a create with cfg needs, alignment slack included; 0 for a null cfg.
int32_t fftframe_GetMemSize(const fftframe_CreateConfig* cfg);

// Lays the object out in block. ORV_OK; ORV_ERR_ALLOC for a null block; ORV_ERR_RANGE for a
// null out or cfg or a negative size. alloc and ctx are not used.
int32_t fftframe_Create(fftframe_State** out, void* block, orv_AllocFn alloc, void* ctx,
                        const fftframe_CreateConfig* cfg);

// Binds sizes and windows, makes the FFT handle and clears the rings. ORV_ERR_RANGE for sizes
// outside the rules above or beyond those given at create, or a missing window;
// ORV_ERR_NO_PLAN when no plan of N is registered. On failure the object is unchanged.
int32_t fftframe_Init(fftframe_State* f, const fftframe_Config* cfg);

// Takes H new samples, writes N floats of spectrum. ORV_ERR_UNSUPPORTED without the analysis
// flag or before a successful init; ORV_ERR_RANGE for null buffers.
int32_t fftframe_Analyze(fftframe_State* f, const float* hop, float* spectrum);

// Takes N floats of spectrum (left unchanged), writes H samples. ORV_ERR_UNSUPPORTED without
// the synthesis flag or before a successful init; ORV_ERR_RANGE for null buffers.
int32_t fftframe_Synthesize(fftframe_State* f, const float* spectrum, float* hop);

// The two steps of analysis and synthesis that touch the rings (initialised object only).
void fftframe_WindowFold(fftframe_State* f, float* buf);
void fftframe_OverlapAdd(fftframe_State* f);

#endif
