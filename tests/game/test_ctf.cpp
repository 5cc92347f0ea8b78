// Capture the flag on the recording engine stand-in: taking, dropping,
// returning and capturing flags with their timings, the frag bonuses, team
// spawn points, team choice and skins, and the HUD slots frame by frame.

#include <cstring>
#include <set>
#include <string>

#include "tests/game/ctf_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Flags

TEST_F(Ctf, TakingTheEnemyFlagHidesItsBaseAndTellsEverybody) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    Edict *blue = OnTeam(1, CTF_TEAM2, 500, 0);
    Edict *flag = Flag(CTF_TEAM2, 1000, 0);
    ASSERT_TRUE(flag->shared.inuse);
    EXPECT_EQ(flag->shared.solid, SOLID_TRIGGER);

    // Touch takes the flag first and the toucher second, so this is the red player walking into
    // the blue flag.
    Touch(flag, red);
    EXPECT_EQ(FlagCount(red, CTF_TEAM2), 1);
    // The base entity has to outlive the pickup, because the return tests below expect this same
    // entity to come out of hiding.
    EXPECT_TRUE(flag->shared.inuse) << "the base flag stays, hidden";
    EXPECT_TRUE(Hidden(flag));
    EXPECT_TRUE(flag->flags & FL_RESPAWN);
    // Asked of the blue player's entity number, so the message is shown to reach somebody other
    // than the taker.
    EXPECT_TRUE(Told(G_EntityNumber(blue), "p0^7 got the BLUE flag!\n"));

    // A blue player touching the own flag at home while carrying nothing:
    // nothing happens, and an observer takes nothing.
    Edict *own = Flag(CTF_TEAM1, -1000, 0);
    Touch(own, blue);
    EXPECT_EQ(FlagCount(blue, CTF_TEAM1), 1) << "blue takes the red flag";
    // Side 0 means no team, which is how these tests make an observer.
    Edict *observer = OnTeam(2, 0, 0, 300);
    // The first blue flag is already hidden, so a second, visible one is put out for the observer
    // to touch.
    Edict *other = Flag(CTF_TEAM2, 0, 600);
    Touch(other, observer);
    EXPECT_EQ(FlagCount(observer, CTF_TEAM2), 0);
}

TEST_F(Ctf, ADroppedFlagLocksOutItsDropperForTwoSecondsButNotATeamMate) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    Edict *mate = OnTeam(1, CTF_TEAM1, 0, 200);
    OnTeam(2, CTF_TEAM2, 0, -400);
    Flag(CTF_TEAM2, 1000, 0);
    // Both deadlines count from the moment of the drop, so the clock is set first: with a drop at
    // 10.0 the lock-out ends at 12.0 and the think falls due at 40.0.
    AtTime(10.0f);
    // The count is written directly instead of being won by a touch, so the blue base flag is left
    // as it was and the drop alone is under test.
    FlagCount(red, CTF_TEAM2) = 1;

    // The edict count before the drop serves just as the failure text of the search below.
    const int first = game.num_edicts;
    CTFDropCarriedFlag(red);
    EXPECT_EQ(FlagCount(red, CTF_TEAM2), 0);
    EXPECT_TRUE(Told(-1, "p0^7 lost the BLUE flag!\n"));
    Edict *dropped = nullptr;
    // The drop gives no entity back here, so the new flag is found by its spawnflag. The & binds
    // tighter than &&, so the condition reads "in use, and marked as dropped". The last match
    // wins, which is unambiguous while a single dropped flag exists.
    for (int i = FirstFree(); i < game.num_edicts; i++)
        if (Ent(i)->shared.inuse && Ent(i)->spawnflags & CTF_FLAG_DROPPED)
            dropped = Ent(i);
    ASSERT_NE(dropped, nullptr) << first;
    EXPECT_STREQ(dropped->classname, "team_CTF_blueflag");
    EXPECT_EQ(dropped->think, CTFDroppedFlagThink);
    EXPECT_FLOAT_EQ(dropped->next_think, 40.0f);

    AtTime(11.9f);
    Touch(dropped, red);
    EXPECT_EQ(FlagCount(red, CTF_TEAM2), 0) << "the dropper at 1.9 s";
    EXPECT_TRUE(dropped->shared.inuse);
    // The clock has not moved since the dropper was refused, so the only difference is who
    // touches: the lock belongs to the dropper and not to his team.
    Touch(dropped, mate);
    EXPECT_EQ(FlagCount(mate, CTF_TEAM2), 1) << "a team mate at once";
    EXPECT_FALSE(dropped->shared.inuse) << "a dropped flag taken goes";

    // The dropper may take it again after two seconds.
    CTFDropCarriedFlag(mate);
    Edict *again = nullptr;
    // The in-use test keeps the entity that the mate's pickup freed out of this second search.
    for (int i = FirstFree(); i < game.num_edicts; i++)
        if (Ent(i)->shared.inuse && Ent(i)->spawnflags & CTF_FLAG_DROPPED)
            again = Ent(i);
    ASSERT_NE(again, nullptr);
    // The mate dropped the flag at 11.9, so his own lock ends at 13.9 and this touch at 14.0 falls
    // just after it.
    AtTime(11.9f + 2.1f);
    Touch(again, mate);
    EXPECT_EQ(FlagCount(mate, CTF_TEAM2), 1);
}

TEST_F(Ctf, ADroppedFlagNobodyTouchesReturnsAfterThirtySeconds) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    Edict *base = Flag(CTF_TEAM1, -1500, 0);
    Edict *blue = OnTeam(1, CTF_TEAM2, -1500, 200);
    // The flag is taken by a real touch so that the base is hidden; otherwise the check that it
    // reappears would prove nothing.
    Touch(base, blue);
    ASSERT_EQ(FlagCount(blue, CTF_TEAM1), 1);
    CTFDropCarriedFlag(blue);
    const float dropped_at = level.time;
    // Earlier messages are cleared so that the wait below can end only on a message printed while
    // its frames run.
    ClearPrints();

    // A frame lasts 0.1 s (the HUD tests put frame 1000 at 100.0), so 400 frames allow 40 s for a
    // return due after about 300.
    const int frames = FramesUntil(400, [&] { return Told(G_EntityNumber(red), "The RED flag has returned!\n"); });
    ASSERT_GT(frames, 0);
    // The tolerance covers one frame of 0.1 s, since the think runs on a frame boundary, plus a
    // little float rounding.
    EXPECT_NEAR(level.time - dropped_at, 30.0f, 0.11f);
    EXPECT_FALSE(Hidden(base));
    EXPECT_EQ(base->shared.solid, SOLID_TRIGGER);
    // The return must also remove the dropped copy, or two red flags would be on the field at
    // once.
    for (int i = FirstFree(); i < game.num_edicts; i++)
        EXPECT_FALSE(Ent(i)->shared.inuse && Ent(i)->spawnflags & CTF_FLAG_DROPPED &&
                     !std::strcmp(Ent(i)->classname, "team_CTF_redflag"));
}

TEST_F(Ctf, TouchingTheOwnDroppedFlagReturnsIt) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    Edict *blue = OnTeam(1, CTF_TEAM2, 0, 300);
    Edict *base = Flag(CTF_TEAM1, -1500, 0);
    Touch(base, blue);
    CTFDropCarriedFlag(blue);
    Edict *dropped = nullptr;
    for (int i = FirstFree(); i < game.num_edicts; i++)
        if (Ent(i)->shared.inuse && Ent(i)->spawnflags & CTF_FLAG_DROPPED)
            dropped = Ent(i);
    ASSERT_NE(dropped, nullptr);
    // Five seconds is well short of the thirty-second timeout, so the return that follows comes
    // from the touch and not from the think.
    AtTime(level.time + 5.0f);
    Touch(dropped, red);
    EXPECT_FALSE(dropped->shared.inuse);
    EXPECT_FALSE(Hidden(base));
    EXPECT_EQ(Score(red), 1);
    // This time stamp is what the capture test sets by hand to decide whether a return earns an
    // assist.
    EXPECT_FLOAT_EQ(Cl(red)->level_data.last_return_flag, level.time);
    EXPECT_TRUE(Told(-1, "p0^7 returned the RED flag!\n"));
    // Touching the own dropped flag sends it home; it must not end up carried by the player who
    // returned it.
    EXPECT_EQ(FlagCount(red, CTF_TEAM1), 0);
}

// A capture pays 15, 10 to each team mate, and assists inside ten seconds.
TEST_F(Ctf, ACaptureScoresWithAnAssistForAReturnNineSecondsAgoButNotTen) {
    struct Case {
        float returned_ago;
        int capturer_score;
        bool assist;
    };
    // The window is exclusive at its end: a return 9 s before the capture gives 15 + 1 = 16, one
    // exactly 10 s before gives the plain 15.
    for (const Case c : {Case{9.0f, 16, true}, Case{10.0f, 15, false}}) {
        SCOPED_TRACE(c.returned_ago);
        // Each case rebuilds the fixture by hand, because scores and capture counts from the
        // previous case would otherwise add up.
        TearDown();
        SetUp();
        CtfArena();
        Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
        Edict *mate = OnTeam(1, CTF_TEAM1, 0, 300);
        Edict *blue = OnTeam(2, CTF_TEAM2, 0, -300);
        Edict *own = Flag(CTF_TEAM1, -1500, 0);
        Edict *enemy = Flag(CTF_TEAM2, 1500, 0);
        AtTime(40.0f);
        Touch(enemy, red);
        ASSERT_EQ(FlagCount(red, CTF_TEAM2), 1);
        Cl(red)->level_data.last_return_flag = 40.0f - c.returned_ago;
        AtTime(50.0f);
        // The return is dated back from the capture at 50.0, which makes it 41.0 in the first case
        // and 40.0 in the second.
        Cl(red)->level_data.last_return_flag = 50.0f - c.returned_ago;

        // A capture is the carrier touching the own flag while that flag stands at home.
        Touch(own, red);
        EXPECT_EQ(FlagCount(red, CTF_TEAM2), 0);
        EXPECT_EQ(Score(red), c.capturer_score);
        EXPECT_EQ(Score(mate), 10);
        EXPECT_EQ(Score(blue), 0);
        // Nobody was hurt in this test, and a fresh player's mark reads 0 in the hurt test below,
        // so the -5 is written by the capture itself. It also dates the mark far enough back that
        // it no longer counts as recent.
        EXPECT_FLOAT_EQ(Cl(blue)->level_data.last_hurt_carrier, -5.0f);
        EXPECT_EQ(ctfgame.team1_captures, 1);
        EXPECT_EQ(ctfgame.last_capturing_team, CTF_TEAM1);
        EXPECT_FLOAT_EQ(ctfgame.last_capture_time, 50.0f);
        EXPECT_TRUE(Told(-1, "p0^7 captured the BLUE flag!\n"));
        // Comparing with the case's flag checks both directions: the assist message must appear at
        // 9 s and must be absent at 10 s.
        EXPECT_EQ(Told(-1, "p0^7 gets an assist for returning the flag!\n"), c.assist);
        EXPECT_FALSE(Hidden(enemy)) << "both flags are home again";
        EXPECT_FALSE(Hidden(own));
    }
}

TEST_F(Ctf, NoCaptureWhileTheOwnFlagIsAway) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    Edict *blue = OnTeam(1, CTF_TEAM2, 0, 300);
    Edict *own = Flag(CTF_TEAM1, -1500, 0);
    Edict *enemy = Flag(CTF_TEAM2, 1500, 0);
    // After these two touches each side carries the other's flag, so red has everything a capture
    // needs except the own flag at home.
    Touch(enemy, red);
    Touch(own, blue);
    ASSERT_TRUE(Hidden(own));
    // The hidden base flag is not solid, so nothing reaches its touch; were
    // it touched, the red carrier must still not score.
    Touch(own, red);
    EXPECT_EQ(ctfgame.team1_captures, 0);
    EXPECT_EQ(FlagCount(red, CTF_TEAM2), 1);
}

TEST_F(Ctf, AFlagOfNoTeamIsRefusedAndOneInSolidGoes) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    // A bare entity whose class name matches neither flag is enough to reach the refusal.
    Edict *odd = ED_Alloc();
    odd->classname = "team_CTF_greenflag";
    EXPECT_EQ(CTFPickupFlag(odd, red), 0);
    // Client slot 0 is entity 1, so the player in slot n is addressed as n + 1 here and in the
    // tests below.
    EXPECT_TRUE(Told(1, "Don't know what team the flag is on.\n"));

    // This flag is built by hand, item included, so that CTFFlagSetup can be called directly at a
    // chosen origin.
    Edict *buried = ED_Alloc();
    buried->classname = "team_CTF_redflag";
    buried->item = G_FindItemByClassname("team_CTF_redflag");
    // At this height the flag's box begins inside solid, which makes the setup report the spot and
    // free the entity instead of leaving a flag stuck there.
    VectorSet(buried->shared.s.origin, 0, 0, -32);
    CTFFlagSetup(buried);
    EXPECT_FALSE(buried->shared.inuse);
    EXPECT_TRUE(Printed("CTFFlagSetup: team_CTF_redflag startsolid at (0 0 -32)\n")) << Engine().printed;
}

TEST_F(Ctf, ThrowingAFlagIsRefused) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    FlagCount(red, CTF_TEAM2) = 1;
    const int before = game.num_edicts;
    CTFRefuseFlagDrop(red, G_FindItem("Blue Flag"));
    // The refusal may use either wording, so the test accepts both.
    EXPECT_TRUE(Told(1, "Only lusers drop flags.\n") || Told(1, "Winners don't drop flags.\n"));
    EXPECT_EQ(FlagCount(red, CTF_TEAM2), 1);
    // An unchanged edict count supports the check above: the flag stays with the player and no new
    // entity is added for it.
    EXPECT_EQ(game.num_edicts, before);
}

// ---------------------------------------------------------------------------
// Frag bonuses

TEST_F(Ctf, FragBonusesFollowWhoWasFraggedWhereAndWhy) {
    enum Kind { CARRIER, AGGRESSOR, FLAG_HOME, FLAG_TAKEN, CARRIER_DEFENCE, NOTHING, SAME_TEAM };
    // A null message marks a case without a bonus, where just the zero score is checked.
    struct Case {
        const char *name;
        Kind kind;
        int score;
        const char *message;
    };
    const Case cases[] = {
        {"carrier", CARRIER, 2, "BONUS: 2 points for fragging enemy flag carrier.\n"},
        {"aggressor", AGGRESSOR, 2, "p1^7 defends BLUE's flag carrier against an aggressive enemy\n"},
        {"flag at home", FLAG_HOME, 1, "p1^7 defends the BLUE flag.\n"},
        {"flag taken", FLAG_TAKEN, 1, "p1^7 defends the BLUE base.\n"},
        {"carrier defence", CARRIER_DEFENCE, 1, "p1^7 defends the BLUE's flag carrier.\n"},
        {"far from all", NOTHING, 0, nullptr},
        {"team mates", SAME_TEAM, 0, nullptr},
    };
    // The cases share one layout in which no bonus applies; the switch then changes just what its
    // own case needs. The fixture is rebuilt each time so scores start from zero.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CtfArena();
        // A wall hides the blue base from the field.
        Wall(1400, -2048, -64, 1500, 2048, 1024);
        Edict *victim = OnTeam(0, CTF_TEAM1, 0, 0);
        Edict *attacker = OnTeam(1, c.kind == SAME_TEAM ? CTF_TEAM1 : CTF_TEAM2, 100, 0);
        // The blue mate waits in a far corner, out of reach of the carrier defence bonus until
        // that case moves him next to the fight.
        Edict *mate = OnTeam(2, CTF_TEAM2, -1800, 1800);
        Edict *blue_flag = Flag(CTF_TEAM2, 1800, 0);
        Flag(CTF_TEAM1, -1800, -1800);
        // Hurt marks are measured against this time: 25.0 is five seconds old and still counts,
        // 21.0 is nine seconds old and does not.
        AtTime(30.0f);
        switch (c.kind) {
        // The victim carries the flag of the attacker's team. The mate's hurt mark is set so that
        // the check at the end can show it being wiped once the carrier is dead.
        case CARRIER:
            FlagCount(victim, CTF_TEAM2) = 1;
            Cl(mate)->level_data.last_hurt_carrier = 25.0f;
            break;
        // The red victim hurt the blue carrier five seconds ago, so killing him counts as
        // defending that carrier even though no flag is near.
        case AGGRESSOR:
            Cl(victim)->level_data.last_hurt_carrier = 25.0f;
            break;
        case FLAG_HOME:
            // This puts the victim behind the wall, 100 units from the blue flag, while the
            // attacker stays on the field side. Being near the flag on the victim's part is enough
            // for the bonus.
            Place(victim, 1700, 0, 24);
            break;
        case FLAG_TAKEN:
            Place(victim, 1700, 0, 24);
            // A base flag that is not solid counts as taken. The score stays at 1 but the message
            // speaks of the base instead of the flag.
            blue_flag->shared.solid = SOLID_NOT;
            break;
        case CARRIER_DEFENCE:
            // The mate now carries the red flag 300 units from the victim, with no wall between
            // them.
            Place(mate, 0, 300, 24);
            FlagCount(mate, CTF_TEAM1) = 1;
            break;
        case NOTHING:
        case SAME_TEAM:
            Cl(victim)->level_data.last_hurt_carrier = 21.0f;   // nine seconds: too old
            break;
        }
        ClearPrints();
        CTFAwardFragBonuses(victim, attacker, attacker);
        EXPECT_EQ(Score(attacker), c.score);
        if (c.message) {
            EXPECT_TRUE(Told(2, c.message)) << (PrintsTo(2).empty() ? "" : PrintsTo(2).back());
        }
        if (c.kind == CARRIER) {
            EXPECT_FLOAT_EQ(Cl(attacker)->level_data.last_frag_carrier, 30.0f);
            EXPECT_FLOAT_EQ(Cl(mate)->level_data.last_hurt_carrier, 0.0f);
        }
    }
}

TEST_F(Ctf, HurtingTheEnemyCarrierIsRemembered) {
    CtfArena();
    Edict *carrier = OnTeam(0, CTF_TEAM1, 0, 0);
    Edict *blue = OnTeam(1, CTF_TEAM2, 100, 0);
    Edict *red = OnTeam(2, CTF_TEAM1, 200, 0);
    AtTime(12.0f);
    // All three hits happen at 12.0, so a mark of 0 means the hit was ignored and 12 that it was
    // recorded. The mark is kept on the one who hurts, not on the carrier.
    CTFPlayerHurt(carrier, blue);
    EXPECT_FLOAT_EQ(Cl(blue)->level_data.last_hurt_carrier, 0.0f) << "no flag carried";
    FlagCount(carrier, CTF_TEAM2) = 1;
    CTFPlayerHurt(carrier, red);
    EXPECT_FLOAT_EQ(Cl(red)->level_data.last_hurt_carrier, 0.0f) << "a team mate";
    CTFPlayerHurt(carrier, blue);
    EXPECT_FLOAT_EQ(Cl(blue)->level_data.last_hurt_carrier, 12.0f);
}

// ---------------------------------------------------------------------------
// Teams and spawn points

TEST_F(Ctf, TheTwoMarkersNearestToPlayersAreSkippedOnlyWhenThreeExist) {
    struct Case {
        int markers;
        std::set<int> allowed;
    };
    // With three markers the two that have blue players beside them drop out and index 2 remains.
    // With two markers, skipping both would leave nothing, so either may be drawn.
    for (const Case &c : {Case{3, {2}}, Case{2, {0, 1}}}) {
        SCOPED_TRACE(c.markers);
        TearDown();
        SetUp();
        const float spots[3][2] = {{-1000, -1000}, {-1000, 1000}, {1000, 0}};
        std::vector<Keys> blocks;
        for (int i = 0; i < c.markers; i++)
            blocks.push_back({{"classname", "team_CTF_redplayer"},
                              {"origin", std::to_string(static_cast<int>(spots[i][0])) + " " +
                                             std::to_string(static_cast<int>(spots[i][1])) + " 24"}});
        CtfArena(DF_CTF_FORCEJOIN, blocks);
        // These two players stand 50 units from markers 0 and 1, which makes those the nearest
        // pair.
        OnTeam(0, CTF_TEAM2, -1000, -950);
        OnTeam(1, CTF_TEAM2, -1000, 950);
        // The chooser stands in the arena too, but almost 2000 units from marker 2, so he does not
        // make it one of the nearest.
        Edict *red = OnTeam(2, CTF_TEAM1, 1800, 1800);
        std::set<int> chosen;
        // The choice is random, so it is repeated until both markers of the second case are
        // practically certain to have come up.
        for (int draw = 0; draw < 60; draw++) {
            // A player marked as already spawned is sent to the team's player spots; left at 0,
            // the first draw would look for the team starts instead.
            Cl(red)->level_data.ctf_spawned = 1;
            Edict *spot = CTFSelectTeamSpawn(red);
            ASSERT_NE(spot, nullptr);
            for (int i = 0; i < c.markers; i++)
                if (spot->shared.s.origin[0] == spots[i][0] && spot->shared.s.origin[1] == spots[i][1])
                    chosen.insert(i);
        }
        EXPECT_EQ(chosen, c.allowed);
    }
}

TEST_F(Ctf, TheFirstSpawnUsesTheTeamStartsAndLaterOnesThePlayerSpots) {
    CtfArena(DF_CTF_FORCEJOIN, {{{"classname", "team_CTF_redspawn"}, {"origin", "100 100 24"}},
                                {{"classname", "team_CTF_redplayer"}, {"origin", "-300 -300 24"}}});
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    // Set by hand so that the next selection counts as the first spawn. The selection itself then
    // raises it to 1, and that alone makes the second call choose differently.
    Cl(red)->level_data.ctf_spawned = 0;
    Edict *spot = CTFSelectTeamSpawn(red);
    ASSERT_NE(spot, nullptr);
    EXPECT_STREQ(spot->classname, "team_CTF_redspawn");
    EXPECT_EQ(Cl(red)->level_data.ctf_spawned, 1);
    EXPECT_STREQ(CTFSelectTeamSpawn(red)->classname, "team_CTF_redplayer");
    // Without a team the ordinary deathmatch starts serve.
    Cl(red)->level_data.ctf_side = 0;
    EXPECT_STREQ(CTFSelectTeamSpawn(red)->classname, "info_player_deathmatch");
}

TEST_F(Ctf, WithoutDeathmatchStartsATeamlessPlayerStandsAtATeamMarker) {
    // The arena's starts carry "notteam", as capture-the-flag maps' do.
    CtfArena(DF_CTF_FORCEJOIN, {{{"classname", "team_CTF_bluespawn"}, {"origin", "100 100 24"}}});
    // Removing every deathmatch start takes away the ordinary choice of a teamless player and
    // forces the fallback to a team marker.
    for (int i = 1; i < game.num_edicts; i++)
        if (Ent(i)->shared.inuse && Ent(i)->classname && !std::strcmp(Ent(i)->classname, "info_player_deathmatch"))
            G_FreeEntity(Ent(i));
    Edict *observer = OnTeam(0, 0, 0, 0);
    Edict *spot = CTFSelectTeamSpawn(observer);
    ASSERT_NE(spot, nullptr);
    EXPECT_STREQ(spot->classname, "team_CTF_bluespawn");
}

TEST_F(Ctf, ANewcomerJoinsTheSmallerTeamOnlyWithTheForceJoinBit) {
    CtfArena(DF_CTF_FORCEJOIN, {}, {{"sv_maxclients", "8"}});
    // Three red against two blue, so the newcomer belongs with blue.
    const int sides[5] = {CTF_TEAM1, CTF_TEAM1, CTF_TEAM1, CTF_TEAM2, CTF_TEAM2};
    for (int i = 0; i < 5; i++)
        OnTeam(i, sides[i], static_cast<float>(i * 100), 0);
    // The sixth client slot, which is why the arena is set up with eight clients.
    GameClient *newcomer = &game.clients[5];
    CTFChooseTeam(newcomer);
    EXPECT_EQ(newcomer->level_data.ctf_side, CTF_TEAM2);
    // Entity 4 is client 3, one of the two blue players; moving him to red makes it four against
    // one.
    Cl(Ent(4))->level_data.ctf_side = CTF_TEAM1;
    CTFChooseTeam(newcomer);
    EXPECT_EQ(newcomer->level_data.ctf_side, CTF_TEAM2) << "4 red against 1 blue";

    // Clearing dmflags removes the force-join bit. The choice must then overwrite the blue side
    // left from the last call with 0, not keep it.
    fgi::SetCvar("dmflags", "0");
    CTFChooseTeam(newcomer);
    EXPECT_EQ(newcomer->level_data.ctf_side, 0);
}

TEST_F(Ctf, ATeamSkinKeepsTheModelFolderAndTakesTheTeamColour) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    Zv_strncpyz(Cl(red)->lasting.name, "ann", sizeof Cl(red)->lasting.name);
    Cl(red)->lasting.hand = 1;
    CTFSetPlayerSkin(red, "male/grunt");
    // The string holds name, hand and model/skin, separated by backslashes. Only the part after
    // the slash gives way to the team colour.
    EXPECT_EQ(Engine().configstrings[CS_PLAYERSKINS + 0], "ann\\1\\male/red");
    Cl(red)->level_data.ctf_side = CTF_TEAM2;
    // Without a slash there is no model folder to keep, so the result falls back to the drennik
    // folder with the team's skin.
    CTFSetPlayerSkin(red, "bare");
    EXPECT_EQ(Engine().configstrings[CS_PLAYERSKINS + 0], "ann\\1\\drennik/blue");
    Cl(red)->level_data.ctf_side = 0;
    // A player without a team keeps the skin he asked for unchanged.
    CTFSetPlayerSkin(red, "male/grunt");
    EXPECT_EQ(Engine().configstrings[CS_PLAYERSKINS + 0], "ann\\1\\male/grunt");
}

TEST_F(Ctf, CarriersGlowAndShowTheFlagTheyCarry) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    FlagCount(red, CTF_TEAM2) = 1;
    // The wrong glow is set beforehand to show that the call clears the stale bit as well as
    // setting the one for the carried blue flag.
    red->shared.s.effects = EF_FLAG1;
    CTFSetCarrierEffects(red);
    EXPECT_EQ(red->shared.s.effects & (EF_FLAG1 | EF_FLAG2), EF_FLAG2);
    EXPECT_EQ(red->shared.s.model_index3, GI_ModelIndex("models/flags/b_flag.md3"));
    // Death ends the glow, while the flag model hangs on the carried count alone and goes only
    // once that is 0.
    red->health = 0;
    CTFSetCarrierEffects(red);
    EXPECT_EQ(red->shared.s.effects & (EF_FLAG1 | EF_FLAG2), 0);
    EXPECT_NE(red->shared.s.model_index3, 0) << "dead or alive";
    FlagCount(red, CTF_TEAM2) = 0;
    CTFSetCarrierEffects(red);
    EXPECT_EQ(red->shared.s.model_index3, 0);

    red->shared.s.effects = 0;
    // The second argument is the effect for a player without a team: on red it is passed over for
    // EF_TEAM1, and on side 0 it is applied as given.
    CTFSetTeamEffects(red, 0x4);
    EXPECT_EQ(red->shared.s.effects, EF_TEAM1);
    Cl(red)->level_data.ctf_side = 0;
    red->shared.s.effects = 0;
    CTFSetTeamEffects(red, 0x4);
    EXPECT_EQ(red->shared.s.effects, 0x4);
}

// ---------------------------------------------------------------------------
// HUD slots

TEST_F(Ctf, HudSlotsShowFlagStatesAndBlinkOnEveryEighthFrameBit) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    Edict *blue = OnTeam(1, CTF_TEAM2, 0, 300);
    Edict *red_flag = Flag(CTF_TEAM1, -1500, 0);
    Edict *blue_flag = Flag(CTF_TEAM2, 1500, 0);
    // This points into the client's live state, so the values change with each CTFSetHudStats call
    // and have to be read after it.
    const std::int16_t *stats = Cl(red)->shared.ps.stats;

    AtTime(100.0f);   // frame 1000: bit 8 set
    ASSERT_TRUE(level.framenum & 8);
    CTFSetHudStats(red);
    EXPECT_EQ(stats[17], Image("pics/i_ctf1"));
    EXPECT_EQ(stats[19], Image("pics/i_ctf2"));
    EXPECT_EQ(stats[21], 0);
    EXPECT_EQ(stats[22], Image("pics/i_ctfj"));
    EXPECT_EQ(stats[23], 0);
    EXPECT_EQ(stats[24], Image("pics/ctfsb1"));
    EXPECT_EQ(stats[25], Image("pics/ctfsb2"));

    // The red player carries the blue flag: taken, and the carried flag
    // blinks in slot 21.
    Touch(blue_flag, red);
    // A change on the field shows in the slots only after they are computed again, hence the call
    // after every step.
    CTFSetHudStats(red);
    EXPECT_EQ(stats[19], Image("pics/i_ctf2t"));
    EXPECT_EQ(stats[21], Image("pics/i_ctf2"));
    AtTime(100.8f);   // frame 1008: bit 8 clear
    ASSERT_FALSE(level.framenum & 8);
    CTFSetHudStats(red);
    EXPECT_EQ(stats[21], 0);

    // Dropped: the base is away and nobody carries it.
    CTFDropCarriedFlag(red);
    CTFSetHudStats(red);
    EXPECT_EQ(stats[19], Image("pics/i_ctf2d"));

    // Five seconds after a red capture the red slot blinks.
    CTFReturnBothFlags();
    ctfgame.team1_captures = 1;
    // The clock still stands at 100.8, which makes the capture 1.8 s old on a frame with bit 8
    // clear: the slot is blank.
    ctfgame.last_capture_time = 99.0f;
    ctfgame.last_capturing_team = CTF_TEAM1;
    CTFSetHudStats(red);
    EXPECT_EQ(stats[17], 0) << "off frame";
    EXPECT_EQ(stats[18], 1);
    // The clock goes back to frame 1000, where bit 8 is set and the capture is one second old, so
    // the picture shows.
    AtTime(100.0f);
    CTFSetHudStats(red);
    EXPECT_EQ(stats[17], Image("pics/i_ctf1"));
    // Frame 1040 has bit 8 clear, so a blinking slot would be blank. Exactly 5 s after the capture
    // at 99.0 the blink is over.
    AtTime(104.0f);   // five seconds on, an off frame: steady
    CTFSetHudStats(red);
    EXPECT_EQ(stats[17], Image("pics/i_ctf1"));
    (void)red_flag;
    (void)blue;
}

TEST_F(Ctf, AtIntermissionTheLeadersHeaderBlinksByCapturesBeforePoints) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    const std::int16_t *stats = Cl(red)->shared.ps.stats;
    level.intermission_time = 1.0f;
    // Red leads 2 to 1 in captures but trails 5 to 50 in points, so a blinking red header proves
    // that captures are compared first.
    ctfgame.team1_captures = 2;
    ctfgame.team2_captures = 1;
    ctfgame.team1_total = 5;
    ctfgame.team2_total = 50;
    AtTime(100.0f);
    CTFSetHudStats(red);
    // The phase is the reverse of the flag slots: the leader's header is blank while bit 8 is set
    // and returns when it is clear.
    EXPECT_EQ(stats[24], 0);
    EXPECT_EQ(stats[25], Image("pics/ctfsb2"));
    AtTime(100.8f);
    CTFSetHudStats(red);
    EXPECT_EQ(stats[24], Image("pics/ctfsb1"));
    // Equal captures and points: both blink.
    ctfgame.team2_captures = 2;
    ctfgame.team2_total = 5;
    AtTime(100.0f);
    CTFSetHudStats(red);
    EXPECT_EQ(stats[24], 0);
    EXPECT_EQ(stats[25], 0);
}

TEST_F(Ctf, TheIdentificationDisplayNamesTheTeamMateInView) {
    CtfArena();
    Edict *red = OnTeam(0, CTF_TEAM1, 0, 0);
    Edict *mate = OnTeam(1, CTF_TEAM1, 600, 0);
    // The display works per player and is switched on here directly; the id command at the end
    // toggles the same setting.
    Cl(red)->level_data.id_view_on = 1;
    AtTime(10.0f);
    CTFSetHudStats(red);
    // Entity numbers of players start at 1 and the name strings at index 0, hence the -1: the mate
    // is entity 2 and gives CS_PLAYERNAMES + 1.
    EXPECT_EQ(Cl(red)->shared.ps.stats[27], CS_PLAYERNAMES - 1 + G_EntityNumber(mate));
    EXPECT_EQ(Cl(red)->shared.ps.stats[29], Image("pics/sbfctf1"));
    // Looking away: nobody, once a quarter second has passed.
    Cl(red)->aim_angles[YAW] = 180.0f;
    AtTime(10.1f);
    CTFSetHudStats(red);
    EXPECT_NE(Cl(red)->shared.ps.stats[27], 0) << "not yet";
    // At 10.1 only 0.1 s had passed since the mate was last seen and the name was held; at 10.3
    // the quarter second is over and the slot empties.
    AtTime(10.3f);
    CTFSetHudStats(red);
    EXPECT_EQ(Cl(red)->shared.ps.stats[27], 0);

    Args({"id"});
    // The display is still on from above, so the first call turns it off and the second turns it
    // on again.
    Cmd_Id_f(red);
    EXPECT_TRUE(Told(1, "Disabling player identication display.\n"));
    Cmd_Id_f(red);
    EXPECT_TRUE(Told(1, "Activating player identication display.\n"));
}

}  // namespace
