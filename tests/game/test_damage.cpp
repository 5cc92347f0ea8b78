// Damage on the recording engine stand-in: armor absorption, knockback and
// its movement timer, friendly fire by skins and models, splash falloff
// with the shooter's own half, what walls stop, invulnerability, god mode,
// skill, death, and the gibs, debris and explosions that follow.

#include <string>

#include "tests/game/combat_fixture.h"

namespace {

class Damage : public Combat {
protected:
    // The victim joins first and so becomes entity 1, the number by which sounds are looked up
    // later. His events from joining are cleared, so that only those caused by blows remain.
    void SetUp() override {
        Combat::SetUp();
        Arena();
        victim = Join(0, 0, 0);
        shooter = Join(1, -200, 0);
        ClearEvents(victim);
    }

    // One blow with the attacker as its own inflictor, landing at the target's origin. Without a
    // direction it pushes along +x, away from the shooter, so velocity[0] alone shows the push.
    static void Hit(Edict *targ, Edict *attacker, int damage, int knockback, int dflags, vec3_t dir = nullptr,
                    int mod = MOD_RIOTGUN_WEAK) {
        // The direction is handed on as a local copy, so the caller's vector stays as it was
        // whatever is done to it during the blow.
        vec3_t d = {1, 0, 0};
        if (dir)
            VectorCopy(dir, d);
        G_TakeDamage(targ, attacker, attacker, d, targ->shared.s.origin, vec3_origin, damage, knockback, dflags,
                     mod);
    }

    // These two are set in SetUp alone. After TearDown and Rulemod::SetUp they still point at the
    // old game's players, so tests that rebuild the arena must not use them.
    Edict *victim = nullptr;
    Edict *shooter = nullptr;
};

// ---------------------------------------------------------------------------
// Armor

TEST_F(Damage, ArmorAbsorbsByItsProtectionAndTheKindOfBlow) {
    // One blow against one armor: how much of it there is, the damage and its kind, and the points
    // the armor must take.
    struct Case {
        const char *armor;
        int count;
        int damage;
        int dflags;
        int absorbed;
    };
    // Ordinary blows are rounded up: yellow takes 66 in 100, so 3 points give 1.98 and the armor
    // takes 2. Electro blows take three quarters whatever the armor and are cut down: 75 gives
    // 56.25, so 56, and 10 gives 7.5, so 7.
    const Case cases[] = {
        {"Red Armor", 100, 100, 0, 75},
        {"Red Armor", 30, 100, 0, 30},              // no more than it has
        {"Green Armor", 100, 75, DFLAG_ELECTRO, 56},  // three quarters, truncated
        {"Yellow Armor", 100, 10, DFLAG_ELECTRO, 7},
        {"Green Armor", 100, 100, 0, 33},
        {"Yellow Armor", 150, 100, DFLAG_ENERGY, 66},
        {"Yellow Armor", 150, 3, 0, 2},              // rounded up
        {"Red Armor", 200, 100, DFLAG_IGNORE_ARMOR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.armor) + " " + std::to_string(c.damage) + " flags " + std::to_string(c.dflags));
        // Empties all three kinds first, or armor left from the row before could absorb part of
        // the blow.
        for (const char *name : {"Green Armor", "Yellow Armor", "Red Armor"})
            Inv(victim, name) = 0;
        Inv(victim, c.armor) = c.count;
        // Enough health that no row kills, since a death would change how the next blow is
        // handled.
        victim->health = 1000;
        // The hit totals start from zero in each row, so they can be compared with this blow
        // alone.
        Cl(victim)->hit_armor = Cl(victim)->hit_health = 0;
        Hit(victim, shooter, c.damage, 0, c.dflags);
        EXPECT_EQ(Inv(victim, c.armor), c.count - c.absorbed);
        // Armor and health must share the blow without loss: red armor takes 75 of 100 and health
        // the other 25.
        EXPECT_EQ(victim->health, 1000 - (c.damage - c.absorbed));
        EXPECT_EQ(Cl(victim)->hit_armor, c.absorbed);
        EXPECT_EQ(Cl(victim)->hit_health, c.damage - c.absorbed);
    }
}

TEST_F(Damage, AnElectroHitOnArmorLightsTheShell) {
    Inv(victim, "Green Armor") = 50;
    Hit(victim, shooter, 20, 0, DFLAG_ELECTRO);
    // The shell lasts ten frames, one second, from the blow.
    EXPECT_FLOAT_EQ(Cl(victim)->shell_until, static_cast<float>(level.framenum + 10));
    Inv(victim, "Green Armor") = 0;
    // Clears the mark of the first blow, so that a value above zero could only come from the
    // second.
    Cl(victim)->shell_until = 0;
    Hit(victim, shooter, 20, 0, DFLAG_ELECTRO);
    EXPECT_EQ(Cl(victim)->shell_until, 0.0f) << "no armor, no shell";
}

// ---------------------------------------------------------------------------
// Knockback

TEST_F(Damage, KnockbackPushesByMassAndSetsTheTimer) {
    // A push, who deals it and to what weight, with the movement timer and the speed along x that
    // must follow.
    struct Case {
        int knockback;
        int mass;
        bool self;
        int dflags;
        int timer;
        float speed;
    };
    // The timer is twice the knockback, kept within 50 and 200: 5 gives 10, raised to 50, and 150
    // gives 300, lowered to 200. Speed is 1000 x knockback / mass, so 40 on a mass of 200 gives
    // 200. A player's own blow uses 1500: 1500 x 100 / 200 = 750.
    const Case cases[] = {
        {5, 200, false, 0, 50, 25.0f},       {40, 200, false, 0, 80, 200.0f},
        {150, 200, false, 0, 200, 750.0f},   {100, 200, true, 0, 200, 750.0f},
        {100, 10, false, 0, 200, 2000.0f},   // light things count as 50
        {100, 200, false, DFLAG_NO_PUSH, 0, 0.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.knockback) + (c.self ? " self" : ""));
        // Back to the same spot with no timer running, so a row does not build on the push before
        // it.
        Place(victim, 0, 0, 24);
        Cl(victim)->shared.ps.move.knockback_timer = 0;
        victim->mass = c.mass;
        victim->health = 1000;
        Hit(victim, c.self ? victim : shooter, 1, c.knockback, c.dflags);
        EXPECT_EQ(Cl(victim)->shared.ps.move.knockback_timer, c.timer);
        EXPECT_NEAR(victim->velocity[0], c.speed, 0.01f);
        EXPECT_EQ(Cl(victim)->hit_knockback, c.knockback) << "the view counts it, pushed or not";
        // The total is not cleared by the blow itself, so the next row would otherwise find this
        // push added to its own.
        Cl(victim)->hit_knockback = 0;
    }
    // No knockback for the flag, nor for what does not move.
    Place(victim, 0, 0, 24);
    // The flag belongs to the entity, unlike DFLAG_NO_PUSH in the table, which belongs to the
    // blow. It is removed again before the box is tried.
    victim->flags |= FL_NO_KNOCKBACK;
    Hit(victim, shooter, 1, 100, 0);
    EXPECT_EQ(victim->velocity[0], 0.0f);
    victim->flags &= ~FL_NO_KNOCKBACK;
    Edict *box = Target(300, 0, 16);
    // A pusher moves on its own course, so a blow must leave its velocity alone.
    box->movetype = MOVETYPE_PUSH;
    Hit(box, shooter, 1, 100, 0);
    EXPECT_EQ(box->velocity[0], 0.0f);
}

TEST_F(Damage, DirectionsWithoutLengthOrNumbersPushNowhere) {
    const float nan = std::nanf("");
    // Scaling these to unit length would divide by zero or spread a value that is not a number
    // into the velocity, and from there into the position.
    vec3_t cases[] = {{0, 0, 0}, {nan, 0, 0}, {INFINITY, 1, 0}};
    for (vec3_t &dir : cases) {
        Place(victim, 0, 0, 24);
        victim->health = 1000;
        Hit(victim, shooter, 10, 200, 0, dir);
        EXPECT_TRUE(Finite(victim->velocity));
        EXPECT_EQ(VectorLength(victim->velocity), 0.0f);
        // Only the push is dropped; the 10 points of damage still count.
        EXPECT_EQ(victim->health, 990);
    }
}

// ---------------------------------------------------------------------------
// Friendly fire

TEST_F(Damage, TeamsBySkinOrModelDecideFriendlyFire) {
    // The rule bits and both players' model and skin, then whether the blow hurts and whether the
    // death would be marked as friendly fire.
    struct Case {
        int dmflags;
        const char *skin_a;
        const char *skin_b;
        bool hurt;
        bool friendly;
    };
    // Bit 0x40 compares the part after the slash and 0x80 the part before it. Adding 0x100 spares
    // teammates, and a blow cancelled that way is not marked as friendly either, so both columns
    // are false.
    const Case cases[] = {
        {0, "male/red", "male/red", true, false},
        {0x40, "male/red", "female/red", true, true},     // same skin
        {0x40, "male/red", "male/blue", true, false},
        {0x40 | 0x100, "male/red", "female/red", false, false},
        {0x80, "male/red", "male/blue", true, true},      // same model
        {0x80 | 0x100, "male/red", "male/blue", false, false},
        {0x80, "male/red", "female/red", true, false},
        {0x100, "male/red", "male/red", true, false},     // no teams: nobody is a teammate
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.dmflags) + " " + c.skin_a + " " + c.skin_b);
        TearDown();
        // Goes past this class's own SetUp, which would build the default arena and join two
        // players before the row's dmflags are in place.
        Rulemod::SetUp();
        Arena({{"deathmatch", "1"}, {"dmflags", std::to_string(c.dmflags)}});
        Edict *a = Join(0, 0, 0, c.skin_a);
        Edict *b = Join(1, -200, 0, c.skin_b);
        Hit(a, b, 30, 100, 0);
        // 30 points off a fresh 100, or none.
        EXPECT_EQ(a->health, c.hurt ? 70 : 100);
        EXPECT_EQ((means_of_death & MOD_FRIENDLY_FIRE) != 0, c.friendly);
        EXPECT_GT(a->velocity[0], 0.0f) << "teammates are still pushed";
    }
}

TEST_F(Damage, CaptureTheFlagTeammatesSpendArmorButNoHealth) {
    fgi::SetCvar("ctf", "1");
    // In capture the flag the side decides who is a teammate, so the skins play no part here.
    Cl(victim)->level_data.ctf_side = 1;
    Cl(shooter)->level_data.ctf_side = 1;
    Inv(victim, "Red Armor") = 100;
    Hit(victim, shooter, 100, 0, 0);
    EXPECT_EQ(victim->health, 100);
    // Red armor takes its 75 of the 100 points before the rest is dropped for a teammate, so the
    // armor falls to 25 while health stays whole.
    EXPECT_EQ(Inv(victim, "Red Armor"), 25);
    fgi::SetCvar("dmflags", std::to_string(0x40000));
    Hit(victim, shooter, 100, 0, 0);
    EXPECT_EQ(Inv(victim, "Red Armor"), 25) << "0x40000 keeps the armor";
    // An unstoppable blow ignores both the team and the armor, so all 100 points reach the health.
    Hit(victim, shooter, 100, 0, DFLAG_UNSTOPPABLE);
    EXPECT_EQ(victim->health, 0);
}

// ---------------------------------------------------------------------------
// Splash

TEST_F(Damage, SplashFallsOffWithDistanceAndHalvesForTheShooter) {
    // Both stand at the height of the blast, so the distances are simply 75 and 30. They stand on
    // opposite sides, so the pushes have opposite signs.
    Place(victim, 75, 0, 24);
    Place(shooter, -30, 0, 24);
    Edict *blast = ED_Alloc();
    VectorSet(blast->shared.s.origin, 0, 0, 24);
    G_RadiusDamage(blast, shooter, 100.0f, nullptr, 150.0f, 1, MOD_ROCKET_SPLASH_WEAK);
    // 1 + 99 x (1 - 75 / 150) = 50.5.
    EXPECT_EQ(victim->health, 100 - 50);
    // The push uses the damage after it was cut to 50: 1000 x 50 / 200 = 250.
    EXPECT_NEAR(victim->velocity[0], 1000.0f * 50 / 200, 0.01f);
    // 1 + 99 x 0.8 = 80.2: half the damage, all the knockback, pushed harder.
    EXPECT_EQ(shooter->health, 100 - 40);
    // Taken from the full 80 points, not the halved 40: 1500 x 80 / 200 = 600, towards -x.
    EXPECT_NEAR(shooter->velocity[0], -1500.0f * 80 / 200, 0.01f);
    EXPECT_EQ(means_of_death, MOD_ROCKET_SPLASH_WEAK);
}

TEST_F(Damage, SplashStopsAtWallsAndLeavesTheIgnoredAlone) {
    Place(victim, 100, 0, 24);
    // Stands between the blast at 0 and the victim at 100, and is wide enough to cover the lines
    // past his sides as well.
    Wall(40, -200, -64, 60, 200, 400);
    Edict *blast = ED_Alloc();
    VectorSet(blast->shared.s.origin, 0, 0, 24);
    G_RadiusDamage(blast, shooter, 100.0f, nullptr, 200.0f, 1, MOD_ROCKET_SPLASH_WEAK);
    EXPECT_EQ(victim->health, 100);
    // Takes the wall away, so that this time only the ignored entity can explain the full health.
    Engine().world.clear();
    G_RadiusDamage(blast, shooter, 100.0f, victim, 200.0f, 1, MOD_ROCKET_SPLASH_WEAK);
    EXPECT_EQ(victim->health, 100);
    // The same blast with neither wall nor exception does hurt, which shows that the two cases
    // before it were in reach.
    G_RadiusDamage(blast, shooter, 100.0f, nullptr, 200.0f, 1, MOD_ROCKET_SPLASH_WEAK);
    EXPECT_LT(victim->health, 100);
}

TEST_F(Damage, ReachTriesTheCornersAroundTheOrigin) {
    Edict *blast = ED_Alloc();
    VectorSet(blast->shared.s.origin, 0, 0, 24);
    Place(victim, 100, 0, 24);
    // A post right in the line to the origin; the corners are clear.
    Wall(40, -4, -64, 60, 4, 400);
    EXPECT_EQ(G_DamageReaches(victim, blast), 1);
    // Ten times as wide as the post, this one covers the lines to the corners too, and nothing is
    // left to reach him by.
    Wall(40, -40, -64, 60, 40, 400);
    EXPECT_EQ(G_DamageReaches(victim, blast), 0);
}

// ---------------------------------------------------------------------------
// Protection, skill and death

TEST_F(Damage, InvulnerabilitySoundsAtMostEveryTwoSeconds) {
    // 300 frames are thirty seconds, far longer than the three seconds of blows below.
    Cl(victim)->invincible_until = static_cast<float>(level.framenum + 300);
    victim->pain_debounce = 0.0f;   // the weapon raise at the spawn used it
    // One blow a frame for three seconds. The first sounds and the next may do so two seconds
    // later, around the twenty-first blow; a third would need a fourth second.
    for (int i = 0; i < 30; i++) {
        Advance(1);
        Hit(victim, shooter, 50, 0, 0);
    }
    EXPECT_EQ(victim->health, 100);
    EXPECT_EQ(SoundsOn(1, "sound/items/protect4.wav"), 2) << "3 seconds of blows";
    Hit(victim, shooter, 50, 0, DFLAG_UNSTOPPABLE);
    EXPECT_EQ(victim->health, 50) << "an unstoppable blow gets through";
}

TEST_F(Damage, GodModeTakesNothingButStillFeelsThePush) {
    victim->flags |= FL_GODMODE;
    Hit(victim, shooter, 80, 100, 0);
    EXPECT_EQ(victim->health, 100);
    EXPECT_GT(victim->velocity[0], 0.0f);
    // The view still learns of the blow: all 80 points are counted as stopped, none as lost
    // health.
    EXPECT_EQ(Cl(victim)->hit_armor, 80) << "what was saved shows as armor";
    EXPECT_EQ(Cl(victim)->hit_health, 0);
}

TEST_F(Damage, EasySkillHalvesDamageToPlayersOutsideDeathmatch) {
    // Skill and deathmatch have to be in place when the game starts, so the arena is built again
    // with a single client.
    TearDown();
    Rulemod::SetUp();
    Arena({{"deathmatch", "0"}, {"skill", "0"}, {"sv_maxclients", "1"}});
    Edict *p = Ent(1);
    char userinfo[MAX_INFO_STRING] = "\\name\\solo\\ip\\loopback";
    // Connects through the game's exported calls in the order a server uses, connect before begin,
    // since this player does not come from Join.
    ASSERT_EQ(ge->ClientConnect(&p->shared, userinfo), 1);
    ge->ClientBegin(&p->shared);
    struct Case {
        int damage, taken;
    };
    // Half the damage, cut down but never below 1: 5 gives 2.5, so 2, and 1 gives 0.5, which
    // becomes 0 and is raised to 1. Even a blow of 0 costs a point.
    for (const Case c : {Case{1, 1}, Case{5, 2}, Case{0, 1}, Case{40, 20}}) {
        p->health = 100;
        // The world is the attacker, so the halving cannot depend on a player having dealt the
        // blow.
        Hit(p, Ent(0), c.damage, 0, 0);
        EXPECT_EQ(p->health, 100 - c.taken) << c.damage;
    }
}

TEST_F(Damage, ABlowThatKillsCallsDieOnceAndBleeds) {
    // Taken before the blow, so the search for blood looks only at entities spawned by it.
    const int first = game.num_edicts;
    Hit(victim, shooter, 120, 0, 0);
    // 100 - 120: the health may go below zero and keeps how hard the last blow was.
    EXPECT_EQ(victim->health, -20);
    EXPECT_EQ(victim->dead_state, 2);
    EXPECT_EQ(victim->enemy, shooter);
    EXPECT_TRUE(victim->flags & FL_NO_KNOCKBACK);
    EXPECT_EQ(Cl(shooter)->level_data.score, 1);
    EXPECT_EQ(CarriersFrom(first, 18).size(), 1u) << "one blood event";
    EXPECT_EQ(victim->shared.s.model_index, 255) << "a body, not yet apart";
    // The corpse takes the next blow: it comes apart, and scores nothing.
    Hit(victim, shooter, 5000, 0, 0);
    // -20 - 5000 would be -5020; the health of the dead stops at -999.
    EXPECT_EQ(victim->health, -999);
    EXPECT_EQ(victim->shared.s.model_index, 0);
    // Once in pieces the body takes no more damage, so it cannot come apart a second time.
    EXPECT_EQ(victim->take_damage, 0);
    EXPECT_EQ(Cl(shooter)->level_data.score, 1);
}

TEST_F(Damage, NothingHappensToWhatCannotBeDamaged) {
    Edict *wall = Target(300, 0, 16);
    wall->take_damage = 0;
    // A value no blow sets. It is still there afterwards, so the call left before even noting the
    // cause.
    means_of_death = -1;
    Hit(wall, shooter, 100, 100, 0);
    EXPECT_EQ(wall->health, 1000);
    EXPECT_EQ(means_of_death, -1);
}

// ---------------------------------------------------------------------------
// Gibs, debris and explosions

TEST_F(Damage, GibsFlyFasterFromHarderBlowsWithinTheClamp) {
    // The same seed before both calls gives them the same random numbers, so the two velocities
    // differ by their factor alone.
    G_SeedRandom(77);
    vec3_t hard, soft;
    G_GibVelocity(50, hard);
    G_SeedRandom(77);
    G_GibVelocity(49, soft);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(hard[i] / 1.2f, soft[i] / 0.7f, 0.01f);

    // A gib takes on the speed of the body, so speeds far beyond the limits are tried, downwards,
    // at rest and upwards. The spread is random, hence twenty throws for each.
    for (const float body_z : {-5000.0f, 0.0f, 5000.0f}) {
        for (int n = 0; n < 20; n++) {
            victim->velocity[0] = 4000.0f;
            victim->velocity[2] = body_z;
            const int first = game.num_edicts;
            G_ThrowGib(victim, "models/objects/gibs/gib1/gib1.md3", 200, 0);
            // No slot has been freed so far, so the new gib gets the next index at the end of the
            // array.
            const Edict *gib = Ent(first);
            EXPECT_GE(gib->velocity[2], 200.0f);
            EXPECT_LE(gib->velocity[2], 500.0f);
            EXPECT_LE(gib->velocity[0], 300.0f);
            EXPECT_GE(gib->next_think - level.time, 10.0f);
            EXPECT_LE(gib->next_think - level.time, 20.0f);
            // The gib must start inside the victim's bounds, or it could appear in a wall beside
            // him.
            for (int k = 0; k < 3; k++) {
                EXPECT_GE(gib->shared.s.origin[k], victim->shared.absmin[k]);
                EXPECT_LE(gib->shared.s.origin[k], victim->shared.absmax[k]);
            }
        }
    }
}

TEST_F(Damage, GibsAndDebrisLeaveTheLastQuarterOfTheEntitiesToTheRules) {
    // Fill the array up to just above the reserve, then past it.
    const int reserve = game.maxentities / 4;
    // Stops when exactly the reserve is left. With 1024 entities, for instance, that is at 768 in
    // use and 256 free.
    while (game.maxentities - game.num_edicts > reserve)
        ED_Alloc();
    int count = game.num_edicts;
    G_ThrowGib(victim, "models/objects/gibs/gib1/gib1.md3", 200, 0);
    // A gib may be thrown while the free count still equals the reserve. This one brings it one
    // below, so the next is refused.
    EXPECT_EQ(game.num_edicts, count + 1) << "room left: the gib flies";
    count = game.num_edicts;
    G_ThrowGib(victim, "models/objects/gibs/gib1/gib1.md3", 200, 0);
    G_SpawnDebris(victim, "models/objects/debris1/tris.md2", 1.0f, victim->shared.s.origin);
    EXPECT_EQ(game.num_edicts, count) << "no gib or debris into the reserve";
    // The limit sits in the gib and debris code, not in the allocator, which goes on handing out
    // slots.
    Edict *rocket = ED_Alloc();   // the rules still get their slots
    EXPECT_TRUE(rocket->shared.inuse);
    // A freed slot further down counts as room again.
    G_FreeEntity(Ent(game.num_edicts - 1));
    G_FreeEntity(Ent(game.num_edicts - 2));
    // A second passes between freeing and throwing, so the slot is not taken again in the moment
    // it was given up.
    level.time += 1.0f;
    G_ThrowGib(victim, "models/objects/gibs/gib1/gib1.md3", 200, 0);
    // The count was taken before the rocket, which made it one higher. It is still only one
    // higher, so the gib went into a freed slot.
    EXPECT_EQ(game.num_edicts, count + 1);
}

TEST_F(Damage, AGibLandsOnceAndAnyBlowRemovesIt) {
    const int first = game.num_edicts;
    G_ThrowGib(victim, "models/objects/gibs/gib4/gib4.md3", 20, 0);
    Edict *gib = Ent(first);
    EXPECT_EQ(gib->shared.s.effects & 4, 4);
    // A level floor: the normal points straight up.
    Plane floor{};
    floor.normal[2] = 1.0f;
    // The touch is called by hand with no ground under the gib, as when it brushes something in
    // flight. That must not count as a landing.
    gib->touch(gib, Ent(0), &floor, 0);
    EXPECT_EQ(SoundsOn(first, "sound/misc/fhit3.wav"), 0) << "still in the air";
    gib->ground_entity = Ent(0);
    gib->touch(gib, Ent(0), &floor, 0);
    EXPECT_EQ(SoundsOn(first, "sound/misc/fhit3.wav"), 1);
    EXPECT_EQ(gib->touch, nullptr) << "one landing only";
    // The animated gib shows its ten frames and then goes.
    EXPECT_EQ(gib->shared.s.frame, 1);
    // Nine thinks take the gib from frame 1 to frame 10, one frame each.
    for (int i = 2; i <= 10; i++) {
        gib->think(gib);
        EXPECT_EQ(gib->shared.s.frame, i);
    }
    // The last frame does not remove the gib but sets it to be freed 8 to 18 seconds later, so it
    // lies there for a while.
    EXPECT_EQ(gib->think, G_FreeEntity);
    EXPECT_GE(gib->next_think - level.time, 8.0f);
    EXPECT_LE(gib->next_think - level.time, 18.0f);

    // A single point of damage is enough, because a gib dies of any blow and dying frees it.
    Hit(gib, shooter, 1, 0, 0);
    EXPECT_FALSE(gib->shared.inuse);
    const vec3_t at = {0, 0, 50};
    G_SpawnDebris(victim, "models/objects/debris1/tris.md2", 1.0f, at);
    Edict *debris = OfClass("debris");
    ASSERT_NE(debris, nullptr);
    EXPECT_EQ(debris->movetype, MOVETYPE_BOUNCE);
    Hit(debris, shooter, 1, 0, 0);
    EXPECT_FALSE(debris->shared.inuse);
}

TEST_F(Damage, ExplodingEntitiesBecomeTheirEventButCorpseSlotsStaySlots) {
    // An ordinary entity carries the explosion itself: it turns into the event and is freed once
    // that has been sent.
    Edict *box = Target(300, 0, 16);
    G_ExplodeAndFree(box);
    EXPECT_EQ(box->shared.s.type, ET_EVENT);
    EXPECT_TRUE(HasEvent(box, EV_EXPLOSION));
    EXPECT_TRUE(box->free_after_event);

    // The slots for corpses follow directly after those of the clients. This one is dressed as a
    // body by hand, without anyone dying.
    Edict *corpse = Ent(game.maxclients + 1);
    corpse->shared.s.model_index = 255;
    corpse->shared.solid = SOLID_BBOX;
    GI_LinkEntity(corpse);
    // The explosion needs an entity of its own here, as the corpse slot may not become one. The
    // count taken now lets the last check find it.
    const int first = game.num_edicts;
    G_ExplodeAndFreeAlt(corpse);
    EXPECT_FALSE(corpse->free_after_event) << "the slot is reused by later corpses";
    // The slot is emptied in place: without model and solidity it neither shows nor blocks until
    // the next corpse uses it.
    EXPECT_EQ(corpse->shared.solid, SOLID_NOT);
    EXPECT_EQ(corpse->shared.s.model_index, 0);
    EXPECT_EQ(CarriersFrom(first, EV_EXPLOSION_GROUND).size(), 1u);
}

}  // namespace
