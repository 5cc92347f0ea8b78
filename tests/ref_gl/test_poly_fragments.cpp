// Decal fragments cut from a world built by hand: one node splitting x at 0
// with a leaf on each side, faces of any kind listed in either leaf or both.
// Counts and vertices of the fragments, the faces that face the projection,
// shader flags and contents, the limits that discard a query, and the walk.

#include <cmath>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"

namespace {

// Query passes an array of these as vec3_t, so the struct must stay three floats and nothing more.
struct V {
    float x, y, z;
};

// The world is a web of raw pointers between this object's own members, so it must not be copied
// or moved once built. Faces are added first, then Install publishes the world to the renderer.
class FragmentWorld {
public:
    FragmentWorld() {
        // The plane is x = 0 with its normal along +x, which makes child 0 the side x > 0 and
        // child 1 the side x < 0.
        plane = Plane{{1, 0, 0}, 0, 0, 0};
        node.plane = &plane;
        node.children[0] = reinterpret_cast<Node *>(&leaves[0]);
        node.children[1] = reinterpret_cast<Node *>(&leaves[1]);
        brush.nodes = &node;
        brush.numNodes = 1;
        brush.leafs = leaves;
        brush.numLeafs = 2;
        world.type = MOD_BRUSH;
        world.brushModel = &brush;
    }
    // Clears the global so that no later query follows a pointer into a destroyed world.
    ~FragmentWorld() { r_worldmodel = nullptr; }

    rbsp::ShaderRef *Ref(int flags = 0, int contents = 1) {
        rbsp::ShaderRef &ref = refs.emplace_back();
        ref = rbsp::ShaderRef{};
        ref.flags = flags;
        ref.contents = contents;
        return &ref;
    }

    // A face of these triangles (corners in threes) facing normal, listed in
    // the given leaves (0: x > 0, 1: x < 0).
    Surface *Face(const std::vector<V> &corners, V normal, std::vector<int> inLeaves, int faceType = FACE_PLANAR,
                  rbsp::ShaderRef *ref = nullptr) {
        // The surface keeps a pointer to this entry's mesh, which a deque leaves in place as more
        // faces are added.
        MeshData &m = meshes.emplace_back();
        // Positions are read as vec4_t, so each corner takes four floats, the last of them
        // padding.
        for (const V &c : corners)
            m.xyz.insert(m.xyz.end(), {c.x, c.y, c.z, 0});
        for (int i = 0; i < static_cast<int>(corners.size()); i++)
            m.indexes.push_back(i);
        // Built only after both vectors are full, since growing either one afterwards would leave
        // the mesh with stale pointers.
        m.mesh = Mesh{static_cast<int>(corners.size()), reinterpret_cast<vec4_t *>(m.xyz.data()), nullptr, nullptr,
                      nullptr, nullptr, static_cast<int>(m.indexes.size()), m.indexes.data()};
        Surface &s = surfaces.emplace_back();
        s = Surface{};
        s.faceType = faceType;
        // A null ref is replaced by a fresh shader that takes marks, so a surface without a shader
        // has to be made by clearing the field afterwards.
        s.shaderRef = ref ? ref : Ref();
        s.mesh = &m.mesh;
        // The face's normal is stored in origin. A planar face is judged by it, a patch by the
        // winding of its triangles.
        VectorSet(s.origin, normal.x, normal.y, normal.z);
        for (int leaf : inLeaves)
            leafSurfaces[leaf].push_back(&s);
        return &s;
    }

    // A square of side 2 * half at centre in the plane z = centre.z,
    // facing up: two triangles, wound clockwise as seen from above as the
    // map files wind their faces.
    Surface *Floor(V c, float half, std::vector<int> inLeaves, rbsp::ShaderRef *ref = nullptr,
                   int faceType = FACE_PLANAR) {
        const V a{c.x - half, c.y - half, c.z}, b{c.x + half, c.y - half, c.z}, d{c.x + half, c.y + half, c.z},
            e{c.x - half, c.y + half, c.z};
        // Both triangles start at a and share the diagonal to d. For centre (16, 0, 0) and half 8
        // the first is (8, -8), (24, 8), (24, -8).
        return Face({a, d, b, a, e, d}, {0, 0, 1}, inLeaves, faceType, ref);
    }

    // Must follow the last Face or Floor call: the leaves take the address and length of the lists
    // as they are now, and a later push could move them.
    void Install() {
        for (int i = 0; i < 2; i++) {
            leaves[i].firstMarkSurface = leafSurfaces[i].data();
            leaves[i].numMarkSurfaces = static_cast<int>(leafSurfaces[i].size());
        }
        r_worldmodel = &world;
    }

    Leaf leaves[2]{};
    Node node{};
    Plane plane{};
    BrushModel brush{};
    Model world{};

private:
    struct MeshData {
        std::vector<float> xyz;
        std::vector<std::int32_t> indexes;
        Mesh mesh{};
    };
    // Deques, because growing at the end does not move their elements and the pointers between
    // them must hold.
    std::deque<MeshData> meshes;
    std::deque<Surface> surfaces;
    std::deque<rbsp::ShaderRef> refs;
    std::vector<Surface *> leafSurfaces[2];
};

// A query box along the world axes with the projection pointing up, into
// arrays a little larger than the limits, so that writes past them show.
struct Query {
    Query(V o, float r, int vertLimit = 64, int fragmentLimit = 16, V f = {0, 0, 1})
        : origin(o), radius(r), maxVerts(vertLimit), maxFragments(fragmentLimit), forward(f) {}
    V origin;
    float radius;
    int maxVerts;
    int maxFragments;
    V forward;

    std::vector<ClippedFragment> fragments;
    std::vector<V> verts;
    // Stays -1 until Run, so ExpectVerts fails before it indexes an empty array.
    int count = -1;

    int Run() {
        vec3_t o = {origin.x, origin.y, origin.z};
        vec3_t axis[3] = {{forward.x, forward.y, forward.z}, {0, 0, 0}, {0, 0, 0}};
        // Any two axes square with forward.
        vec3_t up = {0, 0, 1};
        // A cross product with a parallel vector is zero and cannot be normalized, so a nearly
        // vertical projection takes the x axis instead. Forward (0, 0, 1) then gives the axes (0,
        // -1, 0) and (1, 0, 0).
        if (std::fabs(forward.z) > 0.9f)
            VectorSet(up, 1, 0, 0);
        CrossProduct(up, axis[0], axis[1]);
        VectorNormalize(axis[1]);
        CrossProduct(axis[0], axis[1], axis[2]);
        // One element more than the limit, filled with -7 as a guard. A negative limit is sized as
        // 0, yet reaches the query unchanged.
        fragments.assign(static_cast<std::size_t>(maxFragments > 0 ? maxFragments : 0) + 1, {-7, -7});
        verts.assign(static_cast<std::size_t>(maxVerts > 0 ? maxVerts : 0) + 1, {-7, -7, -7});
        count = R_GetClippedFragments(o, radius, axis, maxVerts, reinterpret_cast<vec3_t *>(verts.data()),
                                      maxFragments, fragments.data());
        return count;
    }

    // Looks at the guard elements alone, and needs a Run first because the arrays start empty.
    bool Untouched() const {
        const ClippedFragment &f = fragments.back();
        const V &v = verts.back();
        return f.firstVert == -7 && f.numVerts == -7 && v.x == -7 && v.y == -7 && v.z == -7;
    }
};

// Compares in order, so the starting corner and winding count too. A failed ASSERT leaves this
// helper, not the test that called it.
void ExpectVerts(const Query &q, int fragment, const std::vector<V> &expected) {
    ASSERT_LT(fragment, q.count);
    const ClippedFragment &f = q.fragments[static_cast<std::size_t>(fragment)];
    ASSERT_EQ(f.numVerts, static_cast<int>(expected.size())) << "fragment " << fragment;
    for (int i = 0; i < f.numVerts; i++) {
        const V &got = q.verts[static_cast<std::size_t>(f.firstVert + i)];
        EXPECT_NEAR(got.x, expected[i].x, 1e-4f) << "fragment " << fragment << " vertex " << i;
        EXPECT_NEAR(got.y, expected[i].y, 1e-4f) << "fragment " << fragment << " vertex " << i;
        EXPECT_NEAR(got.z, expected[i].z, 1e-4f) << "fragment " << fragment << " vertex " << i;
    }
}

}  // namespace

TEST(Fragments, AFaceInsideGivesATriangleEachAndAFaceAcrossASideIsCut) {
    FragmentWorld w;
    w.Floor({16, 0, 0}, 8, {0});
    // One triangle through the box's side x = 24 (box 8..24).
    w.Face({{12, 40, 0}, {12, 48, 0}, {30, 40, 0}}, {0, 0, 1}, {0});
    w.Install();

    // The box spans exactly the square, 8 to 24 in x and -8 to 8 in y, so edges lying on its sides
    // must come through uncut.
    Query inside{{16, 0, 0}, 8};
    ASSERT_EQ(inside.Run(), 2);
    ExpectVerts(inside, 0, {{8, -8, 0}, {24, 8, 0}, {24, -8, 0}});
    ExpectVerts(inside, 1, {{8, -8, 0}, {8, 8, 0}, {24, 8, 0}});
    EXPECT_EQ(inside.fragments[1].firstVert, 3);

    Query across{{16, 44, 0}, 8};
    ASSERT_EQ(across.Run(), 1);
    // The long edge falls 8 over 18 units of x. At x = 24, 12 units along, it has fallen 16 / 3,
    // and the cut corner becomes two vertices.
    ExpectVerts(across, 0, {{12, 40, 0}, {12, 48, 0}, {24, 48 - 16.0f / 3, 0}, {24, 40, 0}});

    // A box inside one half of the square: that triangle cut to a square.
    Query within{{20, -4, 0}, 2};
    ASSERT_EQ(within.Run(), 1);
    EXPECT_EQ(within.fragments[0].numVerts, 4);

    // In turn: a box far from the face, a box from z = 12 to 28 above it, and a projection
    // pointing down, which the floor faces away from.
    for (Query miss : {Query{{100, 100, 100}, 8}, Query{{16, 0, 20}, 8}, Query{{16, 0, 0}, 8, 64, 16, {0, 0, -1}}})
        EXPECT_EQ(miss.Run(), 0) << miss.origin.x << " " << miss.origin.z << " " << miss.forward.z;
}

TEST(Fragments, FacesWithinSixtyDegreesOfTheProjectionAreCut) {
    struct Case {
        float degrees;
        int faceType;
        bool hit;
    };
    // The limit is a dot product of one half and counts as a hit. The patch rows stay a degree off
    // it.
    const Case cases[] = {
        {0, FACE_PLANAR, true},   {60, FACE_PLANAR, true}, {61, FACE_PLANAR, false}, {90, FACE_PLANAR, false},
        {180, FACE_PLANAR, false}, {59, FACE_PATCH, true}, {61, FACE_PATCH, false},
    };
    for (const Case &c : cases) {
        FragmentWorld w;
        const float rad = c.degrees * static_cast<float>(M_PI / 180.0);
        // 60 degrees: cos is exactly one half.
        const V n = c.degrees == 60 ? V{std::sqrt(0.75f), 0, 0.5f} : V{std::sin(rad), 0, std::cos(rad)};
        // A triangle in the plane through (16, 0, 0) with that normal.
        const V u{n.z, 0, -n.x}, v{0, 1, 0};
        auto at = [&](float a, float b) { return V{16 + a * u.x + b * v.x, a * u.y + b * v.y, a * u.z + b * v.z}; };
        w.Face({at(-2, -2), at(0, 2), at(2, -2)}, n, {0}, c.faceType);
        w.Install();
        Query q{{16, 0, 0}, 8};
        EXPECT_EQ(q.Run(), c.hit ? 1 : 0) << c.degrees << " degrees, face type " << c.faceType;
    }
}

TEST(Fragments, ShaderFlagsContentsAndFaceKindsDecide) {
    struct Case {
        int faceType;
        int flags;
        int contents;
        bool withRef;
        int fragments;
    };
    // Flags 0x10 and 0x20 each stop marks while 0x40 does not. A planar face also needs bit 1 in
    // its contents, but a patch is cut with contents 0.
    const Case cases[] = {
        {FACE_PLANAR, 0, 1, true, 2},      {FACE_PLANAR, 0x20, 1, true, 0}, {FACE_PLANAR, 0x10, 1, true, 0},
        {FACE_PLANAR, 0x40, 1, true, 2},   {FACE_PLANAR, 0, 0, true, 0},    {FACE_PLANAR, 0, 0x10000, true, 0},
        {FACE_PLANAR, 0, 0, false, 0},     {FACE_PATCH, 0, 0, true, 2},     {FACE_PATCH, 0x20, 1, true, 0},
        {FACE_SOUP, 0, 1, true, 0},        {FACE_FLARE, 0, 1, true, 0},
    };
    for (const Case &c : cases) {
        FragmentWorld w;
        Surface *s = w.Floor({16, 0, 0}, 4, {0}, w.Ref(c.flags, c.contents), c.faceType);
        if (!c.withRef)
            s->shaderRef = nullptr;
        w.Install();
        Query q{{16, 0, 0}, 8};
        EXPECT_EQ(q.Run(), c.fragments) << "type " << c.faceType << " flags " << c.flags << " contents "
                                        << c.contents << (c.withRef ? "" : " no shader");
    }
}

TEST(Fragments, AQueryThatFillsEitherArrayReturnsNothing) {
    struct Case {
        int triangles;   // 1: one triangle face; 2: a square
        int maxVerts, maxFragments;
        int count;
    };
    // A result must stay below both limits, not just reach them: the square's 6 vertices are
    // dropped at a limit of 6 and kept at 7, its 2 fragments dropped at 2 and kept at 3.
    const Case cases[] = {
        {1, 64, 1, 0}, {1, 64, 2, 1}, {2, 64, 2, 0}, {2, 64, 3, 2}, {2, 6, 16, 0},
        {2, 7, 16, 2}, {1, 3, 16, 0}, {1, 4, 16, 1}, {2, 0, 16, 0}, {2, 64, 0, 0},
        {2, -1, 16, 0}, {2, 64, -1, 0},
    };
    for (const Case &c : cases) {
        FragmentWorld w;
        if (c.triangles == 1)
            w.Face({{12, -4, 0}, {20, -4, 0}, {12, 4, 0}}, {0, 0, 1}, {0});
        else
            w.Floor({16, 0, 0}, 4, {0});
        w.Install();
        Query q{{16, 0, 0}, 8, c.maxVerts, c.maxFragments};
        EXPECT_EQ(q.Run(), c.count) << c.triangles << " triangles into " << c.maxVerts << " vertices, "
                                    << c.maxFragments << " fragments";
        EXPECT_TRUE(q.Untouched()) << "written past the caller's arrays";
    }
}

TEST(Fragments, EachSurfaceIsCutOncePerQueryHoweverManyLeavesListIt) {
    FragmentWorld w;
    // Across the node's plane, in both leaves.
    Surface *shared = w.Floor({0, 0, 0}, 4, {0, 1});
    w.Install();
    // Cutting the face once per leaf would give 4. The second round shows that the mark left by
    // one query does not hide the face from the next.
    for (int query = 0; query < 2; query++) {
        Query q{{0, 0, 0}, 8};
        EXPECT_EQ(q.Run(), 2) << "query " << query;
    }
    EXPECT_NE(shared->fragmentFrame, 0);
}

TEST(Fragments, TheWalkEntersOnlyTheSidesTheSphereReaches) {
    FragmentWorld w;
    Surface *front = w.Floor({16, 0, 0}, 4, {0});
    Surface *back = w.Floor({-16, 0, 0}, 4, {1});
    w.Install();

    Query right{{16, 0, 0}, 8};
    EXPECT_EQ(right.Run(), 2);
    const int stamp = front->fragmentFrame;
    EXPECT_NE(stamp, 0);
    // The stamp tells which leaves were walked, which the fragment count cannot: the back square
    // lies outside the box either way.
    EXPECT_NE(back->fragmentFrame, stamp);

    // Touching the plane: both sides are walked.
    Query both{{0, 0, 0}, 24};
    EXPECT_EQ(both.Run(), 4);
    EXPECT_EQ(back->fragmentFrame, front->fragmentFrame);
}

TEST(Fragments, NoWorldGivesNoFragments) {
    r_worldmodel = nullptr;
    Query q{{0, 0, 0}, 8};
    EXPECT_EQ(q.Run(), 0);

    FragmentWorld w;
    w.Floor({0, 0, 0}, 4, {0});
    w.Install();
    // The installed model points at this brush, so emptying it after Install is seen by the query.
    w.brush.nodes = nullptr;
    w.brush.numNodes = 0;
    EXPECT_EQ(q.Run(), 0);
}

TEST(Fragments, APatchKeepsOnlyItsTrianglesThatFaceTheProjection) {
    FragmentWorld w;
    // One triangle facing up, one standing upright facing -x.
    w.Face({{10, -4, 0}, {10, 4, 0}, {14, -4, 0}, {20, -4, -4}, {20, 4, -4}, {20, -4, 4}}, {0, 0, 1}, {0},
           FACE_PATCH);
    w.Install();
    Query q{{16, 0, 0}, 8};
    ASSERT_EQ(q.Run(), 1);
    ExpectVerts(q, 0, {{10, -4, 0}, {10, 4, 0}, {14, -4, 0}});
}
