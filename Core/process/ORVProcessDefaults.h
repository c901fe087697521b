// ORVProcessDefaults: IORVDSP with the trivial answer in every slot a process may have nothing
// to do for. A process class derives from it and overrides the slots it answers itself.
//  - ORVDefaultZero: returns 0 (a count, version or frame count of 0; false for GetState) and
//    writes nothing through its out pointers;
//  - ORVDefaultFalse: returns false.
// Every process answers name, set/get, initialise and process itself, and slot 0 through
// ORVDestroyProcessObject in its own (final) class.
#ifndef ORV_PROCESS_DEFAULTS_H
#define ORV_PROCESS_DEFAULTS_H

#include <cstdint>

#include "fxcore64.h"

class ORVProcessDefaults : public IORVDSP {
public:
    uint32_t GetVersion() override { return 0; }
    uint32_t GetLibraryVersion() override { return 0; }
    uint32_t GetInputFrames() override { return 0; }
    uint32_t GetOutputFrames() override { return 0; }
    uint32_t GetParameterDescriptors(const ORVParamDescriptor**) override { return 0; }
    uint32_t GetFixedParameterDescriptors(const ORVParamDescriptor**) override { return 0; }
    bool SetParameterEnum(const char*, const char*) override { return false; }
    bool GetParameterEnum(const char*, const char**) override { return false; }
    bool SetState(const void*, uint32_t) override { return false; }
    bool GetState(void*, uint32_t*) override { return false; }
    bool CopyStateFrom(IORVDSP*) override { return false; }

protected:
    ~ORVProcessDefaults() = default;
};

// Slot 0 of a final process class: ends the object's life and frees it when bit 0 of flags
// is set (the meaning the Windows compiler gives its deleting destructor's argument).
template <class T>
inline void* ORVDestroyProcessObject(T* self, uint32_t flags) {
    if (flags & 1u) {
        delete self;
    } else {
        self->~T();
    }
    return self;
}

#endif
