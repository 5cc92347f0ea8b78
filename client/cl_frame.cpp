// Snapshot reception into the client's records: the frame header and its
// delta base, the player state and the entity list merged with the base,
// the 16-frame ring, the baselines, and the first valid frame making the
// client active.

#include <cstring>

#include "client/cl_ents.h"
#include "client/cl_game.h"
#include "client/client.h"

namespace {

void CL_ShowNetEntity(const char *what, int number) {
    if (cl_shownet->value >= 3.0f)
        Com_Printf("   %s: %i\n", what, number);
}

void CL_StoredEntity(void *, ClEntitySource source, const EntityState *state) {
    static const char *const names[] = {"unchanged", "delta", "baseline"};
    CL_ShowNetEntity(names[source], state->number);
    CL_GameModule_NewPacketEntityState(state->number, state);
}

void CL_Removed(void *, int number) { CL_ShowNetEntity("remove", number); }

void CL_StrayRemoval(void *, int oldnum, int newnum) {
    Com_Printf("U_REMOVE: oldnum != newnum (o:%d n:%d)\n", oldnum, newnum);
}

void CL_ParsePacketEntities(const ClientFrame *oldframe, ClientFrame *newframe) {
    newframe->parse_entities = cl.parse_entities;
    newframe->num_entities = 0;
    CL_GameModule_NewFrameSnapshot();

    ClEntityMerge merge{};
    merge.ring = cl_parse_entities;
    merge.ring_mask = CL_PARSE_MASK;
    merge.ring_count = &cl.parse_entities;
    merge.baselines = cl_baselines;
    merge.old_first = oldframe ? oldframe->parse_entities : 0;
    merge.old_count = oldframe ? oldframe->num_entities : 0;
    merge.stored = CL_StoredEntity;
    merge.removed = CL_Removed;
    merge.stray_removal = CL_StrayRemoval;
    int bad_number = 0;
    switch (CL_MergePacketEntities(&net_recv, &merge, &newframe->num_entities, &bad_number)) {
    case CL_MERGE_BAD_NUMBER:
        Com_Error(ERR_DROP, "CL_ParsePacketEntities: bad number:%i", bad_number);
    case CL_MERGE_END_OF_MESSAGE:
        Com_Error(ERR_DROP, "CL_ParsePacketEntities: end of message");
    case CL_MERGE_DONE:
        break;
    }
    CL_GameModule_PacketEntitiesDone();
}

// The opcode a frame part must begin with, traced by name.
void CL_ExpectFramePart(int opcode, const char *error) {
    const int cmd = MSG_ReadByte(&net_recv);
    CL_ShowNet(CL_ServerOpName(cmd));
    if (cmd != opcode)
        Com_Error(ERR_DROP, "%s", error);
}

}  // namespace

void CL_ParseFrame() {
    SizeBuf *msg = &net_recv;
    ClientFrame &frame = cl.frame;
    std::memset(&frame, 0, sizeof frame);
    frame.serverframe = MSG_ReadLong(msg);
    frame.deltaframe = MSG_ReadLong(msg);
    frame.servertime = static_cast<int>(static_cast<unsigned>(frame.serverframe) * 100u);
    cl.suppress_count = MSG_ReadByte(msg);
    if (cl_shownet->value >= 3.0f)
        Com_Printf("   frame:%i  delta:%i\n", frame.serverframe, frame.deltaframe);

    // The rest is read against the base whatever it is worth, to stay in
    // step with the message; only a usable base makes the frame valid.
    const ClientFrame *old = nullptr;
    if (frame.deltaframe <= 0) {
        frame.valid = 1;
        cls.demo_waiting = 0;
    } else {
        old = &cl.frames[frame.deltaframe & UPDATE_MASK];
        // A frame built on an invalid one is no better.
        const bool base_valid = old->valid != 0;
        if (!base_valid)
            Com_Printf("Delta from invalid frame (not supposed to happen!).\n");
        if (old->serverframe != frame.deltaframe)
            Com_Printf("Delta frame too old.\n");
        else if (cl.parse_entities - old->parse_entities > CL_MAX_BASE_DISTANCE)
            Com_Printf("Delta parse_entities too old.\n");
        else if (base_valid)
            frame.valid = 1;
    }

    const int areabytes = MSG_ReadByte(msg);
    if (areabytes > CL_MAX_AREABYTES)
        Com_Error(ERR_DROP, "CL_ParseFrame: %i bytes of area bits", areabytes);
    if (areabytes > 0)
        MSG_ReadData(msg, frame.areabits, areabytes);

    CL_ExpectFramePart(svc_playerinfo, "CL_ParseFrame: not playerinfo");
    CL_ParsePlayerstate(msg, old ? &old->playerstate : nullptr, &frame.playerstate);
    CL_ExpectFramePart(svc_packetentities, "CL_ParseFrame: not packetentities");
    CL_ParsePacketEntities(old, &frame);

    cl.frames[frame.serverframe & UPDATE_MASK] = frame;
    if (frame.valid && cls.state == CA_CONNECTED) {
        cl.force_refresh = 1;
        CL_SetClientState(CA_ACTIVE);
    }
}

void CL_ParseBaseline() {
    SizeBuf *msg = &net_recv;
    unsigned bits;
    const int number = CL_ParseEntityBits(msg, &bits);
    if (msg->readcount > msg->cursize)
        Com_Error(ERR_DROP, "CL_ParseServerMessage: Bad server message");
    if (number < 0 || number >= MAX_EDICTS)
        Com_Error(ERR_DROP, "CL_ParseBaseline: bad number:%i", number);
    static const EntityState nullstate{};
    CL_ParseDelta(msg, &nullstate, &cl_baselines[number], number, bits);
}
