// Client string commands and their arguments through the game module's
// whole command path, on the recording engine stand-in: players' engines
// send any text, so every word and argument is outside input. No command
// ends the level (but a level full of dropped items), every reply fits its
// print, every layout its buffer, the inventory answer holds 256 numbers,
// and nothing but a checked map name or a player number reaches the
// command buffer.
//
// Input: a mode byte (bit 0 deathmatch, bit 1 sv_cheats, bit 2 tdm, bit 3
// dowarmup, bit 4 dedicated, bit 5 an intermission, bit 6 ctf, bit 7 team
// dmflags), then lines. Each line starts with a control byte (bit 0 the
// second player, bit 1 a game frame first, bit 2 a user command first,
// bit 3 a referee password), then the words, split at blanks.

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "game/g_local.h"
#include "tests/support/fake_game_import.h"

namespace {

GameExport *fuzz_export;
constexpr int kPlayers = 3;
constexpr int kMaxLines = 64;
constexpr int kMaxWords = 16;

constexpr const char *kMap =
    "{ \"classname\" \"worldspawn\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"-200 0 40\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"200 0 40\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 200 40\" }\n"
    "{ \"classname\" \"info_player_start\" \"origin\" \"0 0 40\" }\n"
    "{ \"classname\" \"item_armor_ya\" \"origin\" \"64 64 24\" }\n"
    "{ \"classname\" \"weapon_rocketlauncher\" \"origin\" \"-64 64 24\" }\n";

void Fuzz_StartModule() {
    if (fuzz_export)
        return;
    fuzz_export = fgi::StartModule({{"sv_maxclients", "4"}, {"maxentities", "256"}});
    const vec3_t mins = {-512, -512, -64};
    const vec3_t maxs = {512, 512, 0};
    fgi::State().brushes.push_back(fgi::BoxBrush(mins, maxs));
    fgi::State().files = {"maps/dm1.bsp", "maps/dm2.bsp"};   // map votes that may pass
}

bool Fuzz_NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '/';
}

// What the module may put in the command buffer: a map vote's checked name,
// an administrator's kick of a player number, or the module's own words.
bool Fuzz_CommandTextSafe(const std::string &text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t end = text.find('\n', i);
        if (end == std::string::npos)
            return false;
        const std::string line = text.substr(i, end - i);
        i = end + 1;
        if (line.rfind("map ", 0) == 0) {
            const std::string name = line.substr(4);
            if (!G_VoteMapNameValid(name.c_str()))
                return false;
            for (const char c : name)
                if (!Fuzz_NameChar(c))
                    return false;
            continue;
        }
        // The single-player respawn's own word, and the level exit's checked name.
        if (line == "menu_loadgame")
            continue;
        if (line.rfind("gamemap \"", 0) == 0 && line.back() == '"' &&
            G_ValidMapName(line.substr(9, line.size() - 10).c_str()))
            continue;
        if (line.rfind("kick ", 0) == 0 && line.size() > 5 &&
            line.find_first_not_of("0123456789", 5) == std::string::npos)
            continue;
        return false;
    }
    return true;
}

void Fuzz_CheckReplies() {
    const fgi::Engine &e = fgi::State();
    for (const fgi::ServerCmdCall &c : e.server_cmds) {
        FUZZ_CHECK(c.text.size() < MAX_STRING_CHARS + 32);
        if (c.text.rfind("inv \"", 0) == 0) {
            FUZZ_CHECK(c.text.size() < 1024);
            int blanks = 0;
            for (const char ch : c.text)
                blanks += ch == ' ';
            FUZZ_CHECK(blanks == 1 + 255);
        }
    }
    for (const std::string &line : e.calls)
        if (line.rfind("Layout ", 0) == 0)
            FUZZ_CHECK(line.size() < 16 + MENU_LAYOUT_SIZE);
    if (!Fuzz_CommandTextSafe(e.command_text))
        Fuzz_Fail("command buffer got \"%s\"", e.command_text.c_str());
}

void Fuzz_CheckClients() {
    for (int i = 0; i < kPlayers; i++) {
        const GameClient *client = &game.clients[i];
        FUZZ_CHECK(client->chat_ring_next >= 0 && client->chat_ring_next < 10);
        if (const Menu *menu = client->menu) {
            FUZZ_CHECK(menu->num_entries >= 0);
            FUZZ_CHECK(menu->cursor == -1 ||
                       (menu->cursor >= 0 && menu->cursor < menu->num_entries &&
                        menu->entries[menu->cursor].select != nullptr));
        }
        const Item *weapon = client->lasting.weapon;
        if (weapon && (weapon->flags & ITEM_WEAPON) && game.edicts[i + 1].shared.inuse)
            FUZZ_CHECK(client->lasting.inventory[G_ItemIndex(weapon)] >= WEAPON_OWNED ||
                       client->lasting.inventory[G_ItemIndex(weapon)] == 0 || G_CvarOn(sv_cheats));
        if (client->chased_player)
            FUZZ_CHECK(client->chased_player >= game.edicts && client->chased_player <= game.edicts + kPlayers);
    }
    FUZZ_CHECK(vote_record.vote_kind >= VOTE_NONE && vote_record.vote_kind <= VOTE_TEAMS);
    FUZZ_CHECK(std::memchr(vote_record.vote_arg, 0, sizeof vote_record.vote_arg) != nullptr);
    FUZZ_CHECK(match_record.state >= MATCH_STATE_WARMUP && match_record.state <= MATCH_STATE_POSTMATCH);
}

void Fuzz_Words(const std::uint8_t *text, std::size_t len) {
    std::vector<std::string> &argv = fgi::State().argv;
    argv.clear();
    std::size_t i = 0;
    while (i < len && argv.size() < kMaxWords) {
        while (i < len && text[i] == ' ')
            i++;
        const std::size_t start = i;
        while (i < len && text[i] != ' ' && text[i] != 0)
            i++;
        if (i > start)
            argv.emplace_back(reinterpret_cast<const char *>(text + start), i - start);
        if (i < len && text[i] == 0)
            i++;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    Fuzz_StartModule();
    fgi::ClearRecords();
    fgi::State().argv.clear();

    const std::uint8_t mode = data[0];
    fgi::SetCvar("deathmatch", (mode & 1) ? "1" : "0");
    fgi::SetCvar("sv_cheats", (mode & 2) ? "1" : "0");
    fgi::SetCvar("tdm", (mode & 4) ? "1" : "0");
    fgi::SetCvar("dowarmup", (mode & 8) ? "1" : "0");
    fgi::SetCvar("dedicated", (mode & 0x10) ? "1" : "0");
    fgi::SetCvar("ctf", (mode & 0x40) ? "1" : "0");
    fgi::SetCvar("dmflags", (mode & 0x80) ? "64" : "0");
    fgi::SetCvar("vote_time_limit", "0");
    fgi::SetCvar("ref_password", "ref");
    fgi::SetCvar("fraglimit", "2");

    try {
        // Every input starts from a fresh level with freshly connected players.
        vote_record = VoteRecord{};
        fuzz_export->SpawnEntities("fuzzmap", kMap, "");
        for (int i = 0; i < kPlayers; i++) {
            Edict *ent = &game.edicts[i + 1];
            std::memset(&game.clients[i], 0, sizeof game.clients[i]);
            char userinfo[MAX_INFO_STRING];
            Com_sprintf(userinfo, sizeof userinfo, "\\name\\fz%d\\skin\\male/grunt\\ip\\10.0.0.%d:27901", i, i + 1);
            FUZZ_CHECK(fuzz_export->ClientConnect(&ent->shared, userinfo) == 1);
            fuzz_export->ClientBegin(&ent->shared);
        }
        level.intermission_time = (mode & 0x20) ? 1.0f : 0.0f;

        FuzzReader r = Fuzz_Reader(data + 1, size - 1);
        for (int lines = 0; lines < kMaxLines && Fuzz_Left(&r); lines++) {
            const std::uint8_t control = Fuzz_Byte(&r);
            std::size_t len = 0;
            const std::uint8_t *rest = r.data + r.pos;
            const std::size_t left = Fuzz_Left(&r);
            while (len < left && rest[len] != '\n')
                len++;
            std::size_t got;
            const std::uint8_t *line = Fuzz_Take(&r, len, &got);
            if (Fuzz_Left(&r))
                Fuzz_Byte(&r);   // the line end

            Edict *ent = &game.edicts[1 + control % kPlayers];
            if (control & 0x08)
                fgi::SetCvar("ref_password", "");
            if (control & 0x10) {
                // The engine clears the events it sent; the frame retires their carriers.
                for (int i = 0; i < game.num_edicts; i++)
                    game.edicts[i].shared.s.events[0] = game.edicts[i].shared.s.events[1] = 0;
                fuzz_export->RunFrame();
            }
            if (control & 0x20) {
                UserCmd cmd{};
                cmd.msec = 50;
                cmd.buttons = static_cast<std::uint8_t>(control >> 6);
                cmd.forwardmove = static_cast<std::int16_t>((control & 0x40) ? -200 : 200);
                cmd.upmove = static_cast<std::int16_t>((control & 0x80) ? 100 : 0);
                fuzz_export->ClientThink(&ent->shared, &cmd);
            }
            Fuzz_Words(line, got);
            fuzz_export->ClientCommand(&ent->shared);
            Fuzz_CheckReplies();
            Fuzz_CheckClients();
            fgi::State().server_cmds.clear();
            fgi::State().calls.clear();
        }
        fuzz_export->RunFrame();
        Fuzz_CheckClients();
    } catch (const fgi::GameError &e) {
        // Dropped items fill a level in time; nothing else may end it.
        if (e.text.rfind("ED_Alloc: no free edicts", 0) != 0)
            Fuzz_Fail("unexpected error: %s", e.text.c_str());
    }
    level.intermission_time = 0.0f;
    return 0;
}
