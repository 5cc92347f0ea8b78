// The engine's OpenGL entry points. The engine links no GL library: the
// driver named by "gl_driver" is opened by name and each of the 336
// OpenGL 1.1 functions is bound into a zvgl pointer (zvglBegin for glBegin,
// zvglTexImage2D for glTexImage2D ...). Every GL call of the engine goes
// through these pointers; a direct call to a gl function fails to link.
//
// Each pointer is either the driver's function (call logging off: no cost
// per call) or a wrapper that writes one line into "gl.log" in the game
// folder and then calls the driver's function.
//
// The pointers and the logging live in the target `zvgl`, which needs no
// SDL, so the renderer and its tests can call GL through them with any
// table behind them (the real driver, or tests/support/recording_gl). The
// loading (GL_LoadDriver and the context layer over SDL2) lives in `unix`.
#pragma once

#include <GL/gl.h>

#include <cstdint>

// ---------------------------------------------------------------- GL 1.1

#define ZVGL_FN(ret, name, params, args, kinds, logline) extern ret(GLAPIENTRY *zvgl##name) params;
#include "unix/zvgl_list.h"
#undef ZVGL_FN

// The functions' places in the list (ASCII order of their names).
enum GLFunctionIndex : int {
#define ZVGL_FN(ret, name, ...) ZVGL_##name,
#include "unix/zvgl_list.h"
#undef ZVGL_FN
    ZVGL_FUNCTION_COUNT
};
static_assert(ZVGL_FUNCTION_COUNT == 336, "the OpenGL 1.1 set has 336 functions");

// "glAccum" ... "glViewport"; null outside 0..ZVGL_FUNCTION_COUNT-1.
const char *GL_FunctionName(int index);

// ---------------------------------------------------------------- context
//
// There is no WGL on Linux: the window and its context belong to SDL2. The
// context calls the engine makes go through the zvwgl pointers below, which
// GL_LoadDriver fills from a thin layer over SDL2 and GL_UnloadDriver
// clears; they are never logged. Results follow WGL: true on success.
//   zvwglCreateContext   SDL_GL_CreateContext (null on failure)
//   zvwglDeleteContext   SDL_GL_DeleteContext
//   zvwglMakeCurrent     SDL_GL_MakeCurrent; a null context makes none current
//   zvwglSwapBuffers     SDL_GL_SwapWindow
//   zvwglGetProcAddress  SDL_GL_GetProcAddress, except that the name
//                        "wglSwapIntervalEXT" gives the layer's
//                        SDL_GL_SetSwapInterval wrapper (the swap-interval
//                        extension's entry) and "wglGetDeviceGammaRamp3DFX" /
//                        "wglSetDeviceGammaRamp3DFX" give null (gamma goes
//                        through SDL). Like every Linux lookup it gives a
//                        non-null address for names the driver lacks: test
//                        the extension string first.
// No counterpart on Linux, so not bound: wglChoosePixelFormat,
// wglDescribePixelFormat, wglGetPixelFormat, wglSetPixelFormat (the window
// code requests colour, depth, stencil and stereo with SDL_GL_SetAttribute
// before the window exists and reads them back with SDL_GL_GetAttribute);
// wglCopyContext, wglCreateLayerContext, wglDescribeLayerPlane,
// wglGetLayerPaletteEntries, wglRealizeLayerPalette,
// wglSetLayerPaletteEntries, wglSwapLayerBuffers, wglUseFontBitmapsA,
// wglUseFontOutlinesA (layer planes and font lists do not exist here);
// wglShareLists (SDL_GL_SHARE_WITH_CURRENT_CONTEXT); wglGetCurrentContext
// and wglGetCurrentDC (never called; SDL_GL_GetCurrentContext would serve).

struct SDL_Window;
using GLContextHandle = void *;  // an SDL_GLContext

extern GLContextHandle (*zvwglCreateContext)(SDL_Window *window);
extern bool (*zvwglDeleteContext)(GLContextHandle context);
extern bool (*zvwglMakeCurrent)(SDL_Window *window, GLContextHandle context);
extern bool (*zvwglSwapBuffers)(SDL_Window *window);
extern void *(*zvwglGetProcAddress)(const char *name);

// ---------------------------------------------------------------- extensions
//
// Null until the renderer's extension set-up binds them through
// zvwglGetProcAddress; GL_LoadDriver and GL_UnloadDriver set them to null.
// Multitexture is available exactly when zvglMultiTexCoord2f is non-null.

extern void(GLAPIENTRY *zvglLockArraysEXT)(GLint first, GLsizei count);
extern void(GLAPIENTRY *zvglUnlockArraysEXT)();
extern void(GLAPIENTRY *zvglSelectTextureSGIS)(GLenum texture);
extern void(GLAPIENTRY *zvglActiveTextureARB)(GLenum texture);
extern void(GLAPIENTRY *zvglClientActiveTextureARB)(GLenum texture);
// "glMultiTexCoord2fARB" or "glMTexCoord2fSGIS"
extern void(GLAPIENTRY *zvglMultiTexCoord2f)(GLenum texture, GLfloat s, GLfloat t);
// The swap-interval extension: SDL_GL_SetSwapInterval (see zvwglGetProcAddress).
extern bool (*zvwglSwapIntervalEXT)(int interval);
// The 3Dfx gamma ramp (3 planes of 256 entries); never found on Linux.
extern bool (*zvwglGetDeviceGammaRamp3DFX)(std::uint16_t *ramp);
extern bool (*zvwglSetDeviceGammaRamp3DFX)(const std::uint16_t *ramp);

// ---------------------------------------------------------------- driver

// Opens the driver library (dlopen's search for a bare name) and binds
// every GL function in ASCII order, then the context functions; logging is
// off after every load and the extension pointers are null. Fails, with
// every pointer null, when the library cannot be opened (the loader's
// message is printed) or lacks a function the engine calls (printed by
// name). Whether the name is acceptable is GL_DriverNameAllowed's question,
// asked by the caller. The caller also sets its own display-change
// permission (GLConfig.allowCDS) to allowed on success: the platform layer
// does not see the renderer's records.
bool GL_LoadDriver(const char *driver);
// Closes the library and clears every GL, context and extension pointer;
// harmless with no driver loaded. The call log stays as it is.
void GL_UnloadDriver();

// Whether "gl_driver" may name this library. A value that came from the
// command line is the user's own choice and always allowed. Any other (a
// configuration file, the console, a server's command) must be a bare
// library name (no '/'), shorter than 256 characters, of a file found in a
// library folder in the loader's order (the folders of LD_LIBRARY_PATH,
// those of /etc/ld.so.conf and its includes, /lib, /usr/lib and their
// multiarch and 64-bit folders; the first that holds the name decides)
// where it does not lie inside a game or download folder of the file
// system's search path. R_Init asks before GL_LoadDriver; a refused name
// is best answered with a message and the default driver.
bool GL_DriverNameAllowed(const char *name, bool from_command_line);

// ---------------------------------------------------------------- call log

// Nonzero: opens "gl.log" in the game folder if it is not open (truncating
// it, with the date line and an empty line), then points every GL pointer
// at its logging wrapper. Zero: points them back at the driver; the file
// stays open. When the file cannot be opened a warning is printed and
// logging stays off. With no functions bound the pointers stay null.
void GL_SetCallLogging(int enable);
// "*** R_BeginFrame ***" into the open log; nothing when it is closed.
void GL_LogFrameMarker();
// Closes the log (GLimp_Shutdown); the next switch-on starts a new file.
// Wrappers still installed then write nothing.
void GL_CloseCallLog();
bool GL_CallLogOpen();

// ---------------------------------------------------------------- binding
//
// For GL_LoadDriver and for tables that stand in for a driver in tests.

using GLLookupFunction = void *(*)(void *context, const char *name);
// Binds each GL function, in ASCII order, to lookup(context, "glName"):
// the driver pointer and the active pointer both, so logging is off.
void GL_BindFunctions(GLLookupFunction lookup, void *context);
// Sets the context pointers (any of them may be null).
void GL_BindContextFunctions(GLContextHandle (*create)(SDL_Window *), bool (*destroy)(GLContextHandle),
                             bool (*make_current)(SDL_Window *, GLContextHandle), bool (*swap)(SDL_Window *),
                             void *(*get_proc_address)(const char *));
// Clears every GL, context and extension pointer.
void GL_ClearFunctions();
// Clears the extension pointers only (the renderer's probe starts so).
void GL_ClearExtensions();
// The first function the engine calls that is not bound ("glBindTexture",
// "wglMakeCurrent" ...), or null when all are.
const char *GL_MissingFunction();
