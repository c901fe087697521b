// Loading runs the library's static initialisers (among them the registration of the
// transform plans every spectral component depends on) and unloading runs their releases.
// A copy of the library under another name is a module of its own, so each round below is a
// real load and unload, whatever else the test program has loaded.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host_fixture.h"

namespace {

void Collect(const char* name, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(name);
}

TEST(LibraryLoad, AFreshCopyLoadsWorksAndUnloadsRepeatedly) {
    char where[1100];
    ASSERT_TRUE(orv_hostlib_beside_program(ORV_HOSTLIB_NAME, where, sizeof where));
    const std::filesystem::path original(where);
    const std::filesystem::path copy =
        original.parent_path() / ("loadtest_" + original.filename().string());
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    for (int round = 0; round < 3; ++round) {
        OrvHostLib lib;
        ASSERT_TRUE(orv_hostlib_open(&lib, copy.string().c_str())) << lib.error;
        std::vector<std::string> names;
        lib.enumProcesses(Collect, &names);
        EXPECT_EQ(names.size(), 6u);
        IORVDSP* p = nullptr;
        ASSERT_TRUE(lib.createProcess("ORV KTE+", &p));
        lib.destroyProcess(p);
        orv_hostlib_close(&lib);
    }
    std::error_code ignored;
    std::filesystem::remove(copy, ignored);
}

}  // namespace
