// Static Huffman coder: the tree built from the protocol's weights, its
// byte vectors, the fit rule of the encoder, the decoder's limits, and that
// the table-driven coder gives exactly what a bit-by-bit tree walk gives.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/huff.h"

namespace {

using Bytes = std::vector<byte>;

// Builds the tree from huff_weights on the first call and hands out the same one afterwards, so
// tests that use it need no started engine. Callers share it and get it as const.
const HuffTree &BuiltinTree() {
    static std::unique_ptr<HuffTree> tree = [] {
        auto t = std::make_unique<HuffTree>();
        Huff_BuildTree(t.get(), huff_weights);
        return t;
    }();
    return *tree;
}

// The coder as a plain walk over the tree and bit positions.
int WalkEncode(const HuffTree &tree, const Bytes &in, byte *out, int maxoutlen) {
    // The result has three meanings: 0 for empty input, maxoutlen + 1 when the codes do not fit,
    // otherwise the stream size with the pad byte counted in.
    if (in.empty())
        return 0;
    long bits = 0;
    for (byte b : in) {
        const HuffCode c = tree.table[b];
        // Looks at the last bit of the code about to be written, before any of it is stored.
        // Payload byte k lands in out[1 + k], so the highest byte ever written is out[maxoutlen],
        // and the buffer must hold maxoutlen + 1 bytes.
        if ((bits + c.length - 1) / 8 >= maxoutlen)
            return maxoutlen + 1;
        // A code goes out from its highest bit down, while each output byte fills from its lowest
        // bit up. The code 0b10 of a zero byte thus puts 1 in bit 0 and 0 in bit 1, and four of
        // them make 0x55.
        for (int i = 0; i < c.length; i++) {
            const long p = bits + i;
            const bool bit = (c.code >> (c.length - 1 - i)) & 1;
            byte &dst = out[1 + p / 8];
            // Zero bits are cleared explicitly, so the coded bits do not depend on what the buffer
            // held before. Bits of the last byte past the final code keep their old value, which
            // is why compared buffers must start with equal contents.
            dst = static_cast<byte>(bit ? dst | (1 << (p % 8)) : dst & ~(1 << (p % 8)));
        }
        bits += c.length;
    }
    // Rounds the bits up to whole bytes and adds the pad byte: ten zero bytes take 20 bits, so 3 +
    // 1 = 4. This can still come to maxoutlen + 1 without the early return, when the last code
    // ends inside payload byte maxoutlen - 1.
    const long result = (bits + 7) / 8 + 1;
    // The pad byte is the number of unused bits at the end, 8 * 3 - 20 = 4 for ten zero bytes. It
    // is written only when the stream fits and is smaller than the input; otherwise out[0] is left
    // as it was.
    if (result < static_cast<long>(in.size()) && result <= maxoutlen)
        out[0] = static_cast<byte>(8 * (result - 1) - bits);
    return static_cast<int>(result);
}

// -1 where the real decoder raises (or refuses) for too many symbols.
int WalkDecode(const HuffTree &tree, const byte *in, int inlen, byte *out, int maxoutlen) {
    if (inlen < 1)
        return 0;
    const long total = 8L * (inlen - 1);
    // The pad may exceed the bits that exist. The difference is then negative, the loop does not
    // run and the count is 0, so this has to stay a signed type.
    const long bits = total - in[0];
    long pos = 0;
    int count = 0;
    // The pad only decides whether another code may start; one already begun may run on into the
    // pad bits. With the payload 0x55 0x55 0x05, pads 4 and 5 both give ten zeros, since the tenth
    // code starts at bit 18 and 18 is below both 20 and 19.
    while (pos < bits) {
        const HuffNode *node = tree.root;
        while (node->left) {
            // The real end of the data falls inside a code: the unfinished symbol is dropped and
            // what was decoded so far counts as a normal result.
            if (pos >= total)
                return count;
            node = ((in[1 + pos / 8] >> (pos % 8)) & 1) ? node->right : node->left;
            pos++;
        }
        // Checked only once a whole further symbol has been read. A stream that holds exactly
        // maxoutlen symbols, or those and a cut-off code, therefore succeeds, and the -1 comes
        // with maxoutlen symbols already in the output.
        if (count == maxoutlen)
            return -1;
        out[count++] = static_cast<byte>(node->symbol);
    }
    return count;
}

// Allocates the one byte beyond maxoutlen that the encoder may use, then trims to the result. When
// the input did not fit, the full buffer comes back, so look at *result first. The buffer starts
// at zero, so a pad byte the encoder skips reads as 0.
Bytes Encode(const Bytes &in, int maxoutlen, int *result) {
    Bytes out(static_cast<std::size_t>(maxoutlen) + 1, 0);
    *result = Huff_Encode(&BuiltinTree(), in.data(), static_cast<int>(in.size()), out.data(), maxoutlen);
    if (*result >= 0 && *result <= maxoutlen)
        out.resize(static_cast<std::size_t>(*result));
    return out;
}

Bytes Repeat(byte b, int n) { return Bytes(static_cast<std::size_t>(n), b); }

// Exact payload size in bits, without the pad byte. Tests derive the expected result from it as
// (bits + 7) / 8 + 1 and the expected pad as 8 * (result - 1) - bits.
long CodeBits(const Bytes &in) {
    long bits = 0;
    for (byte b : in)
        bits += BuiltinTree().table[b].length;
    return bits;
}

}  // namespace

// ---------------------------------------------------------------------------
// The tree

TEST(HuffTree, BuiltinWeightsGiveTheProtocolCodes) {
    // The same total is expected as the root's weight further down, which shows that each symbol's
    // weight went into the tree once.
    std::uint64_t sum = 0;
    for (std::uint32_t w : huff_weights)
        sum += w;
    EXPECT_EQ(sum, 295501u);

    const HuffTree &tree = BuiltinTree();
    int shortest = 99, longest = 0;
    double kraft = 0;
    for (int s = 0; s < HUFF_SYMBOLS; s++) {
        const HuffCode c = tree.table[s];
        shortest = std::min(shortest, c.length);
        longest = std::max(longest, c.length);
        // A code of n bits takes up 1 / 2^n of the possible bit patterns. The terms are powers of
        // two no smaller than 1/2048 here, so the double sum is exact and can be compared with
        // 1.0.
        kraft += 1.0 / static_cast<double>(1u << c.length);
        // The code leads from the root to the byte's own leaf.
        const HuffNode *node = tree.root;
        for (int i = c.length - 1; i >= 0; i--)
            node = ((c.code >> i) & 1) ? node->right : node->left;
        ASSERT_TRUE(node && !node->left) << s;
        EXPECT_EQ(node->symbol, s);
    }
    EXPECT_EQ(shortest, 2);
    EXPECT_EQ(longest, 11);
    EXPECT_DOUBLE_EQ(kraft, 1.0);   // every stream bit pattern means something
    EXPECT_EQ(tree.table[0x00].length, 2);
    EXPECT_EQ(tree.table[0x00].code, 0b10u);
    EXPECT_EQ(tree.table[0xFF].length, 3);
    EXPECT_EQ(tree.table[0xFF].code, 0b110u);
    EXPECT_EQ(tree.root->weight, 295501u);
}

TEST(HuffTree, EqualLightestLeavesPutTheLowerByteOnTheRight) {
    // Bytes 5 and 9 are far lighter than the rest, so they are the first pair to be joined and end
    // up as siblings. With equal weights only the tie rule decides which of them gets bit 1.
    std::uint32_t weights[HUFF_SYMBOLS];
    for (auto &w : weights)
        w = 1000;
    weights[9] = 1;
    weights[5] = 1;
    auto tree = std::make_unique<HuffTree>();
    Huff_BuildTree(tree.get(), weights);
    const HuffCode a = tree->table[5], b = tree->table[9];
    ASSERT_EQ(a.length, b.length);
    EXPECT_EQ(a.code >> 1, b.code >> 1);   // siblings
    EXPECT_EQ(a.code & 1, 1u);             // right, bit 1
    EXPECT_EQ(b.code & 1, 0u);
}

TEST(HuffTreeDeath, TooFewVisibleWeightsAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        int visible;
        const char *message;
    };
    const Case cases[] = {
        {0, "Sys_Error: Huff_BuildTree: no node 0: 99999999"},
        {1, "Sys_Error: Huff_BuildTree: no node 1: 99999999"},
    };
    // A weight of HUFF_WEIGHT_LIMIT is not seen by the search for the lightest node. With no
    // lighter weight the first pick of a pair fails (node 0), with a single one the second pick
    // does (node 1).
    for (const Case &c : cases) {
        std::uint32_t weights[HUFF_SYMBOLS];
        for (auto &w : weights)
            w = HUFF_WEIGHT_LIMIT;
        for (int i = 0; i < c.visible; i++)
            weights[i] = 7;
        auto tree = std::make_unique<HuffTree>();
        EXPECT_EXIT(Huff_BuildTree(tree.get(), weights), ::testing::ExitedWithCode(1), c.message) << c.visible;
    }
}

// ---------------------------------------------------------------------------
// Encoding

TEST(HuffEncode, ByteVectors) {
    struct Case {
        const char *name;
        Bytes in;
        Bytes out;
    };
    // Four 0xFF bytes are 110 repeated, 12 bits. Filled from the low bit, the first eight
    // (11011011) give 0xDB and the last four (0110) give 0x06, which leaves a pad of 16 - 12 = 4.
    const Case cases[] = {
        {"ten zero bytes", Repeat(0x00, 10), {0x04, 0x55, 0x55, 0x05}},
        {"four 0xFF bytes", Repeat(0xFF, 4), {0x04, 0xDB, 0x06}},
    };
    for (const Case &c : cases) {
        int result = 0;
        const Bytes out = Encode(c.in, 1387, &result);
        EXPECT_EQ(result, static_cast<int>(c.out.size())) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
}

TEST(HuffEncode, ResultNotSmallerThanInputLeavesThePadByte) {
    struct Case {
        const char *name;
        Bytes in;
    };
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    Bytes noise(1000);
    for (auto &b : noise)
        b = static_cast<byte>(rng());
    const Case cases[] = {
        {"one zero byte", Repeat(0x00, 1)},
        {"incompressible noise", noise},
        {"rare bytes", Repeat(0xD9, 40)},
    };
    for (const Case &c : cases) {
        // The 0xAA fill makes an untouched pad byte visible. The size leaves room even for codes
        // of 11 bits, so the result is the true stream size and not the overflow value.
        Bytes out(c.in.size() * 2 + 2, 0xAA);
        const int maxoutlen = static_cast<int>(out.size()) - 1;
        const int result = Huff_Encode(&BuiltinTree(), c.in.data(), static_cast<int>(c.in.size()), out.data(), maxoutlen);
        EXPECT_EQ(result, static_cast<int>((CodeBits(c.in) + 7) / 8 + 1)) << c.name;
        EXPECT_GE(result, static_cast<int>(c.in.size())) << c.name;
        EXPECT_EQ(out[0], 0xAA) << c.name;
    }
    // Empty input has to return before either pointer is used.
    EXPECT_EQ(Huff_Encode(&BuiltinTree(), nullptr, 0, nullptr, 10), 0);
}

TEST(HuffEncode, FitsWhileTheCodesEndBeforeByteMaxoutlen) {
    // Zero bytes cost 2 bits, 0xFF 3: these mixes reach the bit counts below.
    struct Case {
        long bits;
        int result;
    };
    // One pad byte and 1386 payload bytes make 1387, so 8 * 1386 bits is the last count that fits.
    // A single bit more opens another payload byte and gives 1388, which is also the answer for
    // any larger input.
    const Case cases[] = {
        {8 * 1386 - 1, 1387},
        {8 * 1386, 1387},
        {8 * 1386 + 1, 1388},   // stops early
        {8 * 1387, 1388},       // fills byte maxoutlen: fits the buffer, not the limit
        {8 * 1387 + 2, 1388},
        {8 * 1500, 1388},
    };
    constexpr int maxoutlen = 1387;
    for (const Case &c : cases) {
        Bytes in;
        // Zero bytes alone can only reach even counts, so an odd one starts with a single 0xFF.
        // For 11089 bits that is 3 + 5543 * 2.
        if (c.bits % 2)
            in.push_back(0xFF);
        in.resize(in.size() + static_cast<std::size_t>((c.bits - CodeBits(in)) / 2), 0x00);
        ASSERT_EQ(CodeBits(in), c.bits);
        // Guard bytes after the maxoutlen + 1 the encoder may use.
        Bytes out(maxoutlen + 1 + 16, 0xEE);
        const int result = Huff_Encode(&BuiltinTree(), in.data(), static_cast<int>(in.size()), out.data(), maxoutlen);
        EXPECT_EQ(result, c.result) << c.bits;
        for (std::size_t i = maxoutlen + 1; i < out.size(); i++)
            ASSERT_EQ(out[i], 0xEE) << c.bits << " wrote past the buffer at " << i;
        if (result <= maxoutlen) {
            // The input has thousands of bytes here, far more than the stream, so the pad byte
            // must have been written: 11087 bits leave 8 * 1386 - 11087 = 1.
            EXPECT_EQ(out[0], 8 * (result - 1) - c.bits);
            Bytes back(in.size());
            EXPECT_EQ(Huff_Decode(&BuiltinTree(), out.data(), result, back.data(), static_cast<int>(back.size())),
                      static_cast<int>(in.size()));
            EXPECT_EQ(back, in);
        }
    }
}

TEST(HuffEncode, EveryByteValueRoundTrips) {
    Bytes all;
    // The middle pass runs backwards, so the codes meet other neighbours and other bit offsets
    // than in the two forward passes.
    for (int rep = 0; rep < 3; rep++)
        for (int b = 0; b < 256; b++)
            all.push_back(static_cast<byte>(rep == 1 ? 255 - b : b));
    std::vector<Bytes> inputs{all};
    for (int b = 0; b < 256; b++)
        inputs.push_back(Repeat(static_cast<byte>(b), 24));
    for (const Bytes &in : inputs) {
        Bytes out(in.size() * 2, 0);
        const int result = Huff_Encode(&BuiltinTree(), in.data(), static_cast<int>(in.size()), out.data(),
                                       static_cast<int>(out.size()) - 1);
        ASSERT_EQ(result, static_cast<int>((CodeBits(in) + 7) / 8 + 1)) << int(in[0]);
        // Rare bytes grow: 24 codes of 11 bits are 264 bits, 33 bytes and the pad byte, against 24
        // bytes of input. The encoder then leaves out[0] alone, and the decoder would take
        // whatever stands there as the pad.
        if (result >= static_cast<int>(in.size()))
            out[0] = static_cast<byte>(8 * (result - 1) - CodeBits(in));   // the caller sends these raw
        Bytes back(in.size());
        ASSERT_EQ(Huff_Decode(&BuiltinTree(), out.data(), result, back.data(), static_cast<int>(back.size())),
                  static_cast<int>(in.size())) << int(in[0]);
        EXPECT_EQ(back, in) << int(in[0]);
    }
}

// ---------------------------------------------------------------------------
// Decoding

TEST(HuffDecode, PadAndTruncation) {
    struct Case {
        const char *name;
        Bytes in;
        Bytes out;
    };
    // The pad is taken from the 8 bits of each payload byte: 9 against 8 leaves -1 and 8 leaves 0,
    // so neither starts a code. With 24 payload bits a pad of 6 leaves 18, enough for nine 2-bit
    // codes.
    const Case cases[] = {
        {"pad claims more bits than exist", {0x09, 0x55}, {}},
        {"pad claims all bits", {0x08, 0x55}, {}},
        {"only the pad byte", {0x00}, {}},
        {"ten zeros", {0x04, 0x55, 0x55, 0x05}, Repeat(0x00, 10)},
        {"pad cuts the stream short", {0x06, 0x55, 0x55, 0x05}, Repeat(0x00, 9)},
        // Three zero codes, then the first two bits of 0xFF's code and no more data.
        {"code cut off by the end of the data", {0x00, 0xD5}, Repeat(0x00, 3)},
    };
    for (const Case &c : cases) {
        Bytes out(64, 0);
        const int n = Huff_Decode(&BuiltinTree(), c.in.data(), static_cast<int>(c.in.size()), out.data(), 64);
        out.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(out, c.out) << c.name;
        Bytes ref(64, 0);
        EXPECT_EQ(WalkDecode(BuiltinTree(), c.in.data(), static_cast<int>(c.in.size()), ref.data(), 64), n) << c.name;
    }
    EXPECT_EQ(Huff_Decode(&BuiltinTree(), nullptr, 0, nullptr, 0), 0);
}

TEST(HuffDecode, MoreSymbolsThanTheLimitIsADropError) {
    // The packet functions and huff_tree need the started engine, and so does the error path that
    // ends in ComAbortFrame.
    testutil::StartEngine({});
    Bytes in = Repeat(0x00, 2001);
    Bytes enc(2000, 0);
    // 2001 zero bytes take 4002 bits, so 501 payload bytes and the pad byte. The limit is one less
    // than the buffer because the encoder may touch the byte at the limit.
    const int n = Huff_CompressPacket(in.data(), 2001, enc.data(), 1999);
    ASSERT_LT(n, 1000);
    Bytes out(2001, 0);
    EXPECT_EQ(Huff_Decode(&huff_tree, enc.data(), n, out.data(), 2001), 2001);
    // The same overflow is reported in two ways: these two calls return -1, while Huff_Decode
    // prints the error and throws. A limit of exactly 2001 above is no overflow.
    EXPECT_EQ(Huff_DecodeLimited(&huff_tree, enc.data(), n, out.data(), 2000), -1);
    EXPECT_EQ(Huff_DecompressPacket(enc.data(), n, out.data(), 2000), -1);
    try {
        Huff_Decode(&huff_tree, enc.data(), n, out.data(), 2000);
        ADD_FAILURE() << "no error";
    } catch (const ComAbortFrame &e) {
        EXPECT_EQ(e.level, ERR_DROP);
    }
    EXPECT_NE(fake::ConsoleText().find("ERROR: Huff_Decode: outlen == maxOutSize\n"), std::string::npos);
}

// The fast coder against the tree walk: real-looking data, noise, random
// streams with any pad byte, and every output limit near the result.
TEST(HuffCoder, MatchesTheTreeWalkBitForBit) {
    const HuffTree &tree = BuiltinTree();
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; round++) {
        const int len = static_cast<int>(rng() % 300);
        Bytes in(static_cast<std::size_t>(len));
        for (auto &b : in) {
            switch (round % 3) {
            case 0: b = static_cast<byte>(rng()); break;                          // noise
            case 1: b = rng() % 4 ? 0 : static_cast<byte>(rng() % 8); break;      // mostly zeros
            default: b = rng() % 2 ? 0xFF : static_cast<byte>(rng()); break;
            }
        }

        // Limits from 0 to 319 against inputs of up to 299 bytes make some rounds fit and others
        // overflow. After an overflow only the return values are compared, as the bytes written by
        // then are not part of the result.
        const int maxoutlen = static_cast<int>(rng() % 320);
        Bytes fast(static_cast<std::size_t>(maxoutlen) + 1, 0), ref(static_cast<std::size_t>(maxoutlen) + 1, 0);
        const int rf = Huff_Encode(&tree, in.data(), len, fast.data(), maxoutlen);
        const int rr = WalkEncode(tree, in, ref.data(), maxoutlen);
        ASSERT_EQ(rf, rr) << round;
        if (rr <= maxoutlen) {
            ASSERT_EQ(Bytes(fast.begin(), fast.begin() + rr), Bytes(ref.begin(), ref.begin() + rr)) << round;
        }

        // Any bytes as a stream, as they may arrive from the network.
        Bytes stream(1 + rng() % 200);
        for (auto &b : stream)
            b = static_cast<byte>(rng());
        // Two rounds in three get a pad the coder could leave, 0 to 7. The others get any value up
        // to 255, which can cut off many bytes or claim more bits than a short stream has.
        stream[0] = static_cast<byte>(rng() % 3 ? rng() % 8 : rng());
        const int limit = static_cast<int>(rng() % 400);
        // One byte more than the limit, zeroed in both buffers, so that comparing them whole also
        // shows a write just past the limit or after the last symbol.
        Bytes df(static_cast<std::size_t>(limit) + 1, 0), dr(static_cast<std::size_t>(limit) + 1, 0);
        const int nf = Huff_DecodeLimited(&tree, stream.data(), static_cast<int>(stream.size()), df.data(), limit);
        const int nr = WalkDecode(tree, stream.data(), static_cast<int>(stream.size()), dr.data(), limit);
        ASSERT_EQ(nf, nr) << round;
        ASSERT_EQ(df, dr) << round;
    }
}

// Codes longer than the lookup width finish with a tree walk.
TEST(HuffCoder, LongCodesOfAnotherTreeMatchTheTreeWalk) {
    // Each of the first 24 weights is twice the next, so the heavy symbols split off near the root
    // one level at a time, and the 232 symbols of weight 1 share the deep end.
    std::uint32_t weights[HUFF_SYMBOLS];
    for (int i = 0; i < HUFF_SYMBOLS; i++)
        weights[i] = i < 24 ? (1u << (23 - i)) : 1;   // a deep, lopsided tree
    auto tree = std::make_unique<HuffTree>();
    Huff_BuildTree(tree.get(), weights);
    int longest = 0;
    for (const HuffCode &c : tree->table)
        longest = std::max(longest, c.length);
    // Without a code longer than the lookup width the test would pass and never reach the slow
    // path.
    ASSERT_GT(longest, HUFF_LOOKUP_BITS);

    std::mt19937 rng(99);
    for (int round = 0; round < 500; round++) {
        Bytes in(rng() % 100);
        // Two bytes in three come from 0 to 39, which mixes the short codes of the heavy symbols
        // with the long ones of 24 and up.
        for (auto &b : in)
            b = static_cast<byte>(rng() % 3 ? rng() % 40 : rng());
        Bytes fast(2000, 0), ref(2000, 0);
        const int rf = Huff_Encode(tree.get(), in.data(), static_cast<int>(in.size()), fast.data(), 1999);
        ASSERT_EQ(rf, WalkEncode(*tree, in, ref.data(), 1999));
        ASSERT_EQ(fast, ref);
        Bytes stream(1 + rng() % 60);
        for (auto &b : stream)
            b = static_cast<byte>(rng());
        stream[0] = static_cast<byte>(rng() % 8);
        Bytes df(300, 0), dr(300, 0);
        ASSERT_EQ(Huff_DecodeLimited(tree.get(), stream.data(), static_cast<int>(stream.size()), df.data(), 299),
                  WalkDecode(*tree, stream.data(), static_cast<int>(stream.size()), dr.data(), 299));
        ASSERT_EQ(df, dr);
    }
}

// Streams of the size of moves (up to 64 bytes) end as the tree walk ends:
// every length, every pad the coder leaves and some it never would, the
// last bytes cut off, limits at and around the count. The output is
// compared past the count too, where nothing may be written.
TEST(HuffDecode, ShortStreamsEndAsTheTreeWalkEnds) {
    const HuffTree &tree = BuiltinTree();
    std::mt19937 rng(27);
    for (int round = 0; round < 400; round++) {
        Bytes message(rng() % (round % 2 ? 64 : 90));
        for (auto &b : message)
            b = static_cast<byte>(round % 2 ? rng() : rng() % 12);   // long codes, or the shortest
        int n = 0;
        Bytes stream = Encode(message, 200, &n);
        ASSERT_LE(n, 200);
        // Messages that encode to more than 64 bytes are left out, as this test is about short
        // streams. An empty message gives n = 0 and skips the loop below.
        if (n > 64)
            continue;
        // The pad byte has to remain, so a stream is cut only while at least one byte is left.
        for (int cut = 0; cut <= 2 && n - cut >= 1; cut++) {
            for (int pad = 0; pad <= 9; pad++) {
                Bytes in(stream.begin(), stream.begin() + (n - cut));
                in[0] = static_cast<byte>(pad);
                const int inlen = static_cast<int>(in.size());
                Bytes all(1000);
                // 64 bytes hold 504 payload bits, at most 252 symbols of 2 bits, so a limit of
                // 1000 is never reached and total is the real count. The limits below are set
                // around it.
                const int total = WalkDecode(tree, in.data(), inlen, all.data(), 1000);
                // With total - 1 both decoders must return -1 after filling the output, with total
                // they must succeed. An empty result makes total - 1 negative, and that limit is
                // skipped.
                for (int limit : {1000, total, total - 1, total + 1, 1, 0}) {
                    if (limit < 0)
                        continue;
                    Bytes got(static_cast<std::size_t>(limit) + 1, 0xA5), want = got;
                    ASSERT_EQ(Huff_DecodeLimited(&tree, in.data(), inlen, got.data(), limit),
                              WalkDecode(tree, in.data(), inlen, want.data(), limit))
                        << "round " << round << ", " << inlen << " bytes, pad " << pad << ", limit " << limit;
                    ASSERT_EQ(got, want) << "round " << round << ", " << inlen << " bytes, pad " << pad
                                         << ", limit " << limit;
                }
            }
        }
    }
}

// Streams long enough that the decoder reads them in pieces at once: every
// limit (in the first half, in the second, at the count and one short of
// it) and pad gives what the tree walk gives, the output byte for byte.
TEST(HuffDecode, LongStreamsReadInPiecesMatchTheTreeWalk) {
    std::uint32_t deep_weights[HUFF_SYMBOLS];
    for (int i = 0; i < HUFF_SYMBOLS; i++)
        deep_weights[i] = i < 24 ? (1u << (23 - i)) : 1;   // codes past the lookup width
    auto deep = std::make_unique<HuffTree>();
    Huff_BuildTree(deep.get(), deep_weights);

    std::mt19937 rng(7);
    // Draws n values below spread from the shared generator. The calls in the braced list of cases
    // run from left to right, so the data stays the same between runs; a new case in the middle
    // changes the random ones after it.
    auto bytes = [&](int n, int spread) {
        Bytes b(static_cast<std::size_t>(n));
        for (auto &x : b)
            x = static_cast<byte>(rng() % static_cast<unsigned>(spread));
        return b;
    };
    struct Case {
        const char *what;
        const HuffTree *tree;
        Bytes message;      // encoded with tree; empty: stream as it stands
        Bytes stream;
    };
    std::vector<Case> cases = {
        {"delta-coded entities", &BuiltinTree(), bytes(1300, 40), {}},
        {"zeros, the shortest codes", &BuiltinTree(), Bytes(1800, 0), {}},
        {"every byte value", &BuiltinTree(), bytes(1200, 256), {}},
        {"long codes", deep.get(), bytes(900, 60), {}},
        {"noise as it may arrive", &BuiltinTree(), {}, bytes(1387, 256)},
        {"noise, long codes", deep.get(), {}, bytes(1387, 256)},
    };
    for (Case &c : cases) {
        if (!c.message.empty()) {
            c.stream.assign(2 * MAX_MSGLEN + 2, 0);
            const int n = Huff_Encode(c.tree, c.message.data(), static_cast<int>(c.message.size()), c.stream.data(),
                                      2 * MAX_MSGLEN);
            ASSERT_LE(n, 2 * MAX_MSGLEN) << c.what;
            c.stream.resize(static_cast<std::size_t>(n));
        }
        // Keeps the streams from shrinking to a size where reading in pieces would no longer be
        // tested. The zeros are the densest case: 1800 * 2 bits are 450 bytes and the pad byte.
        ASSERT_GT(c.stream.size(), 200u) << c.what;
        // -1 keeps the first byte the stream came with. A pad of 200 drops 25 whole bytes, so the
        // decoder must end well before the end of the buffer.
        for (int pad : {-1, 0, 5, 7, 200}) {
            Bytes in = c.stream;
            if (pad >= 0)
                in[0] = static_cast<byte>(pad);
            const int inlen = static_cast<int>(in.size());
            Bytes all(4 * MAX_MSGLEN);
            const int total = WalkDecode(*c.tree, in.data(), inlen, all.data(), 4 * MAX_MSGLEN);
            // total / 3 and 2 * total / 3 make the output run out in the first and in the second
            // half, at 600 and 1200 of 1800 zeros. The decoder must then give -1 and the same
            // bytes before the limit, in whatever order it read the pieces.
            for (int limit : {2 * MAX_MSGLEN, total, total - 1, total / 3, 2 * total / 3, 3, 0}) {
                if (limit < 0)
                    continue;
                SCOPED_TRACE(std::string(c.what) + ", pad " + std::to_string(pad) + ", limit " +
                             std::to_string(limit));
                Bytes got(static_cast<std::size_t>(limit) + 1, 0), want(static_cast<std::size_t>(limit) + 1, 0);
                const int n = Huff_DecodeLimited(c.tree, in.data(), inlen, got.data(), limit);
                ASSERT_EQ(n, WalkDecode(*c.tree, in.data(), inlen, want.data(), limit));
                ASSERT_EQ(got, want);
            }
        }
    }
}

// A byte repeated makes a periodic stream, where a reading started from the
// root in the middle of it mostly never falls into step with the stream:
// each piece of the stream is then read again to its end, and the next one
// from a state its first reading did not start from.
TEST(HuffDecode, PeriodicStreamsMatchTheTreeWalk) {
    const HuffTree &tree = BuiltinTree();
    constexpr int kLength = 700;
    for (int s = 0; s < HUFF_SYMBOLS; s++) {
        Bytes stream(2 * MAX_MSGLEN + 2, 0);
        const Bytes message = Repeat(static_cast<byte>(s), kLength);
        const int n = Huff_Encode(&tree, message.data(), kLength, stream.data(), 2 * MAX_MSGLEN);
        ASSERT_LE(n, 2 * MAX_MSGLEN) << s;
        // The pad byte too where the coder leaves it (no smaller than the input).
        stream[0] = static_cast<byte>(8 * (n - 1) - CodeBits(message));
        // Ample room, exactly enough, and one symbol short, where the last of the 700 symbols must
        // turn the result into -1.
        for (int limit : {2 * MAX_MSGLEN, kLength, kLength - 1}) {
            Bytes got(static_cast<std::size_t>(limit) + 1, 0), want(static_cast<std::size_t>(limit) + 1, 0);
            ASSERT_EQ(Huff_DecodeLimited(&tree, stream.data(), n, got.data(), limit),
                      WalkDecode(tree, stream.data(), n, want.data(), limit))
                << "byte " << s << ", limit " << limit;
            ASSERT_EQ(got, want) << "byte " << s << ", limit " << limit;
        }
    }
}

// ---------------------------------------------------------------------------
// Start-up and the histogram

TEST(HuffInit, BuildsTheEngineTreeAndDumpsCounts) {
    testutil::StartEngine({});
    const Bytes zeros = Repeat(0x00, 10);
    byte out[16] = {};
    // The same bytes as the vector for the tree built directly from huff_weights, so the engine's
    // own tree gives a zero byte the same code.
    ASSERT_EQ(Huff_CompressPacket(zeros.data(), 10, out, 15), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x04, 0x55, 0x55, 0x05}));

    for (int i = 0; i < HUFF_SYMBOLS; i++)
        EXPECT_EQ(Huff_Counts()[i], 0u);
    const byte data[] = {0, 0, 7, 255, 255, 255};
    Huff_AddCounts(data, sizeof data);
    // Drops the start-up output, so the comparison below sees only what dumpcounts prints.
    fake::ConsoleText().clear();
    Cmd_ExecuteString("dumpcounts");
    std::string expected;
    for (int i = 0; i < HUFF_SYMBOLS; i++) {
        const int v = i == 0 ? 2 : i == 7 ? 1 : i == 255 ? 3 : 0;
        char cell[16];
        // The first cell starts with a space and the others with a comma, each with the count in
        // five columns. A line ends after eight cells, so the later lines begin with a comma.
        std::snprintf(cell, sizeof cell, i == 0 ? " %5i" : ",%5i", v);
        expected += cell;
        if (i % 8 == 7)
            expected += "\n";
    }
    EXPECT_EQ(fake::ConsoleText(), expected);
    // Printing the counts also resets them, so a second dump starts from zero.
    for (int i = 0; i < HUFF_SYMBOLS; i++)
        EXPECT_EQ(Huff_Counts()[i], 0u);
}
