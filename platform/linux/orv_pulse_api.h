// The few functions of the sound server's client library (libpulse.so.0) that the Linux audio
// platform calls, declared here and resolved at run time: the library has no link-time
// dependency on the sound server. Only the asynchronous API with a plain main loop is used (the
// threaded main loop and the simple API run threads of their own); every call happens on the
// caller's thread.
//
// ORVPulseApi() loads the client library on first use and returns its function table, or null
// when the library or one of its entry points is missing; the answer is kept for the life of
// the process. Not locked: first use from one thread.
#ifndef ORV_PULSE_API_H
#define ORV_PULSE_API_H

#include <cstddef>
#include <cstdint>

extern "C" {
struct pa_mainloop;
struct pa_mainloop_api;
struct pa_context;
struct pa_stream;
struct pa_operation;
struct pa_channel_map;
struct pa_spawn_api;

// The client library's sample description and stream buffer metrics, as its ABI lays them out.
struct pa_sample_spec {
    int format;  // pa_sample_format_t
    uint32_t rate;
    uint8_t channels;
};
struct pa_buffer_attr {
    uint32_t maxlength;
    uint32_t tlength;
    uint32_t prebuf;
    uint32_t minreq;
    uint32_t fragsize;
};
typedef void (*pa_stream_success_cb_t)(pa_stream* s, int success, void* userdata);
typedef void (*pa_stream_request_cb_t)(pa_stream* s, size_t nbytes, void* userdata);
}

namespace orv_pulse {

constexpr int kSampleFloat32Le = 5;  // PA_SAMPLE_FLOAT32LE
constexpr int kContextNoAutospawn = 1;
// Context states.
constexpr int kContextReady = 4;
constexpr int kContextFailed = 5;
constexpr int kContextTerminated = 6;
// Stream states.
constexpr int kStreamReady = 2;
constexpr int kStreamFailed = 3;
constexpr int kStreamTerminated = 4;
// Stream flags.
constexpr int kStreamStartCorked = 0x1;
constexpr int kStreamFixRate = 0x80;
constexpr int kStreamFixChannels = 0x100;
constexpr int kStreamAdjustLatency = 0x2000;
constexpr uint32_t kDefault = 0xFFFFFFFFu;  // a buffer metric the server chooses
// The monitor source of the server's default sink.
constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";

struct Api {
    pa_mainloop* (*mainloop_new)();
    void (*mainloop_free)(pa_mainloop*);
    pa_mainloop_api* (*mainloop_get_api)(pa_mainloop*);
    int (*mainloop_prepare)(pa_mainloop*, int timeout_usec);
    int (*mainloop_poll)(pa_mainloop*);
    int (*mainloop_dispatch)(pa_mainloop*);
    int (*mainloop_iterate)(pa_mainloop*, int block, int* retval);
    pa_context* (*context_new)(pa_mainloop_api*, const char* name);
    int (*context_connect)(pa_context*, const char* server, int flags, const pa_spawn_api*);
    int (*context_get_state)(const pa_context*);
    void (*context_disconnect)(pa_context*);
    void (*context_unref)(pa_context*);
    pa_stream* (*stream_new)(pa_context*, const char* name, const pa_sample_spec*,
                             const pa_channel_map*);
    int (*stream_connect_record)(pa_stream*, const char* dev, const pa_buffer_attr*, int flags);
    int (*stream_connect_playback)(pa_stream*, const char* dev, const pa_buffer_attr*, int flags,
                                   const void* volume, pa_stream* sync);
    int (*stream_get_state)(const pa_stream*);
    const pa_sample_spec* (*stream_get_sample_spec)(pa_stream*);
    int (*stream_peek)(pa_stream*, const void** data, size_t* nbytes);
    int (*stream_drop)(pa_stream*);
    size_t (*stream_writable_size)(const pa_stream*);
    int (*stream_write)(pa_stream*, const void* data, size_t nbytes, void (*free_cb)(void*),
                        int64_t offset, int seek);
    pa_operation* (*stream_cork)(pa_stream*, int b, pa_stream_success_cb_t, void* userdata);
    int (*stream_disconnect)(pa_stream*);
    void (*stream_unref)(pa_stream*);
    void (*operation_unref)(pa_operation*);
    const char* (*sample_format_to_string)(int format);
};

const Api* LoadApi();

}  // namespace orv_pulse

#endif
