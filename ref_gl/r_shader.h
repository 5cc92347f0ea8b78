// Shaders: how a surface is drawn. The records, the script cache, the
// registry of 4096 shaders, the finish rules and the default shaders, and
// the per-batch evaluation of deforms, colours and texture coordinates.
#pragma once

#include <cstdint>

#include "game/zv_types.h"
#include "ref_gl/r_backend.h"

struct Image;
struct CinematicDecoder;

constexpr int MAX_SHADERS = 4096;
constexpr int MAX_SHADER_PASSES = 8;
constexpr int MAX_SHADER_DEFORMS = 8;
constexpr int MAX_SHADER_TCMODS = 8;
constexpr int MAX_SHADER_ANIM_FRAMES = 16;
constexpr int SHADER_CACHE_HASH_SIZE = 128;
constexpr int SHADER_NAME_CHARS = 64;   // 63 kept, NUL-terminated

// Shader flags
constexpr unsigned SHADER_DEPTHWRITE = 0x1;
constexpr unsigned SHADER_SKY = 0x2;
constexpr unsigned SHADER_POLYGONOFFSET = 0x4;
constexpr unsigned SHADER_NOMIPMAPS = 0x8;
constexpr unsigned SHADER_NOPICMIP = 0x10;
constexpr unsigned SHADER_CULL_FRONT = 0x20;
constexpr unsigned SHADER_CULL_BACK = 0x40;
constexpr unsigned SHADER_VIDEOMAP = 0x80;
constexpr unsigned SHADER_AGEN_PORTAL = 0x100;
constexpr unsigned SHADER_DEFORMV_BULGE = 0x200;   // needs the surface's patch grid; never merged
constexpr unsigned SHADER_ENTITY_MERGABLE = 0x400;
constexpr unsigned SHADER_FLARE = 0x800;           // dynamic lights are not applied
constexpr unsigned SHADER_AUTOSPRITE = 0x1000;

// Sort values (the mesh lists draw in this order); 0 is "not set yet".
constexpr unsigned SHADER_SORT_NONE = 0;
constexpr unsigned SHADER_SORT_PORTAL = 1;
constexpr unsigned SHADER_SORT_SKY = 2;
constexpr unsigned SHADER_SORT_OPAQUE = 3;
constexpr unsigned SHADER_SORT_DECAL = 4;   // polygon offset and alpha-tested shaders
constexpr unsigned SHADER_SORT_BANNER = 6;
constexpr unsigned SHADER_SORT_UNDERWATER = 8;
constexpr unsigned SHADER_SORT_ADDITIVE = 9;
constexpr unsigned SHADER_SORT_NEAREST = 16;

// Pass flags
constexpr unsigned SHADER_PASS_DEPTHWRITE = 0x1;
constexpr unsigned SHADER_PASS_LIGHTMAP = 0x2;   // texture is the surface's lightmap
constexpr unsigned SHADER_PASS_VIDEOMAP = 0x4;
constexpr unsigned SHADER_PASS_BLEND = 0x8;
constexpr unsigned SHADER_PASS_ALPHAFUNC = 0x10;
constexpr unsigned SHADER_PASS_ANIMMAP = 0x20;
constexpr unsigned SHADER_PASS_DETAIL = 0x40;
constexpr unsigned SHADER_PASS_CONSTCOLOR = 0x80;   // one colour for the whole batch

// Alpha functions of a pass
constexpr int ALPHA_FUNC_GT0 = 0;
constexpr int ALPHA_FUNC_LT128 = 1;
constexpr int ALPHA_FUNC_GE128 = 2;

// Colour generators
constexpr int RGB_GEN_UNKNOWN = 0;
constexpr int RGB_GEN_IDENTITY = 1;
constexpr int RGB_GEN_IDENTITY_LIGHTING = 2;
constexpr int RGB_GEN_CONST = 3;
constexpr int RGB_GEN_WAVE = 4;
constexpr int RGB_GEN_ENTITY = 5;
constexpr int RGB_GEN_ONE_MINUS_ENTITY = 6;
constexpr int RGB_GEN_VERTEX = 7;
constexpr int RGB_GEN_ONE_MINUS_VERTEX = 8;
constexpr int RGB_GEN_LIGHTING_DIFFUSE = 9;
constexpr int RGB_GEN_EXACT_VERTEX = 10;

// Alpha generators
constexpr int ALPHA_GEN_UNKNOWN = 0;
constexpr int ALPHA_GEN_IDENTITY = 1;
constexpr int ALPHA_GEN_CONST = 2;
constexpr int ALPHA_GEN_PORTAL = 3;
constexpr int ALPHA_GEN_VERTEX = 4;
constexpr int ALPHA_GEN_ENTITY = 5;
constexpr int ALPHA_GEN_SPECULAR = 6;
constexpr int ALPHA_GEN_WAVE = 7;
constexpr int ALPHA_GEN_DOT = 8;
constexpr int ALPHA_GEN_ONE_MINUS_DOT = 9;

// Texture-coordinate generators
constexpr int TC_GEN_BASE = 0;
constexpr int TC_GEN_LIGHTMAP = 1;
constexpr int TC_GEN_ENVIRONMENT = 2;
constexpr int TC_GEN_VECTOR = 3;

// Wave functions (the period tables of the back end, in this order)
constexpr int SHADER_FUNC_NONE = 0;
constexpr int SHADER_FUNC_SIN = 1;
constexpr int SHADER_FUNC_TRIANGLE = 2;
constexpr int SHADER_FUNC_SQUARE = 3;
constexpr int SHADER_FUNC_SAWTOOTH = 4;
constexpr int SHADER_FUNC_INVERSESAWTOOTH = 5;
constexpr int SHADER_FUNC_NOISE = 6;

// Deforms
constexpr int DEFORMV_NONE = 0;
constexpr int DEFORMV_WAVE = 1;
constexpr int DEFORMV_NORMAL = 2;
constexpr int DEFORMV_BULGE = 3;
constexpr int DEFORMV_MOVE = 4;
constexpr int DEFORMV_AUTOSPRITE = 5;
constexpr int DEFORMV_AUTOSPRITE2 = 6;
constexpr int DEFORMV_PROJECTION_SHADOW = 7;
constexpr int DEFORMV_AUTOPARTICLE = 8;

// Texture-coordinate modifiers
constexpr int TC_MOD_NONE = 0;
constexpr int TC_MOD_SCALE = 1;
constexpr int TC_MOD_SCROLL = 2;
constexpr int TC_MOD_ROTATE = 3;
constexpr int TC_MOD_TRANSFORM = 4;
constexpr int TC_MOD_TURB = 5;
constexpr int TC_MOD_STRETCH = 6;

// Default shader types (the second argument of R_Shader_Load)
constexpr int SHADER_BSP = 0;          // lightmapped world face, and any number outside 1..6
constexpr int SHADER_BSP_VERTEX = 1;   // vertex-lit world face
constexpr int SHADER_BSP_FLARE = 2;
constexpr int SHADER_MD3 = 3;          // model skin
constexpr int SHADER_2D = 4;           // 2D picture
constexpr int SHADER_FARBOX = 5;       // sky far-box face
constexpr int SHADER_NEARBOX = 6;      // sky near-box face

// base + amplitude * table[func] at (phase + t * frequency)
struct WaveFunc {
    std::int32_t type;   // SHADER_FUNC_*
    float args[4];       // base, amplitude, phase, frequency
};

struct ShaderDeform {
    std::int32_t type;   // DEFORMV_*
    float args[4];
    WaveFunc func;
};

struct TcMod {
    std::int32_t type;   // TC_MOD_*
    float args[6];
};

using ShaderPassRenderer = void (*)(const ShaderPass *pass);

struct ShaderPass {
    std::uint32_t flags;                  // SHADER_PASS_*
    std::uint32_t blendsrc;               // GL blend factors
    std::uint32_t blenddst;
    std::uint32_t texEnv;                 // 0 (cannot fold), GL_REPLACE, GL_MODULATE, GL_DECAL or GL_ADD
    std::uint32_t depthfunc;              // GL_LEQUAL, GL_EQUAL or GL_GEQUAL
    std::int32_t alphafunc;               // ALPHA_FUNC_*
    std::int32_t rgbgen;                  // RGB_GEN_*
    float rgbConst[3];                    // const and colorwave; 1 1 1 for wave
    WaveFunc rgbWave;
    std::int32_t alphagen;                // ALPHA_GEN_*
    float alphaArgs[2];                   // constant; portal 1/range; dot minimum and maximum
    WaveFunc alphaWave;
    std::int32_t tcgen;                   // TC_GEN_*
    float tcgenVec[2][4];                 // s and t planes of "vector"
    std::int32_t numMergedPasses;         // group size: 2 when the next pass is folded onto unit 1
    ShaderPassRenderer renderer;          // R_DrawPassSingle, R_DrawPassMultitexture or R_DrawPassCombine
    std::int32_t numtcmods;
    TcMod tcmods[MAX_SHADER_TCMODS];
    CinematicDecoder *cin;                // video passes: owned by the pass
    float animFrequency;                  // frames per second, a whole number
    std::int32_t animNumFrames;
    Image *animFrames[MAX_SHADER_ANIM_FRAMES];   // frame 0 is the pass's image
};

struct Shader;

// Sky geometry (built by the sky code) and the two boxes of face shaders,
// each in the order rt, bk, lf, ft, up, dn; a box that is absent is all null.
constexpr int SKY_SIDES = 6;
constexpr int SKY_GRID_VERTS = 81;   // a 9 x 9 grid per side
struct SkyParms {
    Mesh meshes[SKY_SIDES];
    vec2_t *skyCoords[SKY_SIDES - 1];   // cloud coordinates; the down side has none
    vec2_t *boxCoords[SKY_SIDES];
    Shader *farboxShaders[SKY_SIDES];
    Shader *nearboxShaders[SKY_SIDES];
};

// One slot of the registry; the pointer is the handle.
struct Shader {
    char name[SHADER_NAME_CHARS];   // empty: a free slot
    std::uint32_t flags;            // SHADER_*
    std::uint32_t features;         // MF_* the passes and deforms need
    std::uint32_t sort;             // 1..16 once finished
    std::int32_t registrationSequence;
    std::int32_t numpasses;
    ShaderPass passes[MAX_SHADER_PASSES];
    std::int32_t numdeforms;
    ShaderDeform deforms[MAX_SHADER_DEFORMS];
    SkyParms *skyParms;
    byte fog_color[4];
    float fog_dist;                 // 1 / fog distance; nonzero: the shader has fog parameters
};

// Where a script shader is written: its file and the offset past its name.
struct ShaderCacheEntry {
    char name[SHADER_NAME_CHARS];
    char *filename;
    int offset;
    ShaderCacheEntry *hash_next;
};

extern Shader r_shaders[MAX_SHADERS];

// Start-up and shutdown
void R_InitShaders();
void R_ShutdownShaders();

// Finding and registering. R_Shader_Load never returns null and does not
// stamp the registration sequence; the three wrappers do.
Shader *R_Shader_Load(const char *name, int type, int forceDefault);
Shader *R_RegisterPic(const char *name);
Shader *R_RegisterSkin(const char *name);
Shader *R_RegisterShader(const char *name);

// End of registration: keeps stamped shaders (stamping their images) and
// frees every other slot.
void R_FreeUnusedShaders();
void R_FreeShader(Shader *shader);
void R_FreePassCinematic(ShaderPass *pass);

// Video passes
void R_UploadCinematicShader(Shader *shader);
void R_RunCinematicShaders();

// The script cache (R_InitShaders fills it)
void R_CacheShaderScript(const char *filename);
const ShaderCacheEntry *R_FindShaderCacheEntry(const char *name);

// Finish rules (run once, on a parsed script shader)
void Shader_SetTexEnv(ShaderPass *pass);
void Shader_Finish(Shader *shader);
void Shader_CollapsePasses(ShaderPass *a, ShaderPass *b);
void Shader_SetFeatures(Shader *shader);
// Builds the default shader of a type into a slot holding only its name.
void Shader_MakeDefault(Shader *shader, int type);

// Evaluation for the batch being drawn (r_shade.cpp)
void R_ApplyDeforms();
void R_GenerateColors(const ShaderPass *pass);
void R_ApplyTexcoordMods(const ShaderPass *pass, int unit);
void R_GenerateTexcoords(const ShaderPass *pass, int unit);
int R_PassImage(const ShaderPass *pass);
// A wave's value at time t (raises the drop error of R_TableForFunc for an
// unknown function).
float R_WaveValue(const WaveFunc *wave, float t);
