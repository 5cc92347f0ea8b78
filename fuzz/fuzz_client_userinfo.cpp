// Userinfo from clients through the game module's connect and userinfo
// entries, on the recording engine stand-in: every text either connects or
// is refused with one of the two reasons, and what the module keeps is a
// valid info string without a password, with a short name, a safe skin and
// a field of view in range. An accepted client then enters, moves once and
// leaves.
//
// Input: a mode byte (bit 0 deathmatch, bit 1 dedicated, bit 2 a server
// password "secret", bit 3 fixed fov, bit 4 enter and move), then the
// connect userinfo, a zero byte, and the changed userinfo.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "game/g_local.h"
#include "tests/support/fake_game_import.h"

namespace {

GameExport *fuzz_export;

constexpr const char *kMap =
    "{ \"classname\" \"worldspawn\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 0 40\" }\n"
    "{ \"classname\" \"info_player_start\" \"origin\" \"64 0 40\" }\n";

void Fuzz_StartModule() {
    if (fuzz_export)
        return;
    fuzz_export = fgi::StartModule({{"sv_maxclients", "2"}, {"deathmatch", "1"}});
    const vec3_t mins = {-512, -512, -64};
    const vec3_t maxs = {512, 512, 0};
    fgi::State().brushes.push_back(fgi::BoxBrush(mins, maxs));
    fuzz_export->SpawnEntities("fuzz", kMap, "");
}

// No pair with the key "password" and a value is left anywhere in the text.
bool Fuzz_NoPassword(const char *s) {
    const char *c = s;
    if (*c == '\\')
        c++;
    while (*c) {
        const char *key = c;
        while (*c && *c != '\\')
            c++;
        const std::size_t key_len = static_cast<std::size_t>(c - key);
        if (!*c)
            return true;
        c++;
        const char *value = c;
        while (*c && *c != '\\')
            c++;
        if (key_len == 8 && std::strncmp(key, "password", 8) == 0 && c > value)
            return false;
        if (*c)
            c++;
    }
    return true;
}

bool Fuzz_SkinPart(const char *begin, const char *end) {
    if (begin == end)
        return false;
    for (const char *c = begin; c < end; c++) {
        const char u = *c;
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-'))
            return false;
    }
    return true;
}

bool Fuzz_SkinSafe(const char *skin) {
    const char *slash = std::strchr(skin, '/');
    if (!slash)
        return Fuzz_SkinPart(skin, skin + std::strlen(skin));
    return Fuzz_SkinPart(skin, slash) && Fuzz_SkinPart(slash + 1, slash + 1 + std::strlen(slash + 1));
}

void Fuzz_CheckKept(const GameClient *client, const char *userinfo) {
    FUZZ_CHECK(std::memchr(client->lasting.userinfo, 0, sizeof client->lasting.userinfo) != nullptr);
    FUZZ_CHECK(Info_Validate(client->lasting.userinfo));
    FUZZ_CHECK(Fuzz_NoPassword(client->lasting.userinfo));
    FUZZ_CHECK(Fuzz_NoPassword(userinfo));
    FUZZ_CHECK(std::strlen(client->lasting.name) <= 15);
    FUZZ_CHECK(Fuzz_SkinSafe(Info_ValueForKey(client->lasting.userinfo, "skin")));
    FUZZ_CHECK(client->shared.ps.fov >= 1.0f && client->shared.ps.fov <= 160.0f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    Fuzz_StartModule();
    fgi::ClearRecords();

    const std::uint8_t mode = data[0];
    fgi::SetCvar("deathmatch", (mode & 1) ? "1" : "0");
    fgi::SetCvar("dedicated", (mode & 2) ? "1" : "0");
    fgi::SetCvar("password", (mode & 4) ? "secret" : "");
    fgi::SetCvar("dmflags", (mode & 8) ? "32768" : "0");

    const char *text = reinterpret_cast<const char *>(data + 1);
    const std::size_t text_size = size - 1;
    const void *split = std::memchr(text, 0, text_size);
    const std::size_t first_len = split ? static_cast<std::size_t>(static_cast<const char *>(split) - text) : text_size;
    char connect_info[MAX_INFO_STRING] = {};
    char changed_info[MAX_INFO_STRING] = {};
    std::memcpy(connect_info, text, first_len < MAX_INFO_STRING - 1 ? first_len : MAX_INFO_STRING - 1);
    if (split) {
        const std::size_t rest = text_size - first_len - 1;
        std::memcpy(changed_info, text + first_len + 1, rest < MAX_INFO_STRING - 1 ? rest : MAX_INFO_STRING - 1);
    }

    Edict *ent = &game.edicts[1];
    GameClient *client = &game.clients[0];
    try {
        const int accepted = fuzz_export->ClientConnect(&ent->shared, connect_info);
        FUZZ_CHECK(Fuzz_NoPassword(connect_info));
        if (!accepted) {
            const std::string why = Info_ValueForKey(connect_info, "rejmsg");
            FUZZ_CHECK(why == "Banned." || why == "Password required or incorrect.");
            return 0;
        }
        Fuzz_CheckKept(client, connect_info);

        fuzz_export->ClientUserinfoChanged(&ent->shared, changed_info);
        Fuzz_CheckKept(client, changed_info);

        if (mode & 0x10) {
            fuzz_export->ClientBegin(&ent->shared);
            UserCmd cmd{};
            cmd.msec = 50;
            cmd.forwardmove = 200;
            cmd.upmove = 100;
            fuzz_export->ClientThink(&ent->shared, &cmd);
            Fuzz_CheckKept(client, client->lasting.userinfo);
        }
        fuzz_export->ClientDisconnect(&ent->shared);
        // The engine clears the events it sent; a frame then retires their carriers.
        for (int i = 0; i < game.num_edicts; i++) {
            game.edicts[i].shared.s.events[0] = 0;
            game.edicts[i].shared.s.events[1] = 0;
        }
        fuzz_export->RunFrame();
    } catch (const fgi::GameError &e) {
        Fuzz_Fail("unexpected error: %s", e.text.c_str());
    }
    FUZZ_CHECK(!ent->shared.inuse);
    // Later inputs start from a free slot.
    std::memset(client, 0, sizeof *client);
    ent->shared.client = &client->shared;
    return 0;
}
