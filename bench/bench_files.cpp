// File system: lookups on a pack of 5,000 entries (hits and misses),
// mounting the corpus pack, loading every entry of it against minizip
// reading the same entries itself, and the command buffer running a
// 1,000-line config.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <minizip/unzip.h>
#include <minizip/zip.h>

#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"
#include "zvcommon/unzip.h"
#include "tests/support/openarena.h"

namespace {

constexpr const char *kRealPack = kOpenArenaPack;
constexpr int kBigEntries = 5000;

// What Engine prepares once for all benchmarks. real_names and real_bytes stay empty and 0 when
// the corpus pack is absent, which have_real tells.
struct Setup {
    std::string root;
    std::vector<std::string> hits;
    std::vector<std::string> misses;
    std::vector<std::string> real_names;
    long long real_bytes = 0;
    bool have_real = false;
};

// The name of entry i, spread over 50 folders: 57 gives textures/set07/tex0057.tga. The pack
// writer and the hit list both use it, so their names agree.
std::string BigName(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "textures/set%02d/tex%04d.tga", i % 50, i);
    return name;
}

// Writes small deflated entries of 64 to 263 bytes, each one letter repeated: entry 205 is 69
// times 'x'. Any failure aborts, as the lookups would have nothing to find.
void WriteBigPack(const std::string &path) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        std::abort();
    for (int i = 0; i < kBigEntries; i++) {
        std::string data(64 + i % 200, static_cast<char>('a' + i % 26));
        zip_fileinfo zi{};
        if (zipOpenNewFileInZip(zf, BigName(i).c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION) != ZIP_OK ||
            zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) != ZIP_OK ||
            zipCloseFileInZip(zf) != ZIP_OK)
            std::abort();
    }
    zipClose(zf, nullptr);
}

// The temp folder, kept apart from Setup, which is gone by the time the
// exit handler runs.
char bench_root[64] = "/tmp/corvan-bench-fs-XXXXXX";

// Builds the folder, the packs and the engine core on the first call; later calls return the same
// Setup. The packs must be in place before FS_InitFilesystem, and each benchmark calls this before
// it touches the file system.
const Setup &Engine() {
    static Setup setup = [] {
        Setup s;
        // mkdtemp writes the chosen name over the X's in bench_root itself, which is how the exit
        // handler later knows what to remove.
        if (!mkdtemp(bench_root))
            std::abort();
        s.root = bench_root;
        std::filesystem::create_directories(s.root + "/basecrv");
        // Named to sort after the corpus pack, so it is searched first.
        WriteBigPack(s.root + "/basecrv/pak9-bench.pk3");
        // Without the corpus pack the benchmarks on the generated pack still run; those that need
        // the real one skip themselves.
        s.have_real = std::filesystem::exists(kRealPack);
        if (s.have_real) {
            std::filesystem::create_symlink(kRealPack, s.root + "/basecrv/pak1-maps.pk3");
            unzFile uf = unzOpen64(kRealPack);
            // Collects each entry's name for the loads, and the sum of the unpacked sizes from
            // which both read benchmarks work out their bytes per second.
            for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
                unz_file_info64 info;
                char name[256];
                unzGetCurrentFileInfo64(uf, &info, name, sizeof name, nullptr, 0, nullptr, 0);
                s.real_names.emplace_back(name);
                s.real_bytes += static_cast<long long>(info.uncompressed_size);
            }
            unzClose(uf);
        }
        // A stride through the names, so consecutive lookups land apart.
        for (int i = 0; i < kBigEntries; i++) {
            // 2749 shares no factor with 5000, so every entry comes up exactly once, in the order
            // 0, 2749, 498, 3247 and so on.
            s.hits.push_back(BigName((i * 2749) % kBigEntries));
            s.misses.push_back("textures/set" + std::to_string(i % 50) + "/none" + std::to_string(i) + ".tga");
        }
        // An installed game folder, last changed an hour ago (folders that
        // changed a moment ago are read again on every lookup).
        const timespec hour_ago[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        // Done after the last file and link is created, since adding an entry to a folder sets its
        // change time to now.
        for (const std::string &dir : {s.root, s.root + "/basecrv"})
            utimensat(AT_FDCWD, dir.c_str(), hour_ago, 0);
        Memory_Init();
        Cbuf_Init();
        Cmd_Init();
        Cvar_Init();
        Cvar_Get("fs_basepath", s.root.c_str(), 0);
        FS_InitFilesystem();
        // The error_code form does not throw for a failed removal; an exception leaving an exit
        // handler would end the program through std::terminate.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(bench_root, ec);
        });
        return s;
    }();
    return setup;
}

// Each iteration opens and closes one file, so the time covers both. A handle still 0 after the
// call means the name was not found.
void BM_FOpenFileHit(benchmark::State &state) {
    const Setup &s = Engine();
    std::size_t i = 0;
    for (auto _ : state) {
        int h = 0;
        benchmark::DoNotOptimize(FS_FOpenFile(s.hits[i].c_str(), &h));
        if (!h)
            state.SkipWithError("lookup missed");
        FS_FCloseFile(h);
        i = i + 1 == s.hits.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FOpenFileHit);

// A miss asks every pack, stats the name in the folder and looks for it
// there in another case: reading the folder each time (fs_foldercache 0, as
// before listings were kept) or from its kept listing (1).
void BM_FOpenFileMiss(benchmark::State &state) {
    const Setup &s = Engine();
    // Set on every call, because the value outlives the run and the two arguments need different
    // ones.
    Cvar_ForceSet("fs_foldercache", state.range(0) ? "1" : "0");
    std::size_t i = 0;
    for (auto _ : state) {
        int h = 0;
        benchmark::DoNotOptimize(FS_FOpenFile(s.misses[i].c_str(), &h));
        // A miss leaves the handle at 0, so there is nothing to close.
        if (h)
            state.SkipWithError("miss found something");
        i = i + 1 == s.misses.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FOpenFileMiss)->ArgName("foldercache")->Arg(0)->Arg(1);

// Opens the pack by its own path, apart from the copy the file system has mounted. Closing is part
// of the time.
void BM_MountRealPack(benchmark::State &state) {
    if (!Engine().have_real) {
        state.SkipWithError("corpus pack missing");
        return;
    }
    for (auto _ : state) {
        ZipArchive *archive = unzOpenPack(kRealPack);
        benchmark::DoNotOptimize(archive);
        unzClosePack(archive);
    }
}
BENCHMARK(BM_MountRealPack)->Unit(benchmark::kMicrosecond);

// Engine must run first: it writes the pack opened here.
void BM_MountBigPack(benchmark::State &state) {
    const std::string path = Engine().root + "/basecrv/pak9-bench.pk3";
    for (auto _ : state) {
        ZipArchive *archive = unzOpenPack(path.c_str());
        benchmark::DoNotOptimize(archive);
        unzClosePack(archive);
    }
}
BENCHMARK(BM_MountBigPack)->Unit(benchmark::kMicrosecond);

// Every entry of the corpus pack through FS_LoadFile.
void BM_LoadFileRealPack(benchmark::State &state) {
    const Setup &s = Engine();
    if (!s.have_real) {
        state.SkipWithError("corpus pack missing");
        return;
    }
    for (auto _ : state) {
        for (const std::string &name : s.real_names) {
            void *buf = nullptr;
            // A negative length is a failure; an empty entry gives 0 and passes.
            if (FS_LoadFile(name.c_str(), &buf) < 0)
                state.SkipWithError("load failed");
            benchmark::DoNotOptimize(buf);
            FS_FreeFile(buf);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.real_bytes);
}
BENCHMARK(BM_LoadFileRealPack)->Unit(benchmark::kMillisecond);

// The same entries read by minizip alone, walking the archive in order.
void BM_MinizipRealPack(benchmark::State &state) {
    const Setup &s = Engine();
    if (!s.have_real) {
        state.SkipWithError("corpus pack missing");
        return;
    }
    // Opened once outside the loop, so reading the archive's directory is not in the time.
    unzFile uf = unzOpen64(kRealPack);
    for (auto _ : state) {
        for (int rc = unzGoToFirstFile(uf); rc == UNZ_OK; rc = unzGoToNextFile(uf)) {
            unz_file_info64 info;
            unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0);
            // The extra byte also keeps an empty entry from asking malloc for 0 bytes, which may
            // return null.
            auto *buf = static_cast<char *>(std::malloc(static_cast<std::size_t>(info.uncompressed_size) + 1));
            unzOpenCurrentFile(uf);
            if (unzReadCurrentFile(uf, buf, static_cast<unsigned>(info.uncompressed_size)) !=
                static_cast<int>(info.uncompressed_size))
                state.SkipWithError("read failed");
            // minizip compares the checksum on closing, once the whole entry has been read, so
            // this loop's time includes the check.
            if (unzCloseCurrentFile(uf) != UNZ_OK)
                state.SkipWithError("crc failed");
            benchmark::DoNotOptimize(buf);
            std::free(buf);
        }
    }
    unzClose(uf);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * s.real_bytes);
}
BENCHMARK(BM_MinizipRealPack)->Unit(benchmark::kMillisecond);

// 1,000 short lines: sets, a command and an alias, all within one buffer.
const std::string &ConfigText() {
    // The four kinds of line take turns, 250 of each. Each kind of set uses 25 names, so within
    // one pass a name is set ten times and mostly overwritten rather than created.
    static const std::string text = [] {
        std::string t;
        char line[32];
        for (int i = 0; i < 1000; i++) {
            switch (i % 4) {
            case 0: std::snprintf(line, sizeof line, "set c%d %d\n", i % 100, i); break;
            case 1: std::snprintf(line, sizeof line, "nop %d x\n", i); break;
            // Two commands on one line, the first an alias of nop, so this kind tests both the
            // split at the semicolon and the alias expansion.
            case 2: std::snprintf(line, sizeof line, "al;nop\n"); break;
            default: std::snprintf(line, sizeof line, "seta d%d 1\n", i % 50); break;
            }
            t += line;
        }
        return t;
    }();
    return text;
}

void BM_CbufExecuteConfig(benchmark::State &state) {
    Engine();
    // Registered once, though the library may call this function several times. The alias is
    // executed here, before any timed text uses it.
    static const bool registered = [] {
        Cmd_AddCommand("nop", [] {});
        Cbuf_AddText("alias al nop\n");
        Cbuf_Execute();
        return true;
    }();
    benchmark::DoNotOptimize(registered);
    const std::string &text = ConfigText();
    // The text is added in one piece, so it must be smaller than the command buffer.
    if (text.size() >= static_cast<std::size_t>(CBUF_SIZE)) {
        state.SkipWithError("config does not fit the buffer");
        return;
    }
    for (auto _ : state) {
        // The buffer is run after every addition, so the next pass does not pile its text on top
        // of this one.
        Cbuf_AddText(text.c_str());
        Cbuf_Execute();
    }
    // Counts lines, not commands: the 250 alias lines hold two commands each.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_CbufExecuteConfig)->Unit(benchmark::kMicrosecond);

}  // namespace
