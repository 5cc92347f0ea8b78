// zvbots: scripted clients against a running server, as a load tool.
//
//   zvbots HOST:PORT --clients N --seconds S [--script NAME] [--verbose] [--record FILE]
//
// N clients in this one thread connect, go through the signon and move by
// the script for S seconds, decoding every frame. One line per client, then
// "total clients=N connected=C frames=F bad=B spawned=S moved=M frags=K
// deaths=D" (S: clients whose own player entity was in their frames; M:
// clients whose own origin got more than 64 units from where it first was;
// K: the sum of the clients' own scores; D: the obituaries they received). Exit code 0 only when every
// client got into the game, stayed there, and nothing was bad; 2 for a bad
// command line or no sockets. --record writes every datagram to and from
// the server into FILE (the records of tc_record), for the Huffman coder's
// benchmark.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/test_client.h"

namespace {

constexpr int ZVBOTS_MAX_SECONDS = 24 * 3600;

void Usage() {
    std::fprintf(stderr,
                 "usage: zvbots HOST:PORT --clients N --seconds S [--script NAME] [--verbose] [--record FILE]\n"
                 "  N 1..%i, S 1..%i, scripts: %s\n",
                 TC_MAX_CLIENTS, ZVBOTS_MAX_SECONDS, TC_ScriptNames());
}

// Strict decimal within [lo, hi].
bool ParseCount(const char *text, int lo, int hi, int *out) {
    if (!*text)
        return false;
    long long v = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        if (v > hi)
            return false;
    }
    if (v < lo)
        return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const char *host = nullptr;
    int clients = 0, seconds = 0;
    const char *script_name = "idle";
    const char *record = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        const bool has_value = i + 1 < argc;
        if (std::strcmp(a, "--clients") == 0 && has_value) {
            if (!ParseCount(argv[++i], 1, TC_MAX_CLIENTS, &clients)) {
                Usage();
                return 2;
            }
        } else if (std::strcmp(a, "--seconds") == 0 && has_value) {
            if (!ParseCount(argv[++i], 1, ZVBOTS_MAX_SECONDS, &seconds)) {
                Usage();
                return 2;
            }
        } else if (std::strcmp(a, "--script") == 0 && has_value) {
            script_name = argv[++i];
        } else if (std::strcmp(a, "--record") == 0 && has_value) {
            record = argv[++i];
        } else if (std::strcmp(a, "--verbose") == 0) {
            tc_verbose = true;
        } else if (a[0] != '-' && !host) {
            host = a;
        } else {
            Usage();
            return 2;
        }
    }
    if (!host || !clients || !seconds) {
        Usage();
        return 2;
    }
    const TcScript *script = TC_FindScript(script_name);
    if (!script) {
        std::fprintf(stderr, "zvbots: no script \"%s\" (%s)\n", script_name, TC_ScriptNames());
        return 2;
    }

    if (record && !(tc_record = std::fopen(record, "wb"))) {
        std::fprintf(stderr, "zvbots: cannot write %s\n", record);
        return 2;
    }
    TC_InitCore();
    NetAdr server;
    if (!TC_ParseAddress(host, &server)) {
        std::fprintf(stderr, "zvbots: bad server address \"%s\"\n", host);
        return 2;
    }

    // Each client's record holds its level and entity rings: too large for the stack.
    auto *bots = static_cast<TestClient *>(std::calloc(static_cast<std::size_t>(clients), sizeof(TestClient)));
    if (!bots) {
        std::fprintf(stderr, "zvbots: no memory for %i clients\n", clients);
        return 2;
    }
    for (int i = 0; i < clients; i++) {
        TC_Init(&bots[i], i, &server, script, 0);
        if (!TC_OpenSocket(&bots[i])) {
            std::fprintf(stderr, "zvbots: no socket for client %i: %s\n", i, NET_ErrorString());
            for (int k = 0; k < i; k++)
                TC_CloseSocket(&bots[k]);
            std::free(bots);
            return 2;
        }
    }

    TC_RunClients(bots, clients, seconds * 1000, nullptr);

    char line[512];
    for (int i = 0; i < clients; i++) {
        TC_ClientLine(&bots[i], line, sizeof line);
        std::printf("%s\n", line);
    }
    TC_TotalLine(bots, clients, line, sizeof line);
    std::printf("%s\n", line);
    const bool good = TC_AllGood(bots, clients);

    for (int i = 0; i < clients; i++) {
        TC_Disconnect(&bots[i]);
        TC_CloseSocket(&bots[i]);
    }
    std::free(bots);
    if (tc_record && std::fclose(tc_record) != 0) {
        std::fprintf(stderr, "zvbots: could not write all of %s\n", record);
        return 1;
    }
    return good ? 0 : 1;
}
