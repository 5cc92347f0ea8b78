// The menu layer on the recording engine stand-in: the exact layout
// programs of the match menus, the cursor rules, widths and columns, the
// send throttle over time, ownership of the copies, and a layout that does
// not fit its buffer.

#include <cstring>
#include <string>
#include <vector>

#include "tests/game/match_fixture.h"

namespace {

// Fixture for the menu tests: one player in a running match with no menu open and the record of
// sent data emptied, so that a count from Layouts(1) covers only what the test itself caused. The
// helpers read the menu through the client at each call and keep nothing between calls.
class Menus : public Match {
protected:
    void SetUp() override {
        Match::SetUp();
        // Warm-up is switched off because it opens menus of its own at a spawn, which would
        // replace the menu a test is looking at.
        Play({{"dowarmup", "0"}});
        player = Join(0, 0, 0);
        // This works whether or not the join left a menu open, since closing without one is
        // silent.
        Menu_Close(player);
        ClearSent();
    }

    GameClient *client() const { return Cl(player); }
    // Fetched anew at each use: Menu_Open puts a new record here and Menu_Close leaves null, so a
    // pointer kept across either call would dangle.
    Menu *menu() const { return client()->menu; }

    // Selection callback that notes the cursor it was called with. A menu entry holds a plain
    // function pointer, so the callback has to be static and can report only through static data.
    static void Pick(Edict *ent, Menu *m) { picks.push_back(m->cursor); }

    // Shared by the whole test program and not emptied by SetUp; a test that reads it has to clear
    // it first.
    static std::vector<int> picks;
    Edict *player = nullptr;
};

std::vector<int> Menus::picks;

TEST_F(Menus, ReadinessMenusHaveTheirExactLayouts) {
    // The numbers follow from the text: nine characters of 8 units plus 24 make the width 96, two
    // rows of 24 plus 24 make the height 72. The first row stands 12 below the top (-270 + 12 =
    // -258), and READY is centred at 128 + 48 - 20 = 156.
    Menu_Open(player, ReadyMenu, -1, 2, 128, -270, nullptr);
    EXPECT_EQ(LastLayout(1),
              "size 96 72 xv 128 yv -270 picn gfx/ui/jointeam yv -258 xv 140 string \"^7YOU ARE :\" "
              "yv -234 xv 156 string \"^2READY\" ");
    EXPECT_EQ(menu()->cursor, -1);
    EXPECT_EQ(client()->show_layout, 1);

    // Opened straight over the first menu. NOT READY has nine characters, so its centred column
    // moves left to 128 + 48 - 36 = 140.
    Menu_Open(player, NotReadyMenu, -1, 2, 128, -270, nullptr);
    EXPECT_EQ(LastLayout(1),
              "size 96 72 xv 128 yv -270 picn gfx/ui/jointeam yv -258 xv 140 string \"^7YOU ARE :\" "
              "yv -234 xv 140 string \"^1NOT READY\" ");
}

TEST_F(Menus, TeamMenuHasItsExactLayoutWithCountsAndOutOfPlayTeams) {
    fgi::SetCvar("tdm", "1");
    Edict *red = Join(1, 300, 0);
    // The team is set directly on the second client; the count line for red is then 1, while the
    // first player adds to no team.
    Cl(red)->level_data.match_team = 1;
    ClearSent();
    G_Match_TeamMenu(player);
    // Thirteen rows give 13 * 24 + 24 = 336, and the 20 characters of the title, trailing blank
    // included, give 20 * 8 + 24 = 184. Rows without text leave a gap but write nothing, so the
    // text jumps from -244 to -172. The cursor line starts 8 further left, at 132, to make room
    // for its \r mark.
    const std::string expected =
        "size 184 336 xv 128 yv -256 picn gfx/ui/jointeam "
        "yv -244 xv 140 string \"^5-- TEAM SELECTION-- \" "
        "yv -172 xv 132 string \"^7\r1) Join Red Team\" "
        "yv -148 xv 140 string \"^1  (1 players)\" "
        "yv -124 xv 140 string \"^72) Join Blue Team\" "
        "yv -100 xv 140 string \"^4  (0 players)\" "
        "yv -76 xv 140 string \"^03) Join Green Team\" "
        "yv -52 xv 140 string \"^0  (0 players)\" "
        "yv -28 xv 140 string \"^04) Join Yellow Team\" "
        "yv -4 xv 140 string \"^0  (0 players)\" "
        "yv 44 xv 140 string \"^7Spectator\" ";
    EXPECT_EQ(LastLayout(1), expected);
    EXPECT_EQ(menu()->cursor, 3) << "the requested count line is no choice: the first choice takes the cursor";

    // Three teams in play: the green lines keep their own colours, only the
    // yellow ones are drawn out of play.
    fgi::SetCvar("teams", "3");
    G_Match_TeamMenu(player);
    const std::string layout = LastLayout(1);
    // Digit 0 marks a line as out of play. With three teams the green choice changes from 0 to 7
    // and its count line from 0 to 2, while yellow keeps its 0.
    EXPECT_NE(layout.find("string \"^73) Join Green Team\""), std::string::npos) << layout;
    EXPECT_NE(layout.find("string \"^2  (0 players)\""), std::string::npos) << layout;
    EXPECT_NE(layout.find("string \"^04) Join Yellow Team\""), std::string::npos) << layout;
}

TEST_F(Menus, ASpawnWithAMenuOpenKeepsNoCopyOfIt) {
    // Warm-up reopens the readiness box at every spawn.
    Menu_Open(player, ReadyMenu, -1, 2, 128, -270, nullptr);
    // One spawn and reopening before the count, so that blocks allocated by a first spawn are
    // already part of the baseline.
    G_SpawnClient(player);
    Menu_Open(player, ReadyMenu, -1, 2, 128, -270, nullptr);
    const std::size_t blocks = Engine().blocks.size();
    // A spawn that dropped the menu pointer without freeing would leave four blocks behind
    // (record, array, two texts), so twenty rounds would show as 80 extra.
    for (int i = 0; i < 20; i++) {
        G_SpawnClient(player);
        EXPECT_EQ(menu(), nullptr);
        Menu_Open(player, ReadyMenu, -1, 2, 128, -270, nullptr);
    }
    EXPECT_EQ(Engine().blocks.size(), blocks);
}

TEST_F(Menus, TeamMenuIsOnlyForTeamMode) {
    // The tdm setting is not turned on here, so the call must neither leave a menu behind nor send
    // a layout.
    G_Match_TeamMenu(player);
    EXPECT_EQ(menu(), nullptr);
    EXPECT_TRUE(Layouts(1).empty());
}

// Table of the cursor rules. A requested entry with a callback is taken as it is; otherwise the
// cursor goes to the first entry that has one, or to -1 if there is none. Next and previous step
// over entries without a callback and wrap: from 3 in the last case next passes the title at 0 and
// lands on 1, and previous goes back to 3.
TEST_F(Menus, CursorRules) {
    const MenuEntry none[] = {{"Title", 1, nullptr}, {nullptr, 0, nullptr}, {"note", 0, nullptr}};
    const MenuEntry one[] = {{"Title", 1, nullptr}, {"only", 0, Pick}, {"note", 0, nullptr}};
    const MenuEntry three[] = {{"Title", 1, nullptr}, {"a", 0, Pick}, {"b", 0, Pick}, {"c", 0, Pick}};
    struct Case {
        const char *what;
        const MenuEntry *entries;
        int count;
        int requested;
        int opened_at;
        int after_next;
        int after_prev;   // from the cursor after next
    };
    const Case cases[] = {
        {"nothing selectable", none, 3, 0, -1, -1, -1},
        {"a title asked for", one, 3, 0, 1, 1, 1},
        {"beyond the last entry", three, 4, 9, 1, 2, 1},
        {"negative", three, 4, -5, 1, 2, 1},
        {"a choice asked for", three, 4, 3, 3, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        picks.clear();
        // The order of the two numbers differs from the table: Menu_Open takes the requested
        // cursor before the entry count.
        Menu_Open(player, c.entries, c.requested, c.count, 0, 0, nullptr);
        ASSERT_NE(menu(), nullptr);
        EXPECT_EQ(menu()->cursor, c.opened_at);
        const std::string opened = LastLayout(1);
        // The \r character stands in the layout just when some line has the cursor.
        EXPECT_EQ(opened.find('\r') != std::string::npos, c.opened_at >= 0) << opened;
        if (c.opened_at < 0) {
            EXPECT_EQ(opened.find("xv 4 "), std::string::npos) << "no line is shifted for a cursor";
        }

        // Cleared by hand, so that the value read after the move can come only from Menu_Next. The
        // flag is set even where the cursor wraps back onto the same single entry.
        client()->menu_dirty = 0;
        Menu_Next(player);
        EXPECT_EQ(menu()->cursor, c.after_next);
        EXPECT_EQ(client()->menu_dirty, c.opened_at >= 0 ? 1 : 0) << "a move refreshes, no cursor does nothing";
        Menu_Prev(player);
        EXPECT_EQ(menu()->cursor, c.after_prev);

        Menu_Select(player);
        if (c.opened_at < 0) {
            EXPECT_TRUE(picks.empty());
        } else {
            // Pick ran once, with the cursor as the last move left it.
            EXPECT_EQ(picks, std::vector<int>{c.after_prev});
        }
    }
}

TEST_F(Menus, WidthsColumnsAndRows) {
    // A starred five-letter word: drawn without its star, measured with it.
    const MenuEntry starred[] = {{"*Hello", 0, nullptr}};
    // The star counts as a sixth character: 6 * 8 + 24 = 72. One row gives the height 24 + 24 =
    // 48, and its text stands 12 in and 12 down.
    Menu_Open(player, starred, 0, 1, 0, 0, nullptr);
    EXPECT_EQ(LastLayout(1), "size 72 48 xv 0 yv 0 picn gfx/ui/jointeam yv 12 xv 12 string \"^7Hello\" ");

    // 22 characters make 200 units; a right-aligned five-letter entry then
    // stands at 200 - 40 - 12.
    const MenuEntry right[] = {{"1234567890123456789012", 0, nullptr}, {"ABCDE", 2, nullptr}};
    Menu_Open(player, right, 0, 2, 0, 0, nullptr);
    EXPECT_NE(LastLayout(1).find("size 200 72 "), std::string::npos);
    EXPECT_NE(LastLayout(1).find("yv 36 xv 148 string \"^7ABCDE\" "), std::string::npos) << LastLayout(1);

    // Thirteen rows make 336; every colour code has its digit.
    MenuEntry rows[13] = {};
    const char digits[] = "7714235307";   // codes 0..9
    // The colour sits above the low four bits, which hold the alignment. Code 3 is passed as 48
    // and, with an alignment bit, as 49; both must give the digit at position 3.
    for (int code = 0; code <= 9; code++) {
        EXPECT_EQ(Menu_ColourDigit(code * 16), digits[code]) << code;
        EXPECT_EQ(Menu_ColourDigit(code * 16 + 1), digits[code]) << "alignment bits leave the colour alone";
    }
    // The other twelve rows are zero and draw nothing, yet still count for the height. Row 4 lands
    // at -256 + 12 + 4 * 24 = -148, and one character makes the width 8 + 24 = 32.
    rows[4] = {"x", 0, nullptr};
    Menu_Open(player, rows, 0, 13, 0, -256, nullptr);
    EXPECT_NE(LastLayout(1).find("size 32 336 "), std::string::npos) << LastLayout(1);
    EXPECT_NE(LastLayout(1).find("yv -148 xv 12 string \"^7x\" "), std::string::npos) << LastLayout(1);
}

// Here menu_time is the moment a resend falls due, not the moment of the last send. A move more
// than a second past it sends at once and sets it 0.2 s ahead; an earlier move just sets it ahead
// again and leaves menu_dirty for the client think to act on.
TEST_F(Menus, CursorMovesAreThrottledAndTheLastStateFollows) {
    const MenuEntry three[] = {{"a", 0, Pick}, {"b", 0, Pick}, {"c", 0, Pick}};
    Advance(100);   // level time 10 s; the menu was never sent before
    Menu_Open(player, three, 0, 3, 0, 0, nullptr);
    const std::size_t opened = Layouts(1).size();

    // The first move sends at once (more than a second since menu_time).
    Menu_Next(player);
    EXPECT_EQ(Layouts(1).size(), opened + 1);
    EXPECT_NE(LastLayout(1).find("\rb"), std::string::npos);
    EXPECT_FLOAT_EQ(client()->menu_time, level.time + 0.2f);
    // The second, within 0.2 s, only moves the resend on.
    Menu_Next(player);
    EXPECT_EQ(Layouts(1).size(), opened + 1);
    EXPECT_EQ(client()->menu_dirty, 1);

    // The client think sends the final cursor once its time has come.
    UserCmd cmd{};
    cmd.msec = 16;
    ge->ClientThink(&player->shared, &cmd);
    EXPECT_EQ(Layouts(1).size(), opened + 1) << "not yet: 0.2 s have not passed";
    // Three frames are 0.3 s, past the 0.2 s set by the second move, so the same command now
    // triggers the send.
    Advance(3);
    ge->ClientThink(&player->shared, &cmd);
    EXPECT_EQ(Layouts(1).size(), opened + 2);
    EXPECT_NE(LastLayout(1).find("\rc"), std::string::npos);
    EXPECT_EQ(client()->menu_dirty, 0);
    // The send cleared menu_dirty, so a further think has nothing left to do.
    ge->ClientThink(&player->shared, &cmd);
    EXPECT_EQ(Layouts(1).size(), opened + 2) << "sent once";

    // Within a second of the last send a move waits for the resend, which
    // it moves on; a second after that time the next move goes at once.
    Advance(5);
    Menu_Next(player);
    EXPECT_EQ(Layouts(1).size(), opened + 2);
    // Time alone sends nothing: the resend still pending from the last move waits for a client
    // think, and the count rises only with the move below.
    Advance(15);
    Menu_Prev(player);
    EXPECT_EQ(Layouts(1).size(), opened + 3);
}

TEST_F(Menus, OwnershipOfTheCopies) {
    const std::size_t baseline = Engine().blocks.size();
    char text[] = "changing";
    // One entry of each kind: a text, an empty text, a null text and a second text. The empty and
    // the null one take no block, which leaves record, array and two copies, four in all.
    const MenuEntry entries[] = {{text, 0, Pick}, {"", 0, nullptr}, {nullptr, 0, nullptr}, {"kept", 1, nullptr}};
    Menu_Open(player, entries, 0, 4, 0, 0, nullptr);
    const std::size_t open = Engine().blocks.size();
    EXPECT_EQ(open, baseline + 4) << "the record, the array and the two texts";
    // Both words have eight letters, so the new one just fits the array.
    std::strcpy(text, "CHANGED!");
    EXPECT_STREQ(menu()->entries[0].text, "changing") << "the menu keeps its own copy";
    EXPECT_NE(menu()->entries[0].text, entries[0].text);

    // Replacing a text frees the old copy and makes a new one, so the count stays. Filling an
    // empty entry adds a block, and emptying it again gives the block back.
    Menu_SetEntry(&menu()->entries[3], "replaced", 2, Pick);
    EXPECT_EQ(Engine().blocks.size(), open);
    Menu_SetEntry(&menu()->entries[1], "filled", 0, nullptr);
    EXPECT_EQ(Engine().blocks.size(), open + 1);
    Menu_SetEntry(&menu()->entries[1], "", 0, nullptr);
    EXPECT_EQ(Engine().blocks.size(), open);
    EXPECT_NE(Menu_BuildLayout(player), nullptr);
    // The returned text is not the caller's to free: nothing here releases it, and the block count
    // below still matches.
    EXPECT_NE(std::string(Menu_BuildLayout(player)).find("\"^7replaced\""), std::string::npos);

    // Opening over it warns once and frees the old menu whole.
    Engine().printed.clear();
    Menu_Open(player, entries, 0, 4, 0, 0, nullptr);
    EXPECT_EQ(Engine().printed, "warning, ent already has a menu\n");
    EXPECT_EQ(Engine().blocks.size(), open);

    Menu_Close(player);
    EXPECT_EQ(Engine().blocks.size(), baseline);
    EXPECT_EQ(menu(), nullptr);
    EXPECT_EQ(client()->show_layout, 0);
    // One layout for each of the two openings; changing entries, building a layout and closing add
    // none.
    EXPECT_TRUE(Layouts(1).size() == 2) << "closing sends nothing";
}

TEST_F(Menus, WithoutAMenuOnlyWarnings) {
    // Runs one operation on the player without a menu and compares the whole printed text, so a
    // second warning or other output fails too.
    const auto warns = [&](void (*op)(Edict *)) {
        Engine().printed.clear();
        op(player);
        return Engine().printed == "warning:  ent has no menu\n";
    };
    EXPECT_TRUE(warns(Menu_Next));
    EXPECT_TRUE(warns(Menu_Prev));
    EXPECT_TRUE(warns(Menu_Select));
    EXPECT_TRUE(warns(Menu_Refresh));
    Engine().printed.clear();
    EXPECT_EQ(Menu_BuildLayout(player), nullptr);
    EXPECT_EQ(Engine().printed, "warning:  ent has no menu\n");
    Engine().printed.clear();
    Menu_Close(player);
    EXPECT_EQ(Engine().printed, "");

    const MenuEntry entries[] = {{"a", 0, Pick}};
    // An entity without a client cannot hold a menu: the open returns null and sends nothing to
    // it.
    Edict *thing = ED_Alloc();
    EXPECT_EQ(Menu_Open(thing, entries, 0, 1, 0, 0, nullptr), nullptr);
    EXPECT_TRUE(Layouts(G_EntityNumber(thing)).empty());
}

TEST_F(Menus, ALayoutThatDoesNotFitIsCutBeforeTheLineThatWouldOverflow) {
    std::vector<std::string> texts(40, std::string(60, 'w'));
    std::vector<MenuEntry> entries;
    // Taken by reference, since the entries keep bare pointers into the strings until Menu_Open
    // has copied them; pointers into a loop copy would dangle.
    for (const std::string &t : texts)
        entries.push_back({t.c_str(), 0, Pick});
    Menu_Open(player, entries.data(), 0, static_cast<int>(entries.size()), 0, 0, nullptr);
    const std::string layout = LastLayout(1);
    EXPECT_LT(layout.size(), static_cast<std::size_t>(MENU_LAYOUT_SIZE));
    // A line here takes about 85 characters (60 letters plus positions and quotes). Less than 100
    // unused therefore means the cut came at the first line that no longer fitted, not earlier.
    EXPECT_GT(layout.size(), static_cast<std::size_t>(MENU_LAYOUT_SIZE) - 100) << "as many lines as fit";
    const std::string line_end = std::string(60, 'w') + "\" ";
    EXPECT_EQ(layout.compare(layout.size() - line_end.size(), line_end.size(), line_end), 0)
        << "the last line is whole";
    // Moving through all forty still works, on the menu's own entries.
    for (int i = 0; i < 40; i++)
        Menu_Next(player);
    EXPECT_EQ(menu()->cursor, 0);
}

}  // namespace
