// Snapshots: choosing each client's entities by what it can see and hear,
// writing its frame as a delta against the frame it last acknowledged, and
// the frame blocks of a server demo.
//
// Nothing here allocates: the visibility rows and the per-frame choices are
// static buffers, and entity states are copied into the preallocated ring.

#include <cstdint>
#include <cstring>

#include "server/server.h"
#include "zvcommon/cmodel.h"

namespace {

constexpr int MAX_FAT_LEAFS = 128;
constexpr float FAT_PVS_EXTENT = 8.0f;     // half-size of the view box
constexpr float MERGE_PVS_EXTENT = 1.0f;   // of a portal's remote view point
// Sound-only entities farther away than this are not worth sending.
constexpr float SOUND_CULL_DISTANCE = 400.0f;
// Delta bases older than this are not used: the client's copies may be gone.
constexpr int MAX_DELTA_AGE = 13;
// Number given to an exhausted list in the merge: above every entity number.
constexpr int MERGE_END = 9999;
// The short 0 that ends an entity list.
constexpr int END_OF_ENTITIES_BYTES = 2;
// The longest entity delta: four mask bytes, the number, and every field in
// its widest form.
constexpr int MAX_ENTITY_DELTA_BYTES = 4 + 2 + 2 + 3 + 2 + 3 * 4 + 3 * 3 + 3 * 2 + 3 * 3 + 1 + 1 + 2 + 2 + 1 + 4;
static_assert(MAX_ENTITY_DELTA_BYTES == 60);
// A removal: mask bytes 0xc0 0x01 and the number as a short.
constexpr int MAX_REMOVAL_BYTES = 4;
// Effects bit of an entity seen only through a portal's remote view.
constexpr int EF_PORTAL_VIEW = 0x8000;

// A server demo block: built with room to spare, kept within what playback
// streams as one packet.
constexpr int DEMO_BUFFER_SIZE = 65536;
static_assert(DEMO_BUFFER_SIZE >= MAX_MSGLEN);

// A frame slot whose ring entries do not describe what the client holds;
// never taken as a delta base.
constexpr std::int64_t FRAME_NOT_A_BASE = INT64_MIN;

// Visibility rows of the client being built: the fat PVS, its copy before
// portal merges, and the fat PHS.
byte sv_fatpvs[MAX_CM_VISROW];
byte sv_fatpvs_before[MAX_CM_VISROW];
byte sv_fatphs[MAX_CM_VISROW];
int sv_rowsize;

// Per-entity choice of the frame being built, indexed by entity number, so
// the frame is emitted in one ascending walk whatever pass chose an entity.
enum FramePick : byte {
    PICK_NONE = 0,
    PICK_ADD = 1,
    PICK_ADD_IF_PORTAL_ONLY = 2,   // add, marked when its copy stays solid
};
byte sv_pick[MAX_EDICTS];
int sv_candidates[MAX_EDICTS];     // second-pass entities, in number order

const EntityState null_entitystate{};

EntityState *SV_RingEntry(std::int64_t index) {
    const std::int64_t size = svs.num_client_entities;
    return &svs.client_entities[((index % size) + size) % size];
}

// ORs src into dst, 32 bits at a time; the row need not be aligned.
void SV_OrRow(byte *dst, const byte *src, int size) {
    int i = 0;
    for (; i + 4 <= size; i += 4) {
        std::uint32_t a, b;
        std::memcpy(&a, dst + i, 4);
        std::memcpy(&b, src + i, 4);
        a |= b;
        std::memcpy(dst + i, &a, 4);
    }
    for (; i < size; i++)
        dst[i] |= src[i];
}

bool SV_ClusterBit(const byte *row, int cluster) {
    return cluster >= 0 && (cluster >> 3) < sv_rowsize && (row[cluster >> 3] & (1 << (cluster & 7)));
}

// The PVS rows of the clusters of the leafs in a box around point, ORed into
// row (or replacing it). Leafs outside every cluster (solid space behind a
// wall the box touches) add nothing; only a box with no cluster at all takes
// the all-visible row of "no cluster".
void SV_AddBoxPVS(const vec3_t point, float extent, byte *row, bool replace) {
    vec3_t mins, maxs;
    for (int i = 0; i < 3; i++) {
        mins[i] = point[i] - extent;
        maxs[i] = point[i] + extent;
    }
    int leafs[MAX_FAT_LEAFS];
    const int count = CM_BoxLeafnums(mins, maxs, leafs, MAX_FAT_LEAFS, nullptr);
    if (count < 1)
        Com_Error(ERR_FATAL, "SV_FatPVS: count < 1");

    for (int i = 0; i < count; i++)
        leafs[i] = CM_LeafCluster(leafs[i]);

    bool any = false;
    for (int i = 0; i < count; i++) {
        const int cluster = leafs[i];
        if (cluster < 0)
            continue;
        int j = 0;
        while (j < i && leafs[j] != cluster)
            j++;
        if (j < i)
            continue;   // an earlier leaf had it
        const byte *src = CM_ClusterPVS(cluster);
        if (replace && !any)
            std::memcpy(row, src, static_cast<std::size_t>(sv_rowsize));
        else
            SV_OrRow(row, src, sv_rowsize);
        any = true;
    }
    if (!any) {
        if (replace)
            std::memcpy(row, CM_ClusterPVS(-1), static_cast<std::size_t>(sv_rowsize));
        else
            SV_OrRow(row, CM_ClusterPVS(-1), sv_rowsize);
    }
}

void SV_FatPVS(const vec3_t point) { SV_AddBoxPVS(point, FAT_PVS_EXTENT, sv_fatpvs, true); }
void SV_MergePVS(const vec3_t point) { SV_AddBoxPVS(point, MERGE_PVS_EXTENT, sv_fatpvs, false); }
void SV_FatPHS(int cluster) { std::memcpy(sv_fatphs, CM_ClusterPHS(cluster), static_cast<std::size_t>(sv_rowsize)); }
void SV_MergePHS(int cluster) { SV_OrRow(sv_fatphs, CM_ClusterPHS(cluster), sv_rowsize); }

// True when none of the entity's clusters is in row.
bool SV_EntityOutside(const SharedEdict *ent, const byte *row) {
    if (ent->num_clusters == -1)
        return !CM_HeadnodeVisible(ent->headnode, row);
    const int count = ent->num_clusters < MAX_ENT_CLUSTERS ? ent->num_clusters : MAX_ENT_CLUSTERS;
    for (int i = 0; i < count; i++)
        if (SV_ClusterBit(row, ent->clusternums[i]))
            return false;
    return true;
}

// Whether a hearable entity is heard: by its first cluster, or through its
// head node when it spans too many to list. One with no cluster is not.
bool SV_EntityHeard(const SharedEdict *ent) {
    if (ent->num_clusters == -1)
        return CM_HeadnodeVisible(ent->headnode, sv_fatphs);
    if (ent->num_clusters < 1)
        return false;
    return SV_ClusterBit(sv_fatphs, ent->clusternums[0]);
}

bool SV_AreaBit(const ServerClientFrame *frame, int area) {
    return area > 0 && (area >> 3) < frame->areabytes && (frame->areabits[area >> 3] & (1 << (area & 7)));
}

bool SV_OnlySound(const EntityState &s) { return !s.model_index && !s.events[0]; }

bool SV_SendsNothing(const EntityState &s) { return !s.model_index && !s.effects && !s.sound && !s.events[0]; }

float SV_DistanceSquared(const vec3_t a, const vec3_t b) {
    float d = 0.0f;
    for (int i = 0; i < 3; i++)
        d += (a[i] - b[i]) * (a[i] - b[i]);
    return d;
}

int SV_WalkLimit() {
    int n = sv.num_edicts;
    if (n > sv.max_edicts)
        n = sv.max_edicts;
    if (n > MAX_EDICTS)
        n = MAX_EDICTS;
    return n < 0 ? 0 : n;
}

// Writes one step of the entity merge when it fits with room left for the
// end of the list; false (nothing written) when it does not.
template <typename Write>
bool SV_WriteStep(SizeBuf *msg, int worst, Write write) {
    const int room = msg->maxsize - msg->cursize - END_OF_ENTITIES_BYTES;
    if (room >= worst) {
        write(msg);
        return true;
    }
    byte scratch[MAX_ENTITY_DELTA_BYTES];
    SizeBuf step;
    SZ_Init(&step, scratch, sizeof scratch);
    write(&step);
    if (step.cursize > room)
        return false;
    SZ_Write(msg, scratch, step.cursize);
    return true;
}

void SV_WriteRemoval(SizeBuf *msg, int number) {
    if (number >= 256) {
        MSG_WriteByte(msg, static_cast<int>(U_REMOVE | U_MOREBITS1));
        MSG_WriteByte(msg, static_cast<int>(U_NUMBER16 >> 8));
        MSG_WriteShort(msg, number);
    } else {
        MSG_WriteByte(msg, static_cast<int>(U_REMOVE));
        MSG_WriteByte(msg, number);
    }
}

// The list was cut: the client keeps the old entities past the cut as they
// were, so the frame records the written part followed by those, which the
// next delta against this frame then brings up to date.
void SV_RecordCutFrame(const ServerClientFrame *from, int oldindex, ServerClientFrame *to, int newindex) {
    const int kept_old = from ? from->num_entities - oldindex : 0;
    if (kept_old <= 0) {
        to->num_entities = newindex;
        return;
    }
    const std::int64_t size = svs.num_client_entities;
    const std::int64_t dest = to->first_entity + newindex;
    const std::int64_t src = from->first_entity + oldindex;
    // Copying in ascending order is safe when the new frame lies at the head
    // of the ring past the old one (or is the old one), each write lands on
    // an entry no newer than the one being read, and the new frame's written
    // part is not reached.
    const std::int64_t distance = dest - src;
    const bool at_head = to->first_entity + to->num_entities == svs.next_client_entities;
    const bool apart = distance == 0 || (distance >= kept_old && distance <= size);
    if (!at_head || !apart || newindex + kept_old > size) {
        to->first_entity = FRAME_NOT_A_BASE;
        to->num_entities = 0;
        return;
    }
    for (int i = 0; i < kept_old; i++)
        *SV_RingEntry(dest + i) = *SV_RingEntry(src + i);
    to->num_entities = newindex + kept_old;
    if (dest + kept_old > svs.next_client_entities)
        svs.next_client_entities = dest + kept_old;
}

// Adds entity e of the frame being built to the ring.
void SV_AddEntity(ServerClientFrame *frame, const SharedEdict *clent, int e, byte pick) {
    const SharedEdict *ent = EDICT_NUM(e);
    EntityState *state = SV_RingEntry(svs.next_client_entities);
    *state = ent->s;
    // The owner's own missiles do not block its prediction.
    if (ent->owner == clent)
        state->solid = 0;
    if (pick == PICK_ADD_IF_PORTAL_ONLY && state->solid)
        state->effects |= EF_PORTAL_VIEW;
    svs.next_client_entities++;
    frame->num_entities++;
}

}  // namespace

void SV_BuildClientFrame(ServerClient *client) {
    SharedEdict *clent = client->edict;
    if (!clent || !clent->client || !svs.client_entities || svs.num_client_entities <= 0 || !sv.edicts)
        return;

    ServerClientFrame *frame = &client->frames[sv.framenum & UPDATE_MASK];
    frame->senttime = svs.realtime;

    const PlayerState &ps = clent->client->ps;
    vec3_t org;
    for (int i = 0; i < 3; i++)
        org[i] = static_cast<float>(ps.move.origin[i]) * (1.0f / 16.0f) + ps.view_offset[i];

    const int leaf = CM_PointLeafnum(org);
    const int clientarea = CM_LeafArea(leaf);
    const int clientcluster = CM_LeafCluster(leaf);
    frame->areabytes = CM_WriteAreaBits(frame->areabits, clientarea);
    frame->ps = ps;

    sv_rowsize = CM_ClusterRowSize();
    if (sv_rowsize > MAX_CM_VISROW)
        sv_rowsize = MAX_CM_VISROW;
    SV_FatPVS(org);
    std::memcpy(sv_fatpvs_before, sv_fatpvs, static_cast<std::size_t>(sv_rowsize));
    SV_FatPHS(clientcluster);
    bool portal_merged = false;

    frame->num_entities = 0;
    frame->first_entity = svs.next_client_entities;

    const int limit = SV_WalkLimit();
    std::memset(sv_pick, PICK_NONE, sizeof sv_pick);
    int candidates = 0;
    const float cull = SOUND_CULL_DISTANCE * SOUND_CULL_DISTANCE;

    // First pass: the client itself and the portals, whose remote views widen
    // what the rest is tested against.
    for (int e = 1; e < limit; e++) {
        SharedEdict *ent = EDICT_NUM(e);
        if (ent->svflags & SVF_NOCLIENT)
            continue;
        if (ent->send_only_to && ent->send_only_to != clent)
            continue;
        if (SV_SendsNothing(ent->s))
            continue;
        if (ent->s.number != e) {
            Com_DPrintf("FIXING ENT->S.NUMBER!!!\n");
            ent->s.number = e;
        }

        if (ent == clent) {
            sv_pick[e] = PICK_ADD;
            continue;
        }
        if (!(ent->svflags & SVF_PORTAL)) {
            if (SV_OnlySound(ent->s) && SV_DistanceSquared(ent->s.origin, org) > cull)
                continue;
            sv_candidates[candidates++] = e;
            continue;
        }

        if (!CM_AreasConnected(clientarea, ent->areanum))
            continue;
        if (SV_EntityOutside(ent, sv_fatpvs))
            continue;
        const float *o1 = ent->s.origin, *o2 = ent->s.origin2;
        if (o1[0] != o2[0] || o1[1] != o2[1] || o1[2] != o2[2]) {
            SV_MergePVS(o2);
            const int remote = CM_PointLeafnum(o2);
            SV_MergePHS(CM_LeafCluster(remote));
            CM_MergeAreaBits(frame->areabits, CM_LeafArea(remote));
            portal_merged = true;
        }
        sv_pick[e] = PICK_ADD;
    }

    // Second pass: everything else, against the merged sets.
    for (int i = 0; i < candidates; i++) {
        const int e = sv_candidates[i];
        const SharedEdict *ent = EDICT_NUM(e);
        if (!SV_AreaBit(frame, ent->areanum) && !(ent->areanum2 && SV_AreaBit(frame, ent->areanum2)))
            continue;
        const bool hearable = (ent->svflags & SVF_HEARABLE) != 0;
        if (hearable ? !SV_EntityHeard(ent) : SV_EntityOutside(ent, sv_fatpvs))
            continue;
        sv_pick[e] = portal_merged && !hearable && SV_EntityOutside(ent, sv_fatpvs_before) ? PICK_ADD_IF_PORTAL_ONLY
                                                                                          : PICK_ADD;
    }

    // Frame entities in ascending number order, as the merges of the writer
    // and the client's reader expect.
    for (int e = 1; e < limit; e++)
        if (sv_pick[e] != PICK_NONE)
            SV_AddEntity(frame, clent, e, sv_pick[e]);
}

void SV_WritePacketEntities(const ServerClientFrame *from, ServerClientFrame *to, SizeBuf *msg) {
    MSG_WriteByte(msg, svc_packetentities);

    const int from_count = from ? from->num_entities : 0;
    const int maxclients = SV_MaxClients();
    int oldindex = 0, newindex = 0;
    bool cut = false;

    while (newindex < to->num_entities || oldindex < from_count) {
        const EntityState *newent = nullptr, *oldent = nullptr;
        int newnum = MERGE_END, oldnum = MERGE_END;
        if (newindex < to->num_entities) {
            newent = SV_RingEntry(to->first_entity + newindex);
            newnum = newent->number;
        }
        if (oldindex < from_count) {
            oldent = SV_RingEntry(from->first_entity + oldindex);
            oldnum = oldent->number;
        }

        bool fits;
        if (newnum == oldnum) {
            // Players and hearable entities always carry origin2.
            const SharedEdict *ent = EDICT_NUM(newnum);
            const bool newentity = newnum <= maxclients || (ent->svflags & SVF_HEARABLE);
            fits = SV_WriteStep(msg, MAX_ENTITY_DELTA_BYTES, [&](SizeBuf *out) {
                MSG_WriteDeltaEntity(oldent, newent, out, false, newentity);
            });
            if (fits) {
                oldindex++;
                newindex++;
            }
        } else if (newnum < oldnum) {
            // Enters the view: from its baseline.
            const SharedEdict *ent = EDICT_NUM(newnum);
            const bool newentity = !(ent->svflags & SVF_NOBASELINE);
            fits = SV_WriteStep(msg, MAX_ENTITY_DELTA_BYTES, [&](SizeBuf *out) {
                MSG_WriteDeltaEntity(&sv.baselines[newnum], newent, out, true, newentity);
            });
            if (fits)
                newindex++;
        } else {
            // Leaves the view.
            fits = SV_WriteStep(msg, MAX_REMOVAL_BYTES, [&](SizeBuf *out) { SV_WriteRemoval(out, oldnum); });
            if (fits)
                oldindex++;
        }
        if (!fits) {
            cut = true;
            break;
        }
    }

    MSG_WriteShort(msg, 0);
    if (cut)
        SV_RecordCutFrame(from, oldindex, to, newindex);
}

void SV_WriteFrame(ServerClient *client, SizeBuf *msg) {
    ServerClientFrame *frame = &client->frames[sv.framenum & UPDATE_MASK];

    // A base the client cannot hold any more, or one from the future, gives
    // a full frame.
    const ServerClientFrame *oldframe = nullptr;
    std::int32_t lastframe = -1;
    const std::int32_t acked = client->lastframe;
    if (acked > 0 && acked <= sv.framenum && sv.framenum - acked < MAX_DELTA_AGE) {
        const ServerClientFrame *base = &client->frames[acked & UPDATE_MASK];
        if (base->first_entity != FRAME_NOT_A_BASE &&
            base->first_entity >= svs.next_client_entities - svs.num_client_entities) {
            oldframe = base;
            lastframe = acked;
        }
    }

    MSG_WriteByte(msg, svc_frame);
    MSG_WriteLong(msg, static_cast<std::int32_t>(sv.framenum));
    MSG_WriteLong(msg, lastframe);
    MSG_WriteByte(msg, client->suppressCount > 255 ? 255 : client->suppressCount);
    client->suppressCount = 0;
    int areabytes = frame->areabytes < 0 ? 0 : frame->areabytes;
    if (areabytes > MAX_AREA_BYTES)
        areabytes = MAX_AREA_BYTES;
    MSG_WriteByte(msg, areabytes);
    SZ_Write(msg, frame->areabits, areabytes);

    SV_WritePlayerState(oldframe ? &oldframe->ps : nullptr, &frame->ps, msg);
    SV_WritePacketEntities(oldframe, frame, msg);
}

void SV_RecordDemoFrame() {
    if (!svs.demofile)
        return;

    static byte buf[DEMO_BUFFER_SIZE];
    SizeBuf msg;
    SZ_Init(&msg, buf, sizeof buf);
    msg.allowoverflow = true;
    // Playback streams a block as one packet's unreliable part.
    msg.maxsize = MAX_MSGLEN;

    MSG_WriteByte(&msg, svc_frame);
    MSG_WriteLong(&msg, static_cast<std::int32_t>(sv.framenum));
    MSG_WriteByte(&msg, svc_packetentities);

    const int limit = SV_WalkLimit();
    for (int e = 1; sv.edicts && e < limit; e++) {
        const SharedEdict *ent = EDICT_NUM(e);
        if (!ent->inuse || !ent->s.number || (ent->svflags & SVF_NOCLIENT) || SV_SendsNothing(ent->s))
            continue;
        EntityState state = ent->s;
        state.number = e;
        const bool fits = SV_WriteStep(&msg, MAX_ENTITY_DELTA_BYTES, [&](SizeBuf *out) {
            MSG_WriteDeltaEntity(&null_entitystate, &state, out, false, true);
        });
        if (!fits) {
            Com_DPrintf("SV_RecordDemoFrame: frame %i cut at entity %i\n", static_cast<int>(sv.framenum), e);
            break;
        }
    }
    MSG_WriteShort(&msg, 0);

    // This frame's multicasts ride along when they fit, else in a block of
    // their own (their buffer holds no more than one block).
    SizeBuf *mc = &svs.demo_multicast;
    bool own_block = false;
    if (mc->overflowed) {
        Com_DPrintf("SV_RecordDemoFrame: multicast overflowed, dropped\n");
    } else if (mc->cursize > 0) {
        if (mc->cursize <= msg.maxsize - msg.cursize)
            SZ_Write(&msg, mc->data, mc->cursize);
        else
            own_block = true;
    }

    auto write_block = [](const byte *data, int length) {
        const byte len[4] = {static_cast<byte>(length), static_cast<byte>(length >> 8),
                             static_cast<byte>(length >> 16), static_cast<byte>(length >> 24)};
        if (std::fwrite(len, 1, sizeof len, svs.demofile) != sizeof len ||
            std::fwrite(data, 1, static_cast<std::size_t>(length), svs.demofile) != static_cast<std::size_t>(length))
            Com_Printf("SV_RecordDemoFrame: write failed\n");
    };
    if (!msg.overflowed)
        write_block(msg.data, msg.cursize);
    if (own_block)
        write_block(mc->data, mc->cursize);
    SZ_Clear(mc);
}
