// Helpers for the boundary records: walking channel lists, finding a channel, the
// pass-through copy, and packed versions.
//
// A list is reached through one member and ends at a null next or where it returns to that
// member (a ring). A list whose ring closes somewhere other than its head would never end, so
// every walk stops after ORV_MAX_CHANNEL_MEMBERS members.
#ifndef ORV_CHANNEL_LIST_H
#define ORV_CHANNEL_LIST_H

#include <cstdint>

#include "fxcore64.h"

inline constexpr int ORV_MAX_CHANNEL_MEMBERS = 1024;

// Calls visit(member) for each member of the list in order; a null list is empty.
template <class Visit>
inline void ORVWalkChannels(ORVChannelBuffer* list, Visit visit) {
    ORVChannelBuffer* m = list;
    for (int i = 0; m != nullptr && i < ORV_MAX_CHANNEL_MEMBERS; ++i) {
        visit(m);
        m = m->next == list ? nullptr : m->next;
    }
}

// The data pointer of the first member numbered channel, or null.
float* ORVFindChannel(ORVChannelBuffer* list, uint32_t channel);

// Copies frames samples from each input member into the output member of the same number.
// Same buffers are left alone; a number missing on either side is skipped.
void ORVPassThrough(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames);

inline constexpr uint32_t ORVPackVersion(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return ((a & 0xFFu) << 24) | ((b & 0xFFu) << 16) | ((c & 0xFFu) << 8) | (d & 0xFFu);
}

// True when none of the n samples is NaN or infinite. Processes with filter or gain state
// refuse a block that is not: one such sample would stay in their recursions for good.
bool ORVSamplesFinite(const float* x, uint32_t n);

// Packs "a.b.c.d"; parts that do not parse count as 0. A null text packs to 0.
uint32_t ORVPackVersionText(const char* text);

#endif
