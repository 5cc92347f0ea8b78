/*
 * Builds image files in memory, as byte strings, from known pixels. Pattern makes an RGBA picture
 * whose values can be recomputed from the coordinates, and Tga encodes such a picture, raw or
 * run-length packed, according to its options. Pcx takes palette indices and a palette instead and
 * always run-length encodes. Pixels are held top row first; Tga reorders the rows when the file is
 * to be bottom-up.
 */
#include "tests/support/image_writer.h"

namespace imgw {

namespace {

// Low byte first: 300 (0x012C) is written as 2C 01.
void PutShort(std::string *s, int v) {
    s->push_back(static_cast<char>(v & 0xff));
    s->push_back(static_cast<char>((v >> 8) & 0xff));
}

// One stored pixel of an RGBA pixel.
std::string TgaPixel(const std::uint8_t *p, int bits) {
    // Grey output takes the red channel alone. The colour formats below store blue, green, red,
    // with alpha last at 32 bits.
    if (bits == 8)
        return std::string(1, static_cast<char>(p[0]));
    std::string s{static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    if (bits == 32)
        s.push_back(static_cast<char>(p[3]));
    return s;
}

}  // namespace

Rgba Pattern(int width, int height, bool withAlpha) {
    Rgba img;
    img.width = width;
    img.height = height;
    img.pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            std::uint8_t *p = &img.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            // Values wrap at 256 through the casts. Pixel x=1, y=2 gives 59, 113, 87 and, with
            // alpha, 204.
            p[0] = static_cast<std::uint8_t>(x * 37 + y * 11);
            p[1] = static_cast<std::uint8_t>(y * 53 + 7);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 29);
            p[3] = withAlpha ? static_cast<std::uint8_t>(255 - ((x + y) * 17 & 0xff)) : 255;
        }
    return img;
}

std::string Tga(const Rgba &img, const TgaOptions &opt) {
    std::string s;
    // Starts the 18-byte header. The id's length has to fit this one byte, so an id may have at
    // most 255 characters.
    s.push_back(static_cast<char>(opt.id.size()));
    s.push_back(static_cast<char>(opt.colorMapLength > 0 ? 1 : 0));
    s.push_back(static_cast<char>(opt.type));
    PutShort(&s, 0);
    PutShort(&s, opt.colorMapLength);
    s.push_back(static_cast<char>(opt.colorMapLength > 0 ? opt.colorMapBits : 0));
    PutShort(&s, 0);
    PutShort(&s, 0);
    PutShort(&s, img.width);
    PutShort(&s, img.height);
    s.push_back(static_cast<char>(opt.bits));
    s.push_back(static_cast<char>(opt.topDown ? 0x20 : 0));
    s += opt.id;
    // A colour map of recognisable bytes, which must never reach the pixels.
    s.append(static_cast<std::size_t>(opt.colorMapLength) * ((opt.colorMapBits + 7) / 8), '\xAB');

    std::vector<std::string> stored;
    for (int r = 0; r < img.height; r++) {
        // Bottom-up files store the last row first: with height 4, r=0 reads y=3.
        const int y = opt.topDown ? r : img.height - 1 - r;
        for (int x = 0; x < img.width; x++)
            stored.push_back(TgaPixel(&img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4], opt.bits));
    }
    // Every type but 10 gets its pixels stored one after another without packets.
    if (opt.type != 10) {
        for (const std::string &p : stored)
            s += p;
        return s;
    }
    // Run-length: repeats of one pixel as run packets, the rest as raw packets,
    // packets running on across row ends.
    const int most = opt.maxPacket < 1 ? 1 : opt.maxPacket > 128 ? 128 : opt.maxPacket;
    std::size_t i = 0;
    while (i < stored.size()) {
        std::size_t run = 1;
        while (i + run < stored.size() && run < static_cast<std::size_t>(most) && stored[i + run] == stored[i])
            run++;
        if (run > 1) {
            // The high bit marks a run and the low seven bits hold the count less one: five equal
            // pixels give 0x84, and the limit of 128 gives 0xFF.
            s.push_back(static_cast<char>(0x80 | (run - 1)));
            s += stored[i];
            i += run;
            continue;
        }
        std::size_t raw = 1;
        // Stops before a pixel that equals its successor, leaving it to start a run packet. For A
        // B C C the raw packet takes A and B (header 1), then C C follows as a run (0x81).
        while (i + raw < stored.size() && raw < static_cast<std::size_t>(most) &&
               !(i + raw + 1 < stored.size() && stored[i + raw] == stored[i + raw + 1]))
            raw++;
        s.push_back(static_cast<char>(raw - 1));
        for (std::size_t k = 0; k < raw; k++)
            s += stored[i + k];
        i += raw;
    }
    return s;
}

std::string Pcx(int width, int height, const std::vector<std::uint8_t> &indices,
                const std::vector<std::uint8_t> &palette) {
    std::string s(128, '\0');
    s[0] = 10;
    s[1] = 5;
    s[2] = 1;
    s[3] = 8;
    // The header holds the last column and row, not the size, hence the minus one.
    s[8] = static_cast<char>((width - 1) & 0xff);
    s[9] = static_cast<char>(((width - 1) >> 8) & 0xff);
    s[10] = static_cast<char>((height - 1) & 0xff);
    s[11] = static_cast<char>(((height - 1) >> 8) & 0xff);
    s[65] = 1;   // planes
    s[66] = static_cast<char>(width & 0xff);
    s[67] = static_cast<char>((width >> 8) & 0xff);
    for (int y = 0; y < height; y++) {
        int x = 0;
        while (x < width) {
            const std::uint8_t v = indices[static_cast<std::size_t>(y) * width + x];
            int run = 1;
            // The count has six bits, so a run ends at 63, and it never crosses into the next row.
            while (x + run < width && run < 63 && indices[static_cast<std::size_t>(y) * width + x + run] == v)
                run++;
            // A byte with both top bits set would read as a count, so even a single one needs a
            // count before it: C5 is written as C1 C5.
            if (run > 1 || (v & 0xc0) == 0xc0)
                s.push_back(static_cast<char>(0xc0 | run));
            s.push_back(static_cast<char>(v));
            x += run;
        }
    }
    // Marker byte that announces the palette, which is appended just as given.
    s.push_back('\x0c');
    s.append(reinterpret_cast<const char *>(palette.data()), palette.size());
    return s;
}

}  // namespace imgw
