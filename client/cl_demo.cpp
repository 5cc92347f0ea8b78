// Demo recording: "record" writes what the client knows of the level as the
// first blocks, then every server message parsed is appended as a block,
// from the first complete snapshot on; "stop" ends the file.

#include <cstring>

#include "client/client.h"
#include "zvcommon/cmd.h"
#include "zvcommon/files.h"

namespace {

constexpr int DEMO_SIGNON_BUFFER = 1387;
constexpr int DEMO_SIGNON_FLUSH = DEMO_SIGNON_BUFFER / 2;   // 693
constexpr int DEMO_END_MARKER = -1;

void CL_CloseDemoFile() {
    if (cls.demo_file)
        std::fclose(cls.demo_file);
    cls.demo_file = nullptr;
    cls.demo_recording = 0;
    cls.demo_waiting = 0;
}

// A failed write leaves the file unreadable from there on: recording stops.
bool CL_DemoWrite(const void *data, std::size_t length) {
    if (!cls.demo_file)
        return false;
    if (length && std::fwrite(data, 1, length, cls.demo_file) != length) {
        Com_Printf("Demo write failed, recording stopped.\n");
        CL_CloseDemoFile();
        return false;
    }
    return true;
}

bool CL_DemoWriteLength(int length) {
    const auto v = static_cast<std::uint32_t>(length);
    const byte bytes[4] = {static_cast<byte>(v), static_cast<byte>(v >> 8), static_cast<byte>(v >> 16),
                           static_cast<byte>(v >> 24)};
    return CL_DemoWrite(bytes, sizeof bytes);
}

bool CL_DemoWriteBlock(const SizeBuf *buf) {
    return CL_DemoWriteLength(buf->cursize) && CL_DemoWrite(buf->data, static_cast<std::size_t>(buf->cursize));
}

// The commands gathered so far go out as a block once past half the buffer.
bool CL_DemoFlushIfFull(SizeBuf *buf) {
    if (buf->cursize <= DEMO_SIGNON_FLUSH)
        return true;
    const bool ok = CL_DemoWriteBlock(buf);
    SZ_Clear(buf);
    return ok;
}

// Server data, config strings, baselines and "precache": a demo can start
// in the middle of a game.
void CL_WriteDemoSignon() {
    byte data[DEMO_SIGNON_BUFFER];
    SizeBuf buf;
    SZ_Init(&buf, data, sizeof data);
    buf.allowoverflow = true;

    MSG_WriteByte(&buf, svc_serverdata);
    MSG_WriteLong(&buf, PROTOCOL_VERSION);
    MSG_WriteLong(&buf, static_cast<int>(static_cast<std::uint32_t>(cl.servercount) + 65536u));
    MSG_WriteByte(&buf, 1);   // plays as a demo
    MSG_WriteString(&buf, cl.gamedir);
    MSG_WriteShort(&buf, cl.playernum);
    MSG_WriteString(&buf, cl.levelname);
    if (!CL_DemoWriteBlock(&buf))
        return;
    SZ_Clear(&buf);

    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        if (!cl.configstrings[i][0])
            continue;
        MSG_WriteByte(&buf, svc_servercmd);
        MSG_WriteString(&buf, Com_FormatTemp("cs %i \"%s\"", i, cl.configstrings[i]));
        if (!CL_DemoFlushIfFull(&buf))
            return;
    }
    // Entity 0 is the world, which never has a baseline to send.
    static const EntityState nullstate{};
    for (int e = 1; e < MAX_EDICTS; e++) {
        const EntityState *base = &cl_baselines[e];
        if (!base->model_index && !base->sound && !base->effects)
            continue;
        MSG_WriteByte(&buf, svc_spawnbaseline);
        MSG_WriteDeltaEntity(&nullstate, base, &buf, true, true);
        if (!CL_DemoFlushIfFull(&buf))
            return;
    }
    MSG_WriteByte(&buf, svc_stringcmd);
    MSG_WriteString(&buf, "precache");
    CL_DemoWriteBlock(&buf);
}

}  // namespace

void CL_Record_f() {
    if (Cmd_Argc() != 2) {
        Com_Printf("record <demoname>\n");
        return;
    }
    if (cls.demo_recording) {
        Com_Printf("Already recording.\n");
        return;
    }
    if (cls.state != CA_ACTIVE) {
        Com_Printf("You must be in a level to record.\n");
        return;
    }
    char name[MAX_QPATH];
    char path[MAX_OSPATH];
    if (!CL_UserFileName(name, sizeof name, Cmd_Argv(1), ".dmt")) {
        Com_Printf("record: bad demo name \"%s\"\n", Cmd_Argv(1));
        return;
    }
    const int n = std::snprintf(path, sizeof path, "%s/demos/%s", FS_Gamedir(), name);
    if (n < 0 || n >= static_cast<int>(sizeof path)) {
        Com_Printf("ERROR: couldn't open.\n");
        return;
    }
    Com_Printf("recording to %s.\n", path);
    FS_CreatePath(path);
    cls.demo_file = std::fopen(path, "wb");
    if (!cls.demo_file) {
        Com_Printf("ERROR: couldn't open.\n");
        return;
    }
    cls.demo_recording = 1;
    cls.demo_waiting = 1;
    CL_WriteDemoSignon();
}

void CL_Stop_f() {
    if (!cls.demo_recording) {
        Com_Printf("Not recording a demo.\n");
        return;
    }
    const bool marked = CL_DemoWriteLength(DEMO_END_MARKER);
    const bool closed = cls.demo_file && std::fclose(cls.demo_file) == 0;
    cls.demo_file = nullptr;
    CL_CloseDemoFile();
    if (marked && !closed)
        Com_Printf("Demo write failed.\n");
    if (marked)
        Com_Printf("Stopped demo.\n");
}

void CL_WriteDemoMessage() {
    const int length = net_recv.cursize - cl_message_start;
    if (length <= 0)
        return;
    if (CL_DemoWriteLength(length))
        CL_DemoWrite(net_recv.data + cl_message_start, static_cast<std::size_t>(length));
}
