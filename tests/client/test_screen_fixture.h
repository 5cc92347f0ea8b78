// The client started on the test stand-ins for the screen, console and key
// tests: a window size of the test's choosing, the renderer's calls and the
// module bindings recorded, and commands that record what the keys queued.
#pragma once

#include <string>
#include <vector>

#include "tests/support/fake_renderer.h"

namespace scrt {

// Engine start-up as a client; the window is width x height and the
// console is sized to it; the renderer's record is on and empty.
void StartClient(int width = 640, int height = 480);

// Replaces the commands the keys queue ("+probe", "-probe", "probe",
// "cmd", "killserver", "say", "say_team", "clear") by recorders; RunQueued
// runs the command buffer and returns each recorded command as
// "<name> <args>" (trimmed), in order.
void InstallProbes();
std::vector<std::string> RunQueued();

// The calls recorded since the last Clear, glyphs of the character set
// left out (text is read with TextAt).
std::vector<std::string> CallsWithoutGlyphs();

// A drawn glyph read back from its texture coordinates.
struct Glyph {
    int x, y;
    int glyph;
    float colour[4];
};
std::vector<Glyph> Glyphs();
// The glyphs drawn on row y as text, a blank for each 8 pixels skipped.
std::string TextAt(int y);

// The ring's line n as text, trailing blanks dropped.
std::string ConsoleLine(int n);

}  // namespace scrt
