// Server start-up, the 10 Hz frame, packet intake, timeouts, pings and
// shutdown.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "server/server.h"
#include "zvcommon/cmd.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

// Drives the server from start-up to shutdown. SV_Frame adds the elapsed milliseconds to
// svs.realtime, handles timeouts and packets on each call, and runs one game frame once realtime
// has reached sv.time, which is the frame number times 100. The two clocks are clamped toward each
// other so that neither runs far ahead. The level lives in sv and is wiped by SV_ClearLevel, while
// clients and the real-time clock live in svs until SV_Shutdown zeroes it.
ServerLevel sv;
// Outlives single levels: a map change keeps the client slots here and rebases their connect
// times.
ServerPersistent svs;
NetAdr master_adr[MAX_MASTERS];
ServerClient *sv_client;
SharedEdict *sv_player;

Cvar *rcon_password;
Cvar *sv_skill;
Cvar *sv_deathmatch;
Cvar *sv_fraglimit;
Cvar *sv_capturelimit;
Cvar *sv_timelimit;
Cvar *sv_cheats;
Cvar *sv_protocol;
Cvar *sv_hostname;
Cvar *sv_timeout;
Cvar *sv_zombietime;
Cvar *sv_showclamp;
Cvar *sv_paused;
Cvar *sv_timedemo;
Cvar *sv_enforcetime;
Cvar *allow_download;
Cvar *allow_download_players;
Cvar *allow_download_models;
Cvar *allow_download_sounds;
Cvar *allow_download_maps;
Cvar *sv_maxclients;
Cvar *sv_noreload;
Cvar *sv_public;
Cvar *sv_reconnectlimit;

// Created once in SV_Init. SV_Shutdown empties it but keeps the pool itself, so the next
// SV_InitGame can allocate from it again.
MemPool *sv_mempool;

namespace {

// A time point `seconds` before now, in floating point as the settings are
// fractional, truncated toward zero and saturated.
std::int64_t SV_TimeBefore(double seconds) {
    // With realtime at 10000 and 2.5 seconds this gives 7500.
    const double t = static_cast<double>(svs.realtime) - 1000.0 * seconds;
    // Converting NaN or an out-of-range double to an integer is undefined, so these cases are
    // settled before the cast. NaN counts as zero seconds.
    if (std::isnan(t))
        return svs.realtime;
    if (t <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    // As a double the largest 64-bit value rounds up to 2^63, which no longer fits, hence >= and
    // not >.
    if (t >= static_cast<double>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(t);
}

}  // namespace

// Zeroing sv also wipes the multicast buffer's descriptor, so it has to be attached to its storage
// again. An open sv.demofile must be closed by the caller first, or its handle is lost.
void SV_ClearLevel() {
    std::memset(&sv, 0, sizeof sv);
    SZ_Init(&sv.multicast, sv.multicast_buf, sizeof sv.multicast_buf);
}

// Has to run before a game starts: the frame code reads these cached cvar pointers without testing
// them, and SV_InitGame allocates from the pool made here.
void SV_Init() {
    SV_InitOperatorCommands();

    char protocol[16];
    Com_sprintf(protocol, sizeof protocol, "%i", PROTOCOL_VERSION);

    rcon_password = Cvar_Get("rcon_password", "", 0);
    sv_skill = Cvar_Get("skill", "1", 0);
    sv_deathmatch = Cvar_Get("deathmatch", "1", CVAR_LATCH);
    Cvar_Get("dmflags", nullptr, CVAR_SERVERINFO);   // marks an existing one only
    sv_fraglimit = Cvar_Get("fraglimit", "0", CVAR_SERVERINFO);
    sv_capturelimit = Cvar_Get("capturelimit", "0", CVAR_SERVERINFO);
    sv_timelimit = Cvar_Get("timelimit", "0", CVAR_SERVERINFO);
    sv_cheats = Cvar_Get("sv_cheats", "0", CVAR_SERVERINFO | CVAR_LATCH);
    sv_protocol = Cvar_Get("protocol", protocol, CVAR_SERVERINFO | CVAR_NOSET);
    sv_hostname = Cvar_Get("sv_hostname", "noname", CVAR_ARCHIVE | CVAR_SERVERINFO);
    sv_timeout = Cvar_Get("sv_timeout", "125", 0);
    sv_zombietime = Cvar_Get("sv_zombietime", "2", 0);
    sv_showclamp = Cvar_Get("sv_showclamp", "0", 0);
    sv_paused = Cvar_Get("paused", "0", 0);
    sv_timedemo = Cvar_Get("timedemo", "0", 0);
    sv_enforcetime = Cvar_Get("sv_enforcetime", "0", 0);
    allow_download = Cvar_Get("allow_download", "1", CVAR_ARCHIVE);
    allow_download_players = Cvar_Get("allow_download_players", "0", CVAR_ARCHIVE);
    allow_download_models = Cvar_Get("allow_download_models", "1", CVAR_ARCHIVE);
    allow_download_sounds = Cvar_Get("allow_download_sounds", "1", CVAR_ARCHIVE);
    allow_download_maps = Cvar_Get("allow_download_maps", "1", CVAR_ARCHIVE);
    sv_mempool = Mem_AllocPool(nullptr, "Server", 0);
    sv_maxclients = Cvar_Get("sv_maxclients", "1", CVAR_SERVERINFO | CVAR_LATCH);
    sv_noreload = Cvar_Get("sv_noreload", "0", 0);
    sv_public = Cvar_Get("sv_public", "0", 0);
    sv_reconnectlimit = Cvar_Get("sv_reconnectlimit", "3", CVAR_ARCHIVE);

    Dev_InitMovementCvars();
    SV_ClearLevel();
}

// ---------------------------------------------------------------------------
// Frame

void SV_CheckTimeouts() {
    // With the default of 125 seconds and realtime at 200000, clients last heard from before 75000
    // are dropped.
    const std::int64_t droppoint = SV_TimeBefore(sv_timeout->value);
    const std::int64_t zombiepoint = SV_TimeBefore(sv_zombietime->value);

    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient *cl = &svs.clients[i];
        // A clamp may have pulled realtime below the stamp.
        if (cl->lastmessage > svs.realtime)
            cl->lastmessage = svs.realtime;

        // A zombie slot stays taken until its last message is older than sv_zombietime, then
        // becomes free for a new client.
        if (cl->state == CLIENT_ZOMBIE && cl->lastmessage < zombiepoint) {
            cl->state = CLIENT_FREE;
            continue;
        }
        if ((cl->state == CLIENT_CONNECTED || cl->state == CLIENT_SPAWNED) && cl->lastmessage < droppoint) {
            SV_BroadcastPrintf(PRINT_HIGH, "%s timed out\n", cl->name);
            SV_DropClient(cl);
            cl->state = CLIENT_FREE;   // no zombie time
        }
    }
}

// A packet starting with -1 is connectionless. Any other is matched to a client by base address
// and zvport, and one that matches nobody is dropped silently.
void SV_ReadPackets() {
    while (NET_GetPacket(NS_SERVER, &net_from, &net_message)) {
        MSG_BeginReading(&net_message);
        if (net_message.cursize >= 4 && MSG_ReadLong(&net_message) == -1) {
            SV_ConnectionlessPacket();
            continue;
        }

        // Far enough into the channel header to learn which client sent it.
        MSG_BeginReading(&net_message);
        MSG_ReadLong(&net_message);   // sequence
        MSG_ReadLong(&net_message);   // acknowledgement
        // The mask undoes sign extension: a zvport of 40000 is read as -25536 and comes back as
        // 40000.
        const int zvport = MSG_ReadShort(&net_message) & 0xffff;
        // The three reads take 4 + 4 + 2 bytes, so a packet under 10 bytes has run past its end
        // here.
        if (net_message.readcount > net_message.cursize)
            continue;

        for (int i = 0; i < SV_MaxClients(); i++) {
            ServerClient *cl = &svs.clients[i];
            if (cl->state == CLIENT_FREE || SV_IsFakeClient(cl))
                continue;
            // The port is left out of this test because address translation may change it; zvport
            // tells clients behind one address apart.
            if (!NET_CompareBaseAdr(&net_from, &cl->netchan.remote_address))
                continue;
            if (cl->netchan.zvport != zvport)
                continue;
            // Only a packet the channel takes may move the client to its port:
            // anyone on the client's host can send one with a guessed zvport.
            if (!Netchan_Process(&cl->netchan, &net_message, &net_recv))
                break;
            if (cl->netchan.remote_address.port != net_from.port) {
                Com_Printf("SV_ReadPackets: fixing up a translated port\n");
                cl->netchan.remote_address.port = net_from.port;
            }
            // A zombie's packets still pass through its channel but do not renew lastmessage, so
            // it expires on time.
            if (cl->state != CLIENT_ZOMBIE) {
                cl->lastmessage = svs.realtime;
                SV_ReadClientMessage(cl);
            }
            break;
        }
    }
}

// Averages the positive latencies alone: samples of 40, 0 and 60 give 50. With no positive sample
// the ping is 0, which also avoids dividing by zero.
void SV_CalcPings() {
    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CLIENT_SPAWNED)
            continue;
        std::int64_t total = 0;
        int count = 0;
        for (int latency : cl->frame_latency) {
            if (latency > 0) {
                total += latency;
                count++;
            }
        }
        cl->ping = count ? static_cast<int>(total / count) : 0;
        if (cl->edict && cl->edict->client)
            cl->edict->client->ping = cl->ping;
    }
}

void SV_GiveMsec() {
    // Passes on frames 0, 16, 32 and so on. The allowance is set, not added, so unused time does
    // not pile up.
    if (sv.framenum & 15)
        return;
    for (int i = 0; i < SV_MaxClients(); i++)
        if (svs.clients[i].state != CLIENT_FREE)
            svs.clients[i].commandMsec = 1800;   // 1.8 s of movement per 1.6 s of game time
}

void SV_RunGameFrame() {
    if (Cvar_VariableValue("host_speeds") != 0.0f)
        time_before_game = Sys_Milliseconds();

    sv.framenum++;
    // Derived from the frame number, so frame 42 is time 4200. Both advance while the game is
    // paused.
    sv.time = static_cast<std::int64_t>(sv.framenum) * 100;

    // Pausing only holds a single-player game.
    if (sv_paused->value == 0.0f || SV_MaxClients() > 1) {
        ge->RunFrame();
        // Real time still ahead after a frame means the server fell behind. With realtime at 4350
        // and sv.time at 4200 it is pulled back to 4200, so the lost time is dropped instead of
        // being made up in a burst of frames.
        if (sv.time < svs.realtime) {
            if (sv_showclamp->value != 0.0f)
                Com_Printf("sv highclamp\n");
            svs.realtime = sv.time;
        }
    }

    if (Cvar_VariableValue("host_speeds") != 0.0f)
        time_after_game = Sys_Milliseconds();
}

// Must follow both the client messages and the demo frame, which still need the events. Without it
// an event would be sent again with the next frame.
void SV_ClearEntityEvents() {
    for (int i = 0; i < sv.num_edicts; i++) {
        EntityState &s = EDICT_NUM(i)->s;
        s.events[0] = s.events[1] = 0;
        s.event_params[0] = s.event_params[1] = 0;
    }
}

void SV_Frame(int msec) {
    time_before_game = time_after_game = 0;
    // Comes before the initialized test, so it also happens while no game is running.
    SV_ReleaseGameLibrary();
    if (!svs.initialized)
        return;

    svs.realtime += msec;
    // Keep the process-wide generator moving once per frame.
    (void)std::rand();

    SV_CheckTimeouts();
    SV_ReadPackets();

    // Ahead of real time: wait for the next game frame, on the sockets.
    if (sv_timedemo->value == 0.0f && svs.realtime < sv.time) {
        // Limits the wait to one frame: with sv.time at 5000 and realtime at 4700, realtime moves
        // up to 4900 and the sleep is 100 ms.
        if (sv.time - svs.realtime > 100) {
            if (sv_showclamp->value != 0.0f)
                Com_Printf("sv lowclamp\n");
            svs.realtime = sv.time - 100;
        }
        NET_Sleep(static_cast<int>(sv.time - svs.realtime));
        return;
    }

    // Pings and movement allowances are refreshed first, so the game frame works with the new
    // values.
    SV_CalcPings();
    SV_GiveMsec();
    SV_RunGameFrame();
    SV_SendClientMessages();
    SV_RecordDemoFrame();
    SV_SendHeartbeat();
    SV_ClearEntityEvents();
}

// ---------------------------------------------------------------------------
// Shutdown

void SV_FinalMessage(const char *message, bool reconnect) {
    byte buf[MAX_MSGLEN];
    SizeBuf msg;
    SZ_Init(&msg, buf, sizeof buf);
    msg.allowoverflow = true;

    char text[MAX_STRING_CHARS];
    Zv_strncpyz(text, message, sizeof text);
    // A double quote in the text would close the quoted argument of the "pr" command early.
    for (char *c = text; *c; c++)
        if (*c == '"')
            *c = '\'';
    MSG_WriteByte(&msg, svc_servercmd);
    MSG_WriteString(&msg, Com_FormatTemp("pr %i \"%s\"", PRINT_HIGH, text));
    MSG_WriteByte(&msg, reconnect ? svc_reconnect : svc_disconnect);

    // Twice: nothing is sent again later, so a lost packet would strand a client.
    for (int pass = 0; pass < 2; pass++) {
        for (int i = 0; i < SV_MaxClients(); i++) {
            ServerClient *cl = &svs.clients[i];
            if (cl->state >= CLIENT_CONNECTED)
                Netchan_Transmit(&cl->netchan, msg.cursize, msg.data);
        }
    }
}

// The order matters: the final message needs the client slots, which disappear with the pool, and
// both demo files must be closed before their structures are zeroed.
void SV_Shutdown(const char *finalmsg, bool reconnect) {
    if (svs.clients)
        SV_FinalMessage(finalmsg, reconnect);

    SV_ShutdownGameProgs();
    // Applies pending latched values now; SV_InitGame relies on this when it restarts a running
    // server.
    Cvar_GetLatchedVars(CVAR_LATCH);

    if (sv.demofile)
        FS_FCloseFile(sv.demofile);
    SV_ClearLevel();
    Com_SetServerState(SS_DEAD);

    if (svs.demofile)
        std::fclose(svs.demofile);
    if (sv_mempool)
        Mem_EmptyPool(sv_mempool);
    std::memset(&svs, 0, sizeof svs);
    // These may point into the client and edict arrays of the game that has just ended.
    sv_client = nullptr;
    sv_player = nullptr;
}
