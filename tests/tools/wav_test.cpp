// Tests of the WAV reader and writer: other writers' files, headers and exact round trips.
#include "orv_wav.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks the WAV reader and writer against files from other writers, against each other, and
// against files damaged on purpose. The damage cases start from a small encoded file, overwrite
// header fields at known byte offsets and expect either a refusal with a matching reason or the
// unchanged samples. Encode and Decode wrap the library calls, the Put helpers patch fields, and
// FixRiffSize repairs the outer size when a change alters the length.
struct OracleWav {
    const char* name;
    uint32_t bits;
    bool isFloat;
    uint32_t channels;
    uint32_t rate;
    std::vector<uint8_t> bytes;
    std::vector<double> values;  // interleaved
};

const std::vector<OracleWav>& OracleFiles() {
    // Built on the first call and shared by the tests that use it; the included text supplies the
    // list entries.
    static const std::vector<OracleWav> files = {
#include "oracles/wav_files.inc"
    };
    return files;
}

WavSampleFormat FormatOf(uint32_t bits, bool isFloat) {
    // The bit count matters only for integers, where anything but 16 and 24 is taken as 32.
    if (isFloat) return WavSampleFormat::Float32;
    return bits == 16   ? WavSampleFormat::Pcm16
           : bits == 24 ? WavSampleFormat::Pcm24
                        : WavSampleFormat::Pcm32;
}

std::vector<uint8_t> Encode(const WavAudio& a) {
    std::vector<uint8_t> bytes;
    std::string error;
    // EXPECT is used because the fatal ASSERT form cannot stand in a function that returns a
    // value; after a failure the caller still gets whatever was written.
    EXPECT_TRUE(wav_Encode(a, &bytes, &error)) << error;
    return bytes;
}

bool Decode(const std::vector<uint8_t>& bytes, WavAudio* out, std::string* error) {
    return wav_Decode(bytes.data(), bytes.size(), out, error);
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // WAV fields are little-endian: 18 is written as the bytes 18, 0, 0, 0. The four bytes must
    // already exist in the vector.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(Wav, ReadsFilesWrittenByIndependentWriters) {
    for (const OracleWav& o : OracleFiles()) {
        SCOPED_TRACE(o.name);
        WavAudio a;
        std::string error;
        ASSERT_TRUE(Decode(o.bytes, &a, &error)) << error;
        EXPECT_EQ(a.sampleRate, o.rate);
        EXPECT_EQ(a.format, FormatOf(o.bits, o.isFloat));
        EXPECT_FALSE(a.extensible);
        ASSERT_EQ(a.channelCount(), o.channels);
        ASSERT_EQ(a.frameCount() * o.channels, o.values.size());
        for (size_t i = 0; i < o.values.size(); ++i) {
            // The expected values are interleaved: in a stereo file, index 5 is channel 1, frame
            // 2.
            EXPECT_EQ(a.channels[i % o.channels][i / o.channels], static_cast<float>(o.values[i]))
                << i;
        }
    }
}

TEST(Wav, WritesThePlainHeadersOtherWritersUse) {
    // Formats whose samples survive float exactly come back byte for byte (more than two
    // channels are written extensible, which these writers do not do).
    for (const OracleWav& o : OracleFiles()) {
        // A float has 24 significant bits, so 32-bit integer samples may be rounded on reading and
        // would not come back byte for byte.
        if ((!o.isFloat && o.bits == 32) || o.channels > 2) continue;
        SCOPED_TRACE(o.name);
        WavAudio a;
        ASSERT_TRUE(Decode(o.bytes, &a, nullptr));
        EXPECT_EQ(Encode(a), o.bytes);
    }
}

// Audio whose samples lie on the format's grid, so every round trip is exact.
WavAudio GridAudio(WavSampleFormat format, uint32_t channels, size_t frames) {
    WavAudio a;
    a.sampleRate = 44100;
    a.format = format;
    // The 32-bit grid is 256 integer steps wide, which is 2^-23 and the same as the 24-bit grid,
    // so a float holds each point exactly.
    const double step = format == WavSampleFormat::Pcm16   ? 1.0 / 32768
                        : format == WavSampleFormat::Pcm24 ? 1.0 / 8388608
                        : format == WavSampleFormat::Pcm32 ? 256.0 / 2147483648.0
                                                           : 1e-9;
    for (uint32_t c = 0; c < channels; ++c) {
        std::vector<float> ch(frames);
        for (size_t i = 0; i < frames; ++i) {
            // Spreads the values over -30000 .. 30000 in a fixed order. Frame 0 of channel 1 gives
            // 104729 mod 60001 = 44728, so k is 14728.
            const double k =
                std::fmod(static_cast<double>(i * 7919 + c * 104729), 60001.0) - 30000.0;
            // The largest 16-bit value is 30000 * 1.09 = 32700 steps, still below full scale at
            // 32768. The factor moves values off the grid, and the integer formats are rounded
            // back onto it below.
            ch[i] = static_cast<float>(k * 1.09 * step *
                                       (format == WavSampleFormat::Float32 ? 1e3 : 1.0));
            if (format != WavSampleFormat::Float32)
                ch[i] = static_cast<float>(std::round(ch[i] / step) * step);
        }
        // Negative full scale is on every integer grid, whereas +1.0 would be clamped. Writing it
        // needs at least one frame.
        ch[0] = -1.0f;
        a.channels.push_back(ch);
    }
    return a;
}

TEST(Wav, EveryFormatRoundTripsExactlyPlainAndExtensible) {
    for (WavSampleFormat format : {WavSampleFormat::Pcm16, WavSampleFormat::Pcm24,
                                   WavSampleFormat::Pcm32, WavSampleFormat::Float32}) {
        for (uint32_t channels : {1u, 2u, 3u, 8u}) {
            for (bool extensible : {false, true}) {
                SCOPED_TRACE(std::string(wav_FormatName(format)) + " x" + std::to_string(channels) +
                             (extensible ? " extensible" : ""));
                WavAudio a = GridAudio(format, channels, 101);
                a.extensible = extensible;
                const std::vector<uint8_t> bytes = Encode(a);
                // The format tag is the first field of the fmt body at byte 20: 1 is PCM, 3 is
                // float and 0xFFFE is extensible.
                const uint32_t tag = bytes[20] | (bytes[21] << 8);
                // Plain headers hold no channel layout, so more than two channels are extensible.
                const bool wantExtensible = extensible || channels > 2;
                EXPECT_EQ(tag, wantExtensible                       ? 0xFFFEu
                               : format == WavSampleFormat::Float32 ? 3u
                                                                    : 1u);
                WavAudio b;
                std::string error;
                ASSERT_TRUE(Decode(bytes, &b, &error)) << error;
                EXPECT_EQ(b.format, format);
                EXPECT_EQ(b.extensible, wantExtensible);
                EXPECT_EQ(b.sampleRate, 44100u);
                EXPECT_EQ(b.channels, a.channels);
            }
        }
    }
}

TEST(Wav, IntegerWritingClampsRoundsAndSilencesNaN) {
    const float in[] = {2.0f,
                        1.0f,
                        -1.0f,
                        -3.0f,
                        std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        0.6f / 32768.0f,
                        -0.4f / 32768.0f};
    // Positive overload stops at 32767 and negative overload at -32768. 0.6 of a step rounds up to
    // 1, -0.4 of a step rounds to 0, and NaN becomes silence.
    const float want16[] = {32767.0f / 32768, 32767.0f / 32768, -1.0f, -1.0f, 0.0f,
                            32767.0f / 32768, 1.0f / 32768,     0.0f};
    WavAudio a;
    a.sampleRate = 8000;
    a.format = WavSampleFormat::Pcm16;
    a.channels = {std::vector<float>(std::begin(in), std::end(in))};
    WavAudio b;
    ASSERT_TRUE(Decode(Encode(a), &b, nullptr));
    EXPECT_EQ(b.channels[0], std::vector<float>(std::begin(want16), std::end(want16)));

    a.format = WavSampleFormat::Pcm32;
    ASSERT_TRUE(Decode(Encode(a), &b, nullptr));
    EXPECT_EQ(b.channels[0][0], 1.0f);  // 2^31 - 1 is the nearest float to full scale
    EXPECT_EQ(b.channels[0][3], -1.0f);
    EXPECT_EQ(b.channels[0][4], 0.0f);
}

TEST(Wav, FloatSamplesKeepTheirExactBits) {
    WavAudio a;
    a.sampleRate = 48000;
    a.format = WavSampleFormat::Float32;
    a.channels = {{std::numeric_limits<float>::denorm_min(), -0.0f, 7.5f,
                   std::numeric_limits<float>::infinity()}};
    WavAudio b;
    ASSERT_TRUE(Decode(Encode(a), &b, nullptr));
    ASSERT_EQ(b.frameCount(), 4u);
    // Compares bytes because == takes -0.0 and 0.0 as equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(a.channels[0].data(), b.channels[0].data(), 4 * sizeof(float)), 0);
}

TEST(Wav, EncodingRefusesWhatAWavFileCannotHold) {
    std::vector<uint8_t> bytes;
    std::string error;
    WavAudio a;
    a.sampleRate = 48000;
    EXPECT_FALSE(wav_Encode(a, &bytes, &error));  // no channels
    a.channels = {{0.0f, 0.0f}, {0.0f}};
    EXPECT_FALSE(wav_Encode(a, &bytes, &error));  // unequal lengths
    a.channels = {{0.0f}};
    a.sampleRate = 0;
    EXPECT_FALSE(wav_Encode(a, &bytes, &error));
    // The rate is made valid again so that the frame size is the only thing left to refuse. Block
    // align is a 16-bit field and cannot hold more than 65535.
    a.sampleRate = 48000;
    a.channels.assign(20000, std::vector<float>(1));  // 80000-byte frames
    EXPECT_FALSE(wav_Encode(a, &bytes, &error));
    EXPECT_FALSE(error.empty());
}

// A valid stereo 16-bit file of 4 frames: RIFF 0, fmt at 12 (body 20..35), data at 36, samples at 44.
std::vector<uint8_t> ValidFile() {
    WavAudio a;
    a.sampleRate = 48000;
    a.format = WavSampleFormat::Pcm16;
    a.channels = {{0.1f, 0.2f, 0.3f, 0.4f}, {-0.1f, -0.2f, -0.3f, -0.4f}};
    return Encode(a);
}

void FixRiffSize(std::vector<uint8_t>& b) {
    // The RIFF size leaves out its own 8-byte header: the 60-byte valid file stores 52.
    Put32(b, 4, static_cast<uint32_t>(b.size() - 8));
}

TEST(Wav, MalformedFilesAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason;  // a piece of the message
    };
    // Except for the last one, these cases leave the RIFF size alone or damage it on purpose, so a
    // file that is cut short disagrees with its header and is reported as truncated.
    const Case cases[] = {
        {"empty file", [](auto& b) { b.clear(); }, "shorter than a RIFF header"},
        {"eleven bytes", [](auto& b) { b.resize(11); }, "shorter than a RIFF header"},
        {"big-endian form", [](auto& b) { std::memcpy(b.data(), "RIFX", 4); },
         "no RIFF/WAVE header"},
        {"not WAVE", [](auto& b) { std::memcpy(b.data() + 8, "AVI ", 4); }, "no RIFF/WAVE header"},
        {"header cut inside fmt", [](auto& b) { b.resize(30); }, "truncated"},
        {"data cut short", [](auto& b) { b.resize(b.size() - 3); }, "truncated"},
        {"RIFF size beyond the file", [](auto& b) { Put32(b, 4, 0xFFFFFFF0u); }, "truncated"},
        {"RIFF size too small", [](auto& b) { Put32(b, 4, 2); }, "too small"},
        {"data size past the end", [](auto& b) { Put32(b, 40, 0xFFFFFFF0u); }, "runs past the end"},
        {"fmt size past the end", [](auto& b) { Put32(b, 16, 1000); }, "runs past the end"},
        {"no fmt chunk", [](auto& b) { std::memcpy(b.data() + 12, "junk", 4); }, "no fmt chunk"},
        {"no data chunk", [](auto& b) { std::memcpy(b.data() + 36, "junk", 4); }, "no data chunk"},
        {"zero channels",
         [](auto& b) {
             Put16(b, 22, 0);
             // Block align follows the channel count down to 0, so the two fields agree and the
             // channel count itself must be what is refused.
             Put16(b, 32, 0);
         },
         "zero channels"},
        {"zero rate", [](auto& b) { Put32(b, 24, 0); }, "0 Hz"},
        {"rate of 4294967295 Hz", [](auto& b) { Put32(b, 24, 0xFFFFFFFFu); }, "4294967295 Hz"},
        {"rate just above the highest", [](auto& b) { Put32(b, 24, kWavMaxSampleRate + 1); },
         "above"},
        {"streamed RIFF size over a data size past the end",
         [](auto& b) {
             // This RIFF size is a streaming placeholder, but the data size of 1000 is a real
             // claim and is still checked against the 16 bytes present.
             Put32(b, 4, 0xFFFFFFFFu);
             Put32(b, 40, 1000);
         },
         "runs past the end"},
        {"block align mismatch", [](auto& b) { Put16(b, 32, 3); }, "block align"},
        {"8-bit integer",
         [](auto& b) {
             Put16(b, 34, 8);
             // Two channels of one byte each, so block align is consistent and only the sample
             // format is at fault.
             Put16(b, 32, 2);
         },
         "unsupported sample format"},
        {"64-bit float",
         [](auto& b) {
             Put16(b, 20, 3);
             Put16(b, 34, 64);
             // Two channels of eight bytes each keep block align consistent here too.
             Put16(b, 32, 16);
         },
         "unsupported sample format"},
        {"ADPCM", [](auto& b) { Put16(b, 20, 2); }, "unsupported format tag 0x0002"},
        {"short fmt chunk",
         [](auto& b) {
             // fmt body of 14 bytes followed by the data chunk.
             Put32(b, 16, 14);
             // Removes the bits-per-sample field, the last two bytes of the body, so the data
             // chunk follows the shortened fmt chunk directly. The file is then 58 bytes long and
             // needs a new RIFF size.
             b.erase(b.begin() + 34, b.begin() + 36);
             FixRiffSize(b);
         },
         "less than 16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = ValidFile();
        c.damage(bytes);
        WavAudio a;
        std::string error;
        EXPECT_FALSE(Decode(bytes, &a, &error));
        // Matching part of the message shows that the file was refused for the intended damage and
        // not for some side effect of it.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(a.channelCount(), 0u);
    }
}

TEST(Wav, MalformedExtensibleHeadersAreRefusedWithAReason) {
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason;
    };
    // Stereo 16-bit extensible: fmt body at 20, cbSize 36, valid bits 38, subformat GUID 44..59.
    const Case cases[] = {
        {"cbSize below 22", [](auto& b) { Put16(b, 36, 0); }, "too short"},
        {"fmt body of 18 bytes", [](auto& b) { Put32(b, 16, 18); }, "too short"},
        {"more valid bits than the container", [](auto& b) { Put16(b, 38, 24); }, "valid bits"},
        {"foreign subformat GUID", [](auto& b) { b[50] ^= 1; }, "subformat GUID"},
        {"ADPCM subformat", [](auto& b) { Put16(b, 44, 2); }, "unsupported format tag 0x0002"},
    };
    WavAudio a;
    a.sampleRate = 48000;
    a.format = WavSampleFormat::Pcm16;
    a.extensible = true;
    a.channels = {{0.5f}, {-0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = Encode(a);
        // In the subformat GUID the first two bytes carry the format tag and the rest is fixed.
        // Writing 2 at byte 44 therefore names another format, while flipping a bit at byte 50
        // makes the GUID itself unknown.
        c.damage(bytes);
        WavAudio b;
        std::string error;
        EXPECT_FALSE(Decode(bytes, &b, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(Wav, ToleratesWhatValidFilesDo) {
    WavAudio want;
    ASSERT_TRUE(Decode(ValidFile(), &want, nullptr));
    // The size field says 3 and leaves out the pad byte, so the chunk takes 12 bytes and the next
    // one starts at an even offset.
    const uint8_t oddChunk[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
    };
    const Case cases[] = {
        {"odd-sized chunk with its pad byte before data",
         [&](auto& b) { b.insert(b.begin() + 36, std::begin(oddChunk), std::end(oddChunk)); }},
        {"data before fmt",
         [](auto& b) {
             // The fmt chunk is 24 bytes, 8 of header and 16 of body, and is copied before it is
             // erased from the front.
             std::vector<uint8_t> fmt(b.begin() + 12, b.begin() + 36);
             b.erase(b.begin() + 12, b.begin() + 36);
             b.insert(b.end(), fmt.begin(), fmt.end());
         }},
        {"a partial frame after the last whole one",
         [](auto& b) {
             b.push_back(0x55);
             b.push_back(0x55);
             // 16 bytes of whole frames plus 2 more. A stereo 16-bit frame takes 4 bytes, so the
             // last 2 must be dropped.
             Put32(b, 40, 18);
         }},
        {"a few stray bytes after the last chunk",
         [](auto& b) {
             // Five bytes are too few for an 8-byte chunk header.
             b.insert(b.end(), {1, 2, 3, 4, 5});
         }},
        {"a second data chunk",
         [](auto& b) {
             // A well-formed chunk with two bytes of its own; the samples must still be those of
             // the first data chunk.
             const uint8_t extra[] = {'d', 'a', 't', 'a', 2, 0, 0, 0, 9, 9};
             b.insert(b.end(), std::begin(extra), std::end(extra));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = ValidFile();
        c.change(bytes);
        // Without this the added bytes would lie outside the size that the RIFF header states.
        FixRiffSize(bytes);
        WavAudio got;
        std::string error;
        ASSERT_TRUE(Decode(bytes, &got, &error)) << error;
        EXPECT_EQ(got.channels, want.channels);
    }

    // An odd-sized data chunk that ends the file may lack its pad byte.
    WavAudio mono;
    mono.sampleRate = 8000;
    mono.format = WavSampleFormat::Pcm24;
    mono.channels = {{0.25f}};
    std::vector<uint8_t> bytes = Encode(mono);
    // One 24-bit sample is 3 bytes, so the writer adds a pad byte for a total of 48. Removing it
    // leaves 47 bytes, and the sample is still complete.
    ASSERT_EQ(bytes.size() % 2, 0u);
    bytes.pop_back();
    FixRiffSize(bytes);
    WavAudio got;
    std::string error;
    ASSERT_TRUE(Decode(bytes, &got, &error)) << error;
    EXPECT_EQ(got.channels, mono.channels);
}

// Writers to a pipe cannot seek back to fill in the sizes and leave placeholders.
TEST(Wav, StreamedHeadersAreReadToTheEndOfTheFile) {
    WavAudio want;
    ASSERT_TRUE(Decode(ValidFile(), &want, nullptr));
    EXPECT_FALSE(want.streamed);
    struct Case {
        const char* what;
        uint32_t riffSize;  // 1: leave the true size
        uint32_t dataSize;
    };
    const Case cases[] = {
        {"both sizes 0xFFFFFFFF", 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"both sizes 0", 0, 0},
        {"RIFF size 0, data size 0xFFFFFFFF", 0, 0xFFFFFFFFu},
        {"true RIFF size, data size 0xFFFFFFFF", 1, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = ValidFile();
        bytes.push_back(0x11);  // half a frame at the end is dropped
        // With the true size kept, the header still says 52 although the file has grown by the
        // extra byte, so only the data size marks the file as streamed.
        if (c.riffSize != 1) Put32(bytes, 4, c.riffSize);
        Put32(bytes, 40, c.dataSize);
        WavAudio got;
        std::string error;
        ASSERT_TRUE(Decode(bytes, &got, &error)) << error;
        EXPECT_EQ(got.channels, want.channels);
        EXPECT_TRUE(got.streamed);
    }
    // A data size of 0 under a true RIFF size is an empty data chunk, not a stream.
    std::vector<uint8_t> bytes = ValidFile();
    Put32(bytes, 40, 0);
    // Leaves the data chunk's header as the last 8 bytes of the file, with no body behind it.
    bytes.resize(44);
    FixRiffSize(bytes);
    WavAudio got;
    ASSERT_TRUE(Decode(bytes, &got, nullptr));
    EXPECT_EQ(got.frameCount(), 0u);
    EXPECT_FALSE(got.streamed);
}

TEST(Wav, WritingCountsClampedAndSilencedSamplesAndStoredValuesMatchTheFile) {
    const float in[] = {1.5f,
                        1.0f,
                        -1.0f,
                        -1.0001f,
                        std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::infinity(),
                        0.3f,
                        -0.7f};
    for (WavSampleFormat f : {WavSampleFormat::Pcm16, WavSampleFormat::Pcm24,
                              WavSampleFormat::Pcm32, WavSampleFormat::Float32}) {
        SCOPED_TRACE(wav_FormatName(f));
        WavAudio a;
        a.sampleRate = 8000;
        a.format = f;
        a.channels = {std::vector<float>(std::begin(in), std::end(in))};
        std::vector<uint8_t> bytes;
        WavWriteStats stats;
        ASSERT_TRUE(wav_Encode(a, &bytes, nullptr, &stats));
        // Clamping and silencing belong to integer formats; float samples are stored as they are,
        // so both counts must stay 0.
        const bool isInt = f != WavSampleFormat::Float32;
        EXPECT_EQ(stats.clipped, isInt ? 3u : 0u);  // 1.5, -1.0001 and infinity
        EXPECT_EQ(stats.nanSilenced, isInt ? 1u : 0u);
        WavAudio b;
        ASSERT_TRUE(Decode(bytes, &b, nullptr));
        for (size_t i = 0; i < a.frameCount(); ++i) {
            const float stored = wav_StoredValue(in[i], f);
            // NaN is unequal even to itself, so the float case needs its own test. In integer
            // formats it is stored as 0 and the plain comparison works.
            if (std::isnan(in[i]) && !isInt) {
                EXPECT_TRUE(std::isnan(b.channels[0][i]));
            } else {
                EXPECT_EQ(b.channels[0][i], stored) << i;
            }
        }
    }
}

TEST(Wav, NoTruncationOrCorruptionCrashesOrOverAllocates) {
    WavAudio a;
    a.sampleRate = 44100;
    a.format = WavSampleFormat::Float32;
    a.extensible = true;
    a.channels = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}};
    const std::vector<uint8_t> good = Encode(a);
    // Damaged input may still decode, so both outcomes are accepted, each with its own conditions.
    // A sample takes at least 2 bytes in these formats, so more samples than file bytes would mean
    // that a false size was believed.
    auto check = [](const std::vector<uint8_t>& bytes) {
        WavAudio b;
        std::string error;
        if (Decode(bytes, &b, &error)) {
            size_t samples = 0;
            for (const auto& ch : b.channels) samples += ch.size();
            EXPECT_LE(samples, bytes.size());
            EXPECT_GT(b.channelCount(), 0u);
        } else {
            EXPECT_FALSE(error.empty());
            EXPECT_EQ(b.channelCount(), 0u);
        }
    };
    // Tries every shorter length, from the empty file to one missing just its last byte.
    for (size_t n = 0; n < good.size(); ++n) {
        check(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    // A fixed seed repeats the same damage in each run, so a failing trial can be reproduced.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped.
        return seed >> 8;
    };
    for (int trial = 0; trial < 4000; ++trial) {
        std::vector<uint8_t> bytes = good;
        const int hits = 1 + static_cast<int>(next() % 4);
        // Between one and four bytes are overwritten. Two hits may fall on the same byte, or write
        // the value already there.
        for (int h = 0; h < hits; ++h) bytes[next() % bytes.size()] = static_cast<uint8_t>(next());
        check(bytes);
    }
}

TEST(Wav, FilesRoundTripAndMissingFilesAreReported) {
    const std::string path = testing::TempDir() + "wav_test_roundtrip.wav";
    // Samples on the 24-bit grid, so the exact comparison after reading holds.
    WavAudio a = GridAudio(WavSampleFormat::Pcm24, 2, 1000);
    std::string error;
    ASSERT_TRUE(wav_WriteFile(path, a, &error)) << error;
    WavAudio b;
    ASSERT_TRUE(wav_ReadFile(path, &b, &error)) << error;
    EXPECT_EQ(b.channels, a.channels);
    // Also makes the path a missing file for the check that follows.
    std::remove(path.c_str());

    EXPECT_FALSE(wav_ReadFile(path, &b, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(wav_WriteFile(testing::TempDir() + "no-such-folder/x.wav", a, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
#ifndef _WIN32
    // A full disk keeps its reason.
    if (std::FILE* full = std::fopen("/dev/full", "wb")) {
        // Opened only to learn whether the device exists; where it does not, this check is
        // skipped. Writes to it fail with ENOSPC, and the system's text for that must reach the
        // message.
        std::fclose(full);
        EXPECT_FALSE(wav_WriteFile("/dev/full", a, &error));
        EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    }
#endif
}

}  // namespace
