// Client state, frame and connection: start-up and shutdown, the capped
// client frame, packet intake and the time-out, the challenge and connect
// exchange, reconnects and level changes, the precache and download walk,
// disconnecting and forwarding commands to the server.

#include <cstring>

#include "client/cin.h"
#include "client/cl_cin.h"
#include "client/cl_game.h"
#include "client/cl_ui.h"
#include "client/client.h"
#include "client/console.h"
#include "client/screen.h"
#include "client/snd.h"
#include "ref_gl/ref_gl.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

// Runs the client from start-up to shutdown. CL_Frame gathers time until a frame is due, then
// reads packets, handles input and sends the command, and draws. Connecting goes through
// cls.state: CL_CheckForResend asks for a challenge, CL_SendConnectPacket answers with the
// userinfo, and CL_RequestNextDownload walks the config strings before sending "begin". What
// belongs to the connection lives in cls and outlasts a level, while cl and the entity arrays are
// wiped by CL_ClearState. CL_Disconnect must therefore finish everything that needs the old state
// before it clears it.
ClientStatic cls;
ClientLevelState cl;
EntityState cl_baselines[MAX_EDICTS];
EntityState cl_parse_entities[CL_PARSE_ENTITIES];

namespace {

// Where the precache walk stands in the config strings.
constexpr int PRECACHE_MAP = CS_MODELS;                        // 32
constexpr int PRECACHE_PLAYERS_END = CS_PLAYERSKINS + MAX_CLIENTS * 5;   // 2336: the map check
constexpr int PRECACHE_DONE = PRECACHE_PLAYERS_END + 1000;     // 3336

// A connect_time so far back that the wait in CL_CheckForResend counts as over: at a realtime of
// 5000 the elapsed time comes out as 104999 ms.
constexpr float CL_CONNECT_NOW = -99999.0f;
constexpr double CL_MIN_LOADING_FRAME = 0.1;   // seconds: at most ten frames a second while loading
constexpr float CL_MAX_FRAMETIME = 0.2f;
constexpr int CL_STALL_MSEC = 5000;            // an engine frame this long is a stall, not silence
constexpr int CL_MAX_PROFILE_NAME = 15;

Cvar *cl_dedicated;
Cvar *cl_host_speeds;
Cvar *cl_log_stats;

double frame_accumulator;   // seconds carried from frame to frame
// The index of the next config string to look at. It is kept between calls, so the walk can stop
// for a download and go on from the same place.
int precache_check;
int precache_spawncount;
int avidemo_frame;
int stats_log_time;         // of the last logged frame, 0: none yet
bool shutdown_done;

// Kept at these values while connected to a multiplayer server.
struct CheatVar {
    const char *name;
    const char *value;
    Cvar *var;
};
CheatVar cheatvars[] = {
    {"timescale", "1", nullptr},
    {"timedemo", "0", nullptr},
    {"paused", "0", nullptr},
    {"fixedtime", "0", nullptr},
};
int cheatvars_bound;

// The variable is looked up on demand, so this also works before CL_Init has set the pointer;
// until the variable exists the answer is false.
bool CL_Dedicated() {
    if (!cl_dedicated)
        cl_dedicated = Cvar_FindVar("dedicated");
    return cl_dedicated && cl_dedicated->value != 0.0f;
}

void CL_ClearConfigStrings() { std::memset(cl.configstrings, 0, sizeof cl.configstrings); }

// The server's download permissions, with their defaults when no server
// half registered them.
bool CL_AllowDownload(const char *name, const char *def) {
    const Cvar *var = Cvar_FindVar(name);
    return (var ? var->value : Cvar_StringToValue(def)) != 0.0f;
}

// Key events and queued commands run first, so the button states are current when CL_SendCmd
// builds the move. Cheat variables are put back after the console commands that may have changed
// them and before that move is made.
void CL_SendCommand() {
    Sys_SendKeyEvents();
    IN_Commands();
    Cbuf_Execute();
    CL_FixCheatVars();
    CL_SendCmd();
    CL_CheckForResend();
}

void CL_TakeAvidemoShot() {
    if (!cl_avidemo || cl_avidemo->value == 0.0f)
        return;
    // Setting the variable again restarts the numbering at 000.
    if (cl_avidemo->modified) {
        cl_avidemo->modified = false;
        avidemo_frame = 0;
    }
    char name[MAX_QPATH];
    // Three digits taken one by one: frame 123 gives avidemo123, and frame 1000 wraps round to
    // avidemo000.
    Com_sprintf(name, sizeof name, "avidemo%c%c%c", '0' + avidemo_frame / 100 % 10, '0' + avidemo_frame % 100 / 10,
                '0' + avidemo_frame % 10);
    R_ScreenShot(name, 1);
    avidemo_frame++;
}

void CL_LogStats() {
    if (!cl_log_stats || cl_log_stats->value == 0.0f || cls.state != CA_ACTIVE)
        return;
    const int now = Sys_Milliseconds();
    // The first active frame has no predecessor to measure from, so it logs 0 and only sets the
    // start time.
    if (!stats_log_time) {
        stats_log_time = now;
        if (log_stats_file)
            std::fprintf(log_stats_file, "0\n");
        return;
    }
    if (log_stats_file)
        std::fprintf(log_stats_file, "%d\n", Com_MsecDelta(now, stats_log_time));
    stats_log_time = now;
}

// The map of config string 33 into the collision model, for drawing and
// prediction; its checksum.
unsigned CL_LoadMap() {
    const char *name = cl.configstrings[CS_MODELS + 1];
    // The name comes from the server, so it is checked before it is used as a path.
    if (!CL_SafeDownloadName(name))
        Com_Error(ERR_DROP, "CL: refusing to load map \"%s\"", name);
    unsigned checksum = 0;
    CMod_LoadBrushModel(name, true, &checksum);
    return checksum;
}

// One of the first four config-string ranges: each non-empty name in turn
// is looked for and fetched when missing, up to the first empty one.
// False when a download was started.
bool CL_PrecacheRange(int end, bool allowed, bool skip_first, const char *skipped) {
    if (allowed) {
        // Steps over the first entry of the range; the caller asks for this only when the walk
        // enters the range, not when it resumes inside it.
        if (skip_first)
            precache_check++;
        while (precache_check < end && cl.configstrings[precache_check][0]) {
            // The index moves on before the file is checked, so the call after a download resumes
            // at the next name and does not ask for this one again.
            const char *name = cl.configstrings[precache_check++];
            // strchr would also match the terminator of the skip list, but the loop condition has
            // already ruled out an empty name.
            if (std::strchr(skipped, name[0]))
                continue;
            if (!CL_CheckOrDownloadFile(name))
                return false;
        }
    }
    precache_check = end;
    return true;
}

// The profile name saved for the next start: one plain word.
bool CL_SaveableProfileName(const char *name) {
    const std::size_t len = std::strlen(name);
    // The name is placed in a console command and between quotes in profile.cfg, so spaces, quotes
    // and semicolons must not get through; the length limit also keeps the command within its
    // 64-byte line.
    if (len == 0 || len > CL_MAX_PROFILE_NAME || std::strstr(name, ".."))
        return false;
    for (const char *c = name; *c; c++) {
        const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                        *c == '_' || *c == '.' || *c == '-';
        if (!ok)
            return false;
    }
    return true;
}

void CL_SaveProfile() {
    const Cvar *profile = Cvar_Get("profile", "default", 0);
    if (!CL_SaveableProfileName(profile->string)) {
        Com_Printf("Profile name \"%s\" not saved\n", profile->string);
        return;
    }
    char line[64];
    if (Zv_stricmp(profile->string, "default") != 0) {
        Com_sprintf(line, sizeof line, "cfg_save %s\n", profile->string);
        Cbuf_AddText(line);
        // Run at once, because during shutdown the command buffer may not be executed again.
        Cbuf_Execute();
    }
    char path[MAX_OSPATH];
    // snprintf returns the length it needed, so a result of at least the buffer size means a
    // truncated path, and nothing is written to a wrong place.
    const int n = std::snprintf(path, sizeof path, "%s/profile.cfg", FS_Gamedir());
    if (n < 0 || n >= static_cast<int>(sizeof path))
        return;
    std::FILE *f = std::fopen(path, "w");
    if (!f)
        return;
    std::fprintf(f, "// generated by Corvan, do not modify\n\nset profile \"%s\"\n", profile->string);
    std::fclose(f);
}

}  // namespace

// ---------------------------------------------------------------------------
// State

void CL_SetClientState(int state) {
    // Both copies of the state are set before the side effects, so the code called below already
    // sees the new one.
    cls.state = static_cast<ClientState>(state);
    Com_SetClientState(state);
    switch (state) {
    case CA_DISCONNECTED:
        CL_SetKeyDest(KEY_MENU);
        CL_RestartMedia();
        break;
    case CA_CONNECTING:
    case CA_ACTIVE:
        CL_SetKeyDest(KEY_GAME);
        con_height = 0.0f;
        Con_ClearNotify();
        break;
    case CA_CONNECTED:
        Cvar_FixCheatVars();
        break;
    default:
        break;
    }
}

void CL_SetKeyDest(int key_dest) {
    if (key_dest < KEY_GAME || key_dest > KEY_MENU)
        Com_Error(ERR_DROP, "CL_SetKeyDest: invalid key_dest");
    cls.key_dest = static_cast<KeyDest>(key_dest);
}

// Empties everything tied to one level or connection. Sounds, cinematic and game module are shut
// down first, while the records they may refer to are still filled; the reliable message is
// emptied so nothing queued for the old connection goes out on the next.
void CL_ClearState() {
    S_StopAllSounds();
    // The cinematic's file and buffers belong to the record cleared below.
    if (cl.cinematic.start_time > 0)
        CL_StopCinematic();
    CL_GameModule_Shutdown();
    std::memset(&cl, 0, sizeof cl);
    std::memset(cl_baselines, 0, sizeof cl_baselines);
    std::memset(cl_parse_entities, 0, sizeof cl_parse_entities);
    SZ_Clear(&cls.netchan.message);
}

void CL_ResetServerCount() { cl.servercount = -1; }

void CL_GetClipboardData(char *buffer, int size) {
    if (!buffer || size <= 0)
        return;
    // Set first, so the caller gets an empty string when the clipboard has no text.
    buffer[0] = 0;
    char *text = Sys_GetClipboardData();
    if (!text)
        return;
    if (text[0])
        Zv_strncpyz(buffer, text, static_cast<std::size_t>(size));
    // The text is owned by this function once returned, whether or not it was copied.
    Zv_free(text);
}

bool CL_ServerAddress(const char *text, NetAdr *out) {
    if (!NET_StringToAdr(text, out))
        return false;
    // Port 0 stands for no port given. The default is byte-swapped because the address holds its
    // port in network order.
    if (out->port == 0)
        out->port = static_cast<std::uint16_t>(ShortSwap(PORT_SERVER));
    return true;
}

void CL_Transmit(int length, const byte *data) { Netchan_Transmit(&cls.netchan, length, data); }

bool CL_AddReliable(int opcode, const char *text) {
    SizeBuf *m = &cls.netchan.message;
    // One byte for the opcode and one for the string's terminator: "new" takes 5. The whole length
    // is tested before anything is written, so a refused command leaves no partial data behind.
    const int length = 1 + static_cast<int>(std::strlen(text)) + 1;
    // The channel sends a reliable message of this size whatever it holds;
    // beyond it one packet might not carry it at all.
    if (!m->data || m->cursize + length > NETCHAN_SURE_PAYLOAD) {
        Com_Printf("Reliable message full, \"%.40s\" not sent\n", text);
        return false;
    }
    MSG_WriteByte(m, opcode);
    MSG_WriteString(m, text);
    return true;
}

bool CL_AddReliableCommand(const char *text) { return CL_AddReliable(clc_stringcmd, text); }

// ---------------------------------------------------------------------------
// Start-up, frame, shutdown

void CL_Init() {
    cl_dedicated = Cvar_Get("dedicated", "0", CVAR_NOSET);
    // On a dedicated server nothing below is started, and CL_Frame returns early for the same
    // reason.
    if (cl_dedicated->value != 0.0f)
        return;
    cl_host_speeds = Cvar_Get("host_speeds", "0", 0);
    cl_log_stats = Cvar_Get("log_stats", "0", 0);

    Con_Init();
    VID_Init();
    S_Init();
    SZ_Init(&net_message, net_message_buffer, sizeof net_message_buffer);
    SZ_Init(&net_recv, net_recv_buffer, sizeof net_recv_buffer);
    CL_UIModule_Init();
    RoQ_InitSquareTable();
    SCR_Init();
    cls.disable_screen = 1.0f;
    CL_InitLocal();
    IN_Init();
    // Comes last, so the commands and variables registered above exist when the user's script
    // runs.
    FS_ExecAutoexec();
    Cbuf_Execute();
}

void CL_Frame(int msec) {
    if (CL_Dedicated())
        return;

    // Time is added on every call, including those that return without running a frame, so none is
    // lost to the cap.
    frame_accumulator += msec * 0.001;
    double minframe = 0.0;
    // Timing a demo takes precedence over both limits, the loading one included.
    if (cl_timedemo->value != 0.0f)
        minframe = 0.0;
    else if (cls.state == CA_CONNECTED)
        minframe = CL_MIN_LOADING_FRAME;
    else if (cl_maxfps->value != 0.0f)
        minframe = 1.0 / cl_maxfps->value;
    if (frame_accumulator < minframe)
        return;

    IN_Frame();

    // One millisecond is held back for the next frame unless that would go below the minimum. At
    // cl_maxfps 100 and calls of 4 ms, the third call reaches 12 ms: the frame takes 11 and 1 is
    // carried over.
    double t = frame_accumulator - 0.001;
    if (t < minframe)
        t = minframe;
    frame_accumulator -= t;
    cls.view_frametime = static_cast<float>(t);
    cls.frametime = static_cast<float>(t);
    cls.realtime = sys_current_time;
    // Only frametime is capped; view_frametime keeps the full length. The cap bounds how far one
    // slow frame can turn the view and how much time its command claims.
    if (cls.frametime > CL_MAX_FRAMETIME)
        cls.frametime = CL_MAX_FRAMETIME;

    // Must precede CL_ReadPackets, whose time-out test would otherwise take the engine's own pause
    // for silence from the server.
    if (msec > CL_STALL_MSEC)
        cls.netchan.last_received = Sys_Milliseconds();

    // Packets are read before the command is sent, so the command refers to the newest server
    // frame received.
    CL_ReadPackets();
    CL_SendCommand();
    VID_CheckChanges();

    if (cl_host_speeds->value != 0.0f)
        time_before_ref = Sys_Milliseconds();
    SCR_UpdateScreen();
    if (cl_host_speeds->value != 0.0f)
        time_after_ref = Sys_Milliseconds();

    if (cls.state != CA_ACTIVE || cl.cinematic.start_time > 0)
        S_Update(vec3_origin, vec3_origin, vec3_origin, vec3_origin);

    CL_TakeAvidemoShot();
    CL_RunCinematic();
    SCR_UpdateConsoleFade();
    cls.framecount++;
    CL_LogStats();
}

void CL_Shutdown() {
    if (shutdown_done)
        return;
    // Set before the work begins, so an error during shutdown that leads back here does not repeat
    // it.
    shutdown_done = true;
    // The profile is written while the console and variables are still in use, and skipped if the
    // client never got going.
    if (cls.state != CA_UNINITIALIZED)
        CL_SaveProfile();
    CL_UIModule_Shutdown();
    CL_GameModule_Shutdown();
    S_Shutdown();
    IN_Shutdown();
    VID_Shutdown();
}

void CL_Drop() {
    if (cls.state == CA_UNINITIALIZED || cls.state == CA_DISCONNECTED)
        return;
    CL_Disconnect();
    SCR_LoadingPlaqueOff();
}

[[noreturn]] void CL_Quit() {
    // Disconnecting first lets the server hear the goodbye and closes an open demo or download
    // before the program ends.
    CL_Disconnect();
    Com_Quit();
}

void CL_Quit_f() { CL_Quit(); }

// ---------------------------------------------------------------------------
// Packets

void CL_ReadPackets() {
    while (NET_GetPacket(NS_CLIENT, &net_from, &net_message)) {
        // Four 0xff bytes in place of a sequence number mark a connectionless packet. These are
        // accepted in every state, since the challenge exchange happens before a channel exists.
        // The size is tested first so the bytes read are really there.
        if (net_message.cursize >= 4 && net_message.data[0] == 0xff && net_message.data[1] == 0xff &&
            net_message.data[2] == 0xff && net_message.data[3] == 0xff) {
            CL_ConnectionlessPacket();
            continue;
        }
        if (cls.state == CA_DISCONNECTED || cls.state == CA_CONNECTING)
            continue;
        if (net_message.cursize < 8) {
            Com_Printf("%s: Runt packet\n", NET_AdrToString(&net_from));
            continue;
        }
        // The sender is checked before Netchan_Process, so a packet from another address cannot
        // alter the channel's sequence numbers.
        if (!NET_CompareAdr(&net_from, &cls.netchan.remote_address)) {
            Com_DPrintf("%s:sequenced packet without connection\n", NET_AdrToString(&net_from));
            continue;
        }
        if (!Netchan_Process(&cls.netchan, &net_message, &net_recv))
            continue;
        CL_ParseServerMessage();
    }

    if (cls.state >= CA_CONNECTED &&
        Com_MsecDelta(cls.realtime, cls.netchan.last_received) > cl_timeout->value * 1000.0f) {
        // Silence alone does not end the connection: more than CL_TIMEOUT_FRAMES late frames in a
        // row are needed, as a frame that is in time sets the count back to 0.
        if (++cl.timeout_count > CL_TIMEOUT_FRAMES) {
            Com_Printf("\nServer connection timed out.\n");
            CL_Disconnect();
        }
        return;
    }
    cl.timeout_count = 0;
}

// ---------------------------------------------------------------------------
// Connecting

void CL_Connect_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("usage: connect <server>\n");
        return;
    }
    char server[MAX_OSPATH];
    // Copied before the old session is torn down, so the address does not depend on the command
    // arguments surviving that.
    Zv_strncpyz(server, Cmd_Argv(1), sizeof server);

    if (Com_ServerState())
        SV_Shutdown("Server quit\n", false);
    else
        CL_Disconnect();

    NET_Config(true);
    // Returns at once if the branch above already disconnected; it matters after SV_Shutdown, when
    // the client may still hold its connection to the local server.
    CL_Disconnect();
    CL_SetClientState(CA_CONNECTING);
    CL_ClearConfigStrings();
    CL_GameModule_Shutdown();
    Zv_strncpyz(cls.servername, server, sizeof cls.servername);
    // Sends nothing itself; CL_CheckForResend finds the wait over and asks for the challenge.
    cls.connect_time = CL_CONNECT_NOW;
    cls.connect_count = 0;
}

void CL_CheckForResend() {
    // A server of this engine: connect at once, no challenge to ask for.
    if (cls.state == CA_DISCONNECTED && Com_ServerState()) {
        CL_SetClientState(CA_CONNECTING);
        Zv_strncpyz(cls.servername, "localhost", sizeof cls.servername);
        CL_SendConnectPacket();
        return;
    }
    if (cls.state != CA_CONNECTING)
        return;
    // Counted from the last attempt, so a lost request is repeated at intervals until the state
    // changes.
    if (static_cast<double>(cls.realtime) - cls.connect_time < CL_CONNECT_RESEND_MSEC)
        return;
    NetAdr adr;
    if (!CL_ServerAddress(cls.servername, &adr)) {
        Com_Printf("Bad server address\n");
        CL_SetClientState(CA_DISCONNECTED);
        return;
    }
    cls.connect_count++;
    cls.connect_time = static_cast<float>(cls.realtime);
    Com_Printf("Connecting to %s...\n", cls.servername);
    Netchan_OutOfBandPrint(NS_CLIENT, adr, "getchallenge\n");
}

void CL_SendConnectPacket() {
    NetAdr adr;
    if (!CL_ServerAddress(cls.servername, &adr)) {
        Com_Printf("Bad server address\n");
        cls.connect_time = 0.0f;
        cls.connect_count = 0;
        return;
    }
    cls.zvport = static_cast<int>(Cvar_VariableValue("zvport"));
    // The current userinfo travels in this packet; clearing the flag keeps CL_SendCmd from sending
    // the same text again later.
    userinfo_modified = false;
    Netchan_OutOfBandPrint(NS_CLIENT, adr, "connect %i %i %i \"%s\"\n", PROTOCOL_VERSION, cls.zvport, cls.challenge,
                           Cvar_Userinfo());
}

// ---------------------------------------------------------------------------
// Reconnecting, level changes

void CL_Reconnect_f() {
    // A running download finishes first; restarting now would throw away the config strings its
    // walk depends on.
    if (cls.download || cls.download_requested)
        return;
    cls.connect_count = 0;
    // The channel is still good, so only the level data is dropped and "new" asks the server to
    // start its sign-on over.
    if (cls.state == CA_CONNECTED) {
        Com_Printf("reconnecting...\n");
        CL_SetClientState(CA_CONNECTED);
        CL_ClearConfigStrings();
        CL_GameModule_Shutdown();
        SCR_UpdateScreen();
        CL_AddReliableCommand("new");
        return;
    }
    if (cls.servername[0]) {
        if (cls.state == CA_ACTIVE) {
            CL_Disconnect();
            // Set after CL_Disconnect, which resets connect_time to 0. Half the interval counts as
            // elapsed, so the first request waits for the other half and gives the server time to
            // drop the old connection.
            cls.connect_time = static_cast<float>(cls.realtime - CL_CONNECT_RESEND_MSEC / 2);
        } else {
            cls.connect_time = CL_CONNECT_NOW;
        }
        Com_Printf("reconnecting...\n");
    }
    CL_SetClientState(CA_CONNECTING);
}

void CL_Changing_f() {
    if (cls.download || cls.download_requested)
        return;
    SCR_BeginLoading();
    // The channel stays open, but in this state CL_SendCmd stops sending moves and CL_Frame slows
    // to the loading rate.
    CL_SetClientState(CA_CONNECTED);
    CL_ClearConfigStrings();
    CL_GameModule_Shutdown();
    Com_Printf("\nChanging map...\n");
    SCR_UpdateScreen();
}

// ---------------------------------------------------------------------------
// Precache and downloads

void CL_Precache_f() {
    // The form in a recorded demo: load the level, answer nothing.
    if (Cmd_Argc() < 2) {
        CL_LoadMap();
        CL_RestartMedia();
        return;
    }
    precache_check = PRECACHE_MAP;
    // Kept because the walk may take several calls; it goes back with "begin" to tell the server
    // which level the client has loaded.
    precache_spawncount = Zv_ParseInt(Cmd_Argv(1));
    CL_RequestNextDownload();
}

void CL_RequestNextDownload() {
    // Once the walk is done further calls do nothing, so "begin" is sent once for each precache
    // command.
    if (cls.state != CA_CONNECTED || precache_check >= PRECACHE_DONE)
        return;

    if (!CL_AllowDownload("allow_download", "1") && precache_check < PRECACHE_PLAYERS_END)
        precache_check = PRECACHE_PLAYERS_END;

    if (precache_check == PRECACHE_MAP) {
        // Moves past the map entry before the file is checked: the walk goes from 32 to 34, and
        // the call after a map download continues with the models.
        precache_check = CS_MODELS + 2;
        if (CL_AllowDownload("allow_download_maps", "1") && !CL_CheckOrDownloadFile(cl.configstrings[CS_MODELS + 1]))
            return;
    }
    if (precache_check >= CS_MODELS && precache_check < CS_SOUNDS &&
        !CL_PrecacheRange(CS_SOUNDS, CL_AllowDownload("allow_download_models", "1"), false, "*#"))
        return;
    // The first sound entry is skipped only when the index is exactly CS_SOUNDS; after a download
    // it is already higher, and no name is missed.
    if (precache_check >= CS_SOUNDS && precache_check < CS_IMAGES &&
        !CL_PrecacheRange(CS_IMAGES, CL_AllowDownload("allow_download_sounds", "1"), precache_check == CS_SOUNDS, "*"))
        return;
    // Images and players are not fetched.
    if (precache_check >= CS_IMAGES && precache_check < PRECACHE_PLAYERS_END)
        precache_check = PRECACHE_PLAYERS_END;

    if (precache_check == PRECACHE_PLAYERS_END) {
        // The checks on both sides of the load tell whether damaged memory was there before it or
        // came from it.
        Mem_CheckSentinelsGlobal();
        const unsigned checksum = CL_LoadMap();
        Mem_CheckSentinelsGlobal();
        // The server sends the checksum as signed decimal text, so the unsigned value is converted
        // before comparing; a different map would break prediction.
        if (static_cast<int>(checksum) != Zv_ParseInt(cl.configstrings[CS_MAPCHECKSUM]))
            Com_Error(ERR_DROP, "Local map version differs from server: %i != '%s'", static_cast<int>(checksum),
                      cl.configstrings[CS_MAPCHECKSUM]);
    }
    precache_check = PRECACHE_DONE;

    CL_RestartMedia();
    char begin[32];
    Com_sprintf(begin, sizeof begin, "begin %i\n", precache_spawncount);
    CL_AddReliableCommand(begin);
}

// ---------------------------------------------------------------------------
// Cheat variables

void CL_FixCheatVars() {
    const char *maxclients = cl.configstrings[CS_MAXCLIENTS];
    // An empty string means no server data yet and "1" a single-player game; in both the variables
    // are left to the user.
    if (!maxclients[0] || std::strcmp(maxclients, "1") == 0)
        return;
    // Bound on first use and kept, so later frames only compare strings.
    if (!cheatvars_bound) {
        for (CheatVar &c : cheatvars)
            c.var = Cvar_Get(c.name, c.value, 0);
        cheatvars_bound = static_cast<int>(sizeof cheatvars / sizeof cheatvars[0]);
    }
    // The text is compared, not the number, so "1.0" is also set back to "1".
    for (const CheatVar &c : cheatvars)
        if (std::strcmp(c.var->string, c.value) != 0)
            Cvar_Set(c.name, c.value);
}

// ---------------------------------------------------------------------------
// Disconnecting

void CL_Disconnect() {
    if (cls.state == CA_UNINITIALIZED || cls.state == CA_DISCONNECTED)
        return;

    if (cl_timedemo && cl_timedemo->value != 0.0f) {
        // Read before CL_ClearState wipes the start time and frame count. 500 frames in 10000 ms
        // print as 50.0 fps; a time of 0 is skipped to avoid dividing by it.
        const int time = Com_MsecDelta(Sys_Milliseconds(), cl.timedemo_start);
        if (time > 0)
            Com_Printf("%i frames, %3.1f seconds: %3.1f fps\n", cl.timedemo_frames, time / 1000.0,
                       cl.timedemo_frames * 1000.0 / time);
    }

    cls.connect_time = 0.0f;
    cls.connect_count = 0;
    CL_StopCinematic();
    if (cls.demo_recording)
        CL_Stop_f();

    // Goodbye, unreliably and thrice; while connecting the channel is one of
    // an earlier connection and is left alone.
    if (cls.state >= CA_CONNECTED) {
        static const byte final[] = {clc_stringcmd, 'd', 'i', 's', 'c', 'o', 'n', 'n', 'e', 'c', 't'};
        // Has to happen before the state is cleared, while the channel still counts as connected.
        // No reply is awaited, so three copies make it likelier that one arrives.
        for (int i = 0; i < 3; i++)
            CL_Transmit(sizeof final, final);
    }

    CL_ClearState();
    // The ".tmp" file stays for a later resume.
    if (cls.download) {
        std::fclose(cls.download);
        cls.download = nullptr;
    }
    cls.download_requested = 0;
    // Comes last: it switches to the menu and restarts the media, which should find the cleared
    // state.
    CL_SetClientState(CA_DISCONNECTED);
}

void CL_Disconnect_f() { Com_Error(ERR_DROP, "Disconnected from server"); }

// ---------------------------------------------------------------------------
// Commands for the server

void Cmd_ForwardToServer() {
    const char *cmd = Cmd_Argv(0);
    // Relies on CA_ACTIVE being the highest state. Names starting with + or - are button commands,
    // which mean nothing to the server, so an unbound one is reported here.
    if (cls.state < CA_ACTIVE || *cmd == '-' || *cmd == '+') {
        Com_Printf("Unknown command \"%s\"\n", cmd);
        return;
    }
    char text[MAX_STRING_CHARS];
    if (Cmd_Argc() > 1)
        Com_sprintf(text, sizeof text, "%s %s", cmd, Cmd_Args());
    else
        Zv_strncpyz(text, cmd, sizeof text);
    CL_AddReliableCommand(text);
}

void CL_ForwardToServer_f() {
    if (cls.state != CA_CONNECTED && cls.state != CA_ACTIVE) {
        Com_Printf("Can't \"%s\", not connected\n", Cmd_Argv(0));
        return;
    }
    // Sends the arguments without the command's own name, and also while still loading, unlike
    // Cmd_ForwardToServer.
    if (Cmd_Argc() > 1)
        CL_AddReliableCommand(Cmd_Args());
}
