// The client-game module binding, as the rest of the client calls it.
#pragma once

#include "game/zv_types.h"

// The point an entity's sounds come from.
void CL_GameModule_GetEntitySoundOrigin(int entity, vec3_t origin);
