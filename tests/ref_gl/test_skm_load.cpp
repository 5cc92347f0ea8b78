// Loading SKM1 skeletal models with their pose files: where the poses come
// from (the ".cfg" import line or the model's own stem), the absolute poses
// and the frame bounds they give, levels of detail on their base model's
// poses, and every refused model or pose file, which leaves nothing behind.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "tests/ref_gl/model_fixture.h"
#include "tests/ref_gl/skm_fixture.h"
#include "tests/support/model_writer.h"

namespace {

using mdlw::Bytes;

class SkmLoad : public ModelTest {
protected:
    Model *LoadSkm(const mdlw::Skm &m, std::string *error = nullptr, const std::string &name = "models/gun.skm",
                   Model *parent = nullptr) {
        return Load(Mod_LoadSkeletalModel, mdlw::Write(m), error, name, parent);
    }
};

TEST_F(SkmLoad, PosesBecomeAbsoluteAndBoundTheFrames) {
    WriteGameFile("models/gun.skp", mdlw::Write(skmfix::Poses()));
    Model *m = LoadSkm(skmfix::Model());
    ASSERT_EQ(m->type, MOD_SKELETAL);
    const SkeletalModel *s = m->skeletalModel;
    ASSERT_EQ(s->numBones, 4u);
    ASSERT_EQ(s->numFrames, 2u);
    EXPECT_STREQ(s->bones[skmfix::kHead].name, "Head");
    EXPECT_EQ(s->bones[skmfix::kHead].parent, skmfix::kSpine);
    EXPECT_EQ(s->bones[skmfix::kHead].flags, 1);
    // A root keeps its matrix; a child is its parent's times its own.
    const BonePose *p = s->frames[1].bonePoses;
    EXPECT_FLOAT_EQ(p[skmfix::kRoot].m[0][3], 10);
    EXPECT_FLOAT_EQ(p[skmfix::kSpine].m[2][3], 15);
    EXPECT_FLOAT_EQ(p[skmfix::kArm].m[0][3], 14);
    EXPECT_FLOAT_EQ(p[skmfix::kHead].m[0][1], -1);
    EXPECT_FLOAT_EQ(p[skmfix::kHead].m[1][0], 1);
    EXPECT_FLOAT_EQ(p[skmfix::kHead].m[2][3], 18);

    ExpectVec(s->frames[0].mins, 0, 0, 10);
    ExpectVec(s->frames[0].maxs, 2.5f, 1, 18);
    ExpectVec(s->frames[1].mins, 10, 0, 10);
    ExpectVec(s->frames[1].maxs, 12.5f, 1, 18);
    ExpectVec(m->mins, 0, 0, 10);
    ExpectVec(m->maxs, 12.5f, 1, 18);
    EXPECT_FLOAT_EQ(m->radius, s->frames[1].radius);

    ASSERT_EQ(s->numMeshes, 1u);
    const SkeletalMesh &mesh = s->meshes[0];
    EXPECT_STREQ(mesh.name, "body");
    EXPECT_STREQ(mesh.shaderName, "models/skm/body");
    EXPECT_EQ(mesh.numVerts, 3u);
    EXPECT_EQ(mesh.vertexes[1].numInfluences, 2);
    EXPECT_EQ(mesh.vertexes[1].influences[1].bone, skmfix::kArm);
    EXPECT_FLOAT_EQ(mesh.vertexes[1].influences[1].origin[2], 0.5f);
    EXPECT_EQ(mesh.numReferences, 4u);
    Mod_TouchSkeletalModel(m);
    ASSERT_NE(mesh.shader, nullptr);
    EXPECT_STREQ(mesh.shader->name, "models/skm/body");
}

TEST_F(SkmLoad, TwoHalfInfluencesAddTheirWeightedTranslations) {
    // Pre-weighted origins (5,0,0) on two unturned bones at (0,0,0) and
    // (10,0,0): 5 + 5 + 0.5 * 10 = 15.
    mdlw::Skp poses;
    poses.bones = {{"a", -1, 0}, {"b", -1, 0}};
    poses.frames = {{"f", {mdlw::kIdentityPose, mdlw::TranslatePose(10, 0, 0)}}};
    WriteGameFile("models/gun.skp", mdlw::Write(poses));
    mdlw::Skm m;
    m.numBones = 2;
    mdlw::SkmMesh mesh;
    mesh.name = "m";
    mesh.verts = {{{{5, 0, 0}, 0.5f, {0, 0, 1}, 0}, {{5, 0, 0}, 0.5f, {0, 0, 1}, 1}}};
    mesh.st = {{0, 0}};
    mesh.tris = {{0, 0, 0}};
    mesh.refs = {0, 1};
    m.meshes = {mesh};
    Model *model = LoadSkm(m);
    ASSERT_EQ(model->type, MOD_SKELETAL);
    ExpectVec(model->skeletalModel->frames[0].mins, 15, 0, 0);
    ExpectVec(model->skeletalModel->frames[0].maxs, 15, 0, 0);
}

TEST_F(SkmLoad, ThePoseFileIsTheCfgImportOrTheModelsOwnStem) {
    const Bytes poses = mdlw::Write(skmfix::Poses());
    struct Case {
        const char *what;
        const char *cfg;     // models/gun.cfg, or none
        const char *poses;   // where the pose file is
        const char *error;
    };
    const Case cases[] = {
        {"no cfg: the model's stem", nullptr, "models/gun.skp", ""},
        {"the import line", "// made by hand\nscale 1\nimport models/player.skp\n", "models/player.skp", ""},
        {"any case, any extension", "IMPORT models/player.md5\n", "models/player.skp", ""},
        {"the first import counts", "import models/player\nimport models/gun.skp\n", "models/player.skp", ""},
        {"a cfg without import", "scale 1\n", "models/gun.skp", "Could not find pose file for models/gun.skm"},
        {"import without a name", "import\nmodels/gun.skp\n", "models/gun.skp",
         "Could not find pose file for models/gun.skm"},
        {"the import names a missing file", "import models/none.skp\n", "models/gun.skp",
         "Could not find pose file for models/gun.skm"},
        {"no pose file at all", nullptr, "models/other.skp", "Could not find pose file for models/gun.skm"},
        {"an import outside the game", "import /etc/poses\n", "models/gun.skp",
         "Could not find pose file for models/gun.skm"},
    };
    const std::string dir = testutil::EnterTempGameDir() + "/basecrv/";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *f : {"models/gun.cfg", "models/gun.skp", "models/player.skp", "models/other.skp"})
            std::remove((dir + f).c_str());
        if (c.cfg)
            WriteGameFile("models/gun.cfg", std::string(c.cfg));
        WriteGameFile(c.poses, poses);
        std::string error;
        Model *m = LoadSkm(skmfix::Model(), &error);
        EXPECT_EQ(error, c.error);
        if (!*c.error)
            EXPECT_EQ(m->skeletalModel->numFrames, 2u);
        else
            ExpectNothingLoaded(m);
    }
}

TEST_F(SkmLoad, ALevelOfDetailTakesItsBaseModelsPoses) {
    WriteGameFile("models/gun.skp", mdlw::Write(skmfix::Poses()));
    Model *base = LoadSkm(skmfix::Model());
    ASSERT_EQ(base->type, MOD_SKELETAL);
    // Its own mesh: only vertex 2, on the root. No pose file is read for it.
    std::remove((testutil::EnterTempGameDir() + "/basecrv/models/gun.skp").c_str());
    mdlw::Skm low = skmfix::Model();
    mdlw::SkmMesh &mesh = low.meshes[0];
    mesh.name = "body_1";
    mesh.verts = {mesh.verts[2]};
    mesh.st.resize(1);
    mesh.tris = {{0, 0, 0}};
    Model *lod = LoadSkm(low, nullptr, "models/gun_1.skm", base);
    ASSERT_EQ(lod->type, MOD_SKELETAL);
    const SkeletalModel *s = lod->skeletalModel;
    EXPECT_EQ(s->numFrames, 2u);
    EXPECT_STREQ(s->meshes[0].name, "body");
    EXPECT_STREQ(s->bones[skmfix::kHead].name, "Head");
    // Bounds of its own meshes, the base model's left as they were.
    ExpectVec(s->frames[1].mins, 10, 0, 10);
    ExpectVec(s->frames[1].maxs, 10, 0, 10);
    ExpectVec(lod->maxs, 10, 0, 10);
    ExpectVec(base->skeletalModel->frames[1].maxs, 12.5f, 1, 18);
    ExpectVec(base->maxs, 12.5f, 1, 18);
    // It stays whole when its base model goes first.
    Mem_FreePool(&base->mempool);
    EXPECT_FLOAT_EQ(s->frames[1].bonePoses[skmfix::kArm].m[0][3], 14);

    struct Case {
        const char *what;
        std::uint32_t bones;
        bool skeletalParent;
        const char *error;
    };
    const Case cases[] = {
        {"other bone count", 3, true, "models/gun_1.skm has 3 bones, its base model models/gun.skm 4"},
        {"a base that is no skeletal model", 4, false, "models/gun_1.skm is not a LOD model for models/gun.md3"},
    };
    WriteGameFile("models/gun.skp", mdlw::Write(skmfix::Poses()));
    Model *again = LoadSkm(skmfix::Model());
    Model *alias = Slot("models/gun.md3");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        mdlw::Skm m = low;
        m.numBones = c.bones;
        m.meshes[0].refs = {0};
        std::string error;
        Model *refused = LoadSkm(m, &error, "models/gun_1.skm", c.skeletalParent ? again : alias);
        EXPECT_EQ(error, c.error);
        ExpectNothingLoaded(refused);
    }
}

TEST_F(SkmLoad, PoseFrameCountsAtTheLimits) {
    mdlw::Skm m;
    m.numBones = 1;
    mdlw::SkmMesh mesh = skmfix::BodyMesh();
    for (auto &v : mesh.verts)
        for (auto &in : v)
            in.bone = 0;
    mesh.refs = {0};
    m.meshes = {mesh};
    for (const std::uint32_t frames : {0u, 1u, 65536u, 65537u}) {
        SCOPED_TRACE(frames);
        mdlw::Skp p;
        p.bones = {{"root", -1, 0}};
        p.frames.assign(std::max(frames, 1u), {"f", {mdlw::TranslatePose(1, 2, 3)}});
        p.numFrames = frames;
        WriteGameFile("models/gun.skp", mdlw::Write(p));
        std::string error;
        Model *model = LoadSkm(m, &error);
        if (frames == 0)
            EXPECT_EQ(error, "models/gun.skp has no frames");
        else if (frames > 65536)
            EXPECT_EQ(error, "models/gun.skp has too many frames");
        else {
            EXPECT_EQ(error, "");
            ASSERT_EQ(model->skeletalModel->numFrames, frames);
            EXPECT_FLOAT_EQ(model->skeletalModel->frames[frames - 1].bonePoses[0].m[2][3], 3);
        }
    }
}

TEST_F(SkmLoad, FramesSharingTheirPosesAreRefusedWhenTheFileHoldsTooFew) {
    // 1000 frames of 4 bones point at one frame's matrices: 192,000 bytes
    // of poses from a file of 68,000 and some.
    mdlw::Skp p = skmfix::Poses();
    p.frames.resize(1);
    Bytes b = mdlw::Write(p);
    const std::size_t framesAt = 28 + 72 * 4;
    Bytes out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(framesAt));
    const auto matrices = static_cast<std::int32_t>(framesAt + 68 * 1000);
    for (int f = 0; f < 1000; f++) {
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(framesAt),
                   b.begin() + static_cast<std::ptrdiff_t>(framesAt + 68));
        mdlw::PutInt(out, out.size() - 4, matrices);
    }
    out.insert(out.end(), b.end() - 4 * 48, b.end());
    mdlw::PutInt(out, mdlw::kSkpNumFrames, 1000);
    WriteGameFile("models/gun.skp", out);
    std::string error;
    Model *model = LoadSkm(skmfix::Model(), &error);
    EXPECT_EQ(error, "models/gun.skp has 1000 frames of 4 bones, more poses than its " + std::to_string(out.size()) +
                         " bytes hold");
    ExpectNothingLoaded(model);
}

struct BadSkm {
    const char *what;
    std::function<void(mdlw::Skm &, mdlw::Skp &)> edit;
    std::function<void(Bytes &)> patchModel;   // on the model file
    std::function<void(Bytes &)> patchPoses;   // on the pose file
    const char *error;
};

TEST_F(SkmLoad, RefusesWhatItCannotHold) {
    auto field = [](std::size_t at, std::int32_t v) { return [at, v](Bytes &b) { mdlw::PutInt(b, at, v); }; };
    auto meshField = [](std::size_t at, std::int32_t v) {
        return [at, v](Bytes &b) { mdlw::PutInt(b, mdlw::kSkmHeader + at, v); };
    };
    const std::vector<BadSkm> cases = {
        {"type", [](mdlw::Skm &m, mdlw::Skp &) { m.type = 1; }, nullptr, nullptr,
         "models/gun.skm has wrong type number (1 should be 2)"},
        {"file size", [](mdlw::Skm &m, mdlw::Skp &) { m.fileSize = 16777217; }, nullptr, nullptr,
         "models/gun.skm has a size of 16777217 bytes, more than 16777216"},
        {"no meshes", nullptr, field(mdlw::kSkmNumMeshes, 0), nullptr, "models/gun.skm has no meshes"},
        {"33 meshes", nullptr, field(mdlw::kSkmNumMeshes, 33), nullptr, "models/gun.skm has too many meshes"},
        {"negative meshes", nullptr, field(mdlw::kSkmNumMeshes, -1), nullptr, "models/gun.skm has too many meshes"},
        {"no bones", nullptr, field(mdlw::kSkmNumBones, 0), nullptr, "models/gun.skm has no bones"},
        {"257 bones", nullptr, field(mdlw::kSkmNumBones, 257), nullptr, "models/gun.skm has too many bones"},
        {"negative bones", nullptr, field(mdlw::kSkmNumBones, -4), nullptr, "models/gun.skm has too many bones"},
        {"no vertexes", nullptr, meshField(mdlw::kSkmMeshNumVerts, 0), nullptr,
         "mesh 0 in model models/gun.skm has no vertexes"},
        {"0x30001 vertexes", nullptr, meshField(mdlw::kSkmMeshNumVerts, 0x30001), nullptr,
         "mesh 0 in model models/gun.skm has too many vertexes"},
        {"more vertexes than can be drawn", nullptr, meshField(mdlw::kSkmMeshNumVerts, 4097), nullptr,
         "mesh 0 in model models/gun.skm has 4097 vertexes, more than the 4096 that can be drawn"},
        {"no indices", nullptr, meshField(mdlw::kSkmMeshNumTris, 0), nullptr,
         "mesh 0 in model models/gun.skm has no indices"},
        {"0x10001 triangles", nullptr, meshField(mdlw::kSkmMeshNumTris, 0x10001), nullptr,
         "mesh 0 in model models/gun.skm has too many indices"},
        {"more indices than can be drawn", nullptr, meshField(mdlw::kSkmMeshNumTris, 8193), nullptr,
         "mesh 0 in model models/gun.skm has 24579 indices, more than the 24576 that can be drawn"},
        {"no references", nullptr, meshField(mdlw::kSkmMeshNumRefs, 0), nullptr,
         "mesh 0 in model models/gun.skm has no bone references"},
        {"257 references", nullptr, meshField(mdlw::kSkmMeshNumRefs, 257), nullptr,
         "mesh 0 in model models/gun.skm has too many bone references"},
        {"reference past the bones", [](mdlw::Skm &m, mdlw::Skp &) { m.meshes[0].refs[3] = 4; }, nullptr, nullptr,
         "mesh 0 in model models/gun.skm references bone 4 of 4"},
        {"negative reference", [](mdlw::Skm &m, mdlw::Skp &) { m.meshes[0].refs[0] = -1; }, nullptr, nullptr,
         "mesh 0 in model models/gun.skm references bone -1 of 4"},
        {"influence past the bones", [](mdlw::Skm &m, mdlw::Skp &) { m.meshes[0].verts[1][1].bone = 9; }, nullptr,
         nullptr, "mesh 0 in model models/gun.skm has an influence of bone 9 it does not reference"},
        {"influence of a bone not referenced",
         [](mdlw::Skm &m, mdlw::Skp &) { m.meshes[0].refs = {0, 1, 2}; }, nullptr, nullptr,
         "mesh 0 in model models/gun.skm has an influence of bone 3 it does not reference"},
        {"negative influence count", nullptr,
         [](Bytes &b) {
             const std::int32_t verts = b[mdlw::kSkmHeader + mdlw::kSkmMeshOfsVerts] |
                                        b[mdlw::kSkmHeader + mdlw::kSkmMeshOfsVerts + 1] << 8;
             mdlw::PutInt(b, static_cast<std::size_t>(verts), -1);
         },
         nullptr, "mesh 0 in model models/gun.skm has a vertex of -1 influences"},
        {"influences past the end", nullptr,
         [](Bytes &b) {
             const std::int32_t verts = b[mdlw::kSkmHeader + mdlw::kSkmMeshOfsVerts] |
                                        b[mdlw::kSkmHeader + mdlw::kSkmMeshOfsVerts + 1] << 8;
             mdlw::PutInt(b, static_cast<std::size_t>(verts), 1 << 20);
         },
         nullptr, "models/gun.skm: vertexes outside the file"},
        {"index past the vertexes", [](mdlw::Skm &m, mdlw::Skp &) { m.meshes[0].tris[0][1] = 3; }, nullptr, nullptr,
         "mesh 0 in model models/gun.skm has index 3 of 3 vertexes"},
        {"short header", nullptr, [](Bytes &b) { b.resize(20); }, nullptr, "models/gun.skm: header outside the file"},
        {"mesh headers offset", nullptr, field(mdlw::kSkmOfsMeshes, -8), nullptr,
         "models/gun.skm: mesh headers outside the file"},
        {"vertexes offset", nullptr, meshField(mdlw::kSkmMeshOfsVerts, 1 << 30), nullptr,
         "models/gun.skm: vertexes outside the file"},
        {"coordinates offset", nullptr, meshField(mdlw::kSkmMeshOfsSt, 1 << 30), nullptr,
         "models/gun.skm: texture coordinates outside the file"},
        {"triangles offset", nullptr, meshField(mdlw::kSkmMeshOfsTris, -1), nullptr,
         "models/gun.skm: triangles outside the file"},
        {"references offset", nullptr, meshField(mdlw::kSkmMeshOfsRefs, 1 << 30), nullptr,
         "models/gun.skm: bone references outside the file"},
        // The pose file.
        {"pose id", [](mdlw::Skm &, mdlw::Skp &p) { p.ident = "SKM2"; }, nullptr, nullptr,
         "uknown fileid for models/gun.skp"},
        {"pose type", [](mdlw::Skm &, mdlw::Skp &p) { p.type = 3; }, nullptr, nullptr,
         "models/gun.skp has wrong type number (3 should be 2)"},
        {"pose size", nullptr, nullptr, field(8, -1), "models/gun.skp has a size of 4294967295 bytes, more than 16777216"},
        {"pose bone count", [](mdlw::Skm &, mdlw::Skp &p) { p.numBones = 5; }, nullptr, nullptr,
         "models/gun.skp has 5 bones, its model 4"},
        {"parent after its child", [](mdlw::Skm &, mdlw::Skp &p) { p.bones[1].parent = 2; }, nullptr, nullptr,
         "models/gun.skp has bone 1 with parent 2"},
        {"bone its own parent", [](mdlw::Skm &, mdlw::Skp &p) { p.bones[3].parent = 3; }, nullptr, nullptr,
         "models/gun.skp has bone 3 with parent 3"},
        {"short pose file", nullptr, nullptr, [](Bytes &b) { b.resize(27); }, "models/gun.skp: header outside the file"},
        {"bones offset", nullptr, nullptr, field(mdlw::kSkpOfsBones, 1 << 30), "models/gun.skp: bones outside the file"},
        {"frames offset", nullptr, nullptr, field(mdlw::kSkpOfsFrames, -68), "models/gun.skp: frames outside the file"},
        {"poses cut short", nullptr, nullptr, [](Bytes &b) { b.resize(b.size() - 4); },
         "models/gun.skp: bone poses outside the file"},
    };
    for (const BadSkm &c : cases) {
        SCOPED_TRACE(c.what);
        mdlw::Skm m = skmfix::Model();
        mdlw::Skp p = skmfix::Poses();
        if (c.edit)
            c.edit(m, p);
        Bytes model = mdlw::Write(m), poses = mdlw::Write(p);
        if (c.patchModel)
            c.patchModel(model);
        if (c.patchPoses)
            c.patchPoses(poses);
        WriteGameFile("models/gun.skp", poses);
        std::string error;
        Model *refused = Load(Mod_LoadSkeletalModel, model, &error, "models/gun.skm");
        EXPECT_EQ(error, c.error);
        ExpectNothingLoaded(refused);
    }
}

}  // namespace
