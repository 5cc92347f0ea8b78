// What the client-game and user-interface bindings share: one loaded
// module's state, its loading and unloading, its memory services and the
// config-string copy of both import tables.
#pragma once

#include "zvcommon/mem.h"

struct ClModule {
    int kind;                 // MODULE_CGAME or MODULE_UI
    const char *pool_name;    // the root pool's
    int pool_flag;            // every pool of the module carries it
    void *exports;            // null while not loaded
    MemPool *root;
    // Calls into the module under way. A module unloaded while one runs
    // (by an error it raised, or by a command it ran) is still on the
    // stack: its library goes when the last call returns or unwinds.
    int depth;
    bool release_pending;
    void *pending_exports;   // what a load while it still runs takes again
};

// Held around every call into a module.
struct ClModuleCall {
    explicit ClModuleCall(ClModule *module) : m(module) { m->depth++; }
    ~ClModuleCall();
    ClModuleCall(const ClModuleCall &) = delete;
    ClModuleCall &operator=(const ClModuleCall &) = delete;
    ClModule *m;
};

// The root pool is created, the library loaded through its entry point; no
// table frees the pool and raises a drop error with fail_message.
void *CL_ModuleLoad(ClModule *m, void *import, const char *fail_message);
// Pool freed (before the library goes: the module's file names are in the
// pool's records), exports forgotten, library unloaded now or, while a call
// into it runs, when that call ends.
void CL_ModuleUnload(ClModule *m);
// A pending library release, once no call into the module runs.
void CL_ModuleReleaseLibrary(ClModule *m);
// The module's own Shutdown (if loaded), then the unload, which also runs
// when Shutdown raises an error: the exports are forgotten first, so the
// error's unwinding does not shut the module down again.
void CL_ModuleShutdown(ClModule *m, void (*shutdown)());

// index in 0..MAX_CONFIGSTRINGS-1, a buffer of size at least 1, else a drop
// error "<who>: ..." as the two bindings word it.
void CL_ModuleConfigString(const char *who, int index, char *buffer, int size);

// The memory services of a module's import table: pools under its root with
// its flag, every other call refused by the core unless the pool has it.
template <ClModule *M>
MemPool *CL_ModuleMemAllocPool(const char *name, const char *file, int line) {
    return Mem_AllocPool(M->root, name, M->pool_flag, file, line);
}
template <ClModule *M>
void *CL_ModuleMemAlloc(MemPool *pool, int size, const char *file, int line) {
    return Mem_Alloc(pool, size, M->pool_flag, 0, file, line);
}
template <ClModule *M>
void CL_ModuleMemFree(void *data, const char *file, int line) {
    Mem_Free(data, M->pool_flag, 0, file, line);
}
template <ClModule *M>
void CL_ModuleMemFreePool(MemPool **pool, const char *file, int line) {
    Mem_FreePool(pool, M->pool_flag, 0, file, line);
}
template <ClModule *M>
void CL_ModuleMemEmptyPool(MemPool *pool, const char *file, int line) {
    Mem_EmptyPool(pool, M->pool_flag, 0, file, line);
}
