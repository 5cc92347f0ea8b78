// Module loader: one shared library per module kind, looked for in the
// working directory's "debug" folder first and then in the folders of the
// search path, bound through its single entry point.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "game/zv_types.h"
#include "zvcommon/common.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"

namespace {

struct ModuleName {
    const char *file;
    const char *entry;
};

constexpr ModuleName sys_module_names[] = {
    {"rulemod.so", "GetGameAPI"},   // MODULE_GAME
    {"viewmod.so", "GetCGameAPI"},  // MODULE_CGAME
    {"menumod.so", "GetUIAPI"},     // MODULE_UI
};
constexpr int NUM_MODULE_KINDS = static_cast<int>(sizeof sys_module_names / sizeof sys_module_names[0]);

void *sys_module_handles[NUM_MODULE_KINDS];

using ModuleEntryFn = void *(*)(void *import);

int Sys_CheckModuleKind(int kind, const char *caller) {
    if (kind < 0 || kind >= NUM_MODULE_KINDS)
        Com_Error(ERR_FATAL, "%s: bad module kind %i", caller, kind);
    return kind;
}

// A path that does not fit is refused whole: cut, it would name another file.
bool Sys_ModulePath(char (&out)[MAX_OSPATH], const char *fmt, ...) ZV_PRINTF(2, 3);
bool Sys_ModulePath(char (&out)[MAX_OSPATH], const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int len = std::vsnprintf(out, sizeof out, fmt, ap);
    va_end(ap);
    return len >= 0 && static_cast<std::size_t>(len) < sizeof out;
}

// An absent file is the usual case and says nothing; a file that is there
// but will not load tells the operator why.
void *Sys_OpenModule(const char *path) {
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle)
        return handle;
    const char *why = dlerror();
    struct stat st;
    if (stat(path, &st) == 0)
        Com_Printf("Sys_LoadLibrary: %s\n", why ? why : path);
    return nullptr;
}

void *Sys_FindModule(const char *file, char (&path)[MAX_OSPATH]) {
    char cwd[MAX_OSPATH];
    if (getcwd(cwd, sizeof cwd) && Sys_ModulePath(path, "%s/%s/%s", cwd, "debug", file))
        if (void *handle = Sys_OpenModule(path))
            return handle;

    // The write folder is usually the first folder of the search path too:
    // a folder named again right after itself is not tried twice.
    const char *tried = nullptr;
    for (const char *dir = FS_NextPath(nullptr); dir; dir = FS_NextPath(dir)) {
        if (tried && std::strcmp(dir, tried) == 0)
            continue;
        tried = dir;
        if (!Sys_ModulePath(path, "%s/%s", dir, file))
            continue;
        if (void *handle = Sys_OpenModule(path))
            return handle;
    }
    return nullptr;
}

}  // namespace

void *Sys_LoadLibrary(int kind, void *import) {
    const ModuleName &name = sys_module_names[Sys_CheckModuleKind(kind, "Sys_LoadLibrary")];
    void *&slot = sys_module_handles[kind];
    if (slot)
        Com_Error(ERR_FATAL, "Sys_LoadLibrary without Sys_UnloadLibrary");

    char path[MAX_OSPATH];
    slot = Sys_FindModule(name.file, path);
    if (!slot)
        return nullptr;
    Com_DPrintf("LoadLibrary (%s)\n", path);

    dlerror();
    auto entry = reinterpret_cast<ModuleEntryFn>(dlsym(slot, name.entry));
    if (!entry) {
        Sys_UnloadLibrary(kind);
        return nullptr;
    }
    // A module that hands back no table is let go as one without an entry
    // point: its callers only report, and the kind must load again later.
    void *exports = entry(import);
    if (!exports)
        Sys_UnloadLibrary(kind);
    return exports;
}

void Sys_UnloadLibrary(int kind) {
    void *&slot = sys_module_handles[Sys_CheckModuleKind(kind, "Sys_UnloadLibrary")];
    // An empty slot is never handed to dlclose.
    if (!slot || dlclose(slot) != 0)
        Com_Error(ERR_FATAL, "FreeLibrary failed");
    slot = nullptr;
}
