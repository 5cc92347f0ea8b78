// The RoQ decoder over arbitrary file bytes: the chunk loop to the end of
// the input, with audio, checking that every frame lies in the decoder's own
// buffers, that sizes stay in their bounds and that the bytes left only go
// down. Inputs whose length is 3 modulo 4 are read through the file system
// (a real file in the game folder), the others from memory.
//
// Input: the RoQ file. The signature is not required, so that mutations
// reach the chunks at once.

#include <cstdio>
#include <string>

#include "client/cin.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/test_util.h"

namespace {

constexpr int kMaxFrames = 2000;

void Fuzz_Audio(int samples, int rate, int width, int channels, const byte *data) {
    FUZZ_CHECK(samples > 0);
    FUZZ_CHECK(width == 2);
    FUZZ_CHECK(channels == 1 || channels == 2);
    FUZZ_CHECK(rate == ROQ_CLIENT_SOUND_RATE);
    // Touch every sample: a short buffer shows up under the sanitizer.
    int sum = 0;
    for (int i = 0; i < samples * channels * width; i++)
        sum += data[i];
    FUZZ_CHECK(sum >= 0);
}

}  // namespace

// The decoder's default sink is the sound layer's; nothing here plays.
void S_RawSamples(int samples, int rate, int width, int channels, const byte *data) {
    Fuzz_Fail("audio reached the sound layer");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartEngine();
    static CinematicDecoder cin;
    const bool through_files = size % 4 == 3;
    if (through_files) {
        static const std::string path = testutil::EnterTempGameDir() + "/basecrv/video/fuzz.roq";
        testutil::WriteFile(path, std::string(reinterpret_cast<const char *>(data), size));
        if (RoQ_OpenFile(&cin, "video/fuzz.roq") <= 0)
            return 0;
    } else {
        RoQ_OpenMemory(&cin, data, size);
    }
    cin.audio = Fuzz_Audio;
    cin.sound_rate = ROQ_CLIENT_SOUND_RATE;

    RoQ_ReadChunk(&cin);
    int frames = 0;
    std::int32_t left = cin.bytes_left;
    while (frames < kMaxFrames) {
        const byte *frame = RoQ_ReadFrame(&cin, true);
        FUZZ_CHECK(cin.bytes_left >= 0 && cin.bytes_left <= left);
        left = cin.bytes_left;
        if (!frame)
            break;
        frames++;
        FUZZ_CHECK(cin.frame_count == frames);
        FUZZ_CHECK(cin.width > 0 && cin.width <= ROQ_MAX_DIMENSION);
        FUZZ_CHECK(cin.height > 0 && cin.height <= ROQ_MAX_DIMENSION);
        const std::size_t frame_bytes = static_cast<std::size_t>(cin.width) * static_cast<std::size_t>(cin.height) * 4;
        FUZZ_CHECK(frame == cin.frames || frame == cin.frames + frame_bytes);
        FUZZ_CHECK(frame[3] == 255 && frame[frame_bytes - 1] == 255);
    }
    RoQ_Close(&cin);
    return 0;
}
