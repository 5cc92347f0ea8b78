// Skin files: the mesh,shader pairs a file gives, finding a slot again by
// name (whatever its case or length), the mesh lookup, the limit of 1024
// files, and the sweep at the end of registration with the shaders it keeps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/model_fixture.h"

namespace {

class SkinFiles : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        R_InitSkinFiles();
    }
    void TearDown() override {
        R_ShutdownSkinFiles();
        ModelTest::TearDown();
    }

    static std::vector<std::string> Pairs(const SkinFile *s) {
        std::vector<std::string> out;
        for (int i = 0; i < s->numPairs; i++)
            out.push_back(std::string(s->pairs[i].meshName) + "," + s->pairs[i].shader->name);
        return out;
    }
};

TEST_F(SkinFiles, EveryMeshCommaShaderTokenIsAPair) {
    const std::string longMesh(61, 'm');   // cut to 63 with "m," and 1 shader character
    WriteGameFile("models/x/default.skin",
                  "head,models/x/head\n"
                  "torso,models/x/torso\r\n"
                  "torso,\n"                       // comma last: ignored
                  "HEAD,models/x/other\n"           // a second pair for head
                  "tag_weapon\n"                   // no comma: ignored
                  "legs, models/x/legs\n"          // two tokens, neither a pair
                  "// arms,models/x/commented\n"
                  "/* feet,models/x/commented */ \"left hand,models/x/hand\"\n" +
                      longMesh + ",abc\n" + std::string(70, 'x') + ",toolong\n");
    const SkinFile *s = R_RegisterSkinFile("models/x/default.skin");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Pairs(s), (std::vector<std::string>{"head,models/x/head", "torso,models/x/torso",
                                                  "HEAD,models/x/other", "left hand,models/x/hand",
                                                  longMesh + ",a"}));
    EXPECT_EQ(s->registrationSequence, r_registrationSequence);

    // Looked up by mesh name without regard to case; the first pair wins.
    EXPECT_STREQ(R_FindShaderForSkinFile(s, "HEAD")->name, "models/x/head");
    EXPECT_EQ(R_FindShaderForSkinFile(s, "legs"), nullptr);
    EXPECT_EQ(R_FindShaderForSkinFile(nullptr, "head"), nullptr);
}

TEST_F(SkinFiles, AFileWithoutPairsIsASlotThatFindsNothing) {
    WriteGameFile("models/x/empty.skin", "// nothing here\ntag_head\n");
    fake::ConsoleText().clear();
    const SkinFile *s = R_RegisterSkinFile("models/x/empty.skin");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->numPairs, 0);
    EXPECT_EQ(s->pairs, nullptr);
    EXPECT_EQ(R_FindShaderForSkinFile(s, "tag_head"), nullptr);
    EXPECT_NE(fake::ConsoleText().find("R_SkinFile_Load: no mesh/shader pairs in models/x/empty.skin"),
              std::string::npos);
}

TEST_F(SkinFiles, ANameIsFoundAgainWhateverItsCaseOrLength) {
    const std::string dir = testutil::EnterTempGameDir() + "/basecrv/";
    const std::string longName = "models/" + std::string(70, 'l') + ".skin";
    struct Case {
        const char *what;
        std::string first, again;
    };
    const Case cases[] = {
        {"case", "models/players/x/default.skin", "MODELS/players/x/DEFAULT.SKIN"},
        {"longer than the slot", longName, longName},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteGameFile(c.first, std::string("head,h\n"));
        SkinFile *s = R_RegisterSkinFile(c.first.c_str());
        ASSERT_NE(s, nullptr);
        // Not read again: found as it is although the file is gone.
        std::remove((dir + c.first).c_str());
        EXPECT_EQ(R_RegisterSkinFile(c.again.c_str()), s);
        EXPECT_EQ(s->numPairs, 1);
    }
}

TEST_F(SkinFiles, EmptyAndMissingNamesGiveNothing) {
    fake::ConsoleText().clear();
    EXPECT_EQ(R_RegisterSkinFile(""), nullptr);
    EXPECT_EQ(R_RegisterSkinFile(nullptr), nullptr);
    EXPECT_EQ(R_RegisterSkinFile("models/none.skin"), nullptr);
    EXPECT_NE(fake::ConsoleText().find("R_SkinFile_Load: Failed to load models/none.skin"), std::string::npos);
    // A missing file takes no slot: a file of that name later loads.
    WriteGameFile("models/none.skin", std::string("a,b\n"));
    ASSERT_NE(R_RegisterSkinFile("models/none.skin"), nullptr);
}

TEST_F(SkinFiles, The1025thFileFindsNoSlotUntilASweepFreesOne) {
    for (int i = 0; i <= MAX_SKINFILES; i++)
        WriteGameFile("skins/s" + std::to_string(i) + ".skin", std::string("m,shader") + std::to_string(i % 3) + "\n");
    std::vector<SkinFile *> files;
    for (int i = 0; i < MAX_SKINFILES; i++) {
        files.push_back(R_RegisterSkinFile(("skins/s" + std::to_string(i) + ".skin").c_str()));
        ASSERT_NE(files.back(), nullptr) << i;
    }
    fake::ConsoleText().clear();
    const std::string last = "skins/s" + std::to_string(MAX_SKINFILES) + ".skin";
    EXPECT_EQ(R_RegisterSkinFile(last.c_str()), nullptr);
    EXPECT_NE(fake::ConsoleText().find("R_SkinFile_Load: Skin files limit exceeded"), std::string::npos);

    // A new sequence keeps one of them; the sweep frees the rest.
    r_registrationSequence++;
    SkinFile *kept = R_RegisterSkinFile("skins/s7.skin");
    EXPECT_EQ(kept, files[7]);
    R_FreeUnusedSkinFiles();
    EXPECT_EQ(files[8]->registrationSequence, 0);
    EXPECT_EQ(files[8]->name[0], '\0');
    EXPECT_EQ(files[8]->pairs, nullptr);
    SkinFile *now = R_RegisterSkinFile(last.c_str());
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now, files[0]);
    EXPECT_EQ(kept->numPairs, 1);
}

TEST_F(SkinFiles, TheSweepKeepsTheShadersOfWhatWasRegisteredAgain) {
    WriteGameFile("models/a.skin", std::string("head,skins/kept\n"));
    WriteGameFile("models/b.skin", std::string("head,skins/dropped\n"));
    WriteGameFile("models/none.skin", std::string("// no pairs\n"));
    SkinFile *a = R_RegisterSkinFile("models/a.skin");
    SkinFile *b = R_RegisterSkinFile("models/b.skin");
    SkinFile *none = R_RegisterSkinFile("models/none.skin");
    Shader *kept = a->pairs[0].shader;
    Shader *dropped = b->pairs[0].shader;

    r_registrationSequence++;
    ASSERT_EQ(R_RegisterSkinFile("models/a.skin"), a);
    R_FreeUnusedSkinFiles();
    EXPECT_EQ(a->numPairs, 1);
    EXPECT_EQ(kept->registrationSequence, r_registrationSequence);
    EXPECT_EQ(b->registrationSequence, 0);
    EXPECT_EQ(none->registrationSequence, 0);
    EXPECT_EQ(none->name[0], '\0');
    // The shader sweep after it frees only the shader of the freed file.
    R_FreeUnusedShaders();
    EXPECT_STREQ(kept->name, "skins/kept");
    EXPECT_EQ(dropped->name[0], '\0');
}

TEST_F(SkinFiles, AFullShaderRegistryLeavesNoHalfLoadedSkinFile) {
    WriteGameFile("models/a.skin", std::string("head,skins/new\n"));
    for (int i = 0; i < MAX_SHADERS; i++) {
        if (!DropError([&] { R_RegisterSkin(("filler/" + std::to_string(i)).c_str()); }).empty())
            break;
    }
    const std::size_t zone = zoneMemPool->totalsize;
    EXPECT_EQ(DropError([] { R_RegisterSkinFile("models/a.skin"); }), "R_Shader_Load: Shader limit exceeded.");
    EXPECT_EQ(zoneMemPool->totalsize, zone);
    // With room again, the same file loads afresh.
    r_registrationSequence++;
    R_FreeUnusedShaders();
    SkinFile *s = R_RegisterSkinFile("models/a.skin");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Pairs(s), std::vector<std::string>{"head,skins/new"});
}

TEST_F(SkinFiles, ASlotLoadedWithoutStampingGivesUpItsPairsWhenReused) {
    WriteGameFile("models/a.skin", std::string("head,h\ntorso,t\n"));
    WriteGameFile("models/b.skin", std::string("legs,l\n"));
    const std::size_t before = zoneMemPool->totalsize;
    SkinFile *loose = R_SkinFile_Load("models/a.skin");
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(loose->registrationSequence, 0);
    // The unstamped slot counts as free: the next file takes it over.
    SkinFile *b = R_RegisterSkinFile("models/b.skin");
    EXPECT_EQ(b, loose);
    EXPECT_EQ(Pairs(b), std::vector<std::string>{"legs,l"});
    R_ShutdownSkinFiles();
    EXPECT_EQ(zoneMemPool->totalsize, before);
}

}  // namespace
