// Screen update: text from the character set with colour codes, what a
// frame draws in each client state, the stereo passes, the loading plaque,
// the graphs, the view rectangle, the media restart and "timerefresh".

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/console.h"
#include "client/screen.h"
#include "tests/client/test_screen_fixture.h"
#include "tests/support/fakes.h"
#include "unix/vid.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"

namespace {

using Strings = std::vector<std::string>;

constexpr float white[4] = {1, 1, 1, 1};

// ---------------------------------------------------------------------------
// Text

struct TextCase {
    const char *name;
    const char *text;
    int len;                       // SCR_DrawStringLen's; -2: SCR_DrawString
    std::string glyphs;            // drawn, in order
    std::vector<int> colours;      // table index of each glyph
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class ScreenText : public ::testing::TestWithParam<TextCase> {};

int ColourIndex(const float rgba[4]) {
    for (int i = 0; i < 8; i++) {
        if (rgba[0] == scr_colours[i][0] && rgba[1] == scr_colours[i][1] && rgba[2] == scr_colours[i][2])
            return i;
    }
    return -1;
}

TEST_P(ScreenText, DrawsGlyphsInTheirColours) {
    const TextCase &c = GetParam();
    scrt::StartClient();
    if (c.len == -2)
        SCR_DrawString(16, 32, c.text, white);
    else
        SCR_DrawStringLen(16, 32, c.text, c.len, white);
    const std::vector<scrt::Glyph> glyphs = scrt::Glyphs();
    ASSERT_EQ(glyphs.size(), c.glyphs.size());
    for (std::size_t i = 0; i < glyphs.size(); i++) {
        EXPECT_EQ(glyphs[i].glyph, static_cast<unsigned char>(c.glyphs[i])) << i;
        EXPECT_EQ(ColourIndex(glyphs[i].colour), c.colours[i]) << i;
        EXPECT_EQ(glyphs[i].y, 32);
    }
}

const TextCase text_cases[] = {
    // The second '^' of "^^" starts a code of its own with the 'c'.
    {"codes_and_a_doubled_caret", "a^1b^^c", -2, "ab^", {7, 1, 1}},
    {"a_trailing_caret_is_a_character", "ab^", -2, "ab^", {7, 7, 7}},
    {"codes_in_a_row", "^1^2x^7y", -2, "xy", {2, 7}},
    {"a_colour_index_is_its_low_three_bits", "^9a^Ab", -2, "ab", {1, 1}},
    {"spaces_advance_without_a_glyph", "a b", -2, "ab", {7, 7}},
    {"high_bytes_are_glyphs", "\x80\xff", -2, "\x80\xff", {7, 7}},
    {"len_cuts_the_text", "abcdef", 3, "abc", {7, 7, 7}},
    {"len_makes_its_last_caret_a_character", "a^1b", 2, "a^", {7, 7}},
    {"len_takes_a_whole_code", "a^1b", 3, "a", {7}},
    {"len_stops_at_the_end_of_the_text", "ab", 50, "ab", {7, 7}},
    {"negative_len_draws_everything", "a^1b", -1, "ab", {7, 1}},
    {"zero_len_draws_nothing", "abc", 0, "", {}},
};

INSTANTIATE_TEST_SUITE_P(Screen, ScreenText, ::testing::ValuesIn(text_cases),
                         [](const ::testing::TestParamInfo<TextCase> &p) { return std::string(p.param.name); });

TEST(ScreenTextPlace, GlyphsStepEightPixelsFromTheirCellsInTheCharacterSet) {
    scrt::StartClient();
    SCR_DrawString(16, 32, "a b", white);
    ASSERT_EQ(rfake::Pics().size(), 2u);
    const rfake::Pic &a = rfake::Pics()[0];
    EXPECT_EQ(rfake::ShaderName(a.shader), "gfx/ui/conchars");
    EXPECT_EQ(a.x, 16);
    EXPECT_EQ(a.w, 8);
    EXPECT_EQ(a.h, 16);
    EXPECT_FLOAT_EQ(a.s1, 1 / 16.0f);   // 'a' = 97: row 6, column 1
    EXPECT_FLOAT_EQ(a.t1, 6 / 16.0f);
    EXPECT_FLOAT_EQ(a.s2, 2 / 16.0f);
    EXPECT_FLOAT_EQ(a.t2, 7 / 16.0f);
    EXPECT_EQ(rfake::Pics()[1].x, 32);
}

TEST(ScreenTextPlace, AlphaStaysWhileCodesChangeTheColour) {
    scrt::StartClient();
    const float faded[4] = {0.5f, 0.5f, 0.5f, 0.25f};
    SCR_DrawString(0, 0, "a^1b", faded);
    ASSERT_EQ(rfake::Pics().size(), 2u);
    EXPECT_EQ(rfake::Pics()[0].colour[0], 0.5f);
    EXPECT_EQ(rfake::Pics()[1].colour[0], 1.0f);
    EXPECT_EQ(rfake::Pics()[1].colour[1], 0.0f);
    EXPECT_EQ(rfake::Pics()[1].colour[3], 0.25f);
}

TEST(ScreenTextPlace, CharactersAboveTheScreenAndBlankGlyphsDrawNothing) {
    scrt::StartClient();
    SCR_DrawString(0, -16, "hidden", white);
    SCR_DrawStringLen(0, -100, "hidden", 3, white);
    SCR_DrawChar(0, -16, 'x', white);
    SCR_DrawChar(0, 0, 32, white);
    SCR_DrawChar(0, 0, 160, white);
    SCR_DrawChar(0, 0, 256 + 32, white);
    EXPECT_TRUE(rfake::Pics().empty());
    SCR_DrawString(0, -15, "x", white);
    SCR_DrawChar(0, 0, 256 + 'A', white);
    SCR_DrawChar(0, 0, 'A' - 256, white);
    const std::vector<scrt::Glyph> glyphs = scrt::Glyphs();
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs[0].glyph, 'x');
    EXPECT_EQ(glyphs[1].glyph, 'A');
    EXPECT_EQ(glyphs[2].glyph, 'A');
}

TEST(ScreenTextPlace, FillRectUsesTheWhitePicture) {
    scrt::StartClient();
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    SCR_FillRect(1, 2, 3, 4, grey);
    ASSERT_EQ(rfake::Pics().size(), 1u);
    const rfake::Pic &p = rfake::Pics()[0];
    EXPECT_EQ(rfake::ShaderName(p.shader), "gfx/ui/white");
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.w, 3);
    EXPECT_EQ(p.h, 4);
    EXPECT_EQ(p.s1, 0.0f);
    EXPECT_EQ(p.t2, 1.0f);
    EXPECT_EQ(p.colour[0], 0.5f);
}

// ---------------------------------------------------------------------------
// The frame

struct FrameCase {
    const char *name;
    int state;
    bool cinematic;
    bool media_ready;
    bool cgame_loading;
    bool console_open;
    Strings calls;
};

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class ScreenFrame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ScreenFrame, DrawsWhatTheStateShows) {
    const FrameCase &c = GetParam();
    scrt::StartClient();
    CMod_LoadBrushModel(nullptr, true, nullptr);
    cls.disable_screen = 0.0f;
    cls.state = static_cast<ClientState>(c.state);
    cls.key_dest = c.console_open ? KEY_CONSOLE : KEY_GAME;
    // A cinematic's frame goes to the screen as one raw frame.
    static byte frame[16 * 16 * 4];
    cl.cinematic.start_time = c.cinematic ? 1 : 0;
    cl.cinematic.shown_frame = c.cinematic ? frame : nullptr;
    cl.cinematic.width = cl.cinematic.height = 16;
    cl.media_ready = c.media_ready;
    cl.cgame_loading = c.cgame_loading;
    con_height = c.console_open ? 0.5f : 0.0f;
    rfake::Clear();
    fake::RawFrames().clear();
    SCR_UpdateScreen();
    cl.cinematic.start_time = 0;
    cl.cinematic.shown_frame = nullptr;
    EXPECT_EQ(scrt::CallsWithoutGlyphs(), c.calls);
    ASSERT_EQ(fake::RawFrames().size(), c.cinematic ? 1u : 0u);
    if (c.cinematic) {
        EXPECT_EQ(fake::RawFrames()[0].w, 640);
        EXPECT_EQ(fake::RawFrames()[0].h, 480);
    }
}

const FrameCase frame_cases[] = {
    {"cinematic_alone", CA_ACTIVE, true, true, false, true,
     {"GLimp_EndFrame", "R_BeginFrame 0", "R_BrightenScreen", "R_Flush"}},
    {"cinematic_while_disconnected", CA_DISCONNECTED, true, false, false, true,
     {"GLimp_EndFrame", "R_BeginFrame 0", "R_BrightenScreen", "R_Flush"}},
    {"game_with_menu_layer_and_console", CA_ACTIVE, false, true, false, true,
     {"GLimp_EndFrame", "R_BeginFrame 0", "CL_GameModule_RenderView 0", "CL_UIModule_Refresh 0",
      "pic gfx/ui/console", "R_BrightenScreen", "R_Flush"}},
    {"game_before_its_media_has_no_console", CA_ACTIVE, false, false, false, true,
     {"GLimp_EndFrame", "R_BeginFrame 0", "CL_GameModule_RenderView 0", "CL_UIModule_Refresh 0",
      "R_BrightenScreen", "R_Flush"}},
    {"menu_alone_with_the_console", CA_DISCONNECTED, false, false, false, true,
     {"GLimp_EndFrame", "R_BeginFrame 0", "CL_UIModule_Refresh 1", "pic gfx/ui/console", "R_BrightenScreen",
      "R_Flush"}},
    {"menu_alone", CA_DISCONNECTED, false, false, false, false,
     {"GLimp_EndFrame", "R_BeginFrame 0", "CL_UIModule_Refresh 1", "R_BrightenScreen", "R_Flush"}},
    {"connecting", CA_CONNECTING, false, false, false, true,
     {"GLimp_EndFrame", "R_BeginFrame 0", "CL_UIModule_DrawConnectScreen 1", "R_BrightenScreen", "R_Flush"}},
    {"connected_while_the_module_loads", CA_CONNECTED, false, false, true, false,
     {"GLimp_EndFrame", "R_BeginFrame 0", "CL_GameModule_RenderView 0", "CL_UIModule_DrawConnectScreen 0",
      "R_BrightenScreen", "R_Flush"}},
};

INSTANTIATE_TEST_SUITE_P(Screen, ScreenFrame, ::testing::ValuesIn(frame_cases),
                         [](const ::testing::TestParamInfo<FrameCase> &p) { return std::string(p.param.name); });

TEST(ScreenFrameView, TheViewNeedsAMapLoadedForTheClient) {
    scrt::StartClient();
    CMod_LoadBrushModel(nullptr, false, nullptr);
    cls.disable_screen = 0.0f;
    cls.state = CA_ACTIVE;
    rfake::Clear();
    SCR_UpdateScreen();
    EXPECT_EQ(scrt::CallsWithoutGlyphs(),
              (Strings{"GLimp_EndFrame", "R_BeginFrame 0", "CL_UIModule_Refresh 0", "R_BrightenScreen", "R_Flush"}));
}

TEST(ScreenFrameView, StereoDrawsTwoPassesAndHoldsTheSeparation) {
    struct Case {
        const char *separation;
        const char *stored;
        Strings begins;
    };
    const Case cases[] = {
        {"0.4", "0.4", {"R_BeginFrame -0.2", "R_BeginFrame 0.2"}},
        {"5", "1", {"R_BeginFrame -0.5", "R_BeginFrame 0.5"}},
        {"-1", "0", {"R_BeginFrame -0", "R_BeginFrame 0"}},
    };
    for (const Case &c : cases) {
        scrt::StartClient();
        cls.disable_screen = 0.0f;
        cls.state = CA_DISCONNECTED;
        fake::Exec("set cl_stereo 1");
        fake::Exec(std::string("set cl_stereo_separation ") + c.separation);
        rfake::Clear();
        SCR_UpdateScreen();
        EXPECT_STREQ(Cvar_VariableString("cl_stereo_separation"), c.stored);
        EXPECT_EQ(scrt::CallsWithoutGlyphs(),
                  (Strings{"GLimp_EndFrame", c.begins[0], "CL_UIModule_Refresh 1", c.begins[1],
                           "CL_UIModule_Refresh 1", "R_BrightenScreen", "R_Flush"}))
            << c.separation;
    }
}

TEST(ScreenFrameView, TheLoadingPlaqueHoldsTheScreenUntilItTimesOut) {
    scrt::StartClient();
    cls.state = CA_DISCONNECTED;
    fake::msec_now = 50000;
    cls.disable_screen = 50000.0f;
    fake::TakeOutput();
    rfake::Clear();
    fake::msec_now = 50000 + 120000;
    SCR_UpdateScreen();
    EXPECT_TRUE(rfake::Calls().empty());
    EXPECT_EQ(cls.disable_screen, 50000.0f);
    fake::msec_now = 50000 + 120001;
    SCR_UpdateScreen();
    EXPECT_TRUE(rfake::Calls().empty());
    EXPECT_EQ(cls.disable_screen, 0.0f);
    EXPECT_EQ(fake::TakeOutput(), "Loading plaque timed out.\n");
    SCR_UpdateScreen();
    EXPECT_FALSE(rfake::Calls().empty());

    // The plaque goes off with its notify lines.
    cls.disable_screen = 1.0f;
    con.notify_times[0] = 5.0f;
    SCR_LoadingPlaqueOff();
    EXPECT_EQ(cls.disable_screen, 0.0f);
    EXPECT_EQ(con.notify_times[0], 0.0f);
}

TEST(ScreenFrameView, NothingBeforeTheConsoleStarts) {
    scrt::StartClient();
    cls.disable_screen = 0.0f;
    con.initialized = 0;
    SCR_UpdateScreen();
    con.initialized = 1;
    EXPECT_TRUE(rfake::Calls().empty());
}

TEST(ScreenFrameView, TimedemoCountsTheFramesOfTheGame) {
    scrt::StartClient();
    cls.disable_screen = 0.0f;
    cls.state = CA_ACTIVE;
    fake::Exec("set timedemo 1");
    fake::msec_now = 7000;
    for (int i = 0; i < 3; i++)
        SCR_UpdateScreen();
    EXPECT_EQ(cl.timedemo_frames, 3);
    EXPECT_EQ(cl.timedemo_start, 7000);
}

// ---------------------------------------------------------------------------
// Graphs

struct Column {
    int x, y, h;
};

// The columns of the last drawn graph, the background left out.
std::vector<Column> Columns() {
    std::vector<Column> out;
    const auto &pics = rfake::Pics();
    for (std::size_t i = 1; i < pics.size(); i++)
        out.push_back({pics[i].x, pics[i].y, pics[i].h});
    return out;
}

TEST(ScreenGraph, SamplesAreDrawnNewestRightmostModuloTheHeight) {
    struct Case {
        float value;
        const char *scale, *shift, *height;
        int h;   // of the newest column; 0: none
    };
    const Case cases[] = {
        {-10, "1", "0", "32", 22}, {40, "1", "0", "32", 8},    {32, "1", "0", "32", 0},
        {5.7f, "1", "0", "32", 5}, {3, "2", "1", "32", 7},     {-70, "1", "0", "32", 26},
        {10, "1", "0", "8.5", 2},  {10, "1", "0", "0", 0},     {10, "1", "0", "-5", 0},
        {NAN, "1", "0", "32", 0},  {123456789.0f, "1", "0", "32", 24}, {10, "1", "0", "1e30", 10},
    };
    for (const Case &c : cases) {
        scrt::StartClient(640, 480);
        fake::Exec(std::string("set graphscale ") + c.scale);
        fake::Exec(std::string("set graphshift ") + c.shift);
        fake::Exec(std::string("set graphheight ") + c.height);
        for (int i = 0; i < SCR_GRAPH_SAMPLES; i++)
            SCR_AddGraphSample(0, 0, 0, 0);
        SCR_AddGraphSample(c.value, 1, 0.5f, 0.25f);
        SCR_CalcViewRect();
        rfake::Clear();
        SCR_DrawGraph();
        ASSERT_FALSE(rfake::Pics().empty());
        const rfake::Pic &back = rfake::Pics()[0];
        EXPECT_EQ(back.x, 0);
        EXPECT_EQ(back.w, 640);
        EXPECT_GE(back.h, 1);
        EXPECT_EQ(back.y, 480 - back.h);
        EXPECT_EQ(back.colour[0], 0.5f);
        // The older samples of 0 may draw too (with a shift); the newest is
        // the rightmost column.
        const std::vector<Column> columns = Columns();
        if (c.h == 0) {
            EXPECT_TRUE(columns.empty() || columns[0].x != 639) << c.value << " " << c.height;
            continue;
        }
        ASSERT_FALSE(columns.empty()) << c.value << " " << c.height;
        EXPECT_EQ(columns[0].x, 639);
        EXPECT_EQ(columns[0].y, 480 - columns[0].h);
        EXPECT_EQ(columns[0].h, c.h) << c.value << " " << c.height;
        EXPECT_EQ(rfake::Pics()[1].colour[1], 0.5f);
        EXPECT_EQ(rfake::Pics()[1].colour[3], 1.0f);
    }
}

TEST(ScreenGraph, TheRingWrapsAndTheGraphIsAsWideAsTheView) {
    scrt::StartClient(640, 480);
    for (int i = 0; i < SCR_GRAPH_SAMPLES + 3; i++)
        SCR_AddGraphSample(static_cast<float>(i % 30 + 1), 0, 0, 0);
    EXPECT_EQ(scr_graph_current, 3);
    fake::Exec("set scr_viewSize 50");
    SCR_CalcViewRect();
    rfake::Clear();
    SCR_DrawGraph();
    const std::vector<Column> columns = Columns();
    ASSERT_EQ(columns.size(), 320u);
    // The newest sample (1026 % 30 + 1 = 7) at the right edge of the view.
    EXPECT_EQ(columns[0].x, 160 + 319);
    EXPECT_EQ(columns[0].h, 7);
    EXPECT_EQ(columns[0].y, 120 + 240 - 7);
    EXPECT_EQ(columns[1].h, 6);
}

TEST(ScreenGraph, NetgraphSamplesDropsSuppressionAndLatency) {
    scrt::StartClient();
    scr_graph_current = 0;
    cls.netchan.dropped = 2;
    cl.suppress_count = 1;
    cls.realtime = 2000;
    cls.netchan.incoming_acknowledged = 64 + 5;
    cl.cmd_time[5] = 1700;
    CL_AddNetgraph();
    ASSERT_EQ(scr_graph_current, 4);
    const float expected[4][4] = {
        {30, 0.655f, 0.231f, 0.169f}, {30, 0.655f, 0.231f, 0.169f}, {30, 0, 1, 0}, {10, 1, 0.75f, 0.06f}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(scr_graph[i].value, expected[i][0]) << i;
        EXPECT_EQ(scr_graph[i].colour[0], expected[i][1]) << i;
        EXPECT_EQ(scr_graph[i].colour[1], expected[i][2]) << i;
        EXPECT_EQ(scr_graph[i].colour[2], expected[i][3]) << i;
        EXPECT_EQ(scr_graph[i].colour[3], 1.0f);
    }
    // A latency of more than 900 ms is drawn at 30.
    cls.netchan.dropped = 0;
    cl.suppress_count = 0;
    cl.cmd_time[5] = 0;
    CL_AddNetgraph();
    EXPECT_EQ(scr_graph[4].value, 30.0f);
    // The other graphs keep the ring to themselves.
    for (const char *graph : {"debuggraph", "timegraph"}) {
        fake::Exec(std::string("set ") + graph + " 1");
        CL_AddNetgraph();
        EXPECT_EQ(scr_graph_current, 5);
        fake::Exec(std::string("set ") + graph + " 0");
    }
}

TEST(ScreenGraph, TimegraphSamplesEachGameFrame) {
    scrt::StartClient();
    cls.disable_screen = 0.0f;
    cls.state = CA_ACTIVE;
    cl.media_ready = 1;
    cls.frametime = 0.05f;
    fake::Exec("set timegraph 1");
    const int before = scr_graph_current;
    SCR_UpdateScreen();
    ASSERT_EQ(scr_graph_current, before + 1);
    EXPECT_FLOAT_EQ(scr_graph[before].value, 15.0f);
    EXPECT_EQ(scr_graph[before].colour[0], 0.0f);
    // The graph is drawn: its background among the frame's pictures.
    bool background = false;
    for (const rfake::Pic &p : rfake::Pics())
        background |= rfake::ShaderName(p.shader) == "gfx/ui/white" && p.w == 640 && p.h == 32;
    EXPECT_TRUE(background);
}

// ---------------------------------------------------------------------------
// The view rectangle

TEST(ScreenViewRect, SizesFromScrViewSize) {
    struct Case {
        int width, height;
        const char *size;
        const char *stored;
        int x, y, w, h;
    };
    const Case cases[] = {
        {640, 480, "100", "100", 0, 0, 640, 480},   {640, 480, "30", "40", 192, 144, 256, 192},
        {640, 480, "55", "55", 144, 108, 352, 264}, {1920, 1080, "99", "99", 12, 6, 1896, 1068},
        {800, 600, "150", "100", 0, 0, 800, 600},   {640, 480, "nan", "40", 192, 144, 256, 192},
        {642, 481, "100", "100", 1, 0, 640, 480},   {640, 480, "40.9", "40.9", 192, 144, 256, 192},
    };
    for (const Case &c : cases) {
        scrt::StartClient(c.width, c.height);
        fake::Exec(std::string("set scr_viewSize ") + c.size);
        SCR_CalcViewRect();
        EXPECT_STREQ(Cvar_VariableString("scr_viewSize"), c.stored) << c.size;
        EXPECT_EQ(scr_vrect.x, c.x) << c.size;
        EXPECT_EQ(scr_vrect.y, c.y) << c.size;
        EXPECT_EQ(scr_vrect.width, c.w) << c.size;
        EXPECT_EQ(scr_vrect.height, c.h) << c.size;
    }
}

// ---------------------------------------------------------------------------
// Media restart and commands

TEST(ScreenMedia, ALevelReloadsBetweenTheRegistrationBrackets) {
    scrt::StartClient();
    cls.disable_screen = 0.0f;
    cls.state = CA_CONNECTED;
    std::snprintf(cl.configstrings[CS_MODELS + 1], sizeof cl.configstrings[0], "maps/room.bsp");
    con.notify_times[1] = 9.0f;
    rfake::Clear();
    CL_RestartMedia();
    EXPECT_EQ(scrt::CallsWithoutGlyphs(),
              (Strings{"R_BeginRegistration", "R_RegisterPic gfx/ui/white", "R_RegisterPic gfx/ui/console",
                       "R_RegisterPic gfx/ui/conchars", "R_EndRegistration", "GLimp_EndFrame", "R_BeginFrame 0",
                       "CL_UIModule_DrawConnectScreen 0", "R_BrightenScreen", "R_Flush"}));
    EXPECT_EQ(cl.media_ready, 1);
    EXPECT_EQ(cl.cgame_loading, 0);
    EXPECT_EQ(con.notify_times[1], 0.0f);
    EXPECT_EQ(rfake::ShaderName(cls.charset_shader), "gfx/ui/conchars");
}

TEST(ScreenMedia, WithoutALevelTheMenuOpens) {
    scrt::StartClient();
    cls.disable_screen = 0.0f;
    cls.state = CA_DISCONNECTED;
    cl.media_ready = 1;
    rfake::Clear();
    CL_RestartMedia();
    EXPECT_EQ(scrt::CallsWithoutGlyphs(),
              (Strings{"R_BeginRegistration", "R_RegisterPic gfx/ui/white", "R_RegisterPic gfx/ui/console",
                       "R_RegisterPic gfx/ui/conchars", "R_EndRegistration", "CL_UIModule_MenuMain", "GLimp_EndFrame",
                       "R_BeginFrame 0", "CL_UIModule_Refresh 1", "R_BrightenScreen", "R_Flush"}));

    // Connecting: no menu.
    cls.state = CA_CONNECTING;
    rfake::Clear();
    CL_RestartMedia();
    const Strings calls = scrt::CallsWithoutGlyphs();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CL_UIModule_MenuMain"), 0);

    // While a cinematic plays nothing is reloaded.
    cl.cinematic.start_time = 5;
    rfake::Clear();
    CL_RestartMedia();
    cl.cinematic.start_time = 0;
    EXPECT_TRUE(rfake::Calls().empty());
}

TEST(ScreenCommands, TimerefreshTurnsTheViewRoundOnlyInTheGame) {
    scrt::StartClient();
    fake::TakeOutput();
    cls.state = CA_CONNECTED;
    fake::Exec("timerefresh");
    EXPECT_TRUE(rfake::Calls().empty());
    EXPECT_EQ(fake::TakeOutput(), "");

    cls.state = CA_ACTIVE;
    fake::Exec("timerefresh");
    Strings calls = rfake::Calls();
    ASSERT_EQ(calls.size(), 3u * 128);
    EXPECT_EQ(calls[0], "R_BeginFrame 0");
    EXPECT_EQ(calls[1], "R_RenderScene 0");
    EXPECT_EQ(calls[2], "GLimp_EndFrame");
    EXPECT_EQ(calls[3 * 64 + 1], "R_RenderScene 180");
    EXPECT_NE(fake::TakeOutput().find(" seconds ("), std::string::npos);

    // With an argument: one frame holding all 128 views.
    rfake::Clear();
    fake::Exec("timerefresh 1");
    calls = rfake::Calls();
    ASSERT_EQ(calls.size(), 130u);
    EXPECT_EQ(calls.front(), "R_BeginFrame 0");
    EXPECT_EQ(calls[1 + 32], "R_RenderScene 90");
    EXPECT_EQ(calls.back(), "GLimp_EndFrame");
}

}  // namespace
