// The sound layer on a recording sound library with a fake clock: the
// sound list, spatialisation, local sounds, the commands and restarts.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/snd.h"
#include "tests/support/fakes.h"
#include "tests/support/openarena.h"
#include "tests/support/test_util.h"
#include "unix/fsound.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

// A library that plays nothing: every loaded sample lasts as many fake
// milliseconds as its file has bytes, and every call is written down.
struct Recorder {
    bool init_result = true;
    bool running = false;
    int generation = 0;
    int error = 0;
    int now = 0;                                 // the fake clock
    std::vector<std::string> loads;              // file contents handed to Sample_Load
    std::vector<std::string> calls;
    std::vector<int> durations;                  // per sample slot
    int ends[MAX_SOUND_CHANNELS] = {};           // fake time a channel stops
    int serial = 0;
    bool refuse_next_load = false;
};
Recorder rec;

int RecInit(int mixrate, int channels, unsigned flags) {
    rec.calls.push_back("Init " + std::to_string(mixrate) + " " + std::to_string(channels));
    if (!rec.init_result) {
        rec.error = FMOD_ERR_INIT;
        return 0;
    }
    rec.running = true;
    rec.generation++;
    rec.durations.clear();
    return 1;
}
void RecClose() {
    rec.calls.push_back("Close");
    rec.running = false;
    for (int &e : rec.ends)
        e = 0;
}
int RecGetError() { return rec.error; }
int RecLoad(int index, const char *data, unsigned mode, int offset, int length) {
    if (!rec.running) {
        rec.error = FMOD_ERR_UNINITIALIZED;
        return 0;
    }
    EXPECT_EQ(index, FSOUND_FREE);
    EXPECT_TRUE(mode & FSOUND_LOADMEMORY);
    rec.loads.emplace_back(data + offset, static_cast<std::size_t>(length));
    if (rec.refuse_next_load) {
        rec.refuse_next_load = false;
        rec.error = FMOD_ERR_FILE_FORMAT;
        return 0;
    }
    rec.durations.push_back(length);
    return rec.generation * 10000 + static_cast<int>(rec.durations.size());
}
int RecPlay(int channel, int sample) {
    const int slot = sample % 10000 - 1;
    if (!rec.running || sample / 10000 != rec.generation || slot < 0 || slot >= static_cast<int>(rec.durations.size())) {
        rec.error = FMOD_ERR_INVALID_PARAM;
        return -1;
    }
    for (int i = 0; i < MAX_SOUND_CHANNELS; i++) {
        if (rec.ends[i] <= rec.now) {
            rec.ends[i] = rec.now + rec.durations[static_cast<std::size_t>(slot)];
            rec.calls.push_back("Play " + std::to_string(i) + " " + std::to_string(sample));
            return (++rec.serial << FSOUND_CHANNEL_BITS) | i;
        }
    }
    rec.error = FMOD_ERR_CHANNEL_ALLOC;
    return -1;
}
int RecStop(int channel) {
    rec.calls.push_back("Stop " + std::to_string(channel));
    if (channel == FSOUND_ALL)
        for (int &e : rec.ends)
            e = 0;
    return 1;
}
int RecVolume(int channel, int volume) {
    rec.calls.push_back("Volume " + std::to_string(channel) + " " + std::to_string(volume));
    return 1;
}
int RecPan(int channel, int pan) {
    rec.calls.push_back("Pan " + std::to_string(channel) + " " + std::to_string(pan));
    return 1;
}
int RecPlaying(int channel) { return rec.running && channel >= 0 && channel < MAX_SOUND_CHANNELS && rec.ends[channel] > rec.now; }

constexpr SoundLibrary recording_library = {RecInit, RecClose, RecGetError, RecLoad, RecPlay,
                                            RecStop, RecVolume, RecPan, RecPlaying};

const vec3_t kZero = {0, 0, 0};
const vec3_t kRight = {0, -1, 0};   // the listener looks along +x

class SoundLayer : public ::testing::Test {
protected:
    void SetUp() override {
        rec = Recorder();
        S_SetLibrary(&recording_library);
        testutil::StartEngine({"+set", "dedicated", "1"});
        // Whatever the start-up did, run on the recorder from here.
        S_Shutdown();
        S_Init();
        rec.calls.clear();
        fake::ConsoleText().clear();
    }
    void TearDown() override {
        S_Shutdown();
        S_SetLibrary(nullptr);
    }

    // A sound file in the game folder; its size is its length in fake ms.
    static void Sound(const std::string &name, const std::string &contents = std::string(100, 's')) {
        testutil::WriteFile(testutil::EnterTempGameDir() + "/basecrv/" + name, contents);
    }
    static std::vector<std::string> CallsStarting(const std::string &prefix) {
        std::vector<std::string> out;
        for (const auto &c : rec.calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }
};

TEST_F(SoundLayer, RegisteringANameTwiceLoadsItOnce) {
    Sound("sound/a.wav", "AAAA");
    Sound("sound/b.wav", "BBBB");
    const int a = S_RegisterSound("sound/a.wav");
    const int b = S_RegisterSound("sound/b.wav");
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(S_RegisterSound("sound/a.wav"), a);
    EXPECT_EQ(rec.loads, (std::vector<std::string>{"AAAA", "BBBB"}));
}

TEST_F(SoundLayer, NamesAreComparedWithCase) {
    Sound("sound/a.wav", "AAAA");
    const int lower = S_RegisterSound("sound/a.wav");
    // The file system finds the file either way; the list keeps two entries.
    const int upper = S_RegisterSound("SOUND/A.WAV");
    EXPECT_NE(upper, 0);
    EXPECT_NE(upper, lower);
    EXPECT_EQ(rec.loads.size(), 2u);
}

TEST_F(SoundLayer, The257thNameOverflowsTheList) {
    auto name = [](int i) { return "sound/n" + std::to_string(i) + ".wav"; };
    for (int i = 0; i <= MAX_SOUNDS; i++)
        Sound(name(i), "x");
    for (int i = 0; i < MAX_SOUNDS; i++)
        ASSERT_NE(S_RegisterSound(name(i).c_str()), 0) << i;
    fake::ConsoleText().clear();
    const std::size_t loads = rec.loads.size();
    EXPECT_EQ(S_RegisterSound(name(MAX_SOUNDS).c_str()), 0);
    EXPECT_EQ(fake::ConsoleText(), "Error : overflow in soundlist\n");
    EXPECT_EQ(rec.loads.size(), loads);
    // Names already in the list are still found.
    EXPECT_NE(S_RegisterSound(name(MAX_SOUNDS - 1).c_str()), 0);
    EXPECT_EQ(rec.loads.size(), loads);
}

TEST_F(SoundLayer, LoadFailuresLeaveTheEntryFree) {
    struct Case {
        const char *name;
        bool refused_by_library;
        const char *reason;
    };
    Sound("sound/bad.wav", "garbage");
    Sound("sound/ok.wav", "fine");
    const Case cases[] = {
        {"sound/missing.wav", false, "File not found"},
        // Names a server could send to read outside the game folders.
        {"../basecrv/sound/ok.wav", false, "File not found"},
        {"sound/../../etc/passwd", false, "File not found"},
        {"/etc/passwd", false, "File not found"},
        {"sound/bad.wav", true, "Unknown file format"},
    };
    for (const auto &c : cases) {
        fake::ConsoleText().clear();
        rec.refuse_next_load = c.refused_by_library;
        const std::size_t loads = rec.loads.size();
        EXPECT_EQ(S_RegisterSound(c.name), 0) << c.name;
        EXPECT_NE(fake::ConsoleText().find(std::string("Unable to load sound : ") + c.name + "\nReason : " + c.reason +
                                           "\n"),
                  std::string::npos)
            << fake::ConsoleText();
        EXPECT_EQ(rec.loads.size(), loads + (c.refused_by_library ? 1 : 0)) << c.name;
    }
    // A failed name is tried again next time.
    EXPECT_NE(S_RegisterSound("sound/ok.wav"), 0);
    EXPECT_NE(S_RegisterSound("sound/bad.wav"), 0);
}

TEST_F(SoundLayer, RestartForgetsEveryHandleAndFreesTheNames) {
    Sound("sound/a.wav", "AAAA");
    const std::size_t before = zoneMemPool->totalsize;
    const int old_handle = S_RegisterSound("sound/a.wav");
    for (int i = 0; i < 20; i++) {
        Sound("sound/n" + std::to_string(i) + ".wav");
        S_RegisterSound(("sound/n" + std::to_string(i) + ".wav").c_str());
    }
    ASSERT_GT(zoneMemPool->totalsize, before);

    S_Restart(1);
    EXPECT_EQ(zoneMemPool->totalsize, before);
    rec.calls.clear();
    S_StartSound(kZero, 0, 0, old_handle, 1.0f, 1);
    EXPECT_TRUE(rec.calls.empty()) << rec.calls.front();

    // The same name loads again and gives a working handle.
    const int fresh = S_RegisterSound("sound/a.wav");
    EXPECT_NE(fresh, old_handle);
    S_StartSound(kZero, 0, 0, fresh, 1.0f, 1);
    EXPECT_EQ(CallsStarting("Play").size(), 1u);
}

TEST_F(SoundLayer, SpatialisationByDistanceAndSide) {
    Sound("sound/s.wav");
    const int sfx = S_RegisterSound("sound/s.wav");
    struct Case {
        float x, y;
        int attenuation;
        bool active;
        float s_volume;
        int pan, volume;
    };
    const Case cases[] = {
        {79, 0, 1, true, 1, 128, 255},        // inside the full-volume sphere: centred
        {0, -80, 1, true, 1, 255, 255},       // at its edge: full volume, panned right
        {0, 80, 1, true, 1, 0, 255},          // left
        {80, 0, 1, true, 1, 127, 255},        // ahead
        {580, 0, 1, true, 1, 127, 128},       // halfway out at 1000
        {0, -180, 4, true, 1, 255, 0},        // faded out at 100
        {0, -5000, 4, true, 1, 255, 0},       // far past: never below 0
        {0, -180, 9, true, 1, 255, 0},        // index past the table: the last row
        {0, -180, -2, true, 1, 255, 252},     // below it: the first row (8192)
        {1000, 0, 1, false, 1, 128, 255},     // not in the game: centred, full
        {79, 0, 1, true, 0.5f, 128, 127},     // s_volume scales full volume ...
        {580, 0, 1, true, 0.5f, 127, 64},     // ... and a distant sound alike
        {580, 0, 1, true, 4.0f, 127, 128},    // never above what the distance gives
        {580, 0, 1, true, -1.0f, 127, 0},
    };
    for (const auto &c : cases) {
        Com_SetClientState(c.active ? CA_ACTIVE : CA_CONNECTED);
        Cvar_SetValue("s_volume", c.s_volume);
        S_Update(kZero, kZero, kRight, kZero);
        rec.calls.clear();
        rec.now += 1000;   // every earlier sound has ended
        const vec3_t pos = {c.x, c.y, 0};
        S_StartSound(pos, 1, 0, sfx, 1.0f, c.attenuation);
        EXPECT_EQ(rec.calls, (std::vector<std::string>{"Play 0 " + std::to_string(sfx),
                                                       "Pan 0 " + std::to_string(c.pan),
                                                       "Volume 0 " + std::to_string(c.volume)}))
            << c.x << "," << c.y << " attenuation " << c.attenuation;
    }
}

TEST_F(SoundLayer, UpdateRespatialisesPlayingChannelsAndKeepsLocalSoundsCentred) {
    Com_SetClientState(CA_ACTIVE);
    Sound("sound/long.wav", std::string(500, 'l'));
    Sound("sound/short.wav", std::string(50, 's'));
    Sound("sound/menu.wav", std::string(500, 'm'));
    const vec3_t far_right = {0, -400, 0};
    S_Update(kZero, kZero, kRight, kZero);
    S_StartSound(far_right, 1, 0, S_RegisterSound("sound/long.wav"), 1.0f, 1);    // channel 0
    S_StartSound(far_right, 2, 0, S_RegisterSound("sound/short.wav"), 1.0f, 1);   // channel 1
    EXPECT_NE(S_StartLocalSound("sound/menu.wav"), 0);                              // channel 2
    EXPECT_EQ(CallsStarting("Pan 2"), (std::vector<std::string>{"Pan 2 128"}));

    // The short one has ended; the listener turned round and walked up to
    // the far sound.
    rec.now += 100;
    rec.calls.clear();
    const vec3_t near = {0, -350, 0};
    const vec3_t left = {0, 1, 0};
    S_Update(near, kZero, left, kZero);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"Pan 0 128", "Volume 0 255", "Pan 2 128", "Volume 2 255"}));

    // Walked away: the far sound is now on the listener's right and fainter.
    rec.calls.clear();
    const vec3_t back = {0, 200, 0};
    S_Update(back, kZero, left, kZero);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"Pan 0 0", "Volume 0 123", "Pan 2 128", "Volume 2 255"}));
}

TEST_F(SoundLayer, PlayCommandsAndStop) {
    Sound("sound/menu/on.ogg", "ogg!");
    Sound("sound/menu/off.wav", "wav!");
    Sound("sound/x.y/tick.ogg", "tick");
    Cmd_ExecuteString("play sound/menu/on sound/menu/off.wav");
    Cmd_ExecuteString("playloop sound/x.y/tick.ogg");
    EXPECT_EQ(rec.loads, (std::vector<std::string>{"ogg!", "wav!", "tick"}));
    EXPECT_EQ(CallsStarting("Play").size(), 3u);

    // A dot anywhere keeps the name as it is.
    fake::ConsoleText().clear();
    Cmd_ExecuteString("play sound/x.y/tick");
    EXPECT_NE(fake::ConsoleText().find("Unable to load sound : sound/x.y/tick\n"), std::string::npos);

    rec.calls.clear();
    Cmd_ExecuteString("stopsound");
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"Stop -3"}));
    S_StopAllSounds();
    EXPECT_EQ(rec.calls.size(), 2u);
}

int vid_restarts;

TEST_F(SoundLayer, SndRestartWithAnArgumentRestartsVideoToo) {
    if (Cmd_Exists("vid_restart"))
        Cmd_RemoveCommand("vid_restart");
    Cmd_AddCommand("vid_restart", [] { vid_restarts++; });
    Cvar_Set("s_khz", "22");
    Cmd_ExecuteString("snd_restart");
    Cbuf_Execute();
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"Close", "Init 22000 64"}));
    EXPECT_EQ(vid_restarts, 0);
    Cmd_ExecuteString("snd_restart now");
    Cbuf_Execute();
    EXPECT_EQ(vid_restarts, 1);
    // The commands survive their own restart.
    EXPECT_TRUE(Cmd_Exists("play"));
    EXPECT_TRUE(Cmd_Exists("snd_restart"));
}

TEST_F(SoundLayer, StartUpOutcomes) {
    S_Shutdown();
    fake::ConsoleText().clear();
    rec.init_result = false;
    S_Init();
    EXPECT_NE(fake::ConsoleText().find("Error during sound initialization\n"), std::string::npos);
    // The client plays on: loads fail with the library's reason.
    Sound("sound/a.wav");
    EXPECT_EQ(S_RegisterSound("sound/a.wav"), 0);
    EXPECT_NE(fake::ConsoleText().find("Reason : This command failed because FSOUND_Init was not called\n"),
              std::string::npos);

    S_Shutdown();
    fake::ConsoleText().clear();
    rec.calls.clear();
    Cvar_Set("s_initsound", "0");
    S_Init();
    EXPECT_EQ(fake::ConsoleText(),
              "\n-- sound initialization using FMOD --\nnot initializing: s_initsound is off.\n"
              "-------------------------------------\n");
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_FALSE(Cmd_Exists("play"));
}

TEST(SoundErrors, TextsOfTheLibraryCodes) {
    EXPECT_STREQ(S_ErrorText(0), "No errors");
    EXPECT_STREQ(S_ErrorText(9), "File not found");
    EXPECT_STREQ(S_ErrorText(12), "Not enough memory ");
    EXPECT_STREQ(S_ErrorText(18), "Required Mediaplayer codec is not installed");
    EXPECT_STREQ(S_ErrorText(19), "Unknown error");
    EXPECT_STREQ(S_ErrorText(-1), "Unknown error");
}

}  // namespace

namespace {

// The real game sounds through the file system's packs and the FSOUND
// stand-in: every name of the data packs registers.
TEST(SoundFromPacks, EverySoundOfTheGameDataRegisters) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const std::string game = testutil::EnterTempGameDir();
    std::set<std::string> names;
    for (const char *pack : kOpenArenaDataPacks) {
        const std::string path = std::string(kOpenArenaDir) + "/" + pack;
        ASSERT_EQ(symlink(path.c_str(), (game + "/basecrv/" + pack).c_str()), 0) << path;
        // Only the names: the file system reads the data.
        EXPECT_TRUE(ForEachPackEntry(
            path,
            [&](const std::string &name) {
                const std::string ext = name.size() > 4 ? name.substr(name.size() - 4) : "";
                if (ext == ".wav" || ext == ".ogg")
                    names.insert(name);
                return false;
            },
            [](const std::string &, const std::vector<unsigned char> &) {}))
            << path << " (the openarena-data package)";
    }
    ASSERT_GE(names.size(), 400u);

    S_SetLibrary(nullptr);
    testutil::StartEngine({"+set", "dedicated", "1"});
    S_Shutdown();
    S_Init();
    fake::ConsoleText().clear();
    int in_list = 0;
    std::vector<std::string> failed;
    for (const std::string &name : names) {
        if (in_list == MAX_SOUNDS) {
            S_Restart(1);
            in_list = 0;
        }
        if (S_RegisterSound(name.c_str()) == 0)
            failed.push_back(name);
        in_list++;
    }
    S_Shutdown();
    EXPECT_TRUE(failed.empty()) << failed.size() << " failed, first " << failed.front() << "\n" << fake::ConsoleText();
}

}  // namespace
