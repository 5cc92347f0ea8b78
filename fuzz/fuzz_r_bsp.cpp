// The renderer's map loader over arbitrary files, then what a view does
// with what it loaded: the leaf of a point, visibility rows, leaf marking,
// the world walk with dynamic lights and area bits, brush entities, and
// light-grid samples for models at any point. A malformed map is a drop
// error that leaves no world behind; nothing else may go wrong.
//
// Input: the map file. Its last bytes also drive the queries (the loader
// never reads past its lumps, so they can lie anywhere).

#include <cmath>
#include <cstring>

#include "fuzz/fuzz_renderer.h"
#include "fuzz/fuzz_support.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

namespace {

constexpr const char *kMapName = "maps/fuzz.bsp";
constexpr const char *kMapFile = "basecrv/maps/fuzz.bsp";
constexpr std::size_t kQueryBytes = 160;
constexpr int kViews = 4;

void RandomPlane(FuzzReader *q, Plane *p) {
    Fuzz_Vec3(q, p->normal);
    p->dist = Fuzz_Float(q);
    CategorizePlane(p);
}

void RunViews(FuzzReader *q) {
    BrushModel *bm = r_worldbrushmodel;
    FUZZ_CHECK(bm && r_worldmodel == &mod_known[0]);
    byte areaBits[32];
    DynamicLight lights[2];
    for (int v = 0; v < kViews && Fuzz_Left(q) > 0; v++) {
        vec3_t point;
        Fuzz_Vec3(q, point);
        const int pick = Fuzz_Byte(q);
        if (bm->numNodes > 0) {
            const Leaf *leaf = Mod_PointInLeaf(point, bm);
            FUZZ_CHECK(leaf >= bm->leafs && leaf < bm->leafs + bm->numLeafs);
            FUZZ_CHECK(leaf->cluster >= -1);
            FUZZ_CHECK(Mod_ClusterPVS(leaf->cluster, bm) != nullptr);
            viewCluster = (pick & 1) ? -1 : leaf->cluster;
        }
        FUZZ_CHECK(Mod_ClusterPVS(static_cast<int>(Fuzz_U32(q)), bm) != nullptr);

        frameCount++;
        VectorCopy(point, viewOrigin);
        for (Plane &p : frustum)
            RandomPlane(q, &p);
        std::memset(&r_refdef, 0, sizeof r_refdef);
        if (pick & 2) {
            for (byte &b : areaBits)
                b = Fuzz_Byte(q);
            r_refdef.areaBits = areaBits;
        }
        r_refdef.numDynamicLights = (pick >> 2) & 3;
        if (r_refdef.numDynamicLights > 2)
            r_refdef.numDynamicLights = 2;
        for (DynamicLight &l : lights) {
            Fuzz_Vec3(q, l.origin);
            VectorSet(l.colour, 1.0f, 0.5f, 0.25f);
            l.intensity = Fuzz_Float(q);
        }
        r_refdef.dynamicLights = lights;
        Cvar_ForceSet("r_novis", (pick & 16) ? "1" : "0");
        currentMeshList->numOpaque = currentMeshList->numTranslucent = 0;
        R_MarkLeaves();
        R_DrawWorld();

        // An inline model as a brush entity, turned or not.
        if (bm->numSubmodels > 0) {
            RenderEntity e = {};
            e.model = &mod_inline[Fuzz_Byte(q) % bm->numSubmodels];
            Fuzz_Vec3(q, e.origin);
            Matrix_Identity(e.axis);
            if (pick & 32)
                Fuzz_Vec3(q, e.axis[0]);
            e.scale = 1.0f;
            currentEntity = &e;
            currentModel = e.model;
            R_AddBrushModelToList(&e);
        }

        // The light grid for a model at the point.
        vec3_t dir;
        R_LightGridDirection(point, dir);
        static Model alias;
        alias.type = MOD_ALIAS;
        alias.radius = 16.0f;
        RenderEntity model = {};
        model.model = (pick & 64) ? &alias : nullptr;
        VectorCopy(point, model.lightingOrigin);
        Matrix_Identity(model.axis);
        model.scale = 1.0f;
        r_batch.numColors = 4;
        byte colours[16];
        R_LightForEntity(&model, colours);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartRenderer();
    Fuzz_WriteGameFile(kMapFile, data, size);
    const std::size_t tail = size < kQueryBytes ? size : kQueryBytes;
    FuzzReader q = Fuzz_Reader(data + size - tail, tail);
    const int options = Fuzz_Byte(&q);
    Cvar_ForceSet("r_vertexlight", (options & 1) ? "1" : "0");
    Cvar_ForceSet("r_fullbright", (options & 2) ? "1" : "0");
    Cvar_ForceSet("r_subdivisions", (options & 4) ? "1" : "4");

    try {
        R_RegisterWorldModel(kMapName);
    } catch (const ComAbortFrame &e) {
        FUZZ_CHECK(e.level == ERR_DROP);
        // Nothing of the half-built map is left.
        FUZZ_CHECK(!r_worldmodel && !r_worldbrushmodel);
        FUZZ_CHECK(!mod_known[0].name[0] && !mod_known[0].mempool);
        R_BeginRegistration();
        R_EndRegistration();
        Fuzz_ClearRecords();
        return 0;
    }
    try {
        RunViews(&q);
    } catch (const ComAbortFrame &) {
        // Only a map without nodes may refuse a view.
        FUZZ_CHECK(r_worldbrushmodel->numNodes == 0);
    }
    // An end of registration that keeps nothing frees the map and its
    // shaders, so a long run does not fill the registries.
    R_BeginRegistration();
    R_EndRegistration();
    FUZZ_CHECK(!r_worldmodel);
    Fuzz_ClearRecords();
    return 0;
}
