// The renderer's shared records and entry points, grouped by the part of
// the renderer that owns them. The back end's batch and meshes are in
// ref_gl/r_backend.h, shaders in ref_gl/r_shader.h, images and texture
// state in ref_gl/r_image.h; what the rest of the engine calls is in
// ref_gl/ref_gl.h. GL is called only through the zvgl pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv_math.h"
#include "game/zv_scene.h"
#include "game/zv_types.h"
#include "ref_gl/ref_gl.h"
#include "unix/zvgl.h"

struct CinematicDecoder;
struct Cvar;
struct Image;
struct MemPool;
struct Mesh;
struct ShaderPass;
struct SkyParms;

struct BrushModel;
struct Fog;
struct Leaf;
struct MeshList;
struct MeshListEntry;
struct Surface;

// ================================================================ start-up, cvars, mode and frame

// What the driver is and can do: filled by R_Init and R_InitExtensions,
// read everywhere.
struct GLConfig {
    std::uint32_t rendererClass;    // RCLASS_*
    const char *rendererString;
    const char *vendorString;
    const char *versionString;
    const char *extensionsString;
    std::int32_t allowCDS;          // fullscreen display-mode changes allowed
    std::int32_t textureEnvAdd;
    std::int32_t textureEnvCombine;
    std::int32_t NVTextureEnvCombine4;
    std::int32_t sgisGenerateMipmap;
    std::int32_t textureCompression;
    std::int32_t bgra;              // also the screenshot read format
    std::int32_t textureEdgeClamp;
    std::int32_t textureFilterAnisotropic;
    float maxTextureFilterAnisotropy;
};
extern GLConfig glConfig;

// Hardware classes, from the renderer and vendor strings.
constexpr std::uint32_t RCLASS_VOODOO_RUSH = 4;
constexpr std::uint32_t RCLASS_VOODOO = 1;
constexpr std::uint32_t RCLASS_SGI = 0xF00000;
constexpr std::uint32_t RCLASS_PERMEDIA = 0x100;
constexpr std::uint32_t RCLASS_GLINT = 0x200;
constexpr std::uint32_t RCLASS_GLZICD = 0x1000;
constexpr std::uint32_t RCLASS_GDI = 0x1000000;
constexpr std::uint32_t RCLASS_PCX2 = 0x20;
constexpr std::uint32_t RCLASS_VERITE = 0x1C0000;
constexpr std::uint32_t RCLASS_OTHER = 0x80000000;
constexpr std::uint32_t RCLASS_3DLABS_MASK = 0xF00;

// The window's and the mode's state. The GL window layer sets
// stereoEnabled, haveStencil and hwGamma when it opens the window, and
// vidWidth, vidHeight through the pointers R_SetMode passes to GLimp_SetMode.
struct GLState {
    std::int32_t prevMode;        // the last r_mode set successfully
    std::int32_t vidWidth;
    std::int32_t vidHeight;
    float cameraSeparation;       // of the frame being drawn
    std::int32_t stereoEnabled;
    std::int32_t haveStencil;
    std::int32_t hwGamma;         // the display's gamma ramp is driven by the window layer
    GLenum texture0Enum;          // texture units 0 and 1 of the bound multitexture form
    GLenum texture1Enum;
};
extern GLState glState;

// The 2D and dynamic-light colour factor: 1 / 2^overbright bits (1 without
// hardware gamma).
extern float r_overbrightInverse;
// Map lighting bytes to overbright-corrected colours (lightmaps, light grid,
// vertex colours): 2^(map bits - bits) / 255, or 1/255.
extern float r_mapColorScale;

// The extension entry points (zvglLockArraysEXT, zvglMultiTexCoord2f,
// zvwglSwapIntervalEXT ...) are declared with the GL pointers in unix/zvgl.h.

// The renderer's cvars, created by R_Register in this order.
extern Cvar *r_norefresh;
extern Cvar *r_fullbright;
extern Cvar *r_drawentities;
extern Cvar *r_drawworld;
extern Cvar *r_novis;
extern Cvar *r_nocull;
extern Cvar *r_lerpmodels;
extern Cvar *r_speeds;
extern Cvar *r_fastsky;
extern Cvar *r_ignorehwgamma;
extern Cvar *r_overbrightbits;
extern Cvar *r_mapoverbrightbits;
extern Cvar *r_vertexlight;
extern Cvar *r_detailtextures;
extern Cvar *r_flares;
extern Cvar *r_flaresize;
extern Cvar *r_flarefade;
extern Cvar *r_dynamiclight;
extern Cvar *r_subdivisions;
extern Cvar *r_faceplanecull;
extern Cvar *r_showtris;
extern Cvar *r_shownormals;
extern Cvar *r_ambientscale;
extern Cvar *r_directedscale;
extern Cvar *r_allow_software;
extern Cvar *r_3dlabs_broken;
extern Cvar *r_shadows;
extern Cvar *r_shadows_alpha;
extern Cvar *r_shadows_nudge;
extern Cvar *r_lodbias;
extern Cvar *r_lodscale;
extern Cvar *r_colorbits;
extern Cvar *r_texturebits;
extern Cvar *r_texturemode;
extern Cvar *r_stencilbits;
extern Cvar *r_mode;
extern Cvar *r_nobind;
extern Cvar *r_picmip;
extern Cvar *r_skymip;
extern Cvar *r_clear;
extern Cvar *r_polyblend;
extern Cvar *r_playermip;
extern Cvar *r_lockpvs;
extern Cvar *r_screenshot_jpeg;
extern Cvar *r_screenshot_jpeg_quality;
extern Cvar *gl_log;
extern Cvar *gl_finish;
extern Cvar *gl_cull;
extern Cvar *gl_driver;
extern Cvar *gl_extensions;
extern Cvar *gl_ext_swapinterval;
extern Cvar *gl_ext_multitexture;
extern Cvar *gl_ext_compiled_vertex_array;
extern Cvar *gl_ext_sgis_mipmap;
extern Cvar *gl_ext_texture_env_combine;
extern Cvar *gl_ext_NV_texture_env_combine4;
extern Cvar *gl_ext_compressed_textures;
extern Cvar *gl_ext_bgra;
extern Cvar *gl_ext_texture_edge_clamp;
extern Cvar *gl_ext_texture_filter_anisotropic;
extern Cvar *gl_ext_max_texture_filter_anisotropic;
extern Cvar *gl_drawbuffer;
extern Cvar *gl_swapinterval;
extern Cvar *vid_fullscreen;
extern Cvar *vid_gamma;

// R_Init's steps: the cvars and commands; the mode with its fall-backs; the
// extension probe into glConfig.
void R_Register();
bool R_SetMode();
void R_InitExtensions();
// Everything after the mode: extensions, GL state, the registries and the
// tables, over the context at hand (glState's size set).
void R_InitParts();
// The hardware class (RCLASS_*) of a renderer and vendor string, either null.
std::uint32_t R_RendererClass(const char *renderer, const char *vendor);

// ================================================================ scene and view

// The copy of the refdef being drawn.
extern RefDef r_refdef;
extern vec3_t viewOrigin;
extern vec3_t viewForward;
extern vec3_t viewRight;
extern vec3_t viewUp;
extern Plane frustum[4];
// Incremented once per view.
extern std::int32_t frameCount;
// -1 for none; the leaves are marked again when they differ.
extern std::int32_t viewCluster;
extern std::int32_t oldViewCluster;
extern mat4_t worldviewMatrix;
extern mat4_t projectionMatrix;
extern mat4_t entityMatrix;
// Mirror and portal views: the clipping plane, the kind, and the visibility
// point of a portal view (set by the mesh-list drawing).
extern Plane clipPlane;
extern std::int32_t mirrorView;
extern std::int32_t portalView;
extern vec3_t pvsOrigin;
// 0 and 1 after each clear; the depth hack squeezes them.
extern float depthMin;
extern float depthMax;
// The entity and model being queued or drawn.
extern RenderEntity *currentEntity;
extern Model *currentModel;
// The world (set up per view by the world code) and the scene polygons'
// entity (set up by R_InitPolys); both identity axis at the origin.
extern RenderEntity worldEntity;
extern RenderEntity polyEntity;
// Model-less RT_MODEL entities of the view, drawn as axes.
constexpr int MAX_NULL_ENTITIES = 1024;
extern RenderEntity *nullEntities[MAX_NULL_ENTITIES];
extern std::int32_t numNullEntities;
// Set by the 2D set-up, cleared at the start of R_RenderScene.
extern std::int32_t in2D;
extern vec4_t viewBlend;
// 4 vertices with texture coordinates (0,1) (0,0) (1,0) (1,1), 4 colours,
// elements 0 1 2 0 2 3: the quad of every sprite and flare.
extern Mesh r_spriteMesh;

// Scene clip flags: bit i selects frustum plane i.
constexpr int CLIP_ALL_PLANES = 15;

// One view into the given mesh list (the main list, or the portal list for
// a nested mirror or portal view).
void R_RenderView(const RefDef *refdef, MeshList *list);
// The first steps of a view, from the current refdef: the frame count, the
// eye and its axes, the view cluster, the blend; then the frustum planes.
void R_SetupViewFrame();
void R_SetupFrustum();
// True when the volume lies wholly outside one of the selected planes.
bool R_CullBox(const vec3_t mins, const vec3_t maxs, int clipFlags);
bool R_CullSphere(const vec3_t centre, float radius, int clipFlags);
// The world fog holding the sphere, or null.
Fog *R_FogForSphere(const vec3_t centre, float radius);
// Load the entity's model-view matrix (entityMatrix); the second without its rotation.
void R_RotateForEntity(const RenderEntity *e);
void R_TranslateForEntity(const RenderEntity *e);
void R_Perspective(double fovY, double aspect, double zNear, double zFar);
// Window-pixel 2D drawing.
void R_Set2DMode();
// Build the sprite quad for one entry and hand it to the batch.
void R_PushSpriteEntity(const MeshListEntry *entry);
void R_PushSpriteModel(const MeshListEntry *entry);
void R_PushFlare(const MeshListEntry *entry);
void R_InitSpriteMesh();

// ================================================================ mesh lists, sorting, portals and mirrors

constexpr int MAX_MESH_LIST_OPAQUE = 16384;
constexpr int MAX_MESH_LIST_TRANSLUCENT = 8192;
// Shader sort values up to this go to the opaque array (portal 1, sky 2, opaque 3).
constexpr int MESH_LIST_LAST_OPAQUE_SORT = 3;

struct MeshListEntry {
    // (entity number + 1) << 16 | (lightmap number + 1) << 8 | (fog number + 1);
    // the world and poly entities count as -1.
    std::int32_t sortKey;
    // > 0: 1-based surface of currentModel's brush model; < 0: -(index + 1)
    // of the queuing part's mesh or poly; -1 for sprites.
    std::int32_t meshNumber;
    std::uint32_t dlightBits;   // lights touching the surface in this view
    RenderEntity *entity;
    Shader *shader;
    Fog *fog;
};

// Per side of the sky cube (+x, -x, +y, -y, +z, -z): the covered rectangle
// in side coordinates -1..1; empty when sMin >= sMax or tMin >= tMax.
struct SkyBounds {
    float sMin, tMin, sMax, tMax;
};

struct MeshList {
    std::int32_t numOpaque;
    MeshListEntry opaque[MAX_MESH_LIST_OPAQUE];
    std::int32_t numTranslucent;
    MeshListEntry translucent[MAX_MESH_LIST_TRANSLUCENT];
    std::int32_t skyDrawn;
    // Filled while the list's view queues its sky surfaces, so a nested
    // view keeps its own.
    SkyBounds skyBounds[6];
};

// The main list (emptied for every scene), the portal list (emptied for
// every mirror or portal view) and the one being filled or drawn.
extern MeshList r_mainMeshList;
extern MeshList r_portalMeshList;
extern MeshList *currentMeshList;

// Appends an entry for currentEntity; null when nothing was added.
MeshListEntry *R_AddMeshToList(Fog *fog, Shader *shader, int meshNumber);
void R_SortMeshList();
// 0 the normal pass, 1 the outline pass.
void R_DrawMeshList(int outlinePass);
void R_DrawOutlinePass();
// Whether the mesh (or the sprite quad) would pass the batch's limits.
bool R_MeshOverflows(const Mesh *mesh);
bool R_SpriteOverflows();

// ================================================================ dynamic lights and the light grid

// One cell of the map's light grid, as in the file.
struct LightGridElem {
    byte ambient[3];
    byte directed[3];
    byte latLong[2];   // direction toward the light: latitude, longitude
};
static_assert(sizeof(LightGridElem) == 8);

// Mark the world's surfaces for the scene's lights (light i owns bit i mod 32).
void R_MarkLights();
// Adds bit (the light's mask bit, 1 << (i & 31)) to the surface's mask.
void R_SurfMarkLight(const DynamicLight *light, std::uint32_t bit, Surface *surf);
// The projected light passes of these lights over the back end's batch.
void R_AddDynamicLights(std::uint32_t dlightBits);
void R_DrawLightGlows();
void R_DrawLightGlow(const DynamicLight *light, float scale);
// Unit direction toward the dominant light at point.
void R_LightGridDirection(const vec3_t point, vec3_t direction);
// The batch's colours (4 bytes each) for the entity: light grid and lights.
void R_LightForEntity(RenderEntity *entity, byte *colors);
// One 128 x 128 RGB lightmap (or none) into RGBA with the map scale.
void R_BuildLightmap(const byte *rgb, byte *rgba);

// ================================================================ model registry, sprites and registration

constexpr int MAX_MOD_KNOWN = 512;
constexpr int MAX_INLINE_MODELS = 1024;
constexpr int MAX_MODEL_LODS = 4;
constexpr int MAX_SPRITE_FRAMES = 32;
constexpr int MOD_NOVIS_BYTES = 16384;

// Model types
constexpr std::int32_t MOD_BAD = 0;        // free or not loaded
constexpr std::int32_t MOD_BRUSH = 1;
constexpr std::int32_t MOD_SPRITE = 2;
constexpr std::int32_t MOD_ALIAS = 3;
constexpr std::int32_t MOD_SKELETAL = 4;

struct AliasModel;
struct SkeletalModel;
struct SpriteModel;

// One registry slot, and the handle the client and the modules hold.
struct Model {
    char name[MAX_QPATH];           // empty: a free slot
    std::int32_t registrationSequence;
    std::int32_t type;              // MOD_*
    vec3_t mins, maxs;
    float radius;
    // Brush models: this (sub)model's surfaces and the map they belong to.
    std::int32_t numModelSurfaces;
    Surface *firstModelSurface;
    BrushModel *brushModel;
    // The world: the light grid's cell size, origin and cells (x, y, z, x*y).
    vec3_t gridSize;
    vec3_t gridMins;
    std::int32_t gridBounds[4];
    AliasModel *aliasModel;
    SkeletalModel *skeletalModel;
    SpriteModel *spriteModel;
    std::int32_t numLods;           // 0 or 2..4
    Model *lods[MAX_MODEL_LODS];    // nearest first
    MemPool *mempool;               // everything the loader allocated
};

// A row of the format table. The loader fills model from the whole file
// (length bytes; every offset in it is checked against that); parent is
// the base model of a level-of-detail file, else null. Problems are drop
// errors.
using ModelLoader = void (*)(Model *model, Model *parent, const void *buffer, int length);
struct ModelFormat {
    const char *header;
    int headerLength;
    int maxLods;
    ModelLoader loader;
};

struct SpriteFrame {
    std::int32_t width, height;
    std::int32_t originX, originY;
    char name[MAX_QPATH];    // picture name
    Shader *shader;          // set when the model is registered
    float radius;
};

struct SpriteModel {
    std::int32_t numFrames;
    SpriteFrame *frames;
};

extern Model mod_known[MAX_MOD_KNOWN];   // slot 0 is the world's
extern std::int32_t mod_numknown;        // high-water mark of used slots
extern Model mod_inline[MAX_INLINE_MODELS];   // the current map's submodels
extern Model *loadmodel;                 // the model being loaded
// The current registration sequence, stamped on models, skin files,
// shaders and images; 1 at start, R_BeginRegistration increments it.
extern std::int32_t r_registrationSequence;
extern Model *r_worldmodel;
extern BrushModel *r_worldbrushmodel;
extern byte mod_novis[MOD_NOVIS_BYTES];   // all 0xFF

void Mod_Init();
void Mod_FreeAll();
// crash nonzero: a missing file is a drop error; zero: null.
Model *Mod_ForName(const char *name, int crash);
void Mod_Free(Model *mod);
// "head_2" -> "head" (suffix digits below 4 only).
void Mod_StripLODSuffix(char *name);
void Mod_Modellist_f();
// The leaf holding the point; a map without nodes is a drop error.
Leaf *Mod_PointInLeaf(const vec3_t point, BrushModel *bmodel);
// The cluster's visibility row; mod_novis for -1 or without visibility data.
const byte *Mod_ClusterPVS(int cluster, BrushModel *bmodel);
void Mod_LoadSpriteModel(Model *model, Model *parent, const void *buffer, int length);
// Register the shaders a found model uses (one per model type).
void Mod_TouchBrushModel(Model *model);
void Mod_TouchSpriteModel(Model *model);

// ================================================================ brush models and the map loader

// Face types
constexpr std::int32_t FACE_PLANAR = 1;
constexpr std::int32_t FACE_PATCH = 2;
constexpr std::int32_t FACE_SOUP = 3;
constexpr std::int32_t FACE_FLARE = 4;

constexpr int BSP_LIGHTMAP_SIZE = 128;   // texels on a side, 3 bytes each

// The collision model has records called ShaderRef, Brush and BrushSide as
// well (zvcommon/cmodel.h); the renderer's live in a namespace of their own
// so that both can be in one program.
namespace rbsp {

struct ShaderRef {
    char name[MAX_QPATH];
    std::int32_t flags;      // surface flags
    std::int32_t contents;
    Shader *shader;          // null until the first face using it is loaded
};

struct BrushSide {
    Plane *plane;
};

struct Brush {
    std::int32_t numSides;
    BrushSide *firstSide;
};

}  // namespace rbsp

// A face of the map file (lump 13) as stored.
struct BspFace {
    std::int32_t shaderNum;
    std::int32_t fogNum;           // -1 none
    std::int32_t faceType;         // FACE_*
    std::int32_t firstVert, numVerts;
    std::int32_t firstElem, numElems;
    std::int32_t lightmapNum;      // negative: none
    std::int32_t lightmapRect[4];  // not read
    vec3_t lightmapOrigin;         // a flare's position
    vec3_t lightmapVecs[3];        // [0] a flare's colour, [2] a planar face's normal
    std::int32_t patchWidth, patchHeight;
};
static_assert(sizeof(BspFace) == 104);

struct Submodel {
    vec3_t mins, maxs;     // the file's, one unit larger on every side
    float radius;
    std::int32_t firstSurface;
    std::int32_t numSurfaces;
};

// Nodes and leaves begin alike: a null plane marks a leaf.
struct Node {
    Plane *plane;
    Node *children[2];    // each a Node or a Leaf
};

struct Leaf {
    Plane *plane;         // always null
    std::int32_t visFrame;
    Leaf *nextVisible;    // the visible-leaf list
    vec3_t mins, maxs;
    std::int32_t cluster;  // -1 none
    std::int32_t area;     // the file's area + 1
    Surface **firstMarkSurface;
    std::int32_t numMarkSurfaces;
};
static_assert(offsetof(Node, plane) == 0 && offsetof(Leaf, plane) == 0);

// The leaf a node child is, when its plane is null.
inline Leaf *R_NodeAsLeaf(Node *node) { return reinterpret_cast<Leaf *>(node); }

// A fog volume; one without a visible side keeps every field zero.
struct Fog {
    Shader *shader;
    Plane *visiblePlane;
    std::int32_t numPlanes;
    Plane **planes;        // one per side of the fog's brush
};

struct Surface {
    std::int32_t visFrame;        // the view that last queued it
    std::int32_t faceType;        // FACE_*; other values are drawn like soups
    rbsp::ShaderRef *shaderRef;
    Mesh *mesh;                   // null for a patch that gave no mesh
    Fog *fog;
    vec3_t origin;                // planar faces: the normal; flares: the position
    vec3_t mins, maxs;
    std::int32_t patchWidth, patchHeight;
    std::int32_t fragmentFrame;   // decal clipping stamp
    std::int32_t lightmapNum;     // -1 none
    std::uint32_t dlightBits;     // flares: the colour, red in the low byte
    std::int32_t dlightFrame;     // the frame dlightBits belong to
};

// The map as drawn, in the map's pool.
struct BrushModel {
    std::int32_t numSubmodels;
    Submodel *submodels;
    std::int32_t numPlanes;
    Plane *planes;
    std::int32_t numLeafs;
    Leaf *leafs;
    std::int32_t numVertexes;
    vec4_t *xyzArray;             // the fourth float stays 0
    vec3_t *normalsArray;
    vec2_t *stArray;
    vec2_t *lmstArray;
    byte_vec4_t *colorsArray;     // converted at load
    std::int32_t numNodes;
    Node *nodes;
    std::int32_t numSurfaces;
    Surface *surfaces;
    std::int32_t numElems;
    std::int32_t *elems;
    std::int32_t numMarkSurfaces;
    Surface **markSurfaces;
    std::int32_t numShaderRefs;
    rbsp::ShaderRef *shaderRefs;
    std::int32_t numBrushSides;
    rbsp::BrushSide *brushSides;
    std::int32_t numBrushes;
    rbsp::Brush *brushes;
    std::int32_t numLightGridElems;
    LightGridElem *lightGrid;
    std::int32_t numFogs;
    Fog *fogs;
    byte *vis;                    // the lump as it is; null when empty
    std::int32_t numLightmaps;
    byte *lightmapData;           // 128 x 128 x 3 bytes each; null when not loaded
};

// The "IBSP" loader; the model must be registry slot 0.
void Mod_LoadBrushModel(Model *model, Model *parent, const void *buffer, int length);

// ================================================================ world surfaces, leaf marking, patches and lightmaps

constexpr int MAX_LIGHTMAPS = 170;
// GL texture number of lightmap 0 (1024).
extern int r_lightmapTextureBase;

void R_MarkLeaves();
// Queues the visible world surfaces.
void R_DrawWorld();
// currentEntity and currentModel are already the entity and its inline model.
void R_AddBrushModelToList(RenderEntity *e);
// Map load, per face: the patch's mesh; then every surface's texture
// coordinates (autosprite quads).
void Mod_CreatePatchMesh(Model *model, const BspFace *face, Surface *surf);
void Mod_FixupSurfaceTexcoords(Surface *surf);
// Once after all lumps: uploads the lightmaps (more than 170 is a drop error).
void R_BuildLightmaps(BrushModel *bmodel);

// ================================================================ alias models IDP2/IDP3

constexpr int MAX_MODEL_VERTS = 4096;   // the work arrays and the batch

struct AliasFrame {
    vec3_t mins, maxs;
    vec3_t scale;
    vec3_t translate;      // vertex = point * scale + translate
    float radius;
};

struct AliasTag {
    char name[MAX_QPATH];
    vec3_t origin;
    vec3_t axis[3];
};

// The IDP3 file's vertex.
struct AliasVertex {
    std::int16_t point[3];
    byte latLong[2];       // the normal
};
static_assert(sizeof(AliasVertex) == 8);

struct AliasSkin {
    char name[MAX_QPATH];
    Shader *shader;        // set by Mod_TouchAliasModel
};

struct AliasMesh {
    char name[MAX_QPATH];
    std::int32_t numVerts;
    AliasVertex *vertexes;   // numFrames x numVerts, frame after frame
    vec2_t *stArray;
    std::int32_t numTris;
    std::int32_t *elems;     // three per triangle
    std::int32_t numSkins;
    AliasSkin *skins;
};

struct AliasModel {
    std::int32_t numFrames;
    AliasFrame *frames;
    std::int32_t numTags;
    AliasTag *tags;          // numFrames x numTags, frame after frame
    std::int32_t numMeshes;
    AliasMesh *meshes;
    std::int32_t numSkins;
    AliasSkin *skins;        // model-wide (IDP2)
};

// The model work arrays, shared with skeletal models, and the mesh over them.
extern vec4_t r_modelXyz[MAX_MODEL_VERTS];
extern vec3_t r_modelNormals[MAX_MODEL_VERTS];
extern Mesh alias_mesh;
// The bounds of the entity being queued.
extern vec3_t alias_mins;
extern vec3_t alias_maxs;
extern float alias_radius;

void Mod_LoadAliasModelIDP2(Model *model, Model *parent, const void *buffer, int length);
void Mod_LoadAliasModelIDP3(Model *model, Model *parent, const void *buffer, int length);
void Mod_TouchAliasModel(Model *model);
void R_InitAliasArrays();
void R_QueueAliasModel(RenderEntity *e);
// shadowPass 1 in the planar-shadow pass.
void R_DrawAliasModel(const MeshListEntry *entry, int shadowPass);
// out is already cleared to the identity; 1 when the tag exists.
int R_AliasModelLerpTag(Orientation *out, const AliasModel *model, int oldFrame, int frame, float lerpFrac,
                        const char *name);
// The level of detail to draw the entity with (alias and skeletal models).
Model *R_ModelLODForEntity(const RenderEntity *e);

// ================================================================ skeletal models SKM1/SKP

constexpr int MAX_SKELETAL_BONES = 256;
constexpr std::int32_t SKM_BONEFLAG_ATTACHMENT = 1;

// Three rows of four: p -> (row r . p + m[r][3]).
struct BonePose {
    float m[3][4];
};

struct SkeletalBone {
    char name[MAX_QPATH];
    std::int32_t parent;     // below 0: a root
    std::int32_t flags;      // SKM_BONEFLAG_*
};

struct SkeletalFrame {
    BonePose *bonePoses;     // one per bone, in model space
    vec3_t mins, maxs;
    float radius;
};

// The file's influence as it is.
struct SkeletalInfluence {
    vec3_t origin;    // in the bone's space, already weighted
    float weight;
    vec3_t normal;    // in the bone's space
    std::int32_t bone;
};
static_assert(sizeof(SkeletalInfluence) == 32);

struct SkeletalVertex {
    std::int32_t numInfluences;
    SkeletalInfluence *influences;
};

struct SkeletalMesh {
    char name[MAX_QPATH];
    std::uint32_t numVerts;
    SkeletalVertex *vertexes;
    vec2_t *stArray;
    std::uint32_t numTris;
    std::int32_t *elems;
    std::uint32_t numReferences;
    std::int32_t *references;   // the bones the influences use
    char shaderName[MAX_QPATH];
    Shader *shader;             // set by Mod_TouchSkeletalModel
};

// A level of detail shares its base model's bones and frames.
struct SkeletalModel {
    std::uint32_t numBones;
    SkeletalBone *bones;
    std::uint32_t numMeshes;
    SkeletalMesh *meshes;
    std::uint32_t numFrames;
    SkeletalFrame *frames;
};

extern Mesh skm_mesh;                        // over the model work arrays
extern BonePose skm_bonePoses[MAX_SKELETAL_BONES];   // the blended poses of the mesh being drawn
extern vec3_t skm_mins;
extern vec3_t skm_maxs;
extern float skm_radius;

void Mod_LoadSkeletalModel(Model *model, Model *parent, const void *buffer, int length);
void Mod_LoadSkeletalPose(const char *poseName, Model *model, const void *buffer, int length);
void Mod_TouchSkeletalModel(Model *model);
void R_InitSkeletalArrays();
void R_QueueSkeletalModel(RenderEntity *e);
void R_DrawSkeletalModel(const MeshListEntry *entry, int shadowPass);
int R_SkeletalModelLerpAttachment(Orientation *out, const SkeletalModel *model, int oldFrame, int frame,
                                  float lerpFrac, const char *name);

// ================================================================ sky

// SkyParms, the sky shader's geometry, is with the Shader record (r_shader.h).
void R_InitSky();
// The skyparms keyword's geometry; cloud height 512 when the script gives none.
void R_CreateSkydome(SkyParms *sky, float skyheight);
void R_FreeSkydome(SkyParms *sky);
void R_ClearSkyBounds();
void R_AddSkySurface(Surface *surf);
// Null: the plain sky (r_fastsky) of a mirror or portal view.
void R_DrawSky(Shader *shader);

// ================================================================ scene polygons and decal fragments

constexpr int MAX_POLY_VERTS = 4096;

void R_InitPolys();
void R_AddPolysToList();
void R_PushPoly(const MeshListEntry *entry);
// Nonzero when the batch cannot take that poly's vertices as well.
int R_PolyOverflows(const MeshListEntry *entry);
void R_DrawPolys();

// ================================================================ skin files

constexpr int MAX_SKINFILES = 1024;

struct SkinFilePair {
    char meshName[MAX_QPATH];
    Shader *shader;
};

struct SkinFile {
    char name[MAX_QPATH];
    std::int32_t registrationSequence;   // 0: a free slot
    SkinFilePair *pairs;                 // from the zone pool, or null
    std::int32_t numPairs;
};

void R_InitSkinFiles();
// Found by name or loaded into a free slot; not stamped.
SkinFile *R_SkinFile_Load(const char *name);
// The first pair's shader whose mesh name matches, ignoring case; else null.
Shader *R_FindShaderForSkinFile(const SkinFile *skinfile, const char *meshName);
void R_FreeUnusedSkinFiles();
void R_ShutdownSkinFiles();

// ================================================================ 2D drawing and fonts

void Draw_Init2D();

// ================================================================ video textures

void R_StartCinematic(CinematicDecoder *cin);
void R_AdvanceCinematic(CinematicDecoder *cin);
// The next video frame's pixels, or null.
byte *R_DecodeCinematicFrame(CinematicDecoder *cin);
// The newest frame as the pass's texture, or null.
Image *R_UploadCinematicPass(ShaderPass *pass);
void R_CloseCinematic(CinematicDecoder *cin);

// ================================================================ planar shadows

// The entity's mesh in the batch, squashed onto the ground along the light;
// the batch is empty afterwards.
void R_DrawPlanarShadow(const RenderEntity *e);

// ================================================================ built-in textures, GL state, screenshots

extern Image *r_notexture;
extern Image *r_dlighttexture;
extern Image *r_particletexture;
extern Image *r_whitetexture;
extern Image *r_fogtexture;
// The glow circle: entry k is (32 - k) / 32 of a turn.
extern float sinTable[33];
extern float cosTable[33];

void R_InitBuiltinImages();
void R_InitSinCosTable();
void R_SetDefaultState();
void R_UpdateSwapInterval();
void R_ScreenShot_f();
void R_GLStrings_f();
