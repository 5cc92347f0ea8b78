// Snapshots and per-frame sending: which entities a client's frame holds
// (sight, hearing, areas, portals, send-only-to, the sound cull, owners),
// the delta base rule, the exact frame bytes, frames read back with the
// client's readers, frames too big for one packet, rate control,
// keep-alives, overflow drops, and server demos played back and recorded.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/cl_ents.h"
#include "server/server.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/fakes.h"
#include "tests/support/server_harness.h"
#include "tests/support/test_util.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace {

using V3 = std::array<float, 3>;
using Bytes = std::vector<byte>;

// Sizes the client tables here and matches the sv_maxclients value set in InitServer. Slot n owns
// entity n + 1, so entities 1 to 4 belong to clients; a test may use one of those numbers for an
// ordinary entity as long as that slot is empty.
constexpr int kMaxClients = 4;
constexpr int kPlayerModel = 255;

// The module's entity record: the shared head, then the module's own part.
struct TestEdict {
    // Has to stay the first member: the server gets only the address of the array and the size of
    // one record, and finds each shared part at the start of its record.
    SharedEdict e;
    // Makes a record larger than a SharedEdict, so server code that stepped by sizeof(SharedEdict)
    // instead of the size given to SV_LocateEntities would read the wrong entities.
    int module_private[4];
};
TestEdict g_edicts[MAX_EDICTS];
SharedClient g_clients[kMaxClients];

NetAdr Loopback() {
    NetAdr adr{};
    adr.kind = ADR_LOOPBACK;
    return adr;
}

// Clients made with different last values have different addresses, which is what Received uses to
// tell their packets apart. The port has two equal bytes, so it reads the same in either byte
// order.
NetAdr IpAdr(int last) {
    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 10;
    adr.ip[3] = static_cast<byte>(last);
    adr.port = 0x6d6d;
    return adr;
}

// ---- what a client holds, as the client's readers build it ------------------

struct Frame {
    bool valid = false;
    int serverframe = -1;
    int deltaframe = -1;
    int suppress = 0;
    int areabytes = 0;
    byte areabits[MAX_AREA_BYTES] = {};
    PlayerState ps{};
    // Strictly ascending by number. Keep enforces this, and ReadEntities depends on it when it
    // merges the next delta with this list.
    std::vector<EntityState> ents;
};

// Reads frames the way the client does: player state and packet entities
// against the acknowledged frame, entity lists merged by number, old
// entities not mentioned carried over. Anything a correct server could not
// have produced lands in `error`.
struct ClientView {
    // A ring indexed by server frame number & UPDATE_MASK. Frames UPDATE_BACKUP apart share a
    // slot, so a lookup must also compare serverframe before trusting what it finds.
    Frame frames[UPDATE_BACKUP];
    Frame last;
    std::string error;

    // Keeps the first error, since later ones are mostly its consequences. The error is never
    // cleared, so from then on each frame this view stores is marked invalid and cannot serve as a
    // delta base.
    void Fail(const std::string &why) {
        if (error.empty())
            error = why;
    }

    // Reads one frame after its svc_frame opcode.
    void ReadFrame(SizeBuf *msg) {
        Frame f;
        f.serverframe = MSG_ReadLong(msg);
        f.deltaframe = MSG_ReadLong(msg);
        f.suppress = MSG_ReadByte(msg);
        const Frame *old = nullptr;
        // A base of zero or less means a full frame: old stays null, the player state is read
        // against nothing and the entities against their baselines. For a positive number the slot
        // must still hold exactly that frame, not a later one that landed in the same place.
        if (f.deltaframe > 0) {
            const Frame &base = frames[f.deltaframe & UPDATE_MASK];
            if (!base.valid || base.serverframe != f.deltaframe)
                Fail("delta from a frame the client does not hold");
            else
                old = &base;
        }
        f.areabytes = MSG_ReadByte(msg);
        // Checked before the read, because areabits has room for MAX_AREA_BYTES and the count
        // comes straight from the message.
        if (f.areabytes > MAX_AREA_BYTES) {
            Fail("area bytes");
            return;
        }
        MSG_ReadData(msg, f.areabits, f.areabytes);
        if (MSG_ReadByte(msg) != svc_playerinfo) {
            Fail("not playerinfo");
            return;
        }
        CL_ParsePlayerstate(msg, old ? &old->ps : nullptr, &f.ps);
        if (MSG_ReadByte(msg) != svc_packetentities) {
            Fail("not packetentities");
            return;
        }
        ReadEntities(msg, old, &f);
        if (msg->readcount > msg->cursize)
            Fail("read past the end");
        f.valid = error.empty();
        // Stored even when something failed, replacing the older frame in that slot; the valid
        // flag keeps it from being used as a base. The early returns above leave both the ring and
        // last untouched.
        frames[f.serverframe & UPDATE_MASK] = f;
        last = f;
    }

    // Equal numbers fail as well as falling ones, so a list that passed holds each entity once.
    // The state is appended either way, and the recorded error is what makes the test fail.
    void Keep(Frame *f, const EntityState &s) {
        if (!f->ents.empty() && f->ents.back().number >= s.number)
            Fail("entity " + std::to_string(s.number) + " out of order or doubled");
        f->ents.push_back(s);
    }

    // An entity the delta does not mention has not moved, so its previous position becomes its
    // current one. Its events are cleared because they belong to the frame that brought them and
    // must not happen a second time.
    void Carry(Frame *f, const EntityState &old) {
        EntityState s = old;
        VectorCopy(old.origin, s.origin2);
        s.events[0] = s.events[1] = s.event_params[0] = s.event_params[1] = 0;
        Keep(f, s);
    }

    // Merges two ascending lists. With old entities 10, 20 and 30 and a message that changes 20
    // and adds 25, entity 10 is carried when 20 arrives, 20 is read against its old state, 25
    // against its baseline, and 30 is carried after the end marker.
    void ReadEntities(SizeBuf *msg, const Frame *old, Frame *f) {
        std::size_t oi = 0;
        // 99999 stands for an old list that is absent or used up. It must stay above every entity
        // number, or the loop that carries older entities would run past the end of the list.
        auto oldnum = [&] { return old && oi < old->ents.size() ? old->ents[oi].number : 99999; };
        for (;;) {
            unsigned bits = 0;
            const int newnum = CL_ParseEntityBits(msg, &bits);
            // Tested before the number is used, since a number read past the end means nothing.
            // The loop has no other limit than the end marker and these failures.
            if (msg->readcount > msg->cursize) {
                Fail("end of message inside the entity list");
                return;
            }
            if (newnum < 0 || newnum >= MAX_EDICTS) {
                Fail("bad number");
                return;
            }
            // Number 0 is the end marker, so entity 0 can never appear in a list.
            if (newnum == 0)
                break;
            while (oldnum() < newnum)
                Carry(f, old->ents[oi++]);
            // A removal is legal only for an entity in the base frame. Stepping oi without calling
            // Keep is what drops it from the new frame.
            if (bits & U_REMOVE) {
                if (oldnum() != newnum)
                    Fail("removal of " + std::to_string(newnum) + " that the client does not hold");
                else
                    oi++;
                continue;
            }
            EntityState s;
            if (oldnum() == newnum) {
                CL_ParseDelta(msg, &old->ents[oi++], &s, newnum, bits);
            } else {
                // An entity missing from the base starts from its baseline, taken straight from
                // the server's own table because client and server share one process here.
                CL_ParseDelta(msg, &sv.baselines[newnum], &s, newnum, bits);
            }
            Keep(f, s);
        }
        while (oldnum() != 99999)
            Carry(f, old->ents[oi++]);
    }

    std::vector<int> Numbers() const {
        std::vector<int> n;
        for (const EntityState &s : last.ents)
            n.push_back(s.number);
        return n;
    }

    // The pointer leads into last.ents and is good only until this view reads another frame, which
    // replaces that vector.
    const EntityState *Find(int number) const {
        for (const EntityState &s : last.ents)
            if (s.number == number)
                return &s;
        return nullptr;
    }
};

// What one packet from the server carried, decoded through a client channel.
struct Packet {
    // What follows the channel header. It is empty for a bare keep-alive.
    Bytes payload;
    bool frame = false;
    bool disconnect = false;
    std::vector<std::string> commands;   // svc_servercmd texts
};

// ---- fixture ----------------------------------------------------------------

class Snapshots : public ::testing::Test {
protected:
    // The server is started once per process and stays up; what a test may change is rebuilt by
    // InitServer before each one.
    void SetUp() override {
        static bool started = false;
        if (!started) {
            svh::StartServer({}, false);
            started = true;
        }
        InitServer();
    }

    // The two files come from different interfaces: the recording is a stdio stream, the playback
    // file a handle of the file system. They are closed here so that a test that stops at a failed
    // assertion does not leave one open for the next.
    void TearDown() override {
        if (svs.demofile) {
            std::fclose(svs.demofile);
            svs.demofile = nullptr;
        }
        if (sv.demofile) {
            FS_FCloseFile(sv.demofile);
            sv.demofile = 0;
        }
    }

    // The records a game start and a map start leave, with the test's own
    // entity array standing in for the module's.
    void InitServer() {
        Cvar_FullSet("sv_maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
        Cvar_Set("paused", "0");
        // Releases the client array and entity ring of the previous round, so it must come before
        // the two allocations below. Pointers a test took from an earlier InitServer are dead
        // after this, which matters to tests that call it inside a loop.
        Mem_EmptyPool(sv_mempool);
        SV_ClearLevel();
        sv.state = SS_GAME;
        sv.time = 1000;
        svs.initialized = 1;
        svs.realtime = 1000;
        svs.clients = static_cast<ServerClient *>(
            Mem_Alloc(sv_mempool, static_cast<int>(sizeof(ServerClient)) * kMaxClients));
        std::memset(svs.clients, 0, sizeof(ServerClient) * kMaxClients);
        // Room for 64 entities in each of UPDATE_BACKUP frames for each client. Positions in the
        // ring are taken modulo this count, so a test may lower it afterwards but must not raise
        // it above what is allocated here.
        svs.num_client_entities = kMaxClients * UPDATE_BACKUP * 64;
        svs.client_entities = static_cast<EntityState *>(
            Mem_Alloc(sv_mempool, static_cast<int>(sizeof(EntityState)) * svs.num_client_entities));
        svs.next_client_entities = 0;
        SZ_Init(&svs.demo_multicast, svs.demo_multicast_buf, sizeof svs.demo_multicast_buf);
        std::memset(g_edicts, 0, sizeof g_edicts);
        SV_ClearWorld();   // no links into the entities just cleared
        std::memset(g_clients, 0, sizeof g_clients);
        // Starts with five entities, number 0 and the four client slots. Spawn raises
        // sv.num_edicts as higher numbers come into use.
        SV_LocateEntities(g_edicts, static_cast<int>(sizeof(TestEdict)), kMaxClients + 1, MAX_EDICTS);
        for (ClientView &v : views)
            v = ClientView{};
        // The client ends of the channels restart together with the server ends that AddClient
        // sets up. A channel that remembered the sequence numbers of an earlier round would refuse
        // the new packets as old ones.
        for (NetChan &c : chans)
            Netchan_Setup(NS_CLIENT, &c, Loopback(), 0);
        fake::SentPackets().clear();
        svh::TakeOutput();
    }

    // Takes the map by value because MakeLoadable changes it. A failed ASSERT in here leaves only
    // this helper, not the test that called it.
    void LoadMap(bspw::Map m) {
        static int n;
        // The counter gives each map a name of its own, so a later one cannot be mistaken for one
        // loaded before.
        const std::string name = "maps/snap" + std::to_string(++n) + ".bsp";
        bspw::MakeLoadable(m);
        ASSERT_TRUE(bspw::WriteFile(m, "basecrv/" + name));
        unsigned checksum = 0;
        ASSERT_NE(CMod_LoadBrushModel(name.c_str(), false, &checksum), nullptr);
        // The world is rebuilt for the new map, which drops existing links. Entities and clients
        // therefore have to be added after the map is loaded.
        SV_ClearWorld();
    }

    // One room of one cluster and one area.
    void LoadRoom() { LoadMap(bspw::MakeRoomMap({-1024, -1024, 0}, {1024, 1024, 512})); }

    static SharedEdict *Ent(int n) { return &g_edicts[n].e; }

    // Only the fields set here are renewed: a number spawned a second time keeps its flags, sound
    // and other values. Linking comes last because it works from the origin, box and solidity, and
    // fills in the packed solid value and the clusters that the tests look at.
    static SharedEdict *Spawn(int n, V3 origin, int model = 1) {
        SharedEdict *e = Ent(n);
        e->inuse = 1;
        e->s.number = n;
        for (int i = 0; i < 3; i++) {
            e->s.origin[i] = origin[i];
            e->mins[i] = -8.0f;
            e->maxs[i] = 8.0f;
        }
        e->s.model_index = model;
        e->solid = SOLID_BBOX;
        // sv.num_edicts is one past the highest number in use. Spawning 10 in a fresh server
        // raises it from 5 to 11.
        if (n >= sv.num_edicts)
            sv.num_edicts = n + 1;
        SV_LinkEdict(e);
        return e;
    }

    static void Move(SharedEdict *e, V3 origin) {
        for (int i = 0; i < 3; i++)
            e->s.origin[i] = origin[i];
        SV_LinkEdict(e);
    }

    // A spawned client whose eye is at `eye`; its own entity is sent only
    // when `visible_self`.
    static ServerClient *AddClient(int slot, V3 eye, NetAdr adr = Loopback(), bool visible_self = true) {
        ServerClient *cl = &svs.clients[slot];
        cl->state = CLIENT_SPAWNED;
        Zv_strncpyz(cl->name, Com_FormatTemp("player%i", slot), sizeof cl->name);
        Netchan_Setup(NS_SERVER, &cl->netchan, adr, slot + 1);
        SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
        // An overrun then sets the overflowed flag instead of raising an error, which lets the
        // server drop the datagram and go on.
        cl->datagram.allowoverflow = true;
        cl->rate = 15000;
        // Nothing acknowledged yet, so the first frame is sent in full.
        cl->lastframe = -1;
        // Without a model the client's own entity has nothing to show and stays out of the frame,
        // which keeps the expected lists down to the entities a test spawns.
        SharedEdict *ent = Spawn(slot + 1, eye, visible_self ? kPlayerModel : 0);
        ent->client = &g_clients[slot];
        // The player state holds its origin as integers in sixteenths of a unit: an eye height of
        // 64 becomes 1024. Moving the client's entity later with Move does not change this, so the
        // eye stays where it was.
        for (int i = 0; i < 3; i++)
            g_clients[slot].ps.move.origin[i] = static_cast<int>(eye[i] * 16.0f);
        cl->edict = ent;
        return cl;
    }

    // Advances the frame number and both clocks by one step of 100 ms. Building a frame again
    // without this call rewrites the same frame number, which some tests use on purpose. The cast
    // comes before the multiplication so that the product is formed in 64 bits.
    static void NextFrame() {
        sv.framenum++;
        sv.time = static_cast<std::int64_t>(sv.framenum) * 100;
        svs.realtime += 100;
    }

    // Describes the current frame only after SV_BuildClientFrame has run for this client; until
    // then the slot still holds whatever an older frame left in it.
    static ServerClientFrame *CurrentFrame(ServerClient *cl) { return &cl->frames[sv.framenum & UPDATE_MASK]; }

    // first_entity is a running count that is not wrapped, so each access takes the modulo itself.
    // In a ring of 20, a frame that starts at 15 and has 15 entries lies in 15 to 19 and then 0 to
    // 9.
    static std::vector<int> RingNumbers(const ServerClientFrame *f) {
        std::vector<int> n;
        for (int i = 0; i < f->num_entities; i++)
            n.push_back(svs.client_entities[(f->first_entity + i) % svs.num_client_entities].number);
        return n;
    }

    static const EntityState *RingFind(const ServerClientFrame *f, int number) {
        for (int i = 0; i < f->num_entities; i++) {
            const EntityState *s = &svs.client_entities[(f->first_entity + i) % svs.num_client_entities];
            if (s->number == number)
                return s;
        }
        return nullptr;
    }

    // Builds and writes the client's frame into a message of maxsize bytes.
    static Bytes WriteFrame(ServerClient *cl, int maxsize = MAX_MSGLEN) {
        // Each call uses up fresh ring entries, even when it rebuilds the same frame number.
        SV_BuildClientFrame(cl);
        byte buf[MAX_MSGLEN];
        SizeBuf msg;
        SZ_Init(&msg, buf, maxsize);
        // Lets the writer run over without raising an error, so that an overrun shows up as a
        // failed expectation below. maxsize may not exceed MAX_MSGLEN, the size of the local
        // buffer.
        msg.allowoverflow = true;
        SV_WriteFrame(cl, &msg);
        EXPECT_FALSE(msg.overflowed);
        return Bytes(buf, buf + msg.cursize);
    }

    // Writes the frame, reads it as the client, and acknowledges it.
    ClientView &Exchange(ServerClient *cl, bool ack = true) {
        const Bytes bytes = WriteFrame(cl);
        ClientView &view = views[cl - svs.clients];
        ReadMessage(bytes, &view);
        // A frame read with an error is not acknowledged. With ack false the server's lastframe
        // stays as it was, and the frame is still stored in the view.
        if (ack && view.error.empty())
            cl->lastframe = view.last.serverframe;
        // The reference is to the slot's one lasting view, so a test can keep it and see the
        // result of later exchanges through it.
        return view;
    }

    // Reads from a copy because a SizeBuf needs writable memory. Besides the frame itself it
    // requires that nothing is left over, so a writer and reader that disagree on length are
    // noticed even if the values look right.
    static void ReadMessage(const Bytes &bytes, ClientView *view) {
        Bytes copy = bytes;
        SizeBuf msg;
        SZ_Init(&msg, copy.data(), static_cast<int>(copy.size()));
        msg.cursize = static_cast<int>(copy.size());
        if (MSG_ReadByte(&msg) != svc_frame) {
            view->Fail("not a frame");
            return;
        }
        view->ReadFrame(&msg);
        if (msg.readcount != msg.cursize)
            view->Fail("bytes after the frame");
    }

    // Takes the packets sent so far to the client of `slot` and decodes them.
    std::vector<Packet> Received(int slot) {
        // Takes the matching packets in the order they were sent and leaves other clients' packets
        // in the queue. Clients are told apart by address alone, so a test that reads packets for
        // two clients must not put both on loopback.
        std::vector<Packet> out;
        const NetAdr &to = svs.clients[slot].netchan.remote_address;
        auto &sent = fake::SentPackets();
        for (auto it = sent.begin(); it != sent.end();) {
            if (!NET_CompareAdr(&it->adr, &to) || it->sock != NS_SERVER) {
                ++it;
                continue;
            }
            SizeBuf in;
            Bytes data = it->data;
            SZ_Init(&in, data.data(), static_cast<int>(data.size()));
            in.cursize = static_cast<int>(data.size());
            static byte recv_storage[NET_RECV_SIZE];
            SizeBuf recv;
            SZ_Init(&recv, recv_storage, sizeof recv_storage);
            Packet p;
            if (Netchan_Process(&chans[slot], &in, &recv)) {
                // Copied before Decode runs, because decoding moves readcount and the storage is
                // shared by later packets.
                p.payload.assign(recv.data + recv.readcount, recv.data + recv.cursize);
                Decode(&recv, slot, &p);
            } else {
                ADD_FAILURE() << "the client channel refused a packet";
            }
            // A refused packet is still added, empty, so the count returned equals the number of
            // packets sent.
            out.push_back(p);
            it = sent.erase(it);
        }
        return out;
    }

    // Reads opcodes until the payload is used up. An unknown opcode ends the reading, since
    // without its length there is no telling where the next one starts.
    void Decode(SizeBuf *msg, int slot, Packet *p) {
        while (msg->readcount < msg->cursize) {
            const int op = MSG_ReadByte(msg);
            if (op == svc_frame) {
                views[slot].ReadFrame(msg);
                p->frame = true;
            } else if (op == svc_servercmd || op == svc_stringcmd) {
                p->commands.emplace_back(MSG_ReadString(msg));
            } else if (op == svc_disconnect) {
                p->disconnect = true;
            } else if (op != svc_nop) {
                ADD_FAILURE() << "unexpected opcode " << op;
                return;
            }
        }
    }

    ClientView views[kMaxClients];
    NetChan chans[kMaxClients];
};

// The networked fields a client reads back (origin2 and events aside).
void ExpectSameState(const EntityState &got, const EntityState &want) {
    // Compares floats without any tolerance, so callers use values that survive the wire format:
    // whole units and steps of 45 degrees.
    SCOPED_TRACE(want.number);
    EXPECT_EQ(got.number, want.number);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(got.origin[i], want.origin[i]);
        EXPECT_EQ(got.angles[i], want.angles[i]);
    }
    EXPECT_EQ(got.model_index, want.model_index);
    EXPECT_EQ(got.frame, want.frame);
    EXPECT_EQ(got.skin, want.skin);
    EXPECT_EQ(got.effects, want.effects);
    EXPECT_EQ(got.render_flags, want.render_flags);
    EXPECT_EQ(got.solid, want.solid);
    EXPECT_EQ(got.sound, want.sound);
}

// ---- the delta base ---------------------------------------------------------

TEST_F(Snapshots, DeltaBaseIsUsedOnlyWhileTheClientCanStillHoldIt) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64});
    Spawn(10, {100, 0, 64});
    for (int i = 1; i <= 20; i++) {
        NextFrame();
        // A frame read against the wrong base would show the wrong number here, while an entity
        // that never changed would hide the mistake.
        Ent(10)->s.frame = i;   // every frame differs
        // No acknowledgement, so the twenty frames are sent in full and the client's history does
        // not depend on the rule being tested.
        Exchange(cl, false);
        ASSERT_EQ(views[0].error, "");
    }

    struct Case {
        const char *name;
        int lastframe;
        bool overwrite_ring;
        // The base number expected on the wire, -1 for a full frame. The server stays at frame 20,
        // so a lastframe of 8 has age 12 and is still used, while 7 has age 13 and is not.
        int base;
    };
    const Case cases[] = {
        {"age 12", 8, false, 8},
        {"age 13", 7, false, -1},
        {"never acknowledged", 0, false, -1},
        {"from the future", 21, false, -1},
        {"negative", -5, false, -1},
        {"age 1", 19, false, 19},
        {"ring entries overwritten since", 19, true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cl->lastframe = c.lastframe;
        // Moves the running count on by one whole ring, so that frame 19's entries count as reused
        // although their bytes are intact. The count is not put back, so this case has to remain
        // the last.
        if (c.overwrite_ring)
            svs.next_client_entities += svs.num_client_entities;   // other clients' frames since
        const Bytes bytes = WriteFrame(cl);
        SizeBuf msg;
        Bytes copy = bytes;
        SZ_Init(&msg, copy.data(), static_cast<int>(copy.size()));
        msg.cursize = static_cast<int>(copy.size());
        ASSERT_EQ(MSG_ReadByte(&msg), svc_frame);
        EXPECT_EQ(MSG_ReadLong(&msg), 20);
        EXPECT_EQ(MSG_ReadLong(&msg), c.base);

        // Either way the client reads back exactly what the server holds.
        ClientView view = views[0];
        // Reads into a copy of the view so that each case starts from the same client history.
        ReadMessage(bytes, &view);
        EXPECT_EQ(view.error, "");
        // The client's own entity 1 and entity 10, in that order, so index 1 below is entity 10.
        ASSERT_EQ(view.last.ents.size(), 2u);
        EXPECT_EQ(view.last.ents[1].frame, 20);
    }
}

// ---- the entity list --------------------------------------------------------

TEST_F(Snapshots, EntitiesLeavingTheViewGetTheirRemovalRecords) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64}, Loopback(), false);
    // 255 and 256 lie on either side of the point where a number stops fitting in one byte.
    const int numbers[] = {20, 255, 256, 300};
    for (int n : numbers)
        Spawn(n, {static_cast<float>(n - 150), 0, 64});
    NextFrame();
    ClientView &view = Exchange(cl);
    ASSERT_EQ(view.Numbers(), (std::vector<int>{20, 255, 256, 300}));

    for (int n : numbers)
        Ent(n)->svflags |= SVF_NOCLIENT;
    NextFrame();
    const Bytes bytes = WriteFrame(cl);
    // The packet entities end the frame: opcode, the removals (a byte number
    // below 256, a short from 256 on), the end.
    const Bytes tail = {svc_packetentities, 0x40, 0x14, 0x40, 0xff, 0xc0, 0x01, 0x00, 0x01,
                        0xc0, 0x01, 0x2c, 0x01, 0x00, 0x00};
    // Numbers of two bytes go low byte first: 300 is 0x012c and is written as 0x2c, 0x01.
    // Comparing the end of the message avoids spelling out the player state in front of it.
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(tail.size()), bytes.end()), tail);
    ReadMessage(bytes, &view);
    EXPECT_EQ(view.error, "");
    EXPECT_TRUE(view.last.ents.empty());
}

// The client's own entity and portals are settled before the ordinary entities, so a list written
// in the order of decision would begin with 4 and 6. Both delta writer and reader merge by
// ascending number and would go wrong on such a list.
TEST_F(Snapshots, ListStaysInNumberOrderWhenThePlayerIsNumberedAboveOthers) {
    LoadRoom();
    // Slot 3 is entity 4: entities 2 and 3 come before it, 6 and 7 after.
    ServerClient *cl = AddClient(3, {0, 0, 64});
    Spawn(2, {40, 0, 64});
    Spawn(3, {80, 0, 64});
    SharedEdict *portal = Spawn(6, {-40, 0, 64});   // decided in the first pass too
    portal->svflags = SVF_PORTAL;
    // An origin2 equal to the origin means that the portal shows no remote view, so it adds
    // nothing to what is in sight.
    VectorCopy(portal->s.origin, portal->s.origin2);
    Spawn(7, {-80, 0, 64});

    NextFrame();
    ClientView &view = Exchange(cl);
    EXPECT_EQ(RingNumbers(CurrentFrame(cl)), (std::vector<int>{2, 3, 4, 6, 7}));
    EXPECT_EQ(view.error, "");
    EXPECT_EQ(view.Numbers(), (std::vector<int>{2, 3, 4, 6, 7}));

    // The next delta changes some, drops one and adds one.
    Move(Ent(2), {48, 8, 64});
    // Together with its neighbours this makes one delta take each path through the reader: 2, 4
    // and 7 change, 3 is removed, 5 is new and 6 is not mentioned and gets carried over.
    Move(Ent(4), {0, 16, 64});
    Ent(3)->svflags |= SVF_NOCLIENT;
    Spawn(5, {0, 80, 64});
    Move(Ent(7), {-96, 0, 64});
    NextFrame();
    Exchange(cl);
    EXPECT_EQ(view.error, "");
    EXPECT_EQ(view.Numbers(), (std::vector<int>{2, 4, 5, 6, 7}));
    for (int n : {2, 4, 5, 6, 7}) {
        ASSERT_NE(view.Find(n), nullptr);
        ExpectSameState(*view.Find(n), *RingFind(CurrentFrame(cl), n));
    }
    EXPECT_EQ(view.Find(2)->origin[1], 8.0f);
    EXPECT_EQ(view.Find(7)->origin[0], -96.0f);
}

TEST_F(Snapshots, SoundOnlyEntitiesBeyond400UnitsAreCulled) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64}, Loopback(), false);
    struct Case {
        int number;
        float distance;
        int model, sound, event;
        bool sent;
    };
    const Case cases[] = {
        {10, 400.0f, 0, 3, 0, true},    // a looping sound at the limit
        {11, 401.0f, 0, 3, 0, false},   // just beyond
        {12, 401.0f, 2, 3, 0, true},    // a model is sent from anywhere in view
        {13, 401.0f, 0, 0, 5, true},    // so is an event
        {14, 600.0f, 0, 0, 0, false},   // nothing to send at all
    };
    for (const Case &c : cases) {
        // Placed along one axis at eye height, so the distance from the eye is exactly the number
        // in the case.
        SharedEdict *e = Spawn(c.number, {0, -c.distance, 64}, c.model);
        e->s.sound = c.sound;
        e->s.events[0] = c.event;
        if (c.number == 14)
            e->s.effects = 0;
    }
    NextFrame();
    // Building is enough here, because the choice of entities is already recorded in the ring
    // before anything is written.
    SV_BuildClientFrame(cl);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(RingFind(CurrentFrame(cl), c.number) != nullptr, c.sent);
    }
}

TEST_F(Snapshots, SendOnlyToAndOwnersShapeEachClientsFrame) {
    LoadRoom();
    ServerClient *a = AddClient(0, {0, 0, 64});
    ServerClient *b = AddClient(1, {200, 0, 64});
    SharedEdict *only_b = Spawn(10, {8, 32, 64});   // right beside a
    only_b->send_only_to = b->edict;
    SharedEdict *missile = Spawn(11, {100, 0, 64});
    missile->owner = a->edict;
    // Guards the comparison below: if the packed value were 0 to begin with, the owner's 0 would
    // prove nothing.
    ASSERT_NE(missile->s.solid, 0);

    NextFrame();
    ClientView &va = Exchange(a);
    ClientView &vb = Exchange(b);
    ASSERT_EQ(va.error, "");
    ASSERT_EQ(vb.error, "");
    EXPECT_EQ(va.Find(10), nullptr);
    ASSERT_NE(vb.Find(10), nullptr);
    // The owner predicts through its own missile; everyone else collides.
    ASSERT_NE(va.Find(11), nullptr);
    ASSERT_NE(vb.Find(11), nullptr);
    EXPECT_EQ(va.Find(11)->solid, 0);
    EXPECT_EQ(vb.Find(11)->solid, missile->s.solid);
    // The owner's zero has to go into the frame's copy only. The frame for b is built after the
    // one for a, so a change to the entity itself would reach b as well.
    EXPECT_EQ(missile->s.solid, SV_PackSolid(missile));   // the entity itself keeps its own
}

TEST_F(Snapshots, HearableEntitiesNeedAClusterToBeHeard) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64}, Loopback(), false);
    SharedEdict *e = Spawn(10, {64, 0, 64}, 0);
    e->s.sound = 4;
    e->svflags = SVF_HEARABLE;
    NextFrame();
    SV_BuildClientFrame(cl);
    EXPECT_NE(RingFind(CurrentFrame(cl), 10), nullptr);

    // Set by hand and deliberately not linked again, since linking would work out the clusters
    // anew. The entity is still 64 units away and still has its sound, so the missing cluster is
    // the one difference from the frame above.
    e->num_clusters = 0;   // linked nowhere that has a cluster
    NextFrame();
    SV_BuildClientFrame(cl);
    EXPECT_EQ(RingFind(CurrentFrame(cl), 10), nullptr);
}

// ---- visibility, areas, portals -----------------------------------------------

// Three leafs along x: x < -64 cluster 0, -64..64 cluster 1, x > 64 cluster 2,
// with the chain visibility (0 and 2 do not see each other); `areas` gives
// each leaf's file area.
bspw::Map ChainMap(std::array<int, 3> areas, std::array<int, 3> clusters = {0, 1, 2}) {
    // File area n turns up in the running server as area n + 1: areas {0, 0, 1} give server areas
    // 1, 1 and 2. A cluster of -1 makes a leaf that belongs to no cluster.
    bspw::Map m;
    bspw::AddEntity(m, {{"classname", "worldspawn"}});
    const int sh = bspw::AddShader(m, "textures/floor", 0, bspw::kContentsSolid);
    bspw::AddBoxBrush(m, {-512, -64, -16}, {512, 64, 0}, sh);
    bspw::CloseModel(m);
    bspw::BuildSlabTree(m, 0, {-64.0f, 64.0f},
                        {{clusters[0], areas[0]}, {clusters[1], areas[1]}, {clusters[2], areas[2]}});
    // Assumes the clusters 0, 1 and 2. A caller that passes other clusters has to set up the
    // visibility again afterwards.
    bspw::SetChainVis3(m);
    return m;
}

TEST_F(Snapshots, PortalsWithARemoteViewWidenWhatTheClientSees) {
    // Leafs 0 and 1 form area 1, leaf 2 area 2, with no portal between.
    LoadMap(ChainMap({0, 0, 1}));
    ServerClient *cl = AddClient(0, {-200, 0, 32}, Loopback(), false);
    Spawn(10, {200, 0, 32});    // cluster 2, area 2: not in view
    Spawn(11, {0, 0, 32});      // cluster 1, area 1: in view
    NextFrame();
    SV_BuildClientFrame(cl);
    // The starting point for the cases: from x = -200 the client sees clusters 0 and 1, so 11 is
    // sent, while 10 is out of reach by both cluster and area.
    EXPECT_EQ(RingNumbers(CurrentFrame(cl)), (std::vector<int>{11}));

    struct Case {
        const char *name;
        V3 origin;
        V3 origin2;
        std::vector<int> sent;
        bool marked;   // entity 10 seen only through the portal
    };
    // In the first case the portal stands in view and its origin2 lies beside entity 10. In the
    // last one origin2 is just as good, but the portal itself is at x = 150 in area 2, so neither
    // it nor its view counts.
    const Case cases[] = {
        {"remote view into area 2", {-150, 0, 32}, {200, 0, 32}, {10, 11, 12}, true},
        {"no remote view", {-150, 0, 32}, {-150, 0, 32}, {11, 12}, false},
        {"portal in an area not connected", {150, 0, 32}, {200, 0, 32}, {11}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SharedEdict *portal = Spawn(12, c.origin);
        portal->svflags = SVF_PORTAL;
        for (int i = 0; i < 3; i++)
            portal->s.origin2[i] = c.origin2[i];
        NextFrame();
        // A new view can read each frame because nothing is ever acknowledged here and the frames
        // are therefore full ones.
        ClientView view;
        ReadMessage(WriteFrame(cl), &view);
        ASSERT_EQ(view.error, "");
        EXPECT_EQ(view.Numbers(), c.sent);
        if (const EntityState *far = view.Find(10)) {
            // The 0x8000 bit in effects marks an entity that is in the frame solely because of a
            // portal's remote view. Entity 11, in direct sight, must not carry it even while the
            // portal is active.
            EXPECT_EQ((far->effects & 0x8000) != 0, c.marked);
        }
        if (const EntityState *near = view.Find(11)) {
            EXPECT_EQ(near->effects & 0x8000, 0);   // visible without the portal
        }
        if (const EntityState *p = view.Find(12)) {
            EXPECT_EQ(p->effects & 0x8000, 0);
        }
    }
}

TEST_F(Snapshots, AreaBitsFollowTheDoorPortal) {
    LoadMap(bspw::MakeTwoAreaMap());
    ServerClient *cl = AddClient(0, {-128, 0, 64}, Loopback(), false);
    Spawn(10, {128, 0, 64});   // behind the door, area 2
    Spawn(11, {-64, 0, 64});   // beside the client, area 1

    NextFrame();
    ClientView &view = Exchange(cl);
    ASSERT_EQ(view.error, "");
    ASSERT_EQ(view.last.areabytes, 1);
    // One bit per area: the client's own area 1 gives 1 << 1 = 0x02. With the door open, area 2
    // adds 1 << 2, which makes 0x06 below.
    EXPECT_EQ(view.last.areabits[0], 0x02);
    EXPECT_EQ(view.Numbers(), (std::vector<int>{11}));

    // The portal between the two areas starts closed. Opening it changes both the area bits and
    // the entity list, though neither entity nor client has moved.
    CM_SetAreaPortalState(1, 1, 2, true);
    NextFrame();
    Exchange(cl);
    ASSERT_EQ(view.error, "");
    EXPECT_EQ(view.last.areabits[0], 0x06);
    EXPECT_EQ(view.Numbers(), (std::vector<int>{10, 11}));
}

TEST_F(Snapshots, SolidSpaceTouchedByTheViewBoxRevealsNothing) {
    // The middle leaf has no cluster; the client stands 4 units from it.
    // Cluster 0 sees only itself, so entity 10 in cluster 1 stays hidden.
    bspw::Map m = ChainMap({0, 0, 0}, {0, -1, 1});
    // Replaces the three-cluster table that ChainMap has set up, because this map has only
    // clusters 0 and 1.
    bspw::InitVis(m, 2);
    bspw::SetVisible(m, 0, 0);
    bspw::SetVisible(m, 1, 1);
    LoadMap(m);
    // At x = -68 the boundary at -64 is 4 units away, so the box around the eye reaches into the
    // middle leaf. Its cluster of -1 must neither be looked up in the visibility table nor be
    // taken for a view of everything; entity 11 shows that ordinary sight still works.
    ServerClient *cl = AddClient(0, {-68, 0, 32}, Loopback(), false);
    Spawn(10, {300, 0, 32});
    Spawn(11, {-300, 0, 32});
    NextFrame();
    SV_BuildClientFrame(cl);
    EXPECT_EQ(RingNumbers(CurrentFrame(cl)), (std::vector<int>{11}));
}

// ---- frames too big for one packet -------------------------------------------

// Entities whose full states take about 30 bytes each: far more than one
// packet holds.
void SpawnCrowd(int first, int count) {
    for (int n = first; n < first + count; n++) {
        SharedEdict *e = &g_edicts[n].e;
        e->inuse = 1;
        e->s.number = n;
        // Spreads the crowd over -900 to 899, well inside the room. Entity 10 gets 370 - 900 =
        // -530 here and 530 - 900 = -370 on the next line.
        e->s.origin[0] = static_cast<float>(-900 + (n * 37) % 1800);
        e->s.origin[1] = static_cast<float>(-900 + (n * 53) % 1800);
        e->s.origin[2] = static_cast<float>(32 + n % 100);
        e->s.angles[1] = 45.0f * static_cast<float>(n % 8);
        // Never 0, so the cull for entities without a model cannot drop any of the crowd by
        // distance.
        e->s.model_index = 1 + n % 200;
        // Frame, skin and effects are above 255 and so do not fit in one byte each, which keeps
        // the states large. They also differ per entity, so mixed-up states are noticed.
        e->s.frame = 300 + n;
        e->s.skin = 0x100 + n;
        e->s.effects = 0x200 + n;
        e->s.light = 0x40ffffff;
        for (int i = 0; i < 3; i++) {
            e->mins[i] = -8.0f;
            e->maxs[i] = 8.0f;
        }
        e->solid = SOLID_BBOX;
        if (n >= sv.num_edicts)
            sv.num_edicts = n + 1;
        SV_LinkEdict(e);
    }
}

TEST_F(Snapshots, AFullFrameTooBigForOnePacketStillArrivesAndLaterFramesCompleteIt) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64});
    SpawnCrowd(10, 400);
    // The 400 of the crowd and the client's own entity.
    const std::size_t everything = 401;

    std::size_t held = 0;
    int frames = 0;
    // Each frame is a delta from the one acknowledged before. Entities already held stand still
    // and cost nothing, so the room goes to those still missing and the count has to grow. The
    // limit of 30 keeps a server that makes no progress from looping here for ever.
    for (; frames < 30 && held < everything; frames++) {
        NextFrame();
        SV_SendClientMessages();
        const std::vector<Packet> packets = Received(0);
        ASSERT_EQ(packets.size(), 1u);
        ASSERT_TRUE(packets[0].frame);
        ClientView &view = views[0];
        ASSERT_EQ(view.error, "") << "frame " << sv.framenum;
        // Whatever was cut, the client holds exactly what the server recorded.
        EXPECT_EQ(view.Numbers(), RingNumbers(CurrentFrame(cl)));
        EXPECT_LE(packets[0].payload.size(), static_cast<std::size_t>(MAX_COMPRESSED_LEN + 1));
        EXPECT_GT(view.last.ents.size(), held);   // progress every frame
        held = view.last.ents.size();
        cl->lastframe = view.last.serverframe;
    }
    EXPECT_EQ(held, everything);
    EXPECT_GT(frames, 3);   // it really did not fit at once
    // With the world at rest, the live entities are a fair reference for what the client should
    // end up with.
    for (const EntityState &s : views[0].last.ents)
        ExpectSameState(s, Ent(s.number)->s);
}

TEST_F(Snapshots, ACutDeltaKeepsServerAndClientInStep) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64});
    SpawnCrowd(10, 150);
    // First get everything across.
    for (int i = 0; i < 10; i++) {
        NextFrame();
        SV_SendClientMessages();
        Received(0);
        cl->lastframe = views[0].last.serverframe;
    }
    ASSERT_EQ(views[0].last.ents.size(), 151u);

    // Now everything changes every frame, more than a packet carries, and a
    // few leave and come: each frame the client must hold what the server
    // recorded for it, old states carried past the cut included.
    for (int round = 0; round < 6; round++) {
        for (int n = 10; n < 160; n++) {
            SharedEdict *e = Ent(n);
            e->s.origin[2] += 1.0f;
            e->s.frame += 1;
            e->s.skin = 0x1000 + round * 300 + n;
            // Hides about one entity in seven, a different set each round: 14 is hidden in round
            // 0, then returns in round 1 when 13 goes. Leaving and returning thus both happen in
            // frames that are also cut.
            e->svflags = (n + round) % 7 == 0 ? SVF_NOCLIENT : 0;
            SV_LinkEdict(e);
        }
        NextFrame();
        SV_SendClientMessages();
        const std::vector<Packet> packets = Received(0);
        ASSERT_EQ(packets.size(), 1u);
        ClientView &view = views[0];
        ASSERT_EQ(view.error, "") << "round " << round;
        ASSERT_EQ(view.Numbers(), RingNumbers(CurrentFrame(cl))) << "round " << round;
        // Compared with the server's record of the frame, not with the live entities: an entity
        // past the cut keeps an older state, and both sides must agree on that older state for the
        // next delta to work.
        for (const EntityState &s : view.last.ents)
            ExpectSameState(s, *RingFind(CurrentFrame(cl), s.number));
        cl->lastframe = view.last.serverframe;
    }

    // Once the world holds still, the client catches up completely.
    for (int i = 0; i < 10; i++) {
        NextFrame();
        SV_SendClientMessages();
        Received(0);
        ASSERT_EQ(views[0].error, "");
        cl->lastframe = views[0].last.serverframe;
    }
    // Counts the client's own entity first. After round 5 the hidden ones are 16, 23 and so on up
    // to 156, 21 in all, which leaves 150 - 21 + 1 = 130.
    int in_view = 1;
    for (int n = 10; n < 160; n++)
        in_view += Ent(n)->svflags ? 0 : 1;
    ASSERT_EQ(views[0].last.ents.size(), static_cast<std::size_t>(in_view));
    for (const EntityState &s : views[0].last.ents)
        ExpectSameState(s, Ent(s.number)->s);
}

TEST_F(Snapshots, OldStatesCarriedPastACutMayWrapOntoThemselvesInTheRing) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64}, Loopback(), false);
    for (int n = 300; n < 310; n++)
        Spawn(n, {static_cast<float>(n - 305) * 20.0f, 50, 64});
    NextFrame();
    ClientView &view = Exchange(cl);   // ring entries 0..9
    ASSERT_EQ(view.last.ents.size(), 10u);

    // The next frame swaps them all for five lower numbers; sized so the
    // five fit and the first removal does not.
    for (int n = 300; n < 310; n++)
        Ent(n)->svflags = SVF_NOCLIENT;
    for (int n = 2; n < 7; n++)
        Spawn(n, {static_cast<float>(n) * 20.0f, -50, 64});
    NextFrame();
    const std::size_t whole = WriteFrame(cl).size();   // entries 10..14
    // Numbers from 256 on take four bytes to remove: two of flags and two for the number.
    const int removals = 10 * 4;
    // Rebuilt at entries 15..19; the ten old states carried past the cut go
    // to 20..29, which in a ring of 20 are exactly where they lie.
    svs.num_client_entities = 20;
    // The whole message ends with 40 bytes of removals and a 2-byte end marker. Cutting it to
    // whole - 37 leaves 5 bytes after the five new entities; the marker needs 2, and the remaining
    // 3 are one short of a removal.
    const Bytes cut = WriteFrame(cl, static_cast<int>(whole) - removals + 3);
    ReadMessage(cut, &view);
    ASSERT_EQ(view.error, "");
    EXPECT_EQ(view.Numbers(), (std::vector<int>{2, 3, 4, 5, 6, 300, 301, 302, 303, 304, 305, 306, 307, 308, 309}));
    EXPECT_EQ(view.Numbers(), RingNumbers(CurrentFrame(cl)));
    // ReadMessage does not acknowledge, unlike Exchange, so it is done by hand.
    cl->lastframe = view.last.serverframe;

    // Still a base: the next frame is a delta that removes the ten.
    NextFrame();
    ReadMessage(WriteFrame(cl), &view);
    ASSERT_EQ(view.error, "");
    // The cut frame occupies entries 15 to 29, and the next one goes to 30 to 34, which are places
    // 10 to 14 in the ring. Its base is therefore untouched and has to be accepted.
    EXPECT_EQ(view.last.deltaframe, sv.framenum - 1);
    EXPECT_EQ(view.Numbers(), (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST_F(Snapshots, WriterStopsAtAnEntityBoundaryWithinTheMessageSize) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64});
    SpawnCrowd(10, 100);
    // The four neighbouring sizes move the limit one byte at a time past the same entities, so an
    // error of a byte or two in the room check would show.
    for (int size : {300, 301, 302, 303, 500, 777}) {
        SCOPED_TRACE(size);
        // Forces a full frame each time, which the new view below can read without any history.
        cl->lastframe = -1;
        NextFrame();
        SV_BuildClientFrame(cl);
        byte buf[MAX_MSGLEN];
        SizeBuf msg;
        SZ_Init(&msg, buf, size);
        msg.allowoverflow = true;
        SV_WriteFrame(cl, &msg);
        EXPECT_FALSE(msg.overflowed);
        EXPECT_LE(msg.cursize, size);
        // Allows 60 bytes for the entity that did not fit and 2 for the end marker. For a limit of
        // 300 the message must have between 238 and 300 bytes.
        EXPECT_GE(msg.cursize, size - 60 - 2);   // no more than one entity's worth left unused
        ClientView view;
        ReadMessage(Bytes(buf, buf + msg.cursize), &view);
        EXPECT_EQ(view.error, "");
        EXPECT_EQ(view.Numbers(), RingNumbers(CurrentFrame(cl)));
    }
}

// ---- sending ------------------------------------------------------------------

TEST_F(Snapshots, RateControlHoldsBackOnlyRemoteClientsOverTheirRate) {
    LoadRoom();
    struct Case {
        const char *name;
        NetAdr adr;
        int rate;
        int sent_bytes;   // over the last ten frames
        bool held;
    };
    const Case cases[] = {
        {"at the rate", IpAdr(1), 3000, 3000, false},
        {"one byte over", IpAdr(2), 3000, 3001, true},
        {"loopback far over", Loopback(), 100, 20000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new client and new channels. The map loaded above stays in use.
        InitServer();
        ServerClient *cl = AddClient(0, {0, 0, 64}, c.adr);
        cl->rate = c.rate;
        NextFrame();
        // Spreads the total over the history and gives the remainder to the first entries: over
        // ten messages, 3001 becomes one of 301 and nine of 300. The sum must be exact, since the
        // cases differ by a single byte.
        for (int i = 0; i < RATE_MESSAGES; i++)
            cl->message_size[i] = c.sent_bytes / RATE_MESSAGES + (i < c.sent_bytes % RATE_MESSAGES ? 1 : 0);
        SV_SendClientMessages();
        EXPECT_EQ(Received(0).size(), c.held ? 0u : 1u);
        EXPECT_EQ(cl->suppressCount, c.held ? 1 : 0);

        // The next frame that goes tells the client how many were held.
        for (int &size : cl->message_size)
            size = 0;
        NextFrame();
        SV_SendClientMessages();
        const std::vector<Packet> packets = Received(0);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(views[0].last.suppress, c.held ? 1 : 0);
        EXPECT_EQ(cl->suppressCount, 0);
        // The history records the payload alone, without the channel header.
        EXPECT_EQ(cl->message_size[sv.framenum % RATE_MESSAGES], static_cast<int>(packets[0].payload.size()));
    }
}

TEST_F(Snapshots, ConnectingClientsGetKeepAlivesAndTheirReliableData) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64}, IpAdr(7));
    cl->state = CLIENT_CONNECTED;
    sys_current_time = 50000;
    cl->netchan.last_sent = sys_current_time;

    // The limit itself is not enough: nothing goes at exactly 1000 ms after the last packet, and
    // the keep-alive goes at 1001. Sending it restarts the wait, so a second call at the same time
    // sends nothing.
    sys_current_time += 1000;
    SV_SendClientMessages();
    EXPECT_TRUE(Received(0).empty());

    sys_current_time += 1;
    SV_SendClientMessages();
    std::vector<Packet> packets = Received(0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].payload.empty());   // a bare keep-alive, no frame
    SV_SendClientMessages();
    EXPECT_TRUE(Received(0).empty());

    // Reliable data waiting goes at once.
    MSG_WriteByte(&cl->netchan.message, svc_stringcmd);
    MSG_WriteString(&cl->netchan.message, "precache 1\n");
    SV_SendClientMessages();
    packets = Received(0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].commands, (std::vector<std::string>{"precache 1\n"}));
    EXPECT_FALSE(packets[0].frame);
}

TEST_F(Snapshots, AnOverflowedReliableMessageDropsThatClientOnly) {
    LoadRoom();
    ServerClient *a = AddClient(0, {0, 0, 64}, IpAdr(1));
    ServerClient *b = AddClient(1, {64, 0, 64}, IpAdr(2));
    const byte junk[MAX_MSGLEN / 2] = {};
    // Two halves come to MAX_MSGLEN bytes, and the single byte after them is sure to overflow the
    // buffer. The overflow is only flagged here; the server acts on it when it next sends.
    SZ_Write(&a->netchan.message, junk, sizeof junk);
    SZ_Write(&a->netchan.message, junk, sizeof junk);
    SZ_Write(&a->netchan.message, junk, 1);
    ASSERT_TRUE(a->netchan.message.overflowed);

    NextFrame();
    SV_SendClientMessages();
    EXPECT_EQ(a->state, CLIENT_ZOMBIE);
    EXPECT_EQ(b->state, CLIENT_SPAWNED);
    EXPECT_NE(svh::Output().find("player0 overflowed\n"), std::string::npos);

    const std::vector<Packet> to_a = Received(0);
    ASSERT_EQ(to_a.size(), 1u);
    EXPECT_TRUE(to_a[0].disconnect);
    EXPECT_FALSE(to_a[0].frame);
    const std::vector<Packet> to_b = Received(1);
    ASSERT_EQ(to_b.size(), 1u);
    EXPECT_TRUE(to_b[0].frame);
    // The other client learns of the drop in the same packet that carries its frame, so dropping a
    // client midway does not cost the others their update.
    EXPECT_EQ(to_b[0].commands, (std::vector<std::string>{"pr 2 \"player0 overflowed\n\""}));
}

TEST_F(Snapshots, ADatagramThatLeavesNoRoomIsDroppedNotTheFrame) {
    LoadRoom();
    ServerClient *cl = AddClient(0, {0, 0, 64});
    // Harmless opcodes that Decode skips, so they can be recognised at the end of the payload
    // without adding commands.
    const byte sound[3] = {svc_nop, svc_nop, svc_nop};
    SZ_Write(&cl->datagram, sound, sizeof sound);
    NextFrame();
    SV_SendClientMessages();
    std::vector<Packet> packets = Received(0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].frame);
    EXPECT_EQ(Bytes(packets[0].payload.end() - 3, packets[0].payload.end()), Bytes(sound, sound + 3));
    EXPECT_EQ(cl->datagram.cursize, 0);

    // Leaves at most 100 bytes of a MAX_MSGLEN message for the frame. When both do not fit, the
    // frame goes and the datagram is given up, because the client cannot do without its frame.
    const Bytes big(MAX_MSGLEN - 100, svc_nop);
    SZ_Write(&cl->datagram, big.data(), static_cast<int>(big.size()));
    NextFrame();
    // Discards earlier output so that the warning found below must come from this send.
    svh::TakeOutput();
    SV_SendClientMessages();
    packets = Received(0);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].frame);
    EXPECT_EQ(views[0].error, "");
    EXPECT_NE(svh::Output().find("WARNING: datagram overflowed for player0\n"), std::string::npos);
}

// ---- server demos -------------------------------------------------------------

Bytes Block(int length, const Bytes &data) {
    // A demo block is a 32-bit length, low byte first, followed by its data. The length is passed
    // separately so that a test can write one that does not match: -2 becomes fe ff ff ff whatever
    // the data is.
    Bytes b;
    for (int shift = 0; shift < 32; shift += 8)
        b.push_back(static_cast<byte>(length >> shift));
    for (byte c : data)
        b.push_back(c);
    return b;
}

TEST_F(Snapshots, DemoPlaybackStreamsBlocksAndRefusesBrokenOnes) {
    struct Case {
        const char *name;
        Bytes file;
        std::string error;   // empty: the first block plays
    };
    const Bytes nops = {svc_nop, svc_nop, svc_nop};
    const Case cases[] = {
        {"plays", Block(3, nops), ""},
        {"longer than a packet", Block(2001, Bytes(2001, svc_nop)),
         "SV_SendClientMessages: msglen > MAX_MSGLEN (2001)"},
        {"negative length", Block(-2, nops), "SV_SendClientMessages: bad msglen (-2)"},
        {"beyond the file", Block(100, Bytes(10, svc_nop)),
         "SV_SendClientMessages: msglen beyond the end of the demo (100)"},
        {"length cut short", Bytes{3, 0}, "SV_SendClientMessages: msglen beyond the end of the demo"},
        {"svc 0", Block(3, Bytes{0, 1, 2}), "SV_SendClientMessages : svc = 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InitServer();
        // A client that is connected but not yet spawned is enough for demo playback, which is
        // sent to it without building any frames.
        AddClient(0, {0, 0, 64}, IpAdr(3))->state = CLIENT_CONNECTED;
        testutil::WriteFile("basecrv/demos/test.dmt", std::string(c.file.begin(), c.file.end()));
        sv.state = SS_DEMO;
        // The file's length is kept beside the handle; it is what a block length reaching beyond
        // the end is measured against.
        sv.demolen = FS_FOpenFile("demos/test.dmt", &sv.demofile);
        ASSERT_EQ(sv.demolen, static_cast<int>(c.file.size()));
        svh::TakeOutput();
        // Returns false when the server raised an error, with the error text left in the captured
        // output.
        const bool ok = svh::Catching(SV_SendClientMessages);
        if (c.error.empty()) {
            ASSERT_TRUE(ok);
            const std::vector<Packet> packets = Received(0);
            ASSERT_EQ(packets.size(), 1u);
            EXPECT_EQ(packets[0].payload, nops);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(svh::Output().find("ERROR: " + c.error + "\n"), std::string::npos) << svh::Output();
        }
    }
}

TEST_F(Snapshots, DemoEndsAtMinusOneOrTheEndOfTheFileAndMovesOn) {
    const Bytes nops = {svc_nop, svc_nop};
    // The first file is a bare length of -1, the end marker, and is 4 bytes long. The second holds
    // one real block and then simply stops at 6 bytes. Both must end playback in the same way, the
    // second after one packet.
    for (const Bytes &file : {Block(-1, {}), Block(2, nops)}) {
        InitServer();
        AddClient(0, {0, 0, 64}, IpAdr(3))->state = CLIENT_CONNECTED;
        testutil::WriteFile("basecrv/demos/end.dmt", std::string(file.begin(), file.end()));
        sv.state = SS_DEMO;
        sv.demolen = FS_FOpenFile("demos/end.dmt", &sv.demofile);
        const int spawncount = svs.spawncount;
        int played = 0;
        // Five rounds are more than either file needs, so a demo that never ended fails the check
        // on the handle instead of hanging the test.
        for (int i = 0; i < 5 && sv.demofile; i++) {
            ASSERT_TRUE(svh::Catching(SV_SendClientMessages));
            played += static_cast<int>(Received(0).size());
        }
        EXPECT_EQ(sv.demofile, 0);
        EXPECT_EQ(played, file.size() > 4 ? 1 : 0);
        EXPECT_EQ(svs.spawncount, spawncount + 1);   // on to the next server
    }
}

TEST_F(Snapshots, CinematicsStreamEmptyPacketsToEveryone) {
    LoadRoom();
    AddClient(0, {0, 0, 64}, IpAdr(1));
    // One spawned and one merely connected client: during a cinematic both get a packet.
    AddClient(1, {0, 0, 64}, IpAdr(2))->state = CLIENT_CONNECTED;
    sv.state = SS_CINEMATIC;
    SV_SendClientMessages();
    for (int slot : {0, 1}) {
        const std::vector<Packet> packets = Received(slot);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_TRUE(packets[0].payload.empty());
    }
}

// The flush and rewind are needed because a stream may not go from writing to reading without one
// of them. The result of fgetc stays an int until it is compared, so that a byte of 0xff is not
// taken for the end.
Bytes ReadAll(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    Bytes out;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        out.push_back(static_cast<byte>(c));
    return out;
}

// Splits a demo file into its blocks.
std::vector<Bytes> Blocks(const Bytes &file) {
    std::vector<Bytes> blocks;
    std::size_t at = 0;
    while (at + 4 <= file.size()) {
        const int len = file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24;
        at += 4;
        // Checked before the slice is made, since iterators beyond the end of the file would be
        // invalid.
        if (len < 0 || at + static_cast<std::size_t>(len) > file.size()) {
            ADD_FAILURE() << "bad block length " << len;
            break;
        }
        blocks.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + len));
        at += static_cast<std::size_t>(len);
    }
    // Also catches one to three stray bytes at the end, too few for another length.
    EXPECT_EQ(at, file.size());
    return blocks;
}

TEST_F(Snapshots, RecordedFrameBlockHoldsTheFrameItsEntitiesAndTheMulticasts) {
    LoadRoom();
    svs.demofile = std::tmpfile();
    ASSERT_NE(svs.demofile, nullptr);
    SharedEdict *five = Spawn(5, {10, 20, 30}, 3);
    SharedEdict *hidden = Spawn(6, {0, 0, 64});
    hidden->svflags = SVF_NOCLIENT;
    // Hidden by clearing inuse, where entity 6 is hidden by its flag; the expected block contains
    // neither.
    Spawn(7, {0, 0, 64})->inuse = 0;
    SharedEdict *sound = Spawn(8, {5, 5, 5}, 0);
    sound->s.sound = 9;
    sv.framenum = 42;
    MSG_WriteByte(&sv.multicast, svc_stringcmd);
    MSG_WriteString(&sv.multicast, "hi");
    SV_Multicast(nullptr, MULTICAST_ALL);
    // The opcode, two letters and the closing zero.
    ASSERT_EQ(svs.demo_multicast.cursize, 4);

    SV_RecordDemoFrame();
    const std::vector<Bytes> blocks = Blocks(ReadAll(svs.demofile));
    ASSERT_EQ(blocks.size(), 1u);

    // The expected block is built with the server's own message writers. Unlike a client's frame
    // it has no delta base, held-frame count, area bits or player state, and its entities are
    // written against an all-zero state, so a block can be read without any earlier one.
    byte want_buf[MAX_MSGLEN];
    SizeBuf want;
    SZ_Init(&want, want_buf, sizeof want_buf);
    MSG_WriteByte(&want, svc_frame);
    MSG_WriteLong(&want, 42);
    MSG_WriteByte(&want, svc_packetentities);
    const EntityState null_state{};
    MSG_WriteDeltaEntity(&null_state, &five->s, &want, false, true);
    MSG_WriteDeltaEntity(&null_state, &sound->s, &want, false, true);
    MSG_WriteShort(&want, 0);
    MSG_WriteByte(&want, svc_stringcmd);
    MSG_WriteString(&want, "hi");
    EXPECT_EQ(blocks[0], Bytes(want_buf, want_buf + want.cursize));
    // Emptied once written, or the next block would repeat the same multicasts.
    EXPECT_EQ(svs.demo_multicast.cursize, 0);
}

TEST_F(Snapshots, RecordedBlocksStayWithinWhatPlaybackStreams) {
    LoadRoom();
    svs.demofile = std::tmpfile();
    ASSERT_NE(svs.demofile, nullptr);
    // At about 30 bytes each, 300 entities come to some 9000 bytes, far more than one block may
    // hold.
    SpawnCrowd(10, 300);
    const Bytes many(1500, svc_nop);
    SZ_Write(&svs.demo_multicast, many.data(), static_cast<int>(many.size()));

    SV_RecordDemoFrame();
    const std::vector<Bytes> blocks = Blocks(ReadAll(svs.demofile));
    ASSERT_EQ(blocks.size(), 2u);
    // The frame, cut at an entity: it reads cleanly to its end marker.
    const Bytes &frame = blocks[0];
    EXPECT_LE(frame.size(), static_cast<std::size_t>(MAX_MSGLEN));
    Bytes copy = frame;
    SizeBuf msg;
    SZ_Init(&msg, copy.data(), static_cast<int>(copy.size()));
    msg.cursize = static_cast<int>(copy.size());
    ASSERT_EQ(MSG_ReadByte(&msg), svc_frame);
    MSG_ReadLong(&msg);
    ASSERT_EQ(MSG_ReadByte(&msg), svc_packetentities);
    int count = 0, last = 0;
    for (;;) {
        unsigned bits;
        const int n = CL_ParseEntityBits(&msg, &bits);
        if (n == 0)
            break;
        // Checks the order and also guarantees an end: numbers that must keep rising cannot go
        // round for ever.
        ASSERT_GT(n, last);
        EntityState s;
        const EntityState null_state{};
        CL_ParseDelta(&msg, &null_state, &s, n, bits);
        ExpectSameState(s, Ent(n)->s);
        last = n;
        count++;
    }
    EXPECT_EQ(msg.readcount, msg.cursize);
    // Together the two bounds show that the block was cut and that the cut came late enough to
    // leave a useful part of the crowd.
    EXPECT_GT(count, 10);
    EXPECT_LT(count, 300);
    // The multicasts that did not fit follow in a block of their own.
    EXPECT_EQ(blocks[1], many);
}

}  // namespace
