// Sixteen players of the real packs in one 640x480 view with no map: legs,
// torso and head in their default skins, each part on the tag of the part
// below it and interpolated between two frames that advance every frame,
// and a machine gun in every hand, under two dynamic lights (64 alias
// models). The front end (queueing, interpolation, lighting, sorting,
// batching) on the recording GL, which only counts the calls; and whole
// frames on Mesa's llvmpipe with no display.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_core.h"
#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/ref_gl.h"
#include "tests/ref_gl/scene_world.h"
#include "tests/support/gl_headless.h"
#include "tests/support/openarena.h"
#include "tests/support/recording_gl.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPlayers = 16;
// Player models of pak2-players, taken in turn.
constexpr const char *kModels[] = {"assassin", "beret",  "gargoyle", "kyonshi",  "liz",     "major",
                                   "merman",   "penguin", "sergei",  "skelebot", "smarine", "tony"};

char bench_root[64] = "/tmp/corvan-bench-players-XXXXXX";

struct Player {
    Model *lower, *upper, *head;
    SkinFile *lowerSkin, *upperSkin, *headSkin;
};

struct Scene {
    Player players[kPlayers];
    Model *gun = nullptr;
    std::vector<RenderEntity> ents;
    DynamicLight lights[2];
    int frame = 0;
};

bool StartEngine() {
    static const bool started = [] {
        if (!mkdtemp(bench_root))
            return false;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(bench_root, ec);
        });
        const std::string game = std::string(bench_root) + "/basecrv";
        std::filesystem::create_directories(game + "/scripts");
        for (const char *pack : {"pak0.pk3", "pak2-players.pk3"}) {
            const std::string from = std::string(kOpenArenaDir) + "/" + pack;
            if (!std::filesystem::exists(from)) {
                std::fprintf(stderr, "bench_players: %s is missing: install openarena-data\n", from.c_str());
                return false;
            }
            std::filesystem::create_symlink(from, game + "/" + pack);
        }
        BenchCore_Start(bench_root);
        return true;
    }();
    return started;
}

// The renderer's parts on whatever GL the pointers reach, and the players
// registered on it.
bool Register(Scene *s) {
    scenetest::StartRendererParts(kWidth, kHeight);
    s->gun = R_RegisterModel("models/weapons2/machinegun/machinegun.md3");
    if (!s->gun)
        return false;
    for (int i = 0; i < kPlayers; i++) {
        const std::string base = std::string("models/players/") + kModels[i % std::size(kModels)] + "/";
        Player &p = s->players[i];
        p.lower = R_RegisterModel((base + "lower.md3").c_str());
        p.upper = R_RegisterModel((base + "upper.md3").c_str());
        p.head = R_RegisterModel((base + "head.md3").c_str());
        p.lowerSkin = R_RegisterSkinFile((base + "lower_default.skin").c_str());
        p.upperSkin = R_RegisterSkinFile((base + "upper_default.skin").c_str());
        p.headSkin = R_RegisterSkinFile((base + "head_default.skin").c_str());
        if (!p.lower || !p.upper || !p.head) {
            std::fprintf(stderr, "bench_players: %s is not whole\n", base.c_str());
            return false;
        }
    }
    return true;
}


void Attach(const RenderEntity &parent, const char *tag, RenderEntity *child) {
    Orientation o;
    R_LerpTag(&o, parent.model, parent.oldFrame, parent.frame, 1.0f - parent.backLerp, tag);
    VectorCopy(parent.origin, child->origin);
    for (int i = 0; i < 3; i++)
        VectorMA(child->origin, o.origin[i], parent.axis[i], child->origin);
    Matrix_Multiply(o.axis, parent.axis, child->axis);
}

// Every player in a 4 x 4 block before the eye, turned to face it, its
// parts one frame further on than last time.
void Place(Scene *s) {
    s->ents.clear();
    s->frame++;
    for (int i = 0; i < kPlayers; i++) {
        const Player &p = s->players[i];
        const float x = 120.0f + 60.0f * static_cast<float>(i / 4);
        const float y = -90.0f + 60.0f * static_cast<float>(i % 4);
        RenderEntity legs = scenetest::Entity(RT_MODEL, {x, y, 0}, p.lower);
        const vec3_t angles = {0, 180, 0};
        AnglesToAxis(angles, legs.axis);
        legs.skinFile = p.lowerSkin;
        RenderEntity torso = scenetest::Entity(RT_MODEL, {0, 0, 0}, p.upper);
        torso.skinFile = p.upperSkin;
        for (RenderEntity *e : {&legs, &torso}) {
            // Frames at the start of the models, where every model has some.
            e->oldFrame = (s->frame + i) % 8;
            e->frame = (s->frame + i + 1) % 8;
            e->backLerp = 0.5f;
        }
        RenderEntity head = scenetest::Entity(RT_MODEL, {0, 0, 0}, p.head);
        head.skinFile = p.headSkin;
        RenderEntity gun = scenetest::Entity(RT_MODEL, {0, 0, 0}, s->gun);
        Attach(legs, "tag_torso", &torso);
        Attach(torso, "tag_head", &head);
        Attach(torso, "tag_weapon", &gun);
        s->ents.insert(s->ents.end(), {legs, torso, head, gun});
    }
}

RefDef View(Scene *s) {
    RefDef rd{};
    rd.width = kWidth;
    rd.height = kHeight;
    rd.fovX = 90;
    rd.fovY = 73.74f;
    rd.time = 1;
    rd.flags = RDF_NOWORLDMODEL;
    s->lights[0] = {{0, -64, 48}, {1, 1, 1}, 400};
    s->lights[1] = {{150, 120, 64}, {1, 0.8f, 0.6f}, 300};
    rd.dynamicLights = s->lights;
    rd.numDynamicLights = 2;
    scenetest::SetEntities(&rd, s->ents.data(), static_cast<int>(s->ents.size()));
    return rd;
}

void BM_SixteenPlayersFrontEnd(benchmark::State &state) {
    if (!StartEngine())
        return state.SkipWithError("no game data");
    recgl::Install(0);
    Scene s;
    if (!Register(&s)) {
        scenetest::StopRendererParts();
        return state.SkipWithError("the players did not load");
    }
    recgl::Clear();
    std::int64_t entries = 0, batches = 0;
    for (auto _ : state) {
        Place(&s);
        const RefDef rd = View(&s);
        R_RenderScene(&rd);
        entries += r_mainMeshList.numOpaque + r_mainMeshList.numTranslucent;
        batches += r_speedsCounters.flushes;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["entries"] = static_cast<double>(entries) / frames;
    state.counters["batches"] = static_cast<double>(batches) / frames;
    state.counters["gl_calls"] = static_cast<double>(recgl::TotalCalls()) / frames;
    scenetest::StopRendererParts();
}
BENCHMARK(BM_SixteenPlayersFrontEnd)->Unit(benchmark::kMicrosecond);

void BM_SixteenPlayersFrameHeadless(benchmark::State &state) {
    if (!StartEngine())
        return state.SkipWithError("no game data");
    glheadless::Context gl;
    std::string error;
    if (!glheadless::Open(&gl, kWidth, kHeight, &error))
        return state.SkipWithError(error.c_str());
    Scene s;
    if (Register(&s)) {
        Cvar_ForceSet("r_clear", "1");
        for (auto _ : state) {
            Place(&s);
            const RefDef rd = View(&s);
            R_RenderScene(&rd);
            zvglFinish();
        }
    } else {
        state.SkipWithError("the players did not load");
    }
    scenetest::StopRendererParts();
    glheadless::Close(&gl);
}
BENCHMARK(BM_SixteenPlayersFrameHeadless)->Unit(benchmark::kMillisecond);

}  // namespace
