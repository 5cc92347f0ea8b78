/*
 * Turns the raw calls kept by the recording GL into text that tests can compare. Install binds the
 * multitexture pointers to the recorder and leaves an empty log; after the code under test has
 * drawn, Calls walks that log and Line formats each entry from its argument kinds, with Name, Mode
 * and Float giving the words. No lines are stored here: the log belongs to recgl, so Calls and
 * From build new vectors on each call and Clear empties the shared log.
 */
#include "tests/ref_gl/gl_lines.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>
#include <cstring>

#include "tests/ref_gl/renderer_start.h"
#include "tests/support/recording_gl.h"
#include "unix/zvgl.h"

namespace glrec {
namespace {

// Looks an enumerant up by value in a linear table. The source and operand names are listed
// without their ARB or NV suffix, so expected lines must leave it out too.
std::string Name(GLenum e) {
    static const struct {
        GLenum value;
        const char *name;
    } names[] = {
        {GL_BLEND, "GL_BLEND"}, {GL_ALPHA_TEST, "GL_ALPHA_TEST"}, {GL_CULL_FACE, "GL_CULL_FACE"},
        {GL_TEXTURE_2D, "GL_TEXTURE_2D"}, {GL_DEPTH_TEST, "GL_DEPTH_TEST"},
        {GL_POLYGON_OFFSET_FILL, "GL_POLYGON_OFFSET_FILL"}, {GL_TEXTURE_COORD_ARRAY, "GL_TEXTURE_COORD_ARRAY"},
        {GL_COLOR_ARRAY, "GL_COLOR_ARRAY"}, {GL_VERTEX_ARRAY, "GL_VERTEX_ARRAY"}, {GL_FRONT, "GL_FRONT"}, {GL_BACK, "GL_BACK"}, {GL_FRONT_AND_BACK, "GL_FRONT_AND_BACK"},
        {GL_LEQUAL, "GL_LEQUAL"}, {GL_EQUAL, "GL_EQUAL"}, {GL_GEQUAL, "GL_GEQUAL"}, {GL_LESS, "GL_LESS"},
        {GL_GREATER, "GL_GREATER"}, {GL_ONE, "GL_ONE"}, {GL_SRC_COLOR, "GL_SRC_COLOR"},
        {GL_ONE_MINUS_SRC_COLOR, "GL_ONE_MINUS_SRC_COLOR"}, {GL_SRC_ALPHA, "GL_SRC_ALPHA"},
        {GL_ONE_MINUS_SRC_ALPHA, "GL_ONE_MINUS_SRC_ALPHA"}, {GL_DST_ALPHA, "GL_DST_ALPHA"},
        {GL_ONE_MINUS_DST_ALPHA, "GL_ONE_MINUS_DST_ALPHA"}, {GL_DST_COLOR, "GL_DST_COLOR"},
        {GL_ONE_MINUS_DST_COLOR, "GL_ONE_MINUS_DST_COLOR"}, {GL_FLOAT, "GL_FLOAT"},
        {GL_UNSIGNED_BYTE, "GL_UNSIGNED_BYTE"}, {GL_UNSIGNED_INT, "GL_UNSIGNED_INT"}, {GL_LINE, "GL_LINE"},
        {GL_FILL, "GL_FILL"}, {GL_MODULATE, "GL_MODULATE"}, {GL_REPLACE, "GL_REPLACE"}, {GL_ADD, "GL_ADD"},
        {GL_DECAL, "GL_DECAL"}, {GL_TEXTURE_ENV, "GL_TEXTURE_ENV"}, {GL_COMBINE_ARB, "GL_COMBINE_ARB"},
        {GL_COMBINE4_NV, "GL_COMBINE4_NV"}, {GL_COMBINE_RGB_ARB, "GL_COMBINE_RGB_ARB"},
        {GL_COMBINE_ALPHA_ARB, "GL_COMBINE_ALPHA_ARB"}, {GL_INTERPOLATE_ARB, "GL_INTERPOLATE_ARB"},
        {GL_TEXTURE, "GL_TEXTURE"}, {GL_PREVIOUS_ARB, "GL_PREVIOUS_ARB"},
        {GL_SOURCE0_RGB_ARB, "GL_SOURCE0_RGB"}, {GL_SOURCE1_RGB_ARB, "GL_SOURCE1_RGB"},
        {GL_SOURCE2_RGB_ARB, "GL_SOURCE2_RGB"}, {GL_SOURCE3_RGB_NV, "GL_SOURCE3_RGB"},
        {GL_SOURCE0_ALPHA_ARB, "GL_SOURCE0_ALPHA"}, {GL_SOURCE1_ALPHA_ARB, "GL_SOURCE1_ALPHA"},
        {GL_SOURCE2_ALPHA_ARB, "GL_SOURCE2_ALPHA"}, {GL_SOURCE3_ALPHA_NV, "GL_SOURCE3_ALPHA"},
        {GL_OPERAND0_RGB_ARB, "GL_OPERAND0_RGB"}, {GL_OPERAND1_RGB_ARB, "GL_OPERAND1_RGB"},
        {GL_OPERAND2_RGB_ARB, "GL_OPERAND2_RGB"}, {GL_OPERAND3_RGB_NV, "GL_OPERAND3_RGB"},
        {GL_OPERAND0_ALPHA_ARB, "GL_OPERAND0_ALPHA"}, {GL_OPERAND1_ALPHA_ARB, "GL_OPERAND1_ALPHA"},
        {GL_OPERAND2_ALPHA_ARB, "GL_OPERAND2_ALPHA"}, {GL_OPERAND3_ALPHA_NV, "GL_OPERAND3_ALPHA"},
    };
    // 0 is GL_ZERO wherever the back end passes it.
    if (e == 0)
        return "GL_ZERO";
    for (const auto &n : names)
        if (n.value == e)
            return n.name;
    // An enumerant missing from the table still gives a stable line, its value in hex. Ten
    // characters and the terminator are the longest result for 32 bits, so 16 bytes are enough.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", e);
    return hex;
}

// Primitive types, whose values the enumerants above reuse.
std::string Mode(GLenum m) {
    // This has to be asked before Name: GL_POINTS is 0 and GL_LINES is 1, which Name would print
    // as GL_ZERO and GL_ONE.
    switch (m) {
    case GL_POINTS:
        return "GL_POINTS";
    case GL_LINES:
        return "GL_LINES";
    case GL_TRIANGLES:
        return "GL_TRIANGLES";
    case GL_TRIANGLE_STRIP:
        return "GL_TRIANGLE_STRIP";
    default:
        return Name(m);
    }
}

std::string Float(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string Line(const recgl::Call &c) {
    const std::string name = c.name;
    // The unit is the distance from the first texture enumerant: GL_TEXTURE1_ARB gives "unit 1".
    if (name == "glActiveTextureARB" || name == "glSelectTextureSGIS")
        return "unit " + std::to_string(c.args[0].i - GL_TEXTURE0_ARB);
    // The mode travels as a float here and is cast back to be named. Other glTexEnvf parameters
    // fall through to the general form.
    if (name == "glTexEnvf" && c.args[1].i == GL_TEXTURE_ENV_MODE)
        return "env " + Name(static_cast<GLenum>(c.args[2].f));
    if (name == "glBindTexture")
        return "bind " + std::to_string(c.args[1].i);
    std::string line = name + "(";
    bool first = true;
    auto add = [&](const std::string &text) {
        line += (first ? "" : ", ") + text;
        first = false;
    };
    for (int i = 0; i < c.argc; i++) {
        const recgl::Arg &a = c.args[i];
        switch (a.kind) {
        case 'e':
            // Only the first argument of these two calls is a primitive type; the index type of
            // glDrawElements still goes through Name.
            add(i == 0 && (name == "glBegin" || name == "glDrawElements") ? Mode(static_cast<GLenum>(a.i))
                                                                          : Name(static_cast<GLenum>(a.i)));
            break;
        case 'b':
            add(a.i ? "GL_TRUE" : "GL_FALSE");
            break;
        case 'f':
        case 'd':
            add(Float(a.f));
            break;
        // With a valueCount of 0 the loop adds neither text nor comma, which is how a plain
        // pointer disappears from the line.
        case 'p':
            for (int k = 0; k < c.valueCount; k++)
                add(Float(c.values[k]));
            break;
        default:
            // The value of glTexEnvi is declared as an integer but holds an enumerant, so without
            // this case GL_MODULATE would read as 8448.
            add(name == "glTexEnvi" && i == 2 ? Name(static_cast<GLenum>(a.i)) : std::to_string(a.i));
            break;
        }
    }
    return line + ")";
}

template <typename F>
void Bind(F *pointer, const char *name) {
    *pointer = reinterpret_cast<F>(zvwglGetProcAddress(name));
}

}  // namespace

// The order matters: the recording GL is installed before its entries are looked up, and the log
// is cleared last so that the calls made while resetting the caches do not show.
void Install(bool compiledArrays, std::size_t capacity) {
    recgl::Install(capacity);
    Bind(&zvglActiveTextureARB, "glActiveTextureARB");
    Bind(&zvglClientActiveTextureARB, "glClientActiveTextureARB");
    if (compiledArrays) {
        Bind(&zvglLockArraysEXT, "glLockArraysEXT");
        Bind(&zvglUnlockArraysEXT, "glUnlockArraysEXT");
    } else {
        // Nulled explicitly, so that entries bound by an earlier Install(true) do not stay in
        // place.
        zvglLockArraysEXT = nullptr;
        zvglUnlockArraysEXT = nullptr;
    }
    rtest::ForgetTextureCaches();
    recgl::Clear();
}

// Client texture unit switches are filtered out, so a test cannot see them here. The result is a
// snapshot: calls made later need a new Calls().
std::vector<std::string> Calls() {
    std::vector<std::string> lines;
    for (const recgl::Call &c : recgl::Calls())
        if (std::strcmp(c.name, "glClientActiveTextureARB") != 0)
            lines.push_back(Line(c));
    return lines;
}

void Clear() { recgl::Clear(); }

// rfind with position 0 matches only at the start of a line. With "glEnd()", "unit 1", "bind 5" in
// the log, From("unit 1") returns the last two; no match gives an empty vector.
std::vector<std::string> From(const std::string &from) {
    const std::vector<std::string> all = Calls();
    for (std::size_t i = 0; i < all.size(); i++)
        if (all[i].rfind(from, 0) == 0)
            return {all.begin() + static_cast<long>(i), all.end()};
    return {};
}

}  // namespace glrec
