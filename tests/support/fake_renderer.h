// Recording stand-ins of the renderer entry points the client and the
// module tables call and of the buffer swap, for client tests without a
// window. Nothing is kept
// unless `record` is set; draw_calls counts Draw_ScaledPic calls always.
#pragma once

#include <string>
#include <vector>

#include "ref_gl/ref_gl.h"

namespace rfake {

struct Pic {
    int x, y, w, h;
    float s1, t1, s2, t2;
    float colour[4];
    const Shader *shader;
};

extern bool record;
extern long draw_calls;
// Every call but Draw_ScaledPic as text: "R_BeginFrame -0.2",
// "GLimp_EndFrame", "R_RegisterPic gfx/ui/white", "R_RenderScene 45" (the
// yaw), "R_BrightenScreen", "R_Flush", "R_BeginRegistration", ...; a
// Draw_ScaledPic call is "pic <shader name>".
std::vector<std::string> &Calls();
std::vector<Pic> &Pics();
void Clear();
// The handle R_RegisterPic gives for a name; the name of a handle ("" for null).
Shader *ShaderFor(const char *name);
std::string ShaderName(const Shader *shader);

}  // namespace rfake
