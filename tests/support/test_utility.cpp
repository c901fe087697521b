// The small tuning utility tests use in place of a real technology.
#include "support/test_utility.h"

#include "dsp/common/orv_types.h"

namespace {

// Supplies a complete utility with a fixed parameter table, fake designers and a log of what was
// set. Record fills one table row, and the constructor registers info, rates, format, table and
// designers before it applies the defaults. Table sets and the designers' sets go into one log, so
// a test can check their order against each other.
ORVUtilParam Record(const char* key, uint32_t flags, ORVUtilValue min, ORVUtilValue max,
                    ORVUtilValue step, ORVUtilValue def) {
    ORVUtilParam r;
    // Skips the five characters of "TEST-", so "TEST-Level" gets the label "Level"; a key must be
    // at least that long.
    r.label = key + 5;
    r.key = key;
    r.flags = flags;
    r.min = min;
    r.max = max;
    r.step = step;
    r.defaultValue = def;
    return r;
}

std::string Show(const ORVUtilValue& v) {
    return v.IsFloat() ? std::to_string(v.GetFloat()) : std::to_string(v.GetInt());
}

}  // namespace

const ORVUtilParam* TestUtility::Standard() {
    using V = ORVUtilValue;
    // Static because the table keeps a pointer to these entries for the whole run.
    static const ORVUtilEnumItem kModes[] = {
        {"Low", "TEST-Mode Low", 10}, {"Mid", "TEST-Mode Mid", 20}, {"High", "TEST-Mode High", 30}};
    static const std::vector<ORVUtilParam> kTable = [] {
        std::vector<ORVUtilParam> t = {
            Record("TEST-Level", ORV_PARAM_DECIBEL, V::Float(-42.0f), V::Float(0.0f),
                   V::Float(0.1f), V::Float(-9.0f)),
            Record("TEST-Mix", 0, V::Float(0.0f), V::Float(1.0f), V::Float(0.01f), V::Float(0.25f)),
            Record("TEST-Tilt", 0, V::Float(-12.0f), V::Float(12.0f), V::Float(1.0f),
                   V::Float(0.0f)),
            Record("TEST-Boost", ORV_PARAM_DECIBEL, V::Int(-6), V::Int(6), V::Int(1), V::Int(0)),
            Record("TEST-Mode", 0, V::Int(0), V::Int(0), V::Int(0), V::Int(30)),
            Record("TEST-Enable", ORV_PARAM_SWITCH, V::Int(0), V::Int(1), V::Int(1), V::Int(1)),
        };
        // The row's own range is all zeros; its choices are these items, and its default of 30 is
        // the value of High, not an index.
        t[kMode].enumCount = 3;
        t[kMode].items = kModes;
        return t;
    }();
    return kTable.data();
}

TestUtility::TestUtility() : TestUtility(Standard(), kStandardCount, {2}) {}

TestUtility::TestUtility(const ORVUtilParam* records, uint32_t count,
                         const std::vector<uint32_t>& designerCounts)
    : values(count) {
    ORVTechInfo info;
    info.name = "ORV Test";
    info.shortName = "Test";
    info.version = "1.1.0.0";
    info.libraryVersion = "2.3.4.5";
    info.inputChannels = 2;
    info.outputChannels = 2;
    info.inputFrames = 256;
    info.outputFrames = 256;
    SetInfo(info);
    AddSampleRate(32000);
    AddSampleRate(44100);
    AddSampleRate(48000);
    AddFormat(ORV_FORMAT_FLOAT32);
    SetParameterTable(records, count);
    const char* names[] = {"D0", "D1", "D2", "D3"};
    for (size_t d = 0; d < designerCounts.size(); ++d) {
        // A single designer is called "Fake". With several, the names repeat from the fifth on,
        // which would be "D0" again.
        const std::string name = designerCounts.size() == 1 ? "Fake" : names[d % 4];
        // The vector owns the designers, while the base class is handed a plain pointer.
        designers.push_back(std::make_unique<FakeDesigner>(name, designerCounts[d], &log));
        AddDesigner(designers.back().get());
    }
    // Stays last so that the table and the designers are registered by then.
    ApplyDefaults();
}

int32_t TestUtility::SetSampleRateImpl(uint32_t rate, bool* changed) {
    if (rate != 32000 && rate != 44100 && rate != 48000) return ORV_ERR_UNSUPPORTED;
    // Compared before the new rate is stored. The rate starts at 0, so the first accepted rate
    // counts as a change.
    if (changed != nullptr) *changed = rate != sampleRate;
    sampleRate = rate;
    return ORV_OK;
}

int32_t TestUtility::ProcessImpl(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) {
    if (in->frames != 256 || in->channels < 2 || out->channels < 2) return ORV_ERR_RANGE;
    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t n = 0; n < in->frames; ++n) out->data[c][n] = in->data[c][n] * 0.5f;
    }
    ++processed;
    return ORV_OK;
}

int32_t TestUtility::SetParameterImpl(uint32_t index, const ORVUtilValue* value, bool* changed) {
    // Comes before the index check and the log, so a refused set leaves no trace.
    if (refuseSets != 0) return refuseSets;
    if (index >= values.size()) return ORV_ERR_UNSUPPORTED;
    values[index] = *value;
    // Reported even when the new value equals the old one.
    if (changed != nullptr) *changed = true;
    log.push_back("table " + std::to_string(index) + "=" + Show(*value));
    return ORV_OK;
}

int32_t TestUtility::GetParameterImpl(uint32_t index, ORVUtilValue* out) {
    if (index >= values.size()) return ORV_ERR_UNSUPPORTED;
    *out = values[index];
    return ORV_OK;
}
