// The module loader for client programs without module libraries: the
// client-game and user-interface kinds load as tables of version 1 whose
// entries do nothing; the game kind finds no library. The kinds keep the
// real loader's slots, so a second load without an unload is still fatal.

#include "client/cl_game.h"
#include "client/cl_ui.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

namespace {

bool fake_module_loaded[3];

int FakeVersion() { return 1; }

CGameExport fake_cgame = {
    FakeVersion,
    [](int, int, int, int) {},
    [] {},
    [] {},
    [](const char *) {},
    [](ClientFrame) {},
    [](int) {},
    [](int, EntityState) {},
    [](int, vec3_t) {},
    [](TraceResult *, const vec3_t, const vec3_t, const vec3_t, const vec3_t, int, int) {},
    [](float, int, float, int) {},
};

UIExport fake_ui = {
    FakeVersion,
    [](int, int) {},
    [] {},
    [](int, int, int, int) {},
    [](const char *, int, int) {},
    [](int) {},
    [](int, int) {},
    [] {},
    [] {},
    [](const char *, const char *) {},
};

}  // namespace

void *Sys_LoadLibrary(int kind, void *) {
    if (kind != MODULE_CGAME && kind != MODULE_UI)
        return nullptr;
    if (fake_module_loaded[kind])
        Com_Error(ERR_FATAL, "Sys_LoadLibrary without Sys_UnloadLibrary");
    fake_module_loaded[kind] = true;
    return kind == MODULE_CGAME ? static_cast<void *>(&fake_cgame) : static_cast<void *>(&fake_ui);
}

void Sys_UnloadLibrary(int kind) {
    if (kind < 0 || kind > MODULE_UI || !fake_module_loaded[kind])
        Com_Error(ERR_FATAL, "FreeLibrary failed");
    fake_module_loaded[kind] = false;
}
