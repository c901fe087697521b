// Host-side driving of processes for long-run tests: settings, signal source, output hash.
#include "support/process_drive.h"

#include <cmath>
#include <cstring>

namespace process_drive {

// Builds what a long run of a process needs: random settings drawn from its descriptor rows, their
// application, an input signal, channel buffers and a hash of the output. Random choices come from
// the caller's generator, so the same generator state and rows give the same settings.
const char* const kProcessNames[6] = {"ORV Vela", "ORV Hard Limiter", "ORV Panora",
                                      "ORV KTE+", "ORV Lowvo HDX",    "ORV AEC/NR"};

bool Apply(IORVDSP* p, const std::vector<Setting>& settings) {
    bool ok = true;
    for (const Setting& s : settings) {
        // The call stands before ok, so a refused setting does not stop the later ones from being
        // applied.
        ok = (s.entry.empty() ? p->SetParameter(s.key.c_str(), s.value)
                              : p->SetParameterEnum(s.key.c_str(), s.entry.c_str())) &&
             ok;
    }
    return ok;
}

std::vector<Setting> RandomSettings(IORVDSP* p, Rng& rng, uint32_t count) {
    const ORVParamDescriptor* rows = nullptr;
    const uint32_t n = p->GetParameterDescriptors(&rows);
    std::vector<Setting> out;
    for (uint32_t k = 0; k < count && n != 0; ++k) {
        const ORVParamDescriptor& row = rows[rng.Next() % n];
        if (row.type == ORV_PARAM_ENUM) {
            // An enumeration without entries uses up its turn, so fewer than count settings may
            // come back.
            if (row.enumCount == 0) continue;
            out.push_back({row.key, 0, row.enumKeys[rng.Next() % row.enumCount]});
        } else {
            out.push_back({row.key, rng.Between(row.min, row.max), ""});
        }
    }
    return out;
}

Source::Source(uint32_t rate, uint64_t silenceFrom, uint64_t silenceTo)
    : silenceFrom_(silenceFrom), silenceTo_(silenceTo) {
    testsignal_Init(&music_, rate);
}

void Source::Next(float* left, float* right, uint32_t frames) {
    // The music is read through the silence too, so it comes back at the place it would have
    // reached anyway.
    testsignal_Read(&music_, left, right, frames);
    for (uint32_t i = 0; i < frames; ++i, ++position_) {
        if (position_ >= silenceFrom_ && position_ < silenceTo_) {
            left[i] = 0.0f;
            right[i] = 0.0f;
        } else {
            // 2^23 steps for a range of 1: 0.3 becomes 2516582.4 steps and is stored as 2516582 /
            // 8388608.
            constexpr float kSteps = 8388608.0f;
            left[i] = std::nearbyint(left[i] * kSteps) / kSteps;
            right[i] = std::nearbyint(right[i] * kSteps) / kSteps;
        }
    }
}

void Hash::Add(uint32_t word) {
    for (int b = 0; b < 4; ++b) {
        // Shifting takes the low byte first whatever the machine's byte order.
        value ^= (word >> (8 * b)) & 0xFFu;
        value *= 1099511628211ull;
    }
}

void Hash::AddFloats(const float* x, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t w;
        std::memcpy(&w, &x[i], sizeof w);
        Add(w);
    }
}

// The data pointers need the vectors to be built first, which the member order in the class
// ensures.
Block::Block(uint32_t frames)
    : inL(frames),
      inR(frames),
      outL(frames),
      outR(frames),
      in1{inR.data(), 1, 0, nullptr},
      in0{inL.data(), 0, 0, &in1},
      out1{outR.data(), 1, 0, nullptr},
      out0{outL.data(), 0, 0, &out1} {}

std::vector<Target> AllTargets() {
    std::vector<Target> t;
    for (const char* process : kProcessNames) {
        for (uint32_t rate : kRates) t.push_back({process, rate});
    }
    return t;
}

std::string TargetName(const Target& t) {
    std::string name;
    for (const char* c = t.process; *c != '\0'; ++c) {
        // Test names may hold only letters, digits and underscores: "ORV AEC/NR" at 32000 becomes
        // "ORVAECNR_32000".
        if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9'))
            name += *c;
    }
    return name + "_" + std::to_string(t.rate);
}

}  // namespace process_drive
