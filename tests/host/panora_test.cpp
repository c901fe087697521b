// The parameter-only process "ORV Panora" as a host sees it.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host_fixture.h"

namespace {

// Checks a process that publishes a large parameter table, stores whatever integers it is given
// and copies audio unchanged. The table is compared row by row with that of "ORV Vela", which
// serves as the reference, so only the key prefix may differ. Further tests establish that all
// instances point at one table, even when created concurrently, while each keeps its own values.
// The rest cover refused keys and calls, and audio with separate, shared and absent buffers.
TEST(Panora, PublishesTheFlagshipRowsUnderItsOwnPrefix) {
    ProcessPtr p = CreateProcess("ORV Panora"), vela = CreateProcess("ORV Vela");
    ASSERT_TRUE(p);
    ASSERT_TRUE(vela);
    EXPECT_STREQ(p->GetName(), "ORV Panora");
    EXPECT_FALSE(CreateProcess("orv panora"));

    const ORVParamDescriptor* rows = nullptr;
    const ORVParamDescriptor* flagship = nullptr;
    // Both counts must hold before going on, because the loop indexes both tables up to 202.
    ASSERT_EQ(p->GetParameterDescriptors(&rows), 202u);
    ASSERT_EQ(vela->GetParameterDescriptors(&flagship), 202u);
    for (uint32_t i = 0; i < 202; ++i) {
        const ORVParamDescriptor& r = rows[i];
        const ORVParamDescriptor& f = flagship[i];
        SCOPED_TRACE(f.key);
        ASSERT_EQ(std::strncmp(r.key, "PANORA-", 7), 0);
        // The offsets stop at the hyphen: "PANORA-Process Enable" from 6 and "VELA-Process Enable"
        // from 4 both give "-Process Enable". The prefix assertion above keeps the offset within
        // the string.
        EXPECT_STREQ(r.key + 6, f.key + 4);
        EXPECT_EQ(r.min, f.min);
        EXPECT_EQ(r.max, f.max);
        EXPECT_EQ(r.defaultValue, f.defaultValue);
        EXPECT_EQ(r.reserved, f.reserved);
        EXPECT_EQ(r.type, f.type);
        EXPECT_EQ(r.scale, f.scale);
        // Fatal on mismatch, since the loop below reads both entry lists with this one count.
        ASSERT_EQ(r.enumCount, f.enumCount);
        EXPECT_EQ(r.enumKeys != nullptr, f.enumKeys != nullptr);
        for (uint32_t j = 0; j < r.enumCount; ++j) {
            ASSERT_EQ(std::strncmp(r.enumKeys[j], "PANORA-", 7), 0);
            EXPECT_STREQ(r.enumKeys[j] + 6, f.enumKeys[j] + 4);
        }
    }
    EXPECT_EQ(p->GetFixedParameterDescriptors(&rows), 0u);
    EXPECT_EQ(p->GetVersion(), 0u);
    EXPECT_EQ(p->GetLibraryVersion(), 0u);
    EXPECT_EQ(p->GetInputFrames(), 0u);
    EXPECT_EQ(p->GetOutputFrames(), 0u);
}

TEST(Panora, EveryProcessSharesOneTableButKeepsItsOwnValues) {
    ProcessPtr a = CreateProcess("ORV Panora"), b = CreateProcess("ORV Panora");
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    const ORVParamDescriptor* ra = nullptr;
    const ORVParamDescriptor* rb = nullptr;
    ASSERT_EQ(a->GetParameterDescriptors(&ra), b->GetParameterDescriptors(&rb));
    // Compares addresses, not contents: two equal copies of the table would fail.
    EXPECT_EQ(ra, rb);
    EXPECT_EQ(ra[0].key, rb[0].key);
    EXPECT_EQ(a->GetParameterDescriptors(nullptr), 202u);

    // Values start at 0 whatever the rows' defaults say, and take anything without a check.
    int32_t v = -1;
    ASSERT_TRUE(a->GetParameter("PANORA-Headroom Gain", &v));
    EXPECT_EQ(v, 0);
    // The 5 reads back as 5, with no reduction to 0 or 1. Main Tech below is an enumeration, yet
    // it also takes a plain integer through this call.
    EXPECT_TRUE(a->SetParameter("PANORA-Process Enable", 5));
    EXPECT_TRUE(a->SetParameter("PANORA-Headroom Gain", -1000000));
    EXPECT_TRUE(a->SetParameter("PANORA-Main Tech", 77));
    ASSERT_TRUE(a->GetParameter("PANORA-Process Enable", &v));
    EXPECT_EQ(v, 5);
    ASSERT_TRUE(a->GetParameter("PANORA-Headroom Gain", &v));
    EXPECT_EQ(v, -1000000);
    ASSERT_TRUE(a->GetParameter("PANORA-Main Tech", &v));
    EXPECT_EQ(v, 77);
    // The same key was set to 5 in the other process, so 0 here shows that values are not shared
    // along with the table.
    ASSERT_TRUE(b->GetParameter("PANORA-Process Enable", &v));
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(a->GetParameter("PANORA-PEQ Right Band 11 Type", &v));
    EXPECT_EQ(v, 0);

    // Initialising and processing keep the values.
    EXPECT_TRUE(a->Initialize(6, 12345));
    // The block has two channels although six were announced, and 12345 is no usual sample rate;
    // neither is refused.
    HostBlock in(2, 16), out(2, 16);
    EXPECT_TRUE(a->Process(in.list(), out.list(), 16, nullptr));
    ASSERT_TRUE(a->GetParameter("PANORA-Process Enable", &v));
    EXPECT_EQ(v, 5);
}

// CTest runs each case in a process of its own, so here the first creations, which build the
// shared table, happen on eight threads at once: every process gets the one table.
TEST(Panora, ProcessesCreatedOnSeveralThreadsAtOnceShareOneTable) {
    constexpr int kThreads = 8;
    // Each thread writes only its own slot of these arrays, so they need no lock.
    ProcessPtr p[kThreads];
    const ORVParamDescriptor* rows[kThreads] = {};
    uint32_t counts[kThreads] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The first call also loads the library through HostLib, whose local static is
            // initialised by one thread while the others wait.
            p[t] = CreateProcess("ORV Panora");
            // A failed creation leaves the count at 0 and is reported by the main thread after the
            // joins.
            if (p[t]) counts[t] = p[t]->GetParameterDescriptors(&rows[t]);
        });
    }
    // The joins come before any slot is read; reading earlier would race with the threads.
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(p[t]) << t;
        EXPECT_EQ(counts[t], 202u) << t;
        EXPECT_EQ(rows[t], rows[0]) << t;
    }
    EXPECT_STREQ(rows[0][0].key, "PANORA-Process Enable");
}

// Keys must match in full: a trailing space, the bare prefix or another process's prefix is
// refused, unlike a lookup that accepts any key containing the name.
TEST(Panora, KnowsOnlyItsOwnKeysAndNoEnumerationForms) {
    ProcessPtr p = CreateProcess("ORV Panora");
    ASSERT_TRUE(p);
    int32_t v = 42;
    for (const char* key :
         {"VELA-Process Enable", "VELA3D-Process Enable", "PANORA-Process Enable ", "PANORA-",
          "PANORA-Sayla Level", "PANORA3D-Process Enable"}) {
        EXPECT_FALSE(p->SetParameter(key, 1)) << key;
        EXPECT_FALSE(p->GetParameter(key, &v)) << key;
    }
    EXPECT_FALSE(p->SetParameter(nullptr, 1));
    EXPECT_FALSE(p->GetParameter("PANORA-Process Enable", nullptr));
    // Still 42, so none of the refused reads wrote to its output.
    EXPECT_EQ(v, 42);
    const char* e = nullptr;
    // Main Tech is published with entry keys, but its value can be reached only through the
    // integer calls.
    EXPECT_FALSE(p->SetParameterEnum("PANORA-Main Tech", "PANORA-LVHD"));
    EXPECT_FALSE(p->GetParameterEnum("PANORA-Main Tech", &e));
    uint8_t blob[4] = {};
    uint32_t size = 4;
    EXPECT_FALSE(p->SetState(blob, 4));
    EXPECT_FALSE(p->GetState(blob, &size));
    ProcessPtr other = CreateProcess("ORV Panora");
    // Refused even though both processes are of the same kind.
    EXPECT_FALSE(p->CopyStateFrom(other.get()));
}

TEST(Panora, PassesEveryChannelThroughUnchanged) {
    ProcessPtr p = CreateProcess("ORV Panora");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->Initialize(3, 44100));
    HostBlock in(3, 100), out(3, 100, 9.0f);
    // Each channel is shifted down by its index, so frame 50 holds 0.5, -0.5 and -1.5 and an
    // exchange of channels would show.
    for (uint32_t c = 0; c < 3; ++c) {
        for (uint32_t i = 0; i < 100; ++i)
            in[c][i] = 0.01f * static_cast<float>(i) - static_cast<float>(c);
    }
    EXPECT_TRUE(p->Process(in.list(), out.list(), 100, nullptr));
    for (uint32_t c = 0; c < 3; ++c) EXPECT_EQ(out[c], in[c]) << c;

    // In place: the samples stay as they are.
    const std::vector<float> before = in[1];
    EXPECT_TRUE(p->Process(in.list(), in.list(), 100, nullptr));
    EXPECT_EQ(in[1], before);
    // No input: nothing happens.
    HostBlock untouched(2, 8, 9.0f);
    // The call succeeds and the output keeps its 9.0 instead of being cleared to silence.
    EXPECT_TRUE(p->Process(nullptr, untouched.list(), 8, nullptr));
    EXPECT_EQ(untouched[0][0], 9.0f);
}

}  // namespace
