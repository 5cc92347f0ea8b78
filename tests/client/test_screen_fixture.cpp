/*
 * Puts the client into a known state for a test and turns what it then does into plain values to
 * compare. StartClient comes first, as it resets the state and the renderer's record;
 * InstallProbes follows, because StartClient registers the real "clear" again. Commands queued
 * after that land in one shared list when RunQueued executes them, while drawn text is rebuilt
 * from the recorded picture calls.
 */
#include "tests/client/test_screen_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"

namespace scrt {

namespace {

std::vector<std::string> &Ran() {
    static std::vector<std::string> ran;
    return ran;
}

void Probe() {
    std::string line = Cmd_Argv(0);
    if (Cmd_Argc() > 1)
        line += std::string(" ") + Cmd_Args();
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    Ran().push_back(line);
}

}  // namespace

void StartClient(int width, int height) {
    testutil::StartEngine({"+set", "dedicated", "0", "+set", "s_initsound", "0"});
    // What an earlier test of the same process left.
    Cmd_RemoveCommand("clear");
    Cmd_AddCommand("clear", Con_Clear_f);
    CL_ClearState();
    Key_ClearStates();
    Cmd_ExecuteString("unbindall");
    // Drains what is still queued, so it can't run later inside RunQueued.
    fake::Catching([] { Cbuf_Execute(); });
    key_edit_line = key_history_line = 0;
    // Column 0 of the edit line is left alone; typed text starts at column 1, where the cursor is
    // put.
    key_edit_lines[0][1] = 0;
    key_edit_pos = 1;
    key_insert_mode = 1;
    key_chat_text[0] = 0;
    key_chat_length = key_chat_team = 0;
    con_height = 0.0f;
    fake::clipboard.clear();
    for (const char *setting : {"cl_stereo 0", "cl_stereo_separation 0.4", "timedemo 0", "timegraph 0",
                                "debuggraph 0", "netgraph 0", "graphheight 32", "graphscale 1", "graphshift 0",
                                "scr_viewSize 100"})
        Cmd_ExecuteString((std::string("set ") + setting).c_str());
    std::memset(scr_graph, 0, sizeof scr_graph);
    scr_graph_current = 0;
    // Set before Con_CheckResize, which sizes the console from it.
    vid_size = {width, height};
    Con_CheckResize();
    // The records are emptied last, so the set-up's own calls and output don't reach the test.
    rfake::Clear();
    rfake::record = true;
    fake::ClearCalls();
    fake::TakeOutput();
}

void InstallProbes() {
    for (const char *name : {"+probe", "-probe", "probe", "+other", "-other", "cmd", "killserver", "say", "say_team",
                             "clear"}) {
        Cmd_RemoveCommand(name);
        Cmd_AddCommand(name, Probe);
    }
    Ran().clear();
}

std::vector<std::string> RunQueued() {
    Ran().clear();
    fake::Catching([] { Cbuf_Execute(); });
    return Ran();
}

std::vector<std::string> CallsWithoutGlyphs() {
    std::vector<std::string> out;
    for (const auto &c : rfake::Calls()) {
        if (c != "pic gfx/ui/conchars")
            out.push_back(c);
    }
    return out;
}

std::vector<Glyph> Glyphs() {
    std::vector<Glyph> out;
    for (const rfake::Pic &p : rfake::Pics()) {
        if (rfake::ShaderName(p.shader) != "gfx/ui/conchars")
            continue;
        // The character set is a 16 x 16 grid, so s1 = 0.0625 and t1 = 0.25 give column 1, row 4,
        // glyph 65. Rounding absorbs float error that a plain cast would turn into the cell
        // before.
        const int col = static_cast<int>(std::lround(p.s1 * 16));
        const int row = static_cast<int>(std::lround(p.t1 * 16));
        out.push_back({p.x, p.y, row * 16 + col, {p.colour[0], p.colour[1], p.colour[2], p.colour[3]}});
    }
    return out;
}

std::string TextAt(int y) {
    std::vector<Glyph> row;
    for (const Glyph &g : Glyphs()) {
        if (g.y == y)
            row.push_back(g);
    }
    std::sort(row.begin(), row.end(), [](const Glyph &a, const Glyph &b) { return a.x < b.x; });
    std::string text;
    // Starts at the first glyph, so the left margin adds no blanks. With glyphs at 8 and 32, x is
    // 16 after the first, and two blanks bring it to 32.
    int x = row.empty() ? 0 : row.front().x;
    for (const Glyph &g : row) {
        while (x < g.x) {
            text += ' ';
            x += 8;
        }
        text += static_cast<char>(g.glyph);
        x = g.x + 8;
    }
    return text;
}

std::string ConsoleLine(int n) {
    // Takes exactly line_width characters, with no need of a terminator.
    std::string line(Con_Line(n), static_cast<std::size_t>(con.line_width));
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

}  // namespace scrt
