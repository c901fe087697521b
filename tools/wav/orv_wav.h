// orv_wav: reads and writes RIFF/WAVE files as planar 32-bit float.
//
// Formats: PCM integer of 16, 24 and 32 bits and 32-bit IEEE float, in the plain format tags
// (1 and 3) or as WAVE_FORMAT_EXTENSIBLE with the matching subformat; any channel count.
// Integers map to float as s / 2^(bits-1); writing clamps to full scale and rounds to nearest.
//
// A streamed header, as writers to a pipe leave it (RIFF size 0 or 0xFFFFFFFF, data size
// 0xFFFFFFFF, or 0 under a streamed RIFF size), is read to the end of the file.
//
// Reading never trusts the file: every size is checked against the bytes actually present,
// allocations are bounded by the file's size (and the file by kWavMaxFileBytes), and every
// refusal comes back as false with a one-line reason. All byte handling is little-endian by
// hand, so the code does not depend on the host's byte order or struct packing.
#ifndef ORV_WAV_H
#define ORV_WAV_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class WavSampleFormat : uint32_t {
    Pcm16,
    Pcm24,
    Pcm32,
    Float32,
};

struct WavAudio {
    uint32_t sampleRate = 0;
    WavSampleFormat format = WavSampleFormat::Float32;
    // Written as WAVE_FORMAT_EXTENSIBLE; set by the reader when the file used it. The writer
    // also uses it for more than two channels, where the plain header has no channel layout.
    bool extensible = false;
    // Set by the reader when the header's sizes were placeholders and the data was taken
    // to the end of the file.
    bool streamed = false;
    std::vector<std::vector<float>> channels;  // planar: channels[c][frame]

    uint32_t channelCount() const { return static_cast<uint32_t>(channels.size()); }
    size_t frameCount() const { return channels.empty() ? 0 : channels[0].size(); }
};

// Files larger than this are refused before anything is decoded.
constexpr size_t kWavMaxFileBytes = size_t(1) << 30;
// Header rates above this are refused at read: no audio interface runs faster, and a rate
// such as 4294967295 Hz is a damaged header, not audio.
constexpr uint32_t kWavMaxSampleRate = 768000;

// What writing changed: integer samples beyond full scale that were clamped to it, and NaN
// samples written as silence. Float output keeps every value, so both stay 0.
struct WavWriteStats {
    uint64_t clipped = 0;
    uint64_t nanSilenced = 0;
};

const char* wav_FormatName(WavSampleFormat format);
uint32_t wav_BitsPerSample(WavSampleFormat format);
// The sample as a file of the format stores it, read back as float: integers rounded and
// clamped as the writer does, floats unchanged.
float wav_StoredValue(float v, WavSampleFormat format);

// Decodes a whole file image. On failure returns false, leaves *out empty and sets *error.
bool wav_Decode(const uint8_t* data, size_t size, WavAudio* out, std::string* error);
// Encodes audio; false (with *error) for no channels, channels of unequal length, a zero rate,
// a frame wider than 65535 bytes or a data size beyond what RIFF's 32-bit sizes can hold.
// stats, when given, receives what the integer conversion changed.
bool wav_Encode(const WavAudio& audio, std::vector<uint8_t>* out, std::string* error,
                WavWriteStats* stats = nullptr);

// Files, or an already open stream (stdin, stdout) in binary mode. Failures keep the
// system's reason ("No space left on device").
bool wav_ReadFile(const std::string& path, WavAudio* out, std::string* error);
bool wav_ReadStream(std::FILE* f, WavAudio* out, std::string* error);
bool wav_WriteFile(const std::string& path, const WavAudio& audio, std::string* error,
                   WavWriteStats* stats = nullptr);
bool wav_WriteStream(std::FILE* f, const WavAudio& audio, std::string* error,
                     WavWriteStats* stats = nullptr);

#endif
