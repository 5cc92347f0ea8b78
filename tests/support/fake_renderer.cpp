/*
 * Renderer entry points that draw nothing: while record is set, calls are noted as text, and a
 * scaled-pic draw also leaves its full arguments in Pics(). Shader handles come from one name
 * table that ShaderFor fills and ShaderName reads back, so a recorded draw carries the name its
 * shader was registered under. Registration hands out handles whether or not recording is on.
 */
#include "tests/support/fake_renderer.h"

#include <cstdio>

#include "unix/vid.h"

namespace rfake {

bool record;
long draw_calls;

namespace {

constexpr int MAX_SHADERS = 64;
// A handle is the address of byte i here, where i is the name's index in ShaderNames(). It serves
// as an identity only; there is no Shader object behind it to read.
char shader_storage[MAX_SHADERS];
std::vector<std::string> &ShaderNames() {
    static std::vector<std::string> names;
    return names;
}

void Note(const std::string &call) {
    if (record)
        Calls().push_back(call);
}

// %g drops float noise: -0.2f widened to double still prints as "-0.2", so tests can match short
// text.
std::string Number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

}  // namespace

std::vector<std::string> &Calls() {
    static std::vector<std::string> calls;
    return calls;
}

std::vector<Pic> &Pics() {
    static std::vector<Pic> pics;
    return pics;
}

// Leaves the shader names, draw_calls and record alone, so handles obtained earlier keep their
// names.
void Clear() {
    Calls().clear();
    Pics().clear();
}

Shader *ShaderFor(const char *name) {
    auto &names = ShaderNames();
    for (std::size_t i = 0; i < names.size(); i++) {
        if (names[i] == name)
            return reinterpret_cast<Shader *>(shader_storage + i);
    }
    // With 64 distinct names taken, a new name gets null; known names are still found above.
    if (names.size() == MAX_SHADERS)
        return nullptr;
    names.emplace_back(name);
    return reinterpret_cast<Shader *>(shader_storage + names.size() - 1);
}

std::string ShaderName(const Shader *shader) {
    const char *p = reinterpret_cast<const char *>(shader);
    if (!shader || p < shader_storage || p >= shader_storage + ShaderNames().size())
        return "";
    return ShaderNames()[static_cast<std::size_t>(p - shader_storage)];
}

}  // namespace rfake

using namespace rfake;

void R_BeginFrame(float cameraSeparation) { Note("R_BeginFrame " + Number(cameraSeparation)); }
void R_Flush() { Note("R_Flush"); }
void R_BrightenScreen() { Note("R_BrightenScreen"); }
void R_BeginRegistration() { Note("R_BeginRegistration"); }
void R_EndRegistration() { Note("R_EndRegistration"); }
void R_RenderScene(const RefDef *refdef) { Note("R_RenderScene " + Number(refdef->viewAngles[1])); }
void GLimp_EndFrame() { Note("GLimp_EndFrame"); }

Shader *R_RegisterPic(const char *name) {
    Note(std::string("R_RegisterPic ") + name);
    return ShaderFor(name);
}

void Draw_ScaledPic(int x, int y, int w, int h, float s1, float t1, float s2, float t2, const float colour[4],
                    Shader *shader) {
    // Counted before the record check, so the total grows even when nothing is kept.
    draw_calls++;
    if (!record)
        return;
    Calls().push_back("pic " + ShaderName(shader));
    Pics().push_back({x, y, w, h, s1, t1, s2, t2, {colour[0], colour[1], colour[2], colour[3]}, shader});
}

// What else the module tables carry: registration finds nothing, a tag is
// the identity, no decal is cut.
void R_RegisterWorldModel(const char *name) { Note(std::string("R_RegisterWorldModel ") + name); }
Model *R_RegisterModel(const char *name) {
    Note(std::string("R_RegisterModel ") + name);
    return nullptr;
}
void R_ModelBounds(Model *, vec3_t, vec3_t) {}
Shader *R_RegisterSkin(const char *name) {
    Note(std::string("R_RegisterSkin ") + name);
    // Skins and pics share one table: the same name gives the same handle through either call.
    return ShaderFor(name);
}
SkinFile *R_RegisterSkinFile(const char *name) {
    Note(std::string("R_RegisterSkinFile ") + name);
    return nullptr;
}
int R_LerpTag(Orientation *out, Model *, int, int, float, const char *) {
    if (out)
        *out = Orientation{{0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    return 0;
}
int R_GetClippedFragments(const vec3_t, float, const vec3_t[3], int, vec3_t *, int, ClippedFragment *) { return 0; }
