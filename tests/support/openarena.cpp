#include "tests/support/openarena.h"

#include <minizip/unzip.h>

#include <cstring>

namespace {

// The current entry of an open pack, read whole.
bool OA_ReadCurrent(unzFile zip, std::vector<unsigned char> *out) {
    unz_file_info info;
    if (unzGetCurrentFileInfo(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK ||
        unzOpenCurrentFile(zip) != UNZ_OK)
        return false;
    out->resize(info.uncompressed_size);
    const int got = out->empty() ? 0 : unzReadCurrentFile(zip, out->data(), static_cast<unsigned>(out->size()));
    unzCloseCurrentFile(zip);
    return got == static_cast<int>(out->size());
}

}  // namespace

bool OpenArenaMapFile(const std::string &map, std::vector<unsigned char> *bsp) {
    unzFile zip = unzOpen(kOpenArenaPack);
    if (!zip)
        return false;
    const bool ok = unzLocateFile(zip, ("maps/" + map + ".bsp").c_str(), 0) == UNZ_OK && OA_ReadCurrent(zip, bsp);
    unzClose(zip);
    return ok;
}

bool ForEachOpenArenaMap(const std::function<void(const std::string &, const std::vector<unsigned char> &)> &fn) {
    unzFile zip = unzOpen(kOpenArenaPack);
    if (!zip)
        return false;
    std::vector<unsigned char> bsp;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[256];
        unz_file_info info;   // minizip needs somewhere to put it
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        const std::size_t len = std::strlen(name);
        if (len < 9 || std::strncmp(name, "maps/", 5) != 0 || std::strcmp(name + len - 4, ".bsp") != 0)
            continue;
        if (OA_ReadCurrent(zip, &bsp))
            fn(std::string(name + 5, len - 9), bsp);
    }
    unzClose(zip);
    return true;
}

bool BspLump(const std::vector<unsigned char> &bsp, int lump, std::uint32_t *offset, std::uint32_t *length) {
    if (bsp.size() < static_cast<std::size_t>(8 + 8 * (lump + 1)) || std::memcmp(bsp.data(), "IBSP", 4) != 0)
        return false;
    std::memcpy(offset, bsp.data() + 8 + 8 * lump, 4);
    std::memcpy(length, bsp.data() + 12 + 8 * lump, 4);
    return *offset <= bsp.size() && *length <= bsp.size() - *offset;
}

std::string BspEntities(const std::vector<unsigned char> &bsp) {
    std::uint32_t offset, length;
    if (!BspLump(bsp, 0, &offset, &length))
        return {};
    std::string text(reinterpret_cast<const char *>(bsp.data() + offset), length);
    text.resize(std::strlen(text.c_str()));
    return text;
}
