// Decal fragments (R_GetClippedFragments), the client-game module asking
// for at most 384 vertices and 128 fragments as its marks do.
//
// On a world built by hand in memory: a 32 x 32 grid of 64-unit cells, each
// with a floor and a ceiling face, walls 256 units high along every eighth
// cell line, filed into a BSP tree of 2 x 2-cell leaves; marks of 8, 32 and
// 64 units on the floor at spread-out points, and on the walls.
//
// On real maps loaded by the renderer's map loader (oa_dm1, aggressor; on
// the recording GL, no driver): marks of 8, 32 and 64 units on the faces
// that take marks, one unit in front of a corner-weighted point of each in
// turn, projected along the face's normal as a shot's mark is. Counter:
// fragments per query.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "game/zv_math.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "zvcommon/cvar.h"

namespace {

constexpr int kCells = 32;
constexpr float kCell = 64;
constexpr float kHeight = 256;
constexpr int kWallEvery = 8;
constexpr int kMaxVerts = 384;
constexpr int kMaxFragments = 128;

struct GridWorld {
    struct MeshData {
        std::vector<float> xyz;
        std::vector<std::int32_t> indexes;
        Mesh mesh{};
    };
    std::deque<MeshData> meshes;
    std::deque<Surface> surfaces;
    std::deque<Plane> planes;
    std::deque<Node> nodes;
    std::deque<Leaf> leaves;
    std::deque<std::vector<Surface *>> leafSurfaces;
    // Per cell: its floor and ceiling, and the wall segments on its sides.
    std::vector<std::vector<Surface *>> cellSurfaces;
    rbsp::ShaderRef ref{};
    BrushModel brush{};
    Model world{};
    int surfaceCount = 0;

    Surface *Quad(const float (&c)[4][3], float nx, float ny, float nz) {
        MeshData &m = meshes.emplace_back();
        for (const auto &p : c)
            m.xyz.insert(m.xyz.end(), {p[0], p[1], p[2], 0});
        m.indexes = {0, 2, 1, 0, 3, 2};
        m.mesh = Mesh{4, reinterpret_cast<vec4_t *>(m.xyz.data()), nullptr, nullptr, nullptr, nullptr, 6,
                      m.indexes.data()};
        Surface &s = surfaces.emplace_back();
        s = Surface{};
        s.faceType = FACE_PLANAR;
        s.shaderRef = &ref;
        s.mesh = &m.mesh;
        VectorSet(s.origin, nx, ny, nz);
        surfaceCount++;
        return &s;
    }

    std::vector<Surface *> &Cell(int x, int y) { return cellSurfaces[static_cast<std::size_t>(y * kCells + x)]; }

    Node *Build(int x0, int y0, int x1, int y1) {
        if ((x1 - x0) * (y1 - y0) <= 4) {
            Leaf &leaf = leaves.emplace_back();
            leaf = Leaf{};
            std::vector<Surface *> &list = leafSurfaces.emplace_back();
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    for (Surface *s : Cell(x, y))
                        list.push_back(s);
            leaf.firstMarkSurface = list.data();
            leaf.numMarkSurfaces = static_cast<int>(list.size());
            return reinterpret_cast<Node *>(&leaf);
        }
        Node &node = nodes.emplace_back();
        Plane &plane = planes.emplace_back();
        plane = Plane{};
        // Split the longer side at its middle cell line.
        const int axis = x1 - x0 >= y1 - y0 ? 0 : 1;
        const int mid = axis == 0 ? (x0 + x1) / 2 : (y0 + y1) / 2;
        plane.normal[axis] = 1;
        plane.dist = static_cast<float>(mid) * kCell;
        plane.type = static_cast<std::int16_t>(axis);
        node.plane = &plane;
        node.children[0] = axis == 0 ? Build(mid, y0, x1, y1) : Build(x0, mid, x1, y1);
        node.children[1] = axis == 0 ? Build(x0, y0, mid, y1) : Build(x0, y0, x1, mid);
        return &node;
    }

    GridWorld() {
        ref.contents = 1;
        cellSurfaces.resize(kCells * kCells);
        for (int y = 0; y < kCells; y++) {
            for (int x = 0; x < kCells; x++) {
                const float x0 = static_cast<float>(x) * kCell, y0 = static_cast<float>(y) * kCell;
                const float x1 = x0 + kCell, y1 = y0 + kCell;
                const float floor[4][3] = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
                const float ceiling[4][3] = {{x0, y0, kHeight}, {x0, y1, kHeight}, {x1, y1, kHeight}, {x1, y0, kHeight}};
                Cell(x, y).push_back(Quad(floor, 0, 0, 1));
                Cell(x, y).push_back(Quad(ceiling, 0, 0, -1));
                // A wall on the cell's west side every eighth line, seen from
                // both cells beside it.
                if (x % kWallEvery == 0 && x > 0) {
                    const float wall[4][3] = {{x0, y0, 0}, {x0, y1, 0}, {x0, y1, kHeight}, {x0, y0, kHeight}};
                    Surface *w = Quad(wall, 1, 0, 0);
                    Cell(x, y).push_back(w);
                    Cell(x - 1, y).push_back(w);
                }
                if (y % kWallEvery == 0 && y > 0) {
                    const float wall[4][3] = {{x0, y0, 0}, {x0, y0, kHeight}, {x1, y0, kHeight}, {x1, y0, 0}};
                    Surface *w = Quad(wall, 0, 1, 0);
                    Cell(x, y).push_back(w);
                    Cell(x, y - 1).push_back(w);
                }
            }
        }
        Node *root = Build(0, 0, kCells, kCells);
        brush.nodes = root->plane ? root : nullptr;
        brush.numNodes = static_cast<int>(nodes.size());
        world.type = MOD_BRUSH;
        world.brushModel = &brush;
    }
};

GridWorld &World() {
    static GridWorld world;
    r_worldmodel = &world.world;
    return world;
}

// Points spread over the map by a fixed sequence, so every run asks the same.
float Spread(std::uint32_t &seed, float range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * range;
}

void BM_FragmentsOnTheFloor(benchmark::State &state) {
    World();
    const float radius = static_cast<float>(state.range(0));
    vec3_t verts[kMaxVerts];
    ClippedFragment fragments[kMaxFragments];
    const vec3_t axis[3] = {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}};
    std::uint32_t seed = 1;
    std::int64_t total = 0;
    for (auto _ : state) {
        const vec3_t origin = {Spread(seed, kCells * kCell), Spread(seed, kCells * kCell), 1};
        total += R_GetClippedFragments(origin, radius, axis, kMaxVerts, verts, kMaxFragments, fragments);
        benchmark::DoNotOptimize(fragments);
    }
    state.counters["fragments"] = benchmark::Counter(static_cast<double>(total) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FragmentsOnTheFloor)->Arg(8)->Arg(32)->Arg(64);

void BM_FragmentsOnAWall(benchmark::State &state) {
    World();
    const float radius = static_cast<float>(state.range(0));
    vec3_t verts[kMaxVerts];
    ClippedFragment fragments[kMaxFragments];
    const vec3_t axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::uint32_t seed = 7;
    std::int64_t total = 0;
    for (auto _ : state) {
        const float line = static_cast<float>(kWallEvery * (1 + static_cast<int>(Spread(seed, 3)))) * kCell;
        const vec3_t origin = {line + 1, Spread(seed, kCells * kCell), 16 + Spread(seed, kHeight - 32)};
        total += R_GetClippedFragments(origin, radius, axis, kMaxVerts, verts, kMaxFragments, fragments);
        benchmark::DoNotOptimize(fragments);
    }
    state.counters["fragments"] = benchmark::Counter(static_cast<double>(total) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FragmentsOnAWall)->Arg(8)->Arg(32);

// ------------------------------------------------------------ real maps

struct RealMark {
    vec3_t origin;
    vec3_t axis[3];
};

// Marks on every face of the map that takes them: planar, solid, without
// the no-impact and no-marks flags.
std::vector<RealMark> RealMarks(const BrushModel *bm) {
    std::vector<RealMark> marks;
    for (int i = 0; i < bm->numSurfaces; i++) {
        const Surface *s = &bm->surfaces[i];
        if (s->faceType != FACE_PLANAR || !s->shaderRef || !s->mesh || s->mesh->numIndexes < 3 ||
            (s->shaderRef->flags & 0x30) || !(s->shaderRef->contents & 1))
            continue;
        const std::int32_t *tri = s->mesh->indexes;
        RealMark m{};
        // Inside the first triangle, nearer its first corner.
        for (int k = 0; k < 3; k++)
            m.origin[k] = 0.5f * s->mesh->xyzArray[tri[0]][k] + 0.25f * s->mesh->xyzArray[tri[1]][k] +
                          0.25f * s->mesh->xyzArray[tri[2]][k] + s->origin[k];
        VectorCopy(s->origin, m.axis[0]);
        MakeNormalVectors(m.axis[0], m.axis[1], m.axis[2]);
        marks.push_back(m);
    }
    return marks;
}

// The map as the world, once per process and map; null without game data.
const BrushModel *RealWorld(const char *map) {
    static const std::string error = rmap::StartRenderer(true);
    if (!error.empty()) {
        std::fprintf(stderr, "bench_fragments: %s\n", error.c_str());
        return nullptr;
    }
    // The grid world may have taken the world's place in between.
    static std::string loaded;
    static Model *world;
    r_worldmodel = world;
    if (loaded != map) {
        R_RegisterWorldModel((std::string("maps/") + map + ".bsp").c_str());
        loaded = map;
        world = r_worldmodel;
    }
    r_worldbrushmodel = world ? world->brushModel : nullptr;
    return r_worldbrushmodel;
}

void BM_FragmentsOnARealMap(benchmark::State &state, const char *map) {
    const BrushModel *bm = RealWorld(map);
    if (!bm)
        return state.SkipWithError("no game data");
    const std::vector<RealMark> marks = RealMarks(bm);
    if (marks.empty())
        return state.SkipWithError("no face takes marks");
    const float radius = static_cast<float>(state.range(0));
    vec3_t verts[kMaxVerts];
    ClippedFragment fragments[kMaxFragments];
    std::size_t next = 0;
    std::int64_t total = 0;
    for (auto _ : state) {
        const RealMark &m = marks[next];
        next = next + 1 == marks.size() ? 0 : next + 1;
        total += R_GetClippedFragments(m.origin, radius, m.axis, kMaxVerts, verts, kMaxFragments, fragments);
        benchmark::DoNotOptimize(fragments);
    }
    state.counters["fragments"] = benchmark::Counter(static_cast<double>(total) / static_cast<double>(state.iterations()));
    state.SetLabel(std::string(map) + ", " + std::to_string(marks.size()) + " faces");
}
BENCHMARK_CAPTURE(BM_FragmentsOnARealMap, oa_dm1, "oa_dm1")->Arg(8)->Arg(32)->Arg(64);
BENCHMARK_CAPTURE(BM_FragmentsOnARealMap, aggressor, "aggressor")->Arg(8)->Arg(32)->Arg(64);

}  // namespace
