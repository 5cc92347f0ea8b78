// Cinematic playback on the fake clock: frame timing and the dropped-frame
// resynchronisation, what is drawn and with which frame number, the end with
// "nextserver", the mixer rate switched and restored, names and files that
// are refused, and the game data's own video played to its end.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "client/cl_cin.h"
#include "client/client.h"
#include "client/snd.h"
#include "tests/client/client_fixture.h"
#include "tests/support/openarena.h"
#include "tests/support/roq_writer.h"
#include "tests/support/test_util.h"
#include "unix/fsound.h"
#include "unix/vid.h"
#include "zvcommon/cvar.h"

// Every Draw_RawFrame the client made, with the top-left pixel's red: the
// test videos' frame number.
struct RawFrameCall {
    int x, y, w, h, cols, rows, frame;
    const byte *pixels;
    int first_red;
};
std::vector<RawFrameCall> raw_frames;

namespace {

using clt::Bytes;
using clt::ClientOps;
using clt::Frame;
using clt::TakeOutput;

// A mixer that only writes down the rates it was started at.
std::vector<int> mixer_starts;
int MixInit(int rate, int, unsigned) {
    mixer_starts.push_back(rate);
    return 1;
}
void MixClose() {}
int MixError() { return 0; }
int MixLoad(int, const char *, unsigned, int, int) { return 0; }
int MixPlay(int, int) { return -1; }
int MixStop(int) { return 1; }
int MixSet(int, int) { return 1; }
int MixPlaying(int) { return 0; }
constexpr SoundLibrary rate_library = {MixInit, MixClose, MixError, MixLoad, MixPlay,
                                       MixStop, MixSet,   MixSet,   MixPlaying};

constexpr int kServerCount = 17;

// Frame n of these is grey n: its first pixel tells which frame it is.
std::string GreyVideo(int frames) { return roqw::GreyVideo(16, 16, frames, true); }

std::string VideoFile(const std::string &name) { return testutil::EnterTempGameDir() + "/basecrv/video/" + name; }

std::vector<std::string> ReliableOps() {
    return ClientOps(Bytes(cls.netchan.message.data, cls.netchan.message.data + cls.netchan.message.cursize));
}

int Count(const std::string &text, const std::string &what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// The client connected to the fake server, with the test videos written
// before the start so the file system finds them. Every test draws the
// current frame once per client frame, as the screen does.
class Cinematic : public ::testing::Test {
protected:
    void Start(const std::vector<std::string> &args = {}) {
        std::vector<std::string> all = {"+set", "cl_maxfps", "0"};
        all.insert(all.end(), args.begin(), args.end());
        clt::StartClient(all);
        vid_size = {640, 480};
        clt::Connect();
        SZ_Clear(&cls.netchan.message);
        raw_frames.clear();
        fake::RawFrames().clear();
        TakeOutput();
    }
    void TearDown() override { S_SetLibrary(nullptr); }
    bool Play(const std::string &name) { return clt::Parse(clt::ServerData(kServerCount, "", -1, name.c_str())); }
    // The screen's draw of the current frame, noted while its pixels last.
    static int Draw() {
        const std::size_t before = fake::RawFrames().size();
        const int drawn = CL_DrawCinematic();
        if (fake::RawFrames().size() > before) {
            const fake::RawFrame &f = fake::RawFrames().back();
            raw_frames.push_back({f.x, f.y, f.w, f.h, f.cols, f.rows, f.frame, f.pixels, f.pixels ? f.pixels[0] : -1});
        }
        return drawn;
    }
    // One client frame of msec, then the screen's draw.
    static void Step(int msec) {
        Frame(msec);
        Draw();
    }
    // Closed, its memory freed, and the server asked to go on.
    void ExpectEnded() {
        EXPECT_EQ(cl.cinematic.start_time, 0);
        EXPECT_EQ(cl.cinematic.file, 0);
        EXPECT_EQ(cl.cinematic.frames, nullptr);
        EXPECT_EQ(cls.state, CA_CONNECTED);
        EXPECT_EQ(ReliableOps(), std::vector<std::string>{"cmd:nextserver 17\n"});
    }
    // Frames of msec until the cinematic ends or total milliseconds pass.
    int RunToEnd(int msec, int total) {
        int ran = 0;
        while (cl.cinematic.start_time > 0 && ran < total) {
            Step(msec);
            ran += msec;
        }
        return ran;
    }
};

TEST_F(Cinematic, ShowsFrameOneFirstAndEveryStepAFrameAtThirtyPerSecond) {
    testutil::WriteFile(VideoFile("grey.roq"), GreyVideo(60));
    Start();
    ASSERT_TRUE(Play("grey.roq"));
    EXPECT_EQ(cls.state, CA_ACTIVE);
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    EXPECT_GT(cl.cinematic.start_time, 0);

    // Drawn before any time passed: frame 1, numbered 1, over the whole screen.
    ASSERT_EQ(Draw(), 1);
    ASSERT_EQ(raw_frames.size(), 1u);
    EXPECT_EQ(raw_frames[0].frame, 1);
    EXPECT_EQ(raw_frames[0].first_red, 1);
    EXPECT_EQ((std::vector<int>{raw_frames[0].x, raw_frames[0].y, raw_frames[0].w, raw_frames[0].h,
                                raw_frames[0].cols, raw_frames[0].rows}),
              (std::vector<int>{0, 0, 640, 480, 16, 16}));

    for (int t = 10; t <= 1000; t += 10)
        Step(10);
    EXPECT_EQ(cl.cinematic.frame_count, 30);
    EXPECT_EQ(Count(TakeOutput(), "Dropped frame"), 0);

    // Never a step without a picture; numbers and pictures go up together,
    // one frame at a time, each shown frame being the one its number says.
    ASSERT_EQ(raw_frames.size(), 101u);
    for (std::size_t i = 1; i < raw_frames.size(); i++) {
        const RawFrameCall &c = raw_frames[i];
        ASSERT_NE(c.pixels, nullptr) << i;
        EXPECT_EQ(c.first_red, c.frame) << i;
        EXPECT_GE(c.frame, raw_frames[i - 1].frame) << i;
        EXPECT_LE(c.frame, raw_frames[i - 1].frame + 1) << i;
    }
    EXPECT_EQ(raw_frames.back().frame, 29);   // the decoder is one ahead
    EXPECT_EQ(ReliableOps(), std::vector<std::string>{});
}

TEST_F(Cinematic, AGapOfTwoHundredMillisecondsDropsOnceAndResynchronises) {
    testutil::WriteFile(VideoFile("grey.roq"), GreyVideo(60));
    Start();
    ASSERT_TRUE(Play("grey.roq"));
    for (int t = 10; t <= 500; t += 10)
        Step(10);
    ASSERT_EQ(cl.cinematic.frame_count, 15);
    TakeOutput();

    Step(200);
    EXPECT_EQ(TakeOutput(), "Dropped frame: 21 > 16\n");
    EXPECT_EQ(cl.cinematic.frame_count, 16);   // one frame on, not six

    // The clock now runs from frame 15 at the time of the gap: the next
    // frame is due 2 frame periods later, and no more are dropped.
    std::vector<int> counts;
    for (int i = 0; i < 8; i++) {
        Step(10);
        counts.push_back(cl.cinematic.frame_count);
    }
    EXPECT_EQ(counts, (std::vector<int>{16, 16, 16, 16, 16, 16, 17, 17}));
    for (int i = 0; i < 30; i++)
        Step(10);
    EXPECT_EQ(Count(TakeOutput(), "Dropped frame"), 0);
    EXPECT_EQ(cl.cinematic.frame_count, 26);
}

TEST_F(Cinematic, TheEndOfTheFileShowsTheLastFrameThenAsksForTheNextServer) {
    testutil::WriteFile(VideoFile("five.roq"), GreyVideo(5));
    Start();
    ASSERT_TRUE(Play("five.roq"));
    RunToEnd(10, 2000);
    ExpectEnded();

    // Each of the five frames was drawn, in order, the last one too.
    std::vector<int> shown;
    for (const RawFrameCall &c : raw_frames)
        if (shown.empty() || shown.back() != c.first_red)
            shown.push_back(c.first_red);
    EXPECT_EQ(shown, (std::vector<int>{1, 2, 3, 4, 5}));
    // Nothing plays any more, and nothing more is sent.
    EXPECT_EQ(Draw(), 0);
    Step(100);
    EXPECT_EQ(ReliableOps(), std::vector<std::string>{"cmd:nextserver 17\n"});
}

TEST_F(Cinematic, OpeningTheConsoleEndsItWithTheCurrentServerCount) {
    testutil::WriteFile(VideoFile("grey.roq"), GreyVideo(60));
    Start();
    ASSERT_TRUE(Play("grey.roq"));
    Step(100);
    cl.servercount = 23;
    CL_SetKeyDest(KEY_CONSOLE);
    Step(10);
    EXPECT_EQ(cl.cinematic.start_time, 0);
    EXPECT_EQ(cl.cinematic.file, 0);
    EXPECT_EQ(ReliableOps(), std::vector<std::string>{"cmd:nextserver 23\n"});
}

// The mixer goes to 22 kHz for a cinematic and back at its end, and is left
// alone when it already runs at 22 kHz or nothing is played.
struct RateCase {
    const char *name;
    const char *khz;
    const char *video;            // the file the server names
    std::vector<int> at_start;    // mixer starts by the play
    std::vector<int> at_end;      // and by the end
};

void PrintTo(const RateCase &c, std::ostream *os) { *os << c.name; }

class CinematicRate : public Cinematic, public ::testing::WithParamInterface<RateCase> {};

TEST_P(CinematicRate, TheMixerIsRestartedExactlyWhenItsRateMustChange) {
    const RateCase &c = GetParam();
    testutil::WriteFile(VideoFile("grey.roq"), GreyVideo(3));
    testutil::WriteFile(VideoFile("fps25.roq"), roqw::Signature(25) + GreyVideo(3).substr(8));
    S_SetLibrary(&rate_library);
    Start({"+set", "s_initsound", "1", "+set", "s_khz", c.khz});
    mixer_starts.clear();
    ASSERT_TRUE(Play(c.video));
    EXPECT_EQ(mixer_starts, c.at_start);
    EXPECT_STREQ(Cvar_VariableString("s_khz"), c.khz);   // the player's setting stays
    mixer_starts.clear();
    RunToEnd(10, 2000);
    EXPECT_EQ(mixer_starts, c.at_end);
    EXPECT_EQ(cl.cinematic.flag, 0);
    EXPECT_EQ(ReliableOps(), std::vector<std::string>{"cmd:nextserver 17\n"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CinematicRate,
    ::testing::Values(RateCase{"At11kHz", "11", "grey.roq", {22000}, {11000}},
                      RateCase{"At44kHz", "44", "grey.roq", {22000}, {44000}},
                      RateCase{"At22kHz", "22", "grey.roq", {}, {}},
                      RateCase{"Missing", "11", "missing.roq", {}, {}},
                      RateCase{"BadHeader", "11", "fps25.roq", {22000, 11000}, {}}),
    [](const ::testing::TestParamInfo<RateCase> &p) { return std::string(p.param.name); });

// Server-named files that would leave the video folder, or be cut into the
// name of another file, open nothing; the server hears the cinematic ended.
TEST_F(Cinematic, NamesThatLeaveTheVideoFolderOrDoNotFitAreRefused) {
    const std::string fits(57, 'n');   // "video/" + 57 characters fill the name
    testutil::WriteFile(VideoFile("grey.roq"), GreyVideo(3));
    testutil::WriteFile(VideoFile(fits), GreyVideo(3));
    testutil::WriteFile(testutil::EnterTempGameDir() + "/basecrv/grey.roq", GreyVideo(3));
    Start();
    for (const std::string &bad : {std::string("../video/grey.roq"), std::string("../grey.roq"),
                                   std::string("/etc/passwd"), std::string("sub/../../grey.roq"),
                                   std::string("..\\grey.roq"), std::string("c:grey.roq"), fits + ".roq"}) {
        SZ_Clear(&cls.netchan.message);
        TakeOutput();
        ASSERT_TRUE(Play(bad)) << bad;
        EXPECT_EQ(cl.cinematic.file, 0) << bad;
        EXPECT_EQ(cl.cinematic.start_time, 0) << bad;
        EXPECT_EQ(cls.state, CA_CONNECTED) << bad;
        EXPECT_EQ(ReliableOps(), std::vector<std::string>{"cmd:nextserver 17\n"}) << bad;
        EXPECT_NE(TakeOutput().find("Refused cinematic name"), std::string::npos) << bad;
    }
    // The longest name that fits plays.
    SZ_Clear(&cls.netchan.message);
    ASSERT_TRUE(Play(fits));
    EXPECT_GT(cl.cinematic.start_time, 0);
    EXPECT_NE(cl.cinematic.file, 0);
    EXPECT_EQ(ReliableOps(), std::vector<std::string>{});
}

// A damaged file ends the cinematic after what it gave; the client goes on.
struct BadFileCase {
    const char *name;
    std::string bytes;
    int frames_shown;   // distinct frames drawn before the end
};

void PrintTo(const BadFileCase &c, std::ostream *os) { *os << c.name; }

std::vector<BadFileCase> BadFiles() {
    const std::string three = GreyVideo(3);
    const std::string head = roqw::Signature() + roqw::Info(16, 16);
    return {
        {"Empty", "", 0},
        {"SignatureOnly", roqw::Signature(), 0},
        {"WrongSignatureSize", roqw::Header(0x1084, 8, 30) + three.substr(8), 0},
        {"NotARoQ", "just some text that is no video at all", 0},
        {"CutInTheThirdFrame", three.substr(0, three.size() - 3), 2},
        {"ChunkLongerThanTheFile", three + roqw::Header(0x1011, 100000, 0), 3},
        {"ZeroWidth", roqw::Signature() + roqw::Info(0, 16) + three.substr(8 + 16), 0},
        {"HugeInfo", roqw::Signature() + roqw::Info(30000, 30000) + three.substr(8 + 16), 0},
        {"VideoBeforeInfo", roqw::Signature() + three.substr(three.size() - 14), 0},
        {"GarbageVideo", head + roqw::Chunk(0x1011, 0, std::string(4000, '\xff')), 1},
    };
}

class CinematicBadFile : public Cinematic, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(CinematicBadFile, EndsPlaybackAndTheServerHearsOfIt) {
    testutil::WriteFile(VideoFile("bad.roq"), GetParam().bytes);
    Start();
    ASSERT_TRUE(Play("bad.roq"));
    RunToEnd(10, 2000);
    ExpectEnded();
    std::vector<const byte *> shown;
    for (const RawFrameCall &c : raw_frames) {
        ASSERT_NE(c.pixels, nullptr);
        if (shown.empty() || shown.back() != c.pixels)
            shown.push_back(c.pixels);
    }
    EXPECT_EQ(static_cast<int>(shown.size()), GetParam().frames_shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, CinematicBadFile, ::testing::ValuesIn(BadFiles()),
                         [](const ::testing::TestParamInfo<BadFileCase> &p) {
                             return std::string(p.param.name);
                         });

// The game data's video plays to its end in real time's frames and shows a
// picture, not a flat colour, in its middle.
TEST_F(Cinematic, TheIdLogoPlaysToItsEnd) {
    const std::string game = testutil::EnterTempGameDir();
    const std::string pack = std::string(kOpenArenaDir) + "/pak6-misc.pk3";
    ASSERT_EQ(access(pack.c_str(), R_OK), 0) << pack << " (the openarena-081-misc package)";
    ASSERT_EQ(symlink(pack.c_str(), (game + "/basecrv/pak6-misc.pk3").c_str()), 0) << pack;
    Start();
    ASSERT_TRUE(Play("idlogo.RoQ"));
    ASSERT_GT(cl.cinematic.start_time, 0);
    // The middle frame as it was drawn.
    std::vector<byte> middle;
    int ran = 0;
    while (cl.cinematic.start_time > 0 && ran < 20000) {
        Step(16);
        ran += 16;
        if (middle.empty() && raw_frames.back().frame == 62)
            middle.assign(raw_frames.back().pixels, raw_frames.back().pixels + 512 * 512 * 4);
    }
    EXPECT_EQ(ReliableOps(), std::vector<std::string>{"cmd:nextserver 17\n"});
    // 124 frames at 30 per second.
    EXPECT_NEAR(ran, 124 * 1000 / 30, 100);
    EXPECT_EQ(Count(TakeOutput(), "Dropped frame"), 0);

    std::vector<int> numbers;
    for (const RawFrameCall &c : raw_frames) {
        EXPECT_EQ(c.cols, 512);
        EXPECT_EQ(c.rows, 512);
        if (numbers.empty() || numbers.back() != c.frame)
            numbers.push_back(c.frame);
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 1);
    EXPECT_EQ(numbers.back(), 124);
    EXPECT_EQ(numbers.size(), 124u);

    // A picture: many distinct colours and a wide range of brightness.
    ASSERT_EQ(middle.size(), 512u * 512u * 4u);
    std::vector<bool> seen(1 << 15);
    int colours = 0, lo = 255, hi = 0;
    for (std::size_t i = 0; i < middle.size(); i += 4) {
        const int key = (middle[i] >> 3) << 10 | (middle[i + 1] >> 3) << 5 | middle[i + 2] >> 3;
        colours += seen[static_cast<std::size_t>(key)] ? 0 : 1;
        seen[static_cast<std::size_t>(key)] = true;
        lo = std::min<int>(lo, middle[i + 1]);
        hi = std::max<int>(hi, middle[i + 1]);
    }
    EXPECT_GT(colours, 16);
    EXPECT_GT(hi - lo, 100);
}

}  // namespace
