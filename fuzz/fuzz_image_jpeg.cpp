// The JPEG reader (libjpeg from memory) over arbitrary files: every fatal
// library error must come back as no image, and a file that ends early still
// gives the rows decoded so far.
//
// Input: the file.

#include "fuzz/fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    Fuzz_DecodeImage([&](byte **pixels, int *w, int *h) { R_DecodeJPEG(data, size, "fuzz.jpg", pixels, w, h); });
    Fuzz_ClearRecords();
    return 0;
}
