// Loading and unloading of the client's two outside modules.

#include "client/cl_module.h"

#include "client/client.h"
#include "game/zv_shared.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

void CL_ModuleReleaseLibrary(ClModule *m) {
    if (!m->release_pending || m->depth > 0)
        return;
    m->release_pending = false;
    m->pending_exports = nullptr;
    Sys_UnloadLibrary(m->kind);
}

// Runs as the last call returns, or as an error unwinds it: the module's
// frames are gone by then.
ClModuleCall::~ClModuleCall() {
    if (--m->depth == 0)
        CL_ModuleReleaseLibrary(m);
}

void *CL_ModuleLoad(ClModule *m, void *import, const char *fail_message) {
    m->root = Mem_AllocPool(nullptr, m->pool_name, 0);
    if (m->release_pending && m->depth > 0) {
        // Reloaded from inside one of its own calls: the library cannot go
        // yet, so the same one serves again.
        m->release_pending = false;
        m->exports = m->pending_exports;
        m->pending_exports = nullptr;
        return m->exports;
    }
    CL_ModuleReleaseLibrary(m);
    m->exports = Sys_LoadLibrary(m->kind, import);
    if (!m->exports) {
        Mem_FreePool(&m->root);
        Com_Error(ERR_DROP, "%s", fail_message);
    }
    return m->exports;
}

void CL_ModuleUnload(ClModule *m) {
    Mem_FreePool(&m->root);
    if (m->exports)
        m->pending_exports = m->exports;
    m->exports = nullptr;
    m->release_pending = true;
    CL_ModuleReleaseLibrary(m);
}

void CL_ModuleShutdown(ClModule *m, void (*shutdown)()) {
    if (!m->exports) {
        CL_ModuleReleaseLibrary(m);
        return;
    }
    m->pending_exports = m->exports;
    m->exports = nullptr;
    try {
        ClModuleCall call(m);
        shutdown();
    } catch (...) {
        CL_ModuleUnload(m);
        throw;
    }
    CL_ModuleUnload(m);
}

void CL_ModuleConfigString(const char *who, int index, char *buffer, int size) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Com_Error(ERR_DROP, "%s: i > MAX_CONFIGSTRINGS", who);
    if (!buffer || size <= 0)
        Com_Error(ERR_DROP, "%s: NULL string", who);
    Zv_strncpyz(buffer, cl.configstrings[index], static_cast<std::size_t>(size));
}
