// The stub game module; stub_game.h lists what it does and prints.

#include "tests/support/stub_game.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "game/zv_shared.h"

#ifndef STUB_GAME_VERSION
#define STUB_GAME_VERSION 1
#endif

namespace {

// The engine's table, copied: the pointer handed to GetGameAPI is not ours
// to keep.
GameImport gi;
// The engine is handed a pointer to this table, so it has static storage and is filled in
// Stub_GetGameAPI.
GameExport globals;

// Holds the entity and client arrays from Stub_Init to Stub_Shutdown; freeing it frees both, so
// their pointers are nulled along with it.
MemPool *stub_pool;
// Null until the first "alloc", and again after "freepool" or Shutdown; the verbs test it to tell
// whether there is a pool to work on.
MemPool *scratch_pool;
// Used as a stack: only the first num_scratch_blocks pointers are live, and "free" takes the
// topmost.
void *scratch_blocks[STUB_MAX_BLOCKS];
int num_scratch_blocks;

// Null before Init and after Shutdown; argument parsing and the spawn paths take that as "not
// started".
StubEdict *stub_edicts;
StubClient *stub_clients;
// Clients hold entities 1 to stub_maxclients; entity 0 is the world, and Stub_Spawn starts at
// stub_maxclients + 1.
int stub_maxclients;
// The allocated length of stub_edicts, while stub_num_edicts is how many of them, from 0 up, the
// engine has been told about.
int stub_maxentities;
int stub_num_edicts;
int stub_framenum;

// Set by Stub_ServerCommand before a verb runs, since Stub_Result starts each result line with it.
char stub_verb[MAX_QPATH];

// ------------------------------------------------------------------ output

void Stub_Printf(const char *fmt, ...) ZV_PRINTF(1, 2);
void Stub_Printf(const char *fmt, ...) {
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the length the whole text would have had, so a value of sizeof text or
    // more means it was cut.
    const int len = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // A cut line still ends its line, so the next one stays apart.
    if (len >= static_cast<int>(sizeof text))
        text[sizeof text - 2] = '\n';
    gi.Print(text);
}

void Stub_Result(const char *fmt, ...) ZV_PRINTF(1, 2);
// Formats the result first, then passes it on as a %s argument, so percent signs that came from a
// cvar or an argument are printed and not interpreted. Uses stub_verb, so it belongs to code
// reached from Stub_ServerCommand.
void Stub_Result(const char *fmt, ...) {
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    Stub_Printf("stub: %s -> %s\n", stub_verb, text);
}

// Appends to a result being built; what does not fit is dropped.
void Stub_Append(char *out, std::size_t size, const char *fmt, ...) ZV_PRINTF(3, 4);
// Finds the end of the text by strlen, so out must already be a terminated string; callers start
// it with Com_sprintf.
void Stub_Append(char *out, std::size_t size, const char *fmt, ...) {
    const std::size_t used = std::strlen(out);
    // With size 8 and 7 characters used only the terminator fits, so there is nothing to add.
    if (used + 1 >= size)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(out + used, size - used, fmt, ap);
    va_end(ap);
}

// Keeps a null string away from %s, where it would be undefined behaviour.
const char *Stub_Str(const char *s) { return s ? s : "(null)"; }

// The entity number is its distance from the array's start in whole StubEdicts. The cast relies on
// shared being the first member, and ent must point into stub_edicts; null gives -1, the same
// number the verbs take for none.
int Stub_Num(const SharedEdict *ent) {
    if (!ent)
        return -1;
    return static_cast<int>(reinterpret_cast<const StubEdict *>(ent) - stub_edicts);
}

// ----------------------------------------------------------------- numbers

// Decimal in the int range, or a 32-bit pattern after "0x". strtoull, not
// the integer from_chars, whose table would be a unique symbol that keeps
// the module from ever being unloaded.
bool Stub_ParseInt(const char *s, int *out) {
    // Only a leading minus is taken here; a plus sign fails the digit test below.
    const bool negative = *s == '-';
    const char *p = negative ? s + 1 : s;
    const bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex)
        p += 2;
    // strtoull would also take blanks, a sign or an empty number.
    if (!std::isxdigit(static_cast<unsigned char>(*p)))
        return false;
    // strtoull reports overflow only through errno and never clears it, so an old value would look
    // like a failure.
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(p, &end, hex ? 16 : 10);
    // Anything left after the number rejects it: "12x" stops at x, and "a" passes the hex digit
    // test but converts nothing in base 10.
    if (errno || *end)
        return false;
    if (hex) {
        // A pattern has no sign of its own: 0xffffffff comes out as -1, and -0x1 is refused.
        if (negative || v > 0xffffffffull)
            return false;
        *out = static_cast<int>(static_cast<std::uint32_t>(v));
        return true;
    }
    // The negative range reaches one further: -2147483648 is accepted, 2147483648 is not.
    if (v > (negative ? 2147483648ull : static_cast<unsigned long long>(INT_MAX)))
        return false;
    *out = static_cast<int>(negative ? -static_cast<long long>(v) : static_cast<long long>(v));
    return true;
}

// from_chars ignores the locale and takes no leading blanks or plus sign. On success next points
// just past the number, so the caller can go on from there or check that nothing is left; on
// failure out and next stay as they were.
bool Stub_ParseFloat(const char *s, const char *end, float *out, const char **next) {
    const auto [ptr, ec] = std::from_chars(s, end, *out);
    if (ec != std::errc())
        return false;
    *next = ptr;
    return true;
}

// "x y z", as entity strings write an origin.
bool Stub_ParseVector(const char *s, vec3_t out) {
    // Walks s forward through the text: for "0 0 24" each pass skips blanks, reads one number and
    // leaves s behind it. Components read before a failure stay written in out, so callers must go
    // by the return value.
    const char *end = s + std::strlen(s);
    for (int i = 0; i < 3; i++) {
        while (s < end && *s == ' ')
            s++;
        if (!Stub_ParseFloat(s, end, &out[i], &s))
            return false;
    }
    while (s < end && *s == ' ')
        s++;
    // Trailing blanks are fine, but a fourth number or any other text makes the vector invalid.
    return s == end;
}

// ---------------------------------------------------------- verb arguments

// The words after "sv <verb>".
int Stub_ArgCount() { return gi.Cmd_Argc() - 2; }
const char *Stub_Arg(int i) { return gi.Cmd_Argv(i + 2); }
// Null stands for an omitted argument, which differs from a quoted empty one; verbs pass it
// straight to the import slot.
const char *Stub_TextArg(int i) { return i < Stub_ArgCount() ? Stub_Arg(i) : nullptr; }

bool Stub_IntArg(int i, int *out) { return i < Stub_ArgCount() && Stub_ParseInt(Stub_Arg(i), out); }

// The whole word must be a number: "1.5x" parses up to the x, and next then falls short of end.
bool Stub_FloatArg(int i, float *out) {
    if (i >= Stub_ArgCount())
        return false;
    const char *s = Stub_Arg(i);
    const char *end = s + std::strlen(s);
    const char *next = nullptr;
    return Stub_ParseFloat(s, end, out, &next) && next == end;
}

// Takes arguments i to i + 2; a missing one fails through the count check in Stub_FloatArg.
bool Stub_VecArg(int i, vec3_t out) {
    return Stub_FloatArg(i, &out[0]) && Stub_FloatArg(i + 1, &out[1]) && Stub_FloatArg(i + 2, &out[2]);
}

// The bound is the array's full length, not stub_num_edicts, so a test can also name a slot that
// is free or not yet located. Null when the array does not exist, the argument is missing or the
// number is out of range.
StubEdict *Stub_EdictArg(int i) {
    int n = 0;
    if (!stub_edicts || !Stub_IntArg(i, &n) || n < 0 || n >= stub_maxentities)
        return nullptr;
    return &stub_edicts[n];
}

// An entity, or -1 for none when or_null.
bool Stub_EntArg(int i, SharedEdict **out, bool or_null) {
    int n = 0;
    // Handled before Stub_EdictArg, which refuses negative numbers; it also makes -1 work while
    // there is no array.
    if (or_null && Stub_IntArg(i, &n) && n == -1) {
        *out = nullptr;
        return true;
    }
    StubEdict *e = Stub_EdictArg(i);
    *out = e ? &e->shared : nullptr;
    return e != nullptr;
}

// ---------------------------------------------------------------- entities

void Stub_Locate() {
    // Gives the engine the array, its stride and the present count. It has to follow each change
    // of stub_num_edicts, or the engine goes on with the old count.
    gi.LocateEntities(stub_edicts, static_cast<int>(sizeof(StubEdict)), stub_num_edicts, stub_maxentities);
}

// The first free entity past the client slots, cleared and in use.
StubEdict *Stub_Spawn() {
    // Skips the world and the client slots, which stay reserved even while their clients are not
    // connected.
    for (int i = stub_maxclients + 1; i < stub_maxentities; i++) {
        StubEdict *e = &stub_edicts[i];
        if (e->shared.inuse)
            continue;
        // A slot not in use can still be linked, as the "link" verb takes any slot. It must leave
        // the engine's list before the memset wipes the pointers that tie it in.
        if (e->shared.area.prev)
            gi.UnlinkEntity(&e->shared);
        std::memset(e, 0, sizeof *e);
        // The memset cleared the number too, and the slot has to carry its own index again.
        e->shared.s.number = i;
        e->shared.inuse = 1;
        // Reusing a lower slot leaves the count alone. With 4 clients the count starts at 5, so
        // the first spawn takes slot 5 and raises it to 6.
        if (i >= stub_num_edicts) {
            stub_num_edicts = i + 1;
            Stub_Locate();
        }
        return e;
    }
    return nullptr;
}

// Only stores the fields; callers link the entity afterwards so that the engine takes up the new
// box.
void Stub_SetBox(SharedEdict *ent, const vec3_t mins, const vec3_t maxs, int solid) {
    VectorCopy(mins, ent->mins);
    VectorCopy(maxs, ent->maxs);
    ent->solid = solid;
}

// One "{ key value ... }" block; false at the end of the text or at a block
// that does not parse.
bool Stub_SpawnBlock(const char **text) {
    const char *token = COM_Parse(text, true);
    // COM_Parse sets the text pointer to null at the end of the text, which is the normal way for
    // the caller's loop to stop.
    if (!*text || std::strcmp(token, "{") != 0)
        return false;
    bool has_origin = false;
    vec3_t origin = {0.0f, 0.0f, 0.0f};
    for (;;) {
        char key[MAX_TOKEN_CHARS];
        // Copied because the next COM_Parse call, for the value, may reuse the buffer its token is
        // in.
        Zv_strncpyz(key, COM_Parse(text, true), sizeof key);
        // The text ended inside the block: nothing is spawned for it, even if an origin was
        // already read.
        if (!*text)
            return false;
        if (!std::strcmp(key, "}"))
            break;
        const char *value = COM_Parse(text, true);
        if (!*text)
            return false;
        // Other keys are read and dropped. When "origin" is repeated the last one decides, and one
        // that does not parse counts as none.
        if (!std::strcmp(key, "origin"))
            has_origin = Stub_ParseVector(value, origin);
    }
    // True, not false: a block such as worldspawn is well formed, and parsing goes on with the
    // next one.
    if (!has_origin)
        return true;
    StubEdict *e = Stub_Spawn();
    // The array is full; false ends the caller's loop, as further blocks would find no room
    // either.
    if (!e)
        return false;
    VectorCopy(origin, e->shared.s.origin);
    Stub_SetBox(&e->shared, STUB_BOX_MINS, STUB_BOX_MAXS, SOLID_BBOX);
    e->shared.s.model_index = gi.ModelIndex("models/stub.md2");
    // Linked last, once origin, box and solid type are in place, since linking works from those
    // fields.
    gi.LinkEntity(&e->shared);
    return true;
}

// ------------------------------------------------------------------- verbs

struct StubVerb;
using StubVerbFn = bool (*)(const StubVerb &verb);

// One operator verb; the slot fields name the import slot a shared handler
// calls.
struct StubVerb {
    // Compared whole and with case against the operator's word.
    const char *name;
    // The text after "usage: " when run returns false.
    const char *usage;
    // Returns false only for arguments it cannot use, and before printing a result; true means it
    // has printed its own line. Breaking this gives a verb two result lines or none.
    StubVerbFn run;
    // A pointer to a member of GameImport that is itself a function pointer. The handler calls it
    // as (gi.*verb.ent_text)(...), so the slot is read from gi at the time of the call. A row
    // leaves the slot fields it does not need null.
    void (*GameImport::*ent_text)(SharedEdict *, const char *) = nullptr;
    int (*GameImport::*name_index)(const char *) = nullptr;
    int (*GameImport::*point_pair)(const float *, const float *) = nullptr;
    void (*GameImport::*ent_only)(SharedEdict *) = nullptr;
    Cvar *(*GameImport::*cvar_set)(const char *, const char *) = nullptr;
};

bool StubCmd_Print(const StubVerb &) {
    // An omitted text reaches the engine as null, here and in the other text verbs, so a test can
    // see how the slot takes it.
    gi.Print(Stub_TextArg(0));
    gi.Print("\n");
    Stub_Result("ok");
    return true;
}

bool StubCmd_Error(const StubVerb &) {
    gi.Error(Stub_TextArg(0));
    Stub_Result("returned");
    return true;
}

// Serves "servercmd", "layout" and "stuffcmd", which differ only in the slot their table row
// names.
bool StubCmd_EntText(const StubVerb &verb) {
    SharedEdict *ent = nullptr;
    if (!Stub_EntArg(0, &ent, true))
        return false;
    (gi.*verb.ent_text)(ent, Stub_TextArg(1));
    Stub_Result("ok");
    return true;
}

bool StubCmd_ConfigString(const StubVerb &) {
    int index = 0;
    if (!Stub_IntArg(0, &index))
        return false;
    // The index goes to the engine as given, without a range check here.
    gi.ConfigString(index, Stub_TextArg(1));
    Stub_Result("ok");
    return true;
}

// Has no argument to reject: a missing name is passed as null, so this verb never answers with its
// usage.
bool StubCmd_NameIndex(const StubVerb &verb) {
    Stub_Result("%i", (gi.*verb.name_index)(Stub_TextArg(0)));
    return true;
}

bool StubCmd_SetModel(const StubVerb &) {
    SharedEdict *ent = nullptr;
    if (!Stub_EntArg(0, &ent, false))
        return false;
    gi.SetModel(ent, Stub_TextArg(1));
    // Reads the fields back from the entity after the call, so the line shows what the engine left
    // in them.
    Stub_Result("%i %g %g %g %g %g %g %i", ent->s.model_index, ent->mins[0], ent->mins[1], ent->mins[2],
                ent->maxs[0], ent->maxs[1], ent->maxs[2], ent->linkcount);
    return true;
}

bool StubCmd_Sound(const StubVerb &) {
    SharedEdict *ent = nullptr;
    int channel = 0, index = 0;
    float volume = 0.0f, attenuation = 0.0f;
    vec3_t origin;
    const int n = Stub_ArgCount();
    // The count must be exactly 5 or 8, so an origin with one or two numbers gets the usage line
    // instead of being dropped. The origin array is filled, and passed on, only for 8.
    if ((n != 5 && n != 8) || !Stub_EntArg(0, &ent, true) || !Stub_IntArg(1, &channel) || !Stub_IntArg(2, &index) ||
        !Stub_FloatArg(3, &volume) || !Stub_FloatArg(4, &attenuation) || (n == 8 && !Stub_VecArg(5, origin)))
        return false;
    gi.Sound(n == 8 ? origin : nullptr, ent, channel, index, volume, attenuation);
    Stub_Result("ok");
    return true;
}

bool StubCmd_Trace(const StubVerb &) {
    vec3_t start, end, mins, maxs;
    const int n = Stub_ArgCount();
    // Start and end take 6 numbers and a box 6 more, so the count alone tells the forms apart: 6
    // to 8 is a point trace, 12 to 14 a box trace. With 9 to 11 arguments rest is 3 to 5, and the
    // usage is printed.
    const bool box = n >= 12;
    const int rest = box ? n - 12 : n - 6;   // pass and mask
    if (rest < 0 || rest > 2 || !Stub_VecArg(0, start) || !Stub_VecArg(3, end) ||
        (box && (!Stub_VecArg(6, mins) || !Stub_VecArg(9, maxs))))
        return false;
    // Index of the pass entity, if there is one; the mask follows it. For 8 arguments they are
    // numbers 6 and 7.
    const int at = box ? 12 : 6;
    SharedEdict *pass = nullptr;
    // All bits set, so without a mask no kind of contents is left out.
    int mask = -1;
    if ((rest >= 1 && !Stub_EntArg(at, &pass, true)) || (rest == 2 && !Stub_IntArg(at + 1, &mask)))
        return false;
    // Zeroed first, so a field the engine does not write prints as 0 and not as stack contents.
    TraceResult tr{};
    gi.Trace(&tr, start, box ? mins : nullptr, box ? maxs : nullptr, end, pass, mask);
    Stub_Result("fraction %g endpos %g %g %g normal %g %g %g dist %g ent %i allsolid %i startsolid %i contents %i "
                "surface %i",
                tr.fraction, tr.endpos[0], tr.endpos[1], tr.endpos[2], tr.plane.normal[0], tr.plane.normal[1],
                tr.plane.normal[2], tr.plane.dist, tr.ent, tr.allsolid, tr.startsolid, tr.contents, tr.surface_flags);
    return true;
}

bool StubCmd_PointContents(const StubVerb &) {
    vec3_t p;
    if (!Stub_VecArg(0, p))
        return false;
    Stub_Result("%i", gi.PointContents(p));
    return true;
}

// Serves "inpvs" and "inphs"; the points are arguments 0 to 2 and 3 to 5.
bool StubCmd_PointPair(const StubVerb &verb) {
    vec3_t p1, p2;
    if (!Stub_VecArg(0, p1) || !Stub_VecArg(3, p2))
        return false;
    Stub_Result("%i", (gi.*verb.point_pair)(p1, p2));
    return true;
}

bool StubCmd_Portal(const StubVerb &) {
    SharedEdict *ent = nullptr;
    int open = 0;
    if (!Stub_EntArg(0, &ent, false) || !Stub_IntArg(1, &open))
        return false;
    gi.SetAreaPortalState(ent, open);
    Stub_Result("ok");
    return true;
}

bool StubCmd_AreasConnected(const StubVerb &) {
    int a = 0, b = 0;
    if (!Stub_IntArg(0, &a) || !Stub_IntArg(1, &b))
        return false;
    Stub_Result("%i", gi.CM_AreasConnected(a, b));
    return true;
}

bool StubCmd_Spawn(const StubVerb &) {
    vec3_t origin, mins, maxs;
    // The default box is copied in first, and overwritten only when the arguments bring their own.
    VectorCopy(STUB_BOX_MINS, mins);
    VectorCopy(STUB_BOX_MAXS, maxs);
    int solid = SOLID_BBOX;
    const int n = Stub_ArgCount();
    const bool box = n >= 9;
    // A solid type can follow either form and is then the last argument: number 3 of 4, or number
    // 9 of 10.
    if ((n != 3 && n != 4 && n != 9 && n != 10) || !Stub_VecArg(0, origin) ||
        (box && (!Stub_VecArg(3, mins) || !Stub_VecArg(6, maxs))) || ((n == 4 || n == 10) && !Stub_IntArg(n - 1, &solid)))
        return false;
    // Before Init there is no array to search, and the answer is "full" as well.
    StubEdict *e = stub_edicts ? Stub_Spawn() : nullptr;
    if (!e) {
        Stub_Result("full");
        return true;
    }
    VectorCopy(origin, e->shared.s.origin);
    Stub_SetBox(&e->shared, mins, maxs, solid);
    gi.LinkEntity(&e->shared);
    Stub_Result("%i", e->shared.s.number);
    return true;
}

// Works on any slot of the array, in use or not; none (-1) is refused because the slots called
// here need an entity.
bool StubCmd_EntOnly(const StubVerb &verb) {
    SharedEdict *ent = nullptr;
    if (!Stub_EntArg(0, &ent, false))
        return false;
    (gi.*verb.ent_only)(ent);
    Stub_Result("ok");
    return true;
}

bool StubCmd_SetOwner(const StubVerb &) {
    SharedEdict *ent = nullptr, *owner = nullptr;
    if (!Stub_EntArg(0, &ent, false) || !Stub_EntArg(1, &owner, true))
        return false;
    // Stores the pointer without linking the entity again.
    ent->owner = owner;
    Stub_Result("ok");
    return true;
}

bool StubCmd_SetFlags(const StubVerb &) {
    SharedEdict *ent = nullptr;
    int flags = 0;
    if (!Stub_EntArg(0, &ent, false) || !Stub_IntArg(1, &flags))
        return false;
    ent->svflags = flags;
    Stub_Result("ok");
    return true;
}

bool StubCmd_BoxEdicts(const StubVerb &) {
    // Static to keep the pointer list off the stack. It holds old entries between calls, so only
    // those covered by the returned count mean anything.
    static SharedEdict *list[STUB_MAX_BOX_LIST];
    vec3_t mins, maxs;
    int max = 0, kind = 0;
    if (!Stub_VecArg(0, mins) || !Stub_VecArg(3, maxs) || !Stub_IntArg(6, &max) || !Stub_IntArg(7, &kind) ||
        max < 0 || max > STUB_MAX_BOX_LIST)
        return false;
    const int count = gi.BoxEdicts(mins, maxs, list, max, kind);
    char text[MAX_STRING_CHARS];
    Com_sprintf(text, sizeof text, "%i", count);
    // Bounded by max as well as count, so no entry that could not have been filled is read.
    for (int i = 0; i < count && i < max; i++)
        Stub_Append(text, sizeof text, " %i", Stub_Num(list[i]));
    Stub_Result("%s", text);
    return true;
}

bool StubCmd_Alloc(const StubVerb &) {
    int size = 0;
    if (!Stub_IntArg(0, &size))
        return false;
    // Checked before allocating, so no block is made that the stack could not keep.
    if (num_scratch_blocks == STUB_MAX_BLOCKS) {
        Stub_Result("full");
        return true;
    }
    // Made on first use, and made anew after "freepool" has nulled the pointer.
    if (!scratch_pool)
        scratch_pool = gi.Mem_AllocPool("Stub Scratch", __FILE__, __LINE__);
    void *block = gi.Mem_Alloc(scratch_pool, size, __FILE__, __LINE__);
    if (!block) {
        Stub_Result("null");
        return true;
    }
    scratch_blocks[num_scratch_blocks++] = block;
    // The count after the push: the first block answers 1.
    Stub_Result("%i", num_scratch_blocks);
    return true;
}

bool StubCmd_Free(const StubVerb &) {
    if (!num_scratch_blocks) {
        Stub_Result("nothing held");
        return true;
    }
    // Last in, first out: with 3 held, block index 2 is freed and the answer is 2.
    gi.Mem_Free(scratch_blocks[--num_scratch_blocks], __FILE__, __LINE__);
    Stub_Result("%i", num_scratch_blocks);
    return true;
}

bool StubCmd_EmptyPool(const StubVerb &) {
    if (!scratch_pool) {
        Stub_Result("no pool");
        return true;
    }
    gi.Mem_EmptyPool(scratch_pool, __FILE__, __LINE__);
    // The pool lives on but its blocks are gone; a count left standing would let "free" hand back
    // dead pointers.
    num_scratch_blocks = 0;
    Stub_Result("ok");
    return true;
}

bool StubCmd_FreePool(const StubVerb &) {
    if (!scratch_pool) {
        Stub_Result("no pool");
        return true;
    }
    gi.Mem_FreePool(&scratch_pool, __FILE__, __LINE__);
    // Null makes the next "alloc" create a pool, and keeps Shutdown from freeing this one again.
    scratch_pool = nullptr;
    num_scratch_blocks = 0;
    Stub_Result("ok");
    return true;
}

bool StubCmd_BadFree(const StubVerb &) {
    // The cvar serves only to get hold of a string that the engine allocated.
    const Cvar *var = gi.Cvar_Get("stub_badfree", "an engine block", 0);
    gi.Mem_Free(var->string, __FILE__, __LINE__);
    Stub_Result("returned");
    return true;
}

// Shared by the cvar verbs. A latched value is one waiting to take effect, so both it and the
// present string are shown.
void Stub_CvarResult(const Cvar *var) {
    if (!var)
        Stub_Result("null");
    else if (var->latched)
        Stub_Result("%s latched %s", var->string, var->latched);
    else
        Stub_Result("%s", var->string);
}

bool StubCmd_CvarGet(const StubVerb &) {
    int flags = 0;
    const char *name = Stub_TextArg(0);
    // Flags default to 0, but a third argument that is present must parse.
    if (!name || (Stub_ArgCount() > 2 && !Stub_IntArg(2, &flags)))
        return false;
    Stub_CvarResult(gi.Cvar_Get(name, Stub_TextArg(1), flags));
    return true;
}

// Serves "cvar_set" and "cvar_forceset", told apart by the slot in the table row.
bool StubCmd_CvarSet(const StubVerb &verb) {
    const char *name = Stub_TextArg(0);
    if (!name)
        return false;
    Stub_CvarResult((gi.*verb.cvar_set)(name, Stub_TextArg(1)));
    return true;
}

bool StubCmd_Args(const StubVerb &) {
    char text[MAX_STRING_CHARS];
    const int argc = gi.Cmd_Argc();
    // Unlike the other verbs this one shows the engine's raw words, "sv" and the verb included, so
    // the count is 2 higher than Stub_ArgCount.
    Com_sprintf(text, sizeof text, "%i", argc);
    for (int i = 0; i < argc; i++)
        Stub_Append(text, sizeof text, " [%s]", gi.Cmd_Argv(i));
    Stub_Append(text, sizeof text, " [%s]", Stub_Str(gi.Cmd_Args()));
    Stub_Result("%s", text);
    return true;
}

bool StubCmd_AddText(const StubVerb &) {
    gi.Cbuf_AddText(Stub_TextArg(0));
    Stub_Result("ok");
    return true;
}

bool StubCmd_FileExists(const StubVerb &) {
    Stub_Result("%i", gi.FS_FileExists(Stub_TextArg(0)));
    return true;
}

bool StubCmd_Locate(const StubVerb &) {
    const char *first = Stub_TextArg(0);
    if (first && !std::strcmp(first, "null")) {
        // Only the engine is told of a null array; the module keeps its own pointer and count, and
        // a later "locate" with numbers can give the array back.
        gi.LocateEntities(nullptr, static_cast<int>(sizeof(StubEdict)), stub_num_edicts, stub_maxentities);
        Stub_Result("ok");
        return true;
    }
    int count = 0, max = stub_maxentities, size = static_cast<int>(sizeof(StubEdict));
    if (!Stub_IntArg(0, &count) || (Stub_ArgCount() > 1 && !Stub_IntArg(1, &max)) ||
        (Stub_ArgCount() > 2 && !Stub_IntArg(2, &size)))
        return false;
    // The engine walks count entities of size bytes: never past the array.
    const long long bytes = static_cast<long long>(count) * size;
    // Compared in bytes, in 64 bits so the product cannot overflow: twice the stride is accepted
    // for up to half the entities. max is passed on unchecked.
    if (!stub_edicts || count < 0 || size < 0 || bytes > static_cast<long long>(sizeof(StubEdict)) * stub_maxentities) {
        Stub_Result("beyond the array");
        return true;
    }
    gi.LocateEntities(stub_edicts, size, count, max);
    // With another stride the count is not one of StubEdicts, so the module keeps its own.
    // Otherwise it adopts the count, and Stub_Spawn grows it from there.
    if (size == static_cast<int>(sizeof(StubEdict)))
        stub_num_edicts = count;
    Stub_Result("ok");
    return true;
}

bool StubCmd_Velocity(const StubVerb &) {
    StubEdict *e = Stub_EdictArg(0);
    // Only stored here; Stub_RunFrame applies it, and only to an entity in use.
    if (!e || !Stub_VecArg(1, e->velocity))
        return false;
    Stub_Result("ok");
    return true;
}

bool StubCmd_Event(const StubVerb &) {
    StubEdict *e = Stub_EdictArg(0);
    int ev = 0, param = 0;
    if (!e || !Stub_IntArg(1, &ev) || !Stub_IntArg(2, &param))
        return false;
    EntityState &s = e->shared.s;
    // A zero event marks a slot as empty. Two events fill slots 0 and 1 and a third answers
    // "full"; in this module only wiping the whole entity empties them.
    for (int slot = 0; slot < 2; slot++) {
        if (s.events[slot])
            continue;
        s.events[slot] = ev;
        s.event_params[slot] = param;
        Stub_Result("%i", slot);
        return true;
    }
    Stub_Result("full");
    return true;
}

bool StubCmd_Client(const StubVerb &) {
    StubEdict *e = Stub_EdictArg(0);
    int health = 0, score = 0;
    if (!e || !Stub_IntArg(1, &health) || !Stub_IntArg(2, &score))
        return false;
    // Init gives a client record only to entities 1 to stub_maxclients.
    if (!e->shared.client) {
        Stub_Result("no client");
        return true;
    }
    e->shared.client->health = health;
    e->shared.client->score = score;
    Stub_Result("ok");
    return true;
}

bool StubCmd_Edict(const StubVerb &) {
    const StubEdict *e = Stub_EdictArg(0);
    if (!e)
        return false;
    const SharedEdict &s = e->shared;
    Stub_Result("inuse %i origin %g %g %g model %i solid %i svflags %i linkcount %i area %i %i clusters %i "
                "absmin %g %g %g absmax %g %g %g thinks %i",
                s.inuse, s.s.origin[0], s.s.origin[1], s.s.origin[2], s.s.model_index, s.solid, s.svflags, s.linkcount,
                s.areanum, s.areanum2, s.num_clusters, s.absmin[0], s.absmin[1], s.absmin[2], s.absmax[0], s.absmax[1],
                s.absmax[2], e->thinks);
    return true;
}

// Searched from the top for the first equal name, so names must differ, but their order is free. A
// row with a shared handler must set the slot field that handler calls, as the handler does not
// test it for null.
const StubVerb stub_verbs[] = {
    {.name = "print", .usage = "[text]", .run = StubCmd_Print},
    {.name = "error", .usage = "[text]", .run = StubCmd_Error},
    {.name = "servercmd", .usage = "<e|-1> [text]", .run = StubCmd_EntText, .ent_text = &GameImport::ServerCmd},
    {.name = "configstring", .usage = "<i> [text]", .run = StubCmd_ConfigString},
    {.name = "layout", .usage = "<e|-1> [text]", .run = StubCmd_EntText, .ent_text = &GameImport::Layout},
    {.name = "stuffcmd", .usage = "<e|-1> [text]", .run = StubCmd_EntText, .ent_text = &GameImport::StuffCmd},
    {.name = "modelindex", .usage = "[name]", .run = StubCmd_NameIndex, .name_index = &GameImport::ModelIndex},
    {.name = "soundindex", .usage = "[name]", .run = StubCmd_NameIndex, .name_index = &GameImport::SoundIndex},
    {.name = "imageindex", .usage = "[name]", .run = StubCmd_NameIndex, .name_index = &GameImport::ImageIndex},
    {.name = "setmodel", .usage = "<e> [name]", .run = StubCmd_SetModel},
    {.name = "sound", .usage = "<e|-1> <channel> <soundindex> <volume> <attenuation> [x y z]", .run = StubCmd_Sound},
    {.name = "trace", .usage = "<start> <end> [<mins> <maxs>] [pass] [mask]", .run = StubCmd_Trace},
    {.name = "pointcontents", .usage = "<x y z>", .run = StubCmd_PointContents},
    {.name = "inpvs", .usage = "<p1> <p2>", .run = StubCmd_PointPair, .point_pair = &GameImport::InPVS},
    {.name = "inphs", .usage = "<p1> <p2>", .run = StubCmd_PointPair, .point_pair = &GameImport::InPHS},
    {.name = "portal", .usage = "<e> <0|1>", .run = StubCmd_Portal},
    {.name = "areasconnected", .usage = "<a> <b>", .run = StubCmd_AreasConnected},
    {.name = "spawn", .usage = "<origin> [<mins> <maxs>] [solid]", .run = StubCmd_Spawn},
    {.name = "link", .usage = "<e>", .run = StubCmd_EntOnly, .ent_only = &GameImport::LinkEntity},
    {.name = "unlink", .usage = "<e>", .run = StubCmd_EntOnly, .ent_only = &GameImport::UnlinkEntity},
    {.name = "setowner", .usage = "<e> <e|-1>", .run = StubCmd_SetOwner},
    {.name = "setflags", .usage = "<e> <svflags>", .run = StubCmd_SetFlags},
    {.name = "boxedicts", .usage = "<mins> <maxs> <max> <kind>", .run = StubCmd_BoxEdicts},
    {.name = "alloc", .usage = "<size>", .run = StubCmd_Alloc},
    {.name = "free", .usage = "", .run = StubCmd_Free},
    {.name = "emptypool", .usage = "", .run = StubCmd_EmptyPool},
    {.name = "freepool", .usage = "", .run = StubCmd_FreePool},
    {.name = "badfree", .usage = "", .run = StubCmd_BadFree},
    {.name = "cvar_get", .usage = "<name> [value] [flags]", .run = StubCmd_CvarGet},
    {.name = "cvar_set", .usage = "<name> [value]", .run = StubCmd_CvarSet, .cvar_set = &GameImport::Cvar_Set},
    {.name = "cvar_forceset", .usage = "<name> [value]", .run = StubCmd_CvarSet, .cvar_set = &GameImport::Cvar_ForceSet},
    {.name = "args", .usage = "", .run = StubCmd_Args},
    {.name = "addtext", .usage = "[text]", .run = StubCmd_AddText},
    {.name = "fileexists", .usage = "<name>", .run = StubCmd_FileExists},
    {.name = "locate", .usage = "<count> [max] [size] | null", .run = StubCmd_Locate},
    {.name = "velocity", .usage = "<e> <x y z>", .run = StubCmd_Velocity},
    {.name = "event", .usage = "<e> <ev> <param>", .run = StubCmd_Event},
    {.name = "client", .usage = "<e> <health> <score>", .run = StubCmd_Client},
    {.name = "edict", .usage = "<e>", .run = StubCmd_Edict},
};

// ----------------------------------------------------------- export slots

int Stub_GetAPIVersion() {
    Stub_Printf("stub: GetAPIVersion %i\n", STUB_GAME_VERSION);
    return STUB_GAME_VERSION;
}

// The order matters: the cvars give the counts, the counts are checked before they size the
// arrays, and the engine is told of the entities only once these carry their numbers and client
// records.
void Stub_Init(unsigned) {
    Stub_Printf("stub: Init\n");
    stub_pool = gi.Mem_AllocPool("Stub", __FILE__, __LINE__);
    const Cvar *maxclients = gi.Cvar_Get("sv_maxclients", "4", CVAR_SERVERINFO | CVAR_LATCH);
    const Cvar *maxentities = gi.Cvar_Get("maxentities", "1024", CVAR_LATCH);
    stub_maxclients = Zv_TruncToInt(maxclients->value);
    stub_maxentities = Zv_TruncToInt(maxentities->value);
    // The world needs one slot besides the clients: 4 clients need at least 5 entities.
    if (stub_maxclients < 1 || stub_maxentities < stub_maxclients + 1 || stub_maxentities > MAX_EDICTS) {
        gi.Error(Com_FormatTemp("stub: %i clients do not fit %i entities", stub_maxclients, stub_maxentities));
        return;
    }

    stub_edicts = static_cast<StubEdict *>(
        gi.Mem_Alloc(stub_pool, static_cast<int>(sizeof(StubEdict)) * stub_maxentities, __FILE__, __LINE__));
    stub_clients = static_cast<StubClient *>(
        gi.Mem_Alloc(stub_pool, static_cast<int>(sizeof(StubClient)) * stub_maxclients, __FILE__, __LINE__));
    for (int i = 0; i < stub_maxentities; i++)
        stub_edicts[i].shared.s.number = i;
    // Client i belongs to entity i + 1, because entity 0 is the world.
    for (int i = 0; i < stub_maxclients; i++)
        stub_edicts[i + 1].shared.client = &stub_clients[i].shared;
    // World and client slots count as located from the start, before any client connects.
    stub_num_edicts = stub_maxclients + 1;
    Stub_Locate();
}

// Frees whichever pools exist, so it also works when Init never ran or no scratch block was asked
// for. Nulling stub_edicts afterwards makes the verbs and SpawnEntities refuse work until the next
// Init.
void Stub_Shutdown() {
    Stub_Printf("stub: Shutdown\n");
    if (scratch_pool)
        gi.Mem_FreePool(&scratch_pool, __FILE__, __LINE__);
    if (stub_pool)
        gi.Mem_FreePool(&stub_pool, __FILE__, __LINE__);
    scratch_pool = nullptr;
    stub_pool = nullptr;
    num_scratch_blocks = 0;
    stub_edicts = nullptr;
    stub_clients = nullptr;
    stub_num_edicts = 0;
}

void Stub_SpawnEntities(const char *mapname, const char *entities, const char *spawnpoint) {
    Stub_Printf("stub: SpawnEntities %s %s\n", Stub_Str(mapname), Stub_Str(spawnpoint));
    if (!stub_edicts)
        return;   // not started
    stub_framenum = 0;
    // The engine cleared its world: nothing of ours is linked any more.
    for (int i = 0; i < stub_maxentities; i++) {
        StubEdict *e = &stub_edicts[i];
        // Saved across the memset: the link to the client record is set up only in Init, and the
        // record itself is left as it is.
        SharedClient *client = e->shared.client;
        // Also clears the old area links, so Stub_Spawn will not try to unlink an entity from a
        // world that is gone. Client entities lose inuse here and get it back in ClientBegin.
        std::memset(e, 0, sizeof *e);
        e->shared.s.number = i;
        e->shared.client = client;
    }
    stub_edicts[0].shared.inuse = 1;
    // Set back and located before the blocks are parsed, since Stub_Spawn raises the count from
    // here.
    stub_num_edicts = stub_maxclients + 1;
    Stub_Locate();
    const char *text = entities;
    // Each call moves text past one block, so the loop needs no body. A null entity string spawns
    // nothing.
    while (text && Stub_SpawnBlock(&text)) {
    }
}

// The first line of a file, or "-missing-".
const char *Stub_FirstLine(const char *path, char *out, std::size_t size) {
    // The result is either a literal or the caller's buffer, so that buffer must live until the
    // text is printed.
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return "-missing-";
    // An empty file gives an empty line, which keeps it apart from a missing one. A line longer
    // than the buffer is cut to fit.
    if (!std::fgets(out, static_cast<int>(size), f))
        out[0] = 0;
    std::fclose(f);
    // Cuts at the first CR or LF, so the text fits inside a one-line message; without either it
    // writes over the terminator already there.
    out[std::strcspn(out, "\r\n")] = 0;
    return out;
}

// A file that cannot be opened is passed over silently; the caller has printed its line by then.
// Binary mode keeps "\n" a single byte.
void Stub_WriteFile(const char *path, const char *text) {
    FILE *f = path ? std::fopen(path, "wb") : nullptr;
    if (!f)
        return;
    std::fputs(text, f);
    std::fclose(f);
}

void Stub_WriteGame(const char *path, int autosave) {
    Stub_Printf("stub: WriteGame %s %i\n", Stub_Str(path), autosave);
    Stub_WriteFile(path, "stub game\n");
}

void Stub_ReadGame(const char *path) {
    char line[MAX_QPATH];
    Stub_Printf("stub: ReadGame %s %s\n", Stub_Str(path), Stub_FirstLine(path, line, sizeof line));
}

void Stub_WriteLevel(const char *path) {
    Stub_Printf("stub: WriteLevel %s\n", Stub_Str(path));
    // Writes the frame counter, so after three frames the file reads "stub level 3".
    Stub_WriteFile(path, Com_FormatTemp("stub level %i\n", stub_framenum));
}

void Stub_ReadLevel(const char *path) {
    char line[MAX_QPATH];
    Stub_Printf("stub: ReadLevel %s %s\n", Stub_Str(path), Stub_FirstLine(path, line, sizeof line));
}

int Stub_ClientConnect(SharedEdict *ent, char *userinfo) {
    // Printed before "rejmsg" is added, so the line shows the userinfo as it came in.
    Stub_Printf("stub: ClientConnect %i %s\n", Stub_Num(ent), Stub_Str(userinfo));
    char reason[MAX_INFO_VALUE];
    // A copy, since the value is put back into the very string it was looked up in. A null
    // userinfo gives an empty reason and is accepted, so the write below never sees null.
    Zv_strncpyz(reason, userinfo ? Info_ValueForKey(userinfo, "stub_reject") : "", sizeof reason);
    if (reason[0]) {
        Info_SetValueForKey(userinfo, "rejmsg", reason);
        return 0;
    }
    return 1;
}

void Stub_ClientBegin(SharedEdict *ent) {
    Stub_Printf("stub: ClientBegin %i\n", Stub_Num(ent));
    ent->inuse = 1;
}

void Stub_ClientUserinfoChanged(SharedEdict *ent, char *userinfo) {
    Stub_Printf("stub: ClientUserinfoChanged %i %s\n", Stub_Num(ent), Stub_Str(userinfo));
}

void Stub_ClientDisconnect(SharedEdict *ent) {
    Stub_Printf("stub: ClientDisconnect %i\n", Stub_Num(ent));
    // Unlinked only if it is in a list. The client pointer stays, so the slot is ready for the
    // next client.
    if (ent->area.prev)
        gi.UnlinkEntity(ent);
    ent->inuse = 0;
}

void Stub_ClientCommand(SharedEdict *ent) {
    Stub_Printf("stub: ClientCommand %i %s %s\n", Stub_Num(ent), gi.Cmd_Argv(0), Stub_Str(gi.Cmd_Args()));
}

void Stub_ClientThink(SharedEdict *ent, UserCmd *cmd) {
    Stub_Printf("stub: ClientThink %i %i %i %i %i %i\n", Stub_Num(ent), cmd->msec, cmd->forwardmove, cmd->sidemove,
                cmd->upmove, cmd->buttons);
    // The engine sees only the SharedClient at the head; the cast back relies on shared being the
    // first member of StubClient. An entity without a record is just printed.
    if (auto *client = reinterpret_cast<StubClient *>(ent->client)) {
        client->thinks++;
        client->last_cmd = *cmd;
    }
}

void Stub_RunFrame() {
    // Incremented before printing, so the first frame after SpawnEntities, which sets 0, is number
    // 1.
    Stub_Printf("stub: RunFrame %i\n", ++stub_framenum);
    for (int i = 0; i < stub_num_edicts; i++) {
        StubEdict *e = &stub_edicts[i];
        // An entity at rest is neither counted in thinks nor linked again, so its linkcount stays
        // put.
        if (!e->shared.inuse || VectorCompare(e->velocity, vec3_origin))
            continue;
        // One frame stands for 0.1 seconds: a velocity of 100 0 0 moves the origin 10 units along
        // x.
        VectorMA(e->shared.s.origin, 0.1f, e->velocity, e->shared.s.origin);
        e->thinks++;
        // Without this the engine would go on placing the entity by its old origin.
        gi.LinkEntity(&e->shared);
    }
}

void Stub_ServerCommand() {
    // Copied before the verb runs, as Stub_Result needs it afterwards. A word too long for the
    // buffer is cut, and is also compared that way.
    Zv_strncpyz(stub_verb, gi.Cmd_Argv(1), sizeof stub_verb);
    for (const StubVerb &verb : stub_verbs) {
        if (std::strcmp(verb.name, stub_verb) != 0)
            continue;
        // False means nothing has been printed yet, so the usage becomes the verb's one result
        // line.
        if (!verb.run(verb))
            Stub_Result("usage: %s", verb.usage);
        return;
    }
    Stub_Result("unknown");
}

}  // namespace

// The shared utilities print and fail through the engine.
void Zv_SharedPrint(const char *fmt, ...) {
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // gi is all null until GetGameAPI has copied the table, so a message from before that is
    // dropped.
    if (gi.Print)
        gi.Print(text);
}

void Zv_SharedError(const char *fmt, ...) {
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Without an engine table the message is lost, but the abort below still ends the process.
    if (gi.Error)
        gi.Error(text);
    std::abort();   // the engine's Error does not come back
}

// Linked but hidden, so the build without the entry compiles the same code.
GameExport *Stub_GetGameAPI(GameImport *import) {
    // Comes before anything else can run, because the exports print and allocate through gi.
    gi = *import;
    globals.GetAPIVersion = Stub_GetAPIVersion;
    globals.Init = Stub_Init;
    globals.Shutdown = Stub_Shutdown;
    globals.SpawnEntities = Stub_SpawnEntities;
    globals.WriteGame = Stub_WriteGame;
    globals.ReadGame = Stub_ReadGame;
    globals.WriteLevel = Stub_WriteLevel;
    globals.ReadLevel = Stub_ReadLevel;
    globals.ClientConnect = Stub_ClientConnect;
    globals.ClientBegin = Stub_ClientBegin;
    globals.ClientUserinfoChanged = Stub_ClientUserinfoChanged;
    globals.ClientDisconnect = Stub_ClientDisconnect;
    globals.ClientCommand = Stub_ClientCommand;
    globals.ClientThink = Stub_ClientThink;
    globals.RunFrame = Stub_RunFrame;
    globals.ServerCommand = Stub_ServerCommand;
    // The same static table on each call, so the pointer stays valid while the module is loaded.
    return &globals;
}

#ifndef STUB_GAME_NO_ENTRY
// C linkage keeps the name unmangled, and default visibility exports it, so the loader can find it
// by name.
extern "C" __attribute__((visibility("default"))) GameExport *GetGameAPI(GameImport *import) {
    return Stub_GetGameAPI(import);
}
#endif
