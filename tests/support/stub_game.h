// The stub game module: a small rulemod.so that tests load through the real
// module loader and drive through the real import table. It is built three
// times from stub_game.cpp: as is (interface version 1), with
// STUB_GAME_VERSION=2 (GetAPIVersion answers 2), and with
// STUB_GAME_NO_ENTRY=1 (no GetGameAPI at all). Only GetGameAPI is exported.
//
// Everything it does is printed through GameImport.Print, one line per call,
// each beginning "stub: ", so a test reads the module's side from the
// console text.
//
// Export calls, one line each ("<n>" is an entity number):
//   "stub: GetAPIVersion <version>\n"
//   "stub: Init\n"                     pool "Stub"; reads sv_maxclients and
//                                      maxentities ("1024", latch); locates
//                                      maxclients + 1 entities of maxentities
//                                      (counts that do not fit each other or
//                                      MAX_EDICTS are an Error)
//   "stub: Shutdown\n"                 frees the pools
//   "stub: SpawnEntities <map> <spawnpoint>\n"
//        clears every entity (client entities keep their client record) and
//        the frame counter, puts the world (0) in use, locates
//        maxclients + 1 entities again, then for
//        each "{ ... }" block of the entity string that has an "origin" key
//        spawns an in-use entity at that origin: model "models/stub.md2",
//        box STUB_BOX_MINS..STUB_BOX_MAXS, solid box, linked. A block
//        without "origin" (worldspawn) spawns nothing; parsing stops at the
//        first malformed block, or when the array is full.
//   "stub: WriteGame <path> <autosave>\n"   writes "stub game\n" to path
//   "stub: ReadGame <path> <first line or -missing->\n"
//   "stub: WriteLevel <path>\n"             writes "stub level <framenum>\n"
//   "stub: ReadLevel <path> <first line or -missing->\n"
//   "stub: ClientConnect <n> <userinfo>\n"  accepts (1) unless the userinfo
//        has a nonempty "stub_reject": then its value goes into "rejmsg" and
//        the answer is 0
//   "stub: ClientBegin <n>\n"               the entity becomes in use
//   "stub: ClientUserinfoChanged <n> <userinfo>\n"
//   "stub: ClientDisconnect <n>\n"          the entity is unlinked and no
//                                           longer in use
//   "stub: ClientCommand <n> <argv0> <args>\n"
//   "stub: ClientThink <n> <msec> <fwd> <side> <up> <buttons>\n"
//        the command is kept in the StubClient record
//   "stub: RunFrame <framenum>\n"
//        framenum counts from 1 after each SpawnEntities; every in-use entity
//        with a nonzero velocity moves by velocity * 0.1 and is linked again
//
// ServerCommand: the operator's "sv <verb> <args>" (argv 1 is the verb).
// Each verb calls import slots and prints exactly one line
// "stub: <verb> -> <result>\n" ("stub: <verb> -> usage: <args>" when its
// arguments do not parse, "stub: <verb> -> unknown" for no such verb).
// Numbers: integers in decimal or with a 0x prefix, floats in C notation,
// whatever the locale. <e> is an entity number of the module's array
// (0 .. maxentities - 1), and -1 where it says so means none (null). A text
// is one argument (quote it for spaces); an omitted text is passed as null.
// Vectors are three numbers. Results that hold vectors print them as
// "x y z" with %g.
//   print [text]            Print(text) then Print("\n")           -> ok
//   error [text]            Error(text), which does not return
//                                                  -> returned (only if it did)
//   servercmd <e|-1> [text] ServerCmd                              -> ok
//   configstring <i> [text] ConfigString                           -> ok
//   layout <e|-1> [text]    Layout                                 -> ok
//   stuffcmd <e|-1> [text]  StuffCmd                               -> ok
//   modelindex [name]       ModelIndex                             -> <index>
//   soundindex [name], imageindex [name]                           -> <index>
//   setmodel <e> [name]     SetModel
//                           -> <model_index> <mins> <maxs> <linkcount>
//   sound <e|-1> <channel> <soundindex> <volume> <attenuation> [origin]
//                           Sound (origin null when omitted)        -> ok
//   trace <start> <end> [<mins> <maxs>] [pass e|-1] [mask]
//                           Trace; mask defaults to -1 (everything)
//                           -> fraction <f> endpos <v> normal <v> dist <d>
//                              ent <n> allsolid <0|1> startsolid <0|1>
//                              contents <c> surface <s>
//   pointcontents <point>   PointContents                          -> <contents>
//   inpvs <p1> <p2>, inphs <p1> <p2>                               -> <0|1>
//   portal <e> <0|1>        SetAreaPortalState                     -> ok
//   areasconnected <a> <b>  CM_AreasConnected                      -> <0|1>
//   spawn <origin> [<mins> <maxs>] [solid]
//                           the first free entity past the clients (the count
//                           grows and is located again when needed), in use,
//                           box STUB_BOX_MINS..MAXS and solid box unless
//                           given, linked                           -> <n> | full
//   link <e>, unlink <e>    LinkEntity, UnlinkEntity                -> ok
//   setowner <e> <e|-1>     owner                                   -> ok
//   setflags <e> <svflags>  svflags                                 -> ok
//   boxedicts <mins> <maxs> <max> <kind>
//                           BoxEdicts into a list of max (at most
//                           STUB_MAX_BOX_LIST)                      -> <count> <n>...
//   alloc <size>            Mem_Alloc from pool "Stub Scratch" (made on
//                           first use), the block kept    -> <blocks held>
//   free                    Mem_Free of the last block kept -> <blocks held>
//   emptypool               Mem_EmptyPool of "Stub Scratch"         -> ok
//   freepool                Mem_FreePool of "Stub Scratch"          -> ok
//   badfree                 Mem_Free of a block the engine owns (a cvar's
//                           string); the engine's pool check ends the
//                           process                -> returned (only if not)
//   cvar_get <name> [value] [flags], cvar_set <name> [value],
//   cvar_forceset <name> [value]
//                           -> <string> | <string> latched <latched> | null
//   args                    -> <argc> [<argv0>] [<argv1>] ... [<args>]
//   addtext [text]          Cbuf_AddText                            -> ok
//   locate <count> [max] [size]
//                           LocateEntities of the module's array; max
//                           defaults to maxentities, size to the StubEdict
//                           size; a count beyond the array is refused by the
//                           module -> ok | beyond the array
//   locate null             LocateEntities with a null array        -> ok
//   velocity <e> <v>        the module's velocity of the entity     -> ok
//   event <e> <ev> <param>  into the first empty event slot
//                           -> <slot> | full
//   client <e> <health> <score>   the client record's head          -> ok
//   edict <e>               -> inuse <i> origin <v> model <m> solid <s>
//                              svflags <f> linkcount <l> area <a> <a2>
//                              clusters <c> absmin <v> absmax <v> thinks <t>
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/game_api.h"

// The box of a spawned entity.
inline constexpr vec3_t STUB_BOX_MINS = {-16.0f, -16.0f, -16.0f};
inline constexpr vec3_t STUB_BOX_MAXS = {16.0f, 16.0f, 16.0f};
constexpr int STUB_MAX_BOX_LIST = 1024;
constexpr int STUB_MAX_BLOCKS = 16;    // blocks "alloc" keeps at once

// The module's client record.
struct StubClient {
    SharedClient shared;        // first: what the engine reads and writes
    std::int32_t thinks;        // ClientThink calls
    UserCmd last_cmd;           // the last ClientThink's command
};
static_assert(offsetof(StubClient, shared) == 0);

// The module's entity record.
struct StubEdict {
    SharedEdict shared;         // first: what the engine reads and writes
    std::int32_t thinks;        // frames in which RunFrame moved it
    vec3_t velocity;            // units per second
};
static_assert(offsetof(StubEdict, shared) == 0);
