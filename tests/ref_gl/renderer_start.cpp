/*
 * Brings the renderer's globals to a known state over the recording GL and supplies the images
 * that tests look up. Start runs the steps in order: cvars, recorder, capabilities, a new image
 * registry, texture caches, then the back end's tables and batch. A test can afterwards change the
 * capabilities, write image files or forget the caches again. The state lives in the renderer's
 * own globals, so each Start replaces what the test before it left.
 */
#include "tests/ref_gl/renderer_start.h"

#include <GL/gl.h>

#include <filesystem>
#include <fstream>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "tests/support/image_gl.h"
#include "tests/support/image_writer.h"
#include "tests/support/recording_gl.h"
#include "unix/zvgl.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

namespace rtest {
namespace {

// Gives zvglMultiTexCoord2f a non-null value when multitexture is on; calls through it do nothing
// and leave no trace in the log.
void GLAPIENTRY NoMultiTexCoord(GLenum, GLfloat, GLfloat) {}

}  // namespace

void RegisterCvars() {
    RegisterImageCvars();
    r_vertexlight = Cvar_Get("r_vertexlight", "0", 0);
    r_detailtextures = Cvar_Get("r_detailtextures", "1", 0);
    r_overbrightbits = Cvar_Get("r_overbrightbits", "1", 0);
    r_ignorehwgamma = Cvar_Get("r_ignorehwgamma", "0", 0);
    r_speeds = Cvar_Get("r_speeds", "0", 0);
    r_showtris = Cvar_Get("r_showtris", "0", 0);
    r_shownormals = Cvar_Get("r_shownormals", "0", 0);
    gl_cull = Cvar_Get("gl_cull", "1", 0);
    r_fullbright = Cvar_Get("r_fullbright", "0", 0);
    r_dynamiclight = Cvar_Get("r_dynamiclight", "1", 0);
    r_ambientscale = Cvar_Get("r_ambientscale", "0.6", 0);
    r_directedscale = Cvar_Get("r_directedscale", "1", 0);
}

void Start() {
    RegisterCvars();
    recgl::Install();
    glConfig = GLConfig{};
    SetCapabilities(false, false, false, false);
    // ForgetTextureCaches selects units by these two values, so they must be set before it runs.
    glState.texture0Enum = GL_TEXTURE0_ARB;
    glState.texture1Enum = GL_TEXTURE1_ARB;
    R_ShutdownImageRegistry();
    r_numImages = 0;
    R_InitImageRegistry();
    R_InitBuiltinImages();
    r_registrationSequence = 1;
    ForgetTextureCaches();
    // Drops the calls made by the image set-up and the cache reset, so a test's log begins after
    // them.
    recgl::Clear();
    R_InitBackendTables();
    R_ResetBatch();
}

void SetCapabilities(bool multitexture, bool combine, bool combine4, bool add) {
    zvglMultiTexCoord2f = multitexture ? NoMultiTexCoord : nullptr;
    glConfig.textureEnvCombine = combine;
    glConfig.NVTextureEnvCombine4 = combine4;
    glConfig.textureEnvAdd = add;
}

void WriteImage(const std::string &name, byte r, byte g, byte b) {
    imgw::Rgba image{2, 2, {}};
    // Four RGBA pixels fill the 2 x 2 image, 16 bytes in all, with alpha 255.
    for (int i = 0; i < 4; i++)
        image.pixels.insert(image.pixels.end(), {r, g, b, 255});
    const std::filesystem::path path = std::string(FS_Gamedir()) + "/" + name + ".tga";
    // The name may contain folders, which must exist before the stream can create the file.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << imgw::Tga(image);
}

void WriteImages(std::initializer_list<std::string> names) {
    for (const std::string &name : names)
        WriteImage(name, 255, 255, 255);
}

// Slots with texture number 0 are skipped, and the flags must be equal, not merely contain the
// ones asked for. The pointer refers into r_images itself.
Image *FindImage(const std::string &name, int flags) {
    for (int i = 0; i < r_numImages; i++)
        if (r_images[i].texnum && r_images[i].flags == flags && name == r_images[i].name)
            return &r_images[i];
    return nullptr;
}

void ForgetTextureCaches() {
    constexpr int kNoTexture = -2;
    constexpr GLenum kNoMode = 0;
    // Unit 1 goes first so that the loop ends with unit 0 current.
    for (GLenum unit : {glState.texture1Enum, glState.texture0Enum}) {
        GL_SelectTextureUnit(unit);
        GL_BindTexture(kNoTexture);
        GL_SetTexEnvMode(kNoMode);
    }
}

}  // namespace rtest
