// IORVTechUtility: the tuning-utility interface the process layer and the wrapping utility
// call. A utility publishes indexed parameters (its table first, then its designers'),
// describes itself through info attributes (ORV_INFO_*), accepts a sample rate and processes
// ORVUtilAudioBuffer blocks. Statuses are those of orv_types.h.
#ifndef IORV_TECH_UTILITY_H
#define IORV_TECH_UTILITY_H

#include <cstdint>

#include "utility/ORVUtilFormat.h"
#include "utility/ORVUtilParam.h"
#include "utility/ORVUtilValue.h"

class IORVTechUtility {
public:
    virtual ~IORVTechUtility() = default;                                          // 0
    virtual bool GetInfo(int32_t attribute, ORVUtilValue* out) = 0;                // 1
    virtual bool GetSampleRate(int32_t i, uint32_t* out) = 0;                      // 2
    virtual bool GetSampleFormat(int32_t i, ORVUtilFormat* out) = 0;               // 3
    virtual void NegotiateBlockSize(uint32_t* inout) = 0;                          // 4
    virtual int32_t SetSampleRate(uint32_t sampleRate, bool* changed) = 0;         // 5
    virtual int32_t Process(ORVUtilAudioBuffer* in, ORVUtilAudioBuffer* out) = 0;  // 6
    virtual void ApplyDefaults() = 0;                                              // 7
    virtual uint32_t GetParameterCount() = 0;                                      // 8
    virtual int32_t GetParameterInfo(uint32_t index, int32_t attribute,
                                     ORVUtilValue* out) = 0;                              // 9
    virtual int32_t GetEnumItem(uint32_t index, int32_t item, ORVUtilEnumItem* out) = 0;  // 10
    virtual int32_t SetParameter(uint32_t index, const ORVUtilValue* value,
                                 bool* changed) = 0;                      // 11
    virtual int32_t GetParameter(uint32_t index, ORVUtilValue* out) = 0;  // 12
    // 0 normal, 2 not applicable in the present configuration.
    virtual int32_t GetParameterState(uint32_t index) = 0;  // 13
    virtual bool Reserved() = 0;                            // 14
    // out holds at least 18 bytes.
    virtual bool GetGroupName(uint32_t group, char* out) = 0;  // 15
};

#endif
