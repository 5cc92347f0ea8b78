// The engine around the world code.

#include "tests/ref_gl/test_bsp_maps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "tests/support/openarena.h"
#include "tests/support/recording_gl.h"
#include "tests/support/test_util.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"

namespace rmap {

namespace {

// Shaders of each kind the world code treats apart.
constexpr const char *kTestShaders = R"(
textures/test/sky
{
	skyparms - 512 -
	{
		map textures/test/clouds
	}
}
textures/test/twosided
{
	cull none
	{
		map textures/test/a
	}
}
textures/test/backcull
{
	cull back
	{
		map textures/test/a
	}
}
textures/test/autosprite
{
	deformVertexes autosprite
	{
		map textures/test/a
	}
}
textures/test/nopass
{
}
)";

}  // namespace

void StartRenderer(bool realMaps) {
    if (Com_Initialized())
        return;
    const std::string &root = testutil::EnterTempGameDir();
    if (realMaps) {
        // The maps with the shader scripts and textures of the game data.
        ASSERT_TRUE(std::filesystem::exists(kOpenArenaPack))
            << kOpenArenaPack << " is missing: tools/setup-machine installs it";
        std::filesystem::create_symlink(kOpenArenaPack, root + "/basecrv/pak1-maps.pk3");
        for (const char *pack : kOpenArenaDataPacks) {
            const std::string path = std::string(kOpenArenaDir) + "/" + pack;
            ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing: tools/setup-machine installs it";
            std::filesystem::create_symlink(path, root + "/basecrv/" + pack);
        }
    } else {
        testutil::WriteFile(root + "/basecrv/scripts/world_test.shader", kTestShaders);
    }
    testutil::StartEngine({});
    recgl::Install();
    R_Register();
    Mod_Init();
    R_InitImageRegistry();
    R_InitBuiltinImages();
    r_registrationSequence = 1;
    R_InitShaders();
}

void LoadWorldBytes(const std::vector<std::uint8_t> &bytes, const std::string &name) {
    const std::string path = "basecrv/maps/" + name + ".bsp";
    std::filesystem::create_directories("basecrv/maps");
    testutil::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    R_RegisterWorldModel(("maps/" + name + ".bsp").c_str());
}

void LoadWorld(const bspw::Map &in, const bspw::Drawing &d, const std::string &name) {
    bspw::Map m = in;
    bspw::FinishDrawing(m, d);
    LoadWorldBytes(bspw::Write(m), name);
}

void OpenFrustum() {
    for (Plane &p : frustum) {
        VectorSet(p.normal, 1.0f, 0.0f, 0.0f);
        p.dist = -1e30f;
        CategorizePlane(&p);
    }
}

std::vector<int> DrawWorld(const View &v) {
    std::memset(&r_refdef, 0, sizeof r_refdef);
    VectorCopy(v.origin, r_refdef.viewOrigin);
    VectorCopy(v.angles, r_refdef.viewAngles);
    r_refdef.fovX = r_refdef.fovY = v.fov;
    r_refdef.areaBits = v.areaBits;
    r_refdef.numDynamicLights = v.numLights;
    r_refdef.dynamicLights = v.lights;

    frameCount++;
    VectorCopy(v.origin, viewOrigin);
    vec3_t forward, right, up;
    AngleVectors(v.angles, forward, right, up);
    const float side = 90.0f - v.fov * 0.5f;
    RotatePointAroundVector(frustum[0].normal, up, forward, -side);
    RotatePointAroundVector(frustum[1].normal, up, forward, side);
    RotatePointAroundVector(frustum[2].normal, right, forward, side);
    RotatePointAroundVector(frustum[3].normal, right, forward, -side);
    for (Plane &p : frustum) {
        p.type = PLANE_NON_AXIAL;
        p.dist = DotProduct(viewOrigin, p.normal);
        p.signbits = static_cast<std::uint16_t>(SignbitsForPlane(&p));
    }
    if (v.openFrustum)
        OpenFrustum();
    oldViewCluster = viewCluster;
    viewCluster = Mod_PointInLeaf(viewOrigin, r_worldbrushmodel)->cluster;

    currentMeshList = &r_mainMeshList;
    r_mainMeshList.numOpaque = r_mainMeshList.numTranslucent = 0;
    R_MarkLeaves();
    R_DrawWorld();
    std::vector<int> queued;
    for (int i = 0; i < r_mainMeshList.numOpaque; i++)
        queued.push_back(r_mainMeshList.opaque[i].meshNumber - 1);
    for (int i = 0; i < r_mainMeshList.numTranslucent; i++)
        queued.push_back(r_mainMeshList.translucent[i].meshNumber - 1);
    return queued;
}

}  // namespace rmap
