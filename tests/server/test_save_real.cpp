// Game saves in the real server with the real game module on real maps.
//
// A save needs "deathmatch" 0, which only an engine with "dedicated" 0
// keeps; such an engine's player is its own client, and that client is
// still a stand-in that neither runs the command line nor connects. So the
// engine here is the real core, server and module loader in this process
// with "dedicated" 0 and "deathmatch" 0, and the single player is a
// scripted client over the in-process network stand-in. The engine's own
// "save" and "load" write and read every file of the save.
//
// On oa_dm2 (doors, buttons, plats, a train, a bobbing mover, items) the
// player changes its health and inventory, the game is saved, changed
// again and loaded: every entity, the player's health and inventory and
// its weapon are as they were at the save. On every map of the pack the
// level after a while of play writes, and reads back to the same entities.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game/g_local.h"
#include "server/server.h"
#include "tests/server/sv_test_peer.h"
#include "tests/support/fakes.h"
#include "tests/support/server_harness.h"
#include "tests/support/test_client.h"
#include "tests/support/test_util.h"
#include "tests/support/openarena.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kMapPack = kOpenArenaPack;
constexpr int kStepMsec = 20;
constexpr int kStatHealth = 0;   // the HUD statistic of the own health

NetAdr Loopback(int port) { return peer::IpAdr(127, 0, 0, 1, port); }

// What a load must bring back of one entity. Texts are copied: the level's
// strings go with the pool a load empties.
struct EntityShot {
    int index;
    std::string classname, targetname, target, item;
    float origin[3], angles[3], velocity[3];
    int model_index, solid, movetype, flags, health, max_health, mover_state, dead_state;
    float next_think;
    bool thinks, touches, uses, blocks;
    int enemy, ground, team_master;   // entity indexes, -1 for none
};

struct PlayerShot {
    int health = 0, max_health = 0;
    std::vector<int> inventory;
    std::string weapon;
    float origin[3] = {};
};

struct LevelShot {
    std::vector<EntityShot> entities;
    PlayerShot player;
};

const Edict *EdictOf(int n) { return reinterpret_cast<const Edict *>(EDICT_NUM(n)); }

int IndexOf(const Edict *e) {
    if (!e)
        return -1;
    for (int i = 0; i < sv.num_edicts; i++)
        if (EdictOf(i) == e)
            return i;
    return -2;
}

std::string Text(const char *s) { return s ? s : "(null)"; }

LevelShot Shoot() {
    LevelShot shot;
    for (int i = 0; i < sv.num_edicts; i++) {
        const Edict *e = EdictOf(i);
        if (!e->shared.inuse)
            continue;
        EntityShot s{};
        s.index = i;
        s.classname = Text(e->classname);
        s.targetname = Text(e->targetname);
        s.target = Text(e->target);
        s.item = e->item ? Text(e->item->classname) : "";
        VectorCopy(e->shared.s.origin, s.origin);
        VectorCopy(e->shared.s.angles, s.angles);
        VectorCopy(e->velocity, s.velocity);
        s.model_index = e->shared.s.model_index;
        s.solid = e->shared.solid;
        s.movetype = e->movetype;
        s.flags = e->flags;
        s.health = e->health;
        s.max_health = e->max_health;
        s.mover_state = e->mover.state;
        s.dead_state = e->dead_state;
        s.next_think = e->next_think;
        s.thinks = e->think != nullptr;
        s.touches = e->touch != nullptr;
        s.uses = e->use != nullptr;
        s.blocks = e->blocked != nullptr;
        s.enemy = IndexOf(e->enemy);
        s.ground = IndexOf(e->ground_entity);
        s.team_master = IndexOf(e->team_master);
        shot.entities.push_back(s);
    }
    const Edict *p = EdictOf(1);
    if (p->shared.inuse && p->shared.client) {
        const auto *client = reinterpret_cast<const GameClient *>(p->shared.client);
        shot.player.health = p->health;
        shot.player.max_health = p->max_health;
        shot.player.inventory.assign(std::begin(client->lasting.inventory), std::end(client->lasting.inventory));
        shot.player.weapon = client->lasting.weapon ? Text(client->lasting.weapon->classname) : "";
        VectorCopy(p->shared.s.origin, shot.player.origin);
    }
    return shot;
}

void ExpectSameVec(const float *a, const float *b, const char *what) {
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(a[k], b[k]) << what << "[" << k << "]";
}

void ExpectSameLevel(const LevelShot &was, const LevelShot &now) {
    ASSERT_EQ(was.entities.size(), now.entities.size());
    for (std::size_t i = 0; i < was.entities.size(); i++) {
        const EntityShot &a = was.entities[i];
        const EntityShot &b = now.entities[i];
        SCOPED_TRACE("entity " + std::to_string(a.index) + " " + a.classname);
        ASSERT_EQ(a.index, b.index);
        EXPECT_EQ(a.classname, b.classname);
        EXPECT_EQ(a.targetname, b.targetname);
        EXPECT_EQ(a.target, b.target);
        EXPECT_EQ(a.item, b.item);
        ExpectSameVec(a.origin, b.origin, "origin");
        ExpectSameVec(a.angles, b.angles, "angles");
        ExpectSameVec(a.velocity, b.velocity, "velocity");
        EXPECT_EQ(a.model_index, b.model_index);
        EXPECT_EQ(a.solid, b.solid);
        EXPECT_EQ(a.movetype, b.movetype);
        EXPECT_EQ(a.flags, b.flags);
        EXPECT_EQ(a.health, b.health);
        EXPECT_EQ(a.max_health, b.max_health);
        EXPECT_EQ(a.mover_state, b.mover_state);
        EXPECT_EQ(a.dead_state, b.dead_state);
        EXPECT_EQ(a.next_think, b.next_think);
        EXPECT_EQ(a.thinks, b.thinks);
        EXPECT_EQ(a.touches, b.touches);
        EXPECT_EQ(a.uses, b.uses);
        EXPECT_EQ(a.blocks, b.blocks);
        EXPECT_EQ(a.enemy, b.enemy);
        EXPECT_EQ(a.ground, b.ground);
        EXPECT_EQ(a.team_master, b.team_master);
    }
}

class SaveOnARealMap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kMapPack)) << kMapPack << " is missing: install openarena-081-maps";
        const std::string &root = testutil::EnterTempGameDir();
        const fs::path link = fs::path(root) / "basecrv" / "pak1-maps.pk3";
        std::error_code ec;
        fs::remove(link, ec);
        fs::create_symlink(kMapPack, link);
        svh::StartServer({"+set", "dedicated", "0", "+set", "deathmatch", "0", "+set", "fs_cdpath",
                          CORVAN_BINARY_DIR},
                         false);
        svh::InstallModule(RULEMOD_SO);
        fake::net_send_hook = [this](int sock, const NetAdr &to, const unsigned char *data, int length) {
            if (sock == NS_CLIENT) {
                fake::QueuePacket(NS_SERVER, client_adr, data, length);
                return;
            }
            if (NET_CompareAdr(&to, &client_adr))
                inbox.emplace_back(data, data + length);
        };
    }

    void TearDown() override { fake::net_send_hook = nullptr; }

    static bool Map(const std::string &name) {
        return svh::Catching([&] { svh::Exec("map " + name); });
    }

    // One step of the clock: the server's frame, then the client's.
    void Step() {
        svh::Frame(kStepMsec);
        const int now = fake::msec_now;
        for (const auto &packet : inbox)
            TC_ReceivePacket(&client, &server_adr, packet.data(), static_cast<int>(packet.size()), now);
        inbox.clear();
        TC_Frame(&client, now);
    }

    bool Run(int msec, bool (*done)(const TestClient &) = nullptr) {
        bool ok = true;
        for (int t = 0; t < msec && ok; t += kStepMsec) {
            ok = svh::Catching([&] { Step(); });
            if (done && done(client))
                break;
        }
        return ok;
    }

    // The client's script starts again from now.
    void Restart(const TcScript *script) {
        client.script = script;
        client.next_script_command = 0;
        client.begin_time = fake::msec_now;
    }

    static std::string ErrorsIn(const std::string &out) {
        std::string errors;
        for (const char *what : {"Game Error", "couldn't write", "Couldn't", "Failed", "ERROR"}) {
            const std::size_t at = out.find(what);
            if (at != std::string::npos)
                errors += out.substr(at, out.find('\n', at) - at) + "\n";
        }
        return errors;
    }

    NetAdr server_adr = Loopback(27910);
    NetAdr client_adr = Loopback(28000);
    std::vector<std::vector<byte>> inbox;
    TestClient client{};
};

TcScript GiveScript() {
    TcScript s{};
    s.name = "give";
    s.commands[s.num_commands++] = {300, "give health 57"};
    s.commands[s.num_commands++] = {500, "give Rocket Launcher"};
    s.commands[s.num_commands++] = {700, "give Rockets 13"};
    s.commands[s.num_commands++] = {900, "give Yellow Armor"};
    s.commands[s.num_commands++] = {1100, "use Rocket Launcher"};
    return s;
}

TcScript ChangeScript() {
    TcScript s{};
    s.name = "change";
    s.commands[s.num_commands++] = {100, "give all"};
    s.commands[s.num_commands++] = {300, "give health 99"};
    s.commands[s.num_commands++] = {500, "use Riotgun"};
    return s;
}

const TcScript kGive = GiveScript();
const TcScript kChange = ChangeScript();

TEST_F(SaveOnARealMap, TheEntitiesAndThePlayersHealthAndInventoryComeBackAfterALoad) {
    ASSERT_TRUE(Map("oa_dm2")) << svh::Output();
    ASSERT_EQ(sv.state, SS_GAME);
    ASSERT_EQ(SV_MaxClients(), 1) << "a game that can be saved has one player";
    ASSERT_EQ(sv.edict_size, static_cast<int>(sizeof(Edict)));
    TC_InitCore();
    TC_Init(&client, 0, &server_adr, &kGive, 1000);
    ASSERT_TRUE(Run(10000, [](const TestClient &c) { return c.state == TC_SPAWNED; })) << svh::Output();
    ASSERT_EQ(client.state, TC_SPAWNED) << svh::Output();
    ASSERT_TRUE(Run(2500)) << svh::Output();
    ASSERT_EQ(ErrorsIn(svh::Output()), "");

    const LevelShot saved = Shoot();
    ASSERT_EQ(saved.player.health, 57) << svh::Output();
    ASSERT_EQ(saved.player.weapon, "weapon_rocketlauncher");
    int movers = 0;
    for (const EntityShot &e : saved.entities)
        movers += e.classname.rfind("func_", 0) == 0 ? 1 : 0;
    EXPECT_GT(movers, 10);

    svh::TakeOutput();
    ASSERT_TRUE(svh::Catching([] { svh::Exec("save s1"); })) << svh::Output();
    std::string out = svh::TakeOutput();
    ASSERT_NE(out.find("Done."), std::string::npos) << out;
    EXPECT_EQ(ErrorsIn(out), "") << out;

    // The game goes on and the player changes.
    Restart(&kChange);
    ASSERT_TRUE(Run(3000)) << svh::Output();
    const LevelShot changed = Shoot();
    ASSERT_NE(changed.player.health, 57) << svh::Output();
    ASSERT_NE(changed.player.inventory, saved.player.inventory);
    ASSERT_EQ(changed.player.weapon, "weapon_riotgun");

    // The load: what the engine made of the files, before any frame runs.
    Restart(TC_FindScript("idle"));
    svh::TakeOutput();
    ASSERT_TRUE(svh::Catching([] { svh::Exec("load s1"); })) << svh::Output();
    out = svh::TakeOutput();
    EXPECT_EQ(ErrorsIn(out), "") << out;
    ASSERT_EQ(sv.state, SS_GAME) << out;
    ASSERT_STREQ(sv.name, "oa_dm2");
    const LevelShot loaded = Shoot();
    ExpectSameLevel(saved, loaded);
    EXPECT_EQ(loaded.player.health, 57);
    EXPECT_EQ(loaded.player.max_health, saved.player.max_health);
    EXPECT_EQ(loaded.player.inventory, saved.player.inventory);
    EXPECT_EQ(loaded.player.weapon, "weapon_rocketlauncher");

    // The player comes back into the saved game where it was.
    ASSERT_TRUE(Run(10000, [](const TestClient &c) { return c.state == TC_SPAWNED && c.frame.valid; }))
        << svh::Output();
    ASSERT_EQ(client.state, TC_SPAWNED) << svh::Output();
    ASSERT_TRUE(Run(500)) << svh::Output();
    const LevelShot back = Shoot();
    EXPECT_EQ(back.player.health, 57);
    EXPECT_EQ(back.player.inventory, saved.player.inventory);
    EXPECT_EQ(client.frame.ps.stats[kStatHealth], 57);
    float drift = 0.0f;
    for (int k = 0; k < 3; k++)
        drift = std::fmax(drift, std::fabs(static_cast<float>(client.frame.ps.move.origin[k]) / 16.0f -
                                           saved.player.origin[k]));
    EXPECT_LT(drift, 2.0f);
    EXPECT_EQ(ErrorsIn(svh::Output()), "");
    TC_Disconnect(&client);
}

// Every map's level, after a few seconds of play, is written whole and
// reads back to the same entities.
class SaveEveryMap : public SaveOnARealMap, public ::testing::WithParamInterface<const char *> {};

TEST_P(SaveEveryMap, LevelWritesAndReadsBack) {
    const std::string name = GetParam();
    ASSERT_TRUE(Map(name)) << svh::Output();
    ASSERT_TRUE(svh::Catching([] { svh::Frames(100, 3000); })) << svh::Output();
    const LevelShot was = Shoot();
    ASSERT_GT(was.entities.size(), 1u);

    const std::string path = testutil::EnterTempGameDir() + "/level.sav";
    svh::TakeOutput();
    ASSERT_TRUE(svh::Catching([&] { ge->WriteLevel(path.c_str()); })) << svh::Output();
    EXPECT_EQ(ErrorsIn(svh::TakeOutput()), "");
    ASSERT_TRUE(fs::exists(path));

    ASSERT_TRUE(svh::Catching([&] {
        SV_ClearWorld();
        ge->ReadLevel(path.c_str());
    })) << svh::Output();
    ExpectSameLevel(was, Shoot());
    fs::remove(path);

    // The level plays on from what was read.
    EXPECT_TRUE(svh::Catching([] { svh::Frames(100, 1000); })) << svh::Output();
    EXPECT_EQ(ErrorsIn(svh::Output()), "");
}

INSTANTIATE_TEST_SUITE_P(OpenArena, SaveEveryMap, ::testing::ValuesIn(kOpenArenaMaps),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
