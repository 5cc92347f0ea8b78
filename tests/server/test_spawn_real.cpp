// Deathmatch on the maps of the OpenArena pack that have no deathmatch
// starts, only their team spawn markers and a player start or two: eight
// players joining at once, each placed where nobody is (dmflags 0x200),
// spawn on eight different spots among those and nobody is telefragged.
// The real server and module in this process.

#include <cmath>
#include <string>
#include <vector>

#include "tests/server/real_players.h"

namespace {

constexpr int kPlayers = 8;

class SpawnWithoutDeathmatchStarts : public RealPlayers, public ::testing::WithParamInterface<const char *> {};

// The spawn spot nearest to where a client first saw its player (within a
// player's width: the first move may slide it off a spot by a wall), or null.
const Edict *SpotUnder(const std::int32_t origin16[3]) {
    const Edict *best = nullptr;
    float best_distance = 48.0f;
    for (int i = 1; i < sv.num_edicts; i++) {
        const Edict *e = reinterpret_cast<const Edict *>(EDICT_NUM(i));
        if (!e->shared.inuse || !e->classname || e->shared.client)
            continue;
        const std::string cls = e->classname;
        const bool start = cls == "info_player_start" && !e->targetname;
        const bool marker = cls == "team_CTF_redspawn" || cls == "team_CTF_bluespawn" ||
                            cls == "team_CTF_redplayer" || cls == "team_CTF_blueplayer";
        if (!start && !marker)
            continue;
        const float distance = std::hypot(e->shared.s.origin[0] - origin16[0] / 16.0f,
                                          e->shared.s.origin[1] - origin16[1] / 16.0f);
        if (distance < best_distance) {
            best_distance = distance;
            best = e;
        }
    }
    return best;
}

TEST_P(SpawnWithoutDeathmatchStarts, EightPlayersJoinOnDistinctSpotsAndNobodyIsTelefragged) {
    StartServer({"+set", "sv_maxclients", std::to_string(kPlayers), "+set", "deathmatch", "1", "+set", "dmflags",
                 std::to_string(0x200)});
    ASSERT_TRUE(Map(GetParam())) << svh::Output();
    for (int i = 1; i < sv.num_edicts; i++) {
        const Edict *e = reinterpret_cast<const Edict *>(EDICT_NUM(i));
        ASSERT_FALSE(e->shared.inuse && e->classname && std::string(e->classname) == "info_player_deathmatch");
    }
    AddClients(kPlayers, TC_FindScript("idle"));
    ASSERT_TRUE(Run(15000, [&] { return AllSpawned(); })) << svh::Output();
    ASSERT_TRUE(Run(3000));

    std::vector<const Edict *> spots;
    for (int i = 0; i < kPlayers; i++) {
        SCOPED_TRACE("client " + std::to_string(i));
        const TestClient &cl = clients[i];
        ASSERT_TRUE(cl.has_first_origin);
        EXPECT_EQ(cl.deaths, 0);
        EXPECT_GT(Player(i)->health, 0);
        const Edict *spot = SpotUnder(cl.first_origin);
        ASSERT_NE(spot, nullptr) << cl.first_origin[0] / 16 << " " << cl.first_origin[1] / 16;
        for (const Edict *other : spots)
            EXPECT_NE(spot, other) << spot->classname;
        spots.push_back(spot);
    }
    for (int i = 0; i < kPlayers; i++)
        TC_Disconnect(&clients[i]);
}

INSTANTIATE_TEST_SUITE_P(OpenArena, SpawnWithoutDeathmatchStarts, ::testing::Values("delta", "oa_bases5", "oa_ctf4ish"),
                         [](const ::testing::TestParamInfo<const char *> &p) { return std::string(p.param); });

}  // namespace
