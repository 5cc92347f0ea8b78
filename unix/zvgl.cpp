// The GL function pointers, their logging wrappers and the call log.

#include "unix/zvgl.h"

#include <cstdio>
#include <ctime>

#include "zvcommon/common.h"
#include "zvcommon/files.h"

// Keeps two pointers for each GL function in zvgl_list.h: the driver's own and the active one that
// callers use. The list is included again and again with a different ZVGL_FN, so declarations,
// wrappers, names and assignments stay in step. GL_BindFunctions fills both pointers,
// GL_MissingFunction then checks the needed ones, and GL_SetCallLogging points the active ones at
// logging wrappers or back at the driver. ZVGL_UNPAREN strips the brackets around each list
// entry's log format and arguments so they can be passed to fprintf.
#define ZVGL_UNPAREN(...) __VA_ARGS__

// The active pointers: what every caller calls.
#define ZVGL_FN(ret, name, params, args, kinds, logline) ret(GLAPIENTRY *zvgl##name) params;
#include "unix/zvgl_list.h"
#undef ZVGL_FN

// The window-system functions are not in the list. They are set by GL_BindContextFunctions and
// have no logging wrappers.
GLContextHandle (*zvwglCreateContext)(SDL_Window *window);
bool (*zvwglDeleteContext)(GLContextHandle context);
bool (*zvwglMakeCurrent)(SDL_Window *window, GLContextHandle context);
bool (*zvwglSwapBuffers)(SDL_Window *window);
void *(*zvwglGetProcAddress)(const char *name);

// Optional functions, null when not available. GL_BindFunctions clears them, so they can only be
// filled in after it.
void(GLAPIENTRY *zvglLockArraysEXT)(GLint first, GLsizei count);
void(GLAPIENTRY *zvglUnlockArraysEXT)();
void(GLAPIENTRY *zvglSelectTextureSGIS)(GLenum texture);
void(GLAPIENTRY *zvglActiveTextureARB)(GLenum texture);
void(GLAPIENTRY *zvglClientActiveTextureARB)(GLenum texture);
void(GLAPIENTRY *zvglMultiTexCoord2f)(GLenum texture, GLfloat s, GLfloat t);
bool (*zvwglSwapIntervalEXT)(int interval);
bool (*zvwglGetDeviceGammaRamp3DFX)(std::uint16_t *ramp);
bool (*zvwglSetDeviceGammaRamp3DFX)(const std::uint16_t *ramp);

namespace {

// What the driver gave for each name; seen only here.
#define ZVGL_FN(ret, name, params, args, kinds, logline) ret(GLAPIENTRY *drv_##name) params;
#include "unix/zvgl_list.h"
#undef ZVGL_FN

// True between GL_BindFunctions and GL_ClearFunctions; GL_SetCallLogging switches pointers only
// then.
bool functions_bound;
std::FILE *log_file;

// Each wrapper writes its line before the call, unflushed, and returns the
// driver's result. The file may have been closed under installed wrappers.
#define ZVGL_FN(ret, name, params, args, kinds, logline) \
    ret GLAPIENTRY Log_##name params {                   \
        if (log_file)                                    \
            std::fprintf(log_file, ZVGL_UNPAREN logline); \
        return drv_##name args;                          \
    }
#include "unix/zvgl_list.h"
#undef ZVGL_FN

// In list order, so a GLFunctionIndex value picks its own name.
const char *const function_names[ZVGL_FUNCTION_COUNT] = {
#define ZVGL_FN(ret, name, ...) "gl" #name,
#include "unix/zvgl_list.h"
#undef ZVGL_FN
};

// The GL functions the engine calls: a load without one of them fails, so
// no call goes through a null pointer. A module that starts calling another
// GL function adds it here.
constexpr GLFunctionIndex required_functions[] = {
    ZVGL_AlphaFunc,      ZVGL_ArrayElement,   ZVGL_Begin,          ZVGL_BindTexture,     ZVGL_BlendFunc,
    ZVGL_Clear,          ZVGL_ClearColor,     ZVGL_ClearStencil,   ZVGL_ClipPlane,       ZVGL_Color3f,
    ZVGL_Color3fv,       ZVGL_Color4f,        ZVGL_Color4fv,       ZVGL_Color4ubv,       ZVGL_ColorPointer,
    ZVGL_CullFace,       ZVGL_DeleteTextures, ZVGL_DepthFunc,      ZVGL_DepthMask,       ZVGL_DepthRange,
    ZVGL_Disable,        ZVGL_DisableClientState, ZVGL_DrawBuffer, ZVGL_DrawElements,    ZVGL_Enable,
    ZVGL_EnableClientState, ZVGL_End,         ZVGL_Finish,         ZVGL_Flush,           ZVGL_FrontFace,
    ZVGL_Frustum,        ZVGL_GetError,       ZVGL_GetFloatv,      ZVGL_GetIntegerv,     ZVGL_GetString,
    ZVGL_LoadIdentity,   ZVGL_LoadMatrixf,    ZVGL_MatrixMode,     ZVGL_Ortho,           ZVGL_PixelStorei,
    ZVGL_PolygonMode,    ZVGL_PolygonOffset,  ZVGL_PopMatrix,      ZVGL_PushMatrix,      ZVGL_ReadPixels,
    ZVGL_Scalef,         ZVGL_Scissor,        ZVGL_ShadeModel,     ZVGL_StencilFunc,     ZVGL_StencilOp,
    ZVGL_TexCoord2f,     ZVGL_TexCoordPointer, ZVGL_TexEnvf,       ZVGL_TexEnvi,         ZVGL_TexImage2D,
    ZVGL_TexParameterf,  ZVGL_TexParameteri,  ZVGL_TexSubImage2D,  ZVGL_Vertex2f,        ZVGL_Vertex3f,
    ZVGL_Vertex3fv,      ZVGL_VertexPointer,  ZVGL_Viewport,
};

// Looks at the driver's pointer, not the active one: with logging on, the active pointer is a
// wrapper and never null, whatever the driver gave.
bool DriverBound(GLFunctionIndex index) {
    switch (index) {
#define ZVGL_FN(ret, name, ...) \
    case ZVGL_##name:           \
        return drv_##name != nullptr;
#include "unix/zvgl_list.h"
#undef ZVGL_FN
    default:
        return false;
    }
}

// The classic fixed form "Sun Feb 13 15:16:33 2005\n", in English whatever
// the locale.
void WriteDateLine(std::FILE *f) {
    // Own name tables, because strftime would take the names from the locale.
    static const char *const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // If the time cannot be converted, the zeroed fields still print a well-formed line, "Sun Jan
    // 0 00:00:00 1900".
    if (!localtime_r(&now, &t))
        t = std::tm{};
    char date[64];
    // The double remainder keeps the index inside the table even for a negative field: -1 becomes
    // (-1 + 7) % 7 = 6.
    std::snprintf(date, sizeof date, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[(t.tm_wday % 7 + 7) % 7],
                  months[(t.tm_mon % 12 + 12) % 12], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 1900 + t.tm_year);
    // The text already ends in a newline, so an empty line follows the date.
    std::fprintf(f, "%s\n", date);
}

// Starts gl.log afresh in the game directory. On failure log_file stays null and a message says
// why.
bool OpenLog() {
    char path[1024];
    // A result of 1024 or more means the path did not fit; a cut-off path is refused, not opened.
    if (Com_sprintf(path, sizeof path, "%s/gl.log", FS_Gamedir()) >= static_cast<int>(sizeof path)) {
        Com_Printf("GL_SetCallLogging: path of gl.log too long, not logging\n");
        return false;
    }
    log_file = std::fopen(path, "w");
    if (!log_file) {
        Com_Printf("GL_SetCallLogging: couldn't open %s, not logging\n", path);
        return false;
    }
    WriteDateLine(log_file);
    return true;
}

}  // namespace

void GL_ClearExtensions() {
    zvglLockArraysEXT = nullptr;
    zvglUnlockArraysEXT = nullptr;
    zvglSelectTextureSGIS = nullptr;
    zvglActiveTextureARB = nullptr;
    zvglClientActiveTextureARB = nullptr;
    zvglMultiTexCoord2f = nullptr;
    zvwglSwapIntervalEXT = nullptr;
    zvwglGetDeviceGammaRamp3DFX = nullptr;
    zvwglSetDeviceGammaRamp3DFX = nullptr;
}

// Null for an index outside the list.
const char *GL_FunctionName(int index) {
    return index >= 0 && index < ZVGL_FUNCTION_COUNT ? function_names[index] : nullptr;
}

// Asks lookup for each name with the "gl" prefix. A missing function is stored as null without
// complaint, so call GL_MissingFunction afterwards. The active pointers go straight to the driver,
// so logging has to be switched on again after each binding.
void GL_BindFunctions(GLLookupFunction lookup, void *context) {
#define ZVGL_FN(ret, name, params, ...) \
    zvgl##name = drv_##name = reinterpret_cast<ret(GLAPIENTRY *) params>(lookup(context, "gl" #name));
#include "unix/zvgl_list.h"
#undef ZVGL_FN
    functions_bound = true;
    GL_ClearExtensions();
}

void GL_BindContextFunctions(GLContextHandle (*create)(SDL_Window *), bool (*destroy)(GLContextHandle),
                             bool (*make_current)(SDL_Window *, GLContextHandle), bool (*swap)(SDL_Window *),
                             void *(*get_proc_address)(const char *)) {
    zvwglCreateContext = create;
    zvwglDeleteContext = destroy;
    zvwglMakeCurrent = make_current;
    zvwglSwapBuffers = swap;
    zvwglGetProcAddress = get_proc_address;
}

// The driver pointers go too: an unloaded library's addresses must never
// become active again through a later switch of the logging.
void GL_ClearFunctions() {
#define ZVGL_FN(ret, name, ...) zvgl##name = drv_##name = nullptr;
#include "unix/zvgl_list.h"
#undef ZVGL_FN
    // From here GL_SetCallLogging can no longer install wrappers, which would call null driver
    // pointers.
    functions_bound = false;
    GL_BindContextFunctions(nullptr, nullptr, nullptr, nullptr, nullptr);
    GL_ClearExtensions();
}

// Returns the first missing name, or null when everything needed is there. GL functions come
// before the context functions, and listed functions that the engine does not call may be absent.
const char *GL_MissingFunction() {
    for (GLFunctionIndex index : required_functions)
        if (!DriverBound(index))
            return function_names[index];
    if (!zvwglCreateContext)
        return "wglCreateContext";
    if (!zvwglDeleteContext)
        return "wglDeleteContext";
    if (!zvwglMakeCurrent)
        return "wglMakeCurrent";
    if (!zvwglSwapBuffers)
        return "wglSwapBuffers";
    if (!zvwglGetProcAddress)
        return "wglGetProcAddress";
    return nullptr;
}

// Switching off restores the driver pointers but leaves the file open, so switching on again
// continues the same log; GL_CloseCallLog ends it.
void GL_SetCallLogging(int enable) {
    // If the file cannot be opened, the call goes on as a switch-off and no wrapper is installed.
    if (enable && !log_file && !OpenLog())
        enable = 0;
    // Comes after the opening, so a call before the binding can open the file but changes no
    // pointers.
    if (!functions_bound)
        return;
    if (enable) {
#define ZVGL_FN(ret, name, ...) zvgl##name = Log_##name;
#include "unix/zvgl_list.h"
#undef ZVGL_FN
    } else {
#define ZVGL_FN(ret, name, ...) zvgl##name = drv_##name;
#include "unix/zvgl_list.h"
#undef ZVGL_FN
    }
}

// Separates the frames in the log; does nothing without an open file.
void GL_LogFrameMarker() {
    if (log_file)
        std::fprintf(log_file, "*** R_BeginFrame ***\n");
}

void GL_CloseCallLog() {
    if (log_file)
        std::fclose(log_file);
    // Wrappers may still be installed. They test this pointer, so with null they pass calls
    // straight to the driver.
    log_file = nullptr;
}

// Tells whether the file is open, not whether the wrappers are in use.
bool GL_CallLogOpen() { return log_file != nullptr; }
