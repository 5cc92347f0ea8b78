// RoQ decoding. Every payload is read whole (video) or in bounded pieces
// (audio, skips) and decoded from memory; reads past the payload end the
// frame, and blocks that reach past the frame's edges are clipped, so no
// input makes the decoder touch memory outside its buffers.

#include "client/cin.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace {

// Walks a RoQ stream as chunks, an 8-byte header and then its body, taken from an open file or a
// caller's memory block. RoQ_ReadFrame drives it: info chunks allocate the frames, codebooks fill
// the cell tables, audio goes out through a callback, and a video chunk ends the call with a
// picture. All input goes through RoQ_Read and RoQ_SkipBytes, which share bytes_left and a failed
// flag that stays set until the next open. Pictures are drawn into frame A with motion taken from
// frame B, so a stream must be opened first and its chunks taken in order.
constexpr std::array<std::int16_t, 256> MakeSquareTable() {
    std::array<std::int16_t, 256> t{};
    for (int i = 0; i < 128; i++) {
        t[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * i);
        t[static_cast<std::size_t>(128 + i)] = static_cast<std::int16_t>(-(i * i));
    }
    return t;
}
// Difference table for the audio codes: the low seven bits are squared and the top bit negates.
// Code 3 gives 9 and code 131 gives -9; the largest step, 127 * 127 = 16129, fits 16 bits.
constexpr std::array<std::int16_t, 256> roq_square = MakeSquareTable();

// Small pieces keep the stack small; the format allows any size.
constexpr std::size_t STACK_PIECE = 8192;

// The largest payload a frame of this size can use: per 8x8 block two bits
// of code, four quarters of two bits and four bytes each.
std::size_t VideoPayloadBound(int width, int height) {
    // Dimensions round up to whole 16x16 macroblocks of four 8x8 blocks. A 16x16 frame has 4
    // blocks: 64 argument bytes, 40 code bits in three 16-bit words (6 bytes), and one spare word,
    // 72 bytes in all.
    const std::size_t blocks = 4 * static_cast<std::size_t>((width + 15) / 16) * static_cast<std::size_t>((height + 15) / 16);
    return blocks * 16 + ((blocks * 10 + 15) / 16) * 2 + 2;
}

// Reads exactly n bytes or marks the decoder failed. After a failure each further read is refused,
// so callers can test the flag once after several steps. bytes_left goes down only on success.
bool RoQ_Read(CinematicDecoder *cin, void *out, std::size_t n) {
    if (cin->failed)
        return false;
    if (n > static_cast<std::size_t>(cin->bytes_left > 0 ? cin->bytes_left : 0)) {
        cin->failed = 1;
        return false;
    }
    // Answered before the source is looked at, so an empty read, such as a codebook without 4x4
    // cells, needs neither file nor memory.
    if (n == 0)
        return true;
    if (cin->memory) {
        // The position is checked first because the subtraction is unsigned and would wrap if it
        // lay past the end.
        if (cin->memory_pos > cin->memory_size || n > cin->memory_size - cin->memory_pos) {
            cin->failed = 1;
            return false;
        }
        std::memcpy(out, cin->memory + cin->memory_pos, n);
        cin->memory_pos += n;
    } else if (cin->file == 0 || FS_Read(out, static_cast<int>(n), cin->file) != static_cast<int>(n)) {
        cin->failed = 1;
        return false;
    }
    cin->bytes_left -= static_cast<std::int32_t>(n);
    return true;
}

std::uint32_t Le16(const byte *p) { return static_cast<std::uint32_t>(p[0] | p[1] << 8); }

// JFIF full-range YUV to RGB, the chroma worked out once per cell.
void RoQ_ConvertCell(CinematicDecoder *cin, int index) {
    // A cell is four luma bytes, then u and v, shared by its four pixels. With u = 128, v = 228
    // and luma 200, cr is 140, cg is -71 and cb is 0, so the pixel is 255 (clamped from 340), 129,
    // 200.
    const byte *c = cin->cells2[index];
    const float u = static_cast<float>(c[4]) - 128.0f;
    const float v = static_cast<float>(c[5]) - 128.0f;
    const int cr = static_cast<int>(1.402f * v);
    const int cg = static_cast<int>(-0.34414f * u - 0.71414f * v);
    const int cb = static_cast<int>(1.772f * u);
    for (int i = 0; i < 4; i++) {
        byte *px = cin->cell_pixels[index][i];
        px[0] = static_cast<byte>(std::clamp(c[i] + cr, 0, 255));
        px[1] = static_cast<byte>(std::clamp(c[i] + cg, 0, 255));
        px[2] = static_cast<byte>(std::clamp(c[i] + cb, 0, 255));
        px[3] = 255;
    }
}

// Drawing into frame A. A block entirely inside the frame is written row by
// row; one reaching past an edge pixel by pixel, clipped.
struct Target {
    byte *pixels;
    int width, height;
    // Tests the right and bottom edges only. Block positions start at 0 and grow, so drawing needs
    // no more; Motion tests its source for negative coordinates itself.
    bool Inside(int x, int y, int size) const { return x + size <= width && y + size <= height; }
    byte *At(int x, int y) const {
        return pixels + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    }
    void Put(int x, int y, const byte *px) const {
        if (x < width && y < height)
            std::memcpy(At(x, y), px, 4);
    }
};

// One 2x2 cell, each pixel scale x scale (scale 1 or 2).
void PutCell2(const CinematicDecoder *cin, const Target &t, int x, int y, int index, int scale) {
    const byte(*px)[4] = cin->cell_pixels[index];
    const int size = 2 * scale;
    if (t.Inside(x, y, size)) {
        for (int row = 0; row < size; row++) {
            byte *out = t.At(x, y + row);
            // Dividing by scale repeats rows: at scale 2, rows 0 and 1 take pixels 0 and 1 of the
            // cell, rows 2 and 3 take pixels 2 and 3.
            const byte *left = px[(row / scale) * 2];
            const byte *right = px[(row / scale) * 2 + 1];
            for (int col = 0; col < scale; col++) {
                std::memcpy(out + col * 4, left, 4);
                std::memcpy(out + (scale + col) * 4, right, 4);
            }
        }
        return;
    }
    for (int row = 0; row < size; row++)
        for (int col = 0; col < size; col++)
            t.Put(x + col, y + row, px[(row / scale) * 2 + col / scale]);
}

// A 4x4 cell: its four 2x2 cells at natural size (scale 1, 4x4 pixels) or
// doubled (scale 2, 8x8 pixels).
void PutCell4(const CinematicDecoder *cin, const Target &t, int x, int y, int index, int scale) {
    // Holds four indexes into the 2x2 cells, in the order top left, top right, bottom left, bottom
    // right. They are looked up at drawing time, so a later codebook that replaces a 2x2 cell also
    // changes the 4x4 cells that use it.
    const byte *quarters = cin->cells4[index];
    const int step = 2 * scale;
    PutCell2(cin, t, x, y, quarters[0], scale);
    PutCell2(cin, t, x + step, y, quarters[1], scale);
    PutCell2(cin, t, x, y + step, quarters[2], scale);
    PutCell2(cin, t, x + step, y + step, quarters[3], scale);
}

// A size x size block of frame B copied to (x, y) of frame A. Source pixels
// past an edge repeat the edge.
void Motion(const CinematicDecoder *cin, const Target &t, int x, int y, int size, byte arg, int mx, int my) {
    // Each nibble of arg gives an offset from 8 down to -7, and the chunk's mean motion is taken
    // off that. For a block at (16, 32) with arg 0x3A, mx 2 and my -1, the source is (19, 31).
    const int sx = x + 8 - (arg >> 4) - mx;
    const int sy = y + 8 - (arg & 15) - my;
    const Target src{cin->frame_b, t.width, t.height};
    // Both blocks must lie wholly inside for the row copies. Source and target are separate
    // frames, so memcpy never sees overlapping memory.
    if (t.Inside(x, y, size) && sx >= 0 && sy >= 0 && src.Inside(sx, sy, size)) {
        for (int row = 0; row < size; row++)
            std::memcpy(t.At(x, y + row), src.At(sx, sy + row), static_cast<std::size_t>(size) * 4);
        return;
    }
    for (int row = 0; row < size; row++)
        for (int col = 0; col < size; col++)
            t.Put(x + col, y + row,
                  src.At(std::clamp(sx + col, 0, t.width - 1), std::clamp(sy + row, 0, t.height - 1)));
}

// The payload of a video chunk as the decoder takes it: 2-bit codes from
// 16-bit words, interleaved with argument bytes.
struct VideoReader {
    const byte *data;
    std::size_t size;
    std::size_t pos;
    std::uint32_t word;
    int codes;   // left in word

    // Hands out codes from the top of the word down: 0xB400 starts with 2, 3, 1, 0. A new word is
    // fetched only when a ninth code is asked for, so argument bytes lie between the words in the
    // order they are used; fetching early would take arguments for codes.
    bool Code(int *code) {
        if (codes == 0) {
            // Cannot wrap, since pos moves only after a check that the bytes are there and so
            // never exceeds size.
            if (size - pos < 2)
                return false;
            word = Le16(data + pos);
            pos += 2;
            codes = 8;
        }
        *code = static_cast<int>((word >> 14) & 3);
        // Bits pushed above the low 16 stay in the 32-bit word, but the mask in the line that
        // extracts a code drops them.
        word <<= 2;
        codes--;
        return true;
    }
    bool Byte(byte *b) {
        if (pos >= size)
            return false;
        *b = data[pos++];
        return true;
    }
};

// One 8x8 block; false when the payload ran out in it.
bool DecodeBlock(const CinematicDecoder *cin, const Target &t, VideoReader *in, int x, int y, int mx, int my) {
    int code;
    byte b;
    if (!in->Code(&code))
        return false;
    switch (code) {
    // Leaves the block as frame A already has it. Once frames are being swapped, that is the
    // picture before the previous one, not the one in frame B.
    case 0:
        return true;
    case 1:
        if (!in->Byte(&b))
            return false;
        Motion(cin, t, x, y, 8, b, mx, my);
        return true;
    case 2:
        if (!in->Byte(&b))
            return false;
        PutCell4(cin, t, x, y, b, 2);
        return true;
    default:
        break;
    }
    // Code 3 splits the block into 4x4 quarters, left to right and then top to bottom, each with a
    // code of its own. Here a 4x4 cell is drawn at natural size, where the whole block used it
    // doubled.
    for (int q = 0; q < 4; q++) {
        const int sx = x + (q & 1) * 4;
        const int sy = y + (q >> 1) * 4;
        if (!in->Code(&code))
            return false;
        switch (code) {
        case 0:
            break;
        case 1:
            if (!in->Byte(&b))
                return false;
            Motion(cin, t, sx, sy, 4, b, mx, my);
            break;
        case 2:
            if (!in->Byte(&b))
                return false;
            PutCell4(cin, t, sx, sy, b, 1);
            break;
        default: {
            // All four indexes are read before anything is drawn, so a payload ending among them
            // leaves this quarter untouched.
            byte cells[4];
            for (byte &c : cells)
                if (!in->Byte(&c))
                    return false;
            PutCell2(cin, t, sx, sy, cells[0], 1);
            PutCell2(cin, t, sx + 2, sy, cells[1], 1);
            PutCell2(cin, t, sx, sy + 2, cells[2], 1);
            PutCell2(cin, t, sx + 2, sy + 2, cells[3], 1);
            break;
        }
        }
    }
    return true;
}

// Without a callback the samples are dropped, but the caller has still read the chunk, so the
// stream stays in step.
void RoQ_SendAudio(const CinematicDecoder *cin, int frames, int channels, const std::int16_t *samples) {
    if (cin->audio)
        cin->audio(frames, cin->sound_rate, 2, channels, reinterpret_cast<const byte *>(samples));
}

}  // namespace

// Has nothing to fill: the table is a compile-time constant, ready before any call.
void RoQ_InitSquareTable() {}

std::int16_t RoQ_Square(byte code) {
    return roq_square[code];
}

// Leaves the stream at the first byte of the chunk's body. A failed read zeroes all three fields,
// so no size from an earlier chunk can be acted on.
void RoQ_ReadChunk(CinematicDecoder *cin) {
    byte header[ROQ_CHUNK_HEADER_SIZE];
    if (!RoQ_Read(cin, header, sizeof header)) {
        cin->chunk_id = cin->chunk_size = cin->chunk_argument = 0;
        return;
    }
    cin->chunk_id = Le16(header);
    // The size is two little-endian halves, low half first: bytes 00 80 01 00 give 0x8000 |
    // 0x10000 = 98304.
    cin->chunk_size = Le16(header + 2) | Le16(header + 4) << 16;
    cin->chunk_argument = Le16(header + 6);
}

// Skips the full chunk size, so it is right only while none of the body has been read.
void RoQ_SkipChunk(CinematicDecoder *cin) {
    RoQ_SkipBytes(cin, cin->chunk_size);
}

void RoQ_SkipBytes(CinematicDecoder *cin, std::uint32_t n) {
    if (cin->memory) {
        // Nothing to read through: only the bounds matter.
        if (n > static_cast<std::uint32_t>(std::max(cin->bytes_left, 0)) || n > cin->memory_size - cin->memory_pos) {
            cin->failed = 1;
            return;
        }
        cin->memory_pos += n;
        cin->bytes_left -= static_cast<std::int32_t>(n);
        return;
    }
    byte piece[STACK_PIECE];
    // A file is skipped by reading it through: 20000 bytes go as 8192, 8192 and 3616. A failed
    // read sets the flag, which ends the loop.
    while (n > 0 && !cin->failed) {
        const std::size_t take = std::min<std::size_t>(n, sizeof piece);
        RoQ_Read(cin, piece, take);
        n -= static_cast<std::uint32_t>(take);
    }
}

void RoQ_ReadInfo(CinematicDecoder *cin) {
    byte info[8];
    const std::uint32_t size = cin->chunk_size;
    if (size < sizeof info || !RoQ_Read(cin, info, sizeof info)) {
        cin->failed = 1;
        return;
    }
    RoQ_SkipBytes(cin, size - static_cast<std::uint32_t>(sizeof info));
    // The sign matters: a stored value of 0x8000 or more turns negative and is rejected below,
    // before the old frames are freed.
    const int width = static_cast<std::int16_t>(Le16(info));
    const int height = static_cast<std::int16_t>(Le16(info + 2));
    if (width <= 0 || height <= 0 || width > ROQ_MAX_DIMENSION || height > ROQ_MAX_DIMENSION) {
        cin->failed = 1;
        return;
    }
    // A stream may carry more than one info chunk; the earlier block is released, and pointers
    // into it that were returned before become invalid.
    if (cin->frames)
        Mem_Free(cin->frames);
    const std::size_t frame_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    cin->chunk_capacity = VideoPayloadBound(width, height);
    // One allocation holds frame A, frame B and the video payload buffer, in that order, so
    // freeing frames releases all three. At 512x256 each frame takes 524288 bytes and the payload
    // starts at 1048576.
    cin->frames = static_cast<byte *>(Mem_ZoneMalloc(static_cast<int>(2 * frame_bytes + cin->chunk_capacity)));
    std::memset(cin->frames, 255, 2 * frame_bytes);
    cin->frame_a = cin->frames;
    cin->frame_b = cin->frames + frame_bytes;
    cin->width = width;
    cin->height = height;
    // Cells a damaged file uses before its codebook still draw opaque.
    for (int i = 0; i < 256; i++)
        RoQ_ConvertCell(cin, i);
}

void RoQ_ReadCodebook(CinematicDecoder *cin) {
    const std::uint32_t size = cin->chunk_size;
    std::uint32_t count2 = cin->chunk_argument >> 8;
    // The count is stored in one byte, so 0 stands for 256.
    if (count2 == 0)
        count2 = 256;
    std::uint32_t count4 = cin->chunk_argument & 0xFF;
    // A zero here is ambiguous: it means 256 if bytes remain after the 2x2 cells, otherwise none.
    // With argument 0, a size of 2560 (1536 + 1024) holds 256 of both kinds, while 1536 holds only
    // 2x2 cells.
    if (count4 == 0)
        count4 = count2 * 6 < size ? 256 : 0;
    const std::uint32_t need = count2 * 6 + count4 * 4;
    if (need > size) {
        cin->failed = 1;
        return;
    }
    if (!RoQ_Read(cin, cin->cells2, count2 * 6) || !RoQ_Read(cin, cin->cells4, count4 * 4))
        return;
    // Only the cells just read are converted; those past the count keep their earlier pixels and
    // remain usable by later frames.
    for (std::uint32_t i = 0; i < count2; i++)
        RoQ_ConvertCell(cin, static_cast<int>(i));
    RoQ_SkipBytes(cin, size - need);
}

byte *RoQ_DecodeVideo(CinematicDecoder *cin) {
    const std::uint32_t size = cin->chunk_size;
    // No info chunk has come yet, so there is nothing to draw into. The body is still skipped to
    // reach the next header.
    if (!cin->frames) {
        RoQ_SkipBytes(cin, size);
        return nullptr;
    }
    // Bytes past what the frame can use are never decoded.
    byte *payload = cin->frames + static_cast<std::size_t>(cin->width) * static_cast<std::size_t>(cin->height) * 8;
    const std::size_t take = std::min<std::size_t>(size, cin->chunk_capacity);
    if (!RoQ_Read(cin, payload, take))
        return nullptr;

    // The argument holds the mean motion as two signed bytes, x in the high one: 0x02FF gives mx 2
    // and my -1.
    const int mx = static_cast<std::int8_t>(cin->chunk_argument >> 8);
    const int my = static_cast<std::int8_t>(cin->chunk_argument & 0xFF);
    const Target t{cin->frame_a, cin->width, cin->height};
    VideoReader in{payload, take, 0, 0, 0};
    // A new row of macroblocks starts only while payload bytes remain; rows not reached keep what
    // frame A held.
    for (int yp = 0; yp < cin->height && in.pos < in.size; yp += 16) {
        bool ok = true;
        for (int xp = 0; ok && xp < cin->width; xp += 16) {
            // The four blocks share one reader, so their order is part of the format. Blocks
            // wholly outside the frame, as at width 24, are decoded too, to keep the reader in
            // step, and clipping discards their pixels.
            ok = DecodeBlock(cin, t, &in, xp, yp, mx, my) && DecodeBlock(cin, t, &in, xp + 8, yp, mx, my) &&
                 DecodeBlock(cin, t, &in, xp, yp + 8, mx, my) && DecodeBlock(cin, t, &in, xp + 8, yp + 8, mx, my);
        }
        if (!ok)
            break;   // cut short: what was decoded stands
    }
    RoQ_SkipBytes(cin, static_cast<std::uint32_t>(size - take));
    if (cin->failed)
        return nullptr;

    // The first picture goes into both frames, so the next one finds it both as its motion source
    // and under its untouched blocks. Later pictures just swap the pointers.
    if (cin->frame_count++ == 0) {
        std::memcpy(cin->frame_b, cin->frame_a, static_cast<std::size_t>(cin->width) * static_cast<std::size_t>(cin->height) * 4);
    } else {
        std::swap(cin->frame_a, cin->frame_b);
    }
    // In both cases this is the finished picture, and the motion source for the next. The memory
    // stays the decoder's: the next video chunk leaves these pixels alone, but the one after draws
    // over them.
    return cin->frame_b;
}

void RoQ_ReadAudio(CinematicDecoder *cin) {
    const bool stereo = cin->chunk_id == ROQ_ID_AUDIO_STEREO;
    const std::uint32_t arg = cin->chunk_argument;
    // 16-bit arithmetic wraps, as the encoder's does.
    std::uint16_t left = stereo ? static_cast<std::uint16_t>(arg & 0xFF00) : static_cast<std::uint16_t>(arg);
    // In stereo each argument byte is the high byte of one channel's starting value: 0x1280 starts
    // left at 0x1200 and right at 0x8000, which is -32768 as a sample. Mono uses the whole
    // argument for left.
    std::uint16_t right = static_cast<std::uint16_t>((arg & 0xFF) << 8);
    std::uint32_t remaining = cin->chunk_size;
    byte codes[STACK_PIECE];
    std::int16_t samples[STACK_PIECE];
    while (remaining > 0) {
        // The piece size is even, so a stereo pair is never split between pieces. Both running
        // values carry over from one piece to the next.
        const std::size_t take = std::min<std::size_t>(remaining, sizeof codes);
        if (!RoQ_Read(cin, codes, take))
            return;
        remaining -= static_cast<std::uint32_t>(take);
        if (stereo) {
            const std::size_t pairs = take / 2;   // an odd last byte has no partner
            for (std::size_t i = 0; i < pairs; i++) {
                // Each code is a step from the previous sample: from 100, code 131 gives 91.
                left = static_cast<std::uint16_t>(left + roq_square[codes[2 * i]]);
                right = static_cast<std::uint16_t>(right + roq_square[codes[2 * i + 1]]);
                samples[2 * i] = static_cast<std::int16_t>(left);
                samples[2 * i + 1] = static_cast<std::int16_t>(right);
            }
            if (pairs)
                RoQ_SendAudio(cin, static_cast<int>(pairs), 2, samples);
        } else {
            for (std::size_t i = 0; i < take; i++) {
                left = static_cast<std::uint16_t>(left + roq_square[codes[i]]);
                samples[i] = static_cast<std::int16_t>(left);
            }
            RoQ_SendAudio(cin, static_cast<int>(take), 1, samples);
        }
    }
}

// Judges the header last read, so RoQ_ReadChunk has to come first. The signature's size field is
// compared with a constant, not used as a length.
bool RoQ_IsSignature(const CinematicDecoder *cin) {
    return !cin->failed && cin->chunk_id == ROQ_ID_SIGNATURE && cin->chunk_size == ROQ_SIGNATURE_SIZE &&
           cin->chunk_argument == ROQ_SIGNATURE_FPS;
}

// Handles chunks until one yields a picture, then returns with the stream at the next header, so
// the next call carries on from there. Null means the end of the data or a failure.
byte *RoQ_ReadFrame(CinematicDecoder *cin, bool withAudio) {
    while (cin->bytes_left > 0 && !cin->failed) {
        RoQ_ReadChunk(cin);
        // A chunk that claims more than is left ends the reading before any of its body is used.
        if (cin->failed || cin->bytes_left <= 0 || static_cast<std::uint32_t>(cin->bytes_left) < cin->chunk_size)
            return nullptr;
        if (cin->chunk_size == 0)
            continue;
        switch (cin->chunk_id) {
        case ROQ_ID_INFO:
            RoQ_ReadInfo(cin);
            break;
        case ROQ_ID_CODEBOOK:
            RoQ_ReadCodebook(cin);
            break;
        case ROQ_ID_VIDEO:
            // Null comes either from video before any info chunk, after which the loop goes on, or
            // from a failure, which the loop condition catches.
            if (byte *frame = RoQ_DecodeVideo(cin))
                return frame;
            break;
        case ROQ_ID_AUDIO_MONO:
        case ROQ_ID_AUDIO_STEREO:
            if (withAudio)
                RoQ_ReadAudio(cin);
            else
                RoQ_SkipChunk(cin);
            break;
        default:
            RoQ_SkipChunk(cin);
            break;
        }
    }
    return nullptr;
}

// Returns the file's length, or -1 for a missing or empty file. The old source is closed first, so
// the decoder must already be zeroed or in use when this is called.
int RoQ_OpenFile(CinematicDecoder *cin, const char *name) {
    RoQ_Close(cin);
    cin->failed = 0;
    cin->frame_count = 0;
    const int length = FS_FOpenFile(name, &cin->file);
    if (length <= 0) {
        RoQ_Close(cin);
        return -1;
    }
    cin->bytes_left = length;
    return length;
}

// The data is borrowed, neither copied nor freed, so it must outlive the decoding. Sizes above
// 0x7fffffff are cut to that, because bytes_left is signed 32-bit.
void RoQ_OpenMemory(CinematicDecoder *cin, const byte *data, std::size_t size) {
    RoQ_Close(cin);
    cin->memory = data;
    cin->memory_size = size;
    cin->memory_pos = 0;
    cin->bytes_left = size > 0x7fffffff ? 0x7fffffff : static_cast<std::int32_t>(size);
    cin->failed = 0;
    cin->frame_count = 0;
}

// Can be called repeatedly, since the handle and pointers are cleared once released. It leaves
// failed and frame_count alone; the open functions reset those.
void RoQ_Close(CinematicDecoder *cin) {
    if (cin->file)
        FS_FCloseFile(cin->file);
    cin->file = 0;
    if (cin->frames)
        Mem_Free(cin->frames);
    // Frames A and B point into the block just freed, so they are cleared along with it.
    cin->frames = cin->frame_a = cin->frame_b = nullptr;
    cin->shown_frame = cin->next_frame = nullptr;
    cin->memory = nullptr;
    cin->memory_size = cin->memory_pos = 0;
    cin->bytes_left = 0;
    cin->start_time = 0;
}
