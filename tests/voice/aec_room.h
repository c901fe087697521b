// A canceller in a block of its own size and the runs of the room tests.
#ifndef FXCORE_TESTS_VOICE_AEC_ROOM_H
#define FXCORE_TESTS_VOICE_AEC_ROOM_H

#include <cstdint>
#include <vector>

#include "orv_echoroom.h"
#include "voice/aec/aecnr_aec.h"

// A canceller with the defaults, in a block of exactly the size it asks for, placed off an
// 8-byte boundary, with guard bytes behind it.
struct AecFixture {
    static constexpr size_t kGuard = 64;
    explicit AecFixture(aecnr_Config cfg = {2048, 128}) {
        size = aecnr_AecGetMemSize(&cfg);
        block.assign(static_cast<size_t>(size) + 1 + kGuard, 0xA5);
        createStatus = aecnr_AecCreate(&aec, block.data() + 1, nullptr, nullptr, &cfg);
    }
    bool GuardIntact() const {
        for (size_t i = static_cast<size_t>(size) + 1; i < block.size(); ++i)
            if (block[i] != 0xA5) return false;
        return true;
    }
    // Runs whole blocks of far and near through the canceller.
    std::vector<float> Run(const std::vector<float>& far, const std::vector<float>& near) {
        std::vector<float> out(near.size(), 0.0f);
        for (size_t pos = 0; pos + 128 <= near.size(); pos += 128)
            aecnr_AecProcess(aec, far.data() + pos, near.data() + pos, out.data() + pos);
        return out;
    }
    int32_t size = 0;
    int32_t createStatus = 0;
    std::vector<uint8_t> block;
    aecnr_AecState* aec = nullptr;
};

// One synthetic room: far end, echo at the microphone, microphone noise 30 dB below the echo.
struct Room {
    std::vector<float> far, echo, noise, mic;
};

inline Room MakeRoom(echoroom_Kind kind, size_t n, size_t delay, size_t taps, uint32_t seed,
                     double direct = 4.0, double snrDb = 30.0) {
    Room r;
    r.far = echoroom_Source(kind, n, 0.1, seed);
    r.echo = echoroom_Convolve(r.far, echoroom_Impulse(delay, taps, 0.5, seed + 1, direct));
    const double echoRms = std::sqrt(echoroom_Power(r.echo, 0, n));
    r.noise =
        echoroom_Source(echoroom_Kind::kWhite, n, echoRms * std::pow(10.0, -snrDb / 20), seed + 2);
    r.mic.resize(n);
    for (size_t i = 0; i < n; ++i) r.mic[i] = r.echo[i] + r.noise[i];
    return r;
}

#endif
