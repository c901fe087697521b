// Host tests of the process "ORV KTE+" through the exports: enable switch, state blob, processing.
#include <array>
#include <cstring>

#include "host/host_fixture.h"

namespace {

// Drives one process through the library's table with a two-channel, 32-frame block and checks
// what its parameter, state and audio calls return and leave behind. Each test starts from a new
// process and the ramps written by SetUp. A test hands its Seen record to the library as callback
// context, OnBlock fills it in during Process, and the test reads it once Process has returned.
// The enable switch and the four-byte state blob reach the same setting, so several tests write
// one and read the other.
constexpr const char* kEnable = "KTEP-Process Enable";
constexpr uint32_t kFrames = 32;

class KtePlus : public ::testing::Test {
protected:
    // The two ramps differ in sign and slope (frame 10 holds 0.1 and -0.2), so swapped or mixed
    // channels cannot compare equal. A failed assertion here makes the test framework skip the
    // test body, so tests use p without checking it.
    void SetUp() override {
        p = CreateProcess("ORV KTE+");
        ASSERT_TRUE(p);
        for (uint32_t i = 0; i < kFrames; ++i) {
            in[0][i] = 0.01f * static_cast<float>(i);
            in[1][i] = -0.02f * static_cast<float>(i);
        }
    }

    // Host callback: records what it was handed and optionally fills the side channel.
    struct Seen {
        int calls = 0;
        uint32_t frames = 0, channel = 0;
        bool nullData = false, nullNext = false;
        float fill = 0.0f;
        // Set to false, the callback leaves the buffer as the library supplied it, which exposes
        // its initial content.
        bool write = true;
    };
    // Static, so that it converts to a plain function pointer; the test's record arrives through
    // context. The data pointer is followed only inside the loop, so a null one is harmless when
    // frames is 0.
    static void OnBlock(ORVChannelBuffer* list, uint32_t frames, void* context) {
        Seen* s = static_cast<Seen*>(context);
        ++s->calls;
        s->frames = frames;
        s->channel = list->channel;
        s->nullData = list->data == nullptr;
        s->nullNext = list->next == nullptr;
        if (s->write) {
            for (uint32_t i = 0; i < frames; ++i) list->data[i] = s->fill;
        }
    }

    ProcessPtr p;
    // The ramps stay below 1 in size, so a 9.0 left in the output means that sample was not
    // written.
    HostBlock in{2, kFrames}, out{2, kFrames, 9.0f};
};

TEST_F(KtePlus, NewProcessIsEnabledWhileItsRowDefaultsToOff) {
    int32_t v = -1;
    ASSERT_TRUE(p->GetParameter(kEnable, &v));
    EXPECT_EQ(v, 1);
    // Starting from nines proves that the three zero bytes were really written.
    std::array<uint8_t, 4> blob{9, 9, 9, 9};
    uint32_t size = 4;
    ASSERT_TRUE(p->GetState(blob.data(), &size));
    EXPECT_EQ(blob, (std::array<uint8_t, 4>{1, 0, 0, 0}));

    const ORVParamDescriptor* row = nullptr;
    ASSERT_EQ(p->GetFixedParameterDescriptors(&row), 1u);
    EXPECT_STREQ(row->key, kEnable);
    EXPECT_EQ(row->defaultValue, 0);
    // The scale is 0 here, not the 1 that ExpectRow demands of integer rows, so the fields are
    // checked one by one.
    EXPECT_EQ(row->scale, 0.0f);
    EXPECT_EQ(p->GetParameterDescriptors(&row), 0u);
    EXPECT_EQ(p->GetVersion(), 0u);
    EXPECT_EQ(p->GetInputFrames(), 0u);
}

TEST_F(KtePlus, EnableSwitchStoresZeroOrOneForAnyKeyContainingIt) {
    int32_t v = -1;
    EXPECT_TRUE(p->SetParameter(kEnable, 5));
    ASSERT_TRUE(p->GetParameter(kEnable, &v));
    EXPECT_EQ(v, 1);
    // The stored name only has to occur somewhere in the given key, so a prefix and a suffix do no
    // harm. The reverse fails: "KTEP-Process" below is merely a part of the name and is refused.
    EXPECT_TRUE(p->SetParameter("Host/KTEP-Process Enable#2", 0));
    ASSERT_TRUE(p->GetParameter(kEnable, &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(p->SetParameter("HL-Input Gain", 1));
    EXPECT_FALSE(p->GetParameter("HL-Input Gain", &v));
    EXPECT_FALSE(p->SetParameter("KTEP-Process", 1));
}

TEST_F(KtePlus, StateBlobRoundTripsAllFourBytes) {
    uint32_t size = 0;
    // A null buffer turns the call into a size query: size goes in as 0 and comes back as 4.
    ASSERT_TRUE(p->GetState(nullptr, &size));
    EXPECT_EQ(size, 4u);

    std::array<uint8_t, 4> blob{7, 7, 7, 7};
    // With a buffer, size is its capacity. Three bytes are too few, and the refusal must not write
    // a partial blob.
    size = 3;
    EXPECT_FALSE(p->GetState(blob.data(), &size));
    EXPECT_EQ(blob, (std::array<uint8_t, 4>{7, 7, 7, 7}));

    const uint8_t off[4] = {0, 0, 0, 0}, custom[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(p->SetState(off, 4));
    int32_t v = -1;
    ASSERT_TRUE(p->GetParameter(kEnable, &v));
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(p->SetState(custom, 6));  // bytes beyond four are ignored
    size = 8;
    ASSERT_TRUE(p->GetState(blob.data(), &size));
    EXPECT_EQ(blob, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    // A larger capacity is left as given, not reduced to the four bytes written.
    EXPECT_EQ(size, 8u);
    ASSERT_TRUE(p->GetParameter(kEnable, &v));
    EXPECT_EQ(v, 1);
}

TEST_F(KtePlus, RefusesNullPointersAndShortBlobs) {
    const uint8_t blob[4] = {0, 0, 0, 0};
    EXPECT_FALSE(p->SetState(nullptr, 4));
    EXPECT_FALSE(p->SetState(blob, 3));
    EXPECT_FALSE(p->GetState(nullptr, nullptr));
    EXPECT_FALSE(p->GetParameter(kEnable, nullptr));
    EXPECT_FALSE(p->SetParameter(nullptr, 1));
    EXPECT_FALSE(p->GetParameter(nullptr, nullptr));
    EXPECT_EQ(p->GetFixedParameterDescriptors(nullptr), 1u);
    EXPECT_FALSE(p->CopyStateFrom(p.get()));
    // The refused three-byte blob was all zeros, so a partial load would show up here as 0.
    int32_t v = -1;
    ASSERT_TRUE(p->GetParameter(kEnable, &v));
    EXPECT_EQ(v, 1);
}

// The host gets a one-member list labelled channel 7, and what it writes there replaces output
// channel 1. Channel 0 is a plain copy of the input.
TEST_F(KtePlus, EnabledCallbackFillsOutputChannelOne) {
    Seen seen;
    seen.fill = 0.5f;
    ORVProcessCallback cb{OnBlock, &seen};
    ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, &cb));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.frames, kFrames);
    EXPECT_EQ(seen.channel, 7u);
    EXPECT_TRUE(seen.nullNext);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], std::vector<float>(kFrames, 0.5f));
}

TEST_F(KtePlus, SideChannelStartsSilent) {
    Seen seen;
    seen.write = false;
    ORVProcessCallback cb{OnBlock, &seen};
    ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, &cb));
    EXPECT_EQ(seen.calls, 1);
    // Zeros show that neither the old 9.0 nor the input's second ramp leaks through when the host
    // writes nothing.
    EXPECT_EQ(out[1], std::vector<float>(kFrames, 0.0f));
}

TEST_F(KtePlus, DisabledOrWithoutCallbackPassesAudioThrough) {
    Seen seen;
    ORVProcessCallback cb{OnBlock, &seen};
    // A callback record without a function counts as no callback.
    ORVProcessCallback noFn{nullptr, &seen};
    ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, nullptr));
    EXPECT_EQ(out[1], in[1]);
    ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, &noFn));
    ASSERT_TRUE(p->SetParameter(kEnable, 0));
    ASSERT_TRUE(p->Process(in.list(), out.list(), kFrames, &cb));
    // The count covers all three runs; the last had a usable callback and was held back by the
    // switch alone.
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(out[0], in[0]);
    EXPECT_EQ(out[1], in[1]);
}

TEST_F(KtePlus, OutputWithoutChannelOneStillCallsTheHost) {
    Seen seen;
    seen.fill = 0.25f;
    ORVProcessCallback cb{OnBlock, &seen};
    HostBlock mono(1, kFrames, 3.0f);
    ASSERT_TRUE(p->Process(in.list(), mono.list(), kFrames, &cb));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(mono[0], in[0]);
}

TEST_F(KtePlus, EmptyBlockHandsTheHostANullSideChannel) {
    Seen seen;
    // With zero frames OnBlock's loop never runs, so the null data pointer is recorded but not
    // followed.
    ORVProcessCallback cb{OnBlock, &seen};
    ASSERT_TRUE(p->Process(in.list(), out.list(), 0, &cb));
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.frames, 0u);
    EXPECT_TRUE(seen.nullData);
    EXPECT_EQ(out[1], std::vector<float>(kFrames, 9.0f));
}

TEST_F(KtePlus, InPlaceBlockKeepsChannelZero) {
    Seen seen;
    seen.fill = -0.75f;
    ORVProcessCallback cb{OnBlock, &seen};
    // Input and output share memory here, so the expected samples must be copied before the call.
    std::vector<float> before = in[0];
    ASSERT_TRUE(p->Process(in.list(), in.list(), kFrames, &cb));
    EXPECT_EQ(in[0], before);
    EXPECT_EQ(in[1], std::vector<float>(kFrames, -0.75f));
}

TEST_F(KtePlus, NullListsAreEmptyBlocks) {
    Seen seen;
    ORVProcessCallback cb{OnBlock, &seen};
    // The frame count is still 32, yet the missing lists are no error and the host is called once.
    EXPECT_TRUE(p->Process(nullptr, nullptr, kFrames, &cb));
    EXPECT_EQ(seen.calls, 1);
}

}  // namespace
