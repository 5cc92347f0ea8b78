// The recording GL table that renderer tests draw on: calls with their
// arguments and vector elements, the answers it gives, its bounded log, and
// the call log working over it as over a driver.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/recording_gl.h"
#include "tests/support/test_util.h"
#include "unix/zvgl.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// The zvgl and zvwgl entries called in these tests go to the recording table, which SetUp puts in
// place before each body runs and TearDown takes out again, even after a failed assertion. A test
// that needs another log limit calls Install again itself.
class RecordingGL : public ::testing::Test {
protected:
    void SetUp() override { recgl::Install(); }
    void TearDown() override { recgl::Uninstall(); }
};

TEST_F(RecordingGL, RecordsCallsWithTheirArgumentsAndVectorElements) {
    const GLfloat colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    const GLubyte bytes[4] = {255, 128, 0, 7};
    GLfloat matrix[16];
    for (int i = 0; i < 16; i++)
        matrix[i] = static_cast<GLfloat>(i);
    const GLdouble plane[4] = {0, 0, 1, -64};
    zvglBindTexture(GL_TEXTURE_2D, 1280);
    zvglColor4fv(colour);
    zvglColor4ubv(bytes);
    zvglVertex3f(1.5f, -2.0f, 3.0f);
    zvglLoadMatrixf(matrix);
    zvglClipPlane(GL_CLIP_PLANE0, plane);
    // GL_RGBA is passed twice but logged in two forms: the internal format is a signed integer
    // parameter and prints as 6408, while the format is an enum and prints as 0x1908, the same
    // value in hex.
    zvglTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The array serves only as a non-null pointer. Six GL_UNSIGNED_INT indices would take 24 bytes
    // and it holds 4, so the call depends on the recorder logging "ptr" without reading the
    // elements.
    zvglDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, bytes);
    zvglDepthMask(GL_FALSE);
    zvglEnd();
    EXPECT_EQ(recgl::Lines(),
              (Lines{"glBindTexture(0xde1, 1280)", "glColor4fv([1, 0.5, 0, 1])", "glColor4ubv([255, 128, 0, 7])",
                     "glVertex3f(1.5, -2, 3)",
                     "glLoadMatrixf([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15])",
                     "glClipPlane(0x3000, [0, 0, 1, -64])",
                     "glTexImage2D(0xde1, 0, 6408, 64, 32, 0, 0x1908, 0x1401, null)",
                     "glDrawElements(0x4, 6, 0x1405, ptr)", "glDepthMask(0)", "glEnd()"}));
    // Entries are in call order, so index 0 is the bind. The reference points into the log, and no
    // further GL call is made while it is in use.
    const recgl::Call &bind = recgl::Calls()[0];
    EXPECT_STREQ(bind.name, "glBindTexture");
    EXPECT_EQ(bind.argc, 2);
    EXPECT_EQ(bind.args[0].i, GL_TEXTURE_2D);
    EXPECT_EQ(bind.args[1].i, 1280);
    EXPECT_EQ(recgl::Count("glColor4fv"), 1);
    EXPECT_EQ(recgl::Lines("glVertex3f"), (Lines{"glVertex3f(1.5, -2, 3)"}));
}

TEST_F(RecordingGL, AnswersWhatTheTestSet) {
    EXPECT_STREQ(reinterpret_cast<const char *>(zvglGetString(GL_RENDERER)), "recording GL");
    EXPECT_STREQ(reinterpret_cast<const char *>(zvglGetString(GL_EXTENSIONS)), recgl::DEFAULT_EXTENSIONS);
    recgl::SetString(GL_EXTENSIONS, "GL_SGIS_multitexture");
    // Null is an answer of its own: the query then returns a null pointer, not the default or an
    // empty string.
    recgl::SetString(GL_VENDOR, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(zvglGetString(GL_EXTENSIONS)), "GL_SGIS_multitexture");
    EXPECT_EQ(zvglGetString(GL_VENDOR), nullptr);

    GLint ints[4] = {-1, -1, -1, -1};
    zvglGetIntegerv(GL_MAX_TEXTURE_SIZE, ints);
    EXPECT_EQ(ints[0], 2048);
    recgl::SetIntegers(GL_VIEWPORT, {0, 0, 640, 480});
    // A query writes as many values as were set, so the caller's array must have room for all
    // four.
    zvglGetIntegerv(GL_VIEWPORT, ints);
    EXPECT_EQ(std::vector<GLint>(ints, ints + 4), (std::vector<GLint>{0, 0, 640, 480}));
    zvglGetIntegerv(GL_STENCIL_BITS, ints);
    EXPECT_EQ(ints[0], 0);
    GLfloat f = 0;
    zvglGetFloatv(0x84FF, &f);
    EXPECT_EQ(f, 16.0f);

    // Errors come back oldest first, one for each zvglGetError, and GL_NO_ERROR follows once the
    // queue is empty.
    recgl::QueueError(GL_INVALID_ENUM);
    recgl::QueueError(GL_OUT_OF_MEMORY);
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_OUT_OF_MEMORY));
    EXPECT_EQ(zvglGetError(), static_cast<GLenum>(GL_NO_ERROR));

    GLuint names[3];
    zvglGenTextures(3, names);
    EXPECT_EQ(std::vector<GLuint>(names, names + 3), (std::vector<GLuint>{1, 2, 3}));
    recgl::SetNextName(1024);
    // Lists and textures draw names from one counter: the two lists take 1024 and 1025, so the
    // next texture gets 1026.
    EXPECT_EQ(zvglGenLists(2), 1024u);
    zvglGenTextures(1, names);
    EXPECT_EQ(names[0], 1026u);

    // Rows padded to the pack alignment: 3 RGB pixels take 12 bytes at 4, 9 at 1.
    recgl::SetReadPixelsColor(10, 20, 30, 40);
    // Two rows of 12 bytes. The 0xEE fill shows which bytes the read leaves alone: 9 to 11 are
    // padding, and the second row starts at 12.
    std::vector<std::uint8_t> px(24, 0xEE);
    zvglReadPixels(0, 0, 3, 2, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.begin() + 12),
              (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30, 10, 20, 30, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(px[12], 10);
    std::fill(px.begin(), px.end(), 0xEE);
    zvglPixelStorei(GL_PACK_ALIGNMENT, 1);
    // At 4 bytes a pixel, 3 by 2 pixels fill the 24 bytes exactly. Blue comes first, so the colour
    // 10, 20, 30, 40 reads back as 30, 20, 10, 40.
    zvglReadPixels(0, 0, 3, 2, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_EQ(std::vector<std::uint8_t>(px.begin(), px.begin() + 4), (std::vector<std::uint8_t>{30, 20, 10, 40}));
    zvglGetIntegerv(GL_PACK_ALIGNMENT, ints);
    EXPECT_EQ(ints[0], 1);
}

TEST_F(RecordingGL, ContextAndExtensionEntriesRecordToo) {
    EXPECT_NE(zvwglCreateContext(nullptr), nullptr);
    EXPECT_TRUE(zvwglMakeCurrent(nullptr, nullptr));
    EXPECT_TRUE(zvwglSwapBuffers(nullptr));
    zvglActiveTextureARB = reinterpret_cast<void(GLAPIENTRY *)(GLenum)>(zvwglGetProcAddress("glActiveTextureARB"));
    // Calls are logged under the name that was looked up, so this pointer shows as
    // glMultiTexCoord2fARB although the variable has no suffix.
    zvglMultiTexCoord2f =
        reinterpret_cast<void(GLAPIENTRY *)(GLenum, GLfloat, GLfloat)>(zvwglGetProcAddress("glMultiTexCoord2fARB"));
    zvwglSwapIntervalEXT = reinterpret_cast<bool (*)(int)>(zvwglGetProcAddress("wglSwapIntervalEXT"));
    // These checks stop the test on failure, because the calls below go through the three
    // pointers.
    ASSERT_NE(zvglActiveTextureARB, nullptr);
    ASSERT_NE(zvglMultiTexCoord2f, nullptr);
    ASSERT_NE(zvwglSwapIntervalEXT, nullptr);
    // A name the recorder does not offer gives null, yet the lookup itself is still logged.
    EXPECT_EQ(zvwglGetProcAddress("glBlendEquationEXT"), nullptr);
    zvglActiveTextureARB(0x84C1);
    zvglMultiTexCoord2f(0x84C1, 0.25f, 1.0f);
    EXPECT_TRUE(zvwglSwapIntervalEXT(1));
    EXPECT_EQ(recgl::Lines(),
              (Lines{"wglCreateContext(null)", "wglMakeCurrent(null, null)", "wglSwapBuffers(null)",
                     "wglGetProcAddress(\"glActiveTextureARB\")", "wglGetProcAddress(\"glMultiTexCoord2fARB\")",
                     "wglGetProcAddress(\"wglSwapIntervalEXT\")", "wglGetProcAddress(\"glBlendEquationEXT\")",
                     "glActiveTextureARB(0x84c1)", "glMultiTexCoord2fARB(0x84c1, 0.25, 1)",
                     "wglSwapIntervalEXT(1)"}));
    // Every function the engine calls is there.
    EXPECT_EQ(GL_MissingFunction(), nullptr);
}

TEST_F(RecordingGL, LogIsBoundedAndCountsPastIt) {
    recgl::Install(4);
    // The log keeps the first calls, not the latest: of x = 0 to 9 only 0 to 3 are stored, while
    // the total still reaches 10.
    for (int i = 0; i < 10; i++)
        zvglVertex2f(static_cast<GLfloat>(i), 0);
    EXPECT_EQ(recgl::Calls().size(), 4u);
    EXPECT_EQ(recgl::TotalCalls(), 10u);
    EXPECT_EQ(recgl::Lines().back(), "glVertex2f(3, 0)");
    // Clearing resets the total and frees the room in the full log, so the flush that follows is
    // stored again.
    recgl::Clear();
    EXPECT_EQ(recgl::TotalCalls(), 0u);
    zvglFlush();
    EXPECT_EQ(recgl::Lines(), (Lines{"glFlush()"}));

    // Installing again also restarts the total: the earlier flush is not part of the 1 expected
    // below.
    recgl::Install(0);  // counting only
    zvglFlush();
    EXPECT_TRUE(recgl::Calls().empty());
    EXPECT_EQ(recgl::TotalCalls(), 1u);
}

TEST_F(RecordingGL, CallLogWorksOverTheRecorder) {
    testutil::StartEngine({});
    const std::string root = fs::canonical(testutil::EnterTempGameDir()).string();
    ASSERT_EQ(chdir(root.c_str()), 0);
    GL_SetCallLogging(1);
    zvglBegin(GL_QUADS);
    zvglEnd();
    // Logging ends before the flush, so the flush reaches the recorder but not the file.
    GL_SetCallLogging(0);
    zvglFlush();
    // The log is closed before the file is read, so that no written line can still be waiting in a
    // buffer.
    GL_CloseCallLog();
    EXPECT_EQ(recgl::Lines(), (Lines{"glBegin(0x7)", "glEnd()", "glFlush()"}));
    std::ifstream in(root + "/basecrv/gl.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "glBegin( 0x7 )");
    EXPECT_EQ(lines[3], "glEnd");
}

}  // namespace
