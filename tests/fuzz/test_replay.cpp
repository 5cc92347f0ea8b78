// Replays a fuzz target over every input kept for it: the crashes it once
// found (regression/) and its small seeds (seeds/). Linked once per target
// with that target's source (fuzz/CMakeLists.txt, corvan_fuzz); a crash or a
// broken property ends the process, so each input is named before it runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> KeptInputs() {
    std::vector<fs::path> files;
    for (const char *folder : {"regression", "seeds"}) {
        const fs::path dir = fs::path(CORVAN_FUZZ_INPUTS) / folder;
        if (!fs::is_directory(dir))
            continue;
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.is_regular_file() && entry.path().filename() != ".gitkeep")
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

#define CORVAN_REPLAY_TEST(target) TEST(target, KeptInputsRunClean)

CORVAN_REPLAY_TEST(CORVAN_FUZZ_TARGET) {
    // Every target keeps a regression folder, even while it is empty.
    ASSERT_TRUE(fs::is_directory(fs::path(CORVAN_FUZZ_INPUTS) / "regression")) << CORVAN_FUZZ_INPUTS;
    // The harness may change the working folder: the paths are absolute.
    for (const fs::path &file : KeptInputs()) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
        std::fflush(stderr);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
}

}  // namespace
