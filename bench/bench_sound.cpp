// Sound and video costs: RoQ frames decoded per second (the game data's
// 512x512 video and a synthetic 640x480 one), the mixer's processor time per
// 10 ms block with 64 channels playing, and writing a profile with cfg_save.

#include <benchmark/benchmark.h>

#include <SDL_mixer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "client/cin.h"
#include "client/crv_cl_cfg_manager.h"
#include "client/keys.h"
#include "tests/support/openarena.h"
#include "tests/support/roq_writer.h"
#include "unix/fsound.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

void NoAudio(int, int, int, int, const byte *) {}

void InitCoreOnce() {
    static bool done;
    if (done)
        return;
    char tmpl[] = "/tmp/corvan-bench-sound-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    if (!dir || chdir(dir) != 0)
        std::abort();
    std::filesystem::create_directories("basecrv/configs");
    Memory_Init();
    Cbuf_Init();
    Cmd_Init();
    Cvar_Init();
    done = true;
}

// Decodes the whole file once; the frame count.
int DecodeAll(CinematicDecoder *cin, const std::string &file) {
    RoQ_OpenMemory(cin, reinterpret_cast<const byte *>(file.data()), file.size());
    RoQ_ReadChunk(cin);
    int frames = 0;
    while (RoQ_ReadFrame(cin, true))
        frames++;
    return frames;
}

void RunDecode(benchmark::State &state, const std::string &file) {
    InitCoreOnce();
    CinematicDecoder cin{};
    cin.audio = NoAudio;
    cin.sound_rate = ROQ_CLIENT_SOUND_RATE;
    std::int64_t frames = 0;
    for (auto _ : state)
        frames += DecodeAll(&cin, file);
    RoQ_Close(&cin);
    state.SetItemsProcessed(frames);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_RoQDecodeIdLogo512(benchmark::State &state) {
    std::vector<unsigned char> bytes;
    if (!PackEntry(std::string(kOpenArenaDir) + "/pak6-misc.pk3", "video/idlogo.RoQ", &bytes)) {
        state.SkipWithError("video/idlogo.RoQ not found (openarena-data)");
        return;
    }
    RunDecode(state, std::string(bytes.begin(), bytes.end()));
}
BENCHMARK(BM_RoQDecodeIdLogo512)->Unit(benchmark::kMillisecond);

// Thirty 640x480 frames, each after a fresh codebook, with every code in
// proportions a moving scene gives: much kept, some moved, some redrawn.
std::string Synthetic640x480() {
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::vector<roqw::Cell2> c2;
    std::vector<roqw::Cell4> c4;
    for (int i = 0; i < 256; i++) {
        c2.push_back({static_cast<byte>(next()), static_cast<byte>(next()), static_cast<byte>(next()),
                      static_cast<byte>(next()), static_cast<byte>(next()), static_cast<byte>(next())});
        c4.push_back({static_cast<byte>(next()), static_cast<byte>(next()), static_cast<byte>(next()),
                      static_cast<byte>(next())});
    }
    std::string file = roqw::Signature() + roqw::Info(640, 480);
    const int blocks = 4 * 40 * 30;
    for (int f = 0; f < 30; f++) {
        file += roqw::Codebook(c2, c4);
        roqw::Video v;
        for (int b = 0; b < blocks; b++) {
            const int pick = static_cast<int>(next() % 10);
            const int code = f == 0 ? 2 + pick % 2 : pick < 4 ? 0 : pick < 6 ? 1 : pick < 8 ? 2 : 3;
            v.Code(code);
            if (code == 1 || code == 2)
                v.Byte(static_cast<byte>(next()));
            if (code == 3) {
                for (int q = 0; q < 4; q++) {
                    const int sub = static_cast<int>(next() % 4);
                    v.Code(sub);
                    for (int n = 0; n < (sub == 3 ? 4 : sub ? 1 : 0); n++)
                        v.Byte(static_cast<byte>(next()));
                }
            }
        }
        file += v.Chunk(static_cast<int>(next() % 5) - 2, static_cast<int>(next() % 5) - 2);
    }
    return file;
}

void BM_RoQDecode640x480(benchmark::State &state) {
    static const std::string file = Synthetic640x480();
    RunDecode(state, file);
}
BENCHMARK(BM_RoQDecode640x480)->Unit(benchmark::kMillisecond);

// The mixer's thread: its processor time and the sample frames it mixed,
// taken after every mixed block.
std::atomic<std::int64_t> mixed_frames{0};
std::atomic<std::int64_t> mixer_cpu_ns{0};
thread_local std::int64_t last_cpu_ns = -1;

void CountMix(void *, Uint8 *, int len) {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    const std::int64_t now = ts.tv_sec * 1000000000LL + ts.tv_nsec;
    if (last_cpu_ns >= 0)
        mixer_cpu_ns += now - last_cpu_ns;
    last_cpu_ns = now;
    mixed_frames += len / 4;   // 16-bit stereo
}

std::string ToneWav(int rate, int seconds) {
    const int frames = rate * seconds;
    std::string pcm(static_cast<std::size_t>(frames) * 2, '\0');
    for (int i = 0; i < frames; i++) {
        const auto v = static_cast<std::int16_t>(8000.0 * std::sin(i * 0.05 * (1 + i % 7)));
        std::memcpy(&pcm[static_cast<std::size_t>(i) * 2], &v, 2);
    }
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
    return "RIFF" + u32(static_cast<std::uint32_t>(36 + pcm.size())) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) +
           u32(static_cast<std::uint32_t>(rate)) + u32(static_cast<std::uint32_t>(rate * 2)) + u16(2) + u16(16) +
           "data" + u32(static_cast<std::uint32_t>(pcm.size())) + pcm;
}

// Per iteration: the mixer's processor time for one 10 ms block, averaged
// over what it mixed in 20 ms of wall time with all 64 channels playing. The
// disk device writes to /dev/null without waiting, so the mixer runs flat
// out, hundreds of times faster than real time: each iteration starts the
// 64 sounds afresh so that none has ended while it is measured.
void BM_Mix64Channels(benchmark::State &state) {
    constexpr int rate = 22050;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1);
    if (!FSOUND_Init(rate, 64, 0)) {
        state.SkipWithError("the sound device did not open");
        return;
    }
    const std::string wav = ToneWav(rate, 120);
    const int sample = FSOUND_Sample_Load(FSOUND_FREE, wav.data(), FSOUND_LOADMEMORY, 0, static_cast<int>(wav.size()));
    Mix_SetPostMix(CountMix, nullptr);
    int fewest_playing = 64;
    for (auto _ : state) {
        for (int i = 0; i < 64; i++) {
            const int channel = FSOUND_PlaySound(i, sample);
            FSOUND_SetPan(channel, i * 4);
            FSOUND_SetVolume(channel, 255 - i * 3);
        }
        const std::int64_t f0 = mixed_frames, c0 = mixer_cpu_ns;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::int64_t frames = mixed_frames - f0;
        const std::int64_t cpu = mixer_cpu_ns - c0;
        int playing = 0;
        for (int i = 0; i < 64; i++)
            playing += FSOUND_IsPlaying(i);
        fewest_playing = std::min(fewest_playing, playing);
        const double blocks = static_cast<double>(frames) / (rate / 100.0);
        if (blocks <= 0) {
            state.SkipWithError("the mixer did not run");
            break;
        }
        state.SetIterationTime(static_cast<double>(cpu) / 1e9 / blocks);
    }
    state.counters["playing"] = fewest_playing;
    Mix_SetPostMix(nullptr, nullptr);
    FSOUND_Close();
}
BENCHMARK(BM_Mix64Channels)->UseManualTime()->Iterations(50)->Unit(benchmark::kMicrosecond);

// A profile as a player's engine has it: the catalogue's settings and more,
// sixty bindings and some aliases.
void BM_CfgSave(benchmark::State &state) {
    InitCoreOnce();
    static bool filled;
    if (!filled) {
        CL_InitCfgManager();
        Dev_InitMovementCvars();
        const char *names[] = {"fov", "name", "sensitivity", "m_pitch", "s_volume", "s_khz", "r_mode", "r_picmip",
                               "cl_maxfps", "crosshair", "vid_gamma", "joy_name", "gl_driver", "timedemo"};
        for (int i = 0; i < 300; i++)
            Cvar_Get((std::string(names[i % 14]) + (i < 14 ? "" : "_x" + std::to_string(i))).c_str(), "1.5",
                     CVAR_ARCHIVE);
        const char *commands[] = {"+forward", "+back", "+attack", "weapon 3", "weapnext", "score", "say gg"};
        for (int k = 33; k < 93; k++)
            Key_SetBinding(k, commands[k % 7]);
        for (int i = 0; i < 20; i++)
            Cmd_ExecuteString(("aliasa a" + std::to_string(i) + " \"echo " + std::to_string(i) + "\"").c_str());
        filled = true;
    }
    for (auto _ : state)
        Cmd_ExecuteString("cfg_save bench");
}
BENCHMARK(BM_CfgSave)->Unit(benchmark::kMicrosecond);

}  // namespace
