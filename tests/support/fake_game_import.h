// A recording stand-in of the engine for game-module tests that link the
// module's sources directly: a GameImport whose traces, point contents,
// links and box queries answer from a small world of boxes, whose pools,
// cvars, config strings and indexes live here, and which records every
// call. GameImport.Error throws fgi::GameError, so a test sees the level
// end as an exception with the text.
//
// No GoogleTest here: the fuzz targets link it too.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/g_local.h"
#include "game/game_api.h"
#include "zvcommon/protocol.h"

namespace fgi {

struct GameError {
    std::string text;
};

// A solid box of the world, with the contents bits it reports.
struct WorldBox {
    vec3_t mins;
    vec3_t maxs;
    int contents;
};

// A side of a convex brush: points p with normal . p <= dist lie inside it.
struct BrushSide {
    vec3_t normal;
    float dist;
    int surface_flags;
};

// A convex solid of any shape (slopes, ladders, slick floors, liquids).
// Keep the six axial sides among its sides so that box sweeps are exact at
// its edges. Traces stop 1/32 unit short of it, as the collision model's do,
// and report `ent` as the entity hit.
struct WorldBrush {
    std::vector<BrushSide> sides;
    int contents = 1;
    int ent = 0;
};

struct LocateCall {
    void *base;
    int edict_size;
    int num_edicts;
    int max_edicts;
};

// ent is the entity number, -1 for none (everybody, for ServerCmd).
struct ServerCmdCall {
    int ent;
    std::string text;
};

struct SoundCall {
    bool has_origin;
    float origin[3];
    int ent;
    int channel;
    int soundindex;
    float volume;
    float attenuation;
};

struct CvarSlot {
    Cvar var;
    std::string name, string, default_string;
};

struct Engine {
    // The world: boxes, and the bounds of the map's inline models ("*n").
    std::vector<WorldBox> world;
    std::map<int, std::pair<std::vector<float>, std::vector<float>>> inline_models;
    std::vector<WorldBrush> brushes;

    // What the module said.
    std::string printed;                   // Print, concatenated
    std::string command_text;              // Cbuf_AddText, concatenated
    std::vector<std::string> calls;        // one line per call: the slot name and its main argument
    std::vector<LocateCall> locates;
    std::vector<ServerCmdCall> server_cmds;
    std::vector<SoundCall> sounds;
    std::string configstrings[MAX_CONFIGSTRINGS];
    std::vector<std::string> models, sound_names, images;   // index i + 1 is element i

    // Cvars by lower-cased name (names compare without case, as the
    // engine's do); records stay where they are.
    std::map<std::string, CvarSlot> cvars;

    // Cmd_Argc / Cmd_Argv / Cmd_Args.
    std::vector<std::string> argv;

    // The files the search paths hold, for FS_FileExists.
    std::set<std::string> files;

    // The entity array as last announced.
    unsigned char *edicts = nullptr;
    int edict_size = 0;
    int num_edicts = 0;
    int max_edicts = 0;

    // Linked entities, by number.
    std::vector<int> linked;

    // Pools made by the module and the blocks in each.
    std::map<MemPool *, std::string> pools;
    std::map<void *, MemPool *> blocks;
};

Engine &State();

// Clears every record and frees every pool; the import table stays valid.
void Reset();

// Forgets what the module did so far (calls, prints, command text, array
// announcements, server commands, sounds); state and pools stay.
void ClearRecords();

// What a map start clears in the engine: the config strings and the model,
// sound and image indexes handed out.
void NewMap();

// The table the module is given.
GameImport Import();


// Sets a cvar as the console would (created with flags 0 when new).
void SetCvar(const std::string &name, const std::string &value);
// The record, or null.
Cvar *FindCvar(const std::string &name);

// Entity n of the announced array.
SharedEdict *EdictNum(int n);
int NumForEdict(const SharedEdict *ent);

// Calls whose line begins with prefix.
int CountCalls(const std::string &prefix);

// The brush of an axial box, surface_flags on each of its six sides.
WorldBrush BoxBrush(const vec3_t mins, const vec3_t maxs, int contents = 1, int surface_flags = 0);

// What the Trace and PointContents slots answer, without recording the call
// (for movement tests, fuzzing and benchmarks that trace millions of times).
void TraceWorld(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
                const SharedEdict *passent, int contentmask);
int PointContentsWorld(const float *point);

// A fresh engine with these cvars set, and the module loaded and started
// on it (seed 1): what most drivers of the module begin with. Inline, so
// that users of the fake without the module need not link it.
inline GameExport *StartModule(const std::vector<std::pair<std::string, std::string>> &cvars) {
    Reset();
    for (const auto &[name, value] : cvars)
        SetCvar(name, value);
    GameImport import = Import();   // the module keeps its own copy
    GameExport *ge = GetGameAPI(&import);
    ge->Init(1);
    return ge;
}

}  // namespace fgi
