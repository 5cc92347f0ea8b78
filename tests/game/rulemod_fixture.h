// The game module's sources on the recording engine stand-in: a fixture
// that binds and starts the module with chosen cvars, spawns entity text,
// and cleans up so the next test starts from nothing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "game/g_local.h"
#include "tests/support/fake_game_import.h"

class Rulemod : public ::testing::Test {
protected:
    void SetUp() override { fgi::Reset(); }

    void TearDown() override {
        if (game.edicts)
            G_Shutdown();
        game = GameLocals{};
        level = LevelLocals{};
        fgi::Reset();
    }

    // Binds the module and starts it, the cvars set first as a server
    // configuration would.
    GameExport *Start(const std::vector<std::pair<std::string, std::string>> &cvars = {}) {
        for (const auto &[name, value] : cvars)
            fgi::SetCvar(name, value);
        import = fgi::Import();
        ge = GetGameAPI(&import);
        ge->Init(12345);
        return ge;
    }

    void Spawn(const std::string &entities, const char *map = "testmap", const char *spot = "") {
        ge->SpawnEntities(map, entities.c_str(), spot);
    }

    // Runs fn; the text of the error it raised, or "" when it raised none.
    template <typename Fn>
    static std::string ErrorOf(Fn fn) {
        try {
            fn();
        } catch (const fgi::GameError &e) {
            return e.text;
        }
        return "";
    }

    static Edict *Ent(int n) { return &game.edicts[n]; }
    static int FirstFree() { return game.maxclients + 1 + BODY_QUEUE_SIZE; }
    static fgi::Engine &Engine() { return fgi::State(); }
    static bool Printed(const std::string &text) { return fgi::State().printed.find(text) != std::string::npos; }

    GameImport import{};
    GameExport *ge = nullptr;
};
