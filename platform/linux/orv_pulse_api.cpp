// The sound server's client library, loaded at run time and its entry points resolved.
#include "orv_pulse_api.h"

#include <dlfcn.h>

#include <cstring>

namespace orv_pulse {
namespace {

// Fills the function table from the client library once per process and hands it out only if every
// entry point was found and the format check passed. LoadApi runs Load on its first call, and Load
// has Resolve look up each name. The type of the table field decides the cast of the address from
// dlsym, so a field's declared signature must match the library's function.
template <class F>
bool Resolve(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

// RTLD_NOW brings unresolved functions to light here instead of at a later call, and RTLD_LOCAL
// keeps the library's symbols from being used to link other libraries.
bool Load(Api& a) {
    // The versioned name: the development link is not installed on an ordinary machine.
    void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    // The chain stops at the first missing name and leaves the later fields unset, which is why
    // sample_format_to_string is called only when ok is true.
    const bool ok = Resolve(lib, "pa_mainloop_new", a.mainloop_new) &&
                    Resolve(lib, "pa_mainloop_free", a.mainloop_free) &&
                    Resolve(lib, "pa_mainloop_get_api", a.mainloop_get_api) &&
                    Resolve(lib, "pa_mainloop_prepare", a.mainloop_prepare) &&
                    Resolve(lib, "pa_mainloop_poll", a.mainloop_poll) &&
                    Resolve(lib, "pa_mainloop_dispatch", a.mainloop_dispatch) &&
                    Resolve(lib, "pa_mainloop_iterate", a.mainloop_iterate) &&
                    Resolve(lib, "pa_context_new", a.context_new) &&
                    Resolve(lib, "pa_context_connect", a.context_connect) &&
                    Resolve(lib, "pa_context_get_state", a.context_get_state) &&
                    Resolve(lib, "pa_context_disconnect", a.context_disconnect) &&
                    Resolve(lib, "pa_context_unref", a.context_unref) &&
                    Resolve(lib, "pa_stream_new", a.stream_new) &&
                    Resolve(lib, "pa_stream_connect_record", a.stream_connect_record) &&
                    Resolve(lib, "pa_stream_connect_playback", a.stream_connect_playback) &&
                    Resolve(lib, "pa_stream_get_state", a.stream_get_state) &&
                    Resolve(lib, "pa_stream_get_sample_spec", a.stream_get_sample_spec) &&
                    Resolve(lib, "pa_stream_peek", a.stream_peek) &&
                    Resolve(lib, "pa_stream_drop", a.stream_drop) &&
                    Resolve(lib, "pa_stream_writable_size", a.stream_writable_size) &&
                    Resolve(lib, "pa_stream_write", a.stream_write) &&
                    Resolve(lib, "pa_stream_cork", a.stream_cork) &&
                    Resolve(lib, "pa_stream_disconnect", a.stream_disconnect) &&
                    Resolve(lib, "pa_stream_unref", a.stream_unref) &&
                    Resolve(lib, "pa_operation_unref", a.operation_unref) &&
                    Resolve(lib, "pa_sample_format_to_string", a.sample_format_to_string);
    // The constants declared here must name the format the library knows by that number.
    const char* f = ok ? a.sample_format_to_string(kSampleFloat32Le) : nullptr;
    if (f == nullptr || std::strcmp(f, "float32le") != 0) {
        // The table may already hold addresses inside the library being closed, so Load has to
        // report failure to keep it from callers.
        dlclose(lib);
        return false;
    }
    return true;  // kept loaded for the life of the process
}

}  // namespace

const Api* LoadApi() {
    static Api api;
    // The initializer runs once, so a failure is remembered too: later calls return null without
    // trying the library again.
    static const bool loaded = Load(api);
    return loaded ? &api : nullptr;
}

}  // namespace orv_pulse
