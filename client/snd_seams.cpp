// Stand-ins for what the sound code calls of client parts that are not
// built yet. Each goes when its owner lands.

#include "client/cl_game.h"
#include "game/zv_math.h"

// Without a client-game module no entity has a position.
void CL_GameModule_GetEntitySoundOrigin(int entity, vec3_t origin) {
    VectorClear(origin);
}
