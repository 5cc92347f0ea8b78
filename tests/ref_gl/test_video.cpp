// Video textures on the recording GL and the fake clock: 30 frames a second
// with looping, a stall resumed at the next frame, long and wrapping clocks,
// files refused at the start, the pass's texture defined once and updated
// once per new frame, frames of other sizes resampled to the upload size,
// the size limit, and the image a pass keeps across ends of registration.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "client/cin.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/ref_gl/shader_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/recording_gl.h"
#include "tests/support/roq_writer.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Frame n is grey n all over.
std::string Grey(int width, int height, int frames) { return roqw::GreyVideo(width, height, frames); }

// One frame: grey 10 left of the middle, grey 200 right of it.
std::uint8_t HalfAndHalf(int x, int) { return x < 24 ? 10 : 200; }
std::string Split48x16() {
    std::vector<roqw::Cell2> cells2;
    std::vector<roqw::Cell4> cells4;
    for (int i = 0; i < 256; i++) {
        cells2.push_back(roqw::Grey(static_cast<std::uint8_t>(i)));
        cells4.push_back(roqw::Same(static_cast<std::uint8_t>(i)));
    }
    return roqw::Signature() + roqw::Info(48, 16) + roqw::Codebook(cells2, cells4) +
           roqw::SolidFrame(48, 16, HalfAndHalf) + roqw::SolidFrame(48, 16, HalfAndHalf);
}

struct Player {
    CinematicDecoder cin{};
    ShaderPass pass{};
};

class VideoTexture : public ::testing::Test {
protected:
    // The files first: the file system lists the game folder as it starts.
    void Start(const Files &videos) {
        const std::string &dir = testutil::EnterTempGameDir();
        for (const auto &[name, bytes] : videos)
            testutil::WriteFile(dir + "/basecrv/video/" + name, bytes);
        testutil::StartEngine({});
        rtest::Start();
        fake::msec_now = 5000;
    }
    void TearDown() override {
        for (Player &p : players)
            R_CloseCinematic(&p.cin);
        recgl::Uninstall();
    }
    // A pass's decoder as the shader code starts it.
    Player &Open(const std::string &name) {
        Player &p = players.emplace_back();
        Zv_strncpyz(p.cin.name, ("video/" + name).c_str(), sizeof p.cin.name);
        p.cin.frame_count = -1;
        p.pass.cin = &p.cin;
        p.pass.flags = SHADER_PASS_VIDEOMAP;
        R_StartCinematic(&p.cin);
        return p;
    }
    static void Advance(Player &p, int msec) {
        fake::msec_now += msec;
        R_AdvanceCinematic(&p.cin);
    }
    // The frame on show by its grey, -1 for none.
    static int Shown(const Player &p) { return p.cin.shown_frame ? p.cin.shown_frame[0] : -1; }
    // What the shader code does before the pass is drawn.
    static Image *Upload(Player &p) {
        p.pass.animFrames[0] = R_UploadCinematicPass(&p.pass);
        return p.pass.animFrames[0];
    }

    std::deque<Player> players;
};

TEST_F(VideoTexture, PlaysThirtyFramesASecondAndLoopsToTheFirstFrame) {
    Start({{"three.RoQ", Grey(16, 16, 3)}});
    Player &p = Open("three.RoQ");
    ASSERT_GT(p.cin.start_time, 0);
    EXPECT_EQ(Shown(p), 1);
    EXPECT_EQ(p.cin.flag, 1);

    // Each frame change raises the new-frame flag; the loop shows frame 1
    // again from the same file, with a fresh count.
    std::vector<int> seen = {Shown(p)};
    std::vector<int> changed_at;
    for (int t = 10; t <= 400; t += 10) {
        p.cin.flag = 0;
        Advance(p, 10);
        ASSERT_NE(Shown(p), -1) << t;
        if (Shown(p) != seen.back()) {
            seen.push_back(Shown(p));
            changed_at.push_back(t);
            EXPECT_EQ(p.cin.flag, 1) << t;
        } else {
            EXPECT_EQ(p.cin.flag, 0) << t;
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 1, 2, 3, 1}));
    // Frames 2 and 3 come a frame period apart; after a loop the times
    // repeat from the loop's start.
    ASSERT_GE(changed_at.size(), 5u);
    EXPECT_EQ(changed_at[0], 100);
    EXPECT_EQ(changed_at[1], 140);
    EXPECT_EQ(changed_at[2], 170);
    EXPECT_EQ(changed_at[3] - changed_at[2], changed_at[0]);
    EXPECT_NE(p.cin.file, 0);
}

TEST_F(VideoTexture, AStallResumesWithTheNextFrameInsteadOfSkipping) {
    Start({{"long.RoQ", Grey(16, 16, 90)}});
    Player &p = Open("long.RoQ");
    for (int t = 10; t <= 500; t += 10)
        Advance(p, 10);
    const int before = Shown(p);
    ASSERT_EQ(before, 14);
    Advance(p, 1000);
    EXPECT_EQ(Shown(p), before + 1);
    // And the clock runs on from there at 30 a second.
    for (int t = 10; t <= 100; t += 10)
        Advance(p, 10);
    EXPECT_EQ(Shown(p), before + 3);
}

TEST_F(VideoTexture, ElapsedTimeNeverOverflowsNorStopsAtTheClocksWrap) {
    Start({{"long.RoQ", Grey(16, 16, 90)}});
    // Twenty hours without an advance: 72 million milliseconds times 30 is
    // more than 32 bits hold.
    Player &idle = Open("long.RoQ");
    Advance(idle, 72 * 1000 * 1000);
    EXPECT_EQ(Shown(idle), 2);
    Advance(idle, 70);
    EXPECT_EQ(Shown(idle), 3);

    // A start just before the millisecond clock wraps plays on after it.
    fake::msec_now = INT_MAX - 50;
    Player &late = Open("long.RoQ");
    ASSERT_GT(late.cin.start_time, 0);
    for (int i = 0; i < 20; i++) {
        fake::msec_now = static_cast<int>(static_cast<unsigned>(fake::msec_now) + 10u);
        R_AdvanceCinematic(&late.cin);
    }
    EXPECT_EQ(Shown(late), 5);
}

struct RefusedCase {
    const char *name;
    std::string bytes;   // empty name: no file at all
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class VideoRefused : public VideoTexture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(VideoRefused, LeavesTheStartTimeAtZeroAndNothingOpen) {
    const RefusedCase &c = GetParam();
    if (std::strcmp(c.name, "Missing") == 0)
        Start({});
    else
        Start({{"bad.RoQ", c.bytes}});
    Player &p = Open("bad.RoQ");
    EXPECT_EQ(p.cin.start_time, 0);
    EXPECT_EQ(p.cin.file, 0);
    EXPECT_EQ(p.cin.frames, nullptr);
    EXPECT_EQ(R_UploadCinematicPass(&p.pass), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoRefused,
    ::testing::Values(RefusedCase{"Missing", ""}, RefusedCase{"Empty", ""},
                      RefusedCase{"TwentyFiveFramesASecond", roqw::Signature(25) + Grey(16, 16, 2).substr(8)},
                      RefusedCase{"WrongHeaderSize", roqw::Header(0x1084, 0, 30) + Grey(16, 16, 2).substr(8)},
                      RefusedCase{"NoFrames", roqw::Signature() + roqw::Info(16, 16)},
                      RefusedCase{"BadInfo", roqw::Signature() + roqw::Info(-16, 16) + Grey(16, 16, 2).substr(24)}),
    [](const ::testing::TestParamInfo<RefusedCase> &p) { return std::string(p.param.name); });

TEST_F(VideoTexture, APowerOfTwoFrameIsDefinedOnceAndUpdatedOncePerNewFrame) {
    Start({{"grey.RoQ", Grey(16, 16, 30)}});
    Player &p = Open("grey.RoQ");
    recgl::Clear();
    Image *image = Upload(p);
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(image->name, "video/grey.RoQ");
    EXPECT_EQ(image->uploadWidth, 16);
    EXPECT_EQ(image->uploadHeight, 16);
    EXPECT_EQ(image->flags, IMAGE_NOMIPMAP | IMAGE_NOPICMIP | IMAGE_SIZEONLY);
    ASSERT_EQ(recgl::Lines("glTexImage2D"),
              std::vector<std::string>{"glTexImage2D(0xde1, 0, 6407, 16, 16, 0, 0x1908, 0x1401, ptr)"});
    EXPECT_EQ(recgl::Count("glTexSubImage2D"), 0);
    // The frame itself, not a copy.
    for (const recgl::Call &c : recgl::Calls()) {
        if (!std::strcmp(c.name, "glTexImage2D")) {
            EXPECT_EQ(c.args[8].p, p.cin.shown_frame);
        }
    }
    const std::string filter = std::to_string(textureFilterMag);
    EXPECT_EQ(recgl::Lines("glTexParameterf"),
              (std::vector<std::string>{"glTexParameterf(0xde1, 0x2801, " + filter + ")",
                                        "glTexParameterf(0xde1, 0x2800, " + filter + ")"}));

    // No new frame: the same image, no upload.
    recgl::Clear();
    EXPECT_EQ(Upload(p), image);
    EXPECT_EQ(recgl::Count("glTexImage2D") + recgl::Count("glTexSubImage2D"), 0);

    // A new frame: one update in place.
    Advance(p, 100);
    ASSERT_EQ(Shown(p), 2);
    rtest::ForgetTextureCaches();
    recgl::Clear();
    EXPECT_EQ(Upload(p), image);
    EXPECT_EQ(recgl::Count("glTexImage2D"), 0);
    EXPECT_EQ(recgl::Lines("glTexSubImage2D"),
              std::vector<std::string>{"glTexSubImage2D(0xde1, 0, 0, 0, 16, 16, 0x1908, 0x1401, ptr)"});
    EXPECT_EQ(recgl::Lines("glBindTexture"),
              std::vector<std::string>{"glBindTexture(0xde1, " + std::to_string(image->texnum) + ")"});
}

// A frame that is not the upload size is scaled to it: the upload reads a
// whole picture of the upload size, never the frame's rows as if they were
// longer.
struct ResampleCase {
    const char *name;
    int max_texture_size;
    int upload_width, upload_height;
};

void PrintTo(const ResampleCase &c, std::ostream *os) { *os << c.name; }

class VideoResample : public VideoTexture, public ::testing::WithParamInterface<ResampleCase> {};

TEST_P(VideoResample, ScalesTheFrameToTheUploadSize) {
    const ResampleCase &c = GetParam();
    Start({{"split.RoQ", Split48x16()}});
    maxTextureSize = c.max_texture_size;
    Player &p = Open("split.RoQ");
    recgl::Clear();
    const Image *image = Upload(p);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->uploadWidth, c.upload_width);
    EXPECT_EQ(image->uploadHeight, c.upload_height);

    const recgl::Call *define = nullptr;
    for (const recgl::Call &call : recgl::Calls())
        if (!std::strcmp(call.name, "glTexImage2D"))
            define = &call;
    ASSERT_NE(define, nullptr);
    EXPECT_EQ(define->args[3].i, c.upload_width);
    EXPECT_EQ(define->args[4].i, c.upload_height);
    const auto *pixels = static_cast<const byte *>(define->args[8].p);
    ASSERT_NE(pixels, p.cin.shown_frame);
    // Left quarter dark, right quarter bright, on every row, fully opaque.
    for (int y = 0; y < c.upload_height; y++) {
        for (int x = 0; x < c.upload_width; x++) {
            const byte *px = pixels + (y * c.upload_width + x) * 4;
            if (x < c.upload_width / 4) {
                EXPECT_EQ(px[0], 10) << x << "," << y;
            }
            if (x >= c.upload_width * 3 / 4) {
                EXPECT_EQ(px[0], 200) << x << "," << y;
            }
            EXPECT_EQ(px[3], 255);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoResample,
                         ::testing::Values(ResampleCase{"UpToThePowerOfTwo", 2048, 64, 16},
                                           ResampleCase{"DownToTheLargestTexture", 32, 32, 16}),
                         [](const ::testing::TestParamInfo<ResampleCase> &p) { return std::string(p.param.name); });

TEST_F(VideoTexture, AFrameOfMoreThan131072PixelsIsADropError) {
    Start({{"wide.RoQ", Grey(512, 256, 2)}, {"huge.RoQ", Grey(512, 512, 2)}});
    Player &wide = Open("wide.RoQ");
    Image *image = Upload(wide);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->uploadWidth, 512);
    EXPECT_EQ(image->uploadHeight, 256);

    Player &huge = Open("huge.RoQ");
    ASSERT_GT(huge.cin.start_time, 0);
    fake::TakeOutput();
    EXPECT_FALSE(fake::Catching([&] { Upload(huge); }));
    EXPECT_NE(fake::TakeOutput().find("GL_Upload8: too large"), std::string::npos);
}

// The image a pass made can go with an end of registration while the
// shader stays; its slot may then hold another image, which the video must
// never overwrite.
TEST_F(VideoTexture, AnImageFreedUnderThePassIsMadeAgainNotWrittenThrough) {
    Start({{"grey.RoQ", Grey(16, 16, 30)}});
    Player &p = Open("grey.RoQ");
    Image *first = Upload(p);
    ASSERT_NE(first, nullptr);
    const int slotTexnum = first->texnum;
    r_registrationSequence++;
    R_FreeUntouchedImages();
    ASSERT_EQ(first->texnum, 0);
    const byte white[4 * 4 * 4] = {255, 255, 255, 255};
    Image *other = Draw_LoadPic("pics/other", white, 4, 4, IMAGE_NOMIPMAP, 32);
    ASSERT_EQ(other->texnum, slotTexnum);   // the freed slot, taken again

    Advance(p, 100);
    recgl::Clear();
    Image *again = Upload(p);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, other);
    EXPECT_STREQ(other->name, "pics/other");
    EXPECT_STREQ(again->name, "video/grey.RoQ");
    EXPECT_EQ(recgl::Lines("glTexImage2D"),
              std::vector<std::string>{"glTexImage2D(0xde1, 0, 6407, 16, 16, 0, 0x1908, 0x1401, ptr)"});
    for (const std::string &bind : recgl::Lines("glBindTexture"))
        EXPECT_EQ(bind.find(", " + std::to_string(other->texnum) + ")"), std::string::npos) << bind;
}

// Shaders that play the same file each have a decoder and an image; the
// file is read from a pack like any other.
class VideoShaders : public ShaderTest {};

TEST_F(VideoShaders, TwoShadersOfOneFilePlayOnTwoDecodersAndTwoImages) {
    StartWithPacks({{"pak0.pk3", {zipw::Stored("video/grey.RoQ", Grey(16, 16, 10))}}});
    Scripts({{"tv.shader", "one { { videomap grey } }\ntwo { { videomap grey.roq } }\n"}});
    Shader *one = R_RegisterShader("one");
    Shader *two = R_RegisterShader("two");
    R_RunCinematicShaders();
    ASSERT_TRUE(one->passes[0].flags & SHADER_PASS_VIDEOMAP);
    ASSERT_TRUE(two->passes[0].flags & SHADER_PASS_VIDEOMAP);
    ASSERT_NE(one->passes[0].cin, two->passes[0].cin);
    EXPECT_GT(one->passes[0].cin->start_time, 0);
    EXPECT_GT(two->passes[0].cin->start_time, 0);
    R_UploadCinematicShader(one);
    R_UploadCinematicShader(two);
    ASSERT_NE(one->passes[0].animFrames[0], nullptr);
    ASSERT_NE(two->passes[0].animFrames[0], nullptr);
    EXPECT_NE(one->passes[0].animFrames[0], two->passes[0].animFrames[0]);
    EXPECT_STREQ(one->passes[0].animFrames[0]->name, "video/grey.RoQ");
    EXPECT_STREQ(two->passes[0].animFrames[0]->name, "video/grey.RoQ");

    // The second pass's frames move on without the first's.
    // (A clock of 0 starts them at 1.)
    fake::msec_now += 110;
    R_AdvanceCinematic(two->passes[0].cin);
    EXPECT_EQ(two->passes[0].cin->shown_frame[0], 2);
    EXPECT_EQ(one->passes[0].cin->shown_frame[0], 1);
}

}  // namespace
