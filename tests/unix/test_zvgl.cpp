// The GL driver binding: every pointer bound to the driver's function of its
// name, calls reaching it with their arguments with the call log on or off,
// the log's lines and its file, the loads that fail, and which driver names
// are accepted.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fake_gl.h"
#include "tests/support/test_util.h"
#include "unix/zvgl.h"
#include "zvcommon/common.h"
#include "zvcommon/files.h"

namespace fs = std::filesystem;

namespace {

std::string Printed() { return testutil::CapturedPrints(); }

std::vector<std::string> ReadLines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every pointer of the set, by name, with its address.
std::vector<std::pair<std::string, void *>> ActivePointers() {
    return {
#define ZVGL_FN(ret, name, ...) {"gl" #name, reinterpret_cast<void *>(zvgl##name)},
#include "unix/zvgl_list.h"
#undef ZVGL_FN
    };
}

void ExpectAllNull() {
    for (const auto &[name, p] : ActivePointers())
        EXPECT_EQ(p, nullptr) << name;
    EXPECT_EQ(zvwglCreateContext, nullptr);
    EXPECT_EQ(zvwglDeleteContext, nullptr);
    EXPECT_EQ(zvwglMakeCurrent, nullptr);
    EXPECT_EQ(zvwglSwapBuffers, nullptr);
    EXPECT_EQ(zvwglGetProcAddress, nullptr);
    EXPECT_EQ(zvwglSwapIntervalEXT, nullptr);
}

// Each pointer equals what the library gives for its name; with wrappers
// installed none does.
void ExpectPointersAreTheLibrarys(void *library, bool equal) {
    for (const auto &[name, p] : ActivePointers()) {
        void *expected = dlsym(library, name.c_str());
        ASSERT_NE(expected, nullptr) << name;
        if (equal)
            EXPECT_EQ(p, expected) << name;
        else
            EXPECT_NE(p, expected) << name;
    }
}

// Arguments made from a function's place and the argument's position, so a
// swapped or dropped argument shows.
alignas(16) double scratch[64];

template <class T>
T TestArg(int index, std::size_t position) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(scratch + position);
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(static_cast<double>(index) + static_cast<double>(position) + 0.5);
    else
        return static_cast<T>(index * 16 + static_cast<int>(position) + 1);
}

struct Outcome {
    std::string args;  // what the driver should have received
    bool result_ok;
};

template <class R, class... A, std::size_t... I>
Outcome CallWith(R (*fn)(A...), int index, std::index_sequence<I...>) {
    const std::string args = fakegl::ArgsText(TestArg<A>(index, I)...);
    if constexpr (std::is_void_v<R>) {
        fn(TestArg<A>(index, I)...);
        return {args, true};
    } else {
        const R r = fn(TestArg<A>(index, I)...);
        return {args, r == fakegl::Result<R>(index)};
    }
}

template <class R, class... A>
Outcome CallWith(R (*fn)(A...), int index) {
    return CallWith(fn, index, std::index_sequence_for<A...>{});
}

class GLBinding : public ::testing::Test {
protected:
    void SetUp() override {
        // A dedicated engine: a client would load the driver itself.
        testutil::StartEngine({"+set", "dedicated", "1"});
        root = fs::canonical(testutil::EnterTempGameDir()).string();
        ASSERT_EQ(chdir(root.c_str()), 0);
        testutil::CapturePrints();
    }

    void TearDown() override {
        testutil::StopCapture();
        GL_UnloadDriver();
        GL_CloseCallLog();
    }

    // The fake driver, loaded, and its report of the last call.
    void LoadFake() {
        ASSERT_TRUE(GL_LoadDriver(FAKE_GL_SO)) << Printed();
        fake = dlopen(FAKE_GL_SO, RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(fake, nullptr);
        dlclose(fake);  // the loader's own reference keeps it
        last_call = reinterpret_cast<fakegl::LastCallFunction>(dlsym(fake, fakegl::LAST_CALL_ENTRY));
        ASSERT_NE(last_call, nullptr);
    }

    // Calls all 336 pointers: each reaches the driver's function of its name
    // with the same arguments, and its result comes back.
    void CallEveryFunction() {
        int before = 0;
        const char *name = nullptr, *args = nullptr;
        last_call(&name, &args, &before);
        int expected_calls = before;
#define ZVGL_FN(ret, fname, ...)                                     \
    {                                                                \
        const Outcome o = CallWith(zvgl##fname, ZVGL_##fname);       \
        int calls = 0;                                               \
        last_call(&name, &args, &calls);                             \
        EXPECT_STREQ(name, "gl" #fname);                             \
        EXPECT_EQ(args, o.args) << "gl" #fname;                      \
        EXPECT_TRUE(o.result_ok) << "gl" #fname;                     \
        EXPECT_EQ(calls, ++expected_calls) << "gl" #fname;           \
    }
#include "unix/zvgl_list.h"
#undef ZVGL_FN
    }

    std::string LogPath() const { return root + "/basecrv/gl.log"; }

    std::string root;
    void *fake = nullptr;
    fakegl::LastCallFunction last_call = nullptr;
};

const std::regex date_line("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                           "[ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}");

TEST_F(GLBinding, SystemDriverBindsEveryFunctionToItsNamesake) {
    ASSERT_TRUE(GL_LoadDriver("libGL.so.1")) << Printed();
    void *library = dlopen("libGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    ExpectPointersAreTheLibrarys(library, true);
    dlclose(library);
    EXPECT_EQ(GL_MissingFunction(), nullptr);
    EXPECT_NE(zvwglCreateContext, nullptr);
    EXPECT_NE(zvwglGetProcAddress, nullptr);
    // The swap-interval entry comes from the context layer, and only when asked.
    EXPECT_EQ(zvwglSwapIntervalEXT, nullptr);
    EXPECT_NE(zvwglGetProcAddress("wglSwapIntervalEXT"), nullptr);
    EXPECT_EQ(zvwglGetProcAddress("wglGetDeviceGammaRamp3DFX"), nullptr);
    EXPECT_EQ(Printed(), "");

    GL_UnloadDriver();
    ExpectAllNull();
    GL_UnloadDriver();
    ExpectAllNull();
}

TEST_F(GLBinding, EveryCallReachesTheDriverWithLoggingOffAndOn) {
    LoadFake();
    ExpectPointersAreTheLibrarys(fake, true);
    CallEveryFunction();

    GL_SetCallLogging(1);
    ExpectPointersAreTheLibrarys(fake, false);
    CallEveryFunction();
    GL_SetCallLogging(0);
    ExpectPointersAreTheLibrarys(fake, true);
    CallEveryFunction();
    GL_CloseCallLog();

    // The date line, an empty line, then one line per call of the logged
    // pass only, each naming its function.
    const std::vector<std::string> lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 2u + ZVGL_FUNCTION_COUNT);
    EXPECT_TRUE(std::regex_match(lines[0], date_line)) << lines[0];
    EXPECT_EQ(lines[1], "");
    int with_arguments = 0;
    for (int i = 0; i < ZVGL_FUNCTION_COUNT; i++) {
        const std::string &line = lines[2 + static_cast<std::size_t>(i)];
        const std::string name = GL_FunctionName(i);
        if (line != name) {
            EXPECT_EQ(line.rfind(name + "( ", 0), 0u) << line;
            with_arguments++;
        }
    }
    EXPECT_EQ(with_arguments, 15);
}

TEST_F(GLBinding, LoggedLinesCarryTheirArguments) {
    LoadFake();
    GL_SetCallLogging(1);
    const GLfloat colour[4] = {1.0f, 0.5f, 0.25f, 0.0f};
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { zvglAlphaFunc(GL_GREATER, 0.5f); }, "glAlphaFunc( 0x204, 0.500000 )"},
        {[] { zvglBegin(GL_TRIANGLES); }, "glBegin( 0x4 )"},
        {[] { zvglBindTexture(GL_TEXTURE_2D, 1280); }, "glBindTexture( 0xde1, 1280 )"},
        {[] { zvglBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA); }, "glBlendFunc( 0x302, 0x303 )"},
        {[] { zvglCallList(4294967295u); }, "glCallList( 4294967295 )"},
        {[] { zvglColor4f(1.0f, 0.5f, 0.25f, -2.0f); }, "glColor4f( 1.000000,0.500000,0.250000,-2.000000 )"},
        {[&] { zvglColor4fv(colour); }, "glColor4fv( 1.000000,0.500000,0.250000,0.000000 )"},
        {[] { zvglDisable(GL_DEPTH_TEST); }, "glDisable( 0xb71 )"},
        {[] { zvglEnable(GL_BLEND); }, "glEnable( 0xbe2 )"},
        {[] { zvglHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST); }, "glHint( 0xc50, 0x1102 )"},
        {[] { zvglPolygonMode(GL_FRONT_AND_BACK, GL_LINE); }, "glPolygonMode( 0x408, 0x1b01 )"},
        {[] { zvglTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, 8448.0f); }, "glTexEnvf( 0x2300, 0x2200, 8448.000000 )"},
        {[] { zvglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE); }, "glTexEnvi( 0x2300, 0x2200, 0x1e01 )"},
        {[] { zvglTexParameterf(GL_TEXTURE_2D, 0x84FE, 4.0f); }, "glTexParameterf( 0xde1, 0x84fe, 4.000000 )"},
        {[] { zvglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR); },
         "glTexParameteri( 0xde1, 0x2801, 0x2601 )"},
        // The rest name themselves only.
        {[] { zvglAccum(GL_LOAD, 1.0f); }, "glAccum"},
        {[] {
             GLfloat v;
             zvglGetTexLevelParameterfv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &v);
         },
         "glGetTexLevelParameterfv"},
        {[] { zvglViewport(0, 0, 640, 480); }, "glViewport"},
    };
    for (const auto &c : cases)
        c.first();
    GL_CloseCallLog();
    const std::vector<std::string> lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 2 + cases.size());
    for (std::size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(lines[2 + i], cases[i].second);
}

TEST_F(GLBinding, LogFileLivesFromTheFirstSwitchOnUntilClosed) {
    LoadFake();
    GL_LogFrameMarker();  // nothing open: nothing written
    EXPECT_FALSE(fs::exists(LogPath()));
    GL_SetCallLogging(0);
    EXPECT_FALSE(fs::exists(LogPath()));

    GL_SetCallLogging(1);
    GL_LogFrameMarker();
    zvglClear(GL_COLOR_BUFFER_BIT);
    GL_SetCallLogging(0);
    zvglClear(GL_COLOR_BUFFER_BIT);  // straight to the driver: no line
    GL_SetCallLogging(1);            // the same file, no second date line
    zvglFlush();

    // A load always leaves logging off, whatever it was.
    ASSERT_TRUE(GL_LoadDriver(FAKE_GL_SO));
    ExpectPointersAreTheLibrarys(fake, true);
    zvglFinish();
    GL_SetCallLogging(1);
    zvglEnable(GL_CULL_FACE);

    // Closed under installed wrappers: calls still reach the driver and
    // nothing is written.
    GL_CloseCallLog();
    EXPECT_FALSE(GL_CallLogOpen());
    zvglDisable(GL_CULL_FACE);
    const char *name, *args;
    int calls;
    last_call(&name, &args, &calls);
    EXPECT_STREQ(name, "glDisable");
    GL_LogFrameMarker();
    std::vector<std::string> lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(std::regex_match(lines[0], date_line)) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{"", "*** R_BeginFrame ***", "glClear", "glFlush", "glEnable( 0xb44 )"}));

    // The next switch-on starts the file anew.
    GL_SetCallLogging(1);
    zvglFlush();
    GL_CloseCallLog();
    lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], date_line)) << lines[0];
    EXPECT_EQ(lines[2], "glFlush");
}

TEST_F(GLBinding, LogThatCannotBeOpenedWarnsAndLogsNothing) {
    LoadFake();
    fs::create_directories(LogPath());  // a folder where the file would go
    GL_SetCallLogging(1);
    EXPECT_FALSE(GL_CallLogOpen());
    EXPECT_NE(Printed().find("GL_SetCallLogging: couldn't open ./basecrv/gl.log, not logging\n"), std::string::npos)
        << Printed();
    ExpectPointersAreTheLibrarys(fake, true);
    CallEveryFunction();
}

TEST_F(GLBinding, LibraryThatWillNotLoadPrintsWhyAndBindsNothing) {
    EXPECT_FALSE(GL_LoadDriver("libcorvan-no-such-gl.so.1"));
    const std::string printed = Printed();
    EXPECT_NE(printed.find("libcorvan-no-such-gl.so.1"), std::string::npos) << printed;
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed.back(), '\n');
    EXPECT_EQ(printed.find('\n'), printed.size() - 1);
    ExpectAllNull();

    // A failed load touches no pointer: the driver before it stays bound.
    LoadFake();
    EXPECT_FALSE(GL_LoadDriver("libcorvan-no-such-gl.so.1"));
    ExpectPointersAreTheLibrarys(fake, true);
}

TEST_F(GLBinding, DriverLackingAFunctionTheEngineCallsIsRefused) {
    EXPECT_FALSE(GL_LoadDriver(FAKE_GL_LACKING_SO));
    EXPECT_EQ(Printed(), std::string("GL_LoadDriver: ") + FAKE_GL_LACKING_SO + " lacks glBindTexture\n");
    ExpectAllNull();
    void *still = dlopen(FAKE_GL_LACKING_SO, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr);
    if (still)
        dlclose(still);
}

class DriverName : public GLBinding {
protected:
    void SetUp() override {
        GLBinding::SetUp();
        const char *old = std::getenv("LD_LIBRARY_PATH");
        had_path = old != nullptr;
        old_path = old ? old : "";
        outside = root + "/libs";
        fs::create_directories(outside);
    }

    void TearDown() override {
        if (had_path)
            setenv("LD_LIBRARY_PATH", old_path.c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
        GLBinding::TearDown();
    }

    bool had_path = false;
    std::string old_path, outside;
};

TEST_F(DriverName, OnlyBareNamesOfSystemLibrariesUnlessFromTheCommandLine) {
    unsetenv("LD_LIBRARY_PATH");
    struct Case {
        std::string name;
        bool from_config, from_command_line;
    };
    const Case cases[] = {
        {"libGL.so.1", true, true},
        {"/usr/lib/x86_64-linux-gnu/libGL.so.1", false, true},
        {"./libGL.so.1", false, true},
        {"../basecrv/libGL.so.1", false, true},
        {"basecrv/libGL.so.1", false, true},
        {"libcorvan-no-such-gl.so.1", false, true},
        {std::string(300, 'x'), false, true},
        {".", false, true},
        {"..", false, true},
        {"", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(GL_DriverNameAllowed(c.name.c_str(), false), c.from_config) << c.name;
        EXPECT_EQ(GL_DriverNameAllowed(c.name.c_str(), true), c.from_command_line) << c.name;
    }
    EXPECT_FALSE(GL_DriverNameAllowed(nullptr, true));
}

TEST_F(DriverName, LibraryFolderInsideTheGameFolderIsRefused) {
    // A copy in a library folder of its own is found there.
    fs::copy_file(FAKE_GL_SO, outside + "/libcorvanfake.so.1");
    setenv("LD_LIBRARY_PATH", outside.c_str(), 1);
    EXPECT_TRUE(GL_DriverNameAllowed("libcorvanfake.so.1", false));

    // In the game folder (where downloads land) it is refused, also when it
    // would shadow the system's library of that name ...
    const std::string game = root + "/basecrv";
    fs::copy_file(FAKE_GL_SO, game + "/libcorvangame.so.1");
    fs::copy_file(FAKE_GL_SO, game + "/libGL.so.1");
    setenv("LD_LIBRARY_PATH", (game + ":" + outside).c_str(), 1);
    EXPECT_FALSE(GL_DriverNameAllowed("libcorvangame.so.1", false));
    EXPECT_FALSE(GL_DriverNameAllowed("libGL.so.1", false));
    EXPECT_TRUE(GL_DriverNameAllowed("libcorvanfake.so.1", false));
    // ... and when a relative entry leads there from the working directory.
    setenv("LD_LIBRARY_PATH", ("basecrv:" + outside).c_str(), 1);
    EXPECT_FALSE(GL_DriverNameAllowed("libGL.so.1", false));

    // A link from a library folder into the game folder counts as inside.
    fs::create_symlink(game + "/libcorvangame.so.1", outside + "/libcorvanlink.so.1");
    setenv("LD_LIBRARY_PATH", outside.c_str(), 1);
    EXPECT_FALSE(GL_DriverNameAllowed("libcorvanlink.so.1", false));
    EXPECT_TRUE(GL_DriverNameAllowed("libGL.so.1", false));
}

}  // namespace
