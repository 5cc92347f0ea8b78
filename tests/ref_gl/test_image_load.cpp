// The image readers over small written files (TGA of every accepted kind,
// PCX with its palette, JPEG baseline, progressive and grey), their
// refusals and drop errors, the palette, resampling, mip reduction, the
// paletted conversion and the upload size.

#include <gtest/gtest.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ref_gl/r_image.h"
#include "tests/support/fakes.h"
#include "tests/support/image_writer.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

using Bytes = std::vector<byte>;

// Starts an engine before each test and gives the tests the captured console text. Decoder tests
// build a file in memory with imgw or WriteJpeg, pass it through Tga, Jpeg or Pcx, and compare the
// copy that comes back. File system tests write under basecrv and call the readers by name.
// Refusals show either as a null pixel pointer or as a ComAbortFrame exception, with the message
// looked up in the console text.
class ImageLoad : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::StartEngine({"+set", "developer", "1"});
        // Start-up text is dropped here, so a later search for a message can only match what the
        // test itself caused.
        fake::ConsoleText().clear();
    }
    static std::string &Out() { return fake::ConsoleText(); }
};

// The outcome of one decode as plain values. When the decoder gives no pixels, ok stays false, the
// sizes stay -1 and pixels stays empty, whatever the decoder stored in its size outputs.
struct Decoded {
    bool ok = false;
    int width = -1, height = -1;
    Bytes pixels;
};

// Takes ownership of a decoder's buffer: copies it into a vector and returns the original to the
// engine's allocator, so callers compare values and free nothing. The size is computed from the
// reported width and height, so dimensions larger than the real buffer would make this copy read
// past its end. bytesPerPixel is 4 for RGBA and 1 for PCX indices.
Decoded Own(byte *pixels, int w, int h, std::size_t bytesPerPixel) {
    Decoded d;
    if (!pixels)
        return d;
    d.ok = true;
    d.width = w;
    d.height = h;
    d.pixels.assign(pixels, pixels + static_cast<std::size_t>(w) * h * bytesPerPixel);
    Mem_Free(pixels);
    return d;
}

// Each decoder over an exact-size copy, so a read past the end is caught
// by the sanitizers.
Decoded Tga(const std::string &file) {
    Bytes data(file.begin(), file.end());
    // A non-null junk pointer, so a refusal counts only if the decoder stores null itself. If it
    // left the pointer alone, Own would take address 1 for an image.
    byte *pixels = reinterpret_cast<byte *>(1);
    int w = -1, h = -1;
    R_DecodeTGA(data.data(), data.size(), "test.tga", &pixels, &w, &h);
    return Own(pixels, w, h, 4);
}

// Works like Tga, junk pointer included. The buffer is taken as 4 bytes per pixel for grey files
// too, since the decoder is expected to widen them to RGBA.
Decoded Jpeg(const std::string &file) {
    Bytes data(file.begin(), file.end());
    byte *pixels = reinterpret_cast<byte *>(1);
    int w = -1, h = -1;
    R_DecodeJPEG(data.data(), data.size(), "test.jpg", &pixels, &w, &h);
    return Own(pixels, w, h, 4);
}

// A PCX decode yields two separate buffers: one index byte per pixel in image, and 768 palette
// bytes, which are 256 entries of red, green and blue.
struct DecodedPcx {
    Decoded image;
    Bytes palette;
};

// Decodes a PCX from memory and frees both buffers it returns. It also checks on each call that
// the two come together: a palette requires pixels, and a refused image must leave the palette
// null as well. Both pointers start as junk, so the decoder has to store the nulls.
DecodedPcx Pcx(const std::string &file) {
    Bytes data(file.begin(), file.end());
    byte *pixels = reinterpret_cast<byte *>(1), *palette = reinterpret_cast<byte *>(1);
    int w = -1, h = -1;
    R_DecodePCX(data.data(), data.size(), "test.pcx", &pixels, &palette, &w, &h);
    DecodedPcx d;
    if (palette) {
        EXPECT_NE(pixels, nullptr);
        // The palette is copied and freed before Own deals with the pixels, because the two are
        // separate allocations and Own knows only about one.
        d.palette.assign(palette, palette + 768);
        Mem_Free(palette);
    }
    d.image = Own(pixels, w, h, 1);
    if (!d.image.ok) {
        EXPECT_TRUE(d.palette.empty()) << "a palette without pixels";
    }
    return d;
}

// What a TGA of these stored bits must give for the source pixels.
Bytes ExpectedTga(const imgw::Rgba &img, int bits) {
    // Depends on the stored bits alone, not on the TGA type, so a type 3 file of 24 bits is
    // expected to keep its colours. For a source pixel {10, 20, 30, 40}, 8 bits give {10, 10, 10,
    // 255}, 24 bits give {10, 20, 30, 255} and 32 bits give it back unchanged.
    Bytes out = img.pixels;
    for (std::size_t i = 0; i < out.size(); i += 4) {
        if (bits == 8)
            out[i + 1] = out[i + 2] = out[i];
        if (bits != 32)
            out[i + 3] = 255;
    }
    return out;
}

// ---------------------------------------------------------------------------
// TGA

struct TgaCase {
    // Used as the trace text, so a failing assertion names its case.
    const char *what;
    int width, height;
    imgw::TgaOptions opt;
};

TEST_F(ImageLoad, TgaKindsDecodeToTopDownRgba) {
    // Sets the three options that vary in most cases; the remaining ones keep the writer's
    // defaults unless changed below.
    auto opt = [](int type, int bits, bool topDown) {
        imgw::TgaOptions o;
        o.type = type;
        o.bits = bits;
        o.topDown = topDown;
        return o;
    };
    imgw::TgaOptions withId = opt(2, 24, false);
    // The id text lies between the 18-byte header and the pixels. A decoder that ignored its
    // length would read the text as the first pixels.
    withId.id = "made by a test";
    imgw::TgaOptions withMap = opt(2, 32, true);
    // Five entries of 24 bits put 15 bytes in front of the pixels. A type 2 image makes no use of
    // them, but the decoder must still step over them.
    withMap.colorMapLength = 5;
    withMap.colorMapBits = 24;
    imgw::TgaOptions withMap15 = opt(10, 24, false);
    withMap15.colorMapLength = 3;
    // A 15-bit entry takes two whole bytes, so three entries are 6 bytes. Dividing 15 by 8 without
    // rounding up would skip only 3 and shift the pixel data.
    withMap15.colorMapBits = 15;
    imgw::TgaOptions shortPackets = opt(10, 32, true);
    shortPackets.maxPacket = 3;
    imgw::TgaOptions onePixelPackets = opt(10, 24, false);
    // Packets of one pixel make the decoder read a new packet header for each pixel, the opposite
    // extreme to long runs.
    onePixelPackets.maxPacket = 1;
    const TgaCase cases[] = {
        {"32-bit bottom-up", 5, 3, opt(2, 32, false)},
        {"32-bit top-down", 5, 3, opt(2, 32, true)},
        {"24-bit bottom-up", 7, 4, opt(2, 24, false)},
        {"24-bit top-down", 4, 7, opt(2, 24, true)},
        {"grey bottom-up", 6, 5, opt(3, 8, false)},
        {"grey top-down", 6, 5, opt(3, 8, true)},
        {"grey stored as 24 bits", 3, 3, opt(3, 24, false)},
        {"run-length 32-bit, packets across rows", 5, 4, opt(10, 32, false)},
        {"run-length 24-bit top-down", 9, 2, opt(10, 24, true)},
        {"run-length, short packets", 7, 3, shortPackets},
        {"run-length, one-pixel packets", 3, 5, onePixelPackets},
        {"one pixel", 1, 1, opt(2, 32, false)},
        {"one run-length pixel", 1, 1, opt(10, 24, false)},
        {"one column", 1, 9, opt(2, 24, false)},
        {"one row", 9, 1, opt(10, 32, true)},
        {"id field skipped", 4, 4, withId},
        {"colour map skipped", 4, 3, withMap},
        {"15-bit colour map skipped", 3, 4, withMap15},
    };
    for (const TgaCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Both patterns go through each kind. For files without 32 bits ExpectedTga sets alpha to
        // 255, so the source alpha must not show in the result.
        for (bool alpha : {false, true}) {
            imgw::Rgba img = imgw::Pattern(c.width, c.height, alpha);
            Decoded d = Tga(imgw::Tga(img, c.opt));
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.width, c.width);
            EXPECT_EQ(d.height, c.height);
            EXPECT_EQ(d.pixels, ExpectedTga(img, c.opt.bits));
        }
    }
}

TEST_F(ImageLoad, TgaRunsFillWholeRowsAndStopAtTheLastPixel) {
    // One run packet of 128 pixels covers a 4 x 4 image: the 112 pixels past
    // the last row are dropped, and a trailing packet is never read.
    std::string file(18, '\0');
    // The header is built by hand: byte 2 is the type (10, run-length true colour), bytes 12 and
    // 14 are the low bytes of width and height, and byte 16 is the bits per pixel. Row order
    // doesn't matter here, because the pixels are all alike.
    file[2] = 10;
    file[12] = 4;
    file[14] = 4;
    file[16] = 24;
    // 0xff is the run flag 0x80 plus 127, and the stored count is one less than the length, hence
    // 128 pixels. Colour bytes are stored blue first, so the decoded pixel is {0x30, 0x20, 0x10,
    // 255}.
    file += "\xff\x10\x20\x30";   // run of 128 of (B 0x10, G 0x20, R 0x30)
    file += "\x00\x01\x02\x03";   // would be a raw pixel, after the image is full
    Decoded d = Tga(file);
    ASSERT_TRUE(d.ok);
    for (std::size_t i = 0; i < d.pixels.size(); i += 4)
        ASSERT_EQ((Bytes{d.pixels.begin() + i, d.pixels.begin() + i + 4}), (Bytes{0x30, 0x20, 0x10, 255})) << i;
}

TEST_F(ImageLoad, TgaShortOrOddFilesGiveNoImage) {
    const imgw::Rgba img = imgw::Pattern(4, 4, true);
    const std::string good = imgw::Tga(img);
    imgw::TgaOptions rle;
    rle.type = 10;
    const std::string goodRle = imgw::Tga(imgw::Pattern(16, 4, false), rle);
    // Overwrites the little-endian 16-bit width and height in a valid 4 x 4 file and leaves its
    // data as it was, so the size in the header is the only thing changed.
    auto withSize = [&](int w, int h) {
        std::string f = good;
        f[12] = static_cast<char>(w & 0xff);
        f[13] = static_cast<char>(w >> 8);
        f[14] = static_cast<char>(h & 0xff);
        f[15] = static_cast<char>(h >> 8);
        return f;
    };
    std::string idPastEnd = good.substr(0, 18);
    // Byte 0 is the id length. Forty bytes are announced in a file that ends with its header, so
    // skipping the id leads past the end.
    idPastEnd[0] = 40;
    std::string mapPastEnd = good.substr(0, 30);
    // Byte 1 announces a colour map, byte 5 is the low byte of its length and byte 7 its entry
    // size in bits. At least 255 entries of 4 bytes make 1020 bytes, while only 12 follow the
    // header.
    mapPastEnd[1] = 1;
    mapPastEnd[5] = '\xff';
    mapPastEnd[7] = 32;
    // The run-length file cut at 19 bytes holds the header and one packet byte, with no pixel
    // value behind it. The 65535 square would need 65535 * 65535 * 4 = 17179344900 bytes, more
    // than 32 bits can hold, so a size worked out in 32 bits would wrap.
    const struct {
        const char *what;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"header cut at 17 bytes", good.substr(0, 17)},
        {"header alone", good.substr(0, 18)},
        {"last pixel cut", good.substr(0, good.size() - 1)},
        {"run-length data cut", goodRle.substr(0, goodRle.size() - 2)},
        {"run-length data cut in a header", goodRle.substr(0, 19)},
        {"zero width", withSize(0, 4)},
        {"zero height", withSize(4, 0)},
        {"wider than the largest side", withSize(MAX_IMAGE_SIDE + 1, 1)},
        {"65535 square from a few bytes", withSize(65535, 65535)},
        {"id field past the end", idPastEnd},
        {"colour map past the end", mapPastEnd},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Tga(c.file).ok);
    }
    // The largest side itself is accepted.
    imgw::TgaOptions grey;
    // One grey row needs just one byte per pixel. Together with the refused width of
    // MAX_IMAGE_SIDE + 1 above, this fixes the limit as inclusive.
    grey.type = 3;
    grey.bits = 8;
    Decoded wide = Tga(imgw::Tga(imgw::Pattern(MAX_IMAGE_SIDE, 1, false), grey));
    EXPECT_TRUE(wide.ok);
    EXPECT_EQ(wide.width, MAX_IMAGE_SIDE);
}

// Unlike damaged files, which give a null image, kinds the reader doesn't support raise a drop
// error, which arrives here as ComAbortFrame. The table separates the two checks: a wrong type
// gives the first message, and a right type with a wrong pixel size gives the second.
TEST_F(ImageLoad, TgaUnsupportedKindsAreDropErrors) {
    const imgw::Rgba img = imgw::Pattern(2, 2, false);
    const struct {
        int type, bits;
        const char *message;
    } cases[] = {
        {1, 8, "LoadTGA: Only type 2, 3 and 10 targa images supported"},
        {9, 8, "LoadTGA: Only type 2, 3 and 10 targa images supported"},
        {11, 8, "LoadTGA: Only type 2, 3 and 10 targa images supported"},
        {0, 24, "LoadTGA: Only type 2, 3 and 10 targa images supported"},
        {2, 16, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)"},
        {2, 8, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)"},
        {10, 15, "LoadTGA: Only 32 or 24 bit images supported (no colormaps)"},
    };
    for (const auto &c : cases) {
        // Type and bits are packed into one number for the trace: type 10 with 15 bits shows as
        // 1015.
        SCOPED_TRACE(c.type * 100 + c.bits);
        imgw::TgaOptions o;
        o.type = c.type;
        o.bits = c.bits;
        // Several cases expect the same text, so without this a message left by the previous case
        // would satisfy the search.
        Out().clear();
        EXPECT_THROW(Tga(imgw::Tga(img, o)), ComAbortFrame);
        EXPECT_NE(Out().find(c.message), std::string::npos) << Out();
    }
}

// Type 3 is not held to the pixel sizes demanded of types 2 and 10: 16 bits are accepted without
// an error, and the image comes back as zeros.
TEST_F(ImageLoad, GreyTgaOfAnUnknownPixelSizeIsBlack) {
    std::string file(18, '\0');
    file[2] = 3;
    file[12] = 3;
    file[14] = 2;
    file[16] = 16;
    // Twelve bytes are the full 3 x 2 pixels at 2 bytes each, so the file isn't short. They are
    // non-zero, which shows that the black doesn't come from the data.
    file += std::string(12, '\x7f');
    Decoded d = Tga(file);
    ASSERT_TRUE(d.ok);
    // Alpha is zero too, so the result is fully transparent and not opaque black.
    EXPECT_EQ(d.pixels, Bytes(3 * 2 * 4, 0));
}

// ---------------------------------------------------------------------------
// PCX

Bytes RampPalette() {
    // The values wrap modulo 256. Entry i starts at 21 * i + 3, and as 21 is odd, the 256 entries
    // all differ. Entry 0 is {3, 10, 17} and entry 1 is {24, 31, 38}, so a shifted or swapped
    // palette shows up in a comparison.
    Bytes pal(768);
    for (int i = 0; i < 768; i++)
        pal[i] = static_cast<byte>(i * 7 + 3);
    return pal;
}

TEST_F(ImageLoad, PcxGivesIndicesAndItsPalette) {
    // 640 x 480 is the largest size accepted; one more column or row is refused in
    // PcxHeaderAndDataFaultsGiveNothing.
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {3, 2}, {17, 5}, {64, 1}, {1, 70}, {640, 480}};
    for (const auto &s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        Bytes indices(static_cast<std::size_t>(s.width) * s.height);
        // Five of every fifteen pixels are 200 (0xc8). A PCX byte with its two top bits set is a
        // run count, so values from 192 up can't be stored as themselves and need a count byte
        // even for a single pixel.
        for (std::size_t i = 0; i < indices.size(); i++)
            indices[i] = static_cast<byte>((i / 5) % 3 == 0 ? 200 : (i * 13) & 0xff);   // runs and escapes
        DecodedPcx d = Pcx(imgw::Pcx(s.width, s.height, indices, RampPalette()));
        ASSERT_TRUE(d.image.ok);
        EXPECT_EQ(d.image.width, s.width);
        EXPECT_EQ(d.image.height, s.height);
        EXPECT_EQ(d.image.pixels, indices);
        EXPECT_EQ(d.palette, RampPalette());
    }
}

TEST_F(ImageLoad, PcxRunSpillsIntoTheNextRowWhichOverwritesIt) {
    // 3 x 2: row 0 is a run of 5 of index 7 (two spill into row 1), row 1 is
    // one pixel of 9 and a run of 4 of 8 (one past the image, dropped).
    std::string file = imgw::Pcx(3, 2, Bytes(6, 0), RampPalette());
    // 0xc5 and 0xc4 are counts, 0xc0 plus 5 and plus 4, and each is followed by its value. 0x09
    // has its top bits clear, so it is one pixel by itself.
    std::string data = "\xc5\x07\x09\xc4\x08";
    // Keeps the 128-byte header and the last 769 bytes, which are the palette marker and its 768
    // bytes, and puts the hand-made data between them.
    file = file.substr(0, 128) + data + file.substr(file.size() - 769);
    DecodedPcx d = Pcx(file);
    ASSERT_TRUE(d.image.ok);
    EXPECT_EQ(d.image.pixels, (Bytes{7, 7, 7, 9, 8, 8}));
}

TEST_F(ImageLoad, PcxHeaderAndDataFaultsGiveNothing) {
    const Bytes indices(4 * 3, 5);
    const std::string good = imgw::Pcx(4, 3, indices, RampPalette());
    // Changes one byte of an otherwise valid file, so a refusal can only come from the check on
    // that field.
    auto patched = [&](std::size_t at, int v) {
        std::string f = good;
        f[at] = static_cast<char>(v);
        return f;
    };
    // Bytes 8 to 11 hold the last column and last row as little-endian 16-bit values. They are
    // coordinates, so 639 and 479 describe a 640 x 480 image.
    auto sized = [&](int xmax, int ymax) {
        std::string f = good;
        f[8] = static_cast<char>(xmax & 0xff);
        f[9] = static_cast<char>(xmax >> 8);
        f[10] = static_cast<char>(ymax & 0xff);
        f[11] = static_cast<char>(ymax >> 8);
        return f;
    };
    // Two stages are told apart by their messages. Header faults and files under 128 + 768 = 896
    // bytes are "Bad"; the 895-byte case is one short. The last case is exactly 896 bytes, so it
    // gets as far as decoding: 767 single pixels of the 1280 wanted, then a count byte with no
    // value after it.
    const struct {
        const char *what;
        std::string file;
        const char *message;
    } cases[] = {
        {"empty", "", "Bad pcx file test.pcx"},
        {"header only", good.substr(0, 128), "Bad pcx file test.pcx"},
        {"shorter than header and palette", good.substr(0, 128 + 767), "Bad pcx file test.pcx"},
        {"manufacturer", patched(0, 11), "Bad pcx file test.pcx"},
        {"version", patched(1, 3), "Bad pcx file test.pcx"},
        {"encoding", patched(2, 0), "Bad pcx file test.pcx"},
        {"bits per pixel", patched(3, 4), "Bad pcx file test.pcx"},
        {"xmax 640", sized(640, 2), "Bad pcx file test.pcx"},
        {"ymax 480", sized(3, 480), "Bad pcx file test.pcx"},
        // The palette bytes are data too: a large image runs out of file.
        {"data end before the image", sized(639, 479), "PCX file test.pcx was malformed"},
        {"a run byte last", sized(639, 1).substr(0, 128) + std::string(767, '\x01') + "\xc1",
         "PCX file test.pcx was malformed"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Out().clear();
        // Pcx also checks that no palette is returned, so a fault found late in the data must
        // release both buffers.
        EXPECT_FALSE(Pcx(c.file).image.ok);
        EXPECT_NE(Out().find(c.message), std::string::npos) << Out();
    }
}

// ---------------------------------------------------------------------------
// JPEG

struct JpegOptions {
    // The order of these fields matters, because the tests fill them by position: {false, true} is
    // progressive, {true, true} is grey and progressive, and {false, false, true} is four
    // components. If both grey and cmyk were set, WriteJpeg would choose grey.
    bool grey = false;
    bool progressive = false;
    bool cmyk = false;
    int quality = 100;
};

// A JPEG written with the library itself.
std::string WriteJpeg(const imgw::Rgba &img, const JpegOptions &opt) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it. The standard handler ends the process on a fatal error, which is acceptable for
    // the writer but would not be for the decoder under test.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 the library allocates the output and enlarges it as needed.
    // mem and size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(img.width);
    c.image_height = static_cast<JDIMENSION>(img.height);
    c.input_components = opt.grey ? 1 : opt.cmyk ? 4 : 3;
    c.in_color_space = opt.grey ? JCS_GRAYSCALE : opt.cmyk ? JCS_CMYK : JCS_RGB;
    // The defaults follow from in_color_space, so that has to be set first. Quality and
    // progression adjust these defaults and therefore come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, opt.quality, TRUE);
    if (opt.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    // Four bytes per pixel is room for the widest input, CMYK; the other kinds use only the front
    // of the row.
    std::vector<unsigned char> row(static_cast<std::size_t>(img.width) * 4);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (c.next_scanline < c.image_height) {
        const byte *src = &img.pixels[static_cast<std::size_t>(c.next_scanline) * img.width * 4];
        // Takes the first input_components bytes of each RGBA pixel: red alone for grey, red,
        // green and blue for colour, and all four taken as CMYK for the four-component file.
        for (int x = 0; x < img.width; x++)
            for (int k = 0; k < c.input_components; k++)
                row[static_cast<std::size_t>(x) * c.input_components + k] = src[x * 4 + k];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<const char *>(mem), size);
    // The library allocated this buffer with malloc and jpeg_destroy_compress doesn't release it,
    // so it is freed here, after the copy.
    std::free(mem);
    return out;
}

// A smooth picture, which a JPEG of quality 100 keeps within a few steps.
imgw::Rgba Smooth(int w, int h) {
    imgw::Rgba img;
    img.width = w;
    img.height = h;
    img.pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            byte *p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            // Red rises from 0 to 255 across the width and green does so down the height; a width
            // of 5 gives 0, 63, 127, 191, 255. The inner condition avoids a division by zero when
            // a side is one pixel.
            p[0] = static_cast<byte>(x * 255 / (w > 1 ? w - 1 : 1));
            p[1] = static_cast<byte>(y * 255 / (h > 1 ? h - 1 : 1));
            p[2] = 128;
            p[3] = 255;
        }
    return img;
}

// Largest and mean difference of two pixel buffers.
int MaxDiff(const Bytes &a, const Bytes &b) {
    // Only the part both buffers share is compared, so a short buffer would go unnoticed here. The
    // caller checks width and height separately.
    int most = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); i++)
        most = std::max(most, std::abs(a[i] - b[i]));
    return most;
}
double MeanDiff(const Bytes &a, const Bytes &b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); i++)
        sum += std::abs(a[i] - b[i]);
    // Divides by the size of the first buffer, with the empty case kept from dividing by zero.
    // Alpha bytes count as well, and exact ones lower the mean.
    return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

TEST_F(ImageLoad, JpegBaselineProgressiveAndGreyDecodeToRgba) {
    const struct {
        const char *what;
        int width, height;
        JpegOptions opt;
    } cases[] = {
        {"baseline", 40, 24, {}},
        {"baseline, odd size", 13, 7, {}},
        {"one pixel", 1, 1, {}},
        {"progressive", 40, 24, {false, true}},
        {"progressive, odd size", 17, 9, {false, true}},
        {"grey", 32, 16, {true}},
        {"grey progressive", 15, 33, {true, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        imgw::Rgba img = Smooth(c.width, c.height);
        Decoded d = Jpeg(WriteJpeg(img, c.opt));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        Bytes expected = img.pixels;
        // WriteJpeg stores only red in a grey file, so the decoder should return that value in all
        // three colour channels.
        for (std::size_t i = 0; i < expected.size(); i += 4)
            if (c.opt.grey)
                expected[i + 1] = expected[i + 2] = expected[i];
        // Chroma is stored at half resolution: steep colour steps blur a little.
        EXPECT_LE(MaxDiff(d.pixels, expected), 32);
        // The mean is held much tighter than the maximum: a few blurred pixels may be off by 32,
        // but a shift of the whole picture may not.
        EXPECT_LE(MeanDiff(d.pixels, expected), 3.0);
        for (std::size_t i = 3; i < d.pixels.size(); i += 4)
            ASSERT_EQ(d.pixels[i], 255);
    }
}

TEST_F(ImageLoad, JpegCutInItsDataStillLoads) {
    imgw::Rgba img = imgw::Pattern(64, 64, false);
    const std::string file = WriteJpeg(img, {});
    // The first length drops only the two-byte end marker and the second half the file. The third,
    // 700 bytes, must still cover the headers, since the size is expected to come back.
    for (std::size_t keep : {file.size() - 2, file.size() / 2, std::size_t{700}}) {
        SCOPED_TRACE(keep);
        Out().clear();
        Decoded d = Jpeg(file.substr(0, keep));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.width, 64);
        EXPECT_EQ(d.height, 64);
        // The warning is demanded only where picture data is gone; for a missing end marker alone
        // the test makes no claim about the console.
        if (keep < file.size() - 2) {
            EXPECT_NE(Out().find("Premeture end of jpeg file"), std::string::npos) << Out();
        }
    }
    // A progressive file cut early keeps its coarse scans.
    const std::string progressive = WriteJpeg(Smooth(32, 32), {false, true});
    Decoded p = Jpeg(progressive.substr(0, progressive.size() / 2));
    EXPECT_TRUE(p.ok);
}

TEST_F(ImageLoad, JpegFatalErrorsReturnNoImage) {
    const std::string good = WriteJpeg(Smooth(16, 16), {});
    // The frame header with a width of zero.
    std::string zeroWidth = good;
    // 0xff 0xc0 marks a baseline frame header. After the marker come two length bytes, one
    // precision byte and two height bytes, so the width is at offsets 7 and 8.
    const std::size_t sof = zeroWidth.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    zeroWidth[sof + 7] = zeroWidth[sof + 8] = '\0';
    // The 20-byte cut ends about where the opening JFIF block does, before any frame header. The
    // four-component file is a valid JPEG, refused because of its colour layout.
    const struct {
        const char *what;
        std::string file;
    } cases[] = {
        {"empty", ""},
        {"not a jpeg", "this is plainly text, not an image"},
        {"start marker only", "\xff\xd8"},
        {"header cut", good.substr(0, 20)},
        {"zero width", zeroWidth},
        {"four components", WriteJpeg(Smooth(8, 8), {false, false, true})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Jpeg(c.file).ok);
    }
    // The process is still here, and a good file after them decodes.
    EXPECT_TRUE(Jpeg(good).ok);
}

// ---------------------------------------------------------------------------
// Readers through the file system

TEST_F(ImageLoad, ReadersFindFilesAndReportMissingOnes) {
    const imgw::Rgba img = imgw::Pattern(3, 2, true);
    // The three files share a base name but differ in content, so a reader that opened another
    // one's file would not return the expected result.
    testutil::WriteFile("basecrv/textures/t/a.tga", imgw::Tga(img));
    testutil::WriteFile("basecrv/textures/t/a.jpg", WriteJpeg(Smooth(5, 4), {}));
    testutil::WriteFile("basecrv/textures/t/a.pcx", imgw::Pcx(2, 2, Bytes{1, 2, 3, 4}, RampPalette()));

    byte *pixels = nullptr, *palette = nullptr;
    int w = 0, h = 0;
    LoadTGA("textures/t/a.tga", &pixels, &w, &h);
    EXPECT_EQ(Own(pixels, w, h, 4).pixels, img.pixels);
    // The size outputs are optional, as is the palette output in the PCX call below. Only the
    // pixels need freeing then; with no size known, Own can't be used here.
    R_ReadJPEG("textures/t/a.jpg", &pixels, nullptr, nullptr);
    ASSERT_NE(pixels, nullptr);
    Mem_Free(pixels);
    R_ReadPCX("textures/t/a.pcx", &pixels, nullptr, &w, &h);
    EXPECT_EQ(Own(pixels, w, h, 1).pixels, (Bytes{1, 2, 3, 4}));

    Out().clear();
    // pixels was last set by the successful PCX read and its buffer is already freed, so the null
    // checked next must have been stored by LoadTGA.
    LoadTGA("textures/t/none.tga", &pixels, &w, &h);
    EXPECT_EQ(pixels, nullptr);
    R_ReadJPEG("textures/t/none.jpg", &pixels, &w, &h);
    EXPECT_EQ(pixels, nullptr);
    R_ReadPCX("textures/t/none.pcx", &pixels, &palette, &w, &h);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(palette, nullptr);
    for (const char *m : {"Bad tga file textures/t/none.tga\n", "Bad jpeg file textures/t/none.jpg\n",
                          "Bad pcx file textures/t/none.pcx\n"})
        EXPECT_NE(Out().find(m), std::string::npos) << Out();
}

TEST_F(ImageLoad, ImageNamesLoseOneSlashAndAThreeLetterExtension) {
    // An extension goes only if its dot is fourth from the end, so ".jpeg" and a final dot stay,
    // and "x.md3.tga" loses just its last part. Backslashes turn into slashes, and of two leading
    // slashes one remains.
    const struct {
        const char *name, *base;
    } cases[] = {
        {"/textures/a.tga", "textures/a"},
        {"\\textures\\b.jpg", "textures/b"},
        {"textures/a.jpeg", "textures/a.jpeg"},
        {"textures/a", "textures/a"},
        {"//two/slashes.pcx", "/two/slashes"},
        {"models/x.md3.tga", "models/x.md3"},
        {"dot.at.end.", "dot.at.end."},
        {"/.tga", ""},
    };
    for (const auto &c : cases) {
        // Filled beforehand so that "/.tga" has to write an empty string; an untouched buffer
        // would still read "junk".
        char base[MAX_QPATH] = "junk";
        R_ImageBaseName(c.name, base);
        EXPECT_STREQ(base, c.base) << c.name;
    }
    // The limit from both sides: 63 characters come through whole, and 64 raise a drop error
    // instead of being cut short.
    const std::string longest(63, 'n'), tooLong(64, 'n');
    char base[MAX_QPATH];
    R_ImageBaseName(longest.c_str(), base);
    EXPECT_EQ(std::string(base), longest);
    Out().clear();
    EXPECT_THROW(R_ImageBaseName(tooLong.c_str(), base), ComAbortFrame);
    EXPECT_NE(Out().find("Draw_LoadPic: \"" + tooLong + "\" is too long"), std::string::npos) << Out();
}

TEST_F(ImageLoad, ImagesAreLookedForAsJpegThenTgaThenPcx) {
    // Each image has a width of its own, 5 for the JPEG, 4 for the TGA and 2 for the PCX, so the
    // width reported below tells which file was opened.
    testutil::WriteFile("basecrv/textures/all.jpg", WriteJpeg(Smooth(5, 3), {}));
    testutil::WriteFile("basecrv/textures/all.tga", imgw::Tga(imgw::Pattern(4, 4, false)));
    testutil::WriteFile("basecrv/textures/all.pcx", imgw::Pcx(2, 2, Bytes{1, 2, 3, 4}, RampPalette()));
    testutil::WriteFile("basecrv/textures/two.tga", imgw::Tga(imgw::Pattern(4, 4, false)));
    testutil::WriteFile("basecrv/textures/two.pcx", imgw::Pcx(2, 2, Bytes{1, 2, 3, 4}, RampPalette()));
    testutil::WriteFile("basecrv/textures/pcx.pcx", imgw::Pcx(2, 2, Bytes{1, 2, 3, 4}, RampPalette()));
    // ".jpeg" isn't removed as an extension, so ".jpg" is added after it and this is the file that
    // "textures/x.jpeg" leads to.
    testutil::WriteFile("basecrv/textures/x.jpeg.jpg", WriteJpeg(Smooth(6, 2), {}));
    // The longest name, 63 characters: "<name>.jpg" does not fit, and cut to
    // 63 characters it would be the name itself, which must not be opened.
    const std::string base = "textures/" + std::string(51, 'q');
    testutil::WriteFile("basecrv/" + base + "qqq", WriteJpeg(Smooth(7, 7), {}));
    // base is 60 characters long. Its first 59 plus ".jpg" make exactly 63, the longest path that
    // still fits, and this one must be found.
    testutil::WriteFile("basecrv/" + base.substr(0, 59) + ".jpg", WriteJpeg(Smooth(7, 7), {}));
    // The extension asked for doesn't limit the search: "two.jpg" is found as a TGA. bits tells
    // the caller what it received, 8 for palette indices and 32 for RGBA.
    const struct {
        std::string name;
        bool found;
        int width, bits;
    } cases[] = {
        {"/textures/all.tga", true, 5, 32},
        {"textures/two.jpg", true, 4, 32},
        {"textures/pcx", true, 2, 8},
        {"textures/x.jpeg", true, 6, 32},
        {"textures/none.tga", false, 0, 0},
        {base + "qqq", false, 0, 0},
        {base.substr(0, 59) + ".tga", true, 7, 32},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        byte *pixels = nullptr;
        int w = 0, h = 0, bits = 0;
        // Measured before each load and compared once the pixels are freed, so a buffer left over
        // from a failed JPEG or TGA attempt is noticed too.
        const std::size_t temp = tempMemPool->totalsize;
        EXPECT_EQ(R_LoadImagePixels(c.name.c_str(), &pixels, &w, &h, &bits), c.found);
        if (pixels) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(bits, c.bits);
            Mem_Free(pixels);
        }
        EXPECT_EQ(tempMemPool->totalsize, temp) << "the PCX palette and every buffer are freed";
    }
}

TEST_F(ImageLoad, DropErrorInTheReaderFreesTheFileBuffer) {
    imgw::TgaOptions o;
    // Type 1 is refused by the decoder with a drop error, at a point where LoadTGA has already
    // read the file into memory.
    o.type = 1;
    o.bits = 8;
    testutil::WriteFile("basecrv/textures/mapped.tga", imgw::Tga(imgw::Pattern(64, 64, false), o));
    // The error leaves LoadTGA as an exception, past any clean-up written at its end. Both pools
    // are measured because the totals show a leak whichever of them the buffer came from.
    const std::size_t zone = zoneMemPool->totalsize, temp = tempMemPool->totalsize;
    byte *pixels = nullptr;
    EXPECT_THROW(LoadTGA("textures/mapped.tga", &pixels, nullptr, nullptr), ComAbortFrame);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(zoneMemPool->totalsize, zone);
    EXPECT_EQ(tempMemPool->totalsize, temp);
}

// ---------------------------------------------------------------------------
// Palette

TEST_F(ImageLoad, FallbackPaletteWithoutColormap) {
    // This test writes no pics/colormap.pcx, so the built-in palette has to be used.
    R_LoadPalette();
    // Listed one by one because the ramp isn't even: 0x3f to 0x4b is a step of 12, while the steps
    // around it are 16.
    const byte greys[16] = {0x00, 0x0f, 0x1f, 0x2f, 0x3f, 0x4b, 0x5b, 0x6b,
                            0x7b, 0x8b, 0x9b, 0xab, 0xbb, 0xcb, 0xdb, 0xeb};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ((Bytes{paletteTable[i], paletteTable[i] + 4}), (Bytes{greys[i], greys[i], greys[i], 255})) << i;
    // Spot checks outside the grey ramp. Entry 255 is the transparent one: its alpha is 0, yet it
    // keeps a colour.
    const struct {
        int index;
        Bytes rgba;
    } fixed[] = {
        {208, {0x00, 0xff, 0x00, 255}}, {215, {0xff, 0xff, 0xff, 255}}, {240, {0xef, 0x00, 0x00, 255}},
        {241, {0x37, 0x37, 0xff, 255}}, {242, {0xff, 0x00, 0x00, 255}}, {243, {0x00, 0x00, 0xff, 255}},
        {255, {0x9f, 0x5b, 0x53, 0}},
    };
    for (const auto &f : fixed)
        EXPECT_EQ((Bytes{paletteTable[f.index], paletteTable[f.index] + 4}), f.rgba) << f.index;
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(paletteTable[i][3], 255) << i;
}

TEST_F(ImageLoad, ColormapPaletteWins) {
    // Only the palette of this file is of interest, so two pixels are enough.
    testutil::WriteFile("basecrv/pics/colormap.pcx", imgw::Pcx(2, 1, Bytes{0, 1}, RampPalette()));
    R_LoadPalette();
    const Bytes pal = RampPalette();
    for (int i = 0; i < 256; i++) {
        // The file has three bytes per entry and the table four. Alpha isn't in the file: it is 0
        // for index 255 and 255 for the others.
        const Bytes want{pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2], static_cast<byte>(i == 255 ? 0 : 255)};
        ASSERT_EQ((Bytes{paletteTable[i], paletteTable[i] + 4}), want) << i;
    }
}

TEST_F(ImageLoad, TransparentPixelsTakeANeighboursColour) {
    Bytes pal(768);
    // Entry i is the grey i, so the red of a converted pixel is the index whose colour it took. A
    // transparent pixel that kept its own colour would show 255, which no case expects.
    for (int i = 0; i < 256; i++)
        pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = static_cast<byte>(i);
    R_BuildPaletteTable(pal.data());
    // The row above is tried first, then the row below, left and right, and index 0 if none
    // serves. Neighbours are judged by their source index: in the second-to-last 2 x 2 case the
    // last pixel finds 255 above and to the left, and gets 0 although the pixel above it was given
    // colour 1.
    const struct {
        const char *what;
        int width, height;
        Bytes indices;
        Bytes colours;   // the red of each pixel after conversion
    } cases[] = {
        {"row above first", 2, 2, {10, 20, 255, 30}, {10, 20, 10, 30}},
        {"row below on the first row", 2, 2, {255, 20, 40, 30}, {40, 20, 40, 30}},
        {"left when above and below are transparent", 3, 3, {1, 255, 3, 4, 255, 6, 7, 255, 9}, {1, 1, 3, 4, 4, 6, 7, 7, 9}},
        {"right for the first pixel of one row", 3, 1, {255, 5, 6}, {5, 5, 6}},
        {"left for the last pixel of one row", 3, 1, {5, 6, 255}, {5, 6, 6}},
        {"left wraps to the previous row's end", 2, 2, {1, 255, 255, 255}, {1, 1, 1, 0}},
        {"index 0's colour when all are transparent", 2, 1, {255, 255}, {0, 0}},
        {"single transparent pixel", 1, 1, {255}, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes rgba(c.indices.size() * 4);
        R_PalettedToRGBA(c.indices.data(), c.width, c.height, rgba.data());
        for (std::size_t i = 0; i < c.indices.size(); i++) {
            EXPECT_EQ(rgba[i * 4], c.colours[i]) << "pixel " << i;
            // Only the colour is borrowed. Alpha stays 0, so the pixel remains invisible while
            // filtering at its edge blends with a fitting colour.
            EXPECT_EQ(rgba[i * 4 + 3], c.indices[i] == 255 ? 0 : 255) << "pixel " << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Resampling, mip reduction, upload size

Bytes Resample(const Bytes &in, int iw, int ih, int ow, int oh) {
    // Prefilled with 0xEE, so an output texel that is never written differs from the expected
    // values.
    Bytes out(static_cast<std::size_t>(ow) * oh * 4, 0xEE);
    R_ResampleTexture(in.data(), iw, ih, out.data(), ow, oh);
    return out;
}

// The red channel of a one-row image.
Bytes Row(std::initializer_list<int> reds) {
    // Only red varies; green and blue are 0 and alpha 255. The bytes serve equally as a column,
    // since with a width of 1 the layout is the same.
    Bytes b;
    for (int r : reds)
        b.insert(b.end(), {static_cast<byte>(r), 0, 0, 255});
    return b;
}

TEST_F(ImageLoad, ResampleRowsInterpolateInFixedPoint) {
    // Output x samples the source at x * iw / ow, and the last column has nothing to its right to
    // blend with. Three to four samples 0, 0.75, 1.5 and 2.25: 0, then 0.75 * 200 = 150, then
    // halfway from 200 to 40 = 120, then 40. Halving samples 0 and 2, so it skips pixels and
    // doesn't average them.
    const struct {
        const char *what;
        Bytes in;
        int iw, ow;
        Bytes want;
    } cases[] = {
        {"same size copies", Row({3, 99, 250}), 3, 3, Row({3, 99, 250})},
        {"double", Row({0, 100}), 2, 4, Row({0, 50, 100, 100})},
        {"halve takes every other", Row({10, 20, 30, 40}), 4, 2, Row({10, 30})},
        {"one to four", Row({77}), 1, 4, Row({77, 77, 77, 77})},
        {"three to four", Row({0, 200, 40}), 3, 4, Row({0, 150, 120, 40})},
        {"falling values shift arithmetically", Row({200, 0}), 2, 4, Row({200, 100, 0, 0})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Resample(c.in, c.iw, 1, c.ow, 1), c.want);
    }
    // Columns work the same way: a 1 x 2 column doubled.
    EXPECT_EQ(Resample(Row({0, 100}), 1, 2, 1, 4), Row({0, 50, 100, 100}));
}

TEST_F(ImageLoad, ResampleKeepsFlatImagesFlatAtEverySize) {
    // The 960 combinations cover enlarging, shrinking and sides of one texel. Blending equal
    // values must give that value back, so weights that don't add up to one, or a read beyond the
    // last row or column, would show. The four channels differ to reveal a mix-up between them.
    const int sizes[] = {1, 2, 3, 5, 7, 8, 16, 33};
    for (int iw : sizes)
        for (int ih : sizes)
            for (int ow : {1, 2, 4, 8, 32})
                for (int oh : {1, 4, 16}) {
                    Bytes in(static_cast<std::size_t>(iw) * ih * 4);
                    for (std::size_t i = 0; i < in.size(); i += 4) {
                        in[i] = 12;
                        in[i + 1] = 200;
                        in[i + 2] = 77;
                        in[i + 3] = 128;
                    }
                    const Bytes out = Resample(in, iw, ih, ow, oh);
                    for (std::size_t i = 0; i < out.size(); i += 4)
                        ASSERT_EQ((Bytes{out.begin() + i, out.begin() + i + 4}), (Bytes{12, 200, 77, 128}))
                            << iw << "x" << ih << " -> " << ow << "x" << oh;
                }
}

TEST_F(ImageLoad, ResampleOfAGradientStaysBetweenItsNeighbours) {
    // 300 x 200 to 512 x 256 (an upload of that size): each output lies
    // between the source values around it, and rows rise as the source does.
    Bytes in(300 * 200 * 4);
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 300; x++) {
            byte *p = &in[(static_cast<std::size_t>(y) * 300 + x) * 4];
            // Dividing by 299 and 199 makes the last column and row exactly 255, which the final
            // check on the last output texel relies on.
            p[0] = static_cast<byte>(x * 255 / 299);
            p[1] = static_cast<byte>(y * 255 / 199);
        }
    const Bytes out = Resample(in, 300, 200, 512, 256);
    for (int y = 0; y < 256; y++)
        for (int x = 1; x < 512; x++) {
            const std::size_t i = (static_cast<std::size_t>(y) * 512 + x) * 4;
            // Red is compared with the texel to the left, 4 bytes back, and green with the one
            // above, 512 * 4 bytes back. A fraction carried wrongly between source texels would
            // appear as a drop.
            ASSERT_GE(out[i], out[i - 4]) << x << "," << y;
            if (y > 0) {
                ASSERT_GE(out[i + 1], out[i + 1 - 512 * 4]) << x << "," << y;
            }
        }
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[(512 * 256 - 1) * 4], 255);
}

TEST_F(ImageLoad, HalveAveragesBlocksAndPairs) {
    // Averages are cut down, not rounded: 10 + 20 + 30 + 41 = 101 gives 25. An image one texel
    // high or wide averages pairs, so 9 and 10 give 9. With width 3 the 99s in the last column
    // take no part.
    const struct {
        const char *what;
        int width, height;
        Bytes in, want;
    } cases[] = {
        {"2 x 2 to one", 2, 2, Row({10, 20, 30, 41}), Row({25})},
        {"4 x 2 to 2 x 1", 4, 2, Row({0, 4, 8, 12, 1, 5, 9, 13}), Row({2, 10})},
        {"row of 4", 4, 1, Row({1, 2, 9, 10}), Row({1, 9})},
        {"column of 4", 1, 4, Row({1, 2, 9, 10}), Row({1, 9})},
        {"odd width leaves the last column", 3, 2, Row({4, 8, 99, 12, 16, 99}), Row({10})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes buf = c.in;
        // Works in place, with the smaller image packed at the front of the buffer. Bytes after it
        // are not compared.
        R_HalveImage(buf.data(), c.width, c.height);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(c.want.size())), c.want);
    }
    // A 1 x 8 image goes 1 x 4, 1 x 2, 1 x 1, each the average of two texels.
    Bytes col = Row({0, 10, 20, 30, 40, 50, 60, 70});
    R_HalveImage(col.data(), 1, 8);
    EXPECT_EQ(Bytes(col.begin(), col.begin() + 16), Row({5, 25, 45, 65}));
    // Each pass reads what the one before left at the front, so the caller has to pass the already
    // halved height.
    R_HalveImage(col.data(), 1, 4);
    EXPECT_EQ(Bytes(col.begin(), col.begin() + 8), Row({15, 55}));
    R_HalveImage(col.data(), 1, 2);
    EXPECT_EQ(Bytes(col.begin(), col.begin() + 4), Row({35}));
    // A single texel stays.
    Bytes one = Row({9});
    R_HalveImage(one.data(), 1, 1);
    EXPECT_EQ(one, Row({9}));
}

TEST_F(ImageLoad, UploadSizeRoundsUpReducesAndClamps) {
    // Sides are rounded up to a power of two, shifted right by the mip setting, and kept between 1
    // and maxSize. 300 x 200 becomes 512 x 256, and picmip 1 makes that 256 x 128. Each side is
    // clamped by itself, so 4000 x 100 ends as 1024 x 128. Settings are held to 0 to 15, since a
    // negative or very large shift is undefined in C++; 65536 >> 15 leaves 2.
    const struct {
        const char *what;
        int width, height, flags, picmip, skymip, maxSize;
        int uw, uh;
    } cases[] = {
        {"300 x 200", 300, 200, 0, 0, 0, 1024, 512, 256},
        {"picmip 1", 300, 200, 0, 1, 0, 1024, 256, 128},
        {"no picmip ignores it", 300, 200, IMAGE_NOPICMIP, 3, 0, 1024, 512, 256},
        {"sky takes skymip", 300, 200, IMAGE_SKY, 3, 1, 1024, 256, 128},
        {"sky ignores no picmip", 300, 200, IMAGE_SKY | IMAGE_NOPICMIP, 0, 2, 1024, 128, 64},
        {"powers of two kept", 256, 64, 0, 0, 0, 1024, 256, 64},
        {"zero and one give one", 0, 1, 0, 0, 0, 1024, 1, 1},
        {"three", 3, 3, 0, 0, 0, 1024, 4, 4},
        {"clamped to the driver", 4000, 100, 0, 0, 0, 1024, 1024, 128},
        {"never below one", 8, 2, 0, 4, 0, 1024, 1, 1},
        {"picmip beyond 15 held at 15", 65536, 65536, 0, 99, 0, 1 << 20, 2, 2},
        {"picmip 15", 65536, 8, 0, 15, 0, 1 << 20, 2, 1},
        {"negative picmip held at 0", 16, 16, 0, -4, 0, 1024, 16, 16},
        {"negative skymip held at 0", 16, 16, IMAGE_SKY, 0, -40, 1024, 16, 16},
        {"driver size 1", 64, 64, 0, 0, 0, 1, 1, 1},
        {"driver size 0", 64, 64, 0, 0, 0, 0, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int uw = -1, uh = -1;
        R_ComputeUploadSize(c.width, c.height, c.flags, c.picmip, c.skymip, c.maxSize, &uw, &uh);
        EXPECT_EQ(uw, c.uw);
        EXPECT_EQ(uh, c.uh);
    }
}

}  // namespace
