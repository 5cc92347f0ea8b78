// The back end: the one vertex batch that every drawing caller fills, the
// periodic tables every time-varying shader feature reads, and the drawing
// of a batch with a shader's passes.
#pragma once

#include <cstdint>

#include "game/zv_scene.h"
#include "game/zv_types.h"

struct Shader;
struct ShaderPass;
struct MeshListEntry;
struct Fog;

constexpr int MAX_ARRAY_VERTS = 4096;
constexpr int MAX_ARRAY_INDEXES = 24576;
constexpr int MAX_TEXTURE_UNITS = 2;

// What a caller appends; the back end copies from it and keeps no pointer
// once the batch is emptied (by-pointer mode excepted).
struct Mesh {
    std::int32_t numVertexes;
    vec4_t *xyzArray;        // the fourth float is carried along, never read
    vec3_t *normalsArray;    // or null
    vec2_t *stArray;         // or null
    vec2_t *lmstArray;       // or null
    byte_vec4_t *colorsArray;  // or null
    std::int32_t numIndexes;   // three per triangle
    std::int32_t *indexes;     // relative to this mesh's first vertex
};

// Features of a batched mesh; a shader's features use the same bits.
constexpr unsigned MF_NONBATCHED = 0x1;   // elements and coordinates used in place
constexpr unsigned MF_NORMALS = 0x2;
constexpr unsigned MF_STCOORDS = 0x4;
constexpr unsigned MF_LMCOORDS = 0x8;
constexpr unsigned MF_COLORS = 0x10;
constexpr unsigned MF_NOVERTEXDEFORM = 0x20;   // positions keep their per-vertex values
constexpr unsigned MF_NOCULL = 0x40;

// The batch. Positions and output colours are the GL vertex and colour
// arrays, set once at start-up.
struct MeshBatch {
    alignas(16) vec4_t xyz[MAX_ARRAY_VERTS];
    vec3_t normals[MAX_ARRAY_VERTS];
    vec2_t st[MAX_ARRAY_VERTS];
    vec2_t lmst[MAX_ARRAY_VERTS];
    byte_vec4_t colors[MAX_ARRAY_VERTS];     // the meshes' own colours
    std::int32_t indexes[MAX_ARRAY_INDEXES];

    std::int32_t *indexPointer;   // indexes, or a by-pointer mesh's own
    vec2_t *stPointer;
    vec2_t *lmstPointer;
    int stWrite;                  // write positions of the coordinate arrays
    int lmstWrite;
    int colorWrite;

    int numVerts;
    int numIndexes;
    unsigned features;            // of the last batched mesh

    byte_vec4_t outColors[MAX_ARRAY_VERTS];
    int numColors;                // 0: fixed colour set elsewhere, 1: one colour, else one per vertex

    vec2_t unitCoords[MAX_TEXTURE_UNITS][MAX_ARRAY_VERTS];

    bool arraysLocked;
    bool outlineMode;
    // Left filled by a deform-only draw: the next batching or draw empties
    // it first, so a caller that draws nothing after it leaves no stale
    // vertices behind.
    bool heldForDeformOnly;
};
extern MeshBatch r_batch;

// What R_DrawMeshEntry sets for the pass functions and the evaluation.
struct BackendState {
    const Shader *shader;
    float shaderTime;             // seconds
    int patchWidth;               // vertices per row of the current world patch, 0 when none
    int patchHeight;
    int lightmapNum;              // -1 when none
    const Fog *fogPass;           // drawn as a pass of its own after the shader's
    const Fog *colorFog;          // folded into every pass's colours
    int numUnits;                 // texture units of the current pass group
    int unitTexnum[MAX_TEXTURE_UNITS];
    const vec2_t *unitCoordPointer[MAX_TEXTURE_UNITS];   // what each unit's GL coordinate array reads
};
extern BackendState r_backend;

// r_speeds counters, zeroed by R_BackendBeginFrame.
struct BackendSpeeds {
    int verts;
    int tris;
    int flushes;
    int worldPolys;   // kept by the world pass
    int worldLeafs;
};
extern BackendSpeeds r_speedsCounters;

// Period tables: one period in 1024 steps.
constexpr int FUNCTABLE_SIZE = 1024;
constexpr int FUNCTABLE_MASK = FUNCTABLE_SIZE - 1;
extern float r_sintable[FUNCTABLE_SIZE];
extern float r_triangletable[FUNCTABLE_SIZE];
extern float r_squaretable[FUNCTABLE_SIZE];
extern float r_sawtoothtable[FUNCTABLE_SIZE];
extern float r_inversesawtoothtable[FUNCTABLE_SIZE];
extern float r_noisetable[FUNCTABLE_SIZE];

// The colour of identitylighting: 255 >> overbright bits.
extern byte r_identityLighting;

// Start-up, frame and statistics
void R_InitBackend();
void R_ShutdownBackend();
void R_BackendBeginFrame();
void R_BackendPrintSpeeds();
// The tables and the identity-lighting byte alone (part of R_InitBackend).
void R_InitBackendTables();
// Rebuilds the noise table when the clock crossed a multiple of its period.
void R_UpdateNoiseTable(int msec);

// Batching
void R_BatchMesh(const Mesh *mesh, unsigned features);
void R_BatchElements(std::int32_t *indexes, int count, unsigned features);
void R_ResetBatch();
void R_ResetTexcoordPointers();

// Drawing. Within one entry the back end sets only the blending, alpha
// test, depth, culling and polygon-offset state that a pass, the lights or
// the fog change; each entry starts from nothing known, since the parts
// around it set such state themselves.
void R_InvalidateStateCache();
void R_DrawMeshEntry(const MeshListEntry *entry, int deformOnly);
void R_LockVertexArrays(int numVerts);
void R_UnlockVertexArrays();
void R_DrawBatch();
void R_DrawBatchMultitexture();
void R_DrawElementsAsStrips(const std::int32_t *indexes, int count);
void R_DrawPassSingle(const ShaderPass *pass);
void R_DrawPassMultitexture(const ShaderPass *pass);
void R_DrawPassCombine(const ShaderPass *pass);
void R_BeginOutlineMode();
void R_EndOutlineMode();
void R_DrawOutlines();
void R_DrawVertexNormals();

// Periodic functions and conversions
const float *R_TableForFunc(int func);
// Entry of a table at x: the whole part of x * 1024 in its low 10 bits.
int R_FuncTableIndex(float x);
inline float R_TableAt(const float *table, float x) {
    return table[R_FuncTableIndex(x)];
}
float R_WaveSin(float x);
void R_DecodeLatLongNormal(const byte latlong[2], vec3_t out);
byte R_ClampFloatToByte(float x);
