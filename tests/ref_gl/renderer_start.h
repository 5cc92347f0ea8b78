// The renderer as the shader and back-end tests start it, on the parts that
// exist: the renderer's cvars, the recording GL, the real image registry
// with its built-in images.
#pragma once

#include <initializer_list>
#include <string>

#include "game/zv_types.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"

namespace rtest {

// The cvars the landed renderer code reads, at their start-up defaults: the
// image code's with the start-up's flags, the shader code's and the back
// end's with none, so tests set them at once.
void RegisterCvars();

// After the engine has started: RegisterCvars, the recording GL
// installed with no extensions, a fresh image registry with the built-in
// images, registration sequence 1, the fakes' records empty and the back
// end's tables and batch ready.
void Start();

// The extensions the shader finishing and the back end look at:
// multitexture binds zvglMultiTexCoord2f.
void SetCapabilities(bool multitexture, bool combine, bool combine4, bool add);

// Once the file system is up: a 2 x 2 opaque TGA of one colour as
// <name>.tga in the game folder, found by the image registry from then on.
void WriteImage(const std::string &name, byte r, byte g, byte b);
void WriteImages(std::initializer_list<std::string> names);

// The registry's image of this name (as it was asked for) and flags, or null.
Image *FindImage(const std::string &name, int flags);

// On the recording GL: both units' caches hold a texture and a mode that no
// draw sets, unit 0 current, so the first setting of each shows in the log.
void ForgetTextureCaches();

}  // namespace rtest
