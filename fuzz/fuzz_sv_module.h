// A running game for the server fuzz targets: the real server on the fake
// network and file system stand-ins, with a small game module built into
// the target (loaded through Sys_LoadLibrary, which this defines), so
// nothing loads from disk. The module accepts every client, keeps nothing,
// and counts its calls.
#pragma once

#include "server/server.h"

constexpr int FUZZSV_CLIENTS = 4;
// Entities the module locates: the world, the clients and a few more.
constexpr int FUZZSV_EDICTS = FUZZSV_CLIENTS + 8;

// Calls the module received since the last FuzzSv_Setup.
struct FuzzSvCalls {
    int connect, userinfo, begin, disconnect, command, think, spawn, runframe;
    int readgame, readlevel;
};
extern FuzzSvCalls fuzzsv_calls;

// The engine (once per process) and a game in SS_GAME on map "fuzzmap" with
// every slot free; a drop error of an earlier input that shut the game down
// starts it again. Clears what the stand-ins recorded.
void FuzzSv_Setup();

// Slot i as an accepted connection leaves it, from 10.0.0.(i+1):27917 with
// zvport i + 1.
ServerClient *FuzzSv_Client(int slot, ClientConnState state);
NetAdr FuzzSv_Address(int slot);

// The properties every server target checks after an input: each client's
// reliable message is within its buffer and, unless it overflowed (which
// the sending turns into a drop), can go out in one packet; userinfo and
// names are terminated and the userinfo of a client in use holds no quote.
void FuzzSv_CheckClients();
