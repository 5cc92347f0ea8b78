// The console and the keys over what servers print and what the platform
// and the modules send: text of any bytes into the ring at any width, key
// numbers in and out of range with any destination and client state, the
// window resized, and the console, notify lines and chat prompt drawn. The
// ring, the edit line and the chat line stay within their bounds.
//
// Input: one byte of window width (8 pixels a step), then operations until
// the input ends, each one byte of kind (low two bits) and its data:
//   0 print: a length byte and up to that many bytes (a zero ends the text);
//   1 key: two bytes of key number (signed, so out of range too), a byte of
//     down flag (bit 0), destination (bits 1-2) and client state (bits 3-4);
//   2 resize: a byte of window width;
//   3 draw: a byte of console height (in 255ths) and one of real time.

#include <cstring>

#include "client/client.h"
#include "client/console.h"
#include "client/keys.h"
#include "client/screen.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/fakes.h"
#include "unix/vid.h"
#include "zvcommon/cmd.h"

namespace {

void Setup(int width) {
    static bool started;
    if (!started) {
        Fuzz_StartEngine();
        // Bound keys take the binding paths; the queued text is never run.
        Key_SetBinding('a', "+probe");
        Key_SetBinding(K_F1, "probe");
        Key_SetBinding(K_MOUSE1, "+attack");
        Key_SetBinding('!', "+other");
        started = true;
    }
    fake::Catching([] { Key_ClearStates(); });
    Cbuf_CopyToDefer();   // what the keys queued goes unrun
    vid_size = {width, 480};
    Con_CheckResize();
    Con_Clear_f();
    con.x = 0;
    con.display = con.current;
    key_edit_lines[key_edit_line][1] = 0;
    key_edit_pos = 1;
    key_insert_mode = 1;
    key_chat_text[0] = 0;
    key_chat_length = 0;
    cls.state = CA_DISCONNECTED;
    cls.key_dest = KEY_GAME;
    con_height = 0.0f;
}

void CheckInvariants() {
    FUZZ_CHECK(con.line_width >= 1);
    FUZZ_CHECK(con.total_lines >= CON_MIN_LINES);
    FUZZ_CHECK(con.total_lines * con.line_width <= CON_TEXTSIZE);
    FUZZ_CHECK(con.x >= 0 && con.x < con.line_width);
    FUZZ_CHECK(con.display <= con.current);
    const char *line = key_edit_lines[key_edit_line];
    const int len = static_cast<int>(strnlen(line, KEY_LINE_SIZE));
    FUZZ_CHECK(len <= KEY_LINE_CHARS);
    FUZZ_CHECK(line[0] == KEY_PROMPT);
    FUZZ_CHECK(key_edit_pos >= 1 && key_edit_pos <= len);
    FUZZ_CHECK(key_chat_length >= 0 && key_chat_length <= KEY_LINE_CHARS);
    FUZZ_CHECK(static_cast<int>(strnlen(key_chat_text, KEY_LINE_SIZE)) == key_chat_length);
    FUZZ_CHECK(key_any_down >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzReader r = Fuzz_Reader(data, size);
    Setup(8 * Fuzz_Byte(&r));
    unsigned time = 0;
    while (Fuzz_Left(&r)) {
        switch (Fuzz_Byte(&r) & 3) {
        case 0: {
            char text[256];
            std::size_t got = 0;
            const std::uint8_t *bytes = Fuzz_Take(&r, Fuzz_Byte(&r), &got);
            std::memcpy(text, bytes, got);
            text[got] = 0;
            Con_Print(text);
            break;
        }
        case 1: {
            const int key = static_cast<std::int16_t>(Fuzz_U16(&r));
            const int flags = Fuzz_Byte(&r);
            cls.key_dest = static_cast<KeyDest>((flags >> 1) & 3);
            cls.state = static_cast<ClientState>(1 + ((flags >> 3) & 3));
            fake::Catching([&] { Key_Event(key, flags & 1, time++); });
            Cbuf_CopyToDefer();
            break;
        }
        case 2:
            vid_size.width = 8 * Fuzz_Byte(&r);
            Con_CheckResize();
            break;
        default:
            con_height = Fuzz_Byte(&r) / 255.0f;
            cls.realtime = Fuzz_Byte(&r) << 8;
            fake::Catching([] { SCR_DrawConsole(); });
            fake::Catching([] { Con_DrawNotify(); });
            break;
        }
        CheckInvariants();
    }
    Fuzz_ClearRecords();
    return 0;
}
