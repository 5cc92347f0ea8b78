// The game-module binding through the real loader and the stub module: the
// version check, and what each import slot does for the module.

#include <gtest/gtest.h>

#include <string>

#include "server/server.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/fakes.h"
#include "tests/support/server_harness.h"
#include "tests/support/stub_game.h"
#include "zvcommon/cmodel.h"

namespace {

// The result of the stub's one line for a verb.
std::string StubResult(const std::string &verb) {
    // A later match replaces an earlier one, so the last line for the verb counts. With no match
    // the result is empty, which is distinct from a reported "0".
    std::string result;
    // The match must start at position 0, and 4 is the length of " -> ": "modelindex -> 1" gives
    // "1".
    for (const auto &line : svh::StubLines())
        if (line.rfind(verb + " -> ", 0) == 0)
            result = line.substr(verb.size() + 4);
    return result;
}

// Runs one "sv" command through the stub and returns what it reported. The captured output is
// emptied first, so a later look at Output() sees this command's text alone. If args has no space,
// find returns npos and the whole string is the verb, which is how "modelindex" without a name
// works.
std::string Sv(const std::string &args) {
    svh::TakeOutput();
    svh::Exec("sv " + args);
    const std::string verb = args.substr(0, args.find(' '));
    return StubResult(verb);
}

// A slot as an accepted connection leaves it.
ServerClient *Connect(int slot, ClientConnState state) {
    // The slot is changed in place and its edict is left as it was. That pointer is filled in when
    // the module locates its entities, so the game must be running before a test uses it.
    ServerClient *cl = &svs.clients[slot];
    cl->state = state;
    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = 10;
    // Slot + 1 in the last byte gives clients in different slots different addresses.
    adr.ip[3] = static_cast<byte>(slot + 1);
    Netchan_Setup(NS_SERVER, &cl->netchan, adr, slot);
    SZ_Init(&cl->datagram, cl->datagram_buf, sizeof cl->datagram_buf);
    // Set after SZ_Init, which starts the buffer afresh and would lose the flag.
    cl->datagram.allowoverflow = true;
    return cl;
}

// Takes cursize bytes instead of stopping at a terminator, since messages contain zero bytes.
std::string Bytes(const SizeBuf &b) { return std::string(reinterpret_cast<const char *>(b.data), b.cursize); }

// The expected wire form: opcode byte, text, closing zero. The zero is added as a one-character
// string because appending the literal "\0" would add nothing.
std::string ServerCmdBytes(const std::string &text) {
    return std::string(1, static_cast<char>(svc_servercmd)) + text + std::string(1, '\0');
}

class GameBinding : public ::testing::Test {
protected:
    // May be called again within a test, as is done after an error has dropped the server. A
    // failed ASSERT here returns from Start alone, and the calling test goes on. Startup output is
    // discarded so that it cannot satisfy a later search.
    void Start(const std::vector<std::string> &args = {}) {
        svh::StartServer(args);
        ASSERT_TRUE(svh::StartGame()) << svh::Output();
        svh::TakeOutput();
    }
};

TEST_F(GameBinding, ModuleOfAnotherVersionIsUnloadedBeforeAnythingElseOfItRuns) {
    // With false as the second argument the test installs the module itself before starting the
    // game.
    svh::StartServer({}, false);
    svh::InstallModule(svh::StubModuleV2());
    EXPECT_FALSE(svh::StartGame());
    EXPECT_NE(svh::Output().find("game is version 2, not 1"), std::string::npos) << svh::Output();
    const auto lines = svh::StubLines();
    // A single recorded line shows that the version query was the module's one call: Init would
    // have added a second, as it does below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "GetAPIVersion 2");
    EXPECT_EQ(ge, nullptr);
    EXPECT_EQ(svs.initialized, 0);

    // The slot is free again: loading the right module works.
    svh::InstallModule(svh::StubModule());
    svh::TakeOutput();
    ASSERT_TRUE(svh::StartGame()) << svh::Output();
    EXPECT_NE(ge, nullptr);
    EXPECT_EQ(svh::StubLines().size(), 2u);   // version, then Init
}

TEST_F(GameBinding, MissingEntryOrLibraryIsAFailedLoad) {
    svh::StartServer({}, false);
    // Both cases must give the same message and leave ge null; the second turn also shows that a
    // failed load does not block another attempt.
    for (const char *module : {svh::StubModuleNoEntry(), ""}) {
        SCOPED_TRACE(module);
        svh::InstallModule(module);
        svh::TakeOutput();
        EXPECT_FALSE(svh::StartGame());
        EXPECT_NE(svh::Output().find("failed to load game DLL"), std::string::npos) << svh::Output();
        EXPECT_EQ(ge, nullptr);
    }
}

TEST_F(GameBinding, PrintDropsColourCodesAndHighBits) {
    Start();
    struct Case {
        const char *text;
        const char *printed;
    };
    // Masking works on the byte value: 0xc1 & 0x7f is 0x41, "A", and 0xe2 & 0x7f is 0x62, "b".
    const Case cases[] = {
        {"^1red", "red"},
        {"a^^2b", "a^b"},     // "^^" prints a caret; the second one starts a code
        {"end^", "end^"},     // a caret at the end is kept
        {"\xc1\xe2", "Ab"},   // masked to 7 bits
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Sv(std::string("print \"") + c.text + "\"");
        // The newline belongs to the search, so leftover text after the expected words would fail
        // it.
        EXPECT_NE(svh::Output().find(std::string(c.printed) + "\n"), std::string::npos) << svh::Output();
    }
    // Nothing beyond 1023 characters (longer than a command line can carry,
    // so straight through the table).
    GameImport gi;
    SV_FillGameImport(&gi);
    svh::TakeOutput();
    // The text is 1501 characters with its newline; the first 1023 are printed and the newline is
    // lost with the rest.
    gi.Print((std::string(1500, 'x') + "\n").c_str());
    EXPECT_EQ(svh::Output(), std::string(1023, 'x'));
    // The output is not emptied in between, so finding it unchanged shows that a null pointer
    // prints nothing.
    gi.Print(nullptr);
    EXPECT_EQ(svh::Output(), std::string(1023, 'x'));
}

TEST_F(GameBinding, ErrorFromTheModuleDropsTheServer) {
    Start();
    // Catching returns false when the command ends in a drop. By then the module is unloaded and
    // the server is down, which the null ge and the cleared svs.initialized show.
    EXPECT_FALSE(svh::Catching([] { svh::Exec("sv error \"^3it broke\""); }));
    EXPECT_NE(svh::Output().find("Game Error: it broke"), std::string::npos) << svh::Output();
    EXPECT_EQ(ge, nullptr);
    EXPECT_EQ(svs.initialized, 0);
}

TEST_F(GameBinding, ServerCmdReachesOneClientOrEveryone) {
    Start();
    ServerClient *c0 = Connect(0, CLIENT_CONNECTED);
    ServerClient *c1 = Connect(1, CLIENT_SPAWNED);
    ServerClient *c2 = Connect(2, CLIENT_SPAWNED);
    // The fake client mark sits on the entity, not on the slot: c2 is otherwise a spawned client
    // like c1.
    c2->edict->svflags |= SVF_FAKECLIENT;
    ServerClient *c3 = Connect(3, CLIENT_ZOMBIE);

    // Entity -1 addresses everyone, but the fake client and the zombie are passed over.
    Sv("servercmd -1 hello");
    EXPECT_EQ(Bytes(c0->netchan.message), ServerCmdBytes("hello"));
    EXPECT_EQ(Bytes(c1->netchan.message), ServerCmdBytes("hello"));
    EXPECT_EQ(c2->netchan.message.cursize, 0);
    EXPECT_EQ(c3->netchan.message.cursize, 0);

    // Emptied so that the next checks see the single-client sends alone.
    for (ServerClient *c : {c0, c1})
        SZ_Clear(&c->netchan.message);
    Sv("servercmd 2 one");     // entity 2 is slot 1
    Sv("servercmd 3 fake");    // a fake client gets nothing
    Sv("servercmd 9 beyond");  // past sv_maxclients (8)
    Sv("servercmd 1");         // no text
    // Entity 1 is slot 0, so an empty buffer here shows that the command without text was dropped.
    EXPECT_EQ(c0->netchan.message.cursize, 0);
    EXPECT_EQ(Bytes(c1->netchan.message), ServerCmdBytes("one"));
    EXPECT_EQ(c2->netchan.message.cursize, 0);

    // Layouts go out unreliably, stuffed text reliably.
    Sv("layout 2 \"xv 0 string hi\"");
    Sv("stuffcmd 2 \"echo x\\n\"");
    EXPECT_EQ(Bytes(c1->datagram), std::string(1, static_cast<char>(svc_layout)) + "xv 0 string hi" + '\0');
    // The stuffed text follows "one" in the same reliable buffer. That first message takes 1 + 3 +
    // 1 = 5 bytes, so the byte at offset 5 is the next opcode.
    EXPECT_EQ(Bytes(c1->netchan.message).substr(ServerCmdBytes("one").size(), 1),
              std::string(1, static_cast<char>(svc_stufftext)));
}

TEST_F(GameBinding, ConfigStringsAreStoredWhileLoadingAndSentOtherwise) {
    Start();
    ServerClient *cl = Connect(0, CLIENT_CONNECTED);
    // Set by hand, since the game is already running after Start.
    sv.state = SS_LOADING;
    GameImport gi;
    SV_FillGameImport(&gi);
    gi.ConfigString(5, "quiet \"one\"");   // quotes would break the "cs" framing
    EXPECT_STREQ(sv.configstrings[5], "quiet 'one'");
    EXPECT_EQ(cl->netchan.message.cursize, 0);

    sv.state = SS_GAME;
    Sv("configstring 6 loud");
    // The buffer holds this one message and nothing of string 5, so a string stored during loading
    // is not sent late when the state changes.
    EXPECT_EQ(Bytes(cl->netchan.message), ServerCmdBytes("cs 6 \"loud\""));
    Sv("configstring 7");   // null counts as empty
    EXPECT_STREQ(sv.configstrings[7], "");

    // 80 characters are cut to 63, which leaves room for the terminator in a 64-byte slot.
    Sv("configstring 8 " + std::string(80, 'c'));
    EXPECT_EQ(std::string(sv.configstrings[8]), std::string(63, 'c'));

    for (const char *bad : {"-1", "1824"}) {
        SCOPED_TRACE(bad);
        svh::TakeOutput();
        EXPECT_FALSE(svh::Catching([&] { svh::Exec(std::string("sv configstring ") + bad + " x"); }));
        EXPECT_NE(svh::Output().find(std::string("configstring: bad index ") + bad), std::string::npos);
        // The refused index dropped the server, so the next turn needs a new one.
        Start();
    }
}

TEST_F(GameBinding, IndexesAreHandedOutOnceAndOverflowAtTheRangeEnd) {
    Start();
    // Outside loading, a newly registered name is also sent to clients, which the byte check below
    // relies on.
    sv.state = SS_GAME;
    ServerClient *cl = Connect(0, CLIENT_CONNECTED);
    EXPECT_EQ(Sv("modelindex models/a.md2"), "1");
    EXPECT_EQ(Sv("modelindex models/a.md2"), "1");
    // One message for two calls: the repeated name found its slot and sent nothing. Model strings
    // start at 32, so index 1 is string 33.
    EXPECT_EQ(Bytes(cl->netchan.message), ServerCmdBytes("cs 33 \"models/a.md2\""));
    // Sounds and images count in ranges of their own, so both start at 1 again although a model
    // has been registered.
    EXPECT_EQ(Sv("soundindex misc/a.wav"), "1");
    EXPECT_STREQ(sv.configstrings[CS_SOUNDS + 1], "misc/a.wav");
    EXPECT_EQ(Sv("imageindex pics/a"), "1");
    // Index 0 stands for no name and uses up no slot.
    EXPECT_EQ(Sv("modelindex"), "0");
    // A name longer than a slot is registered once, cut.
    const std::string longname(90, 'm');
    EXPECT_EQ(Sv("modelindex " + longname), "2");
    // The lookup has to match the name as cut when stored; comparing all 90 characters would miss
    // it and hand out 3.
    EXPECT_EQ(Sv("modelindex " + longname), "2");

    // Indexes 1 and 2 are taken, so this fills 3 to MAX_MODELS - 1 and the next new name has no
    // slot left.
    for (int i = 3; i < MAX_MODELS; i++)
        ASSERT_EQ(Sv("modelindex m" + std::to_string(i)), std::to_string(i));
    EXPECT_FALSE(svh::Catching([] { svh::Exec("sv modelindex one-too-many"); }));
    EXPECT_NE(svh::Output().find("*Index: overflow"), std::string::npos);
}

// A map whose world is MakeTwoAreaMap's, with two more inline models.
void LoadBindingMap() {
    // The two-area map already brings inline model *1, the door. CloseModel ends a model with the
    // boxes added before it, so the first box becomes *2 and the second *3; changing the order
    // renumbers them.
    bspw::Map m = bspw::MakeTwoAreaMap();
    const int sh = bspw::AddShader(m, "textures/box", 0, bspw::kContentsSolid);
    bspw::AddBoxBrush(m, {100, -10, 10}, {120, 10, 30}, sh);
    bspw::CloseModel(m);
    bspw::AddBoxBrush(m, {-200, -20, 4}, {-150, 40, 90}, sh);
    bspw::CloseModel(m);
    bspw::MakeLoadable(m);
    ASSERT_TRUE(bspw::WriteFile(m, "basecrv/maps/binding.bsp"));
    unsigned checksum = 0;
    CMod_LoadBrushModel("maps/binding.bsp", false, &checksum);
    // Has to follow the load: entities are linked into a world partition that must be built for
    // the new map.
    SV_ClearWorld();
}

TEST_F(GameBinding, SetModelOfAStarNameTakesTheInlineModelsBoxAndLinks) {
    Start();
    LoadBindingMap();
    const std::string spawned = Sv("spawn 0 0 64");
    ASSERT_FALSE(spawned.empty());
    // The stub reports model index, mins, maxs and link count in one line, so the last space
    // splits off the count.
    const std::string result = Sv("setmodel " + spawned + " *3");
    // The collision model's box of the brush, one unit wider all round.
    EXPECT_EQ(result.substr(0, result.rfind(' ')), "3 -201 -21 3 -149 41 91");
    EXPECT_EQ(result.substr(result.rfind(' ') + 1), "2");   // linked again: spawn linked it once

    const std::string plain = Sv("setmodel " + spawned + " models/box.md2");
    // This gets index 1, the first free one, so "*3" took its 3 from the name itself and used no
    // registered slot.
    EXPECT_EQ(plain.substr(0, plain.find(' ')), "1");
    const std::string none = Sv("setmodel " + spawned + " \"\"");
    EXPECT_EQ(none.substr(0, none.find(' ')), "0");

    EXPECT_FALSE(svh::Catching([&] { svh::Exec("sv setmodel " + spawned); }));
    EXPECT_NE(svh::Output().find("PF_setmodel: NULL"), std::string::npos);
}

TEST_F(GameBinding, VisibilityNeedsTheClusterAndAnOpenPortalBetweenTheAreas) {
    Start();
    LoadBindingMap();
    // Two points in one cluster, on either side of the door.
    const std::string a = "-100 0 64", b = "100 0 64";
    // The portal starts closed, so sharing a cluster is not enough. The next pair of points lies
    // on one side of the door and needs no portal.
    EXPECT_EQ(Sv("inpvs " + a + " " + b), "0");
    EXPECT_EQ(Sv("inphs " + a + " " + b), "0");
    EXPECT_EQ(Sv("inpvs " + a + " -120 0 64"), "1");

    const std::string door = Sv("spawn 0 0 64");
    // The portal is addressed through an entity, not by number, so the entity must first take the
    // door's model and be linked in the doorway.
    Sv("setmodel " + door + " *1");
    Sv("portal " + door + " 1");
    EXPECT_EQ(Sv("inpvs " + a + " " + b), "1");
    EXPECT_EQ(Sv("areasconnected 1 2"), "1");
    Sv("portal " + door + " 0");
    EXPECT_EQ(Sv("inpvs " + a + " " + b), "0");
    EXPECT_EQ(Sv("areasconnected 1 2"), "0");
    // A point outside the world sees nothing.
    EXPECT_EQ(Sv("inpvs " + a + " 5000 0 64"), "0");
}

TEST_F(GameBinding, EntityLocationIsCheckedAndClientEntitiesFollowIt) {
    Start();
    // Cleared so that the check below proves locate filled it in. Nine entities are the least for
    // eight clients: entity 0 is the world, and slot n owns entity n + 1.
    svs.clients[0].edict = nullptr;
    EXPECT_EQ(Sv("locate 9"), "ok");
    EXPECT_EQ(svs.clients[0].edict, EDICT_NUM(1));
    EXPECT_EQ(sv.num_edicts, 9);

    struct Case {
        const char *args;
        const char *error;
    };
    const Case cases[] = {
        {"locate 8", "SV_LocateEntities: bad edict count 8 of 1024"},   // fewer than the clients need
        {"locate 20 10", "SV_LocateEntities: bad edict count 20 of 10"},
        {"locate 9 2000", "SV_LocateEntities: bad edict count 9 of 2000"},
        {"locate null", "SV_LocateEntities: bad edicts"},
        {"locate 9 1024 16", "SV_LocateEntities: bad edicts"},          // smaller than the shared head
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        // A refused call drops the server, so the cases cannot share one.
        Start();
        EXPECT_FALSE(svh::Catching([&] { svh::Exec(std::string("sv ") + c.args); }));
        EXPECT_NE(svh::Output().find(c.error), std::string::npos) << svh::Output();
    }
}

TEST_F(GameBinding, ModuleMemoryLivesInGamePoolsThatTheEngineFreesWithTheModule) {
    Start();
    EXPECT_EQ(Sv("alloc 100"), "1");
    EXPECT_EQ(Sv("alloc 200"), "2");
    EXPECT_EQ(Sv("free"), "1");
    EXPECT_EQ(Sv("emptypool"), "ok");
    EXPECT_EQ(Sv("freepool"), "ok");
    // This ends the whole process with code 1, which Catching could not intercept. EXPECT_EXIT
    // runs it in a child process, so the test run survives.
    EXPECT_EXIT(svh::Exec("sv badfree"), ::testing::ExitedWithCode(1), "");
}

TEST_F(GameBinding, CommandAndCvarSlotsAreTheEngines) {
    Start();
    // The count includes "sv" and the verb. The quoted words form one argument, while the last
    // bracket shows the raw text after "sv" with its quotes kept.
    EXPECT_EQ(Sv("args one \"two three\""), "4 [sv] [args] [one] [two three] [args one \"two three\"]");
    EXPECT_EQ(Sv("cvar_get stub_var 5 0"), "5");
    EXPECT_EQ(Sv("cvar_set stub_var 6"), "6");
    EXPECT_EQ(Sv("cvar_forceset protocol 41"), "41");
    Sv("addtext \"set stub_added yes\"");
    svh::Exec("");   // ends the line the module began
    EXPECT_STREQ(Cvar_VariableString("stub_added"), "yes");
}

TEST_F(GameBinding, FileLookupSeesTheSearchPath) {
    Start();
    LoadBindingMap();
    // The file was written under basecrv, but the lookup name leaves that directory out.
    EXPECT_EQ(Sv("fileexists maps/binding.bsp"), "1");
    EXPECT_EQ(Sv("fileexists maps/elsewhere.bsp"), "0");
    EXPECT_EQ(Sv("fileexists"), "0");   // no name at all
}

TEST_F(GameBinding, SoundsPackTheirCoordinatesInTheNarrowestWidth) {
    Start();
    sv.state = SS_GAME;
    ServerClient *cl = Connect(0, CLIENT_SPAWNED);
    // Heard everywhere (attenuation 0), so no map is needed to reach the client.
    Sv("sound 1 2 7 0.5 0 10 -300 70000");
    const std::string d = Bytes(cl->datagram);
    // Thirteen bytes: opcode, flags, sound index, two for entity and channel, then 1 + 2 + 3 for
    // the coordinates, volume and attenuation. 10 fits a signed byte, -300 needs 16 bits and 70000
    // exceeds 32767, so it takes 24. The size is asserted before the bytes are read.
    ASSERT_GE(d.size(), 13u);
    EXPECT_EQ(static_cast<unsigned char>(d[0]), svc_sound);
    EXPECT_EQ(static_cast<unsigned char>(d[1]), 0x04 | 0x20 | 0xc0 | 0x03);
    EXPECT_EQ(static_cast<unsigned char>(d[2]), 7);
    // Entity and channel share a little-endian word with the channel in the low three bits: 1 * 8
    // + 2 = 10.
    EXPECT_EQ(static_cast<unsigned char>(d[3]) | (static_cast<unsigned char>(d[4]) << 8), 1 * 8 + 2);
    EXPECT_EQ(static_cast<signed char>(d[5]), 10);
    // The cast to short brings back the sign: the two bytes alone would read 65236.
    EXPECT_EQ(static_cast<short>(static_cast<unsigned char>(d[6]) | (static_cast<unsigned char>(d[7]) << 8)), -300);
    EXPECT_EQ(static_cast<unsigned char>(d[8]) | (static_cast<unsigned char>(d[9]) << 8) |
                  (static_cast<unsigned char>(d[10]) << 16),
              70000);
    // 127.5 is truncated, not rounded.
    EXPECT_EQ(static_cast<unsigned char>(d[11]), 127);   // 0.5 * 255
    EXPECT_EQ(static_cast<unsigned char>(d[12]), 0);     // attenuation 0 * 64
    EXPECT_EQ(d.size(), 13u);

    // Reliable channel bit: to connected clients as well, reliably.
    ServerClient *connecting = Connect(1, CLIENT_CONNECTED);
    // 0x11 is channel 1 with the reliable bit 0x10. The data goes into the message buffer and the
    // datagram stays empty.
    Sv("sound 1 0x11 7 1 0 0 0 0");
    EXPECT_GT(connecting->netchan.message.cursize, 0);
    EXPECT_EQ(connecting->datagram.cursize, 0);
}

}  // namespace
