// Boundary-record helpers: channel-list walks, channel lookup, pass-through copy, packed forms.
#include "process/ORVChannelList.h"

#include <cstdio>
#include <cstring>

float* ORVFindChannel(ORVChannelBuffer* list, uint32_t channel) {
    float* found = nullptr;
    bool done = false;
    ORVWalkChannels(list, [&](ORVChannelBuffer* m) {
        if (!done && m->channel == channel) {
            found = m->data;
            done = true;
        }
    });
    return found;
}

void ORVPassThrough(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames) {
    ORVWalkChannels(in, [&](ORVChannelBuffer* m) {
        float* dst = ORVFindChannel(out, m->channel);
        if (dst != nullptr && m->data != nullptr && dst != m->data) {
            std::memmove(dst, m->data, static_cast<size_t>(frames) * sizeof(float));
        }
    });
}

bool ORVSamplesFinite(const float* x, uint32_t n) {
    // A float is NaN or infinite exactly when its exponent bits are all ones: adding one to
    // the exponent field then carries into bit 31, which no finite sample reaches. The bits
    // are or-ed over the block (integer operations, which the compiler runs four samples at
    // a time) and tested once.
    uint32_t carry = 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        carry |= (bits & 0x7f800000u) + 0x00800000u;
    }
    return (carry & 0x80000000u) == 0;
}

uint32_t ORVPackVersionText(const char* text) {
    int v[4] = {0, 0, 0, 0};
    if (text != nullptr) {
        std::sscanf(text, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
    }
    return ORVPackVersion(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                          static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3]));
}
