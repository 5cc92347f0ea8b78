// World links: entities filed in a fixed tree over the map's horizontal
// extent, and the box, point and trace queries the game module asks of them.
// Nothing here allocates; the queries walk at most the 31 nodes.

#include <cstddef>
#include <cstring>

#include "server/server.h"
#include "zvcommon/cmodel.h"

// Keeps each solid or trigger entity in the list of one tree node, so box queries, point contents
// and traces test only entities near the place asked about. SV_ClearWorld builds the tree; until
// then linking still computes bounds, areas and clusters but files nothing, and queries find
// nothing. SV_LinkEdict must run again after an entity moves or changes size, because queries
// compare the stored absmin and absmax. Traces and point contents ask the collision model first,
// then gather candidates through SV_AreaEdictsQuery and combine the results.
AreaNode sv_areanodes[AREA_NODES];
int sv_numareanodes;

namespace {

// The server's own queries take at most one entry per entity.
constexpr int MAX_QUERY_EDICTS = MAX_EDICTS;

// An empty list is a head that points at itself, so inserting and removing need no null checks.
void SV_ClearLink(AreaLink *l) { l->prev = l->next = l; }

// The removed link keeps its old pointers; SV_UnlinkEdict clears them afterwards.
void SV_RemoveLink(AreaLink *l) {
    l->next->prev = l->prev;
    l->prev->next = l->next;
}

// Appends l at the end of the list headed by before.
void SV_InsertLinkBefore(AreaLink *l, AreaLink *before) {
    l->next = before;
    l->prev = before->prev;
    l->prev->next = l;
    l->next->prev = l;
}

// Valid only for a link embedded in an entity as its area member. A list head belongs to a node,
// so loops must stop before converting it.
SharedEdict *SV_EdictFromArea(AreaLink *l) {
    return reinterpret_cast<SharedEdict *>(reinterpret_cast<byte *>(l) - offsetof(SharedEdict, area));
}

// Takes the next array slot with no bounds check, so AREA_NODES must hold the full tree of
// 2^(AREA_DEPTH+1)-1 nodes. The root always lands in slot 0, where link and query start.
AreaNode *SV_CreateAreaNode(int depth, const vec3_t mins, const vec3_t maxs) {
    AreaNode *anode = &sv_areanodes[sv_numareanodes++];
    SV_ClearLink(&anode->trigger_edicts);
    SV_ClearLink(&anode->solid_edicts);

    if (depth == AREA_DEPTH) {
        anode->axis = -1;
        anode->dist = 0.0f;
        anode->children[0] = anode->children[1] = nullptr;
        return anode;
    }

    vec3_t size;
    VectorSubtract(maxs, mins, size);
    // Splits the longer horizontal side, y on a tie. With x from -1024 to 3072 and y from -512 to
    // 512, the axis is x and dist is 1024.
    anode->axis = size[0] > size[1] ? 0 : 1;
    anode->dist = 0.5f * (maxs[anode->axis] + mins[anode->axis]);

    vec3_t mins1, maxs1, mins2, maxs2;
    VectorCopy(mins, mins1);
    VectorCopy(mins, mins2);
    VectorCopy(maxs, maxs1);
    VectorCopy(maxs, maxs2);
    maxs1[anode->axis] = mins2[anode->axis] = anode->dist;

    // Child 0 is the side above dist and child 1 the side below; linking and querying both depend
    // on this order.
    anode->children[0] = SV_CreateAreaNode(depth + 1, mins2, maxs2);
    anode->children[1] = SV_CreateAreaNode(depth + 1, mins1, maxs1);
    return anode;
}

// One query's state, shared by the whole recursion so that count carries on from node to node.
struct AreaQuery {
    const float *mins;
    const float *maxs;
    SharedEdict **list;
    int count;
    int maxcount;
    int areatype;
};

void SV_AreaEdicts_r(AreaNode *node, AreaQuery *q) {
    AreaLink *start = q->areatype == AREA_SOLID ? &node->solid_edicts : &node->trigger_edicts;
    for (AreaLink *l = start->next; l != start; l = l->next) {
        SharedEdict *check = SV_EdictFromArea(l);
        // The solid field can change after linking without the entity leaving its list, so it is
        // checked again here.
        if (check->solid == SOLID_NOT)
            continue;
        if (!BoundsIntersect(check->absmin, check->absmax, q->mins, q->maxs))
            continue;
        // Keeps count from passing maxcount; entities beyond that are left out of the result.
        if (q->count >= q->maxcount) {
            Com_Printf("SV_AreaEdicts: MAXCOUNT\n");
            break;
        }
        q->list[q->count++] = check;
    }

    if (node->axis == -1)
        return;
    // Strict comparisons are enough: an entity filed in a child lies strictly beyond the plane,
    // and one touching the plane stays in this node. A box across the plane visits both children.
    if (q->maxs[node->axis] > node->dist)
        SV_AreaEdicts_r(node->children[0], q);
    if (q->mins[node->axis] < node->dist)
        SV_AreaEdicts_r(node->children[1], q);
}

// Angles turn only inline models; boxes are always axis-aligned.
const float *SV_HullAngles(const SharedEdict *ent) {
    return ent->solid == SOLID_BSP ? ent->s.angles : vec3_origin;
}

// The pointers are borrowed from SV_Trace's caller, and trace is the caller's own result, narrowed
// in place as nearer hits are found.
struct MoveClip {
    vec3_t boxmins, boxmaxs;    // the whole move
    const float *mins, *maxs;   // the moving box
    const float *start, *end;
    TraceResult *trace;
    SharedEdict *passedict;
    int contentmask;
};

void SV_TraceBounds(const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end, vec3_t boxmins,
                    vec3_t boxmaxs) {
    // Per axis, covers the box at both ends of the move plus one unit. Moving from 0 to 100 with a
    // box of -16 to 16 gives -17 to 117; moving back gives the same.
    for (int i = 0; i < 3; i++) {
        if (end[i] > start[i]) {
            boxmins[i] = start[i] + mins[i] - 1.0f;
            boxmaxs[i] = end[i] + maxs[i] + 1.0f;
        } else {
            boxmins[i] = end[i] + mins[i] - 1.0f;
            boxmaxs[i] = start[i] + maxs[i] + 1.0f;
        }
    }
}

void SV_ClipMoveToEntities(MoveClip *clip) {
    SharedEdict *touchlist[MAX_QUERY_EDICTS];
    const int num = SV_AreaEdictsQuery(clip->boxmins, clip->boxmaxs, touchlist, MAX_QUERY_EDICTS, AREA_SOLID);

    for (int i = 0; i < num; i++) {
        // Once the move is entirely inside something solid, no further entity can matter.
        if (clip->trace->allsolid)
            return;
        SharedEdict *touch = touchlist[i];
        if (touch->solid == SOLID_NOT || touch == clip->passedict)
            continue;
        if (clip->passedict && (touch->owner == clip->passedict || clip->passedict->owner == touch))
            continue;   // own missiles, and the one who fired
        if (!(clip->contentmask & CONTENTS_CORPSE) && (touch->s.effects & EF_CORPSE))
            continue;

        const CModel *model = SV_HullForEntity(touch);
        TraceResult trace;
        CM_TransformedBoxTrace(&trace, clip->start, clip->end, clip->mins, clip->maxs, model, clip->contentmask,
                               touch->s.origin, SV_HullAngles(touch));
        // A hit must be strictly nearer to replace the current one, so on a tie the world or the
        // earlier entity stays. After a world hit at 0.8, an entity at 0.5 wins and a later one at
        // 0.6 does not.
        if (trace.allsolid || trace.fraction < clip->trace->fraction) {
            trace.ent = NUM_FOR_EDICT(touch);
            *clip->trace = trace;
        } else if (trace.startsolid) {
            clip->trace->startsolid = 1;
        }
    }
}

}  // namespace

void SV_ClearWorld() {
    std::memset(sv_areanodes, 0, sizeof sv_areanodes);
    sv_numareanodes = 0;
    // With no map loaded the bounds stay zero; the tree is still built in full, with every plane
    // at 0.
    vec3_t mins = {0.0f, 0.0f, 0.0f}, maxs = {0.0f, 0.0f, 0.0f};
    if (CM_NumInlineModels() > 0)
        CM_InlineModelBounds(CM_InlineModel(0), mins, maxs);
    SV_CreateAreaNode(0, mins, maxs);
}

// A non-null area.prev is the mark of a filed entity, so unlinking one that is not filed does
// nothing.
void SV_UnlinkEdict(SharedEdict *ent) {
    if (!ent || !ent->area.prev)
        return;
    SV_RemoveLink(&ent->area);
    ent->area.prev = ent->area.next = nullptr;
}

int SV_PackSolid(const SharedEdict *ent) {
    if (ent->solid == SOLID_BSP)
        return SOLID_PACKED_BMODEL;
    if (ent->solid != SOLID_BBOX)
        return 0;
    auto clamp = [](int v, int hi) { return v < 1 ? 1 : v > hi ? hi : v; };
    // Sizes go in units of 8, truncated, with a minimum of 1 in each field. Only maxs[0] describes
    // the width. For maxs[0] 16, mins[2] -24 and maxs[2] 32, x is 2, zd 3 and zu 8, which packs to
    // 8290. The 32 added to the top lets it lie below the origin.
    const int x = clamp(Zv_TruncToInt(ent->maxs[0] / 8.0), 31);
    const int zd = clamp(Zv_TruncToInt(-ent->mins[2] / 8.0), 31);
    const int zu = clamp(Zv_TruncToInt((ent->maxs[2] + 32.0) / 8.0), 63);
    return (zu << 10) | (zd << 5) | x;
}

void SV_LinkEdict(SharedEdict *ent) {
    if (!ent)
        return;
    if (ent->area.prev)
        SV_UnlinkEdict(ent);

    // Only entities of the module's array: a trace reports what it hit by
    // number, and the world is never filed.
    if (NUM_FOR_EDICT(ent) <= 0 || !ent->inuse)
        return;

    VectorSubtract(ent->maxs, ent->mins, ent->size);
    ent->s.solid = SV_PackSolid(ent);

    const float *angles = ent->s.angles;
    if (ent->solid == SOLID_BSP && (angles[0] != 0.0f || angles[1] != 0.0f || angles[2] != 0.0f)) {
        // Turned: a cube that holds every orientation.
        const float radius = RadiusFromBounds(ent->mins, ent->maxs);
        for (int i = 0; i < 3; i++) {
            ent->absmin[i] = ent->s.origin[i] - radius;
            ent->absmax[i] = ent->s.origin[i] + radius;
        }
    } else {
        VectorAdd(ent->s.origin, ent->mins, ent->absmin);
        VectorAdd(ent->s.origin, ent->maxs, ent->absmax);
    }
    // Touching boxes count as touching.
    for (int i = 0; i < 3; i++) {
        ent->absmin[i] -= 1.0f;
        ent->absmax[i] += 1.0f;
    }

    ent->num_clusters = 0;
    ent->areanum = 0;
    ent->areanum2 = 0;

    int leafs[MAX_TOTAL_ENT_LEAFS];
    int clusters[MAX_TOTAL_ENT_LEAFS];
    int topnode = -1;
    const int num_leafs = CM_BoxLeafnums(ent->absmin, ent->absmax, leafs, MAX_TOTAL_ENT_LEAFS, &topnode);

    for (int i = 0; i < num_leafs; i++) {
        clusters[i] = CM_LeafCluster(leafs[i]);
        const int area = CM_LeafArea(leafs[i]);
        // Area 0 is not recorded. An entity can hold two areas, as one standing between two does:
        // leafs in areas 2, 3, 2 give areanum 2 and areanum2 3.
        if (!area)
            continue;
        if (ent->areanum && ent->areanum != area) {
            if (ent->areanum2 && ent->areanum2 != area && sv.state == SS_LOADING)
                Com_DPrintf("Object touching 3 areas at %f %f %f\n", ent->absmin[0], ent->absmin[1],
                            ent->absmin[2]);
            ent->areanum2 = area;
        } else {
            ent->areanum = area;
        }
    }

    // A full leaf array may have been cut short, so the cluster list is given up: num_clusters
    // becomes -1 and headnode holds the top node instead.
    if (num_leafs >= MAX_TOTAL_ENT_LEAFS) {
        ent->num_clusters = -1;
        ent->headnode = topnode;
    } else {
        for (int i = 0; i < num_leafs; i++) {
            if (clusters[i] == -1)
                continue;
            // Stores each cluster once: 5, 5, 7, -1 becomes 5, 7. Only a further distinct cluster
            // beyond MAX_ENT_CLUSTERS causes the fallback to headnode.
            int j = 0;
            while (j < i && clusters[j] != clusters[i])
                j++;
            if (j < i)
                continue;   // an earlier leaf had it
            if (ent->num_clusters == MAX_ENT_CLUSTERS) {
                ent->num_clusters = -1;
                ent->headnode = topnode;
                break;
            }
            ent->clusternums[ent->num_clusters++] = clusters[i];
        }
    }

    // On the first link there is no earlier position, so origin2 starts at the current origin.
    if (!ent->linkcount)
        VectorCopy(ent->s.origin, ent->s.origin2);
    ent->linkcount++;

    // Non-solid entities leave here with bounds and clusters up to date, but no query will find
    // them.
    if (ent->solid == SOLID_NOT || !sv_numareanodes)
        return;

    // Descends while the box lies wholly on one side. With dist 1024, a box from 1100 to 1200 goes
    // to child 0, while one from 1000 to 1050 stays at this node.
    AreaNode *node = sv_areanodes;
    while (node->axis != -1) {
        if (ent->absmin[node->axis] > node->dist)
            node = node->children[0];
        else if (ent->absmax[node->axis] < node->dist)
            node = node->children[1];
        else
            break;
    }
    SV_InsertLinkBefore(&ent->area, ent->solid == SOLID_TRIGGER ? &node->trigger_edicts : &node->solid_edicts);
}

int SV_AreaEdictsQuery(const float *mins, const float *maxs, SharedEdict **list, int maxcount, int areatype) {
    if (!sv_numareanodes)
        return 0;
    AreaQuery q{mins, maxs, list, 0, maxcount, areatype};
    SV_AreaEdicts_r(sv_areanodes, &q);
    return q.count;
}

// Inline model 0 is the world, so a SOLID_BSP entity must name a model from 1 up; anything else
// ends in a fatal error. Other entities get a box hull from their mins and maxs.
CModel *SV_HullForEntity(const SharedEdict *ent) {
    if (ent->solid == SOLID_BSP) {
        const int index = ent->s.model_index;
        if (index < 1 || index >= CM_NumInlineModels())
            Com_Error(ERR_FATAL, "MOVETYPE_PUSH with a non bsp model");
        return CM_InlineModel(index);
    }
    return CM_ModelForBBox(ent->mins, ent->maxs);
}

int SV_PointContents(const float *p) {
    int contents = CM_PointContents(p, nullptr);

    SharedEdict *touch[MAX_QUERY_EDICTS];
    // The point serves as both corners of the box. Linked bounds are a unit wider than the entity,
    // so the exact contents test below decides.
    const int num = SV_AreaEdictsQuery(p, p, touch, MAX_QUERY_EDICTS, AREA_SOLID);
    for (int i = 0; i < num; i++) {
        const SharedEdict *hit = touch[i];
        const CModel *model = SV_HullForEntity(hit);
        contents |= CM_TransformedPointContents(p, model, hit->s.origin, SV_HullAngles(hit));
    }
    return contents;
}

// Null mins or maxs mean a zero corner, so leaving out both traces a point.
void SV_Trace(TraceResult *out, const float *start, const float *mins, const float *maxs, const float *end,
              SharedEdict *passedict, int contentmask) {
    if (!out)
        return;
    if (!mins)
        mins = vec3_origin;
    if (!maxs)
        maxs = vec3_origin;

    CM_BoxTrace(out, start, end, mins, maxs, nullptr, contentmask);
    // Entity 0 is the world and also stays when nothing is hit, so ent means a hit only together
    // with the fraction.
    out->ent = 0;
    if (out->fraction == 0.0f)
        return;     // blocked by the world at once

    MoveClip clip;
    clip.trace = out;
    clip.contentmask = contentmask;
    clip.start = start;
    clip.end = end;
    clip.mins = mins;
    clip.maxs = maxs;
    clip.passedict = passedict;
    SV_TraceBounds(start, mins, maxs, end, clip.boxmins, clip.boxmaxs);
    SV_ClipMoveToEntities(&clip);
}

// Works only for an entity whose last link found two areas; its entity number identifies the
// portal between them.
void PF_SetAreaPortalState(SharedEdict *ent, int open) {
    if (!ent || !ent->areanum || !ent->areanum2)
        return;
    const int number = NUM_FOR_EDICT(ent);
    if (number < 0)
        return;
    CM_SetAreaPortalState(number, ent->areanum, ent->areanum2, open != 0);
}
