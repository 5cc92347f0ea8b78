// Client commands on the recording engine stand-in: the dispatch table and
// what the intermission gate blocks, the cheat gate, "give" and item
// commands, weapon cycling over owned weapons, chat with its cut, quotes
// and flood protection over time, the inventory answer, suicide timing,
// the player list and its split, skin team keys.

#include <string>
#include <vector>

#include "tests/game/match_fixture.h"

namespace {

// Fixture for the whole suite: a match with one player joined in slot 0, who is entity 1 to the
// engine, hence the 1 in calls such as Prints(1). Tests send a command line with Cmd, then look at
// the game state or at what the engine recorded.
class Commands : public Match {
public:
    void SetUp() override {
        Match::SetUp();
        // Cheats are on so that "give", "god" and the like can be used as plain tools by the
        // tests. The 100 client slots are what the player list test fills.
        Play({{"dowarmup", "0"}, {"sv_cheats", "1"}, {"sv_maxclients", "100"}});
        player = Join(0, 0, 0);
        // Drops whatever was sent during the join, so the exact print counts in the tests start at
        // their own first command.
        ClearSent();
    }

    GameClient *client() const { return Cl(player); }
    static Item *ItemNamed(const char *name) { return G_FindItem(name); }

    // Returns only what the player in slot 0 said, as heard by entity n. The rfind with position 0
    // is a "starts with" test, so refusals and command replies in the same print stream don't
    // count as chat.
    std::vector<std::string> ChatLines(int n) const {
        std::vector<std::string> out;
        for (const std::string &p : Prints(n))
            if (p.rfind("p0^2: ", 0) == 0)
                out.push_back(p);
        return out;
    }

    // Only the listed weapons owned, the first of them held.
    void Own(const std::vector<const char *> &weapons) {
        // Only rows flagged as weapons are emptied, so ammo and other items keep their counts. The
        // list passed in must not be empty, because its first entry becomes the held weapon.
        for (int row = 1; row < game.num_items; row++)
            if (item_table[row].flags & ITEM_WEAPON)
                client()->lasting.inventory[row] = 0;
        for (const char *w : weapons)
            Inv(player, w) = WEAPON_OWNED;
        client()->lasting.weapon = ItemNamed(weapons[0]);
        // A request left from an earlier command would otherwise be taken for the effect of the
        // next one.
        client()->pending_weapon = nullptr;
    }

    Edict *player = nullptr;
};

// Every command runs once in play and once in an intermission. Its effect must show in both,
// unless the row is gated, and then only in play.
TEST_F(Commands, DispatchTableAndTheIntermissionGate) {
    struct Row {
        const char *line;
        bool gated;   // does nothing while an intermission is shown
        // A test for whether the command worked. The lambdas capture nothing, as a plain function
        // pointer requires, so they get the fixture as an argument.
        bool (*effect)(Commands *t);
    };
    // Chat appears twice on purpose: "say hi" still works in an intermission, while "hello there",
    // an unknown command that falls through to chat, is blocked.
    const Row rows[] = {
        {"players", false, [](Commands *t) { return Got(1, "\n1 players\n"); }},
        {"say hi", false, [](Commands *t) { return Got(1, "p0^2: hi\n"); }},
        {"score", false, [](Commands *t) { return t->client()->show_layout == 1; }},
        {"help", false, [](Commands *t) { return t->client()->show_layout == 1; }},
        {"use Rocket Launcher", true,
         [](Commands *t) { return t->client()->pending_weapon == ItemNamed("Rocket Launcher"); }},
        {"drop Rockets", true, [](Commands *t) { return HasEvent(t->player, 46); }},
        {"give health", true, [](Commands *t) { return t->player->health == t->player->max_health; }},
        {"god", true, [](Commands *t) { return (t->player->flags & FL_GODMODE) != 0; }},
        {"notarget", true, [](Commands *t) { return (t->player->flags & FL_NOTARGET) != 0; }},
        {"noclip", true, [](Commands *t) { return t->player->movetype == MOVETYPE_NOCLIP; }},
        {"inven", true, [](Commands *t) { return fgi::CountCalls("ServerCmd 1 inv \"") == 1; }},
        {"invuse", true,
         [](Commands *t) { return t->client()->lasting.selected_row == G_ItemIndex(ItemNamed("Gunblade")); }},
        {"invdrop", true, [](Commands *t) { return Got(1, "Item is not dropable.\n"); }},
        {"weapprev", true,
         [](Commands *t) { return t->client()->pending_weapon == ItemNamed("Rocket Launcher"); }},
        {"weapnext", true,
         [](Commands *t) { return t->client()->pending_weapon == ItemNamed("Rocket Launcher"); }},
        {"kill", true, [](Commands *t) { return t->player->health <= 0; }},
        {"putaway", true, [](Commands *t) { return t->client()->chase_layout_dirty == 1; }},
        {"wave", true, [](Commands *t) { return HasEvent(t->player, 45); }},
        {"team 2", true, [](Commands *t) { return t->client()->level_data.match_team == 2; }},
        {"ready", true, [](Commands *t) { return !CenterPrints(1).empty(); }},
        {"notready", true, [](Commands *t) { return !CenterPrints(1).empty(); }},
        {"observer", true, [](Commands *t) { return (t->player->shared.svflags & SVF_NOCLIENT) != 0; }},
        {"chase", true, [](Commands *t) { return CenterPrints(1) == std::vector<std::string>{"No one to chase"}; }},
        {"sswitch", true, [](Commands *t) { return t->client()->shared.ps.fire_mode == 2; }},
        {"weapon 5", true,
         [](Commands *t) { return t->client()->pending_weapon == ItemNamed("Rocket Launcher"); }},
        {"callvote", true, [](Commands *t) { return Got(1, "Usage : callvote <option>\n"); }},
        {"vote yes", true, [](Commands *t) { return Got(1, "No vote in progress\n"); }},
        {"hello there", true, [](Commands *t) { return Got(1, "p0^2: hello there\n"); }},
    };
    for (const bool intermission : {false, true}) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(row.line) + (intermission ? " in the intermission" : ""));
            // A fresh life holding the gunblade, owning a rocket launcher and rockets.
            level.intermission_time = 0.0f;
            // The "observer" row looks for this very flag, so one left from the first pass would
            // make the blocked command look as if it had run.
            player->shared.svflags &= ~SVF_NOCLIENT;
            G_SpawnClient(player);
            // With just the gunblade and this one owned, "weapnext" and "weapprev" both have to
            // land on the rocket launcher.
            Inv(player, "Rocket Launcher") = WEAPON_OWNED;
            Inv(player, "Rockets") = 10;
            // Half health keeps two rows honest: "give health" has something to raise and "kill"
            // has something to take away.
            player->health = 50;
            // "god" and "notarget" are toggles, so they must start from off for the rows to find
            // them on.
            player->flags = 0;
            // Ten seconds is past the five that "kill" waits after a respawn.
            client()->respawn_at = level.time - 10.0f;
            client()->shared.ps.fire_mode = 1;
            ClearEvents(player);
            ClearSent();
            level.intermission_time = intermission ? 1.0f : 0.0f;
            Cmd(player, row.line);
            // For example, "kill" in the intermission is gated, so its effect, health at or below
            // 0, must be false. "say hi" is not gated and must be true in both passes.
            EXPECT_EQ(row.effect(this), !(intermission && row.gated));
        }
    }
    level.intermission_time = 0.0f;
}

// Other unknown words are spoken aloud, but these two are held back, in upper case as well.
TEST_F(Commands, YesAndNoAreNeverChat) {
    for (const char *word : {"yes", "no", "YES"}) {
        ClearSent();
        Cmd(player, word);
        EXPECT_TRUE(ChatLines(1).empty()) << word;
    }
}

// Cheats are refused in just one of the four combinations: deathmatch on with sv_cheats off.
TEST_F(Commands, CheatsOnlyOutsideDeathmatchOrWithCheatsOn) {
    struct Case {
        const char *deathmatch;
        const char *cheats;
        bool runs;
    };
    const Case cases[] = {{"1", "0", false}, {"1", "1", true}, {"0", "0", true}, {"0", "1", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("deathmatch ") + c.deathmatch + " sv_cheats " + c.cheats);
        fgi::SetCvar("deathmatch", c.deathmatch);
        fgi::SetCvar("sv_cheats", c.cheats);
        // The cheats toggle, so each case starts with all of them off. Otherwise a second allowed
        // case would switch them off again.
        player->flags = 0;
        player->movetype = MOVETYPE_WALK;
        player->health = 10;
        ClearSent();
        for (const char *cheat : {"god", "notarget", "noclip", "give health"})
            Cmd(player, cheat);
        // Compares the whole flag word, so a stray extra flag fails an allowed case too.
        EXPECT_EQ(player->flags == (FL_GODMODE | FL_NOTARGET), c.runs);
        EXPECT_EQ(player->movetype == MOVETYPE_NOCLIP, c.runs);
        EXPECT_EQ(player->health == player->max_health, c.runs);
        if (c.runs) {
            // Three lines for four commands, since a successful "give health" prints nothing. When
            // refused, each of the four gets its own line.
            EXPECT_EQ(Prints(1), (std::vector<std::string>{"godmode ON\n", "notarget ON\n", "noclip ON\n"}));
        } else {
            EXPECT_EQ(Prints(1), std::vector<std::string>(4, "Cheats are not enabled on this server.\n"));
        }
    }
    // And back off.
    ClearSent();
    // Relies on the last case above, which left all three on with cheats allowed.
    for (const char *cheat : {"god", "notarget", "noclip"})
        Cmd(player, cheat);
    EXPECT_EQ(Prints(1), (std::vector<std::string>{"godmode OFF\n", "notarget OFF\n", "noclip OFF\n"}));
    EXPECT_EQ(player->movetype, MOVETYPE_WALK);
}

// Covers the forms of "give": health with and without a number, an item with and without a count,
// refused names, and "all".
TEST_F(Commands, GiveVariants) {
    player->health = 5;
    Cmd(player, "give health");
    EXPECT_EQ(player->health, player->max_health);
    Cmd(player, "give health 250");
    EXPECT_EQ(player->health, 250);

    // The whole text is no pickup name: the first argument is.
    Inv(player, "Rockets") = 7;
    // A count replaces what is held: 7 becomes 50, not 57. The lower case name still finds the
    // item.
    Cmd(player, "give rockets 50");
    EXPECT_EQ(Inv(player, "Rockets"), 50);
    // Without a count the item's own quantity is added, here 5, so 50 becomes 55.
    Cmd(player, "give rockets");
    EXPECT_EQ(Inv(player, "Rockets"), 55) << "the row's quantity is added";

    // An item that exists but has no pickup gets a different reply from a name that matches
    // nothing.
    const struct {
        const char *line;
        const char *reply;
    } refusals[] = {
        {"give Gunblade", "non-pickup (givable) item\n"},
        {"give Red Flag", "non-pickup (givable) item\n"},
        {"give blaster", "unknown item\n"},
    };
    for (const auto &r : refusals) {
        ClearSent();
        Cmd(player, r.line);
        EXPECT_EQ(Prints(1), std::vector<std::string>{r.reply}) << r.line;
    }

    // Both start above zero so that the zeros checked below prove "give all" cleared them in
    // favour of the red armor.
    Inv(player, "Green Armor") = 30;
    Inv(player, "Yellow Armor") = 40;
    Cmd(player, "give all");
    EXPECT_EQ(Inv(player, "Red Armor"), 200);
    EXPECT_EQ(Inv(player, "Green Armor"), 0);
    EXPECT_EQ(Inv(player, "Yellow Armor"), 0);
    for (const char *one : {"Quad Damage", "Ammo Pack", "Mega Health", "AutoDoc", "Medkit"})
        EXPECT_EQ(Inv(player, one), 1) << one;
    for (int row = 1; row < game.num_items; row++) {
        const Item &item = item_table[row];
        // Weapons without a pickup function, such as the gunblade, cannot be given and are left
        // out of the check.
        if ((item.flags & ITEM_WEAPON) && item.pickup) {
            EXPECT_GE(client()->lasting.inventory[row], WEAPON_OWNED) << item.pickup_name;
        }
    }
    EXPECT_GT(Inv(player, "Rockets"), 0);
    // The mask leaves any bits outside 0xF00 out of the comparison.
    EXPECT_EQ(Inv(player, "Gunblade") & 0xF00, WEAPON_OWNED) << "the gunblade was never given";
}

// "give" makes a real item entity and lets the player touch it. Comparing the number of entities
// in use before and after shows that the temporary one is gone.
TEST_F(Commands, GiveAnItemTouchesItAndLeavesNoEntityBehind) {
    const auto in_use = [] {
        int n = 0;
        for (int i = 0; i < game.num_edicts; i++)
            n += game.edicts[i].shared.inuse;
        return n;
    };
    const int before = in_use();
    Cmd(player, "give Quad Damage");
    EXPECT_EQ(Inv(player, "Quad Damage"), 1);
    EXPECT_EQ(in_use(), before);

    // Without powerups in deathmatch the spawn frees the item at once: it is
    // neither touched nor freed again.
    fgi::SetCvar("dmflags", "2");
    Cmd(player, "give Quad Damage");
    // Still the one from the first "give": this time nothing reached the inventory.
    EXPECT_EQ(Inv(player, "Quad Damage"), 1);
    EXPECT_EQ(in_use(), before);
}

TEST_F(Commands, UseAndDropReplies) {
    // An unknown name, an item that cannot be used or dropped, and an item not held each have
    // their own reply, and exactly one is printed.
    const struct {
        const char *line;
        const char *reply;
    } cases[] = {
        {"use Quad Damage", "Out of item: Quad Damage\n"},
        {"use Red Armor", "Item is not usable.\n"},
        {"use nothing", "unknown item: nothing\n"},
        {"drop Gunblade", "Item is not dropable.\n"},
        {"drop Rockets", "Out of item: Rockets\n"},
        {"drop tech", "unknown item: tech\n"},
    };
    for (const auto &c : cases) {
        ClearSent();
        Cmd(player, c.line);
        EXPECT_EQ(Prints(1), std::vector<std::string>{c.reply}) << c.line;
    }

    // A name of any length is echoed cut, with its line end.
    ClearSent();
    // Passed as ready-made arguments, so the 1500 letters form a single item name, longer than the
    // reply can hold.
    Cmd(player, std::vector<std::string>{"use", std::string(1500, 'a')});
    ASSERT_EQ(Prints(1).size(), 1u);
    const std::string reply = Prints(1)[0];
    EXPECT_EQ(reply.rfind("unknown item: aaa", 0), 0u);
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_LT(reply.size(), 1024u);

    // The selected item is used; with nothing usable held, the replies say so.
    ClearSent();
    Inv(player, "Quad Damage") = 1;
    client()->lasting.selected_row = G_ItemIndex(ItemNamed("Quad Damage"));
    Cmd(player, "invuse");
    EXPECT_EQ(Inv(player, "Quad Damage"), 0);
    // The end of the effect is kept in frames, so it is compared with framenum and not with the
    // time in seconds.
    EXPECT_GT(client()->quad_until, static_cast<float>(level.framenum));
    for (int row = 0; row < MAX_ITEM_ROWS; row++)
        client()->lasting.inventory[row] = 0;
    Cmd(player, "invuse");
    Cmd(player, "invdrop");
    EXPECT_TRUE(Got(1, "No item to use.\n"));
    EXPECT_TRUE(Got(1, "No item to drop.\n"));
    // With nothing left to select, the row becomes -1, so code that indexes the inventory with it
    // has to check first.
    EXPECT_EQ(client()->lasting.selected_row, -1);
}

// The owned weapons form a ring in a fixed order: gunblade, rocket launcher, electrobolt, then the
// gunblade again. Holding the electrobolt, "weapnext" wraps round to the gunblade and "weapprev"
// steps back to the rocket launcher. The order of the names in Own only decides which is held.
TEST_F(Commands, WeaponCyclingUsesOnlyOwnedWeapons) {
    struct Case {
        std::vector<const char *> owned;   // the first is held
        const char *command;
        const char *pending;   // null: nothing requested
    };
    const Case cases[] = {
        {{"Gunblade", "Rocket Launcher", "Electrobolt"}, "weapnext", "Rocket Launcher"},
        {{"Gunblade", "Rocket Launcher", "Electrobolt"}, "weapprev", "Electrobolt"},
        {{"Electrobolt", "Gunblade", "Rocket Launcher"}, "weapnext", "Gunblade"},
        {{"Electrobolt", "Gunblade", "Rocket Launcher"}, "weapprev", "Rocket Launcher"},
        {{"Gunblade", "Lasergun"}, "weapprev", "Lasergun"},
        {{"Gunblade", "Lasergun"}, "weapnext", "Lasergun"},
        {{"Shockwave", "Plasmagun"}, "weapnext", "Plasmagun"},
        {{"Gunblade"}, "weapnext", nullptr},
        {{"Gunblade"}, "weapprev", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " holding " + c.owned[0]);
        Own(c.owned);
        Cmd(player, c.command);
        // With a single weapon the ring leads back to the held one, and then no change is
        // requested.
        EXPECT_EQ(client()->pending_weapon, c.pending ? ItemNamed(c.pending) : nullptr);
    }

    // An open menu takes the words instead.
    Own({"Gunblade", "Rocket Launcher"});
    // Two entries give the cursor room to go from 0 to 1 and back.
    const MenuEntry entries[] = {{"a", 0, G_Match_MenuSpectator}, {"b", 0, G_Match_MenuSpectator}};
    Menu_Open(player, entries, 0, 2, 0, 0, nullptr);
    Cmd(player, "weapnext");
    EXPECT_EQ(client()->menu->cursor, 1);
    // A weapon change was possible here, so the null shows that the menu really took the word.
    EXPECT_EQ(client()->pending_weapon, nullptr);
    Cmd(player, "weapprev");
    EXPECT_EQ(client()->menu->cursor, 0);
    Cmd(player, "inven");
    EXPECT_EQ(client()->menu, nullptr) << "inven closes a menu";
    EXPECT_EQ(client()->chase_layout_dirty, 1);
}

TEST_F(Commands, WeaponByNumberAndFireModes) {
    Own({"Gunblade", "Electrobolt"});
    // None of these may request a weapon: numbers out of range, no number, a word, and 5, which is
    // the rocket launcher that is not owned here.
    for (const char *line : {"weapon 9", "weapon", "weapon 0", "weapon -1", "weapon 5", "weapon x"}) {
        Cmd(player, line);
        EXPECT_EQ(client()->pending_weapon, nullptr) << line;
    }
    Cmd(player, "weapon 7");
    EXPECT_EQ(client()->pending_weapon, ItemNamed("Electrobolt"));
    Cmd(player, "weapon 1");
    EXPECT_EQ(client()->pending_weapon, ItemNamed("Gunblade")) << "the held weapon is asked for again";

    std::uint8_t &mode = client()->shared.ps.fire_mode;
    mode = 0;
    // Each step starts from the mode the one before it left, so the order matters. "switch" goes
    // from 0 to 1 and then alternates between 2 and 1, while "sswitch" always sets 2 and "wswitch"
    // sets 1, as the repeated "sswitch" shows.
    const struct {
        const char *line;
        int mode;
    } steps[] = {{"switch", 1}, {"switch", 2}, {"switch", 1}, {"sswitch", 2}, {"sswitch", 2}, {"wswitch", 1}};
    for (const auto &s : steps) {
        Cmd(player, s.line);
        EXPECT_EQ(mode, s.mode) << s.line;
    }
}

TEST_F(Commands, ChatIsCutAtOneHundredFiftyAndLosesItsQuotes) {
    Edict *other = Join(1, 300, 0);
    // Chat is copied to the server console only where this is checked below, so the setting must
    // be made before the line is said.
    fgi::SetCvar("dedicated", "1");
    ClearSent();
    Cmd(player, "say " + std::string(200, 'x'));
    // The limit of 150 includes the name: 6 characters of "p0^2: " plus 144 of the text. The line
    // end comes on top of that.
    const std::string cut = "p0^2: " + std::string(144, 'x') + "\n";
    EXPECT_EQ(ChatLines(1), std::vector<std::string>{cut});
    EXPECT_EQ(ChatLines(Slot(other)), std::vector<std::string>{cut}) << "everybody hears it";
    EXPECT_NE(Engine().printed.find(cut), std::string::npos) << "and the dedicated console";
    EXPECT_NE(fgi::CountCalls("ServerCmd 2 pr 3 "), 0) << "at the chat level";

    // The arguments are given already split, so the quotes reach the command untouched. A leading
    // quote is dropped together with the last character, so "open with one quote in front comes
    // out as ope. A lone unknown word keeps the blank that follows the command, and "say" without
    // text says nothing.
    const struct {
        std::vector<std::string> argv;
        const char *line;   // null: nothing said
    } cases[] = {
        {{"say", "\"hello", "world\""}, "p0^2: hello world\n"},
        {{"say", "\""}, "p0^2: \n"},
        {{"say", "\"open"}, "p0^2: ope\n"},
        {{"say"}, nullptr},
        {{"Hello", "you"}, "p0^2: Hello you\n"},
        {{"wibble"}, "p0^2: wibble \n"},
    };
    for (const auto &c : cases) {
        ClearSent();
        // Twenty frames are two seconds, which keeps the lines below four in four seconds.
        Advance(20);   // clear of the flood protection
        Cmd(player, c.argv);
        if (c.line) {
            EXPECT_EQ(ChatLines(1), std::vector<std::string>{c.line}) << c.argv[0];
        } else {
            EXPECT_TRUE(ChatLines(1).empty());
        }
    }
}

// The lock set at 1.4 s for ten seconds ends at 11.4 s. At 5.0 s there are 6.4 s left, shown as 6;
// at 11.3 s the last tenth shows as 0; at 11.5 s the player may talk again.
TEST_F(Commands, FloodProtectionOverTime) {
    struct Step {
        int frame;        // level time in tenths
        bool said;
        const char *reply;   // the refusal, or null
    };
    const auto run = [&](const std::vector<Step> &steps) {
        for (const Step &s : steps) {
            SCOPED_TRACE(s.frame);
            // The clock is set by hand and no frames are run, so frame number and time must be
            // changed together to stay in agreement.
            level.framenum = s.frame;
            level.time = static_cast<float>(s.frame) * FRAMETIME;
            ClearSent();
            Cmd(player, "say spam");
            EXPECT_EQ(ChatLines(1).size(), s.said ? 1u : 0u);
            if (s.reply) {
                EXPECT_TRUE(Got(1, s.reply)) << AllPrints(1);
            }
        }
    };

    // Four lines in four seconds pass; the fifth locks the player for
    // flood_waitdelay, and refused lines count for nothing.
    run({{10, true, nullptr},
         {11, true, nullptr},
         {12, true, nullptr},
         {13, true, nullptr},
         {14, false, "Flood protection:  You can't talk for 10 seconds.\n"},
         {50, false, "You can't talk for 6 more seconds\n"},
         {113, false, "You can't talk for 0 more seconds\n"},
         {115, true, nullptr}});
}

// The times of recent lines sit in a ring of ten, so the allowed number is held between 1 and 10:
// 50 acts as 10 and -3 as 1. Zero turns the protection off, and all 20 lines pass.
TEST_F(Commands, FloodMessagesAreHeldToTheRing) {
    struct Case {
        const char *flood_msgs;
        int passed;   // lines of a burst that get out
    };
    const Case cases[] = {{"50", 10}, {"10", 10}, {"4", 4}, {"1", 1}, {"-3", 1}, {"0", 20}};
    int frame = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flood_msgs);
        fgi::SetCvar("flood_msgs", c.flood_msgs);
        // A thousand frames are 100 seconds, so the lines of the previous case are too old to
        // count.
        frame += 1000;   // far from any earlier line and lock
        level.framenum = frame;
        level.time = static_cast<float>(frame) * FRAMETIME;
        client()->chat_locked_until = 0.0f;
        ClearSent();
        // All 20 lines fall at the same moment. Once one is refused the player is locked, so the
        // rest of the burst is refused too.
        for (int i = 0; i < 20; i++)
            Cmd(player, "say burst");
        EXPECT_EQ(ChatLines(1).size(), static_cast<std::size_t>(c.passed));
        EXPECT_GE(client()->chat_ring_next, 0);
        // The next write position has to stay inside the ring of ten, even when flood_msgs asks
        // for more.
        EXPECT_LT(client()->chat_ring_next, 10);
    }
}

// Takes the answer apart into numbers and compares them with the inventory row by row, so a
// missing, extra or shortened number is caught.
TEST_F(Commands, InventoryAnswerHoldsExactly256Numbers) {
    Cmd(player, "give all");
    // Ten digits here and eleven characters with the minus sign below make the answer longer than
    // usual, and it still has to stay under 1024.
    Inv(player, "Rockets") = 2000000000;
    Inv(player, "Bolts") = -2000000000;
    Inv(player, "Shells") = -1;
    ClearSent();
    Cmd(player, "inven");
    ASSERT_EQ(Engine().server_cmds.size(), 1u);
    const std::string text = Engine().server_cmds[0].text;
    ASSERT_EQ(text.rfind("inv \"", 0), 0u) << text;
    ASSERT_EQ(text.back(), '"');
    EXPECT_LT(text.size(), 1024u);
    // Skips the 5 characters of the opening, up to and including the quote, and leaves off the
    // closing quote, 6 in all.
    const std::string numbers = text.substr(5, text.size() - 6);
    std::vector<long long> values;
    std::size_t i = 0;
    // The "or equal" matters: a blank at the very end leads to one more, empty word, on which
    // std::stoll throws, so a trailing blank fails the test.
    while (i <= numbers.size()) {
        const std::size_t end = numbers.find(' ', i);
        const std::string word = numbers.substr(i, end == std::string::npos ? std::string::npos : end - i);
        values.push_back(std::stoll(word));
        if (end == std::string::npos)
            break;
        i = end + 1;
    }
    ASSERT_EQ(values.size(), 256u);
    for (int row = 0; row < 256; row++)
        EXPECT_EQ(values[static_cast<std::size_t>(row)], client()->lasting.inventory[row]) << row;
    EXPECT_EQ(client()->inventory_shown, 1);

    // The second one only hides it.
    ClearSent();
    Cmd(player, "inven");
    EXPECT_TRUE(Engine().server_cmds.empty());
    EXPECT_EQ(client()->inventory_shown, 0);
}

TEST_F(Commands, KillWaitsFiveSecondsAfterTheRespawn) {
    level.framenum = 100;
    // Frame 100 and 10.0 seconds are the same moment, at ten frames a second. Advance(49) then
    // stops a tenth short of the five seconds.
    level.time = 10.0f;
    client()->respawn_at = level.time;
    Advance(49);
    Cmd(player, "kill");
    EXPECT_EQ(player->health, 100) << "4.9 s: nothing";
    EXPECT_TRUE(Prints(1).empty());
    Advance(1);
    // God mode must not protect from suicide, and the command has to clear the flag.
    player->flags |= FL_GODMODE;
    Cmd(player, "kill");
    EXPECT_LE(player->health, 0) << "5.0 s: dead, god mode or not";
    EXPECT_EQ(player->flags & FL_GODMODE, 0);
    EXPECT_NE(player->dead_state, 0);
    EXPECT_EQ(client()->level_data.score, -1) << "a suicide";

    // A spectator cannot.
    G_SpawnClient(player);
    G_Match_BecomeSpectator(player);
    // Puts the respawn long in the past, so the five-second wait can't be what stops the command,
    // only being a spectator.
    client()->respawn_at = 0.0f;
    player->health = 100;
    Cmd(player, "kill");
    EXPECT_EQ(player->health, 100);
}

// Cheats are on in the fixture, so the silence checked here means the dead are ignored and not
// that cheats were refused.
TEST_F(Commands, NoclipLeavesTheDeadAlone) {
    // After a match the dead lie in noclip; a body that walks would become a
    // corpse with no physics at the respawn.
    client()->respawn_at = level.time - 10.0f;
    Cmd(player, "kill");
    ASSERT_NE(player->dead_state, 0);
    for (const int movetype : {MOVETYPE_TOSS, MOVETYPE_NOCLIP}) {
        player->movetype = movetype;
        ClearSent();
        Cmd(player, "noclip");
        EXPECT_EQ(player->movetype, movetype);
        EXPECT_TRUE(Prints(1).empty());
    }
    G_RespawnClient(player);
    // A few frames are run after the respawn because wrong physics on the body would only show as
    // an error once the world moves.
    EXPECT_EQ(ErrorOf([] { Frames(3); }), "");
}

// At rank 2 the wave is dropped without a trace. From rank 0 it plays and leaves the rank at 1.
TEST_F(Commands, WaveOnlyBelowRankTwo) {
    client()->anim_rank[1] = 2;
    Cmd(player, "wave");
    EXPECT_FALSE(HasEvent(player, 45));
    client()->anim_rank[1] = 0;
    Cmd(player, "wave");
    EXPECT_TRUE(HasEvent(player, 45));
    EXPECT_EQ(client()->anim_rank[1], 1);
}

TEST_F(Commands, PlayerListIsSortedCutAndSplitButCountsEverybody) {
    // The client records are filled in directly, without joining. Scores fall from 100 to 1, so
    // the last record has the lowest score and must head the list.
    for (int i = 0; i < 100; i++) {
        GameClient &c = game.clients[i];
        c.lasting.connected = 1;
        Com_sprintf(c.lasting.name, sizeof c.lasting.name, "player%09d", i);
        c.shared.ps.stats[13] = static_cast<std::int16_t>(100 - i);
    }
    ClearSent();
    Cmd(player, "players");
    const std::vector<std::string> prints = Prints(1);
    ASSERT_GE(prints.size(), 2u) << "more than one print holds";
    std::string all;
    for (const std::string &p : prints) {
        EXPECT_LE(p.size(), 1000u);
        all += p;
    }
    EXPECT_EQ(all.rfind("  1 player000000099\n  2 player000000098\n", 0), 0u) << "lowest score first";
    // The count covers all 100 players although the dots mark that the list above was cut short.
    EXPECT_NE(all.find("\n...\n\n100 players\n"), std::string::npos);
    EXPECT_EQ(all.size() - all.find("...\n"), std::string("...\n\n100 players\n").size()) << "ends with the count";
    // At 20 characters a line this leaves room for at most 59 players before the dots.
    EXPECT_LE(all.find("...\n"), 1180u);
}

// With 0x40 the part of the skin after the slash makes the team, with 0x80 the part before it, and
// with both set the part before wins. A skin without a slash counts whole, and case matters. With
// neither flag nobody shares a team, even with equal skins, though a key is still returned.
TEST_F(Commands, SkinTeamKeys) {
    Edict *other = Join(1, 300, 0);
    struct Case {
        int dmflags;
        const char *skin_a;
        const char *skin_b;
        const char *key_a;
        int same;
    };
    const Case cases[] = {
        {0x40, "male/grunt", "female/grunt", "grunt", 1},
        {0x80, "male/grunt", "male/other", "male", 1},
        {0x80, "male/grunt", "female/grunt", "male", 0},
        {0x40, "grunt", "grunt", "grunt", 1},
        {0x40, "male/Grunt", "male/grunt", "Grunt", 0},
        {0, "male/grunt", "male/grunt", "grunt", 0},
        {0xC0, "male/grunt", "male/blue", "male", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.skin_a) + " " + c.skin_b + " dmflags " + std::to_string(c.dmflags));
        fgi::SetCvar("dmflags", std::to_string(c.dmflags));
        Info_SetValueForKey(client()->lasting.userinfo, "skin", c.skin_a);
        Info_SetValueForKey(Cl(other)->lasting.userinfo, "skin", c.skin_b);
        EXPECT_STREQ(G_SkinTeamKey(player), c.key_a);
        EXPECT_EQ(G_SameSkinTeam(player, other), c.same);
    }
    // Entity 0 is the world and has no client, so the key is empty and not null.
    EXPECT_STREQ(G_SkinTeamKey(game.edicts), "");
}

TEST_F(Commands, APlayerNotYetBackInTheWorldAfterAMapChangeIsIgnored) {
    const MenuEntry entries[] = {{"a", 0, G_Match_MenuSpectator}};
    // The menu is opened so that the client still refers to level memory when the map change takes
    // that memory away.
    Menu_Open(player, entries, 0, 1, 0, 0, nullptr);
    // The next map empties the level's pool, the menu with it; the player
    // is connected but has not begun.
    Spawn(Block({{"classname", "worldspawn"}}) + Block({{"classname", "info_player_deathmatch"}}));
    ClearSent();
    // A mix of words that would reach the menu, the inventory, the weapons, chat and the match.
    // None may raise an error or send anything.
    for (const char *line : {"putaway", "inven", "invuse", "weapnext", "say hi", "ready"})
        EXPECT_EQ(ErrorOf([&] { Cmd(player, line); }), "") << line;
    EXPECT_TRUE(Engine().server_cmds.empty());
    // Beginning must leave no menu behind, and from here on commands are heard again.
    ge->ClientBegin(&player->shared);
    EXPECT_EQ(client()->menu, nullptr);
    Cmd(player, "say back");
    EXPECT_EQ(ChatLines(1), std::vector<std::string>{"p0^2: back\n"});
}

TEST_F(Commands, AnEntityWithoutAClientIsIgnored) {
    Edict *thing = ED_Alloc();
    // The arguments are set on the engine by hand and the command is called directly, since the
    // entity is no player. They are cleared afterwards so that nothing later reads them.
    Engine().argv = {"say", "hi"};
    ge->ClientCommand(&thing->shared);
    Engine().argv.clear();
    EXPECT_TRUE(Engine().server_cmds.empty());
}

}  // namespace
