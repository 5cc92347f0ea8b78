// The renderer's start-up on the real driver with no display (SDL's
// offscreen driver, Mesa's llvmpipe): the window and context in the default,
// a requested and an odd-width mode, the mode fall-backs, restarts, the
// extension probe on the real driver and on written extension strings, the
// driver-name check, the frame start and the call log, the hardware class
// and the gamma ramp.

#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ref_gl/r_local.h"
#include "tests/support/fakes.h"
#include "tests/support/gl_headless.h"
#include "tests/support/recording_gl.h"
#include "tests/support/test_util.h"
#include "unix/vid.h"
#include "unix/zvgl.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

namespace {

// A plain substring search, so a name that begins a longer one is found in it as well.
bool Contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// Pure parts

TEST(RendererClass, FirstMatchingWordInAnyCaseDecides) {
    // The order of the rules matters where a name holds two words: the Rush name also contains
    // voodoo, and "GLINT Permedia 2" also contains glint. Null strings fall through to the last
    // class.
    const struct {
        const char *renderer;
        const char *vendor;
        std::uint32_t expect;
    } cases[] = {
        {"3Dfx Voodoo Rush", "3Dfx", RCLASS_VOODOO_RUSH},
        {"VOODOO3", "3dfx", RCLASS_VOODOO},
        {"voodoo permedia", "3Dlabs", RCLASS_VOODOO},   // the first rule wins
        {"InfiniteReality", "SGI", RCLASS_SGI},
        {"GLINT Permedia 2", "3Dlabs", RCLASS_PERMEDIA},
        {"GLINT MX", "3Dlabs", RCLASS_GLINT},
        {"GLZICD", "x", RCLASS_GLZICD},
        {"GDI Generic", "Microsoft Corporation", RCLASS_GDI},
        {"PowerVR PCX2", "NEC", RCLASS_PCX2},
        {"Verite V2200", "Rendition", RCLASS_VERITE},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "Mesa/X.org", RCLASS_OTHER},
        {nullptr, nullptr, RCLASS_OTHER},
    };
    for (const auto &c : cases) {
        // The trace needs real text, so the null row is given a name of its own.
        SCOPED_TRACE(c.renderer ? c.renderer : "(null)");
        EXPECT_EQ(R_RendererClass(c.renderer, c.vendor), c.expect);
    }
    // only the first 999 characters are read
    std::string long_name(2000, 'x');
    // The word first sits at 1500, past the part that is read, then at 990 to 995, just inside it.
    long_name.replace(1500, 6, "voodoo");
    EXPECT_EQ(R_RendererClass(long_name.c_str(), ""), RCLASS_OTHER);
    long_name.replace(990, 6, "voodoo");
    EXPECT_EQ(R_RendererClass(long_name.c_str(), ""), RCLASS_VOODOO);
}

TEST(GammaRamp, IdentityOverbrightClampsAndJunkSettings) {
    std::uint16_t ramp[256];
    GLimp_BuildGammaRamp(1.0f, 0.0f, ramp);
    // An identity entry holds its index in the high byte and zero in the low one.
    for (int i = 0; i < 256; i++) ASSERT_EQ(ramp[i], i << 8) << i;

    // one overbright bit doubles and saturates from the middle up
    GLimp_BuildGammaRamp(1.0f, 1.0f, ramp);
    // An entry becomes 2 * i + 1: 0 gives 1 and 64 gives 129. Entry 128 would give 257 and is held
    // at 255.
    EXPECT_EQ(ramp[0], 1 << 8);
    EXPECT_EQ(ramp[64], 129 << 8);
    for (int i = 128; i < 256; i++) ASSERT_EQ(ramp[i], 255 << 8) << i;

    // a darker gamma lifts the middle; the ends stay
    GLimp_BuildGammaRamp(0.5f, 0.0f, ramp);
    // Entry 0 rises to 11 and entry 64 doubles to 128, while 255 is already at the top and cannot
    // move.
    EXPECT_EQ(ramp[0], 11 << 8);
    EXPECT_EQ(ramp[64], 128 << 8);
    EXPECT_EQ(ramp[255], 255 << 8);

    std::uint16_t clamped[256];
    // An overbright setting of a billion must give the same table as 8, so large values are
    // limited before use. Negative ones and NaN count as 0.
    GLimp_BuildGammaRamp(1.0f, 8.0f, clamped);
    GLimp_BuildGammaRamp(1.0f, 1e9f, ramp);
    EXPECT_EQ(std::memcmp(ramp, clamped, sizeof ramp), 0);
    std::uint16_t identity[256];
    GLimp_BuildGammaRamp(1.0f, 0.0f, identity);
    GLimp_BuildGammaRamp(1.0f, -3.0f, ramp);
    EXPECT_EQ(std::memcmp(ramp, identity, sizeof ramp), 0);
    GLimp_BuildGammaRamp(1.0f, std::nanf(""), ramp);
    EXPECT_EQ(std::memcmp(ramp, identity, sizeof ramp), 0);

    // a gamma that is no number is taken as 1
    GLimp_BuildGammaRamp(std::nanf(""), 0.0f, ramp);
    EXPECT_EQ(std::memcmp(ramp, identity, sizeof ramp), 0);
    // Infinity is handled like NaN, whereas the zero and negative gammas below are used as numbers
    // and fill the table with 255, entry 0 included.
    GLimp_BuildGammaRamp(INFINITY, 0.0f, ramp);
    EXPECT_EQ(std::memcmp(ramp, identity, sizeof ramp), 0);
    GLimp_BuildGammaRamp(0.0f, 0.0f, ramp);
    for (int i = 0; i < 256; i++) ASSERT_EQ(ramp[i], 255 << 8) << i;
    GLimp_BuildGammaRamp(-2.0f, 0.0f, ramp);
    for (int i = 0; i < 256; i++) ASSERT_EQ(ramp[i], 255 << 8) << i;
}

// ---------------------------------------------------------------------------
// The extension probe on a recording table with written extension strings.
// Its lookup answers for every extension entry, as a Linux driver's does for
// any name, so only the string can keep an entry unbound.

class ExtensionProbe : public testing::Test {
protected:
    // The probe reads its cvars, so the core and R_Register have to come before it. The text they
    // print is dropped so that a test sees the probe's lines alone.
    void SetUp() override {
        testutil::InitCore();
        recgl::Install();
        R_Register();
        fake::ConsoleText().clear();
    }
    void TearDown() override { recgl::Uninstall(); }

    // Runs one probe against the given list and returns just what it printed. It may be called
    // again in the same test, which is how a restart on another driver is played.
    std::string Probe(const char *extensions) {
        glConfig.extensionsString = extensions;
        fake::ConsoleText().clear();
        R_InitExtensions();
        return fake::ConsoleText();
    }
};

TEST_F(ExtensionProbe, NothingListedBindsNothing) {
    const std::string out = Probe("GL_foo GL_bar");
    for (const char *name :
         {"GL_EXT_compiled_vertex_array", "WGL_EXT_swap_control", "GL_ARB_multitexture", "GL_SGIS_multitexture",
          "WGL_3DFX_gamma_control", "GL_ARB_texture_env_add", "GL_ARB_texture_env_combine",
          "GL_EXT_texture_env_combine", "NV_texture_env_combine4", "GL_SGIS_generate_mipmap",
          "GL_ARB_texture_compression", "GL_EXT_bgra", "GL_EXT_texture_edge_clamp", "GL_SGIS_texture_edge_clamp",
          "GL_EXT_texture_filter_anisotropic"})
        EXPECT_TRUE(Contains(out, std::string("...") + name + " not found\n")) << name;
    EXPECT_EQ(zvglLockArraysEXT, nullptr);
    EXPECT_EQ(zvwglSwapIntervalEXT, nullptr);
    EXPECT_EQ(zvglActiveTextureARB, nullptr);
    EXPECT_EQ(zvglMultiTexCoord2f, nullptr);
    EXPECT_EQ(zvglSelectTextureSGIS, nullptr);
    // An unlisted extension must not even be looked up: the recording table would answer, and the
    // entry would be bound.
    EXPECT_EQ(recgl::Count("wglGetProcAddress"), 0);
    // The flags are or-ed together, so one that is set makes the sum nonzero.
    EXPECT_EQ(glConfig.textureEnvAdd | glConfig.textureEnvCombine | glConfig.bgra | glConfig.textureEdgeClamp, 0);
    // asked whether listed or not
    EXPECT_FLOAT_EQ(glConfig.maxTextureFilterAnisotropy, 16.0f);
    // The limit is also written to the cvar as text with one decimal.
    EXPECT_STREQ(Cvar_VariableString("gl_ext_max_texture_filter_anisotropic"), "16.0");
}

TEST_F(ExtensionProbe, EveryRowUsedWhenListedAndAllowed) {
    // Compressed textures and anisotropic filtering are off by default, so listing them is not
    // enough. The new values are latched and count only after Cvar_GetLatchedVars.
    Cvar_Set("gl_ext_compressed_textures", "1");
    Cvar_Set("gl_ext_texture_filter_anisotropic", "1");
    Cvar_GetLatchedVars(CVAR_LATCH_VIDEO);
    const std::string out = Probe(
        "GL_EXT_compiled_vertex_array WGL_EXT_swap_control GL_ARB_multitexture GL_ARB_texture_env_add "
        "GL_ARB_texture_env_combine NV_texture_env_combine4 GL_SGIS_generate_mipmap GL_ARB_texture_compression "
        "GL_EXT_bgra GL_EXT_texture_edge_clamp GL_EXT_texture_filter_anisotropic");
    EXPECT_NE(zvglLockArraysEXT, nullptr);
    EXPECT_NE(zvglUnlockArraysEXT, nullptr);
    EXPECT_NE(zvwglSwapIntervalEXT, nullptr);
    EXPECT_NE(zvglActiveTextureARB, nullptr);
    EXPECT_NE(zvglClientActiveTextureARB, nullptr);
    EXPECT_NE(zvglMultiTexCoord2f, nullptr);
    // The names of the two texture units go with the multitexture form in use. The SGIS form sets
    // another pair.
    EXPECT_EQ(glState.texture0Enum, 0x84C0u);
    EXPECT_EQ(glState.texture1Enum, 0x84C1u);
    EXPECT_EQ(glConfig.textureEnvAdd, 1);
    EXPECT_EQ(glConfig.textureEnvCombine, 1);
    EXPECT_EQ(glConfig.NVTextureEnvCombine4, 1);
    EXPECT_EQ(glConfig.sgisGenerateMipmap, 1);
    EXPECT_EQ(glConfig.textureCompression, 1);
    EXPECT_EQ(glConfig.bgra, 1);
    EXPECT_EQ(glConfig.textureEdgeClamp, 1);
    EXPECT_EQ(glConfig.textureFilterAnisotropic, 1);
    EXPECT_TRUE(Contains(out, "...using GL_EXT_texture_filter_anisotropic (max 16.0)\n"));
    EXPECT_TRUE(Contains(out, "...enabling WGL_EXT_swap_control\n"));
    // the EXT combine row is not tested once the ARB one is in use, nor the
    // SGIS edge clamp once the EXT one was found
    EXPECT_FALSE(Contains(out, "GL_EXT_texture_env_combine"));
    EXPECT_FALSE(Contains(out, "GL_SGIS_texture_edge_clamp"));
    // The SGIS multitexture row, by contrast, is reported even with the ARB one in use.
    EXPECT_TRUE(Contains(out, "...GL_SGIS_multitexture not found\n"));
}

TEST_F(ExtensionProbe, RowsOfTwoFormsAndTheirOrder) {
    // Each case gives the lines a probe must print, in that order; other lines may stand between
    // them. Combine is listed but ignored where no multitexture is in use, and the SGI name for
    // compiled arrays is reported under the EXT one.
    const struct {
        const char *name;
        const char *extensions;
        std::vector<const char *> lines;
    } cases[] = {
        {"ARB multitexture beats SGIS", "GL_SGIS_multitexture GL_ARB_multitexture",
         {"...using GL_ARB_multitexture\n", "...GL_SGIS_multitexture deprecated in favor of ARB_multitexture\n"}},
        {"SGIS alone", "GL_SGIS_multitexture", {"...GL_ARB_multitexture not found\n", "...using GL_SGIS_multitexture\n"}},
        {"SGI compiled arrays", "GL_SGI_compiled_vertex_array", {"...using GL_EXT_compiled_vertex_array\n"}},
        {"combine without multitexture", "GL_ARB_texture_env_combine GL_EXT_texture_env_combine",
         {"...ignoring GL_ARB_texture_env_combine\n", "...ignoring GL_EXT_texture_env_combine\n"}},
        {"EXT combine", "GL_ARB_multitexture GL_EXT_texture_env_combine",
         {"...GL_ARB_texture_env_combine not found\n", "...using GL_EXT_texture_env_combine\n"}},
        {"SGIS edge clamp", "GL_SGIS_texture_edge_clamp",
         {"...GL_EXT_texture_edge_clamp not found\n", "...using GL_SGIS_texture_edge_clamp\n"}},
        {"3Dfx gamma", "WGL_3DFX_gamma_control", {"...enabling WGL_3DFX_gamma_control\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Probe(c.extensions);
        std::size_t at = 0;
        for (const char *line : c.lines) {
            // The search goes on from the last match, so a line printed too early is not found.
            // After a miss the position stays, and the remaining lines are still checked.
            const std::size_t found = out.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\nin\n" << out;
            if (found != std::string::npos) at = found + 1;
        }
    }
    // SGIS alone: its unit names and its entries
    Probe("GL_SGIS_multitexture");
    EXPECT_EQ(glState.texture0Enum, 0x835Eu);
    EXPECT_EQ(glState.texture1Enum, 0x835Fu);
    EXPECT_NE(zvglSelectTextureSGIS, nullptr);
    EXPECT_EQ(zvglActiveTextureARB, nullptr);
    // The last lookup recorded, so no other entry was asked for after this one.
    EXPECT_EQ(recgl::Lines("wglGetProcAddress").back(), "wglGetProcAddress(\"glSelectTextureSGIS\")");
}

TEST_F(ExtensionProbe, ARestartStartsFromNothing) {
    Probe("GL_ARB_multitexture GL_EXT_bgra");
    // Without these two the checks below would hold even if the second probe cleared nothing.
    ASSERT_NE(zvglActiveTextureARB, nullptr);
    ASSERT_EQ(glConfig.bgra, 1);
    // the next driver lacks ARB and offers SGIS
    Probe("GL_SGIS_multitexture");
    EXPECT_EQ(zvglActiveTextureARB, nullptr);
    EXPECT_EQ(zvglClientActiveTextureARB, nullptr);
    EXPECT_NE(zvglSelectTextureSGIS, nullptr);
    EXPECT_EQ(glConfig.bgra, 0);
}

TEST_F(ExtensionProbe, CvarsTurnRowsOff) {
    Cvar_Set("gl_ext_compiled_vertex_array", "0");
    Cvar_Set("gl_ext_swapinterval", "0");
    Cvar_Set("gl_ext_multitexture", "0");
    Cvar_Set("gl_ext_bgra", "0");
    // This cvar works the other way round: 1 turns the gamma row off, where the four above do so
    // with 0.
    Cvar_Set("r_ignorehwgamma", "1");
    Cvar_GetLatchedVars(CVAR_LATCH_VIDEO);
    const std::string out =
        Probe("GL_EXT_compiled_vertex_array WGL_EXT_swap_control GL_ARB_multitexture GL_SGIS_multitexture "
              "WGL_3DFX_gamma_control GL_ARB_texture_env_combine GL_EXT_bgra");
    // The combine row has no cvar set here. It is ignored because multitexture, which it depends
    // on, is switched off.
    for (const char *line : {"...ignoring GL_EXT_compiled_vertex_array\n", "...ignoring WGL_EXT_swap_control\n",
                             "...ignoring GL_ARB_multitexture\n", "...ignoring GL_SGIS_multitexture\n",
                             "...ignoring WGL_3DFX_gamma_control\n", "...ignoring GL_ARB_texture_env_combine\n",
                             "...ignoring GL_EXT_bgra\n"})
        EXPECT_TRUE(Contains(out, line)) << line;
    // Rows that are listed but turned off are not looked up either.
    EXPECT_EQ(recgl::Count("wglGetProcAddress"), 0);
    EXPECT_EQ(zvglMultiTexCoord2f, nullptr);
}

TEST_F(ExtensionProbe, ExtensionsOffIgnoresThemAll) {
    // Leaves 16 in the anisotropy limit, so that the 0 expected below shows a reset and not a
    // value that was never filled.
    Probe("GL_ARB_multitexture GL_EXT_texture_filter_anisotropic");
    // Set after the first probe, which writes 16.0 here. With extensions off the second probe
    // resets its own limit but must leave the cvar alone.
    Cvar_ForceSet("gl_ext_max_texture_filter_anisotropic", "4.0");
    Cvar_Set("gl_extensions", "0");
    Cvar_GetLatchedVars(CVAR_LATCH_VIDEO);
    const std::string out = Probe("GL_ARB_multitexture GL_EXT_texture_filter_anisotropic");
    // Compared whole, because a single line replaces the reports of the separate rows.
    EXPECT_EQ(out, "...ignoring all OpenGL extensions\n");
    EXPECT_EQ(zvglActiveTextureARB, nullptr);
    EXPECT_EQ(glConfig.maxTextureFilterAnisotropy, 0.0f);
    EXPECT_STREQ(Cvar_VariableString("gl_ext_max_texture_filter_anisotropic"), "4.0");
}

// ---------------------------------------------------------------------------
// The video layer starting the renderer on the real driver, headless.

class RendererStart : public testing::Test {
protected:
    void SetUp() override {
        // The last argument keeps a video driver already chosen in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        fake::ClearCalls();
        // A forked child has none of the GL driver's threads: death tests
        // start afresh instead.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    // The script must be on disk before the engine and then the renderer start. The assertion
    // returns from this helper only, so a test carries on after a failed start.
    void Start(const std::vector<std::string> &args = {}) {
        // the shader code wants at least one script
        testutil::WriteFile(testutil::EnterTempGameDir() + "/basecrv/scripts/start.shader",
                            "textures/start/plain\n{\n\t{\n\t\tmap $whiteimage\n\t}\n}\n");
        testutil::StartEngine(args);
        // Drops the engine's own messages, so that the console then holds what the renderer says
        // from VID_Init on.
        fake::ConsoleText().clear();
        VID_Init();
        ASSERT_TRUE(vid_renderer_active) << fake::ConsoleText();
        glheadless::KeepLoaded();
    }
    void TearDown() override { VID_Shutdown(); }

    // The command only asks for a restart, and VID_CheckChanges carries it out. Tests that change
    // a video cvar can call the latter alone.
    static void Restart() {
        Cbuf_AddText("vid_restart\n");
        Cbuf_Execute();
        VID_CheckChanges();
    }

    // Clears to a colour and reads it back at the corners and the centre.
    static void ExpectClearsTo(int width, int height) {
        zvglClearColor(1.0f, 0.5f, 0.25f, 1.0f);
        zvglClear(GL_COLOR_BUFFER_BIT);
        const int points[][2] = {{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1},
                                 {width / 2, height / 2}};
        for (const auto &p : points) {
            const std::vector<std::uint8_t> px = glheadless::ReadPixels(p[0], p[1], 1, 1, GL_RGB);
            // Red is exact. One half and one quarter of 255 are 127.5 and 63.75, so the other two
            // channels may round either way.
            EXPECT_EQ(px[0], 255) << p[0] << "," << p[1];
            EXPECT_NEAR(px[1], 128, 1) << p[0] << "," << p[1];
            EXPECT_NEAR(px[2], 64, 1) << p[0] << "," << p[1];
        }
        // a whole row of an odd length comes back tightly packed
        const std::vector<std::uint8_t> row = glheadless::ReadPixels(0, height - 1, width, 1, GL_RGB);
        // An odd width shows row padding: 1365 pixels take 4095 bytes, and rows aligned to four
        // bytes would take 4096. The check also guards the indexing below, where the last pixel's
        // red is third from the end and its blue is last.
        ASSERT_EQ(row.size(), static_cast<std::size_t>(width) * 3);
        EXPECT_EQ(row[row.size() - 3], 255);
        EXPECT_NEAR(row[row.size() - 1], 64, 1);
    }

    // The renderer's size, the video layer's size and the real drawable must all agree, and then
    // the pixels at the far corners must take a clear. This overwrites the picture and leaves the
    // clear colour changed.
    static void ExpectWindow(int width, int height) {
        EXPECT_EQ(glState.vidWidth, width);
        EXPECT_EQ(glState.vidHeight, height);
        EXPECT_EQ(vid_size.width, width);
        EXPECT_EQ(vid_size.height, height);
        ASSERT_NE(vid_main_window, nullptr);
        EXPECT_STREQ(SDL_GetWindowTitle(vid_main_window), "Corvan");
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(vid_main_window, &w, &h);
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        ExpectClearsTo(width, height);
    }
};

TEST_F(RendererStart, DefaultModeIsAWindowedCompatibilityContext) {
    Start();
    ExpectWindow(640, 480);
    EXPECT_TRUE(Contains(fake::ConsoleText(), "...setting mode 3: 640 480 W\n"));
    EXPECT_TRUE(Contains(fake::ConsoleText(), "GL PFD: color(24-bits) Z(24-bit) stencil(8-bits)\n"));
    EXPECT_TRUE(glState.haveStencil);
    EXPECT_FALSE(glState.stereoEnabled);
    EXPECT_TRUE(Contains(glConfig.versionString, "Compatibility"));

    // immediate mode draws: a quad over the left half
    zvglClearColor(0, 0, 0, 1);
    zvglClear(GL_COLOR_BUFFER_BIT);
    zvglMatrixMode(GL_PROJECTION);
    zvglLoadIdentity();
    // One unit is one pixel, so the quad from 0 to 320 covers x = 10 and leaves x = 630 black.
    zvglOrtho(0, 640, 0, 480, -1, 1);
    zvglMatrixMode(GL_MODELVIEW);
    zvglLoadIdentity();
    // With texturing on, the colour read back could depend on whatever texture is bound.
    zvglDisable(GL_TEXTURE_2D);
    zvglColor3f(0, 1, 0);
    zvglBegin(GL_QUADS);
    zvglVertex2f(0, 0);
    zvglVertex2f(320, 0);
    zvglVertex2f(320, 480);
    zvglVertex2f(0, 480);
    zvglEnd();
    EXPECT_EQ(glheadless::ReadPixels(10, 10, 1, 1, GL_RGB), (std::vector<std::uint8_t>{0, 255, 0}));
    EXPECT_EQ(glheadless::ReadPixels(630, 10, 1, 1, GL_RGB), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST_F(RendererStart, StereoAndStencilTheDriverCannotGiveAreDropped) {
    // The driver has no stereo format, so the start tries one, reports the failure and goes on
    // without. A negative stencil size comes out as 0 bits.
    Start({"+set", "cl_stereo", "1", "+set", "r_stencilbits", "-4"});
    const std::string out = fake::ConsoleText();
    EXPECT_TRUE(Contains(out, "...attempting to use stereo\n")) << out;
    EXPECT_TRUE(Contains(out, "...failed to select stereo pixel format\n")) << out;
    EXPECT_TRUE(Contains(out, "stencil(0-bits)\n")) << out;
    // The cvar is put back as well as the state, so the setting shows what is really in use.
    EXPECT_EQ(Cvar_VariableValue("cl_stereo"), 0.0f);
    EXPECT_FALSE(glState.stereoEnabled);
    EXPECT_FALSE(glState.haveStencil);
    // frames draw to the back buffer
    R_BeginFrame(-0.4f);
    GLint buffer = 0;
    zvglGetIntegerv(GL_DRAW_BUFFER, &buffer);
    EXPECT_EQ(buffer, GL_BACK);
    ExpectWindow(640, 480);
}

TEST_F(RendererStart, RequestedModeAndADisplaySizeOfAnOddWidth) {
    Start({"+set", "r_mode", "6"});
    ExpectWindow(1024, 768);

    // The display's sizes come after the built-in modes, from 12 on, and here in rising order and
    // not as listed: 12 is 1365 x 767 and 13 is 1366 x 768.
    const DisplayMode display[] = {{1366, 768, 24, 60}, {1365, 767, 24, 60}};
    VID_SetDisplayModes(display, 2);
    Cvar_Set("r_mode", "12");
    // A changed r_mode is enough for the restart; no vid_restart command is needed.
    VID_CheckChanges();
    ASSERT_TRUE(vid_renderer_active);
    ExpectWindow(1365, 767);
    Cvar_Set("r_mode", "13");
    VID_CheckChanges();
    ExpectWindow(1366, 768);
}

TEST_F(RendererStart, UnusableModesFallBack) {
    // Mode 1 exists but is too small, while mode 40 below does not exist at all. Both end in mode
    // 3 with the cvar rewritten, each by its own message.
    Start({"+set", "r_mode", "1"});
    EXPECT_TRUE(Contains(fake::ConsoleText(), "Resolutions below 640x480 are not supported\n"));
    EXPECT_EQ(Cvar_VariableValue("r_mode"), 3.0f);
    ExpectWindow(640, 480);

    fake::ConsoleText().clear();
    Cvar_Set("r_mode", "40");
    VID_CheckChanges();
    EXPECT_TRUE(Contains(fake::ConsoleText(), "...setting mode 40: invalid mode\n"));
    EXPECT_TRUE(Contains(fake::ConsoleText(), "ref_gl::R_SetMode() - invalid mode\n"));
    EXPECT_EQ(Cvar_VariableValue("r_mode"), 3.0f);
    ExpectWindow(640, 480);
    // corrected at once: no further restart waits
    Cbuf_Execute();
    EXPECT_FALSE(vid_restart_pending);
}

TEST_F(RendererStart, FullscreenTheDisplayCannotTakeFallsBackToAWindow) {
    Start();
    // With no display modes listed, both the plain request and the one at double width must fail
    // before the window is used.
    VID_SetDisplayModes(nullptr, 0);
    fake::ConsoleText().clear();
    Cvar_Set("vid_fullscreen", "1");
    VID_CheckChanges();
    const std::string out = fake::ConsoleText();
    EXPECT_TRUE(Contains(out, "...setting mode 3: 640 480 FS\n...attempting fullscreen\n")) << out;
    EXPECT_TRUE(Contains(out, "...calling CDS: failed\n...calling CDS assuming dual monitors: failed\n"));
    EXPECT_TRUE(Contains(out, "ref_gl::R_SetMode() - fullscreen unavailable in this mode\n"));
    // The setting is cleared along with the fall-back, so the cvar agrees with the window.
    EXPECT_EQ(Cvar_VariableValue("vid_fullscreen"), 0.0f);
    Cbuf_Execute();
    EXPECT_FALSE(vid_restart_pending);
    ExpectWindow(640, 480);
    EXPECT_EQ(SDL_GetWindowFlags(vid_main_window) & SDL_WINDOW_FULLSCREEN, 0u);
}

TEST_F(RendererStart, FullscreenThroughTheDoubleWidthRequest) {
    Start();
    // Mode 4 is 800 x 600 and the only display size is twice as wide, so the first request fails
    // and the double-width one succeeds.
    const DisplayMode display[] = {{1600, 600, 24, 60}};
    VID_SetDisplayModes(display, 1);
    fake::ConsoleText().clear();
    Cvar_Set("r_mode", "4");
    Cvar_Set("vid_fullscreen", "1");
    VID_CheckChanges();
    const std::string out = fake::ConsoleText();
    EXPECT_TRUE(Contains(out, "...calling CDS: failed\n...calling CDS assuming dual monitors: ok\n")) << out;
    EXPECT_FALSE(Contains(out, "fullscreen unavailable"));
    EXPECT_EQ(Cvar_VariableValue("vid_fullscreen"), 1.0f);
    // The wide display mode is only how the screen is set: the renderer's own width stays 800.
    EXPECT_EQ(glState.vidWidth, 800);
    EXPECT_EQ(vid_size.width, 800);
    EXPECT_EQ(vid_size.height, 600);
}

TEST_F(RendererStart, RestartsKeepWorking) {
    Start();
    const int modes[] = {4, 3, 6, 3, 5};
    // Runs beside modes: entry i is the size that mode i of that list must give. Mode 3 comes up
    // twice, so returning to an earlier size is covered too.
    const int sizes[][2] = {{800, 600}, {640, 480}, {1024, 768}, {640, 480}, {960, 720}};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(modes[i]);
        Cvar_SetValue("r_mode", static_cast<float>(modes[i]));
        Restart();
        ASSERT_TRUE(vid_renderer_active);
        ExpectWindow(sizes[i][0], sizes[i][1]);
        // the driver is bound afresh each time, extensions with it
        EXPECT_NE(zvglMultiTexCoord2f, nullptr);
        R_BeginFrame(0);
        GLimp_EndFrame();
    }
    // a restart asked for twice runs once
    fake::ConsoleText().clear();
    // Both commands run before the one VID_CheckChanges, so they fold into a single pending
    // restart.
    Cbuf_AddText("vid_restart\nvid_restart\n");
    Cbuf_Execute();
    VID_CheckChanges();
    const std::string out = fake::ConsoleText();
    // The first and last match being the same means one start-up banner. It would also hold with
    // none at all, which the next line rules out.
    EXPECT_EQ(out.find("ref_gl version"), out.rfind("ref_gl version"));
    EXPECT_NE(out.find("ref_gl version"), std::string::npos);
}

TEST_F(RendererStart, TheRealDriversExtensionsAreTheOnesItLists) {
    Start();
    const std::string ext = glConfig.extensionsString;
    // Asks the driver's own string, so the checks below hold for whatever a driver lists: a row is
    // in use exactly when its name is there.
    auto listed = [&](const char *name) { return Contains(ext, name); };
    EXPECT_EQ(zvglLockArraysEXT != nullptr, listed("GL_EXT_compiled_vertex_array"));
    EXPECT_EQ(zvglActiveTextureARB != nullptr, listed("GL_ARB_multitexture"));
    EXPECT_EQ(glConfig.textureEnvAdd != 0, listed("GL_ARB_texture_env_add"));
    // Either form of combine sets the one flag, and the edge clamp below works the same way.
    EXPECT_EQ(glConfig.textureEnvCombine != 0,
              listed("GL_ARB_texture_env_combine") || listed("GL_EXT_texture_env_combine"));
    EXPECT_EQ(glConfig.NVTextureEnvCombine4 != 0, listed("NV_texture_env_combine4"));
    EXPECT_EQ(glConfig.sgisGenerateMipmap != 0, listed("GL_SGIS_generate_mipmap"));
    EXPECT_EQ(glConfig.bgra != 0, listed("GL_EXT_bgra"));
    EXPECT_EQ(glConfig.textureEdgeClamp != 0,
              listed("GL_EXT_texture_edge_clamp") || listed("GL_SGIS_texture_edge_clamp"));
    EXPECT_EQ(glConfig.textureCompression, 0);         // off by default
    EXPECT_EQ(glConfig.textureFilterAnisotropic, 0);   // off by default
    EXPECT_EQ(zvglSelectTextureSGIS, nullptr);
    // the context layer offers the swap interval
    EXPECT_NE(zvwglSwapIntervalEXT, nullptr);
    // Calls through the bound pointer, since being non-null does not show that it works.
    EXPECT_TRUE(zvwglSwapIntervalEXT(0));
    // llvmpipe lists these; the test above would pass vacuously without them
    EXPECT_TRUE(listed("GL_ARB_multitexture"));
    EXPECT_TRUE(listed("GL_EXT_bgra"));
    // The limit is read from the driver even though filtering itself is off.
    EXPECT_GT(glConfig.maxTextureFilterAnisotropy, 1.0f);
    EXPECT_EQ(glConfig.rendererClass, RCLASS_OTHER);
    EXPECT_EQ(glConfig.allowCDS, 1);
    EXPECT_TRUE(Contains(fake::ConsoleText(), "GL_RENDERER: llvmpipe"));
}

TEST_F(RendererStart, WithoutAGammaRampTwoDIsNotDarkened) {
    Start();
    // the offscreen display reads a ramp but cannot set one
    EXPECT_FALSE(glState.hwGamma);
    // With no ramp to brighten the picture, the inverse must be 1, or 2D colours would be dimmed
    // with nothing to make up for it. The map's colour scale is twice 1 / 255.
    EXPECT_EQ(r_overbrightInverse, 1.0f);
    EXPECT_FLOAT_EQ(r_mapColorScale, 2.0f / 255.0f);
    Cvar_Set("vid_gamma", "0.8");
    R_BeginFrame(0);   // nothing to set, and no fault
    // The frame start takes note of the change even with no ramp to load, so the setting does not
    // stay marked as new.
    EXPECT_FALSE(vid_gamma->modified);
}

TEST_F(RendererStart, FrameStartAppliesTheDrawBufferAndTheCallLog) {
    Start();
    GLint buffer = 0;
    R_BeginFrame(0);
    zvglGetIntegerv(GL_DRAW_BUFFER, &buffer);
    EXPECT_EQ(buffer, GL_BACK);

    // Lower case is accepted. The buffer is set back afterwards, so the logged frames draw to the
    // back as usual.
    Cvar_Set("gl_drawbuffer", "gl_front");
    R_BeginFrame(0);
    zvglGetIntegerv(GL_DRAW_BUFFER, &buffer);
    EXPECT_EQ(buffer, GL_FRONT);
    Cvar_Set("gl_drawbuffer", "GL_BACK");
    R_BeginFrame(0);

    Cvar_Set("gl_log", "1");
    R_BeginFrame(0);
    R_BeginFrame(0);
    Cvar_Set("gl_log", "0.5");   // integer part 0: calls no longer logged, the marker still
    R_BeginFrame(0);
    const std::string path = std::string(FS_Gamedir()) + "/gl.log";
    Restart();   // closes the log
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    // three frames, each starting with its marker; the calls of the first two
    std::size_t markers = 0;
    // Each search starts one character after the last match, so a marker is counted once.
    for (std::size_t at = log.find("*** R_BeginFrame ***"); at != std::string::npos;
         at = log.find("*** R_BeginFrame ***", at + 1))
        markers++;
    EXPECT_EQ(markers, 3u) << log;
    // The first call logged after a marker is the draw buffer's, so the marker comes before any GL
    // work of the frame.
    EXPECT_TRUE(Contains(log, "*** R_BeginFrame ***\nglDrawBuffer\n")) << log;
    // The marker is 20 characters and a line end. The log must finish with it, because the third
    // frame's calls and those of the restart are not written.
    EXPECT_EQ(log.substr(log.size() - 21), "*** R_BeginFrame ***\n") << log;
    // after the restart the calls go straight to the driver again
    EXPECT_FALSE(GL_CallLogOpen());
}

TEST_F(RendererStart, ADriverNamedOutsideTheCommandLineMustBeASystemLibrary) {
    Start();
    fake::ConsoleText().clear();
    // No file is put at this path here, and the name is still refused with its own message instead
    // of a failed load.
    const std::string planted = testutil::EnterTempGameDir() + "/basecrv/libGL.so.1";
    Cvar_Set("gl_driver", planted.c_str());
    VID_CheckChanges();
    ASSERT_TRUE(vid_renderer_active);
    EXPECT_TRUE(Contains(fake::ConsoleText(), "ref_gl::R_Init() - refusing gl_driver \"" + planted +
                                                  "\", using \"libGL.so.1\"\n"))
        << fake::ConsoleText();
    // The cvar is rewritten to the library really used, and the restart goes on with it.
    EXPECT_STREQ(Cvar_VariableString("gl_driver"), "libGL.so.1");
    ExpectWindow(640, 480);
}

TEST_F(RendererStart, APartThatCannotStartEndsTheProgramWithNothingLeftOpen) {
    Start();
    // Takes away the one script the shader code needs, so the driver loads and a later part of the
    // start fails. It relies on EnterTempGameDir naming the directory that Start wrote to.
    std::remove((testutil::EnterTempGameDir() + "/basecrv/scripts/start.shader").c_str());
    // Only asks for the restart. The step that ends the program has to run inside EXPECT_EXIT, in
    // the child process, which in this style repeats the test from its beginning.
    Cbuf_AddText("vid_restart\n");
    Cbuf_Execute();
    EXPECT_EXIT(
        {
            try {
                // The failure must end in a normal exit with code 1. An exception that escapes is
                // caught and turned into code 3, so the two cannot be confused.
                VID_CheckChanges();
            } catch (...) {
                std::fprintf(stderr, "an error got out\n");
                std::exit(3);
            }
        },
        testing::ExitedWithCode(1), "Failed to load libGL.so.1");
}

TEST_F(RendererStart, ALibraryThatIsNoGLDriverEndsTheProgram) {
    Start();
    // A bare library name is not refused as a path is. This one is an ordinary library without GL
    // entries, so the start must give it up and not fall back to another driver.
    Cvar_Set("gl_driver", "libz.so.1");
    EXPECT_EXIT(VID_CheckChanges(), testing::ExitedWithCode(1), "Failed to load libz.so.1");
}

}  // namespace
