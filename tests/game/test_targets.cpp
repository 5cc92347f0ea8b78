// Targets, map utility, breakable and decorative entities on the recording
// engine stand-in: the laser over scripted traces, explosions, level exits,
// speakers, cross-level bits, prints, earthquakes, splashes, spawners; walls,
// falling and bursting brushes, barrels, digit displays and the clock,
// portal views, the model viewer, ships, the bomb and the dead body.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/game/world_fixture.h"

namespace {

class Targets : public World {};

bool Linked(const Edict *ent) {
    const auto &l = fgi::State().linked;
    return std::find(l.begin(), l.end(), G_EntityNumber(ent)) != l.end();
}

// ---------------------------------------------------------------------------
// The laser

class Laser : public Targets {
protected:
    // Null until Build has run, so each test calls Build before it touches the laser.
    Edict *laser = nullptr;

    // A red laser at (0 0 32) looking along +x at a wall 300 units away.
    void Build(const Keys &extra = {}) {
        // The near face at x = 300 gives the beam a known end, which the tests read back from
        // origin2.
        Wall(300, -256, -256, 400, 256, 256);
        Keys keys = {{"classname", "target_laser"}, {"origin", "0 0 32"}, {"angle", "0"}, {"spawnflags", "3"},
                     {"targetname", "l"}};
        // The extra pairs go behind the defaults. A key given twice, as spawnflags is in the
        // moving-target test, stands in the block both times with the default first.
        keys.insert(keys.end(), extra.begin(), extra.end());
        Begin({keys});
        laser = Named("l");
        // The laser keeps its means of death in count; the beam test later finds the same value in
        // means_of_death.
        EXPECT_EQ(laser->count, MOD_TARGET_LASER);
    }
};

// Both bodies stand between the laser and the wall, so equal damage to each shows the trace
// carrying on past a hit. Health 99 after ten frames also means exactly one damaging think so far.
TEST_F(Laser, BeamGoesThroughBodiesToTheWallAndSparksOnceWhenSwitchedOn) {
    Build();
    Edict *near = Player(100, 0, 24, 0);
    Edict *far = Player(200, 0, 24, 1);
    // Cleared so that the value checked below can have come from nothing but the beam.
    means_of_death = 0;
    Frames(10);   // starts a second in
    EXPECT_EQ(near->health, 99) << "a point of damage to every body in the beam";
    EXPECT_EQ(far->health, 99);
    EXPECT_EQ(laser->shared.s.type, 2);
    EXPECT_EQ(laser->shared.s.frame, 4);
    EXPECT_EQ(static_cast<std::uint32_t>(laser->shared.s.skin), 0x4C0000DCu);
    EXPECT_EQ(laser->shared.svflags & SVF_NOCLIENT, 0);
    EXPECT_EQ(means_of_death, MOD_TARGET_LASER);
    // origin2 holds the end of the beam: the wall's face at 300, not the first body at 100.
    EXPECT_FLOAT_EQ(laser->shared.s.origin2[0], 300.0f);
    std::vector<Edict *> sparks = Carriers(EV_SPLASH);
    ASSERT_EQ(sparks.size(), 1u);
    // A splash carries its number of sparks in render_flags: 8 for a beam just switched on, 4 for
    // one that turned.
    EXPECT_EQ(sparks[0]->shared.s.render_flags, 8);
    EXPECT_EQ(static_cast<std::uint32_t>(sparks[0]->shared.s.skin), 0x4C0000DCu);
    EXPECT_FLOAT_EQ(sparks[0]->shared.s.origin[0], 300.0f);
    // The first splash is still counted after ten more frames, so a count that stays at 1 means
    // that no new one was made.
    Frames(10);
    EXPECT_EQ(Carriers(EV_SPLASH).size(), 1u) << "a steady beam shows no more sparks";

    // Off and on again: one more burst of 8.
    Use(laser);
    EXPECT_EQ(laser->shared.svflags & SVF_NOCLIENT, SVF_NOCLIENT);
    // A zero next_think means no think is due, so a beam that is off neither traces nor hurts.
    EXPECT_EQ(laser->next_think, 0.0f);
    // No frame runs between this use and the check, so switching on has to trace the beam and
    // throw the sparks by itself.
    Use(laser);
    sparks = Carriers(EV_SPLASH);
    ASSERT_EQ(sparks.size(), 2u);
    EXPECT_EQ(sparks[1]->shared.s.render_flags, 8);
}

TEST_F(Laser, AimAtAMovingTargetSparksFourInEveryThinkItTurns) {
    Build({{"target", "eye"}, {"spawnflags", "1"}});
    // The eye is made after the map has spawned, so the laser has to look its target up when it
    // starts, a second in, and not while it spawns.
    Edict *eye = ED_Alloc();
    eye->targetname = "eye";
    // x = 350 lies inside the wall, which spans 300 to 400. The beam still ends on the wall while
    // its direction follows the eye.
    VectorSet(eye->shared.s.origin, 350, 0, 32);
    GI_LinkEntity(eye);
    Frames(10);
    ASSERT_EQ(laser->enemy, eye);
    EXPECT_EQ(Carriers(EV_SPLASH).size(), 1u);
    // Each pass moves the eye 20 units sideways and runs one think. Three turns add three splashes
    // to the one from the start, which makes the four expected below.
    for (int i = 0; i < 3; i++) {
        eye->shared.s.origin[1] += 20.0f;
        GI_LinkEntity(eye);
        Frame();
    }
    const std::vector<Edict *> sparks = Carriers(EV_SPLASH);
    ASSERT_EQ(sparks.size(), 4u);
    for (std::size_t i = 1; i < sparks.size(); i++)
        EXPECT_EQ(sparks[i]->shared.s.render_flags, 4);
    // The eye stays where it is for this frame, so the direction is unchanged and the count must
    // hold at 4.
    Frame();
    EXPECT_EQ(Carriers(EV_SPLASH).size(), 4u);
}

// The beam starts inside both bodies, so stepping from one hit to the next gains no distance and
// could swap between the two without end. The think has to give up, leaving the beam's end at its
// origin, and still book its next run one FRAMETIME later.
TEST_F(Laser, BodiesThatOverlapAtTheBeamsOriginDoNotHoldItForEver) {
    Build();
    Player(0, 0, 24, 0);
    Player(4, 0, 24, 1);
    Frames(10);
    EXPECT_FLOAT_EQ(laser->shared.s.origin2[0], 0.0f);
    EXPECT_EQ(laser->next_think, level.time + FRAMETIME);
}

TEST_F(Laser, TimedBeamUsesItsOwnerAndGoes) {
    Build({{"delay", "0.5"}});
    // Nothing targets the name "unused", so the one recorded use must come from the laser using
    // its owner directly.
    Edict *owner = Listener("unused");
    laser->shared.owner = &owner->shared;
    // The number is taken while the laser lives, because the check after its removal has to go
    // through the slot.
    const int slot = G_EntityNumber(laser);
    Frames(20);
    EXPECT_FALSE(Ent(slot)->shared.inuse);
    ASSERT_EQ(Uses().times.size(), 1u);
}

// ---------------------------------------------------------------------------
// Explosions, exits, speakers

TEST_F(Targets, ExplosionBlastsAfterItsDelayAndFiresItsTargetsAtOnce) {
    Begin({{{"classname", "target_explosion"}, {"targetname", "x"}, {"target", "t"}, {"dmg", "100"},
            {"delay", "0.5"}, {"origin", "10 20 30"}}});
    Edict *x = Named("x");
    EXPECT_EQ(x->shared.svflags, SVF_NOCLIENT);
    Listener("t");
    Frame();
    Use(x);
    EXPECT_TRUE(Carriers(EV_EXPLOSION).empty());
    Frames(5);
    const std::vector<Edict *> blasts = Carriers(EV_EXPLOSION);
    ASSERT_EQ(blasts.size(), 1u);
    EXPECT_FLOAT_EQ(blasts[0]->shared.s.origin[1], 20.0f);
    ASSERT_EQ(Uses().times.size(), 1u);
    // The one frame before the use puts it at 0.1 s, and the delay of 0.5 s puts the blast at 0.6
    // s. The target is used at that same time, so the delay is not waited out a second time.
    EXPECT_NEAR(Uses().times[0], 0.6f, 1e-4f);
    // The key has to come through the blast unchanged, or a later use would wait for a different
    // time.
    EXPECT_FLOAT_EQ(x->delay, 0.5f);
}

TEST_F(Targets, ExplosionDealsItsDamageAtTheCentreAndOneAtItsReach) {
    Begin({{{"classname", "target_explosion"}, {"targetname", "x"}, {"dmg", "100"}}});
    struct Victim {
        float distance;
        int health;
    };
    // Damage 100 reaches 140 units and falls off evenly: 100 at the centre, 100 * (1 - 70 / 140) =
    // 50 half way, and still 1 at exactly 140. Distance is not taken to the nearest face: the box
    // at 141 has a face at 137 and loses nothing.
    const Victim victims[] = {{0, 900}, {70, 950}, {140, 999}, {141, 1000}};
    std::vector<Edict *> boxes;
    for (const Victim &v : victims) {
        Edict *box = ED_Alloc();
        box->take_damage = 1;
        box->health = 1000;
        box->shared.solid = SOLID_BBOX;
        VectorSet(box->shared.mins, -4, -4, -4);
        VectorSet(box->shared.maxs, 4, 4, 4);
        VectorSet(box->shared.s.origin, v.distance, 0, 0);
        GI_LinkEntity(box);
        boxes.push_back(box);
    }
    // Without a delay key the blast happens inside the use, so no frame has to run before the
    // health is read.
    Use(Named("x"));
    for (std::size_t i = 0; i < boxes.size(); i++)
        EXPECT_EQ(boxes[i]->health, victims[i].health) << victims[i].distance;
    EXPECT_EQ(means_of_death, MOD_TARGET_EXPLOSION);
}

TEST_F(Targets, ExitInDeathmatchWithoutAllowExitKillsWhoeverWalksIn) {
    Begin({{{"classname", "target_changelevel"}, {"targetname", "exit"}, {"map", "*next"}}});
    Edict *exit = Named("exit");
    Edict *player = Player(0, 0, 24);
    Frame();
    means_of_death = 0;
    // The refused exit shows in two ways: the player is damaged with MOD_EXIT, and
    // intermission_time stays 0 because the level was not ended.
    Use(exit, player);
    EXPECT_EQ(means_of_death, MOD_EXIT);
    EXPECT_EQ(level.intermission_time, 0.0f);
}

TEST_F(Targets, ExitWithAllowExitAnnouncesAndClearsTheLevelsOwnBits) {
    Begin({{{"classname", "target_changelevel"}, {"targetname", "exit"}, {"map", "*next"}}},
          {{"deathmatch", "1"}, {"dmflags", "4112"}});
    Edict *exit = Named("exit");
    Edict *player = Player(0, 0, 24);
    Zv_strncpyz(G_ClientOf(player)->lasting.name, "Ann", sizeof G_ClientOf(player)->lasting.name);
    // Nine bits are set and the exit clears the low eight: 0x1ff becomes 0x100. The bit above them
    // must outlive the level.
    game.cross_level_flags = 0x1ff;
    Frame();
    Use(exit, player);
    EXPECT_EQ(game.cross_level_flags, 0x100);
    EXPECT_NE(level.intermission_time, 0.0f);
    EXPECT_STREQ(level.exit_map, "*next");
    // The whole list is searched, since other server commands may stand beside the announcement.
    bool announced = false;
    for (const auto &c : Engine().server_cmds)
        announced = announced || c.text == "pr 2 \"Ann exited the level.\n\"";
    EXPECT_TRUE(announced);

    // Emptied so that a second exit would show: if the use were not ignored during intermission,
    // it would fill exit_map again.
    level.exit_map = nullptr;
    Use(exit, player);   // intermission already
    EXPECT_EQ(level.exit_map, nullptr);
}

TEST_F(Targets, ExitInSinglePlayerWaitsForTheFirstPlayerToLive) {
    Begin({{{"classname", "target_changelevel"}, {"targetname", "exit"}, {"map", "unit2"}}},
          {{"deathmatch", "0"}});
    Edict *exit = Named("exit");
    Edict *player = Player(0, 0, 24);
    Frame();
    // Health is set by hand and no frame runs, so the exit sees a dead player without any death
    // handling in between. The same exit then works at health 10, so the refused use has not spent
    // it.
    player->health = 0;
    Use(exit, player);
    EXPECT_EQ(level.intermission_time, 0.0f);
    player->health = 10;
    Use(exit, player);
    EXPECT_NE(level.intermission_time, 0.0f);
}

TEST_F(Targets, LoopingSpeakerTogglesAndAPlainOnePlaysOnce) {
    Begin({{{"classname", "target_speaker"}, {"targetname", "on"}, {"noise", "world/hum"}, {"spawnflags", "1"}},
           {{"classname", "target_speaker"}, {"targetname", "off"}, {"noise", "world/hum.wav"}, {"spawnflags", "2"}},
           {{"classname", "target_speaker"}, {"targetname", "once"}, {"noise", "misc/bell.wav"}, {"spawnflags", "4"},
            {"origin", "5 6 7"}},
           {{"classname", "target_speaker"}, {"targetname", "mute"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    Edict *on = Named("on");
    Edict *off = Named("off");
    const int hum = GI_SoundIndex("world/hum.wav");
    // The map gives "world/hum" without an extension, and it has to end up with the same index as
    // "world/hum.wav".
    EXPECT_EQ(on->noise_sound, hum);
    EXPECT_EQ(on->shared.s.sound, hum);
    EXPECT_EQ(off->shared.s.sound, 0);
    Use(on);
    Use(off);
    EXPECT_EQ(on->shared.s.sound, 0);
    EXPECT_EQ(off->shared.s.sound, hum);
    Use(on);
    EXPECT_EQ(on->shared.s.sound, hum);

    Edict *once = Named("once");
    // A loop travels in the entity's own state, so both looping speakers must reach the clients,
    // even the one that is silent at first. The plain speaker sends a sound with its own origin
    // instead and can stay hidden.
    EXPECT_EQ(on->shared.svflags & SVF_NOCLIENT, 0);
    EXPECT_EQ(off->shared.svflags & SVF_NOCLIENT, 0);
    EXPECT_EQ(once->shared.svflags & SVF_NOCLIENT, SVF_NOCLIENT);
    // Sounds recorded before this point would spoil the count of exactly one.
    Engine().sounds.clear();
    Use(once);
    ASSERT_EQ(Engine().sounds.size(), 1u);
    EXPECT_EQ(Engine().sounds[0].channel, 18);
    EXPECT_EQ(Engine().sounds[0].volume, 1.0f);
    EXPECT_TRUE(Engine().sounds[0].has_origin);
    EXPECT_EQ(Engine().sounds[0].origin[2], 7.0f);
    EXPECT_TRUE(Printed("target_speaker with no noise set at (0 0 0)\n"));
    // The speaker without a noise stays in the map, but it has no use function, so triggering it
    // does nothing.
    EXPECT_EQ(Named("mute")->use, nullptr);
}

// ---------------------------------------------------------------------------
// Cross-level bits, prints, help, secrets

TEST_F(Targets, CrossLevelTargetFiresOnlyWhenAllItsBitsAreSet) {
    Start({{"deathmatch", "1"}});
    // 0x105 holds bits 1, 4 and 0x100. The first target wants 5 = 1 + 4 and has both; the second
    // wants 6 = 2 + 4 and finds just the 4. The bits are set before the map spawns, so they are in
    // place whenever a target looks.
    game.cross_level_flags = 0x105;
    Spawn(Block({{"classname", "worldspawn"}}) +
          Block({{"classname", "target_crosslevel_target"}, {"targetname", "all"}, {"spawnflags", "5"},
                 {"target", "t"}}) +
          Block({{"classname", "target_crosslevel_target"}, {"targetname", "some"}, {"spawnflags", "6"},
                 {"target", "t"}}) +
          Block({{"classname", "target_crosslevel_trigger"}, {"targetname", "set"}, {"spawnflags", "2"}}));
    Listener("t");
    Edict *all = Named("all");
    Edict *some = Named("some");
    Frames(25);
    ASSERT_EQ(Uses().times.size(), 1u);
    // The delay runs twice, once before the bits are looked at and once more before the targets
    // fire, so the use comes at 1 + 1 = 2 seconds.
    EXPECT_NEAR(Uses().times[0], 2.0f, 1e-4f) << "its own delay once more";
    EXPECT_FALSE(all->shared.inuse);
    EXPECT_TRUE(some->shared.inuse) << "bit 2 was not set when it looked";

    Edict *set = Named("set");
    Use(set);
    // The trigger adds its bit to those already there, 0x105 | 2 = 0x107, and then frees itself.
    EXPECT_EQ(game.cross_level_flags, 0x107);
    EXPECT_FALSE(set->shared.inuse);
}

TEST_F(Targets, PrintGoesToItsActivatorToEverybodyOrToNobody) {
    Begin({{{"classname", "target_print"}, {"targetname", "me"}, {"message", "Hi"}, {"spawnflags", "4"}},
           {{"classname", "target_print"}, {"targetname", "all"}, {"message", "All"}},
           {{"classname", "target_print"}, {"targetname", "team"}, {"message", "Team"}, {"spawnflags", "1"}},
           {{"classname", "target_print"}, {"targetname", "empty"}}});
    Edict *a = Player(0, 0, 24, 0);
    Player(100, 0, 24, 1);
    Use(Named("me"), a);
    Use(Named("me"), nullptr);   // no player to pick: everybody
    Use(Named("all"), a);
    // With flag 1 the text goes to neither of these players, so "Team" is missing from both lists
    // below.
    Use(Named("team"), a);
    EXPECT_EQ(CenterPrints(1), (std::vector<std::string>{"Hi", "Hi", "All"}));
    EXPECT_EQ(CenterPrints(2), (std::vector<std::string>{"Hi", "All"}));
    // A print without a message is removed while the map spawns.
    EXPECT_EQ(Named("empty"), nullptr);
}

TEST_F(Targets, SecretsAndGoalsCountInSinglePlayerOnly) {
    const std::vector<Keys> map = {
        {{"classname", "target_secret"}, {"targetname", "s"}, {"target", "t"}},
        {{"classname", "target_goal"}, {"targetname", "g"}},
        {{"classname", "target_help"}, {"targetname", "h"}, {"message", "Find the key"}, {"spawnflags", "1"}},
    };
    Begin(map, {{"deathmatch", "0"}});
    EXPECT_EQ(level.total_secrets, 1);
    EXPECT_EQ(level.total_goals, 1);
    Listener("t");
    Edict *player = Player(0, 0, 24);
    Edict *s = Named("s");
    // The secret frees itself when used, so its number is kept for the checks on the slot and on
    // the sound.
    const int slot = G_EntityNumber(s);
    Use(s, player);
    EXPECT_EQ(level.found_secrets, 1);
    EXPECT_EQ(Uses().times.size(), 1u);
    EXPECT_FALSE(Ent(slot)->shared.inuse);
    EXPECT_EQ(SoundsOn(slot, "sound/misc/secret.wav"), 1);
    Use(Named("h"));
    EXPECT_STREQ(game.help_text1, "Find the key");
    EXPECT_EQ(game.help_changed, 1);
    // A second map needs a fresh game. TearDown and SetUp go together because the test framework
    // calls TearDown once more after the body.
    TearDown();
    SetUp();

    Begin(map, {{"deathmatch", "1"}});
    EXPECT_EQ(level.total_secrets, 0);
    EXPECT_EQ(Named("s"), nullptr);
    EXPECT_EQ(Named("g"), nullptr);
    EXPECT_EQ(Named("h"), nullptr);
}

TEST_F(Targets, EarthquakeShakesStandingPlayersAndCountsNoMassAsOne) {
    Begin({{{"classname", "target_earthquake"}, {"targetname", "q"}, {"count", "2"}},
           {{"classname", "target_earthquake"}, {"targetname", "heavy"}, {"mass", "400"}}});
    Edict *quake = Named("q");
    Edict *player = Player(0, 0, 24);
    // The quake acts on players who stand on something, so the player is put on the world by hand.
    // The link count is copied with it so that the two fields agree.
    player->ground_entity = Ent(0);
    player->ground_linkcount = Ent(0)->shared.linkcount;
    Use(quake);
    Frame();
    EXPECT_EQ(player->ground_entity, nullptr);
    // The push upwards is 200 * 100 / mass. With no mass key the mass counts as 1, which gives
    // 20000 and avoids a division by zero.
    EXPECT_FLOAT_EQ(player->velocity[2], 200.0f * 100.0f);
    EXPECT_LE(std::fabs(player->velocity[0]), 150.0f);
    EXPECT_EQ(SoundsOn(G_EntityNumber(quake), "sound/world/quake.wav"), 1);
    // A count of 2 means two seconds; 25 more frames are two and a half, so the quake has run out
    // and no think is due.
    Frames(25);
    EXPECT_EQ(quake->next_think, 0.0f) << "shakes for its count of seconds";

    Edict *heavy = Named("heavy");
    // The first quake took the ground away, so the player has to be stood up again before the
    // second can move him.
    player->ground_entity = Ent(0);
    player->ground_linkcount = Ent(0)->shared.linkcount;
    Use(heavy);
    Frame();
    EXPECT_FLOAT_EQ(player->velocity[2], 200.0f * 100.0f / 400.0f);
}

TEST_F(Targets, SplashCarriesItsColourCountAndDirection) {
    Begin({{{"classname", "target_splash"}, {"targetname", "c"}, {"angle", "-1"}, {"color", "1 0.5 0"}},
           {{"classname", "target_splash"}, {"targetname", "plain"}, {"count", "7"}}});
    Use(Named("c"));
    Use(Named("plain"));
    const std::vector<Edict *> splashes = Carriers(EV_SPLASH);
    ASSERT_EQ(splashes.size(), 2u);
    EXPECT_EQ(splashes[0]->shared.s.render_flags, 32);
    // The colour is packed with red in the lowest byte and full alpha on top: 1 gives FF, 0.5
    // gives 127.5 cut to 7F, 0 gives 00. An angle of -1 stands for straight up, checked below as a
    // direction byte.
    EXPECT_EQ(static_cast<std::uint32_t>(splashes[0]->shared.s.skin), 0xFF007FFFu);
    const vec3_t up = {0, 0, 1};
    EXPECT_EQ(splashes[0]->shared.s.event_params[0], DirToByte(up));
    EXPECT_EQ(splashes[1]->shared.s.render_flags, 7);
    EXPECT_EQ(splashes[1]->shared.s.skin, 0);
}

TEST_F(Targets, SpawnerMakesItsClassMovingAndLeavesNoRefusedSlotLinked) {
    Begin({{{"classname", "target_spawner"}, {"targetname", "s"}, {"target", "misc_banner"}, {"speed", "100"},
            {"angle", "90"}, {"origin", "1 2 3"}},
           {{"classname", "target_spawner"}, {"targetname", "item"}, {"target", "item_armor_shard"}},
           {{"classname", "target_spawner"}, {"targetname", "speaker"}, {"target", "target_speaker"}},
           {{"classname", "misc_banner"}, {"targetname", "last"}, {"noise", "world/hum.wav"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    Use(Named("s"));
    Edict *banner = nullptr;
    // The map has a banner of its own with a targetname, so the one without a name is the one the
    // spawner made.
    for (Edict *e = nullptr; (e = OfClass("misc_banner", e));)
        if (!e->targetname)
            banner = e;
    ASSERT_NE(banner, nullptr);
    EXPECT_FLOAT_EQ(banner->shared.s.origin[1], 2.0f);
    EXPECT_NEAR(banner->velocity[1], 100.0f, 1e-3f);
    EXPECT_TRUE(Linked(banner));

    // If no free slot is taken again, the refused item would sit at this number. The loop below
    // therefore goes up to it, but stops at num_edicts because the array may not have grown.
    const int next = game.num_edicts;
    Use(Named("item"));
    for (int i = FirstFree(); i <= next && i < game.num_edicts; i++)
        EXPECT_TRUE(Ent(i)->shared.inuse || !Linked(Ent(i))) << i;

    // The last block's "noise" is not the spawned speaker's.
    Engine().printed.clear();
    Use(Named("speaker"));
    EXPECT_TRUE(Printed("target_speaker with no noise set"));
}

TEST_F(Targets, BlasterDoesNothingAndLocationsKeepTheirColourInRange) {
    Begin({{{"classname", "target_blaster"}, {"targetname", "b"}},
           {{"classname", "target_location"}, {"targetname", "hi"}, {"count", "9"}},
           {{"classname", "target_location"}, {"targetname", "lo"}, {"count", "-3"}},
           {{"classname", "target_position"}, {"targetname", "p"}}});
    Edict *b = Named("b");
    EXPECT_EQ(b->dmg, 15);
    EXPECT_FLOAT_EQ(b->speed, 1000.0f);
    const int before = game.num_edicts;
    Use(b);
    EXPECT_EQ(game.num_edicts, before);
    // The colour is held between 0 and 7: 9 comes down to 7 and -3 comes up to 0.
    EXPECT_EQ(Named("hi")->count, 7);
    EXPECT_EQ(Named("lo")->count, 0);
    EXPECT_EQ(Named("p")->shared.svflags, SVF_NOCLIENT);
}

// ---------------------------------------------------------------------------
// Walls, falling and bursting brushes, barrels

TEST_F(Targets, WallThatStartsOnTogglesAndKillsWhatStandsInIt) {
    // Model sets the bounds behind "*1" and "*2" and so comes before the Begin that uses them. The
    // second wall lies far off, so a player at the origin stands in the first alone.
    Model(1, -64, -64, 0, 64, 64, 128);
    Model(2, 500, 500, 0, 600, 600, 128);
    Begin({{{"classname", "func_wall"}, {"model", "*1"}, {"targetname", "w"}, {"spawnflags", "4"}},
           {{"classname", "func_wall"}, {"model", "*2"}, {"targetname", "plain"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    EXPECT_TRUE(Printed("func_wall START_ON without TOGGLE\n"));
    Edict *w = Named("w");
    // START_ON without TOGGLE draws the warning and gains the missing flags: 4 becomes 4 + 2 + 1 =
    // 7.
    EXPECT_EQ(w->spawnflags, 7);
    EXPECT_EQ(w->shared.solid, SOLID_BSP);
    Use(w);
    EXPECT_EQ(w->shared.solid, SOLID_NOT);
    EXPECT_EQ(w->shared.svflags & SVF_NOCLIENT, SVF_NOCLIENT);
    // The player steps in while the wall is off and not solid. Making it solid again has to kill
    // him rather than leave him stuck inside.
    Player(0, 0, 40);
    means_of_death = 0;
    Use(w);
    EXPECT_EQ(w->shared.solid, SOLID_BSP);
    EXPECT_EQ(w->shared.svflags & SVF_NOCLIENT, 0);
    EXPECT_EQ(means_of_death, MOD_TELEFRAG);
    EXPECT_NE(w->use, nullptr);

    Edict *plain = Named("plain");
    EXPECT_EQ(plain->shared.solid, SOLID_BSP);
    EXPECT_EQ(plain->use, nullptr);
}

TEST_F(Targets, FallingObjectDropsAndHurtsWhatItLandsOn) {
    Model(1, -16, -16, -16, 16, 16, 16);
    Begin({{{"classname", "func_object"}, {"model", "*1"}, {"origin", "0 0 200"}}});
    Edict *object = OfClass("func_object");
    // The box is drawn in by one unit on each side, from 16 to 15.
    EXPECT_FLOAT_EQ(object->shared.mins[0], -15.0f);
    EXPECT_FLOAT_EQ(object->shared.maxs[2], 15.0f);
    EXPECT_EQ(object->dmg, 100);
    // The object hangs still as a pusher at first and starts to fall within the next two frames.
    EXPECT_EQ(object->movetype, MOVETYPE_PUSH);
    Frames(2);
    EXPECT_EQ(object->movetype, MOVETYPE_TOSS);
    Edict *player = Player(0, 0, 24);
    // Touch is called directly with handmade planes. An upward normal means the object landed on
    // the player and crushes him; a sideways normal or no plane at all must do no harm.
    Plane top{};
    top.normal[2] = 1.0f;
    means_of_death = 0;
    object->touch(object, player, &top, 0);
    EXPECT_EQ(means_of_death, MOD_CRUSH);
    means_of_death = 0;
    Plane side{};
    side.normal[0] = 1.0f;
    object->touch(object, player, &side, 0);
    object->touch(object, player, nullptr, 0);
    EXPECT_EQ(means_of_death, 0);
}

TEST_F(Targets, ExplosiveBrushBurstsWhenShotOrOnlyByUseWhenNamed) {
    Model(1, 0, 0, 0, 64, 64, 64);
    Begin({{{"classname", "func_explosive"}, {"model", "*1"}, {"targetname", "named"}, {"target", "t"},
            {"dmg", "50"}},
           {{"classname", "func_explosive"}, {"model", "*1"}, {"targetname", "shot"}, {"spawnflags", "0"}},
           {{"classname", "func_explosive"}, {"model", "*1"}, {"targetname", "hidden"}, {"spawnflags", "1"}}},
          {{"deathmatch", "0"}});
    Edict *named = Named("named");
    // A named brush is burst by use, so it takes no damage and has no die function.
    EXPECT_EQ(named->take_damage, 0);
    EXPECT_EQ(named->die, nullptr);
    Edict *hidden = Named("hidden");
    EXPECT_EQ(hidden->shared.solid, SOLID_NOT);
    EXPECT_EQ(hidden->take_damage, 1);
    EXPECT_EQ(hidden->health, 100);
    Listener("t");
    Edict *player = Player(-100, 0, 24);
    Use(named, player);
    EXPECT_TRUE(HasEvent(named, EV_EXPLOSION));
    EXPECT_FLOAT_EQ(named->shared.s.origin[0], 31.0f);   // the linked box's middle
    ASSERT_EQ(Uses().activators.size(), 1u);
    // The player who used the brush is passed on as the activator of its targets.
    EXPECT_EQ(Uses().activators[0], player);

    Use(hidden);
    EXPECT_EQ(hidden->shared.solid, SOLID_BSP);
    // The first use makes the hidden brush solid and takes its use function away. It could take
    // damage from the start, so from here on it is damage that bursts it.
    EXPECT_EQ(hidden->use, nullptr);
}

TEST_F(Targets, BarrelBlowsUpOnTheGroundOrInTheAirWithItsOwnEvent) {
    for (const bool floor : {true, false}) {
        SCOPED_TRACE(floor);
        // The floor's top is at z = 0, half a unit below the barrel. In the second pass there is
        // no floor, so the same barrel is in the air when it dies.
        if (floor)
            Wall(-512, -512, -64, 512, 512, 0);
        Begin({{{"classname", "misc_explobox"}, {"origin", "0 0 0.5"}}}, {{"deathmatch", "0"}});
        Edict *barrel = OfClass("misc_explobox");
        EXPECT_EQ(barrel->mass, 400);
        EXPECT_EQ(barrel->health, 10);
        EXPECT_EQ(barrel->dmg, 150);
        Frames(3);
        barrel->die(barrel, nullptr, nullptr, 10, barrel->shared.s.origin);
        // Damage is shut off at once, though the explosion comes some frames later, so the barrel
        // cannot be killed again while it waits.
        EXPECT_EQ(barrel->take_damage, 0);
        Frames(3);
        EXPECT_TRUE(HasEvent(barrel, floor ? EV_EXPLOSION_GROUND : EV_EXPLOSION));
        TearDown();
        SetUp();
    }
}

// ---------------------------------------------------------------------------
// Digit displays and the clock

TEST_F(Targets, StringShowsItsTextOnTheCharactersOfItsTeam) {
    Model(1, 0, 0, 0, 8, 8, 8);
    std::vector<Keys> map = {{{"classname", "target_string"}, {"targetname", "disp"}, {"team", "d"}}};
    for (int i = 1; i <= 5; i++)
        map.push_back({{"classname", "target_character"}, {"model", "*1"}, {"team", "d"}, {"count", std::to_string(i)}});
    // The smallest int is a bad position that would overflow if 1 were taken from it; the
    // character has to show the blank instead.
    map.push_back({{"classname", "target_character"}, {"model", "*1"}, {"team", "d"}, {"count", "-2147483648"}});
    Begin(map);
    Edict *disp = Named("disp");
    disp->message = "12:3";
    Use(disp);
    std::vector<int> frames;
    for (Edict *e = disp->team_chain; e; e = e->team_chain)
        frames.push_back(e->shared.s.frame);
    // The positions count from 1. In "12:3" the digits give their own frames 1, 2 and 3 and the
    // colon gives 11. Position 5 lies past the end of the text and the negative one before it, so
    // both give the blank, 12.
    EXPECT_EQ(frames, (std::vector<int>{1, 2, 11, 3, 12, 12}));
}

TEST_F(Targets, ClockCountsDownShowsEveryValueAndFiresItsPathTargetOnce) {
    Begin({{{"classname", "func_clock"}, {"target", "disp"}, {"pathtarget", "done"}, {"spawnflags", "2"},
            {"count", "10"}},
           {{"classname", "target_string"}, {"targetname", "disp"}}});
    Edict *disp = Named("disp");
    Listener("done");
    std::vector<std::string> shown;
    // 150 frames are 15 seconds, enough for ten ticks and some time after zero, where a second
    // firing of the path target would show. Each text is recorded when it changes.
    for (int i = 0; i < 150; i++) {
        Frame();
        if (disp->message && (shown.empty() || shown.back() != disp->message))
            shown.push_back(disp->message);
    }
    std::vector<std::string> expected;
    expected.push_back("");   // the display's own empty text before the first tick
    // Numbers are padded to two places, so 10 stands alone and 9 to 0 get a space in front. Zero
    // is shown as well before the clock is done.
    for (int v = 10; v >= 0; v--)
        expected.push_back(v == 10 ? "10" : " " + std::to_string(v));
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(Uses().times.size(), 1u);
}

TEST_F(Targets, ClockTextsByStyle) {
    Begin({{{"classname", "func_clock"}, {"target", "disp"}, {"spawnflags", "1"}, {"targetname", "c"}},
           {{"classname", "target_string"}, {"targetname", "disp"}}});
    Edict *clock = Named("c");
    EXPECT_EQ(clock->count, 3600);
    EXPECT_FLOAT_EQ(clock->wait, 3600.0f);
    struct Case {
        int style;
        int value;
        const char *text;
    };
    // 65 is 1 * 60 + 5, and 3725 is 1 * 3600 + 2 * 60 + 5. Division rounds towards zero, so -65
    // gives -1 and a remainder of -5, each with its own sign.
    const Case cases[] = {{0, 7, " 7"}, {1, 65, " 1:05"}, {2, 3725, " 1:02:05"}, {1, -65, "-1:-5"}};
    for (const Case &c : cases) {
        clock->style = c.style;
        clock->health = c.value;
        // Style picks the format and health holds the value shown. Calling think directly shows a
        // case at once, and both fields are set anew for each case because the think may move the
        // value on.
        clock->think(clock);
        EXPECT_STREQ(Named("disp")->message, c.text) << c.style << " " << c.value;
    }
}

TEST_F(Targets, ClockWithoutTargetOrCountIsRefused) {
    Begin({{{"classname", "func_clock"}, {"targetname", "a"}},
           {{"classname", "func_clock"}, {"targetname", "b"}, {"target", "x"}, {"spawnflags", "2"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    EXPECT_EQ(Named("a"), nullptr);
    // Flag 2 counts down and has no start without a count, so the clock is refused, while the flag
    // 1 clock in the test above falls back to 3600.
    EXPECT_EQ(Named("b"), nullptr);
    EXPECT_TRUE(Printed("func_clock with no target at (0 0 0)\n"));
    EXPECT_TRUE(Printed("func_clock with no count at (0 0 0)\n"));
}

// ---------------------------------------------------------------------------
// Portal views, placeholders, the model viewer

TEST_F(Targets, PortalSurfaceLooksThroughItsCameraOrMirrorsItself) {
    Begin({{{"classname", "misc_portal_surface"}, {"targetname", "s"}, {"target", "cam"}},
           {{"classname", "misc_portal_camera"}, {"targetname", "cam"}, {"origin", "100 200 300"}, {"roll", "90"},
            {"angle", "90"}, {"spawnflags", "1"}},
           {{"classname", "misc_portal_surface"}, {"targetname", "mirror"}, {"origin", "5 5 5"}},
           {{"classname", "misc_portal_surface"}, {"targetname", "lost"}, {"target", "nowhere"}}});
    Edict *surface = Named("s");
    Edict *camera = Named("cam");
    // Roll is kept as one of 256 steps of a turn: 90 / 360 * 256 = 64. The surface shows the same
    // number in its frame below.
    EXPECT_EQ(camera->count, 64);
    EXPECT_EQ(surface->shared.s.type, 3);
    EXPECT_EQ(surface->shared.svflags, SVF_PORTAL | SVF_HEARABLE);
    // The surface finds its camera by a think about a second after the start, so the fields below
    // are not filled before then.
    Frames(11);
    EXPECT_EQ(surface->shared.s.model_index, G_EntityNumber(camera));
    EXPECT_EQ(surface->shared.s.model_index2, 25);
    EXPECT_EQ(surface->shared.s.model_index3, 1);
    EXPECT_EQ(surface->shared.s.frame, 64);
    const vec3_t left = {0, 1, 0};
    // The camera's yaw of 90 degrees points along +y, sent as a direction byte.
    EXPECT_EQ(surface->shared.s.skin, DirToByte(left));
    EXPECT_FLOAT_EQ(surface->shared.s.origin2[2], 300.0f);
    // Without a target the surface looks from its own origin, which makes it a mirror.
    EXPECT_FLOAT_EQ(Named("mirror")->shared.s.origin2[0], 5.0f);
    EXPECT_EQ(Named("lost"), nullptr);
    EXPECT_TRUE(Printed("Couldn't find target for misc_partal_surface\n"));
}

TEST_F(Targets, PlaceholdersAndPathCorners) {
    Begin({{{"classname", "info_null"}, {"targetname", "null"}},
           {{"classname", "light"}, {"targetname", "light"}},
           {{"classname", "func_group"}, {"targetname", "group"}},
           {{"classname", "misc_model"}, {"targetname", "model"}},
           {{"classname", "info_notnull"}, {"targetname", "notnull"}, {"origin", "1 2 3"}},
           {{"classname", "path_corner"}, {"origin", "4 4 4"}},
           {{"classname", "path_corner"}, {"targetname", "corner"}},
           {{"classname", "point_combat"}, {"targetname", "combat"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    for (const char *gone : {"null", "light", "group", "model", "combat"})
        EXPECT_EQ(Named(gone), nullptr) << gone;
    Edict *notnull = Named("notnull");
    // The absolute box is set to the origin itself although the entity is not linked, so code that
    // reads the box still finds the place.
    EXPECT_FLOAT_EQ(notnull->shared.absmin[1], 2.0f);
    EXPECT_FLOAT_EQ(notnull->shared.absmax[2], 3.0f);
    EXPECT_FALSE(Linked(notnull));
    EXPECT_TRUE(Printed("path_corner with no targetname at (4 4 4)\n"));
    Edict *corner = Named("corner");
    EXPECT_EQ(corner->shared.solid, SOLID_TRIGGER);
    EXPECT_TRUE(Linked(corner));
    // A train or player passing through is none of its business.
    Edict *player = Player(0, 0, 0);
    // The player is not on his way to this corner, since his move_target is null. The touch must
    // leave it so and not hand him a next corner.
    corner->touch(corner, player, nullptr, 0);
    EXPECT_EQ(player->move_target, nullptr);
}

TEST_F(Targets, ViewerCyclesItsFourModelSlotsWhateverItsFlags) {
    // Map flags that survive the game-mode filter, the sign bit among them.
    for (const char *flags : {"1", "-2147421954", "2147479807"}) {
        SCOPED_TRACE(flags);
        Begin({{{"classname", "viewthing"}, {"spawnflags", flags}}}, {{"deathmatch", "1"}, {"developer", "1"}});
        Edict *v = OfClass("viewthing");
        EXPECT_TRUE(Printed("viewthing spawned\n"));
        const int model = v->shared.s.model_index;
        ASSERT_NE(model, 0);
        Frames(12);   // the first wrap of its seven frames
        for (int i = 0; i < 60; i++) {
            Frame();
            // spawnflags doubles as the number of the model slot, and the map's value is its
            // start. A negative value has a negative remainder, so plain wrapping could leave 1 to
            // 4.
            EXPECT_GE(v->spawnflags, 1);
            EXPECT_LE(v->spawnflags, 4);
            EXPECT_EQ(v->shared.s.model_index, model);
        }
        TearDown();
        SetUp();
    }
}

// ---------------------------------------------------------------------------
// Decorative entities

TEST_F(Targets, AnimatedModelsLoopTheirFramesAndTheDishRestartsOnUse) {
    Begin({{{"classname", "misc_banner"}},
           {{"classname", "misc_blackhole"}, {"targetname", "hole"}},
           {{"classname", "misc_eastertank"}},
           {{"classname", "misc_satellite_dish"}, {"targetname", "dish"}}});
    Edict *tank = OfClass("misc_eastertank");
    EXPECT_EQ(tank->shared.s.frame, 254);
    // Started beyond both ends of the range, so the first frame seen replaces them. The loop is 39
    // frames long, 254 to 292, and 100 frames go through it more than twice.
    int lowest = 1000, highest = 0;
    for (int i = 0; i < 100; i++) {
        Frame();
        lowest = std::min(lowest, tank->shared.s.frame);
        highest = std::max(highest, tank->shared.s.frame);
        EXPECT_LT(OfClass("misc_banner")->shared.s.frame, 16);
    }
    EXPECT_EQ(lowest, 254);
    EXPECT_EQ(highest, 292);

    Edict *dish = Named("dish");
    EXPECT_EQ(dish->shared.s.frame, 0);
    Use(dish);
    Frames(20);
    EXPECT_EQ(dish->shared.s.frame, 20);
    // Used while it is still turning, the dish goes back to frame 0 at once. It then runs on and
    // stops at 38, though 60 frames pass.
    Use(dish);
    EXPECT_EQ(dish->shared.s.frame, 0);
    Frames(60);
    EXPECT_EQ(dish->shared.s.frame, 38);

    Edict *hole = Named("hole");
    const int slot = G_EntityNumber(hole);
    Use(hole);
    EXPECT_FALSE(Ent(slot)->shared.inuse);
}

TEST_F(Targets, DeadBodyShowsItsPoseAndComesApartOnlyBelowMinusEighty) {
    Begin({{{"classname", "misc_deadsoldier"}, {"spawnflags", "10"}}}, {{"deathmatch", "0"}});
    Edict *body = OfClass("misc_deadsoldier");
    // The flags 10 are 8 + 2. One pose has to be picked, and the lower flag wins, giving frame 1.
    EXPECT_EQ(body->shared.s.frame, 1);
    EXPECT_EQ(body->shared.svflags, SVF_MONSTER);
    EXPECT_EQ(body->shared.s.effects, EF_CORPSE);
    const int n = G_EntityNumber(body);
    // Die is called directly, so the health it looks at is set by hand. The limit itself counts:
    // at -79 the body stays whole, at -80 it comes apart with its sound.
    body->health = -79;
    body->die(body, nullptr, nullptr, 20, body->shared.s.origin);
    EXPECT_EQ(SoundsOn(n, "sound/misc/udeath.wav"), 0);
    body->health = -80;
    body->die(body, nullptr, nullptr, 20, body->shared.s.origin);
    EXPECT_EQ(SoundsOn(n, "sound/misc/udeath.wav"), 1);
    TearDown();
    SetUp();
    Begin({{{"classname", "misc_deadsoldier"}}}, {{"deathmatch", "1"}});
    EXPECT_EQ(OfClass("misc_deadsoldier"), nullptr);
}

TEST_F(Targets, ShipWithoutTargetGoesAndOneWithAPathRidesItOnceLaunched) {
    Begin({{{"classname", "misc_viper"}, {"origin", "7 8 9"}},
           {{"classname", "misc_kelvar_ship"}},
           {{"classname", "misc_viper"}, {"targetname", "v"}, {"target", "v1"}},
           {{"classname", "path_corner"}, {"targetname", "v1"}, {"target", "v2"}, {"origin", "0 0 500"}},
           {{"classname", "path_corner"}, {"targetname", "v2"}, {"origin", "1000 0 500"}}},
          {{"deathmatch", "1"}, {"developer", "1"}});
    EXPECT_TRUE(Printed("misc_viper without a target at (7 8 9)\n"));
    EXPECT_TRUE(Printed("misc_kelvar_ship without a target at (0 0 0)\n"));
    Edict *ship = Named("v");
    EXPECT_EQ(ship->shared.svflags & SVF_NOCLIENT, SVF_NOCLIENT);
    Frames(5);
    EXPECT_FLOAT_EQ(ship->shared.s.origin[2], 500.0f);
    // The ship waits hidden at its first corner, but not with its origin on it: x is 16 where the
    // corner has 0, while z matches. Movement after the launch is therefore measured from 16.
    EXPECT_FLOAT_EQ(ship->shared.s.origin[0], 16.0f);
    Use(ship);
    EXPECT_EQ(ship->shared.svflags & SVF_NOCLIENT, 0);
    Frames(5);
    EXPECT_GT(ship->shared.s.origin[0], 16.0f);
    // No speed key was given, so this is the default.
    EXPECT_FLOAT_EQ(ship->mover.speed, 300.0f);
}

TEST_F(Targets, BombFallsFromItsShipPitchingDownOrJustFallsWithoutOne) {
    Begin({{{"classname", "misc_viper"}, {"target", "v1"}, {"speed", "300"}},
           {{"classname", "path_corner"}, {"targetname", "v1"}, {"target", "v2"}, {"origin", "0 0 500"}},
           {{"classname", "path_corner"}, {"targetname", "v2"}, {"origin", "5000 0 500"}},
           {{"classname", "misc_viper_bomb"}, {"targetname", "b"}, {"origin", "0 0 400"}}});
    // The ship needs a few frames to reach its first corner and take up its path before the bomb
    // can copy its direction.
    Frames(5);
    Edict *bomb = Named("b");
    EXPECT_EQ(bomb->dmg, 1000);
    Use(bomb);
    // The bomb takes the ship's speed and direction: 300 along +x, from v1 towards v2.
    EXPECT_NEAR(bomb->velocity[0], 300.0f, 1e-3f);
    EXPECT_EQ(bomb->movetype, MOVETYPE_TOSS);
    // The z part of the forward vector shows the pitch without angle wrapping: it may fall but not
    // rise, and after ten frames it must be close to straight down. Roll goes on by ten degrees
    // each frame.
    std::vector<float> forward_z;
    float roll = bomb->shared.s.angles[ROLL];
    for (int i = 0; i < 10; i++) {
        Frame();
        vec3_t forward;
        AngleVectors(bomb->shared.s.angles, forward, nullptr, nullptr);
        forward_z.push_back(forward[2]);
        EXPECT_NEAR(bomb->shared.s.angles[ROLL], roll + 10.0f, 1e-3f);
        roll = bomb->shared.s.angles[ROLL];
    }
    for (std::size_t i = 1; i < forward_z.size(); i++)
        EXPECT_LE(forward_z[i], forward_z[i - 1] + 1e-6f);
    EXPECT_LT(forward_z.back(), -0.9f);
    TearDown();
    SetUp();

    Begin({{{"classname", "misc_viper_bomb"}, {"targetname", "b"}, {"origin", "0 0 400"}}});
    Edict *lone = Named("b");
    Use(lone);
    // With no ship to copy from, the bomb starts at rest and gravity alone brings it down.
    // AllFinite below would catch a NaN from turning such a zero velocity into a direction.
    EXPECT_TRUE(VectorCompare(lone->velocity, vec3_origin));
    Frames(10);
    EXPECT_LT(lone->shared.s.origin[2], 400.0f);
    EXPECT_TRUE(AllFinite());
}

TEST_F(Targets, LooseBodyPartsFallAndGoAfterHalfAMinute) {
    Begin({{{"classname", "misc_gib_arm"}}, {{"classname", "misc_gib_leg"}}, {{"classname", "misc_gib_head"}}});
    // The parts free themselves, so their slot numbers are kept for the checks at the end.
    std::vector<int> slots;
    for (const char *cls : {"misc_gib_arm", "misc_gib_leg", "misc_gib_head"}) {
        Edict *gib = OfClass(cls);
        ASSERT_NE(gib, nullptr) << cls;
        EXPECT_EQ(gib->movetype, MOVETYPE_TOSS);
        EXPECT_EQ(gib->shared.s.effects & 4, 4);
        EXPECT_EQ(gib->dead_state, 2);
        for (int k = 0; k < 3; k++) {
            EXPECT_GE(gib->angular_velocity[k], 0.0f);
            EXPECT_LE(gib->angular_velocity[k], 200.0f);
        }
        slots.push_back(G_EntityNumber(gib));
    }
    // 299 frames are 29.9 seconds, just short of the half minute; the two frames after them take
    // the time past it.
    Frames(299);
    EXPECT_TRUE(Ent(slots[0])->shared.inuse);
    Frames(2);
    for (const int slot : slots)
        EXPECT_FALSE(Ent(slot)->shared.inuse);
}

}  // namespace
