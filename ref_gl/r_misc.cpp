// Built-in textures, the glow circle table, the default GL state, the swap
// interval, screenshots and "gl_strings".

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "unix/zvgl.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/common.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

// Pixel patterns, a sine table and the starting GL state are produced here for the renderer, and
// the frame buffer is saved to disk. The pattern builders are pure functions that fill a buffer
// supplied by the caller, and R_InitBuiltinImages turns their output into images held in globals.
// A screenshot runs in three steps: find and open a file, read the window back bottom row first,
// then encode it as JPEG or TGA. The two encoders take over the open file and close it whether or
// not they succeed, so the step that opened it must not. Swap interval changes travel through the
// cvar's modified flag.
float sinTable[33];
float cosTable[33];

// ---------------------------------------------------------------------------
// Built-in textures

void R_BuildNoTexture(byte *rgba) {
    // A 4x4 motif repeated twice in each direction: the masks with 3 map texel 5 back to column 1.
    // A set cell gives grey 127 and a clear one black, both fully opaque.
    static constexpr byte tile[4][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 1}, {0, 1, 1, 1}};
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++, rgba += 4) {
            rgba[0] = rgba[1] = rgba[2] = static_cast<byte>(127 * tile[y & 3][x & 3]);
            rgba[3] = 255;
        }
}

void R_BuildDlightTexture(byte *rgba) {
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++, rgba += 4) {
            // The added 8, with the 32 on the next line, keeps the divisor at 40 or more, so the
            // centre cannot divide by zero.
            const int d = (x - 32) * (x - 32) + (y - 32) * (y - 32) + 8;
            int v = static_cast<int>((1.0f / static_cast<float>(d + 32) - 0.0005f) * 65536.0f + 0.5f);
            // The centre computes to about 1606 and is cut to 255, which leaves a white core
            // roughly 13 texels wide in radius. At distance 27 the value is 52, at 28 it is 47 and
            // becomes 0. The outermost texels are therefore black, and a quad drawn with this
            // image shows no square edge.
            v = v < 50 ? 0 : v > 255 ? 255 : v;
            rgba[0] = rgba[1] = rgba[2] = static_cast<byte>(v);
            rgba[3] = 255;
        }
}

void R_BuildParticleTexture(byte *rgba) {
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++, rgba += 4) {
            const float dist = std::sqrt(static_cast<float>((x - 8) * (x - 8) + (y - 8) * (y - 8)));
            // Only alpha carries the shape; colour stays white so that it can be tinted. Alpha is
            // 255 at the centre, 10 at distance 7, and negative from distance 8 on, hence the
            // clamp before the cast to byte.
            int a = static_cast<int>(255.0f - 35.0f * dist);
            a = a < 0 ? 0 : a > 255 ? 255 : a;
            rgba[0] = rgba[1] = rgba[2] = 255;
            rgba[3] = static_cast<byte>(a);
        }
}

void R_BuildFogTexture(byte *alpha) {
    byte ramp[256];
    float s = 0.0f;
    for (int x = 0; x < 256; x++, s += 1.0f / 255.0f) {
        const float v = 255.0f * std::sqrt(s);
        // A square root ramp rises fast at first: x = 64 already gives 127. Adding 1/255
        // repeatedly may carry s slightly past 1, and the clamp stops the byte from wrapping to 0.
        ramp[x] = static_cast<byte>(v > 255.0f ? 255 : static_cast<int>(v));
    }
    // Row 0 stays fully transparent, and the loop below starts at row 1 to keep it so. Column 0 is
    // zero as well, because the ramp starts at 0.
    std::memset(alpha, 0, 256);
    for (int y = 1; y < 256; y++)
        std::memcpy(alpha + y * 256, ramp, 256);
}

void R_InitSinCosTable() {
    for (int k = 0; k <= 32; k++) {
        // The angle runs backwards from a full turn to 0, so k = 8 gives 270 degrees, with sine -1
        // and cosine about 0. Entries 0 and 32 describe the same point, which lets a loop over all
        // 33 close the circle without wrapping the index.
        const double angle = (32 - k) / 32.0 * 2.0 * M_PI;
        sinTable[k] = static_cast<float>(std::sin(angle));
        cosTable[k] = static_cast<float>(std::cos(angle));
    }
}

// ---------------------------------------------------------------------------
// Screenshot files

namespace {

constexpr int SHOT_PATH = 128;

// "%s/%s" into a shot path; false when it does not fit (no cut name is opened).
bool R_ShotPath(char (&path)[SHOT_PATH], const char *folder, const char *file) {
    const int len = Com_sprintf(path, sizeof path, "%s/%s", folder, file);
    return len > 0 && len < SHOT_PATH;
}

// The JPEG library's standard error manager, except that a fatal error (a
// full disk, say) returns to the writer instead of ending the program.
struct R_JpegWriteError {
    // Must stay the first member: the library hands back a pointer to this part, and
    // R_JpegWriteErrorExit casts it to the whole struct to reach the jump buffer.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// The library requires that error_exit does not return to it, so control leaves through the jump
// set in R_JpegCompress. The jump is valid only while that function is running.
void R_JpegWriteErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<R_JpegWriteError *>(cinfo->err)->jump, 1); }

void R_JpegWriteMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    Com_DPrintf("R_ScreenShot: %s\n", text);
}

// The compressor state points at its error manager, so the two are kept together and live in the
// caller's buffer. Being outside R_JpegCompress's own frame, they keep their contents across the
// jump.
struct R_JpegEncode {
    jpeg_compress_struct cinfo;
    R_JpegWriteError err;
};

// No object with a destructor lives here: a fatal library error jumps back
// into this function.
bool R_JpegCompress(R_JpegEncode *e, std::FILE *f, const byte *rgb, int width, int height, int quality) {
    // The jump target is set before the compressor is created, since creation itself can raise a
    // fatal error. A second arrival here, with a nonzero result, releases what the library had
    // allocated and reports failure. The FILE is left open for the caller to close.
    if (setjmp(e->err.jump)) {
        jpeg_destroy_compress(&e->cinfo);
        return false;
    }
    jpeg_CreateCompress(&e->cinfo, JPEG_LIB_VERSION, sizeof e->cinfo);
    jpeg_stdio_dest(&e->cinfo, f);
    e->cinfo.image_width = static_cast<JDIMENSION>(width);
    e->cinfo.image_height = static_cast<JDIMENSION>(height);
    e->cinfo.input_components = 3;
    e->cinfo.in_color_space = JCS_RGB;
    // Defaults depend on the input colour space, so that must be set first; quality then adjusts
    // the tables the defaults installed.
    jpeg_set_defaults(&e->cinfo);
    jpeg_set_quality(&e->cinfo, quality, TRUE);
    jpeg_start_compress(&e->cinfo, TRUE);
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    // Rows come bottom first; the file holds the top row first.
    while (e->cinfo.next_scanline < e->cinfo.image_height) {
        // With height 480, scanline 0 is taken from row 479 and scanline 479 from row 0. The
        // library advances next_scanline itself, which is what ends the loop.
        const std::size_t from = static_cast<std::size_t>(height) - 1 - e->cinfo.next_scanline;
        JSAMPROW line = const_cast<JSAMPROW>(rgb + from * row);
        jpeg_write_scanlines(&e->cinfo, &line, 1);
    }
    jpeg_finish_compress(&e->cinfo);
    jpeg_destroy_compress(&e->cinfo);
    return true;
}

}  // namespace

// Returns an open file that the caller owns, or null after printing a message. On success shot
// holds the file name without its folder, for use in messages; on failure its contents should not
// be relied on.
std::FILE *R_OpenScreenShotFile(const char *name, bool jpeg, char *shot, std::size_t shotSize) {
    char folder[SHOT_PATH];
    char path[SHOT_PATH];
    std::FILE *f = nullptr;
    const int len = Com_sprintf(folder, sizeof folder, "%s/screenshots", FS_Gamedir());
    if (len > 0 && len < SHOT_PATH) {
        Sys_Mkdir(folder);
        if (name) {
            // A given name gains an extension only through COM_DefaultExtension, and an existing
            // file of that name is overwritten, unlike the numbered case below.
            Zv_strncpyz(shot, name, shotSize);
            COM_DefaultExtension(shot, shotSize, jpeg ? ".jpg" : ".tga");
            if (R_ShotPath(path, folder, shot))
                f = std::fopen(path, "wb");
        } else {
            // The first free number, not the one after the highest.
            char file[] = "corvan000.jpg";
            if (!jpeg)
                std::memcpy(file + 10, "tga", 3);
            for (int i = 0; i < 1000; i++) {
                // Digits are patched in place at offsets 6 to 8: i = 47 gives "047". The extension
                // starts at offset 10, and both are three letters long, so the length never
                // changes.
                file[6] = static_cast<char>('0' + i / 100);
                file[7] = static_cast<char>('0' + i % 100 / 10);
                file[8] = static_cast<char>('0' + i % 10);
                if (!R_ShotPath(path, folder, file))
                    break;
                // A name counts as taken if it can be opened for reading. When all 1000 are taken
                // the loop ends with f still null and the message below is printed.
                if (std::FILE *existing = std::fopen(path, "rb")) {
                    std::fclose(existing);
                    continue;
                }
                Zv_strncpyz(shot, file, shotSize);
                f = std::fopen(path, "wb");
                break;
            }
        }
    }
    if (!f)
        Com_Printf("R_ScreenShot: Couldn't create a file\n");
    return f;
}

bool R_WriteScreenShotJPEG(std::FILE *f, const byte *rgb, int width, int height, int quality) {
    R_TempBuffer encoder(sizeof(R_JpegEncode));
    auto *e = reinterpret_cast<R_JpegEncode *>(encoder.data);
    // The standard manager fills in every callback, so the two replacements have to follow it. The
    // err pointer must also be set before the compressor is created, because creation can already
    // report errors.
    e->cinfo.err = jpeg_std_error(&e->err.pub);
    e->err.pub.error_exit = R_JpegWriteErrorExit;
    e->err.pub.output_message = R_JpegWriteMessage;
    const bool ok = R_JpegCompress(e, f, rgb, width, height, quality);
    // Closing flushes the last buffered bytes, so a full disk may show up only here. Its result
    // therefore counts towards success, and the close happens even after a failed compression.
    const bool closed = std::fclose(f) == 0;
    return ok && closed;
}

void R_TgaShotHeader(byte *header, int width, int height) {
    std::memset(header, 0, TGA_SHOT_HEADER);
    header[2] = 2;
    // Sizes are stored low byte first: a width of 1024 becomes 0 then 4. The zeroed descriptor
    // byte means a bottom-left origin, which matches the order in which GL returns rows, so no
    // flip is needed.
    header[12] = static_cast<byte>(width & 255);
    header[13] = static_cast<byte>((width >> 8) & 255);
    header[14] = static_cast<byte>(height & 255);
    header[15] = static_cast<byte>((height >> 8) & 255);
    header[16] = 24;
}

void R_SwapRedAndBlue(byte *rgb, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; i++, rgb += 3) {
        const byte red = rgb[0];
        rgb[0] = rgb[2];
        rgb[2] = red;
    }
}

// ---------------------------------------------------------------------------
// Built-in images, default state, swap interval

void R_InitBuiltinImages() {
    {
        // Each image has its own scope, so its temporary pixels are gone before the next buffer is
        // made. The size must match the dimensions and depth passed on: four bytes per texel here,
        // one for the fog image.
        R_TempBuffer p(8 * 8 * 4);
        R_BuildNoTexture(p.data);
        r_notexture = Draw_LoadPic(R_NOTEXTURE_NAME, p.data, 8, 8, 0, 32);
    }
    {
        R_TempBuffer p(64 * 64 * 4);
        R_BuildDlightTexture(p.data);
        r_dlighttexture = Draw_LoadPic(R_DLIGHTTEXTURE_NAME, p.data, 64, 64,
                                       IMAGE_CLAMP | IMAGE_NOMIPMAP | IMAGE_NOPICMIP, 32);
    }
    {
        R_TempBuffer p(16 * 16 * 4);
        R_BuildParticleTexture(p.data);
        r_particletexture = Draw_LoadPic(R_PARTICLETEXTURE_NAME, p.data, 16, 16, IMAGE_NOMIPMAP, 32);
    }
    {
        R_TempBuffer p(32 * 32 * 4);
        std::memset(p.data, 255, 32 * 32 * 4);
        r_whitetexture = Draw_LoadPic(R_WHITETEXTURE_NAME, p.data, 32, 32, 0, 32);
    }
    {
        R_TempBuffer p(256 * 256);
        R_BuildFogTexture(p.data);
        r_fogtexture = Draw_LoadPic(R_FOGTEXTURE_NAME, p.data, 256, 256, IMAGE_NOMIPMAP | IMAGE_ALPHA, 8);
    }
}

void R_SetDefaultState() {
    zvglClearColor(1.0f, 0.0f, 0.5f, 0.5f);
    zvglEnable(GL_TEXTURE_2D);
    zvglDisable(GL_DEPTH_TEST);
    zvglDisable(GL_CULL_FACE);
    zvglDisable(GL_STENCIL_TEST);
    zvglDisable(GL_BLEND);
    zvglColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    zvglShadeModel(GL_SMOOTH);
    zvglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    zvglPolygonOffset(-1.0f, -2.0f);
    GL_SetTextureFilter(r_texturemode->string);
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<float>(textureFilterMin));
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<float>(textureFilterMag));
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<float>(GL_REPEAT));
    zvglTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<float>(GL_REPEAT));
    zvglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Marking the cvar as changed gets past the early return in R_UpdateSwapInterval, so its
    // current value is applied even if nobody has touched it.
    gl_swapinterval->modified = 1;
    R_UpdateSwapInterval();
}

void R_UpdateSwapInterval() {
    if (!gl_swapinterval->modified)
        return;
    gl_swapinterval->modified = 0;
    // In stereo the change is consumed without effect.
    if (!glState.stereoEnabled && zvwglSwapIntervalEXT)
        zvwglSwapIntervalEXT(Zv_TruncToInt(gl_swapinterval->value));
}

// ---------------------------------------------------------------------------
// Screenshots

namespace {

// The whole window into buffer, rows of vidWidth * 3 bytes packed tight
// (windows of any width), bottom row first.
void R_ReadFrameBuffer(byte *buffer, GLenum format) {
    // GL's default packing pads each row to a multiple of 4 bytes. A width of 1366 gives rows of
    // 4098 bytes that would be padded to 4100, skewing the image and running past the buffer. The
    // default is put back afterwards.
    zvglPixelStorei(GL_PACK_ALIGNMENT, 1);
    zvglReadPixels(0, 0, glState.vidWidth, glState.vidHeight, format, GL_UNSIGNED_BYTE, buffer);
    zvglPixelStorei(GL_PACK_ALIGNMENT, 4);
}

bool R_ScreenShotJPEG(std::FILE *f) {
    const float quality = r_screenshot_jpeg_quality->value;
    // An out-of-range quality is corrected in the cvar itself, which is why the call below reads
    // the value again instead of using the local copy.
    if (quality > 100 || quality <= 0)
        Cvar_Set("r_screenshot_jpeg_quality", "85");
    R_TempBuffer rgb(static_cast<std::size_t>(glState.vidWidth) * static_cast<std::size_t>(glState.vidHeight) * 3);
    R_ReadFrameBuffer(rgb.data, GL_RGB);
    return R_WriteScreenShotJPEG(f, rgb.data, glState.vidWidth, glState.vidHeight, Zv_TruncToInt(r_screenshot_jpeg_quality->value));
}

bool R_ScreenShotTGA(std::FILE *f) {
    const std::size_t pixels = static_cast<std::size_t>(glState.vidWidth) * static_cast<std::size_t>(glState.vidHeight);
    const std::size_t size = TGA_SHOT_HEADER + pixels * 3;
    R_TempBuffer buffer(size);
    R_TgaShotHeader(buffer.data, glState.vidWidth, glState.vidHeight);
    // The file stores blue first. When the driver can deliver that order the pixels are read
    // directly; otherwise they are read as RGB and swapped in place.
    if (glConfig.bgra) {
        R_ReadFrameBuffer(buffer.data + TGA_SHOT_HEADER, GL_BGR_EXT);
    } else {
        R_ReadFrameBuffer(buffer.data + TGA_SHOT_HEADER, GL_RGB);
        R_SwapRedAndBlue(buffer.data + TGA_SHOT_HEADER, pixels);
    }
    const bool written = std::fwrite(buffer.data, 1, size, f) == size;
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

}  // namespace

// A null name picks the next free number. The success message appears only for numbered shots that
// are not silent, while failures are reported in either case.
void R_ScreenShot(const char *name, int silent) {
    // The client asks for shots (cl_avidemo) whether or not a renderer started.
    if (!r_screenshot_jpeg || !zvglReadPixels)
        return;
    const bool jpeg = r_screenshot_jpeg->value != 0;
    char shot[MAX_QPATH * 2];
    std::FILE *f = R_OpenScreenShotFile(name, jpeg, shot, sizeof shot);
    if (!f)
        return;
    if (!(jpeg ? R_ScreenShotJPEG(f) : R_ScreenShotTGA(f))) {
        Com_Printf("R_ScreenShot: Couldn't write %s\n", shot);
        return;
    }
    if (!name && !silent)
        Com_Printf("Wrote %s\n", shot);
}

void R_ScreenShot_f() {
    const int silent = Cmd_Argc() >= 2 && !Zv_stricmp(Cmd_Argv(1), "silent");
    R_ScreenShot(nullptr, silent);
}

namespace {
// Passing a null pointer to %s is undefined, so an unset string prints as empty.
const char *R_OrEmpty(const char *s) { return s ? s : ""; }
}  // namespace

void R_GLStrings_f() {
    Com_Printf("GL_VENDOR: %s\n", R_OrEmpty(glConfig.vendorString));
    Com_Printf("GL_RENDERER: %s\n", R_OrEmpty(glConfig.rendererString));
    Com_Printf("GL_VERSION: %s\n", R_OrEmpty(glConfig.versionString));
    Com_Printf("GL_EXTENSIONS: %s\n", R_OrEmpty(glConfig.extensionsString));
}
