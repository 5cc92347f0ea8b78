/*
 * Reads entries out of zip packs with minizip and finds lumps inside IBSP map data. The pack
 * readers each open their own handle and close it before returning, and both the lookup by name
 * and the walk extract through OA_ReadCurrent. The map functions add or strip the folder and
 * extension around a map name, and BspEntities relies on BspLump for its bounds.
 */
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
    // An empty entry skips the read and counts as success. A short read or a negative error code
    // fails the size comparison below.
    const int got = out->empty() ? 0 : unzReadCurrentFile(zip, out->data(), static_cast<unsigned>(out->size()));
    unzCloseCurrentFile(zip);
    return got == static_cast<int>(out->size());
}

}  // namespace

bool PackEntry(const std::string &path, const std::string &name, std::vector<unsigned char> *data) {
    unzFile zip = unzOpen(path.c_str());
    if (!zip)
        return false;
    const bool ok = unzLocateFile(zip, name.c_str(), 0) == UNZ_OK && OA_ReadCurrent(zip, data);
    unzClose(zip);
    return ok;
}

bool ForEachPackEntry(const std::string &path, const std::function<bool(const std::string &)> &want,
                      const std::function<void(const std::string &, const std::vector<unsigned char> &)> &fn) {
    unzFile zip = unzOpen(path.c_str());
    if (!zip)
        return false;
    // An accepted entry that cannot be read makes the result false but the walk goes on; failing
    // entry information ends it.
    bool ok = true;
    // One buffer serves all entries, so fn must copy whatever it wants to keep.
    std::vector<unsigned char> data;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[256];
        unz_file_info info;   // minizip needs somewhere to put it
        if (unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ok = false;
            break;
        }
        if (!want(name))
            continue;
        if (OA_ReadCurrent(zip, &data))
            fn(name, data);
        else
            ok = false;
    }
    unzClose(zip);
    return ok;
}

bool OpenArenaMapFile(const std::string &map, std::vector<unsigned char> *bsp) {
    return PackEntry(kOpenArenaPack, "maps/" + map + ".bsp", bsp);
}

bool ForEachOpenArenaMap(const std::function<void(const std::string &, const std::vector<unsigned char> &)> &fn) {
    auto is_map = [](const std::string &name) {
        // Nine is the length of the prefix plus the extension; testing it first keeps both
        // compares in range.
        return name.size() >= 9 && name.compare(0, 5, "maps/") == 0 && name.compare(name.size() - 4, 4, ".bsp") == 0;
    };
    return ForEachPackEntry(kOpenArenaPack, is_map, [&](const std::string &name, const std::vector<unsigned char> &bsp) {
        // "maps/delta.bsp" has 14 characters, so 5 are taken from position 5: "delta".
        fn(name.substr(5, name.size() - 9), bsp);
    });
}

bool BspLump(const std::vector<unsigned char> &bsp, int lump, std::uint32_t *offset, std::uint32_t *length) {
    // Eight bytes precede the table and each entry takes eight, so lump 0 needs 16 bytes.
    if (bsp.size() < static_cast<std::size_t>(8 + 8 * (lump + 1)) || std::memcmp(bsp.data(), "IBSP", 4) != 0)
        return false;
    std::memcpy(offset, bsp.data() + 8 + 8 * lump, 4);
    std::memcpy(length, bsp.data() + 12 + 8 * lump, 4);
    // Subtracting after the first test cannot wrap, whereas adding two 32-bit values could.
    return *offset <= bsp.size() && *length <= bsp.size() - *offset;
}

std::string BspEntities(const std::vector<unsigned char> &bsp) {
    std::uint32_t offset, length;
    if (!BspLump(bsp, 0, &offset, &length))
        return {};
    std::string text(reinterpret_cast<const char *>(bsp.data() + offset), length);
    // Cuts the text at its first NUL, so the string's size matches its visible text.
    text.resize(std::strlen(text.c_str()));
    return text;
}
