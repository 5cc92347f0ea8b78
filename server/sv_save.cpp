// Engine save games: the server file "server.ssv" (map command and latched
// settings), one ".sv2" level file per visited level (config strings and
// portal states), and the save directories under "<game>/save/".

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <initializer_list>

#include "server/server.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/files.h"

namespace {

// Saves and restores games through the working directory "current". Saving writes the level and
// server files there and then copies the set to the named directory. Loading copies a named set
// into "current", reads the server file, which starts a new game, and has SV_Map spawn the level;
// SV_CheckForSavegame then lays the stored level over the fresh one. The engine's files are raw
// fixed-size records, so writer and reader must agree on sizes and order, and the game module
// keeps its own files beside them.
constexpr int SAVE_COMMENT_SIZE = 32;
// Size on disk of each setting's name and of its value. Changing it makes existing server files
// unreadable.
constexpr int SAVE_CVAR_FIELD = 128;

// "<game>/save/<dir>/<file>" into path; false when it does not fit.
bool SV_SavePath(char *path, std::size_t size, const char *dir, const char *file) {
    const int n = std::snprintf(path, size, "%s/save/%s/%s", FS_Gamedir(), dir, file);
    // snprintf returns the length it needed, so a value of size or more means the path was cut.
    // After false the buffer may hold such a cut path and must not be opened.
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

// A source that cannot be opened is skipped without a message, so callers may name files that do
// not exist.
void SV_CopyFile(const char *src, const char *dst) {
    Com_DPrintf("CopyFile (%s, %s)\n", src, dst);
    std::FILE *f1 = std::fopen(src, "rb");
    if (!f1)
        return;
    std::FILE *f2 = std::fopen(dst, "wb");
    if (!f2) {
        std::fclose(f1);
        return;
    }
    // Static to keep 64 KB off the stack, which means two copies cannot run at the same time.
    static byte buffer[65536];
    for (;;) {
        const std::size_t l = std::fread(buffer, 1, sizeof buffer, f1);
        if (!l)
            break;
        std::fwrite(buffer, 1, l, f2);
    }
    std::fclose(f1);
    std::fclose(f2);
}

// Removes every file of a save directory matching the extension.
void SV_RemoveMatching(const char *dir, const char *pattern) {
    char path[MAX_OSPATH];
    if (!SV_SavePath(path, sizeof path, dir, pattern))
        return;
    int count = 0;
    char **list = FS_ListFiles(path, &count, 0, FIND_SUBDIR | FIND_HIDDEN | FIND_SYSTEM);
    if (!list)
        return;
    // The last counted entry is not used as a file name; SV_CopySaveGame walks its list the same
    // way.
    for (int i = 0; i < count - 1; i++)
        std::remove(list[i]);
    FS_FreeFileList(list);
}

// A whole fixed-size write, or a printed failure and no partial file.
bool SV_CloseWritten(std::FILE *f, const char *path, bool ok) {
    ok = !std::ferror(f) && ok;
    // The close comes before the && so that it runs even after a failed write. Its result counts
    // because buffered data may reach the disk only now.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        Com_Printf("Couldn't write %s\n", path);
        std::remove(path);
    }
    return ok;
}

// A save-directory name: one plain, non-empty file name that is used whole.
bool SV_ValidSaveDir(const char *dir) {
    // The length limit lets SV_Loadgame_f copy the name into a MAX_QPATH buffer uncut. The name
    // "current" passes here; SV_Savegame_f refuses it separately.
    return dir[0] && std::strlen(dir) < MAX_QPATH && Com_IsPlainFileName(dir) && !std::strstr(dir, "..") &&
           !std::strchr(dir, '/') && !std::strchr(dir, '\\');
}

}  // namespace

void SV_WipeSaveGame(const char *savename) {
    Com_DPrintf("SV_WipeSaveGame(%s)\n", savename);
    char path[MAX_OSPATH];
    if (SV_SavePath(path, sizeof path, savename, "server.ssv"))
        std::remove(path);
    if (SV_SavePath(path, sizeof path, savename, "game.ssv"))
        std::remove(path);
    SV_RemoveMatching(savename, "*.sav");
    SV_RemoveMatching(savename, "*.sv2");
}

// Replaces the whole target set. The target is wiped first, so levels from an older save cannot
// mix with the new ones.
void SV_CopySaveGame(const char *src, const char *dst) {
    Com_DPrintf("SV_CopySaveGame(%s, %s)\n", src, dst);
    // Wiping the target first would delete the source.
    if (std::strcmp(src, dst) == 0)
        return;
    SV_WipeSaveGame(dst);

    char from[MAX_OSPATH], to[MAX_OSPATH];
    // The empty file name leaves a trailing slash, so that dst itself is created as a directory.
    if (!SV_SavePath(to, sizeof to, dst, ""))
        return;
    FS_CreatePath(to);
    for (const char *file : {"server.ssv", "game.ssv"}) {
        if (SV_SavePath(from, sizeof from, src, file) && SV_SavePath(to, sizeof to, dst, file))
            SV_CopyFile(from, to);
    }

    char pattern[MAX_OSPATH];
    if (!SV_SavePath(pattern, sizeof pattern, src, "*.sav"))
        return;
    int count = 0;
    char **list = FS_ListFiles(pattern, &count, 0, FIND_SUBDIR | FIND_HIDDEN | FIND_SYSTEM);
    if (!list)
        return;
    for (int i = 0; i < count - 1; i++) {
        // The listed path lies in the source directory; its bare file name is joined to both
        // directories.
        const char *base = COM_SkipPath(list[i]);
        // Each level's module file travels with the engine's level file.
        if (!SV_SavePath(from, sizeof from, src, base) || !SV_SavePath(to, sizeof to, dst, base))
            continue;
        SV_CopyFile(from, to);
        const std::size_t fl = std::strlen(from), tl = std::strlen(to);
        if (fl < 3 || tl < 3)
            continue;
        // Both extensions have three letters, so "base1.sav" becomes "base1.sv2" in place. The
        // length test above keeps the offset from going below zero.
        std::memcpy(from + fl - 3, "sv2", 3);
        std::memcpy(to + tl - 3, "sv2", 3);
        SV_CopyFile(from, to);
    }
    FS_FreeFileList(list);
}

// Writes the engine's ".sv2" and then the module's ".sav", both named after the level. The result
// is true only when both files are there, and SV_Savegame_f stops before copying otherwise.
bool SV_WriteLevelFile() {
    Com_DPrintf("SV_WriteLevelFile()\n");
    char name[MAX_OSPATH];
    if (!SV_SavePath(name, sizeof name, "current", Com_FormatTemp("%s.sv2", sv.name))) {
        Com_Printf("Failed to open %s\n", name);
        return false;
    }
    std::FILE *f = std::fopen(name, "wb");
    if (!f) {
        Com_Printf("Failed to open %s\n", name);
        return false;
    }
    // The whole table is one record. The portal state follows it directly, and SV_ReadLevelFile
    // reads the two in the same order.
    const bool ok = std::fwrite(sv.configstrings, sizeof sv.configstrings, 1, f) == 1;
    CM_WritePortalState(f);
    if (!SV_CloseWritten(f, name, ok))
        return false;

    if (!SV_SavePath(name, sizeof name, "current", Com_FormatTemp("%s.sav", sv.name)))
        return false;
    // The module reports a failed write by printing and leaving no file.
    std::remove(name);
    ge->WriteLevel(name);
    // With an error code passed in, a missing file gives false instead of throwing an exception.
    std::error_code error;
    if (!std::filesystem::is_regular_file(name, error)) {
        Com_Printf("Failed to write %s\n", name);
        return false;
    }
    return true;
}

// An unreadable engine file leaves the freshly spawned level as it is, and the module's file is
// then not read either.
void SV_ReadLevelFile() {
    Com_DPrintf("SV_ReadLevelFile()\n");
    char name[MAX_OSPATH];
    if (!SV_SavePath(name, sizeof name, "current", Com_FormatTemp("%s.sv2", sv.name))) {
        Com_Printf("Failed to open %s\n", name);
        return;
    }
    std::FILE *f = std::fopen(name, "rb");
    if (!f) {
        Com_Printf("Failed to open %s\n", name);
        return;
    }
    // Taken whole or not at all, and every string ends inside its slot.
    static char configstrings[MAX_CONFIGSTRINGS][MAX_CONFIGSTRING_CHARS];
    if (std::fread(configstrings, sizeof configstrings, 1, f) != 1) {
        std::fclose(f);
        Com_Printf("Failed to read %s\n", name);
        return;
    }
    // Config strings travel framed in quotes.
    for (auto &cs : configstrings) {
        // File data may lack a terminator, and the loop below would run past the slot without one.
        cs[MAX_CONFIGSTRING_CHARS - 1] = 0;
        for (char *c = cs; *c; c++)
            if (*c == '"')
                *c = '\'';
    }
    std::memcpy(sv.configstrings, configstrings, sizeof configstrings);
    // Continues at the file position right after the config strings.
    CM_ReadPortalState(f);
    std::fclose(f);

    if (SV_SavePath(name, sizeof name, "current", Com_FormatTemp("%s.sav", sv.name)))
        ge->ReadLevel(name);
}

void SV_SaveComment(char *out, std::size_t size, const std::tm &when, const char *mapname) {
    // The minutes are printed as two digits, so five past nine on 3 July in base1 gives " 9:05  7/
    // 3  base1". Months count from 0 in std::tm, hence the + 1.
    Com_sprintf(out, static_cast<int>(size), "%2i:%i%i %2i/%2i  %s", when.tm_hour, when.tm_min / 10, when.tm_min % 10,
                when.tm_mon + 1, when.tm_mday, mapname);
}

// Layout: the comment, the map command, then name and value pairs up to the end of the file. No
// count is stored.
bool SV_WriteServerFile(bool autosave) {
    Com_DPrintf("SV_WriteServerFile(%s)\n", autosave ? "true" : "false");
    char name[MAX_OSPATH];
    if (!SV_SavePath(name, sizeof name, "current", "server.ssv")) {
        Com_Printf("Couldn't write %s\n", name);
        return false;
    }
    std::FILE *f = std::fopen(name, "wb");
    if (!f) {
        Com_Printf("Couldn't write %s\n", name);
        return false;
    }

    // The buffers are zero-filled because they are written at full size; otherwise leftover stack
    // bytes would end up in the file.
    char comment[SAVE_COMMENT_SIZE] = {};
    if (autosave) {
        Com_sprintf(comment, sizeof comment, "%s", sv.name);
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        SV_SaveComment(comment, sizeof comment, local, sv.name);
    }
    bool ok = std::fwrite(comment, sizeof comment, 1, f) == 1;

    char mapcmd[MAX_TOKEN_CHARS] = {};
    Zv_strncpyz(mapcmd, svs.mapcmd, sizeof mapcmd);
    ok = std::fwrite(mapcmd, sizeof mapcmd, 1, f) == 1 && ok;

    // The latched settings: they make the game what it is.
    for (const Cvar *var = Cvar_FirstVar(); var; var = var->next) {
        if (!(var->flags & CVAR_LATCH))
            continue;
        // Names and values may have up to 126 characters. A longer one skips the whole pair, which
        // keeps names and values alternating for the reader.
        if (std::strlen(var->name) >= SAVE_CVAR_FIELD - 1 || std::strlen(var->string) >= SAVE_CVAR_FIELD - 1) {
            Com_Printf("Cvar too long: %s = %s\n", var->name, var->string);
            continue;
        }
        char field[SAVE_CVAR_FIELD];
        std::memset(field, 0, sizeof field);
        Zv_strncpyz(field, var->name, sizeof field);
        // The write stands before the && so that it is still made after an earlier failure; ok
        // just remembers that one occurred.
        ok = std::fwrite(field, sizeof field, 1, f) == 1 && ok;
        std::memset(field, 0, sizeof field);
        Zv_strncpyz(field, var->string, sizeof field);
        ok = std::fwrite(field, sizeof field, 1, f) == 1 && ok;
    }
    if (!SV_CloseWritten(f, name, ok))
        return false;

    if (!SV_SavePath(name, sizeof name, "current", "game.ssv"))
        return false;
    ge->WriteGame(name, autosave ? 1 : 0);
    return true;
}

// The saved settings must be in place before SV_InitGame, which sizes the client arrays from them.
// The module's game file comes last, since it needs the module that SV_InitGame loads.
bool SV_ReadServerFile() {
    Com_DPrintf("SV_ReadServerFile()\n");
    char name[MAX_OSPATH];
    if (!SV_SavePath(name, sizeof name, "current", "server.ssv")) {
        Com_Printf("Couldn't read %s\n", name);
        return false;
    }
    std::FILE *f = std::fopen(name, "rb");
    if (!f) {
        Com_Printf("Couldn't read %s\n", name);
        return false;
    }

    char comment[SAVE_COMMENT_SIZE];
    char mapcmd[MAX_TOKEN_CHARS];
    if (std::fread(comment, sizeof comment, 1, f) != 1 || std::fread(mapcmd, sizeof mapcmd, 1, f) != 1) {
        std::fclose(f);
        Com_Printf("Couldn't read %s\n", name);
        return false;
    }
    mapcmd[sizeof mapcmd - 1] = 0;

    // Only settings the writer writes are taken: existing latched ones.
    for (;;) {
        char varname[SAVE_CVAR_FIELD], value[SAVE_CVAR_FIELD];
        // The end of the file, or a pair cut short, ends the list.
        if (std::fread(varname, sizeof varname, 1, f) != 1 || std::fread(value, sizeof value, 1, f) != 1)
            break;
        varname[sizeof varname - 1] = 0;
        value[sizeof value - 1] = 0;
        Com_DPrintf("Set %s = %s\n", varname, value);
        const Cvar *var = Cvar_FindVar(varname);
        if (var && (var->flags & CVAR_LATCH))
            Cvar_ForceSet(varname, value);
    }
    std::fclose(f);

    SV_InitGame();
    // Stored after SV_InitGame, because a restart in there zeroes svs; until then the command is
    // kept in the local buffer.
    Zv_strncpyz(svs.mapcmd, mapcmd, sizeof svs.mapcmd);

    if (SV_SavePath(name, sizeof name, "current", "game.ssv"))
        ge->ReadGame(name);
    return true;
}

// Runs at the end of every level spawn, so it serves both a loaded game and a return to a level
// visited earlier.
void SV_CheckForSavegame() {
    if (sv_noreload->value != 0.0f || Cvar_VariableValue("deathmatch") != 0.0f)
        return;
    char name[MAX_OSPATH];
    if (!SV_SavePath(name, sizeof name, "current", Com_FormatTemp("%s.sav", sv.name)))
        return;
    // Opened merely to learn whether the level has a stored state.
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return;
    std::fclose(f);

    SV_ClearWorld();
    SV_ReadLevelFile();

    if (!sv.loadgame) {
        // The level catches up with the time the players were away.
        const ServerStateKind previous = sv.state;
        // While loading, SV_SetConfigString stores changes without multicasting them, so these 100
        // frames, ten seconds of game time, send no string updates. A loaded game skips them and
        // resumes where it was saved.
        sv.state = SS_LOADING;
        for (int i = 0; i < 100; i++)
            ge->RunFrame();
        sv.state = previous;
    }
}

void SV_Savegame_f() {
    if (sv.state != SS_GAME) {
        Com_Printf("You must be in a game to save.\n");
        return;
    }
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: savegame <directory>\n");
        return;
    }
    if (Cvar_VariableValue("deathmatch") != 0.0f) {
        Com_Printf("Can't savegame in a deathmatch\n");
        return;
    }
    const char *dir = Cmd_Argv(1);
    if (std::strcmp(dir, "current") == 0) {
        Com_Printf("Can't save to 'current'\n");
        return;
    }
    // With a single client a dead player blocks the save. A slot without an edict or client data
    // does not.
    if (SV_MaxClients() == 1) {
        const SharedEdict *player = svs.clients[0].edict;
        if (player && player->client && player->client->health <= 0) {
            Com_Printf("\nCan't savegame while dead!\n");
            return;
        }
    }
    if (!SV_ValidSaveDir(dir)) {
        Com_Printf("Bad savedir.\n");
        return;
    }

    Com_Printf("Saving game...\n");
    // A save that could not be written whole is not copied over an older one.
    if (!SV_WriteLevelFile() || !SV_WriteServerFile(false))
        return;
    SV_CopySaveGame("current", dir);
    Com_Printf("Done.\n");
}

void SV_Loadgame_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("USAGE: loadgame <directory>\n");
        return;
    }
    Com_Printf("Loading game...\n");
    const char *dir = Cmd_Argv(1);
    if (!SV_ValidSaveDir(dir)) {
        Com_Printf("Bad savedir.\n");
        return;
    }

    char name[MAX_OSPATH];
    if (!SV_SavePath(name, sizeof name, dir, "server.ssv")) {
        Com_Printf("Bad savedir.\n");
        return;
    }
    // Tested before SV_CopySaveGame wipes "current", so a mistyped name leaves the running game's
    // files alone.
    std::FILE *f = std::fopen(name, "rb");
    if (!f) {
        Com_Printf("No such savegame: %s\n", name);
        return;
    }
    std::fclose(f);

    char savedir[MAX_QPATH];
    Zv_strncpyz(savedir, dir, sizeof savedir);
    SV_CopySaveGame(savedir, "current");
    // A server file that cannot be read started no game to put the level in.
    if (!SV_ReadServerFile())
        return;

    // A new game from the saved one: the level comes from "current".
    sv.state = SS_DEAD;
    Com_SetServerState(SS_DEAD);
    char mapcmd[MAX_TOKEN_CHARS];
    // Copied out so that the argument does not point into svs while SV_Map changes the server.
    Zv_strncpyz(mapcmd, svs.mapcmd, sizeof mapcmd);
    // Passing true for loadgame keeps SV_Map from starting another game and SV_CheckForSavegame
    // from running its catch-up frames.
    SV_Map(false, mapcmd, true, false);
}
