// The renderer as the rest of the engine calls it: the video layer starts
// and stops it, the screen code frames, registers and draws with it, and the
// client-game and user-interface modules reach the registration, scene and
// 2D entries through their import tables. Everything else of the renderer
// is in ref_gl/r_local.h and the headers beside it.
#pragma once

#include <cstdint>

#include "game/zv_scene.h"

union SDL_Event;
// The main window's event handler, handed to the GL window layer.
using WindowProcedure = void (*)(const SDL_Event *event);

// ---------------------------------------------------------------- start-up and frame

// 0 when the renderer is ready, -1 on failure (the caller then calls
// R_Shutdown). The arguments go to GLimp_Init unchanged.
int R_Init(void *instance, WindowProcedure windowProcedure);
void R_Shutdown();
// Before anything of a frame is drawn; once per eye in stereo (separation 0
// without stereo).
void R_BeginFrame(float cameraSeparation);
void R_Flush();

// ---------------------------------------------------------------- registration

// Opens a registration sequence: what is registered before R_EndRegistration
// stays, every model, skin file, shader and image that is not is freed then.
void R_BeginRegistration();
void R_EndRegistration();
// The map as the world model (not stamped: register its name with
// R_RegisterModel as well to keep it); a missing map is a drop error.
void R_RegisterWorldModel(const char *name);
// Null when there is no such file.
Model *R_RegisterModel(const char *name);
// A null model leaves both untouched.
void R_ModelBounds(Model *model, vec3_t mins, vec3_t maxs);
Shader *R_RegisterPic(const char *name);
Shader *R_RegisterSkin(const char *name);
SkinFile *R_RegisterSkinFile(const char *name);

// ---------------------------------------------------------------- scene

// Draws one 3D view; the records the refdef points at are read during the
// call only. Leaves GL in 2D mode.
void R_RenderScene(const RefDef *refdef);
// The interpolated place of a named tag (alias models) or attachment
// (skeletal models): 1 when found. out is reset to the origin and identity
// axes first unless it is null (0 at once). int, as the import tables carry it.
int R_LerpTag(Orientation *out, Model *model, int oldFrame, int frame, float lerp, const char *tagName);
// The world surfaces inside the box origin +- radius along axis (axis[0] is
// the projection direction), cut into convex fragments: positions into
// verts, fragments into fragments; the fragment count.
int R_GetClippedFragments(const vec3_t origin, float radius, const vec3_t axis[3], int maxVerts, vec3_t *verts,
                          int maxFragments, ClippedFragment *fragments);
// The software brightness pass, after the frame's 2D drawing.
void R_BrightenScreen();

// ---------------------------------------------------------------- 2D

// A textured, coloured rectangle in window pixels with any shader; a null
// shader draws nothing.
void Draw_ScaledPic(int x, int y, int w, int h, float s1, float t1, float s2, float t2, const float colour[4],
                    Shader *shader);
// A raw RGBA video frame of cols x rows pixels over the rectangle; frame
// number 1 defines the texture, any other updates it.
void Draw_RawFrame(int x, int y, int w, int h, int cols, int rows, int frame, const byte *pixels);

// ---------------------------------------------------------------- screenshots and video textures

// The frame buffer into "screenshots/" of the game folder: name (with silent
// set) or the first free "corvanNNN" name.
void R_ScreenShot(const char *name, int silent);
// Restarts, drops or advances the video passes of the registered shaders;
// once per frame from GLimp_BeginFrame.
void R_RunCinematicShaders();
