// A voice engine set up the way its owner sets it up, in a block of exactly the size it asks
// for, started off the 8-byte grid, with guard bytes behind it; and the signals its tests feed.
#ifndef FXCORE_TESTS_AECNR_ENGINE_FIXTURE_H
#define FXCORE_TESTS_AECNR_ENGINE_FIXTURE_H

#include "voice/engine/aecnr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace aecnr_test {

constexpr int32_t kHop = 128;
constexpr double kPi = 3.14159265358979323846;

struct Engine {
    // Record fields to set before init (levelOffset and delayCentre count at init).
    using Setup = void (*)(aecnr_State*);

    explicit Engine(aecnr_Config cfg = {2048, 128}, const fftframe_Config* set = &aecnr_FrameSet256,
                    Setup setup = nullptr) {
        const int32_t size = aecnr_GetMemSize(&cfg);
        EXPECT_GT(size, 0);
        block.assign(static_cast<size_t>(size) + 1 + kGuard, 0xA5);
        guardStart = static_cast<size_t>(size) + 1;
        EXPECT_EQ(aecnr_Create(&s, block.data() + 1, nullptr, nullptr, &cfg), ORV_OK);
        if (s == nullptr) return;
        s->hop = cfg.blockSize;
        s->frameConfig = set;
        aecnr_SetupBands(s);
        if (setup != nullptr) setup(s);
        defaultsStatus = aecnr_AecSetDefaults(s->aec);
        if (defaultsStatus == ORV_OK) initStatus = aecnr_Init(s);
    }
    bool GuardIntact() const {
        return std::all_of(block.begin() + static_cast<ptrdiff_t>(guardStart), block.end(),
                           [](uint8_t b) { return b == 0xA5; });
    }
    // Runs whole hops of the inputs (the far end defaults to silence), each hop in buffers of
    // exactly h samples so that the sanitiser sees any access beyond them.
    std::vector<float> Run(const std::vector<float>& mic1, const std::vector<float>& mic2,
                           const std::vector<float>* far = nullptr) {
        const size_t h = static_cast<size_t>(s->hop);
        std::vector<float> out(mic1.size()), a(h), b(h), f(h), y(h);
        for (size_t p = 0; p + h <= mic1.size(); p += h) {
            std::copy(mic1.begin() + p, mic1.begin() + p + h, a.begin());
            std::copy(mic2.begin() + p, mic2.begin() + p + h, b.begin());
            if (far != nullptr) std::copy(far->begin() + p, far->begin() + p + h, f.begin());
            EXPECT_EQ(aecnr_Process(s, a.data(), b.data(), y.data(), f.data()), ORV_OK);
            std::copy(y.begin(), y.end(), out.begin() + p);
        }
        return out;
    }
    static constexpr size_t kGuard = 64;
    std::vector<uint8_t> block;
    size_t guardStart = 0;
    aecnr_State* s = nullptr;
    int32_t defaultsStatus = ORV_ERR_UNSUPPORTED;
    int32_t initStatus = ORV_ERR_UNSUPPORTED;
};

// A sum of tones under a level envelope that moves through silence, quiet, loud bursts and
// fades, over a low noise floor that starts after the leading silence; mic 2 hears the same
// sources one sample later and 3 dB quieter, with its own noise.
struct TestScene {
    std::vector<float> mic1, mic2, far;
};

inline TestScene MakeScene(size_t blocks, uint32_t seed) {
    const size_t n = blocks * kHop;
    TestScene sc{std::vector<float>(n), std::vector<float>(n), std::vector<float>(n)};
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const double tones[] = {312.5, 1062.5, 2437.5, 4031.25, 6500.0};
    const double toneLevel[] = {0.20, 0.12, 0.08, 0.05, 0.03};
    double prev = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // Silence for 0.05 s, then levels that change every 0.25 s with 20 ms ramps.
        double env = 0.0;
        if (t >= 0.05) {
            static const double steps[] = {0.05, 1.0, 0.3, 0.0, 1.5, 0.1, 0.8, 0.02, 1.2, 0.4};
            const size_t seg = static_cast<size_t>((t - 0.05) / 0.25);
            const double target = steps[seg % 10];
            const double before = seg == 0 ? 0.0 : steps[(seg - 1) % 10];
            const double into = (t - 0.05) - 0.25 * static_cast<double>(seg);
            env = into < 0.02 ? before + (target - before) * into / 0.02 : target;
        }
        double v = 0.0;
        for (size_t j = 0; j < 5; ++j) {
            v += toneLevel[j] * std::sin(2 * kPi * tones[j] * t + 0.7 * static_cast<double>(j));
        }
        const float floorNoise = t >= 0.05 ? 0.003f : 0.0f;
        const double src = env * v;
        sc.mic1[i] = static_cast<float>(src) + floorNoise * noise(rng);
        sc.mic2[i] = static_cast<float>(0.7071 * prev) + floorNoise * noise(rng);
        sc.far[i] = static_cast<float>(0.3 * std::sin(2 * kPi * 700.0 * t)) * 0.5f * noise(rng);
        prev = src;
    }
    return sc;
}

}  // namespace aecnr_test

#endif
