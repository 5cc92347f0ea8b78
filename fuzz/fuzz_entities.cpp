// Map entity strings through the game module's spawner, on the recording
// engine stand-in: maps come from servers, so their entity text is outside
// input. Every input either spawns a level or ends it with one of the
// spawner's own errors; the spawned array stays consistent and a frame runs
// over it.
//
// Input: a mode byte (bit 0 deathmatch, bit 1 ctf, bits 2-3 skill, bit 4
// team dmflags, bit 5 developer), then the entity text.

#include <string>

#include "fuzz/fuzz_support.h"
#include "game/g_local.h"
#include "tests/support/fake_game_import.h"

namespace {


void Fuzz_StartModule() {
    static bool started = false;
    if (started)
        return;
    started = true;
    fgi::StartModule({{"sv_maxclients", "4"}, {"maxentities", "1024"}});
}

bool Fuzz_SpawnerError(const std::string &text) {
    static const char *const allowed[] = {
        "ED_LoadFromFile: found ",
        "ED_ParseEntity: EOF without closing brace",
        "ED_ParseEntity: closing brace without data",
        "ED_Alloc: no free edicts",
    };
    for (const char *prefix : allowed)
        if (text.rfind(prefix, 0) == 0)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    Fuzz_StartModule();
    fgi::ClearRecords();
    fgi::NewMap();   // each input is a map of its own

    const std::uint8_t mode = data[0];
    fgi::SetCvar("deathmatch", (mode & 1) ? "1" : "0");
    fgi::SetCvar("ctf", (mode & 2) ? "1" : "0");
    fgi::SetCvar("skill", std::to_string((mode >> 2) & 3));
    fgi::SetCvar("dmflags", (mode & 0x10) ? "64" : "0");
    fgi::SetCvar("developer", (mode & 0x20) ? "1" : "0");
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    try {
        ED_LoadFromFile("fuzz", text.c_str(), "spot");
        G_RunFrame();
    } catch (const fgi::GameError &e) {
        if (!Fuzz_SpawnerError(e.text))
            Fuzz_Fail("unexpected error: %s", e.text.c_str());
    }

    FUZZ_CHECK(game.num_edicts >= game.maxclients + 1 && game.num_edicts <= game.maxentities);
    FUZZ_CHECK(fgi::State().num_edicts == game.num_edicts);
    for (int i = game.maxclients + 1; i < game.num_edicts; i++) {
        const Edict *ent = &game.edicts[i];
        if (ent->shared.inuse)
            FUZZ_CHECK(ent->shared.s.number == i);
    }
    for (int i = 0; i < game.maxclients; i++)
        FUZZ_CHECK(game.edicts[i + 1].shared.client == &game.clients[i].shared);
    return 0;
}
