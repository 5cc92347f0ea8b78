// For programs that link the renderer without the client (the renderer's
// tests, benchmarks and fuzz targets): planar shadows find no ground, as
// with no client-game module loaded. Weak, so the client's binding
// (client/cl_game.cpp) and the fakes of a test executable take its place.

#include "client/cl_game.h"
#include "game/game_api.h"

[[gnu::weak]] void CL_GameModule_Trace(TraceResult *, const vec3_t, const vec3_t, const vec3_t, const vec3_t, int,
                                       int) {}
