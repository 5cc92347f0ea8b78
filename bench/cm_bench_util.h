// Shared by the collision benchmark and cm_probe: mounting a map (a file or
// a pack entry) as the game folder of a bare engine core, and seeded random
// traces through the open space of the loaded map.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/trace_replay.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace cmbench {

constexpr int kPlayerMask = 0x2010001;   // a living player's trace mask
constexpr int kShotMask = 0x2000001;
inline constexpr vec3_t kPlayerMins = {-15.0f, -15.0f, -24.0f};
inline constexpr vec3_t kPlayerMaxs = {15.0f, 15.0f, 32.0f};

// A temporary game folder: "<root>/basecrv" holds a link to the pack, or
// "maps/<name>" links to the map file. The engine then loads `mappath`
// through the file system like any map.
struct Mount {
    std::string root;
    std::string mappath;
};

inline bool MountMap(const std::string &source, Mount *out, std::string *err) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/corvan-cm-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *err = "cannot create a temporary folder";
        return false;
    }
    out->root = tmpl;
    std::error_code ec;
    fs::create_directories(out->root + "/basecrv/maps", ec);

    const auto colon = source.find(".pk3:");
    if (colon != std::string::npos) {
        const std::string pack = source.substr(0, colon + 4);
        out->mappath = source.substr(colon + 5);
        const fs::path abs = fs::absolute(pack, ec);
        if (ec || !fs::is_regular_file(abs, ec)) {
            *err = "no such pack: " + pack;
            return false;
        }
        fs::create_symlink(abs, out->root + "/basecrv/" + abs.filename().string(), ec);
    } else {
        const fs::path abs = fs::absolute(source, ec);
        if (ec || !fs::is_regular_file(abs, ec)) {
            *err = "no such map file: " + source;
            return false;
        }
        out->mappath = "maps/" + abs.filename().string();
        fs::create_symlink(abs, out->root + "/basecrv/" + out->mappath, ec);
    }
    if (ec) {
        *err = "cannot link the map into " + out->root + ": " + ec.message();
        return false;
    }
    return true;
}

inline void Unmount(const Mount &m) {
    std::error_code ec;
    if (!m.root.empty())
        std::filesystem::remove_all(m.root, ec);
}

// The parts of the engine core the collision model needs, with the game
// folder under root.
inline bool InitCore(const Mount &m) {
    if (chdir(m.root.c_str()) != 0)
        return false;
    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    FS_InitFilesystem();
    return true;
}

// Deterministic generator so runs are comparable.
struct Rng {
    std::uint64_t s;
    explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<std::uint32_t>(s >> 11);
    }
    float Unit() { return static_cast<float>(Next() & 0xFFFFFF) / 16777216.0f; }   // [0, 1)
    float Range(float lo, float hi) { return lo + (hi - lo) * Unit(); }
};

struct TraceCase {
    vec3_t start;
    vec3_t end;
};

// A point of the playable space: in a leaf with a cluster, outside solid,
// and (for a box) where the box fits.
inline bool RandomOpenPoint(Rng &rng, const vec3_t mins, const vec3_t maxs, vec3_t out) {
    const CModel *world = CM_InlineModel(0);
    for (int attempt = 0; attempt < 10000; attempt++) {
        for (int i = 0; i < 3; i++)
            out[i] = rng.Range(world->mins[i], world->maxs[i]);
        const int leaf = CM_PointLeafnum(out);
        if (CM_LeafCluster(leaf) == -1 || (CM_PointContents(out, nullptr) & CONTENTS_SOLID))
            continue;
        TraceResult tr;
        CM_BoxTrace(&tr, out, out, mins, maxs, nullptr, kPlayerMask);
        if (!tr.startsolid)
            return true;
    }
    return false;
}

// count sweeps of the given length from open points in random directions.
inline std::vector<TraceCase> MakeTraces(int count, float length, std::uint64_t seed, const vec3_t mins,
                                         const vec3_t maxs) {
    Rng rng(seed);
    std::vector<TraceCase> out;
    out.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; i++) {
        TraceCase c;
        if (!RandomOpenPoint(rng, mins, maxs, c.start))
            break;
        vec3_t dir;
        replay::RandomDir(rng, dir);
        VectorMA(c.start, length, dir, c.end);
        out.push_back(c);
    }
    return out;
}

}  // namespace cmbench
