// Server demo playback over arbitrary files: the input is the whole ".dmt"
// file, played to two clients (one in the game, one connecting) one block per
// server frame until it ends or is refused. Whatever the file holds, a
// refusal is a drop error, every packet fits one datagram, a block streamed
// is never longer than a packet's payload, the file's bytes are never read
// beyond its end, and the demo always ends within as many frames as the file
// has length words.
//
// Input: the demo file's bytes.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/server.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/channel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

namespace {

constexpr int kClients = 2;
constexpr const char *kDemo = "demos/fuzz.dmt";

SharedEdict fuzz_edicts[kClients + 1];
SharedClient fuzz_client_records[kClients];

// The records a demo map start leaves: client slots, the entity ring, a
// small entity array, and the state SS_DEMO.
void StartDemoLevel() {
    Mem_EmptyPool(sv_mempool);
    SV_ClearLevel();
    sv.state = SS_DEMO;
    Zv_strncpyz(sv.name, "fuzz.dmt", sizeof sv.name);
    svs.initialized = 1;
    svs.clients =
        static_cast<ServerClient *>(Mem_Alloc(sv_mempool, static_cast<int>(sizeof(ServerClient)) * kClients));
    std::memset(svs.clients, 0, sizeof(ServerClient) * kClients);
    svs.num_client_entities = kClients * UPDATE_BACKUP * 64;
    svs.client_entities = static_cast<EntityState *>(
        Mem_Alloc(sv_mempool, static_cast<int>(sizeof(EntityState)) * svs.num_client_entities));
    std::memset(fuzz_edicts, 0, sizeof fuzz_edicts);
    SV_LocateEntities(fuzz_edicts, sizeof(SharedEdict), kClients + 1, kClients + 1);
    for (int i = 0; i < kClients; i++) {
        ServerClient *cl = &svs.clients[i];
        cl->state = i == 0 ? CLIENT_SPAWNED : CLIENT_CONNECTED;
        cl->edict = EDICT_NUM(i + 1);
        cl->edict->client = &fuzz_client_records[i];
        cl->lastframe = -1;
        cl->rate = 5000;
        NetAdr adr{};
        adr.kind = ADR_IP;
        adr.ip[0] = 10;
        adr.ip[3] = static_cast<byte>(i + 1);
        Netchan_Setup(NS_SERVER, &cl->netchan, adr, i + 1);
        SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
        cl->datagram.allowoverflow = true;
    }
}

void Setup() {
    static bool done;
    if (!done) {
        Fuzz_StartEngine();
        Cvar_FullSet("sv_maxclients", "2", CVAR_SERVERINFO | CVAR_LATCH);
        done = true;
    }
    StartDemoLevel();
    fake::SentPackets().clear();
}

}  // namespace

// No module is needed for a demo.
void *Sys_LoadLibrary(int, void *) { return nullptr; }
void Sys_UnloadLibrary(int) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Setup();
    testutil::WriteFile("basecrv/" + std::string(kDemo), std::string(reinterpret_cast<const char *>(data), size));
    sv.demolen = FS_FOpenFile(kDemo, &sv.demofile);
    FUZZ_CHECK(sv.demolen == static_cast<int>(size));

    // Each frame takes a length word or ends the demo.
    const std::size_t most_frames = size / 4 + 2;
    bool refused = false;
    std::size_t frames = 0;
    for (; frames < most_frames && sv.demofile; frames++) {
        const int before = sv.demolen;
        try {
            SV_SendClientMessages();
        } catch (const ComAbortFrame &e) {
            FUZZ_CHECK(e.level == ERR_DROP);
            refused = true;
            break;
        }
        FUZZ_CHECK(sv.demolen >= 0 && sv.demolen <= before);
    }
    FUZZ_CHECK(refused || !sv.demofile);

    for (const auto &p : fake::SentPackets())
        FUZZ_CHECK(p.data.size() <= static_cast<std::size_t>(MAX_PACKETLEN));

    // The demo's end queued the next server; nothing of it is wanted here.
    Cbuf_Execute();
    if (sv.demofile) {
        FS_FCloseFile(sv.demofile);
        sv.demofile = 0;
    }
    Fuzz_ClearRecords();
    return 0;
}
