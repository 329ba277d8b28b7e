/*
 * library.cpp - run-time loading of a shared library (lazy binding) and
 * symbol look-up, for the BACnet stack.
 */
#include <dlfcn.h>

#include "dvk_platform.h"

extern "C" void *platform_library_open(const char *path, const char **error) {
    void *handle = dlopen(path, RTLD_LAZY);
    if (handle == NULL && error != NULL) *error = dlerror();
    return handle;
}

extern "C" void *platform_library_symbol(void *handle, const char *name) {
    return handle != NULL ? dlsym(handle, name) : NULL;
}

extern "C" void platform_library_close(void *handle) {
    if (handle != NULL) dlclose(handle);
}
