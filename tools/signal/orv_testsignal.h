// testsignal: a built-in, deterministic piece of stereo music for tests, benchmarks and the
// reference host, made in code at any rate from 8000 to 192000 Hz (no files).
//
// A four-second loop at 120 beats per minute: a plucked bass line and sustained chords of
// harmonic tones over A minor, F, C, G; a kick on beats 1 and 3, a noise snare on 2 and 4 and
// noise hats on every eighth note from a fixed-seed counter-based generator. Chord notes and
// hats are spread across the stereo image; the loop is scaled to a peak of 0.5 (-6 dBFS).
// Every event ends with a short release inside the loop, so the loop repeats without a click.
//
// Reading block-wise and generating one whole buffer give the same samples.
// testsignal_Init allocates the loop; testsignal_Read does not allocate.
#ifndef ORV_TESTSIGNAL_H
#define ORV_TESTSIGNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kTestSignalLoopSeconds = 4;
constexpr float kTestSignalPeak = 0.5f;
constexpr uint32_t kTestSignalMinRate = 8000;
constexpr uint32_t kTestSignalMaxRate = 192000;

struct testsignal_State {
    uint32_t sampleRate = 0;
    uint32_t loopFrames = 0;  // kTestSignalLoopSeconds * sampleRate
    uint64_t position = 0;    // next frame testsignal_Read hands out
    std::vector<float> left;  // one loop of each channel
    std::vector<float> right;
};

// Renders the loop for the rate. False, with the state left as it was, for a rate outside
// kTestSignalMinRate .. kTestSignalMaxRate.
bool testsignal_Init(testsignal_State* s, uint32_t sampleRate);

// Writes the next frames of the endlessly repeating loop; either pointer may be null.
void testsignal_Read(testsignal_State* s, float* left, float* right, size_t frames);

// Moves the read position (in frames from the start of the first loop).
void testsignal_Seek(testsignal_State* s, uint64_t frame);

// The first frames of the signal at the rate, as two planar channels.
bool testsignal_Generate(uint32_t sampleRate, size_t frames, std::vector<float>* left,
                         std::vector<float>* right);

#endif
