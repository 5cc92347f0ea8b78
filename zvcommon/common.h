// Engine core: start-up, the engine frame, printing, error unwinding and the
// small services the whole engine shares.
#pragma once

#include <cstdio>
#include "game/zv_shared.h"
#include "game/zv_state.h"
#include "game/zv_types.h"

constexpr const char *ENGINE_NAME = "Corvan";
constexpr float ENGINE_VERSION = 3.05f;
constexpr const char *BASEDIRNAME = "basecrv";

// Error levels of Com_Error
constexpr int ERR_FATAL = 0;
constexpr int ERR_DROP = 1;
constexpr int ERR_DISCONNECT = 2;

// What Com_Error throws to abandon the current frame (drop and disconnect
// only); Com_Init and Com_Frame catch it.
struct ComAbortFrame {
    int level;
};

// Argument table
constexpr int MAX_NUM_ARGVS = 50;
void COM_InitArgv(int argc, char **argv);
int COM_Argc();
const char *COM_Argv(int arg);
void COM_ClearArgv(int arg);
int COM_CheckParm(const char *parm);
void COM_AddParm(const char *parm);

// Start-up, frame and shutdown
void Com_Init(int argc, char **argv);
void Com_Frame(int msec);
[[noreturn]] void Com_Quit();
void Com_Shutdown();
bool Com_Initialized();
int Com_ServerState();
void Com_SetServerState(int state);
int Com_ClientState();
void Com_SetClientState(int state);

// Frame time after fixedtime and timescale (never negative).
int Com_AdjustFrameTime(int msec, float fixedtime, float timescale);

// Wrap-safe difference of two millisecond stamps (later - earlier).
constexpr int Com_MsecDelta(int later, int earlier) {
    return static_cast<int>(static_cast<std::uint32_t>(later) - static_cast<std::uint32_t>(earlier));
}

extern int time_before_game, time_after_game;
extern int time_before_ref, time_after_ref;
extern std::FILE *log_stats_file;

// Printing and errors
constexpr int MAXPRINTMSG = 4096;
void Com_Printf(const char *fmt, ...) ZV_PRINTF(1, 2);
void Com_DPrintf(const char *fmt, ...) ZV_PRINTF(1, 2);
[[noreturn]] void Com_Error(int code, const char *fmt, ...) ZV_PRINTF(2, 3);
// True while Com_Error shuts things down, before it unwinds: code on the
// stack (a game module's, say) must stay loaded until the unwinding is done.
bool Com_ErrorInProgress();
using RedirectFlush = void (*)(int target, char *buffer);
void Com_BeginRedirect(int target, char *buffer, int buffersize, RedirectFlush flush);
void Com_EndRedirect();
void Com_CloseLogFile();
void Com_Error_f();

// Allocation outside the pools
void *Zv_malloc(int size);
void Zv_free(void *ptr);
char *ZoneCopyString(const char *in);

// Message buffers over fixed storage
struct SizeBuf {
    int allowoverflow;  // if false, overflow is a fatal error
    int overflowed;     // set when a write did not fit
    byte *data;
    int maxsize;
    int cursize;
    int readcount;
};
void SZ_Init(SizeBuf *buf, byte *data, int length);
void SZ_Clear(SizeBuf *buf);
void *SZ_GetSpace(SizeBuf *buf, int length);
void SZ_Write(SizeBuf *buf, const void *data, int length);
void SZ_Print(SizeBuf *buf, const char *data);

// Message primitives. Multi-byte values are little-endian. Every read
// advances readcount by the item's size even past cursize (then it yields -1,
// -1.0f or 0xFF bytes), so a parser detects a short message by
// readcount > cursize once it has read.
void MSG_WriteChar(SizeBuf *sb, int c);
void MSG_WriteByte(SizeBuf *sb, int c);
void MSG_WriteShort(SizeBuf *sb, int c);
void MSG_WriteInt3(SizeBuf *sb, int c);
void MSG_WriteLong(SizeBuf *sb, int c);
void MSG_WriteFloat(SizeBuf *sb, float f);
void MSG_WriteString(SizeBuf *sb, const char *s);  // null writes ""
void MSG_WriteCoord(SizeBuf *sb, float f);
void MSG_WritePos(SizeBuf *sb, const vec3_t pos);
void MSG_WriteAngle(SizeBuf *sb, float degrees);
void MSG_WriteAngle16(SizeBuf *sb, float degrees);
void MSG_WriteDir(SizeBuf *sb, const vec3_t dir);  // null writes 0

constexpr int MSG_MAX_STRING_CHARS = 2048;  // static result buffers of the string readers

void MSG_BeginReading(SizeBuf *sb);
int MSG_ReadChar(SizeBuf *sb);
int MSG_ReadByte(SizeBuf *sb);
int MSG_ReadShort(SizeBuf *sb);
int MSG_ReadInt3(SizeBuf *sb);
int MSG_ReadLong(SizeBuf *sb);
float MSG_ReadFloat(SizeBuf *sb);
// Both return static storage that the next call of the same function reuses.
const char *MSG_ReadString(SizeBuf *sb);
const char *MSG_ReadStringLine(SizeBuf *sb);
float MSG_ReadCoord(SizeBuf *sb);
void MSG_ReadPos(SizeBuf *sb, vec3_t pos);
float MSG_ReadAngle(SizeBuf *sb);
float MSG_ReadAngle16(SizeBuf *sb);
void MSG_ReadData(SizeBuf *sb, void *data, int length);
void MSG_ReadDir(SizeBuf *sb, vec3_t dir);

// Entity-state delta mask bits
constexpr unsigned U_ORIGIN1 = 0x00000001;
constexpr unsigned U_ORIGIN2 = 0x00000002;
constexpr unsigned U_ORIGIN3 = 0x00000004;
constexpr unsigned U_ANGLE2 = 0x00000008;
constexpr unsigned U_ANGLE3 = 0x00000010;
constexpr unsigned U_EVENT = 0x00000020;
constexpr unsigned U_REMOVE = 0x00000040;
constexpr unsigned U_MOREBITS1 = 0x00000080;
constexpr unsigned U_NUMBER16 = 0x00000100;
constexpr unsigned U_FRAME8 = 0x00000200;
constexpr unsigned U_ANGLE1 = 0x00000400;
constexpr unsigned U_MODEL = 0x00000800;
constexpr unsigned U_RENDERFX8 = 0x00001000;
constexpr unsigned U_EFFECTS8 = 0x00004000;
constexpr unsigned U_MOREBITS2 = 0x00008000;
constexpr unsigned U_SKIN8 = 0x00010000;
constexpr unsigned U_FRAME16 = 0x00020000;
constexpr unsigned U_EFFECTS16 = 0x00040000;
constexpr unsigned U_MODEL2 = 0x00080000;
constexpr unsigned U_RENDERFX16 = 0x00100000;
constexpr unsigned U_SOLID = 0x00200000;
constexpr unsigned U_OLDORIGIN = 0x00400000;
constexpr unsigned U_MOREBITS3 = 0x00800000;
constexpr unsigned U_SKIN16 = 0x01000000;
constexpr unsigned U_MODEL3 = 0x02000000;
constexpr unsigned U_SOUND = 0x04000000;
constexpr unsigned U_LIGHT = 0x08000000;
constexpr unsigned U_TYPE = 0x10000000;
constexpr unsigned U_EVENT2 = 0x20000000;
constexpr unsigned U_WEAPON = 0x40000000;

// User-command delta mask bits (msec always follows)
constexpr int UCMD_ANGLE1 = 0x01;
constexpr int UCMD_ANGLE2 = 0x02;
constexpr int UCMD_ANGLE3 = 0x04;
constexpr int UCMD_FORWARD = 0x08;
constexpr int UCMD_SIDE = 0x10;
constexpr int UCMD_UP = 0x20;
constexpr int UCMD_BUTTONS = 0x40;

// Player-state delta flag bits
constexpr unsigned PS_M_TYPE = 0x00000001;
constexpr unsigned PS_M_ORIGIN0 = 0x00000002;
constexpr unsigned PS_M_ORIGIN1 = 0x00000004;
constexpr unsigned PS_M_ORIGIN2 = 0x00000008;
constexpr unsigned PS_M_VELOCITY0 = 0x00000010;
constexpr unsigned PS_M_VELOCITY1 = 0x00000020;
constexpr unsigned PS_M_VELOCITY2 = 0x00000040;
constexpr unsigned PS_MOREBITS1 = 0x00000080;
constexpr unsigned PS_M_HOLD_TIME = 0x00000100;
constexpr unsigned PS_M_FLAGS = 0x00000200;
constexpr unsigned PS_M_GRAVITY = 0x00000400;
constexpr unsigned PS_M_DELTA_ANGLES0 = 0x00000800;
constexpr unsigned PS_M_DELTA_ANGLES1 = 0x00001000;
constexpr unsigned PS_M_DELTA_ANGLES2 = 0x00002000;
constexpr unsigned PS_VIEWOFFSET = 0x00004000;
constexpr unsigned PS_MOREBITS2 = 0x00008000;
constexpr unsigned PS_VIEWANGLES = 0x00010000;
constexpr unsigned PS_KICKANGLES = 0x00020000;
constexpr unsigned PS_BLEND = 0x00040000;
constexpr unsigned PS_FOV = 0x00080000;
constexpr unsigned PS_WEAPONINDEX = 0x00100000;
constexpr unsigned PS_WEAPONFRAME = 0x00200000;
constexpr unsigned PS_EXTRAOFFSET = 0x00400000;
constexpr unsigned PS_MOREBITS3 = 0x00800000;
constexpr unsigned PS_INVENTORY = 0x01000000;
constexpr unsigned PS_M_TIMERS = 0x02000000;

// Entity-state delta: the fields of `to` that differ from `from`. `force`
// writes the header even when nothing changed; `newentity` sends origin2.
// A number below 1 or of MAX_EDICTS and more is fatal.
// Entity masks and player-state flags travel as 1 to 4 bytes, low byte
// first, bit 7 of each byte announcing the next: sets those bits in *mask
// and returns how many bytes to write.
int MSG_MaskBytes(unsigned *mask);
void MSG_WriteDeltaEntity(const EntityState *from, const EntityState *to, SizeBuf *msg, bool force,
                          bool newentity);
// User-command delta.
void MSG_WriteDeltaUsercmd(SizeBuf *msg, const UserCmd *from, const UserCmd *to);
void MSG_ReadDeltaUsercmd(SizeBuf *msg, const UserCmd *from, UserCmd *out);

// One-byte check value of a move message, computed the same way by the
// client that writes it and the server that verifies it.
byte Com_MoveChecksum(const byte *move_bytes, int length, int sequence);

// A single file name: no folders, no "..", no drive letters.
bool Com_IsPlainFileName(const char *name);
