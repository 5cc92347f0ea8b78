// Video textures: the cost of one frame's update of a playing video pass (the
// advance that decodes the next frame and the upload into its texture) on
// the recording GL, for a 256x256 video uploaded as it is and a 320x240 one
// resampled to 512x256; both loop.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "client/cin.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/support/roq_writer.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

namespace {

char bench_root[64] = "/tmp/corvan-bench-video-XXXXXX";

// A video whose frames all draw: every block from the codebook, so each
// decode does the full work of a frame.
std::string Video(int width, int height) { return roqw::GreyVideo(width, height, 90); }

void StartOnce() {
    static bool done;
    if (done)
        return;
    if (!mkdtemp(bench_root))
        std::abort();
    const std::string video = std::string(bench_root) + "/basecrv/video";
    std::filesystem::create_directories(video);
    std::ofstream(video + "/v256.RoQ", std::ios::binary) << Video(256, 256);
    std::ofstream(video + "/v320.RoQ", std::ios::binary) << Video(320, 240);
    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    Cvar_Get("fs_basepath", bench_root, 0);
    FS_InitFilesystem();
    rtest::Start();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(bench_root, ec);
    });
    done = true;
}

void RunUpdate(benchmark::State &state, const char *name) {
    StartOnce();
    CinematicDecoder cin{};
    ShaderPass pass{};
    Zv_strncpyz(cin.name, name, sizeof cin.name);
    pass.cin = &cin;
    pass.flags = SHADER_PASS_VIDEOMAP;
    R_StartCinematic(&cin);
    if (!cin.start_time) {
        state.SkipWithError("the video did not start");
        return;
    }
    pass.animFrames[0] = R_UploadCinematicPass(&pass);
    for (auto _ : state) {
        // A frame due now, whatever the clock did, also past the last one.
        cin.start_time = Sys_Milliseconds() - (cin.frame_count + 2) * 1000 / 30 - 1;
        R_AdvanceCinematic(&cin);
        pass.animFrames[0] = R_UploadCinematicPass(&pass);
        benchmark::DoNotOptimize(pass.animFrames[0]);
    }
    state.SetItemsProcessed(state.iterations());
    R_CloseCinematic(&cin);
}

void BM_VideoTextureUpdate256(benchmark::State &state) { RunUpdate(state, "video/v256.RoQ"); }
void BM_VideoTextureUpdate320x240Resampled(benchmark::State &state) { RunUpdate(state, "video/v320.RoQ"); }
BENCHMARK(BM_VideoTextureUpdate256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoTextureUpdate320x240Resampled)->Unit(benchmark::kMicrosecond);

}  // namespace
