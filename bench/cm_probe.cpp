// Command-line probe of the collision model.
//
//   cm_probe MAP [--nocurves] [--info] [--traces FILE] [--bench N]
//
// MAP is a map file or "pack.pk3:maps/x.bsp"; either way it is loaded
// through the file system. --info prints
//   checksum planes brushes leafs clusters areas models patches
// --traces reads "sx sy sz ex ey ez minx miny minz maxx maxy maxz mask" lines
// (mask decimal or 0x hex) and prints one line per trace:
//   fraction endx endy endz nx ny nz dist surface_flags contents startsolid allsolid
// --bench N times N traces of each kind and prints traces per second.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/cm_bench_util.h"

namespace {

// Ends the program with status 1 through std::exit, so handlers registered with atexit still run.
// That is how the temporary folder goes away when a failure comes after main has mounted the map.
[[noreturn]] void Fail(const std::string &text) {
    std::fprintf(stderr, "cm_probe: %s\n", text.c_str());
    std::exit(1);
}

// Status 2 marks a bad command line, apart from the 1 that Fail gives for errors met while
// working.
void Usage() {
    std::fprintf(stderr, "usage: cm_probe MAP [--nocurves] [--info] [--traces FILE] [--bench N]\n"
                         "  MAP: a .bsp file or pack.pk3:maps/name.bsp\n");
    std::exit(2);
}

// Next whitespace-separated field of a line.
std::string_view NextField(std::string_view &line) {
    // Skips leading blanks, takes the run up to the next blank and cuts both off the caller's
    // view: "  1 2" gives "1" and leaves " 2". An empty result means the line is used up. The
    // field points into the caller's buffer, so it lasts only as long as that text does.
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
        i++;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
        j++;
    const std::string_view field = line.substr(i, j - i);
    line.remove_prefix(j);
    return field;
}

bool ParseFloat(std::string_view s, float *out) {
    if (s.empty())
        return false;
    // std::from_chars takes a minus sign but no plus, so a leading plus is dropped first.
    if (s.front() == '+')
        s.remove_prefix(1);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
    // The number must fill the whole field; "1.5x" stops at the x and is refused.
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Reads a mask as decimal, or as hex after 0x, and fails on an empty field, trailing characters or
// a value that does not fit 32 bits.
bool ParseMask(std::string_view s, int *out) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty())
        return false;
    // Hex masks may use the top bit (0x80000000).
    long long v = 0;
    // Parsed in 64 bits so that both signed and unsigned 32-bit spellings pass the range test.
    // 0x80000000 reads as 2147483648 and is stored as the int -2147483648; -1 and 0xFFFFFFFF give
    // the same mask.
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || v < -2147483648LL || v > 0xFFFFFFFFLL)
        return false;
    *out = static_cast<int>(static_cast<std::uint32_t>(v));
    return true;
}

void RunTraceFile(const char *path) {
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        Fail(std::string("cannot read ") + path);
    char buf[1024];
    int lineno = 0;
    while (std::fgets(buf, sizeof buf, f)) {
        lineno++;
        std::string_view line(buf);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        // The blank test works on a copy of the view, because NextField would otherwise eat the
        // first number. A # counts as a comment only in the first column.
        std::string_view probe = line;
        if (NextField(probe).empty() || line.front() == '#')
            continue;   // blank or comment

        float v[12];
        int mask = 0;
        bool ok = true;
        // After the first bad field the && stops further reads. A short line fails too, since
        // NextField then returns an empty field, which ParseFloat refuses.
        for (float &x : v)
            ok = ok && ParseFloat(NextField(line), &x);
        ok = ok && ParseMask(NextField(line), &mask);
        // Anything left after the mask makes the line an error.
        ok = ok && NextField(line).empty();
        if (!ok) {
            std::fclose(f);
            Fail(std::string(path) + ":" + std::to_string(lineno) + ": expected 12 numbers and a mask");
        }

        TraceResult tr;
        // The twelve floats lie in the order of the line: start at 0, end at 3, mins at 6, maxs at
        // 9.
        CM_BoxTrace(&tr, &v[0], &v[3], &v[6], &v[9], nullptr, mask);
        std::printf("%.6f %.6f %.6f %.6f %.6f %.6f %.6f %.6f %d %d %d %d\n", tr.fraction, tr.endpos[0],
                    tr.endpos[1], tr.endpos[2], tr.plane.normal[0], tr.plane.normal[1], tr.plane.normal[2],
                    tr.plane.dist, tr.surface_flags, tr.contents, tr.startsolid, tr.allsolid);
    }
    std::fclose(f);
}

using Clock = std::chrono::steady_clock;

// Both divisions are guarded against zero. For example, 1000 calls in 0.002 seconds with 2500
// brush tests print 500000 per second and 2.50 tests each.
void Report(const char *kind, long long n, double seconds, long long brushtests) {
    std::printf("%-22s %10.0f per second  %7.2f brush tests each\n", kind, seconds > 0 ? n / seconds : 0.0,
                n ? static_cast<double>(brushtests) / static_cast<double>(n) : 0.0);
}

// Calls run n times, going round the cases again when they run out: with 4096 cases, n = 10000
// makes two full passes and 1808 calls more. The time includes this small loop.
template <typename F>
void Time(const char *kind, long long n, const std::vector<cmbench::TraceCase> &cases, F &&run) {
    if (cases.empty()) {
        std::printf("%-22s no open space found\n", kind);
        return;
    }
    // The engine's counter is global and keeps adding up, so it is zeroed here to hold only this
    // kind's tests when Report reads it.
    cm_brush_traces = 0;
    const auto t0 = Clock::now();
    std::size_t k = 0;
    for (long long i = 0; i < n; i++) {
        run(cases[k]);
        if (++k == cases.size())
            k = 0;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    Report(kind, n, s, cm_brush_traces);
}

// Fixed seeds give the same sweeps on each run over the same map, so results can be compared.
// MakeTraces may return fewer than 4096 cases, or none, which Time handles.
void RunBench(long long n) {
    static const vec3_t zero = {0.0f, 0.0f, 0.0f};
    const auto points = cmbench::MakeTraces(4096, 1024.0f, 1, zero, zero);
    const auto box128 = cmbench::MakeTraces(4096, 128.0f, 2, cmbench::kPlayerMins, cmbench::kPlayerMaxs);
    const auto box1024 = cmbench::MakeTraces(4096, 1024.0f, 3, cmbench::kPlayerMins, cmbench::kPlayerMaxs);
    TraceResult tr;
    // Writing each result to a volatile keeps the compiler from dropping the traces as unused.
    volatile int sink = 0;

    Time("point trace 1024", n, points, [&](const cmbench::TraceCase &c) {
        CM_BoxTrace(&tr, c.start, c.end, zero, zero, nullptr, cmbench::kShotMask);
        sink = sink + static_cast<int>(tr.fraction * 8);
    });
    Time("player box 128", n, box128, [&](const cmbench::TraceCase &c) {
        CM_BoxTrace(&tr, c.start, c.end, cmbench::kPlayerMins, cmbench::kPlayerMaxs, nullptr, cmbench::kPlayerMask);
        sink = sink + static_cast<int>(tr.fraction * 8);
    });
    Time("player box 1024", n, box1024, [&](const cmbench::TraceCase &c) {
        CM_BoxTrace(&tr, c.start, c.end, cmbench::kPlayerMins, cmbench::kPlayerMaxs, nullptr, cmbench::kPlayerMask);
        sink = sink + static_cast<int>(tr.fraction * 8);
    });
    // Start and end are the same point, so only the fit of the box is tested. The sweeps' end
    // points are used because, unlike their starts, they were not checked to be open, so blocked
    // positions can occur too.
    Time("position test", n, box128, [&](const cmbench::TraceCase &c) {
        CM_BoxTrace(&tr, c.end, c.end, cmbench::kPlayerMins, cmbench::kPlayerMaxs, nullptr, cmbench::kPlayerMask);
        sink = sink + tr.startsolid;
    });
    Time("point contents", n, points, [&](const cmbench::TraceCase &c) {
        sink = sink + CM_PointContents(c.end, nullptr);
    });
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2)
        Usage();
    const std::string source = argv[1];
    bool info = false, nocurves = false;
    const char *tracefile = nullptr;
    long long bench = 0;
    for (int i = 2; i < argc; i++) {
        const std::string_view a = argv[i];
        if (a == "--info") {
            info = true;
        } else if (a == "--nocurves") {
            nocurves = true;
        } else if (a == "--traces" && i + 1 < argc) {
            tracefile = argv[++i];
        } else if (a == "--bench" && i + 1 < argc) {
            const std::string_view s = argv[++i];
            const auto r = std::from_chars(s.data(), s.data() + s.size(), bench);
            // The whole argument must be a positive number: "10k" is refused, as are 0 and values
            // too large for long long.
            if (r.ec != std::errc() || r.ptr != s.data() + s.size() || bench < 1)
                Fail("--bench needs a positive count");
        } else {
            Usage();
        }
    }
    if (tracefile && !std::filesystem::exists(tracefile))
        Fail(std::string("cannot read ") + tracefile);

    // The temporary game folder goes away however the program ends (the
    // engine's error path exits too).
    static cmbench::Mount mount;
    std::string err;
    const bool mounted = cmbench::MountMap(source, &mount, &err);
    // Registered before the result is tested, because MountMap can fail after it has made the
    // folder; Unmount does nothing while root is empty. The mount is static so that it outlives
    // main's locals and the handler can reach it without a capture.
    std::atexit([] { cmbench::Unmount(mount); });
    if (!mounted)
        Fail(err);
    if (!cmbench::InitCore(mount))
        Fail("cannot enter " + mount.root);
    // Looked up before the load, so a wrong map name is reported together with the source the user
    // gave.
    if (FS_LoadFile(mount.mappath.c_str(), nullptr) < 0)
        Fail("cannot find " + mount.mappath + " in " + source);

    // A malformed map ends the program through the engine's error path,
    // which prints the reason.
    unsigned checksum = 0;
    const auto t0 = Clock::now();
    CMod_LoadBrushModel(mount.mappath.c_str(), false, &checksum);
    const double loadtime = std::chrono::duration<double>(Clock::now() - t0).count();
    // Set after InitCore has started the cvars and after the load has been timed, but before the
    // traces and the benchmark run.
    if (nocurves)
        Cvar_ForceSet("cm_noCurves", "1");

    if (info) {
        std::printf("%d %d %d %d %d %d %d %d\n", static_cast<int>(checksum), CM_NumPlanes(), CM_NumBrushes(),
                    CM_NumLeafs(), CM_NumClusters(), CM_NumAreas(), CM_NumInlineModels(), CM_NumPatches());
    }
    if (tracefile)
        RunTraceFile(tracefile);
    if (bench > 0) {
        std::printf("%s: loaded in %.1f ms\n", source.c_str(), loadtime * 1000.0);
        RunBench(bench);
    }
    std::fflush(stdout);
    return 0;
}
