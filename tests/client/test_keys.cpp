// Keys: the name table, the routing of key events by destination and
// client state, the console line editor with its history, paste and
// completion, the chat line, and the bind commands.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "tests/client/test_screen_fixture.h"
#include "tests/support/fakes.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

namespace {

using Strings = std::vector<std::string>;

// GoogleTest builds the full test name from this, so a row's name must be unique within its table
// and hold nothing but letters, digits and underscores. It works for any case type with a name
// member.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case> &p) {
    return p.param.name;
}

// ---------------------------------------------------------------------------
// Key names

struct NameCase {
    int key;
    const char *name;
};

// The two failures have different texts: -1 gives <KEY NOT FOUND>, while a number in range without
// a name, such as 171, gives <UNKNOWN KEYNUM>, the text by which EveryNameReadsBack skips a key.
TEST(KeyNames, NumbersToNames) {
    const NameCase cases[] = {
        {59, ";"},         // the one-character form wins over SEMICOLON
        {32, "SPACE"},     {129, "NUMLOCK"},   // the first row of two
        {255, "<UNKNOWN KEYNUM>"}, {171, "<UNKNOWN KEYNUM>"}, {-1, "<KEY NOT FOUND>"},
        {33, "!"},         {126, "~"},         {127, "BACKSPACE"}, {97, "a"},
        {9, "TAB"},        {149, "F12"},       {206, "JOY4"},      {238, "AUX32"},
        {239, "MWHEELUP"}, {240, "MWHEELDOWN"}, {130, "PAUSE"},    {170, "KP_PLUS"},
    };
    for (const NameCase &c : cases)
        EXPECT_STREQ(Key_KeynumToString(c.key), c.name) << c.key;
}

// A single character stands for its own code, so "A" is 65 and "a" is 97, while longer names match
// in any case. The "\xff" row needs the byte read as unsigned: read as signed it would give -1,
// which is the answer for a name not found.
TEST(KeyNames, NamesToNumbers) {
    const NameCase cases[] = {
        {65, "A"},   {97, "a"},    {59, "semicolon"}, {59, ";"},  {129, "kp_numlock"}, {129, "NUMLOCK"},
        {207, "aux1"}, {240, "MWheelDown"}, {255, "\xff"}, {-1, ""}, {-1, "NOSUCHKEY"}, {-1, "F13"},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(Key_StringToKeynum(c.name), c.key) << c.name;
    EXPECT_EQ(Key_StringToKeynum(nullptr), -1);
}

// Every named key reads back as its own number through its name.
TEST(KeyNames, EveryNameReadsBack) {
    for (int key = 0; key < MAX_KEYS; key++) {
        const std::string name = Key_KeynumToString(key);
        if (name == "<UNKNOWN KEYNUM>")
            continue;
        EXPECT_EQ(Key_StringToKeynum(name.c_str()), key) << name;
    }
}

// ---------------------------------------------------------------------------
// Routing

constexpr int HOLD = 0x1000;      // press only
// Both flags lie above the largest key number, 255, so they can be or-ed into a key and masked off
// again. An entry with both flags would send nothing.
constexpr int RELEASE = 0x2000;   // release only

// Each key pressed and released, or only pressed (HOLD) or released
// (RELEASE); the time stamps are 1000, 1001, ...
void Keys(const std::vector<int> &keys) {
    unsigned time = 1000;
    for (int k : keys) {
        // For example K_CTRL | HOLD becomes K_CTRL with press set and release clear, which leaves
        // the key down for the entries that follow.
        const int key = k & 0xfff;
        const int press = (k & RELEASE) == 0;
        const int release = (k & HOLD) == 0;
        if (press)
            Key_Event(key, 1, time++);
        if (release)
            Key_Event(key, 0, time++);
    }
}

// Events with the sign bit meaning up: {key, down}.
struct Event {
    // A plain int, so that a row can also send numbers outside the key table, such as -1 or 1 <<
    // 30.
    int key;
    // 1 for a press, 0 for a release. Two presses with no release between them stand for the
    // repeat of a held key.
    int down;
};

struct RouteCase {
    const char *name;
    int dest;
    int state;
    int bound_key;           // bound to `binding`
    // Null binds nothing, and bound_key is then not looked at.
    const char *binding;
    std::vector<Event> events;
    Strings ran;             // commands the events queued
    Strings calls;           // module calls
    // Not compared in a row that expects a drop.
    int dest_after;
    std::string line = "]";  // the console line after
    std::string chat = "";
    // True when one of the events must be cut short by a drop to the disconnected state. Rows that
    // leave out this member and the two before it get the defaults: a bare prompt, no chat text,
    // no drop.
    bool dropped = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing row would be shown as raw bytes.
void PrintTo(const RouteCase &c, std::ostream *os) { *os << c.name; }

// The instances run under the prefixed suite name Keys/KeyRouting, apart from the plain tests of
// KeyRouting further down, which take no parameter.
class KeyRouting : public ::testing::TestWithParam<RouteCase> {};

TEST_P(KeyRouting, SendsEachEventWhereItsDestinationAndStateSay) {
    const RouteCase &c = GetParam();
    scrt::StartClient();
    scrt::InstallProbes();
    cls.state = static_cast<ClientState>(c.state);
    cls.key_dest = static_cast<KeyDest>(c.dest);
    if (c.binding)
        Key_SetBinding(c.bound_key, c.binding);
    rfake::Clear();

    bool dropped = false;
    // The stamp advances with each event, even one that queues nothing, and ends up in the text of
    // a button command: 'w' is 119, so its press at 1000 queues "+probe 119 1000" and its release
    // "-probe 119 1001".
    unsigned time = 1000;
    // One event cut short is enough to set the flag; the events after it are still sent.
    for (const Event &e : c.events)
        dropped |= !fake::Catching([&] { Key_Event(e.key, e.down, time++); });
    EXPECT_EQ(dropped, c.dropped);
    if (c.dropped) {
        EXPECT_NE(fake::TakeOutput().find("Disconnected from server"), std::string::npos);
    } else {
        EXPECT_EQ(static_cast<int>(cls.key_dest), c.dest_after);
    }
    // Checked after a drop as well: the rows that drop expect that the key queued nothing.
    EXPECT_EQ(scrt::RunQueued(), c.ran);
    // A drop restarts the media; what the keys did is all before it.
    if (!c.dropped) {
        EXPECT_EQ(scrt::CallsWithoutGlyphs(), c.calls);
    }
    EXPECT_EQ(std::string(key_edit_lines[key_edit_line]), c.line);
    EXPECT_EQ(std::string(key_chat_text), c.chat);
}

// A binding that starts with '+' queues its command with key number and time, and its '-' form on
// release, even when the console has the keys. The release of '1' also ends a button bound to '!',
// but reports 49, the key let go, not 33. Repeats of a held key are ignored in the game, while
// letters and backspace repeat in the console. Function keys and mouse buttons run their binding
// in the console too. ESCAPE in an active game leaves KEY_GAME here because the module call is
// only recorded; the end-to-end test sees KEY_MENU.
const RouteCase route_cases[] = {
    {"game_button_press", KEY_GAME, CA_ACTIVE, 'w', "+probe", {{'w', 1}}, {"+probe 119 1000"}, {}, KEY_GAME},
    {"game_button_press_and_release", KEY_GAME, CA_ACTIVE, 'w', "+probe", {{'w', 1}, {'w', 0}},
     {"+probe 119 1000", "-probe 119 1001"}, {}, KEY_GAME},
    {"game_held_letter_runs_once", KEY_GAME, CA_ACTIVE, 'a', "probe", {{'a', 1}, {'a', 1}, {'a', 1}}, {"probe"}, {},
     KEY_GAME},
    {"game_held_backspace_runs_once", KEY_GAME, CA_ACTIVE, K_BACKSPACE, "probe",
     {{K_BACKSPACE, 1}, {K_BACKSPACE, 1}}, {"probe"}, {}, KEY_GAME},
    {"game_disconnected_letter_reaches_the_console_line", KEY_GAME, CA_DISCONNECTED, 'a', "probe", {{'a', 1}}, {},
     {}, KEY_GAME, "]a"},
    {"game_disconnected_function_key_bound", KEY_GAME, CA_DISCONNECTED, K_F1, "probe", {{K_F1, 1}}, {"probe"}, {},
     KEY_GAME},
    {"console_letter_typed_not_bound", KEY_CONSOLE, CA_ACTIVE, 'a', "probe", {{'a', 1}, {'a', 1}}, {}, {},
     KEY_CONSOLE, "]aa"},
    {"console_function_key_bound", KEY_CONSOLE, CA_ACTIVE, K_F1, "probe", {{K_F1, 1}}, {"probe"}, {}, KEY_CONSOLE},
    {"console_mouse_button_bound", KEY_CONSOLE, CA_ACTIVE, K_MOUSE1, "+probe", {{K_MOUSE1, 1}, {K_MOUSE1, 0}},
     {"+probe 200 1000", "-probe 200 1001"}, {}, KEY_CONSOLE},
    {"console_release_of_a_button_key_still_ends_it", KEY_CONSOLE, CA_ACTIVE, 'w', "+probe", {{'w', 0}},
     {"-probe 119 1000"}, {}, KEY_CONSOLE},
    {"console_backspace_repeats", KEY_CONSOLE, CA_ACTIVE, 0, nullptr,
     {{'a', 1}, {'a', 0}, {'b', 1}, {'b', 0}, {'c', 1}, {'c', 0}, {K_BACKSPACE, 1}, {K_BACKSPACE, 1}}, {}, {},
     KEY_CONSOLE, "]a"},
    {"console_letters_repeat_and_ins_does_not", KEY_CONSOLE, CA_ACTIVE, 0, nullptr,
     {{'x', 1}, {'x', 1}, {K_LEFTARROW, 1}, {K_INS, 1}, {K_INS, 1}, {'y', 1}}, {}, {}, KEY_CONSOLE, "]xy"},
    {"console_shift_types_the_shifted_character", KEY_CONSOLE, CA_ACTIVE, 0, nullptr,
     {{K_SHIFT, 1}, {'1', 1}, {'a', 1}, {K_SHIFT, 0}, {'a', 1}}, {}, {}, KEY_CONSOLE, "]!Aa"},
    {"release_ends_the_shifted_keys_button", KEY_GAME, CA_ACTIVE, '!', "+other", {{'1', 0}}, {"-other 49 1000"}, {},
     KEY_GAME},
    {"menu_letter_to_the_module", KEY_MENU, CA_DISCONNECTED, 'a', "probe", {{'a', 1}}, {}, {"CL_UIModule_Keydown 97"},
     KEY_MENU},
    {"menu_function_key_bound", KEY_MENU, CA_DISCONNECTED, K_F1, "probe", {{K_F1, 1}}, {"probe"}, {}, KEY_MENU},
    {"menu_escape_disconnected_to_the_module", KEY_MENU, CA_DISCONNECTED, K_ESCAPE, "probe", {{K_ESCAPE, 1}}, {},
     {"CL_UIModule_Keydown 27"}, KEY_MENU},
    {"menu_escape_active_to_the_module", KEY_MENU, CA_ACTIVE, 0, nullptr, {{K_ESCAPE, 1}, {K_ESCAPE, 0}}, {},
     {"CL_UIModule_Keydown 27"}, KEY_MENU},
    {"game_escape_disconnected_does_nothing", KEY_GAME, CA_DISCONNECTED, 0, nullptr, {{K_ESCAPE, 1}}, {}, {},
     KEY_GAME},
    {"game_escape_connecting_drops", KEY_GAME, CA_CONNECTING, 0, nullptr, {{K_ESCAPE, 1}}, {}, {}, KEY_GAME, "]", "",
     true},
    {"menu_escape_connected_drops", KEY_MENU, CA_CONNECTED, 0, nullptr, {{K_ESCAPE, 1}}, {}, {}, KEY_MENU, "]", "",
     true},
    {"game_escape_active_opens_the_menu", KEY_GAME, CA_ACTIVE, K_ESCAPE, "probe", {{K_ESCAPE, 1}, {K_ESCAPE, 0}},
     {"cmd putaway"}, {"CL_UIModule_MenuMain"}, KEY_GAME},
    {"console_escape_closes_it", KEY_CONSOLE, CA_ACTIVE, 0, nullptr, {{K_ESCAPE, 1}}, {}, {}, KEY_GAME},
    {"message_escape_ends_the_chat", KEY_MESSAGE, CA_ACTIVE, 0, nullptr, {{'h', 1}, {'i', 1}, {K_ESCAPE, 1}}, {}, {},
     KEY_GAME},
    {"message_letter_typed", KEY_MESSAGE, CA_ACTIVE, 'h', "probe", {{'h', 1}, {'i', 1}}, {}, {}, KEY_MESSAGE, "]",
     "hi"},
    {"grave_opens_the_console_and_its_release_does_nothing", KEY_GAME, CA_ACTIVE, '`', "probe",
     {{'`', 1}, {'`', 0}}, {}, {}, KEY_CONSOLE},
    {"tilde_closes_the_console", KEY_CONSOLE, CA_ACTIVE, 0, nullptr, {{'~', 1}}, {}, {}, KEY_GAME},
    {"keys_out_of_range_ignored", KEY_CONSOLE, CA_ACTIVE, 0, nullptr,
     {{256, 1}, {-1, 1}, {1 << 30, 1}, {-2147483647 - 1, 0}}, {}, {}, KEY_CONSOLE},
};

INSTANTIATE_TEST_SUITE_P(Keys, KeyRouting, ::testing::ValuesIn(route_cases), CaseName<RouteCase>);

TEST(KeyRouting, EscapeInAnAttractLoopKillsTheServer) {
    scrt::StartClient();
    scrt::InstallProbes();
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_GAME;
    // The same key and state without the loop open the menu. With it the server is ended instead,
    // and the menu module must not be called.
    cl.attractloop = 1;
    Key_Event(K_ESCAPE, 1, 5);
    EXPECT_EQ(scrt::RunQueued(), Strings{"killserver"});
    EXPECT_TRUE(scrt::CallsWithoutGlyphs().empty());
}

// A button held in the game is released when the console opens, and its
// own release later ends it once more, whatever has the keys then.
TEST(KeyRouting, OpeningTheConsoleReleasesHeldButtons) {
    scrt::StartClient();
    scrt::InstallProbes();
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_GAME;
    Key_SetBinding('w', "+probe");
    Key_Event('w', 1, 10);
    // Counts the keys held down. It has to fall back to 0 once the console opens, although 'w' is
    // still physically held.
    EXPECT_EQ(key_any_down, 1);
    EXPECT_TRUE(Key_IsDown('w'));
    Key_Event('`', 1, 20);
    EXPECT_EQ(cls.key_dest, KEY_CONSOLE);
    EXPECT_EQ(key_any_down, 0);
    EXPECT_FALSE(Key_IsDown('w'));
    // The forced release carries the stamp 0, not the 20 of the key that opened the console, since
    // no event of 'w' itself caused it.
    EXPECT_EQ(scrt::RunQueued(), (Strings{"+probe 119 10", "-probe 119 0"}));
    Key_Event('w', 0, 30);
    EXPECT_EQ(scrt::RunQueued(), Strings{"-probe 119 30"});
    // The late release must not count the key a second time, which would take the counter to -1.
    EXPECT_EQ(key_any_down, 0);
    // Numbers just outside the table on both sides read as not down instead of being used as an
    // index.
    EXPECT_EQ(Key_IsDown(-1), 0);
    EXPECT_EQ(Key_IsDown(MAX_KEYS), 0);
}

TEST(KeyRoutingDeath, AnUnknownDestinationIsFatal) {
    // The statement runs in a child process, so the client is started inside the block and the
    // exit leaves the other tests alone. Both the exit code 1 and the message on stderr have to
    // match.
    EXPECT_EXIT(
        {
            scrt::StartClient();
            cls.state = CA_ACTIVE;
            cls.key_dest = static_cast<KeyDest>(7);
            Key_Event('a', 1, 0);
        },
        ::testing::ExitedWithCode(1), "Bad cls.key_dest");
}

// ---------------------------------------------------------------------------
// The console line: '|' marks the cursor.

void SetLine(const std::string &text) {
    // The text must hold a '|': without one, find gives npos and erase throws. The position counts
    // the prompt, so "]a|bc" stores "]abc" with the cursor at 2, on the 'b'.
    const std::size_t bar = text.find('|');
    std::string plain = text;
    plain.erase(bar, 1);
    // The copy below brings no terminator, so the zeros written here end the text and wipe what a
    // longer line left behind.
    std::memset(key_edit_lines[key_edit_line], 0, KEY_LINE_SIZE);
    std::memcpy(key_edit_lines[key_edit_line], plain.c_str(), plain.size());
    key_edit_pos = static_cast<int>(bar);
}

std::string Line() {
    std::string text = key_edit_lines[key_edit_line];
    // The reverse of SetLine. A cursor beyond the end of the text makes insert throw, so a stray
    // position fails the test rather than passing unseen.
    text.insert(static_cast<std::size_t>(key_edit_pos), "|");
    return text;
}

struct EditCase {
    const char *name;
    std::string before;
    std::vector<int> keys;
    std::string after;
    Strings ran = {};
    std::string clipboard = "";
    std::string previous = "]";   // the history line before this one
};

void PrintTo(const EditCase &c, std::ostream *os) { *os << c.name; }

class ConsoleEditor : public ::testing::TestWithParam<EditCase> {};

// Line() reads whichever line is current after the keys, so a row with ENTER compares the fresh
// line that follows the one it ran.
TEST_P(ConsoleEditor, EditsTheLine) {
    const EditCase &c = GetParam();
    scrt::StartClient();
    scrt::InstallProbes();
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_CONSOLE;
    key_edit_line = key_history_line = 5;
    std::strcpy(key_edit_lines[4], c.previous.c_str());
    fake::clipboard = c.clipboard;
    SetLine(c.before);
    Keys(c.keys);
    EXPECT_EQ(Line(), c.after);
    // Holds for each row, also for those that type or paste into a full line.
    EXPECT_LE(std::strlen(key_edit_lines[key_edit_line]), static_cast<std::size_t>(KEY_LINE_CHARS));
    EXPECT_EQ(scrt::RunQueued(), c.ran);
}

// The tables below are built from these strings during static initialisation, which follows the
// order of definition, so the strings have to stay above them. A full line has 255 characters with
// its prompt: "]" and a254, or "]", a253 and one more.
const std::string a253(253, 'a');
const std::string a254(254, 'a');
const std::string a250(250, 'a');

// Pasted text goes to the end of the line, but the cursor moves by its length from where it stood:
// "]a|b" with "xy" becomes "]abxy" and the cursor goes from 2 to 4. A paste stops at the first
// newline, carriage return or backspace, takes at most 63 characters, and is cut to the room left:
// after "]" and 250 letters, four fit. At the end of the line the right arrow copies the character
// at the same position of the previous line, so "]he" beside "]hello" gains one 'l' with each
// press.
const EditCase edit_cases[] = {
    {"type_at_the_end", "]ab|", {'c'}, "]abc|"},
    {"insert_in_the_middle", "]a|bc", {'x'}, "]ax|bc"},
    {"overwrite_in_the_middle", "]a|bc", {K_INS, 'x'}, "]ax|c"},
    {"overwrite_at_the_end_ends_the_line", "]ab|", {K_INS, 'x', 'y'}, "]abxy|"},
    {"full_line_refuses_at_the_end", "]" + a254 + "|", {'b'}, "]" + a254 + "|"},
    {"full_line_insert_drops_the_last_character", "]|" + a253 + "z", {'x'}, "]x|" + a253},
    {"full_line_overwrite_in_the_middle", "]|" + a253 + "z", {K_INS, 'x'}, "]x|" + a253.substr(1) + "z"},
    {"backspace_in_the_middle", "]ab|c", {K_BACKSPACE}, "]a|c"},
    {"backspace_never_removes_the_prompt", "]|ab", {K_BACKSPACE}, "]|ab"},
    {"backspace_removes_a_colour_code_byte_by_byte", "]a^1|", {K_BACKSPACE}, "]a^|"},
    {"del_in_the_middle", "]a|bc", {K_DEL}, "]a|c"},
    {"del_at_the_end", "]ab|", {K_DEL}, "]ab|"},
    {"left_steps_over_a_colour_code", "]a^1b|", {K_LEFTARROW}, "]a|^1b"},
    {"left_stops_at_the_prompt", "]a^1b|", {K_LEFTARROW, K_LEFTARROW, K_LEFTARROW, K_LEFTARROW}, "]|a^1b"},
    {"ctrl_h_is_left", "]ab|", {K_CTRL | HOLD, 'h'}, "]a|b"},
    {"right_steps_over_a_colour_code", "]a|^1bc", {K_RIGHTARROW}, "]a^1b|c"},
    {"right_at_the_end_copies_the_previous_line", "]he|", {K_RIGHTARROW, K_RIGHTARROW}, "]hell|", {}, "",
     "]hello"},
    {"right_at_the_end_of_a_longer_line", "]hello|", {K_RIGHTARROW}, "]hello|", {}, "", "]hel"},
    {"home_and_end", "]ab|c", {K_HOME, 'x', K_END, 'y'}, "]xabcy|"},
    {"keypad_types_characters", "]|", {K_KP_5, K_KP_SLASH, K_KP_DEL, K_KP_INS, K_KP_MINUS, K_KP_PLUS}, "]5/.0-+|"},
    {"insert_flips_the_mode_twice", "]a|b", {K_INS, K_INS, 'x'}, "]ax|b"},
    {"paste_the_first_line", "]ab|", {K_CTRL | HOLD, 'v'}, "]abxyz|", {}, "xyz\nmore"},
    {"paste_with_capital_v", "]|", {K_CTRL | HOLD, 'V'}, "]xyz|", {}, "xyz\rmore"},
    {"paste_with_shift_insert", "]ab|", {K_SHIFT | HOLD, K_INS}, "]abxyz|", {}, "xyz\bmore"},
    {"paste_appends_at_the_end", "]a|b", {K_CTRL | HOLD, 'v'}, "]abx|y", {}, "xy"},
    {"paste_cut_to_fit_the_line", "]" + a250 + "|", {K_CTRL | HOLD, 'v'}, "]" + a250 + "0123|", {}, "0123456789"},
    {"paste_into_a_full_line", "]" + a254 + "|", {K_CTRL | HOLD, 'v'}, "]" + a254 + "|", {}, "0123456789"},
    {"paste_longer_than_the_clipboard_buffer", "]|", {K_CTRL | HOLD, 'v'}, "]" + std::string(63, 'p') + "|", {},
     std::string(100, 'p')},
    {"paste_of_an_empty_clipboard", "]ab|", {K_CTRL | HOLD, 'v'}, "]ab|"},
    {"ctrl_l_clears_the_console", "]ab|", {K_CTRL | HOLD, 'l'}, "]ab|", {"clear"}},
    {"enter_runs_the_line", "]probe one|", {K_ENTER}, "]|", {"probe one"}},
    {"enter_drops_one_leading_slash", "]/probe two|", {K_KP_ENTER}, "]|", {"probe two"}},
    {"enter_runs_each_command_of_the_line", "]\\probe a;probe b|", {K_ENTER}, "]|", {"probe a", "probe b"}},
    {"uparrow_on_a_fresh_start", "]|", {K_UPARROW}, "]|"},
    {"control_keys_are_not_typed", "]|", {K_F1, K_PAUSE, 1, 31, K_MOUSE1}, "]|"},
    {"pgup_and_pgdn_leave_the_line", "]ab|", {K_PGUP, K_PGDN}, "]ab|"},
};

INSTANTIATE_TEST_SUITE_P(Keys, ConsoleEditor, ::testing::ValuesIn(edit_cases), CaseName<EditCase>);

TEST(ConsoleEditor, EnterEchoesTheLineAndUpAndDownWalkTheHistory) {
    scrt::StartClient();
    scrt::InstallProbes();
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_CONSOLE;
    // Throws away the start-up output, so that the search below sees only what the two lines echo.
    fake::TakeOutput();
    for (const char *text : {"probe one", "probe two"}) {
        SetLine(std::string("]") + text + "|");
        Keys({K_ENTER});
    }
    EXPECT_NE(fake::TakeOutput().find("]probe one\n]probe two\n"), std::string::npos);
    EXPECT_EQ(scrt::RunQueued(), (Strings{"probe one", "probe two"}));

    Keys({K_UPARROW});
    EXPECT_EQ(Line(), "]probe two|");
    Keys({K_UPARROW});
    EXPECT_EQ(Line(), "]probe one|");
    // Past the oldest: the empty line after the one being edited, where
    // going further back stays.
    Keys({K_UPARROW});
    EXPECT_EQ(Line(), "]|");
    // Ctrl is pressed, held through 'p' and then let go on its own. If it stayed down, the next
    // keys would be taken together with it.
    Keys({K_CTRL | HOLD, 'p', K_CTRL | RELEASE});
    EXPECT_EQ(Line(), "]|");
    Keys({K_DOWNARROW});
    EXPECT_EQ(Line(), "]probe one|");
    Keys({K_CTRL | HOLD, 'n', K_CTRL | RELEASE});
    EXPECT_EQ(Line(), "]probe two|");
    Keys({K_DOWNARROW});
    // Back at the line being edited: the cursor returns to the prompt, the
    // recalled text stays behind it.
    EXPECT_EQ(Line(), "]|probe two");
    Keys({K_DOWNARROW});
    EXPECT_EQ(Line(), "]|probe two");
}

TEST(ConsoleEditor, PageKeysScrollTheConsoleWithinItsText) {
    scrt::StartClient();
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_CONSOLE;
    for (int i = 0; i < 40; i++)
        Com_Printf("line %i\n", i);
    const int newest = con.current;
    // Each page key moves the view by two lines, so two of them give newest - 4. Of the three
    // K_PGDN below, the last has nothing left to scroll and stops at newest instead of going past
    // it.
    Keys({K_PGUP, K_PGUP});
    EXPECT_EQ(con.display, newest - 4);
    Keys({K_PGDN, K_PGDN, K_PGDN});
    EXPECT_EQ(con.display, newest);
    // With ctrl held, HOME scrolls the console; without it, HOME moves the cursor in the line, as
    // the home_and_end row shows.
    Keys({K_CTRL | HOLD, K_HOME});
    EXPECT_EQ(con.display, newest - con.total_lines + 10);
    Keys({K_END});
    EXPECT_EQ(con.display, newest);
}

// ---------------------------------------------------------------------------
// Completion

void NoCommand() {}

struct CompletionCase {
    const char *name;
    std::string before;
    std::string after;
    Strings printed;   // texts the output holds, in order
};

void PrintTo(const CompletionCase &c, std::ostream *os) { *os << c.name; }

class Completion : public ::testing::TestWithParam<CompletionCase> {};

// 306 characters, more than the 254 that fit behind the prompt. It must be defined before
// completion_cases, which takes its expected text from it.
const std::string long_name = "zzlong" + std::string(300, 'n');

TEST_P(Completion, CompletesTheLine) {
    const CompletionCase &c = GetParam();
    scrt::StartClient();
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_CONSOLE;
    for (const char *name : {"zzunique_cmd", "zzcommon_one", "zzcommon_two"})
        Cmd_AddCommand(name, NoCommand);
    Cmd_AddCommand(long_name.c_str(), NoCommand);
    // A variable and an alias share the prefix of two commands, so that one completion has to list
    // the three kinds.
    Cvar_Get("zzcommon_var", "1", 0);
    fake::Exec("alias zzcommon_alias echo");
    SetLine(c.before);
    // Comes after the setup and right before the tab key, because a row without expected texts
    // demands that the output be empty.
    fake::TakeOutput();
    Keys({K_TAB});
    EXPECT_EQ(Line(), c.after);
    const std::string out = fake::TakeOutput();
    std::size_t at = 0;
    for (const std::string &text : c.printed) {
        // Searching on from the last match is what checks the order. After a miss, at is npos and
        // the later texts miss too, so the first failure reported is the one to read.
        at = out.find(text, at);
        EXPECT_NE(at, std::string::npos) << text << " in " << out;
    }
    if (c.printed.empty()) {
        EXPECT_EQ(out, "");
    }
}

// A leading slash or backslash is dropped once something completes, but a lone slash stays. "zzco"
// grows only to "zzcommon_", the longest start its four matches share, and the commands are listed
// with the one added last first. The long name keeps "zzlong" and 248 of its letters, which with
// the prompt fills the 255 characters and leaves no room for the space.
const CompletionCase completion_cases[] = {
    {"unique_adds_a_space", "]zzuni|", "]zzunique_cmd |", {}},
    {"unique_after_a_slash", "]/zzuni|", "]zzunique_cmd |", {}},
    {"common_prefix_of_every_kind",
     "]zzco|",
     "]zzcommon_|",
     {"^12 possible commands: ^7\n", "zzcommon_two zzcommon_one \n\n", "^11 possible variable:^7\n", "zzcommon_var \n\n",
      "^11 possible alias:^7\n", "zzcommon_alias \n\n"}},
    {"common_prefix_of_two_commands", "]\\zzcommon_t|", "]zzcommon_two |", {}},
    {"slash_alone_does_nothing", "]/|", "]/|", {}},
    {"empty_line_does_nothing", "]|", "]|", {}},
    {"no_match", "]zzqqq|", "]zzqqq|", {"\nNo matching aliases, commands, or cvars were found.\n\n"}},
    {"a_name_longer_than_the_line_is_cut_without_a_space", "]zzlong|", "]" + long_name.substr(0, 254) + "|", {}},
};

INSTANTIATE_TEST_SUITE_P(Keys, Completion, ::testing::ValuesIn(completion_cases), CaseName<CompletionCase>);

// ---------------------------------------------------------------------------
// The chat line

TEST(ChatLine, SaysTheTextWithItsQuotesTurnedToApostrophes) {
    struct Case {
        const char *mode;
        std::vector<int> keys;
        Strings ran;
    };
    // The message is sent as one quoted argument, so a typed quote would end it early and let a
    // ';' start another command; hence '";x"' goes out as "';x'". In the fourth row the third
    // backspace meets an empty line and does nothing.
    const Case cases[] = {
        {"messagemode", {'h', 'i', K_ENTER}, {"say \"hi\""}},
        {"messagemode2", {'h', 'i', K_KP_ENTER}, {"say_team \"hi\""}},
        {"messagemode", {'"', ';', 'x', '"', K_ENTER}, {"say \"';x'\""}},
        {"messagemode", {'a', 'b', K_BACKSPACE, K_BACKSPACE, K_BACKSPACE, 'c', K_ENTER}, {"say \"c\""}},
        {"messagemode", {'a', K_TAB, K_F1, K_ENTER}, {"say \"a\""}},
    };
    for (const Case &c : cases) {
        // Each row starts the client anew, so no text or binding carries over from the row before.
        scrt::StartClient();
        scrt::InstallProbes();
        cls.state = CA_ACTIVE;
        cls.key_dest = KEY_GAME;
        fake::Exec(c.mode);
        // Stops here if the command did not take the keys, since they would then go to the game
        // instead of the chat line.
        ASSERT_EQ(cls.key_dest, KEY_MESSAGE);
        Keys(c.keys);
        EXPECT_EQ(cls.key_dest, KEY_GAME);
        EXPECT_EQ(key_chat_length, 0);
        EXPECT_EQ(scrt::RunQueued(), c.ran) << c.mode;
    }
}

TEST(ChatLine, HoldsAtMost255Characters) {
    scrt::StartClient();
    cls.state = CA_ACTIVE;
    cls.key_dest = KEY_MESSAGE;
    // Calls the chat input directly, 45 characters past the limit. The counter and strlen have to
    // agree afterwards, which shows that the text is still terminated at the limit.
    for (int i = 0; i < 300; i++)
        Key_ChatInput('a' + i % 26);
    EXPECT_EQ(key_chat_length, 255);
    EXPECT_EQ(std::strlen(key_chat_text), 255u);
}

TEST(ChatLine, MessageModeOutsideTheGameKeepsTheKeys) {
    scrt::StartClient();
    cls.state = CA_CONNECTED;
    cls.key_dest = KEY_GAME;
    fake::Exec("messagemode2");
    EXPECT_EQ(cls.key_dest, KEY_GAME);
    // The team flag is set even though the keys stay with the game, so it alone does not tell that
    // a chat line is open.
    EXPECT_EQ(key_chat_team, 1);
}

// ---------------------------------------------------------------------------
// Bind commands

TEST(BindCommands, BindShowsSetsAndClears) {
    scrt::StartClient();
    fake::TakeOutput();
    struct Case {
        const char *text;
        const char *printed;
    };
    // The rows run in order on one client and build on each other: "bind x" first finds nothing,
    // then the text set just before it. The words of a command are joined with single spaces, so
    // the uneven gaps in the fourth row vanish. The list goes by key number, not by the order of
    // binding: SPACE is 32, A 65 and x 120.
    const Case cases[] = {
        {"bind", "bind <key> [command] : attach a command to a key\n"},
        {"bind NOSUCH echo", "\"NOSUCH\" isn't a valid key\n"},
        {"bind x", "\"x\" is not bound\n"},
        {"bind x echo  one   two", ""},
        {"bind x", "\"x\" = \"echo one two\"\n"},
        {"bind A \"say big\"", ""},
        {"bind A", "\"A\" = \"say big\"\n"},
        {"bind space +jump", ""},
        {"bindlist", "SPACE \"+jump\"\nA \"say big\"\nx \"echo one two\"\n"},
        {"unbind", "unbind <key> : remove commands from a key\n"},
        {"unbind x y", "unbind <key> : remove commands from a key\n"},
        {"unbind NOSUCH", "\"NOSUCH\" isn't a valid key\n"},
        {"unbind x", ""},
        {"bind x", "\"x\" is not bound\n"},
        {"unbindall", ""},
        {"bindlist", ""},
    };
    for (const Case &c : cases) {
        fake::Exec(c.text);
        // Compares the whole output, so an empty text means the command must print nothing.
        EXPECT_EQ(fake::TakeOutput(), c.printed) << c.text;
    }
    // Upper-case A is its own key, which the letter key never sends.
    fake::Exec("bind A probe");
    EXPECT_STREQ(Key_GetBindingBuf('A'), "probe");
    EXPECT_EQ(Key_GetBindingBuf('a'), nullptr);
}

TEST(BindCommands, AJoinedBindingIsCutAt1023Characters) {
    scrt::StartClient();
    // Straight to the command: a line this long is more than the command
    // buffer takes.
    const std::string word(600, 'w');
    // The joined text would have 600 + 1 + 600 = 1201 characters; the cut keeps the first word,
    // the space and 422 letters of the second.
    Cmd_ExecuteStringNoExpand(("bind x " + word + " " + word).c_str());
    // An assertion that stops the test, because building a std::string from a null pointer below
    // would be undefined.
    ASSERT_NE(Key_GetBindingBuf('x'), nullptr);
    EXPECT_EQ(std::string(Key_GetBindingBuf('x')), (word + " " + word).substr(0, 1023));
}

TEST(BindCommands, SetBindingTakesMinusOneTo255AndIgnoresTheRest) {
    scrt::StartClient();
    for (int key : {-1, 256, -2, 1 << 20})
        Key_SetBinding(key, "probe");
    // Looks through the whole table, so a number wrapped into range, such as 256 to 0, would show
    // up as a bound key.
    for (int key = 0; key < MAX_KEYS; key++)
        EXPECT_EQ(Key_GetBindingBuf(key), nullptr);
    EXPECT_EQ(Key_GetBindingBuf(-1), nullptr);
    EXPECT_EQ(Key_GetBindingBuf(256), nullptr);
    Key_SetBinding(255, "probe");
    EXPECT_STREQ(Key_GetBindingBuf(255), "probe");
    // A null text clears the binding, and the key then reads as null, just like one that was never
    // bound.
    Key_SetBinding(255, nullptr);
    EXPECT_EQ(Key_GetBindingBuf(255), nullptr);
}

TEST(BindCommands, WriteBindingsWritesEachAsABindLine) {
    scrt::StartClient();
    Key_SetBinding(K_MOUSE1, "+attack");
    // Written under its name SEMICOLON, although Key_KeynumToString gives ";" for this key: a bare
    // semicolon would end the command when the line is read back.
    Key_SetBinding(';', "say semi");
    Key_SetBinding('w', "+forward");
    // An empty text counts as no binding for the writer, so no line for 'e' is expected.
    Key_SetBinding('e', "");
    // A text that would not read back as this one binding.
    Key_SetBinding('q', "say \"quoted\"");
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Key_WriteBindings(f);
    // The stream is written and then read, and C requires a repositioning between the two.
    std::rewind(f);
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    // The lines come in order of key number, 59, 119 and 200, although MOUSE1 was bound first. The
    // exact match also proves that 'e' and 'q' are left out.
    EXPECT_EQ(std::string(text, n), "bind SEMICOLON \"say semi\"\nbind w \"+forward\"\nbind MOUSE1 \"+attack\"\n");
}

}  // namespace
