// Engine save games in a single-player game on a listen server with the
// stub module (which writes and reads small files of its own): the server
// file's layout and what reading it may change, the level file, the save
// and load commands with their refusals, and levels left and visited again.

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/server/sv_test_peer.h"
#include "tests/support/server_harness.h"
#include "tests/support/test_util.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

namespace {

namespace fs = std::filesystem;

// Drives saving and loading through console commands and a few direct engine calls, then compares
// the bytes on disk, the engine's globals and the lines the stub module printed with exact
// expectations. The fixture brings up a one-player server on map "a", and the helpers name the
// save directories, list them and build padded fields. Output gathers until it is taken, so a test
// takes the old output before the step it checks. The directory "current" holds the running game:
// a save writes there and then copies to its slot, and a load copies the slot back and reads from
// there.
constexpr std::size_t kCommentSize = 32;
// With the comment this makes a fixed head of 32 + 1024 = 1056 bytes, and the cvar records start
// right behind it.
constexpr std::size_t kMapcmdSize = 1024;
// Name and value take one field each, so a cvar record is 256 bytes.
constexpr std::size_t kField = 128;

// The result ends in a slash, so callers append a bare file name.
std::string SaveDir(const std::string &dir) { return std::string(FS_Gamedir()) + "/save/" + dir + "/"; }

// A set makes the comparison independent of directory order. With the error code a missing
// directory gives an empty set instead of an exception.
std::set<std::string> Files(const std::string &dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(SaveDir(dir), ec))
        names.insert(e.path().filename().string());
    return names;
}

// Builds the bytes of a fixed field: shorter text is padded with zeros, longer text is cut. Text
// that fills the field leaves no room for a terminator.
std::string Field(const std::string &text, std::size_t size) {
    std::string f = text.substr(0, size);
    f.resize(size, '\0');
    return f;
}

// Each test gets a server on "a", with "b" ready to travel to. Starting the map has already put
// files in "current", which several tests rely on.
class SaveGame : public ::testing::Test {
protected:
    void SetUp() override {
        // A save is refused in a deathmatch, so both cvars are set at startup; the client count
        // below confirms that one slot results.
        svh::StartServer({"+set", "dedicated", "0", "+set", "deathmatch", "0"});
        peer::WriteMap("a");
        peer::WriteMap("b");
        svh::Exec("map a");
        ASSERT_EQ(sv.state, SS_GAME) << svh::Output();
        ASSERT_EQ(SV_MaxClients(), 1);
        // Health 0 would make every later save end in the "while dead" refusal.
        svh::Exec("sv client 1 100 0");   // alive
        svh::TakeOutput();
    }

    // Earlier output is thrown away first, so the result belongs to this command alone. Read
    // anything still needed before calling it.
    static std::string Run(const std::string &command) {
        svh::TakeOutput();
        svh::Exec(command);
        return svh::TakeOutput();
    }

    // Counts only lines printed since output was last taken.
    static int CountStub(const std::string &prefix) { return peer::Count(svh::StubLines(), prefix); }
};

// Hour, month and day are padded with a blank, the minute with a zero. tm_mon counts from 0, so 6
// prints as " 7". No server is needed, hence no fixture.
TEST(SaveComment, TimeDateAndMapCutToTheField) {
    std::tm when{};
    when.tm_hour = 9;
    when.tm_min = 5;
    when.tm_mon = 6;   // July
    when.tm_mday = 3;
    char comment[32];
    SV_SaveComment(comment, sizeof comment, when, "base1");
    EXPECT_STREQ(comment, " 9:05  7/ 3  base1");

    when.tm_hour = 23;
    when.tm_min = 59;
    when.tm_mon = 11;
    when.tm_mday = 31;
    SV_SaveComment(comment, sizeof comment, when, "a-map-name-longer-than-the-field");
    // Time and date with their blanks take 13 characters. The field holds 31 and a terminator, so
    // 18 characters of the map name remain.
    EXPECT_STREQ(comment, "23:59 12/31  a-map-name-longer-");
    EXPECT_EQ(std::strlen(comment), 31u);
}

TEST_F(SaveGame, ServerFileHoldsCommentMapCommandAndEveryLatchedCvar) {
    // The level change wrote an autosave: its comment is the map name.
    std::string file = testutil::ReadFile(SaveDir("current") + "server.ssv");
    // Checked first because substr throws when it starts beyond the end of a short file.
    ASSERT_GE(file.size(), kCommentSize + kMapcmdSize);
    EXPECT_EQ(file.substr(0, kCommentSize), Field("a", kCommentSize));
    EXPECT_EQ(file.substr(kCommentSize, kMapcmdSize), Field("a", kMapcmdSize));

    // These sit on both sides of the limit: 126 characters are written, 127 are reported and
    // skipped, for a value as for a name. The limit is one tighter than the field, since 127 and a
    // terminator would still fit in 128.
    Cvar_Get("long126", std::string(126, 'v').c_str(), CVAR_LATCH);
    Cvar_Get("long127", std::string(127, 'w').c_str(), CVAR_LATCH);
    Cvar_Get(std::string(127, 'n').c_str(), "1", CVAR_LATCH);
    svh::TakeOutput();
    // The argument false asks for the comment of a manual save, unlike the autosave read above.
    ASSERT_TRUE(SV_WriteServerFile(false));
    const std::string out = svh::TakeOutput();
    EXPECT_NE(out.find("Cvar too long: long127 = " + std::string(127, 'w') + "\n"), std::string::npos);
    EXPECT_NE(out.find("Cvar too long: " + std::string(127, 'n') + " = 1\n"), std::string::npos);
    EXPECT_EQ(out.find("long126"), std::string::npos);

    file = testutil::ReadFile(SaveDir("current") + "server.ssv");
    // A manual save's comment: " H:MM MM/DD  map".
    const std::string comment = file.substr(0, kCommentSize);
    // The clock is real, so only the fixed places are checked. In " 9:05  7/ 3  a" the colon is at
    // 2, the slash at 8, and the map with its two blanks starts at 11.
    EXPECT_EQ(comment[2], ':');
    EXPECT_EQ(comment[8], '/');
    EXPECT_EQ(std::string(comment.c_str()).substr(11), "  a");

    // The expected records come from the engine's own cvar list in list order, so the comparison
    // also fixes the order in the file and shows that nothing follows the last record.
    std::string expect;
    for (const Cvar *var = Cvar_FirstVar(); var; var = var->next) {
        if (!(var->flags & CVAR_LATCH) || std::strlen(var->name) >= 127 || std::strlen(var->string) >= 127)
            continue;
        expect += Field(var->name, kField) + Field(var->string, kField);
    }
    // These two keep the comparison from passing on an empty or wrongly filtered list.
    EXPECT_NE(expect.find(Field("long126", kField) + Field(std::string(126, 'v'), kField)), std::string::npos);
    EXPECT_NE(expect.find(Field("deathmatch", kField) + Field("0", kField)), std::string::npos);
    EXPECT_EQ(file.substr(kCommentSize + kMapcmdSize), expect);
}

TEST_F(SaveGame, ReadingAServerFileTakesOnlyLatchedCvarsThatExistAndCutsEveryField) {
    std::string file = std::string(kCommentSize, 'c');   // no terminator anywhere
    file += std::string(kMapcmdSize, 'm');
    // Appends one 256-byte record.
    auto record = [&](const std::string &name, const std::string &value) {
        file += Field(name, kField) + Field(value, kField);
    };
    // This and the next are the two records that must take effect.
    record("sv_cheats", "1");
    record("maxentities", "64");
    record("rcon_password", "stolen");   // not latched
    record("skill", "3");                // not latched
    record("no_such_var", "1");
    file += std::string(kField, 'z') + std::string(kField, 'y');   // unterminated name and value
    file += std::string(100, 'p');                                 // a cut record is not read
    testutil::WriteFile(SaveDir("current") + "server.ssv", file);
    // Copied before the read, to show that the record with "3" changed nothing.
    const std::string skill = Cvar_VariableString("skill");

    svh::TakeOutput();
    ASSERT_TRUE(SV_ReadServerFile());
    EXPECT_STREQ(Cvar_VariableString("sv_cheats"), "1");
    EXPECT_STREQ(Cvar_VariableString("maxentities"), "64");
    EXPECT_STREQ(Cvar_VariableString("rcon_password"), "");
    EXPECT_STREQ(Cvar_VariableString("skill"), skill.c_str());
    EXPECT_EQ(Cvar_FindVar("no_such_var"), nullptr);
    // A reader that cut the 128-byte name to 127 and created the cvar would be caught here.
    EXPECT_EQ(Cvar_FindVar(std::string(127, 'z').c_str()), nullptr);
    // All 1024 bytes were 'm'. The last one gives way to the terminator, which leaves 1023.
    EXPECT_EQ(std::string(svs.mapcmd), std::string(kMapcmdSize - 1, 'm'));
    // Reading the file also starts the game: the module is loaded and reads its own file once.
    EXPECT_EQ(svs.initialized, 1);
    EXPECT_EQ(CountStub("ReadGame " + SaveDir("current") + "game.ssv"), 1);

    // Too short to hold the comment and the map command: nothing is started.
    testutil::WriteFile(SaveDir("current") + "server.ssv", std::string(100, 'c'));
    svh::TakeOutput();
    EXPECT_FALSE(SV_ReadServerFile());
    EXPECT_NE(svh::Output().find("Couldn't read " + SaveDir("current") + "server.ssv\n"), std::string::npos);
    // The module was not asked to read anything either.
    EXPECT_TRUE(svh::StubLines().empty());
}

TEST_F(SaveGame, LevelFileHoldsTheConfigStringsEachCutAndFramed) {
    svh::Exec("sv configstring 5 marker");
    ASSERT_TRUE(SV_WriteLevelFile());
    const std::string path = SaveDir("current") + "a.sv2";
    std::string file = testutil::ReadFile(path);
    ASSERT_GE(file.size(), sizeof sv.configstrings);
    EXPECT_EQ(file.substr(0, sizeof sv.configstrings),
              std::string(reinterpret_cast<const char *>(sv.configstrings), sizeof sv.configstrings));
    // Slots are 64 bytes, so slot 5 starts at byte 320. The seventh byte compared is the
    // terminator.
    EXPECT_EQ(file.substr(5 * 64, 7), std::string("marker\0", 7));

    // A slot without its terminator, with a quote in it.
    file.replace(6 * 64, 64, std::string(30, 'q') + "\"" + std::string(33, 'q'));
    testutil::WriteFile(path, file);
    // Wiped in memory, so that "marker" can only return from the file.
    std::memset(sv.configstrings[5], 0, MAX_CONFIGSTRING_CHARS);
    svh::TakeOutput();
    SV_ReadLevelFile();
    EXPECT_STREQ(sv.configstrings[5], "marker");
    // The double quote becomes a single one and the last character gives way to the terminator: 30
    // + 1 + 32 = 63.
    EXPECT_EQ(std::string(sv.configstrings[6]), std::string(30, 'q') + "'" + std::string(32, 'q'));
    EXPECT_EQ(CountStub("ReadLevel " + SaveDir("current") + "a.sav stub level"), 1);

    // A file too short for the table changes nothing.
    testutil::WriteFile(path, file.substr(0, 1000));
    svh::TakeOutput();
    SV_ReadLevelFile();
    EXPECT_NE(svh::Output().find("Failed to read " + path), std::string::npos);
    EXPECT_STREQ(sv.configstrings[5], "marker");
    EXPECT_TRUE(svh::StubLines().empty());
}

// The whole output is compared, so a refusal must print its message and nothing more. A load
// checks its argument count before it prints "Loading game..." and the directory name after.
TEST_F(SaveGame, SaveAndLoadRefusals) {
    struct Case {
        const char *command;
        const char *printed;
    };
    const Case cases[] = {
        {"save", "USAGE: savegame <directory>\n"},
        {"save a b", "USAGE: savegame <directory>\n"},
        {"save current", "Can't save to 'current'\n"},
        {"save ../up", "Bad savedir.\n"},
        {"save a/b", "Bad savedir.\n"},
        {"save a\\b", "Bad savedir.\n"},
        {"save \"\"", "Bad savedir.\n"},
        {"load", "USAGE: loadgame <directory>\n"},
        {"load ../up", "Loading game...\nBad savedir.\n"},
        {"load \"\"", "Loading game...\nBad savedir.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Run(c.command), c.printed);
    }
    // A name can be refused for its length alone, with no forbidden character in it.
    const std::string long_name(70, 'd');
    EXPECT_EQ(Run("save " + long_name), "Bad savedir.\n");
    EXPECT_EQ(Run("load " + long_name), "Loading game...\nBad savedir.\n");

    // Each condition is put back before the next is set, so one cause at a time can explain the
    // refusal.
    svh::Exec("sv client 1 0 0");
    EXPECT_EQ(Run("save s"), "\nCan't savegame while dead!\n");
    svh::Exec("sv client 1 100 0");
    // The new value must count at once, because the very next command has to see it.
    Cvar_FullSet("deathmatch", "1", CVAR_LATCH);
    EXPECT_EQ(Run("save s"), "Can't savegame in a deathmatch\n");
    Cvar_FullSet("deathmatch", "0", CVAR_LATCH);
    sv.state = SS_CINEMATIC;
    EXPECT_EQ(Run("save s"), "You must be in a game to save.\n");
    sv.state = SS_GAME;
    // No refusal above may leave a directory behind.
    EXPECT_FALSE(fs::exists(SaveDir("s")));

    // A missing save leaves the running game's files alone.
    const auto before = Files("current");
    // The names alone would not show a rewritten file, so the contents are kept too.
    const std::string level = testutil::ReadFile(SaveDir("current") + "server.ssv");
    EXPECT_EQ(Run("load missing"), "Loading game...\nNo such savegame: " + SaveDir("missing") + "server.ssv\n");
    EXPECT_EQ(Files("current"), before);
    EXPECT_EQ(testutil::ReadFile(SaveDir("current") + "server.ssv"), level);
}

TEST_F(SaveGame, SavedGameLoadsIntoItsLevelWithoutCatchUpFrames) {
    svh::Exec("sv configstring 5 marker");
    // Comparing the whole output fixes the order: the level is written before the game file, and
    // "Done." comes last.
    EXPECT_EQ(Run("save slot1"), "Saving game...\nstub: WriteLevel " + SaveDir("current") + "a.sav\nstub: WriteGame " +
                                     SaveDir("current") + "game.ssv 0\nDone.\n");
    EXPECT_EQ(Files("slot1"), (std::set<std::string>{"server.ssv", "game.ssv", "a.sav", "a.sv2"}));
    EXPECT_EQ(testutil::ReadFile(SaveDir("slot1") + "game.ssv"), "stub game\n");

    // Leaving "a" clears the marker, so finding it after the load proves that it came from the
    // save.
    svh::Exec("gamemap b");
    EXPECT_STREQ(sv.configstrings[5], "");
    svh::TakeOutput();
    svh::Exec("load slot1");
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_STREQ(sv.name, "a");
    EXPECT_EQ(sv.loadgame, 1);
    EXPECT_STREQ(sv.configstrings[5], "marker");
    const auto lines = svh::StubLines();
    std::vector<std::string> module;
    for (const auto &l : lines)
        if (l.rfind("ReadGame", 0) == 0 || l.rfind("SpawnEntities", 0) == 0 || l.rfind("ReadLevel", 0) == 0 ||
            l.rfind("RunFrame", 0) == 0)
            module.push_back(l);
    // The two frames run before ReadLevel and none after it, so what was read is not advanced
    // before the load returns.
    EXPECT_EQ(module, (std::vector<std::string>{"ReadGame " + SaveDir("current") + "game.ssv stub game",
                                                "SpawnEntities a ", "RunFrame 1", "RunFrame 2",
                                                "ReadLevel " + SaveDir("current") + "a.sav stub level 2"}));
    EXPECT_EQ(Files("current"), Files("slot1"));
}

TEST_F(SaveGame, LevelsLeftAndVisitedAgainTravelTogetherIntoASave) {
    // Each change writes the level being left: first "a", then "b".
    svh::Exec("gamemap b");
    svh::Exec("gamemap a");
    ASSERT_STREQ(sv.name, "a");
    const std::set<std::string> both = {"server.ssv", "game.ssv", "a.sav", "a.sv2", "b.sav", "b.sv2"};
    EXPECT_EQ(Files("current"), both);
    EXPECT_EQ(Files("save0"), both);   // the autosave of each level change

    EXPECT_NE(Run("save two").find("Done.\n"), std::string::npos);
    EXPECT_EQ(Files("two"), both);
    for (const char *f : {"b.sav", "b.sv2", "game.ssv"})
        EXPECT_EQ(testutil::ReadFile(SaveDir("two") + f), testutil::ReadFile(SaveDir("current") + f)) << f;

    // Saving again over it replaces it whole.
    testutil::WriteFile(SaveDir("two") + "stale.sav", "old");
    testutil::WriteFile(SaveDir("two") + "stale.sv2", "old");
    Run("save two");
    EXPECT_EQ(Files("two"), both);

    // A fresh start of a level drops every saved level.
    Run("gamemap *b");
    // Even "a", which was just left, has no file here.
    EXPECT_EQ(Files("current"), (std::set<std::string>{"server.ssv", "game.ssv"}));
}

TEST_F(SaveGame, SaveThatCannotBeWrittenIsNotReportedDone) {
    Run("save good");
    const std::string kept = testutil::ReadFile(SaveDir("good") + "server.ssv");
    const std::string server = SaveDir("current") + "server.ssv";
    // A directory under the file's name makes opening it for writing fail, whatever rights the
    // test runs with.
    fs::remove(server);
    fs::create_directory(server);   // in the way of the file
    const std::string out = Run("save good");
    EXPECT_NE(out.find("Couldn't write " + server + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Done."), std::string::npos);
    // The failure comes before the slot is touched, so the older save survives.
    EXPECT_EQ(testutil::ReadFile(SaveDir("good") + "server.ssv"), kept);

    fs::remove(server);
    const std::string level = SaveDir("current") + "a.sv2";
    fs::remove(level);
    fs::create_directory(level);
    const std::string out2 = Run("save other");
    EXPECT_NE(out2.find("Failed to open " + level + "\n"), std::string::npos) << out2;
    EXPECT_EQ(out2.find("Done."), std::string::npos);
    EXPECT_FALSE(fs::exists(SaveDir("other")));

    // The module's own level file cannot be written: no "Done.", no copy.
    fs::remove(level);
    const std::string module_level = SaveDir("current") + "a.sav";
    fs::remove(module_level);
    // The directory is given a child because a plain remove can delete an empty one.
    fs::create_directories(module_level + "/in-the-way");
    const std::string out3 = Run("save third");
    EXPECT_NE(out3.find("Failed to write " + module_level + "\n"), std::string::npos) << out3;
    EXPECT_EQ(out3.find("Done."), std::string::npos);
    EXPECT_FALSE(fs::exists(SaveDir("third")));
}

TEST_F(SaveGame, LoadingCurrentOrABrokenSaveNeverLosesTheGameOrStartsNone) {
    // "current" onto itself: kept as it is, and loaded.
    const auto files = Files("current");
    // A load that cleared its target before copying would destroy its own source here.
    const std::string level = testutil::ReadFile(SaveDir("current") + "a.sv2");
    Run("load current");
    EXPECT_EQ(Files("current"), files);
    EXPECT_EQ(testutil::ReadFile(SaveDir("current") + "a.sv2"), level);
    EXPECT_EQ(sv.state, SS_GAME);
    EXPECT_EQ(sv.loadgame, 1);

    // Five bytes are far short of the 1056-byte head.
    testutil::WriteFile(SaveDir("broken") + "server.ssv", "short");
    std::string out = Run("load broken");
    // The path is in "current" because the slot is copied there before it is read.
    EXPECT_NE(out.find("Couldn't read " + SaveDir("current") + "server.ssv\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("SpawnEntities"), std::string::npos);
    EXPECT_EQ(sv.state, SS_GAME);   // the level that ran goes on

    // The same failure with no game running must not leave a half-started server.
    Run("killserver");
    out = Run("load broken");
    EXPECT_NE(out.find("Couldn't read"), std::string::npos) << out;
    EXPECT_EQ(sv.state, SS_DEAD);
    EXPECT_EQ(svs.initialized, 0);
}

}  // namespace
