// The pack index over arbitrary zip bytes: open, index, list, look names up
// (as given and in other case), and read every entry to its end, checking
// that a read never hands out more than was asked for and that an entry
// read whole is as long as its size says, or reports its fault.
//
// Input: the pack file. Lookups also try names made from its first bytes.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "zvcommon/mem.h"
#include "zvcommon/unzip.h"

namespace {

constexpr int kMaxEntries = 64;
constexpr std::int64_t kMaxReadPerEntry = 1 << 20;   // a deflate bomb is read no further
constexpr int kChunk = 4096;
// What the file system asks for: names match in any case.
constexpr int kCaseBlind = 2;

const std::string &Fuzz_PackPath() {
    static const std::string path = testutil::EnterTempGameDir() + "/fuzz.pk3";
    return path;
}

void ReadEntry(ZipArchive *pack, const char *name) {
    if (unzLocateFileHashed(pack, name, kCaseBlind) != UNZ_OK)
        return;
    ZipReadState *state = unzOpenCurrentFileState(pack);
    if (!state)
        return;
    std::vector<byte> chunk(kChunk);
    std::int64_t total = 0;
    int got = 0;
    while (total < kMaxReadPerEntry) {
        got = unzReadCurrentFileState(state, chunk.data(), kChunk);
        FUZZ_CHECK(got <= kChunk);
        if (got <= 0)
            break;
        total += got;
    }
    // An entry read to its end without a fault has the size it declared.
    if (got == 0 && state->uncompressed_size >= 0)
        FUZZ_CHECK(total == state->uncompressed_size);
    // A failure sticks.
    if (got < 0)
        FUZZ_CHECK(unzReadCurrentFileState(state, chunk.data(), kChunk) == got);
    const int closed = unzCloseCurrentFileState(state);
    if (got < 0)
        FUZZ_CHECK(closed == got);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_InitCore();
    const std::string &path = Fuzz_PackPath();
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        Fuzz_Fail("could not write %s", path.c_str());

    ZipArchive *pack = unzOpenPack(path.c_str());
    if (!pack)
        return 0;
    const int entries = unzGetNumEntries(pack);
    FUZZ_CHECK(entries >= 0 && entries == pack->entry_count);

    ZipListItem *items[kMaxEntries];
    const int listed = unzListFiles(pack, "", "", items, kMaxEntries);
    FUZZ_CHECK(listed >= 0 && listed <= kMaxEntries && listed <= entries);
    for (int i = 0; i < listed; i++) {
        const char *name = items[i]->name;
        FUZZ_CHECK(std::strlen(name) < ZIP_MAX_NAME);
        FUZZ_CHECK(unzFileExists(pack, name, 1));
        ReadEntry(pack, name);
        // Names match without regard to case.
        std::string upper(name);
        for (char &c : upper)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        FUZZ_CHECK(unzFileExists(pack, upper.c_str(), kCaseBlind));
    }
    for (int i = 0; i < listed; i++) {
        Mem_Free(items[i]->name);
        Mem_Free(items[i]);
    }

    // Folder and extension listings, and a lookup, from text of the input.
    const std::size_t n = size < 24 ? size : 24;
    const std::string text(reinterpret_cast<const char *>(data), n);
    const std::string dir = text.substr(0, std::strlen(text.c_str()) / 2);
    const std::string ext = text.substr(dir.size(), 4);
    const int some = unzListFiles(pack, dir.c_str(), ext.c_str(), items, kMaxEntries);
    FUZZ_CHECK(some >= 0 && some <= kMaxEntries);
    for (int i = 0; i < some; i++) {
        Mem_Free(items[i]->name);
        Mem_Free(items[i]);
    }
    ReadEntry(pack, text.c_str());

    unzClosePack(pack);
    Fuzz_ClearRecords();
    return 0;
}
