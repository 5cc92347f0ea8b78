// Static Huffman coder of the network channel.
//
// The stream: byte 0 holds the number of unused bits at the end of the last
// byte; code bits follow from the least significant bit of byte 1 upward,
// each code with its root decision first. The coder works from two tables
// derived from the tree (codes in stream order, and a lookup of the first
// HUFF_LOOKUP_BITS bits); its results are those of a bit-by-bit tree walk.

#include "zvcommon/huff.h"

#include <algorithm>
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

inline const HuffLookup &Huff_Entry(const HuffLookup *lookup, std::uint64_t bits) {
    return lookup[bits & HUFF_LOOKUP_MASK];
}

// Symbols of an entry: 1 or 2, 0 for a code longer than the lookup.
inline int Huff_Count(const HuffLookup &e) { return e.length ? 1 + (e.total != e.length) : 0; }

// A reader of the bulk: the stream from bit pos on, and where its symbols
// go. bad gets its top bit at a code longer than the lookup, where the
// reader then stays. Kept in locals by the loops (the byte stores could
// otherwise alias it).
struct HuffRun {
    int pos;
    byte *op;
    std::uint32_t bad;
};

// Four lookups of one or two symbols from w, the stream from pos on (57
// bits at least), stored two bytes at a time. Needs 8 bytes of room; takes
// at most 4 * HUFF_LOOKUP_BITS bits.
inline void Huff_FourLookupsOf(const HuffLookup *lookup, std::uint64_t w, int &pos, byte *&op, std::uint32_t &bad) {
    int used = 0;
    for (int k = 0; k < 4; k++) {
        const HuffLookup &e = Huff_Entry(lookup, w);
        std::memcpy(op, &e, 2);   // value and second
        op += Huff_Count(e);
        const int n = e.total;
        w >>= n;
        used += n;
        bad |= static_cast<std::uint32_t>(e.length) - 1u;   // a longer code
    }
    pos += used;
}

// The same from the stream's data, which holds 8 bytes at pos / 8.
inline void Huff_FourLookups(const HuffLookup *lookup, const byte *data, int &pos, byte *&op, std::uint32_t &bad) {
    std::uint64_t w;
    std::memcpy(&w, data + (pos >> 3), sizeof w);
    Huff_FourLookupsOf(lookup, w >> (pos & 7), pos, op, bad);
}

// One symbol. Needs 8 bytes of data at pos / 8 and a byte of room; false at
// a longer code.
inline bool Huff_OneSymbol(const HuffLookup *lookup, const byte *data, int &pos, byte *&op) {
    std::uint64_t w;
    std::memcpy(&w, data + (pos >> 3), sizeof w);
    const HuffLookup &e = Huff_Entry(lookup, w >> (pos & 7));
    if (!e.length)
        return false;
    *op++ = e.value;
    pos += e.length;
    return true;
}

// Symbols a second reader records the starts of before it looks for where
// the first reader meets it; codes fall into step within a few symbols.
constexpr int HUFF_SYNC_SYMBOLS = 16;
// Streams whose bulk is read in two halves: long enough to gain, short
// enough for the second reader's output (a symbol takes a bit at least).
constexpr int HUFF_SPLIT_MIN_BITS = 1024;
constexpr int HUFF_SPLIT_MAX_BYTES = 1400;
byte huff_second_out[8 * HUFF_SPLIT_MAX_BYTES + 16];

// The bulk, bits [0, stop), read in two halves at once: one code's lookup
// cannot begin before the last one's ends, but two readers each run their
// own. The second starts at a byte in the middle, most likely inside a
// code; it records where its first symbols start, and once the first
// reader's symbols reach the middle, a start the two share is a code
// boundary of both: from there on the second reader's symbols are the
// stream's. Without one among the recorded starts (or at a longer code on
// the way) the first reader's state is all there is. Every lookup of either
// reader begins at or before stop - 4 * HUFF_LOOKUP_BITS, which the caller
// keeps clear of the limits. On return r is the stream's state from the
// start (op its output end); false when the output limit is passed (the
// caller's -1), with the output full.
bool Huff_DecodeSplit(const HuffLookup *lookup, const byte *data, int stop, byte *out, int maxoutlen, HuffRun &r) {
    constexpr int kBlock = 4 * HUFF_LOOKUP_BITS;
    const int mid = (stop / 2) & ~7;
    byte *const room_end = out + maxoutlen;
    int apos = 0, bpos = mid;
    byte *aop = out, *bop = huff_second_out;
    std::uint32_t abad = 0, bbad = 0;
    int starts[HUFF_SYNC_SYMBOLS];
    auto result = [&](bool ok) {
        r = {apos, aop, 0};
        return ok;
    };

    // Each reader a lookup at a time while the second records where its
    // first symbols start.
    int recorded = 0;
    while (recorded < HUFF_SYNC_SYMBOLS && apos <= mid - kBlock && room_end - aop >= 8) {
        starts[recorded] = bpos;
        if (!Huff_OneSymbol(lookup, data, bpos, bop))
            break;
        recorded++;
        std::uint64_t w;
        std::memcpy(&w, data + (apos >> 3), sizeof w);
        const HuffLookup &e = Huff_Entry(lookup, w >> (apos & 7));
        if (!e.length)
            return result(true);
        std::memcpy(aop, &e, 2);
        aop += Huff_Count(e);
        apos += e.total;
    }
    // Both, four lookups at a time, with no checks between them.
    bool second_going = recorded == HUFF_SYNC_SYMBOLS;
    while (second_going && apos <= mid - kBlock && bpos <= stop - kBlock && room_end - aop >= 8) {
        Huff_FourLookups(lookup, data, apos, aop, abad);
        Huff_FourLookups(lookup, data, bpos, bop, bbad);
        if ((abad | bbad) >> 31)
            break;
    }
    if (abad >> 31)
        return result(true);
    second_going = second_going && !(bbad >> 31);
    // The first alone to the middle, then a symbol at a time on until it
    // stands where the second one stood.
    while (apos <= mid - kBlock && room_end - aop >= 8) {
        Huff_FourLookups(lookup, data, apos, aop, abad);
        if (abad >> 31)
            return result(true);
    }
    int shared = -1;
    while (shared < 0 && recorded > 0 && apos <= starts[recorded - 1] && aop < room_end) {
        if (apos >= mid) {
            for (int i = 0; i < recorded && starts[i] <= apos; i++) {
                if (starts[i] == apos)
                    shared = i;
            }
        }
        if (shared < 0 && !Huff_OneSymbol(lookup, data, apos, aop))
            return result(true);
    }
    if (shared < 0)
        return result(true);
    // The second to the end of the bulk.
    while (second_going && bpos <= stop - kBlock) {
        Huff_FourLookups(lookup, data, bpos, bop, bbad);
        second_going = !(bbad >> 31);
    }
    const std::ptrdiff_t more = bop - huff_second_out - shared;
    if (more > room_end - aop) {
        // What fits is stored, as the careful loop stores it.
        std::memcpy(aop, huff_second_out + shared, static_cast<std::size_t>(room_end - aop));
        return result(false);
    }
    std::memcpy(aop, huff_second_out + shared, static_cast<std::size_t>(more));
    aop += more;
    apos = bpos;
    return result(true);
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

// A short stream: four lookups a refill of the bit buffer while far from
// every limit, then a code at a time (or two within one lookup) with every
// limit checked.
int Huff_DecodeShort(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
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
            const HuffLookup e = tree->lookup[buf & HUFF_LOOKUP_MASK];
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
        const HuffLookup e = tree->lookup[buf & HUFF_LOOKUP_MASK];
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

// A stream long enough to split (see Huff_DecodeSplit).
int Huff_DecodeLong(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    const byte *data = in + 1;
    const int databytes = inlen - 1;
    const int totalbits = 8 * databytes;          // what can be read at all
    const int bits = totalbits - in[0];           // what the stream claims
    const HuffLookup *const lookup = tree->lookup;

    // The bulk: four lookups from each load of the stream, none of them past
    // `stop`, where each code starts before `bits` and each load reads
    // within the data.
    constexpr int kBlock = 4 * HUFF_LOOKUP_BITS;
    const int stop = std::min(bits, totalbits - 64);
    HuffRun r = {0, out, 0};
    if (!Huff_DecodeSplit(lookup, data, stop, out, maxoutlen, r))
        return -1;
    // The end of the stream through a copy with zeros after it, so that
    // every load of 8 bytes reads within one or the other.
    byte tail[24] = {};
    const int tailfrom = std::max(0, databytes - 8);
    if (databytes >= 8) {
        std::memcpy(tail, data + tailfrom, 8);
    } else {
        for (int i = 0; i < databytes; i++)
            tail[i] = data[i];
    }
    const auto window = [&](int at) {
        const int b = at >> 3;
        std::uint64_t w;
        std::memcpy(&w, b <= databytes - 8 ? data + b : tail + (b - tailfrom), sizeof w);
        return w >> (at & 7);
    };

    int pos = r.pos;
    byte *op = r.op;
    byte *const room_end = out + maxoutlen;
    std::uint32_t bad = 0;
    while (pos <= stop - kBlock && room_end - op >= 8) {
        Huff_FourLookups(lookup, data, pos, op, bad);
        if (bad >> 31)
            break;   // a longer code: the symbol loop below takes it
    }
    // Four lookups a load on to the end, while their codes start before
    // `bits` (and end within the data).
    while (!(bad >> 31) && pos <= bits - kBlock && room_end - op >= 8)
        Huff_FourLookupsOf(lookup, window(pos), pos, op, bad);

    // The rest a symbol at a time, with every limit checked: decoding goes
    // on while a code starts before `bits`, a code cut off by the end of the
    // data ends it, and a symbol past maxoutlen is the error.
    int count = static_cast<int>(op - out);
    while (pos < bits) {
        // A load gives 57 bits at least: lookups while 12 of them are left.
        std::uint64_t w = window(pos);
        for (int left = 56; pos < bits && left >= HUFF_LOOKUP_BITS;) {
            const HuffLookup &e = Huff_Entry(lookup, w);
            int symbol;
            if (e.length) {
                const int length = e.length;
                if (pos + length > totalbits)
                    return count;
                symbol = e.value;
                w >>= length;
                left -= length;
                pos += length;
            } else {
                // A code longer than the lookup, then a load behind it.
                pos = Huff_FinishCode(tree, data, totalbits, pos, e.value, &symbol);
                if (pos < 0)
                    return count;
                left = 0;
            }
            if (count >= maxoutlen)
                return -1;
            out[count++] = static_cast<byte>(symbol);
        }
    }
    return count;
}

}  // namespace

int Huff_DecodeLimited(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    if (inlen <= 1)
        return 0;
    // Long enough to read in two halves (and short enough for the second
    // reader's output): the bulk goes faster that way.
    const int databytes = inlen - 1;
    if (databytes < (HUFF_SPLIT_MIN_BITS + 64) / 8 || databytes > HUFF_SPLIT_MAX_BYTES || maxoutlen < 8 ||
        8 * databytes - in[0] < HUFF_SPLIT_MIN_BITS)
        return Huff_DecodeShort(tree, in, inlen, out, maxoutlen);
    return Huff_DecodeLong(tree, in, inlen, out, maxoutlen);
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
