/*
 * Defines the globals and functions that the shader code and back end link against, replacing real
 * work with logs and simple records. Init must run first: until then the cvar and built-in image
 * pointers are null. It rebuilds the image list, empties the logs and sets up the back end's
 * tables and batch. After that, registration, sky, video and light calls are noted in static
 * containers that tests read through accessor functions. The texture functions do reach the zvgl
 * pointers, but a small cache for each unit drops repeated binds and modes.
 */
#include "tests/ref_gl/shader_fakes.h"

#include <cstring>
#include <deque>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image_seam.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "game/zv_shared.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

// ------------------------------------------------------------ the seams

GLConfig glConfig;

Cvar *r_vertexlight;
Cvar *r_detailtextures;
Cvar *r_overbrightbits;
Cvar *r_ignorehwgamma;
Cvar *r_speeds;
Cvar *r_showtris;
Cvar *r_shownormals;
Cvar *gl_cull;

std::int32_t r_registrationSequence = 1;

RefDef r_refdef;
GLState glState;
vec3_t viewOrigin;
vec3_t viewForward = {1.0f, 0.0f, 0.0f};
mat4_t worldviewMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
mat4_t entityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
RenderEntity *currentEntity;
Model *currentModel;
Model *r_worldmodel;
std::int32_t in2D;
int r_lightmapTextureBase = 1024;

Image *r_notexture;
Image *r_whitetexture;
Image *r_particletexture;
Image *r_fogtexture;

namespace shaderfake {
namespace {

// A deque, so that image pointers already handed out stay valid as more are added.
std::deque<Image> &Images() {
    static std::deque<Image> images;
    return images;
}

// Makes a record without looking for a duplicate; R_RegisterImage searches first. Numbers follow
// the list's size from 1280, so the five images made by Init get 1280 to 1284 and the next one
// 1285.
Image *NewImage(const std::string &name, int flags) {
    Image &image = Images().emplace_back();
    image = Image{};
    Zv_strncpyz(image.name, name.c_str(), sizeof image.name);
    image.flags = flags;
    image.registrationSequence = r_registrationSequence;
    image.texnum = 1280 + static_cast<int>(Images().size()) - 1;
    return &image;
}

// Turns "/textures/a.tga" into "textures/a". Only a dot in the fourth place from the end counts as
// an extension, so ".jpeg" would stay.
std::string BaseName(const char *name) {
    std::string s = name;
    if (!s.empty() && (s[0] == '/' || s[0] == '\\'))
        s.erase(0, 1);
    if (s.size() >= 4 && s[s.size() - 4] == '.')
        s.erase(s.size() - 4);
    return s;
}

// Does nothing when called; what counts is that its address makes the multitexture pointer
// non-null.
void GLAPIENTRY FakeMultiTexCoord(GLenum, GLfloat, GLfloat) {}

}  // namespace

byte light_colour[4] = {10, 20, 30, 40};

std::set<std::string> &KnownImages() {
    static std::set<std::string> known;
    return known;
}

std::vector<ImageCall> &ImageCalls() {
    static std::vector<ImageCall> calls;
    return calls;
}

// Flags are part of the key: one name asked for with two sets of flags has two records.
Image *FindImage(const std::string &name, int flags) {
    for (Image &image : Images())
        if (name == image.name && image.flags == flags)
            return &image;
    return nullptr;
}

void SetCapabilities(bool multitexture, bool combine, bool combine4, bool add) {
    zvglMultiTexCoord2f = multitexture ? FakeMultiTexCoord : nullptr;
    glConfig.textureEnvCombine = combine;
    glConfig.NVTextureEnvCombine4 = combine4;
    glConfig.textureEnvAdd = add;
}

std::vector<SkyCall> &SkydomesCreated() {
    static std::vector<SkyCall> calls;
    return calls;
}

// Returned by reference so that R_FreeSkydome can count up and Init can set it back to 0.
int &SkydomesFreed() {
    static int freed;
    return freed;
}

std::vector<unsigned> &DynamicLightCalls() {
    static std::vector<unsigned> calls;
    return calls;
}

std::set<std::string> &PlayableVideos() {
    static std::set<std::string> videos;
    return videos;
}

std::vector<std::string> &CinematicCalls() {
    static std::vector<std::string> calls;
    return calls;
}

namespace {
Image *video_image;
}

Image *VideoImage() { return video_image; }

void Init() {
    r_vertexlight = Cvar_Get("r_vertexlight", "0", 0);
    r_detailtextures = Cvar_Get("r_detailtextures", "1", 0);
    r_overbrightbits = Cvar_Get("r_overbrightbits", "1", 0);
    r_ignorehwgamma = Cvar_Get("r_ignorehwgamma", "0", 0);
    r_speeds = Cvar_Get("r_speeds", "0", 0);
    r_showtris = Cvar_Get("r_showtris", "0", 0);
    r_shownormals = Cvar_Get("r_shownormals", "0", 0);
    gl_cull = Cvar_Get("gl_cull", "1", 0);
    SetCapabilities(false, false, false, false);
    // This destroys every earlier image record, so image pointers must not be kept across Init.
    // The built-in ones are made anew right after.
    Images().clear();
    r_notexture = NewImage("***r_notexture***", 0);
    r_whitetexture = NewImage("***r_whitetexture***", 0);
    r_particletexture = NewImage("***r_particletexture***", IMAGE_NOMIPMAP);
    r_fogtexture = NewImage("***r_fogtexture***", IMAGE_NOMIPMAP | IMAGE_ALPHA);
    video_image = NewImage("video frame", IMAGE_NOMIPMAP | IMAGE_NOPICMIP | IMAGE_SIZEONLY);
    ImageCalls().clear();
    SkydomesCreated().clear();
    SkydomesFreed() = 0;
    CinematicCalls().clear();
    DynamicLightCalls().clear();
    r_registrationSequence = 1;
    // GL_SelectTextureUnit subtracts texture0Enum to get its cache index, so the unit names must
    // be set before any unit is selected.
    glState.texture0Enum = GL_TEXTURE0_ARB;
    glState.texture1Enum = GL_TEXTURE1_ARB;
    ResetTextureCaches();
    R_InitBackendTables();
    R_ResetBatch();
}

}  // namespace shaderfake

Image *R_RegisterImage(const char *name, int flags) {
    using namespace shaderfake;
    ImageCalls().push_back({name, flags});
    if (!name || std::strlen(name) < 5)
        return nullptr;
    // A repeated request returns the same record with its sequence refreshed and skips the search
    // for a file.
    if (Image *image = FindImage(name, flags)) {
        image->registrationSequence = r_registrationSequence;
        return image;
    }
    const std::string base = BaseName(name);
    bool found = KnownImages().count(base) != 0;
    // The extension asked for does not matter: "textures/a.tga" is found when only textures/a.jpg
    // exists. Once something is found, no more files are looked up.
    for (const char *ext : {".jpg", ".tga", ".pcx"})
        found = found || FS_FileExists((base + ext).c_str());
    return found ? NewImage(name, flags) : nullptr;
}

void R_CreateSkydome(SkyParms *sky, float skyheight) { shaderfake::SkydomesCreated().push_back({sky, skyheight}); }

// The record is really freed here, so pointers to it in SkydomesCreated may be compared afterwards
// but not followed.
void R_FreeSkydome(SkyParms *sky) {
    shaderfake::SkydomesFreed()++;
    Mem_Free(sky);
}

// A nonzero start_time marks a running video. Names outside PlayableVideos get 0 and keep their
// old frame_count.
void R_StartCinematic(CinematicDecoder *cin) {
    shaderfake::CinematicCalls().push_back(std::string("start ") + cin->name);
    cin->start_time = shaderfake::PlayableVideos().count(cin->name) ? 1000 : 0;
    if (cin->start_time)
        cin->frame_count = 0;
}

void R_AdvanceCinematic(CinematicDecoder *cin) {
    shaderfake::CinematicCalls().push_back(std::string("advance ") + cin->name);
    cin->frame_count++;
}

void R_CloseCinematic(CinematicDecoder *cin) {
    shaderfake::CinematicCalls().push_back(std::string("close ") + cin->name);
    cin->start_time = 0;
}

// Every pass gets the same image, the one Init made.
Image *R_UploadCinematicPass(ShaderPass *pass) {
    shaderfake::CinematicCalls().push_back(std::string("upload ") + pass->cin->name);
    return shaderfake::VideoImage();
}

// Writes four bytes for each vertex in the batch, so colors must have room for 4 * numVerts.
void R_LightForEntity(RenderEntity *, byte *colors) {
    for (int i = 0; i < r_batch.numVerts; i++)
        std::memcpy(colors + 4 * i, shaderfake::light_colour, 4);
}



void R_AddDynamicLights(unsigned dlightBits) { shaderfake::DynamicLightCalls().push_back(dlightBits); }

// ------------------------------------------------------------ texture caches

// As the image code keeps them: the current unit, and per unit the bound
// texture and the environment mode; a call that matches changes nothing.

namespace shaderfake {
namespace {
// The value -1 stands for nothing known, so the first bind or mode after a reset goes through to
// GL.
int current_unit;
int bound_texture[2] = {-1, -1};
int env_mode[2] = {-1, -1};
}  // namespace

void ResetTextureCaches() {
    current_unit = 0;
    bound_texture[0] = bound_texture[1] = -1;
    env_mode[0] = env_mode[1] = -1;
}
}  // namespace shaderfake

void GL_SelectTextureUnit(GLenum unit) {
    // Without either extension the cached unit stays as it was, so binds keep going to that unit.
    if (!zvglSelectTextureSGIS && !zvglActiveTextureARB)
        return;
    const int index = static_cast<int>(unit - glState.texture0Enum);
    if (index == shaderfake::current_unit)
        return;
    shaderfake::current_unit = index;
    // The SGIS entry point wins when both are present. The ARB path also moves the client unit, so
    // that texture coordinate arrays follow the selected unit.
    if (zvglSelectTextureSGIS) {
        zvglSelectTextureSGIS(unit);
    } else {
        zvglActiveTextureARB(unit);
        zvglClientActiveTextureARB(unit);
    }
}

void GL_SetTexEnvMode(GLenum mode) {
    int &cached = shaderfake::env_mode[shaderfake::current_unit];
    if (cached == static_cast<int>(mode))
        return;
    cached = static_cast<int>(mode);
    zvglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLfloat>(mode));
}

void GL_BindTexture(int texnum) {
    int &cached = shaderfake::bound_texture[shaderfake::current_unit];
    if (cached == texnum)
        return;
    cached = texnum;
    zvglBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texnum));
}

void GL_BindOnUnit(GLenum unit, int texnum) {
    GL_SelectTextureUnit(unit);
    GL_BindTexture(texnum);
}

void GL_EnableSecondUnit(bool enable) {
    if (!zvglSelectTextureSGIS && !zvglActiveTextureARB)
        return;
    // Texturing is switched per unit, so unit 1 must be current first. Both units end in modulate
    // mode with unit 0 current, whichever way the switch went.
    GL_SelectTextureUnit(glState.texture1Enum);
    if (enable)
        zvglEnable(GL_TEXTURE_2D);
    else
        zvglDisable(GL_TEXTURE_2D);
    GL_SetTexEnvMode(GL_MODULATE);
    GL_SelectTextureUnit(glState.texture0Enum);
    GL_SetTexEnvMode(GL_MODULATE);
}
