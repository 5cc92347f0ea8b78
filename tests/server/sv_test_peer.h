// A remote client as the server's packet intake sees it, for tests on the
// fake network: out-of-band requests, sequenced packets written by hand
// (sequence, acknowledgement, zvport, uncompressed payload) so a test picks
// every number, and the server's reliable replies read back as text lines.
// Also the writer-made maps those tests start.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "server/server.h"
#include "tests/support/bsp_writer.h"
#include "tests/support/fakes.h"
#include "zvcommon/channel.h"

namespace peer {

inline NetAdr IpAdr(int a, int b, int c, int d, int port) {
    NetAdr adr{};
    adr.kind = ADR_IP;
    adr.ip[0] = static_cast<byte>(a);
    adr.ip[1] = static_cast<byte>(b);
    adr.ip[2] = static_cast<byte>(c);
    adr.ip[3] = static_cast<byte>(d);
    adr.port = static_cast<std::uint16_t>(((port & 0xff) << 8) | ((port >> 8) & 0xff));
    return adr;
}

inline NetAdr Loopback() {
    NetAdr adr{};
    adr.kind = ADR_LOOPBACK;
    return adr;
}

// basecrv/maps/<name>.bsp: a closed room with one entity (that the stub
// spawns with a model) per origin.
inline void WriteMap(const std::string &name, const std::vector<bspw::Vec3> &origins = {{0, 0, 64}}) {
    bspw::Map m = bspw::MakeRoomMap({-512, -512, 0}, {512, 512, 256});
    for (const bspw::Vec3 &o : origins) {
        const std::string origin =
            std::to_string(static_cast<int>(o.x)) + " " + std::to_string(static_cast<int>(o.y)) + " " +
            std::to_string(static_cast<int>(o.z));
        bspw::AddEntity(m, {{"classname", "info_notnull"}, {"origin", origin.c_str()}});
    }
    bspw::MakeLoadable(m);
    ASSERT_TRUE(bspw::WriteFile(m, "basecrv/maps/" + name + ".bsp"));
}

// A payload being built: the client-to-server messages of one packet.
struct Payload {
    byte buf[MAX_MSGLEN];
    SizeBuf msg;
    Payload() { SZ_Init(&msg, buf, sizeof buf); }
    Payload(const Payload &) = delete;   // msg points into buf
    Payload &operator=(const Payload &) = delete;
    Payload &StringCmd(const std::string &text) {
        MSG_WriteByte(&msg, clc_stringcmd);
        MSG_WriteString(&msg, text.c_str());
        return *this;
    }
    Payload &Userinfo(const std::string &text) {
        MSG_WriteByte(&msg, clc_userinfo);
        MSG_WriteString(&msg, text.c_str());
        return *this;
    }
    Payload &Byte(int b) {
        MSG_WriteByte(&msg, b);
        return *this;
    }
    // A move of three commands with `msec` each and forwardmove 1, 2, 3 for
    // oldest, old and new; its check value is right for `sequence` unless
    // `bad_check`.
    Payload &Move(int sequence, int lastframe, int msec = 10, bool bad_check = false) {
        MSG_WriteByte(&msg, clc_move);
        const int check_at = msg.cursize;
        MSG_WriteByte(&msg, 0);
        MSG_WriteLong(&msg, lastframe);
        UserCmd nullcmd{}, cmds[3]{};
        for (int i = 0; i < 3; i++) {
            cmds[i].msec = static_cast<std::uint8_t>(msec);
            cmds[i].forwardmove = static_cast<std::int16_t>(i + 1);
        }
        MSG_WriteDeltaUsercmd(&msg, &nullcmd, &cmds[0]);
        MSG_WriteDeltaUsercmd(&msg, &cmds[0], &cmds[1]);
        MSG_WriteDeltaUsercmd(&msg, &cmds[1], &cmds[2]);
        const byte check = Com_MoveChecksum(msg.data + check_at + 1, msg.cursize - check_at - 1, sequence);
        msg.data[check_at] = static_cast<byte>(bad_check ? check ^ 0x5a : check);
        return *this;
    }
};

// One client's end: its address and zvport, and the sequence numbers of the
// packets it sends.
struct Peer {
    NetAdr adr;
    int zvport;
    int sequence = 0;

    explicit Peer(NetAdr a = IpAdr(10, 0, 0, 1, 27901), int port = 1234) : adr(a), zvport(port) {}

    // An out-of-band request, read by the server at once.
    void Oob(const std::string &text) const {
        std::string packet("\xff\xff\xff\xff", 4);
        packet += text;
        fake::QueuePacket(NS_SERVER, adr, packet.data(), static_cast<int>(packet.size()));
        SV_ReadPackets();
    }

    // Out-of-band replies sent to this address since the last call (after the -1).
    std::vector<std::string> Replies() const {
        std::vector<std::string> out;
        auto &sent = fake::SentPackets();
        for (auto it = sent.begin(); it != sent.end();) {
            if (NET_CompareAdr(&it->adr, &adr) && it->data.size() >= 4 &&
                std::memcmp(it->data.data(), "\xff\xff\xff\xff", 4) == 0) {
                out.emplace_back(it->data.begin() + 4, it->data.end());
                it = sent.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }

    // getchallenge (unless loopback), then connect; the replies to the connect.
    std::vector<std::string> Connect(const std::string &userinfo, int protocol = PROTOCOL_VERSION) {
        int challenge = 0;
        if (adr.kind != ADR_LOOPBACK) {
            Oob("getchallenge");
            const auto r = Replies();
            if (r.size() == 1 && r[0].rfind("challenge ", 0) == 0)
                challenge = std::stoi(r[0].substr(10));
            else
                ADD_FAILURE() << "no challenge";
        }
        return ConnectWith(challenge, userinfo, protocol);
    }
    std::vector<std::string> ConnectWith(int challenge, const std::string &userinfo,
                                         int protocol = PROTOCOL_VERSION) {
        Replies();
        Oob("connect " + std::to_string(protocol) + " " + std::to_string(zvport) + " " + std::to_string(challenge) +
            " \"" + userinfo + "\"");
        return Replies();
    }

    // A sequenced packet; `lost` packets are skipped first.
    void Send(const Payload &p, int lost = 0) {
        sequence += 1 + lost;
        std::vector<byte> packet(11);
        for (int i = 0; i < 4; i++)
            packet[i] = static_cast<byte>(static_cast<unsigned>(sequence) >> (8 * i));
        packet[8] = static_cast<byte>(zvport);
        packet[9] = static_cast<byte>(zvport >> 8);
        packet[10] = 0;   // raw payload
        packet.insert(packet.end(), p.msg.data, p.msg.data + p.msg.cursize);
        fake::QueuePacket(NS_SERVER, adr, packet.data(), static_cast<int>(packet.size()));
        SV_ReadPackets();
    }
    void Cmd(const std::string &text) { Send(Payload().StringCmd(text)); }

    ServerClient *Slot() const {
        for (int i = 0; svs.clients && i < SV_MaxClients(); i++) {
            ServerClient *cl = &svs.clients[i];
            if (cl->state != CLIENT_FREE && NET_CompareBaseAdr(&cl->netchan.remote_address, &adr) &&
                cl->netchan.zvport == zvport)
                return cl;
        }
        return nullptr;
    }
};

// The server's reliable data for a client, one line per message:
// "serverdata <protocol> <spawncount> <attract> <gamedir> <player> <map>",
// "stringcmd <text>", "servercmd <text>", "baseline <number>",
// "download <size> <percent> <bytes>", "disconnect", or "op <n>" for
// anything else (reading stops there). Baselines are checked byte for byte
// against the server's own baseline of that number.
inline std::vector<std::string> ReadReliable(const byte *data, int size) {
    std::vector<std::string> out;
    SizeBuf msg;
    SZ_Init(&msg, const_cast<byte *>(data), size);
    msg.cursize = size;
    while (msg.readcount < msg.cursize) {
        const int op = MSG_ReadByte(&msg);
        switch (op) {
        case svc_serverdata: {
            std::string line = "serverdata " + std::to_string(MSG_ReadLong(&msg));
            line += " " + std::to_string(MSG_ReadLong(&msg));
            line += " " + std::to_string(MSG_ReadByte(&msg));
            line += " " + std::string(MSG_ReadString(&msg));
            line += " " + std::to_string(MSG_ReadShort(&msg));
            line += " " + std::string(MSG_ReadString(&msg));
            out.push_back(line);
            break;
        }
        case svc_stringcmd:
            out.push_back("stringcmd " + std::string(MSG_ReadString(&msg)));
            break;
        case svc_servercmd:
            out.push_back("servercmd " + std::string(MSG_ReadString(&msg)));
            break;
        case svc_disconnect:
            out.push_back("disconnect");
            break;
        case svc_download: {
            const int chunk = MSG_ReadShort(&msg);
            const int percent = MSG_ReadByte(&msg);
            const int bytes = chunk > 0 ? chunk : 0;
            msg.readcount += bytes;
            out.push_back("download " + std::to_string(chunk) + " " + std::to_string(percent) + " " +
                          std::to_string(bytes));
            break;
        }
        case svc_spawnbaseline: {
            const int start = msg.readcount;
            unsigned bits = 0;
            for (int i = 0; i < 4; i++) {
                const int b = MSG_ReadByte(&msg);
                bits |= static_cast<unsigned>(b & 0xff) << (8 * i);
                if (!(b & 0x80))
                    break;
            }
            const int number = (bits & U_NUMBER16) ? MSG_ReadShort(&msg) : MSG_ReadByte(&msg);
            if (number < 1 || number >= MAX_EDICTS) {
                out.push_back("baseline bad number " + std::to_string(number));
                return out;
            }
            byte expect_buf[MAX_MSGLEN];
            SizeBuf expect;
            SZ_Init(&expect, expect_buf, sizeof expect_buf);
            static const EntityState nullstate{};
            MSG_WriteDeltaEntity(&nullstate, &sv.baselines[number], &expect, true, true);
            if (start + expect.cursize > size ||
                std::memcmp(data + start, expect.data, static_cast<std::size_t>(expect.cursize)) != 0) {
                out.push_back("baseline mismatch " + std::to_string(number));
                return out;
            }
            msg.readcount = start + expect.cursize;
            out.push_back("baseline " + std::to_string(number));
            break;
        }
        default:
            out.push_back("op " + std::to_string(op));
            return out;
        }
    }
    if (msg.readcount > msg.cursize)
        out.push_back("read past the end");
    return out;
}

// Takes (and clears) what the server has queued for a client's reliable
// stream: the channel's message, then what waits behind it, in order.
inline std::vector<std::string> TakeReliable(ServerClient *cl) {
    std::vector<std::string> lines;
    for (;;) {
        const std::vector<std::string> part = ReadReliable(cl->netchan.message.data, cl->netchan.message.cursize);
        lines.insert(lines.end(), part.begin(), part.end());
        SZ_Clear(&cl->netchan.message);
        if (!cl->backlog_used)
            return lines;
        SV_ReliableFlush(cl);
    }
}

// Stub lines that begin with prefix.
inline int Count(const std::vector<std::string> &lines, const std::string &prefix) {
    int n = 0;
    for (const auto &l : lines)
        if (l.rfind(prefix, 0) == 0)
            n++;
    return n;
}

}  // namespace peer
