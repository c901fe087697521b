// The filter-designer interfaces.
//
// A designer holds the settings of one filter, publishes them as parameters with the same
// attributes as a parameter table (ORV_ATTR_*, local indices 0 .. GetParameterCount() - 1) and
// turns them into a coefficient block on request. Its client (the utility that owns it) may
// adjust every attribute the designer hands out and hears of every parameter change.
#ifndef IORV_TECH_UTILITY_DESIGNER_H
#define IORV_TECH_UTILITY_DESIGNER_H

#include <cstdint>

#include "utility/ORVUtilFormat.h"
#include "utility/ORVUtilParam.h"
#include "utility/ORVUtilValue.h"

class IORVTechUtilityDesigner;

class IORVTechUtilityDesignerClient {
public:
    virtual ~IORVTechUtilityDesignerClient() = default;  // 0
    // Called at the end of every successful GetParameterInfo with the value about to be
    // returned; the client may change it.
    virtual void AdjustParameterInfo(IORVTechUtilityDesigner* designer, uint32_t index,
                                     int32_t attribute, ORVUtilValue* inout) = 0;  // 1
    // Called at the end of every successful SetParameter. Designers ignore the result.
    virtual int32_t OnDesignerChanged(IORVTechUtilityDesigner* designer,
                                      const ORVUtilValue* value) = 0;  // 2
};

class IORVTechUtilityDesigner {
public:
    virtual ~IORVTechUtilityDesigner() = default;  // 0
    // The client is not owned; null detaches it.
    virtual void SetClient(IORVTechUtilityDesignerClient* client) = 0;  // 1
    // Writes the coefficient block for format and sampleRate into out. With out null only
    // *inoutSize is set (to the size the block needs).
    virtual int32_t Design(ORVUtilFormat format, uint32_t sampleRate, void* out,
                           uint32_t* inoutSize) = 0;  // 2
    virtual uint32_t GetParameterCount() = 0;         // 3
    virtual int32_t GetParameterInfo(uint32_t index, int32_t attribute,
                                     ORVUtilValue* out) = 0;                              // 4
    virtual int32_t GetEnumItem(uint32_t index, int32_t item, ORVUtilEnumItem* out) = 0;  // 5
    virtual int32_t SetParameter(uint32_t index, const ORVUtilValue* value) = 0;          // 6
    virtual int32_t GetParameter(uint32_t index, ORVUtilValue* out) = 0;                  // 7
    virtual int32_t ApplyDefaults() = 0;                                                  // 8
};

#endif
