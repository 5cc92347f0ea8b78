// The entry points of the other subsystems that the core calls: the platform
// layer, the server and the client. Tests link the core with fakes of these.
#pragma once

#include <cstdint>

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

// Platform: module loader. One library per kind at a time; the entry point
// is called with the import table and its result handed back untouched.
enum ModuleKind : std::int32_t {
    MODULE_GAME = 0,    // rulemod, "GetGameAPI"
    MODULE_CGAME = 1,   // viewmod, "GetCGameAPI"
    MODULE_UI = 2,      // menumod, "GetUIAPI"
};
void *Sys_LoadLibrary(int kind, void *import);
void Sys_UnloadLibrary(int kind);

// Platform: network
enum NetAdrType : std::int32_t {
    ADR_LOOPBACK = 0,
    ADR_BROADCAST = 1,      // IPv4 broadcast
    ADR_IP = 2,
    ADR_IPX = 3,
    ADR_IPX_BROADCAST = 4,
};

// A network address, copied by value; a zero-filled record is loopback.
struct NetAdr {
    NetAdrType kind;
    byte ip[4];             // network order: ip[0] is the first dotted number
    byte ipx[10];           // 4 bytes network number, 6 bytes node number
    std::uint16_t port;     // network byte order
};
static_assert(sizeof(NetAdr) == 20, "NetAdr is a 20-byte record");

// Socket sides
constexpr int NS_CLIENT = 0;
constexpr int NS_SERVER = 1;

struct SizeBuf;

void NET_Init();
// Opens the sockets when the flag turns true, closes them all when it turns false.
void NET_Config(bool multiplayer);
// Never raises: failed sends are printed and the packet is dropped.
void NET_SendPacket(int sock, int length, const void *data, NetAdr to);
// One waiting packet of the side (loopback first) into message; false when none.
bool NET_GetPacket(int sock, NetAdr *from, SizeBuf *message);
// A dedicated server's idle wait: returns when a server socket is readable or msec passed.
void NET_Sleep(int msec);
bool NET_CompareAdr(const NetAdr *a, const NetAdr *b);
bool NET_CompareBaseAdr(const NetAdr *a, const NetAdr *b);   // without the port
// Static text of 64 bytes, valid until the next call.
const char *NET_AdrToString(const NetAdr *a);
bool NET_StringToAdr(const char *text, NetAdr *a);
bool NET_IsLocalAddress(const NetAdr *a);
// Name of the last socket error.
const char *NET_ErrorString();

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
