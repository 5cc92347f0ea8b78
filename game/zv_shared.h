// Text helpers compiled into both the engine and the game module: bounded
// copying and formatting, paths, byte order, the tokenizer and info strings.
#pragma once

#include "game/zv_types.h"

// Each deliverable supplies these two: the engine routes them to Com_Printf
// and Sys_Error, the game module to its import table.
void Zv_SharedPrint(const char *fmt, ...) ZV_PRINTF(1, 2);
[[noreturn]] void Zv_SharedError(const char *fmt, ...) ZV_PRINTF(1, 2);

// Case-insensitive comparison (ASCII only, so the C locale never matters):
// 0 when equal, like strcmp.
int Zv_stricmp(const char *a, const char *b);
int Zv_strnicmp(const char *a, const char *b, std::size_t n);

// Float to int truncated toward zero without undefined behaviour: NaN gives
// 0 and values outside the int range saturate.
int Zv_TruncToInt(double v);

// The leading decimal integer of a text as atoi reads it (blanks, a sign,
// digits), saturated at the int range and independent of the C locale; 0
// when there is none.
int Zv_ParseInt(const char *s);

// Bounded text
void Zv_strncpyz(char *dest, const char *src, std::size_t destsize);
int Com_sprintf(char *dest, std::size_t size, const char *fmt, ...) ZV_PRINTF(3, 4);
const char *Com_FormatTemp(const char *fmt, ...) ZV_PRINTF(1, 2);
const char *VectorToString(const vec3_t v);
float *TempVector(float x, float y, float z);

// Paths ('/' is the only separator); every writer takes its destination size.
const char *COM_SkipPath(const char *path);
void COM_StripExtension(const char *in, char *out, std::size_t outsize);
const char *COM_FileExtension(const char *name);
void COM_FileBase(const char *path, char *out, std::size_t outsize);
void COM_FilePath(const char *path, char *out, std::size_t outsize);
void COM_DefaultExtension(char *path, std::size_t pathsize, const char *extension);

// Byte order
short ShortSwap(short l);
int LongSwap(int l);
float FloatSwap(float f);
void Swap_Init();

void COM_TouchMemory(const void *block, std::size_t size);
unsigned Com_HashKey(const char *name, unsigned size);

// Tokenizer: the token stays valid until the next call.
const char *COM_Parse(const char **data_p, bool allowLineBreaks);

// Info strings
const char *Info_ValueForKey(const char *s, const char *key);
void Info_RemoveKey(char *s, const char *key);
bool Info_Validate(const char *s);
void Info_SetValueForKey(char *s, const char *key, const char *value);
void Info_Print(const char *s);   // engine only
