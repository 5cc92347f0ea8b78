// Stand-ins for what planar shadows call of client parts that are not in
// the tree yet, grouped by owner: delete each group when its owner lands.
// They are weak, so that the fakes of a test executable take their place.

#include "client/cl_game.h"
#include "game/game_api.h"

// --- the client-game module binding (client/cl_game.cpp): no module is
// loaded, so the trace fills nothing.
[[gnu::weak]] void CL_GameModule_Trace(TraceResult *, const vec3_t, const vec3_t, const vec3_t, const vec3_t, int,
                                       int) {}
