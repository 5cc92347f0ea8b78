// The module loader in a started engine, with the stub game module builds
// placed where the loader looks: the search order, packs, a library without
// its entry, per-kind slots, the fatal misuses, paths too long to build, and
// what the engine and the modules export to each other.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <minizip/zip.h>

#include "game/game_api.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"

namespace fs = std::filesystem;

namespace {

std::string engine_text;
char redirect_buffer[4096];

void CaptureFlush(int, char *buffer) { engine_text += buffer; }

// What the engine printed since the test began.
std::string Printed() {
    engine_text += redirect_buffer;
    redirect_buffer[0] = 0;
    return engine_text;
}

// The stub prints through its import table; these lines land here.
std::string module_text;
void ModulePrint(const char *text) { module_text += text ? text : "(null)"; }

GameImport StubImport() {
    GameImport gi{};
    gi.Print = ModulePrint;
    return gi;
}

GameImport stub_import = StubImport();

GameExport *LoadGame() { return static_cast<GameExport *>(Sys_LoadLibrary(MODULE_GAME, &stub_import)); }

// Whether the library file is mapped in this process.
bool Resident(const char *so) {
    void *h = dlopen(so, RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

// Puts a link to a built module at path, replacing what was there.
void Place(const std::string &path, const char *so) {
    fs::create_directories(fs::path(path).parent_path());
    std::error_code ec;
    fs::remove(path, ec);
    fs::create_symlink(so, path);
}

// A folder whose absolute path is exactly length characters long.
std::string FolderOfLength(const std::string &parent, std::size_t length) {
    EXPECT_LT(parent.size() + 2, length);
    EXPECT_LE(length - parent.size() - 1, 255u);
    const std::string path = parent + "/" + std::string(length - parent.size() - 1, 'w');
    fs::create_directories(path);
    return path;
}

// A pack holding one stored entry.
void WritePack(const std::string &path, const char *name, const std::string &data) {
    fs::create_directories(fs::path(path).parent_path());
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    ASSERT_EQ(zipOpenNewFileInZip(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0), ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::size_t Count(const std::string &text, const std::string &needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// The names in a file's dynamic symbol table that it defines itself, from
// nm; *ok is false when nm could not be run.
std::set<std::string> DefinedDynamicSymbols(const std::string &file, bool demangle, bool *ok) {
    const std::string command = std::string("nm -D --defined-only ") + (demangle ? "-C " : "") + "'" + file + "' 2>&1";
    std::set<std::string> names;
    FILE *pipe = popen(command.c_str(), "r");
    *ok = pipe != nullptr;
    if (!pipe)
        return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        text.erase(text.find_last_not_of("\r\n") + 1);
        // "<value> <type> <name>"; a demangled name may hold spaces.
        const std::size_t type_end = text.find(' ', text.find(' ') + 1);
        if (type_end != std::string::npos)
            names.insert(text.substr(type_end + 1));
    }
    const int status = pclose(pipe);
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return names;
}

class ModuleLoader : public ::testing::Test {
protected:
    void SetUp() override {
        // One engine per process: started by the first test that runs.
        static bool started = false;
        if (!started) {
            // A dedicated engine: a client would start its video and renderer.
            testutil::StartEngine({"+set", "dedicated", "1", "+set", "developer", "1"});
            started = true;
        }
        root = fs::canonical(testutil::EnterTempGameDir()).string();
        ASSERT_EQ(chdir(root.c_str()), 0);
        engine_text.clear();
        module_text.clear();
        redirect_buffer[0] = 0;
        Com_BeginRedirect(1, redirect_buffer, sizeof redirect_buffer, CaptureFlush);
    }

    void TearDown() override {
        Com_EndRedirect();
        ASSERT_EQ(chdir(root.c_str()), 0);
        Cvar_Set("fs_game", "");
        Clean();
    }

    // Everything placed goes; the empty game folder stays.
    void Clean() const {
        for (const fs::directory_entry &e : fs::directory_iterator(root))
            if (e.path().filename() != "basecrv")
                fs::remove_all(e.path());
        for (const fs::directory_entry &e : fs::directory_iterator(root + "/basecrv"))
            fs::remove_all(e.path());
        engine_text.clear();
        redirect_buffer[0] = 0;
    }

    static void SwitchGame(const char *dir) {
        Cvar_Set("fs_game", dir);
        engine_text.clear();
        redirect_buffer[0] = 0;
    }

    std::string root;
};

TEST_F(ModuleLoader, DebugFolderOfTheWorkingDirectoryComesFirst) {
    Place(root + "/debug/rulemod.so", STUB_GAME_V2_SO);
    Place("basecrv/rulemod.so", STUB_GAME_SO);
    GameExport *ge = LoadGame();
    ASSERT_NE(ge, nullptr);
    EXPECT_EQ(ge->GetAPIVersion(), 2);
    // The entry got the import table itself: the module prints through it.
    EXPECT_EQ(module_text, "stub: GetAPIVersion 2\n");
    EXPECT_EQ(Printed(), "LoadLibrary (" + root + "/debug/rulemod.so)\n");
    Sys_UnloadLibrary(MODULE_GAME);
    EXPECT_FALSE(Resident(STUB_GAME_V2_SO));

    // Without it, the game folder.
    fs::remove(root + "/debug/rulemod.so");
    engine_text.clear();
    ge = LoadGame();
    ASSERT_NE(ge, nullptr);
    EXPECT_EQ(ge->GetAPIVersion(), 1);
    EXPECT_EQ(Printed(), "LoadLibrary (./basecrv/rulemod.so)\n");
    Sys_UnloadLibrary(MODULE_GAME);
    EXPECT_FALSE(Resident(STUB_GAME_SO));
}

TEST_F(ModuleLoader, SearchFoldersInOrderAndTheFirstHoldingOneWins) {
    SwitchGame("mymod");
    ASSERT_STREQ(FS_NextPath(nullptr), "./mymod");

    // The mod folder lacks it: the base game folder after it has it.
    Place("basecrv/rulemod.so", STUB_GAME_SO);
    GameExport *ge = LoadGame();
    ASSERT_NE(ge, nullptr);
    EXPECT_EQ(ge->GetAPIVersion(), 1);
    EXPECT_EQ(Printed(), "LoadLibrary (./basecrv/rulemod.so)\n");
    Sys_UnloadLibrary(MODULE_GAME);

    Place("mymod/rulemod.so", STUB_GAME_V2_SO);
    engine_text.clear();
    ge = LoadGame();
    ASSERT_NE(ge, nullptr);
    EXPECT_EQ(ge->GetAPIVersion(), 2);
    EXPECT_EQ(Printed(), "LoadLibrary (./mymod/rulemod.so)\n");
    Sys_UnloadLibrary(MODULE_GAME);
    EXPECT_FALSE(Resident(STUB_GAME_SO));
    EXPECT_FALSE(Resident(STUB_GAME_V2_SO));
}

TEST_F(ModuleLoader, ModuleInsideAPackIsNeverOpened) {
    WritePack(root + "/mymod/libs.pk3", "rulemod.so", testutil::ReadFile(STUB_GAME_SO));
    SwitchGame("mymod");
    ASSERT_GT(FS_FileExists("rulemod.so"), 0);   // the file system does see it
    engine_text.clear();
    EXPECT_EQ(LoadGame(), nullptr);
    EXPECT_EQ(Printed(), "");
    EXPECT_FALSE(Resident(STUB_GAME_SO));
}

// An absent file is silent; one that is there but does not load is reported
// once, and the search goes on past it.
TEST_F(ModuleLoader, FilesThatDoNotLoad) {
    struct Case {
        const char *name;
        const char *broken;         // where a file that is no library lies, or null
        bool good_in_game_folder;
        std::vector<std::string> lines;   // beginnings of the printed lines
    };
    const Case cases[] = {
        {"absent everywhere", nullptr, false, {}},
        {"broken in the game folder", "basecrv/rulemod.so", false, {"Sys_LoadLibrary: ./basecrv/rulemod.so: "}},
        {"broken in debug, good after it", "debug/rulemod.so", true,
         {"Sys_LoadLibrary: " + root + "/debug/rulemod.so: ", "LoadLibrary (./basecrv/rulemod.so)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clean();
        if (c.broken)
            testutil::WriteFile(root + "/" + c.broken, "not a library\n");
        if (c.good_in_game_folder)
            Place("basecrv/rulemod.so", STUB_GAME_SO);

        GameExport *ge = LoadGame();
        EXPECT_EQ(ge != nullptr, c.good_in_game_folder);
        const std::string out = Printed();
        EXPECT_EQ(Count(out, "\n"), c.lines.size()) << out;
        std::size_t at = 0;
        for (const std::string &line : c.lines) {
            EXPECT_EQ(out.compare(at, line.size(), line), 0) << out;
            at = out.find('\n', at) + 1;
        }
        if (ge)
            Sys_UnloadLibrary(MODULE_GAME);
    }
}

TEST_F(ModuleLoader, LibraryWithoutItsEntryIsLetGoAndTheKindStaysFree) {
    Place("basecrv/rulemod.so", STUB_GAME_NOENTRY_SO);
    EXPECT_EQ(LoadGame(), nullptr);
    // It was found and opened; the missing entry itself goes unreported.
    EXPECT_EQ(Printed(), "LoadLibrary (./basecrv/rulemod.so)\n");
    EXPECT_FALSE(Resident(STUB_GAME_NOENTRY_SO));

    Place("basecrv/rulemod.so", STUB_GAME_SO);
    GameExport *ge = LoadGame();
    ASSERT_NE(ge, nullptr);
    EXPECT_EQ(ge->GetAPIVersion(), 1);
    Sys_UnloadLibrary(MODULE_GAME);
}

TEST_F(ModuleLoader, KindsHaveSlotsOfTheirOwn) {
    Place("basecrv/rulemod.so", STUB_GAME_SO);
    // The same library as the user-interface module: it lacks GetUIAPI.
    Place("basecrv/menumod.so", STUB_GAME_SO);
    GameExport *ge = LoadGame();
    ASSERT_NE(ge, nullptr);

    // Neither is a second load of the game's slot; no viewmod.so is there.
    EXPECT_EQ(Sys_LoadLibrary(MODULE_UI, &stub_import), nullptr);
    EXPECT_EQ(Sys_LoadLibrary(MODULE_CGAME, &stub_import), nullptr);
    EXPECT_EQ(Printed(), "LoadLibrary (./basecrv/rulemod.so)\nLoadLibrary (./basecrv/menumod.so)\n");

    // Letting the user-interface kind go left the game module in place.
    EXPECT_TRUE(Resident(STUB_GAME_SO));
    EXPECT_EQ(ge->GetAPIVersion(), 1);
    Sys_UnloadLibrary(MODULE_GAME);
    EXPECT_FALSE(Resident(STUB_GAME_SO));
}

// A path that does not fit a path buffer is passed over, never cut short into
// the name of another file: here a loadable file lies at the cut name.
TEST_F(ModuleLoader, PathsTooLongToBuildAreSkippedNotCut) {
    ASSERT_LT(root.size(), 100u) << "the temp folder's path is too long for this test";
    struct CwdCase {
        const char *name;
        std::size_t cwd_length;
        bool from_debug;
        bool decoy;     // a module at the debug path cut to 127 characters
    };
    // "<cwd>/debug/rulemod.so" is 17 characters longer than the cwd; a
    // working directory of MAX_OSPATH or more cannot even be read.
    const CwdCase cwd_cases[] = {
        {"debug path of 127 characters fits", MAX_OSPATH - 18, true, false},
        {"debug path of 128 characters", MAX_OSPATH - 17, false, true},
        {"working directory longer than a path", MAX_OSPATH + 12, false, false},
    };
    for (const CwdCase &c : cwd_cases) {
        SCOPED_TRACE(c.name);
        const std::string cwd = FolderOfLength(root, c.cwd_length);
        const std::string debug_path = cwd + "/debug/rulemod.so";
        Place(debug_path, STUB_GAME_V2_SO);
        if (c.decoy)
            Place(debug_path.substr(0, MAX_OSPATH - 1), STUB_GAME_V2_SO);
        Place(cwd + "/basecrv/rulemod.so", STUB_GAME_SO);
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        engine_text.clear();

        GameExport *ge = LoadGame();
        ASSERT_NE(ge, nullptr);
        EXPECT_EQ(ge->GetAPIVersion(), c.from_debug ? 2 : 1);
        EXPECT_EQ(Printed(), "LoadLibrary (" + (c.from_debug ? debug_path : "./basecrv/rulemod.so") + ")\n");
        Sys_UnloadLibrary(MODULE_GAME);
        ASSERT_EQ(chdir(root.c_str()), 0);
        fs::remove_all(cwd);
    }

    // "./<mod>/rulemod.so" is the mod folder's name plus 13 characters.
    struct FolderCase {
        const char *name;
        std::size_t mod_length;
        bool from_mod;
        bool decoy;
    };
    const FolderCase folder_cases[] = {
        {"folder path of 127 characters fits", MAX_OSPATH - 14, true, false},
        {"folder path of 128 characters", MAX_OSPATH - 13, false, true},
    };
    Place("basecrv/rulemod.so", STUB_GAME_SO);
    for (const FolderCase &c : folder_cases) {
        SCOPED_TRACE(c.name);
        const std::string mod(c.mod_length, 'm');
        const std::string mod_path = "./" + mod + "/rulemod.so";
        Place(mod_path, STUB_GAME_V2_SO);
        if (c.decoy)
            Place(mod_path.substr(0, MAX_OSPATH - 1), STUB_GAME_V2_SO);
        SwitchGame(mod.c_str());
        ASSERT_EQ(std::string(FS_NextPath(nullptr)), "./" + mod);

        GameExport *ge = LoadGame();
        ASSERT_NE(ge, nullptr);
        EXPECT_EQ(ge->GetAPIVersion(), c.from_mod ? 2 : 1);
        EXPECT_EQ(Printed(), "LoadLibrary (" + (c.from_mod ? mod_path : "./basecrv/rulemod.so") + ")\n");
        Sys_UnloadLibrary(MODULE_GAME);
        SwitchGame("");
        fs::remove_all(mod);
    }
}

// Misuses of the slots end the engine with the loader's own words.
TEST_F(ModuleLoader, MisusesAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *name;
        void (*misuse)();
        const char *message;
    };
    const Case cases[] = {
        {"second load of a loaded kind",
         [] {
             Place("basecrv/rulemod.so", STUB_GAME_SO);
             LoadGame();
             LoadGame();
         },
         "Sys_LoadLibrary without Sys_UnloadLibrary"},
        {"unloading a kind never loaded", [] { Sys_UnloadLibrary(MODULE_CGAME); }, "FreeLibrary failed"},
        {"unloading twice",
         [] {
             Place("basecrv/rulemod.so", STUB_GAME_SO);
             LoadGame();
             Sys_UnloadLibrary(MODULE_GAME);
             Sys_UnloadLibrary(MODULE_GAME);
         },
         "FreeLibrary failed"},
        {"unloading after a load that found no entry",
         [] {
             Place("basecrv/rulemod.so", STUB_GAME_NOENTRY_SO);
             LoadGame();
             Sys_UnloadLibrary(MODULE_GAME);
         },
         "FreeLibrary failed"},
        {"loading a kind that does not exist", [] { Sys_LoadLibrary(3, &stub_import); },
         "Sys_LoadLibrary: bad module kind 3"},
        {"unloading a kind that does not exist", [] { Sys_UnloadLibrary(-1); },
         "Sys_UnloadLibrary: bad module kind -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.misuse(), ::testing::ExitedWithCode(1), c.message);
    }
}

// Nothing crosses between the engine and a module but the entry point.
TEST(ModuleSymbols, ModulesExportOnlyTheirEntryPoint) {
    struct Case {
        const char *so;
        std::set<std::string> exported;
    };
    const Case cases[] = {
        {STUB_GAME_SO, {"GetGameAPI"}},
        {STUB_GAME_V2_SO, {"GetGameAPI"}},
        {STUB_GAME_NOENTRY_SO, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.so);
        bool ok = false;
        EXPECT_EQ(DefinedDynamicSymbols(c.so, false, &ok), c.exported);
        EXPECT_TRUE(ok);
    }
}

TEST(ModuleSymbols, EngineExportsNoneOfItsFunctions) {
    bool ok = false;
    const std::set<std::string> names = DefinedDynamicSymbols(CORVAN_EXE, true, &ok);
    ASSERT_TRUE(ok);
    // Com_Printf and its kind: every engine function carries one of these.
    static const char *const prefixes[] = {"Com_", "Cmd_", "Cbuf_", "Cvar_", "Mem_", "FS_", "SV_", "CL_", "Sys_",
                                           "NET_", "Netchan_", "MSG_", "SZ_", "CM_", "Zv_", "COM_", "Info_"};
    for (const std::string &name : names)
        for (const char *prefix : prefixes)
            EXPECT_NE(name.rfind(prefix, 0), 0u) << name;
}

}  // namespace
