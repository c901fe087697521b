// Bit-exact output of every process over long runs: a hash of every output sample of every
// block, for every flagship technology, mode and stage switch at each rate, and for the other
// processes at their defaults and under random settings. Any change of arithmetic anywhere in
// a chain shows here; a change meant to alter output updates the table in output_hashes.inc.
//
// Set FXCORE_PRINT_HASHES=1 to print the whole table in the form of output_hashes.inc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fxcore64.h"
#include "support/process_drive.h"

namespace {

using process_drive::Setting;

constexpr uint32_t kFrames = 256;

struct Expected {
    const char* name;
    uint64_t hash;
};
const Expected kExpected[] = {
#include "process/output_hashes.inc"
};

struct Case {
    std::string name;
    std::vector<Setting> initial;
    std::vector<Setting> midstream;
};

const ORVParamDescriptor* Row(IORVDSP* p, const std::string& key) {
    const ORVParamDescriptor* rows = nullptr;
    const uint32_t n = p->GetParameterDescriptors(&rows);
    for (uint32_t i = 0; i < n; ++i) {
        if (key == rows[i].key) return &rows[i];
    }
    return nullptr;
}

std::vector<std::string> EntriesOf(IORVDSP* p, const std::string& key) {
    std::vector<std::string> out;
    if (const ORVParamDescriptor* row = Row(p, key)) {
        for (uint32_t j = 0; j < row->enumCount; ++j) out.emplace_back(row->enumKeys[j]);
    }
    return out;
}

// One run: 0.4 s of music, the mid-stream settings, 0.3 s more music, 0.2 s of silence and
// 0.1 s of music. Every block's status and output samples enter the hash.
uint64_t HashRun(const char* process, uint32_t rate, const Case& c) {
    process_drive::Hash h;
    IORVDSP* p = nullptr;
    if (!ORVTechCreateProcess(process, &p)) {
        ADD_FAILURE() << process;
        return 0;
    }
    const bool ready = p->Initialize(2, rate);
    h.Add(ready ? 1u : 0u);
    h.Add(process_drive::Apply(p, c.initial) ? 1u : 0u);
    const uint64_t tenth = rate / 10;
    process_drive::Source source(rate, 7 * tenth, 9 * tenth);
    process_drive::Block b(kFrames);
    const uint64_t change = 4 * tenth, total = 10 * tenth;
    bool changed = false;
    for (uint64_t at = 0; at < total; at += kFrames) {
        if (!changed && at >= change) {
            h.Add(process_drive::Apply(p, c.midstream) ? 1u : 0u);
            changed = true;
        }
        source.Next(b.inL.data(), b.inR.data(), kFrames);
        h.Add(p->Process(&b.in0, &b.out0, kFrames, nullptr) ? 1u : 0u);
        h.AddFloats(b.outL.data(), kFrames);
        h.AddFloats(b.outR.data(), kFrames);
    }
    ORVTechDestroyProcess(p);
    return h.value;
}

// The flagship's cases: each technology alone, with equalisers set, and random settings; at
// 48000 Hz every technology also with every switch turned from its default (and back
// mid-stream) and with each entry of the modes it reads; at the other rates the switches
// under the default technology and its enhance modes.
std::vector<Case> VelaCases(uint32_t rate) {
    IORVDSP* p = nullptr;
    if (!ORVTechCreateProcess("ORV Vela", &p)) return {};
    const std::vector<Setting> common = {{"VELA-Headroom Gain", -120, ""},
                                         {"VELA-PEQ Left Band 2 Enable", 1, ""},
                                         {"VELA-PEQ Left Band 2 Gain", 60, ""},
                                         {"VELA-HPF Order", 3, ""}};
    std::vector<std::string> toggles;
    const ORVParamDescriptor* rows = nullptr;
    const uint32_t n = p->GetParameterDescriptors(&rows);
    for (uint32_t i = 0; i < n; ++i) {
        const std::string key = rows[i].key;
        if (rows[i].type == ORV_PARAM_INT && rows[i].min == 0 && rows[i].max == 1 &&
            key.size() > 7 && key.compare(key.size() - 7, 7, " Enable") == 0 &&
            key.find("PEQ ") == std::string::npos) {
            toggles.push_back(key);
        }
    }
    const std::vector<std::string> techs = EntriesOf(p, "VELA-Main Tech");
    // The modes each technology reads.
    const std::map<std::string, std::vector<std::string>> modes = {
        {"VELA-KIXHDX", {"VELA-KIXHDX Enhance Mode", "VELA-KIXHDX ORV3D Mode"}},
        {"VELA-ABHD", {"VELA-ABHD Input Mode"}},
        {"VELA-MV3D", {"VELA-LVHD Mode"}},
        {"VELA-RXHP", {"VELA-LVHD Mode", "VELA-RXHP RX Decoder Mode"}},
        {"VELA-LVHD", {"VELA-LVHD Mode"}},
    };
    std::vector<Case> cases;
    cases.push_back({"defaults", {}, common});
    for (const std::string& tech : techs) {
        const Setting t = {"VELA-Main Tech", 0, tech};
        cases.push_back({tech, {t}, common});
        const bool full = rate == 48000 || tech == "VELA-KIXHDX";
        for (const std::string& key : toggles) {
            if (!full) break;
            const int32_t def = Row(p, key)->defaultValue;
            Case c = {tech + "/" + key, {t, {key, 1 - def, ""}}, {{key, def, ""}}};
            c.midstream.insert(c.midstream.end(), common.begin(), common.end());
            cases.push_back(c);
        }
        const auto m = modes.find(tech);
        if (m != modes.end()) {
            for (const std::string& row : m->second) {
                if (rate != 48000 && row != "VELA-KIXHDX Enhance Mode") continue;
                for (const std::string& entry : EntriesOf(p, row)) {
                    cases.push_back({tech + "/" + entry, {t, {row, 0, entry}}, common});
                }
            }
        }
        // Bands of both sides of every type, a graphic EQ curve, odd and even high-pass
        // orders, and bands switched on and off mid-stream.
        Case eq = {tech + "/equalisers", {t}, {}};
        const char* types[3] = {"VELA-Traditional", "VELA-Low Shelf", "VELA-High Shelf"};
        for (int band = 0; band < 12; band += 2) {
            for (const char* side : {"Left", "Right"}) {
                const std::string b =
                    std::string("VELA-PEQ ") + side + " Band " + std::to_string(band) + " ";
                eq.initial.push_back({b + "Enable", 1, ""});
                eq.initial.push_back({b + "Frequency", 40 + 1500 * band, ""});
                eq.initial.push_back({b + "Gain", band % 4 == 0 ? 80 : -50, ""});
                eq.initial.push_back({b + "Q Factor", 70 + 30 * band, ""});
                eq.initial.push_back({b + "Type", 0, types[(band / 2) % 3]});
                eq.midstream.push_back({b + "Enable", band % 4 == 0 ? 0 : 1, ""});
            }
        }
        eq.initial.push_back({"VELA-HPF Order", 5, ""});
        eq.initial.push_back({"VELA-HPF Frequency", 90, ""});
        eq.initial.push_back({"VELA-GEQ Enable", 1, ""});
        for (int g = 0; g < 10; ++g) {
            const char* bands[10] = {"31Hz", "62Hz", "125Hz", "250Hz", "500Hz",
                                     "1kHz", "2kHz", "4kHz",  "8kHz",  "16kHz"};
            eq.initial.push_back(
                {std::string("VELA-GEQ ") + bands[g] + " Gain", 30 * (g % 5) - 60, ""});
        }
        eq.midstream.push_back({"VELA-PEQ Right Band 11 Enable", 1, ""});
        eq.midstream.push_back({"VELA-HPF Order", 6, ""});
        eq.midstream.push_back({"VELA-Link PEQ Enable", 1, ""});
        cases.push_back(eq);
    }
    process_drive::Rng rng{0x7E1A};
    for (int i = 0; i < 6; ++i) {
        Case c = {"random/" + std::to_string(i), process_drive::RandomSettings(p, rng, 60), {}};
        c.midstream = process_drive::RandomSettings(p, rng, 12);
        cases.push_back(c);
    }
    ORVTechDestroyProcess(p);
    return cases;
}

std::vector<Case> OtherCases(const char* process) {
    IORVDSP* p = nullptr;
    if (!ORVTechCreateProcess(process, &p)) return {};
    std::vector<Case> cases = {{"defaults", {}, {}}};
    process_drive::Rng rng{0x51DE};
    for (int i = 0; i < 4; ++i) {
        Case c = {"random/" + std::to_string(i), process_drive::RandomSettings(p, rng, 16), {}};
        c.midstream = process_drive::RandomSettings(p, rng, 4);
        cases.push_back(c);
    }
    ORVTechDestroyProcess(p);
    return cases;
}

using process_drive::Target;

class OutputHash : public ::testing::TestWithParam<Target> {};

TEST_P(OutputHash, EveryConfigurationGivesTheRecordedOutputBits) {
    const char* process = GetParam().process;
    const uint32_t rate = GetParam().rate;
    std::map<std::string, uint64_t> expected;
    const std::string prefix = std::string(process) + "/" + std::to_string(rate) + "/";
    for (const Expected& e : kExpected) {
        if (std::strncmp(e.name, prefix.c_str(), prefix.size()) == 0) expected[e.name] = e.hash;
    }
    const bool print = std::getenv("FXCORE_PRINT_HASHES") != nullptr;
    const std::vector<Case> cases =
        std::strcmp(process, "ORV Vela") == 0 ? VelaCases(rate) : OtherCases(process);
    ASSERT_FALSE(cases.empty()) << process;
    std::string table;
    for (const Case& c : cases) {
        const std::string name = prefix + c.name;
        const uint64_t h = HashRun(process, rate, c);
        char line[320];
        std::snprintf(line, sizeof line, "    {\"%s\", 0x%016llxull},\n", name.c_str(),
                      static_cast<unsigned long long>(h));
        table += line;
        const auto e = expected.find(name);
        if (e == expected.end()) {
            ADD_FAILURE() << "no recorded hash for " << name;
        } else if (e->second != h) {
            ADD_FAILURE() << name << ": output changed";
        }
    }
    EXPECT_EQ(cases.size(), expected.size()) << "the table records runs that no longer exist";
    if (print || ::testing::Test::HasFailure()) std::printf("%s", table.c_str());
}

INSTANTIATE_TEST_SUITE_P(AllProcesses, OutputHash, ::testing::ValuesIn(process_drive::AllTargets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return process_drive::TargetName(info.param);
                         });

}  // namespace
