// Writes the built-in map "crvdm1" into a game folder, as maps/crvdm1.bsp.
//
// Two rooms joined by a corridor that turns a corner. From room A (west) the
// corridor climbs two steps onto a raised floor, runs east, turns north,
// passes a door and ramps down into room B (north), whose floor carries a
// curved ridge. The door is inline model 1 (a "func_door" that slides up);
// it stands across the split between area 0 (room A and the corridor up to
// the door) and area 1 (the rest), so closing it cuts the two apart. The
// corner keeps the rooms out of each other's sight: each room's cluster
// sees the corridor's clusters but not the other room.
//
// Usage: make_builtin_map GAMEDIR   (writes GAMEDIR/maps/crvdm1.bsp)

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "tests/support/bsp_writer.h"

namespace {

using bspw::Vec3;

constexpr const char *kMapFile = "maps/crvdm1.bsp";

enum Surface { FLOOR, WALL, CEILING, STEP, RAMP, DOOR, CURVE, NUM_SURFACES };

constexpr const char *kShaderNames[NUM_SURFACES] = {
    "textures/crvdm1/floor", "textures/crvdm1/wall", "textures/crvdm1/ceiling", "textures/crvdm1/step",
    "textures/crvdm1/ramp",  "textures/crvdm1/door", "textures/crvdm1/curve",
};

struct BrushBox {
    Vec3 mins, maxs;
    Surface surface;
};

// The empty spaces, walls 16 thick around them. Floors are at z = 0 except
// the corridor's raised floor at z = 48.
//   room A      x -768..-256  y -256..256  z 0..256
//   corridor    x -256..0     y  -64..64   z 0..176   (steps, raised floor)
//   corner      x    0..128   y  -64..192  z 0..176   (door at y 184..200)
//   past door   x    0..128   y  192..384  z 0..176   (ramp down, y 224..384)
//   room B      x -256..384   y  384..896  z 0..256
constexpr int kNumClusters = 5;
enum Cluster { ROOM_A, CORRIDOR, CORNER, PAST_DOOR, ROOM_B };

const bspw::Space kSpaces[] = {
    {{-768, -256, 0}, {-256, 256, 256}, ROOM_A, 0},
    {{-256, -64, 0}, {0, 64, 176}, CORRIDOR, 0},
    {{0, -64, 0}, {128, 192, 176}, CORNER, 0},
    {{0, 192, 0}, {128, 384, 176}, PAST_DOOR, 1},
    {{-256, 384, 0}, {384, 896, 256}, ROOM_B, 1},
};

// Potentially visible sets by line of sight: through the corner, room A
// sees no further than the corner and room B no further back than the
// corridor.
constexpr bool kVisible[kNumClusters][kNumClusters] = {
    {true, true, true, false, false},
    {true, true, true, true, true},
    {true, true, true, true, true},
    {false, true, true, true, true},
    {false, true, true, true, true},
};

const BrushBox kWorldBrushes[] = {
    // room A; its east wall has the corridor's mouth, y -64..64 below z 176
    {{-784, -272, -16}, {-240, 272, 0}, FLOOR},
    {{-784, -272, 256}, {-240, 272, 272}, CEILING},
    {{-784, -272, -16}, {-768, 272, 272}, WALL},
    {{-784, -272, -16}, {-240, -256, 272}, WALL},
    {{-784, 256, -16}, {-240, 272, 272}, WALL},
    {{-256, -272, -16}, {-240, -64, 272}, WALL},
    {{-256, 64, -16}, {-240, 272, 272}, WALL},
    {{-256, -64, 176}, {-240, 64, 272}, WALL},
    // corridor: two steps of 16 onto the raised floor at 48; the ceiling is
    // thick enough to take the door when it slides up
    {{-256, -80, -16}, {144, 384, 0}, FLOOR},
    {{-256, -64, 0}, {-224, 64, 16}, STEP},
    {{-224, -64, 0}, {-192, 64, 32}, STEP},
    {{-192, -64, 0}, {128, 64, 48}, FLOOR},
    {{0, 64, 0}, {128, 224, 48}, FLOOR},
    {{-256, -80, -16}, {144, -64, 320}, WALL},
    {{-256, 64, -16}, {0, 80, 320}, WALL},
    {{-16, 64, -16}, {0, 384, 320}, WALL},
    {{128, -80, -16}, {144, 384, 320}, WALL},
    {{-256, -80, 176}, {144, 384, 320}, CEILING},
    // room B; its south wall has the corridor's mouth, x 0..128 below z 176
    {{-272, 368, -16}, {400, 912, 0}, FLOOR},
    {{-272, 368, 256}, {400, 912, 272}, CEILING},
    {{-272, 368, -16}, {-256, 912, 272}, WALL},
    {{384, 368, -16}, {400, 912, 272}, WALL},
    {{-272, 896, -16}, {400, 912, 272}, WALL},
    {{-272, 368, -16}, {0, 384, 272}, WALL},
    {{128, 368, -16}, {400, 384, 272}, WALL},
    {{0, 368, 176}, {128, 384, 272}, WALL},
};

// The ramp: from the raised floor's edge (y 224, z 48) down to room B's
// floor (y 384, z 0), a slope of 48 in 160.
constexpr Vec3 kRampMins = {0, 224, 0};
constexpr Vec3 kRampMaxs = {128, 384, 48};

constexpr Vec3 kDoorMins = {0, 184, 48};
constexpr Vec3 kDoorMaxs = {128, 200, 176};

// A ridge across room B's floor: control rows at y 480, 576, 672, the
// middle one 32 up, so the surface peaks at 16.
constexpr Vec3 kRidgeCorner = {-192, 480, 0};
constexpr float kRidgeSize = 192;
constexpr float kRidgeBulge = 32;

using Keys = std::vector<std::pair<const char *, const char *>>;

// Spots stand 32 above their floor, items 24: both clear of it.
const Keys kEntities[] = {
    {{"classname", "worldspawn"}, {"message", "Twin Halls"}},
    {{"classname", "info_player_start"}, {"origin", "-640 0 32"}, {"angle", "0"}},
    {{"classname", "info_player_deathmatch"}, {"origin", "-640 -160 32"}, {"angle", "0"}},
    {{"classname", "info_player_deathmatch"}, {"origin", "-384 192 32"}, {"angle", "270"}},
    {{"classname", "info_player_deathmatch"}, {"origin", "-96 0 80"}, {"angle", "0"}},
    {{"classname", "info_player_deathmatch"}, {"origin", "-160 800 32"}, {"angle", "270"}},
    {{"classname", "info_player_deathmatch"}, {"origin", "288 560 32"}, {"angle", "180"}},
    {{"classname", "weapon_riotgun"}, {"origin", "-512 -192 24"}},
    {{"classname", "ammo_riotgun"}, {"origin", "-448 -192 24"}},
    {{"classname", "item_health_medium"}, {"origin", "-704 192 24"}},
    {{"classname", "item_health_medium"}, {"origin", "-704 -192 24"}},
    {{"classname", "item_armor_shard"}, {"origin", "-240 0 40"}},
    {{"classname", "item_armor_ya"}, {"origin", "64 0 72"}},
    {{"classname", "weapon_rocketlauncher"}, {"origin", "160 800 24"}},
    {{"classname", "ammo_rocketlauncher"}, {"origin", "320 800 24"}},
    {{"classname", "item_health_mega"}, {"origin", "-96 576 40"}},
    {{"classname", "func_door"}, {"model", "*1"}, {"angle", "-1"}},
    {{"classname", "light"}, {"origin", "-512 0 200"}, {"light", "300"}},
    {{"classname", "light"}, {"origin", "-64 0 150"}, {"light", "200"}},
    {{"classname", "light"}, {"origin", "64 300 150"}, {"light", "200"}},
    {{"classname", "light"}, {"origin", "64 640 200"}, {"light", "300"}},
};

// Builds the map; false (with a message) when the layout does not make one.
bool MakeMap(bspw::Map *out) {
    bspw::Map &m = *out;
    for (const Keys &e : kEntities)
        bspw::AddEntity(m, e);

    int shader[NUM_SURFACES];
    for (int i = 0; i < NUM_SURFACES; i++)
        shader[i] = bspw::AddShader(m, kShaderNames[i], 0, bspw::kContentsSolid);

    for (const BrushBox &b : kWorldBrushes)
        bspw::AddBoxBrush(m, b.mins, b.maxs, shader[b.surface]);
    // Points taken so the normal of the slope points up and out of the ramp.
    const bspw::PlaneRow slope = bspw::PlaneThrough({kRampMins.x, kRampMins.y, kRampMaxs.z},
                                                    {kRampMaxs.x, kRampMins.y, kRampMaxs.z},
                                                    {kRampMins.x, kRampMaxs.y, kRampMins.z});
    if (!(slope.normal[2] > 0.7f && slope.normal[1] > 0.0f)) {
        std::fprintf(stderr, "make_builtin_map: the ramp's slope is not a walkable rise\n");
        return false;
    }
    bspw::AddCutBoxBrush(m, kRampMins, kRampMaxs, {slope}, shader[RAMP]);
    bspw::Add3x3Patch(m, shader[CURVE], kRidgeCorner, kRidgeSize, kRidgeBulge);
    bspw::CloseModel(m);

    bspw::AddBoxBrush(m, kDoorMins, kDoorMaxs, shader[DOOR]);
    bspw::CloseModel(m);

    if (!bspw::BuildSpaceTree(m, std::vector<bspw::Space>(std::begin(kSpaces), std::end(kSpaces)))) {
        std::fprintf(stderr, "make_builtin_map: the spaces do not make a tree\n");
        return false;
    }

    bspw::InitVis(m, kNumClusters);
    for (int from = 0; from < kNumClusters; from++)
        for (int to = 0; to < kNumClusters; to++)
            if (kVisible[from][to])
                bspw::SetVisible(m, from, to);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 || !argv[1][0]) {
        std::fprintf(stderr, "usage: make_builtin_map GAMEDIR\n");
        return 2;
    }
    bspw::Map m;
    if (!MakeMap(&m))
        return 1;

    // Written beside the target and renamed over it, so a run cut short
    // never leaves half a map where the engine looks for one.
    const std::filesystem::path path = std::filesystem::path(argv[1]) / kMapFile;
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    std::error_code ec;
    if (!bspw::WriteFile(m, tmp.string())) {
        std::fprintf(stderr, "make_builtin_map: cannot write %s\n", tmp.c_str());
        std::filesystem::remove(tmp, ec);
        return 1;
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::fprintf(stderr, "make_builtin_map: cannot rename %s to %s: %s\n", tmp.c_str(), path.c_str(),
                     ec.message().c_str());
        std::filesystem::remove(tmp, ec);
        return 1;
    }
    return 0;
}
