/*
 * Acts as an OpenGL driver that draws nothing: each bound function notes its call in one global
 * State, and a few queries answer with values the test has set. Install resets that state and
 * hands Lookup and the context functions to the binding code; Lookup tries the answering functions
 * before the plain recorders generated from the function list. Put stores each argument under its
 * kind letter, and Format later uses that letter to print it. Until Install sets a capacity, calls
 * are counted but not stored. The state has no lock, so use it from one thread.
 */
#include "tests/support/recording_gl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <type_traits>

#include "unix/zvgl.h"

namespace recgl {
namespace {

// calls never grows past capacity, while total also counts the calls that were not stored. The
// maps hold the answers to queries, and nextName is one counter shared by textures and display
// lists.
struct State {
    std::vector<Call> calls;
    std::size_t capacity = 0;
    std::size_t total = 0;
    std::map<GLenum, std::string> strings;  // absent: null
    std::map<GLenum, std::vector<GLint>> integers;
    std::map<GLenum, std::vector<GLfloat>> floats;
    std::deque<GLenum> errors;
    GLuint nextName = 1;
    std::uint8_t fill[4] = {0, 0, 0, 0};
};

State state;

// How many elements a function's vector argument holds, by its name:
// glColor4fv and the like by their digit, the matrix loads 16, glClipPlane 4.
int VectorLength(const char *name) {
    static const char *const sixteen[] = {"glLoadMatrixf", "glLoadMatrixd", "glMultMatrixf", "glMultMatrixd"};
    for (const char *s : sixteen)
        if (std::strcmp(name, s) == 0)
            return 16;
    if (std::strcmp(name, "glClipPlane") == 0)
        return 4;
    const std::size_t len = std::strlen(name);
    // Names such as glGetIntegerv pass this test but have no digit before the type letters, so
    // they end at 0 and their buffers are not read.
    if (len < 4 || name[len - 1] != 'v')
        return 0;
    static const char *const types[] = {"ub", "us", "ui", "b", "s", "i", "f", "d"};
    for (const char *t : types) {
        const std::size_t tl = std::strlen(t);
        // Leaves at least one character before the type letters, so at[-1] stays inside the name.
        if (len < tl + 2)
            continue;
        // Points at the type letters just before the final v. In glColor4fv that is the f at index
        // 8, and the 4 before it is the answer.
        const char *at = name + len - 1 - tl;
        if (std::strncmp(at, t, tl) == 0 && at[-1] >= '1' && at[-1] <= '4')
            return at[-1] - '0';
    }
    return 0;
}

template <class T>
void Put(Call &c, int i, const char *kinds, T v) {
    Arg &a = c.args[i];
    a.kind = kinds[i];
    if constexpr (std::is_pointer_v<T>) {
        a.p = reinterpret_cast<const void *>(v);
        using E = std::remove_cv_t<std::remove_pointer_t<T>>;
        if constexpr (std::is_arithmetic_v<E>) {
            // The elements are copied now because the caller may change the array before the test
            // looks at the call. Null pointers and functions of unknown length keep only the
            // address.
            const int n = a.kind == 'p' && v && c.valueCount == 0 ? VectorLength(c.name) : 0;
            for (int k = 0; k < n; k++)
                c.values[k] = static_cast<double>(v[k]);
            c.valueCount = n;
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        a.f = v;
    } else {
        // Widening to 64 bits keeps large unsigned values positive: a GLuint of 0xFFFFFFFF prints
        // as 4294967295.
        a.i = static_cast<std::int64_t>(v);
    }
}

template <class... A>
void Note(const char *name, [[maybe_unused]] const char *kinds, A... a) {
    static_assert(sizeof...(A) <= MAX_ARGS);
    // Counted ahead of the capacity test, so the total goes on rising when the record is full.
    state.total++;
    if (state.calls.size() >= state.capacity)
        return;
    Call c{};
    // Only the pointer is stored, so name must outlive the record; the callers here pass string
    // literals.
    c.name = name;
    c.argc = static_cast<int>(sizeof...(A));
    // The fold below runs left to right, which pairs each argument with its own letter in kinds.
    // With no arguments the variable goes unused.
    [[maybe_unused]] int i = 0;
    (Put(c, i++, kinds, a), ...);
    state.calls.push_back(c);
}

// Gives zero, false or null according to the return type, and simply returns for void.
template <class R>
R Nothing() {
    if constexpr (!std::is_void_v<R>)
        return R{};
}

// Every function records and answers nothing...
#define ZVGL_FN(ret, name, params, args, kinds, logline)                      \
    ret GLAPIENTRY Rec_##name params {                                      \
        [](auto... a) { Note("gl" #name, kinds, a...); } args;            \
        return Nothing<ret>();                                               \
    }
#include "unix/zvgl_list.h"
#undef ZVGL_FN

// ...except these, which answer what the test set.
const GLubyte *GLAPIENTRY Ans_GetString(GLenum name) {
    Note("glGetString", "e", name);
    const auto it = state.strings.find(name);
    // The pointer refers to the string held in the map, so it lasts until that name is set again
    // or the defaults are restored.
    return it == state.strings.end() ? nullptr : reinterpret_cast<const GLubyte *>(it->second.c_str());
}

// Copies the whole list the test set, so params must have room for all of it. A name with no entry
// writes a single zero.
template <class T>
void Answer(const std::map<GLenum, std::vector<T>> &table, GLenum pname, T *params) {
    if (!params)
        return;
    const auto it = table.find(pname);
    if (it == table.end())
        params[0] = 0;
    else
        std::copy(it->second.begin(), it->second.end(), params);
}

void GLAPIENTRY Ans_GetIntegerv(GLenum pname, GLint *params) {
    Note("glGetIntegerv", "ep", pname, params);
    Answer(state.integers, pname, params);
}

void GLAPIENTRY Ans_GetFloatv(GLenum pname, GLfloat *params) {
    Note("glGetFloatv", "ep", pname, params);
    Answer(state.floats, pname, params);
}

// Hands out queued errors oldest first, one per call, then GL_NO_ERROR, so a loop that drains
// errors comes to an end.
GLenum GLAPIENTRY Ans_GetError() {
    Note("glGetError", "");
    if (state.errors.empty())
        return GL_NO_ERROR;
    const GLenum e = state.errors.front();
    state.errors.pop_front();
    return e;
}

// Takes names from the counter that glGenLists also uses. From 1, three textures get 1 to 3, and a
// following request for two lists returns 4 and leaves 6. A null array uses up no names.
void GLAPIENTRY Ans_GenTextures(GLsizei n, GLuint *textures) {
    Note("glGenTextures", "ip", n, textures);
    for (GLsizei i = 0; textures && i < n; i++)
        textures[i] = state.nextName++;
}

GLuint GLAPIENTRY Ans_GenLists(GLsizei range) {
    Note("glGenLists", "i", range);
    const GLuint first = state.nextName;
    // A negative range reserves nothing, though the next name is still returned.
    state.nextName += static_cast<GLuint>(std::max(range, 0));
    return first;
}

void GLAPIENTRY Ans_PixelStorei(GLenum pname, GLint param) {
    Note("glPixelStorei", "ei", pname, param);
    // Alignments are remembered so that glGetIntegerv reports them and glReadPixels lays out its
    // rows by them.
    if (pname == GL_PACK_ALIGNMENT || pname == GL_UNPACK_ALIGNMENT)
        state.integers[pname] = {param};
}

GLboolean GLAPIENTRY Ans_AreTexturesResident(GLsizei n, const GLuint *textures, GLboolean *residences) {
    Note("glAreTexturesResident", "ipp", n, textures, residences);
    for (GLsizei i = 0; residences && i < n; i++)
        residences[i] = GL_TRUE;
    return GL_TRUE;
}

// Zero marks a format that glReadPixels does not fill; it then leaves the buffer as it was.
int Channels(GLenum format) {
    switch (format) {
    case GL_RGBA:
    case GL_BGRA:
        return 4;
    case GL_RGB:
    case GL_BGR:
        return 3;
    case GL_RED:
    case GL_GREEN:
    case GL_BLUE:
    case GL_ALPHA:
    case GL_LUMINANCE:
        return 1;
    default:
        return 0;
    }
}

void GLAPIENTRY Ans_ReadPixels(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type,
                               GLvoid *pixels) {
    Note("glReadPixels", "iiiieep", x, y, width, height, format, type, pixels);
    const int channels = Channels(format);
    if (!pixels || type != GL_UNSIGNED_BYTE || channels == 0 || width <= 0 || height <= 0)
        return;
    // Needs the entry that Defaults puts in: without it the lookup creates an empty list and at(0)
    // throws. The lower bound of 1 keeps the division below from dividing by zero.
    const GLint align = std::max(1, state.integers[GL_PACK_ALIGNMENT].at(0));
    const std::size_t row = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    // Rounds the row up to the pack alignment. Three RGB pixels are 9 bytes, so with alignment 4
    // the rows start 12 apart, and the padding bytes are not written.
    const std::size_t stride = (row + static_cast<std::size_t>(align) - 1) / static_cast<std::size_t>(align) *
                               static_cast<std::size_t>(align);
    const bool bgr = format == GL_BGR || format == GL_BGRA;
    auto *out = static_cast<std::uint8_t *>(pixels);
    for (GLsizei r = 0; r < height; r++)
        for (GLsizei px = 0; px < width; px++) {
            std::uint8_t *p = out + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(px) * channels;
            // One-channel formats get the first fill value whichever channel they name.
            if (channels == 1) {
                p[0] = state.fill[0];
                continue;
            }
            // The fill colour is kept as RGBA; for the BGR orders the first and third bytes change
            // places.
            p[0] = state.fill[bgr ? 2 : 0];
            p[1] = state.fill[1];
            p[2] = state.fill[bgr ? 0 : 2];
            if (channels == 4)
                p[3] = state.fill[3];
        }
}

struct Override {
    const char *name;
    void *fn;
};

const Override overrides[] = {
    {"glGetString", reinterpret_cast<void *>(Ans_GetString)},
    {"glGetIntegerv", reinterpret_cast<void *>(Ans_GetIntegerv)},
    {"glGetFloatv", reinterpret_cast<void *>(Ans_GetFloatv)},
    {"glGetError", reinterpret_cast<void *>(Ans_GetError)},
    {"glGenTextures", reinterpret_cast<void *>(Ans_GenTextures)},
    {"glGenLists", reinterpret_cast<void *>(Ans_GenLists)},
    {"glPixelStorei", reinterpret_cast<void *>(Ans_PixelStorei)},
    {"glAreTexturesResident", reinterpret_cast<void *>(Ans_AreTexturesResident)},
    {"glReadPixels", reinterpret_cast<void *>(Ans_ReadPixels)},
};

// Expanded from the same list that defines the Rec_ functions, so the table and the functions stay
// in step.
const Override recorders[] = {
#define ZVGL_FN(ret, name, ...) {"gl" #name, reinterpret_cast<void *>(Rec_##name)},
#include "unix/zvgl_list.h"
#undef ZVGL_FN
};

// The first match wins, so an entry in overrides hides the recorder of the same name. Unknown
// names give null.
void *Lookup(void *, const char *name) {
    for (const Override &o : overrides)
        if (std::strcmp(o.name, name) == 0)
            return o.fn;
    for (const Override &o : recorders)
        if (std::strcmp(o.name, name) == 0)
            return o.fn;
    return nullptr;
}

// The extension entries the renderer binds.
void GLAPIENTRY Ext_ActiveTextureARB(GLenum texture) { Note("glActiveTextureARB", "e", texture); }
void GLAPIENTRY Ext_ClientActiveTextureARB(GLenum texture) { Note("glClientActiveTextureARB", "e", texture); }
void GLAPIENTRY Ext_MultiTexCoord2fARB(GLenum texture, GLfloat s, GLfloat t) {
    Note("glMultiTexCoord2fARB", "eff", texture, s, t);
}
void GLAPIENTRY Ext_LockArraysEXT(GLint first, GLsizei count) { Note("glLockArraysEXT", "ii", first, count); }
void GLAPIENTRY Ext_UnlockArraysEXT() { Note("glUnlockArraysEXT", ""); }
void GLAPIENTRY Ext_SelectTextureSGIS(GLenum texture) { Note("glSelectTextureSGIS", "e", texture); }
void GLAPIENTRY Ext_MTexCoord2fSGIS(GLenum texture, GLfloat s, GLfloat t) {
    Note("glMTexCoord2fSGIS", "eff", texture, s, t);
}
bool Ext_SwapIntervalEXT(int interval) {
    Note("wglSwapIntervalEXT", "i", interval);
    return true;
}

// Reached through Ctx_GetProcAddress only; Lookup does not search this table.
const Override extensions[] = {
    {"glActiveTextureARB", reinterpret_cast<void *>(Ext_ActiveTextureARB)},
    {"glClientActiveTextureARB", reinterpret_cast<void *>(Ext_ClientActiveTextureARB)},
    {"glMultiTexCoord2fARB", reinterpret_cast<void *>(Ext_MultiTexCoord2fARB)},
    {"glLockArraysEXT", reinterpret_cast<void *>(Ext_LockArraysEXT)},
    {"glUnlockArraysEXT", reinterpret_cast<void *>(Ext_UnlockArraysEXT)},
    {"glSelectTextureSGIS", reinterpret_cast<void *>(Ext_SelectTextureSGIS)},
    {"glMTexCoord2fSGIS", reinterpret_cast<void *>(Ext_MTexCoord2fSGIS)},
    {"wglSwapIntervalEXT", reinterpret_cast<void *>(Ext_SwapIntervalEXT)},
};

// A context handle that is not null and points at nothing.
int fake_context;

// Each call returns the same address, and Ctx_Delete frees nothing, so contexts can be created and
// deleted repeatedly.
GLContextHandle Ctx_Create(SDL_Window *window) {
    Note("wglCreateContext", "p", static_cast<const void *>(window));
    return &fake_context;
}
bool Ctx_Delete(GLContextHandle context) {
    Note("wglDeleteContext", "p", static_cast<const void *>(context));
    return true;
}
bool Ctx_MakeCurrent(SDL_Window *window, GLContextHandle context) {
    Note("wglMakeCurrent", "pp", static_cast<const void *>(window), static_cast<const void *>(context));
    return true;
}
bool Ctx_Swap(SDL_Window *window) {
    Note("wglSwapBuffers", "p", static_cast<const void *>(window));
    return true;
}
void *Ctx_GetProcAddress(const char *name) {
    // The record keeps the address, not the text, and Format reads it later, so name must still be
    // valid by then.
    Note("wglGetProcAddress", "s", static_cast<const void *>(name));
    for (const Override &o : extensions)
        if (name && std::strcmp(o.name, name) == 0)
            return o.fn;
    return nullptr;
}

// Restores every answer a test can change, so settings from one test do not reach the next
// Install.
void Defaults() {
    state.strings = {{GL_VENDOR, "Corvan tests"},
                     {GL_RENDERER, "recording GL"},
                     {GL_VERSION, "1.1"},
                     {GL_EXTENSIONS, DEFAULT_EXTENSIONS}};
    state.integers = {{GL_MAX_TEXTURE_SIZE, {2048}},
                      {0x84E2 /* GL_MAX_TEXTURE_UNITS_ARB */, {4}},
                      {GL_PACK_ALIGNMENT, {4}},
                      {GL_UNPACK_ALIGNMENT, {4}}};
    state.floats = {{0x84FF /* GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT */, {16.0f}}};
    state.errors.clear();
    state.nextName = 1;
    std::fill(std::begin(state.fill), std::end(state.fill), 0);
}

// %g drops trailing zeros and keeps six significant digits: 1.0 prints as 1 and 0.5 as 0.5, and
// values that differ only beyond that look equal.
void AppendNumber(std::string &out, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    out += buf;
}

}  // namespace

void Install(std::size_t capacity) {
    state.calls.clear();
    // Reserves at most 1048576 calls, so a huge capacity does not claim its memory at once; the
    // vector can still grow up to the capacity.
    state.calls.reserve(std::min<std::size_t>(capacity, 1 << 20));
    state.capacity = capacity;
    state.total = 0;
    Defaults();
    GL_BindFunctions(Lookup, nullptr);
    GL_BindContextFunctions(Ctx_Create, Ctx_Delete, Ctx_MakeCurrent, Ctx_Swap, Ctx_GetProcAddress);
}

// Capacity and the set answers stay as they are until the next Install.
void Uninstall() {
    GL_ClearFunctions();
    state.calls.clear();
    state.total = 0;
}

// Forgets the calls only; capacity, answers, queued errors and the name counter carry on.
void Clear() {
    state.calls.clear();
    state.total = 0;
}

// A reference to the live record: later GL calls extend it, and Clear empties it.
const std::vector<Call> &Calls() { return state.calls; }
std::size_t TotalCalls() { return state.total; }

// Looks at stored calls only, so calls made after the record filled up are missing from the count.
int Count(const char *name) {
    return static_cast<int>(std::count_if(state.calls.begin(), state.calls.end(),
                                          [name](const Call &c) { return std::strcmp(c.name, name) == 0; }));
}

// Prints a call as source-like text, for example glColor4fv([1, 0.5, 0, 1]). Enums appear in
// hexadecimal, so GL_TEXTURE_2D reads 0xde1.
std::string Format(const Call &call) {
    std::string out = call.name;
    out += '(';
    for (int i = 0; i < call.argc; i++) {
        const Arg &a = call.args[i];
        if (i)
            out += ", ";
        char buf[64];
        switch (a.kind) {
        case 'e':
            std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(a.i));
            out += buf;
            break;
        case 'f':
        case 'd':
            AppendNumber(out, a.f);
            break;
        case 's':
            out += a.p ? "\"" + std::string(static_cast<const char *>(a.p)) + "\"" : "null";
            break;
        case 'p':
            if (call.valueCount > 0) {
                out += '[';
                for (int k = 0; k < call.valueCount; k++) {
                    if (k)
                        out += ", ";
                    AppendNumber(out, call.values[k]);
                }
                out += ']';
            } else {
                // Addresses differ from run to run, so just null or not null is shown, which keeps
                // the lines comparable.
                out += a.p ? "ptr" : "null";
            }
            break;
        default:
            out += std::to_string(a.i);
            break;
        }
    }
    out += ')';
    return out;
}

std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const Call &c : state.calls)
        out.push_back(Format(c));
    return out;
}

std::vector<std::string> Lines(const char *name) {
    std::vector<std::string> out;
    for (const Call &c : state.calls)
        if (std::strcmp(c.name, name) == 0)
            out.push_back(Format(c));
    return out;
}

// A null value removes the entry, and glGetString then answers null for that name.
void SetString(GLenum name, const char *value) {
    if (value)
        state.strings[name] = value;
    else
        state.strings.erase(name);
}

// Replaces the whole list for pname. An empty list makes the query leave the caller's array
// untouched.
void SetIntegers(GLenum pname, std::initializer_list<GLint> values) { state.integers[pname] = values; }
void SetFloats(GLenum pname, std::initializer_list<GLfloat> values) { state.floats[pname] = values; }
void QueueError(GLenum error) { state.errors.push_back(error); }
void SetNextName(GLuint name) { state.nextName = name; }

void SetReadPixelsColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    state.fill[0] = r;
    state.fill[1] = g;
    state.fill[2] = b;
    state.fill[3] = a;
}

}  // namespace recgl
