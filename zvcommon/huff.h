// Static Huffman coder of the network channel. The weights, the merge order
// and the tie-break are part of the wire format: both ends must build the
// same tree.
#pragma once

#include <cstdint>

#include "game/zv_types.h"

constexpr int HUFF_SYMBOLS = 256;
constexpr int HUFF_NODES = 2 * HUFF_SYMBOLS - 1;
// Codes up to this length decode with one table lookup; longer ones finish
// with a walk down the tree.
constexpr int HUFF_LOOKUP_BITS = 12;
// Weights at or above this are invisible to the merge scan.
constexpr std::uint32_t HUFF_WEIGHT_LIMIT = 99999999;

struct HuffNode {
    std::int32_t symbol;    // byte value of a leaf; 255 on inner nodes
    std::uint32_t weight;
    HuffNode *left;         // taken on a 0 bit; null on a leaf
    HuffNode *right;        // taken on a 1 bit
};

struct HuffCode {
    std::int32_t length;    // bits
    std::uint32_t code;     // root decision in the most significant of the length bits
};

// One lookup entry for a run of HUFF_LOOKUP_BITS stream bits: the first
// code's symbol and length and, when a second code also ends within the
// run, that one too (total then exceeds length); or, for a code longer than
// the run (length 0), the inner node reached, as its index minus 256.
struct HuffLookup {
    std::uint8_t value;     // first symbol, or the inner node
    std::uint8_t second;    // the second symbol when there is one
    std::uint8_t length;    // bits of the first code
    std::uint8_t total;     // bits of the complete codes in the run
};
static_assert(sizeof(HuffLookup) == 4);

// Decoding a byte at a time: a state is an inner node a walk can stand on
// between two stream bytes (the root, state 0, when a code has just
// ended). For each state and next byte, at state * 256 + byte: the next
// state (a table of its own: the chain of states touches only it), the
// symbols completed within the byte (first symbol lowest) and their count.
constexpr int HUFF_STATES = HUFF_SYMBOLS - 1;
constexpr int HUFF_STEP_SYMBOLS = 4;   // most symbols a step entry holds

struct HuffTree {
    // Unset (step_ready false) for a tree where a byte can complete more
    // symbols than an entry holds.
    std::uint8_t step[HUFF_STATES * 256][HUFF_STEP_SYMBOLS];
    std::uint8_t step_next[HUFF_STATES * 256];
    std::uint8_t step_count[HUFF_STATES * 256];
    std::uint8_t step_starts[HUFF_STATES * 256];   // bit i: a code starts at bit i of the byte
    bool step_ready;
    HuffNode *root;
    HuffCode table[HUFF_SYMBOLS];
    // Derived from the tree by Huff_BuildTree for the fast coder.
    std::uint32_t stream_code[HUFF_SYMBOLS];   // code bits in stream order (root decision lowest)
    HuffLookup lookup[1 << HUFF_LOOKUP_BITS];
    HuffNode nodes[HUFF_NODES];                 // storage of the tree
};

extern const std::uint32_t huff_weights[HUFF_SYMBOLS];
extern HuffTree huff_tree;   // the engine's tree, built by Huff_Init

void Huff_Init();
void Huff_BuildTree(HuffTree *tree, const std::uint32_t *weights);
void Huff_BuildTable(const HuffNode *node, HuffCode *table, int depth, std::uint32_t code);

// Bytes of out used (pad byte included), or maxoutlen + 1 when the result
// does not fit; out must hold maxoutlen + 1 bytes. The pad byte is written
// only when the result is smaller than inlen and fits.
int Huff_Encode(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen);
// Number of bytes decoded; more than maxoutlen symbols is the drop error
// "Huff_Decode: outlen == maxOutSize".
int Huff_Decode(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen);
// As Huff_Decode, but -1 instead of the error when the stream holds more
// than maxoutlen symbols (what arrives from the network is untrusted).
int Huff_DecodeLimited(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen);

// Over the engine's tree. Decompression returns -1 for a stream that does not
// fit maxoutlen; it never raises.
int Huff_CompressPacket(const byte *in, int inlen, byte *out, int maxoutlen);
int Huff_DecompressPacket(const byte *in, int inlen, byte *out, int maxoutlen);

// Byte histogram ("dumpcounts")
void Huff_AddCounts(const byte *data, int length);
void Huff_ClearCounts();
const std::uint32_t *Huff_Counts();
void Huff_DumpCounts_f();
