// MD4 message digest (RFC 1320) and the 32-bit block checksum built on it,
// which identifies a map file to server and client alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv_types.h"

struct MD4State {
    std::uint32_t words[4];   // chaining words A, B, C, D
    std::uint32_t count;      // bytes processed; the length in the padding is count * 8, low 32 bits
};

// The update, tail and transform work on the state last given to MD4_Init or
// MD4_Update through a module-wide pointer: not reentrant.
void MD4_Init(MD4State *state);
// Processes a whole message: every full 64-byte block, then the padded tail.
// Called once per message; the digest is complete afterwards.
void MD4_Update(MD4State *state, const byte *data, std::size_t length);
// Compresses one 64-byte block (as 16 little-endian words) into the current state.
void MD4_Transform(const std::uint32_t block[16]);
void MD4_DecodeBlock(std::uint32_t words[16], const byte *bytes);
// Pads the last partial block (length below 64) and runs the final transform(s).
void MD4_Tail(const byte *data, std::size_t length);
void MD4_EncodeLong(byte *out, std::uint32_t value);
void MD4_Result(const MD4State *state, byte digest[16]);
void MD4_Digest(byte digest[16], const void *data, std::size_t length);

// XOR of the four little-endian words of the block's MD4 digest.
std::uint32_t Com_BlockChecksum(const void *data, std::size_t length);
