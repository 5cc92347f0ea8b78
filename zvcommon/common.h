// Engine core: start-up, the engine frame, printing, error unwinding and the
// small services the whole engine shares.
#pragma once

#include <cstdio>
#include "game/zv_shared.h"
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

// A single file name: no folders, no "..", no drive letters.
bool Com_IsPlainFileName(const char *name);
