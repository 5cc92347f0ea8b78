// Skeletal models in a view: skinning of the four-bone model into the work
// arrays between two frames, the blending of only the referenced bones,
// the shader choice of queueing, the weapon's state, and attachments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "tests/ref_gl/model_fixture.h"
#include "tests/ref_gl/skm_fixture.h"
#include "tests/support/model_writer.h"

namespace {

// The tests put a small skeletal model through R_QueueSkeletalModel and R_DrawSkeletalModel and
// check what these leave in shared state: the mesh list, the vertex and normal work arrays, the
// bone poses, the recorded GL calls and the console text. Queueing comes first, because drawing
// takes the entries it made. Later draws reuse the same arrays, so results are checked right after
// the draw they belong to. The attachment test needs no entity and asks the loaded model directly.
class SkmDraw : public ModelTest {
protected:
    // The pose file is written before the model of the same base name is loaded, and the model is
    // touched before a test uses it. Tests that need other meshes pass a changed copy of the
    // fixture's model.
    Model *LoadGun(const mdlw::Skm &m = skmfix::Model()) {
        WriteGameFile("models/gun.skp", mdlw::Write(skmfix::Poses()));
        Model *model = Load(Mod_LoadSkeletalModel, mdlw::Write(m), nullptr, "models/gun.skm");
        Mod_TouchSkeletalModel(model);
        return model;
    }

    // The list is emptied first so that it holds this entity's meshes alone. The entity is not
    // copied, so frame numbers corrected on the way show up in the caller's variable.
    void QueueAndDraw(RenderEntity *e, int shadowPass = 0) {
        ClearMeshList();
        currentEntity = e;
        R_QueueSkeletalModel(e);
        for (const MeshListEntry &entry : Queued())
            R_DrawSkeletalModel(&entry, shadowPass);
    }
};

// Reads the global work array, so it speaks only for the latest draw.
void ExpectXyz(int v, float x, float y, float z) {
    SCOPED_TRACE(v);
    EXPECT_NEAR(r_modelXyz[v][0], x, 1e-5f);
    EXPECT_NEAR(r_modelXyz[v][1], y, 1e-5f);
    EXPECT_NEAR(r_modelXyz[v][2], z, 1e-5f);
}

TEST_F(SkmDraw, VerticesAreSkinnedOnTheBlendedPoses) {
    Model *m = LoadGun();
    struct Case {
        const char *what;
        // backLerp is the weight of the old frame. At 0.25, vertex 0 lies at 0.25 * 0 + 0.75 * 10
        // = 7.5 along x, and a scale of 2 takes that to 15.
        float backLerp, scale;
        // Weighted by backLerp as well: -8 * 0.25 = -2, which takes vertex 0 from 7.5 to 5.5.
        float oldOriginX;   // the origin stays at 0
        float v0[3], v1[3], v2[3];
    };
    // Frame 1 is frame 0 moved 10 along x (see skm_fixture.h).
    const Case cases[] = {
        {"frame alone", 0, 1, 0, {10, 1, 18}, {12.5f, 0, 15.5f}, {10, 0, 10}},
        {"old frame alone", 1, 1, 0, {0, 1, 18}, {2.5f, 0, 15.5f}, {0, 0, 10}},
        {"a quarter", 0.25f, 1, 0, {7.5f, 1, 18}, {10, 0, 15.5f}, {7.5f, 0, 10}},
        // The old origin 8 back: a quarter of it moves every vertex.
        {"a quarter, moving", 0.25f, 1, -8, {5.5f, 1, 18}, {8, 0, 15.5f}, {5.5f, 0, 10}},
        {"a quarter, twice the size", 0.25f, 2, 0, {15, 2, 36}, {20, 0, 31}, {15, 0, 20}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RenderEntity e = Entity(m);
        e.frame = 1;
        e.oldFrame = 0;
        e.backLerp = c.backLerp;
        e.scale = c.scale;
        e.oldOrigin[0] = c.oldOriginX;
        QueueAndDraw(&e);
        ASSERT_EQ(Queued().size(), 1u);
        ExpectXyz(0, c.v0[0], c.v0[1], c.v0[2]);
        ExpectXyz(1, c.v1[0], c.v1[1], c.v1[2]);
        ExpectXyz(2, c.v2[0], c.v2[1], c.v2[2]);
        // The head's quarter turn carries vertex 0's normal from x to y.
        EXPECT_NEAR(r_modelNormals[0][0], 0, 1e-3f);
        EXPECT_NEAR(r_modelNormals[0][1], 1, 1e-2f);
        // The same length is expected in the case of scale 2, so the scale must reach positions
        // but not normals.
        EXPECT_NEAR(r_modelNormals[2][2], 1, 1e-2f);
        EXPECT_EQ(skm_mesh.numVertexes, 3);
        EXPECT_EQ(skm_mesh.numIndexes, 3);
        EXPECT_EQ(skm_mesh.xyzArray, r_modelXyz);
    }
}

TEST_F(SkmDraw, OnlyTheBonesAMeshReferencesAreBlended) {
    mdlw::Skm gun = skmfix::Model();
    // Vertex 2 alone, on the root: the mesh needs no other bone.
    mdlw::SkmMesh &mesh = gun.meshes[0];
    // The braces copy vertex 2 before the assignment drops the old list. It is then vertex 0, so
    // the texture coordinates, the triangle and the bone references are cut down to match.
    mesh.verts = {mesh.verts[2]};
    mesh.st.resize(1);
    mesh.tris = {{0, 0, 0}};
    mesh.refs = {skmfix::kRoot};
    Model *m = LoadGun(gun);
    // The poses are global and may hold values from an earlier draw. A marker in the x translation
    // of each one shows which bones this draw writes: the root must change to 10, the arm must
    // keep -77.
    for (BonePose &p : skm_bonePoses)
        p.m[0][3] = -77;
    RenderEntity e = Entity(m);
    e.frame = 1;
    QueueAndDraw(&e);
    EXPECT_FLOAT_EQ(skm_bonePoses[skmfix::kRoot].m[0][3], 10);
    EXPECT_FLOAT_EQ(skm_bonePoses[skmfix::kArm].m[0][3], -77);
    ExpectXyz(0, 10, 0, 10);
}

TEST_F(SkmDraw, ShadersComeFromTheSkinFileTheCustomShaderOrTheMesh) {
    mdlw::Skm gun = skmfix::Model();
    // The skin file below names BARREL and is expected to match this mesh, so neither case nor the
    // _2 ending may count.
    gun.meshes.push_back(skmfix::BodyMesh("barrel_2"));
    gun.meshes[1].shader = "models/skm/barrel";
    Model *m = LoadGun(gun);
    WriteGameFile("models/gun.skin", "BARREL,skins/steel\n");
    SkinFile *skin = R_RegisterSkinFile("models/gun.skin");
    Shader *custom = R_RegisterSkin("custom");
    struct Case {
        const char *what;
        // The first case sets a custom shader too, which shows that the skin file takes
        // precedence. A mesh the skin file does not name is left out of the queue and does not
        // fall back to the custom shader.
        SkinFile *skinFile;
        Shader *customShader;
        std::vector<std::string> shaders;
        // Mesh i is queued under the number -(i + 1), so the second mesh keeps -2 even when it is
        // queued alone.
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {"skin file: only the mesh it names", skin, custom, {"skins/steel"}, {-2}},
        {"custom shader", nullptr, custom, {"custom", "custom"}, {-1, -2}},
        {"the meshes' own", nullptr, nullptr, {"models/skm/body", "models/skm/barrel"}, {-1, -2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RenderEntity e = Entity(m);
        e.skinFile = c.skinFile;
        e.customShader = c.customShader;
        e.skinNumber = 1;   // not used by skeletal models
        ClearMeshList();
        currentEntity = &e;
        R_QueueSkeletalModel(&e);
        std::vector<std::string> shaders;
        std::vector<int> numbers;
        for (const MeshListEntry &entry : Queued()) {
            shaders.push_back(entry.shader->name);
            numbers.push_back(entry.meshNumber);
        }
        EXPECT_EQ(shaders, c.shaders);
        EXPECT_EQ(numbers, c.numbers);
    }
}

TEST_F(SkmDraw, FramesTheModelLacksBecomeFrameZero) {
    Model *m = LoadGun();
    RenderEntity e = Entity(m);
    // Frames 0 and 1 exist, so 2 is just past the end, and -3 tests the negative side.
    e.frame = 2;
    e.oldFrame = -3;
    fake::ConsoleText().clear();
    QueueAndDraw(&e);
    // The correction is written into the entity itself, and the vertex checked last lies where
    // frame 0 puts it.
    EXPECT_EQ(e.frame, 0);
    EXPECT_EQ(e.oldFrame, 0);
    EXPECT_NE(fake::ConsoleText().find("R_SkeletalModelBBox models/gun.skm: no such frame 2"), std::string::npos);
    EXPECT_NE(fake::ConsoleText().find("R_SkeletalModelBBox models/gun.skm: no such oldframe -3"), std::string::npos);
    ExpectXyz(2, 0, 0, 10);
}

TEST_F(SkmDraw, AWeaponIsNeverMirroredAndAlwaysFacesClockwise) {
    Model *m = LoadGun();
    for (const int flags : {RF_WEAPONMODEL, RF_WEAPONMODEL | RF_WEAPONMIRROR}) {
        SCOPED_TRACE(flags);
        RenderEntity e = Entity(m);
        e.flags = flags;
        ClearMeshList();
        currentEntity = &e;
        R_QueueSkeletalModel(&e);
        ASSERT_EQ(Queued().size(), 1u);
        // Cleared after queueing, so that only the calls of the draw are recorded.
        glrec::Clear();
        R_DrawSkeletalModel(&Queued()[0], 0);
        // glScalef is collected although none is expected: a mirroring scale would add an entry
        // and break the comparison. The list also fixes the order, with the counterclockwise
        // setting restored after the matrix is popped.
        std::vector<std::string> calls;
        for (const std::string &c : glrec::Calls())
            if (c.rfind("glScalef", 0) == 0 || c.rfind("glFrontFace", 0) == 0 || c.rfind("glPushMatrix", 0) == 0 ||
                c.rfind("glPopMatrix", 0) == 0)
                calls.push_back(c);
        // GL_CW 0x900, GL_CCW 0x901.
        EXPECT_EQ(calls, (std::vector<std::string>{"glPushMatrix()", "glFrontFace(0x900)", "glPopMatrix()",
                                                   "glFrontFace(0x901)"}));
    }
}

TEST_F(SkmDraw, AttachmentsAreTheFlaggedBonesPosesInterpolated) {
    Model *m = LoadGun();
    const SkeletalModel *s = m->skeletalModel;
    Orientation o{};
    // The frames are passed old first, and the fraction here weighs the new one, the opposite of
    // an entity's backLerp: 0 + 0.25 * 10 = 2.5.
    ASSERT_EQ(R_SkeletalModelLerpAttachment(&o, s, 0, 1, 0.25f, "head"), 1);
    EXPECT_FLOAT_EQ(o.origin[0], 2.5f);
    EXPECT_FLOAT_EQ(o.origin[2], 18);
    // Axis r is row r of the pose: the quarter turn as it is stored.
    EXPECT_FLOAT_EQ(o.axis[0][1], -1);
    EXPECT_FLOAT_EQ(o.axis[1][0], 1);
    EXPECT_FLOAT_EQ(o.axis[2][2], 1);
    // With the frames swapped and a fraction of 1, only frame 0 counts. The bone name matches in
    // any case.
    ASSERT_EQ(R_SkeletalModelLerpAttachment(&o, s, 1, 0, 1, "HEAD"), 1);
    EXPECT_FLOAT_EQ(o.origin[0], 0);

    fake::ConsoleText().clear();
    // The 5 is a marker: a failed lookup must return 0 and leave the caller's orientation as it
    // was.
    Orientation untouched{};
    untouched.origin[1] = 5;
    // The arm is a bone but no attachment point.
    EXPECT_EQ(R_SkeletalModelLerpAttachment(&untouched, s, 0, 1, 0.5f, "arm"), 0);
    EXPECT_EQ(untouched.origin[1], 5);
    EXPECT_NE(fake::ConsoleText().find("R_SkeletalModelLerpAttachment: no such bone arm"), std::string::npos);
    // Unlike an unknown bone, unknown frames do not make the call fail: it warns, uses frame 0 and
    // still returns 1.
    ASSERT_EQ(R_SkeletalModelLerpAttachment(&o, s, 7, 9, 0.5f, "head"), 1);
    EXPECT_FLOAT_EQ(o.origin[0], 0);
    EXPECT_NE(fake::ConsoleText().find("R_SkeletalModelLerpAttachment head: no such oldframe 7"), std::string::npos);
}

}  // namespace
