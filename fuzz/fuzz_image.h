// What the image-reader fuzz targets share: the checks on a decoded image
// and the pixel work an upload would do with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "ref_gl/r_image.h"
#include "zvcommon/common.h"
#include "zvcommon/mem.h"

// Runs one decode; a drop error is a clean refusal. Whatever happens, the
// temporary pool ends as it started (nothing leaks, even while unwinding).
template <typename Decode>
void Fuzz_DecodeImage(Decode decode) {
    const std::size_t before = tempMemPool->totalsize;
    byte *pixels = nullptr;
    int width = -1, height = -1;
    try {
        decode(&pixels, &width, &height);
    } catch (const ComAbortFrame &) {
        FUZZ_CHECK(pixels == nullptr);
    }
    if (pixels) {
        FUZZ_CHECK(width > 0 && height > 0 && width <= MAX_IMAGE_SIDE && height <= MAX_IMAGE_SIDE);
        // Every pixel is readable; small images also go through what an
        // upload does with them: resample to the upload size, then mip down.
        const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
        unsigned sum = 0;
        for (std::size_t i = 0; i < bytes; i += 4096)
            sum += pixels[i];
        sum += pixels[bytes - 1];
        (void)sum;
        if (bytes <= 4 * 65536) {
            int uw = 0, uh = 0;
            R_ComputeUploadSize(width, height, 0, 0, 0, 256, &uw, &uh);
            auto *scaled = static_cast<byte *>(Mem_Alloc(tempMemPool, uw * uh * 4));
            R_ResampleTexture(pixels, width, height, scaled, uw, uh);
            while (uw > 1 || uh > 1) {
                R_HalveImage(scaled, uw, uh);
                uw = uw > 1 ? uw / 2 : 1;
                uh = uh > 1 ? uh / 2 : 1;
            }
            Mem_Free(scaled);
        }
        Mem_Free(pixels);
    }
    FUZZ_CHECK(tempMemPool->totalsize == before);
}
