// Stand-ins for the rules the module does not have yet (g_stubs.h).

#include "game/g_stubs.h"

#include <cstring>

namespace {

[[maybe_unused]] void G_StubFree(const char *function, Edict *ent) {
    G_DPrint("%s: %s freed, no behaviour yet\n", function, ent->classname ? ent->classname : "(null)");
    G_FreeEntity(ent);
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame, level and client helpers



// ---------------------------------------------------------------------------
// Spawn functions

#define G_DEFINE_STUB_SPAWN(name) \
    void Spawn_##name(Edict *ent) { G_StubFree("Spawn_" #name, ent); }
G_STUB_SPAWN_NAMES(G_DEFINE_STUB_SPAWN)
#undef G_DEFINE_STUB_SPAWN
