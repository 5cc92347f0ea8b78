// The console-variable record and its flags: the engine owns every Cvar,
// the game module reads the ones it asked for through their pointers.
#pragma once

constexpr int CVAR_ARCHIVE = 1;
constexpr int CVAR_USERINFO = 2;
constexpr int CVAR_SERVERINFO = 4;
constexpr int CVAR_NOSET = 8;
constexpr int CVAR_LATCH = 0x10;
constexpr int CVAR_LATCH_VIDEO = 0x20;
constexpr int CVAR_CHEAT = 0x40;

struct Cvar {
    char *name;
    char *string;
    char *default_string;
    char *latched;
    int flags;
    int modified;
    float value;
    Cvar *next;
};
