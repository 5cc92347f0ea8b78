// Profiles: the file cfg_save writes (against a golden copy), its names and
// failures, and cfg_load with its fall-back to the default profile.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "client/crv_cl_cfg_manager.h"
#include "client/keys.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "tests/support/zip_writer.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

namespace {

// Compared as a whole, so any change to the layout cfg_save writes needs this file changed with
// it.
const std::string kGolden = std::string(CORVAN_SOURCE_DIR) + "/tests/client/data/cfg_save.cfg";

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
int Count(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The core alone (commands, cvars, aliases) in a game folder with configs/.
class CfgSave : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testutil::EnterTempGameDir();
        // cfg_save does not make this folder itself, as NamesAndFailures shows, so it has to be
        // here before a save.
        std::filesystem::create_directories(dir + "/basecrv/configs");
        testutil::InitCore();
        CL_InitCfgManager();
        fake::ConsoleText().clear();
    }
    void TearDown() override {
        // Key bindings are global and outlive the fixture; one left behind would turn up in the
        // profile of the next test.
        for (int k = 0; k < MAX_KEYS; k++)
            Key_SetBinding(k, nullptr);
    }
    std::string Saved(const std::string &name) { return testutil::ReadFile(dir + "/basecrv/configs/" + name + ".cfg"); }
    std::string dir;
};

// Every binding and cvar below stands for one case of the writer. The golden copy checks what is
// written and where, and the console checks cover what is left out, as a skipped item leaves only
// a warning.
TEST_F(CfgSave, WritesTheProfileLayout) {
    Key_SetBinding('w', "+forward");
    Key_SetBinding(200, "+attack");              // MOUSE1
    Key_SetBinding('e', "weapnext");
    Key_SetBinding('1', "weapon 1");
    Key_SetBinding('0', "weapon 10");            // also begins with "weapon 1"
    Key_SetBinding(32, "+moveup");               // SPACE
    Key_SetBinding(9, "score");                  // TAB
    Key_SetBinding('k', "kill");                 // in no group
    Key_SetBinding('q', "");                     // empty, still written
    Key_SetBinding(';', "say hi");               // written by its name
    Key_SetBinding('"', "echo quote");           // no name that reads back
    Key_SetBinding('x', "say \"hello\"");        // would not read back
    Key_SetBinding('c', "+attack; +moveup");     // begins with a group's command

    Cvar_Get("name", "player", CVAR_ARCHIVE | CVAR_USERINFO);
    Cvar_Get("fov", "90", CVAR_ARCHIVE);
    Cvar_Get("r_shadows", "1", CVAR_ARCHIVE);
    Cvar_Get("r_shadows_alpha", "0.5", 0);
    Cvar_Get("r_shadows_nudge", "1", 0);
    Cvar_Get("rcon_password", "secret", 0);      // never in a profile
    // The inner quotes would end the quoted value early when the profile is read, so this one is
    // expected to be refused with its own warning.
    Cvar_Get("sv_hostname", "my \"best\" server", 0);
    Cvar_Get("s_volume", "0.7", CVAR_ARCHIVE);
    Dev_InitMovementCvars();
    // Of these two ways to define an alias, aliasa is the one whose alias comes back with a
    // profile, as ASavedProfileReadsBack shows.
    Cmd_ExecuteString("aliasa +zoom \"fov 30\"");
    Cmd_ExecuteString("alias notsaved \"echo temporary\"");
    // Cleared so that the warnings counted below come from cfg_save alone.
    fake::ConsoleText().clear();

    Cmd_ExecuteString("cfg_save tester");
    const std::string text = Saved("tester");
    const std::string console = fake::ConsoleText();
    EXPECT_EQ(text, testutil::ReadFile(kGolden));
    // Holds apart from the golden copy: if the password ever got into both files, the comparison
    // would pass and this would still fail.
    EXPECT_EQ(text.find("secret"), std::string::npos);

    // Each movement tunable is reported, and nothing else that is covered.
    EXPECT_EQ(Count(console, "Warning : var dev_"), 20);
    EXPECT_NE(console.find("Warning : var rcon_password not saved\n"), std::string::npos);
    EXPECT_EQ(console.find("Warning : var fov not saved"), std::string::npos);
    EXPECT_NE(console.find("Warning : var sv_hostname not saved, its value would not read back\n"), std::string::npos);
    EXPECT_NE(console.find("Warning : binding of x not saved\n"), std::string::npos);
    EXPECT_NE(console.find("Warning : binding of \" not saved\n"), std::string::npos);
    EXPECT_NE(console.find("Configuration successfully saved as tester\n"), std::string::npos);
}

TEST_F(CfgSave, NamesAndFailures) {
    struct Case {
        const char *line;
        const char *file;      // written, or null
        const char *printed;
    };
    const Case cases[] = {
        {"cfg_save", nullptr, "Syntax : cfg_save [username]\n"},
        {"cfg_save \"\"", nullptr, "Syntax : cfg_save [username]\n"},
        // Cut to 15 characters for the file; the full name everywhere else.
        {"cfg_save averyveryverylongname", "averyveryverylo",
         "Configuration successfully saved as averyveryverylongname\n"},
        {"cfg_save ../escape", nullptr, "Couldn't write configuration file.\n"},
        {"cfg_save a/b", nullptr, "Couldn't write configuration file.\n"},
    };
    for (const auto &c : cases) {
        fake::ConsoleText().clear();
        Cmd_ExecuteString(c.line);
        EXPECT_NE(fake::ConsoleText().find(c.printed), std::string::npos) << c.line << ": " << fake::ConsoleText();
        if (c.file) {
            // The name is fixed because just one case writes a file; another case with a file
            // would need its own name here.
            EXPECT_NE(Saved(c.file).find("// User Profile : averyveryverylongname\n"), std::string::npos);
        }
    }
    // From configs/, "../escape" would land here, so the error message alone is not enough proof.
    EXPECT_FALSE(std::filesystem::exists(dir + "/basecrv/escape.cfg"));

    // Without the folder nothing is written, and nothing made.
    std::filesystem::remove_all(dir + "/basecrv/configs");
    fake::ConsoleText().clear();
    Cmd_ExecuteString("cfg_save tester");
    // Compared whole, not searched, so a success line printed after the error would fail too.
    EXPECT_EQ(fake::ConsoleText(), "Couldn't write configuration file.\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/basecrv/configs"));
}

TEST(CfgSavePath, APathThatDoesNotFitIsRefused) {
    // A game folder so long that the profile's path does not fit: refused,
    // not cut into another name.
    testutil::StartEngine({"+set", "dedicated", "1"});
    CL_InitCfgManager();
    // The length is chosen so that the limit falls between the two names: the path with "t" fits,
    // and the one with "tester", five characters longer, does not. A change in the length of the
    // surrounding path may call for a new number.
    const std::string game(110, 'g');
    ASSERT_TRUE(FS_SetGamedir(game.c_str()));
    // With the folder in place, the refusal can only come from the length and not from a missing
    // directory.
    std::filesystem::create_directories(std::string(FS_Gamedir()) + "/configs");
    fake::ConsoleText().clear();
    Cmd_ExecuteString("cfg_save tester");
    EXPECT_EQ(fake::ConsoleText(), "Couldn't write configuration file.\n");
    // Shows that the long game folder is usable in itself, so the refusal above was about that one
    // path.
    Cmd_ExecuteString("cfg_save t");   // this one fits
    EXPECT_TRUE(std::filesystem::exists(std::string(FS_Gamedir()) + "/configs/t.cfg"));
}

class CfgLoad : public ::testing::Test {
protected:
    // Each profile sets "which" to its own name, so a test can tell which one ran. The files are
    // written before the engine starts, so that the pack is already there when the game folder is
    // opened.
    void SetUp() override {
        dir = testutil::EnterTempGameDir();
        testutil::WriteFile(dir + "/basecrv/configs/default.cfg", "set which default\n");
        testutil::WriteFile(dir + "/basecrv/configs/mine.cfg", "set which mine\nseta fov 75\n");
        // Profiles in a pack are found too.
        zipw::Write(dir + "/basecrv/profiles.pk3", {zipw::Deflated("configs/packed.cfg", "set which packed\n")});
        testutil::StartEngine({"+set", "dedicated", "1"});
        CL_InitCfgManager();
        fake::ConsoleText().clear();
    }
    std::string Which() { return Cvar_VariableString("which"); }
    std::string dir;
};

TEST_F(CfgLoad, RunsTheProfileOrFallsBackToDefault) {
    Cmd_ExecuteString("cfg_load mine");
    // Checked before Cbuf_Execute: cfg_load has reported success by now, while the effects of the
    // profile are checked only once the command buffer has run.
    EXPECT_EQ(fake::ConsoleText(), "Loading configuration : mine\nConfiguration successfully loaded : mine\n");
    Cbuf_Execute();
    EXPECT_EQ(Which(), "mine");
    EXPECT_EQ(Cvar_VariableValue("fov"), 75.0f);

    Cmd_ExecuteString("cfg_load packed");
    Cbuf_Execute();
    EXPECT_EQ(Which(), "packed");

    fake::ConsoleText().clear();
    Cmd_ExecuteString("cfg_load nobody");
    Cbuf_Execute();
    EXPECT_EQ(fake::ConsoleText(),
              "Unable to load this configuration.\nLoading configuration : default\n"
              "Configuration successfully loaded : default\n");
    // "which" was "packed" until here, so this value can only come from the fall-back.
    EXPECT_EQ(Which(), "default");

    // The first path would lead back to the existing mine.cfg, so a loader that followed it would
    // give "mine" and not "default".
    for (const char *bad : {"cfg_load ../configs/mine", "cfg_load /etc/passwd"}) {
        // The step before left "default" here; without the reset, a command that loaded nothing
        // would pass.
        Cvar_Set("which", "none");
        Cmd_ExecuteString(bad);
        Cbuf_Execute();
        EXPECT_EQ(Which(), "default") << bad;
    }

    fake::ConsoleText().clear();
    Cmd_ExecuteString("cfg_load");
    EXPECT_EQ(fake::ConsoleText(), "Syntax : cfg_load [username]\n");
}

TEST_F(CfgLoad, AMissingDefaultEndsWithTheReinstallMessage) {
    // Removed after start-up, so the engine starts as usual and just the fall-back meets the
    // missing file.
    std::filesystem::remove(dir + "/basecrv/configs/default.cfg");
    Cmd_ExecuteString("cfg_load nobody");
    Cbuf_Execute();
    // The whole text is compared, so the failed fall-back must stop after one try and not load
    // default again.
    EXPECT_EQ(fake::ConsoleText(),
              "Unable to load this configuration.\n"
              "Error reading the default configuration file.\nPlease reinstall Corvan.\n");
}

TEST_F(CfgLoad, ASavedProfileReadsBack) {
    std::filesystem::create_directories(dir + "/basecrv/configs");
    Cvar_Get("s_volume", "0.3", CVAR_ARCHIVE);
    Cvar_Get("sensitivity", "7.5", CVAR_ARCHIVE);
    // The semicolon is the hard part: the alias has to be written quoted, or its second command
    // would run while the profile loads.
    Cmd_ExecuteString("aliasa +zoom \"fov 30; sensitivity 2\"");
    Cmd_ExecuteString("cfg_save roundtrip");
    // Both cvars are changed and the alias is emptied before loading, so the values checked below
    // can only come from the saved file.
    Cvar_Set("s_volume", "1");
    Cvar_Set("sensitivity", "1");
    Cmd_ExecuteString("alias +zoom \"\"");
    Cmd_ExecuteString("cfg_load roundtrip");
    Cbuf_Execute();
    // Compared as text, so a value that was reformatted on the way, such as 0.300000, would fail.
    EXPECT_STREQ(Cvar_VariableString("s_volume"), "0.3");
    EXPECT_STREQ(Cvar_VariableString("sensitivity"), "7.5");
    Cmd_ExecuteString("+zoom");
    Cbuf_Execute();
    // The change from 7.5 to 2 is made by the second command of the alias, so it proves that the
    // part after the semicolon survived.
    EXPECT_STREQ(Cvar_VariableString("sensitivity"), "2");
}

}  // namespace
