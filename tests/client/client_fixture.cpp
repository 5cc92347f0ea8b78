/*
 * Plays the server's part against a client engine running on the fakes. Input goes in as console
 * text, as packets queued for a later frame, or as bytes put straight into net_recv for the
 * parser; output is drained from the fake network's one list of sent packets. StartClient has to
 * run before the rest. The two kinds of sent packet share that list, but taking one kind leaves
 * the other in place, so a test may drain them in either order.
 */
#include "tests/client/client_fixture.h"

#include <cstring>

#include "server/playerstate.h"
#include "tests/support/test_util.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/huff.h"
#include "zvcommon/subsystems.h"

namespace clt {

void StartClient(const std::vector<std::string> &args) {
    // No sound device for tests that play none.
    std::vector<std::string> all = {"+set", "dedicated", "0", "+set", "s_initsound", "0"};
    all.insert(all.end(), args.begin(), args.end());
    testutil::StartEngine(all);
    // Start-up itself may send and print, so the records are emptied last and a test sees just
    // what it caused.
    fake::ClearCalls();
    fake::SentPackets().clear();
    fake::ConsoleText().clear();
}

void Exec(const std::string &text) {
    Cbuf_AddText(text.c_str());
    // The newline ends the last command, so text added later cannot join onto it.
    Cbuf_AddText("\n");
    Catching([] { Cbuf_Execute(); });
}

NetAdr Adr(const char *text) {
    NetAdr a{};
    NET_StringToAdr(text, &a);
    return a;
}

NetAdr ServerAdr() { return Adr("10.20.30.40:27910"); }

void QueueOutOfBand(const NetAdr &from, const Bytes &bytes) {
    // Four 0xff bytes, a sequence number of -1, mark a packet as connectionless; IsOutOfBand looks
    // for the same four.
    Bytes packet = {0xff, 0xff, 0xff, 0xff};
    packet.insert(packet.end(), bytes.begin(), bytes.end());
    fake::QueuePacket(NS_CLIENT, from, packet.data(), static_cast<int>(packet.size()));
}

void QueueOutOfBand(const NetAdr &from, const std::string &text) {
    QueueOutOfBand(from, Bytes(text.begin(), text.end()));
}

namespace {

bool IsOutOfBand(const fake::NetPacket &p) {
    return p.data.size() >= 4 && p.data[0] == 0xff && p.data[1] == 0xff && p.data[2] == 0xff && p.data[3] == 0xff;
}

// Splits the sent list in two: client packets of the wanted kind are returned, and the rest,
// including those from other sockets, go back in their old order for a later call.
std::vector<fake::NetPacket> TakeClientPackets(bool oob) {
    std::vector<fake::NetPacket> taken, kept;
    for (auto &p : fake::SentPackets()) {
        if (p.sock == NS_CLIENT && IsOutOfBand(p) == oob)
            taken.push_back(p);
        else
            kept.push_back(p);
    }
    fake::SentPackets() = kept;
    return taken;
}

}  // namespace

std::vector<OutOfBand> TakeOutOfBand() {
    std::vector<OutOfBand> out;
    // Skipping four bytes is within bounds because IsOutOfBand accepts no packet shorter than
    // that.
    for (const auto &p : TakeClientPackets(true))
        out.push_back({p.adr, std::string(p.data.begin() + 4, p.data.end())});
    return out;
}

std::vector<Sequenced> TakeSequenced() {
    std::vector<Sequenced> out;
    for (const auto &p : TakeClientPackets(false)) {
        // A packet too short for the header is dropped for good, since it has already left the
        // sent list.
        if (p.data.size() < static_cast<std::size_t>(NETCHAN_HEADER_CLIENT))
            continue;
        Sequenced s;
        // Little-endian, with the top bit as the reliable flag: bytes 05 00 00 80 give 0x80000005,
        // so sequence 5 and reliable true. The cast keeps a top byte of 0x80 or more from being
        // shifted into the sign of an int.
        const std::uint32_t w1 = p.data[0] | p.data[1] << 8 | p.data[2] << 16 | static_cast<std::uint32_t>(p.data[3]) << 24;
        s.sequence = static_cast<int>(w1 & 0x7fffffff);
        s.reliable = (w1 >> 31) != 0;
        s.zvport = p.data[8] | p.data[9] << 8;
        const byte *payload = p.data.data() + NETCHAN_HEADER_CLIENT;
        const int plen = static_cast<int>(p.data.size()) - NETCHAN_HEADER_CLIENT;
        // A nonzero byte 10 means the payload is Huffman-coded; otherwise it is copied as it
        // stands.
        if (p.data[10]) {
            byte out_buf[MAX_MSGLEN];
            const int n = Huff_DecompressPacket(payload, plen, out_buf, sizeof out_buf);
            // A negative result from the decompressor becomes an empty payload instead of a
            // reversed range.
            s.payload.assign(out_buf, out_buf + (n > 0 ? n : 0));
        } else {
            s.payload.assign(payload, payload + plen);
        }
        out.push_back(s);
    }
    return out;
}

std::vector<std::string> ClientOps(const Bytes &payload) {
    std::vector<std::string> ops;
    // SizeBuf needs writable memory, so the reader works on a copy.
    Bytes copy = payload;
    SizeBuf msg;
    SZ_Init(&msg, copy.data(), static_cast<int>(copy.size()));
    // The bytes are already in place, not written through the buffer, so its fill level is set by
    // hand.
    msg.cursize = static_cast<int>(copy.size());
    for (;;) {
        const int c = MSG_ReadByte(&msg);
        if (c == -1)
            break;
        if (c == clc_stringcmd) {
            ops.push_back(std::string("cmd:") + MSG_ReadString(&msg));
        } else if (c == clc_userinfo) {
            ops.push_back(std::string("userinfo:") + MSG_ReadString(&msg));
        } else if (c == clc_move) {
            MSG_ReadByte(&msg);
            const int base = MSG_ReadLong(&msg);
            UserCmd a{}, b{}, d{};
            static const UserCmd zero{};
            // Each command is coded against the one before, the first against zero. The results
            // are thrown away; the reads are needed to bring the position to the next message.
            MSG_ReadDeltaUsercmd(&msg, &zero, &a);
            MSG_ReadDeltaUsercmd(&msg, &a, &b);
            MSG_ReadDeltaUsercmd(&msg, &b, &d);
            ops.push_back("move:" + std::to_string(base));
        } else if (c == clc_nop) {
            ops.push_back("nop");
        } else {
            ops.push_back("bad");
            break;
        }
        // Reading past the end moves readcount beyond cursize, so a message cut short adds its own
        // entry and then "bad".
        if (msg.readcount > msg.cursize) {
            ops.push_back("bad");
            break;
        }
    }
    return ops;
}

std::vector<std::string> TakeClientOps() {
    std::vector<std::string> all;
    for (const Sequenced &s : TakeSequenced()) {
        const auto ops = ClientOps(s.payload);
        all.insert(all.end(), ops.begin(), ops.end());
    }
    return all;
}

// Each Frame(20) lets the client act on the step before it, so the order of frames and replies
// matters. Both replies come from ServerAdr() whatever server is passed.
void Connect(const char *server) {
    Exec(std::string("connect ") + server);
    Frame(20);
    QueueOutOfBand(ServerAdr(), "challenge 4321");
    Frame(20);
    QueueOutOfBand(ServerAdr(), "client_connect");
    Frame(20);
    fake::SentPackets().clear();
    fake::ConsoleText().clear();
}

bool Parse(const Bytes &message) {
    SizeBuf *msg = &net_recv;
    SZ_Clear(msg);
    // Zeros fill the place of the channel header, and readcount is then set behind them, where the
    // parser expects the first message byte.
    const byte header[NETCHAN_HEADER_SERVER] = {};
    SZ_Write(msg, header, sizeof header);
    if (!message.empty())
        SZ_Write(msg, message.data(), static_cast<int>(message.size()));
    msg->readcount = NETCHAN_HEADER_SERVER;
    return Catching([] { CL_ParseServerMessage(); });
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

namespace {

// buf points into data of the same object, so a Writer must not be copied: the copy would still
// write to the original.
struct Writer {
    byte data[MAX_MSGLEN * 8];
    SizeBuf buf;
    Writer() { SZ_Init(&buf, data, sizeof data); }
    Bytes Bytes_() const { return Bytes(data, data + buf.cursize); }
};

}  // namespace

Bytes ServerData(int spawncount, const char *gamedir, int playernum, const char *level, int protocol) {
    Writer w;
    MSG_WriteByte(&w.buf, svc_serverdata);
    MSG_WriteLong(&w.buf, protocol);
    MSG_WriteLong(&w.buf, spawncount);
    MSG_WriteByte(&w.buf, 0);
    MSG_WriteString(&w.buf, gamedir);
    MSG_WriteShort(&w.buf, playernum);
    MSG_WriteString(&w.buf, level);
    return w.Bytes_();
}

Bytes ServerCommand(const std::string &text) {
    Writer w;
    MSG_WriteByte(&w.buf, svc_servercmd);
    MSG_WriteString(&w.buf, text.c_str());
    return w.Bytes_();
}

Bytes StringCommand(const std::string &text) {
    Writer w;
    MSG_WriteByte(&w.buf, svc_stringcmd);
    MSG_WriteString(&w.buf, text.c_str());
    return w.Bytes_();
}

Bytes FrameMessage(const FramePlan &plan, const FramePlan *from) {
    Writer w;
    SizeBuf *m = &w.buf;
    MSG_WriteByte(m, svc_frame);
    MSG_WriteLong(m, plan.serverframe);
    MSG_WriteLong(m, plan.deltaframe);
    MSG_WriteByte(m, 0);
    MSG_WriteByte(m, 0);   // no area bits
    SV_WritePlayerState(from ? &from->ps : nullptr, &plan.ps, m);
    MSG_WriteByte(m, svc_packetentities);
    static const EntityState zero{};
    std::size_t oi = 0, ni = 0;
    const std::vector<EntityState> empty;
    const std::vector<EntityState> &old = from ? from->entities : empty;
    // Merges two lists sorted by number. Old {1, 3} and new {1, 2} give a delta for 1, a new
    // entity 2, then a removal of 3.
    while (oi < old.size() || ni < plan.entities.size()) {
        // 9999 stands for a list that has run out, so the other list's number is always the
        // smaller; entity numbers must stay below it.
        const int oldnum = oi < old.size() ? old[oi].number : 9999;
        const int newnum = ni < plan.entities.size() ? plan.entities[ni].number : 9999;
        if (newnum == oldnum) {
            MSG_WriteDeltaEntity(&old[oi], &plan.entities[ni], m, false, false);
            oi++;
            ni++;
        } else if (newnum < oldnum) {
            MSG_WriteDeltaEntity(&zero, &plan.entities[ni], m, true, false);
            ni++;
        } else {
            unsigned bits = U_REMOVE | (oldnum >= 256 ? U_NUMBER16 : 0u);
            // Takes the mask by pointer and may change it, so the bytes are written only after
            // this call.
            const int n = MSG_MaskBytes(&bits);
            for (int i = 0; i < n; i++)
                MSG_WriteByte(m, static_cast<int>((bits >> (8 * i)) & 0xff));
            // The width must agree with the flag set above: 255 goes out as one byte, 256 as a
            // short.
            if (bits & U_NUMBER16)
                MSG_WriteShort(m, oldnum);
            else
                MSG_WriteByte(m, oldnum);
            oi++;
        }
    }
    // Two zero bytes read as an empty mask and entity number 0, which ends the list; a plan
    // therefore cannot hold entity 0.
    MSG_WriteShort(m, 0);
    return w.Bytes_();
}

}  // namespace clt
