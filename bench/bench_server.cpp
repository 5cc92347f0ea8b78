// Connectionless requests handled per second: "getchallenge" datagrams
// queued over UDP on 127.0.0.1 and drained by the server's packet intake,
// counting the replies that come back.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "server/server.h"
#include "unix/net_udp.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/huff.h"
#include "zvcommon/mem.h"

namespace {

constexpr int kBatch = 64;   // requests in flight per round; well inside a socket's queue

sockaddr_in server_addr;

// The core, the sockets and the server's cvars and commands: all the intake
// needs, without a game.
void StartOnce() {
    static bool started = false;
    if (started)
        return;
    started = true;
    Memory_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_Get("dedicated", "1", CVAR_NOSET);
    Huff_Init();
    NET_Init();
    Netchan_Init();
    Cvar_FullSet("ip", "127.0.0.1", CVAR_NOSET);
    Cvar_FullSet("port", "-1", CVAR_NOSET);
    Cvar_FullSet("ip_clientport", "-1", CVAR_NOSET);
    SV_Init();
    NET_Config(true);
    NetAdr local{};
    if (!NET_GetLocalAddress(NS_SERVER, &local))
        std::abort();
    server_addr.sin_family = AF_INET;
    std::memcpy(&server_addr.sin_addr, local.ip, 4);
    server_addr.sin_port = local.port;
}

// A sender on 127.0.x.y, so that many hosts fill the challenge table.
int OpenSender(int host) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(0x7f000000u | static_cast<unsigned>(1 + host / 250) << 8 |
                                 static_cast<unsigned>(1 + host % 250));
    if (bind(fd, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Arg: the number of sending hosts (1: every request finds its record at once).
void BM_GetChallengeOverUdp(benchmark::State &state) {
    StartOnce();
    const int hosts = static_cast<int>(state.range(0));
    std::memset(svs.challenges, 0, sizeof svs.challenges);
    std::vector<int> senders;
    for (int h = 0; h < hosts; h++) {
        const int fd = OpenSender(h);
        if (fd < 0) {
            for (int s : senders)
                close(s);
            state.SkipWithError("cannot bind a sender on 127.0.0.0/8");
            return;
        }
        senders.push_back(fd);
    }
    static const char request[] = "\xff\xff\xff\xffgetchallenge";
    const std::size_t request_len = sizeof request - 1;

    std::int64_t handled = 0;
    std::int64_t sent = 0;
    int next = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; i++) {
            const int fd = senders[static_cast<std::size_t>(next)];
            next = (next + 1) % hosts;
            if (sendto(fd, request, request_len, 0, reinterpret_cast<const sockaddr *>(&server_addr),
                       sizeof server_addr) == static_cast<ssize_t>(request_len))
                sent++;
        }
        SV_ReadPackets();
        // The replies were sent while the intake ran: they are queued already.
        char buf[64];
        for (int fd : senders) {
            while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
                if (std::memcmp(buf, "\xff\xff\xff\xff" "challenge ", 14) == 0)
                    handled++;
            }
        }
    }
    for (int fd : senders)
        close(fd);
    if (handled != sent)
        state.SkipWithError("some requests got no reply");
    state.SetItemsProcessed(handled);
    state.counters["replies/s"] = benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetChallengeOverUdp)->Arg(1)->Arg(200)->UseRealTime();

}  // namespace
