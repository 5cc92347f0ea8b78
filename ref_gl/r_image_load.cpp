// The image file readers (PCX, TGA, JPEG), the 8-bit palette, resampling and
// mip reduction: everything about pixels that needs no GL.

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "ref_gl/r_image.h"
#include "zvcommon/common.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

// Turns PCX, TGA and JPEG files into pixels in memory and does the resizing, mip reduction and
// palette conversion that uploads need. R_LoadImagePixels cuts the requested name to its base and
// tries the readers in turn; each loads the whole file into a FileBuffer and hands it to a decoder
// working on memory alone. Decoders set *pixels to null first and fill it in after the image is
// complete, so null means failure, and the caller owns what it gets. Indices become colours
// through paletteTable, which R_LoadPalette must have filled before R_PalettedToRGBA is used.
byte paletteTable[256][4];

// Mem_Alloc takes an int, so callers must keep the byte count inside that range.
R_TempBuffer::R_TempBuffer(std::size_t bytes) : data(static_cast<byte *>(Mem_Alloc(tempMemPool, static_cast<int>(bytes)))) {}

R_TempBuffer::~R_TempBuffer() {
    if (data)
        Mem_Free(data);
}

namespace {

// A file buffer of the file system, freed however the reader leaves
// (Com_Error unwinds through it).
struct FileBuffer {
    void *data = nullptr;
    FileBuffer() = default;
    FileBuffer(const FileBuffer &) = delete;
    FileBuffer &operator=(const FileBuffer &) = delete;
    // Frees through FS_FreeFile, the counterpart of the FS_LoadFile that gave the buffer.
    ~FileBuffer() {
        if (data)
            FS_FreeFile(data);
    }
};

// Loads path whole; false (and a developer print naming the format) when missing.
bool R_LoadWholeFile(const char *path, FileBuffer *file, std::size_t *size, const char *format) {
    const int length = FS_LoadFile(path, &file->data);
    // The pointer is set to null on failure so that FileBuffer's destructor frees nothing. An
    // empty file can pass with size 0; the decoders check the size themselves.
    if (length < 0 || !file->data) {
        file->data = nullptr;
        Com_DPrintf("Bad %s file %s\n", format, path);
        return false;
    }
    *size = static_cast<std::size_t>(length);
    return true;
}

// A reader of RGBA pixels: the file loaded whole, then decoded.
void R_ReadRGBA(const char *path, const char *format,
                void (*decode)(const byte *, std::size_t, const char *, byte **, int *, int *), byte **pixels,
                int *width, int *height) {
    *pixels = nullptr;
    // Lives until the decoder has returned, since the decoder reads straight from this memory and
    // copies what it keeps.
    FileBuffer file;
    std::size_t size = 0;
    if (R_LoadWholeFile(path, &file, &size, format))
        decode(static_cast<const byte *>(file.data), size, path, pixels, width, height);
}

// Low byte first, whatever the machine's own order: the bytes 0x40 0x01 give 320.
inline unsigned R_LittleShort(const byte *p) { return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8; }

// Zero, negative and absurd sides are refused.
bool R_SaneImageSize(int width, int height) {
    // The limit of 8192 a side keeps the largest RGBA image at 268435456 bytes, which still fits
    // the int that R_TempAlloc passes on.
    return width > 0 && height > 0 && width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE;
}

void *R_TempAlloc(std::size_t bytes) { return Mem_Alloc(tempMemPool, static_cast<int>(bytes)); }

// Called once an image is accepted, so a refused file leaves the caller's sizes untouched.
void R_SetSize(int *width, int *height, int w, int h) {
    if (width)
        *width = w;
    if (height)
        *height = h;
}

}  // namespace

// ---------------------------------------------------------------------------
// PCX

namespace {
constexpr std::size_t PCX_HEADER = 128;
constexpr std::size_t PCX_PALETTE = 768;
}  // namespace

// Unpacks the run-length coded rows that follow the header into one index per pixel, and copies
// the palette from the last 768 bytes of the file when the caller wants it.
void R_DecodePCX(const byte *data, std::size_t size, const char *path, byte **pixels, byte **palette, int *width,
                 int *height) {
    *pixels = nullptr;
    if (palette)
        *palette = nullptr;
    // Header and palette must both be there before either is looked at.
    if (!data || size < PCX_HEADER + PCX_PALETTE) {
        Com_DPrintf("Bad pcx file %s\n", path);
        return;
    }
    // These are the last column and row, not counts: 319 means 320 pixels, hence the + 1 below.
    // The largest picture accepted is 640 x 480.
    const unsigned xmax = R_LittleShort(data + 8);
    const unsigned ymax = R_LittleShort(data + 10);
    if (data[0] != 10 || data[1] != 5 || data[2] != 1 || data[3] != 8 || xmax >= 640 || ymax >= 480) {
        Com_DPrintf("Bad pcx file %s\n", path);
        return;
    }
    const std::size_t w = xmax + 1, h = ymax + 1, total = w * h;
    auto *out = static_cast<byte *>(R_TempAlloc(total));
    const byte *raw = data + PCX_HEADER;
    // The bound for every read of packed data is the end of the file buffer.
    const byte *end = data + size;
    bool malformed = false;
    for (std::size_t y = 0; y < h && !malformed; y++) {
        // x moves by whole runs at the end of the body, so the loop header has no step.
        for (std::size_t x = 0; x < w;) {
            if (raw >= end) {
                malformed = true;
                break;
            }
            byte b = *raw++;
            std::size_t run = 1;
            // With the top two bits set, the low six are a repeat count and the next byte is the
            // value: 0xC5 0x07 gives five pixels of 7. Any other byte is one pixel of itself. A
            // count of 0 writes nothing, but raw has moved on, so the loop still comes to an end.
            if ((b & 0xc0) == 0xc0) {
                run = b & 0x3f;
                if (raw >= end) {
                    malformed = true;
                    break;
                }
                b = *raw++;
            }
            // A run past the row's end spills into the next row, whose own
            // data then overwrite it; past the image it is dropped.
            for (std::size_t i = 0; i < run; i++) {
                // In a picture 4 wide, a run of 3 starting at x = 3 of row 0 writes pixels 3, 4
                // and 5; row 1 then begins again at pixel 4.
                const std::size_t at = y * w + x + i;
                if (at < total)
                    out[at] = b;
            }
            x += run;
        }
    }
    // A picture cut short is given up whole: the buffer is freed and both outputs stay null.
    if (malformed) {
        Com_DPrintf("PCX file %s was malformed\n", path);
        Mem_Free(out);
        return;
    }
    if (palette) {
        *palette = static_cast<byte *>(R_TempAlloc(PCX_PALETTE));
        // A copy, because the file buffer is freed as soon as R_ReadPCX returns.
        std::memcpy(*palette, end - PCX_PALETTE, PCX_PALETTE);
    }
    *pixels = out;
    R_SetSize(width, height, static_cast<int>(w), static_cast<int>(h));
}

void R_ReadPCX(const char *path, byte **pixels, byte **palette, int *width, int *height) {
    *pixels = nullptr;
    // Cleared here as well, since a missing file returns before R_DecodePCX would do it.
    if (palette)
        *palette = nullptr;
    FileBuffer file;
    std::size_t size = 0;
    if (!R_LoadWholeFile(path, &file, &size, "pcx"))
        return;
    R_DecodePCX(static_cast<const byte *>(file.data), size, path, pixels, palette, width, height);
}

// ---------------------------------------------------------------------------
// TGA

namespace {

constexpr std::size_t TGA_HEADER = 18;

// One stored pixel of `bits` (8, 24 or 32) into RGBA.
inline void R_TgaPixel(const byte *p, int bits, byte *out) {
    // A grey value goes into all three colour channels and the pixel is opaque.
    if (bits == 8) {
        out[0] = out[1] = out[2] = p[0];
        out[3] = 255;
    } else {
        // TGA stores blue, green, red, so the first and third bytes change places. Without a
        // fourth byte alpha is 255.
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        out[3] = bits == 32 ? p[3] : 255;
    }
}

// Where pixel n of the fill order goes: rows top-down or bottom-up.
inline byte *R_TgaTarget(byte *out, std::size_t n, std::size_t w, std::size_t h, bool topDown) {
    // In an image 4 wide and 3 high, n = 1 is row 0, column 1; stored bottom-up it lands in row 2,
    // at byte (2 * 4 + 1) * 4 = 36.
    const std::size_t row = n / w, col = n % w;
    return out + ((topDown ? row : h - 1 - row) * w + col) * 4;
}

}  // namespace

// Checks the header, skips what lies before the pixels, then fills the image from plain pixels
// (types 2 and 3) or from packets (type 10). Unsupported types are drop errors, while damaged data
// give a developer message and no pixels.
void R_DecodeTGA(const byte *data, std::size_t size, const char *path, byte **pixels, int *width, int *height) {
    *pixels = nullptr;
    if (!data || size < TGA_HEADER) {
        Com_DPrintf("Bad tga file %s\n", path);
        return;
    }
    const unsigned idLength = data[0];
    const unsigned colorMapType = data[1];
    const unsigned imageType = data[2];
    const unsigned colorMapLength = R_LittleShort(data + 5);
    const unsigned colorMapBits = data[7];
    const int w = static_cast<int>(R_LittleShort(data + 12));
    const int h = static_cast<int>(R_LittleShort(data + 14));
    const int bits = data[16];
    // This bit says that the first stored row is the top one; without it the rows run from the
    // bottom up.
    const bool topDown = (data[17] & 0x20) != 0;

    // Raised before anything is allocated here, so there is nothing for the unwinding to lose.
    if (imageType != 2 && imageType != 3 && imageType != 10)
        Com_Error(ERR_DROP, "LoadTGA: Only type 2, 3 and 10 targa images supported");
    // Grey images (type 3) are let through at any depth and sorted out below by `known`.
    if (imageType != 3 && bits != 24 && bits != 32)
        Com_Error(ERR_DROP, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)");
    // The fields are 16 bits wide and can say up to 65535, so the size is checked before any
    // product is formed.
    if (!R_SaneImageSize(w, h)) {
        Com_DPrintf("LoadTGA: %s has a bad size %ix%i\n", path, w, h);
        return;
    }
    // A colour map in front of true-colour pixels is skipped, not read as pixels.
    std::size_t start = TGA_HEADER + idLength;
    // Entry sizes are rounded up to whole bytes: 256 entries of 24 bits add 768, while 15-bit
    // entries take 2 bytes each.
    if (colorMapType != 0)
        start += static_cast<std::size_t>(colorMapLength) * ((colorMapBits + 7) / 8);
    // Must come before the subtraction below, which would wrap for a start past the end.
    if (start > size) {
        Com_DPrintf("Bad tga file %s\n", path);
        return;
    }
    const byte *p = data + start;
    const std::size_t left = size - start;
    const std::size_t uw = static_cast<std::size_t>(w), uh = static_cast<std::size_t>(h);
    const std::size_t total = uw * uh;
    // Types 2 and 10 have passed the 24 or 32 bit check, so an unknown depth can only be that of a
    // grey image. Returning early for it also keeps bpp below from being 0, which would be a
    // division by zero.
    const bool known = bits == 8 || bits == 24 || bits == 32;

    // A grey image of an unknown pixel size is all zeros.
    if (!known) {
        *pixels = static_cast<byte *>(R_TempAlloc(total * 4));
        R_SetSize(width, height, w, h);
        return;
    }
    const std::size_t bpp = static_cast<std::size_t>(bits) / 8;
    // Data that could not describe the whole image even at the format's
    // best packing are refused before the pixels are allocated.
    const std::size_t most = imageType == 10 ? (left / (1 + bpp) + 1) * 128 : left / bpp;
    // A packet takes at least 1 + bpp bytes and gives at most 128 pixels. With 400 bytes left at
    // 24 bits, that allows (400 / 4 + 1) * 128 = 12928 pixels, so 128 x 128 is refused. For plain
    // pixels the limit is exact.
    if (total > most) {
        Com_DPrintf("LoadTGA: %s is truncated\n", path);
        return;
    }
    auto *out = static_cast<byte *>(R_TempAlloc(total * 4));
    std::size_t n = 0;
    // This loop needs no end check: the test above has shown that total * bpp bytes are there.
    if (imageType != 10) {
        for (; n < total; n++, p += bpp)
            R_TgaPixel(p, bits, R_TgaTarget(out, n, uw, uh, topDown));
    } else {
        const byte *end = p + left;
        // Packets may cross row ends; decoding stops when the image is full.
        bool shortData = false;
        while (n < total && !shortData) {
            if (p >= end)
                break;
            // The top bit marks a repeated pixel and the low seven hold the count less one: 0x83
            // is one pixel used four times, 0x02 is followed by three separate pixels.
            const unsigned header = *p++;
            const std::size_t count = (header & 0x7f) + 1;
            const bool repeat = (header & 0x80) != 0;
            byte rgba[4];
            for (std::size_t i = 0; i < count && n < total; i++, n++) {
                // A repeat packet reads its pixel on the first turn and reuses rgba for the
                // others; a plain packet reads one each turn.
                if (!repeat || i == 0) {
                    if (static_cast<std::size_t>(end - p) < bpp) {
                        // The break leaves just the inner loop; this flag ends the outer one.
                        shortData = true;
                        break;
                    }
                    R_TgaPixel(p, bits, rgba);
                    p += bpp;
                }
                std::memcpy(R_TgaTarget(out, n, uw, uh, topDown), rgba, 4);
            }
        }
    }
    // The estimate above was a best case, so packets can still run out early; a partly filled
    // image is thrown away.
    if (n < total) {
        Com_DPrintf("LoadTGA: %s is truncated\n", path);
        Mem_Free(out);
        return;
    }
    *pixels = out;
    R_SetSize(width, height, w, h);
}

void LoadTGA(const char *path, byte **pixels, int *width, int *height) {
    R_ReadRGBA(path, "tga", R_DecodeTGA, pixels, width, height);
}

// ---------------------------------------------------------------------------
// JPEG through libjpeg, from memory

namespace {

// The library's standard error manager, except that a fatal error returns
// to the reader (no image) instead of ending the program, and its messages
// go to the developer console.
struct R_JpegError {
    // Has to stay the first member: the library holds a pointer to pub, and the callbacks cast it
    // back to the whole R_JpegError.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    const char *path;
};

void R_JpegErrorExit(j_common_ptr cinfo) {
    auto *err = reinterpret_cast<R_JpegError *>(cinfo->err);
    // libjpeg requires that its error exit does not return. This lands in the setjmp of R_JpegRun,
    // which must therefore still be running.
    std::longjmp(err->jump, 1);
}

void R_JpegOutputMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    Com_DPrintf("R_ReadJPEG: %s: %s\n", reinterpret_cast<R_JpegError *>(cinfo->err)->path, text);
}

const JOCTET r_jpegEndOfImage[2] = {0xFF, JPEG_EOI};

// Nothing to prepare or release: R_JpegMemorySource has already pointed the library at the whole
// file.
void R_JpegInitSource(j_decompress_ptr) {}
void R_JpegTermSource(j_decompress_ptr) {}

// The data are exhausted: end the image with the rows read so far.
boolean R_JpegFillInput(j_decompress_ptr cinfo) {
    Com_DPrintf("Premeture end of jpeg file\n");
    // The library is given an end-of-image marker in place of more data, and TRUE tells it that
    // input is available. It can be handed out again as often as the library asks.
    cinfo->src->next_input_byte = r_jpegEndOfImage;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

void R_JpegSkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    // A skip past the end empties the buffer, so the library's next read goes to R_JpegFillInput
    // and gets the end marker.
    if (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
        Com_DPrintf("Premeture end of jpeg file\n");
        src->bytes_in_buffer = 0;
        return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

// Sets the file's bytes as the library's entire input. They are not copied, so they must outlive
// the decoding.
void R_JpegMemorySource(j_decompress_ptr cinfo, const byte *data, std::size_t size) {
    auto *src = static_cast<jpeg_source_mgr *>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
    src->init_source = R_JpegInitSource;
    src->fill_input_buffer = R_JpegFillInput;
    src->skip_input_data = R_JpegSkipInput;
    // The library's own routine for finding its place again after damaged data.
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = R_JpegTermSource;
    src->next_input_byte = data;
    src->bytes_in_buffer = size;
    cinfo->src = src;
}

// The state a fatal library error must undo. Kept outside the function that
// calls setjmp, so nothing there needs to be volatile.
struct R_JpegDecode {
    // The library's state, the error manager it points to, and the pixels so far: what the setjmp
    // branch of R_JpegRun needs in order to clean up.
    jpeg_decompress_struct cinfo;
    R_JpegError err;
    byte *out;
};

// Plain C-style code only between setjmp and longjmp: no object here has a
// destructor that the jump would skip.
bool R_JpegRun(R_JpegDecode *d, const byte *data, std::size_t size, int *w, int *h) {
    // setjmp gives 0 on the first pass. A fatal error in any library call below comes back here
    // with 1, and the pixels and the library's memory are released.
    if (setjmp(d->err.jump)) {
        if (d->out)
            Mem_Free(d->out);
        d->out = nullptr;
        jpeg_destroy_decompress(&d->cinfo);
        return false;
    }
    // This clears the structure but keeps its err pointer, which R_DecodeJPEG must have set
    // beforehand.
    jpeg_CreateDecompress(&d->cinfo, JPEG_LIB_VERSION, sizeof d->cinfo);
    R_JpegMemorySource(&d->cinfo, data, size);
    jpeg_read_header(&d->cinfo, TRUE);
    const int ow = static_cast<int>(d->cinfo.image_width), oh = static_cast<int>(d->cinfo.image_height);
    // Refused on the header alone, before the library sets up decompression or the pixels are
    // allocated.
    if (!R_SaneImageSize(ow, oh)) {
        Com_DPrintf("R_ReadJPEG: %s: %ix%i refused\n", d->err.path, ow, oh);
        jpeg_destroy_decompress(&d->cinfo);
        return false;
    }
    // Colour comes out as RGBA straight from the library (alpha 255).
    const J_COLOR_SPACE in = d->cinfo.jpeg_color_space;
    // The output format can be chosen only between reading the header and starting to decompress.
    // Other colour spaces keep the library's default and are judged by the component count below.
    if (in == JCS_YCbCr || in == JCS_RGB)
        d->cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&d->cinfo);
    const int components = d->cinfo.output_components;
    const bool grey = components == 1, rgba = d->cinfo.out_color_space == JCS_EXT_RGBA && components == 4;
    // A four-component CMYK picture ends here, as its output colour space is not RGBA.
    if (!grey && !rgba) {
        Com_DPrintf("R_ReadJPEG: %s: %i components refused\n", d->err.path, components);
        jpeg_destroy_decompress(&d->cinfo);
        return false;
    }
    // Four bytes a pixel for grey as well, so that each row can be widened where it lies.
    const std::size_t rowBytes = static_cast<std::size_t>(ow) * 4;
    d->out = static_cast<byte *>(R_TempAlloc(rowBytes * static_cast<std::size_t>(oh)));
    // The library counts output_scanline up with each row read, which is what moves this loop and
    // dst along.
    while (d->cinfo.output_scanline < d->cinfo.output_height) {
        byte *dst = d->out + static_cast<std::size_t>(d->cinfo.output_scanline) * rowBytes;
        JSAMPROW row = dst;
        if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1)
            break;
        // Grey: the row's values sit at its start; spread them from the end.
        if (grey)
            for (int x = ow - 1; x >= 0; x--) {
                // For a row of 3, x = 2 writes bytes 8 to 11, then x = 1 writes 4 to 7. Going from
                // the left, pixel 0 would overwrite the values at 1 and 2 before they were read.
                const byte v = dst[x];
                dst[x * 4] = dst[x * 4 + 1] = dst[x * 4 + 2] = v;
                dst[x * 4 + 3] = 255;
            }
    }
    jpeg_finish_decompress(&d->cinfo);
    jpeg_destroy_decompress(&d->cinfo);
    *w = ow;
    *h = oh;
    return true;
}

}  // namespace

void R_DecodeJPEG(const byte *data, std::size_t size, const char *path, byte **pixels, int *width, int *height) {
    *pixels = nullptr;
    if (!data || size == 0) {
        Com_DPrintf("Bad jpeg file %s\n", path);
        return;
    }
    // Allocated rather than local, so its contents are still defined after a longjmp, and large
    // library structures stay off the stack.
    auto *d = static_cast<R_JpegDecode *>(R_TempAlloc(sizeof(R_JpegDecode)));
    // Fills in the whole standard error manager, so the two replacements must follow it.
    d->cinfo.err = jpeg_std_error(&d->err.pub);
    d->err.pub.error_exit = R_JpegErrorExit;
    d->err.pub.output_message = R_JpegOutputMessage;
    d->err.path = path;
    d->out = nullptr;
    int w = 0, h = 0;
    // On success the pixels pass to the caller. On failure R_JpegRun has freed them and *pixels
    // stays null.
    if (R_JpegRun(d, data, size, &w, &h)) {
        *pixels = d->out;
        R_SetSize(width, height, w, h);
    }
    // Every way out of R_JpegRun has destroyed the library's state, so only the block itself is
    // left to free.
    Mem_Free(d);
}

void R_ReadJPEG(const char *path, byte **pixels, int *width, int *height) {
    R_ReadRGBA(path, "jpeg", R_DecodeJPEG, pixels, width, height);
}

// ---------------------------------------------------------------------------
// Finding an image's file by name

namespace {

// "%s.ext" into a path of at most 63 characters; false when it does not fit
// (a cut name is never opened).
bool R_ImagePath(char (&path)[MAX_QPATH], const char *base, const char *extension) {
    const int len = Com_sprintf(path, sizeof path, "%s.%s", base, extension);
    // A base of 59 characters plus ".jpg" makes 63 and fits; one of 60 makes 64 and is refused.
    return len > 0 && len < static_cast<int>(sizeof path);
}

}  // namespace

// Turns "/pics\conchars.pcx" into "pics/conchars", to which R_ImagePath can add each extension in
// turn.
void R_ImageBaseName(const char *name, char (&base)[MAX_QPATH]) {
    const std::size_t len = std::strlen(name);
    // Tested before copying, so that a long name is an error and not a shortened one that might
    // match another file.
    if (len >= MAX_QPATH)
        Com_Error(ERR_DROP, "Draw_LoadPic: \"%s\" is too long", name);
    // One leading slash is dropped, which can make base a character shorter than name; the
    // extension is therefore cut by the length of base. A name of just four characters such as
    // ".pcx" has no slash to lose, so that cut cannot go below 0.
    const char *from = (name[0] == '/' || name[0] == '\\') ? name + 1 : name;
    Zv_strncpyz(base, from, sizeof base);
    // A three-letter extension is dropped; others are kept.
    if (len >= 4 && name[len - 4] == '.')
        base[std::strlen(base) - 4] = '\0';
    for (char *c = base; *c; c++)
        if (*c == '\\')
            *c = '/';
}

bool R_LoadImagePixels(const char *name, byte **pixels, int *width, int *height, int *bits) {
    *pixels = nullptr;
    char base[MAX_QPATH];
    R_ImageBaseName(name, base);
    char path[MAX_QPATH];
    *bits = 32;
    if (R_ImagePath(path, base, "jpg"))
        R_ReadJPEG(path, pixels, width, height);
    if (!*pixels && R_ImagePath(path, base, "tga"))
        LoadTGA(path, pixels, width, height);
    if (!*pixels && R_ImagePath(path, base, "pcx")) {
        // 8-bit images always use paletteTable: the file's own is dropped.
        byte *palette = nullptr;
        R_ReadPCX(path, pixels, &palette, width, height);
        // Null when the PCX was missing or refused, in which case there is nothing to free.
        if (palette)
            Mem_Free(palette);
        *bits = 8;
    }
    return *pixels != nullptr;
}

// ---------------------------------------------------------------------------
// Palette

namespace {

constexpr byte R_Grey(int i) {
    constexpr byte greys[16] = {0x00, 0x0f, 0x1f, 0x2f, 0x3f, 0x4b, 0x5b, 0x6b,
                                0x7b, 0x8b, 0x9b, 0xab, 0xbb, 0xcb, 0xdb, 0xeb};
    return greys[i];
}

// Sixteen greys, then fifteen ramps of sixteen shades (dark to bright) of
// fixed hues, with the few entries the 8-bit pictures rely on put in place.
constexpr std::array<byte, 768> R_MakeFallbackPalette() {
    // Built at compile time and used by R_LoadPalette when the colour map file gives no palette.
    std::array<byte, 768> pal{};
    constexpr byte hues[15][3] = {
        {255, 255, 255}, {160, 112, 64}, {255, 192, 128}, {192, 128, 64}, {128, 255, 128},
        {255, 255, 64},  {255, 128, 64}, {255, 64, 64},   {192, 160, 128}, {128, 128, 255},
        {128, 192, 128}, {192, 192, 255}, {96, 255, 96},  {255, 224, 128}, {192, 64, 255},
    };
    for (int i = 0; i < 16; i++)
        pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = R_Grey(i);
    // The ramps fill entries 16 to 255. Ramp 1, shade 7 is entry 39, with 160 * 8 / 16 = 80 for
    // red, 56 for green and 32 for blue; shade 15 is the full hue.
    for (int r = 0; r < 15; r++)
        for (int s = 0; s < 16; s++)
            for (int c = 0; c < 3; c++)
                pal[((16 + r * 16 + s) * 3) + c] = static_cast<byte>(hues[r][c] * (s + 1) / 16);
    // Used after the ramps are written, since it replaces single entries inside them.
    auto set = [&pal](int i, byte r, byte g, byte b) {
        pal[i * 3] = r;
        pal[i * 3 + 1] = g;
        pal[i * 3 + 2] = b;
    };
    set(208, 0x00, 0xff, 0x00);
    set(215, 0xff, 0xff, 0xff);
    set(240, 0xef, 0x00, 0x00);
    set(241, 0x37, 0x37, 0xff);
    set(242, 0xff, 0x00, 0x00);
    set(243, 0x00, 0x00, 0xff);
    set(255, 0x9f, 0x5b, 0x53);
    return pal;
}

constexpr std::array<byte, 768> r_fallbackPaletteData = R_MakeFallbackPalette();

}  // namespace

void R_BuildPaletteTable(const byte *palette768) {
    for (int i = 0; i < 256; i++) {
        paletteTable[i][0] = palette768[i * 3];
        paletteTable[i][1] = palette768[i * 3 + 1];
        paletteTable[i][2] = palette768[i * 3 + 2];
        paletteTable[i][3] = 255;
    }
    // The colour of entry 255 is kept; the alpha of 0 alone makes it transparent.
    paletteTable[255][3] = 0;
}

void R_LoadPalette() {
    byte *pixels = nullptr, *palette = nullptr;
    // Either pointer may come back null. The index pixels are of no use here and are freed unread.
    R_ReadPCX("pics/colormap.pcx", &pixels, &palette, nullptr, nullptr);
    // The table is a copy, so the file's palette can be freed right after.
    R_BuildPaletteTable(palette ? palette : r_fallbackPaletteData.data());
    if (pixels)
        Mem_Free(pixels);
    if (palette)
        Mem_Free(palette);
}

// ---------------------------------------------------------------------------
// Resampling and mip reduction

void R_ResampleRow(const byte *in, int inWidth, byte *out, int outWidth, int step) {
    int frac = 0;
    for (int i = 0; i < outWidth; i++, out += 4, frac += step) {
        // The upper 16 bits of frac are the source pixel, the lower 16 the way towards the next.
        // From 2 pixels to 4 the step is 32768, giving x = 0, 0, 1, 1; output pixel 1 lies
        // halfway, so 10 and 20 become 10 + (32768 * 10 >> 16) = 15.
        const int x = frac >> 16;
        const int f = frac & 0xffff;
        const byte *a = in + x * 4;
        // The last source pixel has no right neighbour and is copied as it is.
        if (x < inWidth - 1) {
            const byte *b = a + 4;
            for (int c = 0; c < 4; c++)
                out[c] = static_cast<byte>(a[c] + ((f * (b[c] - a[c])) >> 16));
        } else {
            std::memcpy(out, a, 4);
        }
    }
}

// Keeps two source rows already stretched to the output width and blends between them, so that
// each source row is resampled horizontally as seldom as possible when enlarging.
void R_ResampleTexture(const byte *in, int inWidth, int inHeight, byte *out, int outWidth, int outHeight) {
    // Truncating the steps keeps the position below the source size, so the last output row or
    // pixel still falls inside the picture.
    const int vstep = static_cast<int>(inHeight * 65536.0 / outHeight);
    const int hstep = static_cast<int>(inWidth * 65536.0 / outWidth);
    const std::size_t inRow = static_cast<std::size_t>(inWidth) * 4;
    const std::size_t outRow = static_cast<std::size_t>(outWidth) * 4;
    R_TempBuffer lowerRow(outRow), upperRow(outRow);
    byte *lower = lowerRow.data, *upper = upperRow.data;

    R_ResampleRow(in, inWidth, lower, outWidth, hstep);
    // A picture one row high has no second row; upper is then not read, as each output row is a
    // copy of lower.
    if (inHeight > 1)
        R_ResampleRow(in + inRow, inWidth, upper, outWidth, hstep);
    int cury = 0;
    int frac = 0;
    for (int j = 0; j < outHeight; j++, frac += vstep, out += outRow) {
        const int y = frac >> 16;
        const int f = frac & 0xffff;
        // When enlarging, several output rows share a source row and both buffers are reused as
        // they stand.
        if (y != cury) {
            // One row further on, the old upper row is the new lower one. When shrinking 8 rows to
            // 4, y goes 0, 2, 4, 6 and lower has to be resampled.
            if (y == cury + 1) {
                std::memcpy(lower, upper, outRow);
            } else {
                R_ResampleRow(in + static_cast<std::size_t>(y) * inRow, inWidth, lower, outWidth, hstep);
            }
            if (y + 1 < inHeight)
                R_ResampleRow(in + static_cast<std::size_t>(y + 1) * inRow, inWidth, upper, outWidth, hstep);
            cury = y;
        }
        // On the last source row there is nothing below to blend with.
        if (y >= inHeight - 1) {
            std::memcpy(out, lower, outRow);
        } else {
            for (std::size_t k = 0; k < outRow; k++)
                out[k] = static_cast<byte>(lower[k] + ((f * (upper[k] - lower[k])) >> 16));
        }
    }
}

// Working in place is possible because output is written at 4 bytes a pixel while input is read at
// 8, so writing does not overtake reading. An odd last column or row is left out: 5 pixels become
// 2.
void R_HalveImage(byte *buffer, int width, int height) {
    const int w2 = width > 1 ? width / 2 : 1;
    const int h2 = height > 1 ? height / 2 : 1;
    byte *out = buffer;
    if (width == 1 || height == 1) {
        // One line: average the pairs along it.
        const int n = width == 1 ? h2 : w2;
        // A 1 x 1 image has no next level and is left unchanged.
        if ((width == 1 ? height : width) == 1)
            return;
        for (int i = 0; i < n; i++, out += 4) {
            // A column one pixel wide lies in memory just like a row, so the same pairing serves
            // both directions.
            const byte *a = buffer + static_cast<std::size_t>(i) * 8;
            for (int c = 0; c < 4; c++)
                out[c] = static_cast<byte>((a[c] + a[c + 4]) >> 1);
        }
        return;
    }
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < h2; y++) {
        // Each output row takes two input rows of the old width. Four values 10, 20, 30 and 40
        // average to 100 >> 2 = 25.
        const byte *in = buffer + static_cast<std::size_t>(y) * 2 * row;
        for (int x = 0; x < w2; x++, out += 4, in += 8)
            for (int c = 0; c < 4; c++)
                out[c] = static_cast<byte>((in[c] + in[c + 4] + in[row + c] + in[row + c + 4]) >> 2);
    }
}

void R_PalettedToRGBA(const byte *indices, int width, int height, byte *rgba) {
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t total = w * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < total; i++, rgba += 4) {
        const byte p = indices[i];
        std::memcpy(rgba, paletteTable[p], 4);
        if (p != 255)
            continue;
        // Entry 0 supplies the colour when the neighbours looked at are transparent too. They are
        // tried in the order above, below, before, after, and the first that is not 255 is taken.
        byte fill = 0;
        if (i >= w && indices[i - w] != 255)
            fill = indices[i - w];
        else if (i + w < total && indices[i + w] != 255)
            fill = indices[i + w];
        else if (i > 0 && indices[i - 1] != 255)
            fill = indices[i - 1];
        else if (i + 1 < total && indices[i + 1] != 255)
            fill = indices[i + 1];
        // Three bytes only, so the alpha of 0 copied from entry 255 stays.
        std::memcpy(rgba, paletteTable[fill], 3);
    }
}

// For 300 x 200 with a picmip of 1, the sides grow to 512 x 256 and are then shifted to 256 x 128.
void R_ComputeUploadSize(int width, int height, int flags, int picmip, int skymip, int maxSize, int *outWidth,
                         int *outHeight) {
    int sw = 1, sh = 1;
    while (sw < width)
        sw <<= 1;
    while (sh < height)
        sh <<= 1;
    int shift = 0;
    // The sky test comes first, so a sky image follows skymip even when IMAGE_NOPICMIP is set as
    // well.
    if (flags & IMAGE_SKY)
        shift = skymip;
    else if (!(flags & IMAGE_NOPICMIP))
        shift = picmip;
    // Held in range because shifting by a negative count or by the width of an int is undefined.
    shift = shift < 0 ? 0 : shift > MAX_PICMIP ? MAX_PICMIP : shift;
    sw >>= shift;
    sh >>= shift;
    // At least 1, so that a limit of 0 still gives a usable size. A side shifted down to 0, such
    // as 8 >> 4, also becomes 1.
    const int most = maxSize > 1 ? maxSize : 1;
    *outWidth = sw < 1 ? 1 : sw > most ? most : sw;
    *outHeight = sh < 1 ? 1 : sh > most ? most : sh;
}
