// The file system over a temporary install folder: search order of folders
// and packs, handles, whole-file loads, damaged pack entries, game folder
// switches and their refusals, listings, the console commands, and the
// real pack of the required corpus read against minizip.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <minizip/unzip.h>

#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_writer.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "tests/support/openarena.h"

namespace {

constexpr const char *kRealPack = kOpenArenaPack;

// The list is a static inside a function so that command handlers without captures can reach it.
// It outlives each test, so a test that checks it has to clear it first.
std::vector<std::string> &VidRestarts() {
    static std::vector<std::string> calls;
    return calls;
}

// Each test gets its own temporary install folder. SetUp starts the core but mounts nothing, so a
// test first lays out its folders and packs and then calls Mount.
class FsTest : public ::testing::Test {
protected:
    // The console text is cleared after the core has started, so a test sees only the text it
    // caused itself.
    void SetUp() override {
        testutil::InitCore();
        fake::ConsoleText().clear();
    }

    // Starts the file system with the temp folder as fs_basepath.
    void Mount() {
        // The variable has to exist before the file system starts, since FS_InitFilesystem takes
        // the install folder from it.
        Cvar_Get("fs_basepath", root.path.c_str(), 0);
        FS_InitFilesystem();
    }

    std::string At(const std::string &rel) const { return root.File(rel); }

    // Every folder under the install folder last changed an hour ago, as an
    // installed game's: their listings are then kept between lookups.
    void SettleFolders() const {
        // The two entries are the access time and the modification time, in the order utimensat
        // expects.
        const timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        // The recursive walk does not visit its own starting folder, so the root is put in the
        // list by hand. The folders are collected first and stamped afterwards, when the walk is
        // over.
        std::vector<std::string> dirs = {root.path};
        for (const auto &e : std::filesystem::recursive_directory_iterator(root.path)) {
            // A linked folder is left out, and AT_SYMLINK_NOFOLLOW below keeps the stamping from
            // reaching through a link to something outside the install folder.
            if (e.is_directory() && !e.is_symlink())
                dirs.push_back(e.path().string());
        }
        for (const std::string &d : dirs)
            ASSERT_EQ(utimensat(AT_FDCWD, d.c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0) << d;
    }

    // Mounts with the folders as just written, or settled.
    void MountAs(bool settled) {
        if (settled)
            SettleFolders();
        Mount();
    }

    // Returns the contents, or the marker "<missing>" when the load fails. Along the way it checks
    // the rules of FS_LoadFile: a null buffer on failure, and on success a zero byte just past the
    // reported length. The buffer is freed here, so callers hold only the copy.
    static std::string Load(const std::string &name) {
        void *buf = nullptr;
        const int len = FS_LoadFile(name.c_str(), &buf);
        if (len < 0) {
            EXPECT_EQ(buf, nullptr);
            return "<missing>";
        }
        // Copying by length keeps zero bytes inside binary files, where a plain C string copy
        // would stop early.
        std::string out(static_cast<const char *>(buf), static_cast<std::size_t>(len));
        EXPECT_EQ(static_cast<const char *>(buf)[len], '\0');
        FS_FreeFile(buf);
        return out;
    }

    // No way of opening the name finds anything, and no handle is taken.
    static void ExpectNotFound(const char *name) {
        SCOPED_TRACE(name);
        // The handle starts at a nonzero value, so finding 0 afterwards proves that the failed
        // open wrote it.
        int h = 9;
        EXPECT_EQ(FS_FOpenFile(name, &h), -1);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(FS_FileExists(name), 0);
        EXPECT_EQ(Load(name), "<missing>");
    }

    // The text is executed at once, so variables and the search path have already changed when
    // this returns.
    static void Run(const std::string &text) {
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
    }

    static std::string &Out() { return fake::ConsoleText(); }

    // Clears the text first, so the result is what this one command printed. Out() hands out a
    // reference to the shared text, while this returns a copy that later commands do not alter.
    static std::string Said(const std::string &command) {
        Out().clear();
        Run(command + "\n");
        return Out();
    }

    testutil::TempDir root;
};

// A repeatable byte pattern. The product alone would repeat every 256 bytes; the XOR with i >> 5
// breaks that. With seed 1, byte 0 is 17 and byte 256 is 17 ^ 8 = 25, so data read from the wrong
// offset does not pass as correct.
std::string Bytes(std::size_t n, int seed) {
    std::string s;
    for (std::size_t i = 0; i < n; i++)
        s.push_back(static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 17) ^ (i >> 5)));
    return s;
}

// ---------------------------------------------------------------------------
// Search order

struct Precedence {
    const char *name;
    // The contents of the copy that must win, or "<missing>" when the name must not be found.
    const char *expected;
    bool from_pack;
};

// The same names are stored in several places, and each copy's contents tell where it lies, so the
// text that is loaded shows which place won. The tests add to this layout before they mount.
class FsPrecedence : public FsTest {
protected:
    void SetUp() override {
        // The base SetUp has to come first: it starts the core that the command registration
        // further down relies on.
        FsTest::SetUp();
        testutil::WriteFile(At("basecrv/folder_vs_pack.txt"), "base-folder");
        testutil::WriteFile(At("basecrv/base_only.txt"), "base-folder");
        testutil::WriteFile(At("basecrv/mod_vs_base.txt"), "base-folder");
        zipw::Write(At("basecrv/a.pk3"), {zipw::Stored("folder_vs_pack.txt", "pack-a"), zipw::Stored("a_vs_b.txt", "pack-a"),
                                          zipw::Deflated("Maps/Only_A.bsp", "pack-a")});
        zipw::Write(At("basecrv/b.pk3"), {zipw::Deflated("a_vs_b.txt", "pack-b"), zipw::Stored("mod_vs_base.txt", "pack-b")});
        // Found by "*.pk3" whatever its case, opened by its real name.
        zipw::Write(At("basecrv/PAK9.PK3"), {zipw::Stored("upper.txt", "upper-pack"), zipw::Stored("a_vs_b.txt", "pack-9")});
        testutil::WriteFile(At("mymod/mod_vs_base.txt"), "mod-folder");
        testutil::WriteFile(At("mymod/mod_pack_vs_folder.txt"), "mod-folder");
        zipw::Write(At("mymod/z.pk3"), {zipw::Stored("mod_pack_vs_folder.txt", "mod-pack")});
        Cmd_AddCommand("vid_restart", [] { VidRestarts().push_back("vid_restart"); });
        Cmd_AddCommand("in_restart", [] { VidRestarts().push_back("in_restart"); });
    }

    void Check(const std::vector<Precedence> &table) {
        for (const Precedence &row : table) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(Load(row.name), row.expected);
            int h = 0;
            // The name is opened once more by handle because fs_file_from_pack describes the
            // latest open, so it must be read before another one takes place. For a missing name h
            // is 0, and closing 0 is ignored.
            FS_FOpenFile(row.name, &h);
            EXPECT_EQ(fs_file_from_pack, row.from_pack);
            FS_FCloseFile(h);
            EXPECT_EQ(FS_FileExists(row.name), std::string(row.expected) != "<missing>");
        }
    }
};

TEST_F(FsPrecedence, FoldersPacksAndModsInSearchOrder) {
    Mount();
    // a_vs_b.txt lies in all three packs. The packs sort as a, b, PAK9 without regard to case, so
    // PAK9.PK3 is searched first. A plain byte order would put the capital P before a and b, and
    // b.pk3 would win instead.
    const std::vector<Precedence> base = {
        {"folder_vs_pack.txt", "pack-a", true},  // a pack before its own folder
        {"FOLDER_VS_PACK.TXT", "pack-a", true},  // pack names compare without case
        {"a_vs_b.txt", "pack-9", true},          // packs in name order, the last one first
        {"maps/only_a.bsp", "pack-a", true},
        {"upper.txt", "upper-pack", true},
        {"mod_vs_base.txt", "pack-b", true},
        {"base_only.txt", "base-folder", false},
        {"mod_pack_vs_folder.txt", "<missing>", false},
        {"BASE_ONLY.TXT", "base-folder", false},  // disk names in another case, when no exact one
    };
    Check(base);

    Run("set fs_game mymod\n");
    EXPECT_STREQ(Cvar_VariableString("fs_gamedir"), "mymod");
    EXPECT_EQ(std::string(FS_Gamedir()), At("mymod"));
    Check({
        {"mod_vs_base.txt", "mod-folder", false},  // the mod before the base game
        {"mod_pack_vs_folder.txt", "mod-pack", true},
        {"folder_vs_pack.txt", "pack-a", true},
        {"base_only.txt", "base-folder", false},
    });

    // Back to the base game: the mod's entries are gone.
    Run("set fs_game basecrv\n");
    // Naming the base folder counts as having no mod, so the variable is reset to an empty text
    // instead of keeping "basecrv".
    EXPECT_STREQ(Cvar_VariableString("fs_game"), "");
    EXPECT_STREQ(Cvar_VariableString("fs_gamedir"), "");
    EXPECT_EQ(std::string(FS_Gamedir()), At("basecrv"));
    Check(base);
}

TEST_F(FsPrecedence, PathAndDirCommandsPrintTheSearchPath) {
    Mount();
    Run("set fs_game mymod\n");
    // The expected order is the search order: the packs from last to first by name, then the
    // folder that holds them.
    const std::string base_packs = At("basecrv/PAK9.PK3") + " (2 files)\n" + At("basecrv/b.pk3") + " (2 files)\n" +
                                   At("basecrv/a.pk3") + " (3 files)\n" + At("basecrv") + "\n";
    EXPECT_EQ(Said("fs_path"), "Current search path:\n" + At("mymod/z.pk3") + " (1 files)\n" + At("mymod") + "\n" +
                                   "----------\n" + base_packs);

    // These files are written after the mount and still appear below, since fs_dir looks at the
    // disk when it runs.
    testutil::WriteFile(At("basecrv/one.cfg"), "");
    testutil::WriteFile(At("mymod/two.cfg"), "");
    // The write folder first, then every folder of the search path.
    const std::string mod = "Directory of " + At("mymod") + "/*.cfg\n----\ntwo.cfg\n\n";
    // The mod folder is listed twice because it is both the write folder and the first folder of
    // the search path.
    EXPECT_EQ(Said("fs_dir *.cfg"), mod + mod + "Directory of " + At("basecrv") + "/*.cfg\n----\none.cfg\n\n");
    // The backslash in the pattern is turned into a slash. A folder that does not exist gives an
    // empty listing and no error. Comparing the position with 0 checks just the first block of the
    // output.
    EXPECT_EQ(Said("fs_dir sub\\*.cfg").find("Directory of " + At("mymod") + "/sub/*.cfg\n----\n\n"), 0u);

    Run("set fs_game \"\"\n");
    EXPECT_EQ(Said("fs_path"), "Current search path:\n----------\n" + base_packs);
}

// The first call gives the write folder, and passing that pointer back gives the first folder of
// the search path, which has the same text here. That is why mymod turns up again in the list.
// Packs are passed over, and null ends the walk. Callers must hand back the very pointer they
// received.
TEST_F(FsPrecedence, NextPathWalksTheFoldersByPointer) {
    Mount();
    Run("set fs_game mymod\n");
    const char *p = FS_NextPath(nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), At("mymod"));
    std::vector<std::string> folders;
    for (p = FS_NextPath(p); p; p = FS_NextPath(p))
        folders.emplace_back(p);
    EXPECT_EQ(folders, (std::vector<std::string>{At("mymod"), At("basecrv")}));
    // Equal text is not the same entry.
    const std::string copy = At("basecrv");
    EXPECT_EQ(FS_NextPath(copy.c_str()), nullptr);
}

// The switch refuses anything but a plain folder name, from any source, and
// then leaves everything as it was.
TEST_F(FsPrecedence, GameFolderRefusals) {
    Mount();
    Run("set fs_game mymod\n");
    // The printed search path serves as a snapshot, so each refusal can be shown to have left both
    // packs and folders alone.
    const std::string before = Said("fs_path");
    for (const char *name : {"../x", "..", "a/b", "a\\b", "c:", "x..y", ".hidden", "/abs", "mymod/../basecrv"}) {
        SCOPED_TRACE(name);
        Out().clear();
        EXPECT_FALSE(FS_SetGamedir(name));
        EXPECT_EQ(Out(), "Gamedir should be a single filename, not a path\n");
        EXPECT_EQ(Said("fs_path"), before);
        EXPECT_STREQ(Cvar_VariableString("fs_gamedir"), "mymod");
        EXPECT_EQ(std::string(FS_Gamedir()), At("mymod"));

        // Through the variable: refused, and the variable names the folder in use again.
        // (A backslash never gets that far: it is no info value.)
        if (std::strchr(name, '\\'))
            continue;
        Out().clear();
        Run(std::string("set fs_game \"") + name + "\"\n");
        EXPECT_EQ(Out(), "Gamedir should be a single filename, not a path\n");
        EXPECT_STREQ(Cvar_VariableString("fs_game"), "mymod");
        EXPECT_EQ(Said("fs_path"), before);
    }
    // A folder whose path would not fit is refused, not cut.
    Out().clear();
    // This is a plain name and passes the check for path characters. Its length alone gets it
    // refused, hence the different message.
    EXPECT_FALSE(FS_SetGamedir(std::string(150, 'm').c_str()));
    EXPECT_EQ(Out(), "FS_SetGamedir: path too long\n");
    EXPECT_EQ(Said("fs_path"), before);
}

TEST_F(FsPrecedence, GameFolderFromTheCommandLineIsCheckedToo) {
    Cvar_Get("fs_game", "../../etc", 0);   // as an early "+set" leaves it
    Mount();
    EXPECT_NE(Out().find("Gamedir should be a single filename, not a path\n"), std::string::npos);
    EXPECT_STREQ(Cvar_VariableString("fs_game"), "");
    EXPECT_STREQ(Cvar_VariableString("fs_gamedir"), "");
    EXPECT_EQ(std::string(FS_Gamedir()), At("basecrv"));
}

TEST_F(FsPrecedence, SwitchRestartsVideoOnlyOnAClient) {
    Cvar_Get("dedicated", "0", CVAR_NOSET);
    Mount();
    // Runs whatever the mount left in the command buffer, so that clearing the list afterwards
    // gives a clean start for the switch.
    Cbuf_Execute();
    VidRestarts().clear();
    EXPECT_TRUE(FS_SetGamedir("mymod"));
    // The switch leaves its restart commands in the buffer; they reach the recording handlers when
    // the buffer is executed here.
    Cbuf_Execute();
    EXPECT_EQ(VidRestarts(), (std::vector<std::string>{"vid_restart", "in_restart"}));
    // The variable was made with CVAR_NOSET, so the test changes it with Cvar_FullSet instead of
    // an ordinary set.
    Cvar_FullSet("dedicated", "1", CVAR_NOSET);
    VidRestarts().clear();
    EXPECT_TRUE(FS_SetGamedir(""));
    Cbuf_Execute();
    EXPECT_TRUE(VidRestarts().empty());
}

// Removing a pack closes the handles that read from it.
TEST_F(FsPrecedence, SwitchClosesHandlesOnRemovedPacks) {
    Mount();
    Run("set fs_game mymod\n");
    // One handle for each kind that matters: an entry of the mod's pack, a loose file in the mod
    // folder and an entry of a base pack. Only the first depends on a pack that the switch
    // removes.
    int in_mod_pack = 0, in_mod_folder = 0, in_base_pack = 0;
    ASSERT_GT(FS_FOpenFile("mod_pack_vs_folder.txt", &in_mod_pack), 0);
    ASSERT_GT(FS_FOpenFile("mod_vs_base.txt", &in_mod_folder), 0);
    ASSERT_GT(FS_FOpenFile("a_vs_b.txt", &in_base_pack), 0);
    Run("set fs_game \"\"\n");

    Out().clear();
    // The filler shows that the failed read really zeroes the bytes asked for and does not leave
    // the old ones in place.
    char buf[8] = "xxxxxxx";
    EXPECT_EQ(FS_Read(buf, 3, in_mod_pack), -1);
    EXPECT_EQ(Out(), "FS_Read: bad file handle " + std::to_string(in_mod_pack) + "\n");
    EXPECT_EQ(std::string(buf, 3), std::string(3, '\0'));
    FS_FCloseFile(in_mod_pack);   // already closed: ignored

    // A loose file has its own open file behind it, so it can be read to the end although its
    // folder has left the search path.
    EXPECT_EQ(FS_Read(buf, 3, in_mod_folder), 3);
    EXPECT_EQ(std::string(buf, 3), "mod");
    EXPECT_EQ(FS_Read(buf, 6, in_base_pack), 6);
    EXPECT_EQ(std::string(buf, 6), "pack-9");
    FS_FCloseFile(in_mod_folder);
    FS_FCloseFile(in_base_pack);
}

TEST_F(FsPrecedence, AutoexecRunsWhenTheGameFolderChanges) {
    testutil::WriteFile(At("mymod/autoexec.cfg"), "set autoexec_ran mymod\n");
    testutil::WriteFile(At("basecrv/autoexec.cfg"), "set autoexec_ran base\n");
    Mount();
    // The mount by itself runs no autoexec file; only a later change of the game folder does,
    // including the change back to the base game.
    EXPECT_STREQ(Cvar_VariableString("autoexec_ran"), "");
    Run("set fs_game mymod\n");
    EXPECT_STREQ(Cvar_VariableString("autoexec_ran"), "mymod");
    Run("set fs_game \"\"\n");
    EXPECT_STREQ(Cvar_VariableString("autoexec_ran"), "base");

    // A folder of that name is no autoexec file.
    std::filesystem::remove(At("mymod/autoexec.cfg"));
    std::filesystem::create_directories(At("mymod/autoexec.cfg"));
    // The marker has to be set before the switch. The variable still holds "base" from the step
    // above, and "none" shows that nothing has set it since.
    Cvar_Set("autoexec_ran", "none");
    Run("set fs_game mymod\n");
    EXPECT_STREQ(Cvar_VariableString("autoexec_ran"), "none");
}

// Content made on a case-blind disk: the mod's AUTOEXEC.CFG is the file the
// folder search found, and "exec autoexec.cfg" runs it, not the base game's.
TEST_F(FsPrecedence, AutoexecInAnotherCaseRunsTheModsOwn) {
    testutil::WriteFile(At("mymod/AUTOEXEC.CFG"), "set autoexec_ran mymod\n");
    testutil::WriteFile(At("mymod/Cfg/Mod.Cfg"), "mod");
    testutil::WriteFile(At("basecrv/autoexec.cfg"), "set autoexec_ran base\n");
    testutil::WriteFile(At("basecrv/cfg/mod.cfg"), "base");
    Mount();
    Run("set fs_game mymod\n");
    EXPECT_STREQ(Cvar_VariableString("autoexec_ran"), "mymod");
    // The mod folder comes first for every name, whatever case it has there.
    EXPECT_EQ(Load("cfg/mod.cfg"), "mod");
}

TEST_F(FsPrecedence, ExecRunsAConfigFileFromAPack) {
    // The last line has no newline at its end and must still run, including its quoted value of
    // two words.
    zipw::Write(At("basecrv/c.pk3"), {zipw::Deflated("configs/packed.cfg", "set from_pack yes\nset second \"two words\"")});
    Mount();
    EXPECT_EQ(Said("exec configs/packed.cfg"), "execing configs/packed.cfg\n");
    EXPECT_STREQ(Cvar_VariableString("from_pack"), "yes");
    EXPECT_STREQ(Cvar_VariableString("second"), "two words");
}

TEST_F(FsPrecedence, LargePackIsRefusedAndTheRestMounted) {
    const std::string huge = At("basecrv/huge.pk3");
    zipw::Write(huge, {zipw::Stored("huge.txt", "huge")});
    // 0x80000001 is 2 GiB plus one byte, the smallest size over the limit in the message. The file
    // grows by a hole, so the test needs hardly any disk space.
    ASSERT_EQ(truncate(huge.c_str(), 0x80000001LL), 0);   // sparse
    Mount();
    EXPECT_NE(Out().find(huge + " is larger than 2 GiB, not added\n"), std::string::npos);
    EXPECT_EQ(Load("huge.txt"), "<missing>");
    EXPECT_EQ(Load("a_vs_b.txt"), "pack-9");
}

TEST_F(FsTest, NotAPackfileIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testutil::WriteFile(At("basecrv/broken.pk3"), "PK but not a zip");
    // The mount runs in the child process, where it ends with an error, so the parent never has a
    // file system started. The leading ".*" stands for the temporary folder, whose name changes.
    EXPECT_EXIT(Mount(), ::testing::ExitedWithCode(1), "Sys_Error: .*/basecrv/broken\\.pk3 is not a packfile");
}

// ---------------------------------------------------------------------------
// Handles and loads

TEST_F(FsTest, LoadFileContract) {
    testutil::WriteFile(At("basecrv/ten.txt"), "0123456789");
    zipw::Write(At("basecrv/p.pk3"), {zipw::Deflated("packed/ten.txt", "abcdefghij"), zipw::Stored("empty", "")});
    Mount();
    for (const char *name : {"ten.txt", "packed/ten.txt"}) {
        SCOPED_TRACE(name);
        void *buf = nullptr;
        EXPECT_EQ(FS_LoadFile(name, &buf), 10);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(static_cast<const char *>(buf)[10], '\0');
        FS_FreeFile(buf);

        // With a null buffer the call only reports the length. The unchanged pool size proves that
        // nothing was allocated, so there is nothing to free either.
        const std::size_t zone_before = zoneMemPool->totalsize;
        EXPECT_EQ(FS_LoadFile(name, nullptr), 10);
        EXPECT_EQ(zoneMemPool->totalsize, zone_before);
    }
    // An empty entry is a successful load of length 0 with a valid buffer, which is different from
    // a missing file.
    EXPECT_EQ(Load("empty"), "");
    // The pointer starts out non-null, so finding null after the miss proves that the call cleared
    // it.
    void *buf = reinterpret_cast<void *>(1);
    EXPECT_EQ(FS_LoadFile("missing.txt", &buf), -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(FS_LoadFile("missing.txt", nullptr), -1);
    EXPECT_EQ(FS_LoadFile("", &buf), -1);
}

TEST_F(FsTest, MissesTakeNoHandle) {
    testutil::WriteFile(At("basecrv/here.txt"), "here");
    zipw::Write(At("basecrv/p.pk3"), {zipw::Stored("packed.txt", "packed")});
    Mount();
    int h = 77;
    // If a miss kept its slot, the next successful open would get a higher number or the slots
    // would run out. The names alternate between a bare one and one inside a folder.
    for (int i = 0; i < 2000; i++) {
        EXPECT_EQ(FS_FOpenFile(i % 2 ? "nothere.txt" : "maps/none.bsp", &h), -1);
        ASSERT_EQ(h, 0);
    }
    int first = 0;
    EXPECT_EQ(FS_FOpenFile("packed.txt", &first), 6);
    EXPECT_EQ(first, 1);   // the lowest slot: no miss kept one
    for (int i = 0; i < 2000; i++)
        FS_FOpenFile("nothere.txt", &h);
    int second = 0;
    EXPECT_EQ(FS_FOpenFile("here.txt", &second), 4);
    EXPECT_EQ(second, 2);
    FS_FCloseFile(first);
    FS_FCloseFile(second);
    // Both slots are free again by now, so the search for the lowest one returns 1 and not 3.
    EXPECT_EQ(FS_FOpenFile("here.txt", &h), 4);
    EXPECT_EQ(h, 1);
    FS_FCloseFile(h);
}

TEST_F(FsTest, RunningOutOfHandlesIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zipw::Write(At("basecrv/p.pk3"), {zipw::Stored("packed.txt", "packed")});
    Mount();
    int h = 0;
    for (int i = 0; i < MAX_FILE_HANDLES; i++) {
        ASSERT_EQ(FS_FOpenFile("packed.txt", &h), 6);
        ASSERT_EQ(h, i + 1);
    }
    // Even a name that does not exist is fatal here and does not return -1, because the slot is
    // claimed before the lookup starts. The loop above filled the slots 1 to MAX_FILE_HANDLES.
    EXPECT_EXIT(FS_FOpenFile("missing", &h), ::testing::ExitedWithCode(1), "Sys_Error: No free file handles");
}

// One entry is deflated and the other stored, and the reads take turns. Each handle must keep its
// own place in the pack; a shared position would mix the data of the two. 50 rounds of 5000 bytes
// finish the second entry, and ten more reads finish the first.
TEST_F(FsTest, TwoHandlesOnOnePackReadAlternately) {
    const std::string one = Bytes(300000, 1), two = Bytes(250000, 2);
    zipw::Write(At("basecrv/p.pk3"), {zipw::Deflated("one.bin", one), zipw::Stored("two.bin", two)});
    Mount();
    int h1 = 0, h2 = 0;
    ASSERT_EQ(FS_FOpenFile("one.bin", &h1), 300000);
    ASSERT_EQ(FS_FOpenFile("two.bin", &h2), 250000);
    std::string got1, got2;
    char buf[5000];
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(FS_Read(buf, 5000, h1), 5000);
        got1.append(buf, 5000);
        ASSERT_EQ(FS_Read(buf, 5000, h2), 5000);
        got2.append(buf, 5000);
    }
    for (int i = 0; i < 10; i++) {
        ASSERT_EQ(FS_Read(buf, 5000, h1), 5000);
        got1.append(buf, 5000);
    }
    EXPECT_EQ(got1, one);
    EXPECT_EQ(got2, two);
    FS_FCloseFile(h1);
    FS_FCloseFile(h2);
}

TEST_F(FsTest, DiskReadsInBlocks) {
    const std::string big = Bytes(200000, 3);
    testutil::WriteFile(At("basecrv/big.bin"), big);
    Mount();
    int h = 0;
    ASSERT_EQ(FS_FOpenFile("big.bin", &h), 200000);
    std::string got(200000, '\0');
    EXPECT_EQ(FS_Read(got.data(), 130000, h), 130000);
    // The second read carries on at offset 130000, where the first one stopped, and ends exactly
    // at the end of the file.
    EXPECT_EQ(FS_Read(got.data() + 130000, 70000, h), 70000);
    EXPECT_EQ(got, big);
    FS_FCloseFile(h);
}

TEST_F(FsTest, DiskReadPastTheEndIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testutil::WriteFile(At("basecrv/short.txt"), "short");
    Mount();
    int h = 0;
    ASSERT_EQ(FS_FOpenFile("short.txt", &h), 5);
    char buf[16];
    // The first five bytes are delivered, and the next attempt to fill the rest gets nothing,
    // which is fatal for a file on disk. The same overrun in a pack entry only returns -1.
    EXPECT_EXIT(FS_Read(buf, 10, h), ::testing::ExitedWithCode(1), "Sys_Error: FS_Read: 0 bytes read");
}

TEST_F(FsTest, ReadOnBadHandlesWarns) {
    testutil::WriteFile(At("basecrv/f.txt"), "f");
    Mount();
    int closed = 0;
    ASSERT_EQ(FS_FOpenFile("f.txt", &closed), 1);
    FS_FCloseFile(closed);
    // The list covers zero, a negative number, a handle already closed, slots never opened up to
    // the last one, and two numbers beyond the table. All of them must fail in the same way.
    for (int handle : {0, -1, closed, 2, MAX_FILE_HANDLES, MAX_FILE_HANDLES + 1, 1 << 30}) {
        SCOPED_TRACE(handle);
        Out().clear();
        char buf[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(FS_Read(buf, 4, handle), -1);
        EXPECT_EQ(Out(), "FS_Read: bad file handle " + std::to_string(handle) + "\n");
        EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
        FS_FCloseFile(handle);   // ignored
    }
}

TEST_F(FsTest, PackReadPastTheEndFailsWithTheRestZeroed) {
    zipw::Write(At("basecrv/p.pk3"), {zipw::Deflated("five.txt", "12345")});
    Mount();
    int h = 0;
    ASSERT_EQ(FS_FOpenFile("five.txt", &h), 5);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    Out().clear();
    EXPECT_EQ(FS_Read(buf, 8, h), -1);
    // The length 8 is given explicitly because the expected text has zero bytes in it. The five
    // real bytes are delivered, and the three that could not be read are zeroed.
    EXPECT_EQ(std::string(buf, 8), std::string("12345\0\0\0", 8));
    EXPECT_EQ(Out(), "FS_Read: short read in " + At("basecrv/p.pk3") + " (5 of 8 bytes)\n");
    FS_FCloseFile(h);
}

// A damaged entry fails on its own, with a message, and never hands out a
// buffer; the pack's other entries still load.
TEST_F(FsTest, DamagedPackEntriesFail) {
    const std::string data = Bytes(4000, 4);
    std::vector<zipw::Entry> entries;
    // The returned pointer is good only until the next add, since growing the vector may move the
    // entries. Each line below therefore uses it at once and does not keep it.
    auto add = [&](zipw::Entry e) { entries.push_back(std::move(e)); return &entries.back(); };
    add(zipw::Stored("crc_stored.bin", data))->crc = zipw::Crc32(data) + 1;
    add(zipw::Deflated("crc_deflated.bin", data))->crc = 0x12345678;
    // The CRC-32 of no data is 0, so 1 is wrong even for an entry without contents.
    add(zipw::Stored("crc_empty.bin", ""))->crc = 1;
    add(zipw::Deflated("cut_deflated.bin", data))->cut_compressed = 100;
    add(zipw::Stored("cut_stored.bin", data))->cut_compressed = 100;   // runs into the next entry
    // Here the data ends before the declared size is reached. The next entry is the opposite case:
    // 3000 bytes are declared, but the stream still holds more when they have been read.
    add(zipw::Deflated("longer.bin", data))->declared_size = 4500;
    add(zipw::Deflated("shorter.bin", data))->declared_size = 3000;
    add(zipw::Stored("good.bin", data));
    zipw::Write(At("basecrv/p.pk3"), entries);
    Mount();
    for (const char *name : {"crc_stored.bin", "crc_deflated.bin", "crc_empty.bin", "cut_deflated.bin", "cut_stored.bin",
                             "longer.bin", "shorter.bin"}) {
        SCOPED_TRACE(name);
        Out().clear();
        EXPECT_EQ(Load(name), "<missing>");
        EXPECT_NE(Out().find(std::string("FS_LoadFile: couldn't read ") + name + "\n"), std::string::npos) << Out();

        // Read by handle, the failure shows as -1.
        int h = 0;
        // Opening still succeeds, since the length comes from the pack's directory. The damage
        // shows only once the data is read.
        const int len = FS_FOpenFile(name, &h);
        ASSERT_GE(len, 0);
        std::string buf(static_cast<std::size_t>(len) + 1, 'x');
        // A read of zero bytes returns 0 even for crc_empty.bin, so by handle its wrong checksum
        // goes unnoticed; the full load above does catch it.
        EXPECT_EQ(FS_Read(buf.data(), len, h), len == 0 ? 0 : -1);
        FS_FCloseFile(h);
    }
    EXPECT_EQ(Load("good.bin"), data);
}

// Names up to the path limit are matched whole; a longer one is refused,
// never cut to the name of another entry.
TEST_F(FsTest, LongNamesAreMatchedWholeOrRefused) {
    std::vector<zipw::Entry> entries;
    // Every shorter name is a prefix of every longer one: the name of length 64 is the name of
    // length 63 plus one letter. A comparison that cut its input would therefore hit another entry
    // and load the wrong text.
    auto name_of = [](std::size_t len) {
        std::string n = "long/";
        while (n.size() < len)
            n.push_back(static_cast<char>('a' + n.size() % 26));
        return n;
    };
    // The names of 128 and 200 characters really are in the pack, so their failure below is a
    // refusal and not just a miss.
    for (std::size_t len : {63u, 64u, 65u, 100u, 127u, 128u, 200u})
        entries.push_back(zipw::Stored(name_of(len), "len" + std::to_string(len)));
    zipw::Write(At("basecrv/p.pk3"), entries);
    Mount();
    for (std::size_t len : {63u, 64u, 65u, 100u, 127u}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(Load(name_of(len)), "len" + std::to_string(len));
    }
    for (std::size_t len : {128u, 200u, 300u}) {
        SCOPED_TRACE(len);
        Out().clear();
        EXPECT_EQ(Load(name_of(len)), "<missing>");
        EXPECT_EQ(Out(), "FS_FOpenFile: refused a name of " + std::to_string(len) + " characters\n");
        EXPECT_EQ(FS_FileExists(name_of(len).c_str()), 0);
    }
}

TEST_F(FsTest, DiskPathsThatDoNotFitAreRefused) {
    Mount();
    // Folder plus name would pass the path limit: not found, never cut.
    const std::string base = At("basecrv") + "/";
    // Folder and name together come to exactly MAX_OSPATH characters, which leaves no room for the
    // terminating zero. One character less fits.
    const std::string name(MAX_OSPATH - base.size(), 'n');
    // This file bears the name that a path cut by one character would have, so a cut would be
    // noticed by loading "cut".
    testutil::WriteFile(base + name.substr(0, name.size() - 1), "cut");
    // The name by itself is within the limit, so it is the joined path that gets refused, not the
    // name.
    ASSERT_LT(name.size(), static_cast<std::size_t>(MAX_OSPATH));
    EXPECT_EQ(Load(name), "<missing>");
    EXPECT_EQ(Load(name.substr(0, name.size() - 1)), "cut");
}

TEST_F(FsTest, FoldersAreNotFiles) {
    std::filesystem::create_directories(At("basecrv/maps/sub"));
    // "models/" is a folder entry as zip tools write them: a name ending in a slash, with no data.
    // It must not open as an empty file, while the entry below it must still load.
    zipw::Write(At("basecrv/p.pk3"), {zipw::Stored("models/", ""), zipw::Stored("models/x.md3", "x")});
    Mount();
    for (const char *name : {"maps", "maps/", "maps/sub", "models/", "."})
        ExpectNotFound(name);
    EXPECT_EQ(Load("models/x.md3"), "x");
}

TEST_F(FsTest, NamesThatClimbOutOfTheGameFolderAreRefused) {
    // A file beside the game folder, reachable only by climbing out of it.
    testutil::WriteFile(At("secret.txt"), "secret");
    testutil::WriteFile(At("basecrv/maps/dots..name.bsp"), "ok");
    Mount();
    for (const char *name : {"../secret.txt", "maps/../../secret.txt", "..\\secret.txt", "/etc/passwd",
                             "\\etc\\passwd", "c:secret.txt"})
        ExpectNotFound(name);
    // Dots inside a name are no parent folder.
    EXPECT_EQ(Load("maps/dots..name.bsp"), "ok");
}

// The case-blind tests with the folders as just written (read on every
// lookup) and settled (their listings kept).
class FsCaseTest : public FsTest, public ::testing::WithParamInterface<bool> {};
// Every test of the suite runs twice, and GetParam() tells MountAs whether to age the folders
// first. The lambda gives the runs readable names in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Folders, FsCaseTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "Settled" : "Fresh"; });

// Game-relative names are matched on disk whatever their case when no file
// has the exact name: each component, inside the search-path folder only.
TEST_P(FsCaseTest, DiskNamesInAnotherCaseAreFound) {
    testutil::WriteFile(At("basecrv/maps/Arena1.BSP"), "arena1");
    testutil::WriteFile(At("basecrv/Scripts/Sub/Mixed.Txt"), "mixed");
    std::filesystem::create_directories(At("basecrv/Models/Thing.md3"));   // a folder, not a file
    MountAs(GetParam());
    for (const char *name : {"maps/arena1.bsp", "MAPS/ARENA1.bsp", "maps/Arena1.BSP"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Load(name), "arena1");
        EXPECT_EQ(FS_FileExists(name), 1);
        int h = 0;
        EXPECT_EQ(FS_FOpenFile(name, &h), 6);
        EXPECT_FALSE(fs_file_from_pack);
        char buf[6];
        EXPECT_EQ(FS_Read(buf, 6, h), 6);
        EXPECT_EQ(std::string(buf, 6), "arena1");
        FS_FCloseFile(h);
    }
    EXPECT_EQ(Load("scripts/sub/mixed.txt"), "mixed");
    // Each of these is close to a match: a file name that does not exist, a file used as a folder,
    // a path with its middle folder left out, a folder where a file is wanted, and names one
    // character too short or too long.
    for (const char *name : {"maps/arena2.bsp", "maps/arena1.bsp/x", "scripts/mixed.txt", "models/thing.md3",
                             "maps/arena1.bs", "maps/arena1.bspx"})
        ExpectNotFound(name);
}

// The three readme files must exist side by side, so this test needs a disk that keeps names
// differing only in case apart.
TEST_P(FsCaseTest, ExactCaseWinsOverOtherCases) {
    testutil::WriteFile(At("basecrv/readme.txt"), "lower");
    testutil::WriteFile(At("basecrv/README.TXT"), "upper");
    testutil::WriteFile(At("basecrv/ReadMe.txt"), "mixed");
    testutil::WriteFile(At("basecrv/Maps/a.bsp"), "Maps");
    testutil::WriteFile(At("basecrv/maps/a.bsp"), "maps");
    testutil::WriteFile(At("basecrv/maps/only_lower.bsp"), "lower-folder");
    MountAs(GetParam());
    EXPECT_EQ(Load("readme.txt"), "lower");
    EXPECT_EQ(Load("README.TXT"), "upper");
    EXPECT_EQ(Load("ReadMe.txt"), "mixed");
    // No exact name: the same one every time, the lowest in byte order.
    EXPECT_EQ(Load("Readme.txt"), "upper");
    EXPECT_EQ(Load("maps/a.bsp"), "maps");
    EXPECT_EQ(Load("Maps/a.bsp"), "Maps");
    // Maps comes before maps because the capital M has the lower byte value, and a.bsp is then
    // matched inside that folder. In the same way README.TXT comes before ReadMe.txt, as E is
    // lower than e.
    EXPECT_EQ(Load("MAPS/A.BSP"), "Maps");
    // A folder of the exact name is taken before one in another case.
    EXPECT_EQ(Load("maps/ONLY_LOWER.BSP"), "lower-folder");
}

TEST_P(FsCaseTest, CaseBlindMatchStaysInsideTheSearchFolder) {
    testutil::WriteFile(At("SECRET.TXT"), "secret");
    // This folder differs from the game folder only in the case of its first letter. If the
    // case-blind match were applied to the search folder too, beside.txt would be found.
    testutil::WriteFile(At("Basecrv/beside.txt"), "beside");
    testutil::WriteFile(At("MyMod/in_mod.txt"), "mod");
    MountAs(GetParam());
    for (const char *name : {"../secret.txt", "../SECRET.TXT", "maps/../../secret.txt", "../Basecrv/beside.txt",
                             "beside.txt"})
        ExpectNotFound(name);
    // The folder itself is taken as configured, never matched in another case.
    Run("set fs_game mymod\n");
    EXPECT_STREQ(Cvar_VariableString("fs_gamedir"), "mymod");
    ExpectNotFound("in_mod.txt");
}

// A kept listing is never used once its folder changed: each change is made
// to settled folders whose listings the lookups before it kept, and the
// lookups after it see what the disk holds then.
TEST_F(FsTest, KeptFolderListingsFollowEveryChange) {
    namespace fs = std::filesystem;
    testutil::WriteFile(At("basecrv/maps/Arena1.BSP"), "arena1");
    testutil::WriteFile(At("basecrv/maps/Old.bsp"), "old");
    testutil::WriteFile(At("basecrv/Sounds/a.wav"), "a");
    testutil::WriteFile(At("basecrv/ReadMe.txt"), "mixed");
    testutil::WriteFile(At("elsewhere"), "a file");
    // The link points at a plain file for now, so names below pics/ are missing until a later step
    // puts a folder in its place.
    fs::create_symlink(At("elsewhere"), At("basecrv/Pics"));
    SettleFolders();
    Mount();

    using Want = std::vector<std::pair<std::string, std::string>>;   // name, contents or "<missing>"
    // Each step changes the disk and lists what must be found afterwards. The steps build on one
    // another, so their order matters: the folder replaced later on is the one renamed just
    // before.
    struct Step {
        const char *what;
        std::function<void()> change;
        Want after;
    };
    // Names that are missing at first are looked up too, so a remembered miss must also give way
    // once the file appears.
    const Want before = {{"maps/arena1.bsp", "arena1"}, {"maps/new.bsp", "<missing>"},
                         {"maps/old.bsp", "old"},       {"readme.txt", "mixed"},
                         {"textures/x.tga", "<missing>"}, {"sounds/a.wav", "a"},
                         {"pics/a.tga", "<missing>"}};
    const std::vector<Step> steps = {
        {"a file written", [&] { testutil::WriteFile(At("basecrv/maps/NEW.bsp"), "new"); },
         {{"maps/new.bsp", "new"}, {"maps/arena1.bsp", "arena1"}}},
        {"a lower case variant written beside the one found",
         [&] { testutil::WriteFile(At("basecrv/README.TXT"), "upper"); }, {{"readme.txt", "upper"}}},
        {"a file renamed", [&] { fs::rename(At("basecrv/maps/Old.bsp"), At("basecrv/maps/Renamed.bsp")); },
         {{"maps/old.bsp", "<missing>"}, {"maps/renamed.bsp", "old"}}},
        {"a file removed", [&] { fs::remove(At("basecrv/maps/Arena1.BSP")); }, {{"maps/arena1.bsp", "<missing>"}}},
        {"a new folder", [&] { testutil::WriteFile(At("basecrv/Textures/X.tga"), "x"); }, {{"textures/x.tga", "x"}}},
        {"a folder renamed", [&] { fs::rename(At("basecrv/Sounds"), At("basecrv/Noises")); },
         {{"sounds/a.wav", "<missing>"}, {"noises/a.wav", "a"}}},
        {"a folder replaced", [&] {
             // The new folder differs from the old one in case and contents. Both listings are out
             // of date then: the one that held its name and the one of the folder itself.
             fs::remove_all(At("basecrv/Noises"));
             testutil::WriteFile(At("basecrv/NOISES/b.wav"), "b");
         }, {{"noises/a.wav", "<missing>"}, {"noises/b.wav", "b"}}},
        // The listing of basecrv stays as it was: a link is asked each time.
        {"a link's target turned into a folder", [&] {
             // Both changes happen outside basecrv, so nothing in that folder's own time or
             // listing shows that the link now leads to a folder.
             fs::remove(At("elsewhere"));
             testutil::WriteFile(At("elsewhere/A.tga"), "pic");
         }, {{"pics/a.tga", "pic"}}},
    };
    for (const auto &[name, contents] : before)
        EXPECT_EQ(Load(name), contents) << name;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Settled again, and looked up once more so the listings are kept.
        SettleFolders();
        for (const auto &[name, contents] : step.after)
            Load(name);
        step.change();
        for (const auto &[name, contents] : step.after)
            EXPECT_EQ(Load(name), contents) << name;
        // And once more, from listings made again after the change or read
        // as they are.
        for (const auto &[name, contents] : step.after)
            EXPECT_EQ(Load(name), contents) << name;
    }
}

TEST_F(FsTest, TooLongBasePathIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Set directly, without Mount, which would supply the short path of the temporary folder.
    Cvar_Get("fs_basepath", std::string(125, 'b').c_str(), 0);
    EXPECT_EXIT(FS_InitFilesystem(), ::testing::ExitedWithCode(1),
                "Sys_Error: FS_InitFilesystem: fs_basepath is too long");
}

// ---------------------------------------------------------------------------
// Listings

TEST_F(FsTest, FileListTakesPackNamesSortedThenDiskNames) {
    zipw::Write(At("basecrv/a.pk3"), {zipw::Stored("maps/a.bsp", ""), zipw::Stored("maps/longername.bsp", "")});
    Mount();
    char buf[16];
    std::memset(buf, 'x', sizeof buf);
    // "a.bsp" takes 6 of the 16 bytes with its terminator. "longername.bsp" needs 15 and only 10
    // are left, so it is left out whole and not counted, and the rest of the buffer is zeroed.
    EXPECT_EQ(FS_GetFileList("maps", ".bsp", buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf, sizeof buf), std::string("a.bsp") + std::string(11, '\0'));
}

TEST_F(FsTest, FileListOrderAndDiskNamesUnderTheBasePath) {
    zipw::Write(At("basecrv/a.pk3"), {zipw::Stored("scripts/Zeta.shader", ""), zipw::Stored("scripts/beta.shader", "")});
    zipw::Write(At("basecrv/b.pk3"), {zipw::Stored("scripts/Alpha.shader", ""), zipw::Stored("scripts/sub/x.shader", ""),
                                      zipw::Stored("scripts/other.txt", "")});
    testutil::WriteFile(At("basecrv/scripts/Disk.shader"), "");
    // The working folder is elsewhere: disk names come from fs_basepath.
    Mount();
    char buf[256];
    // The extension works without its dot here, while the test above gives it with one. Names from
    // both packs are sorted together without regard to case, and those from disk follow as a group
    // of their own.
    const int n = FS_GetFileList("scripts", "shader", buf, sizeof buf);
    std::vector<std::string> names;
    // The names lie one after another in the buffer, each with its own zero byte, so the step to
    // the next one is its length plus one. The returned count ends the walk.
    for (const char *p = buf; names.size() < static_cast<std::size_t>(n); p += std::strlen(p) + 1)
        names.emplace_back(p);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha.shader", "beta.shader", "sub/x.shader", "Zeta.shader", "Disk.shader"}));
}

TEST_F(FsTest, ListFilesKeepsRealNames) {
    testutil::WriteFile(At("d/A.TXT"), "");
    testutil::WriteFile(At("d/b.txt"), "");
    testutil::WriteFile(At("d/.hidden.txt"), "");
    std::filesystem::create_directories(At("d/sub.txt"));
    Mount();
    int count = 0;
    // The third argument holds attributes a file must have, the fourth those it must not have.
    // This drops .hidden.txt and the folder sub.txt although both match the pattern.
    char **list = FS_ListFiles((At("d") + "/*.txt").c_str(), &count, 0, FIND_HIDDEN | FIND_SUBDIR);
    ASSERT_NE(list, nullptr);
    // The count includes the null pointer that closes the list, so two files give 3. A loop over
    // the names has to stop one short of the count.
    ASSERT_EQ(count, 3);
    std::vector<std::string> names = {list[0], list[1]};
    EXPECT_EQ(list[2], nullptr);
    // The names are sorted before comparing, so the test does not depend on the order in which the
    // disk lists them.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{At("d/A.TXT"), At("d/b.txt")}));
    FS_FreeFileList(list);

    list = FS_ListFiles((At("d") + "/*").c_str(), &count, FIND_SUBDIR, 0);   // "." and ".." are skipped
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(std::string(list[0]), At("d/sub.txt"));
    FS_FreeFileList(list);
    // With no match there is no list at all, not even one holding just the closing null, and the
    // count is 0.
    EXPECT_EQ(FS_ListFiles((At("d") + "/*.none").c_str(), &count, 0, 0), nullptr);
    EXPECT_EQ(count, 0);
}

// The part after the last slash is taken as a file name and is not created. A path that ends in a
// slash has no such part, so y becomes a folder as well.
TEST_F(FsTest, CreatePathMakesTheFolders) {
    Mount();
    FS_CreatePath(At("a/b/c.txt").c_str());
    EXPECT_TRUE(std::filesystem::is_directory(At("a/b")));
    EXPECT_FALSE(std::filesystem::exists(At("a/b/c.txt")));
    FS_CreatePath(At("x/y/").c_str());
    EXPECT_TRUE(std::filesystem::is_directory(At("x/y")));
}

// ---------------------------------------------------------------------------
// The real pack of the corpus

struct MinizipEntry {
    std::string name;
    std::string data;
};

// Every entry read straight through minizip, as the reference.
std::vector<MinizipEntry> ReadWithMinizip(const char *path) {
    std::vector<MinizipEntry> out;
    unzFile uf = unzOpen64(path);
    // A pack that cannot be opened gives an empty list, which the caller's check of the entry
    // count turns into a failure.
    if (!uf)
        return out;
    for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
        unz_file_info64 info;
        char name[256];
        if (unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        MinizipEntry e{name, std::string(static_cast<std::size_t>(info.uncompressed_size), '\0')};
        EXPECT_EQ(unzOpenCurrentFile(uf), UNZ_OK);
        EXPECT_EQ(unzReadCurrentFile(uf, e.data.data(), static_cast<unsigned>(e.data.size())),
                  static_cast<int>(e.data.size()));
        // Closing an entry that has been read to its end also reports a wrong checksum, so this
        // confirms that the reference data itself is intact.
        EXPECT_EQ(unzCloseCurrentFile(uf), UNZ_OK);
        out.push_back(std::move(e));
    }
    unzClose(uf);
    return out;
}

TEST_F(FsTest, RealPackMountsAndEveryEntryLoadsAsMinizipReadsIt) {
    ASSERT_TRUE(std::filesystem::exists(kRealPack)) << kRealPack << " is missing: install openarena-081-maps";
    std::filesystem::create_directories(At("basecrv"));
    // The pack is mounted through a link, so it does not have to be copied, and it appears under
    // its name in the temporary folder.
    std::filesystem::create_symlink(kRealPack, At("basecrv/pak1-maps.pk3"));
    Mount();
    EXPECT_NE(Out().find("Added packfile " + At("basecrv/pak1-maps.pk3") + " (100 files)\n"), std::string::npos);
    EXPECT_NE(Said("fs_path").find(At("basecrv/pak1-maps.pk3") + " (100 files)\n"), std::string::npos);

    const std::vector<MinizipEntry> reference = ReadWithMinizip(kRealPack);
    // The count must hold before the loop, since an empty or short reference would let the
    // comparison pass without covering the pack.
    ASSERT_EQ(reference.size(), 100u);
    int bsps = 0;
    for (const MinizipEntry &e : reference) {
        SCOPED_TRACE(e.name);
        void *buf = nullptr;
        const int len = FS_LoadFile(e.name.c_str(), &buf);
        ASSERT_EQ(len, static_cast<int>(e.data.size()));
        ASSERT_NE(buf, nullptr);
        // The length was checked above, so the comparison stays inside both buffers. Comparing to
        // a bool keeps a failure from printing the whole binary contents.
        EXPECT_TRUE(std::memcmp(buf, e.data.data(), e.data.size()) == 0);
        // The size is checked first, so the byte at index 4 is certain to exist. Half of the 100
        // entries must pass this test.
        if (e.data.size() >= 8 && e.data.compare(0, 4, "IBSP") == 0 && e.data[4] == 46)
            bsps++;
        FS_FreeFile(buf);
        EXPECT_TRUE(fs_file_from_pack);
    }
    EXPECT_EQ(bsps, 50);
}

}  // namespace
