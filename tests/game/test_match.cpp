// The match layer on the recording engine stand-in: the match cycle frame
// by frame with several players (readiness, the warm-up limit, the
// countdown, frag and time limits, the reset five seconds after the end),
// the spawn notes and the warm-up loadout, teams and skins, spectators,
// votes (calling, casting, the tally) and the referee.

#include <string>
#include <vector>

#include "tests/game/match_fixture.h"

namespace {

// Drives the match through what players type and the frames the server runs, then reads the
// outcome from match_record, vote_record and each client's level_data. A test calls Play to set
// cvars and build the level, Join to add players, Cmd to type for them, and Frames or RunUntil to
// let time pass. Messages pile up until ClearSent, so it is called just before the step whose
// prints matter. Print and layout helpers take the entity number, one higher than the slot given
// to Join. The vote tests start with a match already running and sometimes write the vote record
// directly, to choose its age and votes.
class MatchPlay : public Match {
protected:
    static int State() { return match_record.state; }

    // Frames until the state changes or the limit; the frames it took, -1 when never.
    static int FramesToState(int state, int limit) {
        return FramesUntil(limit, [&] { return match_record.state == state; });
    }

    // Keeps only the countdown lines and the start line, in the order sent, so that spawn notes
    // and other center prints do not disturb the counts.
    static std::vector<std::string> CountdownPrints(int n) {
        std::vector<std::string> out;
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for a prefix.
        for (const std::string &c : CenterPrints(n))
            if (c.rfind("Get Ready", 0) == 0 || c.rfind("Match started", 0) == 0)
                out.push_back(c);
        return out;
    }
};

TEST_F(MatchPlay, ReadinessCountdownFragLimitAndTheResetFrameByFrame) {
    Play({{"fraglimit", "3"}});
    Edict *p[3];
    for (int i = 0; i < 3; i++)
        p[i] = Join(i, -400.0f + 400.0f * static_cast<float>(i), 0);
    EXPECT_EQ(State(), MATCH_STATE_WARMUP);
    for (int i = 0; i < 3; i++) {
        EXPECT_NE(LastLayout(i + 1).find("NOT READY"), std::string::npos) << "every newcomer sees NOT READY";
        // Seven is above the limit of 3, so the warm-up would end at once if it looked at frags,
        // and the start of the match has to bring the score back to 0.
        Cl(p[i])->level_data.score = 7;   // warm-up frags count for nothing
    }

    // Two of three ready are not 100 %.
    Cmd(p[0], "ready");
    Cmd(p[1], "ready");
    EXPECT_NE(LastLayout(1).find("READY"), std::string::npos);
    // The text NOT READY contains READY, so the line before would pass in either case; this one
    // tells them apart.
    EXPECT_EQ(LastLayout(1).find("NOT READY"), std::string::npos);
    // Two seconds, long enough for a countdown begun by mistake to show.
    Frames(20);
    EXPECT_EQ(State(), MATCH_STATE_WARMUP);

    // The third starts the countdown in the next frame.
    Cmd(p[2], "ready");
    // Cleared after the last command and before the frame that starts the countdown, so the lists
    // below hold the countdown from its first line.
    ClearSent();
    Frames(1);
    EXPECT_EQ(State(), MATCH_STATE_COUNTDOWN);
    const float start = match_record.start_time;
    // The start is stored as an absolute time, five seconds after the frame in which the countdown
    // began.
    EXPECT_FLOAT_EQ(start, level.time + 5.0f);

    // Five seconds are 50 frames; one more is allowed because times are floats and may fall just
    // short of the start.
    const int frames = FramesToState(MATCH_STATE_PLAYING, 60);
    EXPECT_GE(frames, 50);
    EXPECT_LE(frames, 51);
    EXPECT_GE(level.time, start);
    for (int i = 0; i < 3; i++) {
        const std::vector<std::string> prints = CountdownPrints(i + 1);
        // A line goes out in every frame of the countdown, not once a second, hence at least 50
        // for each player.
        ASSERT_GE(prints.size(), 50u);
        EXPECT_EQ(prints.front(), "Get Ready ! Match starts in 5 seconds\n");
        // The last entry is the start line, so the final countdown line is the one before it.
        EXPECT_EQ(prints[prints.size() - 2], "Get Ready ! Match starts in 1 seconds\n");
        EXPECT_EQ(prints.back(), "Match started !\n");
        // One above the first number, so that the first comparison passes; from there on the
        // seconds may repeat but never rise.
        int last = 6;
        for (std::size_t k = 0; k + 1 < prints.size(); k++) {
            // The text before the number, up to and including the blank after "in", is 28
            // characters long; stoi then stops at the blank that follows the digits.
            const int n = std::stoi(prints[k].substr(28));
            EXPECT_LE(n, last);
            last = n;
        }
        EXPECT_EQ(Cl(p[i])->level_data.score, 0);
        EXPECT_EQ(Cl(p[i])->menu, nullptr) << "the readiness box goes";
        EXPECT_TRUE(HasEvent(p[i], 44)) << "the respawn effect";
    }

    // Readiness is refused while it runs.
    ClearSent();
    Cmd(p[0], "notready");
    EXPECT_EQ(CenterPrints(1), std::vector<std::string>{"You must wait for the end of the current match\n"});
    EXPECT_EQ(Cl(p[0])->level_data.ready, 0);

    // The frag limit ends it in the frame in which it is reached.
    Cl(p[1])->level_data.score = 2;
    Frames(1);
    EXPECT_EQ(State(), MATCH_STATE_PLAYING);
    Cl(p[1])->level_data.score = 3;
    ClearSent();
    Frames(1);
    EXPECT_EQ(State(), MATCH_STATE_POSTMATCH);
    const float ended = match_record.end_time;
    EXPECT_FLOAT_EQ(ended, level.time);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(CenterPrints(i + 1), std::vector<std::string>{"End of the match !\n"});
        // Players stay connected but leave the world: they fly, nothing collides with them and
        // nothing hurts them, so no more frags can be made.
        EXPECT_EQ(p[i]->movetype, MOVETYPE_NOCLIP);
        EXPECT_EQ(p[i]->shared.solid, SOLID_NOT);
        EXPECT_EQ(p[i]->take_damage, 0);
        EXPECT_FALSE(Layouts(i + 1).empty()) << "the scoreboard";
    }
    // A set intermission time would lead on to the next map, while the match cycle starts over on
    // this one.
    EXPECT_EQ(level.intermission_time, 0.0f) << "no map change follows";

    // A team and readiness after the match are taken, and forgotten at the restart.
    Cmd(p[2], "team 1");
    Cmd(p[2], "ready");
    EXPECT_EQ(Cl(p[2])->level_data.match_team, 1);
    EXPECT_EQ(Cl(p[2])->level_data.ready, 1);
    const int restart = FramesToState(MATCH_STATE_WARMUP, 80);
    ASSERT_GT(restart, 0);
    // The wait has to be over, not just reached, so the restart falls on the first frame past five
    // seconds; two frames of slack are allowed.
    EXPECT_GT(level.time, ended + 5.0f);
    EXPECT_LE(level.time, ended + 5.2f);
    // The warm-up clock starts anew as well, or an old start time could use up the warm-up limit
    // at once.
    EXPECT_FLOAT_EQ(match_record.warmup_start, level.time);
    for (int i = 0; i < 3; i++) {
        const GameClient *c = Cl(p[i]);
        EXPECT_EQ(c->level_data.score, 0);
        EXPECT_EQ(c->level_data.ready, 0);
        EXPECT_EQ(c->level_data.match_team, 0);
        EXPECT_EQ(p[i]->shared.solid, SOLID_BBOX) << "back in the world";
        EXPECT_EQ(p[i]->movetype, MOVETYPE_WALK);
        EXPECT_NE(LastLayout(i + 1).find("NOT READY"), std::string::npos);
    }
}

// Without warm-up the cycle has two states left: playing and post-match follow each other, with no
// countdown between them.
TEST_F(MatchPlay, WithoutWarmUpTheMatchStartsAtOnceAndAgainFiveSecondsAfterItsEnd) {
    Play({{"dowarmup", "0"}, {"fraglimit", "1"}});
    // The match is running before anyone has joined, so nothing here waits for players.
    EXPECT_EQ(State(), MATCH_STATE_PLAYING);
    Edict *a = Join(0, -400, 0);
    Edict *b = Join(1, 400, 0);
    EXPECT_EQ(Cl(a)->menu, nullptr) << "no readiness box without warm-up";
    // Compared with WEAPON_OWNED and not with zero, because a slot may hold weak rounds for a
    // weapon the player does not own.
    EXPECT_LT(Inv(a, "Rocket Launcher"), WEAPON_OWNED) << "no warm-up loadout";
    // The team is given only to be seen cleared when the next match starts.
    Cmd(b, "team 2");
    EXPECT_EQ(Cl(b)->level_data.match_team, 2);
    Frames(3);
    Cl(a)->level_data.score = 1;
    Frames(1);
    ASSERT_EQ(State(), MATCH_STATE_POSTMATCH);
    const float ended = match_record.end_time;
    ASSERT_GT(FramesToState(MATCH_STATE_PLAYING, 80), 0);
    EXPECT_GT(level.time, ended + 5.0f);
    // The new match starts in the very frame in which the wait ends, not five seconds later.
    EXPECT_FLOAT_EQ(match_record.start_time, level.time);
    EXPECT_EQ(Cl(a)->level_data.score, 0);
    EXPECT_EQ(Cl(b)->level_data.match_team, 0) << "teams are cleared";
}

TEST_F(MatchPlay, APlayerDeadAtTheEndWatchesThePostMatchAndNeverRisesToPlayOn) {
    Play({{"dowarmup", "0"}, {"fraglimit", "1"}});
    Edict *a = Join(0, -400, 0);
    Edict *b = Join(1, 400, 0);
    Frames(3);
    vec3_t dir = {1, 0, 0};
    // The kill goes through the damage code, not through a written score, so that it leaves a dead
    // player and a frag at the same moment. That one frag reaches the limit of 1.
    G_TakeDamage(b, a, a, dir, b->shared.s.origin, vec3_origin, 1000, 0, 0, MOD_RIOTGUN_WEAK);
    ASSERT_TRUE(b->dead_state);
    ASSERT_EQ(Cl(a)->level_data.score, 1);
    // The kill only raises the score; the match ends when the next frame looks at it.
    Frames(1);
    ASSERT_EQ(State(), MATCH_STATE_POSTMATCH);
    // Twenty frames are two seconds, well inside the five of the post-match.
    for (int frame = 0; frame < 20; frame++) {
        // Attack is how a dead player asks to respawn. Pressing it in each frame would put him
        // back in play if the post-match did not hold him as a spectator.
        Cl(b)->pressed_buttons |= 1;   // attack
        Frames(1);
        ASSERT_EQ(State(), MATCH_STATE_POSTMATCH);
        EXPECT_FALSE(b->dead_state);
        EXPECT_EQ(b->movetype, MOVETYPE_NOCLIP);
        EXPECT_EQ(b->take_damage, 0);
    }
}

// A player alone does not use up the warm-up: the second one to join sets its clock back to the
// full limit.
TEST_F(MatchPlay, TheWarmUpLimitCountsFromTheSecondPlayer) {
    Play({{"warmup", "30"}});
    Join(0, -400, 0);
    EXPECT_FLOAT_EQ(match_record.warmup_start, level.time);
    // Twelve seconds apart, so that the two joins give clearly different ends: 30 seconds after
    // the first would come 12 seconds too early.
    RunUntil(12.0f);
    Join(1, 400, 0);
    const float second = level.time;
    EXPECT_FLOAT_EQ(match_record.warmup_start, second);
    const std::vector<std::string> notes = CenterPrints(1);
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.back(), "2 players are connected.\nMatch starts in 30 seconds\nor when at least 2 players are ready\n")
        << "the first player hears it too";

    // Half a frame short of the limit, so that float rounding cannot put the check on the wrong
    // side; the later check allows two frames beyond it.
    RunUntil(second + 29.95f);
    EXPECT_EQ(State(), MATCH_STATE_WARMUP) << "nobody ready, 30 s not yet up";
    RunUntil(second + 30.25f);
    EXPECT_EQ(State(), MATCH_STATE_COUNTDOWN);
}

TEST_F(MatchPlay, TheTimeLimitEndsTheMatchSixtySecondsAfterItStarted) {
    // The limit is in minutes, so 1 means 60 seconds.
    Play({{"dowarmup", "0"}, {"timelimit", "1"}});
    Join(0, 0, 0);
    // Measured from the start of the match, which without warm-up comes before the player joins.
    const float started = match_record.start_time;
    RunUntil(started + 59.95f);
    EXPECT_EQ(State(), MATCH_STATE_PLAYING);
    RunUntil(started + 60.25f);
    EXPECT_EQ(State(), MATCH_STATE_POSTMATCH);
}

TEST_F(MatchPlay, SpawnNotesAndTheWarmUpLoadout) {
    Play();
    Edict *a = Join(0, -400, 0);
    EXPECT_EQ(CenterPrints(1).back(), "You're alone on the server.\nMode is warmup with no limit\n");
    Edict *b = Join(1, 0, 0);
    // The number of ready players asked for is the number connected, since everyone has to be
    // ready: 2 of 2 here, 3 of 3 after the next join.
    const std::string two = "2 players are connected.\nMatch starts when at least 2 players are ready\n";
    EXPECT_EQ(CenterPrints(1).back(), two);
    EXPECT_EQ(CenterPrints(2).back(), two);
    // Clears what the first player has been told so far, so that the empty list below speaks of
    // the third join alone.
    ClearSent();
    Join(2, 400, 0);
    EXPECT_EQ(CenterPrints(3).back(), "3 players are connected.\nMatch starts when at least 3 players are ready\n");
    EXPECT_TRUE(CenterPrints(1).empty()) << "from three on, only the newcomer is told";

    for (Edict *p : {a, b}) {
        EXPECT_EQ(p->health, p->max_health);
        // At least WEAPON_OWNED, whatever rounds come on top. The Shockwave and the Lasergun are
        // the two left out of the loadout, along with the Waves.
        for (const char *w : {"Riotgun", "Grenade Launcher", "Rocket Launcher", "Plasmagun", "Electrobolt"})
            EXPECT_GE(Inv(p, w), WEAPON_OWNED) << w;
        EXPECT_LT(Inv(p, "Shockwave"), WEAPON_OWNED);
        EXPECT_LT(Inv(p, "Lasergun"), WEAPON_OWNED);
        EXPECT_GT(Inv(p, "Rockets"), 0);
        EXPECT_EQ(Inv(p, "Waves"), 0);
        EXPECT_EQ(Inv(p, "Yellow Armor"), 1);
    }
}

TEST_F(MatchPlay, TeamsSkinsAndAnnouncements) {
    // A team keeps the model and replaces what follows the first slash with its color: 1 red, 2
    // blue, 3 green, 4 yellow. So a/b/c on team 2 becomes a/blue. A skin without a slash, or an
    // empty one, falls back on the model drennik.
    const struct {
        const char *skin;
        int team;
        const char *worn;
    } skins[] = {
        {"male/grunt", 3, "male/green"}, {"grunt", 3, "drennik/green"}, {"", 1, "drennik/red"},
        {"a/b/c", 2, "a/blue"},          {"x/", 4, "x/yellow"},
    };
    for (const auto &s : skins) {
        char out[MAX_INFO_VALUE];
        G_Match_TeamSkin(s.skin, s.team, out, sizeof out);
        EXPECT_STREQ(out, s.worn) << s.skin;
    }

    Play({{"teams", "2"}});
    Edict *a = Join(0, -400, 0);
    Edict *b = Join(1, 400, 0);
    ClearSent();
    Cmd(a, "team 3");
    EXPECT_EQ(Cl(a)->level_data.match_team, 3) << "a third team while \"teams\" is 2 is still taken";
    EXPECT_STREQ(Info_ValueForKey(Cl(a)->lasting.userinfo, "skin"), "male/green");
    // The skin is published per client slot for the others to see, so changing the userinfo alone
    // would not be enough.
    EXPECT_NE(Engine().configstrings[CS_PLAYERSKINS + 0].find("male/green"), std::string::npos);
    EXPECT_TRUE(Got(Slot(b), "p0^7 joined the green team.\n"));
    EXPECT_NE(LastLayout(1).find("NOT READY"), std::string::npos);
    EXPECT_TRUE(HasEvent(a, 44));
    EXPECT_EQ(Cl(a)->shared.ps.move.flags, 0x20);
    EXPECT_EQ(Cl(a)->shared.ps.move.hold_time, 14);
    bool carrier = false;
    // The entity that carries the effect stores the player's slot in its frame field, so any of
    // the carriers may be the one looked for.
    for (Edict *e : Carriers(12))
        carrier = carrier || e->shared.s.frame == Slot(a);
    EXPECT_TRUE(carrier) << "the entry carrier names the player";

    // Zero, a number above four, a negative one and a word: each is dropped without a message and
    // leaves the team as it was.
    for (const char *refused : {"team 0", "team 5", "team -1", "team blue"}) {
        ClearSent();
        Cmd(b, refused);
        EXPECT_EQ(Cl(b)->level_data.match_team, 0) << refused;
        EXPECT_TRUE(Prints(2).empty()) << refused;
    }

    // Joining from the stands puts the spectator back in view.
    Cmd(b, "observer");
    // Spectators are not sent to other clients. The join has to clear this flag and make the
    // player solid again, or he would play unseen.
    EXPECT_NE(b->shared.svflags & SVF_NOCLIENT, 0);
    Cmd(b, "team 1");
    EXPECT_EQ(b->shared.svflags & SVF_NOCLIENT, 0);
    EXPECT_EQ(b->shared.solid, SOLID_BBOX);
}

TEST_F(MatchPlay, SpectatorsAndTheTeamMode) {
    Play({{"tdm", "1"}});
    Edict *a = Join(0, -400, 0);
    // In team mode a player has no place in the world until he has chosen a team, so joining the
    // server leaves him a spectator with the team menu open.
    EXPECT_NE(a->shared.svflags & SVF_NOCLIENT, 0) << "no team in team mode: a spectator";
    EXPECT_EQ(a->shared.solid, SOLID_NOT);
    EXPECT_EQ(a->movetype, MOVETYPE_NOCLIP);
    ASSERT_NE(Cl(a)->menu, nullptr);
    EXPECT_NE(LastLayout(1).find("TEAM SELECTION"), std::string::npos);
    Cmd(a, "ready");
    EXPECT_EQ(Cl(a)->level_data.ready, 0) << "no readiness without a team";

    // The menu's first choice joins red; the join's readiness box is shown
    // and, the join having succeeded, the choice closes the open menu.
    Menu_Select(a);
    EXPECT_EQ(Cl(a)->level_data.match_team, 1);
    EXPECT_EQ(a->shared.solid, SOLID_BBOX);
    EXPECT_NE(LastLayout(1).find("NOT READY"), std::string::npos);
    EXPECT_EQ(Cl(a)->menu, nullptr);

    // A spectator put on a player's spot clears no box: nobody dies.
    Edict *b = Join(1, 0, 0);
    // Join put the second player on a spot of his own, so he is moved onto the first one and the
    // spawn step is run again by hand.
    VectorCopy(a->shared.s.origin, b->shared.s.origin);
    G_Match_ClientSpawned(b);
    EXPECT_GT(a->health, 0);
    EXPECT_EQ(a->dead_state, 0);

    // Becoming a spectator drops the score, the team and the inventory.
    Cl(a)->level_data.score = 4;
    Inv(a, "Rocket Launcher") = WEAPON_OWNED + 5;
    Cmd(a, "observer");
    EXPECT_EQ(Cl(a)->level_data.score, 0);
    EXPECT_EQ(Cl(a)->level_data.match_team, 0);
    EXPECT_EQ(Inv(a, "Rocket Launcher"), 0);
    EXPECT_STREQ(Cl(a)->lasting.name, "p0") << "the userinfo was applied again";
    EXPECT_EQ(a->take_damage, 0);
}

TEST_F(MatchPlay, AMatchStartBringsBackWaitingItems) {
    Play();
    Join(0, -400, 0);
    Edict *armor = SpawnItem("item_armor_ya", 300, 300);
    // Puts the armor into the state of a taken item, hidden and due back in 30 seconds.
    G_SetItemRespawn(armor, 30.0f);
    ASSERT_EQ(armor->think, G_ItemRespawnThink);
    ASSERT_EQ(armor->shared.solid, SOLID_NOT);
    // The state is set by hand to the one that comes before a start, which saves the frames of a
    // countdown.
    match_record.state = MATCH_STATE_COUNTDOWN;
    G_Match_Start();
    EXPECT_EQ(State(), MATCH_STATE_PLAYING);
    // Back at once although its 30 seconds have hardly begun: each match starts with the items in
    // place.
    EXPECT_NE(armor->shared.solid, SOLID_NOT);
    EXPECT_EQ(armor->shared.svflags & SVF_NOCLIENT, 0);
}

// ---------------------------------------------------------------------------
// Votes

class Votes : public MatchPlay {
protected:
    void SetUp() override {
        MatchPlay::SetUp();
        Play({{"dowarmup", "0"}});
        // The maps this server has. A vote for any other name is answered with the usage text.
        Engine().files = {"maps/dm2.bsp", "maps/base_1/oa-dm1.bsp", "maps/oa_dm2.bsp"};
        // Frame and time are moved together, 1000 frames of a tenth of a second, so that a vote
        // can be dated back and the waiting time before a first vote has passed under the usual
        // settings.
        level.framenum = 1000;
        level.time = 100.0f;
    }

    std::vector<Edict *> Players(int n) {
        std::vector<Edict *> out;
        // Players stand 300 units apart, starting at -600, so that nobody joins on top of another.
        for (int i = 0; i < n; i++)
            out.push_back(Join(i, -600.0f + 300.0f * static_cast<float>(i), 0));
        return out;
    }

    static void Running(int kind, const char *arg, float started) {
        // Writes the vote without calling one. A call would count the caller as a yes and start
        // now, while the tally table needs its own votes and ages.
        vote_record.vote_kind = kind;
        Zv_strncpyz(vote_record.vote_arg, arg, sizeof vote_record.vote_arg);
        vote_record.vote_start_time = started;
    }
};

TEST_F(Votes, TallyOverVotersRefereeAndTime) {
    struct Case {
        std::vector<int> votes;   // one per player: 0 none, 1 yes, 2 no
        int referee;              // the player who is referee, -1 none
        float elapsed;
        const char *result;       // null: the vote goes on
    };
    // A vote passes once more than half of all players say yes: 2 of 3 or 3 of 4, but not 2 of 4.
    // It fails when everyone has voted without such a majority, as with 1 to 1, or when 60 seconds
    // are up. A referee's own yes or no decides alone, but a majority of yes votes still passes
    // against his no. With no players left it fails.
    const Case cases[] = {
        {{1, 1, 0}, -1, 0, "Vote passed\n"},
        {{1, 2, 2}, -1, 0, "Vote failed\n"},
        {{1, 0, 0}, -1, 0, nullptr},
        {{1, 0, 0}, -1, 59.9f, nullptr},
        {{1, 0, 0}, -1, 60.5f, "Vote failed\n"},
        {{1, 0, 0}, 0, 0, "Vote passed\n"},
        {{0, 2, 0}, 1, 0, "Vote failed\n"},
        {{1, 1, 2}, 2, 0, "Vote passed\n"},
        {{1, 2}, -1, 0, "Vote failed\n"},
        {{1, 0}, -1, 0, nullptr},
        {{1, 1, 1, 0}, -1, 0, "Vote passed\n"},
        {{1, 1, 0, 0}, -1, 0, nullptr},
        {{1}, -1, 0, "Vote passed\n"},
        {{}, -1, 0, "Vote failed\n"},
    };
    fgi::SetCvar("vote_time_limit", "60");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.votes.size()) + " voters, referee " + std::to_string(c.referee) +
                     ", elapsed " + std::to_string(c.elapsed));
        // Everyone from the row before leaves first, since silent players count towards the total.
        // Slot i belongs to entity i + 1.
        for (int i = 0; i < game.maxclients; i++)
            if (game.edicts[i + 1].shared.inuse)
                ge->ClientDisconnect(&game.edicts[i + 1].shared);
        const std::vector<Edict *> players = Players(static_cast<int>(c.votes.size()));
        for (std::size_t i = 0; i < players.size(); i++)
            Cl(players[i])->level_data.vote = c.votes[i];
        // Set after the others have left, because a referee who disconnects loses the post.
        vote_record.referee = c.referee >= 0 ? players[static_cast<std::size_t>(c.referee)] : nullptr;
        // The start is dated back by the elapsed time, so even the 60 second rows run no frames.
        Running(VOTE_RESTART, "", level.time - c.elapsed);
        Engine().printed.clear();
        // A single think does the tally; the clock stands still, so a row's age is exactly what it
        // says.
        G_Match_Think();
        if (c.result) {
            EXPECT_EQ(vote_record.vote_kind, VOTE_NONE);
            EXPECT_NE(Engine().printed.find(c.result), std::string::npos) << Engine().printed;
        } else {
            EXPECT_EQ(vote_record.vote_kind, VOTE_RESTART);
            // A vote that goes on must not print either result.
            EXPECT_EQ(Engine().printed.find("Vote "), std::string::npos);
        }
        // The votes that went on are still running at this point and would otherwise reach into
        // the next row.
        vote_record.vote_kind = VOTE_NONE;
        vote_record.referee = nullptr;
    }
}

TEST_F(Votes, CallvoteOptionsAndTheirUsageTexts) {
    // The list is gone after this line, but the entity belongs to the game and the pointer stays
    // good.
    Edict *a = Players(2)[0];
    const std::string general =
        "Usage : callvote <option>\nAvailable options are :\nmode\ntimelimit\nlimit\nrestart\nkick\nclientkick\n"
        "referee\nteams\nHelp : callvote <option> ?\n";
    const std::string map_usage = "Usage: callvote map <map_name>\nLoads a new map.\n\nCurrent map is : testmap\n";
    const std::string timelimit_usage =
        "Usage: callvote timelimit <minutes>\nChanges the current timelimit.\n\nCurrent timelimit is : <minutes>\n";
    struct Case {
        std::vector<std::string> argv;
        std::string reply;
        int kind;
        const char *arg;
    };
    // A map name has to be a plain relative path to a map the server has. A passed vote puts the
    // name into the server's command text, where a semicolon, a dollar sign or a line break would
    // have a meaning of its own. Options are matched without regard to case, and the argument is
    // kept as typed.
    const Case cases[] = {
        {{"callvote"}, general, VOTE_NONE, ""},
        {{"callvote", "bogus", "x"}, general, VOTE_NONE, ""},
        {{"callvote", "map"}, map_usage, VOTE_NONE, ""},
        {{"callvote", "map", "?"}, map_usage, VOTE_NONE, ""},
        {{"callvote", "MAP", "dm2"}, "", VOTE_MAP, "dm2"},
        {{"callvote", "map", "base_1/oa-dm1"}, "", VOTE_MAP, "base_1/oa-dm1"},
        {{"callvote", "map", "dm3"}, map_usage, VOTE_NONE, ""},   // not on this server
        {{"callvote", "map", "../dm2"}, map_usage, VOTE_NONE, ""},
        {{"callvote", "map", "/dm2"}, map_usage, VOTE_NONE, ""},
        {{"callvote", "map", "a//b"}, map_usage, VOTE_NONE, ""},
        {{"callvote", "map", "a/"}, map_usage, VOTE_NONE, ""},
        {{"callvote", "map", "dm2;quit"}, map_usage, VOTE_NONE, ""},
        {{"callvote", "map", "$rcon_password"}, map_usage, VOTE_NONE, ""},
        {{"callvote", "map", "dm2\nquit"}, map_usage, VOTE_NONE, ""},
        {{"callvote", "map", std::string(60, 'm')}, map_usage, VOTE_NONE, ""},
        {{"callvote", "timelimit"}, timelimit_usage, VOTE_NONE, ""},
        {{"callvote", "timelimit", "15"}, "", VOTE_TIMELIMIT, "15"},
        {{"callvote", "timelimit", "5x"}, timelimit_usage, VOTE_NONE, ""},
        {{"callvote", "timelimit", "-5"}, timelimit_usage, VOTE_NONE, ""},
        {{"callvote", "mode"},
         "Usage: callvote mode <mode_name>\nChanges the current game mode.\nValid modes are : FFA  1v1  TP  DA  CA\n\n"
         "Current mode is : <map_name>\n",
         VOTE_NONE, ""},
        {{"callvote", "mode", "ffa"}, "", VOTE_MODE, "ffa"},
        {{"callvote", "limit"},
         "Usage: callvote limit <points>\nChanges the current point limit.\n\nCurrent limit is : <points>\n", VOTE_NONE,
         ""},
        {{"callvote", "restart", "?"}, "Usage: callvote restart\nRestarts the match.\n", VOTE_NONE, ""},
        {{"callvote", "restart"}, "", VOTE_RESTART, ""},
        {{"callvote", "Restart", "now"}, "", VOTE_RESTART, ""},
        {{"callvote", "kick"}, "Usage: callvote kick <player_name>\nKicks a player from the server.\n", VOTE_NONE, ""},
        {{"callvote", "clientkick"}, "Usage: callvote kick <player_id>\nKicks a player from the server.\n", VOTE_NONE,
         ""},
        {{"callvote", "referee"}, "Usage: callvote referee <player_name>\nPromotes a player to referee status.\n",
         VOTE_NONE, ""},
        {{"callvote", "teams"},
         "Usage: callvote teams <teams_number>\nLimits the game to a specific amount of teams.\n\nCurrent teams are : "
         "2\n",
         VOTE_NONE, ""},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &w : c.argv)
            line += w + " ";
        SCOPED_TRACE(line);
        // A vote still running from the row before would have this call refused.
        vote_record.vote_kind = VOTE_NONE;
        vote_record.vote_arg[0] = '\0';
        // Calls are limited to five for each player on a map, and the table makes far more than
        // that.
        Cl(a)->votes_called = 0;
        // Starts as a no, so that the 1 checked below can only come from this call.
        Cl(a)->level_data.vote = 2;
        ClearSent();
        // The words are passed as a list and not as one line, so a line break inside a map name
        // stays part of that one argument.
        Cmd(a, c.argv);
        EXPECT_EQ(AllPrints(1), c.reply);
        EXPECT_EQ(vote_record.vote_kind, c.kind);
        EXPECT_STREQ(vote_record.vote_arg, c.arg);
        EXPECT_EQ(Cl(a)->level_data.vote, 1) << "the caller votes yes whatever came of it";
        EXPECT_TRUE(Prints(2).empty()) << "no announcement";
    }
}

TEST_F(Votes, CallingIsRefusedWhenNotAllowedOrTooEarlyOrTooOften) {
    const std::vector<Edict *> p = Players(3);
    Edict *a = p[0];

    fgi::SetCvar("vote_allow_map", "0");
    ClearSent();
    Cmd(a, "callvote map dm2");
    EXPECT_EQ(AllPrints(1).rfind("Usage : callvote <option>\n", 0), 0u) << "a disallowed option is unknown";
    fgi::SetCvar("vote_allow_map", "1");

    fgi::SetCvar("vote_allowvote", "0");
    // A no, so that a yes written by the refused call would show.
    Cl(a)->level_data.vote = 2;
    ClearSent();
    Cmd(a, "callvote restart");
    EXPECT_EQ(AllPrints(1), "You're not allowed to call a vote\n");
    EXPECT_EQ(Cl(a)->level_data.vote, 2) << "the vote is left alone";
    EXPECT_EQ(vote_record.vote_kind, VOTE_NONE);
    // The referee still may.
    vote_record.referee = a;
    // The referee's right to call does not depend on vote_allowvote, which is still 0 here.
    Cmd(a, "callvote restart");
    EXPECT_EQ(vote_record.vote_kind, VOTE_RESTART);
    fgi::SetCvar("vote_allowvote", "1");

    // A second call while one runs: refused, and the caller votes yes.
    Cl(p[1])->level_data.vote = 0;
    ClearSent();
    // The kind differs from the running restart, so the check below can tell that the refused call
    // replaced nothing.
    Cmd(p[1], "callvote timelimit 9");
    EXPECT_EQ(AllPrints(2), "A vote is already in process\n");
    EXPECT_EQ(Cl(p[1])->level_data.vote, 1);
    EXPECT_EQ(vote_record.vote_kind, VOTE_RESTART);
    vote_record.vote_kind = VOTE_NONE;

    // The level's clock stands at 100 seconds, so a limit of 160 leaves 60 to wait, the number in
    // the message.
    fgi::SetCvar("vote_time_limit", "160");
    ClearSent();
    Cmd(a, "callvote restart");
    EXPECT_EQ(AllPrints(1), "You must wait 60 secondes before calling a vote\n");
    // A limit of 0 removes the wait, so that only the number of calls can refuse the ones below.
    fgi::SetCvar("vote_time_limit", "0");

    // The calls made above have been counted too, so the count starts over: five calls succeed and
    // the sixth is refused.
    Cl(a)->votes_called = 0;
    for (int i = 0; i < 5; i++) {
        // Ends the last vote by hand; otherwise the next call would be refused because one is
        // running and the limit of five would not be reached.
        vote_record.vote_kind = VOTE_NONE;
        Cmd(a, "callvote restart");
        EXPECT_EQ(vote_record.vote_kind, VOTE_RESTART);
    }
    vote_record.vote_kind = VOTE_NONE;
    ClearSent();
    Cmd(a, "callvote restart");
    EXPECT_EQ(AllPrints(1), "No more vote allowed on this map\n");
    EXPECT_EQ(vote_record.vote_kind, VOTE_NONE);
}

TEST_F(Votes, CastingAndWhatAPassedVoteDoes) {
    const std::vector<Edict *> p = Players(3);
    ClearSent();
    Cmd(p[1], "vote yes");
    EXPECT_EQ(AllPrints(2), "No vote in progress\n");

    // Calling counts as the caller's yes, so one more yes among three players is enough to pass.
    Cmd(p[0], "callvote map oa_dm2");
    ASSERT_EQ(vote_record.vote_kind, VOTE_MAP);
    EXPECT_EQ(Cl(p[1])->level_data.vote, 0) << "a new vote clears every earlier one";
    ClearSent();
    Cmd(p[1], "vote maybe");
    EXPECT_EQ(AllPrints(2), "Please type vote yes or vote no\n");
    // The word is read without regard to case, for no as for yes.
    Cmd(p[1], "vote NO");
    EXPECT_EQ(Cl(p[1])->level_data.vote, 2);
    Cmd(p[1], "vote Yes");
    EXPECT_EQ(Cl(p[1])->level_data.vote, 1) << "a vote may change while it runs";
    Frames(1);
    EXPECT_EQ(vote_record.vote_kind, VOTE_NONE);
    // The map change is only queued as command text, which nothing here runs, so the level and its
    // players are still there for the next vote.
    EXPECT_EQ(Engine().command_text, "map oa_dm2\n");

    // The caller's own yes and the one typed next make 2 of 3, and this time the result is a
    // changed cvar and not a command.
    Cmd(p[2], "callvote timelimit 15");
    Cmd(p[0], "vote yes");
    Frames(1);
    EXPECT_STREQ(fgi::FindCvar("timelimit")->string, "15");
}

TEST_F(Votes, TheReferee) {
    const std::vector<Edict *> p = Players(2);
    Cmd(p[0], "ref none");
    EXPECT_EQ(vote_record.referee, nullptr) << "\"none\" is nobody's password";
    fgi::SetCvar("ref_password", "");
    Cmd(p[0], "ref");
    EXPECT_EQ(vote_record.referee, nullptr);

    fgi::SetCvar("ref_password", "Secret");
    ClearSent();
    Cmd(p[0], "ref wrong");
    EXPECT_EQ(vote_record.referee, nullptr);
    // The password is compared without regard to case, so SECRET and secret both match Secret.
    Cmd(p[0], "ref SECRET");
    EXPECT_EQ(vote_record.referee, p[0]);
    EXPECT_TRUE(Prints(1).empty()) << "no message either way";
    // The right password moves the post to whoever typed it last, without asking the one who had
    // it.
    Cmd(p[1], "ref secret");
    EXPECT_EQ(vote_record.referee, p[1]) << "one referee at a time";
    // He has already lost the post, so giving it up must not take it from the player who holds it
    // now.
    Cmd(p[0], "unreferee");
    EXPECT_EQ(vote_record.referee, p[1]);
    Cmd(p[1], "unreferee");
    EXPECT_EQ(vote_record.referee, nullptr);

    Cmd(p[0], "ref secret");
    // The record points at the player's entity, and the next client in that slot would be referee
    // if leaving did not clear it.
    G_Match_ClientDisconnected(p[0]);
    EXPECT_EQ(vote_record.referee, nullptr) << "leaving ends it";
}

}  // namespace
