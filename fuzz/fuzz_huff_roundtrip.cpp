// Huffman encoder and decoder together: whatever the encoder says fits
// decodes back to exactly the input, a size reported as not fitting really
// does not, and the decoder refuses one output byte too few.
//
// Input: one byte that picks the output room, then the payload.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"
#include "zvcommon/huff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    if (size < 2 || size > 2 * MAX_MSGLEN + 1)
        return 0;
    const std::vector<byte> in(data + 1, data + size);
    const int inlen = static_cast<int>(in.size());

    // The stream's true size from the code lengths.
    long long bits = 0;
    for (byte b : in)
        bits += huff_tree.table[b].length;
    const int full = static_cast<int>((bits + 7) / 8 + 1);

    // Room from none to more than enough: small rooms find the cut-off edge.
    const int pick = data[0];
    const int room = pick < 128 ? full - 64 + pick : (pick - 128) * 16;
    const int maxoutlen = room < 0 ? 0 : room;

    std::vector<byte> out(static_cast<std::size_t>(maxoutlen) + 1);   // the encoder's maxoutlen + 1
    const int result = Huff_Encode(&huff_tree, in.data(), inlen, out.data(), maxoutlen);
    if (full > maxoutlen) {
        if (result != maxoutlen + 1)
            Fuzz_Fail("Huff_Encode: %d bytes do not fit %d, yet it returned %d", full, maxoutlen, result);
        Fuzz_ClearRecords();
        return 0;
    }
    if (result != full)
        Fuzz_Fail("Huff_Encode returned %d for a stream of %d bytes", result, full);

    // Only a stream smaller than its input gets the pad byte; the channel
    // sends the rest raw. The pad byte a stream would carry:
    const int pad = static_cast<int>(8LL * (full - 1) - bits);
    FUZZ_CHECK(pad >= 0 && pad < 8);
    if (result < inlen)
        FUZZ_CHECK(out[0] == pad);
    else
        out[0] = static_cast<byte>(pad);

    const std::vector<byte> stream(out.begin(), out.begin() + result);
    std::vector<byte> back(in.size());
    const int count = Huff_DecodeLimited(&huff_tree, stream.data(), result, back.data(), inlen);
    if (count != inlen)
        Fuzz_Fail("decoded %d of %d bytes", count, inlen);
    FUZZ_CHECK(back == in);

    std::vector<byte> shorter(in.size() - 1);
    FUZZ_CHECK(Huff_DecodeLimited(&huff_tree, stream.data(), result, shorter.data(), inlen - 1) == -1);

    // The channel's entries over the same tree agree.
    std::vector<byte> packet(static_cast<std::size_t>(maxoutlen) + 1);
    FUZZ_CHECK(Huff_CompressPacket(in.data(), inlen, packet.data(), maxoutlen) == result);
    Fuzz_ClearRecords();
    return 0;
}
