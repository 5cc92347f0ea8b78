// The video layer and the renderer's start-up with no display (SDL's
// offscreen driver, Mesa's llvmpipe): a whole vid_restart, one frame's start
// and buffer swap, and the event pump with the mouse motion summed into the
// user command. Under another SDL_VIDEODRIVER it times that display.

#include <benchmark/benchmark.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ref_gl/r_local.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"

namespace {

void StartClientVideo() {
    static bool started = false;
    if (started) return;
    started = true;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    char tmpl[] = "/tmp/corvan-bench-vid-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    std::filesystem::create_directories(std::string(dir) + "/basecrv/scripts");
    // the shader code wants at least one script
    std::ofstream(std::string(dir) + "/basecrv/scripts/bench.shader") << "textures/bench/plain\n{\n{\nmap $whiteimage\n}\n}\n";
    if (chdir(dir) != 0) std::abort();
    char a0[] = "corvan", a1[] = "+set", a2[] = "dedicated", a3[] = "0";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    Com_Init(4, argv);
    VID_Init();
    IN_Init();
    if (!vid_renderer_active) std::abort();
}

void BM_VidRestart(benchmark::State &state) {
    StartClientVideo();
    for (auto _ : state) {
        Cbuf_AddText("vid_restart\n");
        Cbuf_Execute();
        VID_CheckChanges();
    }
    if (!vid_renderer_active) state.SkipWithError("the renderer did not come back");
}
BENCHMARK(BM_VidRestart)->Unit(benchmark::kMillisecond);

// The frame start, a clear and the swap, finished: the fixed cost of every
// drawn frame at 640x480 (llvmpipe clears in software).
void BM_FrameStartAndSwap(benchmark::State &state) {
    StartClientVideo();
    for (auto _ : state) {
        R_BeginFrame(0);
        zvglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        GLimp_EndFrame();
        zvglFinish();
    }
}
BENCHMARK(BM_FrameStartAndSwap)->Unit(benchmark::kMicrosecond);

// A frame's worth of input events through the pump and into one command.
void BM_PumpEventsIntoACommand(benchmark::State &state) {
    StartClientVideo();
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    SDL_PushEvent(&focus);
    Sys_SendKeyEvents();
    IN_Frame();
    const int events = static_cast<int>(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < events; i++) {
            SDL_Event e{};
            if (i % 8 == 7) {
                e.type = (i / 8) % 2 ? SDL_KEYUP : SDL_KEYDOWN;
                e.key.keysym.scancode = SDL_SCANCODE_W;
            } else {
                e.type = SDL_MOUSEMOTION;
                e.motion.xrel = 1 + i % 3;
                e.motion.yrel = -(i % 2);
            }
            SDL_PushEvent(&e);
        }
        Sys_SendKeyEvents();
        UserCmd cmd{};
        IN_Move(&cmd);
        benchmark::DoNotOptimize(cmd);
    }
    state.SetItemsProcessed(state.iterations() * events);
}
BENCHMARK(BM_PumpEventsIntoACommand)->Arg(16)->Arg(256);

}  // namespace
