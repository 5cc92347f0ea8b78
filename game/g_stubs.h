// Stand-ins for the rules the module does not have yet: export entries,
// frame and spawn helpers, spawn functions and item handlers, each named as
// the code that replaces it will be. A stand-in spawn function frees its
// entity and says so under developer; the others do the least the rest of
// the module relies on (noted at each).
#pragma once

#include "game/g_local.h"

// ---------------------------------------------------------------------------
// Frame, level and client helpers


// Monster hooks of damage; nothing yet.


// ---------------------------------------------------------------------------
// Spawn functions of the spawn table

#define G_STUB_SPAWN_NAMES(X)

#define G_DECLARE_STUB_SPAWN(name) void Spawn_##name(Edict *ent);
G_STUB_SPAWN_NAMES(G_DECLARE_STUB_SPAWN)
#undef G_DECLARE_STUB_SPAWN
