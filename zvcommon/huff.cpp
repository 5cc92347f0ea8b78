// Static Huffman coder of the network channel.
//
// The stream: byte 0 holds the number of unused bits at the end of the last
// byte; code bits follow from the least significant bit of byte 1 upward,
// each code with its root decision first. The coder works from two tables
// derived from the tree (codes in stream order, and a lookup of the first
// HUFF_LOOKUP_BITS bits); its results are those of a bit-by-bit tree walk.

#include "zvcommon/huff.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "zvcommon/cmd.h"
#include "zvcommon/common.h"

// Byte frequencies the protocol is built on; never change them.
const std::uint32_t huff_weights[HUFF_SYMBOLS] = {
    66067, 11275, 7275, 2794, 13169, 2863, 2503, 1476, 985, 1473, 1003, 3366, 3305, 3119, 1496, 529,
    6183, 1280, 1591, 1226, 1318, 1194, 1200, 1147, 1184, 1228, 1160, 1180, 1160, 450, 1363, 687,
    1756, 292, 1142, 400, 253, 276, 656, 247, 546, 376, 372, 540, 314, 529, 616, 879,
    531, 650, 614, 611, 440, 483, 381, 751, 457, 372, 273, 251, 362, 224, 357, 367,
    5078, 384, 473, 327, 577, 251, 256, 261, 294, 237, 241, 230, 275, 268, 211, 271,
    345, 350, 326, 230, 247, 207, 311, 261, 262, 232, 262, 192, 300, 234, 394, 386,
    330, 854, 372, 946, 702, 790, 343, 492, 732, 627, 233, 266, 539, 581, 2371, 2634,
    554, 235, 723, 1229, 2289, 468, 409, 536, 251, 268, 183, 204, 222, 204, 200, 194,
    2992, 287, 1072, 208, 702, 311, 1312, 424, 382, 228, 220, 231, 338, 190, 255, 544,
    333, 188, 234, 408, 221, 256, 211, 541, 310, 383, 277, 602, 636, 242, 249, 781,
    496, 328, 310, 216, 272, 180, 202, 690, 275, 206, 348, 235, 238, 208, 280, 311,
    231, 270, 427, 275, 214, 190, 202, 298, 366, 244, 274, 444, 262, 269, 344, 452,
    1210, 701, 306, 182, 1139, 205, 357, 300, 353, 188, 347, 225, 307, 239, 509, 365,
    569, 241, 216, 250, 288, 245, 191, 186, 809, 178, 227, 244, 540, 598, 396, 328,
    802, 850, 498, 467, 405, 373, 363, 404, 431, 368, 392, 392, 551, 345, 310, 374,
    486, 455, 399, 490, 594, 673, 683, 611, 909, 804, 893, 1246, 3032, 3928, 5402, 32286,
};

HuffTree huff_tree;

namespace {

std::uint32_t huff_counts[HUFF_SYMBOLS];

constexpr std::uint32_t HUFF_LOOKUP_MASK = (1u << HUFF_LOOKUP_BITS) - 1;

// Walks at most `limit` bits of `run` from the root: the leaf reached and
// the bits used, or null when the run ends first.
const HuffNode *Huff_WalkRun(const HuffNode *root, std::uint32_t run, int limit, int *used) {
    const HuffNode *node = root;
    int depth = 0;
    while (node->left && depth < limit) {
        node = ((run >> depth) & 1) ? node->right : node->left;
        depth++;
    }
    *used = depth;
    return node->left ? nullptr : node;
}

// The lookup entry for every possible run of HUFF_LOOKUP_BITS stream bits.
void Huff_BuildLookup(HuffTree *tree) {
    for (std::uint32_t run = 0; run <= HUFF_LOOKUP_MASK; run++) {
        HuffLookup &e = tree->lookup[run];
        std::memset(&e, 0, sizeof e);
        int first = 0;
        const HuffNode *leaf = Huff_WalkRun(tree->root, run, HUFF_LOOKUP_BITS, &first);
        if (!leaf) {
            const HuffNode *node = tree->root;
            for (int i = 0; i < HUFF_LOOKUP_BITS; i++)
                node = ((run >> i) & 1) ? node->right : node->left;
            e.value = static_cast<std::uint8_t>(node - tree->nodes - HUFF_SYMBOLS);
            continue;
        }
        e.value = static_cast<std::uint8_t>(leaf->symbol);
        e.length = static_cast<std::uint8_t>(first);
        e.total = static_cast<std::uint8_t>(first);
        int second = 0;
        if (const HuffNode *next = Huff_WalkRun(tree->root, run >> first, HUFF_LOOKUP_BITS - first, &second)) {
            e.second = static_cast<std::uint8_t>(next->symbol);
            e.total = static_cast<std::uint8_t>(first + second);
        }
    }
}

void Huff_BuildStreamCodes(HuffTree *tree) {
    for (int s = 0; s < HUFF_SYMBOLS; s++) {
        const std::uint32_t code = tree->table[s].code;
        const int len = tree->table[s].length;
        std::uint32_t reversed = 0;
        for (int i = 0; i < len; i++)
            reversed |= ((code >> (len - 1 - i)) & 1u) << i;
        tree->stream_code[s] = reversed;
    }
}

// The step entry of every state and byte; states in breadth-first
// order, so the root's is 0 and the states met most often lie together.
void Huff_BuildSteps(HuffTree *tree) {
    const HuffNode *rows[HUFF_STATES];
    int row_of[HUFF_NODES];
    int made = 0;
    rows[made] = tree->root;
    row_of[tree->root - tree->nodes] = made++;
    for (int at = 0; at < made; at++) {
        for (const HuffNode *child : {rows[at]->left, rows[at]->right}) {
            if (child->left) {
                rows[made] = child;
                row_of[child - tree->nodes] = made++;
            }
        }
    }
    // Each state's walk over each nibble first; a byte's step is then its
    // low nibble's walk followed by the high one's from where that ended.
    struct Walk {
        std::uint8_t symbols[4];
        std::uint8_t count;
        std::uint8_t starts;
        std::uint8_t next;
    };
    Walk nibble[HUFF_STATES][16];
    for (int r = 0; r < HUFF_STATES; r++) {
        for (int value = 0; value < 16; value++) {
            Walk &w = nibble[r][value];
            w = {};
            const HuffNode *node = rows[r];
            for (int i = 0; i < 4; i++) {
                if (node == tree->root)
                    w.starts = static_cast<std::uint8_t>(w.starts | 1 << i);
                node = ((value >> i) & 1) ? node->right : node->left;
                if (node->left)
                    continue;
                w.symbols[w.count++] = static_cast<std::uint8_t>(node->symbol);
                node = tree->root;
            }
            w.next = static_cast<std::uint8_t>(row_of[node - tree->nodes]);
        }
    }
    tree->step_ready = true;
    for (int r = 0; r < HUFF_STATES; r++) {
        for (int value = 0; value < 256; value++) {
            const Walk &low = nibble[r][value & 15];
            const Walk &high = nibble[low.next][value >> 4];
            const int at = r * 256 + value;
            if (low.count + high.count > HUFF_STEP_SYMBOLS) {
                tree->step_ready = false;
                return;
            }
            std::memcpy(tree->step[at], low.symbols, low.count);
            std::memcpy(tree->step[at] + low.count, high.symbols, high.count);
            tree->step_next[at] = high.next;
            tree->step_count[at] = static_cast<std::uint8_t>(low.count + high.count);
            tree->step_starts[at] = static_cast<std::uint8_t>(low.starts | high.starts << 4);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Tree and tables

void Huff_BuildTable(const HuffNode *node, HuffCode *table, int depth, std::uint32_t code) {
    if (!node)
        Com_Error(ERR_FATAL, "Huff_BuildTable: no node");
    if (node->left) {
        if (!node->right)
            Com_Error(ERR_FATAL, "Huff_BuildTable: bad node");
        if (depth >= 32)
            Com_Error(ERR_FATAL, "Huff_BuildTable: bad len");
        Huff_BuildTable(node->left, table, depth + 1, code << 1);
        Huff_BuildTable(node->right, table, depth + 1, (code << 1) | 1u);
        return;
    }
    if (node->symbol < 0 || node->symbol >= HUFF_SYMBOLS)
        Com_Error(ERR_FATAL, "Huff_BuildTable: bad symbol %i", node->symbol);
    table[node->symbol].length = depth;
    table[node->symbol].code = code;
}

void Huff_BuildTree(HuffTree *tree, const std::uint32_t *weights) {
    std::memset(tree, 0, sizeof *tree);
    HuffNode *slots[HUFF_SYMBOLS];
    for (int i = 0; i < HUFF_SYMBOLS; i++) {
        HuffNode *leaf = &tree->nodes[i];
        leaf->symbol = i;
        leaf->weight = weights[i];
        slots[i] = leaf;
    }

    int next = HUFF_SYMBOLS;
    HuffNode *made = nullptr;
    for (int step = 0; step < HUFF_SYMBOLS - 1; step++) {
        std::uint32_t min1 = HUFF_WEIGHT_LIMIT, min2 = HUFF_WEIGHT_LIMIT;
        int slot1 = -1, slot2 = -1;
        // Strict comparisons: among equal weights the lower slot ranks smaller.
        for (int i = 0; i < HUFF_SYMBOLS; i++) {
            if (!slots[i])
                continue;
            const std::uint32_t w = slots[i]->weight;
            if (w < min1) {
                min2 = min1;
                slot2 = slot1;
                min1 = w;
                slot1 = i;
            } else if (w < min2) {
                min2 = w;
                slot2 = i;
            }
        }
        if (slot1 < 0)
            Com_Error(ERR_FATAL, "Huff_BuildTree: no node 0: %i", static_cast<int>(min1));
        if (slot2 < 0)
            Com_Error(ERR_FATAL, "Huff_BuildTree: no node 1: %i", static_cast<int>(min2));

        made = &tree->nodes[next++];
        made->symbol = 255;
        made->left = slots[slot2];
        made->right = slots[slot1];
        made->weight = made->left->weight + made->right->weight;
        slots[slot1] = made;
        slots[slot2] = nullptr;
    }
    tree->root = made;

    std::memset(tree->table, 0, sizeof tree->table);
    Huff_BuildTable(tree->root, tree->table, 0, 0);
    Huff_BuildStreamCodes(tree);
    Huff_BuildLookup(tree);
    Huff_BuildSteps(tree);
}

// ---------------------------------------------------------------------------
// Coding

int Huff_Encode(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    if (inlen <= 0)
        return 0;
    // A code fits while its last bit lands before byte maxoutlen + 1 of out.
    const std::int64_t limitbits = 8 * static_cast<std::int64_t>(maxoutlen);
    std::int64_t bits = 0;
    std::uint64_t acc = 0;   // bits not yet stored, lowest first
    int accbits = 0;
    byte *dst = out + 1;
    for (int i = 0; i < inlen; i++) {
        const int len = tree->table[in[i]].length;
        if (bits + len > limitbits)
            return maxoutlen + 1;
        acc |= static_cast<std::uint64_t>(tree->stream_code[in[i]]) << accbits;
        accbits += len;
        bits += len;
        if (accbits >= 32) {
            const std::uint32_t word = static_cast<std::uint32_t>(acc);
            dst[0] = static_cast<byte>(word);
            dst[1] = static_cast<byte>(word >> 8);
            dst[2] = static_cast<byte>(word >> 16);
            dst[3] = static_cast<byte>(word >> 24);
            dst += 4;
            acc >>= 32;
            accbits -= 32;
        }
    }
    for (; accbits > 0; accbits -= 8) {
        *dst++ = static_cast<byte>(acc);
        acc >>= 8;
    }

    const std::int64_t result = (bits + 7) / 8 + 1;
    if (result < inlen && result <= maxoutlen)
        out[0] = static_cast<byte>(8 * (result - 1) - bits);
    return static_cast<int>(result);
}

namespace {

// Tops the bit buffer up from the next 8 stream bytes (which must exist).
// The bytes above `have` get or-ed in again by later refills: the same bits
// at the same places.
inline void Huff_Refill(std::uint64_t &buf, int &have, const byte *&next) {
    std::uint64_t word;
    std::memcpy(&word, next, sizeof word);
    buf |= word << have;
    const int take = (63 - have) >> 3;
    next += take;
    have += take * 8;
}

// A code longer than the lookup that starts at pos: the walk goes on bit by
// bit from the inner node the lookup reached. Where the code ends, and its
// symbol; -1 when the end of the data cuts it off.
int Huff_FinishCode(const HuffTree *tree, const byte *data, int totalbits, int pos, int inner, int *symbol) {
    int p = pos + HUFF_LOOKUP_BITS;
    if (p > totalbits)
        return -1;
    const HuffNode *node = &tree->nodes[HUFF_SYMBOLS + inner];
    while (node->left) {
        if (p >= totalbits)
            return -1;
        node = ((data[p >> 3] >> (p & 7)) & 1) ? node->right : node->left;
        p++;
    }
    *symbol = node->symbol;
    return p;
}

// Any stream: four lookups a refill of the bit buffer while far from every
// limit, then a code at a time (or two within one lookup) with every limit
// checked.
int Huff_DecodeCareful(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    // The table's own address in a register: each lookup is then one load
    // with no address formed before it.
    const HuffLookup *lookup = tree->lookup;
    asm("" : "+r"(lookup));
    const byte *data = in + 1;
    const int databytes = inlen - 1;
    const int totalbits = 8 * databytes;          // what can be read at all
    const int bits = totalbits - in[0];           // what the stream claims

    // Stream bits not yet used, lowest first; `have` counts only bits that
    // exist (past the end of the data the buffer holds zeros).
    const byte *next = data;
    const byte *const end = data + databytes;
    std::uint64_t buf = 0;
    int have = 0;
    int pos = 0;
    int count = 0;

    constexpr int kRunBits = 4 * HUFF_LOOKUP_BITS;
    while (end - next >= 8 && bits - pos > kRunBits && maxoutlen - count >= 8) {
        Huff_Refill(buf, have, next);
        int used = 0;
        int run = 0;
        for (; run < 4; run++) {
            const HuffLookup e = lookup[buf & HUFF_LOOKUP_MASK];
            if (!e.length)
                break;   // a longer code: the careful loop below takes it
            out[count] = e.value;
            out[count + 1] = e.second;
            count += 1 + (e.total != e.length);
            buf >>= e.total;
            used += e.total;
        }
        have -= used;
        pos += used;
        if (run < 4)
            break;
    }

    while (pos < bits) {
        if (have < 32) {
            if (end - next >= 8) {
                Huff_Refill(buf, have, next);
            } else {
                for (; have <= 56 && next < end; next++, have += 8)
                    buf |= static_cast<std::uint64_t>(*next) << have;
            }
        }
        const HuffLookup e = lookup[buf & HUFF_LOOKUP_MASK];
        int symbol;
        if (e.length) {
            if (e.length > have)
                break;   // code cut off by the end of the data
            if (e.total != e.length && e.total <= have && pos + e.length < bits && maxoutlen - count >= 2) {
                out[count] = e.value;
                out[count + 1] = e.second;
                count += 2;
                buf >>= e.total;
                have -= e.total;
                pos += e.total;
                continue;
            }
            symbol = e.value;
            buf >>= e.length;
            have -= e.length;
            pos += e.length;
        } else {
            // A code longer than the lookup, then the buffer again behind it.
            pos = Huff_FinishCode(tree, data, totalbits, pos, e.value, &symbol);
            if (pos < 0)
                return count;
            next = data + (pos >> 3);
            buf = 0;
            have = 0;
            for (; have <= 56 && next < end; next++, have += 8)
                buf |= static_cast<std::uint64_t>(*next) << have;
            buf >>= pos & 7;
            have -= pos & 7;
        }
        if (count >= maxoutlen)
            return -1;
        out[count++] = static_cast<byte>(symbol);
    }
    return count;
}

// Streams of at most this many data bytes (moves) take the unchecked loop.
constexpr int HUFF_SHORT_MAX_BYTES = 63;

// A short stream. Every code that ends before the stream's bit count is
// stored with no limit checked; the one lookup that reaches the bit count
// keeps a code only when it starts before the count and ends within the
// data, as the careful loop does. Refills near the end take the data's last
// word shifted down, so nothing past the data is read: the bits past it are
// zeros or repeats of the last byte, and no code kept depends on them. An
// output limit the stream could reach (no more symbols than bits come), or
// a code longer than the lookup, sends the stream to the careful loop.
int Huff_DecodeShort(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    const int databytes = inlen - 1;
    const int totalbits = 8 * databytes;
    const int bits = totalbits - in[0];
    if (bits <= 0)
        return 0;
    // No more symbols than bits come.
    if (maxoutlen < bits)
        return Huff_DecodeCareful(tree, in, inlen, out, maxoutlen);
    const HuffLookup *lookup = tree->lookup;
    asm("" : "+r"(lookup));

    // Fewer than 8 bytes: a word of them with zeros above, read in place.
    const byte *src = in + 1;
    int readable = databytes;
    std::uint64_t small = 0;
    if (databytes < 8) {
        for (int i = 0; i < databytes; i++)
            small |= static_cast<std::uint64_t>(src[i]) << (8 * i);
        src = reinterpret_cast<const byte *>(&small);
        readable = 8;
    }

    byte *op = out;
    std::uint64_t buf = 0;   // stream bits from the next code on, lowest first
    int left = bits;         // bits of the stream from the next code on
    int at = 0;              // the next byte to read into buf
    int have_less_left = -bits;   // 8 * at - bits: the real bits in buf, less left
    for (;;) {
        // The 8 bytes from at on; those past the data read as zeros or, from
        // its end on, as the last one (no code kept depends on them).
        const int past = at + 8 - readable;
        std::uint64_t word;
        std::memcpy(&word, src + (past > 0 ? readable - 8 : at), sizeof word);
        word >>= 8 * std::clamp(past, 0, 7);
        const int have = have_less_left + left;
        buf |= word << have;
        const int take = (63 - have) >> 3;
        at += take;
        have_less_left += 8 * take;
#pragma GCC unroll 4
        for (int run = 0; run < 4; run++) {
            // An entry as one word: symbol, second symbol, length, total
            // from the lowest byte up.
            const std::size_t index = buf & HUFF_LOOKUP_MASK;
            std::uint32_t e;
            std::memcpy(&e, &lookup[index], sizeof e);
            const int length = e >> 16 & 0xff;
            // The total read by itself, so that the shift waits only for
            // that byte's load.
            int total;
#if defined(__x86_64__)
            asm("movzbl %c2(%1,%3,4), %0"
                : "=r"(total)
                : "r"(lookup), "i"(offsetof(HuffLookup, total)), "r"(index), "m"(*lookup));
#else
            total = lookup[index].total;
#endif
            if (!length) [[unlikely]]
                goto careful;
            if (left - total <= 0)
                goto last;
            left -= total;
            // The second symbol first, so that the first overwrites it when
            // there is none.
            const int two = total != length;
            op[two] = static_cast<byte>(e >> 8);
            op[0] = static_cast<byte>(e);
            op += 1 + two;
            buf >>= total;
        }
    }
careful:
    return Huff_DecodeCareful(tree, in, inlen, out, maxoutlen);
last : {
    // The lookup that reaches the bit count, again.
    const HuffLookup e = lookup[buf & HUFF_LOOKUP_MASK];
    const int pos = bits - left;
    const bool first = pos + e.length <= totalbits;
    if (first)
        *op++ = e.value;
    if (first && e.total != e.length && pos + e.length < bits && pos + e.total <= totalbits)
        *op++ = e.second;
}
    return static_cast<int>(op - out);
}

// Built for processors with wider vector units, GCC packs two readers'
// output pointers into one vector and rebuilds it through the stack at
// every step, which more than halves the speed; each reader keeps its own
// registers instead.
#if defined(__GNUC__) && !defined(__clang__)
#define HUFF_SCALAR_READERS [[gnu::optimize("no-tree-slp-vectorize")]]
#else
#define HUFF_SCALAR_READERS
#endif

// Decoding a byte at a time (see HuffTree::step), for streams whose pieces
// fit the spare output.
constexpr int HUFF_STEP_MAX_BYTES = 2048;
constexpr int HUFF_STEP_MAX_OUT = HUFF_STEP_SYMBOLS * HUFF_STEP_MAX_BYTES;

// A byte's step: its symbols stored (4 bytes, of which the count are kept).
inline void Huff_StepByte(const HuffTree *tree, std::uint32_t &state, byte *&op, byte value) {
    const std::size_t at = state << 8 | value;
    std::memcpy(op, &tree->step[at], sizeof tree->step[at]);
    op += tree->step_count[at];
    state = tree->step_next[at];
}

// The same, counting the symbols instead of storing them.
inline void Huff_StepCountByte(const HuffTree *tree, std::uint32_t &state, int &count, byte value) {
    const std::size_t at = state << 8 | value;
    count += tree->step_count[at];
    state = tree->step_next[at];
}

// A reader of a piece: its state, where its symbols go and its bytes.
struct HuffReader {
    std::uint32_t state;
    byte *op;
    const byte *data;
};

// Bytes [0, each) of every reader's piece, a step of each in turn.
template <typename... Readers>
[[gnu::always_inline]] inline void Huff_ReadAll(const HuffTree *tree, int each, Readers &...r) {
    for (int j = 0; j < each; j++)
        (Huff_StepByte(tree, r.state, r.op, r.data[j]), ...);
}

// The stream in K byte-aligned pieces read at once (a step's state is one
// dependent load; K readers are K independent chains), every piece after
// the first read from the root. Where the true state at a piece's start is
// another, the piece is read again from it, beside a reread from the root,
// until the two stand on the same state at a byte boundary: from there on
// the first reading is the stream's. The last byte, where the stream's end
// falls, keeps the symbols whose codes start before the end. The caller
// has checked that the pad is below 8, so every code of the bytes before
// the last starts before the end. Into `whole` (HUFF_STEP_MAX_OUT bytes),
// then out, when maxoutlen could not hold the worst case.
template <int K>
HUFF_SCALAR_READERS int Huff_DecodeBytes(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    static_assert(K >= 2 && K <= 4);
    const byte *const data = in + 1;
    const int databytes = inlen - 1;
    const int bulk = in[0] ? databytes - 1 : databytes;
    int from[K + 1];
    const int each = bulk / K;
    for (int k = 0; k < K; k++)
        from[k] = k * each;
    from[K] = bulk;
    byte spare[HUFF_STEP_MAX_OUT];
    byte whole[HUFF_STEP_MAX_OUT];
    byte *const dst = maxoutlen >= HUFF_STEP_SYMBOLS * databytes ? out : whole;
    const auto room = [&](int k) { return spare + HUFF_STEP_SYMBOLS * from[k]; };

    // Each reader in locals of its own, kept in registers (in an array the
    // symbol stores could alias them).
    const auto reader = [&](int k) { return HuffReader{0, k ? room(k) : dst, data + from[k]}; };
    HuffReader r0 = reader(0), r1 = reader(1), r2 = reader(2 % K), r3 = reader(3 % K);
    if constexpr (K == 2)
        Huff_ReadAll(tree, each, r0, r1);
    else if constexpr (K == 3)
        Huff_ReadAll(tree, each, r0, r1, r2);
    else
        Huff_ReadAll(tree, each, r0, r1, r2, r3);
    std::uint32_t state[4] = {r0.state, r1.state, r2.state, r3.state};
    byte *op[4] = {r0.op, r1.op, r2.op, r3.op};
    for (int b = from[K - 1] + each; b < bulk; b++)
        Huff_StepByte(tree, state[K - 1], op[K - 1], data[b]);

    byte *at = op[0];
    std::uint32_t now = state[0];
    for (int k = 1; k < K; k++) {
        int skip = 0;   // the piece's symbols the true reading stored again
        std::uint32_t guess = 0;
        for (int b = from[k]; b < from[k + 1] && now != guess; b++) {
            Huff_StepByte(tree, now, at, data[b]);
            Huff_StepCountByte(tree, guess, skip, data[b]);
        }
        if (now != guess)
            continue;   // read again to its end
        const std::size_t rest = static_cast<std::size_t>(op[k] - room(k) - skip);
        std::memcpy(at, room(k) + skip, rest);
        at += rest;
        now = state[k];
    }

    if (in[0]) {
        // The byte's codes that start before the end: the one going on
        // into the byte, and those the mask shows.
        const std::size_t index = now << 8 | data[bulk];
        int started = now != 0;
        for (unsigned m = tree->step_starts[index] & ((1u << (8 - in[0])) - 1); m; m &= m - 1)
            started++;
        const int kept = std::min<int>(tree->step_count[index], started);
        for (int i = 0; i < kept; i++)
            *at++ = tree->step[index][i];
    }
    const int count = static_cast<int>(at - dst);
    if (dst == out)
        return count;
    const int kept = std::min(count, maxoutlen);
    if (kept > 0)   // out may be null for no room at all
        std::memcpy(out, whole, static_cast<std::size_t>(kept));
    return count > maxoutlen ? -1 : count;
}

}  // namespace

int Huff_DecodeLimited(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    if (inlen <= 1)
        return 0;
    const int databytes = inlen - 1;
    // Short streams (moves) gain nothing from pieces.
    if (databytes <= HUFF_SHORT_MAX_BYTES)
        return Huff_DecodeShort(tree, in, inlen, out, maxoutlen);
    if (!tree->step_ready || in[0] >= 8 || databytes > HUFF_STEP_MAX_BYTES)
        return Huff_DecodeCareful(tree, in, inlen, out, maxoutlen);
    if (databytes < 128)
        return Huff_DecodeBytes<3>(tree, in, inlen, out, maxoutlen);
    return Huff_DecodeBytes<4>(tree, in, inlen, out, maxoutlen);
}

int Huff_Decode(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    const int count = Huff_DecodeLimited(tree, in, inlen, out, maxoutlen);
    if (count < 0)
        Com_Error(ERR_DROP, "Huff_Decode: outlen == maxOutSize");
    return count;
}

int Huff_CompressPacket(const byte *in, int inlen, byte *out, int maxoutlen) {
    return Huff_Encode(&huff_tree, in, inlen, out, maxoutlen);
}

int Huff_DecompressPacket(const byte *in, int inlen, byte *out, int maxoutlen) {
    return Huff_DecodeLimited(&huff_tree, in, inlen, out, maxoutlen);
}

// ---------------------------------------------------------------------------
// Histogram

void Huff_AddCounts(const byte *data, int length) {
    for (int i = 0; i < length; i++)
        huff_counts[data[i]]++;
}

void Huff_ClearCounts() { std::memset(huff_counts, 0, sizeof huff_counts); }

const std::uint32_t *Huff_Counts() { return huff_counts; }

void Huff_DumpCounts_f() {
    Com_Printf(" %5i", static_cast<int>(huff_counts[0]));
    for (int i = 1; i < HUFF_SYMBOLS; i++) {
        Com_Printf(",%5i", static_cast<int>(huff_counts[i]));
        if ((i & 7) == 7)
            Com_Printf("\n");
    }
    Huff_ClearCounts();
}

void Huff_Init() {
    Cmd_AddCommand("dumpcounts", Huff_DumpCounts_f);
    Huff_BuildTree(&huff_tree, huff_weights);
    Huff_ClearCounts();
}
