/*
 * Builds RoQ data as byte strings. Header lays out the eight bytes that open a chunk, Chunk adds a
 * payload behind them, and the other writers go through these two. Video collects codes and their
 * operand bytes in one buffer, which its Chunk wraps. Each Code must come before the Bytes that
 * belong to it, because their order in the buffer is the order of the calls.
 */
#include "tests/support/roq_writer.h"

namespace roqw {

namespace {

std::string U16(unsigned v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}

}  // namespace

std::string Header(std::uint16_t id, std::uint32_t size, std::uint16_t argument) {
    return U16(id) + U16(size & 0xFFFF) + U16(size >> 16) + U16(argument);
}

std::string Chunk(std::uint16_t id, std::uint16_t argument, const std::string &payload) {
    return Header(id, static_cast<std::uint32_t>(payload.size()), argument) + payload;
}

// Header alone, since the size field holds 0xFFFFFFFF here and no payload follows; the frame rate
// travels in the argument.
std::string Signature(std::uint16_t fps) { return Header(0x1084, 0xFFFFFFFF, fps); }

std::string Info(int width, int height) {
    return Chunk(0x1001, 0, U16(static_cast<unsigned>(width)) + U16(static_cast<unsigned>(height)) + U16(8) + U16(4));
}

std::string Codebook(const std::vector<Cell2> &cells2, const std::vector<Cell4> &cells4) {
    std::string payload;
    for (const Cell2 &c : cells2)
        payload.append(reinterpret_cast<const char *>(c.data()), c.size());
    for (const Cell4 &c : cells4)
        payload.append(reinterpret_cast<const char *>(c.data()), c.size());
    // The mask turns a full book of 256 into 0, so each count fits its byte: 3 and 5 cells give
    // the argument 0x0305.
    const unsigned count2 = static_cast<unsigned>(cells2.size()) & 0xFF;
    const unsigned count4 = static_cast<unsigned>(cells4.size()) & 0xFF;
    return Chunk(0x1002, static_cast<std::uint16_t>(count2 << 8 | count4), payload);
}

std::string Audio(bool stereo, std::uint16_t argument, const std::string &codes) {
    return Chunk(stereo ? 0x1021 : 0x1020, argument, codes);
}

void Video::Code(int code) {
    // codes starts at 8, so the first Code reserves a word. Later words are reserved only when a
    // ninth code arrives, which leaves the operand bytes of the eighth in front of the new word.
    if (codes == 8) {
        word_at = bytes.size();
        bytes += std::string(2, '\0');
        codes = 0;
    }
    unsigned word = static_cast<unsigned char>(bytes[word_at]) | static_cast<unsigned char>(bytes[word_at + 1]) << 8;
    // The first code takes the top two bits: code 2 in an empty word gives 0x8000, stored as 00
    // 80.
    word |= static_cast<unsigned>(code & 3) << (14 - 2 * codes);
    bytes[word_at] = static_cast<char>(word & 0xFF);
    bytes[word_at + 1] = static_cast<char>(word >> 8);
    codes++;
}

void Video::Byte(std::uint8_t b) { bytes += static_cast<char>(b); }

std::string Video::Chunk(int mx, int my) const {
    // Each mean is cut to its low byte, so -1 and 2 give 0xFF02.
    const unsigned arg = (static_cast<unsigned>(mx) & 0xFF) << 8 | (static_cast<unsigned>(my) & 0xFF);
    return roqw::Chunk(0x1011, static_cast<std::uint16_t>(arg), bytes);
}

void BlockPosition(int width, int index, int *x, int *y) {
    // Four blocks share a 16x16 macroblock, left to right and then down. With width 32, index 6 is
    // in macroblock 1 and lands at x 16, y 8.
    const int per_row = (width + 15) / 16;
    const int mb = index / 4;
    *x = (mb % per_row) * 16 + (index & 1) * 8;
    *y = (mb / per_row) * 16 + ((index >> 1) & 1) * 8;
}

std::string SolidFrame(int width, int height, std::uint8_t (*cell_at)(int x, int y)) {
    Video v;
    // Partial macroblocks count as whole ones: 20x16 gives 8 blocks, so cell_at can be asked about
    // an x past the width.
    const int blocks = 4 * ((width + 15) / 16) * ((height + 15) / 16);
    for (int i = 0; i < blocks; i++) {
        int x, y;
        BlockPosition(width, i, &x, &y);
        v.Code(2);
        v.Byte(cell_at(x, y));
    }
    return v.Chunk();
}

std::string GreyVideo(int width, int height, int frames, bool audio) {
    std::vector<Cell2> cells2;
    std::vector<Cell4> cells4;
    for (int i = 0; i < 256; i++) {
        cells2.push_back(Grey(static_cast<std::uint8_t>(i)));
        cells4.push_back(Same(static_cast<std::uint8_t>(i)));
    }
    // Entry i of both books is grey i, so one codebook at the start serves all frames and a cell
    // index is also its grey.
    std::string file = Signature() + Info(width, height) + Codebook(cells2, cells4);
    const int blocks = 4 * ((width + 15) / 16) * ((height + 15) / 16);
    for (int n = 1; n <= frames; n++) {
        Video v;
        for (int i = 0; i < blocks; i++) {
            v.Code(2);
            v.Byte(static_cast<std::uint8_t>(n));
        }
        if (audio)
            file += Audio(false, 0, std::string(735, '\x01'));
        file += v.Chunk();
    }
    return file;
}

}  // namespace roqw
