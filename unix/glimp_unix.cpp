// The window OpenGL draws into and its context, over SDL2: windowed or
// fullscreen in a mode the display lists, a compatibility-profile context
// with the depth and stencil asked for, the display's gamma ramp where SDL
// can set it, the draw buffer of each frame and the buffer swap.

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "ref_gl/r_local.h"
#include "unix/vid.h"
#include "unix/zvgl.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

namespace {

constexpr const char *WINDOW_TITLE = "Corvan";
constexpr int GAMMA_RAMP_SIZE = 256;
constexpr float MAX_OVERBRIGHT_SHIFT = 8;   // every entry is full white long before

// Shared by the functions below. GLimp_SetMode and window creation fill it step by step, so window
// can be set while glContext is still null. GLimp_Shutdown clears both, and the frame functions
// test them before use.
struct GLWindowState {
    void *instance;
    WindowProcedure windowProcedure;
    SDL_Window *window;
    GLContextHandle glContext;
    bool allowDepthChange;
    // Set in GLimp_InitGL before the renderer's name is judged. When true, GLimp_HasAcceleration
    // lets every name pass.
    bool softwareAccepted;
    bool fullscreenSet;
};
GLWindowState glw_state;

// The display's ramp as the context found it, and whether it was read.
std::uint16_t gamma_saved[3][GAMMA_RAMP_SIZE];
bool gamma_saved_valid;

// What the context layer offers beside the driver's extensions.
const char *context_extensions = "";

Cvar *GLimp_Cvar(const char *name, const char *value) {
    return Cvar_Get(name, value, 0);
}

// A driver entry point, when present, takes precedence over SDL and needs no window. It gets one
// pointer to all 3 * 256 entries, which lie row after row, while SDL takes the three rows
// separately. Without that entry point, having no window counts as failure.
bool GLimp_GetGammaRamp(std::uint16_t ramp[3][GAMMA_RAMP_SIZE]) {
    if (zvwglGetDeviceGammaRamp3DFX) return zvwglGetDeviceGammaRamp3DFX(&ramp[0][0]);
    return glw_state.window && SDL_GetWindowGammaRamp(glw_state.window, ramp[0], ramp[1], ramp[2]) == 0;
}

// Must choose its path the same way as GLimp_GetGammaRamp, so that a saved ramp goes back through
// the interface it was read from.
bool GLimp_SetGammaRamp(const std::uint16_t ramp[3][GAMMA_RAMP_SIZE]) {
    if (zvwglSetDeviceGammaRamp3DFX) return zvwglSetDeviceGammaRamp3DFX(&ramp[0][0]);
    return glw_state.window && SDL_SetWindowGammaRamp(glw_state.window, ramp[0], ramp[1], ramp[2]) == 0;
}

// The pixel format is chosen when SDL makes the window, so it is asked for
// before: RGB 8 bits each, no alpha, 24 bits of depth, the stencil asked
// for, double buffered, stereo when asked; a compatibility profile, as the
// renderer draws in immediate mode with fixed texture names.
void GLimp_RequestPixelFormat(bool stereo) {
    // The cvar is free user input, so it is cut to 0..255 first: -3 becomes 0 and requests no
    // stencil, 300 becomes 255. haveStencil follows the clamped request, not what the driver
    // grants later.
    int stencil = static_cast<int>(r_stencilbits->value);
    if (stencil < 0) stencil = 0;
    if (stencil > 255) stencil = 255;
    glState.haveStencil = stencil != 0;
    // SDL keeps these attributes between windows. Resetting them first means the second request,
    // made after a failed stereo window, starts from defaults.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STEREO, stereo ? 1 : 0);
}

// Compares the whole name in lower case, so "GDI Generic" is turned down in any spelling of case,
// while a longer name that merely contains it passes. Depends on softwareAccepted, which must be
// set before the call.
bool GLimp_HasAcceleration(const char *renderer) {
    char lower[64];
    Zv_strncpyz(lower, renderer, sizeof lower);
    for (char *c = lower; *c; c++)
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    return glw_state.softwareAccepted || std::strcmp(lower, "gdi generic") != 0;
}

// Cleans up after a failed GLimp_InitGL and leaves the window alone. The context is released
// before it is deleted, and the null handle keeps a later GLimp_Shutdown from deleting it again.
void GLimp_DeleteContext() {
    if (zvwglMakeCurrent) zvwglMakeCurrent(glw_state.window, nullptr);
    if (glw_state.glContext && zvwglDeleteContext) zvwglDeleteContext(glw_state.glContext);
    glw_state.glContext = nullptr;
}

// Needs glw_state.window, made with the wanted pixel format. Creates the context and makes it
// current first, because the attribute and string queries that follow describe the current
// context. On each failure after creation the context is deleted again, so false means no context
// is left.
bool GLimp_InitGL() {
    Cvar *cl_stereo = GLimp_Cvar("cl_stereo", "0");

    glw_state.glContext = zvwglCreateContext ? zvwglCreateContext(glw_state.window) : nullptr;
    if (!glw_state.glContext) {
        Com_Printf("GLimp_Init() - zvwglCreateContext failed\n");
        return false;
    }
    if (!zvwglMakeCurrent || !zvwglMakeCurrent(glw_state.window, glw_state.glContext)) {
        Com_Printf("GLimp_Init() - zvwglMakeCurrent failed\n");
        GLimp_DeleteContext();
        return false;
    }

    int accelerated = 0;
    SDL_GL_GetAttribute(SDL_GL_ACCELERATED_VISUAL, &accelerated);
    // Either SDL reports an accelerated visual or the user allows software drawing through
    // r_allow_software; one of the two is enough.
    glw_state.softwareAccepted = accelerated != 0 || r_allow_software->value != 0.0f;

    int stereo = 0;
    SDL_GL_GetAttribute(SDL_GL_STEREO, &stereo);
    // SDL may grant a window without the stereo that was requested. The cvar and stereoEnabled are
    // then turned off together, so GLimp_BeginFrame does not select left and right buffers that do
    // not exist.
    if (!stereo && cl_stereo->value != 0.0f) {
        Com_Printf("...failed to select stereo pixel format\n");
        Cvar_SetValue("cl_stereo", 0);
        glState.stereoEnabled = false;
    }

    // A driver that names no renderer is not one to draw with.
    const char *renderer = reinterpret_cast<const char *>(zvglGetString(GL_RENDERER));
    if (!renderer) {
        Com_Printf("GLimp_Init() - no renderer string\n");
        GLimp_DeleteContext();
        return false;
    }
    if (!GLimp_HasAcceleration(renderer)) {
        Com_Printf("GLimp_Init() - no hardware acceleration detected\n");
        GLimp_DeleteContext();
        return false;
    }

    // Interval 0 is the start-up default anyway; taking it tells whether
    // the swap interval can be set at all.
    context_extensions = SDL_GL_SetSwapInterval(0) == 0 ? "WGL_EXT_swap_control" : "";

    int r = 0, g = 0, b = 0, depth = 0, stencil = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &r);
    SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &g);
    SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &b);
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
    Com_Printf("GL PFD: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n", r + g + b, depth, stencil);

    // The ramp counts as ours only when it can be both read and written:
    // some drivers (offscreen, Wayland) read an identity ramp and refuse
    // to set one.
    std::memset(gamma_saved, 0, sizeof gamma_saved);
    gamma_saved_valid = false;
    glState.hwGamma = false;
    // With r_ignorehwgamma set, both flags stay false: the display's ramp is neither read nor
    // written, and GLimp_UpdateGammaRamp returns at once.
    if (r_ignorehwgamma->value == 0.0f) {
        gamma_saved_valid = GLimp_GetGammaRamp(gamma_saved);
        // Writing back the ramp just read tests for write access without changing the picture.
        glState.hwGamma = gamma_saved_valid && GLimp_SetGammaRamp(gamma_saved);
    }
    // The display still shows the ramp it had before, not one built from vid_gamma, so the cvar is
    // flagged as changed although its value is the same.
    if (glState.hwGamma) vid_gamma->modified = true;
    return true;
}

// Window creation; the pixel format is part of it on SDL.
bool VID_CreateWindow(int width, int height, bool fullscreen, const DisplayMode *mode) {
    Cvar *cl_stereo = GLimp_Cvar("cl_stereo", "0");
    int x = 0, y = 0;
    if (fullscreen) {
        // Display 0 is also the one whose modes are searched below, so position and mode refer to
        // the same screen.
        x = y = static_cast<int>(SDL_WINDOWPOS_UNDEFINED_DISPLAY(0));
    } else {
        x = static_cast<int>(GLimp_Cvar("vid_xpos", "0")->value);
        y = static_cast<int>(GLimp_Cvar("vid_ypos", "0")->value);
    }

    bool stereo = cl_stereo->value != 0.0f;
    if (stereo) Com_Printf("...attempting to use stereo\n");
    glState.stereoEnabled = stereo;
    GLimp_RequestPixelFormat(stereo);
    // Created hidden, so that the switch to fullscreen happens before anything is shown.
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    glw_state.window = SDL_CreateWindow(WINDOW_TITLE, x, y, width, height, flags);
    // One retry without stereo. The attributes have to be requested anew, since SDL reads them
    // while it creates the window.
    if (!glw_state.window && stereo) {
        Com_Printf("...failed to select stereo pixel format\n");
        Cvar_SetValue("cl_stereo", 0);
        glState.stereoEnabled = false;
        GLimp_RequestPixelFormat(false);
        glw_state.window = SDL_CreateWindow(WINDOW_TITLE, x, y, width, height, flags);
    }
    if (!glw_state.window) {
        Com_Printf("VID_CreateWindow() - no window with this pixel format: %s\n", SDL_GetError());
        return false;
    }
    vid_main_window = glw_state.window;

    if (fullscreen) {
        if (mode) {
            SDL_DisplayMode wanted{};
            wanted.w = mode->width;
            wanted.h = mode->height;
            wanted.refresh_rate = mode->refresh;
            SDL_DisplayMode closest;
            // SDL wants one of its own modes, so the listed size and refresh rate are matched to
            // the closest it has. If it finds none, the window's display mode is left as it was.
            if (SDL_GetClosestDisplayMode(0, &wanted, &closest)) SDL_SetWindowDisplayMode(glw_state.window, &closest);
        }
        // Failure here is only reported: the GL setup goes on, and the caller still gets success
        // if that works.
        if (SDL_SetWindowFullscreen(glw_state.window, SDL_WINDOW_FULLSCREEN) != 0)
            Com_Printf("...the window stays a window: %s\n", SDL_GetError());
    }
    SDL_ShowWindow(glw_state.window);
    if (vid_alttab_disabled) SDL_SetWindowKeyboardGrab(glw_state.window, SDL_TRUE);

    if (!GLimp_InitGL()) {
        Com_Printf("VID_CreateWindow() - GLimp_InitGL failed\n");
        return false;   // the window stays; the caller's shutdown removes it
    }
    SDL_RaiseWindow(glw_state.window);
    // Reached only with a working context, and given the requested size rather than one read back
    // from SDL.
    VID_NewWindow(width, height);
    return true;
}

}  // namespace

// Only records its arguments and cannot fail. The window and context are made later by
// GLimp_SetMode.
bool GLimp_Init(void *instance, WindowProcedure window_procedure) {
    // Any depth the display lists can be asked for.
    glw_state.allowDepthChange = true;
    glw_state.instance = instance;
    glw_state.windowProcedure = window_procedure;
    return true;
}

// Tries a listed mode of the wanted size, then one twice as wide, then a plain window.
// SETMODE_FULLSCREEN_FAILED means that last window works but is not fullscreen; SETMODE_INVALID
// means a bad mode number or a window or context that could not be made. A failed window creation
// ends the attempt without trying the next step.
SetModeResult GLimp_SetMode(int *width, int *height, int mode, bool fullscreen) {
    Com_Printf("Initializing OpenGL display\n");
    Com_Printf("...setting mode %d:", mode);
    int w, h;
    // Checked before the old window is torn down, so a bad mode number leaves the current display
    // running and the caller's width and height untouched.
    if (!VID_GetModeInfo(&w, &h, mode)) {
        Com_Printf(" invalid mode\n");
        return SETMODE_INVALID;
    }
    Com_Printf(" %d %d %s\n", w, h, fullscreen ? "FS" : "W");

    // The pixel format belongs to the window, so a mode change replaces the window and context
    // instead of resizing them. Whatever lived in the old context is lost.
    if (glw_state.window) GLimp_Shutdown();

    if (!fullscreen) {
        Com_Printf("...setting windowed mode\n");
        *width = w;
        *height = h;
        glw_state.fullscreenSet = false;
        return VID_CreateWindow(w, h, false, nullptr) ? SETMODE_OK : SETMODE_INVALID;
    }

    Com_Printf("...attempting fullscreen\n");
    const int bits = static_cast<int>(r_colorbits->value);
    if (bits != 0) {
        Com_Printf("...using r_bitdepth of %d\n", bits);
    } else {
        SDL_DisplayMode desktop{};
        SDL_GetDesktopDisplayMode(0, &desktop);
        Com_Printf("...using desktop display depth of %d\n", static_cast<int>(SDL_BITSPERPIXEL(desktop.format)));
    }
    const int frequency = static_cast<int>(GLimp_Cvar("vid_displayfrequency", "0")->value);
    if (frequency > 0) Com_Printf("...using display frequency %i\n", frequency);
    Com_Printf("...calling CDS: ");

    *width = w;
    *height = h;
    if (const DisplayMode *m = VID_FindDisplayMode(w, h, bits, frequency)) {
        glw_state.fullscreenSet = true;
        Com_Printf("ok\n");
        return VID_CreateWindow(w, h, true, m) ? SETMODE_OK : SETMODE_INVALID;
    }

    Com_Printf("failed\n");
    Com_Printf("...calling CDS assuming dual monitors:");
    if (frequency > 0) Com_Printf("...using display frequency %i\n", frequency);
    // Two monitors joined side by side can appear as one wide mode: for 1024x768 this looks for
    // 2048x768. The window is still created at the single width.
    if (const DisplayMode *m = VID_FindDisplayMode(w * 2, h, bits, frequency)) {
        Com_Printf(" ok\n");
        const bool made = VID_CreateWindow(w, h, true, m);
        glw_state.fullscreenSet = true;
        return made ? SETMODE_OK : SETMODE_INVALID;
    }

    Com_Printf(" failed\n");
    Com_Printf("...setting windowed mode\n");
    glw_state.fullscreenSet = false;
    return VID_CreateWindow(w, h, false, nullptr) ? SETMODE_FULLSCREEN_FAILED : SETMODE_INVALID;
}

// The order matters: the ramp goes back while the window SDL needs for it exists, the context is
// released and deleted next, and the window goes last. Each step tests its own handle, so this
// also serves a half-finished VID_CreateWindow or a second call.
void GLimp_Shutdown() {
    // Put back only a ramp that was read: an unread one would blank the display.
    if (r_ignorehwgamma && r_ignorehwgamma->value == 0.0f && gamma_saved_valid) GLimp_SetGammaRamp(gamma_saved);
    gamma_saved_valid = false;
    glState.hwGamma = false;

    if (zvwglMakeCurrent && glw_state.glContext && !zvwglMakeCurrent(glw_state.window, nullptr))
        Com_Printf("ref_gl::R_Shutdown() - wglMakeCurrent failed\n");
    if (glw_state.glContext && zvwglDeleteContext && !zvwglDeleteContext(glw_state.glContext))
        Com_Printf("ref_gl::R_Shutdown() - wglDeleteContext failed\n");
    glw_state.glContext = nullptr;
    context_extensions = "";

    if (glw_state.window) {
        SDL_HideWindow(glw_state.window);
        SDL_DestroyWindow(glw_state.window);
        glw_state.window = nullptr;
        vid_main_window = nullptr;
    }
    if (GL_CallLogOpen()) GL_CloseCallLog();
    // Destroying a fullscreen window gives the display its own mode back.
    glw_state.fullscreenSet = false;
}

// Fills one channel's ramp: each index is scaled by 2^bits, raised to gamma and rounded to 0..255.
// With gamma 1 and 0 bits the result is the identity: 128 gives 255 * 128.5 / 255.5 + 0.5 = 128.7,
// so 128. With 1 bit, index 126 gives 253 and everything from 127 up is 255.
void GLimp_BuildGammaRamp(float gamma, float overbright_bits, std::uint16_t ramp[GAMMA_RAMP_SIZE]) {
    float bits = std::floor(overbright_bits);
    if (!(bits >= 0.0f)) bits = 0.0f;   // negative or NaN: none
    // The limit also keeps the shift below within the range of an int.
    if (bits > MAX_OVERBRIGHT_SHIFT) bits = MAX_OVERBRIGHT_SHIFT;
    if (!std::isfinite(gamma)) gamma = 1.0f;
    const double scale = static_cast<double>(1 << static_cast<int>(bits)) / 255.5;
    for (int i = 0; i < GAMMA_RAMP_SIZE; i++) {
        // The half added to i keeps the base of the power above zero, so a zero or negative gamma
        // still gives a defined result.
        const double v = 255.0 * std::pow((i + 0.5) * scale, static_cast<double>(gamma)) + 0.5;
        int entry;
        // Compared as a double before the cast, because a large power would not fit an int.
        if (v >= 255.0) entry = 255;
        else entry = v <= 0.0 ? 0 : static_cast<int>(v);
        // The ramp takes 16-bit values with the level in the high byte, so 255 is stored as 65280.
        ramp[i] = static_cast<std::uint16_t>(entry << 8);
    }
}

// All three channels share one curve, so it is built once and copied. Does nothing unless
// GLimp_InitGL found the ramp both readable and writable.
void GLimp_UpdateGammaRamp() {
    if (!glState.hwGamma) return;
    std::uint16_t ramp[3][GAMMA_RAMP_SIZE];
    GLimp_BuildGammaRamp(vid_gamma->value, r_overbrightbits->value, ramp[0]);
    std::memcpy(ramp[1], ramp[0], sizeof ramp[0]);
    std::memcpy(ramp[2], ramp[0], sizeof ramp[0]);
    GLimp_SetGammaRamp(ramp);
}

// Returns a string literal that the caller must not free. It is empty before a context exists,
// after GLimp_Shutdown, and when the swap interval cannot be set.
const char *GLimp_ContextExtensions() {
    return context_extensions;
}

void GLimp_BeginFrame(float camera_separation) {
    if (r_colorbits->modified) {
        if (r_colorbits->value != 0.0f && !glw_state.allowDepthChange) {
            Cvar_SetValue("r_colorbits", 0);
            Com_Printf("r_colorbits requires Win95 OSR2.x or WinNT 4.x\n");
        }
        r_colorbits->modified = false;
    }
    // The sign of the separation picks the eye: negative draws to the left back buffer, positive
    // to the right. Zero, or any value without stereo, uses the ordinary back buffer.
    if (camera_separation < 0 && glState.stereoEnabled) zvglDrawBuffer(GL_BACK_LEFT);
    else if (camera_separation > 0 && glState.stereoEnabled) zvglDrawBuffer(GL_BACK_RIGHT);
    else zvglDrawBuffer(GL_BACK);
    R_RunCinematicShaders();
}

void GLimp_EndFrame() {
    if (!glw_state.window || !glw_state.glContext) return;
    // A development check: reported, never fatal.
    const GLenum err = zvglGetError();
    if (err != GL_NO_ERROR) Com_DPrintf("GLimp_EndFrame: glGetError() = 0x%x\n", err);
    // Swapped only when drawing goes to the back buffer. With another gl_drawbuffer value, such as
    // GL_FRONT, a swap would replace what was just drawn.
    if (Zv_stricmp(gl_drawbuffer->string, "GL_BACK") == 0) {
        if (!zvwglSwapBuffers(glw_state.window)) Com_Error(ERR_FATAL, "GLimp_EndFrame() - SwapBuffers() failed!");
    }
}

// Losing focus minimises only in fullscreen, where the window would otherwise keep covering the
// screen; a normal window stays as it is. On return it is restored only if minimised, then raised.
void GLimp_AppActivate(bool active) {
    if (!glw_state.window) return;
    if (active) {
        if (SDL_GetWindowFlags(glw_state.window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(glw_state.window);
        SDL_RaiseWindow(glw_state.window);
    } else if (vid_fullscreen && vid_fullscreen->value != 0.0f) {
        SDL_MinimizeWindow(glw_state.window);
    }
}
