// Huffman decoder over arbitrary streams: the table-driven decoder must give
// what a bit-by-bit walk of the tree gives, never write past the output it
// was given, and raise its drop error exactly when the stream holds more
// symbols than fit.
//
// Input: two bytes of output limit (0..2 * MAX_MSGLEN), then the stream.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"
#include "zvcommon/huff.h"

namespace {

// The stream's meaning as the tree gives it: codes from the least
// significant bit of byte 1 on, until the bits byte 0 leaves unused; a code
// cut off by the end of the data ends the output. -1 when more than
// maxoutlen symbols come.
int Huff_WalkDecode(const HuffTree *tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    if (inlen <= 1)
        return 0;
    const byte *data = in + 1;
    const int totalbits = 8 * (inlen - 1);
    const int bits = totalbits - in[0];
    int pos = 0;
    int count = 0;
    while (pos < bits) {
        const HuffNode *node = tree->root;
        int p = pos;
        while (node->left) {
            if (p >= totalbits)
                return count;
            node = ((data[p >> 3] >> (p & 7)) & 1) ? node->right : node->left;
            p++;
        }
        if (count >= maxoutlen)
            return -1;
        out[count++] = static_cast<byte>(node->symbol);
        pos = p;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    if (size < 2)
        return 0;
    const int maxoutlen = (data[0] | data[1] << 8) % (2 * MAX_MSGLEN + 1);
    // The stream in a block of exactly its size, the output in one of
    // exactly the limit, so any access outside either is caught.
    const std::vector<byte> stream(data + 2, data + size);
    const int inlen = static_cast<int>(stream.size());

    std::vector<byte> want(static_cast<std::size_t>(maxoutlen));
    const int expected = Huff_WalkDecode(&huff_tree, stream.data(), inlen, want.data(), maxoutlen);

    std::vector<byte> got(static_cast<std::size_t>(maxoutlen));
    const int count = Huff_DecodeLimited(&huff_tree, stream.data(), inlen, got.data(), maxoutlen);
    if (count != expected)
        Fuzz_Fail("Huff_DecodeLimited gave %d symbols, the tree walk %d (limit %d, %d bytes)", count, expected,
                  maxoutlen, inlen);
    if (count > 0)
        FUZZ_CHECK(std::memcmp(got.data(), want.data(), static_cast<std::size_t>(count)) == 0);

    std::vector<byte> packet(static_cast<std::size_t>(maxoutlen));
    FUZZ_CHECK(Huff_DecompressPacket(stream.data(), inlen, packet.data(), maxoutlen) == expected);

    // The raising form: the same count, or the drop error.
    std::vector<byte> raising(static_cast<std::size_t>(maxoutlen));
    bool dropped = false;
    try {
        FUZZ_CHECK(Huff_Decode(&huff_tree, stream.data(), inlen, raising.data(), maxoutlen) == expected);
    } catch (const ComAbortFrame &e) {
        FUZZ_CHECK(e.level == ERR_DROP);
        dropped = true;
    }
    FUZZ_CHECK(dropped == (expected < 0));
    Fuzz_ClearRecords();
    return 0;
}
