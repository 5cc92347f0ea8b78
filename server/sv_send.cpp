// Prints, commands and multicasts to clients, positioned sounds, and the
// per-frame sending with rate control.

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "server/server.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/files.h"
#include "zvcommon/subsystems.h"

namespace {

// The longest print text whose command ("pr %i \"%s\"") still fits a
// client's string read and an empty reliable message.
constexpr int MAX_PRINT_COMMAND = (MAX_MSGLEN - 2 < MSG_MAX_STRING_CHARS - 1) ? MAX_MSGLEN - 2 : MSG_MAX_STRING_CHARS - 1;

// Appends the print command for text to a message; quotes in the text
// become apostrophes so the command keeps its framing.
void SV_WritePrint(SizeBuf *msg, int level, const char *text) {
    char command[MAX_PRINT_COMMAND + 1];
    int len = Com_sprintf(command, sizeof command, "pr %i \"", level);
    for (const char *c = text; *c && len < MAX_PRINT_COMMAND - 1; c++)
        command[len++] = *c == '"' ? '\'' : *c;
    command[len++] = '"';
    command[len] = 0;
    MSG_WriteByte(msg, svc_servercmd);
    MSG_WriteString(msg, command);
}

// A coordinate rounded half away from zero, kept inside 24 bits.
int SV_SoundCoord(float f) {
    const double r = f < 0.0f ? static_cast<double>(f) - 0.5 : static_cast<double>(f) + 0.5;
    const int v = Zv_TruncToInt(r);
    if (v < -0x800000)
        return -0x800000;
    if (v > 0x7fffff)
        return 0x7fffff;
    return v;
}

// Width code of a coordinate: 1 signed byte, 2 short, 3 signed 24 bits.
int SV_SoundCoordWidth(int v) {
    if (v >= -128 && v <= 127)
        return 1;
    if (v >= -32768 && v <= 32767)
        return 2;
    return 3;
}

}  // namespace

void SV_ReliableWrite(ServerClient *cl, const byte *data, int length) {
    SizeBuf *m = &cl->netchan.message;
    if (length <= 0 || m->overflowed)
        return;
    // One no packet can carry goes straight in, and drops the client as
    // overflowed, as it always did.
    if (!cl->backlog_used && (m->cursize + length <= NETCHAN_SURE_PAYLOAD || length > NETCHAN_SURE_PAYLOAD)) {
        SZ_Write(m, data, length);
        return;
    }
    if (length > static_cast<int>(sizeof cl->backlog) - 2 - cl->backlog_used) {
        m->overflowed = true;   // the backlog is full: dropped at the next send
        return;
    }
    byte *at = cl->backlog + cl->backlog_used;
    at[0] = static_cast<byte>(length & 0xff);
    at[1] = static_cast<byte>(length >> 8);
    std::memcpy(at + 2, data, static_cast<std::size_t>(length));
    cl->backlog_used += 2 + length;
}

void SV_ReliableWriteBuf(ServerClient *cl, const SizeBuf *unit) {
    if (unit->overflowed)
        cl->netchan.message.overflowed = true;
    else
        SV_ReliableWrite(cl, unit->data, unit->cursize);
}

void SV_ReliableCommand(ServerClient *cl, int command, const char *text) {
    byte buf[MAX_MSGLEN];
    SizeBuf unit;
    SZ_Init(&unit, buf, sizeof buf);
    unit.allowoverflow = true;
    MSG_WriteByte(&unit, command);
    MSG_WriteString(&unit, text);
    SV_ReliableWriteBuf(cl, &unit);
}

void SV_ReliableFlush(ServerClient *cl) {
    SizeBuf *m = &cl->netchan.message;
    int offset = 0;
    while (offset < cl->backlog_used && !m->overflowed) {
        const byte *at = cl->backlog + offset;
        const int length = at[0] | at[1] << 8;
        if (m->cursize && m->cursize + length > NETCHAN_SURE_PAYLOAD)
            break;
        SZ_Write(m, at + 2, length);
        offset += 2 + length;
    }
    if (offset) {
        cl->backlog_used -= offset;
        std::memmove(cl->backlog, cl->backlog + offset, static_cast<std::size_t>(cl->backlog_used));
    }
}

namespace {

// A print command for one client, through its reliable stream.
void SV_ReliablePrint(ServerClient *cl, int level, const char *text) {
    byte buf[MAX_MSGLEN];
    SizeBuf unit;
    SZ_Init(&unit, buf, sizeof buf);
    SV_WritePrint(&unit, level, text);
    SV_ReliableWriteBuf(cl, &unit);
}

}  // namespace

void SV_ClientPrintf(ServerClient *cl, int level, const char *fmt, ...) {
    if (level < cl->messagelevel || SV_IsFakeClient(cl))
        return;
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    SV_ReliablePrint(cl, level, text);
}

void SV_BroadcastPrintf(int level, const char *fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);

    if (Cvar_VariableValue("dedicated") != 0.0f) {
        char copy[MAX_STRING_CHARS];
        SV_StripColors(text, copy, sizeof copy);
        Com_Printf("%s", copy);
    }

    if (!svs.clients)
        return;
    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state != CLIENT_SPAWNED || SV_IsFakeClient(cl) || level < cl->messagelevel)
            continue;
        SV_ReliablePrint(cl, level, text);
    }
}

void SV_BroadcastCommand(const char *fmt, ...) {
    if (sv.state == SS_DEAD)
        return;
    char text[MAX_STRING_CHARS];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    MSG_WriteByte(&sv.multicast, svc_stringcmd);
    MSG_WriteString(&sv.multicast, text);
    SV_Multicast(nullptr, MULTICAST_ALL_R);
}

void SV_Multicast(const float *origin, int to) {
    bool reliable = false;
    bool use_mask = false;
    bool phs = false;
    switch (to) {
    case MULTICAST_ALL_R:
        reliable = true;
        break;
    case MULTICAST_ALL:
        break;
    case MULTICAST_PHS_R:
        reliable = true;
        [[fallthrough]];
    case MULTICAST_PHS:
        use_mask = phs = true;
        break;
    case MULTICAST_PVS_R:
        reliable = true;
        [[fallthrough]];
    case MULTICAST_PVS:
        use_mask = true;
        break;
    default:
        Com_Error(ERR_FATAL, "SV_Multicast: bad to:%i", to);
    }

    const byte *mask = nullptr;
    int area1 = 0;
    int cluster1 = -1;
    if (use_mask) {
        if (!origin)
            Com_Error(ERR_DROP, "SV_Multicast: no origin for %i", to);
        const int leaf = CM_PointLeafnum(origin);
        area1 = CM_LeafArea(leaf);
        cluster1 = CM_LeafCluster(leaf);
        mask = phs ? CM_ClusterPHS(cluster1) : CM_ClusterPVS(cluster1);
    }

    // A recorded demo gets everything, whoever receives it now.
    if (svs.demofile)
        SZ_Write(&svs.demo_multicast, sv.multicast.data, sv.multicast.cursize);

    // A point outside every cluster is seen and heard by no one.
    const bool nobody = use_mask && cluster1 < 0;
    for (int i = 0; svs.clients && !nobody && i < SV_MaxClients(); i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CLIENT_FREE || cl->state == CLIENT_ZOMBIE)
            continue;
        if (cl->state != CLIENT_SPAWNED && !reliable)
            continue;
        if (SV_IsFakeClient(cl) || !cl->edict)
            continue;
        if (mask) {
            const int leaf = CM_PointLeafnum(cl->edict->s.origin);
            const int cluster = CM_LeafCluster(leaf);
            if (!CM_AreasConnected(area1, CM_LeafArea(leaf)))
                continue;
            if (cluster < 0 || !(mask[cluster >> 3] & (1 << (cluster & 7))))
                continue;
        }
        if (reliable)
            SV_ReliableWrite(cl, sv.multicast.data, sv.multicast.cursize);
        else
            SZ_Write(&cl->datagram, sv.multicast.data, sv.multicast.cursize);
    }

    SZ_Clear(&sv.multicast);
}

void SV_StartSound(const float *origin, SharedEdict *entity, int channel, int soundindex, float volume,
                   float attenuation) {
    if (soundindex < 0 || soundindex > 255)
        Com_Error(ERR_FATAL, "SV_StartSound: soundindex = %i", soundindex);
    if (!(volume >= 0.0f && volume <= 1.0f))
        Com_Error(ERR_FATAL, "SV_StartSound: volume = %f", static_cast<double>(volume));
    if (!(attenuation >= 0.0f && attenuation <= 4.0f))
        Com_Error(ERR_FATAL, "SV_StartSound: attenuation = %f", static_cast<double>(attenuation));

    const int ent = NUM_FOR_EDICT(entity);
    if (ent < 0)
        Com_Error(ERR_DROP, "SV_StartSound: not an entity");

    bool use_phs = true;
    if (channel & CHAN_NO_PHS_ADD) {
        use_phs = false;
        channel &= ~CHAN_NO_PHS_ADD;
    }
    const int sendchan = (ent << 3) | (channel & 7);

    // Without an origin the sound comes from the entity (a brush model's centre).
    vec3_t origin_v;
    if (origin) {
        VectorCopy(origin, origin_v);
    } else if (entity->solid == SOLID_BSP) {
        for (int i = 0; i < 3; i++)
            origin_v[i] = entity->s.origin[i] + 0.5f * (entity->mins[i] + entity->maxs[i]);
    } else {
        VectorCopy(entity->s.origin, origin_v);
    }

    int coords[3];
    int flags = 0;
    for (int i = 0; i < 3; i++) {
        coords[i] = SV_SoundCoord(origin_v[i]);
        flags |= SV_SoundCoordWidth(coords[i]) << (2 + 2 * i);
    }
    if (volume != DEFAULT_SOUND_PACKET_VOLUME)
        flags |= SND_VOLUME;
    if (attenuation != DEFAULT_SOUND_PACKET_ATTENUATION)
        flags |= SND_ATTENUATION;

    MSG_WriteByte(&sv.multicast, svc_sound);
    MSG_WriteByte(&sv.multicast, flags);
    MSG_WriteByte(&sv.multicast, soundindex);
    MSG_WriteShort(&sv.multicast, sendchan);
    for (int i = 0; i < 3; i++) {
        switch (SV_SoundCoordWidth(coords[i])) {
        case 1: MSG_WriteChar(&sv.multicast, coords[i]); break;
        case 2: MSG_WriteShort(&sv.multicast, coords[i]); break;
        default: MSG_WriteInt3(&sv.multicast, coords[i]); break;
        }
    }
    if (flags & SND_VOLUME)
        MSG_WriteByte(&sv.multicast, Zv_TruncToInt(volume * 255.0));
    if (flags & SND_ATTENUATION)
        MSG_WriteByte(&sv.multicast, Zv_TruncToInt(attenuation * 64.0));

    // Heard everywhere: no hearer limit.
    if (attenuation == 0.0f)
        use_phs = false;

    if (channel & CHAN_RELIABLE)
        SV_Multicast(origin_v, use_phs ? MULTICAST_PHS_R : MULTICAST_ALL_R);
    else
        SV_Multicast(origin_v, use_phs ? MULTICAST_PHS : MULTICAST_ALL);
}

// ---------------------------------------------------------------------------
// Per-frame sending

namespace {

// Room a frame keeps for its header, player state and a few entities; a
// datagram that would leave less is dropped rather than the frame.
constexpr int MIN_FRAME_ROOM = 512;
// Engine milliseconds after which a connecting client gets a keep-alive.
constexpr int KEEPALIVE_MSEC = 1000;

// Bytes of reliable data the channel will put in front of the next packet.
int SV_ReliableBytesDue(const NetChan *chan) {
    if (!Netchan_NeedReliable(chan))
        return 0;
    return chan->reliable_length ? chan->reliable_length : chan->message.cursize;
}

// True when the client has used its rate over the last ten frames.
bool SV_RateDrop(ServerClient *c) {
    if (NET_IsLocalAddress(&c->netchan.remote_address))
        return false;
    std::int64_t total = 0;
    for (int size : c->message_size)
        total += size;
    if (total > c->rate) {
        c->suppressCount++;
        c->message_size[static_cast<unsigned>(sv.framenum) % RATE_MESSAGES] = 0;
        return true;
    }
    return false;
}

void SV_SendClientDatagram(ServerClient *client) {
    SV_BuildClientFrame(client);

    // The frame is sized so that the packet goes out whole even when
    // compression gains nothing: a frame that never fits would leave a
    // client waiting for a full frame for ever. Entities that do not fit
    // follow in the next frames.
    const int reliable = SV_ReliableBytesDue(&client->netchan);
    int room = NETCHAN_SURE_PAYLOAD - reliable;
    if (room < MIN_FRAME_ROOM)
        room = MAX_MSGLEN - reliable;   // the reliable data goes first; best effort
    if (room < 0)
        room = 0;

    bool with_datagram = true;
    if (client->datagram.overflowed) {
        Com_Printf("WARNING: datagram overflowed for %s\n", client->name);
        with_datagram = false;
    } else if (client->datagram.cursize > 0 && client->datagram.cursize > room - MIN_FRAME_ROOM) {
        Com_Printf("WARNING: datagram overflowed for %s\n", client->name);
        with_datagram = false;
    }

    byte msg_buf[MAX_MSGLEN];
    SizeBuf msg;
    SZ_Init(&msg, msg_buf, room);
    msg.allowoverflow = true;
    if (with_datagram)
        msg.maxsize = room - client->datagram.cursize;
    SV_WriteFrame(client, &msg);
    msg.maxsize = room;
    if (with_datagram && !msg.overflowed)
        SZ_Write(&msg, client->datagram.data, client->datagram.cursize);
    SZ_Clear(&client->datagram);

    if (msg.overflowed) {
        Com_Printf("WARNING: msg overflowed for %s\n", client->name);
        SZ_Clear(&msg);
    }

    Netchan_Transmit(&client->netchan, msg.cursize, msg.data);
    client->message_size[static_cast<unsigned>(sv.framenum) % RATE_MESSAGES] = msg.cursize;
}

// Ends a demo being played back and moves on to what follows it.
void SV_DemoCompleted() {
    if (sv.demofile) {
        FS_FCloseFile(sv.demofile);
        sv.demofile = 0;
    }
    SV_Nextserver();
}

// Reads the next demo block into buf; false when the demo has ended.
bool SV_ReadDemoBlock(byte *buf, int *length) {
    *length = 0;
    if (sv.demolen <= 0) {
        SV_DemoCompleted();
        return false;
    }
    byte lenbytes[4];
    if (sv.demolen < 4 || FS_Read(lenbytes, 4, sv.demofile) != 4)
        Com_Error(ERR_DROP, "SV_SendClientMessages: msglen beyond the end of the demo");
    const int msglen = static_cast<int>(static_cast<std::uint32_t>(lenbytes[0]) |
                                        static_cast<std::uint32_t>(lenbytes[1]) << 8 |
                                        static_cast<std::uint32_t>(lenbytes[2]) << 16 |
                                        static_cast<std::uint32_t>(lenbytes[3]) << 24);
    sv.demolen -= 4;
    if (msglen == -1) {
        SV_DemoCompleted();
        return false;
    }
    if (msglen > MAX_MSGLEN)
        Com_Error(ERR_DROP, "SV_SendClientMessages: msglen > MAX_MSGLEN (%d)", msglen);
    if (msglen < 0)
        Com_Error(ERR_DROP, "SV_SendClientMessages: bad msglen (%d)", msglen);
    if (sv.demolen <= 0) {
        SV_DemoCompleted();
        return false;
    }
    if (msglen > sv.demolen || (msglen > 0 && FS_Read(buf, msglen, sv.demofile) != msglen))
        Com_Error(ERR_DROP, "SV_SendClientMessages: msglen beyond the end of the demo (%d)", msglen);
    if (msglen > 0 && buf[0] == svc_bad)
        Com_Error(ERR_DROP, "SV_SendClientMessages : svc = 0");
    sv.demolen -= msglen;
    *length = msglen;
    return true;
}

}  // namespace

void SV_SendClientMessages() {
    // A demo being played back streams one block per frame to everyone.
    byte demo_buf[MAX_MSGLEN];
    int demo_len = 0;
    if (sv.state == SS_DEMO && sv.demofile && sv_paused->value == 0.0f) {
        if (!SV_ReadDemoBlock(demo_buf, &demo_len))
            return;
    }

    if (!svs.clients)
        return;
    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient *c = &svs.clients[i];
        if (c->state == CLIENT_FREE || SV_IsFakeClient(c))
            continue;
        SV_ReliableFlush(c);

        // The reliable stream cannot hold what was queued, or one packet
        // could not carry it (the channel would end the server): the client
        // is dropped, and the drop's disconnect goes out in the cleared message.
        if (c->netchan.message.overflowed || !SV_ReliableSendable(&c->netchan)) {
            SZ_Clear(&c->netchan.message);
            c->backlog_used = 0;
            SZ_Clear(&c->datagram);
            SV_BroadcastPrintf(PRINT_HIGH, "%s overflowed\n", c->name);
            SV_DropClient(c);
        }

        if (sv.state == SS_CINEMATIC || sv.state == SS_DEMO) {
            Netchan_Transmit(&c->netchan, demo_len, demo_buf);
        } else if (c->state == CLIENT_SPAWNED) {
            if (SV_RateDrop(c))
                continue;
            SV_SendClientDatagram(c);
        } else if (c->netchan.message.cursize ||
                   Com_MsecDelta(sys_current_time, c->netchan.last_sent) > KEEPALIVE_MSEC) {
            // Reliable data and keep-alives flow during the signon.
            Netchan_Transmit(&c->netchan, 0, nullptr);
        }
    }
}
