// "begin" ends the signon and nothing else: a player already in the game
// that sends it again, with the level's spawn count or a stale one, stays
// where it is with its health, score and inventory, and nobody is told it
// entered the game. The signon itself, and the one after a map change, still
// end in the game. The real server and module in this process, on real maps.

#include <cmath>
#include <cstring>
#include <string>

#include "tests/server/real_players.h"

namespace {

class BeginOnARealMap : public RealPlayers {};

TEST_F(BeginOnARealMap, APlayerInTheGameCannotBeginAgain) {
    StartServer({"+set", "developer", "1", "+set", "sv_maxclients", "2", "+set", "deathmatch", "1"});
    ASSERT_TRUE(Map("oa_dm1")) << svh::Output();
    RecordTexts();
    AddClients(2, TC_FindScript("idle"));
    ASSERT_TRUE(Run(10000, [&] { return AllSpawned(); })) << svh::Output();
    for (int i = 0; i < 2; i++)
        EXPECT_GE(CountTexts("bot" + std::to_string(i) + " ^7entered the game"), 1) << i;
    ASSERT_TRUE(Run(2000));                          // both stand on the floor

    // The player's state as no spawn leaves it.
    Edict *player = Player(0);
    GameClient *gc = ClientOf(0);
    ASSERT_NE(gc, nullptr);
    player->health = 37;
    gc->level_data.score = 3;
    gc->lasting.inventory[7] = 13;
    gc->lasting.inventory[9] = 2;
    const int spawn_frame = gc->level_data.entry_frame;
    vec3_t origin;
    VectorCopy(player->shared.s.origin, origin);
    std::int32_t inventory[MAX_ITEM_ROWS];
    std::memcpy(inventory, gc->lasting.inventory, sizeof inventory);
    const int signons = clients[0].count.signons;

    const std::string now = "begin " + std::to_string(svs.spawncount);
    const std::string stale = "begin " + std::to_string(svs.spawncount - 1);
    TcScript again{};
    again.name = "begin again";
    again.commands[again.num_commands++] = {100, now.c_str()};
    again.commands[again.num_commands++] = {600, stale.c_str()};
    again.commands[again.num_commands++] = {1100, now.c_str()};
    Texts().clear();
    svh::TakeOutput();
    Script(0, &again);
    ASSERT_TRUE(Run(2000));

    const std::string out = svh::TakeOutput();
    EXPECT_EQ(CountTexts("entered the game"), 0);
    EXPECT_EQ(svs.clients[0].state, CLIENT_SPAWNED);
    EXPECT_EQ(clients[0].state, TC_SPAWNED);
    EXPECT_EQ(clients[0].count.signons, signons);
    EXPECT_EQ(player->health, 37);
    EXPECT_EQ(gc->level_data.score, 3);
    EXPECT_EQ(gc->level_data.entry_frame, spawn_frame);
    EXPECT_EQ(std::memcmp(inventory, gc->lasting.inventory, sizeof inventory), 0);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(player->shared.s.origin[k], origin[k], 1.0f) << "axis " << k;
    EXPECT_EQ(out.find("SV_Begin_f from different level"), std::string::npos) << out;
    int ignored = 0;
    for (std::size_t at = out.find("ignored: already in the game"); at != std::string::npos;
         at = out.find("ignored: already in the game", at + 1))
        ignored++;
    EXPECT_EQ(ignored, 3) << out;

    // A map change: both go through the signon again and end in the game.
    Texts().clear();
    ASSERT_TRUE(Map("oa_dm2")) << svh::Output();
    ASSERT_TRUE(Run(10000, [&] { return AllSpawned() && svs.clients[0].state == CLIENT_SPAWNED &&
                                        svs.clients[1].state == CLIENT_SPAWNED; }))
        << svh::Output();
    EXPECT_EQ(clients[0].count.signons, signons + 1);
    for (int i = 0; i < 2; i++)
        EXPECT_GE(CountTexts("bot" + std::to_string(i) + " ^7entered the game"), 1) << i;
    EXPECT_GT(Player(0)->health, 0);
    for (int i = 0; i < 2; i++)
        TC_Disconnect(&clients[i]);
}

}  // namespace
