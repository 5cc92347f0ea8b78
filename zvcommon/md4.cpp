/*
 * Computes 16-byte MD4 digests and folds them into 32-bit checksums. A digest runs through
 * MD4_Init, one MD4_Update and MD4_Result, in that order. MD4_Update feeds whole 64-byte blocks to
 * MD4_Transform and hands the remainder to MD4_Tail, which pads it and mixes in the length. The
 * transform and the tail take no state argument: they work on md4_current, which MD4_Init and
 * MD4_Update set.
 */
#include "zvcommon/md4.h"

#include <cstring>

namespace {

// State being updated; the engine is single-threaded.
MD4State *md4_current;

// n must stay between 1 and 31, since a shift by 32 is undefined; the rounds use 3 to 19.
constexpr std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Each bit of x picks the matching bit of y when set, of z when clear.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
// Bitwise majority: a result bit is set when at least two of the inputs have it set.
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); }
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }

constexpr std::uint32_t kRound2 = 0x5A827999u;
constexpr std::uint32_t kRound3 = 0x6ED9EBA1u;

}  // namespace

void MD4_Init(MD4State *state) {
    state->words[0] = 0x67452301u;
    state->words[1] = 0xEFCDAB89u;
    state->words[2] = 0x98BADCFEu;
    state->words[3] = 0x10325476u;
    state->count = 0;
    md4_current = state;
}

// Assembling words from single bytes makes the result independent of host byte order and of the
// alignment of bytes.
void MD4_DecodeBlock(std::uint32_t words[16], const byte *bytes) {
    for (int i = 0; i < 16; i++, bytes += 4)
        words[i] = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
                   std::uint32_t{bytes[3]} << 24;
}

void MD4_EncodeLong(byte *out, std::uint32_t value) {
    out[0] = static_cast<byte>(value);
    out[1] = static_cast<byte>(value >> 8);
    out[2] = static_cast<byte>(value >> 16);
    out[3] = static_cast<byte>(value >> 24);
}

void MD4_Transform(const std::uint32_t x[16]) {
    std::uint32_t a = md4_current->words[0], b = md4_current->words[1];
    std::uint32_t c = md4_current->words[2], d = md4_current->words[3];

// Each step overwrites only its first argument, so the calls rotate the argument order instead of
// moving values between variables.
#define MD4_R1(a, b, c, d, k, s) a = Rotl(a + F(b, c, d) + x[k], s)
#define MD4_R2(a, b, c, d, k, s) a = Rotl(a + G(b, c, d) + x[k] + kRound2, s)
#define MD4_R3(a, b, c, d, k, s) a = Rotl(a + H(b, c, d) + x[k] + kRound3, s)
    MD4_R1(a, b, c, d, 0, 3);  MD4_R1(d, a, b, c, 1, 7);  MD4_R1(c, d, a, b, 2, 11);  MD4_R1(b, c, d, a, 3, 19);
    MD4_R1(a, b, c, d, 4, 3);  MD4_R1(d, a, b, c, 5, 7);  MD4_R1(c, d, a, b, 6, 11);  MD4_R1(b, c, d, a, 7, 19);
    MD4_R1(a, b, c, d, 8, 3);  MD4_R1(d, a, b, c, 9, 7);  MD4_R1(c, d, a, b, 10, 11); MD4_R1(b, c, d, a, 11, 19);
    MD4_R1(a, b, c, d, 12, 3); MD4_R1(d, a, b, c, 13, 7); MD4_R1(c, d, a, b, 14, 11); MD4_R1(b, c, d, a, 15, 19);

    MD4_R2(a, b, c, d, 0, 3);  MD4_R2(d, a, b, c, 4, 5);  MD4_R2(c, d, a, b, 8, 9);   MD4_R2(b, c, d, a, 12, 13);
    MD4_R2(a, b, c, d, 1, 3);  MD4_R2(d, a, b, c, 5, 5);  MD4_R2(c, d, a, b, 9, 9);   MD4_R2(b, c, d, a, 13, 13);
    MD4_R2(a, b, c, d, 2, 3);  MD4_R2(d, a, b, c, 6, 5);  MD4_R2(c, d, a, b, 10, 9);  MD4_R2(b, c, d, a, 14, 13);
    MD4_R2(a, b, c, d, 3, 3);  MD4_R2(d, a, b, c, 7, 5);  MD4_R2(c, d, a, b, 11, 9);  MD4_R2(b, c, d, a, 15, 13);

    MD4_R3(a, b, c, d, 0, 3);  MD4_R3(d, a, b, c, 8, 9);  MD4_R3(c, d, a, b, 4, 11);  MD4_R3(b, c, d, a, 12, 15);
    MD4_R3(a, b, c, d, 2, 3);  MD4_R3(d, a, b, c, 10, 9); MD4_R3(c, d, a, b, 6, 11);  MD4_R3(b, c, d, a, 14, 15);
    MD4_R3(a, b, c, d, 1, 3);  MD4_R3(d, a, b, c, 9, 9);  MD4_R3(c, d, a, b, 5, 11);  MD4_R3(b, c, d, a, 13, 15);
    MD4_R3(a, b, c, d, 3, 3);  MD4_R3(d, a, b, c, 11, 9); MD4_R3(c, d, a, b, 7, 11);  MD4_R3(b, c, d, a, 15, 15);
#undef MD4_R1
#undef MD4_R2
#undef MD4_R3

    // Added to the old words, not assigned, so each block's result depends on all blocks before
    // it.
    md4_current->words[0] += a;
    md4_current->words[1] += b;
    md4_current->words[2] += c;
    md4_current->words[3] += d;
}

void MD4_Tail(const byte *data, std::size_t length) {
    // Two blocks cover the case where the length field no longer fits.
    byte pad[128];
    std::uint32_t x[16];
    // pad[length] and the length field must fit in pad; MD4_Update passes at most 63 anyway.
    if (length > 63)
        length = 63;
    std::memset(pad, 0, sizeof(pad));
    // An empty message may come with a null pointer, which memcpy must not be given.
    if (length)
        std::memcpy(pad, data, length);
    pad[length] = 0x80;
    // The 0x80 marker and the 8-byte length field need 9 bytes: with 55 left over they end exactly
    // at 64, with 56 the field moves to offset 120 of a second block.
    const std::size_t total = length > 55 ? 128 : 64;
    MD4_EncodeLong(pad + total - 8, md4_current->count * 8u);
    for (std::size_t off = 0; off < total; off += 64) {
        MD4_DecodeBlock(x, pad + off);
        MD4_Transform(x);
    }
}

void MD4_Update(MD4State *state, const byte *data, std::size_t length) {
    std::uint32_t x[16];
    md4_current = state;
    // Counted before the loop shortens length, because MD4_Tail writes the full message size in
    // bits.
    state->count += static_cast<std::uint32_t>(length);
    while (length >= 64) {
        MD4_DecodeBlock(x, data);
        MD4_Transform(x);
        data += 64;
        length -= 64;
    }
    // Runs even when nothing is left over, so every call finishes the message: pass all of it at
    // once.
    MD4_Tail(data, length);
}

void MD4_Result(const MD4State *state, byte digest[16]) {
    for (int i = 0; i < 4; i++)
        MD4_EncodeLong(digest + 4 * i, state->words[i]);
}

void MD4_Digest(byte digest[16], const void *data, std::size_t length) {
    MD4State state;
    MD4_Init(&state);
    MD4_Update(&state, static_cast<const byte *>(data), length);
    MD4_Result(&state, digest);
}

// XORs the digest's four little-endian words, so the checksum is the same on any host.
std::uint32_t Com_BlockChecksum(const void *data, std::size_t length) {
    byte digest[16];
    MD4_Digest(digest, data, length);
    std::uint32_t sum = 0;
    for (int i = 0; i < 4; i++)
        sum ^= std::uint32_t{digest[4 * i]} | std::uint32_t{digest[4 * i + 1]} << 8 |
               std::uint32_t{digest[4 * i + 2]} << 16 | std::uint32_t{digest[4 * i + 3]} << 24;
    return sum;
}
