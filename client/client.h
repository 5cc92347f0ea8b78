// The client: its connection state, the records of the connection and of
// the level, the frame and the operations the client's files share.
#pragma once

#include <cstdio>

#include "client/cin.h"
#include "client/cl_ents.h"
#include "client/screen.h"
#include "game/zv_cvar.h"
#include "game/zv_state.h"
#include "zvcommon/channel.h"
#include "zvcommon/common.h"
#include "zvcommon/protocol.h"

struct Shader;

// Connection state; the core keeps a mirror (Com_SetClientState).
enum ClientState : std::int32_t {
    CA_UNINITIALIZED = 0,   // before CL_Init, and all along on a dedicated server
    CA_DISCONNECTED = 1,    // no connection; the menu has the keys
    CA_CONNECTING = 2,      // asking servername for a challenge
    CA_CONNECTED = 3,       // channel up, the level loads
    CA_ACTIVE = 4,          // a valid snapshot arrived; the game is drawn
};

// Where key events go.
enum KeyDest : std::int32_t {
    KEY_GAME = 0,
    KEY_CONSOLE = 1,
    KEY_MESSAGE = 2,
    KEY_MENU = 3,
};

constexpr int CL_MAX_AREABYTES = 32;
constexpr int CMD_BACKUP = MOVE_CMD_BACKUP;  // user commands kept, by outgoing sequence
constexpr int CMD_MASK = CMD_BACKUP - 1;
// The entity states of the received frames. A base frame is used only
// while fewer than CL_MAX_BASE_DISTANCE states were stored after its first;
// with twice MAX_EDICTS slots, the at most MAX_EDICTS - 1 states a frame
// adds never reach the base's states the merge is still reading.
constexpr int CL_PARSE_ENTITIES = 2 * MAX_EDICTS;
constexpr int CL_PARSE_MASK = CL_PARSE_ENTITIES - 1;
constexpr int CL_MAX_BASE_DISTANCE = 896;
static_assert((CL_PARSE_ENTITIES & CL_PARSE_MASK) == 0);
static_assert(CL_MAX_BASE_DISTANCE + MAX_EDICTS <= CL_PARSE_ENTITIES);

constexpr int CL_CONNECT_RESEND_MSEC = 3000;
constexpr int CL_KEEPALIVE_MSEC = 1000;
constexpr int CL_TIMEOUT_FRAMES = 5;         // silent frames tolerated; the next one drops
constexpr int CL_MOVE_MESSAGE_SIZE = 128;

// One received snapshot; it crosses to the client-game module by value.
struct ClientFrame {
    std::int32_t valid;           // built completely: uncompressed, or from a base still held
    std::int32_t serverframe;
    std::int32_t servertime;      // milliseconds, serverframe * 100
    std::int32_t deltaframe;      // 0 or below: not delta-coded
    byte areabits[CL_MAX_AREABYTES];
    PlayerState playerstate;
    std::int32_t num_entities;
    std::int32_t parse_entities;  // running index of its first state in the ring
};
static_assert(sizeof(ClientFrame) == 284);

// The whole run's client record: never cleared as a whole.
struct ClientStatic {
    ClientState state;
    KeyDest key_dest;
    std::int32_t framecount;
    std::int32_t realtime;        // sys_current_time at the start of this client frame
    float view_frametime;         // seconds, before the cap
    float frametime;              // seconds, at most 0.2
    float disable_screen;         // loading plaque: non-zero while nothing is drawn
    char servername[MAX_OSPATH];
    float connect_time;           // realtime of the last challenge request; -99999: now
    std::int32_t connect_count;
    std::int32_t zvport;          // "zvport" as sent in the connect request
    NetChan netchan;
    std::int32_t challenge;
    std::FILE *download;          // the ".tmp" file of the download in progress
    char download_tempname[MAX_OSPATH];
    char download_name[MAX_OSPATH];
    std::int32_t download_number;
    std::int32_t download_percent;
    std::int32_t demo_recording;
    std::int32_t demo_waiting;    // until the first snapshot that is not delta-coded
    std::FILE *demo_file;
    // Chunks are taken only while a request of ours is answered.
    std::int32_t download_requested;
    // The master last asked for servers, and when: only its reply is read.
    NetAdr master_queried;
    std::int32_t master_query_time;
    std::int32_t master_pending;
    // The screen's pictures: fills, the console background, the character set.
    Shader *white_shader;
    Shader *console_shader;
    Shader *charset_shader;
};

// One connection and level; CL_ClearState zeroes it.
struct ClientLevelState {
    std::int32_t timeout_count;   // consecutive frames the server was silent too long
    std::int32_t timedemo_frames;
    std::int32_t timedemo_start;
    std::int32_t media_ready;     // the screen's, set by CL_RestartMedia
    std::int32_t cgame_loading;
    std::int32_t force_refresh;   // the client-game module rebuilds its view settings
    std::int32_t parse_entities;  // running count of states in the ring; only grows
    UserCmd cmd;                  // built this frame
    UserCmd cmds[CMD_BACKUP];     // by outgoing sequence & CMD_MASK
    std::int32_t cmd_time[CMD_BACKUP];
    ClientFrame frame;            // being parsed / last parsed
    std::int32_t suppress_count;
    ClientFrame frames[UPDATE_BACKUP];
    float viewangles[3];
    // The running cinematic; its start time is above 0 while one plays.
    CinematicDecoder cinematic;
    std::int32_t attractloop;     // the server runs a demo
    std::int32_t servercount;     // -1 after CL_ResetServerCount
    char gamedir[MAX_QPATH];
    std::int32_t playernum;       // -1: the server plays a cinematic
    char levelname[MAX_QPATH];
    char configstrings[MAX_CONFIGSTRINGS][MAX_CONFIGSTRING_CHARS];
};

// A movement or action button.
struct KeyButton {
    std::int32_t down[2];   // keys holding it; 0 free, -1 held from the console
    std::int32_t downtime;  // sys_pump_time when it went down or was last sampled
    std::int32_t msec;      // held and released since the last sample
    std::int32_t state;     // 1 held, 2 pressed since the last frame, 4 released since
};

extern ClientStatic cls;
extern ClientLevelState cl;
extern EntityState cl_baselines[MAX_EDICTS];
extern EntityState cl_parse_entities[CL_PARSE_ENTITIES];

// Settings (registered by CL_InitLocal and CL_InitInput).
extern Cvar *cl_stereo_separation;
extern Cvar *cl_stereo;
extern Cvar *cl_maxfps;
extern Cvar *cl_upspeed;
extern Cvar *cl_forwardspeed;
extern Cvar *cl_sidespeed;
extern Cvar *cl_yawspeed;
extern Cvar *cl_pitchspeed;
extern Cvar *cl_anglespeedkey;
extern Cvar *cl_run;
extern Cvar *cl_freelook;
extern Cvar *lookspring;
extern Cvar *lookstrafe;
extern Cvar *sensitivity;
extern Cvar *m_pitch;
extern Cvar *m_yaw;
extern Cvar *m_forward;
extern Cvar *m_side;
extern Cvar *cl_masterServer;
extern Cvar *cl_shownet;
extern Cvar *cl_timeout;
extern Cvar *cl_paused;
extern Cvar *cl_timedemo;
extern Cvar *cl_avidemo;
extern Cvar *rcon_client_password;
extern Cvar *rcon_address;
extern Cvar *cl_nodelta;

// The buttons that the mouse and joystick code read.
extern KeyButton in_strafe;
extern KeyButton in_speed;
extern KeyButton in_klook;

// ---------------------------------------------------------------------------
// State, frame and connection (cl_main.cpp). CL_Init, CL_Frame,
// CL_Shutdown, CL_Drop and Cmd_ForwardToServer are in zvcommon/subsystems.h.

void CL_SetClientState(int state);
void CL_SetKeyDest(int key_dest);
void CL_ClearState();
void CL_Disconnect();
void CL_SendConnectPacket();
void CL_CheckForResend();
void CL_RequestNextDownload();
void CL_ReadPackets();
void CL_FixCheatVars();
[[noreturn]] void CL_Quit();
void CL_ResetServerCount();
void CL_GetClipboardData(char *buffer, int size);
// The server address parsed from text; a missing port is PORT_SERVER.
bool CL_ServerAddress(const char *text, NetAdr *out);
// Sends whatever the reliable message holds and the unreliable data; never
// with a reliable message one packet could not carry.
void CL_Transmit(int length, const byte *data);
// Appends an opcode and its text to the reliable message; what would make
// the message larger than one packet surely carries is refused with a
// message. False then.
bool CL_AddReliable(int opcode, const char *text);
// The same for a client string command.
bool CL_AddReliableCommand(const char *text);
void CL_Connect_f();
void CL_Reconnect_f();
void CL_Changing_f();
void CL_Precache_f();
void CL_ForwardToServer_f();
void CL_Disconnect_f();
void CL_Quit_f();

// ---------------------------------------------------------------------------
// Server messages and downloads (cl_parse.cpp)

void CL_ParseServerMessage();
int CL_CheckOrDownloadFile(const char *name);
void CL_Download_f();
// "<base>/<name>": the base folder for names under "players", the game
// folder for all others. False (out empty) when it does not fit.
bool CL_DownloadPath(char *out, int size, const char *name);
// A name a server may have us fetch or load: relative, under the game
// folder, no native code.
bool CL_SafeDownloadName(const char *name);
// The traced name of a server opcode, "" when it has none.
const char *CL_ServerOpName(int op);
// Trace line of an opcode or snapshot part at cl_shownet 2 and above.
void CL_ShowNet(const char *text);

// ---------------------------------------------------------------------------
// Snapshots into the client's records (cl_frame.cpp; the delta readers and
// the entity-list merge they use are in cl_ents.h)

void CL_ParseFrame();
void CL_ParseBaseline();

// ---------------------------------------------------------------------------
// User commands and the move message (cl_input.cpp)

void CL_InitInput();
void CL_KeyDown(KeyButton *b);
void CL_KeyUp(KeyButton *b);
float CL_KeyState(KeyButton *key);
UserCmd CL_CreateCmd();
void CL_SendCmd();
void IN_CenterView();
// A view angle in degrees as the 16-bit wire value, rounded half away from zero.
std::int16_t CL_AngleToShort(float degrees);

// ---------------------------------------------------------------------------
// Connectionless messages, server list and remote console (cl_connless.cpp)

void CL_ConnectionlessPacket();
void CL_PingServers_f();
void CL_Rcon_f();
constexpr int CL_MASTER_REPLY_MSEC = 10000;   // how long after "pingservers" a list is taken

// ---------------------------------------------------------------------------
// Settings and small commands (cl_settings.cpp)

void CL_InitLocal();
void CL_WriteConfiguration(const char *name);
void CL_Pause_f();
void CL_Setenv_f();
void CL_Userinfo_f();
void CL_WriteConfig_f();
// A file name the user gives ("record", "writeconfig", ...) as it is
// written: one plain file name, the extension added when it has none.
// False (out empty) when it is refused or would not fit.
bool CL_UserFileName(char *out, int size, const char *name, const char *extension);

// ---------------------------------------------------------------------------
// Demo recording (cl_demo.cpp)

void CL_Record_f();
void CL_Stop_f();
void CL_WriteDemoMessage();
// Header bytes of the message in net_recv that is being parsed; the demo
// records what follows them.
extern int cl_message_start;
