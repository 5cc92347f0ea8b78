// Scripted test clients: each one speaks the real protocol to a server over
// the core's network channel (challenge, connect, the whole signon, then
// moves at 30 Hz from a small script), decodes every frame against the base
// it acknowledged and keeps its own entity table. Many of them run in one
// thread of one process; the load tool zvbots and the end-to-end tests drive
// them.
//
// test_client.cpp holds the clients and needs only the core; the packets
// they send leave through NET_SendPacket of whatever platform the program
// links. test_client_sys.cpp is that platform for programs of their own: a
// UDP socket per client, a monotonic clock, and the rest of what the core
// calls.
#pragma once

#include <cstdio>

#include "game/zv_state.h"
#include "zvcommon/channel.h"
#include "zvcommon/protocol.h"

constexpr int TC_MAX_CLIENTS = 256;
constexpr int TC_CMD_BACKUP = 64;            // commands kept, by outgoing sequence
constexpr int TC_CMD_MASK = TC_CMD_BACKUP - 1;
// The entity ring of one client. A base is used only while none of its
// states can be overwritten by the frame read against it: the frame adds
// at most MAX_EDICTS states.
constexpr int TC_PARSE_ENTITIES = 2 * MAX_EDICTS;
constexpr int TC_PARSE_MASK = TC_PARSE_ENTITIES - 1;
constexpr int TC_MAX_BASE_DISTANCE = TC_PARSE_ENTITIES - MAX_EDICTS;
static_assert((TC_PARSE_ENTITIES & TC_PARSE_MASK) == 0);
constexpr int TC_MAX_AREABYTES = 32;
constexpr int TC_MOVE_MSEC = 33;             // one move message every 33 ms
constexpr int TC_MAX_CMD_MSEC = 200;         // longest duration one command claims
constexpr int TC_RESEND_MSEC = 1000;         // getchallenge and connect
constexpr int TC_KEEPALIVE_MSEC = 1000;      // an empty packet while loading
constexpr int TC_TIMEOUT_MSEC = 30000;       // a silent server ends the connection
constexpr int TC_RATE = 15000;               // userinfo "rate": the most a server grants
constexpr int TC_MAX_SCRIPT_COMMANDS = 8;

enum TcState : int {
    TC_FREE = 0,        // not started
    TC_CHALLENGING,     // asking for a challenge
    TC_CONNECTING,      // connect sent, waiting for client_connect
    TC_CONNECTED,       // channel up, the signon runs
    TC_SPAWNED,         // "begin" sent and a frame decoded completely
    TC_DISCONNECTED,    // stopped: the server ended it, or a fault did
};

// A string command the script sends once, at_msec after "begin".
struct TcScriptCommand {
    int at_msec;
    const char *text;
};

// How a client moves, and what it says when.
struct TcScript {
    const char *name;
    int forwardmove;
    int sidemove;
    float yaw_speed;    // degrees per second, counter-clockwise
    int num_commands;
    TcScriptCommand commands[TC_MAX_SCRIPT_COMMANDS];
    // Jumps: the up move is held for jump_hold_msec at the end of every
    // jump_period_msec after "begin"; 0 never jumps.
    int upmove;
    int jump_period_msec;
    int jump_hold_msec;
    // Fights: turns toward the nearest player in view, closes in and fires,
    // asks for another weapon every TC_WEAPON_SWITCH_MSEC, and presses
    // attack to come back when dead. Without a player in view it moves as
    // the fields above say.
    int fight;
};

constexpr int TC_WEAPON_SWITCH_MSEC = 4000;

// Moved: the own origin went farther than this from where it first was.
constexpr float TC_MOVED_DISTANCE = 64.0f;

// The built-in scripts by name ("idle", "walk" (runs, turns and jumps),
// "circle", "chat", "fight", "match"); null when there is none of that name.
const TcScript *TC_FindScript(const char *name);
// Their names, comma-separated, for usage texts.
const char *TC_ScriptNames();

// One received frame.
struct TcFrame {
    int valid;           // read completely against a usable base (or none)
    int serverframe;
    int deltaframe;      // 0 or below: complete in itself
    int suppress_count;
    int areabytes;
    byte areabits[TC_MAX_AREABYTES];
    PlayerState ps;
    int num_entities;
    int first_entity;    // running index of its first state in the entity ring
};

struct TcCounters {
    long long frames;        // frames decoded completely
    long long bad;           // frames that failed or had no usable base, other messages that failed
    long long bytes_in;      // datagrams received from the server, whole
    long long bytes_out;
    long long packets_in;
    long long packets_out;
    long long moves;
    long long prints;        // "pr" server commands
    long long sounds;
    int refusals;            // "print" replies to connect
    int signons;             // server data received (one per level)
};

struct TestClient {
    int index;
    TcState state;
    const TcScript *script;
    int fd;                  // UDP socket, -1 when none (test_client_sys.cpp)
    NetAdr server;
    int zvport;              // 0..65535
    char userinfo[MAX_INFO_STRING];
    int challenge;
    bool resend_due;         // the next TC_Frame asks for a challenge
    int resend_time;
    NetChan netchan;

    // The level, from server data and the signon.
    int spawncount;
    int playernum;
    char gamedir[MAX_QPATH];
    char levelname[MAX_QPATH];
    bool begin_sent;
    int begin_time;          // the script's clock starts here
    int next_script_command;
    char configstrings[MAX_CONFIGSTRINGS][MAX_CONFIGSTRING_CHARS];
    EntityState baselines[MAX_EDICTS];

    // Frames and the entity states they refer to.
    TcFrame frame;           // the last one read
    TcFrame frames[UPDATE_BACKUP];
    EntityState parse_entities[TC_PARSE_ENTITIES];
    int parse_count;         // running index, only grows
    int acknowledged;        // last frame read completely, -1 for none

    // The entity table of the last complete frame, by entity number.
    EntityState entities[MAX_EDICTS];
    byte in_view[MAX_EDICTS];
    int num_entities;

    // Moves.
    UserCmd cmds[TC_CMD_BACKUP];
    int last_cmd_time;
    int next_move_time;
    float yaw;

    TcCounters count;

    // The player in the world, from the frames: its own entity appeared, and
    // how far its origin got from the first one seen.
    bool own_entity_seen;
    bool has_first_origin;
    std::int32_t first_origin[3];   // 1/16 units, from the player state
    float farthest;                 // units

    // Combat, from the frames and the obituaries the server sends this
    // client (only ever about its own player).
    int frags;               // own score: HUD statistic 13 of the last frame
    int deaths;              // obituaries received
    int deaths_by_players;   // of them, those whose attacker is another player
    int died;                // frames in which the player turned dead
    int respawned;           // frames in which it came back
    int deaths_pending;      // obituaries not yet followed by a frame of the player alive
    int last_move_type;      // of the last frame, -1 before one
    // The play stopped: an intermission froze the player, or the end of a
    // match made it a spectator.
    bool ended;
    int end_frags;           // own score in the first frame of that
    bool dead_at_end;        // the player was dead when it came
    int weapon_switches;     // "weapon" commands sent

    char last_error[128];    // why the last message or frame was bad
    char last_print[256];    // the last "print" reply or "pr" text
};

// Once per process: the memory pools, commands, cvars, Huffman coder and
// channel of the core.
void TC_InitCore();

// Makes cl client number `index` of the server at `server`, asking for a
// challenge at its first TC_Frame. zvport is what tells this client's
// packets apart from others of the same host; the name is "bot<index>".
// Clears the whole record: open the socket after it.
void TC_Init(TestClient *cl, int index, const NetAdr *server, const TcScript *script, int zvport);

// Timers: challenge and connect resends, keep-alives while loading, the
// move message every TC_MOVE_MSEC once "begin" went out, the script's
// string commands, the time-out.
void TC_Frame(TestClient *cl, int now);

// One datagram from `from`; anything not from the server is ignored.
void TC_ReceivePacket(TestClient *cl, const NetAdr *from, const byte *data, int length, int now);

// Parses a decoded server message from its read position to its end. False
// when it failed to parse (counted bad, the reason in last_error); what it
// read before the fault stays applied.
bool TC_ParseServerMessage(TestClient *cl, SizeBuf *msg, int now);

// Tells the server goodbye (three times, unreliably) and stops.
void TC_Disconnect(TestClient *cl);

// The frame the next move acknowledges: the last one read completely while
// the client still holds it whole, else -1 (a complete frame, please).
int TC_DeltaBase(const TestClient *cl);

const char *TC_StateName(TcState state);
bool TC_IsEntityInView(const TestClient *cl, int number);

// The report: one line per client ("client I state=S frames=F bad=B
// entities=E bytes=R", then the last error and, for a client that is not
// in the game, the server's last print), and the total line
// "total clients=N connected=C frames=F bad=B spawned=S moved=M frags=K
// deaths=D", C counting the clients in the game, S those whose own entity
// was in their frames, M those that moved (TC_Moved), K the sum of their
// own scores and D of the obituaries they received. No line end in either;
// both are cut to size.
void TC_ClientLine(const TestClient *cl, char *out, int size);
void TC_TotalLine(const TestClient *clients, int count, char *out, int size);
// Every client spawned and still there, and nothing bad.
bool TC_AllGood(const TestClient *clients, int count);
// The client's own origin got farther than TC_MOVED_DISTANCE from its first.
bool TC_Moved(const TestClient *cl);

// The client whose socket NET_SendPacket uses; the clients set it before
// every send.
extern TestClient *tc_current;
// Client events (and, in test_client_sys.cpp, core prints) go to stderr when set.
extern bool tc_verbose;
// Every print ('p'), centre print ('c') and layout ('l') a client receives
// goes here when set, in the order it arrives.
using TcTextHook = void (*)(const TestClient *cl, char kind, const char *text);
extern TcTextHook tc_text_hook;

// ---------------------------------------------------------------------------
// Platform of programs of their own (test_client_sys.cpp)

// When set, every packet of the program goes here instead of a socket
// (tests that play the server themselves).
using TcSendHook = void (*)(int sock, const NetAdr *to, const byte *data, int length);
extern TcSendHook tc_send_hook;

// When set, every datagram the clients send to a server or read from one is
// appended here as a record: a byte for the way (TC_RECORD_TO_SERVER or
// TC_RECORD_FROM_SERVER), two bytes of length (least significant first),
// the datagram.
constexpr int TC_RECORD_TO_SERVER = 0;
constexpr int TC_RECORD_FROM_SERVER = 1;
extern std::FILE *tc_record;

// Text "host[:port]" (dotted IPv4 or a name; "localhost" is 127.0.0.1, as
// nothing here has an in-process loopback) into an address. A missing port
// is PORT_SERVER.
bool TC_ParseAddress(const char *text, NetAdr *out);

// A non-blocking UDP socket for cl on 127.0.0.1 (any local address when
// the server is not on the loopback net), port chosen by the system. When
// cl's zvport is 0 it becomes the socket's port. False when no socket.
bool TC_OpenSocket(TestClient *cl);
void TC_CloseSocket(TestClient *cl);

// Takes one datagram from cl's socket into the client at time now (one
// that is oversize or not IPv4 is dropped); false once nothing is waiting.
bool TC_ReadPacket(TestClient *cl, int now);

// Runs the clients for msec milliseconds in a poll loop, or until `done`
// (when not null) says so; returns whether `done` did.
using TcDoneFn = bool (*)(const TestClient *clients, int count);
bool TC_RunClients(TestClient *clients, int count, int msec, TcDoneFn done);
