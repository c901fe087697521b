/*
 * fxcore64 host interface.
 *
 * A host loads the library (fxcore64.dll on Windows, libfxcore64.so on Linux), resolves the
 * three exports below by name, creates a process by its name and drives it through the
 * IORVDSP virtual table. Everything a host needs is in this one header.
 *
 * The records are plain C and may be used from C. IORVDSP is a C++ abstract class whose
 * virtual table is a fixed array of 17 function pointers, one entry per slot, in the order
 * declared below; a C host calls slot N as ((fn)(*(void***)obj)[N])(obj, args...).
 *
 * Calling rules:
 *  - Any thread may create and destroy processes, but one thread at a time: the first creation
 *    of some process kinds fills tables that every instance shares.
 *  - A process is driven by one thread at a time. Process() does not allocate except where a
 *    process says so (KTE+ allocates its side channel for each block).
 *  - Nothing thrown inside the library reaches the host through these functions; failures are
 *    reported as false, 0 or a null pointer.
 *
 * Versions travel as one u32, (a << 24) | (b << 16) | (c << 8) | d for version a.b.c.d.
 */
#ifndef FXCORE64_H
#define FXCORE64_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(FXCORE64_BUILDING) && !defined(_WIN32)
#define FXCORE64_API __attribute__((visibility("default")))
#else
/* The DLL exports through its .def file; hosts load it at run time and import nothing. */
#define FXCORE64_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One channel of planar audio. A list ends at a null next or where it returns to its head. */
typedef struct ORVChannelBuffer {
    float* data;                   /* frames samples, full scale +-1.0 */
    uint32_t channel;              /* 0 left, 1 right, 7 the side channel of the callback */
    uint32_t reserved;             /* padding */
    struct ORVChannelBuffer* next; /* next member, or null */
} ORVChannelBuffer;

/* The host function passed with every block; its result is ignored. */
typedef void (*ORVProcessCallbackFn)(ORVChannelBuffer* list, uint32_t frames, void* context);

typedef struct ORVProcessCallback {
    ORVProcessCallbackFn fn;
    void* context;
} ORVProcessCallback;

/* Meaning of the integer a host sends and reads for a parameter. */
typedef enum ORVParamType {
    ORV_PARAM_INT = 0,     /* the value itself */
    ORV_PARAM_ENUM = 1,    /* set and read by entry key; default is an entry index */
    ORV_PARAM_PERCENT = 2, /* value x 100 */
    ORV_PARAM_DB = 3,      /* whole decibels */
    ORV_PARAM_SCALED = 4   /* value x scale, scale = 1 / step */
} ORVParamType;

typedef struct ORVParamDescriptor {
    const char* key;
    int32_t min;
    int32_t max;
    int32_t defaultValue; /* for an enumeration: index of the default entry */
    uint32_t reserved;    /* always 0 */
    uint32_t enumCount;   /* entries of an enumeration, else 0 */
    uint32_t padding;
    const char* const* enumKeys; /* enumCount entry keys, or null */
    uint32_t type;               /* ORVParamType */
    float scale;                 /* integer = value x scale (types 2 and 4) */
} ORVParamDescriptor;

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus

/*
 * The process interface. Slot 0 is a single entry on every toolchain: Destroy(flags) ends the
 * object's life and, when bit 0 of flags is set, frees its memory. It has the shape of the
 * Windows compiler's scalar deleting destructor, so a host built with that compiler may also
 * delete a process directly; hosts normally call ORVTechDestroyProcess.
 */
class IORVDSP {
public:
    virtual void* Destroy(uint32_t flags) = 0;                                         /* 0 */
    virtual const char* GetName() = 0;                                                 /* 1 */
    virtual uint32_t GetVersion() = 0;                                                 /* 2 */
    virtual uint32_t GetLibraryVersion() = 0;                                          /* 3 */
    virtual uint32_t GetInputFrames() = 0;                                             /* 4 */
    virtual uint32_t GetOutputFrames() = 0;                                            /* 5 */
    virtual uint32_t GetParameterDescriptors(const ORVParamDescriptor** out) = 0;      /* 6 */
    virtual uint32_t GetFixedParameterDescriptors(const ORVParamDescriptor** out) = 0; /* 7 */
    virtual bool SetParameter(const char* key, int32_t value) = 0;                     /* 8 */
    virtual bool SetParameterEnum(const char* key, const char* enumKey) = 0;           /* 9 */
    virtual bool GetParameter(const char* key, int32_t* value) = 0;                    /* 10 */
    virtual bool GetParameterEnum(const char* key, const char** enumKey) = 0;          /* 11 */
    virtual bool SetState(const void* blob, uint32_t size) = 0;                        /* 12 */
    virtual bool GetState(void* blob, uint32_t* size) = 0;                             /* 13 */
    virtual bool CopyStateFrom(IORVDSP* other) = 0;                                    /* 14 */
    virtual bool Initialize(uint32_t channels, uint32_t sampleRate) = 0;               /* 15 */
    virtual bool Process(ORVChannelBuffer* in, ORVChannelBuffer* out, uint32_t frames,
                         ORVProcessCallback* cb) = 0; /* 16 */

protected:
    /* Not virtual: a virtual destructor takes two table entries under the Itanium C++ ABI. */
    ~IORVDSP() = default;
};

#else
typedef struct IORVDSP IORVDSP;
#endif

/* Slot numbers of IORVDSP, for hosts that call the table directly. */
enum {
    ORV_SLOT_DESTROY = 0,
    ORV_SLOT_GET_NAME = 1,
    ORV_SLOT_GET_VERSION = 2,
    ORV_SLOT_GET_LIBRARY_VERSION = 3,
    ORV_SLOT_GET_INPUT_FRAMES = 4,
    ORV_SLOT_GET_OUTPUT_FRAMES = 5,
    ORV_SLOT_GET_PARAMETER_DESCRIPTORS = 6,
    ORV_SLOT_GET_FIXED_PARAMETER_DESCRIPTORS = 7,
    ORV_SLOT_SET_PARAMETER = 8,
    ORV_SLOT_SET_PARAMETER_ENUM = 9,
    ORV_SLOT_GET_PARAMETER = 10,
    ORV_SLOT_GET_PARAMETER_ENUM = 11,
    ORV_SLOT_SET_STATE = 12,
    ORV_SLOT_GET_STATE = 13,
    ORV_SLOT_COPY_STATE_FROM = 14,
    ORV_SLOT_INITIALIZE = 15,
    ORV_SLOT_PROCESS = 16,
    ORV_SLOT_COUNT = 17
};

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ORVEnumProcessesCallback)(const char* name, void* context);

/* Calls cb once per process name, in the library's fixed order. A null cb does nothing. */
FXCORE64_API void ORVTechEnumProcesses(ORVEnumProcessesCallback cb, void* context);
/* Creates the process called name. False with *out null when no process has that name. */
FXCORE64_API bool ORVTechCreateProcess(const char* name, IORVDSP** out);
/* Destroys a process made by ORVTechCreateProcess; null is ignored. */
FXCORE64_API void ORVTechDestroyProcess(IORVDSP* process);

typedef void (*ORVTechEnumProcessesFn)(ORVEnumProcessesCallback cb, void* context);
typedef bool (*ORVTechCreateProcessFn)(const char* name, IORVDSP** out);
typedef void (*ORVTechDestroyProcessFn)(IORVDSP* process);

#ifdef __cplusplus
}
#endif

/* The layouts hosts rely on (64-bit pointers). */
#ifdef __cplusplus
#define FXCORE64_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define FXCORE64_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
FXCORE64_STATIC_ASSERT(sizeof(void*) == 8, "fxcore64 is a 64-bit interface");
FXCORE64_STATIC_ASSERT(sizeof(ORVChannelBuffer) == 24, "ORVChannelBuffer is 24 bytes");
FXCORE64_STATIC_ASSERT(offsetof(ORVChannelBuffer, data) == 0, "ORVChannelBuffer.data");
FXCORE64_STATIC_ASSERT(offsetof(ORVChannelBuffer, channel) == 8, "ORVChannelBuffer.channel");
FXCORE64_STATIC_ASSERT(offsetof(ORVChannelBuffer, next) == 16, "ORVChannelBuffer.next");
FXCORE64_STATIC_ASSERT(sizeof(ORVProcessCallback) == 16, "ORVProcessCallback is 16 bytes");
FXCORE64_STATIC_ASSERT(offsetof(ORVProcessCallback, fn) == 0, "ORVProcessCallback.fn");
FXCORE64_STATIC_ASSERT(offsetof(ORVProcessCallback, context) == 8, "ORVProcessCallback.context");
FXCORE64_STATIC_ASSERT(sizeof(ORVParamDescriptor) == 48, "ORVParamDescriptor is 48 bytes");
FXCORE64_STATIC_ASSERT(offsetof(ORVParamDescriptor, key) == 0, "ORVParamDescriptor.key");
FXCORE64_STATIC_ASSERT(offsetof(ORVParamDescriptor, min) == 8, "ORVParamDescriptor.min");
FXCORE64_STATIC_ASSERT(offsetof(ORVParamDescriptor, max) == 12, "ORVParamDescriptor.max");
FXCORE64_STATIC_ASSERT(offsetof(ORVParamDescriptor, defaultValue) == 16,
                       "ORVParamDescriptor.default");
FXCORE64_STATIC_ASSERT(offsetof(ORVParamDescriptor, reserved) == 20, "ORVParamDescriptor.reserved");
FXCORE64_STATIC_ASSERT(offsetof(ORVParamDescriptor, enumCount) == 24,
                       "ORVParamDescriptor.enumCount");
FXCORE64_STATIC_ASSERT(offsetof(ORVParamDescriptor, enumKeys) == 32, "ORVParamDescriptor.enumKeys");
FXCORE64_STATIC_ASSERT(offsetof(ORVParamDescriptor, type) == 40, "ORVParamDescriptor.type");
FXCORE64_STATIC_ASSERT(offsetof(ORVParamDescriptor, scale) == 44, "ORVParamDescriptor.scale");
FXCORE64_STATIC_ASSERT(sizeof(ORVParamType) == 4, "ORVParamType is 32 bits");
#ifdef __cplusplus
static_assert(sizeof(bool) == 1, "bool crosses the interface as one byte");
static_assert(sizeof(IORVDSP) == sizeof(void*), "IORVDSP holds only its table pointer");
#endif

#endif /* FXCORE64_H */
