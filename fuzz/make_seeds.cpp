// Writes the seed corpora that are too large to keep in the tree, made by
// the same writers the tests use: maps, packs, and packets and deltas as the
// engine's own writers produce them.
//
// Usage: make_seeds DIR   (one folder per target is made under DIR)

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/bsp_draw_writer.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/fakes.h"
#include "tests/support/roq_writer.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_writer.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"
#include "zvcommon/huff.h"

namespace {

using Bytes = std::vector<byte>;

// Builds sample inputs with the test writers and the engine's own encoders, and stores each as a
// numbered file in the folder of the target that reads it. Each Seed_ function makes bytes in the
// layout its target expects and passes them to Seed_Write, which puts them below this root. main
// must set the root before calling them. Several functions feed the same Huffman targets, so their
// numbers have to stay apart: a repeated number overwrites the earlier seed.
std::string seed_root;

void Seed_Write(const char *target, int n, const Bytes &bytes) {
    const std::string dir = seed_root + "/" + target;
    // The result is ignored because the folder may exist from an earlier run; if it really can't
    // be made, the fopen below fails.
    mkdir(dir.c_str(), 0755);
    char name[64];
    std::snprintf(name, sizeof name, "/seed-%02d", n);
    const std::string path = dir + name;
    std::FILE *f = std::fopen(path.c_str(), "wb");
    // The order matters: open, write everything, then close. The close is checked too, since
    // buffered data may only meet a full disk there.
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// Low byte first, as Fuzz_U16 reads it: 300 becomes 0x2c, 0x01. Higher bits are dropped.
void Seed_Put16(Bytes &b, int v) {
    b.push_back(static_cast<byte>(v));
    b.push_back(static_cast<byte>(v >> 8));
}

void Seed_Maps() {
    std::vector<bspw::Map> maps = {
        bspw::MakeBoxMap({-64, -64, -64}, {64, 64, 64}),
        bspw::MakeRoomMap({-128, -128, 0}, {128, 128, 128}),
        bspw::MakePatchMap(16.0f),
        bspw::MakeChainVisMap(),
        bspw::MakeTwoAreaMap(),
    };
    // The room goes out under version 47, so the corpus covers that version as well as the
    // writer's default.
    maps[1].version = bspw::kVersion47;
    int n = 0;
    for (bspw::Map &m : maps) {
        // Changes the map in place, so it has to come before Write; that is why the loop takes a
        // non-const reference.
        bspw::MakeLoadable(m);
        const std::vector<std::uint8_t> bytes = bspw::Write(m);
        Seed_Write("fuzz_cmodel", n++, Bytes(bytes.begin(), bytes.end()));
    }
}

// Maps the renderer draws: a room with visibility, a fog, a light grid and
// a flare; a curved patch; the room in version 47 with lightmaps.
void Seed_DrawnMaps() {
    std::vector<bspw::Map> maps;
    {
        bspw::Drawing d;
        bspw::Map m = bspw::MakeDrawnRoomMap(&d, {-128, -96, 0}, {128, 96, 128}, false);
        // The visibility data is created for one cluster first, and only then can that cluster be
        // marked as seeing itself.
        bspw::InitVis(m, 1);
        bspw::SetVisible(m, 0, 0);
        bspw::AddFog(d, "textures/fog", 0, 0);
        // Zero is an index here: it puts face 1 in the fog added just above.
        m.faces[1].fog = 0;
        // 32 equal light samples of eight bytes: ambient colour 40 40 40, directed colour 200 100
        // 50, and two direction bytes of zero.
        d.grid.assign(4 * 4 * 2, {40, 40, 40, 200, 100, 50, 0, 0});
        bspw::DrawFace flare;
        flare.type = 4;
        // A flare has no surface to light, so the lightmap fields serve otherwise: the origin is
        // its position and the first vector its colour.
        flare.lmOrigin = {0, 0, 64};
        flare.lmVecs[0] = {1, 0.5f, 0.25f};
        bspw::AddDrawFace(m, d, flare);
        // Runs after the last face and fog are added and before push_back, which stores a copy of
        // the map.
        bspw::FinishDrawing(m, d);
        maps.push_back(m);
    }
    {
        bspw::Drawing d;
        bspw::Map m = bspw::MakeDrawnRoomMap(&d, {-128, -128, 0}, {128, 128, 128}, false);
        bspw::DrawFace patch;
        patch.type = bspw::kFacePatch;
        patch.patchWidth = patch.patchHeight = 3;
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 3; x++) {
                bspw::DrawVertex v;
                // Control points go row by row. The corner x = 0, y = 0 lies at (-64, -64, 0), and
                // the middle point at (0, 0, 40), its height being 32 + 8, so the patch bends both
                // ways.
                v.xyz = {-64.0f + 64 * x, -64.0f + 64 * y, (x == 1 ? 32.0f : 0.0f) + (y == 1 ? 8.0f : 0.0f)};
                patch.verts.push_back(v);
            }
        bspw::AddDrawFace(m, d, patch);
        bspw::FinishDrawing(m, d);
        maps.push_back(m);
    }
    {
        bspw::Drawing d;
        bspw::Map m = bspw::MakeDrawnRoomMap(&d, {-64, -64, 0}, {64, 64, 64}, true);
        m.version = bspw::kVersion47;
        // Two pages of 128 by 128 texels at three bytes each, 98304 bytes in all.
        d.lightmaps.resize(2 * 128 * 128 * 3);
        bspw::FinishDrawing(m, d);
        maps.push_back(m);
    }
    int n = 0;
    for (const bspw::Map &m : maps) {
        const std::vector<std::uint8_t> bytes = bspw::Write(m);
        Seed_Write("fuzz_r_bsp", n++, Bytes(bytes.begin(), bytes.end()));
    }
}

void Seed_Packs() {
    const std::string text = "// a script\nset sv_hostname \"x\"\nbind mouse1 +attack\n";
    // Between them the packs hold stored and deflated entries, a folder entry with no data, a
    // highly repetitive file and a name in mixed case.
    const std::vector<std::vector<zipw::Entry>> packs = {
        {zipw::Stored("maps/a.bsp", "IBSP....")},
        {zipw::Deflated("scripts/base.shader", text), zipw::Stored("default.cfg", "echo hi\n"),
         zipw::Stored("textures/", "")},
        {zipw::Deflated("sound/a.wav", std::string(600, 'a')), zipw::Stored("Maps/Upper.BSP", "x")},
    };
    int n = 0;
    for (const auto &entries : packs) {
        const std::string bytes = zipw::Build(entries);
        Seed_Write("fuzz_pack", n++, Bytes(bytes.begin(), bytes.end()));
    }
    zipw::Entry bad = zipw::Deflated("bad.txt", text);
    // Only the checksum is wrong: the archive is otherwise well formed, so a reader gets as far as
    // comparing the unpacked data.
    bad.crc = 0x12345678u;
    const std::string damaged = zipw::Build({bad});
    Seed_Write("fuzz_pack", n++, Bytes(damaged.begin(), damaged.end()));
}

// Real datagrams: a server's and a client's channel sending reliable and
// unreliable data, compressed and raw, framed as fuzz_netchan reads them.
void Seed_Packets() {
    testutil::StartEngine({});
    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 127;
    adr.ip[3] = 1;
    for (int side = 0; side < 2; side++) {
        NetChan chan;
        Netchan_Setup(side == 0 ? NS_SERVER : NS_CLIENT, &chan, adr, 0x1234);
        // Emptied for each side, so the client's seeds do not repeat the server's packets.
        fake::SentPackets().clear();
        const std::string reliable = "cs 1 \"maps/q3dm1.bsp\"\nprint \"hello\"\n";
        // Queued before the first transmit, so the reliable text travels along with the unreliable
        // data below.
        SZ_Write(&chan.message, reliable.data(), static_cast<int>(reliable.size()));
        const Bytes small = {1, 2, 3, 0, 0, 0, 0, 0};
        Bytes zeros(300, 0);
        Bytes noise(900);
        // 131 is odd, so each run of 256 bytes holds every value once (7, 138, 13 and so on). Such
        // a flat spread leaves Huffman coding little to gain, unlike the 300 zeros.
        for (std::size_t i = 0; i < noise.size(); i++)
            noise[i] = static_cast<byte>(i * 131 + 7);
        Netchan_Transmit(&chan, static_cast<int>(small.size()), small.data());
        Netchan_Transmit(&chan, static_cast<int>(zeros.size()), zeros.data());
        Netchan_Transmit(&chan, static_cast<int>(noise.size()), noise.data());
        Netchan_Transmit(&chan, 0, nullptr);
        // The receiving side's flags byte: a server's channel reads a client's packets.
        Bytes framed = {static_cast<byte>(side == 0 ? 0 : 1)};
        int n = 0;
        // Each packet is written twice: alone behind the flags byte, and appended to framed, which
        // replays the whole conversation as length and data pairs.
        for (const fake::NetPacket &p : fake::SentPackets()) {
            Bytes one = {framed[0]};
            Seed_Put16(one, static_cast<int>(p.data.size()));
            one.insert(one.end(), p.data.begin(), p.data.end());
            // n is raised here, so the Huffman seeds below carry the next number: the server's
            // first packet is fuzz_netchan seed-00 but would be fuzz_huff seed-01.
            Seed_Write("fuzz_netchan", side * 10 + n++, one);
            Seed_Put16(framed, static_cast<int>(p.data.size()));
            framed.insert(framed.end(), p.data.begin(), p.data.end());
            // The payload after the header, compressed or not, feeds the coders.
            const std::size_t header = side == 0 ? NETCHAN_HEADER_SERVER : NETCHAN_HEADER_CLIENT;
            // Takes packets that have a payload and a nonzero last header byte. The size test
            // comes first and keeps that index inside the packet.
            if (p.data.size() > header && p.data[header - 1]) {
                // 2000 as a 16-bit number, low byte first.
                Bytes stream = {0xd0, 0x07};
                stream.insert(stream.end(), p.data.begin() + static_cast<std::ptrdiff_t>(header), p.data.end());
                Seed_Write("fuzz_huff", side * 10 + n, stream);
                // The tree selector goes between the size and the payload, giving d0 07 00 and
                // then the data, the same layout as the diff seed in Seed_Deltas.
                stream.insert(stream.begin() + 2, 0);   // the engine's tree
                Seed_Write("fuzz_huff_diff", side * 10 + n, stream);
            }
        }
        // Numbers 09 and 19 stay clear of the single packets as long as a side sends no more than
        // nine.
        Seed_Write("fuzz_netchan", side * 10 + 9, framed);
    }

    // Link scripts: queue, send both ways, deliver, lose, duplicate.
    const std::vector<Bytes> scripts = {
        {0, 4, 'a', 'b', 'c', 'd', 1, 2, 0, 'x', 'y', 2, 0, 9, 2, 0, 0, 2, 0},
        {0, 3, 'r', 'e', 'l', 1, 0, 0, 4, 0, 1, 0, 0, 3, 0, 2, 0, 9, 1, 0, 0, 2, 0, 2, 0},
        {8, 2, 's', 't', 9, 0, 0, 1, 5, 0, 'a', 'b', 'c', 'd', 'e', 2, 0, 1, 0, 0, 2, 0},
    };
    for (std::size_t i = 0; i < scripts.size(); i++)
        Seed_Write("fuzz_netchan_pair", static_cast<int>(i), scripts[i]);
}

void Seed_Deltas() {
    byte storage[1024];
    SizeBuf msg;

    // Each message starts over in the same storage, so its bytes must be copied out before the
    // next SZ_Init.
    SZ_Init(&msg, storage, sizeof storage);
    MSG_WriteByte(&msg, 0);   // flags: zero base, separate deltas
    EntityState base{};
    EntityState e{};
    e.number = 5;
    e.origin[0] = 100;
    e.origin[1] = -200;
    e.origin[2] = 24;
    e.angles[1] = 90;
    e.model_index = 3;
    // 300 does not fit in a byte and the effects value below does not fit in 16 bits, while skin 2
    // fits in either, so the fields differ in width.
    e.frame = 300;
    e.skin = 2;
    e.effects = 0x10000;
    e.events[0] = 7;
    e.event_params[0] = 9;
    e.sound = 4;
    MSG_WriteDeltaEntity(&base, &e, &msg, true, true);
    // Starts as a copy of e, so against the zero base it also carries the fields not changed here.
    EntityState door = e;
    door.number = 300;
    door.solid = SOLID_PACKED_BMODEL;
    door.angles[0] = 45.5f;
    door.light = 0x40ff8000;
    door.weapon = 2;
    door.type = 1;
    door.render_flags = -3;
    MSG_WriteDeltaEntity(&base, &door, &msg, true, false);
    MSG_WriteShort(&msg, U_REMOVE);
    Seed_Write("fuzz_entity_delta", 0, Bytes(storage, storage + msg.cursize));
    Seed_Write("fuzz_huff_roundtrip", 0, Bytes(storage, storage + msg.cursize));

    SZ_Init(&msg, storage, sizeof storage);
    // fuzz_usercmd takes 14 raw bytes as its base command; all zero, they match the zero command
    // the first delta is written against.
    for (int i = 0; i < 14; i++)
        MSG_WriteByte(&msg, 0);   // the base command
    UserCmd from{};
    UserCmd to{};
    to.msec = 16;
    to.buttons = 1;
    to.angles[1] = 16384;
    to.forwardmove = 400;
    MSG_WriteDeltaUsercmd(&msg, &from, &to);
    UserCmd next = to;
    next.sidemove = -200;
    next.upmove = 200;
    next.angles[0] = -1000;
    next.angles[2] = 5;
    // Each delta is based on the command before it, because the reader moves its base forward
    // after each read.
    MSG_WriteDeltaUsercmd(&msg, &to, &next);
    // A command that did not change still takes bytes, and fuzz_usercmd checks that every read
    // moves forward.
    MSG_WriteDeltaUsercmd(&msg, &next, &next);
    Seed_Write("fuzz_usercmd", 0, Bytes(storage, storage + msg.cursize));

    // A player state with every group of fields and a few stats.
    SZ_Init(&msg, storage, sizeof storage);
    MSG_WriteByte(&msg, 2);   // flags: the first state has no base
    unsigned flags = PS_M_TYPE | PS_M_ORIGIN0 | PS_M_ORIGIN2 | PS_M_VELOCITY1 | PS_M_HOLD_TIME | PS_M_FLAGS |
                     PS_M_DELTA_ANGLES1 | PS_VIEWOFFSET | PS_VIEWANGLES | PS_BLEND | PS_FOV | PS_WEAPONINDEX |
                     PS_INVENTORY | PS_M_TIMERS;
    // Receives the flags by address and may alter them, so it must run before the loop sends them,
    // low byte first.
    const int mask_bytes = MSG_MaskBytes(&flags);
    for (int i = 0; i < mask_bytes; i++)
        MSG_WriteByte(&msg, static_cast<int>(flags >> (8 * i)) & 0xff);
    MSG_WriteByte(&msg, 1);
    // One long for each flagged part: origin 0, origin 2 and velocity 1. Axes without a flag take
    // no bytes.
    MSG_WriteLong(&msg, 1600);
    MSG_WriteLong(&msg, -320);
    MSG_WriteLong(&msg, 4800);
    MSG_WriteByte(&msg, 10);
    MSG_WriteShort(&msg, 0x41);
    MSG_WriteShort(&msg, -4096);
    for (int i = 0; i < 3; i++)
        MSG_WriteChar(&msg, 88 - i);
    for (int i = 0; i < 3; i++)
        MSG_WriteShort(&msg, 1000 * i);
    // The values follow the order of reading, not that of the flags above: weapon index 3 comes
    // first, then blend bytes 0, 64, 128 and 192, then the field of view, 90.
    MSG_WriteByte(&msg, 3);
    for (int i = 0; i < 4; i++)
        MSG_WriteByte(&msg, 64 * i);
    MSG_WriteByte(&msg, 90);
    for (int i = 0; i < 2 * MAX_WEAPON_COUNTS; i++)
        MSG_WriteShort(&msg, i);
    for (int i = 0; i < 4; i++)
        MSG_WriteShort(&msg, 100 + i);
    // A bit mask of the stats that follow: bits 0, 2 and 31 are set, so exactly three shorts come
    // next.
    MSG_WriteLong(&msg, 0x80000005);
    MSG_WriteShort(&msg, 100);
    MSG_WriteShort(&msg, 25);
    MSG_WriteShort(&msg, -1);
    MSG_WriteByte(&msg, 0);   // the next state: nothing changed, no stats
    MSG_WriteLong(&msg, 0);
    Seed_Write("fuzz_playerstate", 0, Bytes(storage, storage + msg.cursize));

    // A long stream, which the decoder reads in two halves at once, with
    // the engine's tree and with a deep tree of its own.
    Bytes bulk(1300);
    // Multiples of 13 keep their own low byte and the rest cycle through 0 to 4 (26 gives 26, 14
    // gives 4). Five values dominate, so the data compresses well but still uses many symbols.
    for (std::size_t i = 0; i < bulk.size(); i++)
        bulk[i] = static_cast<byte>((i * 7) % 13 == 0 ? i : i % 5);
    Bytes packed(MAX_MSGLEN + 1);
    const int plen = Huff_CompressPacket(bulk.data(), static_cast<int>(bulk.size()), packed.data(), MAX_MSGLEN);
    Bytes diff = {0xd0, 0x07, 0};
    // Only the first plen bytes of packed hold the stream; the rest of the buffer is unused.
    diff.insert(diff.end(), packed.begin(), packed.begin() + plen);
    Seed_Write("fuzz_huff_diff", 90, diff);
    Bytes deep = {0xd0, 0x07, 1};
    // Symbol weights for the tree: 32768 for symbols 0 and 1, 16384 for 2 and 3, down to 64 for 18
    // and 19, and 1 for the others. Weights that keep halving give a Huffman tree its long codes.
    for (int i = 0; i < HUFF_SYMBOLS; i++)
        Seed_Put16(deep, i < 20 ? 1 << (15 - i / 2) : 1);
    deep.insert(deep.end(), packed.begin(), packed.begin() + plen);
    Seed_Write("fuzz_huff_diff", 91, deep);

    const std::string text = "\\name\\player\\skin\\male/grunt\\rate\\25000\\msg\\1";
    Bytes payload = {200};
    payload.insert(payload.end(), text.begin(), text.end());
    Seed_Write("fuzz_huff_roundtrip", 1, payload);
}

}  // namespace

// RoQ files: a gradient drawn with every code, moved, skipped, with sound;
// and a frame whose sides are no multiple of 16.
void Seed_RoQ() {
    std::vector<roqw::Cell2> c2;
    std::vector<roqw::Cell4> c4;
    for (int i = 0; i < 256; i++) {
        c2.push_back({static_cast<byte>(i), static_cast<byte>(255 - i), static_cast<byte>(i / 2),
                      static_cast<byte>(i ^ 0x55), static_cast<byte>(i * 7), static_cast<byte>(i * 13)});
        // Each large cell names four small ones in a row. The casts wrap at the end, so entry 255
        // names 255, 0, 1 and 2, all of which exist.
        c4.push_back({static_cast<byte>(i), static_cast<byte>(i + 1), static_cast<byte>(i + 2), static_cast<byte>(i + 3)});
    }
    roqw::Video first, moved, skipped;
    // A 32 by 32 frame holds sixteen blocks of 8 by 8, so sixteen codes cover it once.
    for (int i = 0; i < 16; i++) {
        first.Code(i % 4);
        // Codes 1 and 2 take one argument byte and code 0 none. Code 3 splits the block into four
        // parts, each with its own code, where an inner 3 takes four bytes.
        if (i % 4 == 1 || i % 4 == 2)
            first.Byte(static_cast<byte>(i * 9));
        if (i % 4 == 3) {
            for (int q = 0; q < 4; q++) {
                first.Code(q);
                for (int b = 0; b < (q == 3 ? 4 : q ? 1 : 0); b++)
                    first.Byte(static_cast<byte>(i * 16 + q * 4 + b));
            }
        }
        moved.Code(1);
        // i * 17 repeats i in both halves of the byte, 0x00, 0x11 up to 0xff, so the two motion
        // components run through all their values together.
        moved.Byte(static_cast<byte>(i * 17));
        skipped.Code(0);
    }
    std::string audio;
    for (int i = 0; i < 300; i++)
        audio += static_cast<char>(i * 31);
    // The frame size and codebook come before the first picture that needs them, and the moved and
    // skipped frames follow because they build on earlier pictures.
    const std::string a = roqw::Signature() + roqw::Audio(true, 0x0102, audio) + roqw::Info(32, 32) +
                          roqw::Codebook(c2, c4) + first.Chunk() + roqw::Audio(false, 7, audio) + moved.Chunk(-3, 5) +
                          skipped.Chunk();
    Seed_Write("fuzz_roq", 0, Bytes(a.begin(), a.end()));
    // The second codebook has no large cells, although first still contains code 2 with its cell
    // indexes.
    const std::string b = roqw::Signature() + roqw::Info(20, 12) + roqw::Codebook(c2, {}) + first.Chunk() +
                          moved.Chunk(7, -7);
    Seed_Write("fuzz_roq", 1, Bytes(b.begin(), b.end()));
}

int main(int argc, char **argv) {
    // An absolute path keeps pointing at the same folder even if the working directory changes
    // during the run. An empty argument is refused as well.
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: make_seeds /absolute/dir\n");
        return 2;
    }
    seed_root = argv[1];
    // Makes just the last folder of the path, so its parent must exist. Seed_Write then adds one
    // folder per target inside it.
    mkdir(seed_root.c_str(), 0755);
    Seed_Maps();
    Seed_DrawnMaps();
    Seed_Packs();
    Seed_Deltas();
    Seed_Packets();
    Seed_RoQ();
    return 0;
}
