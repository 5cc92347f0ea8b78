// The Huffman decoder against the reference decoder it was made faster
// from: the same result and the same bytes for every stream, output limit
// and code tree, and never a write past the output it was given.
//
// Input: two bytes of output limit (0..2 * MAX_MSGLEN), a byte whose low bit
// asks for a tree of the input's own (then 256 two-byte weights follow,
// each 1 or more, which keeps every code within 32 bits), then the stream.

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/huff_reference.h"
#include "zvcommon/channel.h"
#include "zvcommon/huff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    static std::unique_ptr<HuffTree> own = std::make_unique<HuffTree>();
    static std::uint32_t own_weights[HUFF_SYMBOLS];
    static bool own_built;
    static const HuffTree *initialized;
    if (size < 3)
        return 0;
    const int maxoutlen = (data[0] | data[1] << 8) % (2 * MAX_MSGLEN + 1);
    const HuffTree *tree = &huff_tree;
    std::size_t at = 3;
    if (data[2] & 1) {
        if (size < at + 2 * HUFF_SYMBOLS)
            return 0;
        std::uint32_t weights[HUFF_SYMBOLS];
        for (int i = 0; i < HUFF_SYMBOLS; i++)
            weights[i] = 1u + (data[at + 2 * i] | data[at + 2 * i + 1] << 8);
        at += 2 * HUFF_SYMBOLS;
        // Built again only for other weights: building is most of the time.
        if (!own_built || std::memcmp(weights, own_weights, sizeof weights) != 0) {
            Huff_BuildTree(own.get(), weights);
            std::memcpy(own_weights, weights, sizeof weights);
            own_built = true;
            if (initialized == own.get())
                initialized = nullptr;
        }
        tree = own.get();
    }
    if (initialized != tree) {
        huffref::Init(tree);
        initialized = tree;
    }
    // Stream and outputs in blocks of exactly their sizes.
    const std::vector<byte> stream(data + at, data + size);
    const int inlen = static_cast<int>(stream.size());
    std::vector<byte> want(static_cast<std::size_t>(maxoutlen));
    std::vector<byte> got(static_cast<std::size_t>(maxoutlen));
    const int expected = huffref::DecodeLimited(tree, stream.data(), inlen, want.data(), maxoutlen);
    const int count = Huff_DecodeLimited(tree, stream.data(), inlen, got.data(), maxoutlen);
    if (count != expected)
        Fuzz_Fail("Huff_DecodeLimited gave %d, the reference %d (limit %d, %d bytes)", count, expected, maxoutlen,
                  inlen);
    // Past the limit both have stored all that fits.
    const int same = count < 0 ? maxoutlen : count;
    if (same > 0)
        FUZZ_CHECK(std::memcmp(got.data(), want.data(), static_cast<std::size_t>(same)) == 0);
    Fuzz_ClearRecords();
    return 0;
}
