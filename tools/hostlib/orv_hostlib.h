/*
 * orv_hostlib: loads the fxcore64 shared library at run time, as a real host does, and
 * resolves its three exports by name. Plain C, header only, for the reference host and the
 * host-level tests.
 *
 * Without an explicit path the library is taken from the folder of the running program
 * (fxcore64.dll on Windows, libfxcore64.so elsewhere), never from the loader's search path.
 */
#ifndef ORV_HOSTLIB_H
#define ORV_HOSTLIB_H

#include <stdio.h>
#include <string.h>

#include "fxcore64.h"

#ifdef _WIN32
#include <windows.h>
#define ORV_HOSTLIB_NAME "fxcore64.dll"
#else
#include <dlfcn.h>
#include <unistd.h>
#define ORV_HOSTLIB_NAME "libfxcore64.so"
#endif

typedef struct OrvHostLib {
    void* module;
    ORVTechEnumProcessesFn enumProcesses;
    ORVTechCreateProcessFn createProcess;
    ORVTechDestroyProcessFn destroyProcess;
    char error[1400];
} OrvHostLib;

/* Writes "<folder of this program>/<name>" into out; 0 on failure. */
static inline int orv_hostlib_beside_program(const char* name, char* out, size_t size) {
    char self[1024];
#ifdef _WIN32
    DWORD n = GetModuleFileNameA(NULL, self, (DWORD)sizeof self);
    if (n == 0 || n >= sizeof self) return 0;
#else
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 0;
#endif
    self[n] = '\0';
    char* slash = strrchr(self, '/');
#ifdef _WIN32
    char* bslash = strrchr(self, '\\');
    if (!slash || (bslash && bslash > slash)) slash = bslash;
#endif
    if (!slash) return 0;
    slash[1] = '\0';
    return snprintf(out, size, "%s%s", self, name) < (int)size;
}

static inline void* orv_hostlib_symbol(void* module, const char* name) {
#ifdef _WIN32
    return (void*)GetProcAddress((HMODULE)module, name);
#else
    return dlsym(module, name);
#endif
}

/* Loads the library from path (null: beside the program). Returns 1 on success. */
static inline int orv_hostlib_open(OrvHostLib* lib, const char* path) {
    char where[1100];
    memset(lib, 0, sizeof *lib);
    if (!path) {
        if (!orv_hostlib_beside_program(ORV_HOSTLIB_NAME, where, sizeof where)) {
            snprintf(lib->error, sizeof lib->error, "cannot locate the running program");
            return 0;
        }
        path = where;
    }
#ifdef _WIN32
    lib->module = (void*)LoadLibraryExA(path, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!lib->module) {
        snprintf(lib->error, sizeof lib->error, "cannot load %s (error %lu)", path,
                 (unsigned long)GetLastError());
        return 0;
    }
#else
    lib->module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib->module) {
        snprintf(lib->error, sizeof lib->error, "cannot load %s: %s", path, dlerror());
        return 0;
    }
#endif
    /* Casting through the symbol's address is how both loaders hand out functions. */
    *(void**)&lib->enumProcesses = orv_hostlib_symbol(lib->module, "ORVTechEnumProcesses");
    *(void**)&lib->createProcess = orv_hostlib_symbol(lib->module, "ORVTechCreateProcess");
    *(void**)&lib->destroyProcess = orv_hostlib_symbol(lib->module, "ORVTechDestroyProcess");
    if (!lib->enumProcesses || !lib->createProcess || !lib->destroyProcess) {
        snprintf(lib->error, sizeof lib->error, "%s lacks one of the three exports", path);
        return 0;
    }
    return 1;
}

static inline void orv_hostlib_close(OrvHostLib* lib) {
    if (lib->module) {
#ifdef _WIN32
        FreeLibrary((HMODULE)lib->module);
#else
        dlclose(lib->module);
#endif
    }
    lib->module = NULL;
}

#endif
