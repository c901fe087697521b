// orv_wav: RIFF/WAVE reading and writing as planar float.
#include "orv_wav.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
// Marks an fmt chunk whose real format code sits in the subformat GUID; ParseFmt swaps it for that
// code before choosing a format.
constexpr uint16_t kTagExtensible = 0xFFFE;

// The 14 bytes that follow the 16-bit format code in every KSDATAFORMAT_SUBTYPE_* GUID of
// the form {0000xxxx-0000-0010-8000-00AA00389B71}, as stored in the file.
constexpr uint8_t kSubformatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Assembling the value byte by byte makes the result independent of host byte order and lets p
// have any alignment.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift, because a byte of 0x80 or more shifted left by 24 would
// not fit a signed int.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes only the low 16 bits and silently drops the rest, so wav_Encode range-checks the channel
// count and block align beforehand.
void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
// Low half first gives little-endian order: 0x12345678 is stored as 78 56 34 12.
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFFu);
    Put16(b, v >> 16);
}
// The id needs at least four characters; a terminator is not copied.
void PutId(std::vector<uint8_t>& b, const char* id) {
    b.insert(b.end(), id, id + 4);
}

// The result is false in every case, so a caller can set the message and leave in one return
// statement. A null error just discards the text.
bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

// A chunk id as text, with anything unprintable shown as '?', for error messages.
std::string IdText(const uint8_t* p) {
    std::string s(4, '?');
    for (int i = 0; i < 4; ++i) {
        if (p[i] >= 0x20 && p[i] < 0x7F) s[static_cast<size_t>(i)] = static_cast<char>(p[i]);
    }
    return s;
}

// Carries the checked fmt fields from ParseFmt to wav_Decode. After a successful parse, channels
// and blockAlign are nonzero and blockAlign is a multiple of channels, which the divisions in
// wav_Decode rely on.
struct FmtInfo {
    WavSampleFormat format = WavSampleFormat::Pcm16;
    bool extensible = false;
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t blockAlign = 0;
};

// The caller must have size readable bytes at p. On failure fmt may be partly filled, so its
// contents count only when this returns true.
bool ParseFmt(const uint8_t* p, uint32_t size, FmtInfo* fmt, std::string* error) {
    if (size < 16)
        return Fail(error, "fmt chunk is " + std::to_string(size) + " bytes, less than 16");
    uint32_t tag = Le16(p);
    fmt->channels = Le16(p + 2);
    fmt->sampleRate = Le32(p + 4);
    fmt->blockAlign = Le16(p + 12);
    const uint32_t bits = Le16(p + 14);
    if (tag == kTagExtensible) {
        // 40 bytes are the 16 basic ones, a 2-byte extension length and the 22-byte extension. The
        // size test comes first so that the length at offset 16 is read only when it exists.
        if (size < 40 || Le16(p + 16) < 22) return Fail(error, "extensible fmt chunk is too short");
        const uint32_t validBits = Le16(p + 18);
        // Fewer valid bits than the container holds are accepted, and the samples are then decoded
        // at container width: 20 valid bits in 24 are read as 24-bit samples.
        if (validBits > bits) {
            return Fail(error, "extensible fmt chunk declares " + std::to_string(validBits) +
                                   " valid bits in a " + std::to_string(bits) + "-bit container");
        }
        // The GUID starts at offset 24. Its first two bytes are the format code read below, and
        // the other 14 must match for that code to have its usual meaning.
        if (std::memcmp(p + 26, kSubformatTail, sizeof kSubformatTail) != 0) {
            return Fail(error, "unsupported extensible subformat GUID");
        }
        // From here on, extensible and plain chunks go through the same format selection.
        tag = Le16(p + 24);
        fmt->extensible = true;
    }
    if (tag == kTagPcm && bits == 16) {
        fmt->format = WavSampleFormat::Pcm16;
    } else if (tag == kTagPcm && bits == 24) {
        fmt->format = WavSampleFormat::Pcm24;
    } else if (tag == kTagPcm && bits == 32) {
        fmt->format = WavSampleFormat::Pcm32;
    } else if (tag == kTagFloat && bits == 32) {
        fmt->format = WavSampleFormat::Float32;
    } else if (tag == kTagPcm || tag == kTagFloat) {
        return Fail(error, std::string("unsupported sample format: ") + std::to_string(bits) +
                               "-bit " + (tag == kTagPcm ? "integer" : "float") +
                               " (16, 24, 32-bit integer and 32-bit float are supported)");
    } else {
        // Seven bytes are used at most: "0x", four digits, since the tag came from 16 bits, and
        // the terminator.
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(tag));
        return Fail(error, std::string("unsupported format tag ") + hex);
    }
    if (fmt->channels == 0) return Fail(error, "fmt chunk declares zero channels");
    if (fmt->sampleRate == 0) return Fail(error, "fmt chunk declares a sample rate of 0 Hz");
    if (fmt->sampleRate > kWavMaxSampleRate) {
        return Fail(error, "fmt chunk declares a sample rate of " +
                               std::to_string(fmt->sampleRate) + " Hz, above the " +
                               std::to_string(kWavMaxSampleRate) + " Hz this reader takes");
    }
    // Six channels of 24 bits need 6 * 3 = 18. With at least one channel and at least 16 bits by
    // now, a match also proves that blockAlign is not zero.
    if (fmt->blockAlign != fmt->channels * (bits / 8)) {
        return Fail(error, "block align " + std::to_string(fmt->blockAlign) + " does not match " +
                               std::to_string(fmt->channels) + " channels of " +
                               std::to_string(bits) + " bits");
    }
    return true;
}

// Reads 2, 3 or 4 bytes at p, depending on the format. Integers are divided by 2^(bits-1), so the
// most negative value becomes exactly -1.
float DecodeSample(const uint8_t* p, WavSampleFormat format) {
    switch (format) {
        case WavSampleFormat::Pcm16:
            return static_cast<float>(static_cast<int16_t>(Le16(p))) * (1.0f / 32768.0f);
        case WavSampleFormat::Pcm24: {
            uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                         (static_cast<uint32_t>(p[2]) << 16);
            // Sign-extend the 24-bit value without shifting into the sign bit.
            const int32_t s =
                static_cast<int32_t>(u & 0x7FFFFFu) - static_cast<int32_t>(u & 0x800000u);
            // Bytes FF FF FF give 0x7FFFFF - 0x800000 = -1. Any 24-bit integer fits a float
            // exactly, so nothing is rounded here.
            return static_cast<float>(s) * (1.0f / 8388608.0f);
        }
        case WavSampleFormat::Pcm32: {
            const uint32_t u = Le32(p);
            // The upper half of the unsigned range stands for negatives: 0xFFFFFFFF - 2^32 = -1.
            // The 64-bit type holds both operands without overflow.
            const int64_t s = u >= 0x80000000u ? static_cast<int64_t>(u) - 0x100000000LL
                                               : static_cast<int64_t>(u);
            // Dividing in double leaves a single rounding, in the cast to float. A float cannot
            // hold all 32 bits, so 0x7FFFFFFF comes out as exactly 1.0.
            return static_cast<float>(static_cast<double>(s) / 2147483648.0);
        }
        case WavSampleFormat::Float32: {
            // Float bits are taken over without a range check, so NaN, infinities and values
            // beyond -1..1 reach the caller.
            const uint32_t u = Le32(p);
            float f;
            std::memcpy(&f, &u, sizeof f);
            return f;
        }
    }
    return 0.0f;
}

// Full scale maps to 2^(bits-1), clamped to the integer range; NaN becomes silence.
int32_t Quantize(float v, uint32_t bits) {
    const double scale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    // NaN has to go before the limits below: it compares false with both and would reach llround,
    // whose result for it is unspecified.
    double x = std::isnan(v) ? 0.0 : static_cast<double>(v) * scale;
    if (x < -scale) x = -scale;
    // The positive limit is one step short of full scale: at 16 bits, 1.0 scales to 32768 and is
    // stored as 32767, while -1.0 keeps -32768. Double holds the 32-bit limit 2147483647 exactly;
    // float could not.
    if (x > scale - 1.0) x = scale - 1.0;
    return static_cast<int32_t>(std::llround(x));
}

// Appends one sample and counts what an integer format cannot keep. stats must not be null;
// wav_Encode passes its own local counter.
void EncodeSample(std::vector<uint8_t>& b, float v, WavSampleFormat format, WavWriteStats* stats) {
    if (format != WavSampleFormat::Float32) {
        if (std::isnan(v)) {
            ++stats->nanSilenced;
        } else if (v > 1.0f || v < -1.0f) {
            ++stats->clipped;
        }
    }
    switch (format) {
        case WavSampleFormat::Pcm16:
            Put16(b, static_cast<uint32_t>(Quantize(v, 16)) & 0xFFFFu);
            break;
        case WavSampleFormat::Pcm24: {
            // The cast wraps negatives to two's complement, so -1 is written as FF FF FF. The
            // dropped top byte is mere sign extension, because Quantize stays within 24 bits.
            const uint32_t u = static_cast<uint32_t>(Quantize(v, 24));
            b.push_back(static_cast<uint8_t>(u));
            b.push_back(static_cast<uint8_t>(u >> 8));
            b.push_back(static_cast<uint8_t>(u >> 16));
            break;
        }
        case WavSampleFormat::Pcm32:
            Put32(b, static_cast<uint32_t>(Quantize(v, 32)));
            break;
        case WavSampleFormat::Float32: {
            uint32_t u;
            std::memcpy(&u, &v, sizeof u);
            Put32(b, u);
            break;
        }
    }
}

}  // namespace

const char* wav_FormatName(WavSampleFormat format) {
    switch (format) {
        case WavSampleFormat::Pcm16:
            return "16-bit integer";
        case WavSampleFormat::Pcm24:
            return "24-bit integer";
        case WavSampleFormat::Pcm32:
            return "32-bit integer";
        case WavSampleFormat::Float32:
            return "32-bit float";
    }
    return "unknown";
}

// Predicts what a sample reads back as after being written, using the same Quantize as the
// encoder. At 16 bits, 0.3 becomes 9830 / 32768, about 0.299988, and NaN becomes 0.
float wav_StoredValue(float v, WavSampleFormat format) {
    if (format == WavSampleFormat::Float32) return v;
    const uint32_t bits = wav_BitsPerSample(format);
    return static_cast<float>(static_cast<double>(Quantize(v, bits)) /
                              std::ldexp(1.0, static_cast<int>(bits) - 1));
}

// Gives the container width only; 32-bit integer and float share a value, so the format itself
// must tell them apart.
uint32_t wav_BitsPerSample(WavSampleFormat format) {
    switch (format) {
        case WavSampleFormat::Pcm16:
            return 16;
        case WavSampleFormat::Pcm24:
            return 24;
        case WavSampleFormat::Pcm32:
        case WavSampleFormat::Float32:
            return 32;
    }
    return 0;
}

// Walks the chunks once, noting the format and where the samples lie, and converts only after both
// are found. Failures found along the way leave out as an empty WavAudio.
bool wav_Decode(const uint8_t* data, size_t size, WavAudio* out, std::string* error) {
    *out = WavAudio();
    if (data == nullptr || size < 12)
        return Fail(error, "not a WAV file: shorter than a RIFF header");
    if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0) {
        return Fail(error, "not a WAV file: no RIFF/WAVE header");
    }
    // A writer that cannot seek back leaves placeholder sizes: the file then ends the form.
    const uint32_t riffSize = Le32(data + 4);
    const bool streamedRiff = riffSize == 0 || riffSize == 0xFFFFFFFFu;
    // The RIFF size leaves out its own 8-byte header: a stored 36 means a 44-byte file. Adding in
    // 64 bits keeps sizes near 2^32 from wrapping.
    const uint64_t riffEnd = streamedRiff ? size : 8 + static_cast<uint64_t>(riffSize);
    // The chunk walk starts at offset 12, so a smaller end would make its unsigned end - pos wrap.
    // Bytes beyond the form are tolerated and ignored.
    if (riffEnd < 12) return Fail(error, "RIFF size is too small to hold the WAVE form");
    if (riffEnd > size) {
        return Fail(error, "truncated file: the RIFF header promises " + std::to_string(riffEnd) +
                               " bytes, the file has " + std::to_string(size));
    }
    const size_t end = static_cast<size_t>(riffEnd);
    bool streamed = streamedRiff;

    FmtInfo fmt;
    bool haveFmt = false;
    const uint8_t* samples = nullptr;
    size_t sampleBytes = 0;
    size_t pos = 12;
    // pos never passes end, which keeps this subtraction valid. Fewer than 8 leftover bytes cannot
    // hold a chunk header and are ignored.
    while (end - pos >= 8) {
        const uint8_t* head = data + pos;
        const uint32_t chunkSize = Le32(head + 4);
        const bool isData = std::memcmp(head, "data", 4) == 0;
        // A data chunk of unknown length runs to the end of the form; nothing follows it.
        if (isData && samples == nullptr &&
            (chunkSize == 0xFFFFFFFFu || (chunkSize == 0 && streamedRiff))) {
            // A size of 0 gets here only if the RIFF size was a placeholder too; otherwise it is a
            // real, empty data chunk. As the walk stops here, the fmt chunk must already have been
            // seen.
            samples = head + 8;
            sampleBytes = end - pos - 8;
            streamed = true;
            break;
        }
        // Comparing with the space left, rather than adding chunkSize to pos, avoids overflow on a
        // huge claimed size.
        if (chunkSize > end - pos - 8) {
            return Fail(error, "chunk '" + IdText(head) + "' at offset " + std::to_string(pos) +
                                   " claims " + std::to_string(chunkSize) +
                                   " bytes and runs past the end of the file");
        }
        const uint8_t* body = head + 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            // A second fmt chunk is an error, whereas a second data chunk is skipped and the first
            // one used.
            if (haveFmt) return Fail(error, "more than one fmt chunk");
            if (!ParseFmt(body, chunkSize, &fmt, error)) return false;
            haveFmt = true;
        } else if (isData && samples == nullptr) {
            samples = body;
            sampleBytes = chunkSize;
        }
        // Chunks are word aligned: an odd-sized chunk is followed by one pad byte, which a
        // file that ends right after its last chunk may omit.
        const size_t advance = 8 + static_cast<size_t>(chunkSize) + (chunkSize & 1u);
        // The chunk itself was shown to fit, so only a missing pad byte can lead here. Stopping
        // keeps pos from passing end.
        if (advance > end - pos) break;
        pos += advance;
    }
    if (!haveFmt) return Fail(error, "no fmt chunk");
    if (samples == nullptr) return Fail(error, "no data chunk");

    // The sizes above are bounded by the file, so these allocations are too; a partial
    // frame at the end of the data is dropped.
    const size_t frames = sampleBytes / fmt.blockAlign;
    const size_t bytesPerSample = fmt.blockAlign / fmt.channels;
    out->sampleRate = fmt.sampleRate;
    out->format = fmt.format;
    out->extensible = fmt.extensible;
    out->streamed = streamed;
    out->channels.assign(fmt.channels, std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f) {
        const uint8_t* frame = samples + f * fmt.blockAlign;
        for (uint32_t c = 0; c < fmt.channels; ++c) {
            // Frames are interleaved: in 24-bit stereo, channel 1 of frame 2 starts at byte 2 * 6
            // + 3 = 15.
            out->channels[c][f] = DecodeSample(frame + c * bytesPerSample, fmt.format);
        }
    }
    return true;
}

// Makes every check before appending the first byte, so a failure leaves out empty and stats
// untouched.
bool wav_Encode(const WavAudio& audio, std::vector<uint8_t>* out, std::string* error,
                WavWriteStats* stats) {
    out->clear();
    WavWriteStats counted;
    const size_t channels = audio.channels.size();
    if (channels == 0) return Fail(error, "no channels to write");
    if (channels > 0xFFFF) return Fail(error, "more than 65535 channels");
    if (audio.sampleRate == 0) return Fail(error, "sample rate of 0 Hz");
    const size_t frames = audio.channels[0].size();
    for (const auto& ch : audio.channels) {
        // The write loop indexes every channel by the length of the first, so a shorter one would
        // be read past its end.
        if (ch.size() != frames) return Fail(error, "channels of unequal length");
    }
    const uint32_t bits = wav_BitsPerSample(audio.format);
    // The channel limit above keeps this product within 32 bits.
    const uint32_t blockAlign = static_cast<uint32_t>(channels) * (bits / 8);
    // The header holds the frame size in 16 bits and the byte rate in 32.
    if (blockAlign > 0xFFFF)
        return Fail(error, "too many channels for a WAV frame of this sample size");
    if (static_cast<uint64_t>(audio.sampleRate) * blockAlign > 0xFFFFFFFFull) {
        return Fail(error, "sample rate too high for a WAV header");
    }
    const bool isFloat = audio.format == WavSampleFormat::Float32;
    // More than two channels force the extensible header even if the caller did not ask for it.
    const bool extensible = audio.extensible || channels > 2;
    // 18 is the basic 16 bytes plus an empty extension's length field; 40 adds the 22-byte
    // extension to that.
    const uint32_t fmtSize = extensible ? 40 : (isFloat ? 18 : 16);
    const bool fact = isFloat;  // every format but integer PCM carries its frame count
    const uint64_t dataBytes = static_cast<uint64_t>(frames) * blockAlign;
    // The terms are "WAVE", the fmt chunk, the fact chunk, the data header, the samples and their
    // pad byte. For 100 frames of plain 16-bit mono: 4 + 24 + 0 + 8 + 200 + 0 = 236, a 244-byte
    // file.
    const uint64_t riffSize =
        4 + (8 + fmtSize) + (fact ? 12 : 0) + 8 + dataBytes + (dataBytes & 1u);
    // This limit also makes the later 32-bit casts of the frame count and data size lossless.
    if (riffSize > 0xFFFFFFFFull) return Fail(error, "audio too long for a WAV file");

    out->reserve(static_cast<size_t>(riffSize) + 8);
    PutId(*out, "RIFF");
    Put32(*out, static_cast<uint32_t>(riffSize));
    PutId(*out, "WAVE");
    PutId(*out, "fmt ");
    Put32(*out, fmtSize);
    const uint16_t code = isFloat ? kTagFloat : kTagPcm;
    Put16(*out, extensible ? kTagExtensible : code);
    Put16(*out, static_cast<uint32_t>(channels));
    Put32(*out, audio.sampleRate);
    Put32(*out, static_cast<uint32_t>(static_cast<uint64_t>(audio.sampleRate) * blockAlign));
    Put16(*out, blockAlign);
    Put16(*out, bits);
    if (extensible) {
        // The extension is 2 bytes of valid bits, 4 of speaker mask and 16 of GUID.
        Put16(*out, 22);
        Put16(*out, bits);  // valid bits
        // Speaker positions: front centre for mono, front left and right for stereo; wider
        // layouts are left unassigned rather than guessed.
        Put32(*out, channels == 1 ? 0x4u : channels == 2 ? 0x3u : 0u);
        // Code and tail together form the GUID that ParseFmt takes apart again.
        Put16(*out, code);
        out->insert(out->end(), kSubformatTail, kSubformatTail + sizeof kSubformatTail);
    } else if (isFloat) {
        Put16(*out, 0);
    }
    if (fact) {
        PutId(*out, "fact");
        Put32(*out, 4);
        // Counts frames per channel, not samples over all channels.
        Put32(*out, static_cast<uint32_t>(frames));
    }
    PutId(*out, "data");
    // The pad byte is left out here though the RIFF size includes it, so a reader does not take it
    // for a sample.
    Put32(*out, static_cast<uint32_t>(dataBytes));
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels; ++c)
            EncodeSample(*out, audio.channels[c][f], audio.format, &counted);
    }
    // Only 24-bit audio with odd channel and frame counts gets here: 3 mono frames make 9 bytes.
    if (dataBytes & 1u) out->push_back(0);
    if (stats != nullptr) *stats = counted;
    return true;
}

// Reads from the current position to the end and leaves f open for its owner.
bool wav_ReadStream(std::FILE* f, WavAudio* out, std::string* error) {
    *out = WavAudio();
    // Read in pieces without asking for the size first, so the limit holds for pipes and
    // for files beyond what the C library's long offsets can report.
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> piece(size_t(1) << 16);
    for (;;) {
        // Cleared before each read so that the message below cannot report an older error.
        errno = 0;
        const size_t n = std::fread(piece.data(), 1, piece.size(), f);
        // Zero means either end of file or failure; ferror tells them apart after the loop.
        if (n == 0) break;
        // Tested before the append, so the buffer never grows past the limit.
        if (bytes.size() + n > kWavMaxFileBytes) {
            return Fail(error,
                        "file is larger than " + std::to_string(kWavMaxFileBytes >> 20) + " MiB");
        }
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
    if (std::ferror(f) != 0) {
        // The C standard does not require fread to set errno, hence the generic text.
        return Fail(error, std::string("cannot read: ") +
                               (errno != 0 ? std::strerror(errno) : "read error"));
    }
    return wav_Decode(bytes.data(), bytes.size(), out, error);
}

bool wav_ReadFile(const std::string& path, WavAudio* out, std::string* error) {
    *out = WavAudio();
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return Fail(error, "cannot open: " + std::string(std::strerror(errno)));
    const bool ok = wav_ReadStream(f, out, error);
    std::fclose(f);
    return ok;
}

// Encodes everything first, so audio that cannot be encoded writes nothing to f. Once encoding
// succeeds stats is filled, even if the write then fails. f stays open.
bool wav_WriteStream(std::FILE* f, const WavAudio& audio, std::string* error,
                     WavWriteStats* stats) {
    std::vector<uint8_t> bytes;
    if (!wav_Encode(audio, &bytes, error, stats)) return false;
    errno = 0;
    // Flushing here brings out errors that buffering would otherwise hide until a later call.
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0) {
        return Fail(error, std::string("cannot write: ") +
                               (errno != 0 ? std::strerror(errno) : "write error"));
    }
    return true;
}

bool wav_WriteFile(const std::string& path, const WavAudio& audio, std::string* error,
                   WavWriteStats* stats) {
    std::vector<uint8_t> bytes;
    // Must come before the open: mode "wb" empties an existing file, which audio that fails to
    // encode should leave intact.
    if (!wav_Encode(audio, &bytes, error, stats)) return false;
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return Fail(error, "cannot create: " + std::string(std::strerror(errno)));
    errno = 0;
    const bool written =
        std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0;
    // Saved at once because fclose may change errno.
    const int writeErrno = errno;
    // Runs even after a failed write, to release the handle, and can report a failure of its own.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        // Reports the earlier failure: the write's errno if the write failed, otherwise that of
        // the close.
        const int e = !written ? writeErrno : errno;
        return Fail(error,
                    std::string("cannot write: ") + (e != 0 ? std::strerror(e) : "write error"));
    }
    return true;
}
