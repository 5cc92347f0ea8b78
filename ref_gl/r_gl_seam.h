// What the back end calls of the renderer's start-up and of the texture
// caches, under their own names, until their headers are there: the names
// of the texture units and the bind, unit and environment caches. GL itself
// goes through the engine's bound pointers.
#pragma once

#include <GL/gl.h>

#include "unix/zvgl.h"

// The names of texture units 0 and 1 for the multitexture extension bound.
extern GLenum texture0Enum;
extern GLenum texture1Enum;

// Texture state goes through these caches only.
void GL_SelectTextureUnit(GLenum unit);
void GL_SetTexEnvMode(GLenum mode);
void GL_BindTexture(int texnum);
void GL_BindOnUnit(GLenum unit, int texnum);
void GL_EnableSecondUnit(int enable);
