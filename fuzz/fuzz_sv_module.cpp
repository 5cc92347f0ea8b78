// The built-in game module and the shared set-up of the server fuzz targets.

#include "fuzz/fuzz_sv_module.h"

#include <cstring>

#include "fuzz/fuzz_support.h"
#include "tests/support/fakes.h"
#include "zvcommon/channel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

// A tiny game module that runs inside the fuzz process, and the set-up that brings the server back
// to a known state before each input. FuzzSv_Setup starts the server; its module load arrives at
// Sys_LoadLibrary here, which keeps the server's import table and hands back fuzz_export. From
// then on the server calls the G_ functions, which count in fuzzsv_calls and check the strings
// they are given. A target calls FuzzSv_Setup first, then FuzzSv_Client for the slots it wants,
// and FuzzSv_CheckClients after the input.
FuzzSvCalls fuzzsv_calls;

namespace {

SharedEdict fuzz_edicts[FUZZSV_EDICTS];
SharedClient fuzz_client_records[FUZZSV_CLIENTS];
GameImport fuzz_import;

int G_Version() { return GAME_API_VERSION; }
void G_Init(unsigned) {
    std::memset(fuzz_edicts, 0, sizeof fuzz_edicts);
    // Slot i belongs to entity i + 1 because entity 0 is the world; FuzzSv_Client pairs them the
    // same way through EDICT_NUM(slot + 1).
    for (int i = 0; i < FUZZSV_CLIENTS; i++)
        fuzz_edicts[i + 1].client = &fuzz_client_records[i];
    fuzz_import.LocateEntities(fuzz_edicts, sizeof(SharedEdict), FUZZSV_EDICTS, FUZZSV_EDICTS);
}
void G_Shutdown() {}
void G_Spawn(const char *, const char *, const char *) { fuzzsv_calls.spawn++; }
void G_WriteGame(const char *, int) {}
void G_ReadGame(const char *) { fuzzsv_calls.readgame++; }
void G_WriteLevel(const char *) {}
void G_ReadLevel(const char *) { fuzzsv_calls.readlevel++; }
int G_ClientConnect(SharedEdict *, char *userinfo) {
    fuzzsv_calls.connect++;
    FUZZ_CHECK(std::strlen(userinfo) < MAX_INFO_STRING);
    return 1;
}
void G_ClientBegin(SharedEdict *ent) {
    fuzzsv_calls.begin++;
    // FuzzSv_Client sets this same flag for a client made as CLIENT_SPAWNED, so that one looks as
    // if it had begun.
    ent->inuse = 1;
}
void G_ClientUserinfoChanged(SharedEdict *, char *userinfo) {
    fuzzsv_calls.userinfo++;
    FUZZ_CHECK(std::strlen(userinfo) < MAX_INFO_STRING);
    FUZZ_CHECK(!std::strchr(userinfo, '"'));
}
void G_ClientDisconnect(SharedEdict *ent) {
    fuzzsv_calls.disconnect++;
    ent->inuse = 0;
}
void G_ClientCommand(SharedEdict *ent) {
    fuzzsv_calls.command++;
    // What a module does with a command: answer the client.
    fuzz_import.ServerCmd(ent, "pr 2 \"Unknown command\n\"");
}
void G_ClientThink(SharedEdict *, UserCmd *) { fuzzsv_calls.think++; }
void G_RunFrame() { fuzzsv_calls.runframe++; }
void G_ServerCommand() {}

// The entries are matched by position. G_ReadGame, G_WriteLevel and G_ReadLevel share one
// signature, so swapping them would still compile.
GameExport fuzz_export = {G_Version,     G_Init,          G_Shutdown,        G_Spawn,
                          G_WriteGame,   G_ReadGame,      G_WriteLevel,      G_ReadLevel,
                          G_ClientConnect, G_ClientBegin, G_ClientUserinfoChanged, G_ClientDisconnect,
                          G_ClientCommand, G_ClientThink, G_RunFrame,        G_ServerCommand};

// Turns a drop error during the start into false, so that FuzzSv_Setup can report it with the
// console text.
bool StartGame() {
    try {
        SV_InitGame();
    } catch (const ComAbortFrame &) {
        return false;
    }
    return true;
}

// What a map start of "fuzzmap" leaves in the level: its name, some config
// strings and baselines.
void FillLevel() {
    // Set afresh for each input, since a target may have left the level in SS_CINEMATIC.
    sv.state = SS_GAME;
    sv.attractloop = 0;
    sv.loadgame = 0;
    Zv_strncpyz(sv.name, "fuzzmap", sizeof sv.name);
    std::memset(sv.configstrings, 0, sizeof sv.configstrings);
    Zv_strncpyz(sv.configstrings[CS_MODELS + 1], "maps/fuzzmap.bsp", MAX_CONFIGSTRING_CHARS);
    Zv_strncpyz(sv.configstrings[CS_MAPCHECKSUM], "12345", MAX_CONFIGSTRING_CHARS);
    for (int i = 0; i < 30; i++)
        Zv_strncpyz(sv.configstrings[CS_SOUNDS + 1 + i], Com_FormatTemp("sound/fuzz/effect%02i.wav", i),
                    MAX_CONFIGSTRING_CHARS);
    // Entities 5 to 11 get baselines, spaced 16 units apart along x: entity 5 stands at 80, entity
    // 11 at 176.
    for (int e = FUZZSV_CLIENTS + 1; e < FUZZSV_EDICTS; e++) {
        sv.baselines[e].number = e;
        sv.baselines[e].model_index = e;
        sv.baselines[e].origin[0] = static_cast<float>(e * 16);
    }
}

}  // namespace

// The in-process module stands where the loader would be.
void *Sys_LoadLibrary(int kind, void *import) {
    if (kind != MODULE_GAME || !import)
        return nullptr;
    // Copied before the table is returned, because G_Init already calls through it.
    fuzz_import = *static_cast<GameImport *>(import);
    return &fuzz_export;
}

void Sys_UnloadLibrary(int) {}

NetAdr FuzzSv_Address(int slot) {
    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 10;
    adr.ip[3] = static_cast<byte>(1 + slot);
    // 27917 is 0x6d0d; with its two bytes swapped for a little-endian host it is 0x0d6d.
    adr.port = static_cast<std::uint16_t>(0x0d6d);   // 27917 in network order
    return adr;
}

void FuzzSv_Setup() {
    static bool done;
    if (!done) {
        Fuzz_StartEngine();
        Cvar_FullSet("dedicated", "1", CVAR_NOSET);
        Cvar_FullSet("sv_maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
        Cvar_Set("developer", "1");   // the developer messages run too
        done = true;
    }
    // A save file may have changed the client count the module is made for.
    if (svs.initialized && SV_MaxClients() != FUZZSV_CLIENTS)
        SV_Shutdown("fuzz\n", false);
    if (!svs.initialized) {
        Cvar_FullSet("sv_maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
        if (!StartGame())
            Fuzz_Fail("the server does not start: %s", fake::ConsoleText().c_str());
    }
    FillLevel();
    svs.spawncount = 7;
    // The drops come before the counters and packet lists are cleared, so nothing a drop leaves
    // there is charged to the next input.
    for (int i = 0; i < FUZZSV_CLIENTS; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->download)
            SV_DropClient(cl);   // frees it
        cl->state = CLIENT_FREE;
    }
    std::memset(svs.challenges, 0, sizeof svs.challenges);
    std::memset(&fuzzsv_calls, 0, sizeof fuzzsv_calls);
    sv_client = nullptr;
    sv_player = nullptr;
    fake::SentPackets().clear();
    fake::QueuedPackets(NS_SERVER).clear();
    Fuzz_ClearRecords();
}

ServerClient *FuzzSv_Client(int slot, ClientConnState state) {
    ServerClient *cl = &svs.clients[slot];
    // Wipes the slot without freeing anything, so a download must be gone by now; FuzzSv_Setup
    // sees to that.
    std::memset(cl, 0, sizeof *cl);
    cl->state = state;
    cl->edict = EDICT_NUM(slot + 1);
    cl->edict->inuse = state == CLIENT_SPAWNED;
    Zv_strncpyz(cl->name, "fuzzer", sizeof cl->name);
    Zv_strncpyz(cl->userinfo, "\\name\\fuzzer\\rate\\5000", sizeof cl->userinfo);
    cl->lastframe = -1;
    cl->rate = 5000;
    cl->commandMsec = 1800;
    Netchan_Setup(NS_SERVER, &cl->netchan, FuzzSv_Address(slot), slot + 1);
    SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
    cl->datagram.allowoverflow = true;
    // Left at zero, the client would seem silent since the server's clock began.
    cl->lastmessage = svs.realtime;
    return cl;
}

void FuzzSv_CheckClients() {
    for (int i = 0; i < FUZZSV_CLIENTS; i++) {
        const ServerClient *cl = &svs.clients[i];
        if (cl->state == CLIENT_FREE)
            continue;
        const SizeBuf &m = cl->netchan.message;
        FUZZ_CHECK(m.cursize >= 0 && m.cursize <= m.maxsize);
        FUZZ_CHECK(m.overflowed || SV_ReliableSendable(&cl->netchan));
        // strnlen stops at the field's end, so a missing terminator fails here before strchr below
        // could run past it.
        FUZZ_CHECK(strnlen(cl->userinfo, sizeof cl->userinfo) < sizeof cl->userinfo);
        FUZZ_CHECK(strnlen(cl->name, sizeof cl->name) < sizeof cl->name);
        FUZZ_CHECK(!std::strchr(cl->userinfo, '"'));
        if (cl->download) {
            // Both ends are allowed: for a file of 1500 bytes, 0 is a download just begun and 1500
            // one fully read.
            FUZZ_CHECK(cl->downloadcount >= 0 && cl->downloadcount <= cl->downloadsize);
        }
    }
}
