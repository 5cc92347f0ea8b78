// Command-buffer text as it arrives from the console, config files and a
// server ("stufftext"): pieces of text added or inserted with or without '$'
// expansion, then run. Only commands that neither write files nor end the
// process are registered (the core's own commands, cvars and aliases, less
// "exec"), and whatever is still queued at the end is dropped, so one input
// does not run into the next.
//
// Input: pieces separated by 0x01 bytes; each starts with a byte that picks
// how it is queued (add or insert, with or without expansion).

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "zvcommon/cmd.h"
#include "zvcommon/cvar.h"

namespace {

constexpr int kMaxPieces = 16;
// "wait" stops a run; the next frame would carry on.
constexpr int kMaxRuns = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static bool ready;
    if (!ready) {
        Fuzz_InitCore();
        Cmd_RemoveCommand("exec");
        // Something for '$' to expand and "vstr" to run.
        Cvar_Get("fuzz_secret", "hunter2", CVAR_NOSET);
        Cvar_Get("fuzz_line", "echo one; echo two", 0);
        ready = true;
    }
    if (size > CBUF_SIZE * 2)
        return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::size_t at = 0;
    for (int n = 0; n < kMaxPieces && at < input.size(); n++) {
        std::size_t end = input.find('\x01', at);
        if (end == std::string::npos)
            end = input.size();
        const int how = static_cast<unsigned char>(input[at]);
        const std::string text = input.substr(at + 1, end > at ? end - at - 1 : 0);
        switch (how & 3) {
        case 0: Cbuf_AddText(text.c_str()); break;
        case 1: Cbuf_AddTextNoExpand(text.c_str()); break;
        case 2: Cbuf_InsertText(text.c_str()); break;
        default: Cbuf_InsertTextNoExpand(text.c_str()); break;
        }
        if (how & 4)
            Cbuf_Execute();
        at = end + 1;
    }
    for (int i = 0; i < kMaxRuns; i++)
        Cbuf_Execute();
    Cbuf_Init();
    Fuzz_ClearRecords();
    return 0;
}
