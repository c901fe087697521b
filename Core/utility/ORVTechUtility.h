// ORVTechUtility: the implementation every tuning utility shares.
//
// It owns the parameter table, the info store (and with it every DSP component block) and the
// list of designers, and splits one parameter index space between them: indices
// 0 .. tableCount - 1 are the table's, the following ones the designers', each designer's
// block after the previous one's in the order they were added. Every public operation that
// depends on the technology forwards to a protected *Impl operation of the concrete utility.
//
// A concrete constructor fills the info store, registers its table (SetParameterTable), adds
// the designers it owns (AddDesigner; it also destroys them), creates its components with
// AllocCallback and usually applies the defaults. Nothing here allocates after construction
// except Allocate, which never throws.
#ifndef ORV_TECH_UTILITY_H
#define ORV_TECH_UTILITY_H

#include <cstdint>

#include "utility/IORVTechUtility.h"
#include "utility/ORVTechInfo.h"
#include "utility/ORVUtilDesignerList.h"
#include "utility/ORVUtilInfoStore.h"
#include "utility/ORVUtilParamTable.h"

class ORVTechUtility : public IORVTechUtility {
public:
    ORVTechUtility();
    ~ORVTechUtility() override;
    ORVTechUtility(const ORVTechUtility&) = delete;
    ORVTechUtility& operator=(const ORVTechUtility&) = delete;

    bool GetInfo(int32_t attribute, ORVUtilValue* out) override;
    bool GetSampleRate(int32_t i, uint32_t* out) override;
    bool GetSampleFormat(int32_t i, ORVUtilFormat* out) override;
    // A non-zero block-size attribute decides the size; the concrete utility may change it;
    // the result becomes the new block-size attribute.
    void NegotiateBlockSize(uint32_t* inout) override;
    int32_t SetSampleRate(uint32_t sampleRate, bool* changed) override;
    int32_t Process(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) override;
    // Table defaults through slot 11 in index order, then every designer's defaults in list
    // order, then ApplyDefaultsImpl. Statuses are ignored.
    void ApplyDefaults() override;
    uint32_t GetParameterCount() override;
    int32_t GetParameterInfo(uint32_t index, int32_t attribute, ORVUtilValue* out) override;
    int32_t GetEnumItem(uint32_t index, int32_t item, ORVUtilEnumItem* out) override;
    // A designer index sets *changed to false whatever the designer reports.
    int32_t SetParameter(uint32_t index, const ORVUtilValue* value, bool* changed) override;
    int32_t GetParameter(uint32_t index, ORVUtilValue* out) override;
    int32_t GetParameterState(uint32_t index) override;
    bool Reserved() override;
    bool GetGroupName(uint32_t group, char* out) override;

    // The allocator callback the components' create functions get, with the utility as
    // context: a zero-filled block from its info store, or null.
    static void* AllocCallback(uint32_t size, uint32_t unused, void* context);

protected:
    virtual int32_t SetSampleRateImpl(uint32_t sampleRate, bool* changed) = 0;         // 16
    virtual int32_t ProcessImpl(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) = 0;  // 17
    // Table indices only.
    virtual int32_t SetParameterImpl(uint32_t index, const ORVUtilValue* value,
                                     bool* changed) = 0;                      // 18
    virtual int32_t GetParameterImpl(uint32_t index, ORVUtilValue* out) = 0;  // 19
    virtual void NegotiateBlockSizeImpl(uint32_t*) {}                         // 20
    virtual void ApplyDefaultsImpl() {}                                       // 21
    virtual int32_t GetParameterStateImpl(uint32_t) { return 0; }             // 22
    virtual bool ReservedImpl() { return false; }                             // 23
    virtual bool GetGroupNameImpl(uint32_t, char*) { return false; }          // 24

    // Adds records[i] under index i for i = 0 .. count - 1.
    void SetParameterTable(const ORVUtilParam* records, uint32_t count);
    void AddDesigner(IORVTechUtilityDesigner* designer);

    void SetInfo(const ORVTechInfo& info) { info_->SetInfo(info); }
    void AddSampleRate(uint32_t rate) { info_->AddSampleRate(rate); }
    void AddFormat(ORVUtilFormat format) { info_->AddFormat(format); }
    void SetBlockSizeAttribute(const ORVUtilValue& value) { info_->SetBlockSizeAttribute(value); }

    int32_t TableCount() const { return static_cast<int32_t>(table_->Size()); }
    ORVUtilParamTable& Table() { return *table_; }
    ORVUtilInfoStore& InfoStore() { return *info_; }
    const ORVUtilDesignerList& Designers() const { return *designers_; }

private:
    // Destroyed in this order: the table, the info store (freeing every component block),
    // the designer list.
    ORVUtilParamTable* table_;
    ORVUtilInfoStore* info_;
    ORVUtilDesignerList* designers_;
};

#endif
