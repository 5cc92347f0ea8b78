// The collision map loader over arbitrary files, then queries on whatever
// it loaded: box and point traces (each compared with the reference trace),
// turned traces against inline models, point contents, leafs, clusters and
// areas, with vectors that include NaN, the infinities and the float limits. A malformed map is a drop error that
// leaves the empty world loaded; nothing else may go wrong.
//
// Input: the map file. Its last bytes also drive the queries (the loader
// never reads past its lumps, so they can lie anywhere).

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/support/cm_reference.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {

constexpr const char *kMapName = "maps/fuzz.bsp";
constexpr const char *kMapFile = "basecrv/maps/fuzz.bsp";
constexpr std::size_t kQueryBytes = 160;
constexpr int kQueries = 8;

bool Fuzz_WriteMap(const std::uint8_t *data, std::size_t size) {
    static bool made;
    if (!made) {
        Sys_Mkdir("basecrv/maps");
        made = true;
    }
    std::FILE *f = std::fopen(kMapFile, "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// The trace equals the reference trace it was made faster from, bit for
// bit and in the brush tests it counts.
void TraceBothWays(TraceResult *tr, const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs,
                   const CModel *model, int mask) {
    const int before = cm_brush_traces;
    CM_BoxTrace(tr, start, end, mins, maxs, model, mask);
    const int tests = cm_brush_traces - before;
    TraceResult want;
    cmref::BoxTrace(&want, start, end, mins, maxs, model, mask);
    FUZZ_CHECK(std::memcmp(tr, &want, sizeof want) == 0);
    FUZZ_CHECK(cm_brush_traces - before == 2 * tests);
}

// A trace's result stays inside what a trace can give, whatever went in.
void CheckTrace(const TraceResult &tr) {
    FUZZ_CHECK(tr.fraction >= 0.0f && tr.fraction <= 1.0f);
    FUZZ_CHECK(tr.allsolid == 0 || tr.allsolid == 1);
    FUZZ_CHECK(tr.startsolid == 0 || tr.startsolid == 1);
    FUZZ_CHECK(!tr.allsolid || tr.startsolid);
}

void RunQueries(FuzzReader *q) {
    const int models = CM_NumInlineModels();
    FUZZ_CHECK(models >= 1);
    for (int i = 0; i < kQueries && Fuzz_Left(q) > 0; i++) {
        vec3_t start, end, mins, maxs, origin, angles;
        Fuzz_Vec3(q, start);
        Fuzz_Vec3(q, end);
        Fuzz_Vec3(q, mins);
        Fuzz_Vec3(q, maxs);
        const int pick = Fuzz_Byte(q);
        const int mask = (pick & 1) ? -1 : static_cast<int>(Fuzz_U32(q));
        const CModel *model = (pick & 2) ? CM_InlineModel(Fuzz_Byte(q) % models) : nullptr;
        TraceResult tr;
        switch ((pick >> 2) & 3) {
        case 0:
            TraceBothWays(&tr, start, end, mins, maxs, model, mask);
            CheckTrace(tr);
            break;
        case 1:
            Fuzz_Vec3(q, origin);
            Fuzz_Vec3(q, angles);
            CM_TransformedBoxTrace(&tr, start, end, mins, maxs, model, mask, origin, angles);
            CheckTrace(tr);
            CM_TransformedPointContents(start, model, origin, angles);
            break;
        case 2: {
            // A box that may be the model made for an entity's bounds.
            const CModel *box = CM_ModelForBBox(mins, maxs);
            TraceBothWays(&tr, start, end, vec3_origin, vec3_origin, box, mask);
            CheckTrace(tr);
            CM_PointContents(start, box);
            break;
        }
        default: {
            CM_PointContents(start, model);
            const int leaf = CM_PointLeafnum(start);
            FUZZ_CHECK(leaf >= 0 && leaf < CM_NumLeafs());
            CM_LeafContents(leaf);
            const int cluster = CM_LeafCluster(leaf);
            const byte *pvs = CM_ClusterPVS(cluster);
            const byte *phs = CM_ClusterPHS(cluster);
            FUZZ_CHECK(pvs && phs);
            CM_HeadnodeVisible(Fuzz_Byte(q) % (CM_NumNodes() + 1), pvs);
            int leafs[32];
            int top;
            const int count = CM_BoxLeafnums(mins, maxs, leafs, 32, &top);
            FUZZ_CHECK(count >= 0 && count <= 32);
            for (int k = 0; k < count; k++)
                FUZZ_CHECK(leafs[k] >= 0 && leafs[k] < CM_NumLeafs());
            const int area = CM_LeafArea(leaf);
            byte bits[MAX_CM_AREAS / 8];
            const int len = CM_WriteAreaBits(bits, area);
            FUZZ_CHECK(len >= 0 && len <= static_cast<int>(sizeof bits));
            if (count > 0)
                CM_MergeAreaBits(bits, CM_LeafArea(leafs[0]));
            // Arguments in range: out of range is the caller's error, a drop.
            const int portal = Fuzz_U16(q) % MAX_CM_AREAPORTALS;
            CM_SetAreaPortalState(portal, area, CM_LeafArea(Fuzz_Byte(q) % CM_NumLeafs()), (pick & 16) != 0);
            FUZZ_CHECK(area >= 0 && area < CM_NumAreas());
            CM_AreasConnected(area, Fuzz_Byte(q) % CM_NumAreas());
            break;
        }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    static bool set;
    if (!set) {
        // The same name loads the file again instead of reusing the last map.
        Cvar_ForceSet("flushmap", "1");
        set = true;
    }
    if (!Fuzz_WriteMap(data, size))
        Fuzz_Fail("could not write %s", kMapFile);
    const std::size_t tail = size < kQueryBytes ? size : kQueryBytes;
    FuzzReader q = Fuzz_Reader(data + size - tail, tail);
    Cvar_ForceSet("cm_noCurves", (Fuzz_Byte(&q) & 1) ? "1" : "0");
    Cvar_ForceSet("cm_noAreas", (Fuzz_Byte(&q) & 1) ? "1" : "0");

    unsigned checksum = 0;
    try {
        const CModel *world = CMod_LoadBrushModel(kMapName, false, &checksum);
        FUZZ_CHECK(world == CM_InlineModel(0));
    } catch (const ComAbortFrame &e) {
        FUZZ_CHECK(e.level == ERR_DROP);
        // The empty world is left behind.
        FUZZ_CHECK(CM_NumLeafs() == 1);
        FUZZ_CHECK(CM_NumInlineModels() == 2);
    }
    FUZZ_CHECK(CM_EntityStringLength() >= 0);
    FUZZ_CHECK(std::strlen(CM_EntityString()) <= static_cast<std::size_t>(CM_EntityStringLength()));
    RunQueries(&q);
    Fuzz_ClearRecords();
    return 0;
}
