// Stand-ins for what the world's files call of renderer parts that have not
// landed yet, grouped by owner: delete each group when its owner lands
// (their declarations are in ref_gl/r_local.h).

#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"

// --- skeletal models: typed, with nothing to draw

void Mod_LoadSkeletalModel(Model *model, Model *, const void *, int) {
    model->type = MOD_SKELETAL;
}

void Mod_TouchSkeletalModel(Model *) {}
