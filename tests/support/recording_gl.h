// A GL table that records instead of drawing: every zvgl pointer (and the
// context and extension entries the renderer asks for) is bound to a
// recorder through the same binding as a real driver, so renderer tests and
// benchmarks run with no driver and no window, and the call log
// (GL_SetCallLogging) works over it as over a driver.
//
// Each call goes into a bounded log: its name, its arguments and, for a
// vector argument of known length (glColor4fv, glVertex3fv, glLoadMatrixf,
// glClipPlane ...), the elements it points at. Functions that answer return
// configurable results:
//   glGetString          per name: GL_VENDOR "Corvan tests", GL_RENDERER
//                        "recording GL", GL_VERSION "1.1", GL_EXTENSIONS
//                        DEFAULT_EXTENSIONS; null for other names
//   glGetIntegerv/Floatv per name, as many values as set (GL_MAX_TEXTURE_SIZE
//                        2048, GL_MAX_TEXTURE_UNITS_ARB 4, GL_PACK_ALIGNMENT
//                        and GL_UNPACK_ALIGNMENT 4 as glPixelStorei leaves
//                        them, GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT 16.0); one 0
//                        for other names
//   glGetError           queued errors in order, then GL_NO_ERROR
//   glGenTextures/Lists  consecutive names from 1 (or SetNextName)
//   glReadPixels         the fill colour, rows padded to GL_PACK_ALIGNMENT
//   glAreTexturesResident GL_TRUE; every other query 0, false or null.
// zvwglGetProcAddress gives recorders for "glActiveTextureARB",
// "glClientActiveTextureARB", "glMultiTexCoord2fARB", "glLockArraysEXT",
// "glUnlockArraysEXT", "glSelectTextureSGIS", "glMTexCoord2fSGIS" and
// "wglSwapIntervalEXT", null for any other name. Context calls are recorded
// as "wglCreateContext", "wglMakeCurrent", "wglSwapBuffers" ...
#pragma once

#include <GL/gl.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace recgl {

constexpr int MAX_ARGS = 10;
constexpr int MAX_VALUES = 16;

// Extensions the default GL_EXTENSIONS string lists.
constexpr const char *DEFAULT_EXTENSIONS =
    "GL_ARB_multitexture GL_EXT_compiled_vertex_array GL_ARB_texture_env_add GL_ARB_texture_env_combine "
    "GL_EXT_texture_env_combine GL_SGIS_generate_mipmap GL_ARB_texture_compression GL_EXT_bgra "
    "GL_EXT_texture_edge_clamp GL_EXT_texture_filter_anisotropic";

struct Arg {
    char kind;  // e enumerant or bit field, b boolean, i signed, u unsigned, f float, d double, p pointer, s text
    std::int64_t i;
    double f;
    const void *p;  // 'p'; 's': the text (the caller's, read when formatted)
};

struct Call {
    const char *name;  // "glBindTexture", "glActiveTextureARB", "wglSwapBuffers"
    int argc;
    Arg args[MAX_ARGS];
    int valueCount;  // elements of the vector argument, if any
    double values[MAX_VALUES];
};

// Binds every pointer to its recorder and starts an empty log that keeps
// at most capacity calls (0: only counts them). Results go back to their
// defaults.
void Install(std::size_t capacity = 1 << 16);
// GL_ClearFunctions: every pointer null again.
void Uninstall();
// Empties the log and the count; results stay.
void Clear();

const std::vector<Call> &Calls();
// Every call since Install or Clear, kept in the log or not.
std::size_t TotalCalls();
int Count(const char *name);
// "glBindTexture(0xde1, 1280)", "glColor4fv([1, 0.5, 0, 1])",
// "glTexImage2D(0xde1, 0, 0x1908, 64, 64, 0, 0x1908, 0x1401, ptr)",
// "wglGetProcAddress(\"glLockArraysEXT\")". Floats in %g; pointers "ptr" or
// "null".
std::string Format(const Call &call);
// Every kept call formatted, in order; or only those of one name.
std::vector<std::string> Lines();
std::vector<std::string> Lines(const char *name);

void SetString(GLenum name, const char *value);  // null: glGetString gives null
void SetIntegers(GLenum pname, std::initializer_list<GLint> values);
void SetFloats(GLenum pname, std::initializer_list<GLfloat> values);
void QueueError(GLenum error);
void SetNextName(GLuint name);
void SetReadPixelsColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);

}  // namespace recgl
