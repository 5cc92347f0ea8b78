// What the shader code and the back end read of the other renderer parts,
// under their own names, until the renderer's shared header is there.
#pragma once

#include <cstdint>

#include "game/zv_math.h"
#include "game/zv_types.h"

struct Cvar;
struct Model;
struct SkinFile;
struct Shader;
struct ShaderPass;
struct SkyParms;
struct Image;

// Start-up: capabilities and settings.
struct GLConfig {
    std::uint32_t rendererClass;
    const char *rendererString;
    const char *vendorString;
    const char *versionString;
    const char *extensionsString;
    std::int32_t allowCDS;
    std::int32_t textureEnvAdd;
    std::int32_t textureEnvCombine;
    std::int32_t NVTextureEnvCombine4;
    std::int32_t sgisGenerateMipmap;
    std::int32_t textureCompression;
    std::int32_t bgra;
    std::int32_t textureEdgeClamp;
    std::int32_t textureFilterAnisotropic;
    float maxTextureFilterAnisotropy;
};
extern GLConfig glConfig;

extern Cvar *r_vertexlight;
extern Cvar *r_detailtextures;
extern Cvar *r_overbrightbits;
extern Cvar *r_ignorehwgamma;
extern Cvar *r_speeds;
extern Cvar *r_showtris;
extern Cvar *r_shownormals;
extern Cvar *gl_cull;

// Registration
extern int r_registrationSequence;

// The scene and the view.
struct RenderEntity {
    std::int32_t type;
    Model *model;
    SkinFile *skinFile;
    Shader *customShader;
    float shaderTime;
    byte colour[4];
    float origin[3];
    float lightingOrigin[3];
    float axis[3][3];
    float oldOrigin[3];
    std::int32_t oldFrame;
    float backLerp;
    std::int32_t skinNumber;
    std::int32_t flags;
    float scale;
    float radius;
    float rotation;
    std::int32_t frame;
};
extern float r_refdefTime;   // the scene's time in seconds
extern std::int32_t r_refdefFlags;   // 2: drawn without a world
extern vec3_t viewOrigin;
extern vec3_t viewForward;
extern mat4_t worldviewMatrix;
extern mat4_t entityMatrix;
extern RenderEntity *currentEntity;
extern Model *currentModel;
extern Model *r_worldmodel;
extern std::int32_t in2D;

// Fog volumes of the world.
struct Fog {
    Shader *shader;
    Plane *visiblePlane;
    std::int32_t numPlanes;
    Plane **planes;
};

// World surfaces (the mesh number of an entry counts them from 1).
struct ShaderRef;
struct Mesh;
struct Surface {
    std::int32_t visFrame;
    std::int32_t faceType;
    ShaderRef *shaderRef;
    Mesh *mesh;
    Fog *fog;
    float origin[3];
    float mins[3], maxs[3];
    std::int32_t patchWidth, patchHeight;
    std::int32_t fragmentFrame;
    std::int32_t lightmapNum;
    std::uint32_t dlightBits;
    std::int32_t dlightFrame;
};
struct BrushModel {
    std::int32_t numSurfaces;
    Surface *surfaces;
};
struct Model {
    BrushModel *brushModel;
};

// One entry of the mesh lists.
struct MeshListEntry {
    std::int32_t sortKey;
    std::int32_t meshNumber;
    std::uint32_t dlightBits;
    RenderEntity *entity;
    Shader *shader;
    Fog *fog;
};

// Lighting: the lightingDiffuse colours of the current entity, and the
// dynamic lights added over a drawn batch.
void R_LightForEntity(RenderEntity *entity, byte *colors);
void R_AddDynamicLights(unsigned dlightBits);
// First GL texture number of the lightmaps.
extern int r_lightmapTextureBase;

// Sky geometry of a skyparms record.
void R_CreateSkydome(SkyParms *sky, float skyheight);
void R_FreeSkydome(SkyParms *sky);

// Video textures.
struct CinematicDecoder {
    char name[64];
    std::int32_t chunkId;
    std::uint32_t chunkSize;
    std::int32_t chunkArg;
    byte cells2[256][6];
    byte cells4[256][4];
    byte *frameBuffer;
    byte *frameA;
    byte *frameB;
    std::int32_t ownerFlag;
    std::int32_t soundRate;
    std::int32_t width, height;
    std::int32_t file;
    std::int32_t bytesLeft;
    std::int32_t startTime;
    std::int32_t frameCount;
    byte *shownFrame;
    byte *nextFrame;
};
void R_StartCinematic(CinematicDecoder *cin);
void R_AdvanceCinematic(CinematicDecoder *cin);
void R_CloseCinematic(CinematicDecoder *cin);
Image *R_UploadCinematicPass(ShaderPass *pass);
