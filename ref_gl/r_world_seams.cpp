// Stand-ins for what the world's files call of renderer parts that have not
// landed yet, grouped by owner: delete each group when its owner lands
// (their declarations are in ref_gl/r_local.h).

#include <cmath>
#include <cstring>

#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"

// --- scene and view, mesh lists, sky (the scene helper's files)

// (The refdef, the view origin and axes, the matrices, the current entity
// and model are with the start-up's stand-ins in ref_gl/r_seams.cpp.)
Plane frustum[4];
std::int32_t frameCount;
std::int32_t viewCluster = -1;
std::int32_t oldViewCluster = -1;
std::int32_t mirrorView;
RenderEntity worldEntity;
MeshList r_mainMeshList;
MeshList *currentMeshList = &r_mainMeshList;

bool R_CullBox(const vec3_t mins, const vec3_t maxs, int clipFlags) {
    if (r_nocull->value != 0.0f)
        return false;
    for (int i = 0; i < 4; i++) {
        if (!(clipFlags & (1 << i)))
            continue;
        const Plane *p = &frustum[i];
        vec3_t corner;
        for (int k = 0; k < 3; k++)
            corner[k] = (p->signbits & (1 << k)) ? mins[k] : maxs[k];
        if (DotProduct(p->normal, corner) < p->dist)
            return true;
    }
    return false;
}

bool R_CullSphere(const vec3_t centre, float radius, int clipFlags) {
    if (r_nocull->value != 0.0f)
        return false;
    for (int i = 0; i < 4; i++) {
        if ((clipFlags & (1 << i)) && DotProduct(centre, frustum[i].normal) - frustum[i].dist <= -radius)
            return true;
    }
    return false;
}

MeshListEntry *R_AddMeshToList(Fog *fog, Shader *shader, int meshNumber) {
    if (!shader)
        return nullptr;
    MeshList *list = currentMeshList;
    MeshListEntry *entry;
    if (shader->sort > MESH_LIST_LAST_OPAQUE_SORT) {
        if (list->numTranslucent >= MAX_MESH_LIST_TRANSLUCENT)
            return nullptr;
        entry = &list->translucent[list->numTranslucent++];
    } else {
        if (list->numOpaque >= MAX_MESH_LIST_OPAQUE)
            return nullptr;
        entry = &list->opaque[list->numOpaque++];
    }
    std::memset(entry, 0, sizeof *entry);
    entry->shader = shader;
    entry->entity = currentEntity;
    entry->meshNumber = meshNumber;
    entry->fog = fog;
    if (meshNumber > 0 && currentModel && currentModel->brushModel) {
        const Surface *surf = &currentModel->brushModel->surfaces[meshNumber - 1];
        if (surf->lightmapNum >= 0)
            entry->sortKey |= (surf->lightmapNum + 1) << 8;
        if (surf->dlightBits && surf->dlightFrame == frameCount)
            entry->dlightBits = surf->dlightBits;
    }
    return entry;
}

void R_ClearSkyBounds() {}
void R_AddSkySurface(Surface *) {}

// --- skin files

void R_FreeUnusedSkinFiles() {}

// --- alias and skeletal models: typed, with nothing to draw

void Mod_LoadAliasModelIDP2(Model *model, Model *, const void *, int) {
    model->type = MOD_ALIAS;
}

void Mod_LoadAliasModelIDP3(Model *model, Model *, const void *, int) {
    model->type = MOD_ALIAS;
}

void Mod_LoadSkeletalModel(Model *model, Model *, const void *, int) {
    model->type = MOD_SKELETAL;
}

void Mod_TouchAliasModel(Model *) {}
void Mod_TouchSkeletalModel(Model *) {}
