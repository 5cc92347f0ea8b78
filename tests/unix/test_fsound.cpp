// The FSOUND stand-in over SDL2_mixer: handles, errors, stale handles, the
// real game sounds, and what the disk driver writes for a panned tone.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/openarena.h"
#include "tests/support/test_util.h"
#include "unix/fsound.h"

namespace {

// A mono 16-bit PCM WAV file holding a sine tone.
std::string ToneWav(int rate, int msec, double hz, double amplitude = 0.5) {
    // The multiplication comes first so the integer division only drops a partial frame: 22050 Hz
    // for 10 ms is 220500 / 1000 = 220 frames, or 440 bytes of samples.
    const int frames = rate * msec / 1000;
    std::string pcm;
    for (int i = 0; i < frames; i++) {
        // The leading 2.0 keeps the whole phase in floating point, so i / rate is never an integer
        // division. At the default amplitude the wave peaks near 16384, half of full scale.
        const auto v = static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * i / rate)));
        pcm.append(reinterpret_cast<const char *>(&v), 2);
    }
    // Both helpers copy the number's bytes in host order, as the samples above do. WAV fields are
    // little-endian, so the file is only well formed on a little-endian host.
    auto u32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char *>(&v), 2); };
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the
    // data header make 36, plus the samples. The header before the samples is 44 bytes in all.
    return "RIFF" + u32(static_cast<std::uint32_t>(36 + pcm.size())) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(1) +
           u32(static_cast<std::uint32_t>(rate)) + u32(static_cast<std::uint32_t>(rate * 2)) + u16(2) + u16(16) +
           "data" + u32(static_cast<std::uint32_t>(pcm.size())) + pcm;
}

// With FSOUND_LOADMEMORY the name argument is the data itself, so the length must be passed; the
// bytes may hold zeros. The tests expect a handle above 0, or 0 on failure.
int LoadMemory(const std::string &bytes) {
    return FSOUND_Sample_Load(FSOUND_FREE, bytes.data(), FSOUND_LOADMEMORY, 0, static_cast<int>(bytes.size()));
}

// Waits, bounded, until the channel has stopped.
bool WaitStopped(int channel, int timeout_ms) {
    const auto start = std::chrono::steady_clock::now();
    // A stale or refused handle also reads as not playing and would count as stopped at once, so
    // callers check that the play succeeded first.
    while (FSOUND_IsPlaying(channel)) {
        if (testutil::MsecSince(start) > timeout_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Opens the sound layer on SDL's dummy driver, which needs no sound card, and closes it after each
// test. A test may close and reopen it in between, as long as it is left in a state that TearDown
// can close.
class FSoundDummy : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument overwrites the variable, because other tests in this process select a
        // different driver.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(FSOUND_Init(22050, 64, 0), 1) << FSOUND_GetError();
    }
    void TearDown() override { FSOUND_Close(); }
};

TEST(FSound, CallsBeforeInitFailAsUninitialised) {
    // The WAV is valid, so the failed load can only come from the missing init. This test uses no
    // fixture for the same reason.
    const std::string wav = ToneWav(22050, 10, 440);
    EXPECT_EQ(LoadMemory(wav), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_UNINITIALIZED);
    EXPECT_LT(FSOUND_PlaySound(FSOUND_FREE, 1), 0);
    EXPECT_EQ(FSOUND_IsPlaying(0), 0);
    EXPECT_EQ(FSOUND_SetVolume(0, 255), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_UNINITIALIZED);
    FSOUND_Close();   // harmless
}

TEST(FSound, ADeviceThatCannotOpenIsAFailedInit) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(FSOUND_Init(22050, 64, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INIT);
    // A working driver is back in place here, so the next failure comes from the zero rate alone.
    // The successful init that follows also shows that failed ones leave nothing open.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(FSOUND_Init(0, 64, 0), 0);   // s_khz 0
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Init(11000, 64, 0), 1);
    EXPECT_EQ(FSOUND_Init(11000, 64, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_BUSY);
    FSOUND_Close();
}

TEST_F(FSoundDummy, LoadErrors) {
    const std::string wav = ToneWav(22050, 10, 440);
    const int good = LoadMemory(wav);
    EXPECT_GT(good, 0);
    const int again = LoadMemory(wav);
    EXPECT_GT(again, 0);
    // Loading identical bytes twice must make two separate samples, not hand back the first one.
    EXPECT_NE(again, good);

    EXPECT_EQ(LoadMemory("not a sound file at all, just words"), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_FORMAT);
    // Thirty bytes hold the 12-byte RIFF header, the 8-byte fmt chunk header and only 10 of the
    // chunk's 16 bytes.
    EXPECT_EQ(LoadMemory(wav.substr(0, 30)), 0);   // a header cut short
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_FORMAT);
    EXPECT_EQ(FSOUND_Sample_Load(FSOUND_FREE, "/no/such/file.wav", 0, 0, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_FILE_NOTFOUND);
    EXPECT_EQ(FSOUND_Sample_Load(FSOUND_FREE, nullptr, 0, 0, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Sample_Load(FSOUND_MAX_SAMPLES, wav.data(), FSOUND_LOADMEMORY, 0, 100), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_Sample_Load(FSOUND_FREE, wav.data(), FSOUND_LOADMEMORY, 0, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);

    // From a file, whole or from an offset into it.
    testutil::TempDir dir;
    testutil::WriteFile(dir.File("t.wav"), "junk" + wav);
    // Offset 4 skips "junk" and lands on "RIFF"; the next load starts at 0, meets the junk and
    // must fail.
    EXPECT_GT(FSOUND_Sample_Load(FSOUND_FREE, dir.File("t.wav").c_str(), 0, 4, 0), 0);
    EXPECT_EQ(FSOUND_Sample_Load(FSOUND_FREE, dir.File("t.wav").c_str(), 0, 0, 0), 0);
}

TEST_F(FSoundDummy, ChannelHandlesCarryTheirPlay) {
    // Two seconds of tone keep the sound running through all the checks below, so a 0 from
    // FSOUND_IsPlaying means a stale or stopped handle, not a finished sound.
    const int sample = LoadMemory(ToneWav(22050, 2000, 440));
    ASSERT_GT(sample, 0);
    const int first = FSOUND_PlaySound(FSOUND_FREE, sample);
    ASSERT_GE(first, 0);
    // The low FSOUND_CHANNEL_BITS bits of a handle are the channel index, and the bits above tell
    // one play from another. A bare index is accepted too and means whatever plays there now.
    const int index = first & ((1 << FSOUND_CHANNEL_BITS) - 1);
    EXPECT_EQ(index, 0);
    EXPECT_NE(first, index);   // the handle is more than the index
    EXPECT_EQ(FSOUND_IsPlaying(first), 1);
    EXPECT_EQ(FSOUND_IsPlaying(index), 1);

    // The same channel taken over by a new play: the old handle is stale.
    const int second = FSOUND_PlaySound(index, sample);
    ASSERT_GE(second, 0);
    EXPECT_EQ(second & ((1 << FSOUND_CHANNEL_BITS) - 1), index);
    EXPECT_NE(second, first);
    EXPECT_EQ(FSOUND_IsPlaying(first), 0);
    // Calls through the stale handle must fail without touching the newer sound on that channel,
    // which is checked to be still playing after the refused stop.
    EXPECT_EQ(FSOUND_SetVolume(first, 0), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    EXPECT_EQ(FSOUND_StopSound(first), 0);
    EXPECT_EQ(FSOUND_IsPlaying(second), 1);
    EXPECT_EQ(FSOUND_SetVolume(second, 300), 1);   // clamped, not refused
    EXPECT_EQ(FSOUND_SetPan(second, -5), 1);
    // Init asked for 64 channels, so the indexes run from 0 to 63 and 64 is the first one outside.
    EXPECT_EQ(FSOUND_SetVolume(64, 255), 0);       // no such channel

    const int other = FSOUND_PlaySound(FSOUND_FREE, sample);
    EXPECT_EQ(other & ((1 << FSOUND_CHANNEL_BITS) - 1), 1);
    EXPECT_EQ(FSOUND_StopSound(FSOUND_ALL), 1);
    EXPECT_EQ(FSOUND_IsPlaying(second), 0);
    EXPECT_EQ(FSOUND_IsPlaying(other), 0);
}

TEST_F(FSoundDummy, EveryChannelBusyFailsToAllocate) {
    // The fixture already opened 64 channels, and an init while open is refused as busy, so it has
    // to close before reopening with two.
    FSOUND_Close();
    ASSERT_EQ(FSOUND_Init(22050, 2, 0), 1);
    const int sample = LoadMemory(ToneWav(22050, 2000, 440));
    EXPECT_GE(FSOUND_PlaySound(FSOUND_FREE, sample), 0);
    EXPECT_GE(FSOUND_PlaySound(FSOUND_FREE, sample), 0);
    EXPECT_LT(FSOUND_PlaySound(FSOUND_FREE, sample), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_CHANNEL_ALLOC);
    // A short sound frees its channel when it ends.
    FSOUND_StopSound(FSOUND_ALL);
    const int blip = FSOUND_PlaySound(FSOUND_FREE, LoadMemory(ToneWav(22050, 20, 440)));
    ASSERT_GE(blip, 0);
    EXPECT_TRUE(WaitStopped(blip, 5000));
}

TEST_F(FSoundDummy, HandlesFromBeforeARestartAreIgnored) {
    const int sample = LoadMemory(ToneWav(22050, 2000, 440));
    const int channel = FSOUND_PlaySound(FSOUND_FREE, sample);
    ASSERT_GE(channel, 0);
    FSOUND_Close();
    ASSERT_EQ(FSOUND_Init(22050, 64, 0), 1);
    // The sample handle from before the restart must be refused, not resolved to whatever the new
    // session holds in that slot.
    EXPECT_LT(FSOUND_PlaySound(FSOUND_FREE, sample), 0);
    EXPECT_EQ(FSOUND_GetError(), FMOD_ERR_INVALID_PARAM);
    // A new sample in the same slot gets a handle of its own.
    const int fresh = LoadMemory(ToneWav(22050, 2000, 440));
    EXPECT_NE(fresh, sample);
    EXPECT_GE(FSOUND_PlaySound(FSOUND_FREE, fresh), 0);
    EXPECT_EQ(FSOUND_IsPlaying(channel), 0);
    // The new sound plays on the old channel's index: the full old handle is stale, while the bare
    // index finds the new play.
    EXPECT_EQ(FSOUND_IsPlaying(channel & ((1 << FSOUND_CHANNEL_BITS) - 1)), 1);
}

// Every .wav and .ogg of the game data decodes.
TEST_F(FSoundDummy, EverySoundOfTheGameDataLoads) {
    auto is_sound = [](const std::string &name) {
        // Names of four characters or fewer give an empty extension and are skipped, which also
        // keeps substr from starting before the name.
        const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
        return ext == ".wav" || ext == ".ogg" || ext == ".WAV" || ext == ".OGG";
    };
    int loaded = 0;
    std::vector<std::string> failed;
    for (const char *pack : kOpenArenaDataPacks) {
        const std::string path = std::string(kOpenArenaDir) + "/" + pack;
        const bool read = ForEachPackEntry(path, is_sound, [&](const std::string &name, const std::vector<unsigned char> &data) {
            const int handle = FSOUND_Sample_Load(0, reinterpret_cast<const char *>(data.data()), FSOUND_LOADMEMORY, 0,
                                                  static_cast<int>(data.size()));
            if (handle > 0)
                loaded++;
            else
                failed.push_back(std::string(pack) + ":" + name + " error " + std::to_string(FSOUND_GetError()));
        });
        EXPECT_TRUE(read) << path << " (the openarena-data package)";
    }
    // The streamed text is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(failed.empty()) << failed.size() << " failed, first " << failed.front();
    // Without this floor the test would pass when no entry matched, since the failure list would
    // be empty then too.
    EXPECT_GE(loaded, 400);
}

// The mixed output of the disk driver for one tone, as left and right energy.
void MixTone(int pan, double *left, double *right) {
    // Each call opens and closes the sound layer itself, so it must be closed on entry. The
    // results come back through pointers because ASSERT macros need a function returning void.
    testutil::TempDir dir;
    const std::string out = dir.File("mix.raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    ASSERT_EQ(FSOUND_Init(22050, 64, 0), 1) << FSOUND_GetError();
    const int channel = FSOUND_PlaySound(FSOUND_FREE, LoadMemory(ToneWav(22050, 300, 440)));
    ASSERT_GE(channel, 0);
    EXPECT_EQ(FSOUND_SetPan(channel, pan), 1);
    EXPECT_TRUE(WaitStopped(channel, 10000));
    // Closing before the read ends the driver's writing, so the file is complete when it is
    // loaded.
    FSOUND_Close();

    const std::string raw = testutil::ReadFile(out);
    // A stereo 16-bit frame takes 4 bytes, so this asks for more than 8820 bytes, a tenth of a
    // second; the tone alone is 0.3 s.
    ASSERT_GT(raw.size(), 22050u * 4 / 10) << "the disk driver wrote too little";
    std::vector<std::int16_t> l, r;
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
        std::int16_t v[2];
        std::memcpy(v, raw.data() + i, 4);
        l.push_back(v[0]);
        r.push_back(v[1]);
    }
    // The pan is set just after the start: the mixer may have mixed one block
    // of the tone before it, so the first blocks of the tone do not count.
    std::size_t start = 0;
    // Skips the silence before the tone. If everything is silent, start reaches the end, the sum
    // below adds nothing and the callers' minimum energy checks fail.
    while (start < l.size() && l[start] == 0 && r[start] == 0)
        start++;
    *left = *right = 0;
    // 2048 frames are about 93 ms, leaving roughly 4500 of the tone's 6615 frames to measure.
    for (std::size_t i = start + 2048; i < l.size(); i++) {
        *left += static_cast<double>(l[i]) * l[i];
        *right += static_cast<double>(r[i]) * r[i];
    }
}

TEST(FSoundDisk, PanningSendsTheToneToOneSide) {
    double left, right;
    MixTone(0, &left, &right);
    EXPECT_GT(left, 1e9);
    // Energy goes with the square of amplitude, so a factor of 100 means the other side is at
    // least ten times quieter.
    EXPECT_GT(left, 100 * right) << "left " << left << " right " << right;

    MixTone(300, &left, &right);   // past the right edge: clamped
    EXPECT_GT(right, 1e9);
    EXPECT_GT(right, 100 * left) << "left " << left << " right " << right;

    MixTone(128, &left, &right);   // centred: both sides alike
    EXPECT_GT(left, 1e9);
    EXPECT_NEAR(left / right, 1.0, 0.05);
}

}  // namespace
