// ORVTech_UtilBase: a process of the host interface over one tuning utility.
//
// It publishes the utility's whole parameter index space as descriptor rows (row i is utility
// index i), converts between the host's integers and the utility's tagged values, sets and
// reads enumerated parameters by entry key, reports versions and frame counts from the
// utility's info, and hands stereo blocks to the utility.
//
// A final derived class holds the utility as a member, calls SetUtility from its constructor
// (the rows are built then, once) and supplies Destroy, GetName and CopyStateFrom. The rows
// and their key texts stay valid for the life of the process.
//
// Every integer a host sends is checked against the row's min .. max; anything refused leaves
// the utility as it was. A block with a NaN or infinite input sample is refused untouched.
// Process allocates nothing.
#ifndef ORV_TECH_UTILBASE_H
#define ORV_TECH_UTILBASE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "process/ORVProcessDefaults.h"
#include "process/ORVStringPool.h"
#include "utility/IORVTechUtility.h"

class ORVTech_UtilBase : public ORVProcessDefaults {
public:
    uint32_t GetVersion() override;
    uint32_t GetLibraryVersion() override;
    uint32_t GetInputFrames() override;
    uint32_t GetOutputFrames() override;
    uint32_t GetParameterDescriptors(const ORVParamDescriptor** out) override;
    bool SetParameter(const char* key, int32_t value) override;
    bool SetParameterEnum(const char* key, const char* enumKey) override;
    bool GetParameter(const char* key, int32_t* value) override;
    bool GetParameterEnum(const char* key, const char** enumKey) override;
    bool Initialize(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                 ORVProcessCallback* cb) override;

    // Builds one row per utility parameter into rows, with every key text copied into pool
    // (both emptied first). Returns the number of rows.
    static uint32_t BuildParameterDescriptors(IORVTechUtility* utility,
                                              std::vector<ORVParamDescriptor>& rows,
                                              ORVStringPool& pool);

protected:
    ORVTech_UtilBase();
    ~ORVTech_UtilBase();
    ORVTech_UtilBase(const ORVTech_UtilBase&) = delete;
    ORVTech_UtilBase& operator=(const ORVTech_UtilBase&) = delete;

    // Attaches the utility (not owned) and builds its rows.
    virtual void SetUtility(IORVTechUtility* utility);

    // Index of the row whose key equals key, or -1.
    int32_t FindDescriptor(const char* key) const;

    IORVTechUtility* Utility() const { return utility_; }
    uint32_t Channels() const { return channels_; }

private:
    uint32_t PackedInfoVersion(int32_t attribute);
    uint32_t InfoInteger(int32_t attribute);

    IORVTechUtility* utility_ = nullptr;
    uint32_t channels_ = 0;
    std::vector<ORVParamDescriptor> descriptors_;
    std::unique_ptr<ORVStringPool> pool_;
};

#endif
