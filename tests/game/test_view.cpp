// The end-of-frame player update on the recording engine stand-in:
// drowning and lava in their steps, landings by how hard they are, the
// power-up warning and blink, damage feedback, the animation frame, and the
// HUD, scoreboard and intermission it shows.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/game/combat_fixture.h"

namespace {

// Runs the end-of-frame update for one joined player and compares what it leaves in health, player
// state, events and sounds. Movement and input are not simulated: a test writes the state they
// would have left, such as water level, previous velocity or move flags, and then calls EndFrame
// or the animation function. The clock moves before the update, so a timer set to the current
// frame plus 40 has 39 frames left at the first look. The scoreboard and intermission tests
// discard this world and build their own arena, after which the player pointer of the fixture must
// not be used.
class View : public Combat {
protected:
    void SetUp() override {
        Combat::SetUp();
        Arena();
        player = Join(0, 0, 0);
        // Joining may leave events on the player, and they would be mistaken for those of the
        // update under test.
        ClearEvents(player);
    }

    // One frame of time and the player's end-of-frame update alone.
    void EndFrame() {
        Advance(1);
        G_ClientEndFrame(player);
    }

    Edict *player = nullptr;
};

// ---------------------------------------------------------------------------
// Water, air and lava

TEST_F(View, ADrownedPlayerTakesGrowingDamageOnceASecond) {
    // The 240 frames below hold at most 13 hits, worth 84 for the first eight and 75 for five
    // more. That is 159 in all, so a health of 200 outlasts the loop.
    player->health = 200;
    EndFrame();   // dry: the air is full
    player->water_level = 3;
    player->water_type = 0x20;
    std::vector<int> damages;
    std::vector<int> at;
    for (int f = 1; f <= 240; f++) {
        const int before = player->health;
        EndFrame();
        if (player->health < before) {
            damages.push_back(before - player->health);
            at.push_back(f);
        }
    }
    ASSERT_GE(damages.size(), 8u);
    EXPECT_GE(at[0], 120) << "the air lasts 12 s";
    EXPECT_LE(at[0], 121);
    // The damage starts from 2 and grows by 2 before each hit, so the first one takes 4. After 14
    // the next step would be 16, and it is held at 15.
    const std::vector<int> steps = {4, 6, 8, 10, 12, 14, 15, 15};
    for (std::size_t i = 0; i < steps.size(); i++)
        EXPECT_EQ(damages[i], steps[i]) << i;
    for (std::size_t i = 1; i < at.size(); i++) {
        // Hits are a second apart, which is ten frames. The eleventh allows for the clock being a
        // float that may fall just short of the mark.
        EXPECT_GE(at[i] - at[i - 1], 10);
        EXPECT_LE(at[i] - at[i - 1], 11);
    }
    EXPECT_EQ(means_of_death, MOD_WATER);

    // Out of the water the count starts again; a breather keeps renewing the air.
    player->water_level = 0;
    EndFrame();
    // Back at the starting value of 2, so the next drowning would begin with a hit of 4 again.
    EXPECT_EQ(player->dmg, 2);
    player->water_level = 3;
    // The time is kept as a frame number and not in seconds. It outlasts the 300 frames of the
    // loop, and those 30 s are far more than the 12 s of air.
    Cl(player)->breather_until = static_cast<float>(level.framenum + 600);
    const int before = player->health;
    for (int f = 0; f < 300; f++)
        EndFrame();
    EXPECT_EQ(player->health, before);
    EXPECT_GT(SoundsOn(1, "sound/player/u_breath1.wav"), 0);
    EXPECT_GT(SoundsOn(1, "sound/player/u_breath2.wav"), 0);
}

TEST_F(View, LavaAndSlimeBurnEveryFrameByDepth) {
    struct Case {
        int contents;
        int level;
        bool suit;
        int damage;
        int mod;
    };
    // Lava burns for 3 times the depth, so level 3 costs 9; with a suit it is 1 times the depth, 2
    // at level 2. Slime costs 1 times the depth and nothing through a suit, and water does not
    // burn. A mod of -1 stands for no damage, since means_of_death is preset to that.
    const Case cases[] = {
        {0x8, 1, false, 3, MOD_LAVA}, {0x8, 3, false, 9, MOD_LAVA}, {0x8, 2, true, 2, MOD_LAVA},
        {0x10, 2, false, 2, MOD_SLIME}, {0x10, 2, true, 0, -1},     {0x20, 2, false, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.contents) + " level " + std::to_string(c.level));
        player->health = 100;
        player->water_level = c.level;
        player->water_type = c.contents;
        Cl(player)->enviro_until = c.suit ? static_cast<float>(level.framenum + 100) : 0.0f;
        means_of_death = -1;
        EndFrame();
        EXPECT_EQ(100 - player->health, c.damage);
        EXPECT_EQ(means_of_death, c.mod);
        // The mask 0x18 covers lava and slime. The sound follows what the player stands in and not
        // the damage, so it also plays in the row where the suit stops the slime.
        EXPECT_EQ(player->shared.s.sound, c.contents & 0x18 ? GI_SoundIndex("sound/player/fry.wav") : 0);
    }
}

// ---------------------------------------------------------------------------
// Landing

TEST_F(View, LandingsHurtAndShowByHowHardTheyAre) {
    struct Case {
        float fall_speed;   // delta = speed^2 / 10000
        int water;
        int damage;
        int event;          // 0 none
        int parm;
        float dip;
    };
    // The dip is half of delta: 16 gives 8 and 49 gives 24.5, while 100 would give 50 and is held
    // at 40. Damage is (delta - 30) / 2, so 64 costs 17. At water level 1 delta is halved first,
    // so 64 becomes 32, which costs 1 and dips by 16.
    const Case cases[] = {
        {50, 0, 0, 0, 0, 0},          // delta 0.25: nothing
        {300, 0, 0, 2, 0, 0},         // 9: a footstep
        {400, 0, 0, 3, 0, 8},         // 16: a soft landing and a dip
        {700, 0, 9, 3, 1, 24.5f},     // 49: (49 - 30) / 2 damage
        {800, 0, 17, 3, 2, 32},       // 64: the hard landing
        {1000, 0, 35, 3, 2, 40},      // the dip stops at 40
        {800, 1, 1, 3, 1, 16},        // half in shallow water: 32
        {800, 3, 0, 0, 0, 0},         // nothing with the head under
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fall_speed) + " in water " + std::to_string(c.water));
        player->health = 100;
        player->water_level = c.water;
        player->water_type = c.water ? 0x20 : 0;
        // Matching the previous water level keeps the update from seeing the player enter or leave
        // the water in this frame.
        Cl(player)->prev_water_level = c.water;
        Cl(player)->landing_dip = 0;
        // The fall is read from the speed before the landing, with the player on the ground and
        // the current velocity already zero. This is the state that a real landing leaves behind.
        Cl(player)->prev_velocity[2] = -c.fall_speed;
        player->ground_entity = Ent(0);
        VectorClear(player->velocity);
        ClearEvents(player);
        EndFrame();
        EXPECT_EQ(100 - player->health, c.damage);
        EXPECT_FLOAT_EQ(Cl(player)->landing_dip, c.dip);
        if (c.event && c.water == 0) {
            int parm = -1;
            EXPECT_TRUE(HasEvent(player, c.event, &parm));
            EXPECT_EQ(parm, c.parm);
        } else if (!c.event) {
            EXPECT_FALSE(HasEvent(player, 3));
        }
        if (c.damage) {
            EXPECT_EQ(means_of_death, MOD_FALLING);
        }
    }
    // No falling damage in deathmatch with dmflags 8.
    fgi::SetCvar("dmflags", "8");
    player->health = 100;
    player->water_level = 0;
    // The same fall cost 35 in the table, and the player is still on the ground from the last
    // case, so only the flag can spare the health.
    Cl(player)->prev_velocity[2] = -1000;
    EndFrame();
    EXPECT_EQ(player->health, 100);
}

// ---------------------------------------------------------------------------
// Power-ups and feedback

TEST_F(View, APowerupWarnsOnceAtThirtyFramesAndThenBlinks) {
    Cl(player)->quad_until = static_cast<float>(level.framenum + 40);
    std::vector<int> blue;
    for (int f = 1; f <= 45; f++) {
        EndFrame();
        const float *b = Cl(player)->shared.ps.blend;
        blue.push_back(b[3] > 0.0f && b[2] > 0.9f ? 1 : 0);
        const int left = 40 - f;
        // Above 30 frames the tint is steady, and from then on bit 4 of the frames left switches
        // it. It shows at 30 to 28, is off from 27 to 24 and shows again from 23 to 20. The last
        // five rounds of the loop check that it stays off once the time has run out.
        const int expected = left > 30 ? 1 : left > 0 ? ((left & 4) ? 1 : 0) : 0;
        EXPECT_EQ(blue.back(), expected) << f;
    }
    EXPECT_EQ(SoundsOn(1, "sound/items/damage2.wav"), 1);
    // The first running one of quad, invulnerability, suit, breather is shown.
    Cl(player)->invincible_until = static_cast<float>(level.framenum + 100);
    // Invulnerability and the breather now run together. The yellow checked below belongs to
    // invulnerability, which comes first in that order.
    Cl(player)->breather_until = static_cast<float>(level.framenum + 100);
    EndFrame();
    EXPECT_FLOAT_EQ(Cl(player)->shared.ps.blend[0], 1.0f);
    EXPECT_FLOAT_EQ(Cl(player)->shared.ps.blend[1], 1.0f);
    EXPECT_FLOAT_EQ(Cl(player)->shared.ps.blend[3], 0.08f);
    EXPECT_EQ(player->shared.s.effects & 0x800, 0x800);
}

TEST_F(View, BlowsOfTheFrameTurnIntoFlashesPainAndKick) {
    Edict *shooter = Join(1, -100, 0);
    vec3_t dir = {1, 0, 0};
    // The armor takes a share of the blow, which raises both flash bits. It also keeps health
    // above 75, where 30 points taken in full would leave 70 and a different pain event.
    Inv(player, "Yellow Armor") = 50;
    // A debounce time still running would hold back the pain event.
    player->pain_debounce = 0.0f;
    G_TakeDamage(player, shooter, shooter, dir, player->shared.s.origin, vec3_origin, 30, 60, 0, 3);
    const vec3_t from = {-100, 0, 24};
    // The point lies behind a player who looks along +x, so the kick should have a positive pitch.
    VectorCopy(from, Cl(player)->hit_from);
    EndFrame();
    // This is a reference, so the checks after the second EndFrame read the new values and not a
    // copy of the old ones.
    const PlayerState &ps = Cl(player)->shared.ps;
    EXPECT_EQ(ps.stats[14], 3) << "health and armor";
    int parm = -1;
    EXPECT_TRUE(HasEvent(player, 4, &parm));
    EXPECT_EQ(parm, 3) << "health above 75";
    // The totals gathered during the frame are cleared once they are shown, or the next frame
    // would flash for the same blow again.
    EXPECT_EQ(Cl(player)->hit_health, 0);
    EXPECT_GT(Cl(player)->hurt_alpha, 0.0f);
    EXPECT_GT(Cl(player)->hurt_pitch, 0.0f) << "hit from behind tips the view";
    EXPECT_GT(ps.kick_angles[PITCH], 0.0f);
    EXPECT_GT(ps.blend[0], 0.0f);
    // Nothing new: the flashes clear, the kick fades out.
    EndFrame();
    EXPECT_EQ(ps.stats[14], 0);
}

// A rocket going off at the player's own feet: the blow has no direction
// and comes from where the player stands, and nothing of it may turn into
// numbers that are not numbers on the wire.
TEST_F(View, ABlowFromWhereThePlayerStandsLeavesTheViewFinite) {
    Edict *blast = ED_Alloc();
    VectorCopy(player->shared.s.origin, blast->shared.s.origin);
    // With this much health the player survives the blast, so the update goes through the view
    // kick of a living player.
    player->health = 1000;
    G_RadiusDamage(blast, player, 120.0f, nullptr, 150.0f, 1, MOD_ROCKET_SPLASH_WEAK);
    // These two make sure that a blow with knockback really landed. Otherwise the finite checks
    // below would hold without having tested the zero direction.
    ASSERT_LT(player->health, 1000);
    ASSERT_GT(Cl(player)->hit_knockback, 0);
    EndFrame();
    const PlayerState &ps = Cl(player)->shared.ps;
    EXPECT_TRUE(Finite(player->velocity));
    EXPECT_TRUE(Finite(ps.kick_angles));
    EXPECT_TRUE(Finite(ps.view_angles));
    EXPECT_TRUE(Finite(ps.view_offset));
    for (const float b : ps.blend)
        EXPECT_TRUE(std::isfinite(b));
    EXPECT_TRUE(std::isfinite(Cl(player)->hurt_pitch));
    EXPECT_TRUE(std::isfinite(Cl(player)->hurt_roll));
    EXPECT_TRUE(AllFinite());
}

// ---------------------------------------------------------------------------
// Animation

TEST_F(View, TheFramePacksLegsTorsoAndHead) {
    struct Case {
        int move_flags;
        bool ground;
        int water;
        int legs, torso;
    };
    // Legs sit in the low six bits and the torso in the next six, so legs 23 with torso 12 make 23
    // + 12 x 64 = 791. The two rows off the ground are at water level 3 and give swimming frames,
    // where a dry player in the air would look like jumping.
    const Case cases[] = {
        {0, true, 0, 23, 12},          {0x10 | 0x1, true, 0, 15, 12}, {0x20 | 0x1, true, 0, 16, 34},
        {0x20 | 0x2, true, 0, 17, 34}, {0x20 | 0x8, true, 0, 33, 34}, {0x10 | 0x4, true, 0, 30, 12},
        {0x40, true, 0, 24, 41},       {0x40 | 0x10, true, 0, 14, 42}, {0x1, false, 3, 18, 35},
        {0, false, 3, 28, 35},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.move_flags);
        GameClient *client = Cl(player);
        client->anim_jumping = 0;
        client->anim_jump_applied = 0;
        // An animation of higher rank is not replaced by a lower one, so ranks left over from the
        // previous case could hide the choice made for this one.
        client->anim_rank[0] = client->anim_rank[1] = client->anim_rank[2] = 0;
        client->move_flags = c.move_flags;
        player->ground_entity = c.ground ? Ent(0) : nullptr;
        player->water_level = c.water;
        G_SetPlayerAnimation(player);
        EXPECT_EQ(player->shared.s.frame, c.legs | c.torso << 6);
    }
    // A death animation outranks whatever the move asks for.
    GameClient *client = Cl(player);
    client->anim[0] = client->anim[1] = 4;
    client->anim[2] = 9;
    client->anim_rank[0] = client->anim_rank[1] = client->anim_rank[2] = 6;
    // The new move flags differ from the old ones and would normally pick fresh legs and torso.
    // Only the rank of 6 keeps the death frames, and the head's 9 goes in above bit 12.
    client->move_flags = 0x21;
    client->old_move_flags = 0;
    player->water_level = 0;
    player->ground_entity = Ent(0);
    G_SetPlayerAnimation(player);
    EXPECT_EQ(player->shared.s.frame, 4 | 4 << 6 | 9 << 12);
}

TEST_F(View, WalkingOffALedgeLooksLikeAJumpAndTheLandingIsChosenEarly) {
    GameClient *client = Cl(player);
    client->anim_jumping = 0;
    client->move_flags = 0x21;
    // At this height no floor is near, so the fall counts as a jump and not yet as a landing.
    Place(player, 0, 0, 400);
    player->ground_entity = nullptr;
    G_SetPlayerAnimation(player);
    EXPECT_EQ(client->anim_jumping, 1);
    EXPECT_EQ(player->shared.s.frame & 63, 21);
    // Falling fast just above the floor: the landing is picked before contact.
    Place(player, 0, 0, 40);
    player->ground_entity = nullptr;
    // The movement state holds velocity in sixteenths of a unit, so a fall at 600 units per second
    // is written as -9600.
    client->shared.ps.move.velocity[2] = -600 * 16;
    G_SetPlayerAnimation(player);
    EXPECT_EQ(client->anim_landing, 1);
    EXPECT_EQ(player->shared.s.frame & 63, 22);
    player->ground_entity = Ent(0);
    G_SetPlayerAnimation(player);
    EXPECT_EQ(client->anim_jumping, 0);
}

// ---------------------------------------------------------------------------
// HUD, scoreboard and intermission

TEST_F(View, TheHudShowsHealthWeaponsAndPowerups) {
    Hold(player, "Riotgun", 7, 3);
    Inv(player, "Red Armor") = 120;
    // After EndFrame 94 frames remain. The HUD shows whole seconds, so 94 / 10 is cut to 9.
    Cl(player)->quad_until = static_cast<float>(level.framenum + 95);
    EndFrame();
    const PlayerState &ps = Cl(player)->shared.ps;
    EXPECT_EQ(ps.stats[0], 100);
    EXPECT_EQ(Cl(player)->shared.health, 100);
    EXPECT_EQ(ps.stats[1], GI_ImageIndex("gfx/hud/icons/weapon/riot"));
    EXPECT_EQ(ps.stats[2], 3);
    // The armor slot carries a model index, while the weapon and power-up slots around it carry
    // image indexes.
    EXPECT_EQ(ps.stats[3], GI_ModelIndex("models/items/armor/ra/ra.md3"));
    EXPECT_EQ(ps.stats[4], 120);
    EXPECT_EQ(ps.stats[8], GI_ImageIndex("icons/quad"));
    EXPECT_EQ(ps.stats[9], 9);
    EXPECT_EQ(ps.stats[11], 2) << "the Riotgun is third in the list";
    EXPECT_EQ(ps.stats[15], 1);
    // The count shares its value with an owned mark: WEAPON_OWNED is added to the 7 given to Hold.
    EXPECT_EQ(ps.weapon_counts[2], WEAPON_OWNED + 7);
    EXPECT_EQ(ps.ammo_counts[2], 3);
    EXPECT_EQ(ps.weapon_counts[0], 0xF19);
    // The Lasergun is not in the list: the slot keeps its last value.
    Hold(player, "Lasergun", 5, 5);
    EndFrame();
    EXPECT_EQ(ps.stats[11], 2);
}

TEST_F(View, TheScoreboardListsByScoreAndCutsAtTwelve) {
    TearDown();
    // The base SetUp is called in place of the one above, which would build a default arena and
    // join a player. This test needs sixteen client slots before anyone joins.
    Rulemod::SetUp();
    Arena({{"deathmatch", "1"}, {"dmflags", "0"}, {"sv_maxclients", "16"}});
    for (int i = 0; i < 14; i++)
        Join(i, static_cast<float>(i * 64), 0);
    // Sorted, these put slot 1 first with 10 and slot 10 second with 9. Slots 0 and 2 tie at 5,
    // and slots 12 and 13 with -1 and -2 fall off the end.
    const int scores[14] = {5, 10, 5, 1, 2, 3, 4, 6, 7, 8, 9, 0, -1, -2};
    for (int i = 0; i < 14; i++)
        game.clients[i].level_data.score = scores[i];
    const std::string board = G_BuildScoreboard(Ent(1), Ent(3));
    std::vector<std::vector<int>> rows;
    const char *p = board.c_str();
    int v[7];
    int used = 0;
    // The %n stores how many characters were read and is not counted in the result, so a full row
    // returns 7. Adding that count to p moves on to the next row, and the loop ends when no whole
    // row is left.
    while (std::sscanf(p, "client %d %d %d %d %d %d %d %n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &used) ==
           7) {
        rows.emplace_back(v, v + 7);
        p += used;
    }
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0][3], 1);   // 10
    EXPECT_EQ(rows[1][3], 10);  // 9
    // Equal scores stay in slot order: slot 0 before slot 2.
    std::vector<int> order;
    for (const auto &r : rows)
        order.push_back(r[3]);
    const auto at0 = std::find(order.begin(), order.end(), 0);
    const auto at2 = std::find(order.begin(), order.end(), 2);
    EXPECT_LT(at0, at2);
    EXPECT_EQ(std::find(order.begin(), order.end(), 13), order.end()) << "the lowest are left out";
    for (std::size_t k = 0; k < rows.size(); k++) {
        // Rows fill two columns of six. Row 5 is at x 0 and y 5 x 64 + 32 = 352, and row 6 starts
        // the second column at x 160 and y 32.
        EXPECT_EQ(rows[k][0], k < 6 ? 0 : 160);
        EXPECT_EQ(rows[k][1], static_cast<int>(k % 6) * 64 + 32);
        // The third number marks who a row is for: 0 the viewer, 1 the killer, 2 the rest. Entity
        // 3, passed as the killer, is client slot 2.
        EXPECT_EQ(rows[k][2], rows[k][3] == 0 ? 0 : rows[k][3] == 2 ? 1 : 2) << "viewer 0, killer 1";
    }
}

TEST_F(View, TheIntermissionRespawnsTheDeadAndFreezesEveryoneAtTheCamera) {
    TearDown();
    Rulemod::SetUp();
    Arena({{"deathmatch", "1"}, {"dmflags", "0"}},
          {{{"classname", "info_player_intermission"}, {"origin", "100 200 300"}, {"angles", "10 90 0"}}});
    Edict *a = Join(0, 0, 0);
    Edict *b = Join(1, 200, 0);
    vec3_t dir = {1, 0, 0};
    // A blow of 200 is more than the health of a fresh player, so b is dead when the intermission
    // starts and has to be brought back.
    G_TakeDamage(b, a, a, dir, b->shared.s.origin, vec3_origin, 200, 0, 0, 3);
    ASSERT_LE(b->health, 0);
    // A running power-up is planted here so that its removal can be seen below.
    Cl(a)->quad_until = 500;
    Advance(50);   // a level has run before it ends
    G_StartIntermission(G_MakeChangelevelEntity("oa_dm2"));
    // A nonzero time is also what marks an intermission as begun, so the clock must have left 0
    // before the start.
    EXPECT_EQ(level.intermission_time, level.time);
    EXPECT_STREQ(level.exit_map, "oa_dm2");
    EXPECT_EQ(level.exit_intermission, 0);
    EXPECT_GT(b->health, 0) << "nobody stays a corpse";
    for (Edict *p : {a, b}) {
        EXPECT_FLOAT_EQ(p->shared.s.origin[0], 100.0f);
        EXPECT_FLOAT_EQ(p->shared.s.origin[2], 300.0f);
        // The movement origin is in sixteenths of a unit, so y 200 is stored as 3200.
        EXPECT_EQ(Cl(p)->shared.ps.move.origin[1], 200 * 16);
        EXPECT_FLOAT_EQ(Cl(p)->shared.ps.view_angles[YAW], 90.0f);
        EXPECT_EQ(Cl(p)->shared.ps.move.type, PM_FROZEN);
        EXPECT_EQ(p->shared.s.model_index, 0);
        EXPECT_EQ(Cl(p)->show_layout, 1);
        EXPECT_EQ(Cl(p)->quad_until, 0.0f);
    }
    EXPECT_GE(fgi::CountCalls("Layout 1 client"), 1);
    // A second start changes nothing.
    const float started = level.intermission_time;
    Advance(5);
    Edict *later = ED_Alloc();
    // Another map name and a later time are used so that a second start that did take effect would
    // show in both checks.
    later->map = "oa_dm3";
    G_StartIntermission(later);
    EXPECT_EQ(level.intermission_time, started);
    EXPECT_STREQ(level.exit_map, "oa_dm2");
}

// Outside deathmatch a level left for a map without '*' ends at the next
// frame; otherwise the camera is an intermission spot, drawn among them,
// or the first start when the map has none.
TEST_F(View, TheIntermissionLeavesAtOnceOrFindsItsCamera) {
    struct Case {
        const char *deathmatch;
        const char *map;
        bool spots;
        int exit_now;
        std::vector<float> xs;   // camera x drawn; empty: none chosen
    };
    const Case cases[] = {
        {"0", "base2", true, 1, {}},
        {"0", "*base2", true, 0, {100.0f, 500.0f}},
        {"1", "base2", true, 0, {100.0f, 500.0f}},
        {"1", "base2", false, 0, {0.0f}},   // the info_player_start
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("deathmatch ") + c.deathmatch + " to " + c.map + (c.spots ? "" : " without spots"));
        TearDown();
        Rulemod::SetUp();
        std::vector<Keys> blocks;
        if (c.spots)
            blocks = {{{"classname", "info_player_intermission"}, {"origin", "100 200 300"}},
                      {{"classname", "info_player_intermission"}, {"origin", "500 200 300"}}};
        Arena({{"deathmatch", c.deathmatch}, {"dmflags", "0"}}, blocks);
        std::set<float> drawn;
        // One seed gives one draw. The 24 seeds are there to make both spots turn up, and the
        // comparison at the end also fails if a camera comes from anywhere else.
        for (unsigned seed = 1; seed <= 24; seed++) {
            G_SeedRandom(seed);
            // Setting the time back to 0 lets the intermission start again, since a start while
            // one is running is ignored.
            level.intermission_time = 0.0f;
            // No camera of these maps stands at x -1, so finding that value afterwards means that
            // none was chosen, as expected when the level is left at once.
            VectorSet(level.intermission_origin, -1.0f, -1.0f, -1.0f);
            Edict *changelevel = ED_Alloc();
            changelevel->map = c.map;
            // The clock moves on before the start so that the intermission time compared below is
            // not 0.
            Advance(1);
            G_StartIntermission(changelevel);
            EXPECT_EQ(level.intermission_time, level.time);
            EXPECT_EQ(level.exit_intermission, c.exit_now);
            if (level.intermission_origin[0] != -1.0f)
                drawn.insert(level.intermission_origin[0]);
            G_FreeEntity(changelevel);
        }
        EXPECT_EQ(drawn, std::set<float>(c.xs.begin(), c.xs.end()));
    }
}

}  // namespace
