// The collision model's box trace as it stood before the trace was made
// faster: a reference that the engine's trace is compared with, field by
// field, on the map the engine has loaded. It reads the engine's records
// and shares its trace stamps, so the two can be called in any order.
#pragma once

#include "game/game_api.h"
#include "zvcommon/cmodel.h"

namespace cmref {

// As CM_BoxTrace.
void BoxTrace(TraceResult *tr, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
              const CModel *model, int brushmask);

}  // namespace cmref
