// The renderer's world on the real map pack, on a recording GL table (no
// driver): loading the largest map with the game data's shaders and the
// images they name, and the CPU front end of one view from each spawn spot of
// oa_dm1, aggressor, kaos and oa_ctf2 at 640x480 (fov 90 x 73.7): leaf
// marking by the view cluster's row and the world walk with frustum and
// face-plane culling into the mesh list. "mark" rebuilds the visible-leaf
// list each frame (a new cluster), "walk" keeps it (the same cluster).
// Counters per frame: surfaces queued, leaves walked.
//
// Whole frames of the same views through the back end, each queued surface
// batched and drawn on its own (no sorting or merging yet: the mesh lists
// are the view code's): on the recording table with the GL calls and the
// state changes per frame, and on Mesa's llvmpipe headless at 640x480.
//
// The same views as the game draws them, through R_RenderScene with the
// map's brush entities at rest: marking, culling, queuing, the sort, merged
// batches, the sky and the back end. "SceneFrontEnd" on a table that only
// counts the calls, so its time is the CPU's (GL calls, state changes,
// batches drawn and surfaces queued per frame); "SceneHeadless" the whole
// frame on llvmpipe, finished.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "tests/ref_gl/test_bsp_maps.h"
#include "tests/support/gl_headless.h"
#include "tests/support/openarena.h"
#include "tests/support/recording_gl.h"
#include "zvcommon/cvar.h"

namespace {

constexpr const char *kFrameMaps[] = {"oa_dm1", "aggressor", "kaos", "oa_ctf2"};
constexpr float kEyeHeight = 26.0f;

bool Start() {
    static const std::string error = [] {
        std::string e = rmap::StartRenderer(true);
        if (e.empty()) {
            R_InitBackend();
            zvglEnable(GL_TEXTURE_2D);
        }
        return e;
    }();
    if (!error.empty())
        std::fprintf(stderr, "bench_r_world: %s\n", error.c_str());
    return error.empty();
}

std::string LargestMap(std::size_t *bytes) {
    std::string name;
    *bytes = 0;
    ForEachOpenArenaMap([&](const std::string &map, const std::vector<unsigned char> &bsp) {
        if (bsp.size() > *bytes) {
            *bytes = bsp.size();
            name = map;
        }
    });
    return name;
}

void BM_LoadLargestMap(benchmark::State &state) {
    if (!Start())
        return state.SkipWithError("no game data");
    std::size_t bytes = 0;
    const std::string map = LargestMap(&bytes);
    const std::string path = "maps/" + map + ".bsp";
    Cvar_ForceSet("flushmap", "1");
    for (auto _ : state) {
        R_RegisterWorldModel(path.c_str());
        benchmark::DoNotOptimize(r_worldbrushmodel);
        // The map and its shaders go again, so every load registers them.
        state.PauseTiming();
        R_BeginRegistration();
        R_EndRegistration();
        state.ResumeTiming();
    }
    state.SetLabel(map + ", " + std::to_string(bytes / 1024) + " KiB");
}

// The views from a map's spawn spots at 640x480, the map loaded as the
// world (again when the GL it was loaded on has gone).
std::vector<rmap::View> LoadViews(const char *map, bool reload) {
    std::vector<rmap::View> views;
    std::vector<unsigned char> bsp;
    if (!OpenArenaMapFile(map, &bsp))
        return views;
    Cvar_ForceSet("flushmap", reload ? "1" : "0");
    R_RegisterWorldModel((std::string("maps/") + map + ".bsp").c_str());
    Cvar_ForceSet("flushmap", "0");
    const std::string entities = BspEntities(bsp);
    const std::vector<rmap::Spot> spots = rmap::SpawnSpots(entities.c_str());
    for (const rmap::Spot &spot : spots) {
        rmap::View v;
        v.origin[0] = spot.origin[0];
        v.origin[1] = spot.origin[1];
        v.origin[2] = spot.origin[2] + kEyeHeight;
        v.angles[1] = spot.yaw;
        v.fov = 90.0f;
        v.fovY = CalcFov(90.0f, 640.0f, 480.0f);
        views.push_back(v);
    }
    return views;
}

// Which GL the pointers reach: the recording table or the headless driver.
glheadless::Context headless;
const char *loadedOn = nullptr;   // the map whose lightmaps the current GL holds

bool UseGL(bool real, const char *map) {
    const bool isReal = headless.context != nullptr;
    if (real != isReal) {
        if (isReal) {
            glheadless::Close(&headless);
            recgl::Install();
        } else {
            std::string error;
            if (!glheadless::Open(&headless, 640, 480, &error)) {
                std::fprintf(stderr, "bench_r_world: %s\n", error.c_str());
                recgl::Install();
                return false;
            }
        }
        R_InitBackend();
        zvglEnable(GL_TEXTURE_2D);
        // The map's shaders and images go with it, to be loaded again on the
        // GL now in use.
        R_BeginRegistration();
        R_EndRegistration();
        loadedOn = nullptr;
    }
    if (loadedOn != map) {
        LoadViews(map, true);
        loadedOn = map;
    }
    return true;
}

void BM_WorldFrontEnd(benchmark::State &state, const char *map, bool mark) {
    if (!Start())
        return state.SkipWithError("no game data");
    const std::vector<rmap::View> views = LoadViews(map, false);
    if (views.empty())
        return state.SkipWithError("no spawn spots");
    long long surfaces = 0, leaves = 0, frames = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const rmap::View &v = views[next];
        if (mark) {
            next = (next + 1) % views.size();
            viewCluster = -1;
        }
        r_speedsCounters.worldPolys = r_speedsCounters.worldLeafs = 0;
        benchmark::DoNotOptimize(rmap::DrawWorld(v));
        surfaces += r_speedsCounters.worldPolys;
        leaves += r_speedsCounters.worldLeafs;
        frames++;
    }
    state.counters["surfaces"] = static_cast<double>(surfaces) / static_cast<double>(frames);
    state.counters["leaves"] = static_cast<double>(leaves) / static_cast<double>(frames);
    state.counters["spots"] = static_cast<double>(views.size());
}

bool IsStateChange(const char *name) {
    static const char *const kState[] = {"glEnable",   "glDisable",   "glBlendFunc", "glDepthFunc",
                                         "glDepthMask", "glBindTexture", "glCullFace", "glTexEnvi",
                                         "glAlphaFunc", "glPolygonOffset"};
    for (const char *s : kState)
        if (!std::strcmp(name, s))
            return true;
    return false;
}

void BM_FrameRecording(benchmark::State &state, const char *map) {
    if (!Start() || !UseGL(false, map))
        return state.SkipWithError("no game data");
    const std::vector<rmap::View> views = LoadViews(map, false);
    if (views.empty())
        return state.SkipWithError("no spawn spots");
    long long calls = 0, changes = 0, draws = 0, frames = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        recgl::Clear();
        const int flushes = r_speedsCounters.flushes;
        rmap::DrawFrame(views[next], 640, 480);
        next = (next + 1) % views.size();
        state.PauseTiming();
        calls += static_cast<long long>(recgl::TotalCalls());
        for (const recgl::Call &c : recgl::Calls())
            changes += IsStateChange(c.name);
        draws += r_speedsCounters.flushes - flushes;
        frames++;
        state.ResumeTiming();
    }
    state.counters["gl_calls"] = static_cast<double>(calls) / static_cast<double>(frames);
    state.counters["state_changes"] = static_cast<double>(changes) / static_cast<double>(frames);
    state.counters["draws"] = static_cast<double>(draws) / static_cast<double>(frames);
}

void BM_FrameHeadless(benchmark::State &state, const char *map) {
    if (!Start())
        return state.SkipWithError("no game data");
    if (!UseGL(true, map))
        return state.SkipWithError("no headless GL");
    const std::vector<rmap::View> views = LoadViews(map, false);
    if (views.empty())
        return state.SkipWithError("no spawn spots");
    std::size_t next = 0;
    for (auto _ : state) {
        rmap::DrawFrame(views[next], 640, 480);
        zvglFinish();
        next = (next + 1) % views.size();
    }
}

// The refdef of a view at 640x480 with the map's inline models as brush
// entities at rest.
struct Scene {
    RefDef refdef{};
    std::vector<RenderEntity> entities;
};

Scene SceneOf(const rmap::View &v) {
    Scene scene;
    for (int i = 1; i < r_worldbrushmodel->numSubmodels; i++) {
        RenderEntity e{};
        e.type = RT_MODEL;
        e.model = &mod_inline[i];
        Matrix_Identity(e.axis);
        e.scale = 1.0f;
        scene.entities.push_back(e);
    }
    RefDef &rd = scene.refdef;
    rd.width = 640;
    rd.height = 480;
    rd.fovX = v.fov;
    rd.fovY = v.fovY;
    VectorCopy(v.origin, rd.viewOrigin);
    VectorCopy(v.angles, rd.viewAngles);
    rd.time = 1.0f;
    return scene;
}

// The extensions a game start binds from the GL's list: with compiled
// vertex arrays a batch is one glDrawElements, not strips of elements.
void BindExtensions() {
    glConfig.extensionsString = reinterpret_cast<const char *>(zvglGetString(GL_EXTENSIONS));
    R_InitExtensions();
    R_InitBackend();
    zvglEnable(GL_TEXTURE_2D);
}

std::vector<Scene> SceneViews(const char *map) {
    static bool viewPartsStarted = false;
    if (!viewPartsStarted) {
        R_InitSpriteMesh();
        R_InitSky();
        viewPartsStarted = true;
    }
    BindExtensions();
    glState.vidWidth = 640;
    glState.vidHeight = 480;
    std::vector<Scene> scenes;
    for (const rmap::View &v : LoadViews(map, false))
        scenes.push_back(SceneOf(v));
    return scenes;
}

void Render(Scene &scene) {
    scene.refdef.numEntities = static_cast<int>(scene.entities.size());
    scene.refdef.entities = scene.entities.data();
    R_RenderScene(&scene.refdef);
}

void BM_SceneFrontEnd(benchmark::State &state, const char *map) {
    if (!Start() || !UseGL(false, map))
        return state.SkipWithError("no game data");
    std::vector<Scene> scenes = SceneViews(map);
    if (scenes.empty())
        return state.SkipWithError("no spawn spots");
    // State changes, read from a log of one frame of each view.
    long long changes = 0;
    for (Scene &scene : scenes) {
        recgl::Clear();
        Render(scene);
        for (const recgl::Call &c : recgl::Calls())
            changes += IsStateChange(c.name);
    }
    // Counted only from here; a new table binds its extensions again.
    recgl::Install(0);
    BindExtensions();
    long long calls = 0, batches = 0, surfaces = 0, frames = 0;
    std::size_t next = 0;
    for (auto _ : state) {
        const std::size_t before = recgl::TotalCalls();
        Render(scenes[next]);
        next = (next + 1) % scenes.size();
        calls += static_cast<long long>(recgl::TotalCalls() - before);
        batches += r_speedsCounters.flushes;
        surfaces += r_speedsCounters.worldPolys;
        frames++;
    }
    recgl::Install();
    BindExtensions();
    state.counters["gl_calls"] = static_cast<double>(calls) / static_cast<double>(frames);
    state.counters["state_changes"] = static_cast<double>(changes) / static_cast<double>(scenes.size());
    state.counters["batches"] = static_cast<double>(batches) / static_cast<double>(frames);
    state.counters["surfaces"] = static_cast<double>(surfaces) / static_cast<double>(frames);
}

void BM_SceneHeadless(benchmark::State &state, const char *map) {
    if (!Start())
        return state.SkipWithError("no game data");
    if (!UseGL(true, map))
        return state.SkipWithError("no headless GL");
    std::vector<Scene> scenes = SceneViews(map);
    if (scenes.empty())
        return state.SkipWithError("no spawn spots");
    std::size_t next = 0;
    for (auto _ : state) {
        Render(scenes[next]);
        zvglFinish();
        next = (next + 1) % scenes.size();
    }
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_LoadLargestMap", BM_LoadLargestMap)->Unit(benchmark::kMillisecond);
    for (const char *map : kFrameMaps) {
        benchmark::RegisterBenchmark((std::string("BM_WorldFrontEnd/mark/") + map).c_str(), BM_WorldFrontEnd, map, true)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((std::string("BM_WorldFrontEnd/walk/") + map).c_str(), BM_WorldFrontEnd, map, false)
            ->Unit(benchmark::kMicrosecond);
    }
    for (const char *map : kFrameMaps)
        benchmark::RegisterBenchmark((std::string("BM_FrameRecording/") + map).c_str(), BM_FrameRecording, map)
            ->Unit(benchmark::kMicrosecond);
    for (const char *map : kFrameMaps)
        benchmark::RegisterBenchmark((std::string("BM_FrameHeadless/") + map).c_str(), BM_FrameHeadless, map)
            ->Unit(benchmark::kMillisecond);
    for (const char *map : kFrameMaps)
        benchmark::RegisterBenchmark((std::string("BM_SceneFrontEnd/") + map).c_str(), BM_SceneFrontEnd, map)
            ->Unit(benchmark::kMicrosecond);
    for (const char *map : kFrameMaps)
        benchmark::RegisterBenchmark((std::string("BM_SceneHeadless/") + map).c_str(), BM_SceneHeadless, map)
            ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
