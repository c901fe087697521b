// ORVResampler: converts interleaved 32-bit float audio from one rate to another through the
// platform's audio resampler object (Windows: the resampler DMO; Linux: the platform layer's).
//
// Configure(channels) creates the object once and gives it float types of 1, 2 or 6 channels
// at inRate in and outRate out. Process(in, &inCount, out, &outCount) hands one packet over
// and takes back what the object produces; both counts are in floats, in and out. With equal
// rates the floats are copied (at most outCount of them) and no object is needed. The object
// keeps its own history between packets, so consecutive packets join without a seam.
//
// Each Process with differing rates allocates an input and an output media buffer (the object
// may keep a reference to its input). The media-type functions are found in the system's
// "msdmo.dll" on first use and kept for the life of the library (shared by every instance,
// not locked). Counts above 2^30 floats are refused.
#ifndef ORV_RESAMPLER_H
#define ORV_RESAMPLER_H

#include <cstdint>

#include "voice/capture/orv_audio_os.h"

struct ORVResampler {
    static constexpr uint32_t kBlockHint = 2048;
    static constexpr uint32_t kMaxCount = 1u << 30;  // floats per call

    uint32_t blockHint = 0;  // kBlockHint once configured
    uint32_t inRate = 0;
    uint32_t outRate = 0;
    IMediaObject* dmo = nullptr;  // owned reference, null until created

    ORVResampler() = default;
    ~ORVResampler();
    ORVResampler(const ORVResampler&) = delete;
    ORVResampler& operator=(const ORVResampler&) = delete;

    // Creates the object when there is none and sets its input and output types for channels
    // of 1, 2 or 6. False for any other channel count, a rate of 0, a byte rate beyond 32
    // bits, or when the object or a media type cannot be made or set (the object is then
    // released; a failure to allocate its streaming resources keeps it).
    bool Configure(uint32_t channels);

    // False (counts unchanged) without an object when the rates differ, for null pointers,
    // counts above kMaxCount or when the object refuses a call; nothing in out counts then.
    bool Process(const float* in, uint32_t* inCount, float* out, uint32_t* outCount);

    // Frees a media type with the system's MoDeleteMediaType; E_FAIL when it cannot be found.
    static HRESULT DeleteMediaType(DMO_MEDIA_TYPE* type);

    // Releases the object (after freeing its streaming resources) and frees the record.
    static void Destroy(ORVResampler* r);

private:
    bool SetType(uint32_t channels, uint32_t rate, bool input);
    void DropObject();
};

#endif
