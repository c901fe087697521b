// A small tuning utility for tests, standing in for the real technologies.
//
// The standard table (TestUtility::Standard):
//   0 "TEST-Level"  float -42.0 .. 0.0 step 0.1, default -9.0, decibel flag
//   1 "TEST-Mix"    float 0.0 .. 1.0 step 0.01, default 0.25
//   2 "TEST-Tilt"   float -12.0 .. 12.0 step 1.0, default 0.0
//   3 "TEST-Boost"  integer -6 .. 6, default 0, decibel flag
//   4 "TEST-Mode"   enumeration Low = 10, Mid = 20, High = 30, default 30
//   5 "TEST-Enable" integer 0 .. 1, default 1, switch
// Info: "ORV Test" version 1.1.0.0, component 2.3.4.5, 2 in / 2 out, 256-frame blocks; rates
// 32000, 44100, 48000; 32-bit float. Processing halves 256-frame stereo blocks and refuses
// anything else with ORV_ERR_RANGE, output untouched.
// Every table set is logged as "table <i>=<value as float or int>", ApplyDefaultsImpl as "impl".
#ifndef FXCORE_TESTS_TEST_UTILITY_H
#define FXCORE_TESTS_TEST_UTILITY_H

#include <memory>
#include <string>
#include <vector>

#include "support/fake_designer.h"
#include "utility/ORVTechUtility.h"

class TestUtility : public ORVTechUtility {
public:
    enum : uint32_t { kLevel, kMix, kTilt, kBoost, kMode, kEnable, kStandardCount };

    static const ORVUtilParam* Standard();

    // The standard table and one fake designer "Fake" of two parameters.
    TestUtility();
    // Any table and fake designers "D0", "D1", ... of the given parameter counts. The defaults
    // are applied at the end, as the real utilities do.
    TestUtility(const ORVUtilParam* records, uint32_t count,
                const std::vector<uint32_t>& designerCounts);

    using ORVTechUtility::AllocCallback;
    using ORVTechUtility::InfoStore;
    using ORVTechUtility::SetBlockSizeAttribute;

    std::vector<std::string> log;
    std::vector<std::unique_ptr<FakeDesigner>> designers;
    std::vector<ORVUtilValue> values;
    int32_t refuseSets = 0;  // non-zero: every table set returns it and changes nothing
    uint32_t sampleRate = 0;
    int processed = 0;

protected:
    int32_t SetSampleRateImpl(uint32_t sampleRate, bool* changed) override;
    int32_t ProcessImpl(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) override;
    int32_t SetParameterImpl(uint32_t index, const ORVUtilValue* value, bool* changed) override;
    int32_t GetParameterImpl(uint32_t index, ORVUtilValue* out) override;
    void ApplyDefaultsImpl() override { log.push_back("impl"); }
};

#endif
