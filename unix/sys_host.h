// The console-host link of a dedicated server: a host process that started
// the server drives its console through a shared buffer. The host passes
// three inherited descriptors: "-HFILE" a shared memory file (the request
// buffer), "-HPARENT" an event (eventfd or pipe) it signals when a request
// is in the buffer, "-HCHILD" one the server signals when it has served it.
//
// The buffer starts with an int32 request code; the server writes the
// result (non-zero for success) over it:
//   2 write text: zero-terminated text from offset 4 is typed into the
//     console (line feeds become carriage returns in the buffer);
//   3 read text: int32 first and last row at 4 and 8; the rows' characters,
//     80 a row, and a zero byte come back from offset 4;
//   4 get lines: the console's row count comes back at 4;
//   5 set lines: int32 row count at 4.
// Other codes leave the buffer as it is. One worker thread serves the
// requests; it shares only the console (the screen the host reads and the
// input it types) with the main thread.
#pragma once

#include <cstddef>
#include <cstdint>


enum ConHostRequest : std::int32_t {
    CONHOST_WRITE_TEXT = 2,
    CONHOST_READ_TEXT = 3,
    CONHOST_GET_LINES = 4,
    CONHOST_SET_LINES = 5,
};

constexpr int CONHOST_COLUMNS = 80;
constexpr int CONHOST_DEFAULT_ROWS = 25;
constexpr int CONHOST_MAX_ROWS = 512;   // the largest console we show

// Starts the link when all three switches carry a value; prints on stdout
// what it did.
void ConHost_Init(int argc, const char *const *argv);
// Asks the worker to end at its next wake-up; does not wait for it.
void ConHost_Shutdown();
bool ConHost_Active();
constexpr std::size_t CONHOST_INPUT_QUEUE = 4096;   // typed bytes waiting for the console

// Serves the request in a mapped buffer of size bytes, in place; every read
// and write stays inside it.
void ConHost_ServeRequest(unsigned char *buffer, std::size_t size);

// The console as the host sees it: 80 columns and a number of rows; output
// scrolls up from the bottom row.
void ConHost_ScreenWrite(const char *data, std::size_t length);
// Clamps rows to 1..CONHOST_MAX_ROWS (columns are always 80); false for a
// count below 1.
bool ConHost_SetConsoleSize(int columns, int rows);
int ConHost_ConsoleRows();
// Row characters into out (80 a row); false when a row is outside the screen.
bool ConHost_ReadRows(int first, int count, char *out);

// What the host typed and the console has not taken yet: up to max bytes
// are copied out; the console then drops the ones its editor used.
std::size_t ConHost_PeekInput(char *out, std::size_t max);
void ConHost_DropInput(std::size_t n);
// Empties the screen and the typed input (tests).
void ConHost_Reset();
