// Loading IDP2 and IDP3 alias models from writer-made files: what lands in
// the model (frames, bounds, tags, meshes, skins, the IDP2 vertex remap and
// its rebuilt normals), and every refused file, which leaves nothing behind.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "tests/ref_gl/alias_fixture.h"
#include "tests/ref_gl/model_fixture.h"
#include "tests/support/model_writer.h"

namespace {

using mdlw::Bytes;

using aliasfix::QuadMd3;

// One frame, one triangle mesh.
mdlw::Md3 TriangleMd3() {
    // The one frame and three vertices are the baseline the refusal cases damage one way at a
    // time. Positions are stored in 1/64 units, so 64 is one unit. It has no tags, which is why
    // dropping its mesh leaves a model with nothing in it.
    mdlw::Md3 m;
    m.frames.resize(1);
    mdlw::Md3Mesh &mesh = m.meshes.emplace_back();
    mesh.name = "body";
    mesh.skins = {"body"};
    mesh.tris = {{0, 1, 2}};
    mesh.st = {{0, 0}, {1, 0}, {0, 1}};
    mesh.verts = {{{0, 0, 0}}, {{64, 0, 0}}, {{0, 64, 0}}};
    return m;
}

class AliasLoad : public ModelTest {};

// Checks a two-frame file from QuadMd3 from the top down: frames, model bounds, tags, then the
// mesh. Tags and vertices lie in flat arrays, all of frame 0 first and then all of frame 1, so an
// index is frame * count + item.
TEST_F(AliasLoad, Idp3FramesTagsMeshesAndSkinsLand) {
    Model *m = Load(Mod_LoadAliasModelIDP3, mdlw::Write(QuadMd3()));
    ASSERT_EQ(m->type, MOD_ALIAS);
    const AliasModel *a = m->aliasModel;
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->numFrames, 2);
    // IDP3 frames carry a fixed scale of 1/64, as the vertex shorts are fixed point. Only the
    // translation differs between frames.
    ExpectVec(a->frames[0].scale, 1.0f / 64, 1.0f / 64, 1.0f / 64);
    ExpectVec(a->frames[0].translate, 10, 0, 0);
    ExpectVec(a->frames[0].mins, 10, 0, 0);
    ExpectVec(a->frames[0].maxs, 11, 1, 2);
    ExpectVec(a->frames[1].mins, 0, 0, -5);
    ExpectVec(a->frames[1].maxs, 2, 2, -1);
    EXPECT_FLOAT_EQ(a->frames[1].radius, RadiusFromBounds(a->frames[1].mins, a->frames[1].maxs));
    // The model holds every frame; its radius is the largest frame's.
    ExpectVec(m->mins, 0, 0, -5);
    // The union is taken per axis: frame 0 gives x 11 and z 2, frame 1 gives y 2, so no single
    // frame has this corner.
    ExpectVec(m->maxs, 11, 2, 2);
    EXPECT_FLOAT_EQ(m->radius, std::max(a->frames[0].radius, a->frames[1].radius));

    ASSERT_EQ(a->numTags, 2);
    EXPECT_STREQ(a->tags[0].name, "tag_head");
    // With two tags per frame, tags[3] is frame 1 * 2 + tag 1, the weapon tag in the second frame.
    // tags[2] below is the head tag of that same frame.
    EXPECT_STREQ(a->tags[3].name, "tag_weapon");
    ExpectVec(a->tags[2].origin, 0, 0, 28);
    ExpectVec(a->tags[3].origin, 6, 0, 8);
    ExpectVec(a->tags[3].axis[0], 0, 1, 0);

    ASSERT_EQ(a->numMeshes, 1);
    const AliasMesh &mesh = a->meshes[0];
    // A level-of-detail suffix is cut; skin names end before their '.'.
    EXPECT_STREQ(mesh.name, "torso");
    ASSERT_EQ(mesh.numSkins, 2);
    EXPECT_STREQ(mesh.skins[0].name, "models/x/torso");
    EXPECT_STREQ(mesh.skins[1].name, "models/x/torso_glow");
    // IDP3 skins belong to the meshes, so the model's own list stays empty. IDP2 is the other way
    // round.
    EXPECT_EQ(a->numSkins, 0);
    ASSERT_EQ(mesh.numVerts, 4);
    ASSERT_EQ(mesh.numTris, 2);
    // Two triangles share the corners 0 and 2, so four vertices serve six elements.
    EXPECT_EQ(std::vector<int>(mesh.elems, mesh.elems + 6), (std::vector<int>{0, 1, 2, 0, 2, 3}));
    EXPECT_FLOAT_EQ(mesh.stArray[2][0], 1);
    EXPECT_FLOAT_EQ(mesh.stArray[3][1], 1);
    // Index 7 is frame 1 * 4 vertices + vertex 3. Its z of 256 is 256 / 64 = 4 units, the height
    // of frame 1's box from -5 to -1; the points stay unscaled in the model.
    EXPECT_EQ(mesh.vertexes[7].point[2], 256);
    EXPECT_EQ(mesh.vertexes[4].latLong[0], 64);
    EXPECT_EQ(mesh.vertexes[4].latLong[1], 0);
}

// A file with tags but no meshes is accepted, while one with neither is refused in
// Idp3RefusesWhatItCannotHold. With no vertex to widen it, the box stays inside out: on x the
// minimum is about 1572.5 and the maximum about -1552.5, so code that reads these bounds must not
// take mins <= maxs for granted.
TEST_F(AliasLoad, Idp3WithTagsAndNoMeshesKeepsEmptyFrameBounds) {
    mdlw::Md3 m = QuadMd3();
    m.meshes.clear();
    Model *model = Load(Mod_LoadAliasModelIDP3, mdlw::Write(m));
    ASSERT_EQ(model->type, MOD_ALIAS);
    EXPECT_EQ(model->aliasModel->numMeshes, 0);
    // The empty box, in 1/64 units, moved by the frame's origin.
    ExpectVec(model->aliasModel->frames[0].mins, 10 + 99999.0f / 64, 99999.0f / 64, 99999.0f / 64);
    ExpectVec(model->aliasModel->frames[0].maxs, 10 - 99999.0f / 64, -99999.0f / 64, -99999.0f / 64);
}

// Zero vertices are allowed here because the mesh has zero triangles too. The "no vertices"
// refusal case keeps its one triangle, and that is what makes it an error. The mesh still needs a
// skin, as a mesh without skins is refused.
TEST_F(AliasLoad, Idp3KeepsAMeshWithoutTrianglesEmpty) {
    // As the packs' player models have them: no triangles, no vertices.
    mdlw::Md3 m = QuadMd3();
    mdlw::Md3Mesh &empty = m.meshes.emplace_back();
    empty.name = "u_vest";
    empty.skins = {"vest"};
    Model *model = Load(Mod_LoadAliasModelIDP3, mdlw::Write(m));
    ASSERT_EQ(model->type, MOD_ALIAS);
    ASSERT_EQ(model->aliasModel->numMeshes, 2);
    const AliasMesh &mesh = model->aliasModel->meshes[1];
    EXPECT_STREQ(mesh.name, "u_vest");
    EXPECT_EQ(mesh.numTris, 0);
    EXPECT_EQ(mesh.numVerts, 0);
    // It adds nothing to the bounds.
    ExpectVec(model->maxs, 11, 2, 2);
}

// The accepting side of the limits: 16 tags, 32 meshes, and 256 skins, 4096 vertices and 8192
// triangles in one mesh. The refusal cases use one more of each (17, 33, 257, 4097, 8193), so the
// two tests together pin each of these limits exactly.
TEST_F(AliasLoad, Idp3AtEveryLimitLoads) {
    mdlw::Md3 m;
    m.frames.resize(2);
    m.numTags = 16;
    // Tags are stored once per frame, so 2 frames * 16 tags need 32 records. The names repeat with
    // i % 16 to give both frames the same tags in the same order.
    m.tags.resize(32);
    for (int i = 0; i < 32; i++)
        m.tags[static_cast<std::size_t>(i)].name = "tag" + std::to_string(i % 16);
    for (int k = 0; k < 32; k++) {
        mdlw::Md3Mesh &mesh = m.meshes.emplace_back();
        mesh.name = "mesh" + std::to_string(k);
        mesh.skins = {"skin"};
        mesh.tris = {{0, 1, 2}};
        mesh.st.assign(3, {0, 0});
        // Vertices are also stored per frame: 2 frames * 3 vertices make 6, while the texture
        // coordinates above are shared by the frames and need only 3.
        mesh.verts.assign(6, {{1, 2, 3}});
    }
    // The first mesh is as large as a mesh may be.
    mdlw::Md3Mesh &big = m.meshes[0];
    // This reference is taken after the loop on purpose: emplace_back may move the meshes, and a
    // reference taken earlier would then dangle.
    big.skins.assign(256, "skin");
    big.st.assign(4096, {0, 0});
    big.verts.assign(2 * 4096, {{1, 2, 3}});
    big.tris.clear();
    // The modulo keeps every element below 4096. Triangle 4095, for example, is 4095, 0, 1, and
    // the second 4096 triangles repeat the first.
    for (int t = 0; t < 8192; t++)
        big.tris.push_back({t % 4096, (t + 1) % 4096, (t + 2) % 4096});
    Model *model = Load(Mod_LoadAliasModelIDP3, mdlw::Write(m));
    ASSERT_EQ(model->type, MOD_ALIAS);
    EXPECT_EQ(model->aliasModel->numMeshes, 32);
    EXPECT_EQ(model->aliasModel->numTags, 16);
    EXPECT_EQ(model->aliasModel->meshes[0].numTris, 8192);
    EXPECT_EQ(model->aliasModel->meshes[0].numVerts, 4096);
    EXPECT_EQ(model->aliasModel->meshes[0].numSkins, 256);
}

// A way to spoil a good file, and the exact error expected for it. Either hook may be null. An
// edit changes the description before it is written, so the writer lays the file out around it; a
// patch overwrites finished bytes, which gives counts and offsets that disagree with the data.
struct BadFile {
    const char *what;
    std::function<void(mdlw::Md3 &)> edit;       // on the description
    std::function<void(Bytes &, const mdlw::Md3Layout &)> patch;   // on the bytes
    const char *error;
};

// Each case starts from a fresh TriangleMd3 and must fail with its own message and leave nothing
// loaded. Messages are compared whole, so changing the loader's wording, or the order of its
// checks where a file breaks several rules, shows up here.
TEST_F(AliasLoad, Idp3RefusesWhatItCannotHold) {
    using L = mdlw::Md3Layout;
    const std::size_t mesh = 0;   // meshStart index
    // Mesh fields lie relative to the start of their mesh, which only the writer's layout knows.
    // Both values are captured by copy, since the returned function runs long after this call has
    // ended.
    auto meshField = [](std::size_t field, std::int32_t v) {
        return [field, v](Bytes &b, const L &l) { mdlw::PutInt(b, l.meshStart[0] + field, v); };
    };
    // Header fields are at fixed places from the start of the file, so the layout is not needed.
    auto headerField = [](std::size_t field, std::int32_t v) {
        return [field, v](Bytes &b, const L &) { mdlw::PutInt(b, field, v); };
    };
    // Counts are tried at one past the limit and at zero or -1, offsets both far past the end and
    // before the start. The tag offset case needs an edit as well as a patch, because without a
    // tag there would be no tag data to place. The ids in the mesh id message are the four
    // characters read as a little-endian integer, "IDP2" being 844121161.
    const std::vector<BadFile> cases = {
        {"version", [](mdlw::Md3 &m) { m.version = 14; }, nullptr,
         "models/test.md3 has wrong version number (14 should be 15)"},
        {"no frames", nullptr, headerField(mdlw::kMd3NumFrames, 0), "model models/test.md3 has no frames"},
        {"1025 frames", nullptr, headerField(mdlw::kMd3NumFrames, 1025), "model models/test.md3 has too many frames"},
        {"17 tags", nullptr, headerField(mdlw::kMd3NumTags, 17), "model models/test.md3 has too many tags"},
        {"-1 tags", nullptr, headerField(mdlw::kMd3NumTags, -1), "model models/test.md3 has invalid number of tags"},
        {"-1 meshes", nullptr, headerField(mdlw::kMd3NumMeshes, -1),
         "model models/test.md3 has invalid number of meshes"},
        {"33 meshes", nullptr, headerField(mdlw::kMd3NumMeshes, 33), "model models/test.md3 has too many meshes"},
        {"no meshes or tags",
         [](mdlw::Md3 &m) {
             // TriangleMd3 has no tags either, so this leaves neither meshes nor tags, the one
             // combination refused for lack of meshes.
             m.meshes.clear();
         },
         nullptr, "model models/test.md3 has no meshes"},
        {"mesh id", [](mdlw::Md3 &m) { m.meshes[0].ident = "IDP2"; }, nullptr,
         "mesh body in model models/test.md3 has wrong id (844121161 should be 860898377)"},
        {"mesh without skins", [](mdlw::Md3 &m) { m.meshes[0].skins.clear(); }, nullptr,
         "mesh 0 in model models/test.md3 has no skins"},
        {"257 skins", nullptr, meshField(mdlw::kMd3MeshNumSkins, 257),
         "mesh 0 in model models/test.md3 has too many skins"},
        {"negative triangles", nullptr, meshField(mdlw::kMd3MeshNumTris, -1),
         "mesh 0 in model models/test.md3 has no elements"},
        {"8193 triangles", nullptr, meshField(mdlw::kMd3MeshNumTris, 8193),
         "mesh 0 in model models/test.md3 has too many triangles"},
        {"no vertices", nullptr, meshField(mdlw::kMd3MeshNumVerts, 0),
         "mesh 0 in model models/test.md3 has no vertices"},
        {"4097 vertices", nullptr, meshField(mdlw::kMd3MeshNumVerts, 4097),
         "mesh 0 in model models/test.md3 has too many vertices"},
        {"mesh frames", [](mdlw::Md3 &m) { m.meshes[0].numFrames = 2; }, nullptr,
         "mesh 0 in model models/test.md3 has 2 frames, the model 1"},
        {"element past the vertices", [](mdlw::Md3 &m) { m.meshes[0].tris[0][2] = 3; }, nullptr,
         "mesh 0 in model models/test.md3 has element 3 of 3 vertices"},
        {"negative element", [](mdlw::Md3 &m) { m.meshes[0].tris[0][0] = -1; }, nullptr,
         "mesh 0 in model models/test.md3 has element -1 of 3 vertices"},
        {"short file", nullptr, [](Bytes &b, const L &) { b.resize(100); }, "models/test.md3: header outside the file"},
        {"frames offset", nullptr, headerField(mdlw::kMd3OfsFrames, 1 << 30), "models/test.md3: frames outside the file"},
        {"negative frames offset", nullptr, headerField(mdlw::kMd3OfsFrames, -56),
         "models/test.md3: frames outside the file"},
        {"tags offset", [](mdlw::Md3 &m) { m.numTags = 1; m.tags.resize(1); }, headerField(mdlw::kMd3OfsTags, 1 << 30),
         "models/test.md3: tags outside the file"},
        {"mesh offset", nullptr, headerField(mdlw::kMd3OfsMeshes, 1 << 30), "models/test.md3: mesh header outside the file"},
        {"second mesh past the end", nullptr, [](Bytes &b, const L &) { mdlw::PutInt(b, mdlw::kMd3NumMeshes, 2); },
         "models/test.md3: mesh header outside the file"},
        {"triangles offset", nullptr, meshField(mdlw::kMd3MeshOfsTris, -1000),
         "models/test.md3: triangles outside the file"},
        {"skins offset", nullptr, meshField(mdlw::kMd3MeshOfsSkins, 1 << 30), "models/test.md3: mesh skins outside the file"},
        {"coordinates offset", nullptr, meshField(mdlw::kMd3MeshOfsSt, 1 << 30),
         "models/test.md3: texture coordinates outside the file"},
        // 3 vertices x 8 bytes from 8 bytes before the end: the last ones are past it.
        {"vertices cut short", nullptr, [](Bytes &b, const L &l) {
             // The stored offset counts from the mesh, so the mesh start is subtracted to land 8
             // bytes before the end of the file. Of the 24 bytes needed, 16 are then missing
             // although the offset itself is inside the file, so checking the start alone would
             // not catch it.
             mdlw::PutInt(b, l.meshStart[0] + mdlw::kMd3MeshOfsVerts, static_cast<std::int32_t>(b.size() - l.meshStart[0] - 8));
         },
         "models/test.md3: vertices outside the file"},
    };
    (void)mesh;
    for (const BadFile &c : cases) {
        SCOPED_TRACE(c.what);
        mdlw::Md3 m = TriangleMd3();
        if (c.edit)
            c.edit(m);
        mdlw::Md3Layout layout;
        // The layout is filled in here, after the edit, so a patch sees where the mesh of the
        // edited file really starts.
        Bytes b = mdlw::Write(m, &layout);
        if (c.patch)
            c.patch(b, layout);
        std::string error;
        Model *model = Load(Mod_LoadAliasModelIDP3, b, &error);
        EXPECT_EQ(error, c.error);
        // An error message alone is not enough: a load that fails halfway must not leave a partly
        // built model.
        ExpectNothingLoaded(model);
    }
}

// ---- IDP2

// A square of four file vertices in two triangles; texture coordinates per
// corner so that vertex 2 is used with two different ones.
mdlw::Md2 SquareMd2() {
    // The skin size is not a power of two in both directions alike, 256 by 128, so a mix-up of
    // width and height shows in the coordinates.
    mdlw::Md2 m;
    m.skinWidth = 256;
    m.skinHeight = 128;
    m.skins = {"models/x/skin.pcx", "models/x/other.pcx"};
    m.st = {{0, 0}, {255, 0}, {255, 127}, {0, 127}, {100, 100}};
    // Each triangle holds three vertex indices, then three coordinate indices. File vertex 2 is
    // paired with coordinate 2 in the first and 4 in the second, which forces the split.
    m.tris = {{{0, 1, 2}, {0, 1, 2}}, {{0, 2, 3}, {0, 4, 3}}};
    mdlw::Md2Frame f;
    f.scale[0] = f.scale[1] = f.scale[2] = 1;
    f.translate[0] = -128;
    f.translate[1] = -128;
    f.verts = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    m.frames = {f, f};
    // Only z differs in the second frame, so its bounds can be told from the first frame's.
    m.frames[1].translate[2] = 16;
    m.frames[1].scale[2] = 2;
    return m;
}

// An output vertex is a pair of file vertex and texture coordinate, numbered when a corner first
// uses it. A repeated pair, like (0,0) at the start of both triangles, reuses its number.
TEST_F(AliasLoad, Idp2RemapsCornersToVerticesInFirstUseOrder) {
    Model *m = Load(Mod_LoadAliasModelIDP2, mdlw::Write(SquareMd2()), nullptr, "models/test.md2");
    ASSERT_EQ(m->type, MOD_ALIAS);
    const AliasModel *a = m->aliasModel;
    ASSERT_EQ(a->numMeshes, 1);
    const AliasMesh &mesh = a->meshes[0];
    EXPECT_STREQ(mesh.name, "default");
    EXPECT_EQ(mesh.numSkins, 0);
    // (0,0) (1,1) (2,2) | (0,0) (2,4) (3,3): vertex 2 with two coordinates
    // makes five output vertices out of four.
    ASSERT_EQ(mesh.numVerts, 5);
    EXPECT_EQ(std::vector<int>(mesh.elems, mesh.elems + 6), (std::vector<int>{0, 1, 2, 0, 3, 4}));
    EXPECT_NE(fake::ConsoleText().find("models/test.md2: remapped 4 verts to 5"), std::string::npos);
    // Texel centres over the skin size.
    EXPECT_FLOAT_EQ(mesh.stArray[0][0], 0.5f / 256);
    EXPECT_FLOAT_EQ(mesh.stArray[1][0], 255.5f / 256);
    EXPECT_FLOAT_EQ(mesh.stArray[2][1], 127.5f / 128);
    // Output vertex 3 is the pair (2,4), so it takes coordinate 4, which is 100: (100 + 0.5) /
    // 256.
    EXPECT_FLOAT_EQ(mesh.stArray[3][0], 100.5f / 256);
    // Output vertex 3 is file vertex 2 again, vertex 4 file vertex 3.
    EXPECT_EQ(mesh.vertexes[3].point[0], 10);
    EXPECT_EQ(mesh.vertexes[3].point[1], 10);
    EXPECT_EQ(mesh.vertexes[4].point[0], 0);
    EXPECT_EQ(mesh.vertexes[4].point[1], 10);
    // Frames are spaced by the output count of 5, not the file's 4. Index 7 is vertex 2 of frame
    // 1; with a stride of 4 it would be another vertex.
    EXPECT_EQ(mesh.vertexes[5 + 2].point[0], 10);

    // IDP2 skins go to the model and not to the mesh, and their names keep the extension, unlike
    // the IDP3 names.
    ASSERT_EQ(a->numSkins, 2);
    EXPECT_STREQ(a->skins[1].name, "models/x/other.pcx");
    EXPECT_EQ(a->numTags, 0);
}

// Vertex bytes run from 0 to 255, so a frame's box goes from translate to translate + 255 * scale.
// The square's vertices reach only 10, yet x ends at -128 + 255 = 127, and frame 1's z at 16 + 255
// * 2 = 526.
TEST_F(AliasLoad, Idp2FrameBoundsComeFromScaleAndTranslateAlone) {
    Model *m = Load(Mod_LoadAliasModelIDP2, mdlw::Write(SquareMd2()), nullptr, "models/test.md2");
    ASSERT_EQ(m->type, MOD_ALIAS);
    const AliasFrame *f = m->aliasModel->frames;
    ExpectVec(f[0].mins, -128, -128, 0);
    ExpectVec(f[0].maxs, 127, 127, 255);
    ExpectVec(f[1].mins, -128, -128, 16);
    ExpectVec(f[1].maxs, 127, 127, 16 + 510);
    ExpectVec(m->mins, -128, -128, 0);
    ExpectVec(m->maxs, 127, 127, 526);
    EXPECT_FLOAT_EQ(m->radius, f[1].radius);
}

// The normal a vertex's latitude and longitude bytes stand for.
void DecodeLatLong(const byte ll[2], vec3_t out) {
    // A full turn is 255 steps, not 256. The first byte is the angle down from the z axis, the
    // second the angle around it, so a first byte of 0 is straight up whatever the second holds.
    const double a = ll[0] * (2 * ZV_PI / 255), b = ll[1] * (2 * ZV_PI / 255);
    out[0] = static_cast<float>(std::cos(b) * std::sin(a));
    out[1] = static_cast<float>(std::sin(a) * std::sin(b));
    out[2] = static_cast<float>(std::cos(a));
}

TEST_F(AliasLoad, Idp2NormalsAreSharedByEqualPositions) {
    // A roof: two faces meeting at a ridge (file vertices 1 and 2); vertex 1
    // is used with two texture coordinates, so it is two output vertices at
    // one position, and both get the ridge's normal.
    mdlw::Md2 m;
    m.st = {{0, 0}, {1, 0}, {2, 0}};
    // The coordinate indices 0 and 1 for file vertex 1 split it in two, while file vertex 2 has
    // coordinate 0 in both faces and stays one vertex.
    m.tris = {{{0, 1, 2}, {0, 0, 0}}, {{1, 3, 2}, {1, 0, 0}}};
    mdlw::Md2Frame f;
    f.verts = {{0, 0, 0}, {10, 5, 10}, {10, 0, 10}, {20, 0, 0}};
    m.frames = {f};
    Model *model = Load(Mod_LoadAliasModelIDP2, mdlw::Write(m), nullptr, "models/roof.md2");
    ASSERT_EQ(model->type, MOD_ALIAS);
    const AliasMesh &mesh = model->aliasModel->meshes[0];
    ASSERT_EQ(mesh.numVerts, 5);
    // Output 0..2: (0,0) (1,0) (2,0); then (1,1) is new, (3,0) new, (2,0) shared.
    EXPECT_EQ(std::vector<int>(mesh.elems, mesh.elems + 6), (std::vector<int>{0, 1, 2, 3, 4, 2}));

    // The expected normals are worked out here from the positions rather than taken from the
    // loader. The edge order sets the sign: the first face gives about (-0.71, 0, 0.71), the
    // second (0.71, 0, 0.71), and their sum points straight up.
    auto faceNormal = [](const float p0[3], const float p1[3], const float p2[3], vec3_t n) {
        vec3_t e1, e2;
        VectorSubtract(p0, p1, e1);
        VectorSubtract(p2, p1, e2);
        CrossProduct(e1, e2, n);
        VectorNormalize(n);
    };
    const vec3_t v0 = {0, 0, 0}, v1 = {10, 5, 10}, v2 = {10, 0, 10}, v3 = {20, 0, 0};
    vec3_t n0, n1, ridge;
    faceNormal(v0, v1, v2, n0);
    faceNormal(v1, v3, v2, n1);
    VectorAdd(n0, n1, ridge);
    VectorNormalize(ridge);
    struct Expect {
        int vertex;
        const float *normal;
    };
    // Output vertices 1 and 3 are each used by one face only. Normals summed per output vertex
    // would leave them with n0 and n1 and show a seam along the ridge; summing by position gives
    // both the ridge normal.
    for (const Expect &e : {Expect{0, n0}, Expect{1, ridge}, Expect{3, ridge}, Expect{2, ridge}, Expect{4, n1}}) {
        SCOPED_TRACE(e.vertex);
        vec3_t n;
        DecodeLatLong(mesh.vertexes[e.vertex].latLong, n);
        // One step of the bytes is 1/255 of a turn.
        EXPECT_GT(DotProduct(n, e.normal), std::cos(2 * 2 * ZV_PI / 255));
    }
    // The bytes must match exactly, as two values a step apart would both pass the tolerance
    // above.
    EXPECT_EQ(mesh.vertexes[1].latLong[0], mesh.vertexes[3].latLong[0]);
    EXPECT_EQ(mesh.vertexes[1].latLong[1], mesh.vertexes[3].latLong[1]);
}

// The file's own counts are all within their limits here, so only the count after the remap can
// refuse it.
TEST_F(AliasLoad, Idp2RefusesMoreThan4096VerticesOnceRemapped) {
    // Three file vertices, every corner with a coordinate of its own: 1366
    // triangles need 4098 output vertices, 1365 exactly 4095.
    for (const int tris : {1365, 1366}) {
        SCOPED_TRACE(tris);
        mdlw::Md2 m;
        for (int c = 0; c < tris * 3; c++)
            m.st.push_back({static_cast<std::int16_t>(c % 256), static_cast<std::int16_t>(c / 256)});
        for (int t = 0; t < tris; t++) {
            const auto s = static_cast<std::int16_t>(t * 3);
            m.tris.push_back({{0, 1, 2}, {s, static_cast<std::int16_t>(s + 1), static_cast<std::int16_t>(s + 2)}});
        }
        mdlw::Md2Frame f;
        f.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
        m.frames = {f};
        std::string error;
        Model *model = Load(Mod_LoadAliasModelIDP2, mdlw::Write(m), &error, "models/many.md2");
        if (tris == 1365) {
            EXPECT_EQ(error, "");
            ASSERT_EQ(model->type, MOD_ALIAS);
            EXPECT_EQ(model->aliasModel->meshes[0].numVerts, 4095);
        } else {
            EXPECT_EQ(error, "model models/many.md2 has more than 4096 vertices once remapped");
            ExpectNothingLoaded(model);
        }
    }
}

// The IDP2 counterpart of BadFile. Its patches need no layout, since the fields they change sit at
// fixed places in the file header.
struct BadMd2 {
    const char *what;
    std::function<void(mdlw::Md2 &)> edit;
    std::function<void(Bytes &)> patch;
    const char *error;
};

TEST_F(AliasLoad, Idp2RefusesWhatItCannotHold) {
    auto field = [](std::size_t at, std::int32_t v) { return [at, v](Bytes &b) { mdlw::PutInt(b, at, v); }; };
    // The first bad index equals the count: vertex 4 of 4, coordinate 5 of 5. The small frames
    // case allows 40 + 4 * 3 = 52 bytes, room for three vertices when the file has four. In the
    // huge frames case two frames of 0x7FFFFFFF bytes come to 4294967294, more than a 32-bit int
    // holds, and must still be refused as outside the file.
    const std::vector<BadMd2> cases = {
        {"version", [](mdlw::Md2 &m) { m.version = 7; }, nullptr,
         "models/test.md2 has wrong version number (7 should be 8)"},
        {"skin width", [](mdlw::Md2 &m) { m.skinWidth = 0; }, nullptr, "model models/test.md2 has invalid skin width"},
        {"skin height", [](mdlw::Md2 &m) { m.skinHeight = -4; }, nullptr,
         "model models/test.md2 has invalid skin height"},
        {"1025 frames", nullptr, field(mdlw::kMd2NumFrames, 1025), "model models/test.md2 has too many frames"},
        {"no frames", [](mdlw::Md2 &m) { m.frames.clear(); m.numVerts = 4; }, nullptr,
         "model models/test.md2 has no frames"},
        {"33 skins", [](mdlw::Md2 &m) { m.skins.assign(33, "s"); }, nullptr, "model models/test.md2 has too many skins"},
        {"-1 skins", nullptr, field(mdlw::kMd2NumSkins, -1), "model models/test.md2 has invalid number of skins"},
        {"no vertices", nullptr, field(mdlw::kMd2NumVerts, 0), "model models/test.md2 has no vertices"},
        {"4097 vertices", nullptr, field(mdlw::kMd2NumVerts, 4097), "model models/test.md2 has too many vertices"},
        {"4097 triangles", nullptr, field(mdlw::kMd2NumTris, 4097), "model models/test.md2 has too many triangles"},
        {"no triangles", [](mdlw::Md2 &m) { m.tris.clear(); }, nullptr, "model models/test.md2 has no triangles"},
        {"small frames", [](mdlw::Md2 &m) { m.frameSize = 40 + 4 * 3; }, nullptr,
         "model models/test.md2 has frames of 52 bytes for 4 vertices"},
        {"vertex index", [](mdlw::Md2 &m) { m.tris[1].verts[2] = 4; }, nullptr,
         "model models/test.md2 has a triangle using vertex 4 of 4"},
        {"negative vertex index", [](mdlw::Md2 &m) { m.tris[0].verts[0] = -1; }, nullptr,
         "model models/test.md2 has a triangle using vertex -1 of 4"},
        {"coordinate index", [](mdlw::Md2 &m) { m.tris[0].st[1] = 5; }, nullptr,
         "model models/test.md2 has a triangle using texture coordinate 5 of 5"},
        {"short header", nullptr, [](Bytes &b) { b.resize(60); }, "models/test.md2: header outside the file"},
        {"skins offset", nullptr, field(mdlw::kMd2OfsSkins, 1 << 30), "models/test.md2: skins outside the file"},
        {"coordinates count", nullptr, field(mdlw::kMd2NumSt, 1 << 28),
         "models/test.md2: texture coordinates outside the file"},
        {"negative coordinates count", nullptr, field(mdlw::kMd2NumSt, -1),
         "models/test.md2: texture coordinates outside the file"},
        {"triangles offset", nullptr, field(mdlw::kMd2OfsTris, -12), "models/test.md2: triangles outside the file"},
        {"frames cut short", nullptr, [](Bytes &b) { b.resize(b.size() - 1); }, "models/test.md2: frames outside the file"},
        {"huge frames", nullptr, field(mdlw::kMd2FrameSize, 0x7FFFFFFF), "models/test.md2: frames outside the file"},
    };
    for (const BadMd2 &c : cases) {
        SCOPED_TRACE(c.what);
        mdlw::Md2 m = SquareMd2();
        if (c.edit)
            c.edit(m);
        // The same order as for IDP3: edit, write, then patch, so the patched bytes are not
        // overwritten by the writer.
        Bytes b = mdlw::Write(m);
        if (c.patch)
            c.patch(b);
        std::string error;
        Model *model = Load(Mod_LoadAliasModelIDP2, b, &error, "models/test.md2");
        EXPECT_EQ(error, c.error);
        ExpectNothingLoaded(model);
    }
}

}  // namespace
