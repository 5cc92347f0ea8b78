// What the world's files (the model registry, the map loader, the world
// surfaces and the lights) share among themselves beyond ref_gl/r_local.h,
// and the headers of the renderer parts they call.
#pragma once

#include <cstdint>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"

// Grows by one each time the visible-leaf list is rebuilt; a leaf whose
// visFrame equals it is on the list.
extern std::int32_t r_visFrameCount;

// True when the leaf's area is open to the view (no area bits: all are).
inline bool R_LeafInAreas(const Leaf *leaf) {
    const byte *areaBits = r_refdef.areaBits;
    return !areaBits || (areaBits[leaf->area >> 3] & (1 << (leaf->area & 7)));
}

// The light-grid cell of a point: the eight elements' indexes and weights,
// false when the world has no usable grid or the point lies outside it.
struct LightGridSample {
    std::int64_t index[8];
    float weight[8];
};
bool R_LightGridSample(const vec3_t point, LightGridSample *sample);
