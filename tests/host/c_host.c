/*
 * A host written in C, as a foreign host sees the library: it loads the shared library at run
 * time, resolves the three exports by name and calls every IORVDSP operation through the
 * virtual table by slot number with plain function pointers. It checks the slot layout with
 * the KTE+ process, whose every slot has a known answer, and the names of all six processes.
 *
 * Prints one line per check and "N passed, N failed" at the end; exits non-zero on a failure.
 */
#include <math.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "orv_hostlib.h"

/* CHECK counts into these two totals and carries on after a failure, so one run reports each
   broken check it reaches. main opens the library, checks the names, drives one KTE+ object
   through its table, then creates and destroys a second one through the exports. Calls into an
   object go through slot by way of CALL or CALL0. In the other direction the library calls
   collect, which reports through its context, and fillHalf, which reports through file-level
   variables that persist between Process calls. */
static int passed, failed;

/* A failed check does not leave the function, so code that depends on one needs its own guard, as
   the early return on a null p and the "rows &&" tests have. The do/while makes the macro one
   statement, which lets it stand as an unbraced loop body. */
#define CHECK(cond)                                                  \
    do {                                                             \
        if (cond) {                                                  \
            ++passed;                                                \
        } else {                                                     \
            ++failed;                                                \
            printf("FAILED %s:%d: %s\n", __FILE__, __LINE__, #cond); \
        }                                                            \
    } while (0)

/* The table entries, typed as a C compiler sees member functions: this first. */
typedef void* (*SlotDestroy)(void* self, uint32_t flags);
typedef const char* (*SlotName)(void* self);
typedef uint32_t (*SlotU32)(void* self);
typedef uint32_t (*SlotDescriptors)(void* self, const ORVParamDescriptor** out);
typedef bool (*SlotSet)(void* self, const char* key, int32_t value);
typedef bool (*SlotSetEnum)(void* self, const char* key, const char* enumKey);
typedef bool (*SlotGet)(void* self, const char* key, int32_t* value);
typedef bool (*SlotGetEnum)(void* self, const char* key, const char** enumKey);
typedef bool (*SlotSetState)(void* self, const void* blob, uint32_t size);
/* Here size is a pointer because it works both ways: the caller passes the capacity of blob and,
   with a null blob, reads back the number of bytes needed. */
typedef bool (*SlotGetState)(void* self, void* blob, uint32_t* size);
typedef bool (*SlotCopyState)(void* self, void* other);
typedef bool (*SlotInitialize)(void* self, uint32_t channels, uint32_t sampleRate);
typedef bool (*SlotProcess)(void* self, ORVChannelBuffer* in, ORVChannelBuffer* out,
                            uint32_t frames, ORVProcessCallback* cb);

/* The first word of the object is the pointer to its virtual table; entry n of that table is the
   function. obj must be a live object, since nothing is checked before the two reads. */
static void* slot(void* obj, int n) {
    return (*(void***)obj)[n];
}
/* The cast hides any mismatch between T and slot n from the compiler, so the two must be changed
   together. obj is evaluated twice and must have no side effects. CALL0 exists because an empty
   argument list would leave a trailing comma here. */
#define CALL(obj, n, T, ...) (((T)slot((obj), (n)))((obj), __VA_ARGS__))
#define CALL0(obj, n, T) (((T)slot((obj), (n)))((obj)))

struct Names {
    int count;
    const char* names[8];
    void* context;
};

static void collect(const char* name, void* context) {
    struct Names* n = (struct Names*)context;
    n->context = context;
    /* Names past the eighth are counted but not stored, so a longer list fails the count check
       instead of overrunning the array. The pointers are kept, not the text, and are read after
       the enumeration has returned. */
    if (n->count < 8) n->names[n->count] = name;
    n->count++;
}

static int calls;
static uint32_t seenFrames, seenChannel;
static bool seenNullData;

static void fillHalf(ORVChannelBuffer* list, uint32_t frames, void* context) {
    (void)context;
    ++calls;
    seenFrames = frames;
    seenChannel = list->channel;
    /* A call with zero frames arrives with null data; it is recorded here, and the loop below then
       runs no iteration and never touches the pointer. */
    seenNullData = list->data == NULL;
    for (uint32_t i = 0; i < frames; ++i) list->data[i] = 0.5f;
}

/* An enumerator is a constant expression in C, so the sample arrays have a fixed size; a const int
   would make them variable-length. */
enum { N = 64 };

static void checkNames(OrvHostLib* lib) {
    static const char* const expected[6] = {"ORV Hard Limiter", "ORV KTE+",      "ORV AEC/NR",
                                            "ORV Panora",       "ORV Lowvo HDX", "ORV Vela"};
    struct Names n;
    memset(&n, 0, sizeof n);
    lib->enumProcesses(NULL, &n);
    CHECK(n.count == 0);
    lib->enumProcesses(collect, &n);
    CHECK(n.count == 6);
    CHECK(n.context == &n);
    for (int i = 0; i < 6 && i < n.count; ++i) CHECK(strcmp(n.names[i], expected[i]) == 0);

    /* A non-null start value, never dereferenced, so that the null seen after the refused creation
       proves the library wrote it. */
    IORVDSP* p = (IORVDSP*)&n;
    CHECK(!lib->createProcess("orv vela", &p));
    CHECK(p == NULL);
    CHECK(!lib->createProcess("ORV KTE+ ", &p));
    CHECK(!lib->createProcess(NULL, &p));
    CHECK(!lib->createProcess("ORV KTE+", NULL));
    lib->destroyProcess(NULL);
}

static void checkKtePlus(OrvHostLib* lib) {
    IORVDSP* p = NULL;
    CHECK(lib->createProcess("ORV KTE+", &p));
    CHECK(p != NULL);
    if (!p) return;

    CHECK(strcmp(CALL0(p, ORV_SLOT_GET_NAME, SlotName), "ORV KTE+") == 0);
    CHECK(CALL0(p, ORV_SLOT_GET_VERSION, SlotU32) == 0);
    CHECK(CALL0(p, ORV_SLOT_GET_LIBRARY_VERSION, SlotU32) == 0);
    CHECK(CALL0(p, ORV_SLOT_GET_INPUT_FRAMES, SlotU32) == 0);
    CHECK(CALL0(p, ORV_SLOT_GET_OUTPUT_FRAMES, SlotU32) == 0);

    const ORVParamDescriptor* rows = NULL;
    CHECK(CALL(p, ORV_SLOT_GET_PARAMETER_DESCRIPTORS, SlotDescriptors, &rows) == 0);
    CHECK(rows == NULL);
    CHECK(CALL(p, ORV_SLOT_GET_FIXED_PARAMETER_DESCRIPTORS, SlotDescriptors, &rows) == 1);
    CHECK(rows != NULL && strcmp(rows->key, "KTEP-Process Enable") == 0);
    CHECK(rows && rows->min == 0 && rows->max == 1 && rows->defaultValue == 0);
    CHECK(rows && rows->type == ORV_PARAM_INT && rows->enumCount == 0 && rows->enumKeys == NULL);
    /* The row count comes back even without a place for the row pointer; the Hard Limiter answers
       0 to the same call. */
    CHECK(CALL(p, ORV_SLOT_GET_FIXED_PARAMETER_DESCRIPTORS, SlotDescriptors, NULL) == 1);

    int32_t v = -1;
    /* A new object reads 1 although its row publishes a default of 0. Setting 5 below also reads
       back as 1. */
    CHECK(CALL(p, ORV_SLOT_GET_PARAMETER, SlotGet, "KTEP-Process Enable", &v) && v == 1);
    CHECK(CALL(p, ORV_SLOT_SET_PARAMETER, SlotSet, "KTEP-Process Enable", 5));
    CHECK(CALL(p, ORV_SLOT_GET_PARAMETER, SlotGet, "KTEP-Process Enable", &v) && v == 1);
    CHECK(!CALL(p, ORV_SLOT_SET_PARAMETER, SlotSet, "HL-Input Gain", 1));
    CHECK(!CALL(p, ORV_SLOT_GET_PARAMETER, SlotGet, "HL-Input Gain", &v));
    CHECK(!CALL(p, ORV_SLOT_SET_PARAMETER_ENUM, SlotSetEnum, "KTEP-Process Enable", "On"));
    const char* entry = NULL;
    CHECK(!CALL(p, ORV_SLOT_GET_PARAMETER_ENUM, SlotGetEnum, "KTEP-Process Enable", &entry));

    uint8_t blob[4] = {9, 9, 9, 9};
    uint32_t size = 0;
    CHECK(CALL(p, ORV_SLOT_GET_STATE, SlotGetState, NULL, &size) && size == 4);
    /* One byte short of the four needed: the call must fail as a whole, and the 9 still in the
       first byte shows that no partial copy was made. */
    size = 3;
    CHECK(!CALL(p, ORV_SLOT_GET_STATE, SlotGetState, blob, &size) && blob[0] == 9);
    size = 4;
    CHECK(CALL(p, ORV_SLOT_GET_STATE, SlotGetState, blob, &size));
    CHECK(blob[0] == 1 && blob[1] == 0 && blob[2] == 0 && blob[3] == 0);
    const uint8_t custom[4] = {1, 2, 3, 4};
    CHECK(CALL(p, ORV_SLOT_SET_STATE, SlotSetState, custom, 4));
    CHECK(CALL(p, ORV_SLOT_GET_STATE, SlotGetState, blob, &size) && memcmp(blob, custom, 4) == 0);
    CHECK(!CALL(p, ORV_SLOT_SET_STATE, SlotSetState, custom, 3));
    CHECK(!CALL(p, ORV_SLOT_COPY_STATE_FROM, SlotCopyState, p));
    CHECK(CALL(p, ORV_SLOT_INITIALIZE, SlotInitialize, 2, 48000));

    float inL[N], inR[N], outL[N], outR[N];
    for (int i = 0; i < N; ++i) {
        inL[i] = (float)sin(0.1 * i);
        inR[i] = (float)cos(0.1 * i);
        outL[i] = outR[i] = 0.0f;
    }
    /* The lists are built from the tail, as each head stores the address of the node after it. */
    ORVChannelBuffer in1 = {inR, 1, 0, NULL}, in0 = {inL, 0, 0, &in1};
    ORVChannelBuffer out1 = {outR, 1, 0, NULL}, out0 = {outL, 0, 0, &out1};
    ORVProcessCallback cb = {fillHalf, NULL};

    calls = 0;
    CHECK(CALL(p, ORV_SLOT_PROCESS, SlotProcess, &in0, &out0, N, &cb));
    /* The callback gets the right output buffer labelled as channel 7: its 0.5 ends up in outR,
       while outL still equals the input bit for bit. */
    CHECK(calls == 1 && seenFrames == N && seenChannel == 7);
    CHECK(memcmp(outL, inL, sizeof inL) == 0);
    int allHalf = 1;
    for (int i = 0; i < N; ++i) allHalf &= outR[i] == 0.5f;
    CHECK(allHalf);

    CHECK(CALL(p, ORV_SLOT_PROCESS, SlotProcess, &in0, &out0, 0, &cb));
    /* The counter was not reset, so 2 means that the empty block also made exactly one callback. */
    CHECK(calls == 2 && seenFrames == 0 && seenNullData);

    CHECK(CALL(p, ORV_SLOT_SET_PARAMETER, SlotSet, "KTEP-Process Enable", 0));
    calls = 0;
    CHECK(CALL(p, ORV_SLOT_PROCESS, SlotProcess, &in0, &out0, N, &cb));
    /* outR still held 0.5 from the callback, so equality with inR shows that the disabled process
       really copied the channel. */
    CHECK(calls == 0 && memcmp(outR, inR, sizeof inR) == 0);

    /* Slot 0 with bit 0 set destroys and frees, as ORVTechDestroyProcess does. */
    CHECK(CALL(p, ORV_SLOT_DESTROY, SlotDestroy, 1) == p);
}

int main(int argc, char** argv) {
    OrvHostLib lib;
    if (!orv_hostlib_open(&lib, argc > 1 ? argv[1] : NULL)) {
        printf("%s\n", lib.error);
        return 2;
    }
    checkNames(&lib);
    checkKtePlus(&lib);

    IORVDSP* p = NULL;
    CHECK(lib.createProcess("ORV KTE+", &p));
    lib.destroyProcess(p);

    /* Closing comes after the last object is gone, because the objects' functions live in the
       library. */
    orv_hostlib_close(&lib);
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
