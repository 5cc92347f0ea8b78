// MD4 digest and block checksum, and the map-file writer the collision tests
// build their maps with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bsp_writer.h"
#include "tests/support/test_util.h"
#include "zvcommon/md4.h"

namespace {

// Writes two lowercase hex digits for each byte in memory order, so the result compares directly
// with digests as they are usually printed. With n of 0 the result is an empty string.
std::string Hex(const byte *d, int n) {
    std::string s;
    // Two digits and the terminating zero that snprintf writes.
    char b[3];
    for (int i = 0; i < n; i++) {
        std::snprintf(b, sizeof(b), "%02x", d[i]);
        s += b;
    }
    return s;
}

// Runs the one-call digest and returns it as 32 hex digits. The tests that go through MD4_Init,
// MD4_Update or MD4_Tail by hand are compared with the same digests this path has to give.
std::string DigestHex(const void *data, std::size_t len) {
    byte d[16];
    MD4_Digest(d, data, len);
    return Hex(d, 16);
}

// ---- MD4 -----------------------------------------------------------------

TEST(MD4, Rfc1320Suite) {
    struct Case {
        const char *text;
        const char *digest;
    };
    // The last two inputs need more than one block. The 62 characters leave no room for the
    // padding and length in their own block, and the 80 characters fill one block and leave a tail
    // of 16.
    const Case cases[] = {
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
        {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
        {"message digest", "d9130a8164549fe818874806e1c7014b"},
        {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "043f8582f241db351ce627e153e7f0e4"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "e33b4ddc9c38f2199c3e7b164fcc0536"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DigestHex(c.text, std::strlen(c.text)), c.digest) << "\"" << c.text << "\"";
}

// Lengths around the one- and two-block padding and a full block before the tail.
TEST(MD4, PaddingBoundaries) {
    struct Case {
        std::size_t length;
        const char *digest;
    };
    // MD4 appends one marker byte and an 8-byte length, so a tail of 55 bytes just fills a block
    // (55 + 1 + 8 = 64) and 56 spills into another. 119 and 120 repeat that edge after a full
    // block (64 + 55, 64 + 56), while 64 and 128 leave an empty tail that still needs a padding
    // block.
    const Case cases[] = {
        {55, "b518598bd5c116f1c74e3ba59a0366c3"},  {56, "465276ccd192195e78c2948424b60b1e"},
        {63, "5eea0dec4586e96692b657a75e090540"},  {64, "5f9bfeed33fb8f223546db101ab2db18"},
        {65, "8418070eb7c93e555fef8ee27e9dc380"},  {119, "87920288def6d4aae59850032a73f58c"},
        {120, "e1b8b3337bf5ec4d81916b37d8752c39"}, {128, "bdd75e699de82a0617c89b48b55e966d"},
    };
    for (const Case &c : cases) {
        std::vector<byte> data(c.length);
        // The values run 1, 8, 15 and wrap at 256 (i = 37 gives 260, stored as 4). Since 7 is odd,
        // no value repeats within 256 bytes, so a byte that is skipped, doubled or taken from the
        // wrong block changes the digest.
        for (std::size_t i = 0; i < c.length; i++)
            data[i] = static_cast<byte>(i * 7 + 1);
        EXPECT_EQ(DigestHex(data.data(), data.size()), c.digest) << c.length << " bytes";
    }
}

// Goes through the state by hand and expects the digest that the suite above lists for the same
// text. The count is read between MD4_Update and MD4_Result because it is the running length in
// bytes, not bits.
TEST(MD4, StepwiseCallsMatchDigest) {
    const char *text = "message digest";
    MD4State st;
    MD4_Init(&st);
    MD4_Update(&st, reinterpret_cast<const byte *>(text), std::strlen(text));
    EXPECT_EQ(st.count, 14u);
    byte d[16];
    MD4_Result(&st, d);
    EXPECT_EQ(Hex(d, 16), "d9130a8164549fe818874806e1c7014b");
}

// The length in the padding is the byte count times 8 in 32 bits: a count of
// 2^29 + 3 bytes pads exactly like a count of 3.
TEST(MD4, LengthFieldKeepsLow32Bits) {
    MD4State st;
    MD4_Init(&st);
    // 0x20000003 times 8 is 0x100000018, whose low 32 bits are 0x18 = 24, the bit length of three
    // bytes. Setting the count directly avoids hashing half a gigabyte to get there.
    st.count = 0x20000003u;
    // MD4_Tail gets no state argument, yet the result is read from st, so it works on the state
    // handed to the latest MD4_Init. Starting another digest between these calls would redirect
    // it.
    MD4_Tail(reinterpret_cast<const byte *>("abc"), 3);
    byte d[16];
    MD4_Result(&st, d);
    EXPECT_EQ(Hex(d, 16), "a448017aaf21d8525fc10ae87aa6729d");
}

TEST(MD4, WordsAreLittleEndian) {
    byte out[4];
    MD4_EncodeLong(out, 0x12345678u);
    EXPECT_EQ(Hex(out, 4), "78563412");
    byte block[64] = {};
    // Byte 63 is the last byte of word 15 (bytes 60 to 63) and so its most significant one, which
    // gives 0xAB000000. Together with word 0 this checks both the byte order and that the decoding
    // reaches the end of the block.
    block[0] = 0x78; block[1] = 0x56; block[2] = 0x34; block[3] = 0x12; block[63] = 0xAB;
    std::uint32_t w[16];
    MD4_DecodeBlock(w, block);
    EXPECT_EQ(w[0], 0x12345678u);
    EXPECT_EQ(w[15], 0xAB000000u);
}

TEST(BlockChecksum, FoldsDigestWords) {
    // The digest a448017a af21d852 5fc10ae8 7aa6729d read as little-endian words is 7A0148A4,
    // 52D821AF, E80AC15F and 9D72A67A. Their XOR is 5DA10E2E.
    EXPECT_EQ(Com_BlockChecksum("abc", 3), 0x5DA10E2Eu);
    // 31d6cfe0 d16ae931 b73c59d7 e0c089c0, each word little-endian, XORed.
    EXPECT_EQ(Com_BlockChecksum("", 0), 0xC6F640B7u);
    // A null pointer is allowed when the length is zero and gives the same checksum as an empty
    // buffer.
    EXPECT_EQ(Com_BlockChecksum(nullptr, 0), 0xC6F640B7u);
}

// ---- a small reader of written maps --------------------------------------

std::int32_t I32(const std::vector<std::uint8_t> &f, std::size_t off) {
    // Copying the bytes avoids an unaligned or wrongly typed read from the byte vector. The value
    // comes out in the host's byte order, and off + 4 must lie within the file, since nothing is
    // checked here.
    std::int32_t v;
    std::memcpy(&v, f.data() + off, 4);
    return v;
}
float F32(const std::vector<std::uint8_t> &f, std::size_t off) {
    float v;
    std::memcpy(&v, f.data() + off, 4);
    return v;
}

// Bytes per row, indexed by lump number. A shader takes 72: a 64-byte name, then flags at 64 and
// contents at 68. A plane takes 16, three floats of normal and a distance. Lumps with a row size
// of 1 are measured in bytes, so Count gives their length.
constexpr int kRowSize[bspw::NUM_LUMPS] = {1, 72, 16, 36, 48, 4, 4, 40, 12, 8, 44, 1, 1, 104, 1, 1, 1};

struct Parsed {
    std::int32_t version = 0;
    std::int32_t ofs[bspw::NUM_LUMPS] = {};
    std::int32_t len[bspw::NUM_LUMPS] = {};
    // The division is exact only for a lump that passes the whole-row check in ParseHeader. A
    // partial row at the end would be dropped silently.
    int Count(int lump) const { return len[lump] / kRowSize[lump]; }
    // File offset of row i, which callers add field offsets to. The index is not checked against
    // Count, so a caller must do that or rely on CheckIndices having passed.
    std::size_t Row(int lump, int i) const { return static_cast<std::size_t>(ofs[lump]) + static_cast<std::size_t>(i) * kRowSize[lump]; }
};

// Reads the header and checks the directory: IBSP, lumps in order, 4-byte
// aligned, whole rows, inside the file.
Parsed ParseHeader(const std::vector<std::uint8_t> &f) {
    Parsed p;
    EXPECT_GE(f.size(), 144u);
    // A failed EXPECT lets the function go on, so a short file has to leave here before the
    // directory is read. The caller then gets a directory of zeroes, in which every lump is empty.
    if (f.size() < 144)
        return p;
    EXPECT_EQ(std::memcmp(f.data(), "IBSP", 4), 0);
    p.version = I32(f, 4);
    // The header is 144 bytes: 4 of ident, 4 of version and 17 directory entries of 8. The running
    // end is kept in 64 bits so that the sum of a large offset and length cannot overflow.
    std::int64_t end = 144;
    for (int i = 0; i < bspw::NUM_LUMPS; i++) {
        p.ofs[i] = I32(f, 8 + 8 * i);
        p.len[i] = I32(f, 12 + 8 * i);
        EXPECT_EQ(p.ofs[i] % 4, 0) << "lump " << i;
        // Starting at or after the previous lump's end rules out overlaps and lumps out of order,
        // and still allows the few bytes of padding that alignment needs.
        EXPECT_GE(p.ofs[i], end) << "lump " << i;
        EXPECT_LE(static_cast<std::int64_t>(p.ofs[i]) + p.len[i], static_cast<std::int64_t>(f.size())) << "lump " << i;
        EXPECT_EQ(p.len[i] % kRowSize[i], 0) << "lump " << i;
        end = static_cast<std::int64_t>(p.ofs[i]) + p.len[i];
    }
    // Nothing may follow the last lump.
    EXPECT_EQ(end, static_cast<std::int64_t>(f.size()));
    return p;
}

// Every index in the file within its lump, and the node tree a tree.
void CheckIndices(const std::vector<std::uint8_t> &f, const Parsed &p) {
    using namespace bspw;
    const int nplanes = p.Count(LUMP_PLANES), nshaders = p.Count(LUMP_SHADERS), nsides = p.Count(LUMP_BRUSHSIDES);
    const int nbrushes = p.Count(LUMP_BRUSHES), nfaces = p.Count(LUMP_FACES), nverts = p.Count(LUMP_VERTEXES);
    const int nleafs = p.Count(LUMP_LEAFS), nnodes = p.Count(LUMP_NODES);
    for (int i = 0; i < p.Count(LUMP_BRUSHSIDES); i++) {
        // The cast turns a negative index into a huge value (-1 becomes 4294967295), so one
        // comparison checks both ends of the range. The index checks below use the same trick.
        EXPECT_LT(static_cast<unsigned>(I32(f, p.Row(LUMP_BRUSHSIDES, i))), static_cast<unsigned>(nplanes));
        EXPECT_LT(static_cast<unsigned>(I32(f, p.Row(LUMP_BRUSHSIDES, i) + 4)), static_cast<unsigned>(nshaders));
    }
    for (int i = 0; i < nbrushes; i++) {
        // A brush row holds the first side, the number of sides and the shader. The sum of the
        // first two may equal nsides, because it is one past the last side used.
        const std::size_t r = p.Row(LUMP_BRUSHES, i);
        EXPECT_GE(I32(f, r), 0);
        EXPECT_LE(I32(f, r) + I32(f, r + 4), nsides);
        EXPECT_LT(static_cast<unsigned>(I32(f, r + 8)), static_cast<unsigned>(nshaders));
    }
    for (int i = 0; i < p.Count(LUMP_LEAFBRUSHES); i++)
        EXPECT_LT(static_cast<unsigned>(I32(f, p.Row(LUMP_LEAFBRUSHES, i))), static_cast<unsigned>(nbrushes));
    for (int i = 0; i < p.Count(LUMP_LEAFFACES); i++)
        EXPECT_LT(static_cast<unsigned>(I32(f, p.Row(LUMP_LEAFFACES, i))), static_cast<unsigned>(nfaces));
    for (int i = 0; i < nfaces; i++) {
        const std::size_t r = p.Row(LUMP_FACES, i);
        EXPECT_LT(static_cast<unsigned>(I32(f, r)), static_cast<unsigned>(nshaders));
        EXPECT_LE(I32(f, r + 12) + I32(f, r + 16), nverts);
        // A patch is a grid of control points, so its width at 96 times its height at 100 must
        // give the vertex count at 16. Other face types are not held to this.
        if (I32(f, r + 8) == kFacePatch) {
            EXPECT_EQ(I32(f, r + 96) * I32(f, r + 100), I32(f, r + 16));
        }
    }
    for (int i = 0; i < nleafs; i++) {
        const std::size_t r = p.Row(LUMP_LEAFS, i);
        // A leaf does not name faces and brushes directly. It holds a start and a count into the
        // leaf-face and leaf-brush lists, whose entries were checked above.
        EXPECT_LE(I32(f, r + 32) + I32(f, r + 36), p.Count(LUMP_LEAFFACES));
        EXPECT_LE(I32(f, r + 40) + I32(f, r + 44), p.Count(LUMP_LEAFBRUSHES));
    }
    for (int i = 0; i < p.Count(LUMP_MODELS); i++) {
        const std::size_t r = p.Row(LUMP_MODELS, i);
        EXPECT_LE(I32(f, r + 24) + I32(f, r + 28), nfaces);
        EXPECT_LE(I32(f, r + 32) + I32(f, r + 36), nbrushes);
    }
    // From node 0 every node and every leaf is reached exactly once.
    std::vector<int> node_seen(nnodes), leaf_seen(nleafs);
    std::vector<int> stack = {0};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        // ASSERT returns from the function at once. Going on with a bad index would write outside
        // node_seen and read outside the node lump.
        ASSERT_LT(static_cast<unsigned>(n), static_cast<unsigned>(nnodes));
        node_seen[n]++;
        ASSERT_LT(static_cast<unsigned>(I32(f, p.Row(LUMP_NODES, n))), static_cast<unsigned>(nplanes));
        for (int c = 0; c < 2; c++) {
            const int child = I32(f, p.Row(LUMP_NODES, n) + 4 + 4 * c);
            if (child >= 0) {
                stack.push_back(child);
            } else {
                // A negative child stands for leaf -1 - child, so -1 is leaf 0 and -3 is leaf 2.
                // The offset of one is needed because 0 is already a valid node number.
                ASSERT_LT(static_cast<unsigned>(-1 - child), static_cast<unsigned>(nleafs));
                leaf_seen[-1 - child]++;
            }
        }
    }
    for (int i = 0; i < nnodes; i++)
        EXPECT_EQ(node_seen[i], 1) << "node " << i;
    for (int i = 0; i < nleafs; i++)
        EXPECT_EQ(leaf_seen[i], 1) << "leaf " << i;
    if (p.len[LUMP_VISIBILITY] > 0) {
        const std::size_t r = static_cast<std::size_t>(p.ofs[LUMP_VISIBILITY]);
        const int n = I32(f, r), rowsize = I32(f, r + 4);
        // A row has one bit per cluster rounded up to whole bytes: 3 clusters need (3 + 7) / 8 = 1
        // byte, 9 need 2. Longer rows are accepted as long as the lump length agrees with them.
        EXPECT_GE(rowsize, (n + 7) / 8);
        EXPECT_EQ(8 + n * rowsize, p.len[LUMP_VISIBILITY]);
        for (int i = 0; i < nleafs; i++) {
            const int cluster = I32(f, p.Row(LUMP_LEAFS, i));
            // Cluster -1 is accepted for a leaf that belongs to no cluster. Leaf clusters are
            // checked only when the map has visibility data, since the cluster count comes from
            // there.
            EXPECT_TRUE(cluster >= -1 && cluster < n) << "leaf " << i;
        }
    }
    if (p.len[LUMP_ENTITIES] > 0) {
        EXPECT_EQ(f[static_cast<std::size_t>(p.ofs[LUMP_ENTITIES] + p.len[LUMP_ENTITIES] - 1)], 0);
    }
}

// Leaf holding a point, descending from node 0 as the collision model does.
int PointLeaf(const std::vector<std::uint8_t> &f, const Parsed &p, const float pt[3]) {
    int n = 0;
    while (n >= 0) {
        const std::size_t node = p.Row(bspw::LUMP_NODES, n);
        const std::size_t plane = p.Row(bspw::LUMP_PLANES, I32(f, node));
        // Starting from minus the plane's distance, the loop adds the dot product with the normal,
        // so d ends as the signed distance of the point from the plane.
        float d = -F32(f, plane + 12);
        for (int j = 0; j < 3; j++)
            d += pt[j] * F32(f, plane + 4 * j);
        // A point exactly on the plane goes to the front child at offset 4. The slab cases for x =
        // -100 and x = 50 depend on this.
        n = I32(f, node + (d >= 0 ? 4 : 8));
    }
    return -1 - n;
}

// Follows the leaf's run of leaf-brush entries to the brush numbers. Returning a set makes the
// comparison independent of the order in which the writer filed them, and hides duplicates.
std::set<int> LeafBrushes(const std::vector<std::uint8_t> &f, const Parsed &p, int leaf) {
    const std::size_t r = p.Row(bspw::LUMP_LEAFS, leaf);
    std::set<int> out;
    for (int i = 0; i < I32(f, r + 44); i++)
        out.insert(I32(f, p.Row(bspw::LUMP_LEAFBRUSHES, I32(f, r + 40) + i)));
    return out;
}

// ---- the writer ----------------------------------------------------------

// A map small enough to lay out by hand: the file must come out byte for
// byte, and its checksum is the MD4 fold of exactly those bytes.
TEST(BspWriter, HandLaidOutFileAndChecksum) {
    bspw::Map m;
    m.version = bspw::kVersion47;
    m.entities = "{}";
    bspw::AddShader(m, "s", 2, 1);
    bspw::AddPlane(m, {0, 0, 1}, 8);

    std::vector<std::uint8_t> want;
    auto put = [&](std::int32_t v) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        want.insert(want.end(), b, b + 4);
    };
    auto putf = [&](float v) {
        std::int32_t i;
        std::memcpy(&i, &v, 4);
        put(i);
    };
    want = {'I', 'B', 'S', 'P'};
    put(47);
    // The text and its zero take 3 bytes from 144 to 147, and one pad byte brings the next lump to
    // 148. From there 148 + 72 = 220 and 220 + 16 = 236, which is also the size of the file.
    put(144); put(3);     // entities "{}" and its zero
    put(148); put(72);    // one shader
    put(220); put(16);    // one plane
    // Empty lumps are not given offset 0. They carry the position where their data would have
    // started, so the offsets never go backwards.
    for (int i = 3; i < bspw::NUM_LUMPS; i++) {
        put(236);
        put(0);
    }
    want.insert(want.end(), {'{', '}', 0, 0});
    want.push_back('s');
    // Fills the shader name up to its fixed 64 bytes.
    want.resize(want.size() + 63, 0);
    put(2); put(1);
    putf(0); putf(0); putf(1); putf(8);

    const std::vector<std::uint8_t> got = bspw::Write(m);
    // Stops on a mismatch, since the digest and checksum below are meaningful only for exactly
    // these bytes.
    ASSERT_EQ(got, want);
    EXPECT_EQ(DigestHex(got.data(), got.size()), "21367fe83cef7f99af14d250761e72a9");
    EXPECT_EQ(Com_BlockChecksum(got.data(), got.size()), 0x88A0D3C4u);
}

// A map under a name for the failure trace. The maker is a plain function pointer without
// parameters, which is why builders that need arguments are wrapped below.
struct ReadyMap {
    const char *name;
    bspw::Map (*make)();
};

bspw::Map Box() { return bspw::MakeBoxMap({100, -32, -32}, {164, 32, 32}); }
bspw::Map Room() { return bspw::MakeRoomMap({-128, -128, 0}, {128, 128, 128}); }
bspw::Map Boxes() {
    // The first box spans x from -300 to 300 and reaches into each slab, while the second starts
    // at x = 40. The four splits make five slabs. The second box also carries its own contents,
    // 0x20, and flags, 2.
    return bspw::MakeBoxesMap({{{-300, -16, -16}, {300, 16, 16}}, {{40, 40, 0}, {60, 60, 20}, 0x20, 2}},
                              {-100, -50, 0, 50});
}
bspw::Map Patch() { return bspw::MakePatchMap(20.0f); }

const ReadyMap kReadyMaps[] = {
    {"box", Box},          {"room", Room},
    {"boxes", Boxes},      {"chainvis", bspw::MakeChainVisMap},
    {"twoarea", bspw::MakeTwoAreaMap}, {"patch", Patch},
};

TEST(BspWriter, ReadyMapsRoundTrip) {
    for (const ReadyMap &rm : kReadyMaps) {
        for (int version : {bspw::kVersion46, bspw::kVersion47}) {
            SCOPED_TRACE(std::string(rm.name) + " v" + std::to_string(version));
            bspw::Map m = rm.make();
            m.version = version;
            const std::vector<std::uint8_t> f = bspw::Write(m);
            const Parsed p = ParseHeader(f);
            EXPECT_EQ(p.version, version);
            // Layout computes the directory without writing the file, and it has to agree with
            // what Write really put down for every lump.
            const bspw::Header lay = bspw::Layout(m);
            for (int i = 0; i < bspw::NUM_LUMPS; i++) {
                EXPECT_EQ(p.ofs[i], lay.lumps[i].offset);
                EXPECT_EQ(p.len[i], lay.lumps[i].length);
            }
            EXPECT_EQ(p.Count(bspw::LUMP_SHADERS), static_cast<int>(m.shaders.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_PLANES), static_cast<int>(m.planes.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_NODES), static_cast<int>(m.nodes.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_LEAFS), static_cast<int>(m.leafs.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_LEAFFACES), static_cast<int>(m.leaffaces.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_LEAFBRUSHES), static_cast<int>(m.leafbrushes.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_MODELS), static_cast<int>(m.models.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_BRUSHES), static_cast<int>(m.brushes.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_BRUSHSIDES), static_cast<int>(m.brushsides.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_VERTEXES), static_cast<int>(m.vertexes.size()));
            EXPECT_EQ(p.Count(bspw::LUMP_FACES), static_cast<int>(m.faces.size()));
            // The written length counts the terminating zero, which the string's own size leaves
            // out.
            EXPECT_EQ(p.len[bspw::LUMP_ENTITIES], static_cast<int>(m.entities.size()) + 1);
            // Every lump the loader insists on is present.
            for (int lump : {1, 2, 3, 4, 6, 7, 8, 9})
                EXPECT_GT(p.len[lump], 0) << "lump " << lump;
            CheckIndices(f, p);
        }
    }
}

TEST(BspWriter, BoxBrushSidesAreAxialInOrder) {
    const bspw::Map m = Box();
    const std::vector<std::uint8_t> f = bspw::Write(m);
    const Parsed p = ParseHeader(f);
    ASSERT_EQ(p.Count(bspw::LUMP_BRUSHES), 1);
    ASSERT_EQ(I32(f, p.Row(bspw::LUMP_BRUSHES, 0) + 4), 6);
    // Each row is a plane's normal and distance, in the order +x, -x, +y, -y, +z, -z. On a
    // negative side the distance is the negated minimum, so the face at x = 100 has normal -1 and
    // distance -100.
    const float want[6][4] = {{1, 0, 0, 164}, {-1, 0, 0, -100}, {0, 1, 0, 32},
                              {0, -1, 0, 32}, {0, 0, 1, 32},    {0, 0, -1, 32}};
    for (int s = 0; s < 6; s++) {
        const int side = I32(f, p.Row(bspw::LUMP_BRUSHES, 0)) + s;
        const std::size_t plane = p.Row(bspw::LUMP_PLANES, I32(f, p.Row(bspw::LUMP_BRUSHSIDES, side)));
        for (int j = 0; j < 4; j++)
            EXPECT_EQ(F32(f, plane + 4 * j), want[s][j]) << "side " << s << " component " << j;
    }
    // Model 0 covers the brush with its exact bounds (the loader widens them).
    const std::size_t model = p.Row(bspw::LUMP_MODELS, 0);
    const float bounds[6] = {100, -32, -32, 164, 32, 32};
    for (int j = 0; j < 6; j++)
        EXPECT_EQ(F32(f, model + 4 * j), bounds[j]);
    EXPECT_EQ(I32(f, model + 36), 1);
    EXPECT_EQ(I32(f, p.Row(bspw::LUMP_SHADERS, 0) + 68), bspw::kContentsSolid);
}

// Points in each slab descend to that slab's leaf, which lists exactly the
// brushes that reach within a unit of it.
TEST(BspWriter, SlabTreeFilesBrushesByLeaf) {
    bspw::Map m = Boxes();
    // Builds the tree again over a map that already has one. The counts of 5 leafs and 4 nodes
    // below show that the old tree is replaced, not added to. The second number of each pair is
    // the leaf's area, chosen equal to the leaf number so that a swapped leaf shows.
    bspw::BuildSlabTree(m, 0, {-100, -50, 0, 50}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}});
    const std::vector<std::uint8_t> f = bspw::Write(m);
    const Parsed p = ParseHeader(f);
    CheckIndices(f, p);
    ASSERT_EQ(p.Count(bspw::LUMP_LEAFS), 5);
    ASSERT_EQ(p.Count(bspw::LUMP_NODES), 4);
    struct Case {
        float x;
        int leaf;
        std::set<int> brushes;
    };
    // The second box spans x from 40 to 60, so it appears in the slab from 0 to 50 and in the one
    // beyond 50, but not in the one ending at 0. The cases -100 and 50 lie exactly on splits and
    // belong to the slab above.
    const Case cases[] = {
        {-200, 0, {0}}, {-75, 1, {0}}, {-25, 2, {0}}, {25, 3, {0, 1}}, {200, 4, {0, 1}}, {-100, 1, {0}}, {50, 4, {0, 1}},
    };
    for (const Case &c : cases) {
        const float pt[3] = {c.x, 0, 0};
        const int leaf = PointLeaf(f, p, pt);
        EXPECT_EQ(leaf, c.leaf) << "x " << c.x;
        EXPECT_EQ(LeafBrushes(f, p, leaf), c.brushes) << "x " << c.x;
        EXPECT_EQ(I32(f, p.Row(bspw::LUMP_LEAFS, leaf) + 4), c.leaf) << "area of leaf " << leaf;
    }
    // The second box keeps its own shader's flags and contents.
    const int sh = I32(f, p.Row(bspw::LUMP_BRUSHES, 1) + 8);
    EXPECT_EQ(I32(f, p.Row(bspw::LUMP_SHADERS, sh) + 64), 2);
    EXPECT_EQ(I32(f, p.Row(bspw::LUMP_SHADERS, sh) + 68), 0x20);
}

TEST(BspWriter, ChainVisRows) {
    const std::vector<std::uint8_t> f = bspw::Write(bspw::MakeChainVisMap());
    const Parsed p = ParseHeader(f);
    const std::size_t v = static_cast<std::size_t>(p.ofs[bspw::LUMP_VISIBILITY]);
    ASSERT_EQ(p.len[bspw::LUMP_VISIBILITY], 8 + 3);
    EXPECT_EQ(I32(f, v), 3);
    EXPECT_EQ(I32(f, v + 4), 1);
    // Bit c of a row is set when cluster c is visible from the row's cluster. 0x03 is clusters 0
    // and 1, 0x07 is all three and 0x06 is clusters 1 and 2, so the two ends do not see each
    // other.
    EXPECT_EQ(f[v + 8], 0x03);
    EXPECT_EQ(f[v + 9], 0x07);
    EXPECT_EQ(f[v + 10], 0x06);
    const float xs[] = {-200, 0, 200};
    for (int c = 0; c < 3; c++) {
        const float pt[3] = {xs[c], 0, 8};
        EXPECT_EQ(I32(f, p.Row(bspw::LUMP_LEAFS, PointLeaf(f, p, pt))), c);
    }
}

TEST(BspWriter, TwoAreasAndDoorModel) {
    const std::vector<std::uint8_t> f = bspw::Write(bspw::MakeTwoAreaMap());
    const Parsed p = ParseHeader(f);
    const float west[3] = {-100, 0, 64}, east[3] = {100, 0, 64};
    EXPECT_EQ(I32(f, p.Row(bspw::LUMP_LEAFS, PointLeaf(f, p, west)) + 4), 0);
    EXPECT_EQ(I32(f, p.Row(bspw::LUMP_LEAFS, PointLeaf(f, p, east)) + 4), 1);
    ASSERT_EQ(p.Count(bspw::LUMP_MODELS), 2);
    const std::size_t door = p.Row(bspw::LUMP_MODELS, 1);
    // The door's bounds lie on both sides of x = 0, between the west and east points, so it spans
    // the border of the two areas.
    EXPECT_LT(F32(f, door), 0.0f);
    EXPECT_GT(F32(f, door + 12), 0.0f);
    EXPECT_EQ(I32(f, door + 36), 1);
    // The door brush is not in the world's leafs.
    const int door_brush = I32(f, door + 32);
    for (const float *pt : {west, east})
        EXPECT_EQ(LeafBrushes(f, p, PointLeaf(f, p, pt)).count(door_brush), 0u);
    // Building a string from a bare pointer reads up to the first zero byte, so it relies on the
    // writer having ended the entity text.
    const std::string ents(reinterpret_cast<const char *>(f.data()) + p.ofs[0]);
    EXPECT_NE(ents.find("\"classname\" \"func_door\""), std::string::npos);
    EXPECT_NE(ents.find("\"model\" \"*1\""), std::string::npos);
}

TEST(BspWriter, PatchFace) {
    const std::vector<std::uint8_t> f = bspw::Write(bspw::MakePatchMap(20.0f));
    const Parsed p = ParseHeader(f);
    ASSERT_EQ(p.Count(bspw::LUMP_FACES), 1);
    const std::size_t face = p.Row(bspw::LUMP_FACES, 0);
    EXPECT_EQ(I32(f, face + 8), bspw::kFacePatch);
    EXPECT_EQ(I32(f, face + 16), 9);
    EXPECT_EQ(I32(f, face + 96), 3);
    EXPECT_EQ(I32(f, face + 100), 3);
    for (int i = 0; i < 9; i++) {
        const std::size_t v = p.Row(bspw::LUMP_VERTEXES, I32(f, face + 12) + i);
        // Column i % 3 gives x and row i / 3 gives y, each -64, 0 or 64. The middle row, points 3
        // to 5, is raised by the 20 given to the maker, from 32 to 52.
        EXPECT_EQ(F32(f, v), -64.0f + 64.0f * (i % 3));
        EXPECT_EQ(F32(f, v + 4), -64.0f + 64.0f * (i / 3));
        EXPECT_EQ(F32(f, v + 8), i / 3 == 1 ? 52.0f : 32.0f);
    }
    // Both leafs list the face; model 0 owns it.
    for (int leaf = 0; leaf < 2; leaf++)
        EXPECT_EQ(I32(f, p.Row(bspw::LUMP_LEAFS, leaf) + 36), 1);
    EXPECT_EQ(I32(f, p.Row(bspw::LUMP_MODELS, 0) + 28), 1);
}

TEST(BspWriter, RawOverrides) {
    const bspw::Map base = Box();
    const std::vector<std::uint8_t> plain = bspw::Write(base);
    const Parsed pp = ParseHeader(plain);

    // Replaced contents move the lumps after them.
    bspw::Map m = base;
    // Twenty bytes are not a whole number of 16-byte planes, so the fields are read directly here
    // and ParseHeader, which would report that, is not used. Being a multiple of 4, the length
    // needs no padding before the nodes.
    m.lump_bytes[bspw::LUMP_PLANES] = std::vector<std::uint8_t>(20, 0xEE);
    std::vector<std::uint8_t> f = bspw::Write(m);
    EXPECT_EQ(I32(f, 12 + 8 * bspw::LUMP_PLANES), 20);
    EXPECT_EQ(f[static_cast<std::size_t>(I32(f, 8 + 8 * bspw::LUMP_PLANES))], 0xEE);
    EXPECT_EQ(I32(f, 8 + 8 * bspw::LUMP_NODES), pp.ofs[bspw::LUMP_PLANES] + 20);

    // A directory entry set by hand is written as given; the lumps stay put.
    m = base;
    // 0x7FFFFFF0 + 48 does not fit in a signed 32-bit integer, which makes this an entry for
    // testing a loader's range check. The data itself is written as if the entry had not been
    // changed.
    m.dir[bspw::LUMP_LEAFS] = bspw::LumpEntry{0x7FFFFFF0, 48};
    f = bspw::Write(m);
    EXPECT_EQ(f.size(), plain.size());
    EXPECT_EQ(I32(f, 8 + 8 * bspw::LUMP_LEAFS), 0x7FFFFFF0);
    EXPECT_EQ(I32(f, 12 + 8 * bspw::LUMP_LEAFS), 48);
    EXPECT_EQ(I32(f, 8 + 8 * bspw::LUMP_NODES), pp.ofs[bspw::LUMP_NODES]);

    m = base;
    // 100 bytes end inside the 144-byte header, but the ident and version at the start survive and
    // can still be checked.
    m.truncate_to = 100;
    m.version = 45;
    std::memcpy(m.ident, "XBSP", 4);
    f = bspw::Write(m);
    ASSERT_EQ(f.size(), 100u);
    EXPECT_EQ(I32(f, 4), 45);
    EXPECT_EQ(f[0], 'X');

    m = base;
    m.entities_terminated = false;
    f = bspw::Write(m);
    EXPECT_EQ(I32(f, 12), static_cast<std::int32_t>(base.entities.size()));
}

TEST(BspWriter, WriteFileMatchesWrite) {
    testutil::TempDir dir;
    const bspw::Map m = bspw::MakeTwoAreaMap();
    const std::string path = dir.File("basecrv/maps/two.bsp");
    ASSERT_TRUE(bspw::WriteFile(m, path));
    const std::string disk = testutil::ReadFile(path);
    const std::vector<std::uint8_t> mem = bspw::Write(m);
    // The sizes must agree first, because memcmp reads mem.size() bytes from both buffers.
    ASSERT_EQ(disk.size(), mem.size());
    EXPECT_EQ(std::memcmp(disk.data(), mem.data(), mem.size()), 0);
    EXPECT_EQ(Com_BlockChecksum(disk.data(), disk.size()), Com_BlockChecksum(mem.data(), mem.size()));
}

}  // namespace
