// A small RoQ writer for tests, fuzz seeds and benchmarks: chunks, info and
// codebooks, and video payloads built code by code in the order a decoder
// reads them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace roqw {

using Cell2 = std::array<std::uint8_t, 6>;   // Y0 Y1 Y2 Y3 U V
using Cell4 = std::array<std::uint8_t, 4>;   // four 2x2 cell indexes

// A cell of one grey: Y everywhere, no chroma.
inline Cell2 Grey(std::uint8_t y) { return {y, y, y, y, 128, 128}; }
inline Cell4 Same(std::uint8_t cell) { return {cell, cell, cell, cell}; }

// One chunk: id, size, argument (little-endian), then the payload.
std::string Chunk(std::uint16_t id, std::uint16_t argument, const std::string &payload);
// A chunk header claiming size bytes, without them.
std::string Header(std::uint16_t id, std::uint32_t size, std::uint16_t argument);
std::string Signature(std::uint16_t fps = 30);
std::string Info(int width, int height);
// The argument holds the counts (256 written as 0); count4 0 with a full
// 2x2 book is written as 0, as the format reads it.
std::string Codebook(const std::vector<Cell2> &cells2, const std::vector<Cell4> &cells4);
std::string Audio(bool stereo, std::uint16_t argument, const std::string &codes);

// A video chunk's payload: every Code goes into the current 16-bit word,
// which is placed where the decoder fetches it.
struct Video {
    std::string bytes;
    std::size_t word_at = 0;
    int codes = 8;   // used in the current word
    void Code(int code);
    void Byte(std::uint8_t b);
    // The chunk, with the mean motion in its argument.
    std::string Chunk(int mx = 0, int my = 0) const;
};

// Macroblock order: the i-th 8x8 block of a frame width pixels wide.
void BlockPosition(int width, int index, int *x, int *y);

// A frame that paints every 8x8 block with the doubled 4x4 cell of the
// callback's choice.
std::string SolidFrame(int width, int height, std::uint8_t (*cell_at)(int x, int y));

// A whole file of `frames` frames: frame n (from 1) is grey n % 256 all
// over, so any pixel tells which frame it is; a short mono audio chunk
// before each frame when `audio` is set.
std::string GreyVideo(int width, int height, int frames, bool audio = false);

}  // namespace roqw
