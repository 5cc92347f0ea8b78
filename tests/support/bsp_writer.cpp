/*
 * Builds a map as lists of rows in memory and turns them into the bytes of a map file. Rows refer
 * to each other by index, so what a row names is normally added first. CloseModel gathers the
 * brushes and faces added since the last close into a model; the first one is the world, from
 * which BuildSlabTree or BuildSpaceTree makes nodes, leafs and leaf lists. Write lays the lumps
 * out in order, then applies the map's overrides, which can make a file deliberately inconsistent.
 * The Make functions run these steps for small ready-made maps.
 */
#include "tests/support/bsp_writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>

namespace bspw {

// Rows are copied as they lie in memory, which is the file's byte order here.
static_assert(std::endian::native == std::endian::little);

namespace {

// Stands for no limit in brush bounds, and caps coordinates before they become integers.
constexpr float kUnbounded = 65536.0f;

// The rows are copied as raw memory, so a row type must have exactly the file's layout. An empty
// vector may have a null data pointer, which memcpy must not be given.
template <typename Row>
std::vector<std::uint8_t> RowBytes(const std::vector<Row> &rows) {
    std::vector<std::uint8_t> out(rows.size() * sizeof(Row));
    if (!rows.empty())
        std::memcpy(out.data(), rows.data(), out.size());
    return out;
}

void PutInt(std::vector<std::uint8_t> &out, std::int32_t v) {
    std::uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// Bytes set in lump_bytes win over the rows, even when they are an empty vector.
std::vector<std::uint8_t> LumpContents(const Map &m, int lump) {
    if (m.lump_bytes[lump])
        return *m.lump_bytes[lump];
    switch (lump) {
    case LUMP_ENTITIES: {
        std::vector<std::uint8_t> out(m.entities.begin(), m.entities.end());
        // The closing zero counts in the lump's length. Without any entity text the lump stays
        // empty rather than holding a lone zero.
        if (!out.empty() && m.entities_terminated)
            out.push_back(0);
        return out;
    }
    case LUMP_SHADERS: return RowBytes(m.shaders);
    case LUMP_PLANES: return RowBytes(m.planes);
    case LUMP_NODES: return RowBytes(m.nodes);
    case LUMP_LEAFS: return RowBytes(m.leafs);
    case LUMP_LEAFFACES: return RowBytes(m.leaffaces);
    case LUMP_LEAFBRUSHES: return RowBytes(m.leafbrushes);
    case LUMP_MODELS: return RowBytes(m.models);
    case LUMP_BRUSHES: return RowBytes(m.brushes);
    case LUMP_BRUSHSIDES: return RowBytes(m.brushsides);
    case LUMP_VERTEXES: return RowBytes(m.vertexes);
    case LUMP_FACES: return RowBytes(m.faces);
    case LUMP_VISIBILITY: {
        std::vector<std::uint8_t> out;
        if (!m.vis)
            return out;
        // Two integers come before the rows, so three clusters with one-byte rows make 8 + 3 = 11
        // bytes.
        PutInt(out, m.vis->numclusters);
        PutInt(out, m.vis->rowsize);
        out.insert(out.end(), m.vis->rows.begin(), m.vis->rows.end());
        return out;
    }
    // Lumps the map keeps no rows for come out empty unless lump_bytes fills them, as
    // FinishDrawing does for the drawing data.
    default: return {};
    }
}

// Keeps the directory next to the bytes it describes, so offsets and lengths in header.lumps[i]
// match contents[i].
struct Laid {
    Header header;
    std::array<std::vector<std::uint8_t>, NUM_LUMPS> contents;
};

Laid LayOut(const Map &m) {
    Laid l{};
    std::memcpy(l.header.ident, m.ident, 4);
    l.header.version = m.version;
    std::size_t pos = sizeof(Header);
    for (int i = 0; i < NUM_LUMPS; i++) {
        l.contents[i] = LumpContents(m, i);
        // Rounds up to a multiple of 4: after a lump that ends at 149 the next starts at 152. An
        // empty lump gets an aligned offset too.
        pos = (pos + 3) & ~std::size_t{3};
        l.header.lumps[i].offset = static_cast<std::int32_t>(pos);
        l.header.lumps[i].length = static_cast<std::int32_t>(l.contents[i].size());
        pos += l.contents[i].size();
    }
    return l;
}

// Callers start from inverted bounds (mins huge, maxs hugely negative), so the first point sets
// both ends.
void Widen(Vec3 *mins, Vec3 *maxs, const float p[3]) {
    mins->x = std::min(mins->x, p[0]);
    mins->y = std::min(mins->y, p[1]);
    mins->z = std::min(mins->z, p[2]);
    maxs->x = std::max(maxs->x, p[0]);
    maxs->y = std::max(maxs->y, p[1]);
    maxs->z = std::max(maxs->z, p[2]);
}

float Get(const Vec3 &v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Bounds of a face's vertexes; false when it has none in range.
bool FaceBounds(const Map &m, const FaceRow &f, Vec3 *mins, Vec3 *maxs) {
    constexpr float big = std::numeric_limits<float>::max();
    *mins = {big, big, big};
    *maxs = {-big, -big, -big};
    bool any = false;
    for (int i = 0; i < f.num_vertexes; i++) {
        // Vertex numbers outside the list are skipped, so a face with a partly bad range still
        // gets bounds from the vertexes that exist. If none do, the outputs stay inverted and the
        // caller must heed the false result.
        long v = static_cast<long>(f.first_vertex) + i;
        if (v < 0 || v >= static_cast<long>(m.vertexes.size()))
            continue;
        Widen(mins, maxs, m.vertexes[v].xyz);
        any = true;
    }
    return any;
}

// Floor serves mins and Ceil serves maxs, so the integer box never cuts into the real one: -0.5 to
// 0.5 becomes -1 to 1. The clamp comes first because converting a float beyond the integer range
// is undefined.
std::int32_t Floor(float v) { return static_cast<std::int32_t>(std::floor(std::clamp(v, -kUnbounded, kUnbounded))); }
std::int32_t Ceil(float v) { return static_cast<std::int32_t>(std::ceil(std::clamp(v, -kUnbounded, kUnbounded))); }

// State shared by the recursion of BuildSlabNode. The splits must be sorted and outlive this
// struct, which only refers to them; n splits separate n + 1 leafs.
struct SlabBuild {
    Map *m;
    int axis;
    const std::vector<float> &splits;
    Vec3 wmins, wmaxs;
};

// Leaf i lies between split i - 1 and split i, and the outermost leafs reach to the world bounds.
// With splits -64 and 64 in a world from -256 to 256, leaf 1 spans -64 to 64 and leafs 0 to 1
// together span -256 to 64.
void RegionBounds(const SlabBuild &b, int first_leaf, int last_leaf, std::int32_t mins[3], std::int32_t maxs[3]) {
    mins[0] = Floor(b.wmins.x); mins[1] = Floor(b.wmins.y); mins[2] = Floor(b.wmins.z);
    maxs[0] = Ceil(b.wmaxs.x); maxs[1] = Ceil(b.wmaxs.y); maxs[2] = Ceil(b.wmaxs.z);
    if (first_leaf > 0)
        mins[b.axis] = Floor(b.splits[first_leaf - 1]);
    if (last_leaf < static_cast<int>(b.splits.size()))
        maxs[b.axis] = Ceil(b.splits[last_leaf]);
}

// Node for the leafs first..last (as a child number).
std::int32_t BuildSlabNode(SlabBuild &b, int first, int last) {
    // Leafs are negative child numbers, shifted by one so that leaf 0 (-1) differs from node 0;
    // leaf 2 is -3.
    if (first == last)
        return -1 - first;
    // For leafs 0 to 3 mid is 1, so split 1 parts leafs 0 and 1 from 2 and 3. Both halves hold at
    // least one leaf, which ends the recursion.
    int mid = (first + last) / 2;   // split `mid` lies between leaf mid and mid + 1
    Vec3 n{0, 0, 0};
    (b.axis == 0 ? n.x : b.axis == 1 ? n.y : n.z) = 1.0f;
    NodeRow node{};
    node.plane = AddPlane(*b.m, n, b.splits[mid]);
    RegionBounds(b, first, last, node.mins, node.maxs);
    // Added before its children, which makes the root node 0. The children are stored by index
    // afterwards because the recursion appends to m.nodes and could invalidate a reference.
    int num = AddNode(*b.m, node);
    // The normal points up the axis, so the front child holds the higher leafs.
    std::int32_t front = BuildSlabNode(b, mid + 1, last);
    std::int32_t back = BuildSlabNode(b, first, mid);
    b.m->nodes[num].children[0] = front;
    b.m->nodes[num].children[1] = back;
    return num;
}

// One cluster that sees itself, which suits the cluster 0 that BuildSlabTree gives leafs without a
// LeafInfo.
void StartReadyMap(Map &m) {
    AddEntity(m, {{"classname", "worldspawn"}});
    InitVis(m, 1);
    SetVisible(m, 0, 0);
}

// The slabs all reach the outer corners and overlap along the edges, so no gap is left between
// them.
void AddRoomWalls(Map &m, Vec3 mins, Vec3 maxs, float t, int shader) {
    const Vec3 lo{mins.x - t, mins.y - t, mins.z - t};
    const Vec3 hi{maxs.x + t, maxs.y + t, maxs.z + t};
    AddBoxBrush(m, lo, {mins.x, hi.y, hi.z}, shader);
    AddBoxBrush(m, {maxs.x, lo.y, lo.z}, hi, shader);
    AddBoxBrush(m, lo, {hi.x, mins.y, hi.z}, shader);
    AddBoxBrush(m, {lo.x, maxs.y, lo.z}, hi, shader);
    AddBoxBrush(m, lo, {hi.x, hi.y, mins.z}, shader);
    AddBoxBrush(m, {lo.x, lo.y, maxs.z}, hi, shader);
}

// ---- the space tree ----

struct Box3 {
    float lo[3], hi[3];
};

Box3 SpaceBox(const Space &s) { return {{s.mins.x, s.mins.y, s.mins.z}, {s.maxs.x, s.maxs.y, s.maxs.z}}; }

// Overlap with volume: boxes that only touch do not overlap.
bool Overlap(const Box3 &a, const Box3 &b) {
    // The strict comparisons also make a box without volume fail to overlap itself, which
    // BuildSpaceTree uses as a test.
    for (int j = 0; j < 3; j++)
        if (!(a.lo[j] < b.hi[j] && b.lo[j] < a.hi[j]))
            return false;
    return true;
}

// Shared faces count as within, so a space may fill its box exactly.
bool Within(const Box3 &inner, const Box3 &outer) {
    for (int j = 0; j < 3; j++)
        if (inner.lo[j] < outer.lo[j] || inner.hi[j] > outer.hi[j])
            return false;
    return true;
}

// Closed bounds within `slack` of the box on every axis.
bool Near(const Vec3 &mins, const Vec3 &maxs, const Box3 &box, float slack) {
    const float lo[3] = {mins.x, mins.y, mins.z}, hi[3] = {maxs.x, maxs.y, maxs.z};
    for (int j = 0; j < 3; j++)
        if (hi[j] < box.lo[j] - slack || lo[j] > box.hi[j] + slack)
            return false;
    return true;
}

// State shared by the recursion of BuildSpaceNode. The world is a copy of model 0, and failed
// tells BuildSpaceTree to discard the result.
struct SpaceBuild {
    Map *m;
    const std::vector<Space> &spaces;
    ModelRow world;
    bool failed = false;
};

// Makes a leaf for the box and returns it as a child number. A null space means the box lies
// outside every space, which gives cluster and area -1.
std::int32_t SpaceLeaf(SpaceBuild &b, const Box3 &box, const Space *inside) {
    Map &m = *b.m;
    LeafRow leaf{};
    leaf.cluster = inside ? inside->cluster : -1;
    leaf.area = inside ? inside->area : -1;
    for (int j = 0; j < 3; j++) {
        leaf.mins[j] = Floor(box.lo[j]);
        leaf.maxs[j] = Ceil(box.hi[j]);
    }
    // The leaf's brushes form one run in the shared list: its start is read before the loop and
    // its length is the growth afterwards. Faces work the same way.
    leaf.first_leafbrush = static_cast<std::int32_t>(m.leafbrushes.size());
    for (int k = 0; k < b.world.num_brushes; k++) {
        Vec3 bmins, bmaxs;
        BrushBounds(m, b.world.first_brush + k, &bmins, &bmaxs);
        // The slack of one unit takes in walls that merely touch the space, such as a brush from
        // 256 to 272 beside a space that ends at 256. A brush can be listed by several leafs.
        if (Near(bmins, bmaxs, box, 1.0f))
            m.leafbrushes.push_back(b.world.first_brush + k);
    }
    leaf.num_leafbrushes = static_cast<std::int32_t>(m.leafbrushes.size()) - leaf.first_leafbrush;
    leaf.first_leafface = static_cast<std::int32_t>(m.leaffaces.size());
    for (int k = 0; k < b.world.num_faces; k++) {
        const int f = b.world.first_face + k;
        if (f < 0 || f >= static_cast<int>(m.faces.size()))
            continue;
        Vec3 fmins, fmaxs;
        if (FaceBounds(m, m.faces[f], &fmins, &fmaxs) && Near(fmins, fmaxs, box, 1.0f))
            m.leaffaces.push_back(f);
    }
    leaf.num_leaffaces = static_cast<std::int32_t>(m.leaffaces.size()) - leaf.first_leafface;
    return -1 - AddLeaf(m, leaf);
}

// Node (or leaf, as a child number) for `box`, which the spaces `live` overlap.
std::int32_t BuildSpaceNode(SpaceBuild &b, const Box3 &box, const std::vector<int> &live) {
    if (live.empty())
        return SpaceLeaf(b, box, nullptr);
    // One space that holds the whole box needs no further cut.
    if (live.size() == 1 && Within(box, SpaceBox(b.spaces[live[0]])))
        return SpaceLeaf(b, box, &b.spaces[live[0]]);

    // A face of a live space strictly inside the box always exists here: one
    // space that does not hold the box has one, and two spaces that both held
    // it would overlap.
    int best_axis = -1;
    float best_dist = 0.0f;
    long best_score = std::numeric_limits<long>::max();
    // Tries both faces of each live space on the three axes. A cut must lie strictly inside the
    // box, or one half would have no volume and the recursion would make no progress.
    for (int s : live) {
        const Box3 sb = SpaceBox(b.spaces[s]);
        for (int axis = 0; axis < 3; axis++) {
            for (const float c : {sb.lo[axis], sb.hi[axis]}) {
                if (!(box.lo[axis] < c && c < box.hi[axis]))
                    continue;
                long split = 0, front = 0, back = 0;
                for (int o : live) {
                    const Box3 ob = SpaceBox(b.spaces[o]);
                    split += ob.lo[axis] < c && c < ob.hi[axis];
                    front += ob.hi[axis] > c;
                    back += ob.lo[axis] < c;
                }
                // Cutting through a space costs far more than an uneven division. For three spaces
                // in a row, 0 to 64, 64 to 128 and 128 to 192, a cut at 64 splits none, has two in
                // front and one behind, and scores 1. The cut at 128 also scores 1, and the first
                // one found is kept.
                const long score = split * 100000 + std::labs(front - back);
                if (score < best_score) {
                    best_score = score;
                    best_axis = axis;
                    best_dist = c;
                }
            }
        }
    }
    // Ends the recursion with a leaf; BuildSpaceTree throws the tree away once failed is set.
    if (best_axis < 0) {
        b.failed = true;
        return SpaceLeaf(b, box, nullptr);
    }

    Vec3 n{0, 0, 0};
    (best_axis == 0 ? n.x : best_axis == 1 ? n.y : n.z) = 1.0f;
    NodeRow node{};
    node.plane = AddPlane(*b.m, n, best_dist);
    for (int j = 0; j < 3; j++) {
        node.mins[j] = Floor(box.lo[j]);
        node.maxs[j] = Ceil(box.hi[j]);
    }
    const int num = AddNode(*b.m, node);

    Box3 front = box, back = box;
    front.lo[best_axis] = best_dist;
    back.hi[best_axis] = best_dist;
    std::vector<int> front_live, back_live;
    // A space that crosses the cut goes to both sides and ends up as several leafs with the same
    // cluster and area. One that only touches the cut goes to one side.
    for (int s : live) {
        const Box3 sb = SpaceBox(b.spaces[s]);
        if (Overlap(sb, front))
            front_live.push_back(s);
        if (Overlap(sb, back))
            back_live.push_back(s);
    }
    const std::int32_t front_child = BuildSpaceNode(b, front, front_live);
    const std::int32_t back_child = BuildSpaceNode(b, back, back_live);
    // Stored by index, since the two calls above may have moved the nodes.
    b.m->nodes[num].children[0] = front_child;
    b.m->nodes[num].children[1] = back_child;
    return num;
}

}  // namespace

// A null name leaves the field empty. A long one is cut to leave room for the terminating zero,
// which the zeroed row supplies.
int AddShader(Map &m, const char *name, std::int32_t surface_flags, std::int32_t contents) {
    ShaderRow row{};
    if (name) {
        std::size_t n = std::min(std::strlen(name), sizeof(row.name) - 1);
        std::memcpy(row.name, name, n);
    }
    row.surface_flags = surface_flags;
    row.contents = contents;
    m.shaders.push_back(row);
    return static_cast<int>(m.shaders.size()) - 1;
}

// Equal planes are not merged. AddBoxBrush counts on this, as it expects its six planes to get
// consecutive numbers.
int AddPlane(Map &m, Vec3 normal, float dist) {
    m.planes.push_back({{normal.x, normal.y, normal.z}, dist});
    return static_cast<int>(m.planes.size()) - 1;
}

// The sides go into the shared list as one run in the order given, each with the brush's own
// shader. Plane numbers are stored unchecked.
int AddBrush(Map &m, int shader, const std::vector<int> &planes) {
    BrushRow b{};
    b.first_side = static_cast<std::int32_t>(m.brushsides.size());
    b.num_sides = static_cast<std::int32_t>(planes.size());
    b.shader = shader;
    for (int p : planes)
        m.brushsides.push_back({p, shader});
    m.brushes.push_back(b);
    return static_cast<int>(m.brushes.size()) - 1;
}

// The normals point out of the box, so the low sides have a negated distance: mins.x = -64 gives
// normal (-1, 0, 0) and distance 64. BrushBounds turns this back.
int AddBoxBrush(Map &m, Vec3 mins, Vec3 maxs, int shader) {
    const int first = static_cast<int>(m.planes.size());
    AddPlane(m, {1, 0, 0}, maxs.x);
    AddPlane(m, {-1, 0, 0}, -mins.x);
    AddPlane(m, {0, 1, 0}, maxs.y);
    AddPlane(m, {0, -1, 0}, -mins.y);
    AddPlane(m, {0, 0, 1}, maxs.z);
    AddPlane(m, {0, 0, -1}, -mins.z);
    return AddBrush(m, shader, {first, first + 1, first + 2, first + 3, first + 4, first + 5});
}

// The normal is (b - a) x (c - a) scaled to length one, worked out in double to limit rounding.
// Points (0,0,8), (1,0,8), (0,1,8) give normal (0, 0, 1) and distance 8; exchanging b and c flips
// the signs of both.
PlaneRow PlaneThrough(Vec3 a, Vec3 b, Vec3 c) {
    const double u[3] = {static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y,
                         static_cast<double>(b.z) - a.z};
    const double v[3] = {static_cast<double>(c.x) - a.x, static_cast<double>(c.y) - a.y,
                         static_cast<double>(c.z) - a.z};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    PlaneRow p{};
    if (len == 0.0)
        return p;   // the points lie on one line: no plane
    for (double &x : n)
        x /= len;
    for (int j = 0; j < 3; j++)
        p.normal[j] = static_cast<float>(n[j]);
    p.dist = static_cast<float>(n[0] * a.x + n[1] * a.y + n[2] * a.z);
    return p;
}

// The extra sides extend the box's run, which works because the box was added last and its sides
// end the list. Cut normals must point out of the brush, like those of the box.
int AddCutBoxBrush(Map &m, Vec3 mins, Vec3 maxs, const std::vector<PlaneRow> &cuts, int shader) {
    const int box = AddBoxBrush(m, mins, maxs, shader);
    for (const PlaneRow &p : cuts) {
        const int plane = AddPlane(m, {p.normal[0], p.normal[1], p.normal[2]}, p.dist);
        m.brushsides.push_back({plane, shader});
        m.brushes[box].num_sides++;
    }
    return box;
}

// The rest of the row stays zero; AddDrawVertex fills in the drawing part.
int AddVertex(Map &m, Vec3 xyz) {
    VertexRow v{};
    v.xyz[0] = xyz.x;
    v.xyz[1] = xyz.y;
    v.xyz[2] = xyz.z;
    m.vertexes.push_back(v);
    return static_cast<int>(m.vertexes.size()) - 1;
}

int AddFace(Map &m, const FaceRow &face) {
    m.faces.push_back(face);
    return static_cast<int>(m.faces.size()) - 1;
}

// Points are taken row by row, width to a row. Their number is not checked against width * height,
// so the caller has to keep them in step.
int AddPatch(Map &m, int shader, int width, int height, const std::vector<Vec3> &points) {
    FaceRow f{};
    f.shader = shader;
    f.fog = -1;
    f.type = kFacePatch;
    f.first_vertex = static_cast<std::int32_t>(m.vertexes.size());
    f.num_vertexes = static_cast<std::int32_t>(points.size());
    f.patch_width = width;
    f.patch_height = height;
    for (const Vec3 &p : points)
        AddVertex(m, p);
    return AddFace(m, f);
}

// The middle row is raised by the bulge. A corner at (-64, -64, 32) with size 128 and bulge 16
// puts columns at -64, 0 and 64, and the row at y = 0 at height 48.
int Add3x3Patch(Map &m, int shader, Vec3 corner, float size, float bulge) {
    std::vector<Vec3> pts(9);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            pts[r * 3 + c] = {corner.x + c * size * 0.5f, corner.y + r * size * 0.5f,
                              corner.z + (r == 1 ? bulge : 0.0f)};
    return AddPatch(m, shader, 3, 3, pts);
}

int AddLeaf(Map &m, const LeafRow &leaf) {
    m.leafs.push_back(leaf);
    return static_cast<int>(m.leafs.size()) - 1;
}

int AddNode(Map &m, const NodeRow &node) {
    m.nodes.push_back(node);
    return static_cast<int>(m.nodes.size()) - 1;
}

// Reads the bounds back from the sides that face straight along an axis. A bad brush number, or a
// direction without such a side, leaves the limit at 65536.
void BrushBounds(const Map &m, int brush, Vec3 *mins, Vec3 *maxs) {
    *mins = {-kUnbounded, -kUnbounded, -kUnbounded};
    *maxs = {kUnbounded, kUnbounded, kUnbounded};
    if (brush < 0 || brush >= static_cast<int>(m.brushes.size()))
        return;
    const BrushRow &b = m.brushes[brush];
    float *lo[3] = {&mins->x, &mins->y, &mins->z};
    float *hi[3] = {&maxs->x, &maxs->y, &maxs->z};
    for (int s = 0; s < b.num_sides; s++) {
        long si = static_cast<long>(b.first_side) + s;
        if (si < 0 || si >= static_cast<long>(m.brushsides.size()))
            continue;
        int pi = m.brushsides[si].plane;
        if (pi < 0 || pi >= static_cast<int>(m.planes.size()))
            continue;
        const PlaneRow &p = m.planes[pi];
        for (int j = 0; j < 3; j++) {
            const float *n = p.normal;
            // Slanted planes, such as those of a cut corner, do not narrow the box, so the bounds
            // may be larger than the brush. When several sides share a direction, the last one
            // decides.
            bool others_zero = n[(j + 1) % 3] == 0.0f && n[(j + 2) % 3] == 0.0f;
            if (!others_zero)
                continue;
            if (n[j] == 1.0f)
                *hi[j] = p.dist;
            else if (n[j] == -1.0f)
                *lo[j] = -p.dist;
        }
    }
}

// Takes the brushes and faces added since the previous call and returns the model's number. The
// first call makes the world, model 0; the tree builders read it, so it must be closed before they
// run.
int CloseModel(Map &m) {
    constexpr float big = std::numeric_limits<float>::max();
    Vec3 mins{big, big, big}, maxs{-big, -big, -big};
    bool any = false;
    const auto nbrushes = static_cast<std::int32_t>(m.brushes.size());
    const auto nfaces = static_cast<std::int32_t>(m.faces.size());
    for (int b = m.open_first_brush; b < nbrushes; b++) {
        Vec3 bmins, bmaxs;
        BrushBounds(m, b, &bmins, &bmaxs);
        const float lo[3] = {bmins.x, bmins.y, bmins.z}, hi[3] = {bmaxs.x, bmaxs.y, bmaxs.z};
        Widen(&mins, &maxs, lo);
        Widen(&mins, &maxs, hi);
        any = true;
    }
    for (int f = m.open_first_face; f < nfaces; f++) {
        Vec3 fmins, fmaxs;
        // A face without usable vertexes adds nothing to the bounds but still counts in the
        // model's face range.
        if (!FaceBounds(m, m.faces[f], &fmins, &fmaxs))
            continue;
        const float lo[3] = {fmins.x, fmins.y, fmins.z}, hi[3] = {fmaxs.x, fmaxs.y, fmaxs.z};
        Widen(&mins, &maxs, lo);
        Widen(&mins, &maxs, hi);
        any = true;
    }
    // With nothing to measure, the bounds become a point at the origin instead of staying
    // inverted.
    if (!any)
        mins = maxs = {0, 0, 0};
    ModelRow row{};
    row.mins[0] = mins.x; row.mins[1] = mins.y; row.mins[2] = mins.z;
    row.maxs[0] = maxs.x; row.maxs[1] = maxs.y; row.maxs[2] = maxs.z;
    row.first_face = m.open_first_face;
    row.num_faces = nfaces - m.open_first_face;
    row.first_brush = m.open_first_brush;
    row.num_brushes = nbrushes - m.open_first_brush;
    m.models.push_back(row);
    // Whatever is added from here on belongs to the next model.
    m.open_first_brush = nbrushes;
    m.open_first_face = nfaces;
    return static_cast<int>(m.models.size()) - 1;
}

// Replaces the whole tree with slabs along one axis. No splits or an axis outside 0 to 2 leaves
// the map without nodes and leafs.
void BuildSlabTree(Map &m, int axis, const std::vector<float> &in_splits, const std::vector<LeafInfo> &info) {
    m.nodes.clear();
    m.leafs.clear();
    m.leafbrushes.clear();
    m.leaffaces.clear();
    if (in_splits.empty() || axis < 0 || axis > 2)
        return;
    // Sorted in a copy, so leafs are numbered from low to high whatever order the caller used, and
    // info[i] describes the i-th slab in that order.
    std::vector<float> splits = in_splits;
    std::sort(splits.begin(), splits.end());

    SlabBuild b{&m, axis, splits, {0, 0, 0}, {0, 0, 0}};
    ModelRow world{};
    // Without a model the world stays zero, so the leafs are made but list nothing.
    if (!m.models.empty())
        world = m.models[0];
    b.wmins = {world.mins[0], world.mins[1], world.mins[2]};
    b.wmaxs = {world.maxs[0], world.maxs[1], world.maxs[2]};

    const int nleafs = static_cast<int>(splits.size()) + 1;
    for (int i = 0; i < nleafs; i++) {
        // Anything within a unit of the slab counts, so sweeps that stop an
        // epsilon short of a split still see the brush.
        const float lo = i > 0 ? splits[i - 1] - 1.0f : -std::numeric_limits<float>::max();
        // The outermost slabs are endless. With one split at 0, leaf 0 takes what starts at 1 or
        // below and leaf 1 what ends at -1 or above, so a brush from -8 to 8 is in both.
        const float hi = i < nleafs - 1 ? splits[i] + 1.0f : std::numeric_limits<float>::max();
        LeafRow leaf{};
        leaf.cluster = i < static_cast<int>(info.size()) ? info[i].cluster : 0;
        leaf.area = i < static_cast<int>(info.size()) ? info[i].area : 0;
        RegionBounds(b, i, i, leaf.mins, leaf.maxs);
        leaf.first_leafbrush = static_cast<std::int32_t>(m.leafbrushes.size());
        for (int k = 0; k < world.num_brushes; k++) {
            Vec3 bmins, bmaxs;
            BrushBounds(m, world.first_brush + k, &bmins, &bmaxs);
            if (Get(bmaxs, axis) >= lo && Get(bmins, axis) <= hi)
                m.leafbrushes.push_back(world.first_brush + k);
        }
        leaf.num_leafbrushes = static_cast<std::int32_t>(m.leafbrushes.size()) - leaf.first_leafbrush;
        leaf.first_leafface = static_cast<std::int32_t>(m.leaffaces.size());
        for (int k = 0; k < world.num_faces; k++) {
            const int f = world.first_face + k;
            if (f < 0 || f >= static_cast<int>(m.faces.size()))
                continue;
            Vec3 fmins, fmaxs;
            if (!FaceBounds(m, m.faces[f], &fmins, &fmaxs))
                continue;
            if (Get(fmaxs, axis) >= lo && Get(fmins, axis) <= hi)
                m.leaffaces.push_back(f);
        }
        leaf.num_leaffaces = static_cast<std::int32_t>(m.leaffaces.size()) - leaf.first_leafface;
        AddLeaf(m, leaf);
    }
    // The root becomes node 0, since the nodes were cleared above and at least one split exists.
    BuildSlabNode(b, 0, nleafs - 1);
}

// Builds a tree whose leafs are the given boxes, with everything between them outside. The spaces
// need volume, must lie within model 0 and may touch but not overlap; otherwise the result is
// false and the tree is left empty.
bool BuildSpaceTree(Map &m, const std::vector<Space> &spaces) {
    m.nodes.clear();
    m.leafs.clear();
    m.leafbrushes.clear();
    m.leaffaces.clear();
    if (m.models.empty() || spaces.empty())
        return false;

    SpaceBuild b{&m, spaces, m.models[0]};
    const Box3 world = {{b.world.mins[0], b.world.mins[1], b.world.mins[2]},
                        {b.world.maxs[0], b.world.maxs[1], b.world.maxs[2]}};
    std::vector<int> live;
    for (std::size_t i = 0; i < spaces.size(); i++) {
        const Box3 si = SpaceBox(spaces[i]);
        if (!Overlap(si, si) || !Within(si, world))
            return false;
        for (std::size_t k = 0; k < i; k++)
            if (Overlap(si, SpaceBox(spaces[k])))
                return false;
        live.push_back(static_cast<int>(i));
    }
    // A negative root means that a single space fills the whole world, which leaves nothing to cut
    // and so no node.
    if (BuildSpaceNode(b, world, live) < 0 || b.failed) {
        // The root came out a leaf, or a cut could not be found.
        m.nodes.clear();
        m.leafs.clear();
        m.leafbrushes.clear();
        m.leaffaces.clear();
        return false;
    }
    return true;
}

// Replaces any earlier visibility with cleared bits. A row size of zero or less means one bit per
// cluster rounded up to bytes: 3 clusters take 1 byte, 9 take 2.
void InitVis(Map &m, int numclusters, int rowsize) {
    Vis v;
    v.numclusters = numclusters;
    v.rowsize = rowsize > 0 ? rowsize : (numclusters + 7) / 8;
    v.rows.assign(static_cast<std::size_t>(std::max(0, v.numclusters)) * std::max(0, v.rowsize), 0);
    m.vis = std::move(v);
}

// Sets one direction only; call it twice for mutual sight. From 1 to 2 with one-byte rows it sets
// bit 2 of byte 1. The target is checked against the row size, so spare bits past the last cluster
// can be set too.
void SetVisible(Map &m, int from, int to) {
    if (!m.vis || from < 0 || to < 0 || from >= m.vis->numclusters || to / 8 >= m.vis->rowsize)
        return;
    m.vis->rows[static_cast<std::size_t>(from) * m.vis->rowsize + to / 8] |= static_cast<std::uint8_t>(1u << (to % 8));
}

// Neighbours see each other but 0 and 2 do not, so the three rows hold 3, 7 and 6.
void SetChainVis3(Map &m) {
    InitVis(m, 3);
    const int pairs[][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 1}, {2, 2}};
    for (const auto &p : pairs)
        SetVisible(m, p[0], p[1]);
}

// Writes one braced block with a quoted key and value per line. The text goes in unescaped, so a
// quote inside a value would end it early, and neither pointer may be null.
void AddEntity(Map &m, const std::vector<std::pair<const char *, const char *>> &keys) {
    m.entities += "{\n";
    for (const auto &[k, v] : keys) {
        m.entities += '"';
        m.entities += k;
        m.entities += "\" \"";
        m.entities += v;
        m.entities += "\"\n";
    }
    m.entities += "}\n";
}

// The directory as computed from the contents, before any override in m.dir, so a caller can take
// an entry and alter it.
Header Layout(const Map &m) { return LayOut(m).header; }

std::vector<std::uint8_t> Write(const Map &m) {
    Laid l = LayOut(m);
    std::vector<std::uint8_t> out(sizeof(Header));
    for (int i = 0; i < NUM_LUMPS; i++) {
        // Fills the alignment gap with zeros. It never shrinks the output, because LayOut placed
        // each lump at or after the end of the one before.
        out.resize(static_cast<std::size_t>(l.header.lumps[i].offset), 0);
        out.insert(out.end(), l.contents[i].begin(), l.contents[i].end());
    }
    // An override changes the directory entry alone; the lump's bytes stay where LayOut put them.
    Header h = l.header;
    for (int i = 0; i < NUM_LUMPS; i++)
        if (m.dir[i])
            h.lumps[i] = *m.dir[i];
    std::memcpy(out.data(), &h, sizeof(h));
    // The cut comes last and can reach into the header. A size beyond the end does not lengthen
    // the file.
    if (m.truncate_to && *m.truncate_to < out.size())
        out.resize(*m.truncate_to);
    return out;
}

bool WriteFile(const Map &m, const std::string &path) {
    std::error_code ec;
    const std::filesystem::path p(path);
    // An error in making the folders is not reported here; if the folder is missing, opening the
    // file fails and the result is false.
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f)
        return false;
    const std::vector<std::uint8_t> bytes = Write(m);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

Map MakeBoxMap(Vec3 mins, Vec3 maxs, std::int32_t contents) {
    Map m;
    StartReadyMap(m);
    const int sh = AddShader(m, "textures/box", 0, contents);
    AddBoxBrush(m, mins, maxs, sh);
    CloseModel(m);
    // The split runs through the middle of the box, so both leafs list its brush.
    BuildSlabTree(m, 0, {(mins.x + maxs.x) * 0.5f});
    return m;
}

Map MakeRoomMap(Vec3 mins, Vec3 maxs, float thickness) {
    Map m;
    StartReadyMap(m);
    const int sh = AddShader(m, "textures/wall", 0, kContentsSolid);
    AddRoomWalls(m, mins, maxs, thickness, sh);
    CloseModel(m);
    BuildSlabTree(m, 0, {(mins.x + maxs.x) * 0.5f});
    return m;
}

// The splits go to BuildSlabTree as they are: an empty list gives a map without a tree.
Map MakeBoxesMap(const std::vector<Box> &boxes, const std::vector<float> &xsplits) {
    Map m;
    StartReadyMap(m);
    for (const Box &b : boxes) {
        // One shader per box, so each brush may carry its own flags.
        const int sh = AddShader(m, "textures/box", b.surface_flags, b.contents);
        AddBoxBrush(m, b.mins, b.maxs, sh);
    }
    CloseModel(m);
    BuildSlabTree(m, 0, xsplits);
    return m;
}

Map MakeChainVisMap() {
    Map m;
    AddEntity(m, {{"classname", "worldspawn"}});
    const int sh = AddShader(m, "textures/floor", 0, kContentsSolid);
    AddBoxBrush(m, {-256, -64, -16}, {256, 64, 0}, sh);
    CloseModel(m);
    // Three slabs meet at -64 and 64, one cluster each. SetChainVis3 supplies the visibility, as
    // the single cluster of StartReadyMap would not cover them.
    BuildSlabTree(m, 0, {-64.0f, 64.0f}, {{0, 0}, {1, 0}, {2, 0}});
    SetChainVis3(m);
    return m;
}

Map MakeTwoAreaMap() {
    Map m;
    StartReadyMap(m);
    // The name *1 refers to the second model closed, so the walls must be closed before the door's
    // brush is added.
    AddEntity(m, {{"classname", "func_door"}, {"model", "*1"}});
    const int wall = AddShader(m, "textures/wall", 0, kContentsSolid);
    const int door_sh = AddShader(m, "textures/door", 0, kContentsSolid);
    AddRoomWalls(m, {-256, -64, 0}, {256, 64, 128}, 16.0f, wall);
    CloseModel(m);
    AddBoxBrush(m, {-8, -64, 0}, {8, 64, 128}, door_sh);
    CloseModel(m);
    // The leafs share cluster 0 but lie in areas 0 and 1, which meet in the middle of the door.
    // The tree lists the brushes of model 0, so the door is in no leaf.
    BuildSlabTree(m, 0, {0.0f}, {{0, 0}, {0, 1}});
    return m;
}

Map MakePatchMap(float bulge) {
    Map m;
    StartReadyMap(m);
    const int floor = AddShader(m, "textures/floor", 0, kContentsSolid);
    const int curve = AddShader(m, "textures/curve", 0, kContentsSolid);
    AddBoxBrush(m, {-128, -128, -16}, {128, 128, 0}, floor);
    Add3x3Patch(m, curve, {-64, -64, 32}, 128.0f, bulge);
    CloseModel(m);
    BuildSlabTree(m, 0, {0.0f});
    return m;
}

// Supplies one row for each of three lists that are still empty. The face uses vertex 0 and the
// leafface uses face 0, hence the order. Call it after the tree is built, since both tree builders
// clear the leaffaces.
void MakeLoadable(Map &m) {
    if (m.vertexes.empty())
        AddVertex(m, {0.0f, 0.0f, 0.0f});
    if (m.faces.empty()) {
        FaceRow f{};
        f.type = kFacePlanar;
        f.num_vertexes = 1;
        AddFace(m, f);
    }
    if (m.leaffaces.empty())
        m.leaffaces.push_back(0);
}

}  // namespace bspw
