// The player trail and monster perception on the recording engine
// stand-in: the ring of eight markers outside deathmatch, when a player
// lays one, the sight client passed from player to player, the eye line
// through liquids, and a monster-flagged entity taking an enemy without
// behaviour of its own.

#include <algorithm>
#include <set>
#include <string>

#include "tests/game/ctf_fixture.h"

namespace {

// Tests how monsters find and follow players: the marker ring, the choice of sight client, the
// line of sight and the reaction to a new enemy. Solo starts a level outside deathmatch, where the
// markers exist, while the other tests use a deathmatch arena. Time and frame number are set by
// hand, and the game's functions are then called directly and their effects read from the level
// and the entities. Marker stamps are level times, and a monster's trail_time is compared with
// them to choose where it goes next.
class Trail : public Combat {
protected:
    // A single-player level: one slot, the listen server's own player.
    Edict *Solo() {
        Arena({{"deathmatch", "0"}, {"sv_maxclients", "1"}, {"skill", "1"}});
        Edict *p = Ent(1);
        // A writable buffer of the full info string size, since the game may edit the userinfo
        // while connecting. Connecting has to come before beginning.
        char userinfo[MAX_INFO_STRING] = "\\name\\solo\\ip\\loopback";
        EXPECT_EQ(ge->ClientConnect(&p->shared, userinfo), 1);
        ge->ClientBegin(&p->shared);
        Place(p, 0, 0, 24);
        return p;
    }

    static std::vector<Edict *> Markers() { return OfClassAll("player_trail"); }

    static int AtFrame() { return level.framenum; }
    // Sets frame number and time together so they agree: 70 frames give 7.0 seconds.
    static void AtTimeFrames(int frames) {
        level.framenum = frames;
        level.time = static_cast<float>(frames) * FRAMETIME;
    }
};

TEST_F(Trail, InDeathmatchNoMarkersExistAndNothingIsLaid) {
    Arena();
    EXPECT_TRUE(Markers().empty());
    EXPECT_EQ(G_TrailLastSpot(), nullptr);
    const vec3_t spot = {10, 20, 30};
    // Without markers the call must simply do nothing, and the two picks below must return null.
    G_TrailAdd(spot);
    EXPECT_TRUE(Markers().empty());
    Edict *monster = Target(0, 0, 24);
    EXPECT_EQ(G_TrailPickFirst(monster), nullptr);
    EXPECT_EQ(G_TrailPickNext(monster), nullptr);
}

TEST_F(Trail, TheRingHoldsEightAndTheNinthOverwritesTheOldest) {
    Solo();
    std::vector<Edict *> markers = Markers();
    ASSERT_EQ(markers.size(), 8u);
    for (Edict *m : markers) {
        EXPECT_FLOAT_EQ(m->timestamp, 0.0f);
        EXPECT_TRUE(VectorCompare(m->shared.s.origin, vec3_origin));
        EXPECT_EQ(std::count(Engine().linked.begin(), Engine().linked.end(), G_EntityNumber(m)), 0)
            << "never linked";
    }
    // Collects the distinct markers used: nine calls that touch only eight pointers prove that one
    // was reused.
    std::set<Edict *> seen;
    for (int i = 1; i <= 9; i++) {
        // Call i is made at i seconds and x 100 * i, so stamp and position both tell which call
        // wrote a marker.
        AtTimeFrames(i * 10);
        const vec3_t spot = {static_cast<float>(100 * i), 0, 24};
        G_TrailAdd(spot);
        Edict *newest = G_TrailLastSpot();
        ASSERT_NE(newest, nullptr);
        EXPECT_FLOAT_EQ(newest->shared.s.origin[0], 100.0f * i);
        EXPECT_FLOAT_EQ(newest->timestamp, static_cast<float>(i));
        seen.insert(newest);
    }
    EXPECT_EQ(seen.size(), 8u) << "the ninth reused a slot";
    EXPECT_EQ(Markers().size(), 8u);
    // Stamps 1 to 9 were written and 9 replaced 1, which leaves 2 to 9.
    float oldest = 1e9f;
    for (Edict *m : Markers())
        oldest = std::min(oldest, m->timestamp);
    EXPECT_FLOAT_EQ(oldest, 2.0f) << "the first laid is gone";
    // Each marker faces away from the one before it.
    EXPECT_FLOAT_EQ(G_TrailLastSpot()->shared.s.angles[YAW], 0.0f);

    // A monster that followed up to the stamp 4 goes on to the marker of 5.
    Edict *monster = Target(0, 0, 24);
    // The marker stamped 4 itself does not count as newer, so the pick is 5. Asking twice gives
    // the same answer, because the pick does not change trail_time.
    monster->monster.trail_time = 4.0f;
    ASSERT_NE(G_TrailPickNext(monster), nullptr);
    EXPECT_FLOAT_EQ(G_TrailPickNext(monster)->timestamp, 5.0f);
    monster->monster.trail_time = 100.0f;
    EXPECT_FLOAT_EQ(G_TrailPickNext(monster)->timestamp, 2.0f) << "nothing newer: the oldest";
}

TEST_F(Trail, APlayerLaysAMarkerOnlyWhenTheNewestGoesOutOfSight) {
    Edict *p = Solo();
    AtTimeFrames(10);
    const vec3_t start = {0, 0, 24};
    G_TrailAdd(start);
    // In view of the newest marker, however far the player walks in the open.
    for (float x : {0.0f, 500.0f, 1500.0f}) {
        AtTimeFrames(AtFrame() + 1);
        // Nothing else in this test updates the old origin, so it is moved along with the player
        // by hand.
        VectorSet(p->shared.s.origin2, x, 0, 24);
        Place(p, x, 0, 24);
        G_ClientPreFrame(p);
        EXPECT_FLOAT_EQ(G_TrailLastSpot()->timestamp, 1.0f) << x;
    }

    // Behind a wall it lays one at its old origin.
    Wall(1600, -2048, -64, 1700, 2048, 1024);
    // Frame 50 and 5.0 seconds belong together; the stamp checked below comes from this time.
    level.framenum = 50;
    level.time = 5.0f;
    VectorSet(p->shared.s.origin2, 1800, 40, 24);
    Place(p, 1800, 40, 24);
    G_ClientPreFrame(p);
    Edict *newest = G_TrailLastSpot();
    EXPECT_FLOAT_EQ(newest->timestamp, 5.0f);
    // The wall from 1600 to 1700 hides the newest marker, still at x 0, from the player at 1800.
    EXPECT_FLOAT_EQ(newest->shared.s.origin[0], 1800.0f);
    EXPECT_FLOAT_EQ(newest->shared.s.origin[1], 40.0f);
}

// ---------------------------------------------------------------------------
// Monster perception

TEST_F(Trail, TheSightClientPassesFromLivePlayerToLivePlayer) {
    Arena({{"deathmatch", "1"}, {"sv_maxclients", "4"}});
    Edict *a = Join(0, 0, 0);
    Edict *b = Join(1, 300, 0);
    Edict *c = Join(2, 600, 0);
    level.sight_client = a;
    std::vector<Edict *> order;
    // The search starts after the current client and wraps round: from c it passes the empty
    // fourth slot and comes back to a.
    for (int i = 0; i < 4; i++) {
        AI_PickSightClient();
        order.push_back(level.sight_client);
    }
    EXPECT_EQ(order, (std::vector<Edict *>{b, c, a, b}));

    b->health = 0;
    c->flags |= FL_NOTARGET;
    // Starting at a, the search rejects b as dead and c for FL_NOTARGET, then comes round to a
    // itself.
    level.sight_client = a;
    AI_PickSightClient();
    EXPECT_EQ(level.sight_client, a) << "the only candidate stays";
    a->health = -5;
    AI_PickSightClient();
    // With a dead as well nobody qualifies, and the old client must not be kept.
    EXPECT_EQ(level.sight_client, nullptr);
}

TEST_F(Trail, LavaAndSlimeBlockTheEyeLineButWaterDoesNot) {
    struct Case {
        int contents;
        bool visible;
    };
    for (const Case k : {Case{0x8, false}, Case{0x10, false}, Case{0x20, true}, Case{0x1, false}, Case{0, true}}) {
        SCOPED_TRACE(k.contents);
        // A fresh level for each case, so the box of the last one does not stay in the world.
        TearDown();
        SetUp();
        Arena();
        if (k.contents)
            Engine().world.push_back(fgi::WorldBox{{90, -50, 0}, {110, 50, 200}, k.contents});
        Edict *watcher = Target(0, 0, 24);
        // The eye is at height 24 + 20 = 44. The box spans 0 to 200 in height and 90 to 110 in x,
        // so it crosses the line to the player at x 200.
        watcher->view_height = 20;
        Edict *player = Join(0, 200, 0);
        EXPECT_EQ(AI_IsVisible(watcher, player) != 0, k.visible);
    }
}

TEST_F(Trail, ATargetFoundByAnEntityWithoutBehaviourSkipsTheMissingCalls) {
    Arena();
    Edict *player = Join(0, 300, 0);
    Edict *body = Target(0, 0, 24);
    body->shared.svflags |= SVF_MONSTER;
    body->enemy = player;
    AtTimeFrames(70);
    // The body has no behaviour functions set, so this call must get through without them and
    // still fill in the state checked below.
    AI_OnTargetFound(body);
    EXPECT_EQ(level.sight_entity, body);
    EXPECT_EQ(level.sight_entity_frame, 70);
    EXPECT_EQ(player->seen_light, 128);
    // One second after the present time of 7.0, as is attack_finished; trail_time is the present
    // itself.
    EXPECT_FLOAT_EQ(body->hostile_time, 8.0f);
    EXPECT_FLOAT_EQ(body->monster.trail_time, 7.0f);
    EXPECT_EQ(body->goal_entity, player);
    // The player stands straight along x from the body, which is yaw 0.
    EXPECT_FLOAT_EQ(body->wanted_yaw, 0.0f);
    EXPECT_FLOAT_EQ(body->monster.attack_finished, 8.0f);

    // A combat point is taken once; a missing one is reported.
    Edict *point = ED_Alloc();
    point->targetname = "cp1";
    body->combattarget = "cp1";
    AI_OnTargetFound(body);
    EXPECT_EQ(body->goal_entity, point);
    EXPECT_EQ(body->combattarget, nullptr);
    // Clearing the name on the point as well as the body's combattarget keeps the point from being
    // found by that name again.
    EXPECT_EQ(point->targetname, nullptr);
    EXPECT_TRUE(body->monster.ai_flags & 0x1000);
    body->combattarget = "nowhere";
    AI_OnTargetFound(body);
    // When no point has the name, the goal falls back to the enemy, and the message gives the
    // body's classname and position.
    EXPECT_EQ(body->goal_entity, player);
    EXPECT_TRUE(Printed("target_box at (0 0 24), combattarget nowhere not found\n")) << Engine().printed;
}

}  // namespace
