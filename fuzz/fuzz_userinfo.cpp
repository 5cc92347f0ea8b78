// Userinfo from clients: the fourth argument of an out-of-band "connect"
// (through the real packet intake) and the string of a clc_userinfo. An
// accepted connection's userinfo carries the channel's address as "ip",
// whatever the client claimed; a userinfo with a quote, a semicolon or no
// room for the address never reaches the module (a connect is refused, a
// later update ignored); names and userinfo stay terminated.
//
// Input: one byte of mode (bit 0: clc_userinfo of a client in the game,
// else a connect; bit 1: the connect comes from a remote address whose
// challenge is 77, else from the loopback), then the userinfo bytes.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_sv_module.h"
#include "tests/support/fakes.h"
#include "zvcommon/channel.h"
#include "zvcommon/subsystems.h"

namespace {

void CheckAddress(const ServerClient *cl) {
    FUZZ_CHECK(std::strcmp(Info_ValueForKey(cl->userinfo, "ip"), NET_AdrToString(&cl->netchan.remote_address)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzSv_Setup();
    if (size < 1)
        return 0;
    const int mode = data[0];
    const std::string info(reinterpret_cast<const char *>(data + 1), size - 1);

    if (mode & 1) {
        ServerClient *cl = FuzzSv_Client(1, CLIENT_SPAWNED);
        Info_SetValueForKey(cl->userinfo, "ip", NET_AdrToString(&cl->netchan.remote_address));
        const std::string before = cl->userinfo;
        std::string payload(1, static_cast<char>(clc_userinfo));
        payload += info;
        payload += '\0';
        if (payload.size() > static_cast<std::size_t>(MAX_MSGLEN))
            payload.resize(MAX_MSGLEN);
        std::memcpy(net_recv.data + NETCHAN_HEADER_CLIENT, payload.data(), payload.size());
        net_recv.cursize = NETCHAN_HEADER_CLIENT + static_cast<int>(payload.size());
        net_recv.readcount = NETCHAN_HEADER_CLIENT;
        try {
            SV_ReadClientMessage(cl);
        } catch (const ComAbortFrame &e) {
            Fuzz_Fail("a userinfo raised error level %d", e.level);
        }
        if (cl->state != CLIENT_ZOMBIE) {
            CheckAddress(cl);
            if (fuzzsv_calls.userinfo == 0)
                FUZZ_CHECK(before == cl->userinfo);
        }
    } else {
        NetAdr from{};   // loopback
        if (mode & 2) {
            from = FuzzSv_Address(2);
            svs.challenges[0].adr = from;
            svs.challenges[0].challenge = 77;
        }
        std::string packet("\xff\xff\xff\xff", 4);
        packet += "connect 40 9 77 " + info;
        if (packet.size() > static_cast<std::size_t>(MAX_PACKETLEN - 1))
            packet.resize(MAX_PACKETLEN - 1);
        fake::QueuePacket(NS_SERVER, from, packet.data(), static_cast<int>(packet.size()));
        try {
            SV_ReadPackets();
        } catch (const ComAbortFrame &e) {
            Fuzz_Fail("a connect raised error level %d", e.level);
        }
        bool accepted = false;
        for (const auto &p : fake::SentPackets())
            if (p.data.size() == 4 + std::strlen("client_connect") &&
                std::memcmp(p.data.data() + 4, "client_connect", 14) == 0)
                accepted = true;
        int used = 0;
        for (int i = 0; i < FUZZSV_CLIENTS; i++) {
            const ServerClient *cl = &svs.clients[i];
            if (cl->state == CLIENT_FREE)
                continue;
            used++;
            FUZZ_CHECK(cl->state == CLIENT_CONNECTED);
            FUZZ_CHECK(NET_CompareAdr(&cl->netchan.remote_address, &from));
            CheckAddress(cl);
        }
        FUZZ_CHECK(used == (accepted ? 1 : 0));
        FUZZ_CHECK(fuzzsv_calls.connect == 0 || fuzzsv_calls.connect == 1);
    }
    FuzzSv_CheckClients();
    Fuzz_ClearRecords();
    return 0;
}
