// The life of a player on the recording engine stand-in: connecting and
// the userinfo rules, entering, the spawn-spot choice, moving by commands,
// death with its animations and gibs, the corpse queue, respawning and
// leaving.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "game/p_move.h"
#include "tests/game/rulemod_fixture.h"

namespace {

// A floor of 2048 x 2048 with its top at z = 0, and deathmatch starts on it.
constexpr const char *kArena =
    "{ \"classname\" \"worldspawn\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"-400 0 24\" \"angle\" \"0\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"0 400 24\" \"angle\" \"90\" }\n"
    "{ \"classname\" \"info_player_deathmatch\" \"origin\" \"400 0 24\" \"angle\" \"180\" }\n"
    "{ \"classname\" \"info_player_start\" \"origin\" \"0 0 24\" }";

// Each test begins with the module already started as a dedicated deathmatch server on kArena.
// Player slot n is client n but entity n + 1, because entity 0 is the world; the helpers take
// slots, while the engine's records (linked, server_cmds) hold entity numbers.
class Lifecycle : public Rulemod {
protected:
    void SetUp() override {
        Rulemod::SetUp();
        StartArena({});
    }

    // The extra cvars follow the defaults in the list and Start sets them in order, so an extra of
    // the same name wins: {"dedicated", "0"} overrides the "1" given here.
    void StartArena(const std::vector<std::pair<std::string, std::string>> &extra, const char *map = kArena) {
        std::vector<std::pair<std::string, std::string>> cvars = {{"deathmatch", "1"}, {"dedicated", "1"}};
        cvars.insert(cvars.end(), extra.begin(), extra.end());
        Start(cvars);
        // The floor is 64 units thick with its top at z 0; a player standing on it has its origin
        // at z 24, the height of the starts in kArena.
        const vec3_t mins = {-1024, -1024, -64};
        const vec3_t maxs = {1024, 1024, 0};
        Engine().brushes.push_back(fgi::BoxBrush(mins, maxs));
        Spawn(map);
        // Start-up text is dropped so that Printed() in a test finds what the test's own actions
        // caused.
        Engine().printed.clear();
    }

    // The default extra carries an address because a connect without a valid one is refused.
    // Passing another extra replaces the address, so a caller that still wants one has to repeat
    // it.
    static std::string Info(const std::string &name, const std::string &extra = "\\ip\\10.1.2.3:27901") {
        return "\\name\\" + name + extra;
    }

    // The engine's userinfo buffer for a connect.
    struct Userinfo {
        // A writable buffer of the full engine size: the module edits the text in place, removing
        // the password, adding "rejmsg" or replacing the whole of it, and the tests read the
        // result back from here.
        char text[MAX_INFO_STRING] = {};
        explicit Userinfo(const std::string &s) { Zv_strncpyz(text, s.c_str(), sizeof text); }
    };

    int Connect(int slot, Userinfo &u) { return ge->ClientConnect(&Ent(slot + 1)->shared, u.text); }

    // The slot number is appended to the name, so Join(2, "leaver") enters as "leaver2". The
    // connect is checked with EXPECT because an ASSERT cannot be used in a function that returns a
    // value.
    Edict *Join(int slot, const std::string &name = "bot") {
        Userinfo u(Info(name + std::to_string(slot)));
        EXPECT_EQ(Connect(slot, u), 1) << Info_ValueForKey(u.text, "rejmsg");
        ge->ClientBegin(&Ent(slot + 1)->shared);
        return Ent(slot + 1);
    }

    static GameClient *Client(int slot) { return &game.clients[slot]; }

    // Runs one command straight through ClientThink without a server frame. The values are
    // narrowed to the wire types, so msec has to stay within 0 to 255. The command angles are
    // zero, which leaves the facing to the client's delta angles.
    void Think(Edict *ent, int msec, int forward, int up = 0, int buttons = 0) {
        UserCmd cmd{};
        cmd.msec = static_cast<std::uint8_t>(msec);
        cmd.forwardmove = static_cast<std::int16_t>(forward);
        cmd.upmove = static_cast<std::int16_t>(up);
        cmd.buttons = static_cast<std::uint8_t>(buttons);
        ge->ClientThink(&ent->shared, &cmd);
    }

    // An entity holds two events at a time, so both slots are searched and the first match wins.
    // parm is written on a match alone; a caller's preset value such as -1 survives a miss.
    static bool HasEvent(const Edict *ent, int event, int *parm = nullptr) {
        for (int i = 0; i < 2; i++) {
            if (ent->shared.s.events[i] == event) {
                if (parm)
                    *parm = ent->shared.s.event_params[i];
                return true;
            }
        }
        return false;
    }

    // The count and the priorities are reset together with the slots, so that the next event is
    // not placed or ranked by what came before.
    static void ClearEvents(Edict *ent) {
        std::memset(ent->shared.s.events, 0, sizeof ent->shared.s.events);
        std::memset(ent->shared.s.event_params, 0, sizeof ent->shared.s.event_params);
        ent->event_count = 0;
        ent->event_priority[0] = ent->event_priority[1] = 0;
    }

    // The one-frame carrier of event at the newest slot, or null.
    static Edict *Carrier(int event) {
        // Walking down returns the highest-numbered match. Stopping above maxclients keeps out the
        // world and the player slots, whose own events could otherwise be taken for a carrier.
        for (int i = game.num_edicts - 1; i > game.maxclients; i--) {
            Edict *e = Ent(i);
            if (e->shared.inuse && e->shared.s.type == ET_EVENT && HasEvent(e, event))
                return e;
        }
        return nullptr;
    }

    // Calls the die callback directly, past the damage code, with the world as both inflictor and
    // attacker. The health has to be set first because the callback decides from it between a
    // whole body and gibs. Clearing the events means that HasEvent afterwards reports this death.
    // The entity must have been through Join, which gives it the callback.
    static void Kill(Edict *ent, int health) {
        ent->health = health;
        ClearEvents(ent);
        ent->die(ent, Ent(0), Ent(0), 50, ent->shared.s.origin);
    }

    // Counts from 0 in entity order, each search resuming after the last find. n has to be below
    // the number of starts on the map: a search that runs out yields null, and null begins again
    // at the first entity.
    static Edict *Spot(int n) {
        Edict *spot = nullptr;
        for (int i = 0; i <= n; i++)
            spot = G_FindByFieldString(spot, &Edict::classname, "info_player_deathmatch");
        return spot;
    }
};

// ---------------------------------------------------------------------------
// Connecting

TEST_F(Lifecycle, ConnectChecksTheAddressAndThePassword) {
    struct Case {
        const char *password;
        const char *userinfo;
        bool accepted;
        const char *rejmsg;
    };
    // Both an empty password and "none" mean that no password is asked for, and the comparison is
    // case-sensitive. An address needs exactly four numbers up to 255; the port may be left out,
    // but after a colon it must be there and be at most 65535, so 65536 is refused.
    const Case cases[] = {
        {"", "\\name\\a\\ip\\10.1.2.3:27901", true, ""},
        {"none", "\\name\\a\\ip\\10.1.2.3:27901\\password\\guess", true, ""},
        {"secret", "\\name\\a\\ip\\10.1.2.3:27901\\password\\secret", true, ""},
        {"secret", "\\name\\a\\ip\\10.1.2.3:27901\\password\\Secret", false, "Password required or incorrect."},
        {"secret", "\\name\\a\\ip\\10.1.2.3:27901", false, "Password required or incorrect."},
        {"", "\\name\\a\\ip\\10.1.2.3", true, ""},
        {"", "\\name\\a", false, "Banned."},
        {"", "\\name\\a\\ip\\", false, "Banned."},
        {"", "\\name\\a\\ip\\somewhere", false, "Banned."},
        {"", "\\name\\a\\ip\\10.1.2.256:5", false, "Banned."},
        {"", "\\name\\a\\ip\\10.1.2.3:65536", false, "Banned."},
        {"", "\\name\\a\\ip\\10.1.2.3:", false, "Banned."},
        {"", "\\name\\a\\ip\\10.1.2:5", false, "Banned."},
        {"", "\\name\\a\\ip\\10.1.2.3.4", false, "Banned."},
        {"", "\\name\\a\\ip\\loopback", false, "Banned."},   // a dedicated server has no loopback client
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.password) + " " + c.userinfo);
        fgi::SetCvar("password", c.password);
        // An accepted case leaves this at 1, so it is put back before the next one; a refused
        // connect could otherwise be failed for its predecessor's value.
        Client(0)->lasting.connected = 0;
        Userinfo u(c.userinfo);
        EXPECT_EQ(Connect(0, u), c.accepted ? 1 : 0);
        EXPECT_STREQ(Info_ValueForKey(u.text, "rejmsg"), c.rejmsg);
        // This holds for refused connects too: the player's text goes back without the password
        // whatever the outcome.
        EXPECT_STREQ(Info_ValueForKey(u.text, "password"), "") << "the password stays in the userinfo";
        EXPECT_EQ(Client(0)->lasting.connected, c.accepted ? 1 : 0);
        if (c.accepted) {
            EXPECT_EQ(Ent(1)->shared.client, &Client(0)->shared);
            // The kept copy is searched as plain text, which finds a leftover key even when its
            // value is empty.
            EXPECT_EQ(std::string(Client(0)->lasting.userinfo).find("password"), std::string::npos);
        }
    }
}

TEST_F(Lifecycle, RefusalReasonSurvivesAFullOrBrokenUserinfo) {
    fgi::SetCvar("password", "secret");
    std::string full = "\\name\\a\\ip\\10.1.2.3:27901\\pad\\";
    // Pads the text to the longest that fits with its terminator, so there is no free room for
    // "rejmsg". The other text ends in a key without a value, after which an appended pair would
    // be misread. The reason has to be readable in both.
    full.append(MAX_INFO_STRING - 1 - full.size(), 'x');
    for (const std::string &text : {full, std::string("\\name\\a\\ip\\10.1.2.3:27901\\dangling")}) {
        Userinfo u(text);
        EXPECT_EQ(Connect(0, u), 0);
        EXPECT_STREQ(Info_ValueForKey(u.text, "rejmsg"), "Password required or incorrect.") << u.text;
    }
    // The same dangling key with an address one number short, so that the ban path has to cope
    // with it as well as the password path.
    Userinfo banned("\\name\\a\\ip\\10.1.2\\dangling");
    EXPECT_EQ(Connect(0, banned), 0);
    EXPECT_STREQ(Info_ValueForKey(banned.text, "rejmsg"), "Banned.");
}

TEST_F(Lifecycle, ListenServersOwnClientComesInOverLoopback) {
    // SetUp has already started a dedicated server, so it is shut down first. The base SetUp is
    // then called by name, since this class's own would start the dedicated arena again.
    TearDown();
    Rulemod::SetUp();
    StartArena({{"dedicated", "0"}});
    Userinfo u("\\name\\me\\ip\\loopback");
    EXPECT_EQ(Connect(0, u), 1) << Info_ValueForKey(u.text, "rejmsg");
}

TEST_F(Lifecycle, FreshConnectionStartsWithTheGunbladeAndFullHealth) {
    Userinfo u(Info("fresh"));
    ASSERT_EQ(Connect(0, u), 1);
    const ClientLasting &l = Client(0)->lasting;
    ASSERT_NE(l.weapon, nullptr);
    EXPECT_STREQ(l.weapon->pickup_name, "Gunblade");
    EXPECT_EQ(l.last_weapon, l.weapon);
    // A weapon's inventory slot is its position in item_table, hence the pointer subtraction.
    EXPECT_EQ(l.inventory[l.weapon - item_table], 0xF19);
    EXPECT_EQ(l.health, 100);
    EXPECT_EQ(l.max_health, 100);
    EXPECT_EQ(Client(0)->level_data.ctf_side, -1);
    EXPECT_EQ(Client(0)->level_data.id_view_on, 1);
    EXPECT_TRUE(Printed("fresh ^7connected\n")) << Engine().printed;
}

// ---------------------------------------------------------------------------
// Userinfo

TEST_F(Lifecycle, FieldOfViewIsClampedAndFixedByTheServerFlag) {
    struct Case {
        const char *fov;
        int dmflags;
        bool dm;
        float want;
    };
    // Anything that does not read as a positive number gives 90, including -5, which is not raised
    // to 1. Values above 160 are cut to 160. The 0x8000 flag forces 90 in deathmatch alone: the
    // same 120 passes when deathmatch is 0.
    const Case cases[] = {
        {"0", 0, true, 90},       {"abc", 0, true, 90},  {"", 0, true, 90},        {"-5", 0, true, 90},
        {"1", 0, true, 1},        {"95", 0, true, 95},   {"160", 0, true, 160},    {"200", 0, true, 160},
        {"120", 0x8000, true, 90}, {"120", 0x8000, false, 120},
    };
    Userinfo u(Info("eye"));
    ASSERT_EQ(Connect(0, u), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fov << " dmflags " << c.dmflags << " dm " << c.dm);
        // Both cvars are set before the change is sent, because the field of view is worked out
        // during that call; the client stays connected from case to case.
        fgi::SetCvar("dmflags", std::to_string(c.dmflags));
        fgi::SetCvar("deathmatch", c.dm ? "1" : "0");
        Userinfo v(Info("eye", std::string("\\ip\\10.1.2.3:1\\fov\\") + c.fov));
        ge->ClientUserinfoChanged(&Ent(1)->shared, v.text);
        EXPECT_EQ(Client(0)->shared.ps.fov, c.want);
    }
}

TEST_F(Lifecycle, UserinfoNamesSkinsAndBadText) {
    Userinfo u(Info("first"));
    ASSERT_EQ(Connect(0, u), 1);

    // The name has 19 letters and is cut to its first 15, A to O. The skin configstring joins
    // name, hand and skin with backslashes, so it must show the cut name as well.
    Userinfo longname("\\name\\ABCDEFGHIJKLMNOPQRS\\hand\\2\\skin\\male/grunt\\msg\\3");
    ge->ClientUserinfoChanged(&Ent(1)->shared, longname.text);
    EXPECT_STREQ(Client(0)->lasting.name, "ABCDEFGHIJKLMNO");
    EXPECT_EQ(Client(0)->lasting.hand, 2);
    EXPECT_EQ(Client(0)->lasting.message_level, 3);
    EXPECT_EQ(Engine().configstrings[CS_PLAYERNAMES], "ABCDEFGHIJKLMNO");
    EXPECT_EQ(Engine().configstrings[CS_PLAYERSKINS], "ABCDEFGHIJKLMNO\\2\\male/grunt");

    // A quote or semicolon anywhere: the whole text is replaced.
    for (const char *bad : {"\\name\\a\"b\\skin\\male", "\\name\\x\\skin\\m;quit"}) {
        Userinfo b(bad);
        ge->ClientUserinfoChanged(&Ent(1)->shared, b.text);
        // The replacement is written into the caller's buffer, and the name and the configstring
        // are then taken from it, so no part of the bad text lives on beside it.
        EXPECT_STREQ(b.text, "\\name\\badinfo\\hand\\0\\skin\\drennik/default");
        EXPECT_STREQ(Client(0)->lasting.name, "badinfo");
        EXPECT_EQ(Engine().configstrings[CS_PLAYERSKINS], "badinfo\\0\\drennik/default");
    }

    // The password goes on every change, from the text and from what is kept.
    Userinfo p("\\name\\p\\password\\hunter2\\skin\\male");
    ge->ClientUserinfoChanged(&Ent(1)->shared, p.text);
    EXPECT_STREQ(Info_ValueForKey(p.text, "password"), "");
    EXPECT_STREQ(Info_ValueForKey(Client(0)->lasting.userinfo, "password"), "");
    EXPECT_STREQ(Info_ValueForKey(Client(0)->lasting.userinfo, "skin"), "male");

    // A second password pair would surface once the first was gone.
    Userinfo twice("\\name\\p\\password\\one\\hand\\1\\password\\two\\password\\");
    ge->ClientUserinfoChanged(&Ent(1)->shared, twice.text);
    // Searched as plain text because the last pair has an empty value, which Info_ValueForKey
    // would report just like a missing key. The hand value sits between the pairs and must survive
    // their removal.
    EXPECT_EQ(std::string(twice.text).find("password"), std::string::npos) << twice.text;
    EXPECT_EQ(std::string(Client(0)->lasting.userinfo).find("password"), std::string::npos);
    EXPECT_STREQ(Info_ValueForKey(twice.text, "hand"), "1");
}

TEST_F(Lifecycle, SkinsOutsideTheModelSlashSkinFormGetTheFallback) {
    struct Case {
        const char *skin;
        bool kept;
    };
    // A skin is kept when it is one name or two joined by a slash, made of letters, digits,
    // underscores and hyphens. A dot, a space, a percent sign, an empty part or a third part
    // brings the fallback.
    const Case cases[] = {
        {"male/grunt", true},  {"male", true},          {"Drennik-2_b/red_1", true}, {"../../../etc/x", false},
        {"male/../x", false},  {"/male/grunt", false},  {"male/", false},            {"/", false},
        {"a/b/c", false},      {"sp ace/x", false},     {"", false},                 {"..", false},
        {"male/gr.unt", false}, {"%s%s%n/x", false},
    };
    Userinfo u(Info("skinny"));
    ASSERT_EQ(Connect(0, u), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skin);
        Userinfo v(std::string("\\name\\s\\skin\\") + c.skin);
        ge->ClientUserinfoChanged(&Ent(1)->shared, v.text);
        const std::string want = c.kept ? c.skin : "drennik/default";
        // The configstring sent to the other players and the kept userinfo have to agree on the
        // outcome. The hand reads 0 because these texts carry none.
        EXPECT_EQ(Engine().configstrings[CS_PLAYERSKINS], "s\\0\\" + want);
        EXPECT_EQ(Info_ValueForKey(Client(0)->lasting.userinfo, "skin"), want);
    }

    // A second bad pair would surface once the first was replaced; a text
    // too full for the fallback becomes bad info.
    Userinfo twice("\\name\\s\\skin\\../a\\skin\\../b");
    ge->ClientUserinfoChanged(&Ent(1)->shared, twice.text);
    EXPECT_STREQ(Info_ValueForKey(Client(0)->lasting.userinfo, "skin"), "drennik/default");
    EXPECT_EQ(std::string(twice.text).find(".."), std::string::npos) << twice.text;
    std::string full = "\\name\\s\\skin\\a b\\pad\\";
    // The text already fills the buffer, and the fallback skin has 15 characters against the 3 of
    // "a b", so putting it in would need 12 more than there are.
    full.append(MAX_INFO_STRING - 1 - full.size(), 'x');
    Userinfo crowded(full);
    ge->ClientUserinfoChanged(&Ent(1)->shared, crowded.text);
    EXPECT_STREQ(crowded.text, "\\name\\badinfo\\hand\\0\\skin\\drennik/default");
    EXPECT_EQ(Engine().configstrings[CS_PLAYERSKINS], "badinfo\\0\\drennik/default");
}

// ---------------------------------------------------------------------------
// Entering, moving, leaving

TEST_F(Lifecycle, BeginPutsThePlayerOnASpawnSpotAndAnnouncesIt) {
    Edict *ent = Join(0, "runner");
    EXPECT_TRUE(ent->shared.inuse);
    EXPECT_STREQ(ent->classname, "player");
    EXPECT_EQ(ent->movetype, MOVETYPE_WALK);
    EXPECT_EQ(ent->shared.solid, SOLID_BBOX);
    EXPECT_EQ(ent->shared.clipmask, MASK_PLAYERSOLID);
    EXPECT_EQ(ent->shared.s.model_index, 255);
    EXPECT_EQ(ent->shared.s.skin, 0);
    EXPECT_EQ(ent->health, 100);
    EXPECT_EQ(ent->die, Player_Die);

    // On one of the starts, 10 units up; the end-of-frame update at the end
    // of the begin gives the move state the entity's origin, in sixteenths.
    bool on_spot = false;
    // The start is chosen at random, so the player may be on any of the three; the one whose x and
    // y match exactly supplies the expected facing.
    for (int n = 0; n < 3; n++) {
        const Edict *spot = Spot(n);
        if (ent->shared.s.origin[0] == spot->shared.s.origin[0] && ent->shared.s.origin[1] == spot->shared.s.origin[1]) {
            on_spot = true;
            EXPECT_EQ(ent->shared.s.origin[2], 34.0f);
            EXPECT_EQ(Client(0)->shared.ps.move.origin[2], 34 * 16);
            EXPECT_EQ(ent->shared.s.angles[YAW], spot->shared.s.angles[YAW]);
            // The start's yaw becomes a 16-bit angle, 65536 to the full turn: 90 degrees is 16384,
            // and 180 is 32768, which wraps to -32768 in the signed field.
            EXPECT_EQ(Client(0)->shared.ps.move.delta_angles[YAW],
                      static_cast<std::int16_t>(std::lround(spot->shared.s.angles[YAW] * 65536.0 / 360.0)));
        }
    }
    // Without this a player placed away from all the starts would pass, as the checks inside the
    // branch above would not have run.
    EXPECT_TRUE(on_spot);
    EXPECT_NE(std::find(Engine().linked.begin(), Engine().linked.end(), 1), Engine().linked.end());
    EXPECT_EQ(Client(0)->shared.ps.fov, 90.0f);
    // Model indices count from 1, with 0 for no model, so the name is found one place lower in the
    // engine's list.
    EXPECT_EQ(Engine().models[Client(0)->shared.ps.gun_index - 1], "models/v_weapons/blade/v_blade.md3");

    const Edict *carrier = Carrier(12);
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(carrier->shared.s.frame, 1);
    EXPECT_TRUE(carrier->shared.svflags & 4);
    EXPECT_TRUE(Printed("runner0 ^7entered the game\n")) << Engine().printed;
}

TEST_F(Lifecycle, CommandsWalkTheFloorAndAJumpRaisesItsEvent) {
    Edict *ent = Join(0);
    const float start_x = ent->shared.s.origin[0];
    const float yaw = ent->shared.s.angles[YAW];
    // Twenty commands of 50 ms make one second of forward movement, time enough to drop the 10
    // units from the spawn height and settle on the floor.
    for (int i = 0; i < 20; i++)
        Think(ent, 50, 320);
    EXPECT_EQ(ent->ground_entity, Ent(0));
    EXPECT_NEAR(ent->shared.s.origin[2], 24.0f, 0.1f);
    const float moved = std::hypot(ent->shared.s.origin[0] - start_x, ent->shared.s.origin[1]);
    EXPECT_GT(moved, 100.0f) << "yaw " << yaw;
    EXPECT_EQ(Client(0)->move_flags & 1, 1);
    // The move state holds the origin in sixteenths of a unit, cut towards zero by the conversion
    // to an integer.
    EXPECT_EQ(Client(0)->shared.ps.move.origin[0], static_cast<int>(ent->shared.s.origin[0] * 16));

    // Events stay in their slots from one command to the next, so the slots are emptied to make
    // sure that event 7 comes from the jump.
    ClearEvents(ent);
    Think(ent, 50, 0, 100);
    EXPECT_TRUE(HasEvent(ent, 7));
    EXPECT_EQ(ent->ground_entity, nullptr);
    EXPECT_GT(ent->velocity[2], 0.0f);
    EXPECT_EQ(Client(0)->anim_jumping, 1);

    // Holding the key jumps once; walking off nothing raises no event.
    ClearEvents(ent);
    Think(ent, 50, 0, 100);
    EXPECT_FALSE(HasEvent(ent, 7));
}

TEST_F(Lifecycle, IntermissionFreezesAndOnlyALateKeyEndsIt) {
    Edict *ent = Join(0);
    const vec3_t before = {ent->shared.s.origin[0], ent->shared.s.origin[1], ent->shared.s.origin[2]};
    // The intermission is 3 seconds old here, too early even for a key. Moving its start to 14
    // makes it 6 seconds old; then a command without a button still does nothing, and the 0x80
    // button ends it. The forward move of 320 must not shift the player in any of the three
    // commands.
    level.time = 20.0f;
    level.intermission_time = 17.0f;
    Think(ent, 50, 320, 0, 0x80);
    EXPECT_EQ(level.exit_intermission, 0);
    EXPECT_EQ(Client(0)->shared.ps.move.type, PM_FROZEN);
    EXPECT_TRUE(VectorCompare(before, ent->shared.s.origin));
    level.intermission_time = 14.0f;
    Think(ent, 50, 320, 0, 0);
    EXPECT_EQ(level.exit_intermission, 0);
    Think(ent, 50, 320, 0, 0x80);
    EXPECT_EQ(level.exit_intermission, 1);
    EXPECT_TRUE(VectorCompare(before, ent->shared.s.origin));
}

TEST_F(Lifecycle, DisconnectLeavesAnEventAndEmptiesTheSlot) {
    Join(0);
    Edict *ent = Join(2, "leaver");
    // Makes sure there is a skin string to clear, so that finding it empty after the disconnect
    // proves something.
    ASSERT_FALSE(Engine().configstrings[CS_PLAYERSKINS + 2].empty());
    ge->ClientDisconnect(&ent->shared);
    EXPECT_FALSE(ent->shared.inuse);
    EXPECT_STREQ(ent->classname, "disconnected");
    EXPECT_EQ(ent->shared.solid, SOLID_NOT);
    EXPECT_EQ(ent->shared.s.model_index, 0);
    EXPECT_EQ(Client(2)->lasting.connected, 0);
    EXPECT_EQ(Engine().configstrings[CS_PLAYERSKINS + 2], "");
    EXPECT_EQ(std::find(Engine().linked.begin(), Engine().linked.end(), 3), Engine().linked.end());
    const Edict *carrier = Carrier(13);
    ASSERT_NE(carrier, nullptr);
    // The frame here equals the client slot, 2, and not the entity number, 3. The entering carrier
    // of slot 0 held 1, so the two events do not share one numbering.
    EXPECT_EQ(carrier->shared.s.frame, 2);
    EXPECT_TRUE(carrier->shared.svflags & 4);
    EXPECT_TRUE(Printed("leaver2 ^7disconnected\n")) << Engine().printed;
}

// ---------------------------------------------------------------------------
// Spawn spots

TEST_F(Lifecycle, TwoDeathmatchSpotsAreBothUsedThreeSkipTheTwoNearest) {
    // Two players alive, one beside each of the first two starts.
    for (int slot = 0; slot < 2; slot++) {
        // These players are made by hand, without a connect or begin: a slot in use with health
        // above 0 is enough for the spawn choice to count them as alive.
        Edict *p = Ent(slot + 1);
        G_InitEntitySlot(p);
        p->health = 100;
        VectorCopy(Spot(slot)->shared.s.origin, p->shared.s.origin);
        p->shared.s.origin[0] += 10.0f;
    }
    // With three starts and the two nearest left out, one candidate remains, so the random choice
    // must give it on each of the 50 draws.
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(G_SelectRandomSpawnPoint(), Spot(2));

    // With two starts neither is skipped.
    G_FreeEntity(Spot(2));
    // Skipping two of two would leave nothing, so both stay in the draw although a player stands
    // beside each. Sixty draws make it practically certain that both turn up.
    std::set<Edict *> chosen;
    for (int i = 0; i < 60; i++)
        chosen.insert(G_SelectRandomSpawnPoint());
    EXPECT_EQ(chosen, (std::set<Edict *>{Spot(0), Spot(1)}));
}

TEST_F(Lifecycle, RandomSpotWithNobodyAroundReachesEveryStartAndNoMore) {
    std::set<Edict *> chosen;
    for (int i = 0; i < 90; i++)
        chosen.insert(G_SelectRandomSpawnPoint());
    EXPECT_EQ(chosen, (std::set<Edict *>{Spot(0), Spot(1), Spot(2)}));

    // One player far from everything: the two nearest starts are still skipped.
    Edict *p = Ent(1);
    G_InitEntitySlot(p);
    p->health = 100;
    // From here the starts are 500, about 985 and 1300 units away, so the first two are skipped
    // however far off they are, and the third is left.
    VectorSet(p->shared.s.origin, -900, 0, 24);
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(G_SelectRandomSpawnPoint(), Spot(2));
}

TEST_F(Lifecycle, FarthestSpotWhenTheServerAsksForIt) {
    fgi::SetCvar("dmflags", std::to_string(0x200));
    Edict *p = Ent(1);
    G_InitEntitySlot(p);
    p->health = 100;
    VectorSet(p->shared.s.origin, -390, 0, 24);
    vec3_t origin, angles;
    // The spot is asked for on behalf of entity 2 while the living player is entity 1, 10 units
    // from the first start, about 559 from the second and 790 from the third. The third wins, at x
    // 400.
    G_SelectSpawnPoint(Ent(2), origin, angles);
    EXPECT_EQ(origin[0], 400.0f);
    // The start's z of 24 is raised by 9 here; a player who has entered stands 10 above the start,
    // so entering adds one more unit.
    EXPECT_EQ(origin[2], 33.0f);
    EXPECT_EQ(angles[YAW], 180.0f);
    // Nobody alive: no start beats 0, the first is taken.
    p->health = 0;
    G_SelectSpawnPoint(Ent(2), origin, angles);
    EXPECT_EQ(origin[0], -400.0f);
}

TEST_F(Lifecycle, WithoutDeathmatchStartsThePlayerStartIsUsedOrTheLevelEnds) {
    struct Case {
        const char *map;
        const char *spot;
        float want_x;   // NaN: the level ends
    };
    // In order: an unnamed start serves an empty spot name; "B" finds the target name "b", as case
    // is ignored; with no spot asked for, a named start still serves; a spot name that matches
    // nothing is an error and does not fall back to another start; a map without starts is an
    // error too.
    const Case cases[] = {
        {"{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_start\" \"origin\" \"7 0 0\" }", "", 7},
        {"{ \"classname\" \"worldspawn\" }\n"
         "{ \"classname\" \"info_player_start\" \"origin\" \"1 0 0\" \"targetname\" \"a\" }\n"
         "{ \"classname\" \"info_player_start\" \"origin\" \"2 0 0\" \"targetname\" \"b\" }",
         "B", 2},
        {"{ \"classname\" \"worldspawn\" }\n"
         "{ \"classname\" \"info_player_start\" \"origin\" \"1 0 0\" \"targetname\" \"a\" }",
         "", 1},
        {"{ \"classname\" \"worldspawn\" }\n"
         "{ \"classname\" \"info_player_start\" \"origin\" \"1 0 0\" \"targetname\" \"a\" }",
         "c", NAN},
        {"{ \"classname\" \"worldspawn\" }", "", NAN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.map);
        Spawn(c.map, "testmap", c.spot);
        vec3_t origin, angles;
        const std::string error = ErrorOf([&] { G_SelectSpawnPoint(Ent(1), origin, angles); });
        // The NaN marker has to be tested with isnan because it compares unequal even to itself.
        // On that path origin is never read, since the call raised its error before a spot could
        // be given.
        if (std::isnan(c.want_x)) {
            EXPECT_EQ(error, std::string("Couldn't find spawn point ") + c.spot + "\n");
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(origin[0], c.want_x);
            EXPECT_EQ(origin[2], 9.0f);
        }
    }
}

// A team map of this format has no deathmatch starts: a deathmatch spawn
// chooses, by the same rules, among its player starts that no target names
// and its team spawn markers. Single player keeps to the player start.
TEST_F(Lifecycle, WithoutDeathmatchStartsTheUntargetedStartsAndTeamMarkersServe) {
    constexpr const char *kTeamMap =
        "{ \"classname\" \"worldspawn\" }\n"
        "{ \"classname\" \"info_player_start\" \"origin\" \"-400 0 24\" }\n"
        "{ \"classname\" \"info_player_start\" \"origin\" \"0 -400 24\" \"targetname\" \"from_e1m1\" }\n"
        "{ \"classname\" \"team_CTF_redspawn\" \"origin\" \"400 0 24\" }\n"
        "{ \"classname\" \"team_CTF_blueplayer\" \"origin\" \"0 400 24\" }\n"
        "{ \"classname\" \"info_notnull\" \"origin\" \"800 800 24\" }";
    Spawn(kTeamMap);
    // Looks entities up by position because the three candidates have different classes. It starts
    // at 1 to pass over the world.
    auto at = [](float x, float y) {
        for (int i = 1; i < game.num_edicts; i++)
            if (Ent(i)->shared.inuse && Ent(i)->shared.s.origin[0] == x && Ent(i)->shared.s.origin[1] == y)
                return Ent(i);
        // The cast gives both returns the same type, which the lambda needs to deduce its result.
        return static_cast<Edict *>(nullptr);
    };
    Edict *start = at(-400, 0), *red = at(400, 0), *blue = at(0, 400);
    ASSERT_TRUE(start && red && blue);

    std::set<Edict *> chosen;
    for (int i = 0; i < 120; i++)
        chosen.insert(G_SelectRandomSpawnPoint());
    EXPECT_EQ(chosen, (std::set<Edict *>{start, red, blue})) << "the targeted start and other entities never";

    // Players beside two of the three: the third, always.
    for (int slot = 0; slot < 2; slot++) {
        // The first player stands beside the untargeted start and the second beside the red
        // marker, which are then the two nearest and get skipped.
        Edict *p = Ent(slot + 1);
        G_InitEntitySlot(p);
        p->health = 100;
        VectorCopy((slot ? red : start)->shared.s.origin, p->shared.s.origin);
        p->shared.s.origin[1] += 10.0f;
    }
    for (int i = 0; i < 30; i++)
        EXPECT_EQ(G_SelectRandomSpawnPoint(), blue);

    // The farthest, when the server asks for it, from the same spots.
    fgi::SetCvar("dmflags", std::to_string(0x200));
    // With the player beside the red marker dead, the one beside the untargeted start is the only
    // one left to measure from: red is about 800 units away and blue about 559, so red at x 400 is
    // the farthest.
    Ent(2)->health = 0;
    vec3_t origin, angles;
    G_SelectSpawnPoint(Ent(3), origin, angles);
    EXPECT_EQ(origin[0], 400.0f);
    EXPECT_EQ(origin[2], 33.0f);
    fgi::SetCvar("dmflags", "0");

    // Single player: the player start, whatever the markers.
    fgi::SetCvar("deathmatch", "0");
    for (int i = 0; i < 10; i++) {
        G_SelectSpawnPoint(Ent(3), origin, angles);
        // The untargeted start at x -400 is taken, not the targeted one at x 0, and repeating the
        // call shows that nothing random is involved.
        EXPECT_EQ(origin[0], -400.0f);
    }
}

TEST_F(Lifecycle, PlayerStartsByGameMode) {
    const std::string map =
        "{ \"classname\" \"worldspawn\" }\n{ \"classname\" \"info_player_deathmatch\" }\n"
        "{ \"classname\" \"info_player_coop\" }\n{ \"classname\" \"info_player_start\" }\n"
        "{ \"classname\" \"info_player_intermission\" }";
    for (const bool dm : {true, false}) {
        SCOPED_TRACE(dm);
        // Set before the map is spawned, because whether a start stays in the world is decided
        // while its entity spawns. The cooperative start goes in both modes, the deathmatch start
        // outside deathmatch.
        fgi::SetCvar("deathmatch", dm ? "1" : "0");
        Spawn(map);
        const auto exists = [](const char *cls) { return G_FindByFieldString(nullptr, &Edict::classname, cls); };
        EXPECT_EQ(exists("info_player_deathmatch") != nullptr, dm);
        EXPECT_EQ(exists("info_player_coop"), nullptr);
        EXPECT_NE(exists("info_player_start"), nullptr);
        EXPECT_NE(exists("info_player_intermission"), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Death

TEST_F(Lifecycle, DeathAnimationsCycleOverEveryDeath) {
    Edict *a = Join(0);
    Edict *b = Join(1);
    int previous = -1;
    for (int death = 0; death < 6; death++) {
        // Two players die in turn, which shows that the cycle is shared by all deaths and not kept
        // per player.
        Edict *victim = death % 2 ? b : a;
        SCOPED_TRACE(death);
        // Brings the victim back to life without a respawn; a body still marked dead would not
        // raise the death event again.
        victim->dead_state = 0;
        Kill(victim, -10);
        int parm = -1;
        ASSERT_TRUE(HasEvent(victim, 5, &parm));
        ASSERT_GE(parm, 0);
        ASSERT_LE(parm, 2);
        // The first death may start anywhere in the cycle, so the step is checked from the second
        // on: 0, 1, 2 and back to 0.
        if (previous >= 0) {
            EXPECT_EQ(parm, (previous + 1) % 3);
        }
        previous = parm;
        const GameClient *client = G_ClientOf(victim);
        // The event parameter picks the animation: 0, 1 and 2 give 2, 4 and 6 for the first two
        // body parts, while the third stays at 0.
        EXPECT_EQ(client->anim[0], 2 + 2 * parm);
        EXPECT_EQ(client->anim[1], 2 + 2 * parm);
        EXPECT_EQ(client->anim[2], 0);
        EXPECT_EQ(client->anim_rank[0], 6);
        EXPECT_FLOAT_EQ(client->respawn_at, level.time + 3.0f);
        EXPECT_EQ(victim->dead_state, 2);
        EXPECT_EQ(victim->movetype, MOVETYPE_TOSS);
        EXPECT_EQ(victim->shared.maxs[2], -8.0f);
        EXPECT_EQ(victim->shared.s.effects, EF_CORPSE);
        EXPECT_EQ(client->shared.ps.move.type, PM_DEAD);
        EXPECT_EQ(client->lasting.inventory[client->lasting.weapon - item_table], 0);
    }
}

TEST_F(Lifecycle, MinusFortyIsNotGibbedMinusFortyOneIs) {
    struct Case {
        int health;
        bool gibbed;
        int after;
    };
    // The limit lies between -40 and -41. A body that stays whole after -40 ends at -39, while a
    // gibbed one keeps the health it was given. Event 6 marks gibs and event 5 an ordinary death;
    // a death raises one or the other.
    for (const Case c : {Case{-40, false, -39}, Case{-41, true, -41}, Case{-39, false, -39}, Case{-200, true, -200}}) {
        SCOPED_TRACE(c.health);
        Edict *ent = Join(0);
        Kill(ent, c.health);
        EXPECT_EQ(HasEvent(ent, 6), c.gibbed);
        EXPECT_EQ(HasEvent(ent, 5), !c.gibbed);
        EXPECT_EQ(ent->health, c.after);
        if (c.gibbed) {
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(G_ClientOf(ent)->anim[i], 0);
                EXPECT_EQ(G_ClientOf(ent)->anim_rank[i], 6);
            }
        }
        // Frees slot 0 so that the next case joins through a new connection with a living player.
        ge->ClientDisconnect(&ent->shared);
    }
    // A body already dead that takes more comes apart without dying again.
    Edict *ent = Join(0);
    Kill(ent, -10);
    const float respawn_at = G_ClientOf(ent)->respawn_at;
    // The second call reaches the same callback with the body already dead. Kill empties the event
    // slots first, so an event 5 found below could come from this hit alone.
    Kill(ent, -60);
    EXPECT_TRUE(HasEvent(ent, 6));
    EXPECT_FALSE(HasEvent(ent, 5));
    EXPECT_EQ(G_ClientOf(ent)->respawn_at, respawn_at);
}

TEST_F(Lifecycle, DeathFacesTheKillerAndScoresTheFrag) {
    Edict *victim = Join(0, "v");
    Edict *killer = Join(1, "k");
    VectorSet(victim->shared.s.origin, 0, 0, 24);
    struct Case {
        vec3_t killer_at;
        float yaw;
    };
    // The yaw points from the victim, at x 0 and y 0, towards the killer and is kept within 0 to
    // 360: a killer at (0, -50) gives 270, not -90.
    const Case cases[] = {{{100, 100, 24}, 45}, {{0, -50, 24}, 270}, {{0, 50, 24}, 90}, {{-10, 0, 24}, 180}};
    for (const Case &c : cases) {
        VectorCopy(c.killer_at, killer->shared.s.origin);
        victim->dead_state = 0;
        victim->health = -5;
        const int score = G_ClientOf(killer)->level_data.score;
        // Called directly because Kill would blame the world; here the other player is the
        // attacker and must gain one point for each death.
        Player_Die(victim, killer, killer, 10, victim->shared.s.origin);
        EXPECT_NEAR(G_ClientOf(victim)->death_yaw, c.yaw, 0.01f);
        EXPECT_EQ(G_ClientOf(killer)->level_data.score, score + 1);
        EXPECT_EQ(victim->enemy, killer);
    }
    EXPECT_TRUE(Printed("v0  k1\n")) << Engine().printed;

    // Killed by the world: a point off, and the world named in the obituary.
    Engine().server_cmds.clear();
    victim->dead_state = 0;
    // The score is read before the death so that the loss of a point is measured on its own. The
    // enemy left over from the last killer has to be cleared too.
    const int own = G_ClientOf(victim)->level_data.score;
    Player_Die(victim, Ent(0), Ent(0), 10, victim->shared.s.origin);
    EXPECT_EQ(G_ClientOf(victim)->level_data.score, own - 1);
    EXPECT_EQ(victim->enemy, nullptr);
    bool told = false;
    // The obituary is a command that begins with "obry", the victim's entity number 1 and the
    // killer's 0, the world. The rfind at position 0 is a starts-with test, as the rest of the
    // command is not checked.
    for (const auto &cmd : Engine().server_cmds)
        told = told || (cmd.ent == 1 && cmd.text.rfind("obry 1 0 ", 0) == 0);
    EXPECT_TRUE(told);
}

// ---------------------------------------------------------------------------
// Respawning and the corpse queue

TEST_F(Lifecycle, NineDeathsRotateTheCorpseQueue) {
    Edict *ent = Join(0);
    const int first_body = game.maxclients + 1;
    for (int death = 0; death < 9; death++) {
        SCOPED_TRACE(death);
        // Each death gets an x of its own, 50 units after the last, so a body's position tells
        // which death left it there.
        VectorSet(ent->shared.s.origin, -300.0f + 50.0f * death, -200, 24);
        Kill(ent, -10);
        // Moves past the 3 seconds a dead player has to wait before the respawn is called by hand.
        level.time += 4.0f;
        G_RespawnClient(ent);
        const Edict *body = Ent(first_body + death % BODY_QUEUE_SIZE);
        EXPECT_EQ(body->shared.s.origin[0], -300.0f + 50.0f * death);
        // The body takes over the player's state but must keep its own entity number; with the
        // player's number it would pass for the player.
        EXPECT_EQ(body->shared.s.number, first_body + death % BODY_QUEUE_SIZE);
        EXPECT_TRUE(body->shared.s.effects & 0x4200);
        EXPECT_EQ(body->shared.clipmask, MASK_DEADSOLID);
        EXPECT_EQ(body->die != nullptr, true);
        EXPECT_FLOAT_EQ(body->next_think, level.time + 40.0f);
        // The index moves on by one for each corpse and wraps at BODY_QUEUE_SIZE, which keeps the
        // bodies to the reserved slots just after the players.
        EXPECT_EQ(level.corpse_queue, (death + 1) % BODY_QUEUE_SIZE);

        // Back in the world, teleported, with its respawn events.
        EXPECT_EQ(ent->dead_state, 0);
        EXPECT_EQ(ent->health, 100);
        EXPECT_EQ(G_ClientOf(ent)->shared.ps.move.flags, MOVEFLAG_TELEPORTED);
        EXPECT_EQ(G_ClientOf(ent)->shared.ps.move.hold_time, 14);
        EXPECT_EQ(G_ClientOf(ent)->respawn_at, level.time);
        EXPECT_TRUE(HasEvent(ent, 44));
        // An ASSERT, because the next line reads through the pointer.
        ASSERT_NE(Carrier(12), nullptr);
        EXPECT_EQ(Carrier(12)->shared.s.frame, 1);
    }
    // The ninth corpse took the first slot again; the second kept its own.
    EXPECT_EQ(Ent(first_body)->shared.s.origin[0], -300.0f + 50.0f * 8);
    EXPECT_EQ(Ent(first_body + 1)->shared.s.origin[0], -300.0f + 50.0f * 1);
}

TEST_F(Lifecycle, NoCorpseWhereCorpsesAreNotAllowed) {
    const vec3_t mins = {-1024, 500, 0};
    const vec3_t maxs = {1024, 1024, 200};
    // A box from the floor up to z 200 that forbids dropped things; the player dies inside it at y
    // 700. No body is copied, so the queue index stays at 0 and the first body slot has no model.
    Engine().brushes.push_back(fgi::BoxBrush(mins, maxs, CONTENTS_NO_DROP));
    Edict *ent = Join(0);
    VectorSet(ent->shared.s.origin, 0, 700, 24);
    Kill(ent, -10);
    level.time += 4.0f;
    G_RespawnClient(ent);
    EXPECT_EQ(level.corpse_queue, 0);
    EXPECT_EQ(Ent(game.maxclients + 1)->shared.s.model_index, 0);
}

TEST_F(Lifecycle, DeadPlayerRespawnsOnAttackOnceItsTimeHasCome) {
    Edict *ent = Join(0);
    Kill(ent, -10);
    GameClient *client = G_ClientOf(ent);
    // Bit 1 is the attack button. The press comes while the level time is still short of
    // respawn_at, so it must not bring the player back.
    client->pressed_buttons = 1;
    G_ClientPreFrame(ent);
    EXPECT_EQ(ent->dead_state, 2) << "too early";
    level.time = client->respawn_at + 0.1f;
    client->pressed_buttons = 2;
    G_ClientPreFrame(ent);
    EXPECT_EQ(ent->dead_state, 2) << "not the attack button";
    client->pressed_buttons = 1;
    G_ClientPreFrame(ent);
    EXPECT_EQ(ent->dead_state, 0);
    // The press that caused the respawn is used up, so it does not carry over into the new life.
    EXPECT_EQ(client->pressed_buttons, 0);

    // Forced respawn needs no button.
    fgi::SetCvar("dmflags", std::to_string(0x400));
    // The pressed buttons are still 0 from the respawn above, so the 0x400 flag alone brings the
    // player back this time.
    Kill(ent, -10);
    level.time = G_ClientOf(ent)->respawn_at + 0.1f;
    G_ClientPreFrame(ent);
    EXPECT_EQ(ent->dead_state, 0);
}

TEST_F(Lifecycle, HealthAndCarriedFlagsCrossTheMapChange) {
    Edict *ent = Join(0);
    ent->health = 37;
    ent->max_health = 120;
    // Two flags are set to show the filter: god mode is carried over to the next map and flying is
    // left behind.
    ent->flags |= FL_GODMODE | FL_FLY;
    G_SaveClientHealth();
    EXPECT_EQ(Client(0)->lasting.health, 37);
    EXPECT_EQ(Client(0)->lasting.max_health, 120);
    EXPECT_EQ(Client(0)->lasting.carried_flags, FL_GODMODE);
    // A blank entity tied to the same client, so the health and flags found on it after the
    // restore can only have come from the client's kept data.
    Edict other{};
    other.shared.client = &Client(0)->shared;
    G_RestoreClientHealth(&other);
    EXPECT_EQ(other.health, 37);
    EXPECT_EQ(other.flags, FL_GODMODE);
}

}  // namespace
