// The renderer's start-up: its cvars and commands, the driver, the window in
// the requested mode with its fall-backs, what the driver is and which of
// its extensions are used; the start of every frame; the shutdown.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "unix/vid.h"
#include "unix/zvgl.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

// Brings the renderer up, applies changed cvars at the start of a frame and takes everything down
// again. R_Init works as a chain: the cvars are registered, the GL library is loaded, R_SetMode
// opens the window, the driver's strings are read, and R_InitParts then starts the rest. Later
// steps depend on what earlier ones left in glConfig, glState and the cvar pointers, which are the
// state shared here. R_BeginFrame notices changes through the cvars' modified flags, and
// R_Shutdown releases the renderer's parts before the context and the library they rest on.
GLConfig glConfig;
GLState glState;
// R_Init computes this from r_overbrightbits as 1 / 2^bits, so one bit gives 0.5. It stays at 1
// when the hardware ramp is ignored or absent.
float r_overbrightInverse = 1.0f;
// Takes a byte to the range 0 to 1 and applies the map's extra brightness in the same
// multiplication. With the default cvars, 2 - 1 = 1 bit is left over and the scale is 2 / 255.
float r_mapColorScale = 1.0f / 255.0f;

// These pointers are null until R_Register fills them from r_cvars, so code that reads a value
// through one has to run after it.
Cvar *r_norefresh;
Cvar *r_fullbright;
Cvar *r_drawentities;
Cvar *r_drawworld;
Cvar *r_novis;
Cvar *r_nocull;
Cvar *r_lerpmodels;
Cvar *r_speeds;
Cvar *r_fastsky;
Cvar *r_ignorehwgamma;
Cvar *r_overbrightbits;
Cvar *r_mapoverbrightbits;
Cvar *r_vertexlight;
Cvar *r_detailtextures;
Cvar *r_flares;
Cvar *r_flaresize;
Cvar *r_flarefade;
Cvar *r_dynamiclight;
Cvar *r_subdivisions;
Cvar *r_faceplanecull;
Cvar *r_showtris;
Cvar *r_shownormals;
Cvar *r_ambientscale;
Cvar *r_directedscale;
Cvar *r_allow_software;
Cvar *r_3dlabs_broken;
Cvar *r_shadows;
Cvar *r_shadows_alpha;
Cvar *r_shadows_nudge;
Cvar *r_lodbias;
Cvar *r_lodscale;
Cvar *r_colorbits;
Cvar *r_texturebits;
Cvar *r_texturemode;
Cvar *r_stencilbits;
Cvar *r_mode;
Cvar *r_nobind;
Cvar *r_picmip;
Cvar *r_skymip;
Cvar *r_clear;
Cvar *r_polyblend;
Cvar *r_playermip;
Cvar *r_lockpvs;
Cvar *r_screenshot_jpeg;
Cvar *r_screenshot_jpeg_quality;
Cvar *gl_log;
Cvar *gl_finish;
Cvar *gl_cull;
Cvar *gl_driver;
Cvar *gl_extensions;
Cvar *gl_ext_swapinterval;
Cvar *gl_ext_multitexture;
Cvar *gl_ext_compiled_vertex_array;
Cvar *gl_ext_sgis_mipmap;
Cvar *gl_ext_texture_env_combine;
Cvar *gl_ext_NV_texture_env_combine4;
Cvar *gl_ext_compressed_textures;
Cvar *gl_ext_bgra;
Cvar *gl_ext_texture_edge_clamp;
Cvar *gl_ext_texture_filter_anisotropic;
Cvar *gl_ext_max_texture_filter_anisotropic;
Cvar *gl_drawbuffer;
Cvar *gl_swapinterval;
Cvar *vid_fullscreen;
Cvar *vid_gamma;

namespace {

// The system's GL library stands where the Windows driver file stood.
constexpr const char *DEFAULT_GL_DRIVER = "libGL.so.1";
// The lowest mode number R_SetMode accepts, and also the mode to fall back on before any other has
// worked.
constexpr int SAFE_MODE = 3;
constexpr int HARDWARE_STRING = 1000;   // the class test reads this much of each string

// Saved with the configuration, and held back when changed until R_Register collects the latched
// values at the next start.
constexpr int CVAR_AL = CVAR_ARCHIVE | CVAR_LATCH_VIDEO;

// Ties one of the global pointers above to the name, default and flags it is registered with.
struct CvarRow {
    Cvar **var;
    const char *name;
    const char *value;
    int flags;
};

// R_Register walks this table once. A cvar declared above but left out here would keep a null
// pointer, and the first read through it would crash.
const CvarRow r_cvars[] = {
    {&r_norefresh, "r_norefresh", "0", 0},
    {&r_fullbright, "r_fullbright", "0", CVAR_LATCH_VIDEO | CVAR_CHEAT},
    {&r_drawentities, "r_drawentities", "1", CVAR_CHEAT},
    {&r_drawworld, "r_drawworld", "1", CVAR_CHEAT},
    {&r_novis, "r_novis", "0", 0},
    {&r_nocull, "r_nocull", "0", 0},
    {&r_lerpmodels, "r_lerpmodels", "1", 0},
    {&r_speeds, "r_speeds", "0", 0},
    {&r_fastsky, "r_fastsky", "0", CVAR_ARCHIVE},
    {&r_ignorehwgamma, "r_ignorehwgamma", "0", CVAR_AL},
    {&r_overbrightbits, "r_overbrightbits", "1", CVAR_AL},
    {&r_mapoverbrightbits, "r_mapoverbrightbits", "2", CVAR_AL},
    {&r_vertexlight, "r_vertexlight", "0", CVAR_AL},
    {&r_detailtextures, "r_detailtextures", "1", CVAR_AL},
    {&r_flares, "r_flares", "0", CVAR_ARCHIVE},
    {&r_flaresize, "r_flaresize", "40", CVAR_ARCHIVE},
    {&r_flarefade, "r_flarefade", "7", CVAR_ARCHIVE},
    {&r_dynamiclight, "r_dynamiclight", "1", CVAR_ARCHIVE},
    {&r_subdivisions, "r_subdivisions", "4", CVAR_AL},
    {&r_faceplanecull, "r_faceplanecull", "1", CVAR_ARCHIVE},
    {&r_showtris, "r_showtris", "0", CVAR_CHEAT},
    {&r_shownormals, "r_shownormals", "0", CVAR_CHEAT},
    {&r_ambientscale, "r_ambientscale", "0.6", 0},
    {&r_directedscale, "r_directedscale", "1", 0},
    {&r_allow_software, "r_allow_software", "0", 0},
    {&r_3dlabs_broken, "r_3dlabs_broken", "1", CVAR_ARCHIVE},
    {&r_shadows, "r_shadows", "1", CVAR_ARCHIVE},
    {&r_shadows_alpha, "r_shadows_alpha", "0.4", CVAR_ARCHIVE},
    {&r_shadows_nudge, "r_shadows_nudge", "1", CVAR_ARCHIVE},
    {&r_lodbias, "r_lodbias", "0", CVAR_ARCHIVE},
    {&r_lodscale, "r_lodscale", "5.0", CVAR_ARCHIVE},
    {&r_colorbits, "r_colorbits", "0", CVAR_AL},
    {&r_texturebits, "r_texturebits", "0", CVAR_AL},
    {&r_texturemode, "r_texturemode", "GL_LINEAR_MIPMAP_NEAREST", CVAR_ARCHIVE},
    {&r_stencilbits, "r_stencilbits", "8", CVAR_AL},
    {&r_mode, "r_mode", "3", CVAR_AL},
    {&r_nobind, "r_nobind", "0", 0},
    {&r_picmip, "r_picmip", "0", CVAR_LATCH_VIDEO},
    {&r_skymip, "r_skymip", "0", CVAR_LATCH_VIDEO},
    {&r_clear, "r_clear", "0", 0},
    {&r_polyblend, "r_polyblend", "1", 0},
    {&r_playermip, "r_playermip", "0", 0},
    {&r_lockpvs, "r_lockpvs", "0", CVAR_CHEAT},
    {&r_screenshot_jpeg, "r_screenshot_jpeg", "1", CVAR_ARCHIVE},
    {&r_screenshot_jpeg_quality, "r_screenshot_jpeg_quality", "85", CVAR_ARCHIVE},
    {&gl_log, "gl_log", "0", 0},
    {&gl_finish, "gl_finish", "0", CVAR_ARCHIVE},
    {&gl_cull, "gl_cull", "1", 0},
    {&gl_driver, "gl_driver", DEFAULT_GL_DRIVER, CVAR_AL},
    {&gl_extensions, "gl_extensions", "1", CVAR_AL},
    {&gl_ext_swapinterval, "gl_ext_swapinterval", "1", CVAR_AL},
    {&gl_ext_multitexture, "gl_ext_multitexture", "1", CVAR_AL},
    {&gl_ext_compiled_vertex_array, "gl_ext_compiled_vertex_array", "1", CVAR_AL},
    {&gl_ext_sgis_mipmap, "gl_ext_sgis_mipmap", "1", CVAR_AL},
    {&gl_ext_texture_env_combine, "gl_ext_texture_env_combine", "1", CVAR_AL},
    {&gl_ext_NV_texture_env_combine4, "gl_ext_NV_texture_env_combine4", "1", CVAR_AL},
    {&gl_ext_compressed_textures, "gl_ext_compressed_textures", "0", CVAR_AL},
    {&gl_ext_bgra, "gl_ext_bgra", "1", CVAR_AL},
    {&gl_ext_texture_edge_clamp, "gl_ext_texture_edge_clamp", "1", CVAR_AL},
    {&gl_ext_texture_filter_anisotropic, "gl_ext_texture_filter_anisotropic", "0", CVAR_AL},
    {&gl_ext_max_texture_filter_anisotropic, "gl_ext_max_texture_filter_anisotropic", "0", CVAR_NOSET},
    {&gl_drawbuffer, "gl_drawbuffer", "GL_BACK", 0},
    {&gl_swapinterval, "gl_swapinterval", "0", CVAR_ARCHIVE},
    {&vid_fullscreen, "vid_fullscreen", "0", CVAR_AL},
    {&vid_gamma, "vid_gamma", "1.0", CVAR_ARCHIVE},
};
// Adding or removing a row has to change this number as well, which catches a row lost by accident
// at compile time.
static_assert(sizeof r_cvars / sizeof r_cvars[0] == 65, "the renderer has 65 cvars");

// Lets string searches run on a driver string that is null, as glGetString returns on an error.
const char *R_Text(const char *s) {
    return s ? s : "";
}

const char *R_GLString(GLenum name) {
    return reinterpret_cast<const char *>(zvglGetString(name));
}

// The driver and the context layer, in that order, report the extensions
// they offer; both are searched.
bool R_Listed(const char *extension) {
    return std::strstr(R_Text(glConfig.extensionsString), extension) ||
           std::strstr(GLimp_ContextExtensions(), extension);
}

template <class Fn>
void R_Bind(Fn *&pointer, const char *name) {
    // Without a lookup function the pointer becomes null. Later code tests such pointers to learn
    // whether a feature is there, so a failed lookup must not leave an old address behind.
    pointer = reinterpret_cast<Fn *>(zvwglGetProcAddress ? zvwglGetProcAddress(name) : nullptr);
}

bool R_On(const Cvar *var) {
    return var->value != 0.0f;
}

// Takes effect now: the start-up's own corrections of video-latched values
// must not wait for (and ask for) another restart.
void R_ForceValue(const char *name, float value) {
    char text[32];
    Com_sprintf(text, sizeof text, "%g", static_cast<double>(value));
    Cvar_ForceSet(name, text);
}

// The probe sets flags to 1 but does not clear them, so whatever a former driver offered has to be
// wiped before the new one is asked.
void R_ClearExtensions() {
    GL_ClearExtensions();
    glConfig.textureEnvAdd = 0;
    glConfig.textureEnvCombine = 0;
    glConfig.NVTextureEnvCombine4 = 0;
    glConfig.sgisGenerateMipmap = 0;
    glConfig.textureCompression = 0;
    glConfig.bgra = 0;
    glConfig.textureEdgeClamp = 0;
    glConfig.textureFilterAnisotropic = 0;
    glConfig.maxTextureFilterAnisotropy = 0.0f;
}

// One row of the probe: absent, ignored by its cvar (or condition), or
// used: its entries bound or its flag set, then said so.
template <class Use>
void R_ExtensionRow(const char *extension, bool listed, bool allowed, const char *verb, Use use,
                    const char *detail = "") {
    // The order decides the message: an extension that is not listed is reported as not found even
    // if its cvar is off as well. The use callback runs in the last branch alone, so nothing is
    // bound or flagged for a refused extension.
    if (!listed) {
        Com_Printf("...%s not found\n", extension);
    } else if (!allowed) {
        Com_Printf("...ignoring %s\n", extension);
    } else {
        use();
        Com_Printf("...%s %s%s\n", verb, extension, detail);
    }
}

// Writes the flag only on success and otherwise leaves it as it was. This is what lets two names
// for one feature share a flag, the second being tried after the first.
void R_FlagExtension(const char *extension, bool allowed, std::int32_t *flag) {
    R_ExtensionRow(extension, R_Listed(extension), allowed, "using", [flag] { *flag = 1; });
}

// Is the first string a case-insensitive substring of a lower-cased copy?
void R_LowerCopy(char *out, const char *in) {
    int i = 0;
    // Stops one short of the buffer, so at most 999 characters are copied and the closing zero
    // still fits. A null input gives an empty string.
    for (; in && in[i] && i < HARDWARE_STRING - 1; i++) {
        const char c = in[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[i] = 0;
}

}  // namespace

// Sorts the driver into a class by searching lower-cased copies of its strings; the first match
// wins. The vendor is consulted for "sgi" alone, and the remaining tests read the renderer string.
// A renderer holding both "voodoo" and "rush" gets the rush class, while "rush" by itself matches
// nothing. Null strings end up as RCLASS_OTHER.
std::uint32_t R_RendererClass(const char *renderer, const char *vendor) {
    char r[HARDWARE_STRING];
    char v[HARDWARE_STRING];
    R_LowerCopy(r, renderer);
    R_LowerCopy(v, vendor);
    if (std::strstr(r, "voodoo")) return std::strstr(r, "rush") ? RCLASS_VOODOO_RUSH : RCLASS_VOODOO;
    if (std::strstr(v, "sgi")) return RCLASS_SGI;
    if (std::strstr(r, "permedia")) return RCLASS_PERMEDIA;
    if (std::strstr(r, "glint")) return RCLASS_GLINT;
    if (std::strstr(r, "glzicd")) return RCLASS_GLZICD;
    if (std::strstr(r, "gdi")) return RCLASS_GDI;
    if (std::strstr(r, "pcx2")) return RCLASS_PCX2;
    if (std::strstr(r, "verite")) return RCLASS_VERITE;
    return RCLASS_OTHER;
}

void R_Register() {
    // Has to come before the loop, so that values waiting for a video restart are in force when
    // the cvars are fetched and R_Init reads them.
    Cvar_GetLatchedVars(CVAR_LATCH_VIDEO);
    for (const CvarRow &row : r_cvars) *row.var = Cvar_Get(row.name, row.value, row.flags);
    Cmd_AddCommand("imagelist", GL_ListImages_f);
    Cmd_AddCommand("screenshot", R_ScreenShot_f);
    Cmd_AddCommand("modellist", Mod_Modellist_f);
    Cmd_AddCommand("gl_strings", R_GLStrings_f);
}

// Tries the requested mode first, then a fall-back that depends on how it failed, and last the
// previous mode in a window. It returns false only when that last attempt fails too. Cvars
// corrected on the way have their modified flag cleared, so that the correction is not taken for a
// new request by the user.
bool R_SetMode() {
    if (vid_fullscreen->modified && !glConfig.allowCDS) {
        Com_Printf("R_SetMode() - CDS not allowed with this driver\n");
        // Flips the value back, undoing the change that set the modified flag: a switch from 0 to
        // 1 returns to 0. R_Init sets allowCDS before its first call, so the start-up is not
        // caught by this.
        R_ForceValue("vid_fullscreen", vid_fullscreen->value == 0.0f ? 1.0f : 0.0f);
        vid_fullscreen->modified = false;
    }
    const bool fullscreen = static_cast<int>(vid_fullscreen->value) != 0;
    vid_fullscreen->modified = false;

    if (r_mode->value < SAFE_MODE) {
        Com_Printf("Resolutions below 640x480 are not supported\n");
        Cvar_ForceSet("r_mode", "3");
    }
    r_mode->modified = false;

    const int mode = static_cast<int>(r_mode->value);
    SetModeResult result = GLimp_SetMode(&glState.vidWidth, &glState.vidHeight, mode, fullscreen);
    if (result == SETMODE_OK) {
        // Remembered only when the mode was set exactly as asked. The windowed retry below
        // succeeds without touching it, so prevMode keeps naming the last mode that needed no
        // correction.
        glState.prevMode = mode;
        return true;
    }
    if (result == SETMODE_FULLSCREEN_FAILED) {
        R_ForceValue("vid_fullscreen", 0);
        vid_fullscreen->modified = false;
        Com_Printf("ref_gl::R_SetMode() - fullscreen unavailable in this mode\n");
        // Same mode, but in a window. If this fails as well, control drops to the final attempt
        // with prevMode at the end.
        result = GLimp_SetMode(&glState.vidWidth, &glState.vidHeight, mode, false);
        if (result == SETMODE_OK) return true;
    } else if (result == SETMODE_INVALID) {
        // The cvar is put back to the last good mode here, and the call at the end then sets that
        // mode.
        R_ForceValue("r_mode", static_cast<float>(glState.prevMode));
        r_mode->modified = false;
        Com_Printf("ref_gl::R_SetMode() - invalid mode\n");
    }

    // Reached after an invalid mode, a failed windowed retry or any other failure. On the first
    // start prevMode is SAFE_MODE, because R_Init stored it beforehand.
    if (GLimp_SetMode(&glState.vidWidth, &glState.vidHeight, glState.prevMode, false) != SETMODE_OK) {
        Com_Printf("ref_gl::R_SetMode() - could not revert to safe mode\n");
        return false;
    }
    return true;
}

// Needs a current context and glConfig.extensionsString, so R_Init reaches it only after R_SetMode
// and the reading of the strings. Entry points are bound here and flags set in glConfig, and the
// order matters where one row asks what an earlier row bound.
void R_InitExtensions() {
    // A restart with another driver starts from nothing.
    R_ClearExtensions();
    if (!R_On(gl_extensions)) {
        Com_Printf("...ignoring all OpenGL extensions\n");
        return;
    }

    // Either of the two names is enough, but the entry points are looked up under their EXT names
    // in both cases.
    R_ExtensionRow("GL_EXT_compiled_vertex_array",
                   R_Listed("GL_EXT_compiled_vertex_array") || R_Listed("GL_SGI_compiled_vertex_array"),
                   R_On(gl_ext_compiled_vertex_array), "using", [] {
                       R_Bind(zvglLockArraysEXT, "glLockArraysEXT");
                       R_Bind(zvglUnlockArraysEXT, "glUnlockArraysEXT");
                   });
    R_ExtensionRow("WGL_EXT_swap_control", R_Listed("WGL_EXT_swap_control"), R_On(gl_ext_swapinterval), "enabling",
                   [] { R_Bind(zvwglSwapIntervalEXT, "wglSwapIntervalEXT"); });
    R_ExtensionRow("GL_ARB_multitexture", R_Listed("GL_ARB_multitexture"), R_On(gl_ext_multitexture), "using", [] {
        R_Bind(zvglMultiTexCoord2f, "glMultiTexCoord2fARB");
        R_Bind(zvglActiveTextureARB, "glActiveTextureARB");
        R_Bind(zvglClientActiveTextureARB, "glClientActiveTextureARB");
        glState.texture0Enum = 0x84C0;
        glState.texture1Enum = 0x84C1;
    });

    // Both multitexture extensions fill the same coordinate pointer and the same two unit enums.
    // Once the ARB entry point is bound, the SGIS row is skipped, since it would overwrite them
    // with values meant for the other interface.
    if (R_Listed("GL_SGIS_multitexture") && zvglActiveTextureARB) {
        Com_Printf("...GL_SGIS_multitexture deprecated in favor of ARB_multitexture\n");
    } else {
        R_ExtensionRow("GL_SGIS_multitexture", R_Listed("GL_SGIS_multitexture"), R_On(gl_ext_multitexture), "using",
                       [] {
                           R_Bind(zvglMultiTexCoord2f, "glMTexCoord2fSGIS");
                           R_Bind(zvglSelectTextureSGIS, "glSelectTextureSGIS");
                           glState.texture0Enum = 0x835E;
                           glState.texture1Enum = 0x835F;
                       });
    }
    // The test is inverted compared with its neighbours: the cvar asks for the hardware ramp to be
    // ignored, so a nonzero value refuses the extension.
    R_ExtensionRow("WGL_3DFX_gamma_control", R_Listed("WGL_3DFX_gamma_control"), !R_On(r_ignorehwgamma), "enabling",
                   [] {
                       R_Bind(zvwglGetDeviceGammaRamp3DFX, "wglGetDeviceGammaRamp3DFX");
                       R_Bind(zvwglSetDeviceGammaRamp3DFX, "wglSetDeviceGammaRamp3DFX");
                   });
    R_FlagExtension("GL_ARB_texture_env_add", true, &glConfig.textureEnvAdd);

    // Read after both multitexture rows, because either may have bound the pointer. Without a
    // second texture unit the combine modes are refused, whatever their cvars say.
    const bool multitexture = zvglMultiTexCoord2f != nullptr;
    const bool combine = R_On(gl_ext_texture_env_combine) && multitexture;
    R_FlagExtension("GL_ARB_texture_env_combine", combine, &glConfig.textureEnvCombine);
    // The EXT name is a second chance, probed when the ARB one was missing or refused. With
    // combine off, both names are therefore reported and neither sets the flag.
    if (!glConfig.textureEnvCombine)
        R_FlagExtension("GL_EXT_texture_env_combine", combine, &glConfig.textureEnvCombine);
    R_FlagExtension("NV_texture_env_combine4", R_On(gl_ext_NV_texture_env_combine4) && multitexture,
                    &glConfig.NVTextureEnvCombine4);
    R_FlagExtension("GL_SGIS_generate_mipmap", R_On(gl_ext_sgis_mipmap), &glConfig.sgisGenerateMipmap);
    R_FlagExtension("GL_ARB_texture_compression", R_On(gl_ext_compressed_textures), &glConfig.textureCompression);
    R_FlagExtension("GL_EXT_bgra", R_On(gl_ext_bgra), &glConfig.bgra);
    // Decided by what is listed, not by the flag: an EXT extension that is present but switched
    // off does not lead to a try of the SGIS one.
    const bool ext_clamp = R_Listed("GL_EXT_texture_edge_clamp");
    R_FlagExtension("GL_EXT_texture_edge_clamp", R_On(gl_ext_texture_edge_clamp), &glConfig.textureEdgeClamp);
    if (!ext_clamp)
        R_FlagExtension("GL_SGIS_texture_edge_clamp", R_On(gl_ext_texture_edge_clamp), &glConfig.textureEdgeClamp);

    // Asked whether listed or not: a driver that minds shows it in the
    // error R_Init reports at its end.
    GLfloat anisotropy = 0.0f;
    zvglGetFloatv(0x84FF, &anisotropy);
    glConfig.maxTextureFilterAnisotropy = anisotropy;
    char text[32];
    Com_sprintf(text, sizeof text, "%1.1f", static_cast<double>(anisotropy));
    // The cvar is registered as CVAR_NOSET, so it is forced. A limit of 16 is shown as "16.0" here
    // and as " (max 16.0)" in the row printed below.
    Cvar_ForceSet("gl_ext_max_texture_filter_anisotropic", text);
    char detail[32];
    Com_sprintf(detail, sizeof detail, " (max %s)", text);
    R_ExtensionRow("GL_EXT_texture_filter_anisotropic", R_Listed("GL_EXT_texture_filter_anisotropic"),
                   R_On(gl_ext_texture_filter_anisotropic), "using", [] { glConfig.textureFilterAnisotropic = 1; },
                   detail);
}

// The extension probe goes first, so the parts after it start with the entry points and glConfig
// flags already settled.
void R_InitParts() {
    R_InitExtensions();
    R_SetDefaultState();
    R_InitImageRegistry();
    Mod_Init();
    R_InitBuiltinImages();
    R_InitSinCosTable();
    R_InitSkinFiles();
    R_InitShaders();
    Draw_Init2D();
    R_InitPolys();
    R_InitSpriteMesh();
    R_InitAliasArrays();
    R_InitSkeletalArrays();
    R_InitSky();
    R_InitBackend();
}

// Returns 0 on success and -1 when the driver, the window layer or the mode fails; each of these
// failures unloads the driver before returning.
int R_Init(void *instance, WindowProcedure windowProcedure) {
    Com_Printf("ref_gl version: GL 0.01\n");
    R_Register();

    // A library named from a configuration file or the network must be one
    // the system's loader finds outside the game folders: it runs as ours.
    if (!GL_DriverNameAllowed(gl_driver->string, Sys_CommandLineSets("gl_driver", gl_driver->string))) {
        Com_Printf("ref_gl::R_Init() - refusing gl_driver \"%s\", using \"%s\"\n", gl_driver->string,
                   DEFAULT_GL_DRIVER);
        Cvar_ForceSet("gl_driver", DEFAULT_GL_DRIVER);
    }
    if (!GL_LoadDriver(gl_driver->string)) {
        GL_UnloadDriver();
        Com_Printf("ref_gl::R_Init() - could not load \"%s\"\n", gl_driver->string);
        return -1;
    }
    // Allowed for now, because the class of the driver is not known until a context exists. The
    // real answer is worked out after the strings are read and governs later calls of R_SetMode.
    glConfig.allowCDS = 1;

    if (!GLimp_Init(instance, windowProcedure)) {
        GL_UnloadDriver();
        return -1;
    }
    glState.prevMode = SAFE_MODE;

    if (R_On(r_ignorehwgamma)) {
        r_overbrightInverse = 1.0f;
    } else {
        float bits = std::floor(r_overbrightbits->value);
        // Written as a negated comparison so that a NaN becomes 0 too. The upper limit of 30 keeps
        // the conversion to int in range: a value of 2.7 is floored to 2 and gives 0.25.
        if (!(bits >= 0.0f)) bits = 0.0f;
        r_overbrightInverse = 1.0f / std::ldexp(1.0f, static_cast<int>(std::fmin(bits, 30.0f)));
    }
    // Only the brightness the display does not already supply is baked into the map's colours.
    // When the difference is zero or negative, the plain 1 / 255 is used, so the maps are not
    // darkened.
    const float m = std::floor(r_mapoverbrightbits->value - r_overbrightbits->value);
    r_mapColorScale = m > 0.0f ? std::ldexp(1.0f, static_cast<int>(std::fmin(m, 30.0f))) / 255.0f : 1.0f / 255.0f;

    if (!R_SetMode()) {
        GL_UnloadDriver();
        Com_Printf("ref_gl::R_Init() - could not R_SetMode()\n");
        return -1;
    }
    // Without a ramp to brighten the display, 2D is not darkened to make
    // room for it: the renderer draws as with r_ignorehwgamma.
    if (!glState.hwGamma) r_overbrightInverse = 1.0f;

    // These strings can be read only once a context is current, hence after R_SetMode. The class
    // test and the extension probe below both work from them.
    glConfig.vendorString = R_GLString(GL_VENDOR);
    glConfig.rendererString = R_GLString(GL_RENDERER);
    glConfig.versionString = R_GLString(GL_VERSION);
    glConfig.extensionsString = R_GLString(GL_EXTENSIONS);
    R_GLStrings_f();

    glConfig.rendererClass = R_RendererClass(glConfig.rendererString, glConfig.vendorString);
    if (glConfig.rendererClass == RCLASS_GDI) Cvar_SetValue("gl_finish", 1);
    if ((glConfig.rendererClass & RCLASS_3DLABS_MASK) && R_On(r_3dlabs_broken)) {
        glConfig.allowCDS = 0;
        Com_Printf("...disabling CDS\n");
    } else {
        glConfig.allowCDS = 1;
        Com_Printf("...allowing CDS\n");
    }

    R_InitParts();

    // Picks up an error left by the calls made so far, the anisotropy query included. It is
    // printed for information and does not make the start fail.
    const GLenum err = zvglGetError();
    if (err != GL_NO_ERROR) Com_Printf("glGetError() = 0x%x\n", err);
    return 0;
}

// The parts go while the context and the library still exist, since freeing GL objects needs both.
// The window layer follows, and the library is unloaded last because the function pointers lead
// into it.
void R_Shutdown() {
    Cmd_RemoveCommand("modellist");
    Cmd_RemoveCommand("screenshot");
    Cmd_RemoveCommand("imagelist");
    Cmd_RemoveCommand("gl_strings");
    Mod_FreeAll();
    R_ShutdownBackend();
    R_ShutdownSkinFiles();
    R_ShutdownShaders();
    R_ShutdownImageRegistry();
    GLimp_Shutdown();
    GL_UnloadDriver();
}

// Settings that can change without a restart are applied here. Clearing the modified flag keeps
// the work to the frame after a change, and a freshly registered cvar would go through the same
// path.
void R_BeginFrame(float cameraSeparation) {
    glState.cameraSeparation = cameraSeparation;

    if (gl_log->modified) {
        GL_SetCallLogging(static_cast<int>(gl_log->value));
        gl_log->modified = false;
    }
    if (R_On(gl_log)) GL_LogFrameMarker();

    if (vid_gamma->modified) {
        vid_gamma->modified = false;
        GLimp_UpdateGammaRamp();
    }

    GLimp_BeginFrame(cameraSeparation);
    R_Set2DMode();

    // With stereo enabled and a nonzero separation the draw buffer is left alone, so the choice of
    // an eye's buffer is not overwritten here.
    if (gl_drawbuffer->modified) {
        gl_drawbuffer->modified = false;
        if (cameraSeparation == 0.0f || !glState.stereoEnabled)
            zvglDrawBuffer(Zv_stricmp(gl_drawbuffer->string, "GL_FRONT") == 0 ? GL_FRONT : GL_BACK);
    }
    if (r_texturemode->modified) {
        GL_SetTextureFilter(r_texturemode->string);
        r_texturemode->modified = false;
    }
    R_UpdateSwapInterval();
}

// Hands the queued commands to the driver without waiting for them to finish, as glFinish would.
void R_Flush() {
    zvglFlush();
}
