// The recording engine stand-in for game-module tests (fake_game_import.h).

#include "tests/support/fake_game_import.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fgi {

namespace {

// Gives a game module a working set of engine functions over plain containers in one Engine
// object. Import() hands out the function table; its slots read and change that object, and many
// also add a line to its call list for tests to check. The module must call LocateEntities before
// entity numbers mean anything, and LinkEntity before traces, contents tests or BoxEdicts can find
// an entity. Wrong use ends in Fail, which throws GameError back into the test.
constexpr int kContentsSolid = 0x1;
constexpr int kContentsBody = 0x2000000;

Engine &E() {
    static Engine *engine = new Engine;   // outlives every test's static teardown
    return *engine;
}

void Call(const std::string &line) { E().calls.push_back(line); }

// Folds ASCII letters only; cvar records are keyed by the result, which makes their names
// case-insensitive.
std::string Lower(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Records the line before throwing, so the call list still shows the error after a test catches
// it. Callers count on it not returning and have no fallback after it.
[[noreturn]] void Fail(const std::string &text) {
    Call("Error " + text);
    throw GameError{text};
}

// Points the public cvar at the slot's own strings and derives the number from the text (text that
// is no number gives 0). Must run after each change to those strings, because assigning may move
// their storage, and on a slot already in its final place.
void SlotStrings(CvarSlot &slot) {
    slot.var.name = slot.name.data();
    slot.var.string = slot.string.data();
    slot.var.default_string = slot.default_string.data();
    slot.var.value = std::strtof(slot.string.c_str(), nullptr);
    slot.var.modified = 1;
}

// The box of a linked entity, or false when traces pass through it.
bool EntityBox(const SharedEdict *ent, vec3_t mins, vec3_t maxs, int *contents) {
    // Triggers and non-solid entities let traces through. An inline model counts as its plain
    // bounding box here, with solid contents.
    if (ent->solid != SOLID_BBOX && ent->solid != SOLID_BSP)
        return false;
    for (int k = 0; k < 3; k++) {
        mins[k] = ent->s.origin[k] + ent->mins[k];
        maxs[k] = ent->s.origin[k] + ent->maxs[k];
    }
    *contents = ent->solid == SOLID_BSP ? kContentsSolid : kContentsBody;
    return true;
}

// Strict on all faces: a point exactly on the surface is outside, so a box resting against another
// does not start solid.
bool Inside(const float *p, const vec3_t mins, const vec3_t maxs) {
    for (int k = 0; k < 3; k++)
        if (p[k] <= mins[k] || p[k] >= maxs[k])
            return false;
    return true;
}

// Sweeps the moving box against one box: the box grown by the mover's
// extents, hit by the segment from start to end.
void ClipToBox(TraceResult *tr, const float *start, const float *end, const float *mins, const float *maxs,
               const vec3_t box_mins, const vec3_t box_maxs, int contents, int ent) {
    vec3_t lo, hi;
    // A box of 0..64 met by a mover of -16..16 becomes -16..80, and the mover shrinks to its
    // origin.
    for (int k = 0; k < 3; k++) {
        lo[k] = box_mins[k] - maxs[k];
        hi[k] = box_maxs[k] - mins[k];
    }
    // A start inside gives fraction 0 even if the end is outside, and does so whatever hit was
    // held before.
    if (Inside(start, lo, hi)) {
        tr->startsolid = 1;
        if (Inside(end, lo, hi))
            tr->allsolid = 1;
        tr->fraction = 0.0f;
        tr->contents = contents;
        tr->ent = ent;
        return;
    }
    float enter = -1.0f;
    float leave = 1.0f;
    int axis = -1;
    float sign = 0.0f;
    for (int k = 0; k < 3; k++) {
        const float d = end[k] - start[k];
        // No movement on this axis: the path must already lie between the two faces, or it misses.
        if (d == 0.0f) {
            if (start[k] <= lo[k] || start[k] >= hi[k])
                return;
            continue;
        }
        float t0 = (lo[k] - start[k]) / d;
        float t1 = (hi[k] - start[k]) / d;
        float face = -1.0f;
        // Moving towards lower values meets the high face first, whose normal is positive. From
        // 100 to 0 against -16..80, t0 = 1.16 and t1 = 0.2 swap, so the path enters at 0.2 with
        // normal +1.
        if (t0 > t1) {
            std::swap(t0, t1);
            face = 1.0f;
        }
        if (t0 > enter) {
            enter = t0;
            axis = k;
            sign = face;
        }
        leave = std::min(leave, t1);
    }
    // A negative entry means the near face is already behind the start; entry after exit means the
    // path passes by. A tie with the hit already held keeps the earlier one.
    if (axis < 0 || enter < 0.0f || enter > leave || enter >= tr->fraction)
        return;
    // No epsilon is taken off, so the mover stops flush with the face, unlike in ClipToBrush. Of
    // the plane, just normal and type are filled in.
    tr->fraction = enter;
    std::memset(&tr->plane, 0, sizeof tr->plane);
    tr->plane.normal[axis] = sign;
    tr->plane.type = static_cast<std::int16_t>(axis);
    tr->contents = contents;
    tr->ent = ent;
}

// ------------------------------------------------------------------ slots

void Print(const char *text) {
    if (!text)
        return;
    E().printed += text;
    Call(std::string("Print ") + text);
}

void Error(const char *text) { Fail(text ? text : "unknown error"); }

void Sound(const float *origin, SharedEdict *ent, int channel, int soundindex, float volume, float attenuation) {
    SoundCall c{};
    c.has_origin = origin != nullptr;
    if (origin)
        std::memcpy(c.origin, origin, sizeof c.origin);
    // -1 stands for no entity, here and in the other records that hold an entity number.
    c.ent = ent ? NumForEdict(ent) : -1;
    c.channel = channel;
    c.soundindex = soundindex;
    c.volume = volume;
    c.attenuation = attenuation;
    E().sounds.push_back(c);
    Call("Sound " + std::to_string(c.ent) + " " + std::to_string(soundindex));
}

void ServerCmd(SharedEdict *ent, const char *text) {
    const int n = ent ? NumForEdict(ent) : -1;
    E().server_cmds.push_back(ServerCmdCall{n, text ? text : ""});
    Call("ServerCmd " + std::to_string(n) + " " + (text ? text : ""));
}

void ConfigString(int index, const char *text) {
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Fail("configstring: bad index " + std::to_string(index));
    std::string value = text ? text : "";
    // Longer text is cut, leaving room for a terminating zero within MAX_CONFIGSTRING_CHARS.
    if (value.size() > MAX_CONFIGSTRING_CHARS - 1)
        value.resize(MAX_CONFIGSTRING_CHARS - 1);
    E().configstrings[index] = value;
    Call("ConfigString " + std::to_string(index) + " " + value);
}

void Layout(SharedEdict *ent, const char *text) {
    Call("Layout " + std::to_string(ent ? NumForEdict(ent) : -1) + " " + (text ? text : ""));
}

void StuffCmd(SharedEdict *ent, const char *text) {
    Call("StuffCmd " + std::to_string(ent ? NumForEdict(ent) : -1) + " " + (text ? text : ""));
}

// Numbers start at 1, as 0 means no name: the first model gets index 1 and configstring CS_MODELS
// + 1. A known name returns its old number without a new call line. Index 255 is the last one; a
// further new name fails.
int FindIndex(std::vector<std::string> &names, int base, const char *name, const char *kind) {
    if (!name || !*name)
        return 0;
    for (std::size_t i = 0; i < names.size(); i++)
        if (names[i] == name)
            return static_cast<int>(i) + 1;
    if (names.size() >= 255)
        Fail("*Index: overflow");
    names.push_back(name);
    const int index = static_cast<int>(names.size());
    E().configstrings[base + index] = name;
    Call(std::string(kind) + " " + name);
    return index;
}

int ModelIndex(const char *name) { return FindIndex(E().models, CS_MODELS, name, "ModelIndex"); }
int SoundIndex(const char *name) { return FindIndex(E().sound_names, CS_SOUNDS, name, "SoundIndex"); }
int ImageIndex(const char *name) { return FindIndex(E().images, CS_IMAGES, name, "ImageIndex"); }

// Declared early because SetModel links entities that get an inline model.
void LinkEntity(SharedEdict *ent);

void SetModel(SharedEdict *ent, const char *name) {
    if (!name)
        Fail("PF_setmodel: NULL");
    Call(std::string("SetModel ") + std::to_string(NumForEdict(ent)) + " " + name);
    // An empty name takes the model away but leaves the bounds and the link state as they were.
    if (!*name) {
        ent->s.model_index = 0;
        return;
    }
    // For "*3" the model index is 3 itself, not a number from the name table. The bounds come from
    // what the test put in inline_models, or are zero for an unknown number.
    if (name[0] == '*') {
        const int n = std::atoi(name + 1);
        ent->s.model_index = n;
        const auto it = E().inline_models.find(n);
        for (int k = 0; k < 3; k++) {
            ent->mins[k] = it == E().inline_models.end() ? 0.0f : it->second.first[k];
            ent->maxs[k] = it == E().inline_models.end() ? 0.0f : it->second.second[k];
        }
        // Linking refreshes absmin, absmax and size from the new bounds, and adds a LinkEntity
        // line after the SetModel line.
        LinkEntity(ent);
        return;
    }
    // A named model gets an index and nothing more: its bounds are not touched and the entity is
    // not linked.
    ent->s.model_index = ModelIndex(name);
}

// Sweeps the moving box against a convex brush: each side pushed out by the
// box's extents, the segment clipped against all of them, stopping 1/32
// unit short of the surface as the collision model does.
void ClipToBrush(TraceResult *tr, const float *start, const float *end, const float *mins, const float *maxs,
                 const WorldBrush &brush) {
    constexpr float kEpsilon = 0.03125f;
    float enter = -1.0f;
    float leave = 1.0f;
    const BrushSide *hit = nullptr;
    bool startout = false;
    bool getout = false;
    for (const BrushSide &side : brush.sides) {
        float ofs[3];
        // Picks the mover's corner that reaches the side first. For normal +X and mins -16 the
        // offset is -16, so the side's distance grows by 16.
        for (int k = 0; k < 3; k++)
            ofs[k] = side.normal[k] < 0.0f ? maxs[k] : mins[k];
        const float dist = side.dist - (ofs[0] * side.normal[0] + ofs[1] * side.normal[1] + ofs[2] * side.normal[2]);
        const float d1 = start[0] * side.normal[0] + start[1] * side.normal[1] + start[2] * side.normal[2] - dist;
        const float d2 = end[0] * side.normal[0] + end[1] * side.normal[1] + end[2] * side.normal[2] - dist;
        if (d1 > 0.0f)
            startout = true;
        if (d2 > 0.0f)
            getout = true;
        // Ending less than kEpsilon in front still counts as reaching the side: d1 = 5 and d2 =
        // 0.01 go on to an entry of about 0.996.
        if (d1 > 0.0f && (d2 >= kEpsilon || d2 >= d1))
            return;   // wholly in front of this side
        if (d1 <= 0.0f && d2 <= 0.0f)
            continue;
        // Going inwards, the latest entry counts and names the side that was hit; going outwards,
        // the earliest exit counts. Both are moved by kEpsilon, towards the start of the path.
        if (d1 > d2) {
            const float f = (d1 - kEpsilon) / (d1 - d2);
            if (f > enter) {
                enter = f;
                hit = &side;
            }
        } else {
            const float f = (d1 + kEpsilon) / (d1 - d2);
            if (f < leave)
                leave = f;
        }
    }
    // No side had the start in front of it, so the mover begins in the brush. The fraction drops
    // to 0 only if it also ends there; a mover on its way out keeps the fraction it had.
    if (!startout) {
        tr->startsolid = 1;
        if (!getout) {
            tr->allsolid = 1;
            tr->fraction = 0.0f;
        }
        tr->contents = brush.contents;
        tr->ent = brush.ent;
        return;
    }
    if (!hit || enter >= leave || enter <= -1.0f || enter >= tr->fraction)
        return;
    // A start within kEpsilon of the side gives a negative entry, which becomes a hit at 0.
    tr->fraction = enter < 0.0f ? 0.0f : enter;
    std::memset(&tr->plane, 0, sizeof tr->plane);
    for (int k = 0; k < 3; k++)
        tr->plane.normal[k] = hit->normal[k];
    // The side's own distance, not the one pushed out by the mover's size.
    tr->plane.dist = hit->dist;
    tr->plane.type = static_cast<std::int16_t>(PlaneTypeForNormal(hit->normal));
    tr->surface_flags = hit->surface_flags;
    tr->contents = brush.contents;
    tr->ent = brush.ent;
}

// Points on a side count as inside. A brush without sides would hold every point.
bool InsideBrush(const float *p, const WorldBrush &brush) {
    for (const BrushSide &side : brush.sides)
        if (p[0] * side.normal[0] + p[1] * side.normal[1] + p[2] * side.normal[2] > side.dist)
            return false;
    return true;
}

// Clips one path against brushes, then boxes, then linked entities, each test shortening the
// fraction that the next has to beat. At equal fractions an ordinary hit stays with the first
// tested, so the world wins over an entity flush with it.
void TraceAll(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
              const SharedEdict *passent, int contentmask) {
    static const float zero[3] = {0.0f, 0.0f, 0.0f};
    // Null bounds make it a point trace.
    if (!mins)
        mins = zero;
    if (!maxs)
        maxs = zero;
    std::memset(out, 0, sizeof *out);
    out->fraction = 1.0f;

    for (const WorldBrush &brush : E().brushes)
        if (brush.contents & contentmask)
            ClipToBrush(out, start, end, mins, maxs, brush);
    for (const WorldBox &box : E().world)
        if (box.contents & contentmask)
            ClipToBox(out, start, end, mins, maxs, box.mins, box.maxs, box.contents, 0);
    for (const int n : E().linked) {
        const SharedEdict *ent = EdictNum(n);
        if (ent == passent)
            continue;
        // Ownership works both ways: a missile passes through its owner, and the owner through the
        // missile.
        if (passent && (ent->owner == passent || passent->owner == ent))
            continue;
        vec3_t bmins, bmaxs;
        int contents;
        if (!EntityBox(ent, bmins, bmaxs, &contents) || !(contents & contentmask))
            continue;
        ClipToBox(out, start, end, mins, maxs, bmins, bmaxs, contents, n);
    }
    // Worked out once at the end, when the nearest fraction is known.
    for (int k = 0; k < 3; k++)
        out->endpos[k] = start[k] + out->fraction * (end[k] - start[k]);
}

void Trace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
           SharedEdict *passent, int contentmask) {
    Call("Trace " + std::to_string(passent ? NumForEdict(passent) : -1) + " " + std::to_string(contentmask));
    TraceAll(out, start, mins, maxs, end, passent, contentmask);
}

// Combines the contents of everything at the point. A world brush or box includes its surface,
// while an entity's box does not, because Inside is strict.
int ContentsAt(const float *point) {
    int contents = 0;
    for (const WorldBrush &brush : E().brushes)
        if (InsideBrush(point, brush))
            contents |= brush.contents;
    for (const WorldBox &box : E().world) {
        bool in = true;
        for (int k = 0; k < 3; k++)
            in = in && point[k] >= box.mins[k] && point[k] <= box.maxs[k];
        if (in)
            contents |= box.contents;
    }
    for (const int n : E().linked) {
        vec3_t bmins, bmaxs;
        int c;
        if (EntityBox(EdictNum(n), bmins, bmaxs, &c) && Inside(point, bmins, bmaxs))
            contents |= c;
    }
    return contents;
}

int PointContents(const float *point) {
    const int contents = ContentsAt(point);
    Call("PointContents");
    return contents;
}

// Everything sees and hears everything, and nothing is recorded; the same goes for AreasConnected.
int InPVS(const float *, const float *) { return 1; }
int InPHS(const float *, const float *) { return 1; }

void SetAreaPortalState(SharedEdict *ent, int open) {
    Call("SetAreaPortalState " + std::to_string(NumForEdict(ent)) + " " + std::to_string(open));
}

int AreasConnected(int, int) { return 1; }

// What a linked entity's area links point at: the engine leaves them null
// only while the entity is out of the world, and the module tests that.
AreaLink world_area = {&world_area, &world_area};

// Links the entity, or refreshes it if it is already linked. BoxEdicts reads the absmin and absmax
// stored here, whereas traces read the current origin, so an entity moved without relinking is
// found in different places by the two.
void LinkEntity(SharedEdict *ent) {
    ent->area.prev = &world_area;
    ent->area.next = &world_area;
    // One unit is added all round: origin 100 with mins -16 gives absmin 83.
    for (int k = 0; k < 3; k++) {
        ent->absmin[k] = ent->s.origin[k] + ent->mins[k] - 1.0f;
        ent->absmax[k] = ent->s.origin[k] + ent->maxs[k] + 1.0f;
        ent->size[k] = ent->maxs[k] - ent->mins[k];
    }
    ent->linkcount++;
    const int n = NumForEdict(ent);
    auto &linked = E().linked;
    // Numbers are held once and in rising order, so traces and BoxEdicts visit entities in the
    // same order however they were linked.
    if (std::find(linked.begin(), linked.end(), n) == linked.end()) {
        linked.push_back(n);
        std::sort(linked.begin(), linked.end());
    }
    Call("LinkEntity " + std::to_string(n));
}

void UnlinkEntity(SharedEdict *ent) {
    ent->area.prev = nullptr;
    ent->area.next = nullptr;
    const int n = NumForEdict(ent);
    auto &linked = E().linked;
    // Unlinking an entity that is not in the list changes nothing there, but the call is still
    // recorded.
    linked.erase(std::remove(linked.begin(), linked.end(), n), linked.end());
    Call("UnlinkEntity " + std::to_string(n));
}

// AREA_TRIGGERS selects triggers, and any other areatype selects the solid kinds. Boxes that just
// touch are included. Entities beyond maxcount are left out, and the returned count covers those
// stored.
int BoxEdicts(const float *mins, const float *maxs, SharedEdict **list, int maxcount, int areatype) {
    int count = 0;
    for (const int n : E().linked) {
        SharedEdict *ent = EdictNum(n);
        const bool trigger = ent->solid == SOLID_TRIGGER;
        const bool solid = ent->solid == SOLID_BBOX || ent->solid == SOLID_BSP;
        if (areatype == AREA_TRIGGERS ? !trigger : !solid)
            continue;
        bool touches = true;
        for (int k = 0; k < 3; k++)
            touches = touches && ent->absmin[k] <= maxs[k] && ent->absmax[k] >= mins[k];
        if (touches && count < maxcount)
            list[count++] = ent;
    }
    Call("BoxEdicts " + std::to_string(areatype) + " " + std::to_string(count));
    return count;
}

MemPool *MemAllocPool(const char *name, const char *, int) {
    // One byte, allocated for its unique address: the pool is a key in pools and blocks, and is
    // not read as a MemPool. It has to be released as a char array, as MemFreePool and Reset do.
    auto *pool = reinterpret_cast<MemPool *>(new char[1]);
    E().pools[pool] = name ? name : "";
    Call(std::string("Mem_AllocPool ") + (name ? name : ""));
    return pool;
}

void *MemAlloc(MemPool *pool, int size, const char *, int) {
    if (!E().pools.count(pool))
        Fail("Mem_Alloc: not a pool of the module");
    if (size < 0)
        Fail("Mem_Alloc: negative size");
    // Zero-filled. The extra byte gives a request of size 0 a real block with an address of its
    // own.
    void *block = std::calloc(1, static_cast<std::size_t>(size) + 1);
    E().blocks[block] = pool;
    return block;
}

void MemFree(void *data, const char *, int) {
    if (!data)
        return;
    // A pointer that did not come from MemAlloc, or was already freed, is an error; null is
    // ignored.
    const auto it = E().blocks.find(data);
    if (it == E().blocks.end())
        Fail("Mem_Free: not a block of the module");
    std::free(data);
    E().blocks.erase(it);
}

// Frees the blocks that belong to the pool and leaves the pool itself registered. erase() returns
// the next entry, so the loop steps forward itself only when it keeps one.
void EmptyPool(MemPool *pool) {
    auto &blocks = E().blocks;
    for (auto it = blocks.begin(); it != blocks.end();) {
        if (it->second == pool) {
            std::free(it->first);
            it = blocks.erase(it);
        } else {
            ++it;
        }
    }
}

// Also clears the caller's pointer, so a second call through it does nothing.
void MemFreePool(MemPool **pool, const char *, int) {
    if (!pool || !*pool)
        return;
    if (!E().pools.count(*pool))
        Fail("Mem_FreePool: not a pool of the module");
    EmptyPool(*pool);
    // The name has to be read before the entry is erased on the next step.
    Call("Mem_FreePool " + E().pools[*pool]);
    E().pools.erase(*pool);
    delete[] reinterpret_cast<char *>(*pool);
    *pool = nullptr;
}

void MemEmptyPool(MemPool *pool, const char *, int) {
    if (!E().pools.count(pool))
        Fail("Mem_EmptyPool: not a pool of the module");
    EmptyPool(pool);
    Call("Mem_EmptyPool " + E().pools[pool]);
}

// The first call creates the cvar. Later calls add their flags and replace the default text but
// keep the current value, so a value set by a test beforehand survives the module's own
// registration.
Cvar *CvarGet(const char *name, const char *value, int flags) {
    if (!name)
        return nullptr;
    auto &cvars = E().cvars;
    const std::string key = Lower(name);
    auto it = cvars.find(key);
    if (it == cvars.end()) {
        CvarSlot &slot = cvars[key];
        slot.name = name;
        slot.string = value ? value : "";
        slot.default_string = slot.string;
        slot.var.flags = flags;
        SlotStrings(slot);
    } else {
        it->second.var.flags |= flags;
        if (value) {
            it->second.default_string = value;
            // The default text may have moved, so the pointers are renewed; this marks the cvar as
            // modified again.
            SlotStrings(it->second);
        }
    }
    Call(std::string("Cvar_Get ") + name);
    return &cvars[key].var;
}

Cvar *SetCvarRecord(const char *name, const char *value, bool force) {
    auto &cvars = E().cvars;
    const std::string key = Lower(name);
    // Setting an unknown cvar creates it with no flags, which also records a Cvar_Get line.
    if (!cvars.count(key))
        return CvarGet(name, value, 0);
    CvarSlot &slot = cvars[key];
    // A CVAR_NOSET cvar keeps its value unless forced; the caller gets the unchanged record back.
    if (!force && (slot.var.flags & CVAR_NOSET))
        return &slot.var;
    slot.string = value ? value : "";
    SlotStrings(slot);
    return &slot.var;
}

// Recorded before the attempt, so the line appears even when CVAR_NOSET refuses the change.
Cvar *CvarSet(const char *name, const char *value) {
    Call(std::string("Cvar_Set ") + name + " " + (value ? value : ""));
    return SetCvarRecord(name, value, false);
}

Cvar *CvarForceSet(const char *name, const char *value) {
    Call(std::string("Cvar_ForceSet ") + name + " " + (value ? value : ""));
    return SetCvarRecord(name, value, true);
}

int CmdArgc() { return static_cast<int>(E().argv.size()); }
const char *CmdArgv(int arg) {
    if (arg < 0 || arg >= static_cast<int>(E().argv.size()))
        return "";
    return E().argv[static_cast<std::size_t>(arg)].c_str();
}
// Joins the arguments after the command name: say, hi, there gives "hi there". The static buffer
// is overwritten by the next call.
const char *CmdArgs() {
    static std::string args;
    args.clear();
    for (std::size_t i = 1; i < E().argv.size(); i++)
        args += (i > 1 ? " " : "") + E().argv[i];
    return args.c_str();
}

// The text is collected for the test to read; no command is run.
void CbufAddText(const char *text) {
    E().command_text += text ? text : "";
    Call(std::string("Cbuf_AddText ") + (text ? text : ""));
}

int FileExists(const char *name) { return name && E().files.count(name) ? 1 : 0; }

void LocateEntities(void *edicts, int edict_size, int num_edicts, int max_edicts) {
    // edict_size is the step from one entity to the next. The module's own entity type may be
    // larger, but must begin with a SharedEdict.
    if (!edicts || edict_size < static_cast<int>(sizeof(SharedEdict)))
        Fail("SV_LocateEntities: bad edicts");
    // locates keeps the history of calls, while the fields below hold the latest array. The memory
    // stays the module's.
    E().locates.push_back(LocateCall{edicts, edict_size, num_edicts, max_edicts});
    E().edicts = static_cast<unsigned char *>(edicts);
    E().edict_size = edict_size;
    E().num_edicts = num_edicts;
    E().max_edicts = max_edicts;
    Call("LocateEntities " + std::to_string(num_edicts) + " " + std::to_string(max_edicts));
}

}  // namespace

Engine &State() { return E(); }

// Forgets what has been recorded but keeps cvars, world, links and configstrings, so a test can
// set up first and then check only what follows.
void ClearRecords() {
    Engine &e = E();
    e.calls.clear();
    e.printed.clear();
    e.command_text.clear();
    e.locates.clear();
    e.server_cmds.clear();
    e.sounds.clear();
}

// Names and configstrings go together, because the indexes handed out by FindIndex refer to both.
// Cvars, brushes and linked entities stay.
void NewMap() {
    Engine &e = E();
    for (std::string &cs : e.configstrings)
        cs.clear();
    e.models.clear();
    e.sound_names.clear();
    e.images.clear();
}

void Reset() {
    Engine &e = E();
    // Blocks and pools are held as raw pointers, so they must be freed before the assignment below
    // drops the lists. Cvar pointers obtained earlier must not be used afterwards.
    for (auto &block : e.blocks)
        std::free(block.first);
    for (auto &pool : e.pools)
        delete[] reinterpret_cast<char *>(pool.first);
    e = Engine{};
}

GameImport Import() {
    // Slots that are not assigned below stay null.
    GameImport gi{};
    gi.Print = Print;
    gi.Error = Error;
    gi.Sound = Sound;
    gi.ServerCmd = ServerCmd;
    gi.ConfigString = ConfigString;
    gi.Layout = Layout;
    gi.StuffCmd = StuffCmd;
    gi.ModelIndex = ModelIndex;
    gi.SoundIndex = SoundIndex;
    gi.ImageIndex = ImageIndex;
    gi.SetModel = SetModel;
    gi.Trace = Trace;
    gi.PointContents = PointContents;
    gi.InPVS = InPVS;
    gi.InPHS = InPHS;
    gi.SetAreaPortalState = SetAreaPortalState;
    gi.CM_AreasConnected = AreasConnected;
    gi.LinkEntity = LinkEntity;
    gi.UnlinkEntity = UnlinkEntity;
    gi.BoxEdicts = BoxEdicts;
    gi.Mem_AllocPool = MemAllocPool;
    gi.Mem_Alloc = MemAlloc;
    gi.Mem_Free = MemFree;
    gi.Mem_FreePool = MemFreePool;
    gi.Mem_EmptyPool = MemEmptyPool;
    gi.Cvar_Get = CvarGet;
    gi.Cvar_Set = CvarSet;
    gi.Cvar_ForceSet = CvarForceSet;
    gi.Cmd_Argc = CmdArgc;
    gi.Cmd_Argv = CmdArgv;
    gi.Cmd_Args = CmdArgs;
    gi.Cbuf_AddText = CbufAddText;
    gi.LocateEntities = LocateEntities;
    gi.FS_FileExists = FileExists;
    return gi;
}

// Forced, so tests can change CVAR_NOSET cvars too; no Cvar_Set line is recorded.
void SetCvar(const std::string &name, const std::string &value) { SetCvarRecord(name.c_str(), value.c_str(), true); }

Cvar *FindCvar(const std::string &name) {
    const auto it = E().cvars.find(Lower(name));
    return it == E().cvars.end() ? nullptr : &it->second.var;
}

// Needs an earlier LocateEntities; n is not checked against the array.
SharedEdict *EdictNum(int n) { return reinterpret_cast<SharedEdict *>(E().edicts + n * E().edict_size); }

// Gives -1 until LocateEntities has run. The byte distance is divided by the real entity size:
// 2000 bytes at 1000 each is entity 2.
int NumForEdict(const SharedEdict *ent) {
    if (!E().edicts || !E().edict_size)
        return -1;
    const auto diff = reinterpret_cast<const unsigned char *>(ent) - E().edicts;
    return static_cast<int>(diff / E().edict_size);
}

// Matches the start of a line, not whole words: "Sound 1" also counts "Sound 12 5".
int CountCalls(const std::string &prefix) {
    int n = 0;
    for (const auto &line : E().calls)
        if (line.rfind(prefix, 0) == 0)
            n++;
    return n;
}

WorldBrush BoxBrush(const vec3_t mins, const vec3_t maxs, int contents, int surface_flags) {
    WorldBrush brush;
    brush.contents = contents;
    for (int k = 0; k < 3; k++) {
        // The low face points down its axis, so its distance changes sign: mins -32 gives normal
        // -1 and distance 32.
        BrushSide lo{};
        lo.normal[k] = -1.0f;
        lo.dist = -mins[k];
        lo.surface_flags = surface_flags;
        BrushSide hi{};
        hi.normal[k] = 1.0f;
        hi.dist = maxs[k];
        hi.surface_flags = surface_flags;
        brush.sides.push_back(lo);
        brush.sides.push_back(hi);
    }
    return brush;
}

// The same trace as the module's, linked entities included, but without a line in the call list.
void TraceWorld(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
                const SharedEdict *passent, int contentmask) {
    TraceAll(out, start, mins, maxs, end, passent, contentmask);
}

int PointContentsWorld(const float *point) { return ContentsAt(point); }

}  // namespace fgi
