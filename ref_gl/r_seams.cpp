// Stand-ins for the renderer parts that R_Init, R_BeginFrame and R_Shutdown
// start, frame and stop, grouped by owner: delete each group when its owner
// lands.

#include "ref_gl/r_image_seam.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_seams.h"

// --- images, textures, built-in textures, GL state, screenshots
void R_InitImageRegistry() {}
void R_ShutdownImageRegistry() {}
void GL_SetTextureFilter(const char *) {}
void GL_ListImages_f() {}
void R_InitBuiltinImages() {}
void R_InitSinCosTable() {}
void R_SetDefaultState() {}
void R_UpdateSwapInterval() {}
void R_ScreenShot_f() {}
void R_GLStrings_f() {}
Image *R_RegisterImage(const char *, int) { return nullptr; }
void GL_SelectTextureUnit(GLenum) {}
void GL_SetTexEnvMode(GLenum) {}
void GL_BindTexture(int) {}
void GL_BindOnUnit(GLenum, int) {}
void GL_EnableSecondUnit(int) {}
Image *r_notexture;
Image *r_dlighttexture;
Image *r_particletexture;
Image *r_whitetexture;
Image *r_fogtexture;

// --- models and registration
void Mod_Init() {}
void Mod_FreeAll() {}
void Mod_Modellist_f() {}
std::int32_t r_registrationSequence = 1;
Model *r_worldmodel;

// --- world surfaces and lightmaps
int r_lightmapTextureBase = 1024;

// --- dynamic lights and the light grid
void R_AddDynamicLights(std::uint32_t) {}
void R_LightForEntity(RenderEntity *, byte *) {}

// --- video textures
void R_StartCinematic(CinematicDecoder *) {}
void R_AdvanceCinematic(CinematicDecoder *) {}
Image *R_UploadCinematicPass(ShaderPass *) { return nullptr; }
void R_CloseCinematic(CinematicDecoder *) {}

// --- skin files
void R_InitSkinFiles() {}
void R_ShutdownSkinFiles() {}

// --- 2D drawing
void Draw_Init2D() {}

// --- scene polygons
void R_InitPolys() {}

// --- scene and view
void R_InitSpriteMesh() {}
void R_Set2DMode() {}
RefDef r_refdef;
vec3_t viewOrigin;
vec3_t viewForward = {1.0f, 0.0f, 0.0f};
mat4_t worldviewMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
mat4_t entityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
RenderEntity *currentEntity;
Model *currentModel;
std::int32_t in2D;

// --- alias and skeletal models
void R_InitAliasArrays() {}
void R_InitSkeletalArrays() {}

// --- sky
void R_InitSky() {}
void R_CreateSkydome(SkyParms *, float) {}
void R_FreeSkydome(SkyParms *) {}
