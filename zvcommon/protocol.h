// What the server and the client say to each other: the protocol version,
// the message opcodes and the fixed ranges of the config-string table.
#pragma once

constexpr int PROTOCOL_VERSION = 40;
constexpr int PORT_MASTER = 27900;
constexpr int PORT_SERVER = 27910;

// Server-to-client opcodes.
enum SvcOp : int {
    svc_bad = 0,
    svc_layout = 1,
    svc_nop = 2,
    svc_disconnect = 3,
    svc_reconnect = 4,
    svc_servercmd = 5,
    svc_sound = 6,
    svc_stufftext = 7,
    svc_serverdata = 8,
    svc_spawnbaseline = 9,
    svc_download = 10,
    svc_playerinfo = 11,
    svc_packetentities = 12,
    svc_frame = 13,
    svc_stringcmd = 14,
};
constexpr int SVC_NUM_OPS = 15;

// Client-to-server opcodes.
enum ClcOp : int {
    clc_bad = 0,
    clc_nop = 1,
    clc_move = 2,
    clc_userinfo = 3,
    clc_stringcmd = 4,
};

// Config strings: 1824 strings of at most 63 characters.
constexpr int MAX_CONFIGSTRINGS = 1824;
constexpr int MAX_CONFIGSTRING_CHARS = 64;   // terminator included
constexpr int MAX_MODELS = 256;
constexpr int MAX_SOUNDS = 256;
constexpr int MAX_IMAGES = 256;
constexpr int MAX_ITEMS = 256;
constexpr int MAX_CLIENTS = 256;

constexpr int CS_NAME = 0;
constexpr int CS_MAPNAME = 1;
constexpr int CS_MUSIC = 2;
constexpr int CS_GAMETYPE = 3;
constexpr int CS_TEAMBALANCE = 27;
constexpr int CS_MATCHCLOCK = 28;
constexpr int CS_AIRACCEL = 29;
constexpr int CS_MAXCLIENTS = 30;
constexpr int CS_MAPCHECKSUM = 31;
constexpr int CS_MODELS = 32;
constexpr int CS_SOUNDS = CS_MODELS + MAX_MODELS;          // 288
constexpr int CS_IMAGES = CS_SOUNDS + MAX_SOUNDS;          // 544
constexpr int CS_ITEMS = CS_IMAGES + MAX_IMAGES;           // 800
constexpr int CS_PLAYERSKINS = CS_ITEMS + MAX_ITEMS;       // 1056
constexpr int CS_PLAYERNAMES = CS_PLAYERSKINS + MAX_CLIENTS;  // 1312
static_assert(CS_PLAYERNAMES + MAX_CLIENTS + 256 == MAX_CONFIGSTRINGS);

// Print levels of "pr %i \"%s\"": bonuses and announcements, replies, chat.
constexpr int PRINT_MEDIUM = 1;
constexpr int PRINT_HIGH = 2;
constexpr int PRINT_CHAT = 3;

// Multicast kinds.
constexpr int MULTICAST_ALL = 0;
constexpr int MULTICAST_PHS = 1;
constexpr int MULTICAST_PVS = 2;
constexpr int MULTICAST_ALL_R = 3;
constexpr int MULTICAST_PHS_R = 4;
constexpr int MULTICAST_PVS_R = 5;

// Sound channel bits beside the channel number.
constexpr int CHAN_NO_PHS_ADD = 8;
constexpr int CHAN_RELIABLE = 16;

// svc_sound flags
constexpr int SND_VOLUME = 0x01;
constexpr int SND_ATTENUATION = 0x02;
constexpr float DEFAULT_SOUND_PACKET_VOLUME = 1.0f;
constexpr float DEFAULT_SOUND_PACKET_ATTENUATION = 1.0f;

// Snapshots kept per client, and the delta-base age limit.
constexpr int UPDATE_BACKUP = 16;
constexpr int UPDATE_MASK = UPDATE_BACKUP - 1;
