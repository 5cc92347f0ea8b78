// The model registry: slots found by name or loaded by the file's header,
// inline models, levels of detail, sprites, the world's slot, the
// registration sequence, the map queries, and the slot a failed load
// leaves free.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "tests/support/openarena.h"
#include "tests/support/test_util.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Least significant byte first, as the file format stores its numbers. The cast to unsigned comes
// before the shift, so a negative value keeps its bit pattern: -1 becomes four bytes of 0xff.
void Put32(Bytes &b, std::int32_t v) {
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
}

// One frame as the sprite file holds it: four numbers and the name of its picture.
struct Frame {
    std::int32_t width, height, originX, originY;
    std::string name;
};

// Builds a whole sprite file: a 12 byte header (ident, version at byte 4, frame count at byte 8),
// then 80 bytes a frame. The count can be made to disagree with the frames that follow, but a
// negative one means "use the real number", so a test that wants -1 in the file has to patch the
// bytes itself.
Bytes Sprite(const std::vector<Frame> &frames, std::int32_t version = 2, std::int32_t count = -1) {
    Bytes b = {'I', 'D', 'S', '2'};
    Put32(b, version);
    Put32(b, count >= 0 ? count : static_cast<std::int32_t>(frames.size()));
    for (const Frame &f : frames) {
        Put32(b, f.width);
        Put32(b, f.height);
        Put32(b, f.originX);
        Put32(b, f.originY);
        std::string name = f.name;
        // The name field is 64 bytes wide. Shorter names are padded with zeros; one of 64
        // characters or more fills the field and leaves no terminator for the loader to find.
        name.resize(64, '\0');
        b.insert(b.end(), name.begin(), name.end());
    }
    return b;
}

// Game names are relative to basecrv/ under the working directory, where the renderer's file
// lookups find them.
void WriteGameFile(const std::string &name, const Bytes &bytes) {
    testutil::WriteFile("basecrv/" + name, std::string(bytes.begin(), bytes.end()));
}

// A real IDP3 model, so that the files stay valid for any alias loader.
const Bytes &RealMd3() {
    // Read from the pack once and shared by the tests. After a failed read it stays empty and the
    // next call tries again, so callers assert that it is not empty before they use it.
    static Bytes md3;
    if (md3.empty()) {
        const std::string pak0 = std::string(kOpenArenaDir) + "/pak0.pk3";
        EXPECT_TRUE(PackEntry(pak0, "models/ammo/rocket/rocket.md3", &md3)) << pak0 << " is missing";
    }
    return md3;
}

// Freed slots stay below mod_numknown with an empty name, so mod_numknown alone does not tell how
// many models are held. This counts the slots in use.
int NamedSlots() {
    int n = 0;
    for (int i = 0; i < mod_numknown; i++)
        n += mod_known[i].name[0] != 0;
    return n;
}

// Starts a renderer and opens a registration for each test, so that a model asked for straight
// away carries the current sequence.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(rmap::StartRenderer(), "");
        R_BeginRegistration();
    }
};

TEST_F(Registry, ANameIsLoadedOnceAndLetterCaseMakesAnotherModel) {
    WriteGameFile("sprites/a.sp2", Sprite({{8, 8, 4, 4, "sprites/a"}}));
    WriteGameFile("sprites/A.sp2", Sprite({{8, 8, 4, 4, "sprites/a"}}));
    Model *a = R_RegisterModel("sprites/a.sp2");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->type, MOD_SPRITE);
    EXPECT_NE(a, &mod_known[0]) << "slot 0 is the world's";
    // The file is not read again: a broken file changes nothing.
    WriteGameFile("sprites/a.sp2", {'x'});
    EXPECT_EQ(R_RegisterModel("sprites/a.sp2"), a);
    EXPECT_EQ(a->type, MOD_SPRITE);
    // The lookup compares letter case, so this name misses the slot of a.sp2 and loads a file of
    // its own.
    Model *upper = R_RegisterModel("sprites/A.sp2");
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(upper, a);
}

TEST_F(Registry, LongNamesFindTheirSlotAgain) {
    // 8 + 70 + 4 = 82 characters, while a slot's name holds 63 and a terminator. The cut leaves
    // "sprites/" and 55 n's without the extension, and the file still loads because its header
    // decides the type.
    const std::string name = "sprites/" + std::string(70, 'n') + ".sp2";
    const std::string cut = name.substr(0, 63);
    WriteGameFile(cut, Sprite({}));
    Model *first = R_RegisterModel(name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, cut);
    const int slots = mod_numknown;
    // More rounds than there are slots. If the full name were compared with the cut one in the
    // slot, each round would miss and take another slot until none were left.
    for (int i = 0; i < 600; i++)
        ASSERT_EQ(R_RegisterModel(name.c_str()), first);
    EXPECT_EQ(mod_numknown, slots);
}

TEST_F(Registry, MissingEmptyAndUnknownFiles) {
    EXPECT_EQ(R_RegisterModel("models/none.md3"), nullptr);
    EXPECT_EQ(NamedSlots(), 0);
    // The second argument turns a missing file into a drop; R_RegisterModel returns null for the
    // same file. An empty name drops even when that argument is 0.
    EXPECT_EQ(rmap::DropError([] { Mod_ForName("models/none.md3", 1); }), "Mod_NumForName: models/none.md3 not found");
    EXPECT_EQ(rmap::DropError([] { Mod_ForName("", 0); }), "Mod_ForName: NULL name");
    WriteGameFile("models/odd.md3", {'O', 'D', 'D', '!', 0, 0, 0, 0});
    EXPECT_EQ(rmap::DropError([] { R_RegisterModel("models/odd.md3"); }),
              "Mod_NumForName: unknown fileid for models/odd.md3");
    EXPECT_EQ(NamedSlots(), 0);
    // The next request reads the file again.
    WriteGameFile("models/odd.md3", Sprite({}));
    // The name ends in .md3 but the file now holds a sprite: the header counts, not the extension.
    // It also shows that the failure above was not remembered under this name.
    ASSERT_NE(R_RegisterModel("models/odd.md3"), nullptr);
}

// The version is checked after the slot and its pool have been taken, so the error path has to
// give both back.
TEST_F(Registry, AFailedLoadLeavesItsSlotAndPoolFree) {
    WriteGameFile("sprites/v1.sp2", Sprite({{8, 8, 0, 0, "a"}}, 1));
    EXPECT_EQ(rmap::DropError([] { R_RegisterModel("sprites/v1.sp2"); }),
              "sprites/v1.sp2 has wrong version number (1 should be 2)");
    EXPECT_EQ(NamedSlots(), 0);
    for (int i = 0; i < mod_numknown; i++)
        EXPECT_EQ(mod_known[i].mempool, nullptr);
    // Left set, loadmodel would go on pointing at a slot that has been given up.
    EXPECT_EQ(loadmodel, nullptr);
}

// Each file is loaded under its own name, so no case can be answered from a slot that an earlier
// one filled. An empty error means that the load must succeed; a null one marks the row with the
// negative count.
TEST_F(Registry, SpritesLoadUpToThirtyTwoFrames) {
    struct Case {
        const char *name;
        Bytes file;
        const char *error;
    };
    std::vector<Frame> frames33(33, {8, 8, 0, 0, "f"});
    // One byte short of 12 + 2 * 80 = 172, so the last name field is incomplete although both
    // frames' numbers are there.
    Bytes truncated = Sprite({{8, 8, 0, 0, "f"}, {8, 8, 0, 0, "g"}});
    truncated.resize(truncated.size() - 1);
    const Case cases[] = {
        {"sprites/zero.sp2", Sprite({}), ""},
        {"sprites/many.sp2", Sprite(frames33), "sprites/many.sp2 has too many frames (33 > 32)"},
        {"sprites/neg.sp2", Sprite({}, 2, -1), nullptr},
        {"sprites/short.sp2", truncated, "sprites/short.sp2 is too short for 2 frames"},
        {"sprites/header.sp2", {'I', 'D', 'S', '2', 2, 0}, "sprites/header.sp2 is too short for a sprite (6 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        // Sprite() takes -1 as "count the frames" and would write 0, so the count field, bytes 8
        // to 11, is overwritten here.
        if (!c.error) {
            // A count of -1 written by hand.
            file = Sprite({});
            file[8] = file[9] = file[10] = file[11] = 0xff;
        }
        WriteGameFile(c.name, file);
        const std::string error = rmap::DropError([&] { R_RegisterModel(c.name); });
        if (c.error)
            EXPECT_EQ(error, c.error);
        else
            EXPECT_EQ(error, std::string(c.name) + " has a negative number of frames (-1)");
    }
    // Zero frames: radius 0 and the empty box.
    Model *zero = R_RegisterModel("sprites/zero.sp2");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->spriteModel->numFrames, 0);
    EXPECT_EQ(zero->radius, 0.0f);
    // Starting from ones proves that the call writes the box itself. The empty box has its mins
    // above its maxs, so the first point added to it sets both.
    vec3_t mins = {1, 1, 1}, maxs = {1, 1, 1};
    R_ModelBounds(zero, mins, maxs);
    EXPECT_EQ(mins[0], 99999.0f);
    EXPECT_EQ(maxs[2], -99999.0f);
    R_ModelBounds(nullptr, mins, maxs);
    EXPECT_EQ(mins[0], 99999.0f);
}

// The far edge is originX + width across but originY - height down: for the first frame 10 + 32 =
// 42 and 4 - 16 = -12. The larger square of each axis is taken and the two are added, with no
// square root. The third frame gives 36 + 4 = 40, so the second one's 2900 becomes the model's
// radius.
TEST_F(Registry, SpriteFramesKeepTheirSquaredExtentAndRegisterTheirPictures) {
    const std::string longName(80, 'p');
    WriteGameFile("sprites/s.sp2",
                  Sprite({{32, 16, 10, 4, "sprites/one"}, {10, 30, -20, 50, longName}, {4, 4, 2, 2, "sprites/one"}}));
    Model *m = R_RegisterModel("sprites/s.sp2");
    ASSERT_NE(m, nullptr);
    const SpriteModel *s = m->spriteModel;
    ASSERT_EQ(s->numFrames, 3);
    // max(10^2, 42^2) + max(4^2, (4 - 16)^2) = 1764 + 144
    EXPECT_EQ(s->frames[0].radius, 1908.0f);
    // max(20^2, 10^2) + max(50^2, 20^2) = 400 + 2500
    EXPECT_EQ(s->frames[1].radius, 2900.0f);
    EXPECT_EQ(m->radius, 2900.0f);
    // The 80 p's fill the file's field to its last byte, so the loader has to end the name itself,
    // after 63 characters.
    EXPECT_EQ(std::string(s->frames[1].name), longName.substr(0, 63));
    ASSERT_NE(s->frames[0].shader, nullptr);
    EXPECT_STREQ(s->frames[0].shader->name, "sprites/one");
    // Two frames naming the same picture share one shader.
    EXPECT_EQ(s->frames[0].shader, s->frames[2].shader);
    EXPECT_EQ(s->frames[0].shader->registrationSequence, r_registrationSequence);
}

// Origin plus width, and origin minus height, are both about 2^32 here, past what 32 bits hold.
// Worked out in floating point, each squares to about 1.8e19 and the sum is about 3.7e19; a
// wrapped integer would give a tiny radius. The height is written as a subtraction because its
// positive counterpart does not fit an int.
TEST_F(Registry, HugeSpriteFramesDoNotOverflow) {
    WriteGameFile("sprites/big.sp2", Sprite({{0x7fffffff, -0x7fffffff - 1, 0x7fffffff, 0x7fffffff, "x"}}));
    Model *m = R_RegisterModel("sprites/big.sp2");
    ASSERT_NE(m, nullptr);
    EXPECT_GT(m->spriteModel->frames[0].radius, 1e19f);
}

// Fills the registry to its limit, then frees a single slot and checks that the next new model
// lands there.
TEST_F(Registry, SlotsRunOutAtFiveHundredAndTwelveAndFreedOnesComeBackFirst) {
    WriteGameFile("sprites/n.sp2", Sprite({}));
    // Slot 0 is the world's: 511 others.
    for (int i = 1; i < MAX_MOD_KNOWN; i++) {
        const std::string name = "sprites/n" + std::to_string(i) + ".sp2";
        std::filesystem::copy_file("basecrv/sprites/n.sp2", "basecrv/" + name);
        ASSERT_NE(R_RegisterModel(name.c_str()), nullptr) << i;
    }
    EXPECT_EQ(mod_numknown, MAX_MOD_KNOWN);
    EXPECT_EQ(rmap::DropError([] { R_RegisterModel("sprites/n.sp2"); }), "mod_numknown == MAX_MOD_KNOWN");
    // A new sequence that keeps all but n7: n7's slot is reused.
    R_BeginRegistration();
    // Mod_ForName finds the loaded model without stamping it with the new sequence, while
    // R_RegisterModel stamps what it finds. That difference is what lets the end of the
    // registration free n7 alone.
    Model *n7 = nullptr;
    for (int i = 1; i < MAX_MOD_KNOWN; i++) {
        const std::string name = "sprites/n" + std::to_string(i) + ".sp2";
        if (i == 7)
            n7 = Mod_ForName(name.c_str(), 0);
        else
            R_RegisterModel(name.c_str());
    }
    R_EndRegistration();
    // The pointer may still be read after the free: slots live in the mod_known array, and freeing
    // one empties it in place.
    EXPECT_EQ(n7->name[0], 0);
    // mod_numknown is still at the limit, so this can succeed only if free slots are looked for
    // before the array is grown.
    EXPECT_EQ(R_RegisterModel("sprites/n.sp2"), n7);
}

// The table fixes the rule: an underscore and one of 0 to 3, or a letter such as x, is cut, but _4
// stays. A name that is nothing but a suffix is kept whole, since cutting it would leave no name,
// and an empty string must not be read before its start.
TEST_F(Registry, LODSuffixesAreCutFromMeshNames) {
    const std::pair<const char *, const char *> cases[] = {
        {"head_2", "head"}, {"head_x", "head"}, {"head_0", "head"}, {"head_3", "head"},
        {"head_4", "head_4"}, {"body", "body"}, {"_1", "_1"}, {"a_1", "a"}, {"", ""},
    };
    for (const auto &[in, out] : cases) {
        // The name is cut in place, so it needs a writable copy.
        char name[64];
        std::strcpy(name, in);
        Mod_StripLODSuffix(name);
        EXPECT_STREQ(name, out) << in;
    }
}

// One set of files for the level of detail test, with the number of levels that must come out of
// it.
struct LodCase {
    std::vector<int> companions;   // suffixes written beside models/lamp.md3
    int badHeader;                 // this suffix gets another header (0: none)
    int numLods;
};

// Counting starts at _1 and stops at the first suffix that is missing or has the wrong header, so
// {2, 3} gives 0. At most 4 levels are taken, and a lone one is dropped: {1, 2} with a bad 2
// leaves one level and so counts as 0, while {1, 2, 3} with a bad 3 keeps 2.
TEST_F(Registry, LevelsOfDetailAreCountedFromSuffixOne) {
    const LodCase cases[] = {
        {{1, 2}, 0, 2}, {{1}, 0, 0}, {{1, 2, 3, 4, 5}, 0, 4}, {{1, 2}, 2, 0}, {{2, 3}, 0, 0}, {{1, 2, 3}, 3, 2},
    };
    const Bytes &md3 = RealMd3();
    ASSERT_FALSE(md3.empty());
    // A folder for each round, so that neither the files nor the loaded slots of one case can
    // answer for the next.
    int round = 0;
    for (const LodCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.companions));
        const std::string dir = "models/lamp" + std::to_string(round++) + "/";
        WriteGameFile(dir + "lamp.md3", md3);
        for (int n : c.companions) {
            Bytes file = md3;
            // Turns the ident IDP3 into IDP2. For a companion file this ends the count quietly
            // instead of dropping.
            if (n == c.badHeader)
                file[3] = '2';
            WriteGameFile(dir + "lamp_" + std::to_string(n) + ".md3", file);
        }
        Model *m = R_RegisterModel((dir + "lamp.md3").c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, MOD_ALIAS);
        ASSERT_EQ(m->numLods, c.numLods);
        for (int i = 0; i < m->numLods; i++) {
            // The model itself is the full detail, so lods[0] is the file with suffix 1.
            EXPECT_EQ(m->lods[i]->name, dir + "lamp_" + std::to_string(i + 1) + ".md3");
            EXPECT_EQ(m->lods[i]->type, MOD_ALIAS);
            EXPECT_EQ(m->lods[i]->registrationSequence, r_registrationSequence);
        }
    }
}

// The suffix goes in before the first dot of the whole path, even when that dot is in a folder's
// name: "models/old" + "_1" + ".set/gun.md3".
TEST_F(Registry, ANameIsCutAtItsFirstDotForItsLevelsOfDetail) {
    const Bytes &md3 = RealMd3();
    ASSERT_FALSE(md3.empty());
    WriteGameFile("models/old.set/gun.md3", md3);
    WriteGameFile("models/old_1.set/gun.md3", md3);
    WriteGameFile("models/old_2.set/gun.md3", md3);
    Model *m = R_RegisterModel("models/old.set/gun.md3");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->numLods, 2);
    EXPECT_STREQ(m->lods[1]->name, "models/old_2.set/gun.md3");
}

TEST_F(Registry, TheEndOfARegistrationFreesWhatItDidNotAskFor) {
    const Bytes &md3 = RealMd3();
    ASSERT_FALSE(md3.empty());
    WriteGameFile("models/keep.md3", md3);
    WriteGameFile("models/keep_1.md3", md3);
    WriteGameFile("models/keep_2.md3", md3);
    WriteGameFile("sprites/drop.sp2", Sprite({}));
    Model *keep = R_RegisterModel("models/keep.md3");
    Model *drop = R_RegisterModel("sprites/drop.sp2");
    ASSERT_TRUE(keep && drop);
    ASSERT_EQ(keep->numLods, 2);
    // Held from before the new registration, which asks for keep.md3 but never names its levels.
    // They survive because registering the model stamps them along with it.
    Model *lod = keep->lods[0];

    R_BeginRegistration();
    EXPECT_EQ(R_RegisterModel("models/keep.md3"), keep);
    R_EndRegistration();
    EXPECT_STREQ(keep->name, "models/keep.md3");
    EXPECT_STREQ(lod->name, "models/keep_1.md3") << "levels of detail live with their model";
    EXPECT_EQ(drop->name[0], 0);
    EXPECT_EQ(drop->mempool, nullptr);
}

// Adds a small drawn room to the registry. The map is built here but not loaded, so a test can
// still change it before rmap::LoadWorld writes it out and registers it as the world.
class WorldRegistry : public Registry {
protected:
    void SetUp() override {
        Registry::SetUp();
        map = bspw::MakeDrawnRoomMap(&drawing, {-64, -64, 0}, {64, 64, 64});
    }
    bspw::Map map;
    bspw::Drawing drawing;
};

TEST_F(WorldRegistry, InlineNamesAddressTheMapsSubmodels) {
    // With no world loaded there are no submodels, so any inline number is out of range.
    EXPECT_EQ(rmap::DropError([] { Mod_ForName("*1", 0); }), "bad inline model number");
    // Four models besides the world's own make five submodels. Valid inline names are therefore *1
    // to *4: *0 would be the world itself and *5 is one past the end.
    for (int i = 0; i < 4; i++)
        bspw::CloseModel(map);
    rmap::LoadWorld(map, drawing);
    ASSERT_EQ(r_worldbrushmodel->numSubmodels, 5);
    EXPECT_EQ(rmap::DropError([] { Mod_ForName("*0", 0); }), "bad inline model number");
    EXPECT_EQ(rmap::DropError([] { Mod_ForName("*5", 0); }), "bad inline model number");
    EXPECT_EQ(rmap::DropError([] { Mod_ForName("*-1", 0); }), "bad inline model number");
    EXPECT_EQ(Mod_ForName("*4", 0), &mod_inline[4]);
    // Too large for an int. It must be refused as out of range, not wrapped round to some number
    // that happens to be valid.
    EXPECT_EQ(rmap::DropError([] { Mod_ForName("*99999999999999", 0); }), "bad inline model number");
}

// Slot 0 is held back even while no map is loaded. Otherwise the sprite would sit there, and
// loading the world would replace it under a handle already given out.
TEST_F(WorldRegistry, AModelAskedForBeforeTheMapKeepsItsHandle) {
    WriteGameFile("sprites/early.sp2", Sprite({}));
    Model *early = R_RegisterModel("sprites/early.sp2");
    ASSERT_NE(early, nullptr);
    rmap::LoadWorld(map, drawing);
    EXPECT_EQ(r_worldmodel, &mod_known[0]);
    EXPECT_STREQ(early->name, "sprites/early.sp2");
    EXPECT_EQ(early->type, MOD_SPRITE);
}

TEST_F(WorldRegistry, AMapIsOnlyEverTheWorld) {
    // The drawing is finished on a copy, so the fixture's map stays as SetUp made it.
    bspw::Map m = map;
    bspw::FinishDrawing(m, drawing);
    WriteGameFile("maps/other.bsp", bspw::Write(m));
    EXPECT_EQ(rmap::DropError([] { R_RegisterModel("maps/other.bsp"); }), "Loaded a brush model after the world");
    EXPECT_EQ(NamedSlots(), 0);
    EXPECT_EQ(rmap::DropError([] { R_RegisterWorldModel("maps/nothere.bsp"); }),
              "Mod_NumForName: maps/nothere.bsp not found");
    EXPECT_EQ(r_worldmodel, nullptr);
    // The world's path loads whatever the header says and checks the type afterwards, so a sprite
    // that got as far as slot 0 has to be cleared out again.
    WriteGameFile("sprites/notamap.sp2", Sprite({}));
    EXPECT_EQ(rmap::DropError([] { R_RegisterWorldModel("sprites/notamap.sp2"); }),
              "R_RegisterWorldModel: sprites/notamap.sp2 is not a map");
    EXPECT_EQ(r_worldmodel, nullptr);
    EXPECT_EQ(mod_known[0].name[0], 0);
}

TEST_F(WorldRegistry, TheSameMapStaysLoadedUnlessFlushmapIsSet) {
    rmap::LoadWorld(map, drawing);
    BrushModel *first = r_worldbrushmodel;
    // Any value but -1 will do: the clusters must be reset even when the map is kept, so that the
    // next frame works out its visibility afresh.
    viewCluster = oldViewCluster = 3;
    R_RegisterWorldModel("maps/test.bsp");
    EXPECT_EQ(r_worldbrushmodel, first);
    EXPECT_EQ(viewCluster, -1);
    EXPECT_EQ(oldViewCluster, -1);
    Cvar_ForceSet("flushmap", "1");
    R_RegisterWorldModel("maps/test.bsp");
    Cvar_ForceSet("flushmap", "0");
    // The new pointer is not compared with the old one, because a reload may be given the same
    // address again. The room's six surfaces show that the map was read.
    EXPECT_NE(r_worldbrushmodel, nullptr);
    EXPECT_EQ(r_worldbrushmodel->numSurfaces, 6);
}

TEST_F(WorldRegistry, AWorldNotRegisteredByNameGoesAtTheEndOfTheRegistration) {
    rmap::LoadWorld(map, drawing);
    ASSERT_NE(r_worldmodel, nullptr);
    Shader *wall = r_worldbrushmodel->shaderRefs[0].shader;
    ASSERT_NE(wall, nullptr);

    // Registered by name as well: kept, and its shaders stamped again.
    R_BeginRegistration();
    // A map is refused here unless it is already the world: the name is found in slot 0, so
    // nothing is loaded and the brush model check is not reached.
    EXPECT_EQ(R_RegisterModel("maps/test.bsp"), &mod_known[0]);
    EXPECT_EQ(wall->registrationSequence, r_registrationSequence);
    R_EndRegistration();
    ASSERT_EQ(r_worldmodel, &mod_known[0]);

    // Not registered: the world and everything pointing into it go.
    R_BeginRegistration();
    R_EndRegistration();
    EXPECT_EQ(r_worldmodel, nullptr);
    EXPECT_EQ(r_worldbrushmodel, nullptr);
    EXPECT_EQ(mod_known[0].name[0], 0);
    EXPECT_EQ(mod_inline[0].brushModel, nullptr);
    // The submodel count went with the world, so inline names must fail instead of handing out
    // models whose data is freed.
    EXPECT_EQ(rmap::DropError([] { Mod_ForName("*1", 0); }), "bad inline model number");
}

TEST_F(WorldRegistry, TouchingTheMapStampsItsFogAndSkyBoxShaders) {
    bspw::AddFog(drawing, "textures/fog/kept", 0, 0);
    rmap::LoadWorld(map, drawing);
    Shader *fog = r_worldbrushmodel->fogs[0].shader;
    ASSERT_NE(fog, nullptr);
    Shader *wall = r_worldbrushmodel->shaderRefs[0].shader;
    // Static, so that they start zeroed and outlive the test while a shader points at them. One
    // side is filled in each box and the other five stay null, which the stamping has to step
    // over.
    static Shader far, nearBox;
    static SkyParms sky;
    sky = {};
    sky.farboxShaders[2] = &far;
    sky.nearboxShaders[5] = &nearBox;
    wall->flags |= SHADER_SKY;
    wall->skyParms = &sky;
    R_BeginRegistration();
    R_RegisterModel("maps/test.bsp");
    EXPECT_EQ(fog->registrationSequence, r_registrationSequence);
    EXPECT_EQ(far.registrationSequence, r_registrationSequence);
    EXPECT_EQ(nearBox.registrationSequence, r_registrationSequence);
    // Takes the made-up sky off the shader again, so that shutting the renderer down does not come
    // across the test's own data.
    wall->flags &= ~SHADER_SKY;
    wall->skyParms = nullptr;
}

// Cluster 0 sees itself, so its row is binary 01 = 1; cluster 1 sees both, binary 11 = 3. Where
// there is no row to give, the answer is the shared mod_novis row with all bits set, so everything
// counts as visible.
TEST_F(WorldRegistry, ClusterRowsAndTheLeafOfAPoint) {
    EXPECT_EQ(rmap::DropError([] { Mod_PointInLeaf(vec3_origin, nullptr); }), "Mod_PointInLeaf: bad model");
    bspw::InitVis(map, 2);
    bspw::SetVisible(map, 0, 0);
    bspw::SetVisible(map, 1, 0);
    bspw::SetVisible(map, 1, 1);
    rmap::LoadWorld(map, drawing);
    BrushModel *bm = r_worldbrushmodel;
    ASSERT_NE(bm->vis, nullptr);
    EXPECT_EQ(Mod_ClusterPVS(-1, bm), mod_novis);
    EXPECT_EQ(Mod_ClusterPVS(2, bm), mod_novis) << "past the rows";
    EXPECT_EQ(Mod_ClusterPVS(0, bm)[0], 1);
    EXPECT_EQ(Mod_ClusterPVS(1, bm)[0], 3);
    EXPECT_EQ(mod_novis[0], 0xff);
    EXPECT_EQ(mod_novis[MOD_NOVIS_BYTES - 1], 0xff);
    const vec3_t inside = {0, 0, 32};
    const Leaf *leaf = Mod_PointInLeaf(inside, bm);
    EXPECT_EQ(leaf->cluster, 0);
    // Far above the room's ceiling at 64, in solid space, whose leaf belongs to no cluster.
    const vec3_t outside = {0, 0, 1000};
    EXPECT_EQ(Mod_PointInLeaf(outside, bm)->cluster, -1);

    // No nodes at all.
    bspw::Map bare = map;
    bare.nodes.clear();
    bare.vis.reset();
    // The bare map is written under the name of the one already loaded. Without flushmap the old
    // world would be kept and the checks below would run on it.
    Cvar_ForceSet("flushmap", "1");
    rmap::LoadWorld(bare, drawing);
    Cvar_ForceSet("flushmap", "0");
    EXPECT_EQ(rmap::DropError([] { Mod_PointInLeaf(vec3_origin, r_worldbrushmodel); }),
              "Mod_PointInLeaf: bad model");
    EXPECT_EQ(Mod_ClusterPVS(0, r_worldbrushmodel), mod_novis);
}

TEST_F(WorldRegistry, ShutdownFreesEverySlotAndTheWorld) {
    rmap::LoadWorld(map, drawing);
    WriteGameFile("sprites/s.sp2", Sprite({}));
    ASSERT_NE(R_RegisterModel("sprites/s.sp2"), nullptr);
    Mod_FreeAll();
    EXPECT_EQ(mod_numknown, 0);
    EXPECT_EQ(r_worldmodel, nullptr);
    EXPECT_EQ(r_worldbrushmodel, nullptr);
    // Goes over the whole array, not up to mod_numknown, which is 0 by now and would leave nothing
    // to check.
    for (const Model &m : mod_known)
        EXPECT_TRUE(!m.name[0] && !m.mempool);
    // A restart starts from there.
    Mod_Init();
    rmap::LoadWorld(map, drawing);
    EXPECT_EQ(r_worldmodel, &mod_known[0]);
    EXPECT_NE(R_RegisterModel("sprites/s.sp2"), nullptr);
}

TEST_F(WorldRegistry, ModellistPrintsEachModelsPoolAndTheTotal) {
    testutil::CapturePrints();
    Mod_Modellist_f();
    EXPECT_EQ(testutil::CapturedPrints(), "Loaded models:\nTotal resident: 0\n");
    rmap::LoadWorld(map, drawing);
    // Drops what loading the map printed, so the output searched below is the listing alone.
    testutil::ClearPrints();
    Mod_Modellist_f();
    const std::string out = testutil::CapturedPrints();
    testutil::StopCapture();
    const long long size = static_cast<long long>(mod_known[0].mempool->totalsize);
    char line[128];
    std::snprintf(line, sizeof line, "%8lli : maps/test.bsp\n", size);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The world is the one slot in use, so the total equals its pool; the inline models must not
    // add to it.
    EXPECT_NE(out.find("Total resident: " + std::to_string(size) + "\n"), std::string::npos) << out;
}

}  // namespace
