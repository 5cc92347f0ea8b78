// Images: decoding every JPEG and every TGA of the real packs (images per
// second, each format apart), held in memory first so the pack reading is
// not timed; resampling a 300 x 200 image to its 512 x 256 upload and the
// mip chain below it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ref_gl/r_image.h"
#include "tests/support/openarena_images.h"
#include "zvcommon/mem.h"

namespace {

struct File {
    std::string name;
    std::vector<unsigned char> data;
};

struct Corpus {
    std::vector<File> jpegs, tgas;
};

void InitPools() {
    static const bool done = [] {
        Memory_Init();
        return true;
    }();
    (void)done;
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
