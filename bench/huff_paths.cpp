// The Huffman decoder against the reference decoder it was made faster
// from, on recorded traffic, in one program.
//
//   huff_paths RECORDING [--rounds R] [--states]
//
// RECORDING holds the datagrams of a zvbots run (zvbots --record, or
// SOAK_RECORD with bench/soak). The compressed payloads of the sequenced
// packets, snapshots and other server messages one way and move messages
// the other, are first decoded both ways and compared (results and bytes,
// also with output limits that cut them short), then timed in alternating
// rounds, a few payloads at a time just after they are read (as the channel
// decodes what it just received); the best round of each gives decoded
// megabytes per second and the ratio, per way and for the two ways' mix.
// Exits 1 when any payload decodes differently.
// --states first prints the code lengths and how often the byte-at-a-time
// decoder meets each state on the recording.
//
// A recording of a fight of 16 clients on oa_dm1 for 20 s (one line):
//   SOAK_MAP=oa_dm1 SOAK_PACK=/usr/share/games/openarena/baseoa/pak1-maps.pk3
//     SOAK_SCRIPT=fight SOAK_RECORD=traffic.rec bench/soak 20 16

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/load_average.h"
#include "tests/support/huff_reference.h"
#include "tests/support/test_client.h"
#include "zvcommon/channel.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/huff.h"
#include "zvcommon/mem.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<byte>;

// The compressed payloads of the recording's sequenced packets, by way.
bool ReadRecording(const char *path, std::vector<Bytes> payloads[2]) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return false;
    byte head[3];
    while (std::fread(head, 1, 3, f) == 3) {
        const int way = head[0];
        const int length = head[1] | head[2] << 8;
        Bytes d(static_cast<std::size_t>(length));
        if (std::fread(d.data(), 1, d.size(), f) != d.size() || way > 1)
            break;
        const int header = way == TC_RECORD_TO_SERVER ? NETCHAN_HEADER_CLIENT : NETCHAN_HEADER_SERVER;
        if (length <= header || (d[0] == 0xff && d[1] == 0xff && d[2] == 0xff && d[3] == 0xff))
            continue;   // out-of-band, or nothing after the header
        if (!d[header - 1])
            continue;   // sent raw
        payloads[way].emplace_back(d.begin() + header, d.end());
    }
    std::fclose(f);
    return true;
}

int Decode(bool reference, const Bytes &in, byte *out, int maxoutlen) {
    const int n = static_cast<int>(in.size());
    return reference ? huffref::DecodeLimited(&huff_tree, in.data(), n, out, maxoutlen)
                     : Huff_DecodeLimited(&huff_tree, in.data(), n, out, maxoutlen);
}

// Both ways, with the full limit and with limits around the decoded size.
long long Check(const std::vector<Bytes> &payloads, const char *what) {
    long long differ = 0;
    static byte a[MAX_MSGLEN], b[MAX_MSGLEN];
    for (std::size_t i = 0; i < payloads.size(); i++) {
        const int full = Decode(true, payloads[i], a, MAX_MSGLEN);
        for (int limit : {MAX_MSGLEN, full, full - 1, full / 2, 1, 0}) {
            if (limit < 0)
                continue;
            const int want = Decode(true, payloads[i], a, limit);
            const int got = Decode(false, payloads[i], b, limit);
            if (got == want && (want <= 0 || !std::memcmp(a, b, static_cast<std::size_t>(want))))
                continue;
            if (!differ++)
                std::printf("%s payload %zu (%zu bytes), limit %d: %d against the reference's %d\n", what, i,
                            payloads[i].size(), limit, got, want);
        }
    }
    return differ;
}

// The channel decodes a datagram it has just read, so each small batch of
// payloads is touched first (not timed): the timing is of the decoding, not
// of the memory the recording lies in.
constexpr std::size_t kBatch = 16;

double TimeRound(const std::vector<Bytes> &payloads, bool reference) {
    static byte out[MAX_MSGLEN];
    volatile int sink = 0;
    double seconds = 0;
    for (std::size_t at = 0; at < payloads.size(); at += kBatch) {
        const std::size_t last = std::min(payloads.size(), at + kBatch);
        unsigned touch = 0;
        for (std::size_t i = at; i < last; i++)
            for (byte b : payloads[i])
                touch += b;
        sink = sink + static_cast<int>(touch);
        const auto t0 = Clock::now();
        for (std::size_t i = at; i < last; i++)
            sink = sink + Decode(reference, payloads[i], out, MAX_MSGLEN);
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    return seconds;
}

// One pass over a way's payloads: the bytes decoded and the best times of
// the reference and of the engine's decoder.
struct Pass {
    double decoded = 0, old_seconds = 0, new_seconds = 0;
};

void PrintRates(const char *what, std::size_t count, double in_bytes, const Pass &p) {
    std::printf("%-12s %7zu %9.1f %9.1f %10.0f %10.0f %7.2fx\n", what, count,
                in_bytes / static_cast<double>(count), p.decoded / static_cast<double>(count),
                p.decoded / p.old_seconds / 1e6, p.decoded / p.new_seconds / 1e6, p.old_seconds / p.new_seconds);
}

Pass TimeWay(const std::vector<Bytes> &payloads, const char *what, int rounds) {
    if (payloads.empty() || rounds <= 0)
        return {};
    static byte out[MAX_MSGLEN];
    long long decoded = 0, compressed = 0;
    for (const Bytes &p : payloads) {
        decoded += Decode(true, p, out, MAX_MSGLEN);
        compressed += static_cast<long long>(p.size());
    }
    // Rounds of at least a few million bytes, so the clock's grain is lost.
    int repeat = 1;
    while (decoded * repeat < 4000000)
        repeat++;
    double best_old = 1e30, best_new = 1e30;
    for (int r = 0; r < rounds; r++) {
        for (int way = 0; way < 2; way++) {
            const bool reference = (r + way) % 2 == 0;
            double t = 0;
            for (int k = 0; k < repeat; k++)
                t += TimeRound(payloads, reference);
            (reference ? best_old : best_new) = std::min(reference ? best_old : best_new, t);
        }
    }
    const Pass pass = {static_cast<double>(decoded), best_old / repeat, best_new / repeat};
    PrintRates(what, payloads.size(), static_cast<double>(compressed), pass);
    return pass;
}

// The decoder's state at byte boundaries: the inner node a walk stands on
// between two stream bytes (the root when a code has just ended).
struct StateWalk {
    const HuffNode *node;
    int symbols;
};

StateWalk WalkByte(const HuffNode *root, const HuffNode *node, int value) {
    int symbols = 0;
    for (int i = 0; i < 8; i++) {
        node = ((value >> i) & 1) ? node->right : node->left;
        if (!node->left) {
            symbols++;
            node = root;
        }
    }
    return {node, symbols};
}

// Code lengths, how often each state is met at a byte boundary of the
// recorded payloads, and how many bytes a reader started from the root at a
// byte takes to fall into step with the stream.
void PrintStates(const std::vector<Bytes> payloads[2]) {
    const HuffNode *root = huff_tree.root;
    int lengths[33] = {};
    for (int s = 0; s < HUFF_SYMBOLS; s++)
        lengths[huff_tree.table[s].length]++;
    std::printf("code lengths:");
    for (int l = 0; l <= 32; l++)
        if (lengths[l])
            std::printf(" %d:%d", l, lengths[l]);
    int most = 0;
    for (int n = HUFF_SYMBOLS; n < HUFF_NODES; n++)
        for (int v = 0; v < 256; v++)
            most = std::max(most, WalkByte(root, &huff_tree.nodes[n], v).symbols);
    std::printf("\nmost symbols completed within a byte: %d\n", most);
    for (int way = 1; way >= 0; way--) {
        long long seen[HUFF_NODES] = {}, total = 0;
        long long apart[10] = {}, points = 0;
        for (const Bytes &p : payloads[way]) {
            std::vector<const HuffNode *> at;
            const HuffNode *node = root;
            for (std::size_t b = 1; b < p.size(); b++) {
                at.push_back(node);
                seen[node - huff_tree.nodes]++;
                total++;
                node = WalkByte(root, node, p[b]).node;
            }
            at.push_back(node);
            for (std::size_t b = 0; b + 1 < at.size(); b++) {
                const HuffNode *guess = root;
                std::size_t k = b;
                while (k < at.size() - 1 && guess != at[k]) {
                    guess = WalkByte(root, guess, p[k + 1]).node;
                    k++;
                }
                apart[std::min<std::size_t>(k - b, 9)]++;
                points++;
            }
        }
        std::vector<std::pair<long long, int>> order;
        for (int n = HUFF_SYMBOLS; n < HUFF_NODES; n++)
            order.push_back({seen[n], n});
        std::sort(order.rbegin(), order.rend());
        std::printf("%s: %lld byte boundaries; states met, most often first (cumulative share):\n",
                    way ? "from server" : "to server", total);
        long long sum = 0;
        int used = 0;
        for (std::size_t i = 0; i < order.size(); i++) {
            sum += order[i].first;
            if (order[i].first)
                used++;
            if (i < 8 || i == 15 || i == 31 || i == 63 || i == 127)
                std::printf("  %3zu states: %6.2f %%\n", i + 1, 100.0 * sum / total);
        }
        std::printf("  %d states met at all\n  bytes until a reader from the root is in step:", used);
        for (int k = 0; k < 10; k++)
            std::printf(" %d%s:%.2f%%", k, k == 9 ? "+" : "", 100.0 * apart[k] / points);
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *path = nullptr;
    int rounds = 7;
    bool states = false;
    for (int i = 1; i < argc; i++) {
        const std::string_view a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            const std::string_view s = argv[++i];
            const auto r = std::from_chars(s.data(), s.data() + s.size(), rounds);
            if (r.ec != std::errc() || r.ptr != s.data() + s.size() || rounds < 0) {
                std::fprintf(stderr, "huff_paths: --rounds needs a count\n");
                return 2;
            }
        } else if (a == "--states") {
            states = true;
        } else if (!path && !a.empty() && a[0] != '-') {
            path = argv[i];
        } else {
            std::fprintf(stderr, "usage: huff_paths RECORDING [--rounds R] [--states]\n");
            return 2;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: huff_paths RECORDING [--rounds R] [--states]\n");
        return 2;
    }
    std::vector<Bytes> payloads[2];
    if (!ReadRecording(path, payloads)) {
        std::fprintf(stderr, "huff_paths: cannot read %s\n", path);
        return 1;
    }
    Memory_Init();
    Cmd_Init();
    Cvar_Init();
    Huff_Init();
    huffref::Init(&huff_tree);
    if (states)
        PrintStates(payloads);

    const long long differ = Check(payloads[0], "to server") + Check(payloads[1], "from server");
    std::printf("load average at start: %s\n", LoadAverage().c_str());
    std::printf("%-12s %7s %9s %9s %10s %10s %8s\n", "payloads", "count", "in bytes", "out bytes", "old MB/s",
                "new MB/s", "ratio");
    const Pass from = TimeWay(payloads[1], "from server", rounds);
    const Pass to = TimeWay(payloads[0], "to server", rounds);
    if (from.decoded > 0 && to.decoded > 0) {
        // The recording's mix: both ways' payloads once each.
        std::size_t count = 0;
        double in_bytes = 0;
        for (const auto &way : {payloads[0], payloads[1]}) {
            count += way.size();
            for (const Bytes &p : way)
                in_bytes += static_cast<double>(p.size());
        }
        PrintRates("both ways", count, in_bytes,
                   {from.decoded + to.decoded, from.old_seconds + to.old_seconds, from.new_seconds + to.new_seconds});
    }
    std::printf("%lld payloads compared: %lld differ\n",
                static_cast<long long>(payloads[0].size() + payloads[1].size()), differ);
    std::printf("load average at end: %s\n", LoadAverage().c_str());
    return differ ? 1 : 0;
}
