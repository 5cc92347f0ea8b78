// What the collision map writer (bsp_writer.h) leaves out of a map: the
// drawing data of its vertexes, faces with their elements, fogs, lightmaps
// and the light grid, so that tests and fuzz seeds can build maps the
// renderer draws.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tests/support/bsp_writer.h"

namespace bspw {

struct DrawVertex {
    Vec3 xyz{0, 0, 0};
    float st[2] = {0, 0};
    float lm[2] = {0, 0};
    Vec3 normal{0, 0, 1};
    std::uint8_t colour[4] = {255, 255, 255, 255};
};

struct FogRow {
    char name[64];
    std::int32_t brush;
    std::int32_t visibleSide;
};
static_assert(sizeof(FogRow) == 72);

// The drawing lumps (elements, fogs, lightmaps, light grid) of a map being
// built; FinishDrawing writes them into the map.
struct Drawing {
    std::vector<std::int32_t> elements;
    std::vector<FogRow> fogs;
    std::vector<std::uint8_t> lightmaps;   // 128 x 128 x 3 bytes each
    std::vector<std::array<std::uint8_t, 8>> grid;
};

struct DrawFace {
    int shader = 0;
    int type = kFacePlanar;
    std::vector<DrawVertex> verts;
    std::vector<std::int32_t> elems;   // relative to the face's first vertex
    int lightmap = -1;
    int fog = -1;
    Vec3 lmOrigin{0, 0, 0};
    Vec3 lmVecs[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    int patchWidth = 0, patchHeight = 0;
};

int AddDrawVertex(Map &m, const DrawVertex &v);
// The face's vertexes and elements are appended; returns the face number.
int AddDrawFace(Map &m, Drawing &d, const DrawFace &f);
// A planar quad a, b, c, d facing `normal`, wound clockwise seen from that
// side as map faces are (given the other way round, b and d change places);
// triangles 0 1 2 and 0 2 3, texture and lightmap coordinates (0, 0),
// (1, 0), (1, 1), (0, 1) at the four corners in file order.
int AddQuad(Map &m, Drawing &d, int shader, Vec3 a, Vec3 b, Vec3 c, Vec3 dd, Vec3 normal, int lightmap = -1);
// One lightmap of a single colour; returns its number.
int AddLightmap(Drawing &d, std::uint8_t r, std::uint8_t g, std::uint8_t b);
int AddFog(Drawing &d, const char *shader, int brush, int visibleSide);
// The drawing lumps into the map, unless lump_bytes already replaces them.
void FinishDrawing(Map &m, const Drawing &d);

// A closed box room from mins to maxs, walls 16 thick, the six inner faces
// drawn with one shader (faces 0..5: -X, +X, -Y, +Y, floor, ceiling; each
// with a lightmap of its own, when lightmaps is set) and a space tree over
// the inside (cluster 0, area 0) that lists them.
Map MakeDrawnRoomMap(Drawing *d, Vec3 mins, Vec3 maxs, bool lightmaps = true);

}  // namespace bspw
