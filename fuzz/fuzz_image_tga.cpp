// The TGA reader over arbitrary files: true colour, grey and run-length
// images, id fields and colour maps, either row order. Unsupported kinds are
// drop errors; anything else gives a sane image or none.
//
// Input: the file.

#include "fuzz/fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    Fuzz_DecodeImage([&](byte **pixels, int *w, int *h) { R_DecodeTGA(data, size, "fuzz.tga", pixels, w, h); });
    Fuzz_ClearRecords();
    return 0;
}
