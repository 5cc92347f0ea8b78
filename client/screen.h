// Screen update: the frame's composition, the console's text toolkit, the
// debug graphs, the view rectangle and the media restart. SCR_LoadingPlaqueOff
// and SCR_BeginLoading are in zvcommon/subsystems.h.
#pragma once

#include <cstdint>

#include "game/zv_types.h"

struct Cvar;

void SCR_Init();
void SCR_UpdateScreen();
void SCR_RenderView(float stereo_separation);
void SCR_RegisterScreenMedia();
// Registers the level's media and loads the client-game module.
void CL_RestartMedia();
void CL_AddNetgraph();

// The eight colours that colour codes select: black, red, green, yellow,
// blue, cyan, magenta, white.
extern const vec4_t scr_colours[8];
constexpr int COLOUR_WHITE = 7;

// 8 x 16 characters from the character-set picture; '^' codes colour the
// glyphs that follow.
constexpr int SCR_CHAR_WIDTH = 8;
constexpr int SCR_CHAR_HEIGHT = 16;
void SCR_DrawChar(int x, int y, int glyph, const float colour[4]);
void SCR_DrawString(int x, int y, const char *text, const float colour[4]);
// At most len bytes (a negative len: all), as if the text ended there.
void SCR_DrawStringLen(int x, int y, const char *text, int len, const float colour[4]);
void SCR_FillRect(int x, int y, int w, int h, const float colour[4]);

// The graph ring.
constexpr int SCR_GRAPH_SAMPLES = 1024;
struct GraphSample {
    float value;
    float colour[4];
};
extern GraphSample scr_graph[SCR_GRAPH_SAMPLES];
extern int scr_graph_current;   // where the next sample goes
void SCR_AddGraphSample(float value, float r, float g, float b);
void SCR_DrawGraph();

// The view rectangle of "scr_viewSize", which the graphs sit in.
struct ViewRect {
    std::int32_t x, y, width, height;
};
extern ViewRect scr_vrect;
void SCR_CalcViewRect();

// How fast the console slides, in screen heights a second.
extern Cvar *scr_conspeed;

// Milliseconds a loading plaque lasts when nothing clears it.
constexpr int SCR_PLAQUE_TIMEOUT_MSEC = 120000;

void SCR_TimeRefresh_f();
void SCR_Loading_f();
