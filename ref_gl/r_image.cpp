// The image registry, uploads into GL textures, texture filters, and the
// texture-unit, bind and environment caches.

#include <cstring>
#include <initializer_list>

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "unix/zvgl.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

// Keeps a fixed table of named images and turns their pixels into GL textures, calling GL through
// small caches of the current unit, bindings and environment modes. R_RegisterImage looks a name
// up and otherwise has the file loaded; Draw_LoadPic then takes a slot, binds its texture and
// uploads, leaving the final size in r_uploadWidth and r_uploadHeight. Each image carries the
// registration sequence of its last use, and R_FreeUntouchedImages drops those with an older
// stamp. R_InitImageRegistry has to run first: it resets the caches, loads the palette and asks
// the driver for its size limit.
Image r_images[MAX_GLTEXTURES];
int r_numImages;
int maxTextureSize;
int textureFilterMin = GL_LINEAR_MIPMAP_NEAREST;
int textureFilterMag = GL_LINEAR;
int r_uploadWidth, r_uploadHeight;

Image *r_notexture;
Image *r_dlighttexture;
Image *r_particletexture;
Image *r_whitetexture;
Image *r_fogtexture;

namespace {

// Equal to no unit index or texture number used here, so the first call after a reset misses the
// cache and reaches GL.
constexpr int UNKNOWN = -1;

int r_currentUnit = UNKNOWN;
int r_boundTexture[2] = {UNKNOWN, UNKNOWN};
int r_texEnvMode[2] = {UNKNOWN, UNKNOWN};

// GL_Upload8's conversion buffer.
byte r_upload8Buffer[MAX_UPLOAD8_PIXELS * 4];

struct TextureFilterMode {
    const char *name;
    int minimize, maximize;
};

constexpr TextureFilterMode r_filterModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

bool R_HaveMultitexture() { return zvglSelectTextureSGIS || zvglActiveTextureARB; }

// While the unit is still UNKNOWN this gives 0, so the per-unit arrays are not indexed with -1.
int R_CurrentUnit() { return r_currentUnit == 1 ? 1 : 0; }

// The filters of a texture made with these flags; images without mip levels
// never get a mipmapping minification filter, which would leave them
// incomplete (drawn as if untextured).
void R_ApplyFilters(int flags) {
    // IMAGE_ALPHA images count as unmipped too, because Draw_LoadPic uploads level 0 alone for
    // them.
    const bool mipped = !(flags & (IMAGE_NOMIPMAP | IMAGE_ALPHA));
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(mipped ? textureFilterMin : textureFilterMag));
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(textureFilterMag));
}

void R_ApplyAnisotropy() {
    if (!glConfig.textureFilterAnisotropic)
        return;
    // The cvar's value is capped at what the driver reports, so any larger setting means the
    // maximum.
    float amount = gl_ext_texture_filter_anisotropic->value;
    if (amount > glConfig.maxTextureFilterAnisotropy)
        amount = glConfig.maxTextureFilterAnisotropy;
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, amount);
}

void R_ApplyClamp(bool clamp) {
    const float wrap = static_cast<float>(!clamp ? GL_REPEAT : glConfig.textureEdgeClamp ? GL_CLAMP_TO_EDGE : GL_CLAMP);
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
}

// Compression, when on, takes precedence over r_texturebits. Otherwise 16 and 32 ask for sized
// formats and any other value leaves the depth to the driver: opaque pixels at 16 give GL_RGB5,
// pixels with alpha GL_RGBA4.
int R_InternalFormat(int samples) {
    if (glConfig.textureCompression)
        return samples == 3 ? GL_COMPRESSED_RGB_ARB : GL_COMPRESSED_RGBA_ARB;
    const int bits = Zv_TruncToInt(r_texturebits->value);
    if (samples == 3)
        return bits == 16 ? GL_RGB5 : bits == 32 ? GL_RGB8 : GL_RGB;
    return bits == 16 ? GL_RGBA4 : bits == 32 ? GL_RGBA8 : GL_RGBA;
}

// Zeroing the whole slot is what frees it: texnum 0 lets Draw_LoadPic take it again, and
// registrationSequence 0 makes the loops over the table pass it by. The caches are compared with
// texnum, so that has to happen before the memset.
void R_ClearImage(Image *image) {
    const GLuint texnum = static_cast<GLuint>(image->texnum);
    if (texnum)
        zvglDeleteTextures(1, &texnum);
    // The caches must not claim a deleted texture is still bound.
    for (int &bound : r_boundTexture)
        if (bound == image->texnum)
            bound = UNKNOWN;
    std::memset(image, 0, sizeof *image);
}

}  // namespace

// ---------------------------------------------------------------------------
// Texture state

void GL_SelectTextureUnit(GLenum unit) {
    if (!R_HaveMultitexture())
        return;
    // The enumerants of the units are consecutive, so the difference is the index: texture1Enum
    // gives 1.
    const int index = static_cast<int>(unit - glState.texture0Enum);
    if (index == r_currentUnit)
        return;
    r_currentUnit = index;
    if (zvglSelectTextureSGIS) {
        zvglSelectTextureSGIS(unit);
    } else {
        zvglActiveTextureARB(unit);
        // The client-side unit moves along, so that texture coordinate arrays set afterwards
        // belong to the same unit. The SGIS path makes the single call.
        zvglClientActiveTextureARB(unit);
    }
}

void GL_SetTexEnvMode(GLenum mode) {
    // The environment mode is state of each unit, so each has its own cache entry; the reference
    // lets the new value be stored after the GL call.
    int &cached = r_texEnvMode[R_CurrentUnit()];
    if (cached == static_cast<int>(mode))
        return;
    zvglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<float>(mode));
    cached = static_cast<int>(mode);
}

void GL_BindTexture(int texnum) {
    // Both pointers are tested because a bind can come before the cvar or the no-texture image
    // exists. The replacement is made ahead of the cache check, so the cache holds what is really
    // bound.
    if (r_nobind && r_nobind->value != 0 && r_notexture)
        texnum = r_notexture->texnum;
    int &cached = r_boundTexture[R_CurrentUnit()];
    if (cached == texnum)
        return;
    zvglBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texnum));
    cached = texnum;
}

void GL_BindOnUnit(GLenum unit, int texnum) {
    GL_SelectTextureUnit(unit);
    GL_BindTexture(texnum);
}

void GL_EnableSecondUnit(bool enable) {
    if (!R_HaveMultitexture())
        return;
    // Enabling GL_TEXTURE_2D acts on the active unit, hence unit 1 is selected first and unit 0 is
    // selected again before returning.
    GL_SelectTextureUnit(glState.texture1Enum);
    if (enable)
        zvglEnable(GL_TEXTURE_2D);
    else
        zvglDisable(GL_TEXTURE_2D);
    GL_SetTexEnvMode(GL_MODULATE);
    GL_SelectTextureUnit(glState.texture0Enum);
    GL_SetTexEnvMode(GL_MODULATE);
}

void GL_SetTextureFilter(const char *name) {
    const TextureFilterMode *mode = nullptr;
    for (const TextureFilterMode &m : r_filterModes)
        if (name && !Zv_stricmp(m.name, name))
            mode = &m;
    // An unknown or null name leaves the current filters as they were.
    if (!mode) {
        Com_Printf("bad filter name\n");
        return;
    }
    textureFilterMin = mode->minimize;
    textureFilterMag = mode->maximize;
    // Filters are stored in each texture object, so the existing textures must be bound and set
    // one by one; later uploads pick up the new globals by themselves. The last image visited
    // stays bound on the current unit.
    for (int i = 0; i < r_numImages; i++) {
        Image *image = &r_images[i];
        if (!image->registrationSequence)
            continue;
        GL_BindTexture(image->texnum);
        R_ApplyFilters(image->flags);
    }
}

// ---------------------------------------------------------------------------
// Uploads

void GL_Upload32(const byte *data, int width, int height, int flags) {
    // The size is worked out before the early return, so that IMAGE_SIZEONLY and null data still
    // give the caller r_uploadWidth and r_uploadHeight.
    R_ComputeUploadSize(width, height, flags, Zv_TruncToInt(r_picmip->value), Zv_TruncToInt(r_skymip->value),
                        maxTextureSize, &r_uploadWidth, &r_uploadHeight);
    if ((flags & IMAGE_SIZEONLY) || !data || width < 1 || height < 1)
        return;

    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // One pixel with an alpha other than 255 is enough to choose a format with alpha; a fully
    // opaque picture saves that channel.
    int samples = 3;
    for (std::size_t i = 0; i < pixels; i++)
        if (data[i * 4 + 3] != 255) {
            samples = 4;
            break;
        }
    const int internal = R_InternalFormat(samples);
    R_ApplyFilters(flags);
    R_ApplyAnisotropy();
    R_ApplyClamp(flags & IMAGE_CLAMP);

    const bool mipmap = !(flags & IMAGE_NOMIPMAP);
    int w = r_uploadWidth, h = r_uploadHeight;
    // Already the right size and no mip levels: no copy at all.
    if (w == width && h == height && !mipmap) {
        zvglTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
        return;
    }
    // A writable copy is needed even when the size already fits, since R_HalveImage reduces the
    // levels in place and the caller's data are const.
    R_TempBuffer scaled(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    if (w == width && h == height)
        std::memcpy(scaled.data, data, pixels * 4);
    else
        R_ResampleTexture(data, width, height, scaled.data, w, h);

    // The parameter has to be set before level 0 is given, because the driver builds the other
    // levels when that upload arrives.
    if (mipmap && glConfig.sgisGenerateMipmap) {
        zvglTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, 1);
        zvglTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled.data);
        return;
    }
    zvglTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled.data);
    if (!mipmap)
        return;
    // Levels go down to 1 x 1, as GL needs for a complete mipmapped texture: 8 x 2 is followed by
    // 4 x 1, 2 x 1 and 1 x 1. R_HalveImage takes the size before halving, so w and h change after
    // it.
    for (int level = 1; w > 1 || h > 1; level++) {
        R_HalveImage(scaled.data, w, h);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
        zvglTexImage2D(GL_TEXTURE_2D, level, internal, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, scaled.data);
    }
}

void GL_Upload8(const byte *data, int width, int height, int flags) {
    // Negative sides count as 0 here; cast directly they would wrap to huge values.
    const std::size_t pixels =
        static_cast<std::size_t>(width > 0 ? width : 0) * static_cast<std::size_t>(height > 0 ? height : 0);
    // Tested before the conversion, which writes into a buffer of fixed size: 512 x 256 just fits.
    if (pixels > static_cast<std::size_t>(MAX_UPLOAD8_PIXELS))
        Com_Error(ERR_DROP, "GL_Upload8: too large");
    if (data && pixels)
        R_PalettedToRGBA(data, width, height, r_upload8Buffer);
    GL_Upload32(data ? r_upload8Buffer : nullptr, width, height, flags);
}

// ---------------------------------------------------------------------------
// Registry

namespace {

// The slot of an image being made; cleared again (texture deleted) when a
// drop error leaves it half built.
struct HalfBuiltImage {
    Image *image;
    ~HalfBuiltImage() {
        if (image)
            R_ClearImage(image);
    }
};

}  // namespace

// Takes the first free slot, or a new one at the end. With five slots used and slot 2 cleared, the
// image gets slot 2 and texture 1282, and r_numImages stays 5.
Image *Draw_LoadPic(const char *name, const byte *pixels, int width, int height, int flags, int bits) {
    int slot = 0;
    while (slot < r_numImages && r_images[slot].texnum)
        slot++;
    if (slot == r_numImages) {
        if (r_numImages == MAX_GLTEXTURES)
            Com_Error(ERR_DROP, "MAX_GLTEXTURES");
        r_numImages++;
    }
    // Checked before the slot is written, so after this error the slot still has texnum 0 and the
    // next call can take it.
    if (std::strlen(name) >= sizeof r_images[0].name)
        Com_Error(ERR_DROP, "Draw_LoadPic: \"%s\" is too long", name);

    Image *image = &r_images[slot];
    Zv_strncpyz(image->name, name, sizeof image->name);
    image->registrationSequence = r_registrationSequence;
    image->width = width;
    image->height = height;
    image->flags = flags;
    image->texnum = TEXNUM_IMAGES + slot;
    // Armed once texnum is set, which R_ClearImage needs to delete the texture, and before
    // GL_Upload8 can raise its error.
    HalfBuiltImage building{image};
    GL_BindTexture(image->texnum);

    // Alpha images skip GL_Upload32: they keep their own size, are clamped whatever IMAGE_CLAMP
    // says, and have no mip levels.
    if (flags & IMAGE_ALPHA) {
        R_ApplyFilters(flags);
        R_ApplyAnisotropy();
        R_ApplyClamp(true);
        // One byte per pixel: rows of any width are packed tight.
        zvglPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        zvglTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels);
        // Back to GL's default of 4, which the RGBA uploads rely on being harmless to their
        // four-byte pixels.
        zvglPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        image->uploadWidth = width;
        image->uploadHeight = height;
    } else {
        if (bits == 8)
            GL_Upload8(pixels, width, height, flags);
        else
            GL_Upload32(pixels, width, height, flags);
        // Copied at once, as the next upload overwrites these globals.
        image->uploadWidth = r_uploadWidth;
        image->uploadHeight = r_uploadHeight;
    }
    // The image is complete: disarm the guard so that its destructor leaves the slot alone.
    building.image = nullptr;
    return image;
}

Image *R_LoadImageFile(const char *name, int flags) {
    // GL copies the pixels during the upload, so the buffer can be freed when this returns.
    R_TempBuffer pixels;
    int width = 0, height = 0, bits = 32;
    if (!R_LoadImagePixels(name, &pixels.data, &width, &height, &bits))
        return nullptr;
    return Draw_LoadPic(name, pixels.data, width, height, flags, bits);
}

Image *R_RegisterImage(const char *name, int flags) {
    if (!name || std::strlen(name) < 5)
        return nullptr;
    for (int i = 0; i < r_numImages; i++) {
        Image *image = &r_images[i];
        // Flags are part of the key because they change the texture itself: one name asked for
        // with and without IMAGE_CLAMP takes two slots.
        if (image->texnum && image->flags == flags && !std::strcmp(image->name, name)) {
            image->registrationSequence = r_registrationSequence;
            return image;
        }
    }
    return R_LoadImageFile(name, flags);
}

void R_FreeUntouchedImages() {
    // The built-in images are stamped first, or the loop below would free them. Pointers still
    // null are skipped.
    for (Image *builtin : {r_notexture, r_dlighttexture, r_particletexture, r_whitetexture, r_fogtexture})
        if (builtin)
            builtin->registrationSequence = r_registrationSequence;
    for (int i = 0; i < r_numImages; i++) {
        Image *image = &r_images[i];
        // With the current sequence at 7, an image stamped 6 is freed and one stamped 7 stays; 0
        // is a slot already cleared.
        if (image->registrationSequence && image->registrationSequence != r_registrationSequence)
            R_ClearImage(image);
    }
}

void R_InitImageRegistry() {
    // Starts at 1 because 0 is the mark of a cleared slot.
    r_registrationSequence = 1;
    r_boundTexture[0] = r_boundTexture[1] = UNKNOWN;
    r_texEnvMode[0] = r_texEnvMode[1] = UNKNOWN;
    r_currentUnit = UNKNOWN;
    GL_SelectTextureUnit(glState.texture0Enum);
    // Without multitexture GL_SelectTextureUnit returns early and would leave the unit UNKNOWN.
    if (!R_HaveMultitexture())
        r_currentUnit = 0;
    GL_SetTexEnvMode(GL_MODULATE);
    R_LoadPalette();
    GLint size = 0;
    zvglGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    maxTextureSize = size;
}

void R_ShutdownImageRegistry() {
    for (int i = 0; i < r_numImages; i++)
        if (r_images[i].registrationSequence)
            R_ClearImage(&r_images[i]);
    // Their slots are zeroed now, and GL_BindTexture would read r_notexture if r_nobind were set.
    r_notexture = r_dlighttexture = r_particletexture = r_whitetexture = r_fogtexture = nullptr;
}

void GL_ListImages_f() {
    Com_Printf("------------------\n");
    long long texels = 0;
    for (int i = 0; i < r_numImages; i++) {
        const Image *image = &r_images[i];
        if (image->texnum <= 0)
            continue;
        // Widened before multiplying: 2048 textures of 2048 x 2048 make 2^33 texels, more than an
        // int holds.
        texels += static_cast<long long>(image->uploadWidth) * image->uploadHeight;
        Com_Printf(" %3i %3i: %s\n", image->uploadWidth, image->uploadHeight, image->name);
    }
    Com_Printf("Total texel count (not counting mipmaps): %lli\n", texels);
}
