// Every numeric row of every process reads back exactly the integer a host set, over the row's
// whole range: a host that reads a value, adds one and writes it back must never get stuck.
#include <cctype>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

struct Miss {
    std::string key;
    int32_t set;
    int32_t read;
};

// Sets every in-range integer of every non-enumerated row and reads it back. Rows that refuse
// a value (the flagship's size-order rule) are skipped for that value: a refusal is not a
// read-back fault. Returns the misses, each row's first few.
std::vector<Miss> WalkRows(IORVDSP* p, size_t* checked) {
    std::vector<Miss> misses;
    std::vector<ORVParamDescriptor> all;
    const ORVParamDescriptor* rows = nullptr;
    uint32_t n = p->GetParameterDescriptors(&rows);
    all.insert(all.end(), rows, rows + n);
    n = p->GetFixedParameterDescriptors(&rows);
    all.insert(all.end(), rows, rows + n);
    for (const ORVParamDescriptor& row : all) {
        if (row.type == ORV_PARAM_ENUM) continue;
        int32_t original = 0;
        if (!p->GetParameter(row.key, &original)) continue;
        int rowMisses = 0;
        for (int64_t v = row.min; v <= row.max; ++v) {
            if (!p->SetParameter(row.key, static_cast<int32_t>(v))) continue;
            int32_t back = 0;
            EXPECT_TRUE(p->GetParameter(row.key, &back)) << row.key;
            ++*checked;
            if (back != v && rowMisses++ < 3) {
                misses.push_back({row.key, static_cast<int32_t>(v), back});
            }
        }
        p->SetParameter(row.key, original);
    }
    return misses;
}

class ReadBack : public ::testing::TestWithParam<const char*> {};

TEST_P(ReadBack, EveryValueSetOnEveryRowReadsBackAsSet) {
    ProcessPtr p = CreateProcess(GetParam());
    if (!p) GTEST_SKIP() << GetParam() << " is not created by this build";
    ASSERT_TRUE(p->Initialize(2, 48000));
    size_t checked = 0;
    const std::vector<Miss> misses = WalkRows(p.get(), &checked);
    EXPECT_GT(checked, 0u);
    for (const Miss& m : misses) {
        ADD_FAILURE() << m.key << ": set " << m.set << ", read " << m.read;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryParameterisedProcess, ReadBack,
                         ::testing::Values("ORV Vela", "ORV Lowvo HDX", "ORV Hard Limiter",
                                           "ORV Panora"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string s;
                             for (const char* c = info.param; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) s += *c;
                             }
                             return s;
                         });

}  // namespace
