// Builds small IBSP map files in memory for tests (and the built-in map).
//
// A map is a bspw::Map: one vector of rows per lump, filled either directly
// or through the Add* helpers, then turned into file bytes by Write().
// Everything is little-endian; rows have exactly the on-disk sizes.
//
// Typical use:
//   bspw::Map m;
//   int sh = bspw::AddShader(m, "textures/solid", 0, bspw::kContentsSolid);
//   bspw::AddBoxBrush(m, {100, -32, -32}, {164, 32, 32}, sh);  // world brush
//   bspw::CloseModel(m);                  // model 0 = everything added so far
//   bspw::BuildSlabTree(m, 0, {0.0f});    // node tree over the world
//   std::vector<uint8_t> bytes = bspw::Write(m);
//
// Brushes and faces belong to the model that CloseModel() closes next: add
// the world's first, close it (model 0), then each inline model's, closing
// each. BuildSlabTree() files the world's brushes and patch faces into leafs.
//
// Malformed maps: Map::lump_bytes replaces a lump's contents, Map::dir
// overrides replace directory entries after layout, Map::truncate_to cuts
// the file, Map::ident/version set the header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bspw {

// ---- file layout ---------------------------------------------------------

enum LumpNum : int {
    LUMP_ENTITIES = 0,
    LUMP_SHADERS = 1,
    LUMP_PLANES = 2,
    LUMP_NODES = 3,
    LUMP_LEAFS = 4,
    LUMP_LEAFFACES = 5,
    LUMP_LEAFBRUSHES = 6,
    LUMP_MODELS = 7,
    LUMP_BRUSHES = 8,
    LUMP_BRUSHSIDES = 9,
    LUMP_VERTEXES = 10,
    LUMP_ELEMENTS = 11,    // drawing only
    LUMP_FOGS = 12,        // drawing only
    LUMP_FACES = 13,
    LUMP_LIGHTMAPS = 14,   // drawing only
    LUMP_LIGHTGRID = 15,   // drawing only
    LUMP_VISIBILITY = 16,
    NUM_LUMPS = 17,
};

constexpr int kVersion46 = 46;
constexpr int kVersion47 = 47;

constexpr std::int32_t kContentsSolid = 0x1;
constexpr std::int32_t kContentsPlayerClip = 0x10000;
constexpr std::int32_t kContentsMonsterClip = 0x20000;
constexpr std::int32_t kContentsNoDrop = static_cast<std::int32_t>(0x80000000u);
// Surface flag that keeps a curved face out of the collision model.
constexpr std::int32_t kSurfNoCurveCollision = 0x4000;

constexpr std::int32_t kFacePlanar = 1;
constexpr std::int32_t kFacePatch = 2;

struct LumpEntry {
    std::int32_t offset;
    std::int32_t length;
};
static_assert(sizeof(LumpEntry) == 8);

struct Header {
    char ident[4];                 // "IBSP"
    std::int32_t version;          // 46 or 47
    LumpEntry lumps[NUM_LUMPS];
};
static_assert(sizeof(Header) == 144);

struct ShaderRow {
    char name[64];
    std::int32_t surface_flags;
    std::int32_t contents;
};
static_assert(sizeof(ShaderRow) == 72);

struct PlaneRow {
    float normal[3];
    float dist;
};
static_assert(sizeof(PlaneRow) == 16);

// A child >= 0 is a node; a negative child c is leaf -1 - c.
struct NodeRow {
    std::int32_t plane;
    std::int32_t children[2];      // [0] in front of the plane, [1] behind
    std::int32_t mins[3];
    std::int32_t maxs[3];
};
static_assert(sizeof(NodeRow) == 36);

struct LeafRow {
    std::int32_t cluster;          // -1: none
    std::int32_t area;             // -1: none
    std::int32_t mins[3];
    std::int32_t maxs[3];
    std::int32_t first_leafface;
    std::int32_t num_leaffaces;
    std::int32_t first_leafbrush;
    std::int32_t num_leafbrushes;
};
static_assert(sizeof(LeafRow) == 48);

struct ModelRow {
    float mins[3];
    float maxs[3];
    std::int32_t first_face;
    std::int32_t num_faces;
    std::int32_t first_brush;
    std::int32_t num_brushes;
};
static_assert(sizeof(ModelRow) == 40);

struct BrushRow {
    std::int32_t first_side;
    std::int32_t num_sides;
    std::int32_t shader;
};
static_assert(sizeof(BrushRow) == 12);

struct BrushSideRow {
    std::int32_t plane;
    std::int32_t shader;
};
static_assert(sizeof(BrushSideRow) == 8);

struct VertexRow {
    float xyz[3];
    std::uint8_t drawing[32];      // texture coordinates, normal, colour: zero here
};
static_assert(sizeof(VertexRow) == 44);

struct FaceRow {
    std::int32_t shader;
    std::int32_t fog;              // drawing only
    std::int32_t type;             // kFacePatch for a curved patch
    std::int32_t first_vertex;
    std::int32_t num_vertexes;
    std::uint8_t drawing[76];      // elements, lightmap: zero here
    std::int32_t patch_width;
    std::int32_t patch_height;
};
static_assert(sizeof(FaceRow) == 104);

// Visibility lump: two header words, then numclusters rows of rowsize bytes.
struct Vis {
    std::int32_t numclusters = 0;
    std::int32_t rowsize = 0;
    std::vector<std::uint8_t> rows;   // numclusters * rowsize bytes
};

struct Vec3 {
    float x, y, z;
};

// ---- the map being built -------------------------------------------------

struct Map {
    char ident[4] = {'I', 'B', 'S', 'P'};
    std::int32_t version = kVersion46;

    std::string entities;             // written with a terminating zero when not empty
    bool entities_terminated = true;  // false: no terminating zero (malformed)
    std::vector<ShaderRow> shaders;
    std::vector<PlaneRow> planes;
    std::vector<NodeRow> nodes;
    std::vector<LeafRow> leafs;
    std::vector<std::int32_t> leaffaces;
    std::vector<std::int32_t> leafbrushes;
    std::vector<ModelRow> models;
    std::vector<BrushRow> brushes;
    std::vector<BrushSideRow> brushsides;
    std::vector<VertexRow> vertexes;
    std::vector<FaceRow> faces;
    std::optional<Vis> vis;           // no visibility lump when empty

    // Raw overrides for malformed maps.
    std::array<std::optional<std::vector<std::uint8_t>>, NUM_LUMPS> lump_bytes;  // replaces a lump's contents
    std::array<std::optional<LumpEntry>, NUM_LUMPS> dir;    // replaces a directory entry after layout
    std::optional<std::size_t> truncate_to;                 // cut the file to this many bytes

    // Where the model being added starts (CloseModel moves these on).
    std::int32_t open_first_brush = 0;
    std::int32_t open_first_face = 0;
};

// ---- rows ----------------------------------------------------------------

int AddShader(Map &m, const char *name, std::int32_t surface_flags, std::int32_t contents);
int AddPlane(Map &m, Vec3 normal, float dist);
// A brush over the given planes (one side per plane, all with `shader`).
int AddBrush(Map &m, int shader, const std::vector<int> &planes);
// Axis-aligned box brush: six new planes and sides in the order
// +X, -X, +Y, -Y, +Z, -Z (normals point out of the box).
int AddBoxBrush(Map &m, Vec3 mins, Vec3 maxs, int shader);
// The plane through a, b and c, its normal (b - a) x (c - a) made unit
// length: seen from the side it points to, a, b, c run counter-clockwise.
PlaneRow PlaneThrough(Vec3 a, Vec3 b, Vec3 c);
// A box brush cut by further planes (normals pointing out of the brush): the
// six sides of AddBoxBrush, then one side per cut. The box sides stay on as
// the axial bevels that box traces against sloped sides need; give the box
// the bounds of the cut brush so that they touch it.
int AddCutBoxBrush(Map &m, Vec3 mins, Vec3 maxs, const std::vector<PlaneRow> &cuts, int shader);
int AddVertex(Map &m, Vec3 xyz);
int AddFace(Map &m, const FaceRow &face);
// A curved face: width * height control points in rows (row-major), added
// as vertexes; face type kFacePatch.
int AddPatch(Map &m, int shader, int width, int height, const std::vector<Vec3> &points);
// A 3x3 patch over the square [x0, x0 + size] x [y0, y0 + size] at height z;
// the middle control row (y = y0 + size / 2) is raised by `bulge`
// (0 gives a flat patch).
int Add3x3Patch(Map &m, int shader, Vec3 corner, float size, float bulge);
int AddLeaf(Map &m, const LeafRow &leaf);
int AddNode(Map &m, const NodeRow &node);

// Ends the model being added: a model row over the brushes and faces added
// since the previous CloseModel, with bounds of those brushes (axial sides)
// and face vertexes. The first call makes model 0, the world. Returns the
// model number.
int CloseModel(Map &m);

// Bounds of a brush from its axial sides; an axis without both sides gets
// +-65536.
void BrushBounds(const Map &m, int brush, Vec3 *mins, Vec3 *maxs);

// ---- node tree -----------------------------------------------------------

struct LeafInfo {
    std::int32_t cluster = 0;
    std::int32_t area = 0;
};

// Replaces nodes, leafs, leaf brushes and leaf faces with a tree of slabs
// along `axis` (0, 1, 2): splits (sorted here) cut the world into
// splits.size() + 1 leafs, leaf i lying between splits[i - 1] and splits[i].
// Each split is a node whose plane has the unit normal of the axis; child 0
// (in front) holds the higher slabs. The root is node 0. Every world brush
// and patch face of model 0 whose bounds come within 1 unit of a slab is
// listed in its leaf. `info` gives cluster and area per leaf (missing
// entries: cluster 0, area 0). Needs at least one split and model 0 closed.
void BuildSlabTree(Map &m, int axis, const std::vector<float> &splits,
                   const std::vector<LeafInfo> &info = {});

// An empty part of the world (a room, a stretch of corridor): a box with
// the cluster and file area of the leafs inside it.
struct Space {
    Vec3 mins, maxs;
    std::int32_t cluster = 0;
    std::int32_t area = 0;
};

// Replaces nodes, leafs, leaf brushes and leaf faces with a tree of axial
// planes over model 0's bounds, cut along the faces of `spaces` until every
// leaf lies inside one space (its cluster and area) or outside all of them
// (cluster -1, area -1: solid or void). Of the candidate cuts, each node
// takes the one that splits the fewest spaces, then the one that shares
// them out most evenly, so the tree is the same for the same input. The root
// is node 0; child 0 lies in front of (above) the node's plane. Every world
// brush and patch face whose bounds come within 1 unit of a leaf is listed
// in it, as in BuildSlabTree. Spaces may touch but not overlap, and must lie
// inside model 0's bounds: otherwise false, and the map is left with no tree.
bool BuildSpaceTree(Map &m, const std::vector<Space> &spaces);

// ---- visibility and entities ---------------------------------------------

// Visibility lump of n clusters with every bit clear; rowsize 0 means
// (n + 7) / 8.
void InitVis(Map &m, int numclusters, int rowsize = 0);
// Marks cluster `to` potentially visible from cluster `from`.
void SetVisible(Map &m, int from, int to);
// Three clusters in a chain: 0 sees 0 and 1; 1 sees 0, 1, 2; 2 sees 1 and 2.
void SetChainVis3(Map &m);

// Appends an entity block { "key" "value" ... } to the entity text.
void AddEntity(Map &m, const std::vector<std::pair<const char *, const char *>> &keys);

// ---- output --------------------------------------------------------------

std::vector<std::uint8_t> Write(const Map &m);
// Writes the file, creating missing folders; false on failure.
bool WriteFile(const Map &m, const std::string &path);
// Offset of each lump as Write() lays it out before directory overrides
// (header, then lumps 0..16 in order, each 4-byte aligned).
Header Layout(const Map &m);

// ---- ready-made maps -----------------------------------------------------
// All have a "worldspawn" entity, one shader per kind of brush, and, unless
// said otherwise, one cluster seeing itself, every leaf in cluster 0, area 0.

// The collision loader refuses maps without vertexes, faces or leaf faces:
// gives a map that has none one unused planar face.
void MakeLoadable(Map &m);

// One solid box brush as the world; slab tree with one split at the box's
// x centre (2 leafs, both listing the brush).
Map MakeBoxMap(Vec3 mins, Vec3 maxs, std::int32_t contents = kContentsSolid);

// A closed room: six solid wall brushes of `thickness` around the empty
// inside [mins, maxs]; slab tree along x with one split at the centre.
// Walls are brushes 0..5 in the order -X, +X, -Y, +Y, -Z (floor), +Z (ceiling).
Map MakeRoomMap(Vec3 mins, Vec3 maxs, float thickness = 16.0f);

struct Box {
    Vec3 mins, maxs;
    std::int32_t contents = kContentsSolid;
    std::int32_t surface_flags = 0;
};
// Several boxes as world brushes (brush i = boxes[i]); slab tree along x
// with the given splits.
Map MakeBoxesMap(const std::vector<Box> &boxes, const std::vector<float> &xsplits);

// Three leafs along x (x < -64 cluster 0, -64..64 cluster 1, > 64 cluster 2)
// with the chain visibility of SetChainVis3, over a solid floor brush
// from (-256, -64, -16) to (256, 64, 0).
Map MakeChainVisMap();

// Two areas joined by a door: a room from (-256, -64, 0) to (256, 64, 128)
// (walls as MakeRoomMap, 16 thick) split at x = 0; the leaf behind the
// split (x < 0) has file area 0, the one in front file area 1 (the loader
// adds 1: areas 1 and 2). The door is inline model 1, a solid brush from
// (-8, -64, 0) to (8, 64, 128) straddling the split, so an entity using
// model "*1" touches both areas; the game opens the portal between them
// (CM_SetAreaPortalState with the entity's number). The entity text holds
// worldspawn and a "func_door" with "model" "*1".
Map MakeTwoAreaMap();

// A solid floor brush from (-128, -128, -16) to (128, 128, 0) and one 3x3
// patch face (shader contents solid) over (-64, -64)..(64, 64) at z = 32
// with its middle control row raised by `bulge`; face 0 is the patch.
Map MakePatchMap(float bulge = 0.0f);

}  // namespace bspw
