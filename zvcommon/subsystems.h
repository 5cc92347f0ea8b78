// The entry points of the other subsystems that the core calls: the platform
// layer, the server and the client. Tests link the core with fakes of these.
#pragma once

#include "game/zv_types.h"

// Platform: process and console
[[noreturn]] void Sys_Error(const char *fmt, ...) ZV_PRINTF(1, 2);
[[noreturn]] void Sys_Quit();
void Sys_Init();
char *Sys_ConsoleInput();
void Sys_ConsoleOutput(const char *text);
void Sys_PrintCPUInfo();

// Platform: time
int Sys_Milliseconds();
extern int sys_current_time;

// Platform: files and directories
constexpr unsigned FIND_ARCHIVE = 0x01;
constexpr unsigned FIND_HIDDEN = 0x02;
constexpr unsigned FIND_READONLY = 0x04;
constexpr unsigned FIND_SUBDIR = 0x08;
constexpr unsigned FIND_SYSTEM = 0x10;
void Sys_Mkdir(const char *path);
char *Sys_BeginFind(const char *pattern, unsigned musthave, unsigned canthave);
char *Sys_FindNext(unsigned musthave, unsigned canthave);
void Sys_FindClose();
char *Sys_GetHomeDirectory();

// Platform: network
void NET_Init();

// Server
void SV_Init();
void SV_Frame(int msec);
void SV_Shutdown(const char *finalmsg, bool reconnect);

// Client (on a dedicated engine these do nothing)
void CL_Init();
void CL_Frame(int msec);
void CL_Shutdown();
void CL_Drop();
void Con_Print(const char *text);
void Key_Init();
void SCR_LoadingPlaqueOff();
void SCR_BeginLoading();
void Cmd_ForwardToServer();
void Dev_InitMovementCvars();
