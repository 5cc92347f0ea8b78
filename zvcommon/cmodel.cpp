// Collision model: map loading with full validation of the file (a map is
// outside input: servers hand them out), point and box queries, swept box
// traces, clusters and visibility, areas and their portals.

#include "zvcommon/cmodel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zvcommon/bsp_file.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/md4.h"
#include "zvcommon/mem.h"
#include "zvcommon/patch.h"

int cm_traces, cm_brush_traces, cm_points;

namespace {

// ---- file layout -------------------------------------------------------------

constexpr int FACE_PATCH = 2;
constexpr int SURF_NOCURVECOLLIDE = 0x4000;

// Tessellated grid cells of all patches of one map together; the largest
// real maps use under 2000. Bounds both load time and memory.
constexpr long long MAX_MAP_PATCH_CELLS = 1 << 16;
// Leafs a world position test may touch.
constexpr int MAX_POSITION_LEAFS = 1024;
// Entries of all leaf and model lists together. Lists may overlap, so the
// sum is not bounded by the lumps; real maps stay below 100000.
constexpr long long MAX_LIST_ENTRIES = 1 << 22;
// Bytes ORed while building the hearable sets (visible bits times the row
// size); the largest real maps need about 3e8.
constexpr long long MAX_PHS_WORK = 1LL << 33;

using Lump = BspLumpData;

// ---- the loaded map ------------------------------------------------------------

MemPool *cmap_mempool;
char map_name[MAX_QPATH];
unsigned map_checksum;
bool map_clientload;

int numshaders;
ShaderRef *map_shaders;
int numplanes;
Plane *map_planes;
int numbrushsides;
BrushSide *map_brushsides;
int numbrushes;
Brush *map_brushes;
int numleafbrushes;
Brush **map_leafbrushes;
int numvertexes;
vec4_t *map_verts;
int numfaces;
CPatch *map_patches;
int numpatchfaces;
int numleaffaces;
CPatch **map_leaffaces;
CPatch **map_leafpatches;   // the leaf faces that have facets, in leaf-face order
int *map_leafpatchstart;    // per leaf face: how many of those come before it
long long list_entries;
int numleafs = 1;
CLeaf empty_leaf;
CLeaf *map_leafs = &empty_leaf;
int *map_leafcontents;      // the leafs' contents again, dense, for the hull walk
int numnodes;
CNode *map_nodes;

// A world leaf's brush as the trace first reads it: the brush's bounds
// test and contents (0 for a brush without sides, which no trace tests),
// without touching the brush.
struct LeafBrush {
    float axial[6];
    int contents;
    std::uint32_t ref;          // index in map_brushes, with kAxialBox for such a brush
};
static_assert(sizeof(LeafBrush) == 32);
// A brush of six sides, one facing each way along each axis, each
// measured by its axial bounds exactly as the clip measures the side: its
// bounds test is its whole clip.
constexpr std::uint32_t kAxialBox = 0x80000000u;
LeafBrush *map_leafentries;     // one per leaf brush, in the same order
std::uint32_t *map_brushstamps; // per map brush: the last trace that tested it
// Per map brush: the side of each axial bound (+x, +y, +z, -x, -y, -z) of
// an axial box.
struct BoxSides {
    std::uint8_t side[6];
    bool box;
};
BoxSides *map_boxsides;

// Where a world leaf's lists start in map_leafentries and map_leafpatches.
struct LeafTrace {
    int firstbrush;
    int numbrushes;
    int firstpatch;
    int numpatches;
};
LeafTrace *map_leaftrace;

// The nodes again as the hull walk reads them: plane and children in half
// a cache line.
struct TraceNode {
    float normal[3];
    float dist;
    int children[2];
    int type;
    int pad;
};
static_assert(sizeof(TraceNode) == 32);
TraceNode *map_tracenodes;
int numcmodels = 2;
CModel empty_models[2];
CModel *map_cmodels = empty_models;

int numclusters;
int vis_rowsize;
const byte *map_pvs;        // first row of the visibility data, or null
const byte *map_phs;
byte all_visible[MAX_CM_VISROW];

int numareas = 1;
CArea empty_area;
CArea *map_areas = &empty_area;
CAreaPortal map_portals[MAX_CM_AREAPORTALS];
int portal_counter = 1;     // registered portals + 1
int floodvalid;

char empty_entities[1];
char *map_entitystring = empty_entities;
int entitystring_len;

Cvar *cm_noAreas;
Cvar *cm_noCurves;

// ---- the box model --------------------------------------------------------------

// The six planes +X, -X, +Y, -Y, +Z, -Z live in the sides themselves.
BrushSide box_sides[6] = {
    {&box_sides[0].cplane, 0, {{1.0f, 0.0f, 0.0f}, 0.0f, 0, 0}},
    {&box_sides[1].cplane, 0, {{-1.0f, 0.0f, 0.0f}, 0.0f, 3, 1}},
    {&box_sides[2].cplane, 0, {{0.0f, 1.0f, 0.0f}, 0.0f, 1, 0}},
    {&box_sides[3].cplane, 0, {{0.0f, -1.0f, 0.0f}, 0.0f, 3, 2}},
    {&box_sides[4].cplane, 0, {{0.0f, 0.0f, 1.0f}, 0.0f, 2, 0}},
    {&box_sides[5].cplane, 0, {{0.0f, 0.0f, -1.0f}, 0.0f, 3, 4}},
};
SideQuad box_quads[2];
Brush box_brush = {CONTENTS_BODY, 6, box_sides, 0, {}, box_quads};
Brush *box_brushlist[1] = {&box_brush};
CModel box_model = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0, nullptr, 1, box_brushlist};

// The four-sides-at-a-time form of the clip measures each side of the
// brush as the side loop does: an axial type only on an exact unit normal,
// sign bits those of the normal.
bool QuadsMeasureAsSides(const Brush *b) {
    for (int i = 0; i < b->numsides; i++) {
        const Plane &p = b->sides[i].cplane;
        if (p.type < 0 || p.type > PLANE_NON_AXIAL || p.signbits != SignbitsForPlane(&p))
            return false;
        for (int k = 0; k < 3 && p.type < 3; k++) {
            if (p.normal[k] != (k == p.type ? 1.0f : 0.0f))
                return false;
        }
    }
    return true;
}

void FillQuads(const Brush *b, SideQuad *quads) {
    for (int i = 0; i < (b->numsides + 3) / 4 * 4; i++) {
        SideQuad &q = quads[i / 4];
        const int lane = i % 4;
        if (i < b->numsides) {
            const Plane &p = b->sides[i].cplane;
            q.nx[lane] = p.normal[0];
            q.ny[lane] = p.normal[1];
            q.nz[lane] = p.normal[2];
            q.dist[lane] = p.dist;
        } else {
            q.nx[lane] = q.ny[lane] = q.nz[lane] = 0.0f;
            q.dist[lane] = std::numeric_limits<float>::max();
        }
    }
}

void CM_InitBoxHull() {
    box_brush.checkcount = 0;
    for (auto &side : box_sides)
        side.cplane.dist = 0.0f;
    CM_SetBrushBounds(&box_brush);
    FillQuads(&box_brush, box_quads);
    VectorClear(box_model.mins);
    VectorClear(box_model.maxs);
}

// ---- reading the file -------------------------------------------------------------

constexpr auto ReadInt = Bsp_ReadInt;
constexpr auto ReadFloat = Bsp_ReadFloat;
constexpr auto RangeOk = Bsp_RangeOk;

// Zeroed pool memory for count records, refusing sizes the pool cannot hold.
template <typename T>
T *CM_AllocArray(long long count) {
    if (count <= 0)
        return nullptr;
    const long long bytes = count * static_cast<long long>(sizeof(T));
    if (count > std::numeric_limits<int>::max() / static_cast<long long>(sizeof(T)) ||
        bytes > std::numeric_limits<int>::max())
        Com_Error(ERR_DROP, "CMod_LoadBrushModel: map too large");
    return static_cast<T *>(Mem_Alloc(cmap_mempool, static_cast<int>(bytes)));
}

// Quads for count brushes from one block, while the brushes' sides fit
// `budget` quads; the others clip side by side.
void SetQuads(Brush *brushes, int count, long long budget) {
    long long need = 0;
    for (int i = 0; i < count; i++)
        need += (brushes[i].numsides + 3) / 4;
    SideQuad *q = CM_AllocArray<SideQuad>(std::min(need, budget));
    for (int i = 0; i < count; i++) {
        Brush *b = &brushes[i];
        const int n = (b->numsides + 3) / 4;
        b->quads = nullptr;
        if (!n || n > budget || !QuadsMeasureAsSides(b))
            continue;
        FillQuads(b, q);
        b->quads = q;
        q += n;
        budget -= n;
    }
}

// Number of rows of a lump; a partial row is the classic refusal.
int LumpRows(const Lump &l, int rowsize, const char *funny = "MOD_LoadBmodel: funny lump size") {
    return Bsp_LumpRows(l, rowsize, funny);
}

void LoadShaders(const Lump &l) {
    numshaders = LumpRows(l, BSP_SHADER_ROW);
    if (numshaders < 1)
        Com_Error(ERR_DROP, "Map with no shaders");
    map_shaders = CM_AllocArray<ShaderRef>(numshaders);
    for (int i = 0; i < numshaders; i++) {
        const byte *row = l.data + static_cast<std::size_t>(i) * BSP_SHADER_ROW;
        map_shaders[i].surface_flags = ReadInt(row + 64);
        map_shaders[i].contents = ReadInt(row + 68);
    }
}

void LoadPlanes(const Lump &l) {
    numplanes = LumpRows(l, BSP_PLANE_ROW);
    if (numplanes < 1)
        Com_Error(ERR_DROP, "Map with no planes");
    map_planes = CM_AllocArray<Plane>(numplanes);
    for (int i = 0; i < numplanes; i++) {
        const byte *row = l.data + static_cast<std::size_t>(i) * BSP_PLANE_ROW;
        Plane *p = &map_planes[i];
        for (int j = 0; j < 3; j++)
            p->normal[j] = ReadFloat(row + 4 * j);
        p->dist = ReadFloat(row + 12);
        CategorizePlane(p);
    }
}

void LoadBrushSides(const Lump &l) {
    numbrushsides = LumpRows(l, BSP_BRUSHSIDE_ROW);
    if (numbrushsides < 1)
        Com_Error(ERR_DROP, "Map with no brushsides");
    map_brushsides = CM_AllocArray<BrushSide>(numbrushsides);
    for (int i = 0; i < numbrushsides; i++) {
        const byte *row = l.data + static_cast<std::size_t>(i) * BSP_BRUSHSIDE_ROW;
        const int planenum = ReadInt(row);
        const int shadernum = ReadInt(row + 4);
        if (planenum < 0 || planenum >= numplanes)
            Com_Error(ERR_DROP, "CMod_LoadBrushSides: bad plane number %i", planenum);
        if (shadernum < 0 || shadernum >= numshaders)
            Com_Error(ERR_DROP, "Bad brushside texinfo");
        map_brushsides[i].plane = &map_planes[planenum];
        map_brushsides[i].cplane = map_planes[planenum];
        map_brushsides[i].surface_flags = map_shaders[shadernum].surface_flags;
    }
}

void LoadBrushes(const Lump &l) {
    numbrushes = LumpRows(l, BSP_BRUSH_ROW);
    if (numbrushes < 1)
        Com_Error(ERR_DROP, "Map with no brushes");
    map_brushes = CM_AllocArray<Brush>(numbrushes);
    for (int i = 0; i < numbrushes; i++) {
        const byte *row = l.data + static_cast<std::size_t>(i) * BSP_BRUSH_ROW;
        const int firstside = ReadInt(row);
        const int count = ReadInt(row + 4);
        const int shadernum = ReadInt(row + 8);
        if (shadernum < 0 || shadernum >= numshaders)
            Com_Error(ERR_DROP, "CMod_LoadBrushes: bad shader number %i", shadernum);
        if (!RangeOk(firstside, count, numbrushsides))
            Com_Error(ERR_DROP, "CMod_LoadBrushes: bad side range %i + %i", firstside, count);
        Brush *b = &map_brushes[i];
        b->contents = map_shaders[shadernum].contents;
        b->numsides = count;
        b->sides = count ? &map_brushsides[firstside] : nullptr;
        CM_SetBrushBounds(b);
    }
    // Brushes may share sides; beyond what disjoint ones would need, the
    // rest clip side by side.
    SetQuads(map_brushes, numbrushes, numbrushsides / 4 + numbrushes);
}

// Whether the brush is an axial box (see kAxialBox), and then its sides by
// axial bound. The clip of four sides at a time measures its sides, with
// exact unit normals, so each is its bound's slab; a bound's value must be
// its one side's dist (finite, so the bounds test holds it as it is).
bool AxialBoxSides(const Brush *b, BoxSides *out) {
    if (b->numsides != 6 || !b->quads)
        return false;
    int seen = 0;
    for (int i = 0; i < 6; i++) {
        const Plane &p = b->sides[i].cplane;
        int slot = -1;
        for (int k = 0; k < 3; k++) {
            const bool zero = p.normal[(k + 1) % 3] == 0.0f && p.normal[(k + 2) % 3] == 0.0f;
            if (zero && p.normal[k] == 1.0f && p.type == k)
                slot = k;
            else if (zero && p.normal[k] == -1.0f && p.type == PLANE_NON_AXIAL)
                slot = 3 + k;
        }
        if (slot < 0 || (seen & (1 << slot)) || !std::isfinite(p.dist) || b->axial[slot] != p.dist)
            return false;
        seen |= 1 << slot;
        out->side[slot] = static_cast<std::uint8_t>(i);
    }
    return seen == 63;
}

void LoadLeafBrushes(const Lump &l) {
    numleafbrushes = LumpRows(l, BSP_INDEX_ROW);
    if (numleafbrushes < 1)
        Com_Error(ERR_DROP, "Map with no leafbrushes");
    map_leafbrushes = CM_AllocArray<Brush *>(numleafbrushes);
    for (int i = 0; i < numleafbrushes; i++) {
        const int num = ReadInt(l.data + static_cast<std::size_t>(i) * BSP_INDEX_ROW);
        if (num < 0 || num >= numbrushes)
            Com_Error(ERR_DROP, "CMod_LoadLeafBrushes: bad brush number %i", num);
        map_leafbrushes[i] = &map_brushes[num];
    }
    map_boxsides = CM_AllocArray<BoxSides>(numbrushes);
    for (int i = 0; i < numbrushes; i++)
        map_boxsides[i].box = AxialBoxSides(&map_brushes[i], &map_boxsides[i]);
    map_leafentries = CM_AllocArray<LeafBrush>(numleafbrushes);
    for (int i = 0; i < numleafbrushes; i++) {
        const Brush *b = map_leafbrushes[i];
        LeafBrush &e = map_leafentries[i];
        std::memcpy(e.axial, b->axial, sizeof e.axial);
        e.contents = b->numsides ? b->contents : 0;
        const auto index = static_cast<std::uint32_t>(b - map_brushes);
        e.ref = index | (map_boxsides[index].box ? kAxialBox : 0u);
    }
    map_brushstamps = CM_AllocArray<std::uint32_t>(numbrushes);
}

void LoadVertexes(const Lump &l) {
    numvertexes = LumpRows(l, BSP_VERTEX_ROW, "CMOD_LoadVertexes: funny lump size");
    if (numvertexes < 1)
        Com_Error(ERR_DROP, "Map with no vertexes");
    map_verts = CM_AllocArray<vec4_t>(numvertexes);
    for (int i = 0; i < numvertexes; i++) {
        const byte *row = l.data + static_cast<std::size_t>(i) * BSP_VERTEX_ROW;
        for (int j = 0; j < 3; j++)
            map_verts[i][j] = ReadFloat(row + 4 * j);
        map_verts[i][3] = 0.0f;
    }
}

void LoadFaces(const Lump &l) {
    numfaces = LumpRows(l, BSP_FACE_ROW);
    if (numfaces < 1)
        Com_Error(ERR_DROP, "Map with no faces");
    map_patches = CM_AllocArray<CPatch>(numfaces);
    long long cells = 0;
    // Quads for the facets of ordinary maps; past these (only huge numbers
    // of cells need more) facets clip side by side.
    long long facet_quads = 1 << 16;
    for (int i = 0; i < numfaces; i++) {
        const byte *row = l.data + static_cast<std::size_t>(i) * BSP_FACE_ROW;
        const int shadernum = ReadInt(row);
        const int type = ReadInt(row + 8);
        const int firstvert = ReadInt(row + 12);
        const int numverts = ReadInt(row + 16);
        const int width = ReadInt(row + 96);
        const int height = ReadInt(row + 100);

        if (type != FACE_PATCH || shadernum < 0 || shadernum >= numshaders)
            continue;
        const ShaderRef *shader = &map_shaders[shadernum];
        if (!shader->contents || (shader->surface_flags & SURF_NOCURVECOLLIDE))
            continue;
        if (width <= 0 || height <= 0 || numverts <= 0 || firstvert < 0 || firstvert >= numvertexes)
            continue;

        if (width < 3 || height < 3 || !(width & 1) || !(height & 1) || width > CM_MAX_PATCH_GRID ||
            height > CM_MAX_PATCH_GRID)
            Com_Error(ERR_DROP, "CMod_LoadFaces: bad patch size %i x %i in face %i", width, height, i);
        if (!RangeOk(firstvert, static_cast<long long>(width) * height, numvertexes))
            Com_Error(ERR_DROP, "CMod_LoadFaces: patch vertexes out of range in face %i", i);

        const int size[2] = {width, height};
        int levels[2], grid[2];
        CM_PatchGrid(map_verts + firstvert, size, levels, grid);
        cells += static_cast<long long>(grid[0] - 1) * (grid[1] - 1);
        if (cells > MAX_MAP_PATCH_CELLS)
            Com_Error(ERR_DROP, "CMod_LoadFaces: curved surfaces too complex (face %i)", i);
        CPatch *patch = &map_patches[i];
        CM_CreatePatch(patch, shader, map_verts + firstvert, size, cmap_mempool);
        if (patch->numfacets)
            numpatchfaces++;
        for (int j = 0; j < patch->numfacets; j++)
            CM_SetBrushBounds(&patch->facets[j]);
        if (patch->numfacets) {
            SetQuads(patch->facets, patch->numfacets, facet_quads);
            for (int j = 0; j < patch->numfacets; j++)
                facet_quads -= patch->facets[j].quads ? (patch->facets[j].numsides + 3) / 4 : 0;
        }
    }
}

void LoadLeafFaces(const Lump &l) {
    numleaffaces = LumpRows(l, BSP_INDEX_ROW);
    if (numleaffaces < 1)
        Com_Error(ERR_DROP, "Map with no leaffaces");
    map_leaffaces = CM_AllocArray<CPatch *>(numleaffaces);
    // Only faces that became patches go on the leafs' lists: the others never
    // collide. Filtering keeps the order, so a leaf's range of leaf faces
    // maps to one range of the filtered list.
    map_leafpatches = CM_AllocArray<CPatch *>(numleaffaces);
    map_leafpatchstart = CM_AllocArray<int>(static_cast<long long>(numleaffaces) + 1);
    int kept = 0;
    for (int i = 0; i < numleaffaces; i++) {
        const int num = ReadInt(l.data + static_cast<std::size_t>(i) * BSP_INDEX_ROW);
        if (num < 0 || num >= numfaces)
            Com_Error(ERR_DROP, "CMod_LoadLeafFaces: bad surface number");
        map_leaffaces[i] = &map_patches[num];
        map_leafpatchstart[i] = kept;
        if (map_patches[num].numfacets)
            map_leafpatches[kept++] = &map_patches[num];
    }
    map_leafpatchstart[numleaffaces] = kept;
}

void CountListEntries(long long n, const char *fault) {
    list_entries += n;
    if (list_entries > MAX_LIST_ENTRIES)
        Com_Error(ERR_DROP, "%s", fault);
}

void LoadLeafs(const Lump &l) {
    const int count = LumpRows(l, BSP_LEAF_ROW);
    if (count < 1)
        Com_Error(ERR_DROP, "Map with no leafs");
    CLeaf *leafs = CM_AllocArray<CLeaf>(count);
    int maxarea = 0;
    for (int i = 0; i < count; i++) {
        const byte *row = l.data + static_cast<std::size_t>(i) * BSP_LEAF_ROW;
        CLeaf *out = &leafs[i];
        const int cluster = ReadInt(row);
        const int area = ReadInt(row + 4);
        const int firstface = ReadInt(row + 32);
        const int nfaces = ReadInt(row + 36);
        const int firstbrush = ReadInt(row + 40);
        const int nbrushes = ReadInt(row + 44);

        if (cluster < -1)
            Com_Error(ERR_DROP, "CMod_LoadLeafs: bad cluster %i in leaf %i", cluster, i);
        if (area < -1 || area + 1 >= MAX_CM_AREAS)
            Com_Error(ERR_DROP, "CMod_LoadLeafs: bad area %i in leaf %i (at most %i areas)", area, i, MAX_CM_AREAS);
        if (!RangeOk(firstbrush, nbrushes, numleafbrushes))
            Com_Error(ERR_DROP, "CMod_LoadLeafs: bad brush range in leaf %i", i);
        if (!RangeOk(firstface, nfaces, numleaffaces))
            Com_Error(ERR_DROP, "CMod_LoadLeafs: bad face range in leaf %i", i);

        out->cluster = cluster;
        out->area = area + 1;
        maxarea = std::max(maxarea, out->area);
        out->numbrushes = nbrushes;
        out->brushes = nbrushes ? &map_leafbrushes[firstbrush] : nullptr;
        const int firstpatch = map_leafpatchstart[firstface];
        out->numpatches = map_leafpatchstart[firstface + nfaces] - firstpatch;
        out->patches = out->numpatches ? &map_leafpatches[firstpatch] : nullptr;
        CountListEntries(static_cast<long long>(nbrushes) + out->numpatches, "CMod_LoadLeafs: leaf lists too long");

        // Faces that are no patch have no contents.
        int contents = 0;
        for (int j = 0; j < out->numbrushes; j++)
            contents |= out->brushes[j]->contents;
        for (int j = 0; j < out->numpatches; j++)
            contents |= out->patches[j]->contents;
        out->contents = contents;
    }
    map_leafs = leafs;
    numleafs = count;
    map_leafcontents = CM_AllocArray<int>(count);
    map_leaftrace = CM_AllocArray<LeafTrace>(count);
    for (int i = 0; i < count; i++) {
        map_leafcontents[i] = leafs[i].contents;
        LeafTrace &t = map_leaftrace[i];
        t.firstbrush = leafs[i].brushes ? static_cast<int>(leafs[i].brushes - map_leafbrushes) : 0;
        t.numbrushes = leafs[i].numbrushes;
        t.firstpatch = leafs[i].patches ? static_cast<int>(leafs[i].patches - map_leafpatches) : 0;
        t.numpatches = leafs[i].numpatches;
    }

    numareas = maxarea + 1;
    map_areas = CM_AllocArray<CArea>(numareas);
}

// Every node is reached from exactly one parent (node 0 from none) and the
// tree is not deeper than the queries can descend.
void CheckNodeTree() {
    Bsp_CheckNodeTree(map_nodes[0].children, sizeof(CNode), numnodes, "CMod_LoadNodes");
}

void LoadNodes(const Lump &l) {
    const int count = LumpRows(l, BSP_NODE_ROW);
    if (count < 1)
        Com_Error(ERR_DROP, "Map has no nodes");
    CNode *nodes = CM_AllocArray<CNode>(count);
    for (int i = 0; i < count; i++) {
        const byte *row = l.data + static_cast<std::size_t>(i) * BSP_NODE_ROW;
        const int planenum = ReadInt(row);
        if (planenum < 0 || planenum >= numplanes)
            Com_Error(ERR_DROP, "CMod_LoadNodes: bad plane number %i in node %i", planenum, i);
        nodes[i].plane = &map_planes[planenum];
        nodes[i].cplane = map_planes[planenum];
        for (int j = 0; j < 2; j++) {
            const int child = ReadInt(row + 4 + 4 * j);
            const bool ok = child >= 0 ? child < count : -1LL - child < numleafs;
            if (!ok)
                Com_Error(ERR_DROP, "CMod_LoadNodes: bad child %i in node %i", child, i);
            nodes[i].children[j] = child;
        }
    }
    map_nodes = nodes;
    numnodes = count;
    CheckNodeTree();

    map_tracenodes = CM_AllocArray<TraceNode>(count);
    for (int i = 0; i < count; i++) {
        TraceNode *t = &map_tracenodes[i];
        const Plane &p = nodes[i].cplane;
        VectorCopy(p.normal, t->normal);
        t->dist = p.dist;
        t->children[0] = nodes[i].children[0];
        t->children[1] = nodes[i].children[1];
        t->type = p.type;
    }
}

void LoadSubmodels(const Lump &l) {
    const int count = LumpRows(l, BSP_MODEL_ROW);
    if (count < 1)
        Com_Error(ERR_DROP, "Map with no models");
    CModel *models = CM_AllocArray<CModel>(count);
    for (int i = 0; i < count; i++) {
        const byte *row = l.data + static_cast<std::size_t>(i) * BSP_MODEL_ROW;
        CModel *out = &models[i];
        for (int j = 0; j < 3; j++) {
            out->mins[j] = ReadFloat(row + 4 * j) - 1.0f;
            out->maxs[j] = ReadFloat(row + 12 + 4 * j) + 1.0f;
        }
        const int firstface = ReadInt(row + 24);
        const int nfaces = ReadInt(row + 28);
        const int firstbrush = ReadInt(row + 32);
        const int nbrushes = ReadInt(row + 36);
        if (!RangeOk(firstface, nfaces, numfaces))
            Com_Error(ERR_DROP, "CMod_LoadSubmodels: bad face range in model %i", i);
        if (!RangeOk(firstbrush, nbrushes, numbrushes))
            Com_Error(ERR_DROP, "CMod_LoadSubmodels: bad brush range in model %i", i);
        CountListEntries(static_cast<long long>(nbrushes) + nfaces, "CMod_LoadSubmodels: model lists too long");

        out->numbrushes = nbrushes;
        out->brushes = CM_AllocArray<Brush *>(nbrushes);
        for (int j = 0; j < nbrushes; j++)
            out->brushes[j] = &map_brushes[firstbrush + j];

        int npatches = 0;
        for (int j = 0; j < nfaces; j++) {
            if (map_patches[firstface + j].numfacets)
                npatches++;
        }
        out->numpatches = npatches;
        out->patches = CM_AllocArray<CPatch *>(npatches);
        for (int j = 0, k = 0; j < nfaces; j++) {
            if (map_patches[firstface + j].numfacets)
                out->patches[k++] = &map_patches[firstface + j];
        }
    }
    map_cmodels = models;
    numcmodels = count;
}

void LoadVisibility(const Lump &l) {
    numclusters = 0;
    vis_rowsize = 0;
    if (l.length > 0) {
        int n, rowsize;
        switch (Bsp_CheckVisHeader(l, MAX_CM_VISROW, &n, &rowsize)) {
        case BSP_VIS_SHORT:
            Com_Error(ERR_DROP, "CMod_LoadVisibility: lump too short");
        case BSP_VIS_BAD_HEADER:
            Com_Error(ERR_DROP, "CMod_LoadVisibility: bad header (%i clusters, %i bytes a row)", n, rowsize);
        case BSP_VIS_TOO_LONG:
            Com_Error(ERR_DROP, "CMod_LoadVisibility: %i rows of %i bytes do not fit the lump", n, rowsize);
        case BSP_VIS_OK:
            break;
        }
        if (n > 0) {
            byte *vis = CM_AllocArray<byte>(l.length);
            std::memcpy(vis, l.data, static_cast<std::size_t>(l.length));
            numclusters = n;
            vis_rowsize = rowsize;
            map_pvs = vis + 8;
        }
    }

    // Clusters index the rows, or the bits of the all-visible row.
    const long long limit = map_pvs ? numclusters : MAX_CM_VISROW * 8LL;
    for (int i = 0; i < numleafs; i++) {
        if (map_leafs[i].cluster >= limit)
            Com_Error(ERR_DROP, "CMod_LoadVisibility: leaf %i has bad cluster %i", i, map_leafs[i].cluster);
    }
}

void LoadEntityString(const Lump &l) {
    entitystring_len = l.length;
    if (l.length <= 0) {
        map_entitystring = empty_entities;
        entitystring_len = 0;
        return;
    }
    // One byte more than the lump, so the text is always terminated.
    map_entitystring = CM_AllocArray<char>(static_cast<long long>(l.length) + 1);
    std::memcpy(map_entitystring, l.data, static_cast<std::size_t>(l.length));
    map_entitystring[l.length] = 0;
}

int CountBits(const byte *row, int bytes) {
    int c = 0;
    int i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, row + i, 8);
        c += __builtin_popcountll(w);
    }
    for (; i < bytes; i++)
        c += __builtin_popcount(row[i]);
    return c;
}

// dest |= src over a whole row: words, then the tail bytes of a row that is
// not a whole number of words.
void OrRow(byte *dest, const byte *src, int bytes) {
    int i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, dest + i, 8);
        std::memcpy(&b, src + i, 8);
        a |= b;
        std::memcpy(dest + i, &a, 8);
    }
    for (; i < bytes; i++)
        dest[i] |= src[i];
}

// Row i of the hearable sets ORs the visible rows of every cluster visible
// from i.
void CM_CalcPHS() {
    if (!map_pvs)
        return;
    Com_DPrintf("Building PHS...\n");

    const int rowbytes = vis_rowsize;
    long long work = 0;
    for (int i = 0; i < numclusters; i++)
        work += static_cast<long long>(CountBits(map_pvs + static_cast<std::size_t>(i) * rowbytes, rowbytes)) *
                rowbytes;
    if (work > MAX_PHS_WORK)
        Com_Error(ERR_DROP, "CM_CalcPHS: visibility too large (%i clusters)", numclusters);

    const long long total = 8LL + static_cast<long long>(numclusters) * rowbytes;
    byte *phs = CM_AllocArray<byte>(total);
    std::memcpy(phs, map_pvs - 8, 8);
    byte *rows = phs + 8;

    long long vcount = 0;
    long long hcount = 0;
    for (int i = 0; i < numclusters; i++) {
        const byte *scan = map_pvs + static_cast<std::size_t>(i) * rowbytes;
        byte *dest = rows + static_cast<std::size_t>(i) * rowbytes;
        std::memcpy(dest, scan, static_cast<std::size_t>(rowbytes));
        for (int j = 0; j < rowbytes; j++) {
            unsigned bitbyte = scan[j];
            while (bitbyte) {
                const int k = __builtin_ctz(bitbyte);
                bitbyte &= bitbyte - 1;
                const int index = (j << 3) + k;
                if (index >= numclusters)
                    Com_Error(ERR_DROP, "CM_CalcPHS: Bad bit in PVS");
                OrRow(dest, map_pvs + static_cast<std::size_t>(index) * rowbytes, rowbytes);
            }
        }
        vcount += CountBits(scan, rowbytes);
        hcount += CountBits(dest, rowbytes);
    }
    map_phs = rows;
    Com_DPrintf("Average clusters visible / hearable / total: %i / %i / %i\n", static_cast<int>(vcount / numclusters),
                static_cast<int>(hcount / numclusters), numclusters);
}

void FloodAreaConnections();

// Back to the empty world: counts 0 and static empty records.
void CM_ResetMap() {
    numshaders = numplanes = numbrushsides = numbrushes = numleafbrushes = 0;
    numvertexes = numfaces = numpatchfaces = numleaffaces = numnodes = 0;
    map_shaders = nullptr;
    map_planes = nullptr;
    map_brushsides = nullptr;
    map_brushes = nullptr;
    map_leafbrushes = nullptr;
    map_leafentries = nullptr;
    map_boxsides = nullptr;
    map_brushstamps = nullptr;
    map_leaftrace = nullptr;
    map_verts = nullptr;
    map_patches = nullptr;
    map_leaffaces = nullptr;
    map_leafpatches = nullptr;
    map_leafpatchstart = nullptr;
    list_entries = 0;
    map_nodes = nullptr;
    map_tracenodes = nullptr;
    std::memset(&empty_leaf, 0, sizeof empty_leaf);
    std::memset(empty_models, 0, sizeof empty_models);
    std::memset(&empty_area, 0, sizeof empty_area);
    map_leafs = &empty_leaf;
    map_leafcontents = nullptr;
    numleafs = 1;
    map_cmodels = empty_models;
    numcmodels = 2;
    numclusters = 0;
    vis_rowsize = 0;
    map_pvs = nullptr;
    map_phs = nullptr;
    map_areas = &empty_area;
    numareas = 1;
    std::memset(map_portals, 0, sizeof map_portals);
    portal_counter = 1;
    map_entitystring = empty_entities;
    entitystring_len = 0;
    map_name[0] = 0;
    map_checksum = 0;
    CM_InitBoxHull();
    std::memset(all_visible, 0xff, sizeof all_visible);
}

void CM_LoadMapFile(const char *name, unsigned *checksum) {
    void *buf = nullptr;
    const int length = FS_LoadFile(name, &buf);
    if (!buf || length < 0)
        Com_Error(ERR_DROP, "Couldn't load %s", name);

    try {
        const byte *file = static_cast<const byte *>(buf);
        map_checksum = static_cast<unsigned>(Com_BlockChecksum(buf, static_cast<std::size_t>(length)));
        *checksum = map_checksum;

        if (length < BSP_HEADER_SIZE)
            Com_Error(ERR_DROP, "CMod_LoadBrushModel: %s is too short for a map (%i bytes)", name, length);
        const int version = ReadInt(file + 4);
        if (version != BSP_VERSION_46 && version != BSP_VERSION_47)
            Com_Error(ERR_DROP, "CMod_LoadBrushModel: %s has wrong version number (%i should be %i or %i)", name,
                      version, BSP_VERSION_46, BSP_VERSION_47);

        // Only the lumps read here need to lie in the file.
        constexpr unsigned used = ((1u << BSP_NUM_LUMPS) - 1) & ~(1u << 11 | 1u << 12 | 1u << 14 | 1u << 15);
        Lump lumps[BSP_NUM_LUMPS] = {};
        Bsp_ReadLumps(file, length, used, "CMod_LoadBrushModel", name, lumps);

        LoadShaders(lumps[BSP_LUMP_SHADERS]);
        LoadPlanes(lumps[BSP_LUMP_PLANES]);
        LoadBrushSides(lumps[BSP_LUMP_BRUSHSIDES]);
        LoadBrushes(lumps[BSP_LUMP_BRUSHES]);
        LoadLeafBrushes(lumps[BSP_LUMP_LEAFBRUSHES]);
        LoadVertexes(lumps[BSP_LUMP_VERTEXES]);
        LoadFaces(lumps[BSP_LUMP_FACES]);
        LoadLeafFaces(lumps[BSP_LUMP_LEAFFACES]);
        LoadLeafs(lumps[BSP_LUMP_LEAFS]);
        LoadNodes(lumps[BSP_LUMP_NODES]);
        LoadSubmodels(lumps[BSP_LUMP_MODELS]);
        LoadVisibility(lumps[BSP_LUMP_VISIBILITY]);
        LoadEntityString(lumps[BSP_LUMP_ENTITIES]);
    } catch (...) {
        FS_FreeFile(buf);
        throw;
    }
    FS_FreeFile(buf);
}

// ---- trace working state --------------------------------------------------------

struct TraceWork {
    TraceResult trace;
    int contents;               // the mask
    vec3_t absmins, absmaxs;
    vec3_t extents;
    bool ispoint;
    bool nocurves;
    bool boundstest;            // every corner of the sweep is finite
    // absmins then -absmaxs, against Brush::axial
    float boundsv[8];
    // The corners the clip takes for the +x, +y, +z sides, then negated for
    // the -x, -y, -z sides, at start and at end, against Brush::axial (the
    // last two lanes never count)
    float slabstart[8];
    float slabend[8];
    std::uint32_t checkcount;
    // The box's corners at start and end: start + mins, start + maxs, end +
    // mins, end + maxs. The clip measures a side from the corner its normal's
    // sign bits pick, axis by axis.
    vec3_t lo1, hi1, lo2, hi2;
#if defined(__SSE2__)
    // The same in all four lanes, for the clip of four sides at once; set
    // by the first such clip of a trace.
    bool quadready;
    __m128 qlo1[3], qhi1[3], qlo2[3], qhi2[3];
#endif
};
TraceWork tw;

// What the hull walk has still to visit: the far side of each split above
// the node in hand. A path down the tree is at most BSP_MAX_TREE_DEPTH nodes.
struct alignas(16) HullItem {
    float p1[4], p2[4];
    float p1f, p2f;
    int num;
    int pad;
};
HullItem hull_stack[BSP_MAX_TREE_DEPTH + 1];

// Leaf collection
int *leaf_list;
int leaf_count, leaf_maxcount;
vec3_t leaf_mins, leaf_maxs;
int leaf_topnode;

inline float PlaneDiff(const Plane *plane, const float *p) {
    if (plane->type < 3)
        return p[plane->type] - plane->dist;
    return DotProduct(plane->normal, p) - plane->dist;
}

// PlaneDiff at the box corner the plane's sign bits pick from lo and hi.
inline float CornerDiff(const Plane *plane, const float *lo, const float *hi) {
    const int s = plane->signbits;
    if (plane->type < 3) {
        const int t = plane->type;
        return (((s >> t) & 1) ? hi[t] : lo[t]) - plane->dist;
    }
    const vec3_t c = {(s & 1) ? hi[0] : lo[0], (s & 2) ? hi[1] : lo[1], (s & 4) ? hi[2] : lo[2]};
    return DotProduct(plane->normal, c) - plane->dist;
}

bool NoCurves() {
    return cm_noCurves && cm_noCurves->value != 0.0f;
}

bool IsWorld(const CModel *model) {
    return !model || model == &map_cmodels[0];
}

// A new stamp; on wrap-around every old stamp is cleared so none matches.
void NextCheckcount() {
    if (++tw.checkcount != 0)
        return;
    for (int i = 0; i < numbrushes; i++)
        map_brushes[i].checkcount = 0;
    if (map_brushstamps)
        std::memset(map_brushstamps, 0, sizeof(std::uint32_t) * static_cast<std::size_t>(numbrushes));
    for (int i = 0; i < numfaces; i++)
        map_patches[i].checkcount = 0;
    box_brush.checkcount = 0;
    tw.checkcount = 1;
}

// ---- node tree queries ------------------------------------------------------------

int PointLeafnum_r(const vec3_t p, int num) {
    while (num >= 0) {
        const CNode *node = &map_nodes[num];
        const float d = PlaneDiff(&node->cplane, p);
        num = d >= 0.0f ? node->children[0] : node->children[1];
    }
    cm_points++;
    return -1 - num;
}

// BoxOnPlaneSide's answer, inline for the leaf collection.
inline int BoxSide(const vec3_t mins, const vec3_t maxs, const Plane *p) {
    const auto type = static_cast<unsigned>(p->type);
    if (type < 3u) {
        if (p->dist <= mins[type])
            return 1;
        if (p->dist >= maxs[type])
            return 2;
        return 3;
    }
    return BoxOnPlaneSide(mins, maxs, p);
}

// The leaves (leaf_mins, leaf_maxs) touches, front side first, each handed
// to Leaf until it answers true: then nothing more is reached. With
// kTopnode the first node the box straddles goes to leaf_topnode.
template <bool (*Leaf)(int), bool kTopnode>
bool BoxLeafs_r(int nodenum) {
    for (;;) {
        if (nodenum < 0)
            return Leaf(-1 - nodenum);
        const CNode *node = &map_nodes[nodenum];
        const int s = BoxSide(leaf_mins, leaf_maxs, &node->cplane);
        if (s == 1) {
            nodenum = node->children[0];
        } else if (s == 2) {
            nodenum = node->children[1];
        } else {
            if (kTopnode && leaf_topnode == -1)
                leaf_topnode = nodenum;
            if (BoxLeafs_r<Leaf, kTopnode>(node->children[0]))
                return true;
            nodenum = node->children[1];
        }
    }
}

// A full list takes no more leaves; the first straddled node comes before
// any leaf, so stopping there leaves leaf_topnode as it would be.
bool ListLeaf(int leafnum) {
    if (leaf_count >= leaf_maxcount)
        return true;
    leaf_list[leaf_count++] = leafnum;
    return false;
}

int BoxLeafnums(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *topnode) {
    leaf_list = list;
    leaf_count = 0;
    leaf_maxcount = listsize;
    VectorCopy(mins, leaf_mins);
    VectorCopy(maxs, leaf_maxs);
    leaf_topnode = -1;
    if (numnodes > 0) {
        BoxLeafs_r<ListLeaf, true>(0);
    } else if (listsize > 0) {
        list[leaf_count++] = 0;   // the empty world is one leaf
    }
    if (topnode)
        *topnode = leaf_topnode;
    leaf_list = nullptr;
    return leaf_count;
}

// ---- brush tests -------------------------------------------------------------------

// How far the enter fraction may pass the leave fraction for a brush to be
// hit still.
constexpr float CLIP_TOLERANCE = 0.0009765625f;

// A clip that started outside hits at enterfrac: it enters before it
// leaves, within the tolerance, and before the fraction already found.
inline bool ClipHits(float enterfrac, float leavefrac) {
    return enterfrac - CLIP_TOLERANCE <= leavefrac && enterfrac > -1.0f && enterfrac < tw.trace.fraction;
}

#if defined(__SSE2__)
// The greatest and the least of four lanes, in every lane.
inline __m128 LanesMax(__m128 v) {
    v = _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_max_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

inline __m128 LanesMin(__m128 v) {
    v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
    return _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
}

// Two floats into the low lanes, the others zero; p needs no alignment.
inline __m128 LoadTwo(const float *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return _mm_castsi128_ps(_mm_cvtsi64_si128(static_cast<long long>(v)));
}

// mask ? a : b, lane by lane.
inline __m128 Select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
#endif

// True when one of the brush's axial sides has the whole sweep at least
// TRACE_EPSILON in front of it, in the arithmetic of the clip: with the
// box corner for that side, d1 > 0 and d2 >= TRACE_EPSILON, so the clip
// either leaves at d2 >= d1 or finds an enter fraction of 1 or more, and
// a position test finds the box outside. Such a brush changes nothing.
// Corners are finite (boundstest): an infinite one makes the -x, -y, -z
// sides' dot products NaN, which the clip passes over.
inline bool OutsideBounds(const float *axial) {
#if defined(__SSE2__)
    const __m128 eps = _mm_set1_ps(TRACE_EPSILON);
    const __m128 lo = _mm_sub_ps(_mm_loadu_ps(tw.boundsv), _mm_loadu_ps(axial));
    const __m128 hi = _mm_sub_ps(_mm_loadu_ps(tw.boundsv + 4), LoadTwo(axial + 4));
    return _mm_movemask_ps(_mm_or_ps(_mm_cmpge_ps(lo, eps), _mm_cmpge_ps(hi, eps))) != 0;
#else
    bool out = false;
    for (int k = 0; k < 6; k++)
        out |= tw.boundsv[k] - axial[k] >= TRACE_EPSILON;
    return out;
#endif
}

#if defined(__SSE2__)
// The clip's steps for one side a lane, from the side's distances at the
// start and end corners: start outside, get out, leave at once (never
// enters, or enters at or past the fraction), enter or leave, and the
// fractions of doing so.
struct LaneStep {
    __m128 out1, getout, gone, entering, leaving, e, l;
};
inline LaneStep StepLanes(__m128 d1, __m128 d2, __m128 fraction) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 eps = _mm_set1_ps(TRACE_EPSILON);
    LaneStep s;
    s.out1 = _mm_cmpgt_ps(d1, zero);
    s.getout = _mm_cmpgt_ps(d2, zero);
    // Not behind both ends (NaN counts as not behind).
    const __m128 touch = _mm_andnot_ps(_mm_and_ps(_mm_cmple_ps(d1, zero), _mm_cmple_ps(d2, zero)),
                                       _mm_castsi128_ps(_mm_set1_epi32(-1)));
    const __m128 f = _mm_sub_ps(d1, d2);
    s.entering = _mm_and_ps(touch, _mm_cmpgt_ps(f, zero));
    s.leaving = _mm_and_ps(touch, _mm_cmplt_ps(f, zero));
    s.e = _mm_div_ps(_mm_sub_ps(d1, eps), f);
    s.l = _mm_div_ps(_mm_add_ps(d1, eps), f);
    s.gone = _mm_or_ps(_mm_and_ps(s.out1, _mm_cmpge_ps(d2, d1)), _mm_and_ps(s.entering, _mm_cmpge_ps(s.e, fraction)));
    return s;
}

// The same for axial sides, one a lane, measured by a brush's bounds from
// the sweep's slab corners, with each lane's enter and leave fractions.
inline LaneStep BoxLanes(__m128 start, __m128 end, __m128 axial, __m128 fraction, __m128 &enter, __m128 &leave) {
    const LaneStep s = StepLanes(_mm_sub_ps(start, axial), _mm_sub_ps(end, axial), fraction);
    const __m128 none = _mm_set1_ps(-1.0f), one = _mm_set1_ps(1.0f);
    enter = Select(_mm_and_ps(s.entering, _mm_cmpgt_ps(s.e, none)), s.e, none);
    leave = Select(_mm_and_ps(s.leaving, _mm_cmplt_ps(s.l, one)), s.l, one);
    return s;
}

// The clip's steps for the brush's axial sides alone (lanes of two vectors),
// without its early returns: whether one of them returns, and the enter and
// leave fractions and start-outside they give.
inline bool SlabsMiss(__m128 start, __m128 end, __m128 axial, __m128 &enter, __m128 &leave, __m128 &startout) {
    __m128 e, l;
    const LaneStep s = BoxLanes(start, end, axial, _mm_set1_ps(tw.trace.fraction), e, l);
    enter = _mm_max_ps(enter, e);
    leave = _mm_min_ps(leave, l);
    startout = _mm_or_ps(startout, s.out1);
    return _mm_movemask_ps(s.gone) != 0;
}
#endif

// True when the clip would leave the brush unchanged by what its axial
// sides alone decide. The clip's outcome does not hang on the order of its
// sides: each early return changes nothing, and the tolerance test, once it
// holds on the way, holds at the end. More sides only raise the enter
// fraction, lower the leave fraction and set start-outside, so what the
// axial sides decide stands. With finite corners (boundstest), each side is
// measured here as the clip measures it.
inline bool AxialSidesMiss(const float *axial) {
#if defined(__SSE2__)
    __m128 enter = _mm_set1_ps(-1.0f), leave = _mm_set1_ps(1.0f), startout = _mm_setzero_ps();
    const __m128 lo = _mm_loadu_ps(axial);
    const __m128 hi = LoadTwo(axial + 4);
    if (SlabsMiss(_mm_loadu_ps(tw.slabstart), _mm_loadu_ps(tw.slabend), lo, enter, leave, startout) ||
        SlabsMiss(_mm_loadu_ps(tw.slabstart + 4), _mm_loadu_ps(tw.slabend + 4), hi, enter, leave, startout))
        return true;
    if (!_mm_movemask_ps(startout))
        return false;
    return _mm_cvtss_f32(LanesMax(enter)) - CLIP_TOLERANCE > _mm_cvtss_f32(LanesMin(leave));
#else
    return false;
#endif
}

// What the clip found for a brush: the trace left as it was, a start in
// solid, or a hit through side `side` at fraction `enter`.
void ClipResult(const Brush *brush, bool startout, bool getout, float enterfrac, float leavefrac, int side) {
    if (!startout) {
        tw.trace.startsolid = 1;
        if (!getout)
            tw.trace.allsolid = 1;
        return;
    }
    if (ClipHits(enterfrac, leavefrac)) {
        if (enterfrac < 0.0f)
            enterfrac = 0.0f;
        tw.trace.fraction = enterfrac;
        tw.trace.plane = brush->sides[side].cplane;
        tw.trace.surface_flags = brush->sides[side].surface_flags;
        tw.trace.contents = brush->contents;
    }
}

#if defined(__SSE2__)
// The clip of an axial box from its bounds alone, each bound a lane of two
// vectors (+x, +y, +z, -x; -y, -z and two that never count); its sides are
// read only for the plane of a hit.
void ClipAxialBox(std::uint32_t brush, const float *axial) {
    const __m128 fraction = _mm_set1_ps(tw.trace.fraction);
    __m128 enter0, leave0, enter1, leave1;
    const LaneStep s0 =
        BoxLanes(_mm_loadu_ps(tw.slabstart), _mm_loadu_ps(tw.slabend), _mm_loadu_ps(axial), fraction, enter0, leave0);
    const LaneStep s1 = BoxLanes(_mm_loadu_ps(tw.slabstart + 4), _mm_loadu_ps(tw.slabend + 4), LoadTwo(axial + 4),
                                 fraction, enter1, leave1);
    if (_mm_movemask_ps(_mm_or_ps(s0.gone, s1.gone)))
        return;
    const bool startout = _mm_movemask_ps(_mm_or_ps(s0.out1, s1.out1)) != 0;
    const bool getout = _mm_movemask_ps(_mm_or_ps(s0.getout, s1.getout)) != 0;
    const __m128 enter = LanesMax(_mm_max_ps(enter0, enter1));
    const float enterfrac = _mm_cvtss_f32(enter), leavefrac = _mm_cvtss_f32(LanesMin(_mm_min_ps(leave0, leave1)));
    if (startout && !ClipHits(enterfrac, leavefrac))
        return;   // no side to look for
    // The first side among those that enter last.
    const int at = (_mm_movemask_ps(_mm_cmpeq_ps(enter0, enter)) & 15) |
                   ((_mm_movemask_ps(_mm_cmpeq_ps(enter1, enter)) & 3) << 4);
    int side = 0;
    for (int k = 0, best = 6; k < 6; k++) {
        if (((at >> k) & 1) && map_boxsides[brush].side[k] < best)
            side = best = map_boxsides[brush].side[k];
    }
    ClipResult(&map_brushes[brush], startout, getout, enterfrac, leavefrac, side);
}
#endif

// The clip side by side.
void ClipSides(const Brush *brush) {
    float enterfrac = -1.0f;
    float leavefrac = 1.0f;
    int lead = -1;
    bool startout = false;
    bool getout = false;

    const BrushSide *side = brush->sides;
    for (int i = 0; i < brush->numsides; i++, side++) {
        const Plane *plane = &side->cplane;
        const float d1 = CornerDiff(plane, tw.lo1, tw.hi1);
        const float d2 = CornerDiff(plane, tw.lo2, tw.hi2);

        if (d2 > 0.0f)
            getout = true;
        if (d1 > 0.0f)
            startout = true;
        if (d1 > 0.0f && d2 >= d1)
            return;   // never enters through this side
        if (d1 <= 0.0f && d2 <= 0.0f)
            continue;

        // The enter fraction only grows and the leave fraction only falls,
        // so a brush that can no longer be hit is left at once; it started
        // outside (an entering side starts in front), so nothing else would
        // change either.
        const float f = d1 - d2;
        if (f > 0.0f) {
            const float e = (d1 - TRACE_EPSILON) / f;
            if (e >= tw.trace.fraction)
                return;
            if (e > enterfrac) {
                enterfrac = e;
                lead = i;
            }
        } else if (f < 0.0f) {
            const float l = (d1 + TRACE_EPSILON) / f;
            if (l < leavefrac)
                leavefrac = l;
        } else {
            continue;
        }
        // Past the tolerance the brush can no longer be hit; but a box that
        // started inside on every side so far may still start in solid.
        if (startout && enterfrac - CLIP_TOLERANCE > leavefrac)
            return;
    }
    ClipResult(brush, startout, getout, enterfrac, leavefrac, lead);
}

#if defined(__SSE2__)
void ReadyQuads() {
    for (int k = 0; k < 3; k++) {
        tw.qlo1[k] = _mm_set1_ps(tw.lo1[k]);
        tw.qhi1[k] = _mm_set1_ps(tw.hi1[k]);
        tw.qlo2[k] = _mm_set1_ps(tw.lo2[k]);
        tw.qhi2[k] = _mm_set1_ps(tw.hi2[k]);
    }
    tw.quadready = true;
}

// The side distances of four sides at the box corners their sign bits pick,
// as ClipSides measures them: a dot product in its order, which gives an
// axial side's difference exactly when the corners are finite.
inline void QuadDiffs(const SideQuad &q, __m128 &d1, __m128 &d2) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 nx = _mm_loadu_ps(q.nx), ny = _mm_loadu_ps(q.ny), nz = _mm_loadu_ps(q.nz);
    const __m128 dist = _mm_loadu_ps(q.dist);
    const __m128 mx = _mm_cmplt_ps(nx, zero), my = _mm_cmplt_ps(ny, zero), mz = _mm_cmplt_ps(nz, zero);
    d1 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, Select(mx, tw.qhi1[0], tw.qlo1[0])),
                                          _mm_mul_ps(ny, Select(my, tw.qhi1[1], tw.qlo1[1]))),
                               _mm_mul_ps(nz, Select(mz, tw.qhi1[2], tw.qlo1[2]))),
                    dist);
    d2 = _mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(nx, Select(mx, tw.qhi2[0], tw.qlo2[0])),
                                          _mm_mul_ps(ny, Select(my, tw.qhi2[1], tw.qlo2[1]))),
                               _mm_mul_ps(nz, Select(mz, tw.qhi2[2], tw.qlo2[2]))),
                    dist);
}

// The clip four sides at a time. Its outcome does not hang on the order of
// the sides (see AxialSidesMiss): any side that returns early leaves the
// trace as it was; otherwise it is decided by start-outside and get-out
// over all sides, the greatest enter fraction (its first side among equal
// ones: the side loop takes a new one only when greater) and the least
// leave fraction. Each lane keeps its own of these over its sides.
void ClipQuads(const Brush *brush) {
    if (!tw.quadready)
        ReadyQuads();
    const __m128 zero = _mm_setzero_ps();
    const __m128 fraction = _mm_set1_ps(tw.trace.fraction);
    __m128 startout = zero, getout = zero, gone = zero;
    __m128 enter = _mm_set1_ps(-1.0f), leave = _mm_set1_ps(1.0f);
    __m128i lead = _mm_set1_epi32(-1);
    __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    const int nq = (brush->numsides + 3) >> 2;
    for (int n = 0; n < nq; n++) {
        __m128 d1, d2;
        QuadDiffs(brush->quads[n], d1, d2);
        const LaneStep st = StepLanes(d1, d2, fraction);
        startout = _mm_or_ps(startout, st.out1);
        getout = _mm_or_ps(getout, st.getout);
        gone = _mm_or_ps(gone, st.gone);
        const __m128 greater = _mm_and_ps(st.entering, _mm_cmpgt_ps(st.e, enter));
        enter = Select(greater, st.e, enter);
        lead = _mm_or_si128(_mm_and_si128(_mm_castps_si128(greater), index),
                            _mm_andnot_si128(_mm_castps_si128(greater), lead));
        leave = Select(_mm_and_ps(st.leaving, _mm_cmplt_ps(st.l, leave)), st.l, leave);
        index = _mm_add_epi32(index, _mm_set1_epi32(4));
    }
    if (_mm_movemask_ps(gone))
        return;
    alignas(16) float enters[4], leaves[4];
    alignas(16) int leads[4];
    _mm_store_ps(enters, enter);
    _mm_store_ps(leaves, leave);
    _mm_store_si128(reinterpret_cast<__m128i *>(leads), lead);
    float enterfrac = enters[0], leavefrac = leaves[0];
    int side = leads[0];
    for (int k = 1; k < 4; k++) {
        if (enters[k] > enterfrac || (enters[k] == enterfrac && leads[k] < side)) {
            enterfrac = enters[k];
            side = leads[k];
        }
        leavefrac = std::min(leavefrac, leaves[k]);
    }
    ClipResult(brush, _mm_movemask_ps(startout) != 0, _mm_movemask_ps(getout) != 0, enterfrac, leavefrac, side);
}
#endif

void ClipBrush(const Brush *brush) {
#if defined(__SSE2__)
    if (brush->quads && tw.boundstest) {
        ClipQuads(brush);
        return;
    }
#endif
    ClipSides(brush);
}

void ClipBoxToBrush(const Brush *brush) {
    if (!brush->numsides)
        return;
    cm_brush_traces++;
    if (tw.boundstest && (OutsideBounds(brush->axial) || AxialSidesMiss(brush->axial)))
        return;
    ClipBrush(brush);
}

// A position test found the box in a brush of these contents.
void InSolid(int contents) {
    tw.trace.startsolid = tw.trace.allsolid = 1;
    tw.trace.fraction = 0.0f;
    tw.trace.contents = contents;
}

#if defined(__SSE2__)
// The position test of an axial box (see ClipAxialBox): outside when a
// bound has the box's start corner in front of it.
void TestAxialBox(const LeafBrush &e) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 lo = _mm_cmpgt_ps(_mm_sub_ps(_mm_loadu_ps(tw.slabstart), _mm_loadu_ps(e.axial)), zero);
    const __m128 hi = _mm_cmpgt_ps(_mm_sub_ps(_mm_loadu_ps(tw.slabstart + 4), LoadTwo(e.axial + 4)), zero);
    if (!_mm_movemask_ps(_mm_or_ps(lo, hi)))
        InSolid(e.contents);
}
#endif

void TestBrushSides(const Brush *brush) {
#if defined(__SSE2__)
    if (brush->quads && tw.boundstest) {
        if (!tw.quadready)
            ReadyQuads();
        // Outside as soon as one side has the box in front: in any order.
        __m128 out = _mm_setzero_ps();
        const int nq = (brush->numsides + 3) >> 2;
        for (int n = 0; n < nq; n++) {
            __m128 d1, d2;
            QuadDiffs(brush->quads[n], d1, d2);
            out = _mm_or_ps(out, _mm_cmpgt_ps(d1, _mm_setzero_ps()));
        }
        if (_mm_movemask_ps(out))
            return;
    } else
#endif
    {
        const BrushSide *side = brush->sides;
        for (int i = 0; i < brush->numsides; i++, side++) {
            if (CornerDiff(&side->cplane, tw.lo1, tw.hi1) > 0.0f)
                return;
        }
    }
    InSolid(brush->contents);
}

void TestBoxInBrush(const Brush *brush) {
    if (!brush->numsides)
        return;
    cm_brush_traces++;
    if (tw.boundstest && OutsideBounds(brush->axial))
        return;
    TestBrushSides(brush);
}

// The patches of a leaf or a model, each tested once per trace.
template <void (*Test)(const Brush *)>
void TracePatches(CPatch *const *patches, int numpatches_) {
    if (tw.nocurves)
        return;
    for (int i = 0; i < numpatches_; i++) {
        CPatch *p = patches[i];
        if (p->checkcount == tw.checkcount)
            continue;
        p->checkcount = tw.checkcount;
        if (!p->numfacets || !(p->contents & tw.contents) ||
            !BoundsIntersect(tw.absmins, tw.absmaxs, p->mins, p->maxs))
            continue;
        for (int j = 0; j < p->numfacets; j++) {
            Test(&p->facets[j]);
            if (tw.trace.fraction == 0.0f)
                return;
        }
    }
}

// Brushes then patches of an inline model or the box model, each tested
// once per trace.
template <void (*Test)(const Brush *)>
void TraceLists(Brush *const *brushes, int numbrushes_, CPatch *const *patches, int numpatches_) {
    for (int i = 0; i < numbrushes_; i++) {
        Brush *b = brushes[i];
        if (b->checkcount == tw.checkcount)
            continue;
        b->checkcount = tw.checkcount;
        if (!(b->contents & tw.contents))
            continue;
        Test(b);
        if (tw.trace.fraction == 0.0f)
            return;
    }
    TracePatches<Test>(patches, numpatches_);
}

// Brushes then patches of a world leaf, each tested once per trace, from
// the leaf's own copy of its brushes' bounds and contents: a brush the
// bounds pass over is never read. As TraceLists over the leaf's lists.
template <bool kPosition>
void TraceWorldLeaf(int leafnum) {
    const LeafTrace &lt = map_leaftrace[leafnum];
    const LeafBrush *e = map_leafentries + lt.firstbrush;
    const std::uint32_t cc = tw.checkcount;
    const int mask = tw.contents;
    const bool bounds = tw.boundstest;
    int tests = 0;
    for (int i = 0; i < lt.numbrushes; i++, e++) {
        const std::uint32_t brush = e->ref & ~kAxialBox;
        std::uint32_t &stamp = map_brushstamps[brush];
        if (stamp == cc)
            continue;
        stamp = cc;
        if (!(e->contents & mask))
            continue;   // also a brush without sides, which is never tested
        tests++;
        if (bounds && OutsideBounds(e->axial))
            continue;
#if defined(__SSE2__)
        if (bounds && (e->ref & kAxialBox)) {
            if (kPosition)
                TestAxialBox(*e);
            else
                ClipAxialBox(brush, e->axial);
        } else
#endif
        if (kPosition) {
            TestBrushSides(&map_brushes[brush]);
        } else {
            if (bounds && AxialSidesMiss(e->axial))
                continue;
            ClipBrush(&map_brushes[brush]);
        }
        if (tw.trace.fraction == 0.0f) {
            cm_brush_traces += tests;
            return;
        }
    }
    cm_brush_traces += tests;
    if (lt.numpatches) {
        if (kPosition)
            TracePatches<TestBoxInBrush>(map_leafpatches + lt.firstpatch, lt.numpatches);
        else
            TracePatches<ClipBoxToBrush>(map_leafpatches + lt.firstpatch, lt.numpatches);
    }
}

// A leaf of the world position test, tested as BoxLeafnums would list it,
// up to the MAX_POSITION_LEAFS a list would hold: no list, and no more
// leaves once the box is all in solid.
bool PositionLeaf(int leafnum) {
    if (map_leafcontents[leafnum] & tw.contents)
        TraceWorldLeaf<true>(leafnum);
    return ++leaf_count >= MAX_POSITION_LEAFS || tw.trace.allsolid;
}

template <void (*Test)(const Brush *)>
void TraceModel(const CModel *model) {
    if (!BoundsIntersect(model->mins, model->maxs, tw.absmins, tw.absmaxs))
        return;
    TraceLists<Test>(model->brushes, model->numbrushes, model->patches, model->numpatches);
}

// std::clamp(v, 0.0f, 1.0f) without branches: NaN stays NaN.
inline float Clamp01(float v) {
#if defined(__SSE2__)
    // maxss and minss give their second operand when the first test fails.
    return _mm_cvtss_f32(_mm_min_ss(_mm_set_ss(1.0f), _mm_max_ss(_mm_setzero_ps(), _mm_set_ss(v))));
#else
    return std::clamp(v, 0.0f, 1.0f);
#endif
}

// The leaf's brushes when its contents are in the mask.
inline void HullLeaf(int leafnum) {
    if (map_leafcontents[leafnum] & tw.contents)
        TraceWorldLeaf<false>(leafnum);
}

// p + f * (q - p) in the first three lanes.
inline void Lerp(const float *p, const float *q, float f, float *out) {
#if defined(__SSE2__)
    const __m128 a = _mm_load_ps(p);
    _mm_store_ps(out, _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(f), _mm_sub_ps(_mm_load_ps(q), a))));
#else
    for (int i = 0; i < 3; i++)
        out[i] = p[i] + f * (q[i] - p[i]);
#endif
}

inline void Copy4(const float *in, float *out) {
#if defined(__SSE2__)
    _mm_store_ps(out, _mm_load_ps(in));
#else
    for (int i = 0; i < 4; i++)
        out[i] = in[i];
#endif
}

// The sweep down the tree from node 0, nearer side of each split first.
// The far sides wait on a stack instead of in recursive calls; each step
// is the arithmetic of the recursive walk, in its order. A walk past a leaf
// whose contents are not in the mask, or one it reaches only beyond the
// fraction already found, changes nothing, so such a leaf is never waited
// for; and a near leaf is followed by its far side at once, as the stack
// would give it next.
void HullCheck(const vec3_t start, const vec3_t end) {
    int sp = 0;
    int num = 0;
    float p1f = 0.0f, p2f = 1.0f;
    alignas(16) float p1[4] = {start[0], start[1], start[2], 0.0f};
    alignas(16) float p2[4] = {end[0], end[1], end[2], 0.0f};
    const TraceNode *const nodes = map_tracenodes;
    const int *const leafcontents = map_leafcontents;
    const int mask = tw.contents;
    for (;;) {
        // Down from num; here the fraction is beyond p1f.
        while (num >= 0) {
            const TraceNode *node = &nodes[num];
            float t1, t2, offset;
            if (node->type < 3) {
                t1 = p1[node->type] - node->dist;
                t2 = p2[node->type] - node->dist;
                offset = tw.extents[node->type];
            } else {
                t1 = DotProduct(node->normal, p1) - node->dist;
                t2 = DotProduct(node->normal, p2) - node->dist;
                if (tw.ispoint) {
                    offset = 0.0f;
                } else {
                    offset = std::fabs(tw.extents[0] * node->normal[0]) +
                             std::fabs(tw.extents[1] * node->normal[1]) + std::fabs(tw.extents[2] * node->normal[2]);
                }
            }

            if (t1 >= offset && t2 >= offset) {
                num = node->children[0];
                continue;
            }
            if (t1 < -offset && t2 < -offset) {
                num = node->children[1];
                continue;
            }

            int side;
            float frac, frac2;
            if (t1 < t2) {
                const float idist = 1.0f / (t1 - t2);
                side = 1;
                frac2 = (t1 + offset + TRACE_EPSILON) * idist;
                frac = (t1 - offset + TRACE_EPSILON) * idist;
            } else if (t1 > t2) {
                const float idist = 1.0f / (t1 - t2);
                side = 0;
                frac2 = (t1 - offset - TRACE_EPSILON) * idist;
                frac = (t1 + offset + TRACE_EPSILON) * idist;
            } else {
                side = 0;
                frac = 1.0f;
                frac2 = 0.0f;
            }
            frac = Clamp01(frac);
            frac2 = Clamp01(frac2);
            const int nearc = node->children[side];
            const int farc = node->children[side ^ 1];
            // The far side starts at frac2.
            const float farp1f = p1f + (p2f - p1f) * frac2;
            if (nearc < 0) {
                // A near leaf, then the far side at once.
                HullLeaf(-1 - nearc);
                if (tw.trace.fraction <= farp1f)
                    goto pop;
                if (farc < 0) {
                    HullLeaf(-1 - farc);
                    goto pop;
                }
                Lerp(p1, p2, frac2, p1);
                p1f = farp1f;
                num = farc;
                continue;
            }
            if (farc >= 0 || (leafcontents[-1 - farc] & mask)) {
                HullItem &far = hull_stack[sp++];
                far.num = farc;
                far.p1f = farp1f;
                far.p2f = p2f;
                if (farc >= 0) {
                    Lerp(p1, p2, frac2, far.p1);
                    Copy4(p2, far.p2);
                }
            }
            // The near side, up to frac.
            p2f = p1f + (p2f - p1f) * frac;
            Lerp(p1, p2, frac, p2);
            num = nearc;
        }
        HullLeaf(-1 - num);
    pop:
        // The next far side the fraction has not passed.
        for (;;) {
            if (!sp)
                return;
            const HullItem &it = hull_stack[--sp];
            if (tw.trace.fraction <= it.p1f)
                continue;
            num = it.num;
            if (num < 0) {
                TraceWorldLeaf<false>(-1 - num);
                continue;
            }
            p1f = it.p1f;
            p2f = it.p2f;
            Copy4(it.p1, p1);
            Copy4(it.p2, p2);
            break;
        }
    }
}

#if defined(__SSE2__)
// x, y, z and 0; reads only the three floats.
inline __m128 Load3(const float *p) { return _mm_movelh_ps(LoadTwo(p), _mm_load_ss(p + 2)); }

inline void Store3(__m128 v, float *p) {
    _mm_storel_pi(reinterpret_cast<__m64 *>(p), v);
    _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}

// (x0, x1, x2, y0) and (y1, y2, -infinity, -infinity).
inline void StoreLanes8(__m128 x, __m128 y, float *out) {
    const __m128 none = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    _mm_storeu_ps(out, _mm_shuffle_ps(x, _mm_shuffle_ps(x, y, _MM_SHUFFLE(0, 0, 2, 2)), _MM_SHUFFLE(2, 0, 1, 0)));
    _mm_storeu_ps(out + 4, _mm_shuffle_ps(y, none, _MM_SHUFFLE(0, 0, 2, 1)));
}

// The sweep's corners, bounds and slabs for a trace, three axes at once.
// std::min(x, y) is minps(y, x) and std::max(x, y) maxps(y, x), NaNs and
// zeros alike; x - x is 0 exactly when x is finite.
void SetCorners(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs) {
    const __m128 s = Load3(start), e = Load3(end), lo = Load3(mins), hi = Load3(maxs);
    const __m128 a = _mm_add_ps(s, lo), b = _mm_add_ps(s, hi), c = _mm_add_ps(e, lo), d = _mm_add_ps(e, hi);
    const __m128 absmins = _mm_min_ps(_mm_min_ps(d, c), _mm_min_ps(b, a));
    const __m128 absmaxs = _mm_max_ps(_mm_max_ps(d, c), _mm_max_ps(b, a));
    const __m128 zero = _mm_setzero_ps();
    const __m128 finite = _mm_and_ps(_mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(a, a), zero), _mm_cmpeq_ps(_mm_sub_ps(b, b), zero)),
                                     _mm_and_ps(_mm_cmpeq_ps(_mm_sub_ps(c, c), zero), _mm_cmpeq_ps(_mm_sub_ps(d, d), zero)));
    const __m128 sign = _mm_set1_ps(-0.0f);
    Store3(a, tw.lo1);
    Store3(b, tw.hi1);
    Store3(c, tw.lo2);
    Store3(d, tw.hi2);
    Store3(absmins, tw.absmins);
    Store3(absmaxs, tw.absmaxs);
    StoreLanes8(absmins, _mm_xor_ps(absmaxs, sign), tw.boundsv);
    StoreLanes8(a, _mm_xor_ps(b, sign), tw.slabstart);
    StoreLanes8(c, _mm_xor_ps(d, sign), tw.slabend);
    tw.boundstest = (_mm_movemask_ps(finite) & 7) == 7;
}
#endif

bool PointInBrush(const vec3_t p, const Brush *b) {
    if (!b->numsides)
        return false;
    for (int i = 0; i < b->numsides; i++) {
        if (PlaneDiff(&b->sides[i].cplane, p) > 0.0f)
            return false;
    }
    return true;
}

}  // namespace

// ---- loading -------------------------------------------------------------------------

CModel *CMod_LoadBrushModel(const char *name, bool clientload, unsigned *checksum) {
    unsigned dummy = 0;
    if (!checksum)
        checksum = &dummy;
    cm_noAreas = Cvar_Get("cm_noAreas", "0", CVAR_CHEAT);
    cm_noCurves = Cvar_Get("cm_noCurves", "0", CVAR_CHEAT);
    map_clientload = clientload;

    const Cvar *flushmap = Cvar_FindVar("flushmap");
    const bool flush = flushmap && flushmap->value != 0.0f;
    if (name && map_name[0] && !std::strcmp(map_name, name) && (clientload || !flush)) {
        *checksum = map_checksum;
        if (!clientload) {
            std::memset(map_portals, 0, sizeof map_portals);
            for (int i = 0; i < numareas; i++)
                map_areas[i].numareaportals = 0;
            portal_counter = 1;
            FloodAreaConnections();
        }
        return &map_cmodels[0];
    }

    if (!cmap_mempool)
        cmap_mempool = Mem_AllocPool(nullptr, "Collision Map", 0);
    else
        Mem_EmptyPool(cmap_mempool);
    CM_ResetMap();

    if (!name || !name[0]) {
        *checksum = 0;
        FloodAreaConnections();
        return &map_cmodels[0];
    }

    try {
        CM_LoadMapFile(name, checksum);

        CM_InitBoxHull();
        std::memset(map_portals, 0, sizeof map_portals);
        portal_counter = 1;
        FloodAreaConnections();
        CM_CalcPHS();
        if (map_verts) {
            Mem_Free(map_verts);
            map_verts = nullptr;
        }
        std::memset(all_visible, 0xff, sizeof all_visible);
        Zv_strncpyz(map_name, name, sizeof map_name);
    } catch (...) {
        // Leave the empty world behind, never a half-built map.
        Mem_EmptyPool(cmap_mempool);
        CM_ResetMap();
        FloodAreaConnections();
        throw;
    }
    return &map_cmodels[0];
}

bool CM_ClientLoad() { return map_clientload; }

int CM_NumInlineModels() { return numcmodels; }

CModel *CM_InlineModel(int number) {
    if (number < 0 || number >= numcmodels)
        Com_Error(ERR_DROP, "CM_InlineModel: bad number");
    return &map_cmodels[number];
}

void CM_InlineModelBounds(const CModel *model, vec3_t mins, vec3_t maxs) {
    if (!model)
        return;
    VectorCopy(model->mins, mins);
    VectorCopy(model->maxs, maxs);
}

const char *CM_EntityString() { return map_entitystring; }
int CM_EntityStringLength() { return entitystring_len; }

int CM_NumPlanes() { return numplanes; }
int CM_NumBrushes() { return numbrushes; }
int CM_NumLeafs() { return numleafs; }
int CM_NumNodes() { return numnodes; }
int CM_NumPatches() { return numpatchfaces; }
int CM_NumAreas() { return numareas; }
const CNode *CM_Nodes() { return map_nodes; }
const CLeaf *CM_Leafs() { return map_leafs; }

void CM_SetBrushBounds(Brush *brush) {
    for (float &d : brush->axial)
        d = std::numeric_limits<float>::infinity();
    for (int i = 0; i < brush->numsides; i++) {
        const Plane &p = brush->sides[i].cplane;
        // The clip measures a +axis side as coordinate minus dist and a
        // -axis one by the dot product; either is the face the test needs.
        int slot = -1;
        if (p.type < 3) {
            slot = p.type;
        } else {
            for (int k = 0; k < 3; k++) {
                if (p.normal[k] == -1.0f && p.normal[(k + 1) % 3] == 0.0f && p.normal[(k + 2) % 3] == 0.0f)
                    slot = 3 + k;
            }
        }
        if (slot >= 0 && p.dist < brush->axial[slot])
            brush->axial[slot] = p.dist;
    }
}

std::uint32_t CM_NewCheckcount() {
    NextCheckcount();
    return tw.checkcount;
}

// ---- point and box queries --------------------------------------------------------------

int CM_PointLeafnum(const vec3_t p) {
    if (!numplanes || !numnodes)
        return 0;
    return PointLeafnum_r(p, 0);
}

int CM_BoxLeafnums(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *topnode) {
    return BoxLeafnums(mins, maxs, list, listsize, topnode);
}

int CM_LeafContents(int leafnum) {
    if (leafnum < 0 || leafnum >= numleafs)
        Com_Error(ERR_DROP, "CM_LeafContents: bad number");
    return map_leafs[leafnum].contents;
}

CModel *CM_ModelForBBox(const vec3_t mins, const vec3_t maxs) {
    for (int i = 0; i < 3; i++) {
        box_sides[2 * i].cplane.dist = maxs[i];
        box_sides[2 * i + 1].cplane.dist = -mins[i];
    }
    CM_SetBrushBounds(&box_brush);
    FillQuads(&box_brush, box_quads);
    VectorCopy(mins, box_model.mins);
    VectorCopy(maxs, box_model.maxs);
    return &box_model;
}

int CM_PointContents(const vec3_t p, const CModel *model) {
    if (!numnodes)
        return 0;

    int contents;
    Brush *const *brushes;
    int nb;
    CPatch *const *patches;
    int np;
    if (IsWorld(model)) {
        const CLeaf *leaf = &map_leafs[PointLeafnum_r(p, 0)];
        contents = leaf->contents & CONTENTS_NODROP;
        brushes = leaf->brushes;
        nb = leaf->numbrushes;
        patches = leaf->patches;
        np = leaf->numpatches;
    } else {
        contents = 0;
        brushes = model->brushes;
        nb = model->numbrushes;
        patches = model->patches;
        np = model->numpatches;
    }

    for (int i = 0; i < nb; i++) {
        const Brush *b = brushes[i];
        if ((b->contents & contents) == b->contents)
            continue;   // adds nothing
        if (PointInBrush(p, b))
            contents |= b->contents;
    }
    if (!NoCurves()) {
        for (int i = 0; i < np; i++) {
            const CPatch *patch = patches[i];
            if (!patch->numfacets || (patch->contents & contents) == patch->contents)
                continue;
            for (int j = 0; j < patch->numfacets; j++) {
                if (PointInBrush(p, &patch->facets[j])) {
                    contents |= patch->facets[j].contents;
                    break;
                }
            }
        }
    }
    return contents;
}

int CM_TransformedPointContents(const vec3_t p, const CModel *model, const vec3_t origin, const vec3_t angles) {
    if (!numnodes)
        return 0;
    vec3_t local;
    VectorSubtract(p, origin, local);
    if (model && model != &box_model && (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f)) {
        mat3_t axis;
        AnglesToAxis(angles, axis);
        Matrix_TransformVector(axis, local, local);
    }
    return CM_PointContents(local, model);
}

void CM_BoxTrace(TraceResult *tr, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 const CModel *model, int brushmask) {
    if (!tr)
        return;
    NextCheckcount();
    cm_traces++;
    std::memset(&tw.trace, 0, sizeof tw.trace);
    tw.trace.fraction = 1.0f;
    if (!numnodes) {
        *tr = tw.trace;
        return;
    }

    tw.contents = brushmask;
    tw.nocurves = NoCurves();
#if defined(__SSE2__)
    SetCorners(start, end, mins, maxs);
#else
    bool finite = true;
    for (int i = 0; i < 3; i++) {
        const float a = start[i] + mins[i];
        const float b = start[i] + maxs[i];
        const float c = end[i] + mins[i];
        const float d = end[i] + maxs[i];
        tw.lo1[i] = a;
        tw.hi1[i] = b;
        tw.lo2[i] = c;
        tw.hi2[i] = d;
        tw.absmins[i] = std::min(std::min(a, b), std::min(c, d));
        tw.absmaxs[i] = std::max(std::max(a, b), std::max(c, d));
        finite = finite && std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
        tw.boundsv[i] = tw.absmins[i];
        tw.boundsv[3 + i] = -tw.absmaxs[i];
        tw.slabstart[i] = a;
        tw.slabend[i] = c;
        tw.slabstart[3 + i] = -b;
        tw.slabend[3 + i] = -d;
    }
    tw.boundsv[6] = tw.boundsv[7] = -std::numeric_limits<float>::infinity();
    tw.slabstart[6] = tw.slabstart[7] = tw.slabend[6] = tw.slabend[7] = -std::numeric_limits<float>::infinity();
    tw.boundstest = finite;
#endif
#if defined(__SSE2__)
    tw.quadready = false;
#endif

    if (!VectorCompare(start, end)) {
        tw.ispoint = true;
        for (int i = 0; i < 3; i++) {
            if (mins[i] != 0.0f || maxs[i] != 0.0f)
                tw.ispoint = false;
        }
        for (int i = 0; i < 3; i++)
            tw.extents[i] = tw.ispoint ? 0.0f : std::max(maxs[i], -mins[i]);

        if (!IsWorld(model))
            TraceModel<ClipBoxToBrush>(model);
        else
            HullCheck(start, end);

        if (tw.trace.fraction == 1.0f) {
            VectorCopy(end, tw.trace.endpos);
        } else {
            for (int i = 0; i < 3; i++)
                tw.trace.endpos[i] = start[i] + tw.trace.fraction * (end[i] - start[i]);
        }
    } else {
        if (IsWorld(model)) {
            for (int i = 0; i < 3; i++) {
                leaf_mins[i] = start[i] + mins[i] - 1.0f;
                leaf_maxs[i] = start[i] + maxs[i] + 1.0f;
            }
            leaf_count = 0;
            BoxLeafs_r<PositionLeaf, false>(0);
        } else {
            TraceModel<TestBoxInBrush>(model);
        }
        VectorCopy(start, tw.trace.endpos);
    }
    *tr = tw.trace;
}

void CM_TransformedBoxTrace(TraceResult *tr, const vec3_t start, const vec3_t end, const vec3_t mins,
                            const vec3_t maxs, const CModel *model, int brushmask, const vec3_t origin,
                            const vec3_t angles) {
    if (!tr)
        return;
    vec3_t start_l, end_l;
    VectorSubtract(start, origin, start_l);
    VectorSubtract(end, origin, end_l);

    const bool rotated =
        model && model != &box_model && (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f);
    mat3_t axis;
    if (rotated) {
        AnglesToAxis(angles, axis);
        Matrix_TransformVector(axis, start_l, start_l);
        Matrix_TransformVector(axis, end_l, end_l);
    }

    CM_BoxTrace(tr, start_l, end_l, mins, maxs, model, brushmask);

    if (rotated && tr->fraction != 1.0f) {
        // Back to the world through the inverse rotation, the transpose.
        mat3_t inverse;
        Matrix_Transpose(axis, inverse);
        Matrix_TransformVector(inverse, tr->plane.normal, tr->plane.normal);
    }

    if (tr->fraction == 1.0f) {
        VectorCopy(end, tr->endpos);
    } else {
        for (int i = 0; i < 3; i++)
            tr->endpos[i] = start[i] + tr->fraction * (end[i] - start[i]);
    }
}

// ---- clusters and visibility --------------------------------------------------------

int CM_NumClusters() { return numclusters; }

int CM_ClusterRowSize() { return map_pvs ? vis_rowsize : MAX_CM_VISROW; }

int CM_LeafCluster(int leafnum) {
    if (leafnum < 0 || leafnum >= numleafs)
        Com_Error(ERR_DROP, "CM_LeafCluster: bad number");
    return map_leafs[leafnum].cluster;
}

int CM_LeafArea(int leafnum) {
    if (leafnum < 0 || leafnum >= numleafs)
        Com_Error(ERR_DROP, "CM_LeafArea: bad number");
    return map_leafs[leafnum].area;
}

const byte *CM_ClusterPVS(int cluster) {
    if (!map_pvs || cluster < 0 || cluster >= numclusters)
        return all_visible;
    return map_pvs + static_cast<std::size_t>(cluster) * vis_rowsize;
}

const byte *CM_ClusterPHS(int cluster) {
    if (!map_phs || cluster < 0 || cluster >= numclusters)
        return all_visible;
    return map_phs + static_cast<std::size_t>(cluster) * vis_rowsize;
}

bool CM_HeadnodeVisible(int nodenum, const byte *visbits) {
    if (nodenum < 0) {
        const long long leafnum = -1LL - nodenum;
        if (leafnum >= numleafs)
            return false;
        const int cluster = map_leafs[leafnum].cluster;
        if (cluster == -1)
            return false;
        return (visbits[cluster >> 3] & (1 << (cluster & 7))) != 0;
    }
    if (nodenum >= numnodes)
        return false;
    const CNode *node = &map_nodes[nodenum];
    if (CM_HeadnodeVisible(node->children[0], visbits))
        return true;
    return CM_HeadnodeVisible(node->children[1], visbits);
}

// ---- areas and portals --------------------------------------------------------------

namespace {

void FloodArea_r(int areanum, int floodnum) {
    CArea *area = &map_areas[areanum];
    if (area->floodvalid == floodvalid) {
        if (area->floodnum == floodnum)
            return;
        Com_Error(ERR_DROP, "FloodArea_r: reflooded");
    }
    area->floodnum = floodnum;
    area->floodvalid = floodvalid;
    for (int i = 0; i < area->numareaportals; i++) {
        const CAreaPortal *p = &map_portals[area->areaportals[i]];
        if (!p->open)
            continue;
        if (p->area == areanum)
            FloodArea_r(p->otherarea, floodnum);
        else if (p->otherarea == areanum)
            FloodArea_r(p->area, floodnum);
    }
}

void FloodAreaConnections() {
    floodvalid++;
    int floodnum = 0;
    for (int i = 1; i < numareas; i++) {
        if (map_areas[i].floodvalid == floodvalid)
            continue;
        floodnum++;
        FloodArea_r(i, floodnum);
    }
}

bool RegisterPortal(int portalnum, int area, int otherarea) {
    // Portal 0 is refused: the saved state lists portals from 1 on.
    if (portalnum <= 0 || portalnum >= MAX_CM_AREAPORTALS)
        return false;
    if (area <= 0 || otherarea <= 0 || area >= numareas || otherarea >= numareas)
        return false;
    CAreaPortal *p = &map_portals[portalnum];
    p->area = area;
    p->otherarea = otherarea;
    CArea *a = &map_areas[area];
    if (a->numareaportals < MAX_CM_AREAPORTALS)
        a->areaportals[a->numareaportals++] = portalnum;
    if (otherarea != area) {
        CArea *b = &map_areas[otherarea];
        if (b->numareaportals < MAX_CM_AREAPORTALS)
            b->areaportals[b->numareaportals++] = portalnum;
    }
    portal_counter++;
    return true;
}

void WriteInt(std::FILE *f, int value) {
    const auto v = static_cast<std::uint32_t>(value);
    const byte b[4] = {static_cast<byte>(v), static_cast<byte>(v >> 8), static_cast<byte>(v >> 16),
                       static_cast<byte>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

bool ReadIntFrom(std::FILE *f, int *value) {
    byte b[4];
    if (std::fread(b, 1, 4, f) != 4)
        return false;
    *value = ReadInt(b);
    return true;
}

}  // namespace

void CM_SetAreaPortalState(int portalnum, int area, int otherarea, bool open) {
    if (portalnum >= MAX_CM_AREAPORTALS)
        Com_Error(ERR_DROP, "areaportal >= MAX_CM_AREAPORTALS");
    if (portalnum < 0)
        return;
    CAreaPortal *p = &map_portals[portalnum];
    if (!p->area && !RegisterPortal(portalnum, area, otherarea))
        return;
    p->open = open ? 1 : 0;
    FloodAreaConnections();
}

bool CM_AreasConnected(int area1, int area2) {
    if (cm_noAreas && cm_noAreas->value != 0.0f)
        return true;
    if (area1 < 0 || area1 >= numareas || area2 < 0 || area2 >= numareas)
        Com_Error(ERR_DROP, "CM_AreasConnected: area > numareas");
    return map_areas[area1].floodnum == map_areas[area2].floodnum;
}

int CM_WriteAreaBits(byte *buffer, int area) {
    const int bytes = (numareas + 7) >> 3;
    if (cm_noAreas && cm_noAreas->value != 0.0f) {
        std::memset(buffer, 0xff, static_cast<std::size_t>(bytes));
        return bytes;
    }
    std::memset(buffer, 0, static_cast<std::size_t>(bytes));
    for (int i = 1; i < numareas; i++) {
        if (area == 0 || i == area || CM_AreasConnected(i, area))
            buffer[i >> 3] |= static_cast<byte>(1 << (i & 7));
    }
    return bytes;
}

void CM_MergeAreaBits(byte *buffer, int area) {
    for (int i = 1; i < numareas; i++) {
        if (i == area || CM_AreasConnected(i, area))
            buffer[i >> 3] |= static_cast<byte>(1 << (i & 7));
    }
}

void CM_WritePortalState(std::FILE *f) {
    WriteInt(f, portal_counter);
    for (int i = 1; i < MAX_CM_AREAPORTALS; i++) {
        const CAreaPortal *p = &map_portals[i];
        if (!p->area)
            continue;
        WriteInt(f, i);
        WriteInt(f, p->open);
        WriteInt(f, p->area);
        WriteInt(f, p->otherarea);
    }
    WriteInt(f, numareas);
    for (int i = 1; i < numareas; i++) {
        WriteInt(f, map_areas[i].numareaportals);
        for (int j = 0; j < map_areas[i].numareaportals; j++)
            WriteInt(f, map_areas[i].areaportals[j]);
    }
}

void CM_ReadPortalState(std::FILE *f) {
    // Everything is read and checked against the loaded map first; a state
    // that does not fit is not applied.
    auto *portals =
        static_cast<CAreaPortal *>(Mem_TempMalloc(static_cast<int>(sizeof(CAreaPortal)) * MAX_CM_AREAPORTALS));
    auto *counts = static_cast<int *>(Mem_TempMalloc(static_cast<int>(sizeof(int)) * numareas));
    auto *lists = static_cast<int *>(
        Mem_TempMalloc(static_cast<int>(sizeof(int)) * MAX_CM_AREAPORTALS * std::max(numareas, 1)));
    bool ok = true;
    int counter = 0;
    ok = ReadIntFrom(f, &counter) && counter >= 1 && counter <= MAX_CM_AREAPORTALS;
    for (int i = 0; ok && i < counter - 1; i++) {
        int num, open, area, other;
        ok = ReadIntFrom(f, &num) && ReadIntFrom(f, &open) && ReadIntFrom(f, &area) && ReadIntFrom(f, &other);
        ok = ok && num >= 1 && num < MAX_CM_AREAPORTALS && !portals[num].area && area >= 1 && area < numareas &&
             other >= 1 && other < numareas;
        if (ok)
            portals[num] = {open ? 1 : 0, area, other};
    }
    int nareas = 0;
    ok = ok && ReadIntFrom(f, &nareas) && nareas == numareas;
    // Each portal is listed once by each of its areas: the flood walks it
    // from both sides, and a one-sided list would flood an area twice.
    auto *listed = static_cast<byte *>(Mem_TempMalloc(MAX_CM_AREAPORTALS));
    for (int i = 1; ok && i < numareas; i++) {
        ok = ReadIntFrom(f, &counts[i]) && counts[i] >= 0 && counts[i] <= MAX_CM_AREAPORTALS;
        for (int j = 0; ok && j < counts[i]; j++) {
            int num = 0;
            ok = ReadIntFrom(f, &num) && num >= 1 && num < MAX_CM_AREAPORTALS &&
                 (portals[num].area == i || portals[num].otherarea == i);
            if (!ok)
                break;
            const byte side = portals[num].area == i ? 1 : 2;
            ok = !(listed[num] & side);
            listed[num] |= side;
            lists[i * MAX_CM_AREAPORTALS + j] = num;
        }
    }
    for (int num = 1; ok && num < MAX_CM_AREAPORTALS; num++) {
        if (!listed[num])
            continue;
        const byte sides = portals[num].area == portals[num].otherarea ? 1 : 3;
        ok = listed[num] == sides;
    }
    Mem_Free(listed);

    if (ok) {
        std::memcpy(map_portals, portals, sizeof map_portals);
        portal_counter = counter;
        for (int i = 1; i < numareas; i++) {
            map_areas[i].numareaportals = counts[i];
            std::memcpy(map_areas[i].areaportals, &lists[i * MAX_CM_AREAPORTALS],
                        sizeof(int) * static_cast<std::size_t>(counts[i]));
        }
        FloodAreaConnections();
    } else {
        Com_Printf("CM_ReadPortalState: the saved portal state does not fit this map\n");
    }
    Mem_Free(lists);
    Mem_Free(counts);
    Mem_Free(portals);
}
