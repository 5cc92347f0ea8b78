/*
 * Builds a brush map in memory and points the renderer's world globals at it. Adding a quad stores
 * its mesh and shader record, appends a surface and relinks, because surfaces sit in a vector
 * whose growth moves them. Beginning a submodel records where the world's surfaces end; later
 * quads belong to that model until the next one begins. Starting the renderer's parts clears the
 * world pointers, so a map has to be installed after that, and again once another map has taken
 * its place.
 */
#include "tests/ref_gl/scene_world.h"

#include <GL/gl.h>

#include <string>

#include "game/zv_shared.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_shader.h"
#include "unix/zvgl.h"

namespace scenetest {

namespace {

// Half the side of the world box: the leaf and the world model both reach from -65536 to 65536 on
// each axis.
constexpr float kWorldExtent = 65536.0f;

void Set(vec3_t out, Vec3 v) {
    VectorSet(out, v.x, v.y, v.z);
}

}  // namespace

TestWorld::TestWorld() {
    VectorSet(plane.normal, 1.0f, 0.0f, 0.0f);
    plane.dist = 2.0f * kWorldExtent;   // every point lies behind it
    CategorizePlane(&plane);
    world.type = MOD_BRUSH;
    Zv_strncpyz(world.name, "maps/scene_test.bsp", sizeof world.name);
    world.brushModel = &brush;
}

TestWorld::~TestWorld() {
    // Only the installed map clears the globals, so destroying one that another map has replaced
    // leaves the newer one in force.
    if (r_worldmodel == &world) {
        r_worldmodel = nullptr;
        r_worldbrushmodel = nullptr;
    }
}

int TestWorld::AddQuad(Shader *shader, Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec3 normal, int lightmap) {
    // A deque keeps earlier elements in place when it grows, so the mesh pointers held by older
    // surfaces stay valid. The same goes for refs below.
    MeshData &m = meshes.emplace_back();
    const Vec3 corners[4] = {a, b, c, d};
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
        // Four floats for each vertex, the last one 0, since the array is read back as vec4_t.
        m.xyz.insert(m.xyz.end(), {corners[i].x, corners[i].y, corners[i].z, 0.0f});
        m.normals.insert(m.normals.end(), {normal.x, normal.y, normal.z});
        m.st.insert(m.st.end(), {st[i][0], st[i][1]});
        m.lmst.insert(m.lmst.end(), {st[i][0], st[i][1]});
        m.colours.insert(m.colours.end(), {255, 255, 255, 255});
    }
    m.indexes = {0, 1, 2, 0, 2, 3};
    // The array pointers are taken only now, after the last insert, because a growing vector would
    // leave them dangling.
    m.mesh.numVertexes = 4;
    m.mesh.xyzArray = reinterpret_cast<vec4_t *>(m.xyz.data());
    m.mesh.normalsArray = reinterpret_cast<vec3_t *>(m.normals.data());
    m.mesh.stArray = reinterpret_cast<vec2_t *>(m.st.data());
    m.mesh.lmstArray = reinterpret_cast<vec2_t *>(m.lmst.data());
    m.mesh.colorsArray = reinterpret_cast<byte_vec4_t *>(m.colours.data());
    m.mesh.numIndexes = 6;
    m.mesh.indexes = m.indexes.data();

    rbsp::ShaderRef &ref = refs.emplace_back();
    Zv_strncpyz(ref.name, shader->name, sizeof ref.name);
    ref.contents = 1;
    ref.shader = shader;

    Surface s{};
    s.faceType = FACE_PLANAR;
    s.shaderRef = &ref;
    s.mesh = &m.mesh;
    // For these planar faces the origin field carries the face normal, not a position.
    Set(s.origin, normal);
    ClearBounds(s.mins, s.maxs);
    for (const Vec3 &v : corners) {
        vec3_t p;
        Set(p, v);
        AddPointToBounds(p, s.mins, s.maxs);
    }
    s.lightmapNum = lightmap;
    surfaces.push_back(s);
    Link();
    // The count after the push is the 1-based number that SurfaceNumber turns back into an index.
    return static_cast<int>(surfaces.size());
}

int TestWorld::AddFacing(Shader *shader, Vec3 c, Vec3 n, float h, int lightmap) {
    // Two axes across the normal; the corners go clockwise seen from where
    // the normal points, as the maps wind their faces.
    Vec3 u{}, v{};
    // The sign of the normal flips one axis so that u cross v equals the normal. With n = (1,0,0),
    // c at zero and h = 1 the corners come out as (0,-1,-1), (0,-1,1), (0,1,1), (0,1,-1).
    if (n.x != 0.0f) {
        u = {0, n.x, 0};
        v = {0, 0, 1};
    } else if (n.y != 0.0f) {
        u = {-n.y, 0, 0};
        v = {0, 0, 1};
    } else {
        u = {1, 0, 0};
        v = {0, n.z, 0};
    }
    auto at = [&](float a, float b) {
        return Vec3{c.x + h * (a * u.x + b * v.x), c.y + h * (a * u.y + b * v.y), c.z + h * (a * u.z + b * v.z)};
    };
    return AddQuad(shader, at(-1, -1), at(-1, 1), at(1, 1), at(1, -1), n, lightmap);
}

// The model starts empty and Link widens its range with each quad added. The name uses the size
// after the insert, so the first is "*1". The returned pointer survives later calls because
// submodels is a deque.
Model *TestWorld::BeginSubmodel() {
    Model &m = submodels.emplace_back();
    m.type = MOD_BRUSH;
    Zv_strncpyz(m.name, ("*" + std::to_string(submodels.size())).c_str(), sizeof m.name);
    m.brushModel = &brush;
    submodelStart.push_back(static_cast<int>(surfaces.size()));
    Link();
    return &m;
}

// Points the records at the surface array, which may have moved.
void TestWorld::Link() {
    brush.numSurfaces = static_cast<std::int32_t>(surfaces.size());
    brush.surfaces = surfaces.data();
    // With three quads, a BeginSubmodel and two more quads, submodelStart is {3}: the world keeps
    // surfaces 0 to 2 and the submodel gets first 3, end 5, count 2.
    const int worldEnd = submodelStart.empty() ? static_cast<int>(surfaces.size()) : submodelStart[0];
    world.numModelSurfaces = worldEnd;
    world.firstModelSurface = surfaces.data();
    for (std::size_t i = 0; i < submodels.size(); i++) {
        const int first = submodelStart[i];
        const int end = i + 1 < submodels.size() ? submodelStart[i + 1] : static_cast<int>(surfaces.size());
        Model &m = submodels[i];
        m.firstModelSurface = surfaces.data() + first;
        m.numModelSurfaces = end - first;
        ClearBounds(m.mins, m.maxs);
        for (int s = first; s < end; s++) {
            AddPointToBounds(surfaces[static_cast<std::size_t>(s)].mins, m.mins, m.maxs);
            AddPointToBounds(surfaces[static_cast<std::size_t>(s)].maxs, m.mins, m.maxs);
        }
        // An empty model still has the inverted bounds from ClearBounds, which give no meaningful
        // radius, so it gets 0.
        m.radius = m.numModelSurfaces ? RadiusFromBounds(m.mins, m.maxs) : 0.0f;
    }
    // The world's own surfaces are the leaf's.
    marks.clear();
    for (int s = 0; s < worldEnd; s++)
        marks.push_back(&surfaces[static_cast<std::size_t>(s)]);
    leaf = Leaf{};
    leaf.cluster = 0;
    leaf.area = 1;
    VectorSet(leaf.mins, -kWorldExtent, -kWorldExtent, -kWorldExtent);
    VectorSet(leaf.maxs, kWorldExtent, kWorldExtent, kWorldExtent);
    leaf.firstMarkSurface = marks.data();
    leaf.numMarkSurfaces = static_cast<std::int32_t>(marks.size());
    node.plane = &plane;
    // Both sides of the node lead to the one leaf, so a walk reaches it wherever the view stands.
    // The cast is needed because children are typed as nodes.
    node.children[0] = node.children[1] = reinterpret_cast<Node *>(&leaf);
    brush.numLeafs = 1;
    brush.leafs = &leaf;
    brush.numNodes = 1;
    brush.nodes = &node;
    brush.numPlanes = 1;
    brush.planes = &plane;
    brush.numMarkSurfaces = static_cast<std::int32_t>(marks.size());
    brush.markSurfaces = marks.data();
    world.brushModel = &brush;
    VectorSet(world.mins, -kWorldExtent, -kWorldExtent, -kWorldExtent);
    VectorSet(world.maxs, kWorldExtent, kWorldExtent, kWorldExtent);
}

void TestWorld::Install() {
    Link();
    r_worldmodel = &world;
    r_worldbrushmodel = &brush;
    // No leaf here has cluster -1, so nothing remembered from an earlier map can match the new
    // one.
    viewCluster = oldViewCluster = -1;
}

RenderEntity Entity(int type, Vec3 origin, Model *model, Shader *shader) {
    RenderEntity e{};
    e.type = type;
    e.model = model;
    e.customShader = shader;
    Set(e.origin, origin);
    // The old origin equals the origin, so an entity does not move between frames unless the test
    // changes it.
    Set(e.oldOrigin, origin);
    Set(e.lightingOrigin, origin);
    Matrix_Identity(e.axis);
    e.scale = 1.0f;
    for (byte &c : e.colour)
        c = 255;
    return e;
}

// The refdef keeps the caller's pointer, so the array must outlive its use.
void SetEntities(RefDef *rd, RenderEntity *ents, int count) {
    rd->numEntities = count;
    rd->entities = ents;
}

void StartRendererParts(int width, int height) {
    R_Register();
    // The window size and the extension string are filled in before R_InitParts runs.
    glState.vidWidth = width;
    glState.vidHeight = height;
    glState.cameraSeparation = 0.0f;
    glConfig.extensionsString = reinterpret_cast<const char *>(zvglGetString(GL_EXTENSIONS));
    R_InitParts();
    r_worldmodel = nullptr;
    r_worldbrushmodel = nullptr;
    viewCluster = oldViewCluster = -1;
}

void StopRendererParts() {
    // The world pointers are dropped before Mod_FreeAll, so they never point at freed models.
    r_worldmodel = nullptr;
    r_worldbrushmodel = nullptr;
    Mod_FreeAll();
    R_ShutdownSkinFiles();
    R_ShutdownShaders();
    R_ShutdownImageRegistry();
}

}  // namespace scenetest
