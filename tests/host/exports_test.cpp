// Host tests of the exports: enumeration, creation by name and refusals.
#include <cstring>
#include <string>
#include <vector>

#include "host/host_fixture.h"

namespace {

void Collect(const char* name, void* context) {
    // push_back builds a std::string from the name, so the list does not depend on the library's
    // text after the callback returns.
    static_cast<std::vector<std::string>*>(context)->push_back(name);
}

TEST(Exports, EnumeratesTheSixProcessesInFactoryOrder) {
    std::vector<std::string> names;
    HostLib().enumProcesses(Collect, &names);
    // Comparing whole vectors fixes the count, the spelling and the order in one step.
    EXPECT_EQ(names, (std::vector<std::string>{"ORV Hard Limiter", "ORV KTE+", "ORV AEC/NR",
                                               "ORV Panora", "ORV Lowvo HDX", "ORV Vela"}));
}

TEST(Exports, EnumerationWithoutCallbackDoesNothing) {
    HostLib().enumProcesses(nullptr, nullptr);
}

TEST(Exports, UnknownOrNearMissNamesCreateNothingAndClearTheResult) {
    for (const char* name : {"", "ORV KTE+ ", "orv kte+", "ORV", "Unknown process"}) {
        // Any non-null address serves as the start value; it is never followed, and only a write
        // by the refused call can turn it into null.
        IORVDSP* p = reinterpret_cast<IORVDSP*>(&name);
        EXPECT_FALSE(HostLib().createProcess(name, &p)) << name;
        EXPECT_EQ(p, nullptr) << name;
    }
}

TEST(Exports, NullArgumentsAreRefused) {
    IORVDSP* p = reinterpret_cast<IORVDSP*>(&p);
    EXPECT_FALSE(HostLib().createProcess(nullptr, &p));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(HostLib().createProcess("ORV KTE+", nullptr));
    HostLib().destroyProcess(nullptr);
}

TEST(Exports, CreatedProcessReportsTheNameItWasCreatedWith) {
    ProcessPtr p = CreateProcess("ORV KTE+");
    ASSERT_TRUE(p);
    EXPECT_STREQ(p->GetName(), "ORV KTE+");
}

TEST(Exports, ManyProcessesLiveAtOnce) {
    std::vector<ProcessPtr> live;
    for (int i = 0; i < 16; ++i) live.push_back(CreateProcess("ORV KTE+"));
    // All sixteen are checked before two of them are dereferenced. Switching number 3 off must
    // then leave number 4 at its starting 1, which shows that the setting belongs to the instance.
    for (auto& p : live) ASSERT_TRUE(p);
    live[3]->SetParameter("KTEP-Process Enable", 0);
    int32_t v = -1;
    ASSERT_TRUE(live[4]->GetParameter("KTEP-Process Enable", &v));
    EXPECT_EQ(v, 1);
}

}  // namespace
