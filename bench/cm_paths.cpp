// The collision model's trace against the reference trace it was made
// faster from, in one program, on real maps.
//
//   cm_paths [--check N] [--rounds R] [map ...]
//
// For each map (default: twelve of the OpenArena pack) and each kind of
// trace, the seeded cases are first replayed both ways and compared field
// by field (N cases a map, spread over the replay kinds; default 25,000),
// then timed in alternating rounds of the reference and the engine's
// trace; the best round of each gives traces per second and the ratio.
// The kinds: the replay kinds (random, axial, zero-length, start-solid,
// grazing) and the probe's (1024-unit points, 128- and 1024-unit player
// boxes from open space). Exits 1 when any trace differs.
//
//   cm_paths --check 1000000 --rounds 0     the long check, no timing
//   cm_paths --only new|old ...               time one path alone (for profiles)

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/cm_bench_util.h"
#include "bench/load_average.h"
#include "tests/support/openarena.h"
#include "tests/support/trace_replay.h"

namespace {

using Clock = std::chrono::steady_clock;

const char *const kDefaultMaps[] = {"oa_dm1",    "oa_dm4",    "aggressor",  "kaos",     "ctf_compromise",
                                    "oa_spirit3", "ctf_inyard", "q3dm6ish",  "hydronex", "oa_bases3",
                                    "wrackdm17", "sleekgrinder"};

constexpr int kTimedCases = 8192;
int only = -1;   // 0 the reference, 1 the engine's trace, -1 both   // per kind: a working set like a busy server's

// The probe's sweeps as replay cases.
std::vector<replay::Case> ProbeCases(int which) {
    static const vec3_t zero = {0.0f, 0.0f, 0.0f};
    const bool point = which == 0;
    const auto sweeps = cmbench::MakeTraces(kTimedCases, which == 1 ? 128.0f : 1024.0f, 1 + which,
                                            point ? zero : cmbench::kPlayerMins, point ? zero : cmbench::kPlayerMaxs);
    std::vector<replay::Case> out(sweeps.size());
    for (std::size_t i = 0; i < sweeps.size(); i++) {
        replay::Case &c = out[i];
        std::memset(&c, 0, sizeof c);
        VectorCopy(sweeps[i].start, c.start);
        VectorCopy(sweeps[i].end, c.end);
        VectorCopy(point ? zero : cmbench::kPlayerMins, c.mins);
        VectorCopy(point ? zero : cmbench::kPlayerMaxs, c.maxs);
        c.mask = point ? cmbench::kShotMask : cmbench::kPlayerMask;
        c.model = replay::kWorld;
    }
    return out;
}

double TimeRound(const std::vector<replay::Case> &cases, bool reference) {
    TraceResult tr;
    int tests = 0;
    volatile float sink = 0.0f;
    const auto t0 = Clock::now();
    for (const replay::Case &c : cases) {
        replay::Run(c, reference, &tr, &tests);
        sink = sink + tr.fraction;
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Totals {
    double old_s = 0, new_s = 0;
    long long n = 0;
};

void TimeKind(const char *map, const char *kind, const std::vector<replay::Case> &cases, int rounds,
              Totals *total) {
    if (cases.empty() || rounds <= 0)
        return;
    double best_old = 1e30, best_new = 1e30;
    if (only >= 0) {
        for (int r = 0; r < rounds; r++)
            TimeRound(cases, only == 0);
        return;
    }
    for (int r = 0; r < rounds; r++) {
        // Alternating, each path first in turn.
        const bool old_first = (r & 1) == 0;
        const double a = TimeRound(cases, old_first);
        const double b = TimeRound(cases, !old_first);
        best_old = std::min(best_old, old_first ? a : b);
        best_new = std::min(best_new, old_first ? b : a);
    }
    const double n = static_cast<double>(cases.size());
    std::printf("%-15s %-17s %10.2f %10.2f %7.2fx\n", map, kind, n / best_old / 1e6, n / best_new / 1e6,
                best_old / best_new);
    total->old_s += best_old;
    total->new_s += best_new;
    total->n += static_cast<long long>(cases.size());
}

int CheckCases(const char *map, const char *kind, const std::vector<replay::Case> &cases) {
    std::string first;
    const int differ = replay::CountDifferences(cases, &first);
    if (differ)
        std::printf("%s %s: %d of %zu traces differ; first: %s\n", map, kind, differ, cases.size(), first.c_str());
    return differ;
}

}  // namespace

int main(int argc, char **argv) {
    long long check = 25000;
    int rounds = 5;
    std::vector<std::string> maps;
    for (int i = 1; i < argc; i++) {
        const std::string_view a = argv[i];
        auto number = [&](long long *out) {
            if (i + 1 >= argc)
                return false;
            const std::string_view s = argv[++i];
            const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
            return r.ec == std::errc() && r.ptr == s.data() + s.size() && *out >= 0;
        };
        long long v = 0;
        if (a == "--check" && number(&v)) {
            check = v;
        } else if (a == "--only" && i + 1 < argc && (argv[i + 1] == std::string_view("new") ||
                                                      argv[i + 1] == std::string_view("old"))) {
            only = argv[++i] == std::string_view("new") ? 1 : 0;
        } else if (a == "--rounds" && number(&v)) {
            rounds = static_cast<int>(v);
        } else if (!a.empty() && a[0] != '-') {
            maps.emplace_back(a);
        } else {
            std::fprintf(stderr, "usage: cm_paths [--check N] [--rounds R] [--only new|old] [map ...]\n");
            return 2;
        }
    }
    if (maps.empty())
        maps.assign(std::begin(kDefaultMaps), std::end(kDefaultMaps));

    static cmbench::Mount mount;
    std::string err;
    if (!cmbench::MountMap(std::string(kOpenArenaPack) + ":maps/oa_dm1.bsp", &mount, &err)) {
        std::fprintf(stderr, "cm_paths: %s\n", err.c_str());
        return 1;
    }
    std::atexit([] { cmbench::Unmount(mount); });
    if (!cmbench::InitCore(mount)) {
        std::fprintf(stderr, "cm_paths: cannot enter %s\n", mount.root.c_str());
        return 1;
    }

    std::printf("load average at start: %s\n", LoadAverage().c_str());
    std::printf("%-15s %-17s %10s %10s %8s\n", "map", "kind", "old Mtr/s", "new Mtr/s", "ratio");
    long long differ = 0, checked = 0;
    Totals all;
    Totals per_kind[replay::kNumKinds + 3];
    static const char *const probe_names[3] = {"point 1024", "player box 128", "player box 1024"};
    for (const std::string &map : maps) {
        const std::string path = "maps/" + map + ".bsp";
        if (FS_LoadFile(path.c_str(), nullptr) < 0) {
            std::printf("%s: not in the pack\n", map.c_str());
            differ++;
            continue;
        }
        Cvar_ForceSet("flushmap", "0");
        CMod_LoadBrushModel(path.c_str(), false, nullptr);
        const std::uint64_t seed = std::hash<std::string>{}(path);
        for (int kind = 0; kind < replay::kNumKinds; kind++) {
            const long long n = check / replay::kNumKinds;
            // The check in slices, so a million cases never sit in memory.
            for (long long done = 0; done < n;) {
                const int slice = static_cast<int>(std::min<long long>(n - done, 200000));
                const auto cases = replay::MakeCases(kind, slice, seed + static_cast<std::uint64_t>(done));
                differ += CheckCases(map.c_str(), replay::KindName(kind), cases);
                checked += slice;
                done += slice;
            }
            if (rounds > 0)
                TimeKind(map.c_str(), replay::KindName(kind), replay::MakeCases(kind, kTimedCases, seed + 99),
                         rounds, &per_kind[kind]);
        }
        for (int which = 0; which < 3; which++) {
            const auto cases = ProbeCases(which);
            differ += CheckCases(map.c_str(), probe_names[which], cases);
            checked += static_cast<long long>(cases.size());
            TimeKind(map.c_str(), probe_names[which], cases, rounds, &per_kind[replay::kNumKinds + which]);
        }
        std::fflush(stdout);
    }
    if (rounds > 0) {
        for (int k = 0; k < replay::kNumKinds + 3; k++) {
            const Totals &t = per_kind[k];
            if (t.n)
                std::printf("%-15s %-17s %10.2f %10.2f %7.2fx\n", "all maps",
                            k < replay::kNumKinds ? replay::KindName(k) : probe_names[k - replay::kNumKinds],
                            t.n / t.old_s / 1e6, t.n / t.new_s / 1e6, t.old_s / t.new_s);
            all.old_s += t.old_s;
            all.new_s += t.new_s;
            all.n += t.n;
        }
        std::printf("%-15s %-17s %10.2f %10.2f %7.2fx\n", "all maps", "all kinds", all.n / all.old_s / 1e6,
                    all.n / all.new_s / 1e6, all.old_s / all.new_s);
    }
    std::printf("checked %lld traces on %zu maps: %lld differ\n", checked, maps.size(), differ);
    std::printf("load average at end: %s\n", LoadAverage().c_str());
    return differ ? 1 : 0;
}
