// Team chat on the recording engine stand-in: every macro's expansion, the
// odd "%" forms, the 254-character line and who receives it.

#include <string>

#include "tests/game/ctf_fixture.h"

namespace {

// Checks what a team line turns into and who gets it, by sending text through CTFTeamSay and
// reading back the prints that were recorded. Board has to run first: it builds the arena, sets
// sender and empties the print record. Say then clears the record, sends one line and returns the
// sender's own copy, while Heard looks up the copy of a chosen entity. Player slots count from 0
// but entities from 1, so the player in slot 0, named p0, is entity 1.
class TeamChat : public Ctf {
protected:
    void Board(const char *ctf_mode = "1") {
        std::vector<Keys> blocks = {
            {{"classname", "target_location"}, {"origin", "60 0 24"}, {"message", "Bridge"}, {"count", "1"}},
            {{"classname", "target_location"}, {"origin", "10 0 24"}},   // nearer, but names nothing
            {{"classname", "target_location"}, {"origin", "900 0 24"}, {"message", "Far Hall"}},
        };
        // With flood_msgs at 0 a test can send many lines at one game time without losing any.
        Keys cvars = {{"deathmatch", "1"}, {"ctf", ctf_mode}, {"dmflags", std::to_string(DF_CTF_FORCEJOIN)},
                      {"flood_msgs", "0"}};
        Arena(cvars, blocks);
        sender = OnTeam(0, CTF_TEAM1, 0, 0);
        OnTeam(1, CTF_TEAM1, 200, 0);
        OnTeam(2, CTF_TEAM2, 400, 0);
        OnTeam(3, CTF_TEAM2, 600, 0);
        // Without capture the flag all four players get the same side value.
        if (ctf_mode[0] == '0')
            for (int i = 1; i <= 4; i++)
                Cl(Ent(i))->level_data.ctf_side = -1;
        ClearPrints();
    }

    // What entity n was sent for the line, without the sender's prefix.
    static std::string Heard(int n) {
        // For "p0^6: hold\n" the 6 prefix characters and the newline come off 11, leaving the 4 of
        // "hold".
        const std::string prefix = "p0^6: ";
        for (const std::string &p : PrintsTo(n))
            if (p.rfind(prefix, 0) == 0 && p.back() == '\n')
                return p.substr(prefix.size(), p.size() - prefix.size() - 1);
        // A marker text rather than an empty string, because a line may rightly expand to nothing,
        // as "%" does.
        return "<nothing>";
    }

    std::string Say(const std::string &text) {
        // Heard returns the first match, so an earlier line left in the record would be returned
        // instead of this one.
        ClearPrints();
        CTFTeamSay(sender, text.c_str());
        return Heard(1);
    }

    Edict *sender = nullptr;
};

TEST_F(TeamChat, MacrosExpandIntoWhatTheSenderIsAndHas) {
    Board();
    Inv(sender, "Disruptor Shield") = 1;
    sender->health = 80;
    struct Case {
        const char *text;
        const char *expected;
    };
    // An unknown letter loses only its percent sign, a doubled sign gives one, and a sign at the
    // end vanishes. Bridge, 60 units away, wins over the unnamed location at 10.
    const Case cases[] = {
        {"at %L", "at ^1Bridge^7"},
        {"%l!", "^1Bridge^7!"},
        {"%H", "80 health"},
        {"got %t", "got the Disruptor Shield"},
        {"with %W", "with Gunblade"},
        {"%A", "no armor"},
        {"near %N", "near p1, p2 and p3"},
        {"%x%%y", "x%y"},
        {"100%%", "100%"},
        {"cut here %", "cut here "},
        {"%", ""},
        {"\"quoted\"", "quoted"},
        {"\"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Say(c.text), c.expected) << c.text;

    Inv(sender, "Yellow Armor") = 50;
    EXPECT_EQ(Say("%a"), "50 units of Yellow Armor");
    // Power armour without cells to run on is not mentioned.
    Inv(sender, "Power Shield") = 1;
    sender->flags |= FL_POWER_ARMOR;
    ASSERT_EQ(G_PowerArmorCells(sender), 0);
    EXPECT_EQ(Say("%A"), "50 units of Yellow Armor");

    sender->health = 0;
    Cl(sender)->lasting.weapon = nullptr;
    Inv(sender, "Disruptor Shield") = 0;
    EXPECT_EQ(Say("%H %W %T"), "dead none no powerup");
}

TEST_F(TeamChat, NearbyNamesOneOrNoneAndALocationNeedsAMessage) {
    Board();
    // Only p1 stays in view.
    Wall(300, -2048, -64, 310, 2048, 1024);
    // The wall at x 300 to 310 stands between the sender at 0 and p2 at 400, but beyond p1 at 200.
    EXPECT_EQ(Say("%N"), "p1");
    Place(Ent(2), 1000, 0, 24);
    EXPECT_EQ(Say("%N"), "no one");
    // Away from every named location: nothing is inserted.
    for (Edict *loc = nullptr; (loc = OfClass("target_location", loc));)
        if (loc->message)
            loc->message = nullptr;
    EXPECT_EQ(Say("at %L."), "at .");
}

TEST_F(TeamChat, ALongLineIsCutAt254AndAMacroThatWouldNotFitIsLeftOut) {
    Board();
    EXPECT_EQ(Say(std::string(300, 'a')), std::string(254, 'a'));
    EXPECT_EQ(Say(std::string(250, 'b') + "%N"), std::string(250, 'b')) << "13 more would pass 254";
    // 240 characters plus the 10 of "100 health" make 250, so this macro still fits.
    EXPECT_EQ(Say(std::string(240, 'c') + "%H"), std::string(240, 'c') + "100 health");
}

TEST_F(TeamChat, TheLineReachesTheSendersSideOnly) {
    Board();
    CTFTeamSay(sender, "hold");
    EXPECT_EQ(Heard(1), "hold");
    EXPECT_EQ(Heard(2), "hold");
    EXPECT_EQ(Heard(3), "<nothing>");
    EXPECT_EQ(Heard(4), "<nothing>");
}

TEST_F(TeamChat, OutsideCaptureTheFlagEveryPlayerHearsIt) {
    Board("0");
    CTFTeamSay(sender, "all of you");
    for (int n = 1; n <= 4; n++)
        EXPECT_EQ(Heard(n), "all of you") << n;
}

TEST_F(TeamChat, AFloodedSenderSaysNothing) {
    Board();
    fgi::SetCvar("flood_msgs", "1");
    fgi::SetCvar("flood_persecond", "4");
    AtTime(10.0f);
    CTFTeamSay(sender, "one");
    // Drops the record of "one", which Heard would otherwise find in place of the missing "two".
    // Both lines are sent at time 10, well inside the flood limit set above.
    ClearPrints();
    CTFTeamSay(sender, "two");
    EXPECT_EQ(Heard(2), "<nothing>");
}

}  // namespace
