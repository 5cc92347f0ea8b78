// The server: its records, cvars and the functions its files share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "game/game_api.h"
#include "server/playerstate.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/protocol.h"

enum ServerStateKind : std::int32_t {
    SS_DEAD = 0,        // no map
    SS_LOADING = 1,     // spawning: config-string changes are stored, not sent
    SS_GAME = 2,
    SS_CINEMATIC = 3,
    SS_DEMO = 4,
};

// One map's worth of server state; cleared at every map start.
//
// Times are 64-bit inside (a server runs for months on one map) and travel
// as 32-bit values on the wire.
struct ServerLevel {
    ServerStateKind state;
    std::int32_t attractloop;
    std::int32_t loadgame;
    std::int64_t time;          // game time in ms: 1000 at map start, then framenum * 100
    std::int32_t framenum;
    char name[MAX_QPATH];
    char configstrings[MAX_CONFIGSTRINGS][MAX_CONFIGSTRING_CHARS];
    EntityState baselines[MAX_EDICTS];
    SizeBuf multicast;
    byte multicast_buf[MAX_MSGLEN];
    int demofile;               // file-system handle of a demo being played, 0 when none
    int demolen;                // bytes still unread in it
    // The module's entity array, as last announced.
    byte *edicts;
    int edict_size;
    int num_edicts;
    int max_edicts;
};

enum ClientConnState : std::int32_t {
    CLIENT_FREE = 0,
    CLIENT_ZOMBIE = 1,      // dropped; the slot absorbs late packets for a while
    CLIENT_CONNECTED = 2,   // accepted, signon in progress or between maps
    CLIENT_SPAWNED = 3,     // in the game; receives frames
};

constexpr int MAX_AREA_BYTES = 32;

struct ServerClientFrame {
    std::int32_t areabytes;
    byte areabits[MAX_AREA_BYTES];
    PlayerState ps;
    std::int32_t num_entities;
    std::int64_t first_entity;  // running index into the entity ring
    std::int64_t senttime;      // realtime when built
};

constexpr int LATENCY_COUNTS = 16;
constexpr int RATE_MESSAGES = 10;
constexpr int MAX_CLIENT_NAME = 32;

constexpr int SV_BACKLOG_BYTES = 32768;

struct ServerClient {
    ClientConnState state;
    char userinfo[MAX_INFO_STRING];
    std::int32_t lastframe;     // last acknowledged frame; -1 forces a full frame
    UserCmd lastcmd;
    std::int32_t commandMsec;   // movement time left until the next refill
    std::int32_t frame_latency[LATENCY_COUNTS];
    std::int32_t ping;
    std::int32_t message_size[RATE_MESSAGES];
    std::int32_t rate;
    std::int32_t suppressCount;
    SharedEdict *edict;
    char name[MAX_CLIENT_NAME];
    std::int32_t messagelevel;
    SizeBuf datagram;
    byte datagram_buf[MAX_MSGLEN];
    ServerClientFrame frames[UPDATE_BACKUP];
    byte *download;
    std::int32_t downloadsize;
    std::int32_t downloadcount;
    std::int64_t lastmessage;   // realtime of the last accepted packet
    std::int64_t lastconnect;   // realtime of the last accepted connect
    std::int32_t challenge;
    NetChan netchan;
    // Reliable commands waiting, whole and in order, for room in the
    // channel's message: a crowd joining at once queues more than one packet
    // carries. Each is a 2-byte length and its bytes.
    byte backlog[SV_BACKLOG_BYTES];
    std::int32_t backlog_used;
};

constexpr int MAX_CHALLENGES = 1024;
constexpr int MAX_MASTERS = 8;          // slot 0 stays empty

struct Challenge {
    NetAdr adr;
    std::int32_t challenge;
    std::int32_t time;          // Sys_Milliseconds when made
};

// From the first map of a game until shutdown.
struct ServerPersistent {
    std::int32_t initialized;
    std::int64_t realtime;      // sum of the frame times, clamped
    char mapcmd[MAX_TOKEN_CHARS];
    std::int32_t spawncount;
    ServerClient *clients;      // sv_maxclients of them
    std::int32_t num_client_entities;
    std::int64_t next_client_entities;  // running index, taken modulo the ring size
    EntityState *client_entities;
    std::int64_t last_heartbeat;
    Challenge challenges[MAX_CHALLENGES];
    std::FILE *demofile;        // "serverrecord" output, null when not recording
    SizeBuf demo_multicast;
    byte demo_multicast_buf[MAX_MSGLEN];
};

extern ServerLevel sv;
extern ServerPersistent svs;
extern NetAdr master_adr[MAX_MASTERS];
extern ServerClient *sv_client;     // whose message or command is being handled
extern SharedEdict *sv_player;      // its edict
extern GameExport *ge;              // null while no module is loaded

// Server cvars
extern Cvar *rcon_password;
extern Cvar *sv_skill;
extern Cvar *sv_deathmatch;
extern Cvar *sv_fraglimit;
extern Cvar *sv_capturelimit;
extern Cvar *sv_timelimit;
extern Cvar *sv_cheats;
extern Cvar *sv_protocol;
extern Cvar *sv_hostname;
extern Cvar *sv_timeout;
extern Cvar *sv_zombietime;
extern Cvar *sv_showclamp;
extern Cvar *sv_paused;
extern Cvar *sv_timedemo;
extern Cvar *sv_enforcetime;
extern Cvar *allow_download;
extern Cvar *allow_download_players;
extern Cvar *allow_download_models;
extern Cvar *allow_download_sounds;
extern Cvar *allow_download_maps;
extern Cvar *sv_maxclients;
extern Cvar *sv_noreload;
extern Cvar *sv_public;
extern Cvar *sv_reconnectlimit;

// Entity array access.
inline SharedEdict *EDICT_NUM(int n) {
    return reinterpret_cast<SharedEdict *>(sv.edicts + static_cast<std::ptrdiff_t>(sv.edict_size) * n);
}
// -1 for a pointer that is not an entity of the array.
inline int NUM_FOR_EDICT(const SharedEdict *e) {
    const auto at = reinterpret_cast<std::uintptr_t>(e), base = reinterpret_cast<std::uintptr_t>(sv.edicts);
    if (!e || !sv.edicts || sv.edict_size <= 0 || at < base)
        return -1;
    const std::uintptr_t offset = at - base, size = static_cast<std::uintptr_t>(sv.edict_size);
    if (offset % size != 0 || offset / size >= static_cast<std::uintptr_t>(sv.max_edicts))
        return -1;
    return static_cast<int>(offset / size);
}
inline int SV_MaxClients() { return static_cast<int>(sv_maxclients->value); }
inline bool SV_IsFakeClient(const ServerClient *cl) { return cl->edict && (cl->edict->svflags & SVF_FAKECLIENT); }

// ---- sv_main: start-up, frame, shutdown ---------------------------------------
struct MemPool;
extern MemPool *sv_mempool;     // "Server": the client array and the entity ring
// Zeroes the level and sets its multicast buffer up again.
void SV_ClearLevel();
void SV_FinalMessage(const char *message, bool reconnect);
void SV_CheckTimeouts();
void SV_ReadPackets();
void SV_CalcPings();
void SV_GiveMsec();
void SV_RunGameFrame();
void SV_ClearEntityEvents();

// ---- sv_connless: the connectionless protocol and master servers --------------
// rcon redirect buffer: a full one ("print\n", its text) is one out-of-band datagram.
constexpr int SV_OUTPUTBUF_LENGTH = MAX_OOB_DATA - 6 + 1;
constexpr int RD_CLIENT = 1;
constexpr int RD_PACKET = 2;
void SV_ConnectionlessPacket();
void SV_SendHeartbeat();
void SV_FlushRedirect(int kind, char *text);
void SV_SetMaster_f();
void SV_Heartbeat_f();
// A fresh challenge value, 1..0x7fffffff (0 marks an unused record), from
// getrandom(2), else the random device, else clocks and addresses mixed.
std::int32_t SV_NewChallenge();
// The random device SV_NewChallenge falls back to.
extern const char *sv_random_device;

// ---- world: links and entity queries ------------------------------------------
constexpr int AREA_DEPTH = 4;
constexpr int AREA_NODES = 32;              // 31 used: a full tree of depth 4
constexpr int MAX_TOTAL_ENT_LEAFS = 128;    // leafs collected per link

// One node of the fixed tree that files linked entities by their horizontal
// position; an entity sits at the deepest node that wholly holds it.
struct AreaNode {
    std::int32_t axis;          // 0 x, 1 y, -1 a leaf
    float dist;
    AreaNode *children[2];      // [0] above dist, [1] below
    AreaLink trigger_edicts;
    AreaLink solid_edicts;
};

extern AreaNode sv_areanodes[AREA_NODES];
extern int sv_numareanodes;

void SV_ClearWorld();
void SV_LinkEdict(SharedEdict *ent);
void SV_UnlinkEdict(SharedEdict *ent);
int SV_AreaEdictsQuery(const float *mins, const float *maxs, SharedEdict **list, int maxcount, int areatype);
int SV_PointContents(const float *p);
void SV_Trace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
              SharedEdict *passedict, int contentmask);
struct CModel;
CModel *SV_HullForEntity(const SharedEdict *ent);
void PF_SetAreaPortalState(SharedEdict *ent, int open);
// The packed box that clients rebuild for prediction.
int SV_PackSolid(const SharedEdict *ent);

// ---- sv_game: the game-module binding -----------------------------------------
void SV_InitGameProgs();
void SV_ShutdownGameProgs();
// Unloads a module library that an error shut down, once nothing of it is
// on the stack any more (called at the start of every server frame).
void SV_ReleaseGameLibrary();
void SV_LocateEntities(void *edicts, int edict_size, int num_edicts, int max_edicts);
// Fills the import table the server hands the module.
void SV_FillGameImport(GameImport *import);
// Text with colour codes removed and every byte masked to 7 bits, at most
// outsize - 1 characters; scans at most outsize - 1 characters of text.
void SV_StripColors(const char *text, char *out, int outsize);

// ---- sv_send: prints, multicast, sounds, per-frame sending ----------------------
// Reliable data for one client goes through these, one whole command (or a
// group that belongs together) at a time, so that what does not fit the
// channel's message now waits in the client's backlog and keeps its order.
void SV_ReliableWrite(ServerClient *cl, const byte *data, int length);
void SV_ReliableWriteBuf(ServerClient *cl, const SizeBuf *unit);
// One command byte and its text.
void SV_ReliableCommand(ServerClient *cl, int command, const char *text);
// Moves waiting commands into the channel's message while they fit.
void SV_ReliableFlush(ServerClient *cl);
void SV_ClientPrintf(ServerClient *cl, int level, const char *fmt, ...) ZV_PRINTF(3, 4);
void SV_BroadcastPrintf(int level, const char *fmt, ...) ZV_PRINTF(2, 3);
void SV_BroadcastCommand(const char *fmt, ...) ZV_PRINTF(1, 2);
void SV_Multicast(const float *origin, int to);
void SV_StartSound(const float *origin, SharedEdict *entity, int channel, int soundindex, float volume,
                   float attenuation);
void SV_SendClientMessages();

// ---- client_commands: connections and client messages -----------------------
void SVC_DirectConnect();
void SV_UserinfoChanged(ServerClient *cl);
void SV_DropClient(ServerClient *drop);
// Parses the packet in net_recv. Reliable data that the replies leave beyond
// what the channel can send in one packet marks the message overflowed, so
// the sending drops the client.
void SV_ReadClientMessage(ServerClient *cl);
// False when the channel's pending reliable message has overflowed or is
// too large to go out in one packet even compressed (which the channel
// would take as its fatal overflow).
bool SV_ReliableSendable(const NetChan *chan);
void SV_ExecuteUserCommand(const char *s);
void SV_ClientThink(ServerClient *cl, UserCmd *cmd);
void SV_Nextserver();

// ---- snapshots ------------------------------------------------------------------
// Fills the client's frame slot of the current frame and appends its
// entities, in ascending number order, to the entity ring.
void SV_BuildClientFrame(ServerClient *client);
// The frame as a delta against the acknowledged one (or full). Entities are
// written while msg->maxsize leaves room for them and the end of the list;
// the frame slot then records what the client holds after reading it.
void SV_WriteFrame(ServerClient *client, SizeBuf *msg);
void SV_WritePacketEntities(const ServerClientFrame *from, ServerClientFrame *to, SizeBuf *msg);
void SV_RecordDemoFrame();

// ---- sv_init: map start and config-string indexes ---------------------------
// Stores a config string (cut, quotes turned into apostrophes) and tells the
// clients unless the level is loading.
void SV_SetConfigString(int index, const char *text);
int SV_FindIndex(const char *name, int start, int max, bool create);
int SV_ModelIndex(const char *name);
int SV_SoundIndex(const char *name);
int SV_ImageIndex(const char *name);
void SV_InitGame();
// A level string that may start a map: no quotes, ';', blanks or control
// characters, '\\', ':', "..", or a leading '/'.
bool SV_ValidLevelString(const char *level);
void SV_Map(bool attractloop, const char *levelstring, bool loadgame, bool devmap);

// ---- sv_ccmds: operator commands --------------------------------------------
void SV_InitOperatorCommands();

// ---- sv_save: engine save games ------------------------------------------------
void SV_WipeSaveGame(const char *savename);
void SV_CopySaveGame(const char *src, const char *dst);
// The writers say whether the engine's file was written whole; the server
// file's reader whether it was read (and a game started).
bool SV_WriteLevelFile();
void SV_ReadLevelFile();
bool SV_WriteServerFile(bool autosave);
bool SV_ReadServerFile();
// The comment of a manual save: time, date and map, cut to size - 1 characters.
void SV_SaveComment(char *out, std::size_t size, const std::tm &when, const char *mapname);
// At map start: reloads the level from "current" when it was visited.
void SV_CheckForSavegame();
void SV_Savegame_f();
void SV_Loadgame_f();
