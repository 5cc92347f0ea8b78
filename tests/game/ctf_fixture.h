// Capture the flag on the recording engine stand-in: the combat arena with
// "ctf" 1, players put on a side by hand, flags standing as a map's would,
// and finders for what the players were told.
#pragma once

#include <string>
#include <vector>

#include "tests/game/combat_fixture.h"

class Ctf : public Combat {
protected:
    void SetUp() override {
        Combat::SetUp();
        G_ResetIpFilters();
    }

    // The arena in capture the flag; teams are handed out on joining unless
    // dmflags say otherwise.
    void CtfArena(int flags = DF_CTF_FORCEJOIN, const std::vector<Keys> &blocks = {}, const Keys &more = {}) {
        Keys cvars = {{"deathmatch", "1"}, {"ctf", "1"}, {"dmflags", std::to_string(flags)}};
        cvars.insert(cvars.end(), more.begin(), more.end());
        Arena(cvars, blocks);
    }

    // A player of the side standing at (x, y).
    Edict *OnTeam(int slot, int team, float x, float y) {
        Edict *ent = Join(slot, x, y);
        Cl(ent)->level_data.ctf_side = team;
        ent->movetype = MOVETYPE_WALK;
        ent->shared.solid = SOLID_BBOX;
        ent->shared.svflags &= ~SVF_NOCLIENT;
        GI_LinkEntity(ent);
        return ent;
    }

    Edict *Flag(int team, float x, float y) {
        return SpawnItem(team == CTF_TEAM1 ? "team_CTF_redflag" : "team_CTF_blueflag", x, y);
    }

    static void Touch(Edict *item, Edict *toucher) { item->touch(item, toucher, nullptr, 0); }

    static std::int32_t &FlagCount(const Edict *ent, int team) {
        return Inv(ent, team == CTF_TEAM1 ? "Red Flag" : "Blue Flag");
    }

    static int &Score(const Edict *ent) { return Cl(ent)->level_data.score; }

    // Prints sent to entity n (-1: any), in order, without the framing.
    static std::vector<std::string> PrintsTo(int n) {
        std::vector<std::string> out;
        for (const auto &c : Engine().server_cmds) {
            if ((n >= 0 && c.ent != n) || c.text.rfind("pr ", 0) != 0)
                continue;
            const std::size_t q = c.text.find('"');
            if (q != std::string::npos && c.text.size() >= q + 2)
                out.push_back(c.text.substr(q + 1, c.text.size() - q - 2));
        }
        return out;
    }

    static bool Told(int n, const std::string &text) {
        for (const std::string &p : PrintsTo(n))
            if (p.find(text) != std::string::npos)
                return true;
        return false;
    }

    static int TimesTold(int n, const std::string &text) {
        int count = 0;
        for (const std::string &p : PrintsTo(n))
            if (p == text)
                count++;
        return count;
    }

    static void ClearPrints() { Engine().server_cmds.clear(); }

    static int Image(const char *name) { return GI_ImageIndex(name); }

    static void AtTime(float seconds) {
        level.framenum = static_cast<int>(seconds * 10.0f + 0.5f);
        level.time = seconds;
    }

    // Arguments of the next command, as the engine tokenised them.
    static void Args(const std::vector<std::string> &argv) { Engine().argv = argv; }
};
