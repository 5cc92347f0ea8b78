// What the back end calls of OpenGL and of the texture-state caches, under
// their own names, until the driver binding's and the image code's headers
// are there: the bound GL pointers, the extension pointers of the start-up,
// the texture-unit names, and the bind, unit and environment caches.
#pragma once

#include <GL/gl.h>

extern void (*zvglAlphaFunc)(GLenum func, GLclampf ref);
extern void (*zvglArrayElement)(GLint i);
extern void (*zvglBegin)(GLenum mode);
extern void (*zvglBlendFunc)(GLenum sfactor, GLenum dfactor);
extern void (*zvglColor4f)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
extern void (*zvglColor4ubv)(const GLubyte *v);
extern void (*zvglColorPointer)(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
extern void (*zvglCullFace)(GLenum mode);
extern void (*zvglDepthFunc)(GLenum func);
extern void (*zvglDepthMask)(GLboolean flag);
extern void (*zvglDisable)(GLenum cap);
extern void (*zvglDisableClientState)(GLenum array);
extern void (*zvglDrawElements)(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices);
extern void (*zvglEnable)(GLenum cap);
extern void (*zvglEnableClientState)(GLenum array);
extern void (*zvglEnd)();
extern void (*zvglPolygonMode)(GLenum face, GLenum mode);
extern void (*zvglTexCoordPointer)(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);
extern void (*zvglTexEnvi)(GLenum target, GLenum pname, GLint param);
extern void (*zvglVertex3fv)(const GLfloat *v);
extern void (*zvglVertexPointer)(GLint size, GLenum type, GLsizei stride, const GLvoid *pointer);

// Compiled vertex arrays, bound by the start-up when the driver has them.
extern void (*zvglLockArraysEXT)(GLint first, GLsizei count);
extern void (*zvglUnlockArraysEXT)();
// The names of texture units 0 and 1 for the multitexture extension bound.
extern GLenum texture0Enum;
extern GLenum texture1Enum;

// Texture state goes through these caches only.
void GL_SelectTextureUnit(GLenum unit);
void GL_SetTexEnvMode(GLenum mode);
void GL_BindTexture(int texnum);
void GL_BindOnUnit(GLenum unit, int texnum);
void GL_EnableSecondUnit(int enable);
