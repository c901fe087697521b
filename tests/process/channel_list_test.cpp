// Tests of the boundary-record helpers: channel-list walks, lookup and pass-through.
#include "process/ORVChannelList.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

// The two nodes form the list m0, m1, null: channel 0 holds eight samples of 1.0 and channel 1
// eight of 2.0, so a sample's value tells which channel it came from. Members are initialised in
// declaration order, so the vectors must come before the nodes that take their data pointers. A
// copied object would still link to the original's m1, so build one in place.
struct TwoChannels {
    std::vector<float> a = std::vector<float>(8, 1.0f), b = std::vector<float>(8, 2.0f);
    ORVChannelBuffer m1{b.data(), 1, 0, nullptr};
    ORVChannelBuffer m0{a.data(), 0, 0, &m1};
};

TEST(ChannelList, RingAndTerminatedListWalkTheSameMembers) {
    TwoChannels line, ring;
    // Closing m1 back on m0 removes the null end, so the walk has to stop when it meets its
    // starting node again.
    ring.m1.next = &ring.m0;
    std::vector<uint32_t> seenLine, seenRing;
    ORVWalkChannels(&line.m0, [&](ORVChannelBuffer* m) { seenLine.push_back(m->channel); });
    ORVWalkChannels(&ring.m0, [&](ORVChannelBuffer* m) { seenRing.push_back(m->channel); });
    EXPECT_EQ(seenLine, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(seenRing, seenLine);
    EXPECT_EQ(ORVFindChannel(&ring.m0, 1), ring.b.data());
    // Starting at m1, channel 0 is reached only by following the link round to m0.
    EXPECT_EQ(ORVFindChannel(&ring.m1, 0), ring.a.data());
}

TEST(ChannelList, FindsTheFirstMemberWithTheNumberOrNull) {
    TwoChannels t;
    // Both members now carry number 0, so the lookup must settle for the earlier one, and number 1
    // no longer exists.
    t.m1.channel = 0;
    EXPECT_EQ(ORVFindChannel(&t.m0, 0), t.a.data());
    EXPECT_EQ(ORVFindChannel(&t.m0, 1), nullptr);
    EXPECT_EQ(ORVFindChannel(nullptr, 0), nullptr);
}

TEST(ChannelList, RingThatClosesBehindItsHeadStillEnds) {
    TwoChannels t;
    t.m1.next = &t.m1;  // never returns to m0
    int visits = 0;
    ORVWalkChannels(&t.m0, [&](ORVChannelBuffer*) { ++visits; });
    // m0 is visited once and m1 takes all remaining visits; neither null nor the head ever turns
    // up, so only the member limit ends the walk.
    EXPECT_EQ(visits, ORV_MAX_CHANNEL_MEMBERS);
    EXPECT_EQ(ORVFindChannel(&t.m0, 7), nullptr);
}

TEST(ChannelList, PassThroughCopiesMatchingChannelsOnly) {
    TwoChannels in;
    std::vector<float> out1(8, -1.0f), out5(8, -5.0f);
    // The output list runs 1, 5 against the input's 0, 1, so a copy made by position instead of by
    // number would fill out1 with 1.0.
    ORVChannelBuffer o5{out5.data(), 5, 0, nullptr};
    ORVChannelBuffer o1{out1.data(), 1, 0, &o5};
    ORVPassThrough(&in.m0, &o1, 8);
    EXPECT_EQ(out1, in.b);                          // channel 1 copied
    EXPECT_EQ(out5, std::vector<float>(8, -5.0f));  // no input 5: untouched
}

TEST(ChannelList, PassThroughInPlaceLeavesSamplesAlone) {
    TwoChannels t;
    ORVPassThrough(&t.m0, &t.m0, 8);
    EXPECT_EQ(t.a, std::vector<float>(8, 1.0f));
    EXPECT_EQ(t.b, std::vector<float>(8, 2.0f));
}

// Every non-finite pattern is found wherever it sits (first, inside the four-sample runs, in
// the tail, last); every finite one passes, the largest and the subnormal included.
TEST(SamplesFinite, FindsEveryNanAndInfinityAndPassesEveryFiniteValue) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float signalling;
    const uint32_t sBits = 0xff800001u;  // negative signalling NaN
    // Copying the bytes keeps the bit pattern; a numeric conversion would give a finite value near
    // 4.29e9.
    std::memcpy(&signalling, &sBits, sizeof signalling);
    const struct {
        float v;
        bool finite;
    } values[] = {{nan, false},
                  {-nan, false},
                  {signalling, false},
                  {inf, false},
                  {-inf, false},
                  {std::numeric_limits<float>::max(), true},
                  {-std::numeric_limits<float>::max(), true},
                  {std::numeric_limits<float>::denorm_min(), true},
                  {-0.0f, true}};
    for (uint32_t n : {1u, 3u, 4u, 7u, 256u}) {
        // For n = 7 the positions are 0, 3 and 6: the start and end of the one full run, then the
        // last of three tail samples.
        for (uint32_t at : {0u, n / 2, n - 1}) {
            for (const auto& c : values) {
                std::vector<float> x(n, 0.25f);
                x[at] = c.v;
                EXPECT_EQ(ORVSamplesFinite(x.data(), n), c.finite) << n << " " << at << " " << c.v;
                // A sample past n is not read.
                if (at > 0) {
                    // Samples before index at are all 0.25, so the shorter length must pass even
                    // when x[at] is a NaN.
                    EXPECT_TRUE(ORVSamplesFinite(x.data(), at));
                }
            }
        }
    }
    EXPECT_TRUE(ORVSamplesFinite(nullptr, 0));
}

TEST(Versions, PackOneBytePerPart) {
    EXPECT_EQ(ORVPackVersion(4, 2, 0, 0), 0x04020000u);
    EXPECT_EQ(ORVPackVersionText("1.2.3.0"), 0x01020300u);
    // Parts fill bytes from the top and absent ones stay zero.
    EXPECT_EQ(ORVPackVersionText("1.1"), 0x01010000u);
    EXPECT_EQ(ORVPackVersionText(""), 0u);
    EXPECT_EQ(ORVPackVersionText(nullptr), 0u);
}

}  // namespace
