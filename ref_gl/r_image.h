// Images and textures: the readers of PCX, TGA and JPEG files, resampling
// and mip reduction, the 8-bit palette, the image registry, uploads, and the
// texture-unit, bind and environment caches that every renderer file must
// go through (so the caches stay true).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "game/zv_types.h"
#include "unix/zvgl.h"

constexpr int MAX_GLTEXTURES = 2048;
// Texture object numbers: images 1280 + slot, lightmaps 1024 + index, the
// full-screen cinematic frame 0.
constexpr int TEXNUM_IMAGES = 1280;
constexpr int TEXNUM_LIGHTMAPS = 1024;

// Image flags
constexpr int IMAGE_CLAMP = 0x01;
constexpr int IMAGE_NOMIPMAP = 0x02;
constexpr int IMAGE_NOPICMIP = 0x04;
constexpr int IMAGE_ALPHA = 0x08;      // 8-bit values as a GL_ALPHA texture
constexpr int IMAGE_SIZEONLY = 0x10;   // record and upload size only; the caller uploads
constexpr int IMAGE_SKY = 0x20;        // reduced by r_skymip instead of r_picmip

struct Image {
    char name[MAX_QPATH];   // as requested, at most 63 characters
    std::int32_t flags;
    std::int32_t width, height;               // source pixels
    std::int32_t uploadWidth, uploadHeight;   // level 0 as uploaded
    std::int32_t registrationSequence;        // 0 only in a cleared slot
    std::int32_t texnum;                      // slot + TEXNUM_IMAGES; 0 marks a free slot
};
static_assert(sizeof(Image) == 92);

// The largest side any reader accepts: larger (and zero) sizes are refused
// before anything is allocated. Keeps every size computation inside an int.
constexpr int MAX_IMAGE_SIDE = 8192;
// Most pixels GL_Upload8 converts (512 x 256).
constexpr int MAX_UPLOAD8_PIXELS = 131072;
// r_picmip and r_skymip shifts are held to this range.
constexpr int MAX_PICMIP = 15;

// A scratch buffer of tempMemPool (zeroed), freed however its user leaves:
// a Com_Error unwinding through a load frees it too.
struct R_TempBuffer {
    byte *data = nullptr;
    R_TempBuffer() = default;
    explicit R_TempBuffer(std::size_t bytes);
    R_TempBuffer(const R_TempBuffer &) = delete;
    R_TempBuffer &operator=(const R_TempBuffer &) = delete;
    ~R_TempBuffer();
};

// 256 RGBA entries; index 255 is transparent.
extern byte paletteTable[256][4];

// ---------------------------------------------------------------------------
// File readers. Each takes a path in the file system and gives pixels from
// tempMemPool (the caller frees them with Mem_Free), or leaves *pixels null.
// Width, height and palette outputs may be null.

// 8-bit indices, one byte per pixel; the palette is 768 bytes RGB.
void R_ReadPCX(const char *path, byte **pixels, byte **palette, int *width, int *height);
// RGBA, four bytes per pixel, first row at the top.
void LoadTGA(const char *path, byte **pixels, int *width, int *height);
void R_ReadJPEG(const char *path, byte **pixels, int *width, int *height);

// The same readers over a whole file held in memory; `path` only names it
// in messages. LoadTGA's unsupported types are drop errors (Com_Error).
void R_DecodePCX(const byte *data, std::size_t size, const char *path, byte **pixels, byte **palette, int *width,
                 int *height);
void R_DecodeTGA(const byte *data, std::size_t size, const char *path, byte **pixels, int *width, int *height);
void R_DecodeJPEG(const byte *data, std::size_t size, const char *path, byte **pixels, int *width, int *height);

// The name of an image's files: one leading slash dropped, a three-letter
// extension cut, '\\' made '/'. A name of 64 characters or more is the drop
// error "Draw_LoadPic: \"%s\" is too long".
void R_ImageBaseName(const char *name, char (&base)[MAX_QPATH]);
// The pixels of an image by its name as requested: base.jpg, then base.tga,
// then base.pcx (a path that does not fit is skipped). *bits is 32 for RGBA
// or 8 for the palette indices of a PCX. False when no reader gave pixels.
bool R_LoadImagePixels(const char *name, byte **pixels, int *width, int *height, int *bits);

// paletteTable from pics/colormap.pcx, or from the fallback palette.
void R_LoadPalette();
void R_BuildPaletteTable(const byte *palette768);

// ---------------------------------------------------------------------------
// Pixel work

// RGBA to RGBA in 16.16 fixed point (bilinear between neighbours).
void R_ResampleTexture(const byte *in, int inWidth, int inHeight, byte *out, int outWidth, int outHeight);
// One row of R_ResampleTexture: outWidth pixels from inWidth with a 16.16 step.
void R_ResampleRow(const byte *in, int inWidth, byte *out, int outWidth, int step);
// In place, the next mip level: 2 x 2 averages (pairs where a side is 1).
void R_HalveImage(byte *buffer, int width, int height);
// Palette indices to RGBA through paletteTable; a transparent pixel (255)
// keeps alpha 0 and takes the colour of a neighbour that is not, so filtering
// does not bleed a foreign colour into the edges.
void R_PalettedToRGBA(const byte *indices, int width, int height, byte *rgba);
// Level 0 size of an upload: the next powers of two, reduced by the picmip
// or skymip shift (held to 0..MAX_PICMIP) and clamped to 1..maxTextureSize.
void R_ComputeUploadSize(int width, int height, int flags, int picmip, int skymip, int maxSize, int *outWidth,
                         int *outHeight);

// ---------------------------------------------------------------------------
// Registry, uploads and texture state (r_image.cpp)

extern Image r_images[MAX_GLTEXTURES];
extern int r_numImages;      // slots used so far: a high-water mark, never lowered
extern int maxTextureSize;   // the driver's GL_MAX_TEXTURE_SIZE
extern int textureFilterMin, textureFilterMag;
// The level 0 size of the last GL_Upload32 or GL_Upload8.
extern int r_uploadWidth, r_uploadHeight;

// Texture state. Every unit selection, binding and texture environment goes
// through these, so the caches stay true; a call that matches its cache
// makes no GL call. Units are given by enumerant (glState.texture0Enum, .texture1Enum).
void GL_SelectTextureUnit(GLenum unit);
void GL_SetTexEnvMode(GLenum mode);
// With r_nobind set the no-texture image is bound instead.
void GL_BindTexture(int texnum);
void GL_BindOnUnit(GLenum unit, int texnum);
// Second unit's texturing on or off, both units GL_MODULATE; unit 0 current after.
void GL_EnableSecondUnit(bool enable);
// One of the six filter names, in any case; others print "bad filter name".
void GL_SetTextureFilter(const char *name);

// Found by name (byte for byte) and flags, or loaded; stamped with the
// current registration sequence. Null for a name shorter than 5 characters
// or when no file gives pixels.
Image *R_RegisterImage(const char *name, int flags);
Image *R_LoadImageFile(const char *name, int flags);
// A new image from pixels in memory (bits 8: palette indices, else RGBA;
// IMAGE_ALPHA: 8-bit alpha), its texture left bound. Drop errors
// "MAX_GLTEXTURES", "Draw_LoadPic: \"%s\" is too long", "GL_Upload8: too large"
// leave no half-built image behind.
Image *Draw_LoadPic(const char *name, const byte *pixels, int width, int height, int flags, int bits);
// End of registration: every image not stamped with the current sequence
// (the built-in ones always are) loses its texture and its slot.
void R_FreeUntouchedImages();
void R_InitImageRegistry();
void R_ShutdownImageRegistry();
void GL_ListImages_f();   // "imagelist"
// Uploads into the bound texture.
void GL_Upload32(const byte *rgba, int width, int height, int flags);
void GL_Upload8(const byte *indices, int width, int height, int flags);

// ---------------------------------------------------------------------------
// Built-in textures, GL state and screenshots (r_misc.cpp). The built-in
// images, the glow circle, R_InitBuiltinImages, R_SetDefaultState,
// R_UpdateSwapInterval and the commands are declared in ref_gl/r_local.h,
// R_ScreenShot in ref_gl/ref_gl.h.

// Names of the built-in images, which every end of registration keeps.
constexpr const char *R_NOTEXTURE_NAME = "***r_notexture***";
constexpr const char *R_DLIGHTTEXTURE_NAME = "***r_dlighttexture***";
constexpr const char *R_PARTICLETEXTURE_NAME = "***r_particletexture***";
constexpr const char *R_WHITETEXTURE_NAME = "***r_whitetexture***";
constexpr const char *R_FOGTEXTURE_NAME = "***r_fogtexture***";

// Their pixels, as R_InitBuiltinImages uploads them (rows from y = 0).
void R_BuildNoTexture(byte *rgba8x8);
void R_BuildDlightTexture(byte *rgba64x64);
void R_BuildParticleTexture(byte *rgba16x16);
void R_BuildFogTexture(byte *alpha256x256);

// Screenshot files; R_ScreenShot reads the frame buffer into them.
// Opens a shot for writing under "<game folder>/screenshots": the given name
// (".jpg" or ".tga" added when it has no extension), else the first free
// "corvanNNN.jpg" (or ".tga"). *shot gets the file name without its folder.
// Null, after "R_ScreenShot: Couldn't create a file\n", when none can be made.
std::FILE *R_OpenScreenShotFile(const char *name, bool jpeg, char *shot, std::size_t shotSize);
// RGB rows, bottom row first, into a JPEG file (top row first); closes the
// file; false when the library or the disk failed.
bool R_WriteScreenShotJPEG(std::FILE *f, const byte *rgb, int width, int height, int quality);
// A TGA shot is 18 header bytes and the rows as read, bottom row first, each
// pixel blue, green, red.
constexpr std::size_t TGA_SHOT_HEADER = 18;
void R_TgaShotHeader(byte *header, int width, int height);
void R_SwapRedAndBlue(byte *rgb, std::size_t pixels);
