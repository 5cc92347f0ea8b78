// Images: decoding every JPEG and every TGA of the real packs (images per
// second, each format apart), held in memory first so the pack reading is
// not timed; the same decoded and uploaded as textures on the real driver
// with no display (Mesa's llvmpipe); resampling a 300 x 200 image to its
// 512 x 256 upload and the mip chain below it; screenshots of 640 x 480 and
// 1920 x 1080 windows as JPEG and TGA; registering the images named by
// one real map's surfaces through the file system over the real packs, and
// the map's shaders through the shader scripts of the packs with the images
// they name, cold and warm.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/support/gl_headless.h"
#include "tests/support/image_gl.h"
#include "tests/support/openarena_images.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace {

struct File {
    std::string name;
    std::vector<unsigned char> data;
};

struct Corpus {
    std::vector<File> jpegs, tgas;
};

// Pools, commands and the image cvars at their defaults, in a temporary
// folder that screenshots may write into.
void InitPools() {
    static const bool done = [] {
        char dir[] = "/tmp/corvan-bench-images-XXXXXX";
        if (!mkdtemp(dir) || chdir(dir) != 0 || !std::filesystem::create_directory("basecrv"))
            std::abort();
        Memory_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        RegisterImageCvars();
        return true;
    }();
    (void)done;
}

// A window with a real GL context of that size, and the image registry on it.
bool OpenGL(glheadless::Context *gl, int width, int height, benchmark::State &state) {
    InitPools();
    std::string error;
    if (!glheadless::Open(gl, width, height, &error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    StartImagesOnGL(width, height);
    return true;
}

void CloseGL(glheadless::Context *gl) {
    R_ShutdownImageRegistry();
    glheadless::Close(gl);
}

const Corpus &RealImages() {
    static const Corpus corpus = [] {
        InitPools();
        Corpus c;
        for (const std::string &pack : OpenArenaImagePacks()) {
            ForEachPackImage(pack, ".jpg", [&](const std::string &n, const std::vector<unsigned char> &d) {
                c.jpegs.push_back({n, d});
            });
            ForEachPackImage(pack, ".tga", [&](const std::string &n, const std::vector<unsigned char> &d) {
                c.tgas.push_back({n, d});
            });
        }
        if (c.jpegs.empty() || c.tgas.empty())
            std::fprintf(stderr, "bench_images: the OpenArena packs are missing in %s\n", kOpenArenaDir);
        return c;
    }();
    return corpus;
}

using Decoder = void (*)(const byte *, std::size_t, const char *, byte **, int *, int *);

void DecodeAll(benchmark::State &state, const std::vector<File> &files, Decoder decode) {
    if (files.empty()) {
        state.SkipWithError("no images");
        return;
    }
    std::int64_t pixels = 0, bytes = 0;
    for (auto _ : state) {
        for (const File &f : files) {
            byte *out = nullptr;
            int w = 0, h = 0;
            decode(f.data.data(), f.data.size(), f.name.c_str(), &out, &w, &h);
            if (!out) {
                state.SkipWithError(("could not decode " + f.name).c_str());
                return;
            }
            pixels += static_cast<std::int64_t>(w) * h;
            bytes += static_cast<std::int64_t>(f.data.size());
            Mem_Free(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    state.SetBytesProcessed(bytes);
    state.counters["Mpixels/s"] =
        benchmark::Counter(static_cast<double>(pixels) / 1e6, benchmark::Counter::kIsRate);
}

void BM_DecodeRealJpegs(benchmark::State &state) { DecodeAll(state, RealImages().jpegs, R_DecodeJPEG); }
BENCHMARK(BM_DecodeRealJpegs)->Unit(benchmark::kMillisecond);

void BM_DecodeRealTgas(benchmark::State &state) { DecodeAll(state, RealImages().tgas, R_DecodeTGA); }
BENCHMARK(BM_DecodeRealTgas)->Unit(benchmark::kMillisecond);

// Decoded and uploaded with mipmaps, as a shader's map would be; each
// registration's images are freed at its end, every 256 images.
void UploadAll(benchmark::State &state, const std::vector<File> &files, Decoder decode) {
    glheadless::Context gl;
    if (files.empty() || !OpenGL(&gl, 64, 64, state)) {
        state.SkipWithError("no images or no GL");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        for (const File &f : files) {
            byte *out = nullptr;
            int w = 0, h = 0;
            decode(f.data.data(), f.data.size(), f.name.c_str(), &out, &w, &h);
            if (out) {
                Draw_LoadPic(f.name.c_str(), out, w, h, 0, 32);
                Mem_Free(out);
            }
            if (++n % 256 == 0) {
                r_registrationSequence++;
                R_FreeUntouchedImages();
            }
        }
        zvglFinish();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(files.size()));
    CloseGL(&gl);
}

void BM_DecodeAndUploadRealJpegs(benchmark::State &state) { UploadAll(state, RealImages().jpegs, R_DecodeJPEG); }
BENCHMARK(BM_DecodeAndUploadRealJpegs)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_DecodeAndUploadRealTgas(benchmark::State &state) { UploadAll(state, RealImages().tgas, R_DecodeTGA); }
BENCHMARK(BM_DecodeAndUploadRealTgas)->Unit(benchmark::kMillisecond)->Iterations(1);

// One screenshot of a cleared window: arguments width, height, JPEG (1) or TGA (0).
void BM_ScreenShot(benchmark::State &state) {
    glheadless::Context gl;
    if (!OpenGL(&gl, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), state))
        return;
    Cvar_Set("r_screenshot_jpeg", state.range(2) ? "1" : "0");
    zvglClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    zvglClear(GL_COLOR_BUFFER_BIT);
    zvglFinish();
    for (auto _ : state)
        R_ScreenShot("bench", 1);
    if (!std::filesystem::exists(state.range(2) ? "basecrv/screenshots/bench.jpg" : "basecrv/screenshots/bench.tga"))
        state.SkipWithError("no screenshot was written");
    state.SetItemsProcessed(state.iterations());
    CloseGL(&gl);
}
BENCHMARK(BM_ScreenShot)
    ->ArgNames({"width", "height", "jpeg"})
    ->Args({640, 480, 1})
    ->Args({640, 480, 0})
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 0})
    ->Unit(benchmark::kMillisecond);

// The real packs mounted in the game folder (links to them), once.
bool MountRealPacks() {
    static const bool mounted = [] {
        InitPools();
        std::error_code ec;
        for (const std::string &pack : OpenArenaImagePacks())
            std::filesystem::create_symlink(std::string(kOpenArenaDir) + "/" + pack, "basecrv/" + pack, ec);
        FS_InitFilesystem();
        return FS_FileExists("textures/base_wall/basewall01.tga") || FS_FileExists("maps/oa_dm1.bsp");
    }();
    return mounted;
}

// The shader names of a map's surfaces (lump 1: 64-byte name, flags, contents).
std::vector<std::string> MapShaderNames(const char *map) {
    std::vector<std::string> names;
    std::vector<unsigned char> bsp;
    std::uint32_t offset = 0, length = 0;
    if (!OpenArenaMapFile(map, &bsp) || !BspLump(bsp, 1, &offset, &length))
        return names;
    for (std::uint32_t at = offset; at + 72 <= offset + length; at += 72)
        names.emplace_back(reinterpret_cast<const char *>(&bsp[at]), strnlen(reinterpret_cast<const char *>(&bsp[at]), 64));
    return names;
}

// Every image a map's surfaces name, found in the packs and uploaded, as a
// map's registration does it for shaders without a script (the image of the
// shader's own name). Each iteration starts from an empty registry.
void BM_RegisterMapSurfaceImages(benchmark::State &state) {
    const std::vector<std::string> names = MapShaderNames("oa_dm1");
    glheadless::Context gl;
    if (names.empty() || !MountRealPacks() || !OpenGL(&gl, 64, 64, state)) {
        state.SkipWithError("no map, packs or GL");
        return;
    }
    int found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        r_registrationSequence++;
        R_FreeUntouchedImages();
        state.ResumeTiming();
        found = 0;
        for (const std::string &name : names)
            found += R_RegisterImage(name.c_str(), 0) != nullptr;
        zvglFinish();
    }
    state.counters["names"] = static_cast<double>(names.size());
    state.counters["found"] = found;
    CloseGL(&gl);
}
BENCHMARK(BM_RegisterMapSurfaceImages)->Unit(benchmark::kMillisecond);

// A map's registration of its surfaces' shaders, as the world loader asks
// for them, and its end, which frees what it did not ask for: cold from
// empty shader and image registries (every image read, decoded and
// uploaded), warm as the same map loaded again (every shader and image
// found). The scripts of the packs are cached once, before.
void RegisterMapShaders(benchmark::State &state, bool cold) {
    const std::vector<std::string> names = MapShaderNames("oa_dm1");
    glheadless::Context gl;
    if (names.empty() || !MountRealPacks() || !OpenGL(&gl, 64, 64, state)) {
        state.SkipWithError("no map, packs or GL");
        return;
    }
    rtest::RegisterCvars();
    R_InitBuiltinImages();
    // The cache names every script it reads: not on the bench's output.
    static char quiet[4096];
    Com_BeginRedirect(1, quiet, sizeof quiet, [](int, char *) {});
    R_InitShaders();
    Com_EndRedirect();
    int scripted = 0, images = 0, missing = 0;
    auto registerMap = [&] {
        scripted = missing = 0;
        for (const std::string &name : names) {
            const Shader *shader = R_RegisterShader(name.c_str());
            scripted += R_FindShaderCacheEntry(shader->name) != nullptr;
            for (int i = 0; i < shader->numpasses; i++)
                missing += shader->passes[i].animFrames[0] == r_notexture;
        }
        R_FreeUnusedShaders();
        R_FreeUntouchedImages();
        zvglFinish();
    };
    if (!cold)
        registerMap();
    for (auto _ : state) {
        state.PauseTiming();
        r_registrationSequence++;
        if (cold) {
            // An end of registration that asked for nothing empties both.
            R_FreeUnusedShaders();
            R_FreeUntouchedImages();
            r_registrationSequence++;
        }
        state.ResumeTiming();
        registerMap();
    }
    for (int i = 0; i < r_numImages; i++)
        images += r_images[i].texnum != 0;
    state.counters["shaders"] = static_cast<double>(names.size());
    state.counters["scripted"] = scripted;
    state.counters["images"] = images - 5;   // without the built-in ones
    state.counters["missing"] = missing;
    R_ShutdownShaders();
    CloseGL(&gl);
}

void BM_RegisterMapShadersCold(benchmark::State &state) { RegisterMapShaders(state, true); }
BENCHMARK(BM_RegisterMapShadersCold)->Unit(benchmark::kMillisecond);

void BM_RegisterMapShadersWarm(benchmark::State &state) { RegisterMapShaders(state, false); }
BENCHMARK(BM_RegisterMapShadersWarm)->Unit(benchmark::kMillisecond);

void BM_ResampleAndMipChain(benchmark::State &state) {
    InitPools();
    std::vector<byte> in(300 * 200 * 4), out(512 * 256 * 4);
    for (std::size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<byte>(i * 31);
    for (auto _ : state) {
        R_ResampleTexture(in.data(), 300, 200, out.data(), 512, 256);
        for (int w = 512, h = 256; w > 1 || h > 1; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1)
            R_HalveImage(out.data(), w, h);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ResampleAndMipChain)->Unit(benchmark::kMicrosecond);

}  // namespace
