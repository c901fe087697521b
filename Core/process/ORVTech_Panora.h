// ORVTech_Panora, the process "ORV Panora": publishes the flagship process's parameter set
// with every key's text before its first '-' replaced by "PANORA" ("VELA-Process Enable"
// becomes "PANORA-Process Enable", entry keys alike), keeps whatever integers a host sets
// (no range check, no conversion, enumerated rows included) and passes audio through
// unchanged at any rate and block size.
//
// The descriptor table and the key texts it points to are built once per library lifetime,
// by the first creation, from a temporary flagship process, and shared by every Panora
// process; they are filled without a lock, so processes are created from one thread at a
// time. Process allocates nothing.
#ifndef ORV_TECH_PANORA_H
#define ORV_TECH_PANORA_H

#include <cstdint>
#include <vector>

#include "process/ORVProcessDefaults.h"

class ORVTech_Panora final : public ORVProcessDefaults {
public:
    static const char* Name();
    // A name equal to "ORV Panora" creates the process (building the shared table first if
    // needed); a null out or any other name returns false and writes nothing.
    static bool Create(const char* name, IORVDSP** out);

    ORVTech_Panora() = default;
    ~ORVTech_Panora() = default;

    void* Destroy(uint32_t flags) override { return ORVDestroyProcessObject(this, flags); }
    const char* GetName() override { return Name(); }
    // Builds the shared table if it is empty; *out (when out is not null) is its first row.
    uint32_t GetParameterDescriptors(const ORVParamDescriptor** out) override;
    bool SetParameter(const char* key, int32_t value) override;
    bool GetParameter(const char* key, int32_t* value) override;
    bool Initialize(uint32_t channels, uint32_t sampleRate) override;
    bool Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                 ORVProcessCallback* cb) override;

private:
    // Row of the shared table whose key equals key, or -1.
    static int32_t FindRow(const char* key);

    std::vector<int32_t> values_;
};

#endif
