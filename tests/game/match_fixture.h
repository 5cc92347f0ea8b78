// Match play on the recording engine stand-in: the combat arena with
// players put in by the client code, string commands as a player's engine
// hands them to the module, and the prints, centre-prints and layouts each
// player was sent.
#pragma once

#include <string>
#include <vector>

#include "tests/game/combat_fixture.h"

class Match : public Combat {
protected:
    // The arena with the cvars a server would have set: deathmatch, no
    // dmflags, each map beginning in warm-up, and a vote allowed at once,
    // unless the test says otherwise.
    void Play(const Keys &extra = {}) {
        Keys cvars = {{"deathmatch", "1"}, {"dmflags", "0"}, {"vote_time_limit", "0"}, {"dowarmup", "1"}};
        cvars.insert(cvars.end(), extra.begin(), extra.end());
        Arena(cvars);
    }

    // A command line with its words as the engine's tokenizer gives them.
    void Cmd(Edict *ent, const std::vector<std::string> &argv) {
        Engine().argv = argv;
        ge->ClientCommand(&ent->shared);
        Engine().argv.clear();
    }
    void Cmd(Edict *ent, const std::string &line) {
        std::vector<std::string> argv;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                i++;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ')
                i++;
            if (i > start)
                argv.push_back(line.substr(start, i - start));
        }
        Cmd(ent, argv);
    }

    // Texts sent to entity n with "pr", of any level, in order.
    static std::vector<std::string> Prints(int n) {
        std::vector<std::string> out;
        for (const auto &c : Engine().server_cmds) {
            if (c.ent != n || c.text.rfind("pr ", 0) != 0)
                continue;
            const std::size_t open = c.text.find('"');
            if (open != std::string::npos && c.text.size() >= open + 2)
                out.push_back(c.text.substr(open + 1, c.text.size() - open - 2));
        }
        return out;
    }
    static std::string AllPrints(int n) {
        std::string all;
        for (const auto &p : Prints(n))
            all += p;
        return all;
    }
    static bool Got(int n, const std::string &text) { return AllPrints(n).find(text) != std::string::npos; }

    // Layout programs sent to entity n, in order.
    static std::vector<std::string> Layouts(int n) {
        std::vector<std::string> out;
        const std::string head = "Layout " + std::to_string(n) + " ";
        for (const auto &line : Engine().calls)
            if (line.rfind(head, 0) == 0)
                out.push_back(line.substr(head.size()));
        return out;
    }
    static std::string LastLayout(int n) {
        const auto all = Layouts(n);
        return all.empty() ? "" : all.back();
    }

    static void ClearSent() {
        Engine().server_cmds.clear();
        Engine().calls.clear();
        Engine().printed.clear();
        Engine().command_text.clear();
    }

    // The module's frames until level time reaches t (seconds).
    static void RunUntil(float t) {
        while (level.time < t)
            G_RunFrame();
    }

    static int Slot(const Edict *ent) { return G_EntityNumber(ent); }
};
