// Small writers of image files for tests: TGA (true colour, grey, run-length,
// either row order, with an id field or a colour map in front of the pixels)
// and PCX (run-length, with its palette). Pixels go in as RGBA, top row
// first; the writers store them the way each format does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imgw {

struct Rgba {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;   // width * height * 4, top row first
};

// Pixels from a formula of (x, y), handy for tables of sizes.
Rgba Pattern(int width, int height, bool withAlpha);

struct TgaOptions {
    int type = 2;            // 2 true colour, 3 grey, 10 run-length true colour (others written as asked)
    int bits = 32;           // 8, 24 or 32 stored bits per pixel
    bool topDown = false;    // attribute 0x20: first stored row is the top one
    std::string id;          // image identifier field
    int colorMapLength = 0;  // entries of a colour map written before the pixels (type 1 in byte 1)
    int colorMapBits = 24;
    // Run-length: longest run written (1..128), so packets cross rows or not.
    int maxPacket = 128;
};
// Grey images (bits 8) store the red channel.
std::string Tga(const Rgba &img, const TgaOptions &opt = {});

// A PCX of palette indices (width * height bytes, top row first) and a
// 768-byte palette; runs are encoded the usual way, one row at a time.
std::string Pcx(int width, int height, const std::vector<std::uint8_t> &indices,
                const std::vector<std::uint8_t> &palette);

}  // namespace imgw
