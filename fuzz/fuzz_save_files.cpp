// The engine's save files as read back: "server.ssv" (comment, map command,
// latched cvars; reading it starts a new game) and a level's ".sv2" (config
// strings, then the area-portal state of the loaded map), written from the
// input into the save folder "current" of the temp game folder, with the
// module built into the target. Only existing latched cvars change and no
// cvar is created; every field read is terminated; config strings hold no
// quote; a file too short for its fixed part changes nothing and starts
// nothing.
//
// Input: one byte of mode (bit 0: the level file, else the server file;
// for the level file bit 1: the rest is the whole file as is), then the
// server file's bytes, or for a level file one byte n, n config strings of
// 64 bytes from index 0 (the others empty) and the portal state.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_sv_module.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

namespace {

int CountCvars() {
    int n = 0;
    for (const Cvar *var = Cvar_FirstVar(); var; var = var->next)
        n++;
    return n;
}

// A map with two areas and a door portal, so a portal state has something to fit.
void LoadPortalMap() {
    static bool written;
    if (!written) {
        bspw::Map m = bspw::MakeTwoAreaMap();
        bspw::MakeLoadable(m);
        if (!bspw::WriteFile(m, "basecrv/maps/fuzzportal.bsp"))
            Fuzz_Fail("cannot write the map");
        written = true;
    }
    unsigned checksum = 0;
    CMod_LoadBrushModel("maps/fuzzportal.bsp", false, &checksum);
}

std::string SavePath(const char *file) { return std::string(FS_Gamedir()) + "/save/current/" + file; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzSv_Setup();
    if (size < 1)
        return 0;
    const int mode = data[0];
    const std::string file(reinterpret_cast<const char *>(data + 1), size - 1);

    if (mode & 1) {
        LoadPortalMap();
        const std::size_t table = sizeof sv.configstrings;
        std::string level = file;
        if (!(mode & 2) && !file.empty()) {
            // A whole table from a short input.
            const std::size_t strings = static_cast<unsigned char>(file[0]) * std::size_t{MAX_CONFIGSTRING_CHARS};
            const std::string given = file.substr(1, strings);
            level = given + std::string(table - given.size(), '\0') + file.substr(1 + given.size());
        }
        testutil::WriteFile(SavePath("fuzzmap.sv2"), level);
        try {
            SV_ReadLevelFile();
        } catch (const ComAbortFrame &e) {
            Fuzz_Fail("a level file raised error level %d", e.level);
        }
        FUZZ_CHECK(fuzzsv_calls.readlevel == (level.size() >= table ? 1 : 0));
        for (const auto &cs : sv.configstrings) {
            FUZZ_CHECK(strnlen(cs, sizeof cs) < sizeof cs);
            FUZZ_CHECK(!std::strchr(cs, '"'));
        }
    } else {
        Cvar_Set("rcon_password", "keep");
        const std::string skill = Cvar_VariableString("skill");
        const std::string game = Cvar_VariableString("fs_game");
        const int cvars = CountCvars();
        testutil::WriteFile(SavePath("server.ssv"), file);
        bool read = false;
        try {
            read = SV_ReadServerFile();
        } catch (const ComAbortFrame &) {
            // A setting the game cannot start with (the module refuses it) is
            // the module's drop error; the next input starts a game again.
            read = true;
        }
        FUZZ_CHECK(read == (file.size() >= 32 + 1024));
        if (!read)
            FUZZ_CHECK(fuzzsv_calls.readgame == 0);
        FUZZ_CHECK(strnlen(svs.mapcmd, sizeof svs.mapcmd) < sizeof svs.mapcmd);
        FUZZ_CHECK(std::strcmp(Cvar_VariableString("rcon_password"), "keep") == 0);
        FUZZ_CHECK(skill == Cvar_VariableString("skill"));
        FUZZ_CHECK(CountCvars() == cvars);
        Cvar_ForceSet("fs_game", game.c_str());
    }
    Fuzz_ClearRecords();
    return 0;
}
