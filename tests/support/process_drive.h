// Drives a process through its interface the way a host does, for tests that run every
// process over long stretches of signal: descriptor look-ups, seeded random settings, and a
// stereo block source of music, silence and music again.
#ifndef FXCORE_TESTS_PROCESS_DRIVE_H
#define FXCORE_TESTS_PROCESS_DRIVE_H

#include <cstdint>
#include <string>
#include <vector>

#include "fxcore64.h"
#include "orv_testsignal.h"

namespace process_drive {

// The six processes the library makes.
extern const char* const kProcessNames[6];
inline constexpr uint32_t kRates[3] = {48000, 44100, 32000};

// A small generator with the same sequence on every platform.
struct Rng {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    int32_t Between(int32_t lo, int32_t hi) {  // lo .. hi inclusive
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
        return static_cast<int32_t>(lo + static_cast<int64_t>(Next() % span));
    }
};

// One host setting: an integer for a plain row, an entry key for an enumeration.
struct Setting {
    std::string key;
    int32_t value;
    std::string entry;  // non-empty: set through SetParameterEnum
};

// Applies each setting; false when any is refused.
bool Apply(IORVDSP* p, const std::vector<Setting>& settings);

// `count` settings of randomly chosen rows, each to a random value of its range or a random
// entry of its enumeration.
std::vector<Setting> RandomSettings(IORVDSP* p, Rng& rng, uint32_t count);

// Stereo input: the built-in music at the rate, each sample rounded to 24 bits so that a
// last-bit difference of the platform's maths library cannot reach it; silence between
// `silenceFrom` and `silenceTo` (frames).
class Source {
public:
    Source(uint32_t rate, uint64_t silenceFrom, uint64_t silenceTo);
    void Next(float* left, float* right, uint32_t frames);

private:
    testsignal_State music_;
    uint64_t position_ = 0;
    uint64_t silenceFrom_, silenceTo_;
};

// FNV-1a over the bit patterns of floats.
struct Hash {
    uint64_t value = 14695981039346656037ull;
    void Add(uint32_t word);
    void AddFloats(const float* x, uint32_t n);
};

// A stereo block pair the interface takes.
struct Block {
    explicit Block(uint32_t frames);
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    std::vector<float> inL, inR, outL, outR;
    ORVChannelBuffer in1, in0, out1, out0;
};

// One process at one rate: the parameter of the tests that sweep every process and rate.
struct Target {
    const char* process;
    uint32_t rate;
};
// Every process at every rate, in factory order.
std::vector<Target> AllTargets();
// A test-name suffix such as "ORVVela_48000".
std::string TargetName(const Target& t);

}  // namespace process_drive

#endif
