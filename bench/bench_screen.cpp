// The client's screen with no display (SDL's offscreen driver, Mesa's
// llvmpipe): one whole screen update, finished on the GPU, with the console
// closed (four notify lines over the game) and open (the half-screen panel
// full of text and a typed line), at 640x480 and 1920x1080; the counters
// give the pictures the screen code drew and the GL draw calls they became
// per frame. And Con_Print's throughput at the console widths of those two
// screens.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "ref_gl/ref_gl.h"
#include "unix/vid.h"
#include "unix/zvgl.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/subsystems.h"

namespace {

long pics;
long gl_draws;
void(GLAPIENTRY *real_DrawElements)(GLenum, GLsizei, GLenum, const GLvoid *);
void(GLAPIENTRY *real_Begin)(GLenum);

void GLAPIENTRY CountDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indices) {
    gl_draws++;
    real_DrawElements(mode, count, type, indices);
}

void GLAPIENTRY CountBegin(GLenum mode) {
    gl_draws++;
    real_Begin(mode);
}

}  // namespace

// Linked with --wrap on Draw_ScaledPic's symbol: every picture of the
// screen code is counted on its way to the renderer.
#define DRAW_SCALED_PIC "_Z14Draw_ScaledPiciiiiffffPKfP6Shader"
void RealDrawScaledPic(int x, int y, int w, int h, float s1, float t1, float s2, float t2, const float colour[4],
                       Shader *shader) __asm__("__real_" DRAW_SCALED_PIC);
void CountDrawScaledPic(int x, int y, int w, int h, float s1, float t1, float s2, float t2, const float colour[4],
                        Shader *shader) __asm__("__wrap_" DRAW_SCALED_PIC);
void CountDrawScaledPic(int x, int y, int w, int h, float s1, float t1, float s2, float t2, const float colour[4],
                        Shader *shader) {
    pics++;
    RealDrawScaledPic(x, y, w, h, s1, t1, s2, t2, colour, shader);
}

namespace {

void StartClientVideo() {
    static bool started = false;
    if (started)
        return;
    started = true;
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    char tmpl[] = "/tmp/corvan-bench-screen-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir)
        std::abort();
    std::filesystem::create_directories(std::string(dir) + "/basecrv/scripts");
    std::ofstream(std::string(dir) + "/basecrv/scripts/bench.shader") << "textures/bench/plain\n{\n{\nmap $whiteimage\n}\n}\n";
    if (chdir(dir) != 0)
        std::abort();
    char a0[] = "corvan", a1[] = "+set", a2[] = "dedicated", a3[] = "0", a4[] = "+set", a5[] = "s_initsound",
         a6[] = "0";
    char *argv[] = {a0, a1, a2, a3, a4, a5, a6, nullptr};
    Com_Init(7, argv);
    VID_Init();
    if (!vid_renderer_active)
        std::abort();
    // The offscreen display lists no 1920x1080: given as the display's, it
    // becomes the first mode after the fixed ones.
    const DisplayMode wide = {1920, 1080, 32, 60};
    VID_SetDisplayModes(&wide, 1);
}

void SetMode(int width) {
    const char *mode = width == 1920 ? "12" : "3";
    if (std::strcmp(Cvar_VariableString("r_mode"), mode) != 0) {
        Cvar_Set("r_mode", mode);
        Cbuf_AddText("vid_restart\n");
        Cbuf_Execute();
        VID_CheckChanges();
    }
    // Bound again by every restart.
    if (zvglDrawElements != CountDrawElements) {
        real_DrawElements = zvglDrawElements;
        zvglDrawElements = CountDrawElements;
    }
    if (zvglBegin != CountBegin) {
        real_Begin = zvglBegin;
        zvglBegin = CountBegin;
    }
}

// Console text as the engine prints it: words of mixed length, some colour codes.
const std::string &ConsoleText() {
    static std::string text;
    if (text.empty()) {
        const char *words[] = {"Loading", "maps/oa_dm1.bsp", "^3warning:", "player", "entered", "the", "game",
                               "R_RegisterPic:", "couldn't", "find", "gfx/ui/white", "^1ERROR", "^7", "42", "a"};
        unsigned n = 1;
        for (int line = 0; text.size() < 64 * 1024; line++) {
            const int count = 3 + line % 11;
            for (int w = 0; w < count; w++) {
                n = n * 1103515245u + 12345u;
                text += words[(n >> 16) % (sizeof words / sizeof words[0])];
                text += w + 1 < count ? " " : "\n";
            }
        }
    }
    return text;
}

void BM_ScreenUpdate(benchmark::State &state) {
    StartClientVideo();
    const int width = static_cast<int>(state.range(0));
    const bool open = state.range(1) != 0;
    SetMode(width);
    if (vid_size.width != width) {
        state.SkipWithError("the video mode did not change");
        return;
    }
    cls.disable_screen = 0.0f;
    cls.state = CA_ACTIVE;
    cl.media_ready = 1;
    cls.realtime = 100000;
    Con_Print(ConsoleText().c_str());
    Con_CheckResize();
    for (int i = 0; i < 4; i++)
        Com_Printf("notify line %i: someone fragged someone else with a ^1rocket^7\n", i);
    if (open) {
        cls.key_dest = KEY_CONSOLE;
        con_height = 0.5f;
        std::strcpy(key_edit_lines[key_edit_line], "]bind mouse1 +attack; echo ^2typed");
        key_edit_pos = static_cast<int>(std::strlen(key_edit_lines[key_edit_line]));
    } else {
        cls.key_dest = KEY_GAME;
        con_height = 0.0f;
    }

    pics = gl_draws = 0;
    for (auto _ : state) {
        SCR_UpdateScreen();
        zvglFinish();
    }
    state.counters["pics_per_frame"] = benchmark::Counter(static_cast<double>(pics) / state.iterations());
    state.counters["gl_draws_per_frame"] = benchmark::Counter(static_cast<double>(gl_draws) / state.iterations());
}
BENCHMARK(BM_ScreenUpdate)
    ->ArgNames({"width", "console"})
    ->Args({640, 0})
    ->Args({640, 1})
    ->Args({1920, 0})
    ->Args({1920, 1})
    ->Unit(benchmark::kMillisecond);

// 64 KiB of console text per iteration into the ring at the line width a
// 640 or 1920 pixel wide screen gives (78 and 238 characters).
void BM_ConPrint(benchmark::State &state) {
    StartClientVideo();
    const int line_width = static_cast<int>(state.range(0));
    const VideoSize saved = vid_size;
    vid_size.width = (line_width + 2) * SCR_CHAR_WIDTH;
    Con_CheckResize();
    const std::string &text = ConsoleText();
    for (auto _ : state) {
        Con_Print(text.c_str());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    vid_size = saved;
    Con_CheckResize();
}
BENCHMARK(BM_ConPrint)->ArgName("line_width")->Arg(78)->Arg(238);

}  // namespace
