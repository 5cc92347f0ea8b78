/*
 * Defines the GL function pointers and the texture unit functions itself, and makes each of them
 * append text to one shared list instead of drawing. Install must run first: it fills the
 * pointers, resets the texture state and empties the list. From then on a call through a pointer
 * adds a line each time, while the unit, bind and env functions first compare with the remembered
 * state and add a line only on a change. Tests read the list through Calls or From.
 */
#include "tests/ref_gl/gl_recorder.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdio>

#include "ref_gl/r_gl_seam.h"

// These pointers have static storage and are null until Install fills them, so nothing may call
// through them earlier.
void (*zvglAlphaFunc)(GLenum, GLclampf);
void (*zvglArrayElement)(GLint);
void (*zvglBegin)(GLenum);
void (*zvglBlendFunc)(GLenum, GLenum);
void (*zvglColor4f)(GLfloat, GLfloat, GLfloat, GLfloat);
void (*zvglColor4ubv)(const GLubyte *);
void (*zvglColorPointer)(GLint, GLenum, GLsizei, const GLvoid *);
void (*zvglCullFace)(GLenum);
void (*zvglDepthFunc)(GLenum);
void (*zvglDepthMask)(GLboolean);
void (*zvglDisable)(GLenum);
void (*zvglDisableClientState)(GLenum);
void (*zvglDrawElements)(GLenum, GLsizei, GLenum, const GLvoid *);
void (*zvglEnable)(GLenum);
void (*zvglEnableClientState)(GLenum);
void (*zvglEnd)();
void (*zvglPolygonMode)(GLenum, GLenum);
void (*zvglTexCoordPointer)(GLint, GLenum, GLsizei, const GLvoid *);
void (*zvglTexEnvi)(GLenum, GLenum, GLint);
void (*zvglVertex3fv)(const GLfloat *);
void (*zvglVertexPointer)(GLint, GLenum, GLsizei, const GLvoid *);
// These two can remain null after Install, when compiled arrays are not asked for, so a caller has
// to test them before use.
void (*zvglLockArraysEXT)(GLint, GLsizei);
void (*zvglUnlockArraysEXT)();
// Unit indices are computed as the distance from texture0Enum, so the two values must stay
// consecutive.
GLenum texture0Enum = GL_TEXTURE0_ARB;
GLenum texture1Enum = GL_TEXTURE1_ARB;

namespace glrec {
namespace {

// Searches the table by value and returns the text beside it. Source and operand entries omit the
// ARB or NV suffix, and a value not listed comes back in hex.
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
    // Eight hex digits, the prefix and the terminator take 11 bytes at most.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", e);
    return hex;
}

// Primitive types, whose values the enumerants above reuse.
std::string Mode(GLenum m) {
    // Primitive types need their own switch because their small values collide with others:
    // GL_LINES is 1, the same as GL_ONE. A type not listed here, such as GL_QUADS, goes on to Name
    // and comes out as "0x7".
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

// The recorders and the cached functions below all write through here, so the list keeps the order
// in which the calls were made.
void Add(const std::string &line) { Calls().push_back(line); }

// Six significant digits without trailing zeros: 0.5 reads "0.5" and 1.0 reads "1".
std::string Float(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The texture caches of the image code, as it keeps them.
int current_unit;
// The last texture set on each unit, indexed by current_unit, so only units 0 and 1 have a place.
// -1 means nothing set yet.
int bound[2];
// The last environment mode of each unit, kept in the same way as bound.
int env[2];

}  // namespace

// The list is made on first use and returned by reference: a caller that keeps the reference sees
// later lines appear, and one that needs a snapshot must copy it.
std::vector<std::string> &Calls() {
    static std::vector<std::string> calls;
    return calls;
}

// Empties the lines but leaves the texture caches alone. Binding a texture that was already bound
// before Clear therefore still writes nothing; Install resets both.
void Clear() { Calls().clear(); }

// Copies the tail of the list, so later calls do not change the result. A line matches only when
// it begins with the text, and without a match the result is empty.
std::vector<std::string> From(const std::string &from) {
    const auto &all = Calls();
    for (std::size_t i = 0; i < all.size(); i++)
        if (all[i].rfind(from, 0) == 0)
            return {all.begin() + static_cast<long>(i), all.end()};
    return {};
}

// The lambdas capture nothing, which is what lets them convert to plain function pointers; what
// they record goes to the shared list.
void Install(bool compiledArrays) {
    zvglAlphaFunc = [](GLenum f, GLclampf r) { Add("glAlphaFunc(" + Name(f) + ", " + Float(r) + ")"); };
    zvglArrayElement = [](GLint i) { Add("glArrayElement(" + std::to_string(i) + ")"); };
    zvglBegin = [](GLenum m) { Add("glBegin(" + Mode(m) + ")"); };
    zvglBlendFunc = [](GLenum s, GLenum d) { Add("glBlendFunc(" + Name(s) + ", " + Name(d) + ")"); };
    zvglColor4f = [](GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
        Add("glColor4f(" + Float(r) + ", " + Float(g) + ", " + Float(b) + ", " + Float(a) + ")");
    };
    // Reads four bytes during the call. to_string takes them as integers, so a byte of 255 prints
    // as "255" and not as a character.
    zvglColor4ubv = [](const GLubyte *v) {
        Add("glColor4ubv(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
            std::to_string(v[3]) + ")");
    };
    // The address is dropped because it can differ between runs; size, type and stride remain, as
    // in "glColorPointer(4, GL_UNSIGNED_BYTE, 0)".
    zvglColorPointer = [](GLint n, GLenum t, GLsizei s, const GLvoid *) {
        Add("glColorPointer(" + std::to_string(n) + ", " + Name(t) + ", " + std::to_string(s) + ")");
    };
    zvglCullFace = [](GLenum m) { Add("glCullFace(" + Name(m) + ")"); };
    zvglDepthFunc = [](GLenum f) { Add("glDepthFunc(" + Name(f) + ")"); };
    zvglDepthMask = [](GLboolean f) { Add(std::string("glDepthMask(") + (f ? "GL_TRUE" : "GL_FALSE") + ")"); };
    zvglDisable = [](GLenum c) { Add("glDisable(" + Name(c) + ")"); };
    zvglDisableClientState = [](GLenum a) { Add("glDisableClientState(" + Name(a) + ")"); };
    zvglDrawElements = [](GLenum m, GLsizei n, GLenum t, const GLvoid *) {
        Add("glDrawElements(" + Mode(m) + ", " + std::to_string(n) + ", " + Name(t) + ")");
    };
    zvglEnable = [](GLenum c) { Add("glEnable(" + Name(c) + ")"); };
    zvglEnableClientState = [](GLenum a) { Add("glEnableClientState(" + Name(a) + ")"); };
    zvglEnd = [] { Add("glEnd()"); };
    zvglPolygonMode = [](GLenum f, GLenum m) { Add("glPolygonMode(" + Name(f) + ", " + Name(m) + ")"); };
    zvglTexCoordPointer = [](GLint n, GLenum t, GLsizei s, const GLvoid *) {
        Add("glTexCoordPointer(" + std::to_string(n) + ", " + Name(t) + ", " + std::to_string(s) + ")");
    };
    // The value arrives as a GLint but is printed as an enumerant, so this recorder suits
    // parameters whose values are enumerants.
    zvglTexEnvi = [](GLenum t, GLenum p, GLint v) {
        Add("glTexEnvi(" + Name(t) + ", " + Name(p) + ", " + Name(static_cast<GLenum>(v)) + ")");
    };
    // The three floats are turned into text at once, so the caller may reuse its array afterwards.
    zvglVertex3fv = [](const GLfloat *v) {
        Add("glVertex3fv(" + Float(v[0]) + ", " + Float(v[1]) + ", " + Float(v[2]) + ")");
    };
    zvglVertexPointer = [](GLint n, GLenum t, GLsizei s, const GLvoid *) {
        Add("glVertexPointer(" + std::to_string(n) + ", " + Name(t) + ", " + std::to_string(s) + ")");
    };
    if (compiledArrays) {
        zvglLockArraysEXT = [](GLint f, GLsizei n) {
            Add("glLockArraysEXT(" + std::to_string(f) + ", " + std::to_string(n) + ")");
        };
        zvglUnlockArraysEXT = [] { Add("glUnlockArraysEXT()"); };
    } else {
        // Set back to null so that the recorders of an earlier Install(true) do not carry over
        // into this test.
        zvglLockArraysEXT = nullptr;
        zvglUnlockArraysEXT = nullptr;
    }
    // Unit 0 counts as current already, so selecting it first writes no line. The -1 entries match
    // no texture number or mode in use, so the first bind and the first mode on each unit are
    // recorded.
    current_unit = 0;
    bound[0] = bound[1] = -1;
    env[0] = env[1] = -1;
    Clear();
}

}  // namespace glrec

// Turns the enumerant into an index: texture1Enum gives 1 and writes "unit 1", and a second call
// with the same unit writes nothing.
void GL_SelectTextureUnit(GLenum unit) {
    const int index = static_cast<int>(unit - texture0Enum);
    if (index == glrec::current_unit)
        return;
    glrec::current_unit = index;
    glrec::Add("unit " + std::to_string(index));
}

// Compares with the mode of the current unit only, so the same mode set on the other unit is still
// recorded there.
void GL_SetTexEnvMode(GLenum mode) {
    if (glrec::env[glrec::current_unit] == static_cast<int>(mode))
        return;
    glrec::env[glrec::current_unit] = static_cast<int>(mode);
    glrec::Add("env " + glrec::Name(mode));
}

// Acts on whichever unit is current, so the unit has to be selected beforehand.
void GL_BindTexture(int texnum) {
    if (glrec::bound[glrec::current_unit] == texnum)
        return;
    glrec::bound[glrec::current_unit] = texnum;
    glrec::Add("bind " + std::to_string(texnum));
}

// Selection comes first because the bind goes to the current unit. Straight after Install, unit 1
// with texture 1281 writes "unit 1" and "bind 1281"; repeating the call writes nothing.
void GL_BindOnUnit(GLenum unit, int texnum) {
    GL_SelectTextureUnit(unit);
    GL_BindTexture(texnum);
}

// Leaves unit 0 current and both units on GL_MODULATE. Straight after Install, enabling writes
// "unit 1", "glEnable(GL_TEXTURE_2D)", "env GL_MODULATE", "unit 0", "env GL_MODULATE".
void GL_EnableSecondUnit(int enable) {
    GL_SelectTextureUnit(texture1Enum);
    // The enable state is not cached, so this line is recorded even when the unit is already in
    // that state.
    if (enable)
        zvglEnable(GL_TEXTURE_2D);
    else
        zvglDisable(GL_TEXTURE_2D);
    GL_SetTexEnvMode(GL_MODULATE);
    GL_SelectTextureUnit(texture0Enum);
    GL_SetTexEnvMode(GL_MODULATE);
}
