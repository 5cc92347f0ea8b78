// Collision model of the loaded map: planes, the node tree, brushes, facet
// brushes of curved patches, inline models, visibility clusters and areas.
// Everything lives in the "Collision Map" pool and is replaced by the next
// load. Queries keep module-wide working state: single-threaded, never
// nested.
#pragma once

#include <cstdint>
#include <cstdio>

#include "game/game_api.h"
#include "game/zv_math.h"
#include "game/zv_types.h"

// Contents bits the collision model itself relies on.
constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_BODY = 0x2000000;     // entity boxes (the box model)
constexpr int CONTENTS_NODROP = static_cast<int>(0x80000000u);

constexpr int MAX_CM_AREAS = 256;            // the area bits of a snapshot hold 32 bytes
constexpr int MAX_CM_AREAPORTALS = 1024;
constexpr int MAX_CM_VISROW = 16384;         // bytes in the all-visible row

// Sweeps stop this far in front of the surface they hit.
constexpr float TRACE_EPSILON = 0.03125f;

struct ShaderRef {
    int contents;
    int surface_flags;
};

struct BrushSide {
    Plane *plane;
    int surface_flags;
    Plane cplane;               // a copy of *plane beside the side, so the clip loop reads sides in order
};

// Four sides of a brush lane by lane, for the clip that measures four at
// once; lanes past the last side hold a plane nothing is in front of.
struct SideQuad {
    float nx[4], ny[4], nz[4], dist[4];
};
static_assert(sizeof(SideQuad) == 64);

struct Brush {
    int contents;
    int numsides;
    BrushSide *sides;
    std::uint32_t checkcount;   // trace stamp: tested once per trace
    // The least dist of the brush's +x, +y, +z sides, then of its -x, -y,
    // -z sides (infinity where it has none): the bounds test that passes
    // over a brush no sweep of the trace can touch (CM_SetBrushBounds).
    float axial[6];
    // The sides again, (numsides + 3) / 4 of them; null where the clip
    // takes the sides one at a time.
    const SideQuad *quads;
};

// Fills the bounds test of a brush from its sides.
void CM_SetBrushBounds(Brush *brush);

// One per map face; all zero unless the face is a collision patch.
struct CPatch {
    int contents;
    int numfacets;
    Brush *facets;
    vec3_t mins, maxs;
    std::uint32_t checkcount;
};

struct CLeaf {
    int contents;
    int cluster;                // -1: none
    int area;                   // file area + 1; 0: none
    int numbrushes;
    Brush **brushes;
    int numpatches;
    CPatch **patches;
};

struct CNode {
    Plane *plane;
    int children[2];            // >= 0 a node, else leaf -1 - child
    Plane cplane;               // a copy of *plane, read by the descents without a second fetch
};

struct CModel {
    vec3_t mins, maxs;
    int numpatches;
    CPatch **patches;
    int numbrushes;
    Brush **brushes;
};

struct CAreaPortal {
    int open;
    int area;                   // 0: not registered
    int otherarea;
};

struct CArea {
    int numareaportals;
    int areaportals[MAX_CM_AREAPORTALS];
    int floodnum;
    int floodvalid;
};

// Trace statistics, reported and reset by the engine frame (com_showtrace).
extern int cm_traces, cm_brush_traces, cm_points;

// ---- loading ---------------------------------------------------------------

// Loads the map (or reuses the one loaded under the same name) and returns
// the world model; an empty or null name gives the empty world. Malformed
// maps are drop errors and leave the empty world loaded.
CModel *CMod_LoadBrushModel(const char *name, bool clientload, unsigned *checksum);
bool CM_ClientLoad();
int CM_NumInlineModels();
CModel *CM_InlineModel(int number);
void CM_InlineModelBounds(const CModel *model, vec3_t mins, vec3_t maxs);
const char *CM_EntityString();
int CM_EntityStringLength();

// Loaded-map sizes (for tools and diagnostics).
int CM_NumPlanes();
int CM_NumBrushes();
int CM_NumLeafs();
int CM_NumNodes();
int CM_NumPatches();           // faces that became collision patches
int CM_NumAreas();
// The loaded map's nodes and leafs (CM_NumNodes and CM_NumLeafs of them).
const CNode *CM_Nodes();
const CLeaf *CM_Leafs();
// A trace stamp newer than every one in use: a brush or patch stamped with
// an older one has not been tested by the trace holding it.
std::uint32_t CM_NewCheckcount();

// ---- point and box queries ---------------------------------------------------

int CM_PointLeafnum(const vec3_t p);
// Leafs the box touches, at most listsize; topnode (may be null) gets the
// first node at which the box straddles the plane, -1 when none.
int CM_BoxLeafnums(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *topnode);
int CM_LeafContents(int leafnum);
CModel *CM_ModelForBBox(const vec3_t mins, const vec3_t maxs);
// Model null or the world: the world through the node tree.
int CM_PointContents(const vec3_t p, const CModel *model);
int CM_TransformedPointContents(const vec3_t p, const CModel *model, const vec3_t origin, const vec3_t angles);
void CM_BoxTrace(TraceResult *tr, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                 const CModel *model, int brushmask);
void CM_TransformedBoxTrace(TraceResult *tr, const vec3_t start, const vec3_t end, const vec3_t mins,
                            const vec3_t maxs, const CModel *model, int brushmask, const vec3_t origin,
                            const vec3_t angles);

// ---- clusters, visibility and areas --------------------------------------

int CM_NumClusters();
int CM_ClusterRowSize();
int CM_LeafCluster(int leafnum);
int CM_LeafArea(int leafnum);
// Rows of CM_ClusterRowSize() bytes; the all-visible row for -1 and on maps
// without visibility data.
const byte *CM_ClusterPVS(int cluster);
const byte *CM_ClusterPHS(int cluster);
bool CM_HeadnodeVisible(int nodenum, const byte *visbits);

void CM_SetAreaPortalState(int portalnum, int area, int otherarea, bool open);
bool CM_AreasConnected(int area1, int area2);
// buffer needs (numareas + 7) / 8 bytes (at most 32); returns that size.
int CM_WriteAreaBits(byte *buffer, int area);
void CM_MergeAreaBits(byte *buffer, int area);
void CM_WritePortalState(std::FILE *f);
void CM_ReadPortalState(std::FILE *f);
