// Screen update: which of the cinematic, the game view with the menu layer
// and the console, the menu alone or the connection screen a frame shows,
// the stereo passes and the buffer swap; the text the console draws with,
// the debug graphs, the view rectangle, the media restart and the loading
// plaque.

#include <cmath>
#include <cstring>

#include "client/cl_cin.h"
#include "client/cl_game.h"
#include "client/cl_ui.h"
#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "client/snd.h"
#include "game/zv_math.h"
#include "ref_gl/ref_gl.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cmodel.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"
#include "zvcommon/subsystems.h"

// Draws a whole frame from SCR_UpdateScreen, which refuses while the screen is disabled or not
// initialised and otherwise runs SCR_DrawPasses. That shows the previous frame, then picks what to
// draw from the cinematic, the connection state and the loading flags, once or once per eye. Text
// and filled boxes end in Draw_ScaledPic with pictures that SCR_RegisterScreenMedia must have
// registered. The graphs share one ring of samples, fed per frame or per server message, and are
// placed by the view rectangle, which has to be calculated first.
const vec4_t scr_colours[8] = {
    {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1},
};

GraphSample scr_graph[SCR_GRAPH_SAMPLES];
// The slot the next sample goes to; the newest sample is one before it. Indexes wrap with a mask,
// so SCR_GRAPH_SAMPLES must be a power of two.
int scr_graph_current;
ViewRect scr_vrect;
Cvar *scr_conspeed;

namespace {

constexpr int GLYPH_GRID = 16;   // the character set is 16 x 16 glyphs
constexpr float GLYPH_STEP = 1.0f / GLYPH_GRID;
constexpr int TIMEREFRESH_FRAMES = 128;
// Upper bound that keeps the height well inside an int when it is converted and subtracted from y.
constexpr int GRAPH_MAX_HEIGHT = 1 << 16;

// Set once SCR_Init has created the variables. Until then their pointers are null and
// SCR_UpdateScreen must not draw.
int scr_initialized;
Cvar *scr_viewsize;
Cvar *scr_netgraph;
Cvar *scr_timegraph;
Cvar *scr_debuggraph;
Cvar *scr_graphheight;
Cvar *scr_graphscale;
Cvar *scr_graphshift;

constexpr float graph_background[4] = {0.5f, 0.5f, 0.5f, 1.0f};

// Any value but zero counts as on, including 0.5 and negative ones.
bool On(const Cvar *var) { return var->value != 0.0f; }

// At most limit bytes; a '^' in the last of them is a character.
void SCR_DrawText(int x, int y, const char *text, int limit, const float colour[4]) {
    if (y <= -SCR_CHAR_HEIGHT)
        return;
    float rgba[4] = {colour[0], colour[1], colour[2], colour[3]};
    for (int i = 0; i < limit && text[i];) {
        // The limit is tested first so that a colour code is taken only if both its bytes are
        // inside it. The code replaces red, green and blue but keeps the caller's alpha, and x
        // does not advance: "^1ab" with limit 3 draws one red 'a'.
        if (i + 1 < limit && Con_IsColorCode(text + i)) {
            const float *c = scr_colours[Con_ColorIndex(text[i + 1])];
            rgba[0] = c[0];
            rgba[1] = c[1];
            rgba[2] = c[2];
            i += 2;
            continue;
        }
        SCR_DrawChar(x, y, static_cast<unsigned char>(text[i]), rgba);
        x += SCR_CHAR_WIDTH;
        i++;
    }
}

// The separation is clamped to 0..1 before use. In stereo each eye gets half of it: 0.4 gives
// passes at -0.2 and 0.2.
void SCR_DrawPasses() {
    if (cl_stereo_separation->value > 1.0f)
        Cvar_SetValue("cl_stereo_separation", 1.0f);
    else if (cl_stereo_separation->value < 0.0f)
        Cvar_SetValue("cl_stereo_separation", 0.0f);

    float separation[2] = {0.0f, 0.0f};
    int passes = 1;
    if (On(cl_stereo)) {
        passes = 2;
        separation[0] = -cl_stereo_separation->value / 2;
        separation[1] = cl_stereo_separation->value / 2;
    }

    // The previous frame goes to the screen first.
    GLimp_EndFrame();

    for (int i = 0; i < passes; i++) {
        R_BeginFrame(separation[i]);
        // The order decides: a running cinematic hides everything else, whatever the connection
        // state.
        if (cl.cinematic.start_time > 0) {
            CL_DrawCinematic();
        } else if (cls.state == CA_ACTIVE) {
            SCR_RenderView(separation[i]);
            CL_UIModule_Refresh(0);
            // While media is loading, neither the graphs nor the console are drawn. The view
            // rectangle comes before the graph, which is placed by it, and the console goes last
            // to lie on top.
            if (cl.media_ready) {
                SCR_CalcViewRect();
                if (On(scr_timegraph))
                    SCR_AddGraphSample(cls.frametime * 300, 0, 0, 0);
                if (On(scr_debuggraph) || On(scr_timegraph) || On(scr_netgraph))
                    SCR_DrawGraph();
                SCR_DrawConsole();
            }
        } else if (cls.state == CA_DISCONNECTED) {
            CL_UIModule_Refresh(1);
            SCR_DrawConsole();
        } else if (cl.cgame_loading) {
            // The game view is drawn first and the connection screen over it; the last branch has
            // no game view below.
            SCR_RenderView(separation[i]);
            CL_UIModule_DrawConnectScreen(0);
        } else {
            CL_UIModule_DrawConnectScreen(1);
        }
    }

    // Applied once, after both stereo passes, not per eye.
    R_BrightenScreen();
    R_Flush();
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up and media

void SCR_Init() {
    // The variables come before scr_initialized, because drawing reads them without a null test.
    scr_viewsize = Cvar_Get("scr_viewSize", "100", CVAR_ARCHIVE);
    scr_conspeed = Cvar_Get("scr_conspeed", "3", 0);
    scr_netgraph = Cvar_Get("netgraph", "0", 0);
    scr_timegraph = Cvar_Get("timegraph", "0", 0);
    scr_debuggraph = Cvar_Get("debuggraph", "0", 0);
    scr_graphheight = Cvar_Get("graphheight", "32", 0);
    scr_graphscale = Cvar_Get("graphscale", "1", 0);
    scr_graphshift = Cvar_Get("graphshift", "0", 0);
    Cmd_AddCommand("timerefresh", SCR_TimeRefresh_f);
    Cmd_AddCommand("loading", SCR_Loading_f);
    scr_initialized = 1;
    SCR_RegisterScreenMedia();
}

void SCR_RegisterScreenMedia() {
    cls.white_shader = R_RegisterPic("gfx/ui/white");
    cls.console_shader = R_RegisterPic("gfx/ui/console");
    cls.charset_shader = R_RegisterPic("gfx/ui/conchars");
}

// With a first model in the config strings a level is known, and both modules are started again.
// Without one, only the user interface is started and the game module is shut down.
void CL_RestartMedia() {
    if (cl.configstrings[CS_MODELS + 1][0]) {
        // Set before the modules start, since they may redraw: SCR_DrawPasses then leaves out the
        // console of an active game, or takes the loading branch of a connecting one.
        cl.media_ready = 0;
        cl.cgame_loading = 1;
        Mem_CheckSentinelsGlobal();
        R_BeginRegistration();
        SCR_RegisterScreenMedia();
        // The module registers its media and may redraw meanwhile: its
        // loading view over the connection screen.
        CL_GameModule_Init();
        CL_UIModule_Init();
        R_EndRegistration();
        Mem_CheckSentinelsGlobal();
        Con_ClearNotify();
        // This frame is still drawn as loading; the flags change only afterwards.
        SCR_UpdateScreen();
        cl.media_ready = 1;
        cl.cgame_loading = 0;
        return;
    }
    // A cinematic without a level keeps playing, and nothing is registered again.
    if (cl.cinematic.start_time > 0)
        return;
    R_BeginRegistration();
    SCR_RegisterScreenMedia();
    CL_UIModule_Init();
    CL_GameModule_Shutdown();
    R_EndRegistration();
    // Without a connection there is nothing else to show, so the main menu is opened.
    if (cls.state <= CA_DISCONNECTED)
        CL_UIModule_MenuMain();
    SCR_UpdateScreen();
}

// Only silences sound; disable_screen is not touched here.
void SCR_BeginLoading() { S_StopAllSounds(); }

void SCR_LoadingPlaqueOff() {
    cls.disable_screen = 0.0f;
    Con_ClearNotify();
}

// ---------------------------------------------------------------------------
// The frame

void SCR_UpdateScreen() {
    // disable_screen holds the time in milliseconds at which drawing was stopped, and zero means
    // drawing is on. After the timeout it is cleared, but this call still draws nothing; the next
    // one does.
    if (cls.disable_screen != 0.0f) {
        if (Sys_Milliseconds() - static_cast<double>(cls.disable_screen) > SCR_PLAQUE_TIMEOUT_MSEC) {
            cls.disable_screen = 0.0f;
            Com_Printf("Loading plaque timed out.\n");
        }
        return;
    }
    if (!scr_initialized || !con.initialized)
        return;
    SCR_DrawPasses();
}

void SCR_RenderView(float stereo_separation) {
    // The clock starts at the first view drawn, so loading time before it is not counted.
    if (cls.state == CA_ACTIVE && On(cl_timedemo)) {
        if (!cl.timedemo_start)
            cl.timedemo_start = Sys_Milliseconds();
        cl.timedemo_frames++;
    }
    if (CM_ClientLoad())
        CL_GameModule_RenderView(stereo_separation);
}

void SCR_CalcViewRect() {
    // Written as a negated test so that a value that is not a number is raised too.
    if (!(scr_viewsize->value >= 40))
        Cvar_Set("scr_viewSize", "40");
    if (scr_viewsize->value > 100)
        Cvar_Set("scr_viewSize", "100");
    // The width is rounded down to a multiple of 8 and the height to an even number, then both are
    // centred. At size 70 on 1024 x 768, 716 becomes 712 with x 156, and 537 becomes 536 with y
    // 116.
    const unsigned size = static_cast<unsigned>(scr_viewsize->value);
    const unsigned width = static_cast<unsigned>(vid_size.width);
    const unsigned height = static_cast<unsigned>(vid_size.height);
    scr_vrect.width = static_cast<std::int32_t>(width * size / 100 & ~7u);
    scr_vrect.height = static_cast<std::int32_t>(height * size / 100 & ~1u);
    scr_vrect.x = (vid_size.width - scr_vrect.width) / 2;
    scr_vrect.y = (vid_size.height - scr_vrect.height) / 2;
}

// ---------------------------------------------------------------------------
// Text

void SCR_DrawChar(int x, int y, int glyph, const float colour[4]) {
    glyph &= 255;
    // Glyphs 32 and 160 are blank and skipped, as is a row wholly above the screen.
    if ((glyph & 127) == ' ' || y <= -SCR_CHAR_HEIGHT)
        return;
    // The low four bits choose the column, the high four the row. 'A' is 65, so column 1 and row
    // 4, which gives s 0.0625 and t 0.25.
    const float s = static_cast<float>(glyph % GLYPH_GRID) * GLYPH_STEP;
    const float t = static_cast<float>(glyph / GLYPH_GRID) * GLYPH_STEP;
    Draw_ScaledPic(x, y, SCR_CHAR_WIDTH, SCR_CHAR_HEIGHT, s, t, s + GLYPH_STEP, t + GLYPH_STEP, colour,
                   cls.charset_shader);
}

void SCR_DrawString(int x, int y, const char *text, const float colour[4]) {
    SCR_DrawText(x, y, text, static_cast<int>(std::strlen(text)), colour);
}

void SCR_DrawStringLen(int x, int y, const char *text, int len, const float colour[4]) {
    // A negative length means the whole string. Otherwise drawing stops at len bytes or at the
    // terminator, whichever comes first.
    if (len < 0) {
        SCR_DrawString(x, y, text, colour);
        return;
    }
    SCR_DrawText(x, y, text, len, colour);
}

// Stretches the white picture over the box, so the colour alone decides what is seen.
void SCR_FillRect(int x, int y, int w, int h, const float colour[4]) {
    Draw_ScaledPic(x, y, w, h, 0.0f, 0.0f, 1.0f, 1.0f, colour, cls.white_shader);
}

// ---------------------------------------------------------------------------
// Graphs

void SCR_AddGraphSample(float value, float r, float g, float b) {
    GraphSample &s = scr_graph[scr_graph_current];
    s.value = value;
    s.colour[0] = r;
    s.colour[1] = g;
    s.colour[2] = b;
    s.colour[3] = 1.0f;
    scr_graph_current = (scr_graph_current + 1) & (SCR_GRAPH_SAMPLES - 1);
}

// Runs at the end of each parsed server message. It adds nothing while another graph is on,
// because the samples would mix in the shared ring.
void CL_AddNetgraph() {
    if (On(scr_debuggraph) || On(scr_timegraph))
        return;
    for (int i = 0; i < cls.netchan.dropped; i++)
        SCR_AddGraphSample(30, 0.655f, 0.231f, 0.169f);
    for (int i = 0; i < cl.suppress_count; i++)
        SCR_AddGraphSample(30, 0, 1, 0);
    const int acked = cls.netchan.incoming_acknowledged & CMD_MASK;
    // One unit stands for 30 milliseconds: 450 gives 15, and 900 or more gives the cap of 30, the
    // same height as a dropped packet.
    int ping = (cls.realtime - cl.cmd_time[acked]) / 30;
    if (ping > 30)
        ping = 30;
    SCR_AddGraphSample(static_cast<float>(ping), 1, 0.75f, 0.06f);
}

void SCR_DrawGraph() {
    // A height below one would divide by zero.
    float gh = std::floor(scr_graphheight->value);
    // The negated test also turns a value that is not a number into 1.
    if (!(gh >= 1.0f))
        gh = 1.0f;
    else if (gh > GRAPH_MAX_HEIGHT)
        gh = GRAPH_MAX_HEIGHT;
    const int height = static_cast<int>(gh);

    const int w = scr_vrect.width;
    const int x = scr_vrect.x;
    const int y = scr_vrect.y + scr_vrect.height;
    SCR_FillRect(x, y - height, w, height, graph_background);

    for (int a = 0; a < w; a++) {
        // Column 0 is the newest sample, drawn at the right edge, with older ones to its left. The
        // mask wraps the index, so a view wider than the ring repeats samples.
        const GraphSample &s = scr_graph[(scr_graph_current - 1 - a) & (SCR_GRAPH_SAMPLES - 1)];
        double v = static_cast<double>(s.value) * scr_graphscale->value + scr_graphshift->value;
        if (!std::isfinite(v))
            v = 0.0;
        // Adds enough whole heights to lift a negative value to zero or more: with a height of 32,
        // -5 becomes 27. Large values wrap in the modulo below, so 40 becomes 8.
        if (v < 0)
            v += gh * (1 + std::floor(-v / gh));
        // The fraction is dropped, the rest taken modulo the height, in
        // doubles so no value is out of an int's range.
        const int h = static_cast<int>(std::fmod(std::floor(v), gh));
        if (h > 0)
            SCR_FillRect(x + w - 1 - a, y - h, 1, h, s.colour);
    }
}

// ---------------------------------------------------------------------------
// Commands

void SCR_TimeRefresh_f() {
    if (cls.state != CA_ACTIVE)
        return;
    RefDef refdef{};
    refdef.width = vid_size.width;
    refdef.height = vid_size.height;
    refdef.fovX = 90;
    refdef.fovY = CalcFov(90, static_cast<float>(refdef.width), static_cast<float>(refdef.height));
    const PlayerState &ps = cl.frame.playerstate;
    // The origin is stored in sixteenths of a unit: 800 means 50.
    for (int i = 0; i < 3; i++)
        refdef.viewOrigin[i] = ps.move.origin[i] / 16.0f + ps.view_offset[i];

    const int start = Sys_Milliseconds();
    // With one argument, whatever it says, all scenes are drawn inside a single frame, so the time
    // leaves out the swap after each. Without one, every scene is shown.
    if (Cmd_Argc() == 2) {
        R_BeginFrame(0);
        for (int i = 0; i < TIMEREFRESH_FRAMES; i++) {
            refdef.viewAngles[YAW] = i / static_cast<float>(TIMEREFRESH_FRAMES) * 360.0f;
            R_RenderScene(&refdef);
        }
        GLimp_EndFrame();
    } else {
        for (int i = 0; i < TIMEREFRESH_FRAMES; i++) {
            R_BeginFrame(0);
            refdef.viewAngles[YAW] = i / static_cast<float>(TIMEREFRESH_FRAMES) * 360.0f;
            R_RenderScene(&refdef);
            GLimp_EndFrame();
        }
    }
    const double seconds = Com_MsecDelta(Sys_Milliseconds(), start) / 1000.0;
    // 2000 milliseconds for the 128 scenes print as 2 seconds and 64 fps.
    Com_Printf("%f seconds (%f fps)\n", seconds, TIMEREFRESH_FRAMES / seconds);
}

void SCR_Loading_f() { SCR_BeginLoading(); }
