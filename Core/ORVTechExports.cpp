// The library's three exports and its entry point.
//
// Creation tries the process factories in one fixed order, the same order the enumeration
// reports the names in. Each factory compares the name with its own and builds its object on
// a match. Nothing thrown inside a factory (an allocation failure) crosses into the host.
#include <cstring>
#include <new>

#include "fxcore64.h"
#include "process/ORVTech_HL.h"
#include "process/ORVTech_KTEPlus.h"
#include "process/ORVTech_LVHDX.h"
#include "process/ORVTech_Panora.h"
#include "process/ORVTech_Vela.h"
#include "voice/ORVTech_AECNR.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct ORVProcessFactory {
    const char* (*name)();
    bool (*create)(const char* name, IORVDSP** out);  // null: the process is not built yet
};

// Positions 1 to 6 of the fixed order.
const ORVProcessFactory kFactories[] = {
    {ORVTech_HL::Name, ORVTech_HL::Create},       {ORVTech_KTEPlus::Name, ORVTech_KTEPlus::Create},
    {ORVTech_AECNR::Name, ORVTech_AECNR::Create}, {ORVTech_Panora::Name, ORVTech_Panora::Create},
    {ORVTech_LVHDX::Name, ORVTech_LVHDX::Create}, {ORVTech_Vela::Name, ORVTech_Vela::Create},
};

}  // namespace

extern "C" FXCORE64_API void ORVTechEnumProcesses(ORVEnumProcessesCallback cb, void* context) {
    if (cb == nullptr) return;
    for (const ORVProcessFactory& f : kFactories) cb(f.name(), context);
}

extern "C" FXCORE64_API bool ORVTechCreateProcess(const char* name, IORVDSP** out) {
    if (out == nullptr) return false;
    *out = nullptr;
    if (name == nullptr) return false;
    try {
        for (const ORVProcessFactory& f : kFactories) {
            if (f.create != nullptr && f.create(name, out)) break;
        }
    } catch (...) {
        // A constructor that ran out of memory (the process's own records or the DSP memory
        // of its chain): its object never existed.
        *out = nullptr;
    }
    return *out != nullptr;
}

extern "C" FXCORE64_API void ORVTechDestroyProcess(IORVDSP* process) {
    if (process != nullptr) process->Destroy(1);
}

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#endif
