// The Huffman decoder as it stood before it was made faster, kept word for
// word apart from its table living here. Do not speed it up: it is what the
// fast decoder must equal.

#include "tests/support/huff_reference.h"

#include <cstring>

namespace huffref {
namespace {

constexpr int REF_LOOKUP_BITS = 12;

// One lookup entry for a run of REF_LOOKUP_BITS stream bits: the first
// code's symbol and length and, when a second code also ends within the
// run, that one too (total then exceeds length); or, for a code longer than
// the run (length 0), the inner node reached, as its index minus 256.
struct HuffLookup {
    std::uint8_t value;     // first symbol, or the inner node
    std::uint8_t second;    // the second symbol when there is one
    std::uint8_t length;    // bits of the first code
    std::uint8_t total;     // bits of the complete codes in the run
};

HuffLookup lookup[1 << REF_LOOKUP_BITS];

constexpr std::uint32_t HUFF_LOOKUP_MASK = (1u << REF_LOOKUP_BITS) - 1;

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

}  // namespace

void Init(const HuffTree *tree) {
    for (std::uint32_t run = 0; run <= HUFF_LOOKUP_MASK; run++) {
        HuffLookup &e = lookup[run];
        std::memset(&e, 0, sizeof e);
        int first = 0;
        const HuffNode *leaf = Huff_WalkRun(tree->root, run, REF_LOOKUP_BITS, &first);
        if (!leaf) {
            const HuffNode *node = tree->root;
            for (int i = 0; i < REF_LOOKUP_BITS; i++)
                node = ((run >> i) & 1) ? node->right : node->left;
            e.value = static_cast<std::uint8_t>(node - tree->nodes - HUFF_SYMBOLS);
            continue;
        }
        e.value = static_cast<std::uint8_t>(leaf->symbol);
        e.length = static_cast<std::uint8_t>(first);
        e.total = static_cast<std::uint8_t>(first);
        int second = 0;
        if (const HuffNode *next = Huff_WalkRun(tree->root, run >> first, REF_LOOKUP_BITS - first, &second)) {
            e.second = static_cast<std::uint8_t>(next->symbol);
            e.total = static_cast<std::uint8_t>(first + second);
        }
    }
}

int DecodeLimited(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    if (inlen <= 1)
        return 0;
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

    // Far from every limit: four lookups per refill, each giving one or two
    // symbols, with no checks between them.
    constexpr int kRunBits = 4 * REF_LOOKUP_BITS;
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
            // A code longer than the lookup: finish the walk bit by bit from
            // the data itself, then start the buffer again behind it.
            int p = pos + REF_LOOKUP_BITS;
            if (p > totalbits)
                break;
            const HuffNode *node = &tree->nodes[HUFF_SYMBOLS + e.value];
            while (node->left) {
                if (p >= totalbits)
                    return count;
                node = ((data[p >> 3] >> (p & 7)) & 1) ? node->right : node->left;
                p++;
            }
            symbol = node->symbol;
            pos = p;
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

}  // namespace huffref
