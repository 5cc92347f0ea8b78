// The console-host link's request server over arbitrary shared buffers:
// requests of any code, size and arguments, interleaved with console output
// for the screen and with the console taking typed text. Every buffer is a
// block of exactly its size, so a read or write past it is caught; a served
// read gives its zero-ended text inside the buffer, and the screen keeps a
// row count the link allows.
//
// Input: records of a control byte (bit 0: console output follows instead
// of a request; bits 1-7 with the next byte: the size), then that many bytes.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "unix/sys_host.h"

// Only the worker and the start-up print; neither runs here.
void Sys_WriteAll(int fd, const char *data, std::size_t length) {}

namespace {

constexpr int kMaxRecords = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ConHost_Reset();
    FuzzReader in = Fuzz_Reader(data, size);
    for (int n = 0; n < kMaxRecords && Fuzz_Left(&in) > 0; n++) {
        const std::uint8_t control = Fuzz_Byte(&in);
        const std::size_t want = static_cast<std::size_t>(control >> 1) << 8 | Fuzz_Byte(&in);
        std::size_t got = 0;
        const std::uint8_t *bytes = Fuzz_Take(&in, want, &got);
        if (control & 1) {
            ConHost_ScreenWrite(reinterpret_cast<const char *>(bytes), got);
            continue;
        }
        std::vector<unsigned char> buffer(bytes, bytes + got);
        buffer.shrink_to_fit();
        std::int32_t code = 0;
        if (got >= 4)
            std::memcpy(&code, buffer.data(), 4);
        ConHost_ServeRequest(buffer.data(), buffer.size());
        std::int32_t result = 0;
        if (got >= 4)
            std::memcpy(&result, buffer.data(), 4);
        if (code == CONHOST_READ_TEXT && result == 1) {
            FUZZ_CHECK(std::memchr(buffer.data() + 4, 0, buffer.size() - 4) != nullptr);
            const std::size_t text = std::strlen(reinterpret_cast<const char *>(buffer.data() + 4));
            FUZZ_CHECK(text % CONHOST_COLUMNS == 0 && text > 0);
        }
        if (got > 0 && (code < CONHOST_WRITE_TEXT || code > CONHOST_SET_LINES))
            FUZZ_CHECK(std::memcmp(buffer.data(), bytes, got) == 0);
        const int rows = ConHost_ConsoleRows();
        FUZZ_CHECK(rows >= 1 && rows <= CONHOST_MAX_ROWS);
        // The console takes some of what was typed.
        char typed[CONHOST_INPUT_QUEUE];
        const std::size_t waiting = ConHost_PeekInput(typed, sizeof typed);
        FUZZ_CHECK(waiting <= CONHOST_INPUT_QUEUE);
        ConHost_DropInput(waiting / 2 + 1);
    }
    return 0;
}
