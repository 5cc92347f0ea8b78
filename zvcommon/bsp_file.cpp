// The map file's directory and the checks its two readers share.

#include "zvcommon/bsp_file.h"

#include <cstring>

#include "zvcommon/common.h"
#include "zvcommon/mem.h"

// Decodes little-endian numbers from a loaded map and rejects directories, row counts, node trees
// and visibility headers that do not hold together. Bsp_ReadInt builds each value byte by byte, so
// neither alignment nor host byte order matters, and the other readers rest on it. Bsp_ReadLumps
// comes first: its results point into the caller's file buffer, which must outlive them. Most
// failures end in a drop error that does not return, but Bsp_CheckVisHeader hands back a code and
// leaves the reaction to its caller.
std::int32_t Bsp_ReadInt(const byte *p) {
    const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

float Bsp_ReadFloat(const byte *p) {
    const std::int32_t i = Bsp_ReadInt(p);
    float f;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&f, &i, sizeof f);
    return f;
}

void Bsp_ReadLumps(const byte *file, int length, unsigned checked, const char *who, const char *name,
                   BspLumpData lumps[BSP_NUM_LUMPS]) {
    for (int i = 0; i < BSP_NUM_LUMPS; i++) {
        // The directory follows 8 header bytes with an offset and a length per lump. Lump 16 has
        // them at bytes 136 and 140, ending exactly at the 144-byte header.
        const int ofs = Bsp_ReadInt(file + 8 + 8 * i);
        const int len = Bsp_ReadInt(file + 12 + 8 * i);
        // An unchecked lump still reports its raw length, which may be negative or too large.
        lumps[i] = {nullptr, len};
        if (!(checked & (1u << i)))
            continue;
        // The sum is taken in 64 bits, since two large positive ints could wrap to a negative end
        // and pass.
        if (ofs < 0 || len < 0 || static_cast<long long>(ofs) + len > length)
            Com_Error(ERR_DROP, "%s: %s has a bad lump %i (offset %i, length %i)", who, name, i, ofs, len);
        lumps[i].data = file + ofs;
    }
}

int Bsp_LumpRows(const BspLumpData &l, int rowsize, const char *funny) {
    // With 36-byte rows, 108 bytes give 3 rows, while 100 bytes leave 28 over and raise the error.
    if (l.length % rowsize)
        Com_Error(ERR_DROP, "%s", funny);
    return l.length / rowsize;
}

void Bsp_CheckNodeTree(const std::int32_t *children, std::size_t stride, int numnodes, const char *who) {
    if (numnodes <= 0)
        return;
    const auto *base = reinterpret_cast<const byte *>(children);
    auto child = [&](int node, int side) {
        std::int32_t c;
        // Copied bytewise because the stride may place the pair at any alignment.
        std::memcpy(&c, base + static_cast<std::size_t>(node) * stride + sizeof c * side, sizeof c);
        return c;
    };
    // Nothing here clears indegree or visited, so Mem_TempMalloc has to hand out zeroed memory.
    auto *indegree = static_cast<int *>(Mem_TempMalloc(static_cast<int>(sizeof(int)) * numnodes));
    for (int i = 0; i < numnodes; i++) {
        for (int side = 0; side < 2; side++) {
            const int c = child(i, side);
            if (c >= 0 && ++indegree[c] > 1) {
                // Freed before the error because Com_Error does not come back.
                Mem_Free(indegree);
                Com_Error(ERR_DROP, "%s: node %i is reached twice", who, c);
            }
        }
    }
    // Node 0 counts as reached from outside, so a single parent is already one too many.
    if (indegree[0]) {
        Mem_Free(indegree);
        Com_Error(ERR_DROP, "%s: node 0 is reached twice", who);
    }

    // Walk down from every root; a node left unvisited sits on a cycle.
    struct Item {
        int node;
        int depth;
    };
    // The single-parent check above bounds this stack: each node is pushed at most once per walk,
    // so numnodes entries suffice.
    auto *stack = static_cast<Item *>(Mem_TempMalloc(static_cast<int>(sizeof(Item)) * (numnodes + 1)));
    auto *visited = static_cast<byte *>(Mem_TempMalloc(numnodes));
    const char *fault = nullptr;
    for (int root = 0; root < numnodes && !fault; root++) {
        // Nodes on a cycle all have a parent within it, so no root leads there. If 1 and 2 are
        // each other's child, both have indegree 1 and stay unvisited.
        if (indegree[root])
            continue;
        int sp = 0;
        stack[sp++] = {root, 1};
        while (sp > 0 && !fault) {
            const Item it = stack[--sp];
            visited[it.node] = 1;
            // Roots have depth 1, so a path of 1024 nodes passes and the next level fails.
            if (it.depth > BSP_MAX_TREE_DEPTH) {
                fault = "node tree too deep";
                break;
            }
            for (int side = 0; side < 2; side++) {
                const int c = child(it.node, side);
                if (c >= 0)
                    stack[sp++] = {c, it.depth + 1};
            }
        }
    }
    if (!fault) {
        for (int i = 0; i < numnodes; i++) {
            if (!visited[i]) {
                fault = "node tree has a cycle";
                break;
            }
        }
    }
    Mem_Free(visited);
    Mem_Free(stack);
    Mem_Free(indegree);
    if (fault)
        Com_Error(ERR_DROP, "%s: %s", who, fault);
}

BspVisCheck Bsp_CheckVisHeader(const BspLumpData &l, int maxRowBytes, int *numclusters, int *rowsize) {
    *numclusters = 0;
    *rowsize = 0;
    if (l.length < 8)
        return BSP_VIS_SHORT;
    const int n = Bsp_ReadInt(l.data);
    const int row = Bsp_ReadInt(l.data + 4);
    *numclusters = n;
    *rowsize = row;
    // One bit per cluster, rounded up: 9 clusters need rows of at least 2 bytes. The outputs are
    // already written, so a caller can name the bad values.
    if (n < 0 || row < (n + 7LL) / 8 || row > maxRowBytes)
        return BSP_VIS_BAD_HEADER;
    // For 100 clusters with 16-byte rows the lump needs 8 + 1600 bytes; 64-bit arithmetic keeps
    // the product from wrapping.
    if (8LL + static_cast<long long>(n) * row > l.length)
        return BSP_VIS_TOO_LONG;
    return BSP_VIS_OK;
}
