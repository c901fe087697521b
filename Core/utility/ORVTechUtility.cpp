// ORVTechUtility: the info, parameter and designer calls every tuning utility shares.
#include "utility/ORVTechUtility.h"

#include <memory>

#include "dsp/common/orv_types.h"

// Routes each call of the shared utility interface to one of three owned helpers or to the
// concrete utility's Impl operation. Parameter calls compare the index with the table's size:
// lower ones stay with the table or the Impl, the others go to the designer list with the table's
// size subtracted. The table therefore has to be complete before parameters are used, because a
// later record would shift every designer index. With 10 table rows, index 12 is designer index 2.
ORVTechUtility::ORVTechUtility() : table_(nullptr), info_(nullptr), designers_(nullptr) {
    // Held until all three exist, so that running out of memory for a later one frees the
    // earlier ones (the destructor does not run for a constructor that throws).
    std::unique_ptr<ORVUtilParamTable> table(new ORVUtilParamTable());
    std::unique_ptr<ORVUtilInfoStore> info(new ORVUtilInfoStore());
    std::unique_ptr<ORVUtilDesignerList> designers(new ORVUtilDesignerList());
    table_ = table.release();
    info_ = info.release();
    designers_ = designers.release();
}

ORVTechUtility::~ORVTechUtility() {
    delete table_;
    delete info_;
    delete designers_;
}

bool ORVTechUtility::GetInfo(int32_t attribute, ORVUtilValue* out) {
    return info_->GetAttribute(attribute, out);
}

bool ORVTechUtility::GetSampleRate(int32_t i, uint32_t* out) {
    return info_->GetSampleRate(i, out);
}

bool ORVTechUtility::GetSampleFormat(int32_t i, ORVUtilFormat* out) {
    return info_->GetFormat(i, out);
}

void ORVTechUtility::NegotiateBlockSize(uint32_t* inout) {
    if (inout == nullptr) return;
    ORVUtilValue v;
    // A stored size overrides the caller's: with 256 stored, a request for 480 becomes 256 before
    // the Impl sees it. With zero or nothing stored, the caller's own value goes on.
    if (info_->GetAttribute(ORV_INFO_BLOCK_SIZE, &v) && v.GetInt() != 0) {
        *inout = static_cast<uint32_t>(v.GetInt());
    }
    NegotiateBlockSizeImpl(inout);
    // Stored for the next negotiation, which then starts from this result.
    info_->SetBlockSizeAttribute(ORVUtilValue::Int(static_cast<int32_t>(*inout)));
}

int32_t ORVTechUtility::SetSampleRate(uint32_t sampleRate, bool* changed) {
    return SetSampleRateImpl(sampleRate, changed);
}

int32_t ORVTechUtility::Process(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) {
    return ProcessImpl(in, out);
}

void ORVTechUtility::ApplyDefaults() {
    const int32_t n = TableCount();
    for (int32_t i = 0; i < n; ++i) {
        ORVUtilValue def;
        // A row without a default keeps its present value.
        if (!table_->GetAttribute(i, ORV_ATTR_DEFAULT, &def)) continue;
        bool changed = false;
        // Goes through the virtual call, so the concrete utility applies a default exactly as it
        // would a host's value.
        SetParameter(static_cast<uint32_t>(i), &def, &changed);
    }
    designers_->ApplyDefaults();
    // Last, so that the concrete utility sees the table's and the designers' defaults already
    // applied.
    ApplyDefaultsImpl();
}

uint32_t ORVTechUtility::GetParameterCount() {
    return table_->Size() + designers_->ParameterCount();
}

// The index is compared with the table's size as a signed number, as every index test here.
int32_t ORVTechUtility::GetParameterInfo(uint32_t index, int32_t attribute, ORVUtilValue* out) {
    const int32_t i = static_cast<int32_t>(index);
    if (i < TableCount()) {
        return table_->GetAttribute(i, attribute, out) ? ORV_OK : ORV_ERR_UNSUPPORTED;
    }
    return designers_->GetParameterInfo(static_cast<uint32_t>(i - TableCount()), attribute, out);
}

int32_t ORVTechUtility::GetEnumItem(uint32_t index, int32_t item, ORVUtilEnumItem* out) {
    const int32_t i = static_cast<int32_t>(index);
    if (i < TableCount()) {
        return table_->GetEnumItem(i, item, out) ? ORV_OK : ORV_ERR_UNSUPPORTED;
    }
    return designers_->GetEnumItem(static_cast<uint32_t>(i - TableCount()), item, out);
}

int32_t ORVTechUtility::SetParameter(uint32_t index, const ORVUtilValue* value, bool* changed) {
    const int32_t i = static_cast<int32_t>(index);
    if (i < TableCount()) return SetParameterImpl(index, value, changed);
    if (changed != nullptr) *changed = false;
    return designers_->SetParameter(static_cast<uint32_t>(i - TableCount()), value);
}

int32_t ORVTechUtility::GetParameter(uint32_t index, ORVUtilValue* out) {
    const int32_t i = static_cast<int32_t>(index);
    if (i < TableCount()) return GetParameterImpl(index, out);
    return designers_->GetParameter(static_cast<uint32_t>(i - TableCount()), out);
}

int32_t ORVTechUtility::GetParameterState(uint32_t index) {
    // Unlike the other parameter calls this one does not split the index, so the Impl also
    // receives designer indices, still counted from the table's start.
    return GetParameterStateImpl(index);
}

bool ORVTechUtility::Reserved() {
    return ReservedImpl();
}

bool ORVTechUtility::GetGroupName(uint32_t group, char* out) {
    return GetGroupNameImpl(group, out);
}

void* ORVTechUtility::AllocCallback(uint32_t size, uint32_t, void* context) {
    if (context == nullptr) return nullptr;
    // The context must have been converted to void* from an ORVTechUtility pointer. In a class
    // with several bases, a pointer to another base may hold a different address, and this cast
    // would not correct it.
    return static_cast<ORVTechUtility*>(context)->info_->Allocate(size);
}

void ORVTechUtility::SetParameterTable(const ORVUtilParam* records, uint32_t count) {
    if (records == nullptr) return;
    for (uint32_t i = 0; i < count; ++i) table_->AddParameter(static_cast<int32_t>(i), records[i]);
}

void ORVTechUtility::AddDesigner(IORVTechUtilityDesigner* designer) {
    designers_->Add(designer);
}
