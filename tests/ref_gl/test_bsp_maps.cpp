// The engine around the world code.

#include "tests/ref_gl/test_bsp_maps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <zlib.h>

#include "game/zv_shared.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/support/openarena.h"
#include "tests/support/recording_gl.h"
#include "tests/support/test_util.h"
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

// The first call settles the setup for the whole process: once the engine runs, later calls return
// "" at once, whatever realMaps says. A missing pack returns its message before the engine is
// started.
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

// The file goes to a path relative to the working directory, while the renderer gets the name
// relative to the game folder: "test" is written as basecrv/maps/test.bsp and registered as
// maps/test.bsp.
void LoadWorldBytes(const std::vector<std::uint8_t> &bytes, const std::string &name) {
    const std::string path = "basecrv/maps/" + name + ".bsp";
    std::filesystem::create_directories("basecrv/maps");
    testutil::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    R_RegisterWorldModel(("maps/" + name + ".bsp").c_str());
}

void LoadWorld(const bspw::Map &in, const bspw::Drawing &d, const std::string &name) {
    // FinishDrawing changes the map it is given, so it works on a copy and the caller can load the
    // same map again with another drawing.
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
        // Keys that the entity lacks leave these zeros in place.
        Spot spot = {{0, 0, 0}, 0};
        for (;;) {
            token = COM_Parse(&data, true);
            if (!data || !std::strcmp(token, "}"))
                break;
            // Kept as a string because token is reassigned by the parse of the value.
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
        // The rfind at position 0 is a prefix test, so team_CTF_redspawn counts and
        // team_CTF_redflag does not. The check waits for the closing brace because classname may
        // come after origin or angle.
        if (classname == "info_player_deathmatch" || classname == "info_player_start" ||
            (classname.rfind("team_CTF_", 0) == 0 && classname.find("spawn") != std::string::npos))
            spots.push_back(spot);
        if (!data)
            break;
    }
    return spots;
}

namespace {

// A PNG chunk is length, type, data and CRC. The length counts the data alone, but the CRC covers
// the type as well, hence the joined body.
void PngChunk(std::string &out, const char *type, const std::string &data) {
    auto put32 = [&](std::uint32_t v) {
        // PNG numbers are big-endian: a size of 13 becomes the bytes 0, 0, 0, 13.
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
    // GL's bottom row comes first in rgba, so walking y downwards puts the top row first. Each row
    // gets a leading filter byte, 0 for unfiltered, making width * 4 + 1 bytes. The caller must
    // supply at least width * height * 4 bytes.
    for (int y = height - 1; y >= 0; y--) {
        raw += '\0';
        raw.append(reinterpret_cast<const char *>(rgba.data()) + static_cast<std::size_t>(y) * width * 4,
                   static_cast<std::size_t>(width) * 4);
    }
    // packedSize goes into compress as the room available and comes back as the bytes used, which
    // the resize below trims to.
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
    // Eight bits per channel, colour type 6 (RGBA), then default compression and filtering and no
    // interlacing. The explicit length is needed because the literal holds zero bytes.
    header += std::string("\x08\x06\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    PngChunk(png, "IHDR", header);
    PngChunk(png, "IDAT", packed);
    PngChunk(png, "IEND", "");
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // The result is held so that the file is closed even after a short write. A failing close also
    // counts, since buffered bytes may be written only then.
    const bool ok = std::fwrite(png.data(), 1, png.size(), f) == png.size();
    return std::fclose(f) == 0 && ok;
}

namespace {

// The view code draws the sky behind its surfaces; here they are plain
// green.
void DrawSkySurface(const Mesh *mesh) {
    zvglDisable(GL_TEXTURE_2D);
    zvglDisable(GL_BLEND);
    zvglDisable(GL_CULL_FACE);
    zvglDepthFunc(GL_LEQUAL);
    zvglDepthMask(GL_TRUE);
    zvglColor3f(0.0f, 1.0f, 0.0f);
    zvglBegin(GL_TRIANGLES);
    for (int i = 0; i < mesh->numIndexes; i++)
        zvglVertex3fv(mesh->xyzArray[mesh->indexes[i]]);
    zvglEnd();
    // The current colour outlasts glEnd, so green would otherwise tint later surfaces that set no
    // colour.
    zvglColor3f(1.0f, 1.0f, 1.0f);
    zvglEnable(GL_TEXTURE_2D);
}

}  // namespace

void DrawFrame(const View &v, int width, int height) {
    zvglViewport(0, 0, width, height);
    zvglClearColor(0, 0, 1, 1);
    // glClear leaves the depth buffer alone while depth writes are off, as an earlier translucent
    // surface may have left them.
    zvglDepthMask(GL_TRUE);
    zvglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    zvglMatrixMode(GL_PROJECTION);
    zvglLoadIdentity();
    // Half the angle in radians is fov * pi / 360. A fov of 90 gives yMax 4, and at 640 x 480 an
    // xMax of about 5.33.
    const double zNear = 4.0, yMax = zNear * std::tan(v.fov * M_PI / 360.0);
    const double xMax = yMax * width / height;
    zvglFrustum(-xMax, xMax, -yMax, yMax, zNear, 65536.0);
    zvglMatrixMode(GL_MODELVIEW);
    zvglLoadIdentity();
    // These two turns take the world's axes (x forward, z up) to GL's (-z forward, y up). The
    // view's own turns follow negated, and as GL applies the last call first, points are moved by
    // the origin, then undone in yaw, pitch and roll.
    zvglRotatef(-90, 1, 0, 0);
    zvglRotatef(90, 0, 0, 1);
    zvglRotatef(-v.angles[2], 1, 0, 0);
    zvglRotatef(-v.angles[0], 0, 1, 0);
    zvglRotatef(-v.angles[1], 0, 0, 1);
    zvglTranslatef(-v.origin[0], -v.origin[1], -v.origin[2]);
    zvglGetFloatv(GL_MODELVIEW_MATRIX, worldviewMatrix);
    zvglEnable(GL_DEPTH_TEST);

    // DrawWorld reads fov as the horizontal angle, so the vertical one moves to fovY. A vertical
    // 90 at 640 x 480 becomes about 106.3 across.
    View frustumView = v;
    frustumView.fovY = v.fov;
    frustumView.fov = static_cast<float>(2.0 * std::atan(xMax / zNear) * 180.0 / M_PI);
    DrawWorld(frustumView);
    for (const auto &[entries, count] : {std::pair{r_mainMeshList.opaque, r_mainMeshList.numOpaque},
                                         std::pair{r_mainMeshList.translucent, r_mainMeshList.numTranslucent}}) {
        for (int i = 0; i < count; i++) {
            const MeshListEntry *e = &entries[i];
            currentEntity = e->entity;
            currentModel = e->entity->model;
            // Mesh numbers in the list are surface indexes plus one.
            const Surface *s = &r_worldbrushmodel->surfaces[e->meshNumber - 1];
            // Brush entities lie at rest: at the origin, unturned.
            zvglLoadMatrixf(worldviewMatrix);
            if (e->shader->flags & SHADER_SKY) {
                DrawSkySurface(s->mesh);
                continue;
            }
            R_BatchMesh(s->mesh, e->shader->features);
            R_DrawMeshEntry(e, 0);
        }
    }
}

std::vector<std::uint8_t> DrawPicture(const View &v, int width, int height, const std::string &name) {
    DrawFrame(v, width, height);
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(width) * height * 4);
    zvglPixelStorei(GL_PACK_ALIGNMENT, 1);
    zvglReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    if (const char *folder = std::getenv("CORVAN_PICTURES")) {
        // Counts unnamed pictures over the whole process: world0, world1 and so on. The folder
        // must already exist, as WritePng creates none.
        static int n;
        const std::string file = name.empty() ? "world" + std::to_string(n++) : name;
        WritePng(std::string(folder) + "/" + file + ".png", picture, width, height);
    }
    return picture;
}

void OpenFrustum() {
    for (Plane &p : frustum) {
        VectorSet(p.normal, 1.0f, 0.0f, 0.0f);
        // With normal +x the distance of a point is x + 1e30, positive for any map coordinate.
        // CategorizePlane then refreshes what is derived from the changed normal.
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
    // Only pointers are stored for the area bits and lights, so the caller's arrays must live
    // until the drawing is done.
    r_refdef.areaBits = v.areaBits;
    r_refdef.numDynamicLights = v.numLights;
    r_refdef.dynamicLights = v.lights;

    R_SetupViewFrame();
    R_SetupFrustum();
    // Must follow R_SetupFrustum, which would overwrite these planes.
    if (v.openFrustum)
        OpenFrustum();

    currentMeshList = &r_mainMeshList;
    r_mainMeshList.numOpaque = r_mainMeshList.numTranslucent = 0;
    R_MarkLeaves();
    R_DrawWorld();
    // Static because the queued entries point at these entities and DrawFrame reads them after
    // this function returns. The next call invalidates them.
    static std::vector<RenderEntity> entities;
    entities.clear();
    if (v.submodels) {
        // Submodel 0 is the world itself, drawn above, so entity i takes inline model i + 1.
        // Sizing the vector before the loop keeps the queued pointers valid, and new elements
        // start zeroed, which leaves the origin at 0.
        entities.resize(static_cast<std::size_t>(std::max(0, r_worldbrushmodel->numSubmodels - 1)));
        for (std::size_t i = 0; i < entities.size(); i++) {
            RenderEntity *e = &entities[i];
            e->model = &mod_inline[i + 1];
            Matrix_Identity(e->axis);
            e->scale = 1.0f;
            currentEntity = e;
            currentModel = e->model;
            R_AddBrushModelToList(e);
        }
    }
    std::vector<int> queued;
    for (int i = 0; i < r_mainMeshList.numOpaque; i++)
        queued.push_back(r_mainMeshList.opaque[i].meshNumber - 1);
    for (int i = 0; i < r_mainMeshList.numTranslucent; i++)
        queued.push_back(r_mainMeshList.translucent[i].meshNumber - 1);
    return queued;
}

}  // namespace rmap
