// Alias models in a view: frame interpolation into the work arrays, the
// frame and skin choices of queueing, culling, levels of detail, the weapon
// and depth-hack state around a draw, and tag interpolation.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "tests/ref_gl/alias_fixture.h"
#include "tests/ref_gl/model_fixture.h"
#include "tests/support/model_writer.h"

namespace {

using aliasfix::QuadMd3;

// Fixture for loading small models, queueing an entity and drawing it straight from the mesh list,
// without a whole view being rendered.
class AliasDraw : public ModelTest {
protected:
    Model *LoadQuad(const std::string &name = "models/quad.md3") {
        Model *m = Load(Mod_LoadAliasModelIDP3, mdlw::Write(QuadMd3()), nullptr, name);
        Mod_TouchAliasModel(m);
        return m;
    }

    // Queues the entity and draws what it queued, as the mesh list would.
    void QueueAndDraw(RenderEntity *e, int shadowPass = 0) {
        // Clearing first means Queued() holds this entity's entries alone, and it still holds them
        // after the draw for tests to count. With several entries the work arrays are left as the
        // last one wrote them.
        ClearMeshList();
        currentEntity = e;
        R_QueueAliasModel(e);
        for (const MeshListEntry &entry : Queued())
            R_DrawAliasModel(&entry, shadowPass);
    }
};

// Reads the global work array, so it checks whichever model was drawn last. The trace adds the
// vertex number to a failure.
void ExpectXyz(int v, float x, float y, float z) {
    SCOPED_TRACE(v);
    EXPECT_FLOAT_EQ(r_modelXyz[v][0], x);
    EXPECT_FLOAT_EQ(r_modelXyz[v][1], y);
    EXPECT_FLOAT_EQ(r_modelXyz[v][2], z);
}

// backLerp is the weight of the old frame, so 0.25 means three quarters of frame 1. The old origin
// lies 4 units back along x and has to be blended in along with the frames' own origins.
TEST_F(AliasDraw, FramesInterpolateAtAQuarterWithTheOldOriginMoved) {
    Model *m = LoadQuad();
    RenderEntity e = Entity(m);
    e.frame = 1;
    e.oldFrame = 0;
    e.backLerp = 0.25f;
    VectorSet(e.origin, 100, 0, 0);
    VectorSet(e.oldOrigin, 96, 0, 0);
    QueueAndDraw(&e);
    ASSERT_EQ(Queued().size(), 2u);   // one entry per skin

    // move = (0,0,-5) + 0.25 ((10,0,0) + (-4,0,0) - (0,0,-5)) = (1.5, 0, -3.75);
    // the points weigh 0.75/64 in frame 1 and 0.25/64 in frame 0.
    ExpectXyz(0, 1.5f, 0, -3.75f);
    // Vertex 1 is at x = 2 in frame 1 and x = 1 in frame 0: 1.5 + 0.25 from the points plus 1.5
    // from the move gives 3.25.
    ExpectXyz(1, 128 * 0.75f / 64 + 1.5f + 64 * 0.25f / 64, 0, -3.75f);
    ExpectXyz(2, 3.25f, 1.75f, -3.75f);
    // Vertex 3 is (0,2,4) and (0,1,2) in the two frames: y is 1.5 + 0.25 = 1.75, and z is 3 + 0.5
    // - 3.75 = -0.25.
    ExpectXyz(3, 1.5f, 1.75f, 3.0f - 3.75f + 0.5f);
    // Normals blend linearly and stay unnormalised: 0.75 (1,0,0) + 0.25 (0,0,1).
    EXPECT_NEAR(r_modelNormals[0][0], 0.75f, 0.01f);
    // The tolerance allows for normals that are stored as two angle bytes and so are not exact.
    EXPECT_NEAR(r_modelNormals[0][1], 0.0f, 0.01f);
    EXPECT_NEAR(r_modelNormals[0][2], 0.25f, 0.01f);
    EXPECT_EQ(alias_mesh.numVertexes, 4);
    EXPECT_EQ(alias_mesh.numIndexes, 6);
    // Pointers are compared here: texture coordinates do not change between frames, so the draw
    // uses the model's own array and makes no copy.
    EXPECT_EQ(alias_mesh.stArray, m->aliasModel->meshes[0].stArray);
}

TEST_F(AliasDraw, NormalsAreTheBackEndsDecodingOfEveryLatitudeAndLongitude) {
    // 4096 vertices: every latitude with 16 longitudes each, frame 0 alone.
    mdlw::Md3 m;
    m.frames.resize(1);
    mdlw::Md3Mesh &mesh = m.meshes.emplace_back();
    mesh.name = "ball";
    mesh.skins = {"ball"};
    mesh.tris = {{0, 1, 2}};
    // Vertex 17 gets the bytes 1 and 17 * 17 % 256 = 33. Within one latitude the second byte steps
    // by 17, and each further latitude shifts it by 16, so over the whole set every longitude
    // turns up as well.
    for (int i = 0; i < MAX_MODEL_VERTS; i++)
        mesh.verts.push_back({{0, 0, 0}, static_cast<std::uint8_t>(i / 16), static_cast<std::uint8_t>(i * 17 % 256)});
    mesh.st.assign(MAX_MODEL_VERTS, {0, 0});
    Model *model = Load(Mod_LoadAliasModelIDP3, mdlw::Write(m), nullptr, "models/ball.md3");
    Mod_TouchAliasModel(model);
    RenderEntity e = Entity(model);
    QueueAndDraw(&e);
    for (int i = 0; i < MAX_MODEL_VERTS; i++) {
        vec3_t n;
        R_DecodeLatLongNormal(model->aliasModel->meshes[0].vertexes[i].latLong, n);
        // Exact equality, with no tolerance: with a single frame there is nothing to blend, so the
        // draw must give the very floats that the decoding function gives.
        ASSERT_EQ(r_modelNormals[i][0], n[0]) << i;
        ASSERT_EQ(r_modelNormals[i][1], n[1]) << i;
        ASSERT_EQ(r_modelNormals[i][2], n[2]) << i;
    }
}

// Checks that the results stay in model space. The entity's rotation is not applied to the
// vertices; it only serves to bring the world-space step from the old origin into the model's
// axes, while scale multiplies the finished sum.
TEST_F(AliasDraw, ScaleAndRotationApplyToTheInterpolation) {
    struct Case {
        const char *what;
        float backLerp, scale;
        bool turned;   // a quarter turn about z
        float v3[3];   // where vertex 3 lands
    };
    // Vertex 3 is (0,2,4) units in frame 1 and (0,1,2) in frame 0, the
    // frame origins (0,0,-5) and (10,0,0); the old origin is 4 units back
    // along x in the world.
    const Case cases[] = {
        {"frame alone", 0, 1, false, {0, 2, -1}},
        {"old frame alone", 1, 1, false, {10 - 4, 1, 2}},
        {"half way, twice the size", 0.5f, 2, false, {2 * 3, 2 * 1.5f, 2 * 0.5f}},
        // Turned, the world's -x is the model's +y.
        {"old frame, turned", 1, 1, true, {10, 1 + 4, 2}},
    };
    Model *m = LoadQuad();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RenderEntity e = Entity(m);
        e.frame = 1;
        e.backLerp = c.backLerp;
        e.scale = c.scale;
        // The model's x axis now points along world y and its y axis along world -x. The step
        // (-4,0,0) measured on them is 0 and 4, which is where the 1 + 4 in the last row comes
        // from.
        if (c.turned) {
            VectorSet(e.axis[0], 0, 1, 0);
            VectorSet(e.axis[1], -1, 0, 0);
        }
        VectorSet(e.oldOrigin, -4, 0, 0);
        QueueAndDraw(&e);
        ExpectXyz(3, c.v3[0], c.v3[1], c.v3[2]);
    }
}

TEST_F(AliasDraw, TheShadowPassWritesPositionsOnly) {
    Model *m = LoadQuad();
    RenderEntity e = Entity(m);
    e.frame = 1;
    ClearMeshList();
    currentEntity = &e;
    R_QueueAliasModel(&e);
    ASSERT_FALSE(Queued().empty());
    // A marker value: if the shadow pass wrote normals, 42 would be gone after the draw.
    r_modelNormals[0][0] = 42;
    R_DrawAliasModel(&Queued()[0], 1);
    ExpectXyz(1, 2, 0, -5);
    EXPECT_EQ(r_modelNormals[0][0], 42);
    EXPECT_EQ(alias_mesh.stArray, nullptr);
    // Drawn with r_lerpmodels 0, the entity's back-lerp is set to 0.
    Cvar_Set("r_lerpmodels", "0");
    // A half blend would pull in frame 0, whose own origin is at x = 10. The position staying at
    // frame 1's (2, 0, -5) shows that the draw itself dropped the blend, and the entity keeps the
    // change.
    e.backLerp = 0.5f;
    R_DrawAliasModel(&Queued()[0], 1);
    EXPECT_EQ(e.backLerp, 0.0f);
    ExpectXyz(1, 2, 0, -5);
}

// Bad frame numbers are corrected in the entity itself, not just for the one draw, and each of the
// two is reported on the console.
TEST_F(AliasDraw, FramesTheModelLacksBecomeFrameZero) {
    Model *m = LoadQuad();
    RenderEntity e = Entity(m);
    e.frame = 7;
    e.oldFrame = -1;
    fake::ConsoleText().clear();
    QueueAndDraw(&e);
    EXPECT_EQ(e.frame, 0);
    EXPECT_EQ(e.oldFrame, 0);
    EXPECT_NE(fake::ConsoleText().find("R_DrawAliasModel models/quad.md3: no such frame 7"), std::string::npos);
    EXPECT_NE(fake::ConsoleText().find("R_DrawAliasModel models/quad.md3: no such oldframe -1"), std::string::npos);
    // Frame 0 alone: its origin at x = 10 plus the vertex at x = 1.
    ExpectXyz(1, 11, 0, 0);
}

// Pins the order of precedence: a skin file beats a custom shader, which beats the skin number,
// and the mesh's own skins come last.
TEST_F(AliasDraw, ShadersAreChosenBySkinFileCustomShaderSkinNumberAndMeshSkins) {
    // An IDP2 model with three model-wide skins, and the IDP3 quad whose
    // mesh has two skins of its own.
    mdlw::Md2 md2;
    md2.skins = {"skins/a", "skins/b", "skins/c"};
    md2.st = {{0, 0}, {1, 0}, {0, 1}};
    md2.tris = {{{0, 1, 2}, {0, 1, 2}}};
    mdlw::Md2Frame f;
    f.verts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    md2.frames = {f};
    Model *idp2 = Load(Mod_LoadAliasModelIDP2, mdlw::Write(md2), nullptr, "models/three.md2");
    Mod_TouchAliasModel(idp2);
    Model *quad = LoadQuad();
    Shader *custom = R_RegisterSkin("custom");
    // The quad's mesh is called torso, so the first file gives it a shader and the second, which
    // names only legs, does not. The files are written before they are registered because
    // registering reads them.
    WriteGameFile("models/quad.skin", "torso,skins/fromfile\n");
    WriteGameFile("models/other.skin", "legs,skins/legs\n");
    SkinFile *skin = R_RegisterSkinFile("models/quad.skin");
    SkinFile *otherSkin = R_RegisterSkinFile("models/other.skin");
    ASSERT_NE(skin, nullptr);

    struct Case {
        const char *what;
        Model *model;
        SkinFile *skinFile;
        Shader *customShader;
        int skinNumber;
        std::vector<std::string> shaders;
    };
    // The first two rows also set the custom shader, to show that it is ignored once a skin file
    // is given: a file that lacks the mesh leaves it undrawn and does not fall back. Skin number 3
    // is one past the last of three skins, and that model's mesh has none of its own to use
    // instead.
    const Case cases[] = {
        {"skin file", quad, skin, custom, 0, {"skins/fromfile"}},
        {"skin file without the mesh", quad, otherSkin, custom, 0, {}},
        {"custom shader", quad, nullptr, custom, 0, {"custom"}},
        {"skin number", idp2, nullptr, nullptr, 2, {"skins/c"}},
        {"skin number past the skins, no mesh skins", idp2, nullptr, nullptr, 3, {}},
        {"every skin of the mesh", quad, nullptr, nullptr, 0, {"models/x/torso", "models/x/torso_glow"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RenderEntity e = Entity(c.model);
        e.skinFile = c.skinFile;
        e.customShader = c.customShader;
        e.skinNumber = c.skinNumber;
        ClearMeshList();
        currentEntity = &e;
        R_QueueAliasModel(&e);
        std::vector<std::string> got;
        for (const MeshListEntry &entry : Queued()) {
            got.push_back(entry.shader->name);
            // Alias entries carry -1 as their mesh number, and the entity pointer is how a draw
            // finds its way back to what was queued.
            EXPECT_EQ(entry.meshNumber, -1);
            EXPECT_EQ(entry.entity, &e);
        }
        EXPECT_EQ(got, c.shaders);
    }
}

// Two tests are told apart here: the box is used for an unturned entity against the frustum, while
// a turned entity and the mirror plane use the sphere around the origin, which reaches further
// than the box.
TEST_F(AliasDraw, CullingFollowsTheFlagsTheFrustumAndTheMirrorPlane) {
    // A box off its origin: 10..20 on every axis, radius about 34.6.
    mdlw::Md3 md3 = QuadMd3();
    // The model is cut down to one frame, and its tags and vertices to that frame's share, so the
    // lists still agree. The origin is zeroed so that the box is not pushed 10 units along x.
    md3.frames.resize(1);
    md3.frames[0].origin[0] = 0;
    md3.tags.resize(2);
    md3.meshes[0].verts.resize(4);
    for (auto &v : md3.meshes[0].verts)
        for (auto &c : v.xyz)
            c = static_cast<std::int16_t>(640 + (c ? 640 : 0));
    // Raw coordinates are in 64ths of a unit, so 640 and 1280 make 10 and 20. The farthest corner
    // is sqrt(3 * 20 * 20), about 34.6, from the origin.
    Model *m = Load(Mod_LoadAliasModelIDP3, mdlw::Write(md3), nullptr, "models/box.md3");
    Mod_TouchAliasModel(m);
    // Shadows have to be off for the table, since with r_shadows set nothing is culled, as the end
    // of the test shows.
    Cvar_Set("r_shadows", "0");

    struct Case {
        const char *what;
        int flags;
        bool turned;
        float planeDist;            // frustum plane 0: x >= planeDist
        int mirror;
        float clipDist;             // mirror plane: x >= clipDist
        const char *nocull;
        bool drawn;
    };
    // Distance 25 lies between the box's far side at 20 and the sphere's 34.6, so it separates the
    // two tests, and 40 is beyond both. For the mirror, 30 keeps the model although the box ends
    // at 20, so the sphere decides there.
    const Case cases[] = {
        {"inside", 0, false, -100, 0, 0, "0", true},
        {"box outside", 0, false, 25, 0, 0, "0", false},
        {"turned: the sphere reaches in", 0, true, 25, 0, 0, "0", true},
        {"turned: the sphere outside too", 0, true, 40, 0, 0, "0", false},
        {"weapon, outside", RF_WEAPONMODEL, false, 25, 0, 0, "0", true},
        {"viewer model in the view", RF_VIEWERMODEL, false, -100, 0, 0, "0", false},
        {"viewer model in a mirror", RF_VIEWERMODEL, false, -100, 1, -100, "0", true},
        {"behind the mirror", 0, false, -100, 1, 40, "0", false},
        {"just behind the mirror", 0, false, -100, 1, 30, "0", true},
        {"behind the mirror, r_nocull", 0, false, -100, 1, 40, "1", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RenderEntity e = Entity(m);
        e.flags = c.flags;
        if (c.turned) {
            VectorSet(e.axis[0], 0, 1, 0);
            VectorSet(e.axis[1], -1, 0, 0);
        }
        frustum[0] = Plane{{1, 0, 0}, c.planeDist, PLANE_NON_AXIAL, 0};
        mirrorView = c.mirror;
        clipPlane = Plane{{1, 0, 0}, c.clipDist, 0, 0};
        Cvar_Set("r_nocull", c.nocull);
        ClearMeshList();
        currentEntity = &e;
        R_QueueAliasModel(&e);
        EXPECT_EQ(!Queued().empty(), c.drawn);
    }
    // With r_shadows set nothing is culled.
    Cvar_Set("r_shadows", "1");
    // A plane at 1000 is far beyond both box and sphere, so the model can only be queued because
    // culling is skipped.
    frustum[0] = Plane{{1, 0, 0}, 1000, PLANE_NON_AXIAL, 0};
    mirrorView = 0;
    RenderEntity e = Entity(m);
    ClearMeshList();
    currentEntity = &e;
    R_QueueAliasModel(&e);
    EXPECT_FALSE(Queued().empty());
}

// With a 90 degree view the level is the distance divided by radius times scale, cut to a whole
// number: 32 * 5 = 160 units for each level. The bias is added and the last level is the limit.
TEST_F(AliasDraw, LevelsOfDetailByDistanceRadiusScaleAndBias) {
    // Bare model records are enough, because the choice depends on the radius and the list of
    // levels and not on any mesh.
    Model *base = Slot("models/lamp.md3");
    Model *lod1 = Slot("models/lamp_1.md3");
    Model *lod2 = Slot("models/lamp_2.md3");
    base->radius = 32;
    base->numLods = 2;
    base->lods[0] = lod1;
    base->lods[1] = lod2;
    struct Case {
        const char *what;
        float distance, fov;
        const char *scale, *bias;
        float radius;
        Model *expect;
    };
    const float nan = std::nanf("");
    // At 53.13 degrees half the view has a tangent of 0.5, so 330 counts as 165 and gives level 1,
    // where 90 degrees would give level 2. A bias of 1.9 gives level 1, so it is cut and not
    // rounded. Infinity must end at the last level, and a distance that is not a number at the
    // base model.
    const Case cases[] = {
        {"near", 159, 90, "5", "0", 32, base},
        {"first level from 160", 160, 90, "5", "0", 32, lod1},
        {"second level from 320", 320, 90, "5", "0", 32, lod2},
        {"far away: the last level", 1e9f, 90, "5", "0", 32, lod2},
        {"infinitely far", INFINITY, 90, "5", "0", 32, lod2},
        {"a narrower view sees it nearer", 330, 53.13f, "5", "0", 32, lod1},
        {"no scale", 32, 90, "0", "0", 32, lod1},
        {"bias", 0, 90, "5", "1.9", 32, lod1},
        {"negative bias counts as none", 170, 90, "5", "-3", 32, lod1},
        {"negative scale", 1000, 90, "-5", "0", 32, base},
        {"radius 0", 1000, 90, "5", "0", 0, base},
        {"negative radius", 1000, 90, "5", "0", -8, base},
        {"no distance", nan, 90, "5", "0", 32, base},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Cvar_Set("r_lodscale", c.scale);
        Cvar_Set("r_lodbias", c.bias);
        r_refdef.fovX = c.fov;
        base->radius = c.radius;
        RenderEntity e = Entity(base);
        VectorSet(e.origin, c.distance, 0, 0);
        EXPECT_EQ(R_ModelLODForEntity(&e), c.expect);
    }
    // A model without levels of detail is its own.
    RenderEntity plain = Entity(lod1);
    // Very far away, yet with no levels listed there is nothing to switch to.
    VectorSet(plain.origin, 1e6f, 0, 0);
    EXPECT_EQ(R_ModelLODForEntity(&plain), lod1);
}

TEST_F(AliasDraw, TheChosenLevelIsQueuedAndDrawn) {
    // The level of detail is a one-frame triangle of its own; its meshes
    // and frames are the ones used, the base model's not at all.
    Model *base = LoadQuad("models/quad.md3");
    mdlw::Md3 low;
    low.frames.resize(1);
    mdlw::Md3Mesh &mesh = low.meshes.emplace_back();
    mesh.name = "torso_1";
    mesh.skins = {"models/x/low"};
    mesh.tris = {{0, 1, 2}};
    mesh.st = {{0, 0}, {1, 0}, {0, 1}};
    mesh.verts = {{{0, 0, 0}}, {{320, 0, 0}}, {{0, 320, 0}}};
    // The base model is passed along when its level is loaded, which is why its bounds are checked
    // at the end.
    Model *lod = Load(Mod_LoadAliasModelIDP3, mdlw::Write(low), nullptr, "models/quad_1.md3", base);
    Mod_TouchAliasModel(lod);
    base->numLods = 1;
    base->lods[0] = lod;
    RenderEntity e = Entity(base);
    // Frame 1 exists in the base model but not in the level, so its becoming 0 shows that frames
    // are checked against the level chosen for drawing.
    e.frame = 1;
    VectorSet(e.origin, 1000, 0, 0);
    QueueAndDraw(&e);
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_STREQ(Queued()[0].shader->name, "models/x/low");
    EXPECT_EQ(e.frame, 0);
    EXPECT_EQ(alias_mesh.numVertexes, 3);
    // 320 / 64 = 5 units. The base model's vertex 1 would land elsewhere, so the level's own
    // points were used.
    ExpectXyz(1, 5, 0, 0);
    // Loading it left the base model's bounds as they were.
    EXPECT_FLOAT_EQ(base->maxs[0], 11);
}

// The matrix, face and depth-range calls of one draw, in order.
std::vector<std::string> ProjectionCalls() {
    // Keeps the recorded order. The search at position 0 is a prefix test, so the names match
    // calls with their arguments attached.
    std::vector<std::string> out;
    for (const std::string &c : glrec::Calls())
        for (const char *name : {"glMatrixMode", "glPushMatrix", "glPopMatrix", "glLoadIdentity", "glScalef",
                                 "glFrustum", "glFrontFace", "glDepthRange", "glDrawElements", "glBegin"})
            if (c.rfind(name, 0) == 0) {
                // One "draw" however the back end draws; the frustum's numbers elsewhere.
                const std::string n = name;
                out.push_back(n == "glBegin" || n == "glDrawElements" ? "draw" : n == "glFrustum" ? n : c);
                // Draw calls in a row merge into one, but a state change between two draws keeps
                // them apart, so a draw on the wrong side of a change still shows.
                if (out.size() > 1 && out.back() == "draw" && out[out.size() - 2] == "draw")
                    out.pop_back();
            }
    return out;
}

// State has to be undone in reverse: the depth range is set outermost and put back last, and the
// projection is pushed before the weapon's frustum and popped after the draw. Anything left behind
// would spoil the next entity.
TEST_F(AliasDraw, AWeaponHasItsOwnProjectionAndTheDepthHackSqueezesTheRange) {
    Model *m = LoadQuad();
    // GL_PROJECTION 0x1701, GL_MODELVIEW 0x1700, GL_CW 0x900, GL_CCW 0x901.
    const std::vector<std::string> pushed = {"glMatrixMode(0x1701)", "glPushMatrix()", "glLoadIdentity()"};
    // The front face is set back to counter-clockwise after any weapon, mirrored or not.
    const std::vector<std::string> popped = {"glMatrixMode(0x1701)", "glPopMatrix()", "glMatrixMode(0x1700)",
                                             "glFrontFace(0x901)"};
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (const auto &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    struct Case {
        const char *what;
        int flags;
        std::vector<std::string> calls;
    };
    // The mirror scales x by -1 before the frustum is multiplied in, which flips the finished
    // picture and with it the winding of every triangle. That is why the front face turns
    // clockwise for the draw. The mirror flag changes nothing without the weapon flag.
    const Case cases[] = {
        {"plain", 0, {"draw"}},
        {"depth hack", RF_DEPTHHACK, {"glDepthRange(0, 0.3)", "draw", "glDepthRange(0, 1)"}},
        {"weapon", RF_WEAPONMODEL, join({pushed, {"glFrustum", "glMatrixMode(0x1700)", "draw"}, popped})},
        {"mirrored weapon", RF_WEAPONMODEL | RF_WEAPONMIRROR,
         join({pushed, {"glScalef(-1, 1, 1)", "glFrustum", "glMatrixMode(0x1700)", "glFrontFace(0x900)", "draw"},
               popped})},
        {"mirror flag alone", RF_WEAPONMIRROR, {"draw"}},
        {"weapon with the depth hack", RF_WEAPONMODEL | RF_DEPTHHACK,
         join({{"glDepthRange(0, 0.3)"}, pushed, {"glFrustum", "glMatrixMode(0x1700)", "draw"}, popped,
               {"glDepthRange(0, 1)"}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RenderEntity e = Entity(m);
        e.flags = c.flags;
        ClearMeshList();
        currentEntity = &e;
        R_QueueAliasModel(&e);
        ASSERT_FALSE(Queued().empty());
        // Clearing after queueing leaves the calls of this one draw in the record.
        glrec::Clear();
        R_DrawAliasModel(&Queued()[0], 0);
        EXPECT_EQ(ProjectionCalls(), c.calls);
    }
}

// Checks the frustum's numbers, which the call lists above leave out. The half width is 4 *
// tan(45) = 4 and the half height follows the window: 4 * 480 / 640 = 3.
TEST_F(AliasDraw, AWeaponsFieldOfViewIsNinetyDegreesAcross) {
    Model *m = LoadQuad();
    RenderEntity e = Entity(m);
    e.flags = RF_WEAPONMODEL;
    ClearMeshList();
    currentEntity = &e;
    R_QueueAliasModel(&e);
    glrec::Clear();
    R_DrawAliasModel(&Queued()[0], 0);
    // Near 4: the frustum is 4 wide to each side, 3 up and down at 640x480.
    const std::vector<std::string> frustums = glrec::From("glFrustum");
    ASSERT_FALSE(frustums.empty());
    EXPECT_EQ(frustums[0], "glFrustum(-4, 4, -3, 3, 4, 12288)");
}

// The fraction here is the weight of the new frame, the opposite of an entity's backLerp. The
// table asks for the tag in mixed case and the last call in lower case, and both find it.
TEST_F(AliasDraw, TagsInterpolateBetweenTheFramesByName) {
    Model *m = LoadQuad();
    const AliasModel *a = m->aliasModel;
    struct Case {
        const char *what;
        int oldFrame, frame;
        float lerp;
        float origin[3];
        float axis0[3];
    };
    // A quarter of the way from (2,0,0) to (6,0,8) is (3,0,2), and a quarter of the way back is
    // (5,0,6). The axes blend the same way, component by component, so (0.75, 0.25, 0) is shorter
    // than a unit vector. Frames 9 and -2 both become frame 0, so the fraction then has no effect.
    const Case cases[] = {
        {"old frame at 0", 0, 1, 0, {2, 0, 0}, {1, 0, 0}},
        {"frame at 1", 0, 1, 1, {6, 0, 8}, {0, 1, 0}},
        {"a quarter, axes not renormalised", 0, 1, 0.25f, {3, 0, 2}, {0.75f, 0.25f, 0}},
        {"backwards", 1, 0, 0.25f, {5, 0, 6}, {0.25f, 0.75f, 0}},
        {"frames it lacks are frame 0", 9, -2, 0.5f, {2, 0, 0}, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Orientation o{};
        ASSERT_EQ(R_AliasModelLerpTag(&o, a, c.oldFrame, c.frame, c.lerp, "TAG_Weapon"), 1);
        for (int k = 0; k < 3; k++) {
            EXPECT_FLOAT_EQ(o.origin[k], c.origin[k]);
            EXPECT_FLOAT_EQ(o.axis[0][k], c.axis0[k]);
        }
    }
    // The last row of the table has already written messages about missing frames, so the console
    // is emptied before the next ones are looked for.
    fake::ConsoleText().clear();
    Orientation o{};
    // A marker that must survive: a tag that is not found returns 0 and leaves the caller's
    // orientation alone.
    o.origin[0] = 7;
    EXPECT_EQ(R_AliasModelLerpTag(&o, a, 0, 1, 0.5f, "tag_torso"), 0);
    EXPECT_EQ(o.origin[0], 7);
    EXPECT_NE(fake::ConsoleText().find("R_AliasModelLerpTag: no such tag tag_torso"), std::string::npos);
    R_AliasModelLerpTag(&o, a, 5, 1, 0.5f, "tag_weapon");
    EXPECT_NE(fake::ConsoleText().find("R_AliasModelLerpTag tag_weapon: no such oldframe 5"), std::string::npos);
}

}  // namespace
