// Host-level tests see the library only as a host does: loaded at run time from beside the
// test program, reached through its three exports and the IORVDSP table.
#ifndef FXCORE_TESTS_HOST_FIXTURE_H
#define FXCORE_TESTS_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orv_hostlib.h"

#ifdef _WIN32
#include <objbase.h>
#endif

// The library, loaded once for the whole test program. A Windows host drives its processes
// from a thread that is already in a COM apartment (the voice process captures through COM
// and never enters one itself): the test program enters the multithreaded apartment first.
inline OrvHostLib& HostLib() {
    static OrvHostLib lib = [] {
#ifdef _WIN32
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
#endif
        OrvHostLib l;
        if (!orv_hostlib_open(&l, nullptr)) ADD_FAILURE() << l.error;
        return l;
    }();
    return lib;
}

struct ProcessDeleter {
    void operator()(IORVDSP* p) const { HostLib().destroyProcess(p); }
};
using ProcessPtr = std::unique_ptr<IORVDSP, ProcessDeleter>;

inline ProcessPtr CreateProcess(const char* name) {
    IORVDSP* p = nullptr;
    if (HostLib().createProcess == nullptr || !HostLib().createProcess(name, &p)) return nullptr;
    return ProcessPtr(p);
}

// One published row as a test expects it: kind I integer, E enumeration, P percent, S scaled by
// 10; range and default as the descriptor carries them (enumerations: entry count and default
// entry index).
struct ExpectedRow {
    char kind;
    int32_t min, max, def;
    uint32_t enumCount;
};

// The row's range, default, reserved word, entry list and the type and scale its kind implies.
inline void ExpectRow(const ORVParamDescriptor& r, const ExpectedRow& e) {
    EXPECT_EQ(r.min, e.min);
    EXPECT_EQ(r.max, e.max);
    EXPECT_EQ(r.defaultValue, e.def);
    EXPECT_EQ(r.reserved, 0u);
    EXPECT_EQ(r.enumCount, e.enumCount);
    EXPECT_EQ(r.enumKeys != nullptr, e.enumCount != 0);
    switch (e.kind) {
        case 'I':
            EXPECT_EQ(r.type, ORV_PARAM_INT);
            EXPECT_EQ(r.scale, 1.0f);
            break;
        case 'E':
            EXPECT_EQ(r.type, ORV_PARAM_ENUM);
            EXPECT_EQ(r.scale, 1.0f);
            break;
        case 'P':
            EXPECT_EQ(r.type, ORV_PARAM_PERCENT);
            EXPECT_EQ(r.scale, 100.0f);
            break;
        case 'S':
            EXPECT_EQ(r.type, ORV_PARAM_SCALED);
            EXPECT_EQ(r.scale, 10.0f);
            break;
        default:
            ADD_FAILURE() << "unknown row kind " << e.kind;
    }
}

// A planar block of channels 0 .. n-1, linked in order, as a host would pass it.
struct HostBlock {
    std::vector<std::vector<float>> samples;
    std::vector<ORVChannelBuffer> members;

    HostBlock(uint32_t channels, uint32_t frames, float fill = 0.0f)
        : samples(channels, std::vector<float>(frames, fill)), members(channels) {
        for (uint32_t c = 0; c < channels; ++c) {
            members[c] = {samples[c].data(), c, 0, c + 1 < channels ? &members[c + 1] : nullptr};
        }
    }
    ORVChannelBuffer* list() { return members.empty() ? nullptr : &members[0]; }
    std::vector<float>& operator[](size_t c) { return samples[c]; }
};

#endif
