// A real GL context with no display, for drawing tests: a hidden SDL window
// with a compatibility-profile context under SDL_VIDEODRIVER=offscreen
// (set when unset; Mesa's llvmpipe draws), the system driver bound through
// GL_LoadDriver("libGL.so.1"), so every zvgl pointer reaches it.
#pragma once

#include <GL/gl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "unix/zvgl.h"

namespace glheadless {

struct Context {
    SDL_Window *window = nullptr;
    GLContextHandle context = nullptr;
    int width = 0;
    int height = 0;
};

// Starts SDL's video, binds the driver, opens the window and makes its
// context current. On failure everything is undone and *error says why.
bool Open(Context *gl, int width, int height, std::string *error);
// Deletes the context, closes the window, unbinds the driver, stops video.
// The libraries the context loaded stay loaded for the process.
void Close(Context *gl);
// For tests that open the engine's own window and context: every library
// loaded now stays loaded, so the GL stack's lasting allocations are not
// reported as leaks of unloaded code.
void KeepLoaded();

// The pixels of a rectangle in GL's order (bottom row first), tightly
// packed: read with a pack alignment of 1, so any width works. format is
// GL_RGBA or GL_RGB (unsigned bytes).
std::vector<std::uint8_t> ReadPixels(int x, int y, int width, int height, GLenum format = GL_RGBA);

}  // namespace glheadless
