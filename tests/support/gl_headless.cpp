#include "tests/support/gl_headless.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's tracking of dynamic TLS guesses where a block starts from
// its address and the bytes before it; a small block of the driver stack's
// that lands 16 bytes into a page of the heap is misread as a glibc header,
// and the leak check then crashes reading the bounds it made up. Untracked,
// those blocks are heap blocks the check follows like any other.
extern "C" __attribute__((visibility("default"))) const char *__asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

namespace glheadless {
namespace {

std::vector<std::string> LoadedObjects() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string> *>(data)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// The system's GL stack (Mesa, LLVM, EGL) keeps allocations in its own
// globals for the life of the process. Unloaded when the context goes,
// those would show as leaks of code that is not ours, past any name a
// suppression could match: what opening the context loaded stays loaded.
void KeepLoaded(const std::vector<std::string> &before) {
    for (const std::string &name : LoadedObjects())
        if (std::find(before.begin(), before.end(), name) == before.end())
            dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

void KeepLoaded() {
    KeepLoaded({});
}

bool Open(Context *gl, int width, int height, std::string *error) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    *gl = Context{};
    const std::vector<std::string> before = LoadedObjects();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        *error = std::string("SDL video: ") + SDL_GetError();
        return false;
    }
    if (!GL_LoadDriver("libGL.so.1")) {
        *error = "GL_LoadDriver(\"libGL.so.1\") failed";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    gl->window = SDL_CreateWindow("Corvan", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (gl->window)
        gl->context = zvwglCreateContext(gl->window);
    KeepLoaded(before);
    if (!gl->context || !zvwglMakeCurrent(gl->window, gl->context)) {
        *error = std::string("window or context: ") + SDL_GetError();
        Close(gl);
        return false;
    }
    gl->width = width;
    gl->height = height;
    return true;
}

void Close(Context *gl) {
    if (gl->context && zvwglMakeCurrent) {
        zvwglMakeCurrent(nullptr, nullptr);
        zvwglDeleteContext(gl->context);
    }
    if (gl->window)
        SDL_DestroyWindow(gl->window);
    *gl = Context{};
    GL_UnloadDriver();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::vector<std::uint8_t> ReadPixels(int x, int y, int width, int height, GLenum format) {
    const int channels = format == GL_RGB ? 3 : 4;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                     static_cast<std::size_t>(channels));
    if (pixels.empty())
        return pixels;
    GLint previous = 4;
    zvglGetIntegerv(GL_PACK_ALIGNMENT, &previous);
    zvglPixelStorei(GL_PACK_ALIGNMENT, 1);
    zvglReadPixels(x, y, width, height, channels == 3 ? GL_RGB : GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    zvglPixelStorei(GL_PACK_ALIGNMENT, previous);
    return pixels;
}

}  // namespace glheadless
