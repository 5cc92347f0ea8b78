// The images of the real packs, for the image tests and benchmarks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "game/zv_shared.h"
#include "tests/support/openarena.h"

// Every pack there by file name: openarena-data's and the map pack.
inline std::vector<std::string> OpenArenaImagePacks() {
    std::vector<std::string> packs(std::begin(kOpenArenaDataPacks), std::end(kOpenArenaDataPacks));
    packs.emplace_back(COM_SkipPath(kOpenArenaPack));
    return packs;
}

// Every entry of the pack (a file name in kOpenArenaDir) whose name ends
// with the extension in any case (".tga"); other kinds are never read.
inline bool ForEachPackImage(const std::string &pack, const char *extension,
                             const std::function<void(const std::string &, const std::vector<unsigned char> &)> &fn) {
    const std::string ext = extension;
    auto want = [&ext](const std::string &name) {
        return name.size() > ext.size() && !Zv_stricmp(name.c_str() + name.size() - ext.size(), ext.c_str());
    };
    return ForEachPackEntry(std::string(kOpenArenaDir) + "/" + pack, want, fn);
}
