// The client-game module binding, as the rest of the client calls it: each
// wrapper does nothing while no module is loaded.
#pragma once

#include "game/zv_state.h"
#include "game/zv_types.h"

void CL_GameModule_Init();
void CL_GameModule_Shutdown();
void CL_GameModule_ServerCommand();
void CL_GameModule_SetLayout(const char *layout);
// Passes the current frame of the level state.
void CL_GameModule_NewFrameSnapshot();
// Passes the current frame's entity count.
void CL_GameModule_PacketEntitiesDone();
void CL_GameModule_NewPacketEntityState(int number, const EntityState *state);
// The point an entity's sounds come from.
void CL_GameModule_GetEntitySoundOrigin(int entity, vec3_t origin);
struct TraceResult;
// The module's trace (ignore: an entity number, -1 for none); fills
// nothing while no module is loaded.
void CL_GameModule_Trace(TraceResult *out, const vec3_t start, const vec3_t mins, const vec3_t maxs,
                         const vec3_t end, int ignore, int mask);
// The module draws the game view of this frame.
void CL_GameModule_RenderView(float stereo_separation);
