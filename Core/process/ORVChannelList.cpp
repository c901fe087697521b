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
    // One branch per block rather than per sample: a non-finite sample makes the sum NaN or
    // infinite, and x * 0 is NaN exactly for NaN and infinite x.
    // Eight partial sums keep eight additions in flight; any NaN reaches its sum and the total.
    float acc[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (uint32_t k = 0; k < 8; ++k) acc[k] += x[i + k] * 0.0f;
    }
    for (; i < n; ++i) acc[0] += x[i] * 0.0f;
    const float total =
        ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    return total == 0.0f;
}

uint32_t ORVPackVersionText(const char* text) {
    int v[4] = {0, 0, 0, 0};
    if (text != nullptr) {
        std::sscanf(text, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
    }
    return ORVPackVersion(static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]),
                          static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[3]));
}
