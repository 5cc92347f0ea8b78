// The scene records that cross between the engine and the client-game and
// user-interface modules: a view to draw (RefDef) with its entities, lights
// and polygons, a tag's orientation, and the fragments of a decal. The
// modules fill them; the renderer only reads them, except that it writes
// back a sprite model's reduced frame and, with r_lerpmodels 0, a zero
// backLerp into the caller's entities. They are read during the call only.
//
// Model, Shader and SkinFile are handles: the modules hold the pointers and
// never look inside; they stay valid until the next end of registration
// that does not register them again, or the renderer's shutdown.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv_types.h"

struct Model;
struct Shader;
struct SkinFile;

using vec2_t = vec_t[2];
using byte_vec4_t = byte[4];

// RenderEntity types
constexpr std::int32_t RT_MODEL = 0;
constexpr std::int32_t RT_SPRITE = 1;          // needs customShader; radius 0 draws nothing
constexpr std::int32_t RT_PORTALCAMERA = 2;    // the far end of a portal surface
constexpr std::int32_t RT_POLY = 3;            // the renderer's own, never in a refdef

// RenderEntity flags
constexpr std::int32_t RF_MINLIGHT = 0x1;        // light-grid ambient at least 0.1
constexpr std::int32_t RF_VIEWERMODEL = 0x2;     // only in mirror and portal views
constexpr std::int32_t RF_WEAPONMODEL = 0x4;     // never culled, own projection, not in mirrors
constexpr std::int32_t RF_FULLBRIGHT = 0x8;      // no lighting: every colour byte 255
constexpr std::int32_t RF_DEPTHHACK = 0x10;      // depth range squeezed to the nearest 30 percent
constexpr std::int32_t RF_NOSHADOW = 0x200;      // no planar shadow
constexpr std::int32_t RF_WEAPONMIRROR = 0x800;  // with RF_WEAPONMODEL: drawn mirrored left to right

// RefDef flags (others are carried and ignored)
constexpr std::int32_t RDF_NOWORLDMODEL = 0x2;   // drawn without a map

struct RenderEntity {
    std::int32_t type;         // RT_*
    Model *model;              // RT_MODEL; null draws coloured axes
    SkinFile *skinFile;        // per-mesh shaders of alias and skeletal models
    Shader *customShader;      // replaces the model's shaders; required for RT_SPRITE
    float shaderTime;          // refdef time (seconds) at which the shader's animation starts
    byte colour[4];            // RGBA for shaders taking the entity colour, and sprite vertices
    vec3_t origin;
    vec3_t lightingOrigin;     // where the light grid is sampled
    vec3_t axis[3];            // the first three columns of the model matrix
    vec3_t oldOrigin;          // previous origin; RT_PORTALCAMERA: the camera's position
    std::int32_t oldFrame;
    float backLerp;            // 0 current frame only, 1 old frame only
    std::int32_t skinNumber;   // RT_PORTALCAMERA: the camera's direction byte
    std::int32_t flags;        // RF_*
    float scale;               // brush models and sprites, 1 = none; RT_PORTALCAMERA: sway phase
    float radius;              // sprite half size
    float rotation;            // sprite rotation about the view axis, degrees
    std::int32_t frame;        // RT_PORTALCAMERA: sway rate, 0 = none
};

struct DynamicLight {
    vec3_t origin;
    vec3_t colour;      // 1.0 = full
    float intensity;    // radius in world units
};

// A triangle fan with one shader.
struct ScenePoly {
    std::int32_t numVerts;
    vec3_t *verts;
    vec2_t *st;
    byte_vec4_t *colours;
    Shader *shader;
};

struct RefDef {
    std::int32_t x, y;            // window pixels; y counts down from the top
    std::int32_t width, height;
    float fovX, fovY;             // degrees
    vec3_t viewOrigin;
    vec3_t viewAngles;            // pitch, yaw, roll
    vec4_t blend;                 // RGBA over the whole view
    float time;                   // seconds
    std::int32_t flags;           // RDF_*
    const byte *areaBits;         // null: no area test
    std::int32_t numEntities;
    RenderEntity *entities;
    std::int32_t numDynamicLights;
    DynamicLight *dynamicLights;
    std::int32_t numPolys;
    ScenePoly *polys;
};

// A tag's place: the result of R_LerpTag.
struct Orientation {
    vec3_t origin;
    vec3_t axis[3];
};

// One convex piece of a decal in the caller's vertex array.
struct ClippedFragment {
    std::int32_t firstVert;
    std::int32_t numVerts;   // at least 3
};

// The records' sizes with 4-byte pointers; an 8-byte pointer build has the
// same fields widened.
static_assert(sizeof(DynamicLight) == 28);
static_assert(sizeof(Orientation) == 48);
static_assert(sizeof(ClippedFragment) == 8);
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(RefDef) == 100);
static_assert(sizeof(RenderEntity) == 128);
static_assert(sizeof(ScenePoly) == 20);
#else
static_assert(sizeof(RefDef) == 128);
static_assert(sizeof(RenderEntity) == 144);
static_assert(sizeof(ScenePoly) == 40);
#endif
