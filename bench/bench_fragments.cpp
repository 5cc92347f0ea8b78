// Decal fragments: R_GetClippedFragments over a world built by hand in
// memory (the map loader is not in the tree yet): a 32 x 32 grid of 64-unit
// cells, each with a floor and a ceiling face, walls 256 units high along
// every eighth cell line, filed into a BSP tree of 2 x 2-cell leaves.
// Marks of 8, 32 and 64 units on the floor at spread-out points, and on the
// walls; the client-game module asks for at most 384 vertices and 128
// fragments.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"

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

}  // namespace
