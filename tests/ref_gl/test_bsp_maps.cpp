// The engine around the world code.

#include "tests/ref_gl/test_bsp_maps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <zlib.h>

#include "game/zv_shared.h"
#include "ref_gl/r_backend.h"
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

std::string StartRenderer(bool realMaps) {
    if (Com_Initialized())
        return "";
    const std::string &root = testutil::EnterTempGameDir();
    if (realMaps) {
        // The maps with the shader scripts and textures of the game data.
        std::vector<std::string> packs = {kOpenArenaPack};
        for (const char *pack : kOpenArenaDataPacks)
            packs.push_back(std::string(kOpenArenaDir) + "/" + pack);
        for (const std::string &path : packs) {
            if (!std::filesystem::exists(path))
                return path + " is missing: tools/setup-machine installs it";
            std::filesystem::create_symlink(path, root + "/basecrv/" + std::filesystem::path(path).filename().string());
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
    R_InitBackendTables();
    return "";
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

std::vector<Spot> SpawnSpots(const char *entities) {
    std::vector<Spot> spots;
    const char *data = entities;
    for (;;) {
        const char *token = COM_Parse(&data, true);
        if (!data || std::strcmp(token, "{"))
            break;
        std::string classname;
        Spot spot = {{0, 0, 0}, 0};
        for (;;) {
            token = COM_Parse(&data, true);
            if (!data || !std::strcmp(token, "}"))
                break;
            const std::string key = token;
            token = COM_Parse(&data, true);
            if (!data)
                break;
            if (key == "classname")
                classname = token;
            else if (key == "origin")
                std::sscanf(token, "%f %f %f", &spot.origin[0], &spot.origin[1], &spot.origin[2]);
            else if (key == "angle")
                spot.yaw = static_cast<float>(std::atof(token));
        }
        if (classname == "info_player_deathmatch" || classname == "info_player_start" ||
            (classname.rfind("team_CTF_", 0) == 0 && classname.find("spawn") != std::string::npos))
            spots.push_back(spot);
        if (!data)
            break;
    }
    return spots;
}

namespace {

void PngChunk(std::string &out, const char *type, const std::string &data) {
    auto put32 = [&](std::uint32_t v) {
        for (int i = 3; i >= 0; i--)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put32(static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

bool WritePng(const std::string &path, const std::vector<std::uint8_t> &rgba, int width, int height) {
    std::string raw;
    for (int y = height - 1; y >= 0; y--) {
        raw += '\0';
        raw.append(reinterpret_cast<const char *>(rgba.data()) + static_cast<std::size_t>(y) * width * 4,
                   static_cast<std::size_t>(width) * 4);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(raw.data()),
                 static_cast<uLong>(raw.size())) != Z_OK)
        return false;
    packed.resize(packedSize);
    std::string header;
    for (int v : {width, height})
        for (int i = 3; i >= 0; i--)
            header += static_cast<char>((v >> (8 * i)) & 0xff);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", packed);
    PngChunk(png, "IEND", "");
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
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
    r_refdef.fovX = v.fov;
    r_refdef.fovY = v.fovY > 0.0f ? v.fovY : v.fov;
    r_refdef.areaBits = v.areaBits;
    r_refdef.numDynamicLights = v.numLights;
    r_refdef.dynamicLights = v.lights;

    frameCount++;
    VectorCopy(v.origin, viewOrigin);
    vec3_t forward, right, up;
    AngleVectors(v.angles, forward, right, up);
    const float sideX = 90.0f - r_refdef.fovX * 0.5f;
    const float sideY = 90.0f - r_refdef.fovY * 0.5f;
    RotatePointAroundVector(frustum[0].normal, up, forward, -sideX);
    RotatePointAroundVector(frustum[1].normal, up, forward, sideX);
    RotatePointAroundVector(frustum[2].normal, right, forward, sideY);
    RotatePointAroundVector(frustum[3].normal, right, forward, -sideY);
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
