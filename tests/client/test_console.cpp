// The console: printing into the ring (word wrap, colours carried across a
// wrap, '\r'), scroll-back, notify lines, re-flow on resize, the drawn
// panel with its input line, the chat prompt, the slide, and the console
// commands with the dump file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "tests/client/test_screen_fixture.h"
#include "tests/support/fakes.h"
#include "tests/support/test_util.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"

namespace {

using Strings = std::vector<std::string>;

// A window 8 * (width + 2) pixels wide gives lines of `width` characters.
int WindowFor(int width) { return 8 * (width + 2); }

// A console of lines `width` wide holding nothing; printing starts a line.
void StartBlank(int width) {
    // Width 10 asks for a window of 8 * 12 = 96 pixels. The height of 480 is what the drawing
    // tests rest on: half of it puts the panel's bottom edge at 240.
    scrt::StartClient(WindowFor(width), 480);
    fake::Exec("clear");
    // "clear" blanks the text but leaves the column where it was, so this line end is what closes
    // a half-filled line. The newest line is then an empty one, and the next text printed opens
    // the line after it.
    Con_Print("\n");
}

// The ring's lines after `from`, up to the newest.
Strings LinesAfter(int from) {
    // Line numbers run on as text is printed, so a caller saves con.current, prints, and gets just
    // what came since. A resize numbers the lines anew, so a number saved before it must not be
    // passed in afterwards.
    Strings lines;
    for (int n = from + 1; n <= con.current; n++)
        lines.push_back(scrt::ConsoleLine(n));
    return lines;
}

// ---------------------------------------------------------------------------
// Printing

struct PrintCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char *name;
    Strings texts;   // one Con_Print call each
    // The lines expected after the empty one StartBlank leaves, oldest first. A colour code counts
    // as text here, carried ones included.
    Strings lines;
};

// GoogleTest finds this by its name and argument type, and prints the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const PrintCase &c, std::ostream *os) { *os << c.name; }

class ConsolePrint : public ::testing::TestWithParam<PrintCase> {};

TEST_P(ConsolePrint, WrapsIntoLinesOfTheWidth) {
    const PrintCase &c = GetParam();
    StartBlank(10);
    ASSERT_EQ(con.line_width, 10);
    // Taken after StartBlank, so its empty line is not counted among the results.
    const int start = con.current;
    for (const std::string &text : c.texts)
        Con_Print(text.c_str());
    EXPECT_EQ(LinesAfter(start), c.lines);
}

// The cases assume a width of 10, and a colour code takes two columns. "^3" and 21 letters
// therefore give 8 letters, then a repeated "^3" with 8 more, then "^3" with the last 5. A word of
// 12 letters cannot fit on a line of its own either, so it is split in place: after "ab " there is
// room for 7 letters and 5 go on.
const PrintCase print_cases[] = {
    {"one_line", {"hello\n"}, {"hello"}},
    {"a_word_that_does_not_fit_moves_on", {"hello world\n"}, {"hello", "world"}},
    // The full line ends with its last column: the line end starts another.
    {"a_word_that_fits_exactly", {"hello abcd\n"}, {"hello abcd", ""}},
    {"a_word_longer_than_the_line_is_split", {"abcdefghijklmno\n"}, {"abcdefghij", "klmno"}},
    {"a_long_word_after_others_is_split_where_it_stands", {"ab abcdefghijkl\n"}, {"ab abcdefg", "hijkl"}},
    {"a_colour_is_carried_across_a_wrap", {"^1redred redword\n"}, {"^1redred", "^1redword"}},
    {"a_colour_carried_twice", {"^3abcdefghijklmnopqrstu\n"}, {"^3abcdefgh", "^3ijklmnop", "^3qrstu"}},
    {"a_line_end_resets_the_colour", {"^2abcd\nabcdefgh efgh\n"}, {"^2abcd", "abcdefgh", "efgh"}},
    {"a_colour_is_carried_within_a_call", {"^2abcdefg hijk\n"}, {"^2abcdefg", "^2hijk"}},
    {"a_colour_lasts_one_call", {"^2abcdefg ", "hijk\n"}, {"^2abcdefg", "hijk"}},
    // The second caret starts a code of its own with the letter after it.
    {"a_doubled_caret", {"^^abcdefg hijk\n"}, {"^^abcdefg", "^1hijk"}},
    {"carriage_return_overwrites_the_line", {"first\rsecond\n"}, {"second"}},
    {"carriage_return_across_calls", {"step 1\r", "step 2\r", "done\n"}, {"done"}},
    {"text_without_a_line_end_is_continued", {"ab", "cd\n"}, {"abcd"}},
    {"empty_lines", {"a\n\n\nb\n"}, {"a", "", "", "b"}},
    {"high_bytes_end_a_word_and_are_kept", {"abcdefgh\xe9xyz\n"}, {"abcdefgh\xe9", "xyz"}},
    {"tabs_are_stored", {"a\tb\n"}, {"a\tb"}},
};

INSTANTIATE_TEST_SUITE_P(Console, ConsolePrint, ::testing::ValuesIn(print_cases),
                         [](const ::testing::TestParamInfo<PrintCase> &p) { return std::string(p.param.name); });

TEST(ConsolePrintState, NothingIsKeptBeforeTheConsoleStarts) {
    scrt::StartClient();
    // The console state is a global, so the flag is put back at the end; otherwise printing in a
    // later test could be dropped too.
    con.initialized = 0;
    const int current = con.current;
    Con_Print("dropped\n");
    EXPECT_EQ(con.current, current);
    con.initialized = 1;
}

TEST(ConsolePrintState, EachLineStartsItsNotifyTime) {
    StartBlank(10);
    cls.realtime = 5000;
    Con_Print("one\n");
    cls.realtime = 6000;
    // Both lines come from one call and get the same time; each still has its own slot.
    Con_Print("two\nthree\n");
    const int n = con.current;
    // Four slots are used in turn, chosen by the low two bits of the line number. With "three" as
    // line n, "two" is n - 1 and "one" is n - 2.
    EXPECT_EQ(con.notify_times[(n - 2) & 3], 5000.0f);
    EXPECT_EQ(con.notify_times[(n - 1) & 3], 6000.0f);
    EXPECT_EQ(con.notify_times[n & 3], 6000.0f);
    Con_ClearNotify();
    for (float t : con.notify_times)
        EXPECT_EQ(t, 0.0f);
}

TEST(ConsolePrintState, ScrolledBackTheViewStaysWhileTextArrives) {
    StartBlank(10);
    for (int i = 0; i < 30; i++)
        Con_Print("line\n");
    EXPECT_EQ(con.display, con.current);
    // The view follows new text while display equals current. Five lines back it is detached, and
    // the ten lines printed next must not move it.
    con.display = con.current - 5;
    const int display = con.display;
    for (int i = 0; i < 10; i++)
        Con_Print("more\n");
    EXPECT_EQ(con.display, display);

    // The panel shows a row of red carets at its bottom.
    cls.key_dest = KEY_GAME;
    // Drops what was drawn before, so the glyphs counted below come from this one call.
    rfake::Clear();
    Con_DrawConsole(0.5f);
    // Half of a 480 pixel screen is 240, and the lowest text row starts 46 pixels above the
    // panel's edge.
    const int bottom = 240 - 46;
    int carets = 0;
    for (const scrt::Glyph &g : scrt::Glyphs()) {
        if (g.y != bottom)
            continue;
        EXPECT_EQ(g.glyph, '^');
        EXPECT_EQ(g.colour[0], 1.0f);
        EXPECT_EQ(g.colour[1], 0.0f);
        // Text begins at x = 8 with 8 pixels a column, so a caret in every fourth column means
        // steps of 32: x = 8, 40 and 72.
        EXPECT_EQ((g.x - 8) % 32, 0);
        carets++;
    }
    EXPECT_EQ(carets, 3);   // columns 0, 4 and 8 of 10
    // The carets take the bottom row and the text moves up one row of 16 pixels. Finding "line"
    // and not "more" shows that the old place is still in view.
    EXPECT_EQ(scrt::TextAt(bottom - 16), "line");
}

TEST(ConsolePrintState, TheRingKeepsItsNewestLines) {
    StartBlank(78);
    // The ring is 32768 characters, and 32768 / 78 gives 420 whole lines.
    EXPECT_EQ(con.total_lines, 420);
    for (int i = 0; i < 1000; i++)
        Com_Printf("line %i\n", i);
    EXPECT_EQ(scrt::ConsoleLine(con.current), "line 999");
    // The oldest line still held is 419 before the newest: 999 - 419 = 580.
    EXPECT_EQ(scrt::ConsoleLine(con.current - 419), "line 580");
}

// ---------------------------------------------------------------------------
// Resizing

TEST(ConsoleResize, ShrinkingKeepsTheNewestLinesCutToTheWidth) {
    StartBlank(20);
    for (int i = 0; i < 5; i++)
        Com_Printf("%i23456789abcdefghij\n", i);
    // A time other than zero for the last line, so that the check for zeros below shows the resize
    // cleared it.
    cls.realtime = 100;
    Con_Print("last\n");
    vid_size.width = WindowFor(6);
    Con_CheckResize();
    EXPECT_EQ(con.line_width, 6);
    EXPECT_EQ(con.total_lines, 32768 / 6);
    // The kept text is moved to the end of the new ring, whatever its line numbers were before.
    // With 6 columns there are 5461 lines and the newest is number 5460.
    EXPECT_EQ(con.current, con.total_lines - 1);
    EXPECT_EQ(con.display, con.current);
    // Lines are cut and not wrapped again: the 19 characters of each numbered line keep their
    // first 6, and the rest is lost.
    EXPECT_EQ(LinesAfter(con.current - 6), (Strings{"023456", "123456", "223456", "323456", "423456", "last"}));
    for (float t : con.notify_times)
        EXPECT_EQ(t, 0.0f);
    // Printing goes on where the ring now ends.
    Con_Print("next\n");
    EXPECT_EQ(scrt::ConsoleLine(con.current), "next");
}

TEST(ConsoleResize, GrowingPadsTheLines) {
    StartBlank(6);
    Con_Print("abc\ndef\n");
    vid_size.width = WindowFor(40);
    Con_CheckResize();
    EXPECT_EQ(con.line_width, 40);
    EXPECT_EQ(LinesAfter(con.current - 2), (Strings{"abc", "def"}));
    // The raw line is read with an explicit length of 40, so the blanks that fill it are compared
    // too: 3 letters and 37 spaces.
    EXPECT_EQ(std::string(Con_Line(con.current), 40), "def" + std::string(37, ' '));
}

// The width is the window's width / 8 - 2 while that is in range: 1920 gives 238. 24 pixels would
// give 1 and is raised to 3; 8 pixels would give -1 and falls back to 78. The upper limit of 2048
// leaves exactly 16 lines, as 16 * 2048 = 32768.
TEST(ConsoleResize, TheWidthIsHeldSoTheRingAlwaysHasLines) {
    struct Case {
        int window;
        int width;
    };
    const Case cases[] = {
        {0, 78},                 // no video mode yet
        {8, 78},                 // below one character: the default
        {24, 3},                 // one character: a colour code and a character at least
        {1 << 20, 2048},         // wider than the ring allows sixteen lines of
        {1920, 238},
    };
    for (const Case &c : cases) {
        // Each case starts again from 10 columns, so no result depends on the case before it.
        StartBlank(10);
        Con_Print("kept\n");
        vid_size.width = c.window;
        Con_CheckResize();
        EXPECT_EQ(con.line_width, c.width) << c.window;
        EXPECT_GE(con.total_lines, 16);
        EXPECT_LE(con.total_lines * con.line_width, 32768);
        // Three letters are compared because the narrowest console cuts "kept" to "kep".
        EXPECT_EQ(scrt::ConsoleLine(con.current).substr(0, 3), std::string("kept").substr(0, 3)) << c.window;
        // On 3 columns a carried colour code leaves one column for text, so this line checks that
        // wrapping still gets to the end at the smallest width.
        Con_Print("^1a long line of text that wraps more than once on a narrow console\n");
        EXPECT_EQ(con.x, 0);
    }
}

// ---------------------------------------------------------------------------
// Drawing

TEST(ConsoleDraw, PanelVersionTextAndInputLine) {
    StartBlank(78);
    Con_Print("first\nsecond\n");
    cls.key_dest = KEY_CONSOLE;
    // The first character of an edit line is the prompt, and the cursor position counts it: 5 is
    // just behind "]echo".
    std::strcpy(key_edit_lines[key_edit_line], "]echo");
    key_edit_pos = 5;
    cls.realtime = 256;   // the cursor is shown
    rfake::Clear();
    Con_DrawConsole(0.5f);

    // An assertion that ends the test, since the next line reads the first picture.
    ASSERT_FALSE(rfake::Pics().empty());
    const rfake::Pic &back = rfake::Pics()[0];
    EXPECT_EQ(rfake::ShaderName(back.shader), "gfx/ui/console");
    EXPECT_EQ(back.x, 0);
    // The picture keeps the full screen height and is pushed up by half of it, so its lower edge
    // lies at 240.
    EXPECT_EQ(back.y, 240 - 480);
    EXPECT_EQ(back.w, 640);
    EXPECT_EQ(back.h, 480);
    EXPECT_EQ(con.visible_lines, 240);

    EXPECT_EQ(scrt::TextAt(220), "Corvan v3.05");
    for (const scrt::Glyph &g : scrt::Glyphs()) {
        if (g.y == 220) {
            // "Corvan v3.05" has 12 characters of 8 pixels, set 4 pixels from the right edge: 640
            // - 96 - 4 = 540.
            EXPECT_GE(g.x, 640 - 8 * 12 - 4);
            EXPECT_EQ(g.colour[1], 0.0f);
        }
    }
    // The newest line is on the lowest text row and older ones go up by 16 pixels.
    EXPECT_EQ(scrt::TextAt(194), "second");
    EXPECT_EQ(scrt::TextAt(178), "first");
    EXPECT_EQ(scrt::TextAt(210), "]echo_");

    // Half a period later the cursor is gone.
    cls.realtime = 512;
    rfake::Clear();
    Con_DrawConsole(0.5f);
    EXPECT_EQ(scrt::TextAt(210), "]echo");

    // Overwrite mode shows glyph 11.
    cls.realtime = 256;
    key_insert_mode = 0;
    rfake::Clear();
    Con_DrawConsole(0.5f);
    // Held in one vector so that the begin and end used below belong to the same list.
    const std::vector<scrt::Glyph> glyphs = scrt::Glyphs();
    // The cursor is in the column after five characters: 8 + 5 * 8 = 48.
    EXPECT_TRUE(std::any_of(glyphs.begin(), glyphs.end(),
                            [](const scrt::Glyph &g) { return g.y == 210 && g.x == 48 && g.glyph == 11; }));

    // Nothing at a height of nothing.
    rfake::Clear();
    Con_DrawConsole(0.0f);
    EXPECT_TRUE(rfake::Pics().empty());
}

TEST(ConsoleDraw, ALongInputLineScrollsWithTheCursorAndKeepsItsColour) {
    StartBlank(10);
    cls.key_dest = KEY_CONSOLE;
    cls.realtime = 256;
    std::strcpy(key_edit_lines[key_edit_line], "]ab^2cdefghijklmn");
    // The position counts bytes, colour code included: 17 here, though 15 characters are drawn.
    key_edit_pos = static_cast<int>(std::strlen(key_edit_lines[key_edit_line]));
    rfake::Clear();
    Con_DrawConsole(0.5f);
    // 15 characters with the prompt: the last 10 before the cursor are shown.
    EXPECT_EQ(scrt::TextAt(210), "efghijklmn_");
    for (const scrt::Glyph &g : scrt::Glyphs()) {
        if (g.y == 210 && g.glyph != '_') {
            // The code "^2" has scrolled out of view, but the letters after it must keep its
            // colour. The cursor is left out of this check.
            EXPECT_EQ(g.colour[0], 0.0f) << g.glyph;   // green
        }
    }
}

TEST(ConsoleDraw, NotifyLinesShowForTheirTimeAndTheChatPromptItsTail) {
    StartBlank(78);
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_GAME;
    cls.realtime = 10000;
    Con_Print("old\n");
    cls.realtime = 11000;
    Con_Print("new\n");
    // "old" is now 3500 msec old and "new" 2500, so the time a line is shown ends between the two.
    // The expired line leaves no gap: "new" is drawn on the top row.
    cls.realtime = 13500;
    rfake::Clear();
    SCR_DrawConsole();
    EXPECT_EQ(scrt::TextAt(0), "new");
    EXPECT_EQ(scrt::TextAt(16), "");

    // Chat to the team with a text longer than the screen: its tail.
    cls.key_dest = KEY_MESSAGE;
    key_chat_team = 1;
    std::string text;
    for (int i = 0; i < 100; i++)
        text += static_cast<char>('a' + i % 26);
    std::strcpy(key_chat_text, text.c_str());
    // Text and length are separate variables and have to be set together.
    key_chat_length = static_cast<int>(text.size());
    rfake::Clear();
    SCR_DrawConsole();
    // Of the screen's 80 columns 12 are kept back, which leaves 68 for the text.
    const int room = 640 / 8 - 12;
    // The prompt is on the second row because "new" still holds the first.
    std::string row = scrt::TextAt(16);
    ASSERT_GE(row.size(), 11u + room);
    EXPECT_EQ(row.substr(0, 9), "say_team:");
    // "say_team:" fills columns 0 to 8 and column 9 is a gap, so the text starts at 10 and the
    // cursor follows at 10 + 68 = 78.
    EXPECT_EQ(row.substr(10, static_cast<std::size_t>(room)), text.substr(text.size() - room));
    // The cursor glyph right after it.
    const char cursor = row[10 + static_cast<std::size_t>(room)];
    EXPECT_TRUE(cursor == 10 || cursor == 11);

    // The open console hides the notify lines.
    con_height = 0.25f;
    rfake::Clear();
    SCR_DrawConsole();
    EXPECT_EQ(scrt::TextAt(0), "");
}

TEST(ConsoleDraw, NotifyLinesOnlyInTheGame) {
    StartBlank(78);
    // The clock does not move after the print, so a missing note below is due to the state or the
    // key destination and not to its age.
    cls.realtime = 1000;
    Con_Print("note\n");
    for (int state : {CA_DISCONNECTED, CA_CONNECTED}) {
        cls.state = static_cast<ClientState>(state);
        cls.key_dest = KEY_GAME;
        rfake::Clear();
        SCR_DrawConsole();
        EXPECT_TRUE(rfake::Pics().empty()) << state;
    }
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_MENU;
    rfake::Clear();
    SCR_DrawConsole();
    EXPECT_TRUE(rfake::Pics().empty());
}

// ---------------------------------------------------------------------------
// The slide and the toggle

TEST(ConsoleToggle, OpensAndClosesTheConsoleSlidingItsPanel) {
    scrt::StartClient();
    cls.state = CA_ACTIVE;
    // Opened from the chat prompt, the console has to give the keys back to it when it closes.
    cls.key_dest = KEY_MESSAGE;
    cls.frametime = 0.1f;
    // Together with the limit of one client below, this makes the toggle pause the game; with
    // eight clients it does not.
    Com_SetServerState(2);
    fake::Exec("set sv_maxclients 1");
    std::strcpy(key_edit_lines[key_edit_line], "]half typed");
    key_edit_pos = 5;
    fake::Exec("toggleconsole");
    EXPECT_EQ(cls.key_dest, KEY_CONSOLE);
    // Opening discards a half typed command and leaves the prompt with the cursor behind it.
    EXPECT_STREQ(key_edit_lines[key_edit_line], "]");
    EXPECT_EQ(key_edit_pos, 1);
    EXPECT_STREQ(Cvar_VariableString("paused"), "1");

    // A frame of 0.1 seconds moves the panel by 0.3 of the screen. The second step would reach 0.6
    // and is held at 0.5; on the way back 0.2 - 0.3 is held at 0.
    const float opening[] = {0.3f, 0.5f, 0.5f};
    for (float h : opening) {
        SCR_UpdateConsoleFade();
        EXPECT_FLOAT_EQ(con_height, h);
    }
    fake::Exec("toggleconsole");
    EXPECT_EQ(cls.key_dest, KEY_MESSAGE);
    EXPECT_STREQ(Cvar_VariableString("paused"), "0");
    const float closing[] = {0.2f, 0.0f, 0.0f};
    for (float h : closing) {
        SCR_UpdateConsoleFade();
        EXPECT_FLOAT_EQ(con_height, h);
    }
    // The server state outlives the test, so it is put back for those that follow.
    Com_SetServerState(0);
}

TEST(ConsoleToggle, NoPauseInAGameOfManyPlayers) {
    scrt::StartClient();
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_GAME;
    Com_SetServerState(2);
    fake::Exec("set sv_maxclients 8");
    fake::Exec("toggleconsole");
    EXPECT_EQ(cls.key_dest, KEY_CONSOLE);
    // Compared with "1" alone, since the variable may be empty or "0" when nothing has paused.
    EXPECT_STRNE(Cvar_VariableString("paused"), "1");
    Com_SetServerState(0);
}

TEST(ConsoleToggle, InAnAttractLoopItKillsTheServer) {
    scrt::StartClient();
    scrt::InstallProbes();
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_GAME;
    // Set so that the check below can see the toggle reset it even though no console opens.
    cls.disable_screen = 1.0f;
    cl.attractloop = 1;
    Con_ToggleConsole_f();
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    EXPECT_EQ(cls.disable_screen, 0.0f);
    // The toggle just queues the command, so it shows once the queue is run. The probes have to be
    // installed before that.
    EXPECT_EQ(scrt::RunQueued(), Strings{"killserver"});
}

// ---------------------------------------------------------------------------
// Commands

TEST(ConsoleCommands, ClearBlanksTheTextAndLeavesThePlace) {
    StartBlank(10);
    // Ending without a line end leaves the column at 3, so an unchanged con.x is told apart from
    // one reset to 0.
    Con_Print("abc\ndef");
    const int current = con.current;
    const int x = con.x;
    fake::Exec("clear");
    EXPECT_EQ(con.current, current);
    EXPECT_EQ(con.x, x);
    // As many numbers in a row as the ring has lines, so each stored line is looked at once.
    for (int i = 0; i < con.total_lines; i++)
        EXPECT_EQ(scrt::ConsoleLine(i), "");
}

std::string GameFile(const std::string &name) { return std::string(FS_Gamedir()) + "/" + name; }

TEST(ConsoleCommands, DumpWritesTheGoldenFile) {
    // The stored file depends on this width, because the dump holds the lines as they were
    // wrapped.
    StartBlank(20);
    Con_Print("^1Red text that wraps onto a second line\n");
    Con_Print("trailing blanks    \n\n");
    // A hex escape takes in any hex digits that follow it, so the letters after these two bytes
    // must not be a to f.
    Con_Print("accents \xe9t\xe9 masked\n");
    Con_Print("last\n");
    // Throws away earlier output, so the message can be compared whole.
    fake::TakeOutput();
    fake::Exec("condump dumptest");
    const std::string path = GameFile("dumptest.txt");
    EXPECT_EQ(fake::TakeOutput(), "Dumped console text to " + path + ".\n");
    const std::string golden =
        testutil::ReadFile(std::string(CORVAN_SOURCE_DIR) + "/tests/client/data/condump.txt");
    // An empty expected text would let an empty dump pass.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(testutil::ReadFile(path), golden);
}

TEST(ConsoleCommands, DumpOfABlankConsoleIsEmpty) {
    StartBlank(20);
    Con_Print("\n\n");
    // Its message would be the dump's one line: caught before the console.
    testutil::CapturePrints();
    Cmd_ExecuteString("condump sub/blank");
    EXPECT_EQ(testutil::CapturedPrints(), "Dumped console text to " + GameFile("sub/blank.txt") + ".\n");
    // The capture takes prints away from the console, so it has to end with the test.
    testutil::StopCapture();
    // Existence is its own check, as an empty text is no proof that a file was made.
    EXPECT_TRUE(std::filesystem::exists(GameFile("sub/blank.txt")));
    EXPECT_EQ(testutil::ReadFile(GameFile("sub/blank.txt")), "");
}

TEST(ConsoleCommands, DumpRefusesWhatItCannotWrite) {
    scrt::StartClient();
    fake::TakeOutput();
    struct Case {
        std::string text;
        std::string printed;
    };
    const std::string long_name(200, 'n');
    const Case cases[] = {
        {"condump", "usage: condump <filename>\n"},
        {"condump a b", "usage: condump <filename>\n"},
        {"condump ../outside", "condump: bad file name \"../outside\"\n"},
        {"condump /tmp/outside", "condump: bad file name \"/tmp/outside\"\n"},
        {"condump " + long_name, "condump: file name \"" + long_name + "\" is too long\n"},
    };
    for (const Case &c : cases) {
        fake::Exec(c.text);
        EXPECT_EQ(fake::TakeOutput(), c.printed) << c.text;
    }
    // With its ending the name has 204 characters, still legal for the file system, so the answer
    // is a plain "no" and not an exception.
    EXPECT_FALSE(std::filesystem::exists(GameFile(long_name + ".txt")));
    EXPECT_FALSE(std::filesystem::exists(GameFile("../outside.txt")));
    // A folder where the file would go.
    std::filesystem::create_directories(GameFile("taken.txt"));
    fake::Exec("condump taken");
    // The "Dumped" message is printed before the file is opened, so it is followed by the error
    // here and does not by itself mean success.
    EXPECT_EQ(fake::TakeOutput(), "Dumped console text to " + GameFile("taken.txt") + ".\nERROR: couldn't open.\n");
}

}  // namespace
