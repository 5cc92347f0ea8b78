// The map file as both of its readers (the collision model and the
// renderer) see it: the header and lump directory, little-endian fields, and
// the checks each makes before trusting an offset, a count or the node
// tree. A map is outside input: servers hand them out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv_types.h"

constexpr int BSP_VERSION_46 = 46;
constexpr int BSP_VERSION_47 = 47;
constexpr int BSP_HEADER_SIZE = 144;
constexpr int BSP_NUM_LUMPS = 17;

// Lumps (the collision model reads neither elements, fogs, lightmaps nor
// the light grid; the renderer skips the leaf brushes).
constexpr int BSP_LUMP_ENTITIES = 0;
constexpr int BSP_LUMP_SHADERS = 1;
constexpr int BSP_LUMP_PLANES = 2;
constexpr int BSP_LUMP_NODES = 3;
constexpr int BSP_LUMP_LEAFS = 4;
constexpr int BSP_LUMP_LEAFFACES = 5;
constexpr int BSP_LUMP_LEAFBRUSHES = 6;
constexpr int BSP_LUMP_MODELS = 7;
constexpr int BSP_LUMP_BRUSHES = 8;
constexpr int BSP_LUMP_BRUSHSIDES = 9;
constexpr int BSP_LUMP_VERTEXES = 10;
constexpr int BSP_LUMP_ELEMENTS = 11;
constexpr int BSP_LUMP_FOGS = 12;
constexpr int BSP_LUMP_FACES = 13;
constexpr int BSP_LUMP_LIGHTMAPS = 14;
constexpr int BSP_LUMP_LIGHTGRID = 15;
constexpr int BSP_LUMP_VISIBILITY = 16;

// Bytes of one record of each lump with fixed-size records.
constexpr int BSP_SHADER_ROW = 72;
constexpr int BSP_PLANE_ROW = 16;
constexpr int BSP_NODE_ROW = 36;
constexpr int BSP_LEAF_ROW = 48;
constexpr int BSP_INDEX_ROW = 4;
constexpr int BSP_MODEL_ROW = 40;
constexpr int BSP_BRUSH_ROW = 12;
constexpr int BSP_BRUSHSIDE_ROW = 8;
constexpr int BSP_VERTEX_ROW = 44;
constexpr int BSP_FOG_ROW = 72;
constexpr int BSP_FACE_ROW = 104;
constexpr int BSP_LIGHTGRID_ROW = 8;

// Deeper trees are refused: queries descend recursively. Real maps stay
// below 64.
constexpr int BSP_MAX_TREE_DEPTH = 1024;

struct BspLumpData {
    const byte *data;   // null when the lump was not asked for
    int length;
};

std::int32_t Bsp_ReadInt(const byte *p);
float Bsp_ReadFloat(const byte *p);

// The directory of a file of `length` bytes (at least the header). Lump i
// is checked to lie inside the file when bit i of `checked` is set, else it
// gets a null data pointer; a bad one is the drop error
// "<who>: <name> has a bad lump <i> (offset <o>, length <l>)".
void Bsp_ReadLumps(const byte *file, int length, unsigned checked, const char *who, const char *name,
                   BspLumpData lumps[BSP_NUM_LUMPS]);

// Number of rows of a lump; a partial row is the drop error `funny`.
int Bsp_LumpRows(const BspLumpData &l, int rowsize, const char *funny);

// first .. first + count - 1 lies in 0 .. total - 1 (an empty range may
// start at total).
inline bool Bsp_RangeOk(long long first, long long count, long long total) {
    return first >= 0 && count >= 0 && first + count <= total;
}

// The nodes' children (already checked to be in range: c >= 0 a node,
// else a leaf) make a forest: every node has at most one parent, node 0
// none, there is no cycle and no path is deeper than BSP_MAX_TREE_DEPTH.
// Node i's pair of children is at byte i * stride from `children`. Else a
// drop error "<who>: node <n> is reached twice", "<who>: node tree too deep"
// or "<who>: node tree has a cycle".
void Bsp_CheckNodeTree(const std::int32_t *children, std::size_t stride, int numnodes, const char *who);

// The visibility lump's header: clusters and row size, both checked
// against the lump and the largest row (maxRowBytes).
enum BspVisCheck {
    BSP_VIS_OK,
    BSP_VIS_SHORT,        // not even the two header words
    BSP_VIS_BAD_HEADER,   // negative count, rows too small for it or too large
    BSP_VIS_TOO_LONG,     // the rows do not fit the lump
};
BspVisCheck Bsp_CheckVisHeader(const BspLumpData &l, int maxRowBytes, int *numclusters, int *rowsize);
