// The PCX reader over arbitrary files: header checks, runs that spill across
// rows or past the image, data that end early. Pixels come with their
// palette or neither does; the indices also go through the 8-bit conversion
// of an upload.
//
// Input: the file.

#include <cstring>

#include "fuzz/fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    Fuzz_DecodeImage([&](byte **pixels, int *w, int *h) {
        byte *indices = nullptr, *palette = nullptr;
        R_DecodePCX(data, size, "fuzz.pcx", &indices, &palette, w, h);
        FUZZ_CHECK((indices == nullptr) == (palette == nullptr));
        if (!indices)
            return;
        R_BuildPaletteTable(palette);
        Mem_Free(palette);
        *pixels = static_cast<byte *>(Mem_Alloc(tempMemPool, *w * *h * 4));
        R_PalettedToRGBA(indices, *w, *h, *pixels);
        Mem_Free(indices);
    });
    Fuzz_ClearRecords();
    return 0;
}
