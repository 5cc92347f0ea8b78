// Server messages read by the client: the opcode loop over byte streams,
// server data and its game folder, config strings, string commands,
// sounds, server text, and downloads with resume and their refusals.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/client/client_fixture.h"
#include "tests/support/test_util.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

using namespace clt;

namespace {

// Lists the ops waiting in the reliable message without taking them out. Tests clear the message
// before the step they want to look at.
std::vector<std::string> ReliableOps() {
    return ClientOps(Bytes(cls.netchan.message.data, cls.netchan.message.data + cls.netchan.message.cursize));
}

// Strings in a server message end with a zero byte, which the range copied from a std::string does
// not include.
Bytes Str(const std::string &s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// Low byte first: 8192 becomes 0x00 0x20 and -1 becomes 0xff 0xff. Negative values work because
// only the low 16 bits are kept.
Bytes Short(int v) { return {static_cast<byte>(v & 0xff), static_cast<byte>((v >> 8) & 0xff)}; }

// Asks for the game folder at each call, so the path follows a change of fs_game.
std::string GameFile(const std::string &rel) { return std::string(FS_Gamedir()) + "/" + rel; }

// ---------------------------------------------------------------------------
// The opcode loop

struct StreamCase {
    const char *name;
    // Handed to the parser as one message, starting with an opcode.
    Bytes message;
    const char *error;   // null: parses to its end
};

void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

class OpcodeLoop : public ::testing::TestWithParam<StreamCase> {};

// Good messages leave the client connected; bad ones must both print their error and drop the
// connection. Either way the row's message is the only thing parsed after Connect.
TEST_P(OpcodeLoop, ParsesToTheEndOrDropsWithItsMessage) {
    const StreamCase &c = GetParam();
    StartClient();
    Connect();
    const bool ok = Parse(c.message);
    const std::string out = TakeOutput();
    if (!c.error) {
        EXPECT_TRUE(ok) << out;
        EXPECT_EQ(cls.state, CA_CONNECTED);
        // Shows that no byte was left over or read twice: for three nops cursize is 3 and
        // readcount ends at 4.
        EXPECT_EQ(net_recv.readcount, net_recv.cursize + 1);   // the -1 opcode read
        return;
    }
    EXPECT_FALSE(ok);
    // Looks for the text right after "ERROR: ", so a row may give just the beginning of the
    // message.
    EXPECT_NE(out.find(std::string("ERROR: ") + c.error), std::string::npos) << out;
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

// The sound rows pack the entity above three low bits: 1024 * 8 reads back as entity 1024, one
// past the last, and -8 as -1. The nine zeros after it are three coordinates of 24 bits. The
// baseline's last two bytes, low byte first, are 0x0400 = 1024. Slot 1824 is the first past the
// end of the config strings. The cut string lacks its zero byte, so reading runs past the end of
// the message.
INSTANTIATE_TEST_SUITE_P(
    Streams, OpcodeLoop,
    ::testing::Values(
        StreamCase{"empty", {}, nullptr},
        StreamCase{"nops", {svc_nop, svc_nop, svc_nop}, nullptr},
        // The last payload ends exactly at the end of the message.
        StreamCase{"string_ends_at_the_end", Cat({{svc_stufftext}, Str("echo x\n")}), nullptr},
        StreamCase{"layout_then_nop", Cat({{svc_layout}, Str("xv 0"), {svc_nop}}), nullptr},
        StreamCase{"opcode_0", {svc_bad}, "CL_ParseServerMessage: Illegible server message"},
        StreamCase{"opcode_15", {15}, "CL_ParseServerMessage: Illegible server message"},
        StreamCase{"opcode_255", {svc_nop, 255}, "CL_ParseServerMessage: Illegible server message"},
        StreamCase{"player_state_out_of_place", {svc_playerinfo}, "Out of place frame data"},
        StreamCase{"entities_out_of_place", {svc_packetentities}, "Out of place frame data"},
        StreamCase{"string_cut_short", Cat({{svc_stufftext}, {'e', 'c', 'h', 'o'}}),
                   "CL_ParseServerMessage: Bad server message"},
        StreamCase{"config_string_1824", ServerCommand("cs 1824 \"x\""), "configstring > MAX_CONFIGSTRINGS"},
        StreamCase{"config_string_minus_1", ServerCommand("cs -1 \"x\""), "configstring > MAX_CONFIGSTRINGS"},
        StreamCase{"protocol_41", ServerData(1, "", 0, "x", 41), "Server returned version 41, not 40"},
        StreamCase{"sound_of_entity_1024",
                   Cat({{svc_sound, 0, 1}, Short(1024 * 8), {0, 0, 0, 0, 0, 0, 0, 0, 0}}),
                   "CL_ParseStartSoundPacket: ent = 1024"},
        StreamCase{"sound_of_a_negative_entity",
                   Cat({{svc_sound, 0, 1}, Short(-8), {0, 0, 0, 0, 0, 0, 0, 0, 0}}),
                   "CL_ParseStartSoundPacket: ent = -1"},
        StreamCase{"download_of_minus_2", Cat({{svc_download}, Short(-2), {0}}), "CL_ParseDownload: chunk of -2 bytes"},
        StreamCase{"baseline_1024", {svc_spawnbaseline, 0x80, 0x01, 0x00, 0x04}, "CL_ParseBaseline: bad number:1024"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// 1823 is the last slot, one below the 1824 that drops the connection in the table above.
TEST(ClientParse, ConfigString1823IsKept) {
    StartClient();
    Connect();
    ASSERT_TRUE(Parse(ServerCommand("cs 1823 \"last one\"")));
    EXPECT_STREQ(cl.configstrings[1823], "last one");
    // Cut to 63 characters, never longer.
    ASSERT_TRUE(Parse(ServerCommand("cs 40 \"" + std::string(100, 'a') + "\"")));
    // Comparing the whole string checks the length and the closing zero at once.
    EXPECT_EQ(std::string(cl.configstrings[40]), std::string(63, 'a'));
}

// Parse returns false here too, since the disconnect leaves the parser the way an error does. Only
// the missing "ERROR:" sets it apart from a drop.
TEST(ClientParse, ServerDisconnectEndsTheConnectionWithoutABanner) {
    StartClient();
    Connect();
    EXPECT_FALSE(Parse({svc_disconnect}));
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_EQ(TakeOutput().find("ERROR:"), std::string::npos);
}

// Three commands travel in one message, so the second complaint also shows that an unknown name
// does not end the parsing. "Cmd" is refused because names are compared with their case, and
// neither bad name is passed on to the server.
TEST(ClientParse, StringCommandsRunTheirHandlersAndNameTheBadOnes) {
    StartClient();
    Connect();
    SZ_Clear(&cls.netchan.message);
    ASSERT_TRUE(Parse(Cat({StringCommand("cmd configstrings 3 0"), StringCommand("jump"), StringCommand("Cmd x")})));
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:configstrings 3 0"}));
    const std::string out = TakeOutput();
    EXPECT_NE(out.find("CL_ParseStringCmd: bad cmd \"jump\"\n"), std::string::npos);
    EXPECT_NE(out.find("CL_ParseStringCmd: bad cmd \"Cmd\"\n"), std::string::npos);
}

TEST(ClientParse, TracesNameEveryOpcodeAtShownet2) {
    StartClient({"+set", "cl_shownet", "2"});
    Connect();
    // 200 is no opcode, so the parse fails, but its trace line is written before the drop. The
    // positions 9 and 10 differ by one because a nop is a single byte.
    ASSERT_FALSE(Parse({svc_nop, 200}));
    const std::string out = TakeOutput();
    EXPECT_NE(out.find("------------------\n  9:svc_nop\n 10:BAD CMD 200\n"), std::string::npos) << out;
}

// Sounds: the coordinate widths keep the reading in step with what follows.
TEST(ClientParse, SoundCoordinateWidthsAndOptionalBytes) {
    struct Case {
        int flags;
        // The bytes that follow the entity number: three coordinates, then volume and attenuation
        // where the flags ask for them.
        Bytes coords_and_extra;
    };
    // Two bits per coordinate choose its width: bits 2-3 for the first, 4-5 for the second, 6-7
    // for the third. Code 1 is one byte, 2 is two bytes, 0 and 3 are three. The flags 0x04 | 0x20
    // | 0xc0 hold the codes 1, 2 and 3, so 1 + 2 + 3 = 6 bytes follow; 0x54 holds code 1 three
    // times, so 3 bytes follow before the two optional ones.
    const Case cases[] = {
        {0x00, {1, 2, 3, 4, 5, 6, 7, 8, 9}},                      // 24-bit each
        {0x04 | 0x20 | 0xc0, {1, 7, 8, 1, 2, 3}},                 // byte, short, 24-bit
        {0xfc, {1, 2, 3, 4, 5, 6, 7, 8, 9}},                      // code 3 is 24-bit too
        {0x54 | SND_VOLUME | SND_ATTENUATION, {1, 2, 3, 200, 64}},   // three bytes, volume, attenuation
    };
    StartClient();
    Connect();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        Zv_strncpyz(cl.configstrings[CS_SOUNDS + 1], "world/hum.wav", MAX_CONFIGSTRING_CHARS);
        // Entity 1023 is the highest allowed, with 2 in the three low bits below it. The "cs 50"
        // behind the sound is the real check: one byte too many or too few would shift the
        // reading, and the string would not arrive.
        ASSERT_TRUE(Parse(Cat({{svc_sound, static_cast<byte>(c.flags), 1}, Short(1023 * 8 + 2), c.coords_and_extra,
                               ServerCommand("cs 50 \"after\"")})))
            << TakeOutput();
        EXPECT_STREQ(cl.configstrings[50], "after");
        // An empty sound string plays nothing, and its bytes are still read.
        ASSERT_TRUE(Parse(Cat({{svc_sound, static_cast<byte>(c.flags), 9}, Short(8), c.coords_and_extra,
                               ServerCommand("cs 51 \"after\"")})));
        EXPECT_STREQ(cl.configstrings[51], "after");
        // Emptied so that the next case cannot pass on the strings left by this one.
        cl.configstrings[50][0] = cl.configstrings[51][0] = 0;
    }
}

// ---------------------------------------------------------------------------
// Server data

TEST(ClientServerData, LevelRecordsAndTheBar) {
    StartClient();
    Connect();
    // A leftover from an earlier level, to be gone once the server data has been read.
    cl.configstrings[7][0] = 'x';
    ASSERT_TRUE(Parse(ServerData(4242, "", 3, "The Longest Yard")));
    EXPECT_EQ(cls.state, CA_CONNECTED);
    EXPECT_EQ(cl.servercount, 4242);
    EXPECT_EQ(cl.playernum, 3);
    EXPECT_STREQ(cl.levelname, "The Longest Yard");
    EXPECT_EQ(cl.configstrings[7][0], 0);   // the level state starts afresh
    // One start character, 35 middle ones and one end character. The level name follows on the
    // line after it, with "^1" in front.
    const std::string bar = "\n\n\x1d" + std::string(35, '\x1e') + "\x1f\n\n";
    EXPECT_NE(TakeOutput().find(bar + "^1The Longest Yard\n"), std::string::npos);
}

// The level name is then a cinematic's file name, and the number in "nextserver 9" is the server
// count from the same message.
TEST(ClientServerData, APlayerNumberOfMinusOnePlaysTheCinematic) {
    StartClient();
    Connect();
    SZ_Clear(&cls.netchan.message);
    ASSERT_TRUE(Parse(ServerData(9, "", -1, "intro.roq")));
    // No player: the cinematic ends at once and the server hears of it.
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:nextserver 9\n"}));
    EXPECT_EQ(cls.state, CA_CONNECTED);
}

struct GameDirCase {
    const char *name;
    // Set on the command line, so the engine has already started in this folder when the server
    // data arrives.
    const char *fs_game_before;
    const char *gamedir;
    const char *fs_game_after;   // null: the connection drops
};

void PrintTo(const GameDirCase &c, std::ostream *os) { *os << c.name; }

class ServerGameDir : public ::testing::TestWithParam<GameDirCase> {};

// The name comes from the server and becomes a folder on this machine, so it must be a single
// plain name. A refused one drops the connection and leaves fs_game as it was; an accepted one is
// set, and an empty one goes back to the base game.
TEST_P(ServerGameDir, APlainFolderNameSwitchesTheGameAnythingElseDrops) {
    const GameDirCase &c = GetParam();
    StartClient({"+set", "fs_game", c.fs_game_before});
    Connect();
    Cvar *fs_game = Cvar_FindVar("fs_game");
    // Starting the engine may have raised the flag already; it is cleared so that it tells only
    // what the parse did.
    fs_game->modified = false;
    const bool ok = Parse(ServerData(1, c.gamedir, 0, "x"));
    if (!c.fs_game_after) {
        EXPECT_FALSE(ok);
        EXPECT_NE(TakeOutput().find("ERROR: Server sent a bad game folder"), std::string::npos);
        EXPECT_STREQ(fs_game->string, c.fs_game_before);
        return;
    }
    ASSERT_TRUE(ok) << TakeOutput();
    EXPECT_STREQ(fs_game->string, c.fs_game_after);
    // Naming the folder already in use must not mark the cvar as changed. "ctfmod" to "ctfmod"
    // leaves the flag at 0, "" to "ctfmod" raises it.
    EXPECT_EQ(fs_game->modified != 0, std::string(c.fs_game_before) != c.gamedir);
}

// Besides the separators, a leading dot and a drive colon are refused as well. The two long names
// lie on either side of the length limit and differ by one character.
INSTANTIATE_TEST_SUITE_P(
    Folders, ServerGameDir,
    ::testing::Values(GameDirCase{"same_empty", "", "", ""}, GameDirCase{"same_mod", "ctfmod", "ctfmod", "ctfmod"},
                      GameDirCase{"to_a_mod", "", "ctfmod", "ctfmod"}, GameDirCase{"back_to_base", "ctfmod", "", ""},
                      GameDirCase{"parent", "", "..", nullptr}, GameDirCase{"up_and_over", "", "../etc", nullptr},
                      GameDirCase{"path", "", "a/b", nullptr}, GameDirCase{"backslash", "", "a\\b", nullptr},
                      GameDirCase{"drive", "", "c:", nullptr}, GameDirCase{"hidden", "", ".config", nullptr},
                      GameDirCase{"absolute", "", "/tmp", nullptr},
                      GameDirCase{"sixty_four_chars", "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                  nullptr},
                      GameDirCase{"sixty_three_chars", "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
                                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// ---------------------------------------------------------------------------
// Server text

TEST(ClientServerText, RunsUnexpandedAndCannotChooseTheGlDriver) {
    StartClient({"+set", "gl_driver", "libGL.so.1"});
    Connect();
    // Exists so that an expansion would show: with it, fov would become "hunter2" instead of the
    // literal "$secret".
    Cvar_Get("secret", "hunter2", 0);
    ASSERT_TRUE(Parse(Cat({{svc_stufftext}, Str("set gl_driver /tmp/evil.so\nset fov $secret\n")})));
    // Server text is only queued by the parse. Running an empty command works off the queue, so
    // the cvars can be checked after it.
    Exec("");
    EXPECT_STREQ(Cvar_VariableString("gl_driver"), "libGL.so.1");
    EXPECT_STREQ(Cvar_VariableString("fov"), "$secret");
    EXPECT_NE(TakeOutput().find("gl_driver may not be set by a server\n"), std::string::npos);
}

// Both parts are in one message and nothing runs the queue in between. The marker is set after
// Parse only because reading the server data works off the waiting text first, before the level
// state changes.
TEST(ClientServerText, ServerDataRunsTheQueuedTextFirst) {
    StartClient();
    Connect();
    ASSERT_TRUE(Parse(Cat({{svc_stufftext}, Str("set marker 1\n"), ServerData(1, "", 0, "x")})));
    EXPECT_STREQ(Cvar_VariableString("marker"), "1");
}

// ---------------------------------------------------------------------------
// Downloads

Bytes Chunk(const std::string &data, int percent) {
    // The size is taken from the data, so the two always agree. It is read back as a signed 16-bit
    // number in which -1 means a missing file, so data of 32768 bytes or more cannot be sent this
    // way.
    return Cat({{svc_download}, Short(static_cast<int>(data.size())), {static_cast<byte>(percent)},
                Bytes(data.begin(), data.end())});
}

TEST(ClientDownload, ChunksGoIntoTheTmpFileAndTheFinishedFileGetsItsName) {
    StartClient();
    Connect();
    SZ_Clear(&cls.netchan.message);
    // 0 means that a request went out and the caller has to wait; 1 would let the walk go on to
    // the next file.
    EXPECT_EQ(CL_CheckOrDownloadFile("models/a.md2"), 0);
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:download models/a.md2"}));
    EXPECT_STREQ(cls.download_tempname, "models/a.md2.tmp");
    SZ_Clear(&cls.netchan.message);
    ASSERT_TRUE(Parse(Chunk("abc", 50)));
    // A chunk below 100 percent is answered with a request for the next one; the server sends no
    // more until it is asked.
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:nextdl"}));
    EXPECT_EQ(cls.download_percent, 50);
    ASSERT_TRUE(Parse(Chunk("de", 100)));
    // At 100 percent the file is closed and renamed, so an unfinished file never stands under its
    // real name.
    EXPECT_EQ(testutil::ReadFile(GameFile("models/a.md2")), "abcde");
    EXPECT_FALSE(std::filesystem::exists(GameFile("models/a.md2.tmp")));
    EXPECT_EQ(cls.download, nullptr);
}

TEST(ClientDownload, APartialFileResumesAtItsEndFromThePrecacheWalkOnly) {
    StartClient();
    Connect();
    testutil::WriteFile(GameFile("models/a.md2.tmp"), "12345");
    SZ_Clear(&cls.netchan.message);
    EXPECT_EQ(CL_CheckOrDownloadFile("models/a.md2"), 0);
    // The number is the size of the partial file, 5 bytes for "12345", and tells the server where
    // to start. The chunk "67" is then appended, which gives "1234567".
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:download models/a.md2 5"}));
    EXPECT_NE(TakeOutput().find("Resuming models/a.md2\n"), std::string::npos);
    ASSERT_TRUE(Parse(Chunk("67", 100)));
    EXPECT_EQ(testutil::ReadFile(GameFile("models/a.md2")), "1234567");

    // Another file of the same stem has a partial file of its own.
    testutil::WriteFile(GameFile("sound/b.wav.tmp"), "wav");
    SZ_Clear(&cls.netchan.message);
    EXPECT_EQ(CL_CheckOrDownloadFile("sound/b.ogg"), 0);
    // The temporary name keeps the full file name, "b.ogg.tmp" and not "b.tmp", so the three bytes
    // of b.wav are not taken for the start of b.ogg and no offset is sent.
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:download sound/b.ogg"}));
    // Ends the request for b.ogg; as long as it stood, the download command below would be turned
    // away.
    CL_Disconnect();

    // The console command starts from the beginning.
    Connect();
    testutil::WriteFile(GameFile("models/c.md2.tmp"), "old");
    SZ_Clear(&cls.netchan.message);
    Exec("download models/c.md2");
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:download models/c.md2"}));
    ASSERT_TRUE(Parse(Chunk("new", 100)));
    // The old partial content is overwritten and not continued, otherwise this would read
    // "oldnew".
    EXPECT_EQ(testutil::ReadFile(GameFile("models/c.md2")), "new");
}

// The four data bytes must still be read, or "junk" would be taken for opcodes and the config
// string after it would be lost. Nothing may reach the disk, which the empty game folder shows.
TEST(ClientDownload, ChunksNobodyAskedForAreSteppedOver) {
    StartClient();
    Connect();
    ASSERT_TRUE(Parse(Cat({Chunk("junk", 100), ServerCommand("cs 60 \"after\"")})));
    EXPECT_STREQ(cl.configstrings[60], "after");
    EXPECT_EQ(cls.download, nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(FS_Gamedir()));
}

// The check for an existing file was made when the request went out, so it has to be repeated at
// the rename. The finished download then stays out of the way and the file already there keeps its
// content.
TEST(ClientDownload, TheFinishedFileNeverReplacesOneThatIsThere) {
    StartClient();
    Connect();
    EXPECT_EQ(CL_CheckOrDownloadFile("models/d.md2"), 0);
    // Something put the file there meanwhile.
    testutil::WriteFile(GameFile("models/d.md2"), "mine");
    ASSERT_TRUE(Parse(Chunk("theirs", 100)));
    EXPECT_EQ(testutil::ReadFile(GameFile("models/d.md2")), "mine");
    EXPECT_NE(TakeOutput().find("failed to rename.\n"), std::string::npos);
}

TEST(ClientDownload, PlayersGoUnderTheBaseFolderEverythingElseUnderTheGame) {
    StartClient({"+set", "fs_game", "ctfmod"});
    char path[MAX_OSPATH];
    // Player models are shared between games, so their path starts at the base folder even while
    // ctfmod is the game.
    ASSERT_TRUE(CL_DownloadPath(path, sizeof path, "players/male/tris.md2"));
    EXPECT_EQ(std::string(path), std::string(Cvar_VariableString("fs_basepath")) + "/basecrv/players/male/tris.md2");
    ASSERT_TRUE(CL_DownloadPath(path, sizeof path, "models/a.md2"));
    EXPECT_EQ(std::string(path), std::string(FS_Gamedir()) + "/models/a.md2");
    EXPECT_NE(std::string(FS_Gamedir()).find("ctfmod"), std::string::npos);
    // A path that does not fit is no path.
    EXPECT_FALSE(CL_DownloadPath(path, 16, "models/a.md2"));
    // The buffer is emptied, not left with a cut path that could name some other file.
    EXPECT_STREQ(path, "");
}

// Both ways in are tried with each name. The walk's function returns 1, so the walk passes over
// the name, and the console command sends nothing either. No request may be left standing, as that
// would block later downloads.
TEST(ClientDownload, NamesThatCouldLeaveTheGameOrRunAreRefused) {
    StartClient();
    Connect();
    // Names that climb up, start at a root or drive, use a backslash or start with a dot, and
    // those with the ending of a program or library. The ending counts in any case, as in "X.DLL",
    // and also when another dot follows it, as in "lib.so.1" or the folder "a.so.dir".
    const char *refused[] = {"../evil.md2", "models/../../x", "/etc/passwd", "models\\a.md2", "c:autoexec.cfg",
                             ".hidden",     "models/x.so",   "lib.so.1",    "x.dll",        "X.DLL",
                             "x.dylib",     "run.exe",       "a.so.dir/x",  ""};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        SZ_Clear(&cls.netchan.message);
        EXPECT_EQ(CL_CheckOrDownloadFile(name), 1);
        // Quoted, so that the empty name still arrives as an argument and does not just print the
        // usage.
        Exec(std::string("download \"") + name + "\"");
        EXPECT_TRUE(ReliableOps().empty());
        EXPECT_EQ(cls.download_requested, 0);
    }
    const std::string out = TakeOutput();
    EXPECT_NE(out.find("Refusing to download a path with ..: ../evil.md2\n"), std::string::npos);
    // Near misses that must pass: "so" or "dll" as a plain name is fine, and in "a.sound" more
    // letters follow ".so", so it is not that ending.
    for (const char *name : {"models/sound.wav", "maps/so.bsp", "textures/dll/x.tga", "a.sound"})
        EXPECT_TRUE(CL_SafeDownloadName(name)) << name;
}

// The order matters: the third command starts a download that stays open, and this is what the
// fourth runs into. The message must hold a single request at the end, so neither the existing
// file nor the second name reached the server.
TEST(ClientDownload, ConsoleCommandUsageExistsAndOneAtATime) {
    StartClient();
    Connect();
    testutil::WriteFile(GameFile("models/here.md2"), "x");
    Exec("download");
    Exec("download models/here.md2");
    Exec("download models/one.md2");
    Exec("download models/two.md2");
    const std::string out = TakeOutput();
    EXPECT_NE(out.find("Usage: download <filename>\n"), std::string::npos);
    EXPECT_NE(out.find("File already exists.\n"), std::string::npos);
    EXPECT_NE(out.find("Already downloading models/one.md2\n"), std::string::npos);
    EXPECT_EQ(ReliableOps(), (std::vector<std::string>{"cmd:download models/one.md2"}));
}

TEST(ClientDownload, AMissingFileLetsTheWalkGoOn) {
    StartClient();
    Connect();
    EXPECT_EQ(CL_CheckOrDownloadFile("models/gone.md2"), 0);
    // A size of -1 with no data after it. It ends the request without an error, and with
    // download_requested back at 0 the next file can be asked for.
    ASSERT_TRUE(Parse(Cat({{svc_download}, Short(-1), {0}})));
    EXPECT_NE(TakeOutput().find("Server does not have this file.\n"), std::string::npos);
    EXPECT_EQ(cls.download_requested, 0);
}

}  // namespace
