// Capture the flag's match side on the recording engine stand-in: admin
// login and elections with their vote counts, the settings menu's cycles,
// "boot", the join menu's variants and joining from it, the scoreboard
// text, "playerlist", "stats" and "ghost".

#include <algorithm>
#include <string>

#include "tests/game/ctf_fixture.h"

namespace {

// Drives the capture the flag rules through their own commands and menu calls, then checks the
// shared match state in ctfgame, the clients' level_data and the text players were sent. A test
// builds an arena, usually with Players, sets up a command line with Args or a menu cursor by
// hand, calls the rule and reads the outcome. Slots count from 0 and entities from 1, so player p0
// is Ent(1) and is addressed as 1 in Told. Selecting a line can close or replace the open menu, so
// tests fetch it again through MenuOf or Line instead of keeping a pointer.
class CtfMatch : public Ctf {
protected:
    // n players on the arena, slot i named "p<i>", red and blue in turn.
    void Players(int n, int flags = DF_CTF_FORCEJOIN, const Keys &more = {}) {
        // The server gets at least four client slots even for fewer players, which
        // BootChecksItsCallerAndItsArgument relies on: with three players, number 4 is still a
        // slot and 5 is the first one out of range.
        Keys cvars = {{"sv_maxclients", std::to_string(n < 4 ? 4 : n)}};
        // Extra cvars go in before the arena is built, so the game starts with them instead of
        // seeing a later change.
        cvars.insert(cvars.end(), more.begin(), more.end());
        CtfArena(flags, {}, cvars);
        // Even slots go red and odd ones blue, 200 units apart, so five players make three reds
        // (p0, p2, p4) and two blues (p1, p3).
        for (int i = 0; i < n; i++)
            OnTeam(i, i % 2 ? CTF_TEAM2 : CTF_TEAM1, static_cast<float>(200 * i), 0);
        // Drops what was printed while the players joined, so a later Told can only match text the
        // test itself caused.
        ClearPrints();
    }

    // Null when no menu is open, which tests use to see that a selection closed it.
    static Menu *MenuOf(Edict *ent) { return Cl(ent)->menu; }
    // Needs an open menu and an index within its entries. A line without text reads as an empty
    // string, so blank lines can be compared like any other.
    static const char *Line(Edict *ent, int i) {
        const char *t = MenuOf(ent)->entries[i].text;
        return t ? t : "";
    }
    // Acts on the line under the cursor, so a test first sets the cursor, or relies on where the
    // menu placed it when it opened.
    static void Select(Edict *ent) { Menu_Select(ent); }

    // Types "admin" with the given arguments as the player would: the command line is filled first
    // because Cmd_Admin_f reads its password from there, not from a parameter.
    void Admin(Edict *ent, const std::vector<std::string> &args = {}) {
        std::vector<std::string> argv = {"admin"};
        argv.insert(argv.end(), args.begin(), args.end());
        Args(argv);
        Cmd_Admin_f(ent);
    }
};

// ---------------------------------------------------------------------------
// Administration and elections

TEST_F(CtfMatch, AWrongAdminPasswordStartsAnElectionAndTheRightOneLogsIn) {
    // The password is lower case on purpose, so that the upper-case try further down differs from
    // it in case alone.
    Players(5, DF_CTF_FORCEJOIN, {{"admin_password", "s3cret"}});
    Edict *p0 = Ent(1);
    Admin(p0, {"wrong"});
    EXPECT_EQ(ctfgame.election, ELECTION_ADMIN);
    EXPECT_EQ(ctfgame.elector, p0);
    // 5 x 66 / 100 is 3.3, cut down to 3.
    EXPECT_EQ(ctfgame.election_needed, 3) << "5 players at 66%";
    EXPECT_TRUE(Told(2, "p0^7 has requested admin rights.\n"));
    EXPECT_TRUE(Told(2, "Type YES or NO to vote on this request.\n"));
    EXPECT_TRUE(Told(2, "Votes: 0  Needed: 3  Time left: 20s\n"));
    EXPECT_EQ(Cl(p0)->level_data.is_admin, 0);

    Edict *p1 = Ent(2);
    // A failed password falls through to asking for an election. One is already running for p0, so
    // p1 gets the refusal instead of a second vote.
    Admin(p1, {"S3CRET"});
    EXPECT_EQ(Cl(p1)->level_data.is_admin, 0) << "the password's case matters";
    EXPECT_TRUE(Told(2, "Election already in progress.\n"));
    // The right password works even while another player's election is open, since it needs no
    // vote.
    Admin(p1, {"s3cret"});
    EXPECT_EQ(Cl(p1)->level_data.is_admin, 1);
    EXPECT_TRUE(Told(-1, "p1^7 has become an admin.\n"));
    EXPECT_TRUE(Told(2, "Type 'admin' to access the adminstration menu.\n"));
    // An administrator's "admin" opens the menu.
    Admin(p1);
    ASSERT_NE(MenuOf(p1), nullptr);
    EXPECT_STREQ(Line(p1, 0), "*Administration Menu");

    // The switch is checked ahead of the player's standing: p1 is still an administrator here and
    // is refused all the same.
    fgi::SetCvar("allow_admin", "0");
    Admin(p1);
    EXPECT_TRUE(Told(2, "Administration is disabled\n"));
}

TEST_F(CtfMatch, WithNoAdminPasswordNobodyLogsInByPassword) {
    Players(2);
    // An attempt that does not log the player in still has an effect: it opens an admin election,
    // just as the wrong password does in the test above.
    Admin(Ent(1), {""});
    EXPECT_EQ(Cl(Ent(1))->level_data.is_admin, 0);
    EXPECT_EQ(ctfgame.election, ELECTION_ADMIN);
}

TEST_F(CtfMatch, AnElectionOfFiveNeedsThreeYesVotesAndTheElectorCannotVote) {
    Players(5);
    Edict *elector = Ent(1);
    // Returns 1 when the vote was opened. The three votes needed must come from the four other
    // players, as the elector's own is refused.
    ASSERT_EQ(CTFStartElection(elector, ELECTION_ADMIN, "p0 wants it"), 1);
    CTFElectionYes(elector);
    EXPECT_TRUE(Told(1, "You can't vote for yourself.\n"));
    CTFElectionYes(Ent(2));
    EXPECT_TRUE(Told(3, "Votes: 1  Needed: 3  Time left: 20s\n"));
    // A repeated yes is refused, so the count stays at 1.
    CTFElectionYes(Ent(2));
    EXPECT_TRUE(Told(2, "You already voted.\n"));
    // A no uses up p2's vote without changing the count of yes votes, which remains the only p1's.
    CTFElectionNo(Ent(3));
    EXPECT_EQ(ctfgame.election_votes, 1);
    CTFElectionYes(Ent(4));
    EXPECT_EQ(ctfgame.election, ELECTION_ADMIN);
    // The third yes, after those of p1 and p3, settles the election inside this call: the state is
    // cleared and the elector becomes an administrator at once.
    CTFElectionYes(Ent(5));
    EXPECT_EQ(ctfgame.election, ELECTION_NONE);
    EXPECT_EQ(Cl(elector)->level_data.is_admin, 1);
    CTFElectionYes(Ent(3));
    EXPECT_TRUE(Told(3, "No election is in progress.\n"));
}

TEST_F(CtfMatch, ElectionsNeedPlayersAndAPercentageAndOneNeedingNoVotesNeverEnds) {
    Players(1);
    EXPECT_EQ(CTFStartElection(Ent(1), ELECTION_MATCH, "x"), 0);
    EXPECT_TRUE(Told(1, "Not enough players for election.\n"));
    // There is still only one player, yet the reply changes, so the percentage is checked before
    // the number of players.
    fgi::SetCvar("electpercentage", "0");
    EXPECT_EQ(CTFStartElection(Ent(1), ELECTION_MATCH, "x"), 0);
    EXPECT_TRUE(Told(1, "Elections are disabled, only an admin can process this action.\n"));

    // Rebuilds the engine and the game within the test, because the second half needs another
    // player count and a percentage set from the start.
    TearDown();
    SetUp();
    Players(2, DF_CTF_FORCEJOIN, {{"electpercentage", "10"}});
    ASSERT_EQ(CTFStartElection(Ent(1), ELECTION_MATCH, "x"), 1);
    // 2 x 10 / 100 is 0.2, cut down to 0.
    EXPECT_EQ(ctfgame.election_needed, 0);
    CTFElectionYes(Ent(2));
    EXPECT_EQ(ctfgame.election, ELECTION_MATCH) << "kept as written: 1 yes never equals 0 needed";
}

TEST_F(CtfMatch, AnAdminElectionEndsWithItsElectorAndGrantsNothingToAnother) {
    Players(3);
    Edict *elector = Ent(1);
    ASSERT_EQ(CTFStartElection(elector, ELECTION_ADMIN, "p0 wants it"), 1);
    // The disconnect hook itself must end the election; no vote is cast in between to do it.
    G_OnClientDisconnect(&elector->shared);
    EXPECT_EQ(ctfgame.election, ELECTION_NONE);
    // Puts the player back by hand, without a new join, so that the same slot can be elector again
    // in the next step.
    elector->shared.inuse = 1;
    Cl(elector)->lasting.connected = 1;

    // Without the disconnect hook, a vote or a pass finds the elector gone.
    ASSERT_EQ(CTFStartElection(elector, ELECTION_ADMIN, "p0 wants it"), 1);
    // Marks the elector as gone without calling the hook, leaving the election open with nobody
    // behind it.
    elector->shared.inuse = 0;
    Cl(elector)->lasting.connected = 0;
    // The vote looks at the elector first: it drops the stale election and answers as if none had
    // been open, so p1's yes counts for nothing.
    CTFElectionYes(Ent(2));
    EXPECT_TRUE(Told(2, "No election is in progress.\n"));
    EXPECT_EQ(ctfgame.election, ELECTION_NONE);

    // Nor does an election whose elector left keep another from starting.
    elector->shared.inuse = 1;
    Cl(elector)->lasting.connected = 1;
    ASSERT_EQ(CTFStartElection(elector, ELECTION_ADMIN, "p0 wants it"), 1);
    elector->shared.inuse = 0;
    Cl(elector)->lasting.connected = 0;
    // Without the check for a missing elector this would return 0, with the reply that an election
    // is already in progress.
    EXPECT_EQ(CTFStartElection(Ent(2), ELECTION_ADMIN, "p1 wants it"), 1);
    EXPECT_EQ(ctfgame.elector, Ent(2));
    // Closes p1's election, which would otherwise block the next start.
    CTFClientDisconnected(Ent(2));

    // A newcomer in the same slot is not the elector.
    elector->shared.inuse = 1;
    ASSERT_EQ(CTFStartElection(elector, ELECTION_ADMIN, "p0 wants it"), 1);
    Cl(elector)->lasting.connected = 1;
    // Shifts the time of entry after the election began. The entity pointer is still that of the
    // elector, so only the entry frame can tell the newcomer from the player who asked for the
    // rights.
    Cl(elector)->level_data.entry_frame += 50;
    // Calls the pass directly, without votes, so that the check in the pass itself is tested: it
    // must end the election but hand out no rights.
    CTFElectionPassed();
    EXPECT_EQ(Cl(elector)->level_data.is_admin, 0);
    EXPECT_EQ(ctfgame.election, ELECTION_NONE);
}

TEST_F(CtfMatch, AWonMatchElectionPutsTheGameIntoSetup) {
    Players(2, DF_CTF_FORCEJOIN, {{"competition", "1"}});
    ASSERT_EQ(CTFStartElection(Ent(1), ELECTION_MATCH, "go"), 1);
    // 2 x 66 / 100 is 1.32, cut down to 1, so the one other player decides alone.
    EXPECT_EQ(ctfgame.election_needed, 1);
    CTFElectionYes(Ent(2));
    EXPECT_EQ(ctfgame.match_state, CTF_MATCH_SETUP);
    // The win also moves "competition" from 1 to 2, so the match mode is recorded in the cvar as
    // well as in ctfgame.
    EXPECT_EQ(fgi::FindCvar("competition")->value, 2.0f);
    EXPECT_TRUE(CTFMatchInSetup());
    // Setup comes before the match and does not count as one in progress; the two questions have
    // to be asked separately.
    EXPECT_FALSE(CTFMatchInProgress());
    // Every player went back to observing, and items cannot be taken.
    EXPECT_EQ(Cl(Ent(1))->level_data.ctf_side, 0);
    Edict *armor = SpawnItem("item_armor_ya", 1000, 1000);
    // Puts the player back on a side by hand, so that the armor is not refused merely for
    // belonging to no team.
    Cl(Ent(1))->level_data.ctf_side = CTF_TEAM1;
    Touch(armor, Ent(1));
    EXPECT_FALSE(Hidden(armor));
}

TEST_F(CtfMatch, TheAdminMenuOffersWhatTheMatchStateAllows) {
    Players(2, DF_CTF_FORCEJOIN, {{"competition", "1"}});
    Edict *admin = Ent(1);
    Cl(admin)->level_data.is_admin = 1;
    struct Case {
        int state;
        const char *line3;
        const char *line4;
    };
    for (const Case c : {Case{CTF_MATCH_NONE, "Switch to match mode", ""}, Case{CTF_MATCH_SETUP, "Force start match", "Reset to pickup mode"},
                         Case{CTF_MATCH_PREGAME, "Cancel match", ""}, Case{CTF_MATCH_GAME, "Cancel match", ""}}) {
        // The lines are chosen when the menu is built, so the state is set first and the menu
        // shown anew for each case.
        ctfgame.match_state = c.state;
        CTFShowAdminMenu(admin);
        EXPECT_STREQ(Line(admin, 3), c.line3) << c.state;
        EXPECT_STREQ(Line(admin, 4), c.line4) << c.state;
        EXPECT_EQ(MenuOf(admin)->cursor, 2) << "Settings first";
    }
    // Forcing the start of a match in setup.
    ctfgame.match_state = CTF_MATCH_SETUP;
    CTFShowAdminMenu(admin);
    MenuOf(admin)->cursor = 3;
    // Fixes the clock so that the end of the countdown can be worked out: 30 plus the default
    // start length of 20 seconds gives 50.
    AtTime(30.0f);
    Select(admin);
    EXPECT_EQ(ctfgame.match_state, CTF_MATCH_PREGAME);
    EXPECT_FLOAT_EQ(ctfgame.match_time, 50.0f);
    EXPECT_TRUE(Told(2, "Match has been forced to start.\n"));
    EXPECT_EQ(MenuOf(admin), nullptr);
}

TEST_F(CtfMatch, TheSettingsLinesCycleAndApplyAnnouncesWhatChanged) {
    Players(2);
    Edict *admin = Ent(1);
    Cl(admin)->level_data.is_admin = 1;
    CTFShowAdminMenu(admin);
    Select(admin);   // "Settings"
    ASSERT_NE(MenuOf(admin), nullptr);
    EXPECT_STREQ(Line(admin, 0), "*Settings Menu");
    EXPECT_STREQ(Line(admin, 2), "Match Len:       20 mins");
    EXPECT_STREQ(Line(admin, 4), "Match Start Len: 20 secs");
    EXPECT_STREQ(Line(admin, 9), "Match Lock:      Yes");
    EXPECT_EQ(MenuOf(admin)->cursor, 2);

    // Keeps the text after each press, so that the wrap can be checked at its exact place: 20 goes
    // to 25 on the first press, reaches 60 on the eighth, then starts over at 5. The eleventh
    // press leaves it at 15, the value applied below.
    std::vector<std::string> lengths;
    for (int i = 0; i < 11; i++) {
        Select(admin);
        lengths.push_back(Line(admin, 2));
    }
    EXPECT_EQ(lengths.front(), "Match Len:       25 mins");
    EXPECT_EQ(lengths[7], "Match Len:       60 mins");
    EXPECT_EQ(lengths[8], "Match Len:        5 mins");
    EXPECT_EQ(lengths[9], "Match Len:       10 mins");

    MenuOf(admin)->cursor = 4;
    // The start length grows by 10 seconds a press: 20 + 58 x 10 = 600, the highest value. One
    // more press wraps to 20, not to 10.
    for (int i = 0; i < 58; i++)
        Select(admin);
    EXPECT_STREQ(Line(admin, 4), "Match Start Len: 600 secs");
    Select(admin);
    EXPECT_STREQ(Line(admin, 4), "Match Start Len: 20 secs");

    MenuOf(admin)->cursor = 9;
    Select(admin);
    EXPECT_STREQ(Line(admin, 9), "Match Lock:      No");
    MenuOf(admin)->cursor = 5;
    Select(admin);
    EXPECT_STREQ(Line(admin, 5), "Weapons Stay:    Yes");

    MenuOf(admin)->cursor = 11;
    // Writes the choices to the cvars and announces those that differ from the current settings.
    Select(admin);   // "Apply"
    EXPECT_TRUE(Told(2, "p0^7 changed the match length to 15 minutes.\n"));
    // The start length went all the way round and is back at 20, so nothing changed and nothing
    // may be announced.
    EXPECT_FALSE(Told(2, "changed the match start time"));
    EXPECT_TRUE(Told(2, "p0^7 turned off match lock.\n"));
    EXPECT_TRUE(Told(2, "p0^7 turned on weapons stay.\n"));
    EXPECT_EQ(fgi::FindCvar("matchtime")->value, 15.0f);
    EXPECT_EQ(fgi::FindCvar("matchlock")->value, 0.0f);
    // The weapons bit is added to dmflags and the force-join bit the arena began with must
    // survive, as both live in the same cvar.
    EXPECT_EQ(G_CvarInt(dmflags), DF_CTF_FORCEJOIN | 0x4);
    ASSERT_NE(MenuOf(admin), nullptr);
    EXPECT_STREQ(Line(admin, 0), "*Administration Menu");
}

TEST_F(CtfMatch, BootChecksItsCallerAndItsArgument) {
    Players(3);
    Edict *admin = Ent(1);
    // A typed command line and the reply the administrator must get for it.
    struct Case {
        std::vector<std::string> args;
        const char *reply;
    };
    // The number is a good one, so the refusal can only be about the caller.
    Args({"boot", "2"});
    Cmd_Boot_f(admin);
    EXPECT_TRUE(Told(1, "You are not an admin.\n"));
    Cl(admin)->level_data.is_admin = 1;
    // Empties slot 3 but keeps it within range, which separates "not connected" from "invalid".
    Ent(3)->shared.inuse = 0;
    // Text that does not begin with a digit, such as "x3" or "-1", gets the "Specify" reply.
    // Digits outside 1 to 4 are invalid, and so is 99999999999, which does not fit a 32-bit
    // integer and must not wrap round to some real slot.
    for (const Case &c : {Case{{"boot"}, "Who do you want to kick?\n"},
                          Case{{"boot", "x3"}, "Specify the player number to kick.\n"},
                          Case{{"boot", "-1"}, "Specify the player number to kick.\n"},
                          Case{{"boot", "0"}, "Invalid player number.\n"},
                          Case{{"boot", "5"}, "Invalid player number.\n"},
                          Case{{"boot", "99999999999"}, "Invalid player number.\n"},
                          Case{{"boot", "3"}, "That player number is not connected.\n"}}) {
        ClearPrints();
        Args(c.args);
        Cmd_Boot_f(admin);
        EXPECT_TRUE(Told(1, c.reply)) << c.args.back();
    }
    // None of the refused requests may have left anything in the server's command buffer.
    EXPECT_EQ(Engine().command_text, "");
    Args({"boot", "2"});
    Cmd_Boot_f(admin);
    // Players are numbered from 1 in "boot" but from 0 in the server's "kick", so 2 becomes 1.
    EXPECT_EQ(Engine().command_text, "kick 1\n");
}

// ---------------------------------------------------------------------------
// Observers and the join menu

TEST_F(CtfMatch, WithoutTheForceJoinBitANewPlayerObservesFromTheJoinMenu) {
    // No flags at all, so the join leaves the player without a side and brings up the menu.
    CtfArena(0);
    Edict *p = Join(0, 0, 0);
    EXPECT_EQ(Cl(p)->level_data.ctf_side, 0);
    // An observer flies freely, blocks nothing and is not sent to other clients. Joining a team
    // below has to undo all three.
    EXPECT_EQ(p->movetype, MOVETYPE_NOCLIP);
    EXPECT_EQ(p->shared.solid, SOLID_NOT);
    EXPECT_TRUE(p->shared.svflags & SVF_NOCLIENT);
    ASSERT_NE(MenuOf(p), nullptr);
    EXPECT_STREQ(Line(p, 0), "*corvan");
    EXPECT_STREQ(Line(p, 2), "*testmap");
    EXPECT_STREQ(Line(p, 5), "Join Red Team");
    EXPECT_STREQ(Line(p, 6), "  (0 players)");
    EXPECT_STREQ(Line(p, 7), "Join Blue Team");
    EXPECT_STREQ(Line(p, 9), "Chase Camera");
    EXPECT_STREQ(Line(p, 11), "");
    EXPECT_EQ(MenuOf(p)->cursor, 5);

    // Down to blue and in.
    Menu_Next(p);
    EXPECT_EQ(MenuOf(p)->cursor, 7);
    Select(p);
    EXPECT_EQ(MenuOf(p), nullptr);
    EXPECT_EQ(Cl(p)->level_data.ctf_side, CTF_TEAM2);
    EXPECT_EQ(p->movetype, MOVETYPE_WALK);
    EXPECT_EQ(p->shared.solid, SOLID_BBOX);
    EXPECT_FALSE(p->shared.svflags & SVF_NOCLIENT);
    EXPECT_TRUE(Told(-1, "p0^7 joined the BLUE team.\n"));
    EXPECT_TRUE(HasEvent(p, 44));
    EXPECT_TRUE(Cl(p)->shared.ps.move.flags & 0x20);
    // The skin follows the side: the model stays "male" and the team's colour takes the place of
    // the skin name.
    EXPECT_EQ(Engine().configstrings[CS_PLAYERSKINS], "p0\\0\\male/blue");

    // A second observer sees the count.
    Edict *q = Join(1, 300, 0);
    // The count under blue is 1 because p0 has just joined; it is taken when q's menu is built.
    EXPECT_STREQ(Line(q, 8), "  (1 players)");
}

TEST_F(CtfMatch, TheJoinMenuFollowsForceJoinAndTheMatchLock) {
    // The forced side comes from "ctf_forcejoin" here, not from the dmflags bit, so the player
    // still gets a menu, but with one team to choose.
    CtfArena(0, {}, {{"ctf_forcejoin", "Blue"}, {"competition", "1"}});
    Edict *p = Join(0, 0, 0);
    EXPECT_STREQ(Line(p, 5), "");
    // Besides losing its text the red line has no action, so it cannot be selected, and the cursor
    // starts on blue.
    EXPECT_EQ(MenuOf(p)->entries[5].select, nullptr);
    EXPECT_STREQ(Line(p, 6), "");
    EXPECT_STREQ(Line(p, 7), "Join Blue Team");
    EXPECT_EQ(MenuOf(p)->cursor, 7);
    EXPECT_STREQ(Line(p, 11), "Request Match");

    // Lifts the forced side first; otherwise the red line would stay blank whatever the lock says.
    fgi::SetCvar("ctf_forcejoin", "");
    ctfgame.match_state = CTF_MATCH_PREGAME;
    CTFShowJoinMenu(p);
    EXPECT_STREQ(Line(p, 3), "*MATCH STARTING");
    EXPECT_STREQ(Line(p, 5), "MATCH IS LOCKED");
    EXPECT_STREQ(Line(p, 7), "  (entry is not permitted)");
    // While the match is locked the two team lines are plain notices without an action, so the
    // first line left to choose is the chase camera.
    EXPECT_EQ(MenuOf(p)->entries[5].select, nullptr);
    EXPECT_EQ(MenuOf(p)->entries[7].select, nullptr);
    EXPECT_EQ(MenuOf(p)->cursor, 9) << "the chase line";
    EXPECT_STREQ(Line(p, 11), "");

    // With the lock off, players can still enter during the countdown, and the line's wording says
    // that it is the match they are joining.
    fgi::SetCvar("matchlock", "0");
    CTFShowJoinMenu(p);
    EXPECT_STREQ(Line(p, 5), "Join Red MATCH Team");
    EXPECT_EQ(MenuOf(p)->cursor, 5);
    ctfgame.match_state = CTF_MATCH_SETUP;
    CTFShowJoinMenu(p);
    EXPECT_STREQ(Line(p, 3), "*MATCH SETUP IN PROGRESS");
    // Joins red during setup, where a new player must be told to type "ready".
    Select(p);
    EXPECT_EQ(CenterPrints(1).back(),
              "***********************\nType 'ready' in console\nto ready up.\n***********************");
}

TEST_F(CtfMatch, ChaseAndCreditsFromTheJoinMenu) {
    CtfArena(0);
    Edict *p = Join(0, 0, 0);
    // With no one in play the chase line opens a small notice menu instead of a camera, and its
    // own line leads back to the join menu.
    MenuOf(p)->cursor = 9;
    Select(p);   // nobody to chase
    ASSERT_NE(MenuOf(p), nullptr);
    EXPECT_STREQ(Line(p, 4), "No one to chase");
    Select(p);   // "Return to Main Menu"
    EXPECT_STREQ(Line(p, 5), "Join Red Team");

    // Gives the observer someone to follow; p's main menu is still open, so only the cursor has to
    // be set.
    Edict *q = OnTeam(1, CTF_TEAM1, 500, 0);
    MenuOf(p)->cursor = 9;
    Select(p);
    EXPECT_EQ(MenuOf(p), nullptr);
    EXPECT_EQ(Cl(p)->chased_player, q);
    CTFShowJoinMenu(p);
    EXPECT_STREQ(Line(p, 9), "Leave Chase Camera");
    MenuOf(p)->cursor = 9;
    Select(p);
    EXPECT_EQ(Cl(p)->chased_player, nullptr);

    CTFShowJoinMenu(p);
    MenuOf(p)->cursor = 10;
    Select(p);
    EXPECT_STREQ(Line(p, 3), "*Programming");
    EXPECT_EQ(MenuOf(p)->num_entries, 18);
    // The cursor lands on the last of the 18 entries, index 17.
    EXPECT_EQ(MenuOf(p)->cursor, 17);
}

// ---------------------------------------------------------------------------
// Scoreboard and lists

TEST_F(CtfMatch, TheScoreboardOfTwoRedPlayers) {
    CtfArena(DF_CTF_FORCEJOIN, {}, {{"sv_maxclients", "4"}});
    Edict *a = Player(0, 0, 24, 0);
    Edict *b = Player(200, 0, 24, 1);
    Cl(a)->level_data.ctf_side = CTF_TEAM1;
    Cl(b)->level_data.ctf_side = CTF_TEAM1;
    Cl(a)->level_data.score = 3;
    Cl(b)->level_data.score = 9;
    // Above what the board shows: a ping is capped at 999, while the 40 of the other player passes
    // unchanged.
    Cl(a)->shared.ping = 1200;
    Cl(b)->shared.ping = 40;
    // Makes the red player a carrier of the blue flag, which adds the picture at the end of the
    // layout.
    FlagCount(a, CTF_TEAM2) = 1;
    // Red's header shows total score and player count, 3 + 9 = 12 over 2 players. Rows go by
    // score, so client 1 with 9 comes first at height 42 and client 0 with 3 follows at 58. The
    // flag picture has height 58 too, beside its carrier.
    EXPECT_STREQ(CTFScoreboardLayout(a, nullptr),
                 "size 32 32 if 23 xv 8 yv 8 23 endif xv 40 yv 28 string \"  12/2  \" xv 98 yv 12 num 2 17 "
                 "if 24 xv 168 yv 8 pic 24 endif xv 200 yv 28 string \"   0/0  \" xv 256 yv 12 num 2 19 "
                 "ctf 0 42 1 9 40 ctf 0 58 0 3 999 xv 56 yv 58 picn pics/sbfctf2 ");
}

TEST_F(CtfMatch, TwentyRedPlayersShowSixteenRowsAndFourMore) {
    CtfArena(DF_CTF_FORCEJOIN, {}, {{"sv_maxclients", "22"}});
    for (int i = 0; i < 20; i++) {
        Edict *p = Player(static_cast<float>(i * 50), 0, 24, i);
        Cl(p)->level_data.ctf_side = CTF_TEAM1;
        // Scores fall from 100 to 81 in slot order, so the sorted row of a player equals his
        // client number.
        Cl(p)->level_data.score = 100 - i;
    }
    Edict *spectator = Player(0, 500, 24, 20);
    // The twenty-first player is given no side and no solid body, which puts him on the
    // spectators' list.
    spectator->shared.solid = SOLID_NOT;
    const std::string board = CTFScoreboardLayout(Ent(1), nullptr);
    // The layout has to stay below 1024 characters, so long teams are cut off and counted instead
    // of listed in full.
    EXPECT_LT(board.size(), 1024u);
    int rows = 0;
    // Stepping one past a match finds the next one. Red rows and the spectator's row both start at
    // column 0, so the search counts them together.
    for (std::size_t at = 0; (at = board.find("ctf 0 ", at)) != std::string::npos; at++)
        rows++;
    EXPECT_EQ(rows, 16 + 1) << "sixteen red rows and the spectator";
    // The last row shown is client 15: its height is 42 + 15 x 16 = 282 and its score 100 - 15 =
    // 85. Client 16 with 84 is the first left out, and 20 - 16 gives the "4 more".
    EXPECT_NE(board.find("ctf 0 282 15 85 0 "), std::string::npos);
    EXPECT_EQ(board.find(" 16 84 0 "), std::string::npos);
    EXPECT_NE(board.find("xv 0 yv 314 string \"^3Spectators\" ctf 0 330 20 0 0 "), std::string::npos) << board;
    EXPECT_NE(board.find("xv 8 yv 170 string \"..and 4 more\" "), std::string::npos) << board;
}

TEST_F(CtfMatch, ThePlayerListShowsTimeInTheLevelPingScoreAndReadiness) {
    Players(2);
    AtTime(100.0f);
    // Ten frames make a second, so 900 frames are 90 seconds, shown as 01:30. The 5 frames of the
    // other player are half a second and show as 00:00.
    Cl(Ent(1))->level_data.entry_frame = level.framenum - 900;
    Cl(Ent(1))->shared.ping = 33;
    Cl(Ent(1))->level_data.score = 12;
    Cl(Ent(2))->level_data.entry_frame = level.framenum - 5;
    Cl(Ent(2))->level_data.is_admin = 1;
    // Readiness is part of setup, so the state is set before the list is asked for.
    ctfgame.match_state = CTF_MATCH_SETUP;
    Cl(Ent(2))->level_data.ready = 1;
    Args({"playerlist"});
    Cmd_PlayerList_f(Ent(1));
    EXPECT_TRUE(Told(1, "  1 p0              ^7 01:30   33  12 (notready)\n  2 p1              ^7 00:00    0   0"
                        " (ready) (admin)\n"))
        << (PrintsTo(1).empty() ? "" : PrintsTo(1).back());
}

TEST_F(CtfMatch, AFullServersPlayerListArrivesWholeInPieces) {
    Players(24);
    Args({"playerlist"});
    Cmd_PlayerList_f(Ent(1));
    // The pieces are joined before counting, so the test does not depend on where the list was
    // split. Exactly 24 line ends mean that no player was lost or listed twice at a split.
    std::string all;
    for (const std::string &p : PrintsTo(1))
        all += p;
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 24);
    for (const std::string &p : PrintsTo(1))
        EXPECT_LE(p.size(), 1000u);
}

TEST_F(CtfMatch, StatsWithoutGhostRecordsAndGhostCodes) {
    Players(2);
    // In setup "stats" first names the players who are not ready, then goes on to the statistics,
    // of which there are none yet.
    ctfgame.match_state = CTF_MATCH_SETUP;
    Args({"stats"});
    Cmd_Stats_f(Ent(1));
    EXPECT_TRUE(Told(1, "p0^7 is not ready.\np1^7 is not ready.\n"));
    EXPECT_TRUE(Told(1, "No statistics available.\n"));

    ctfgame.match_state = CTF_MATCH_GAME;
    CTFGiveGhostRecord(Ent(2));
    ASSERT_NE(Cl(Ent(2))->level_data.ghost, nullptr);
    // The code is not known beforehand, so it is read from the record; the range checks keep it at
    // five digits.
    const int code = Cl(Ent(2))->level_data.ghost->code;
    EXPECT_GE(code, 10000);
    EXPECT_LT(code, 100000);
    EXPECT_TRUE(Told(2, "Your ghost code is **** " + std::to_string(code) + " ****\n"));
    // Efficiency is kills over kills and deaths: 3 of 4 is 75 percent.
    Cl(Ent(2))->level_data.ghost->kills = 3;
    Cl(Ent(2))->level_data.ghost->deaths = 1;
    ClearPrints();
    Cmd_Stats_f(Ent(1));
    EXPECT_TRUE(Told(1, "  #|Name            |Score|Kills|Death|BasDf|CarDf|Effcy|\n"));
    EXPECT_TRUE(Told(1, "  0|p1              |    0|    3|    1|    0|    0|  75%|\n"))
        << (PrintsTo(1).empty() ? "" : PrintsTo(1).back());

    // "ghost": an observer takes the record over.
    Edict *p0 = Ent(1);
    Args({"ghost"});
    Cmd_Ghost_f(p0);
    EXPECT_TRUE(Told(1, "Usage:  ghost <code>\n"));
    Args({"ghost", std::to_string(code)});
    Cmd_Ghost_f(p0);
    EXPECT_TRUE(Told(1, "You are already in the game.\n"));
    // p0 was on red, and someone in play may not take over a record, so he is made an observer
    // first.
    Cl(p0)->level_data.ctf_side = 0;
    Args({"ghost", "1"});
    Cmd_Ghost_f(p0);
    EXPECT_TRUE(Told(1, "Invalid ghost code.\n"));
    Args({"ghost", std::to_string(code)});
    Cmd_Ghost_f(p0);
    EXPECT_TRUE(Told(1, "Ghost code accepted, your position has been reinstated.\n"));
    // The side comes from the record, not from the player: p0 was red before and returns as blue.
    EXPECT_EQ(Cl(p0)->level_data.ctf_side, CTF_TEAM2);
    // The record belongs to one player at a time, so p1 loses it when p0 takes it over.
    EXPECT_EQ(Cl(Ent(2))->level_data.ghost, nullptr);
    EXPECT_TRUE(Told(1, "p0^7 has been reinstated to BLUE team.\n"));
}

TEST_F(CtfMatch, ThePostMatchReturnsToSetupAtTheLevelExit) {
    Players(2);
    // Outside the post-match state the call does nothing and returns 0, so the level exit can ask
    // without checking first.
    EXPECT_EQ(CTFResetAfterMatch(), 0);
    ctfgame.match_state = CTF_MATCH_POST;
    EXPECT_EQ(CTFResetAfterMatch(), 1);
    EXPECT_EQ(ctfgame.match_state, CTF_MATCH_SETUP);
    // Setup gets a fresh limit of ten minutes, counted from the present level time.
    EXPECT_FLOAT_EQ(ctfgame.match_time, level.time + 600.0f);
}

}  // namespace
