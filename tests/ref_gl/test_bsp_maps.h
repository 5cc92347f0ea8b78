// The engine around the renderer's world code for its tests and benchmarks
// (no GoogleTest here): started once
// per process in a temp game folder with the world's cvars, the model
// registry and a recording GL table, and maps written into the game folder
// and registered as the world.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bsp_draw_writer.h"
#include "game/zv_scene.h"
#include "tests/support/fakes.h"

namespace rmap {

// With realMaps the pack of real maps and the game data's packs are linked
// into the game folder first. "" when it is running, else what is missing.
std::string StartRenderer(bool realMaps = false);
// Writes the map as maps/<name>.bsp and registers it as the world.
void LoadWorld(const bspw::Map &m, const bspw::Drawing &d, const std::string &name = "test");
void LoadWorldBytes(const std::vector<std::uint8_t> &bytes, const std::string &name = "test");

// One view's world pass as the view code runs it: the refdef's origin,
// angles and field of view (degrees), the frustum, the view cluster, then
// leaf marking and the world walk into the main mesh list. Returns the
// numbers of the surfaces queued, in list order.
struct View {
    float origin[3] = {0, 0, 0};
    float angles[3] = {0, 0, 0};
    float fov = 90.0f;
    float fovY = 0.0f;          // 0: as fov
    bool openFrustum = false;   // a frustum that keeps everything
    bool submodels = false;     // the map's inline models as brush entities at rest
    const std::uint8_t *areaBits = nullptr;
    int numLights = 0;
    DynamicLight *lights = nullptr;
};
std::vector<int> DrawWorld(const View &v);
// The frustum of a view without culling anything: every box lies in front
// of its planes.
void OpenFrustum();

// Where the map's entity text puts players: deathmatch spots, the single
// player's start and the team spawns, with their yaw.
struct Spot {
    float origin[3];
    float yaw;
};
std::vector<Spot> SpawnSpots(const char *entities);

// The view drawn on the GL the zvgl pointers reach, as the view code sets
// it up: viewport, projection (fov is the vertical field of view here, the
// horizontal one follows from the picture's shape) and world-view matrix,
// the frame cleared to blue; then every queued surface batched and drawn
// through the back end, opaque ones first, but the sky's, which are plain
// green (the sky itself is the view code's). Returns the
// picture (RGBA, bottom row first); CORVAN_PICTURES names a folder to write
// each one into as a PNG, as <name>.png (numbered when the name is empty).
std::vector<std::uint8_t> DrawPicture(const View &v, int width, int height, const std::string &name = "");
// The same without reading the picture back.
void DrawFrame(const View &v, int width, int height);

// A picture read back from GL (RGBA rows, bottom row first) as a PNG file,
// top row first; false when it cannot be written.
bool WritePng(const std::string &path, const std::vector<std::uint8_t> &rgba, int width, int height);

using fake::DropError;

}  // namespace rmap
