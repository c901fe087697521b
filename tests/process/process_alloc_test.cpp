// Nothing allocates on the audio path: after the first block of a given length, every later
// block of that length through any process's Process makes no allocation, at every rate, at
// the defaults and under random settings, with and without a host callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fxcore64.h"
#include "support/alloc_probe.h"
#include "support/process_drive.h"

namespace {

// Writes into every member of the list it is handed, as a host filling the side channel does.
void FillList(ORVChannelBuffer* list, uint32_t frames, void*) {
    for (ORVChannelBuffer* c = list; c != nullptr; c = c->next) {
        if (c->data == nullptr) continue;
        for (uint32_t i = 0; i < frames; ++i) c->data[i] = 0.25f;
    }
}

using process_drive::Target;

class ProcessAllocation : public ::testing::TestWithParam<Target> {};

TEST_P(ProcessAllocation, LaterBlocksOfALengthAllocateNothing) {
    const char* process = GetParam().process;
    const uint32_t rate = GetParam().rate;
    process_drive::Rng rng{rate};
    ORVProcessCallback callback = {FillList, nullptr};
    for (int config = 0; config < 4; ++config) {
        IORVDSP* p = nullptr;
        ASSERT_TRUE(ORVTechCreateProcess(process, &p));
        ASSERT_TRUE(p->Initialize(2, rate));
        if (config > 0) process_drive::Apply(p, process_drive::RandomSettings(p, rng, 40));
        process_drive::Source source(rate, 3000, 6000);
        process_drive::Block b(1024);
        for (uint32_t frames : {256u, 64u, 1024u, 256u, 100u}) {
            for (ORVProcessCallback* cb : {static_cast<ORVProcessCallback*>(nullptr), &callback}) {
                source.Next(b.inL.data(), b.inR.data(), frames);
                p->Process(&b.in0, &b.out0, frames, cb);  // may size what this length needs
                alloc_probe::Counter counter;
                for (int k = 0; k < 8; ++k) {
                    source.Next(b.inL.data(), b.inR.data(), frames);
                    p->Process(&b.in0, &b.out0, frames, cb);
                }
                EXPECT_EQ(counter.Allocations(), 0u)
                    << process << " at " << rate << " Hz, settings " << config << ", " << frames
                    << " frames" << (cb != nullptr ? " with a callback" : "");
            }
        }
        ORVTechDestroyProcess(p);
    }
}

INSTANTIATE_TEST_SUITE_P(AllProcesses, ProcessAllocation,
                         ::testing::ValuesIn(process_drive::AllTargets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return process_drive::TargetName(info.param);
                         });

}  // namespace
