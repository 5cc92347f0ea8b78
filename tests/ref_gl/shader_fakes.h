// Stand-ins for what the shader code and the back end call of the other
// renderer parts (image registry, built-in textures, sky geometry, video
// textures, lighting, view state, start-up settings), recording the calls.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "client/cin.h"
#include "ref_gl/r_image_seam.h"
#include "ref_gl/r_local.h"

namespace shaderfake {

// Creates the renderer cvars with their start-up defaults and the built-in
// images, and clears the call records below (the known images and videos
// stay). Multitexture and the combine extensions start off.
void Init();

// Image names (as asked, extension and one leading slash dropped) that the
// registry holds. Besides these, any name with a .jpg, .tga or .pcx file on
// the search path is found.
std::set<std::string> &KnownImages();
struct ImageCall {
    std::string name;
    int flags;
};
std::vector<ImageCall> &ImageCalls();
// The image record the registry gave for a name and flags, or null.
Image *FindImage(const std::string &name, int flags);

// Capabilities: multitexture binds zvglMultiTexCoord2f.
void SetCapabilities(bool multitexture, bool combine, bool combine4, bool add);

// Sky geometry: every R_CreateSkydome (record, height) and R_FreeSkydome.
struct SkyCall {
    SkyParms *sky;
    float height;
};
std::vector<SkyCall> &SkydomesCreated();
int &SkydomesFreed();

// Video textures: files that start (by decoder name); every call made.
std::set<std::string> &PlayableVideos();
std::vector<std::string> &CinematicCalls();
Image *VideoImage();

// The light bits of every R_AddDynamicLights.
std::vector<unsigned> &DynamicLightCalls();

// The texture caches forget what they set (unit 0 current).
void ResetTextureCaches();

// What R_LightForEntity writes into every colour.
extern byte light_colour[4];

}  // namespace shaderfake
