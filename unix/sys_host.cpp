// The console-host link on Linux: the shared buffer is a memory file the
// host passes as a descriptor, the two events are eventfds (or pipes), and
// the console the host reads and types into is a screen of 80 columns that
// mirrors what the dedicated console writes, plus a queue of typed bytes.

#include "unix/sys_host.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "game/zv_shared.h"
#include "unix/sys_unix.h"

namespace {


// Plain data with a static mutex: the worker is never joined, so nothing
// here may have a destructor that runs under it at exit.
struct HostConsole {
    // Guards all the fields below. It is not recursive, so code holding it must not call the
    // ConHost_ functions that take it.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    char cells[CONHOST_MAX_ROWS][CONHOST_COLUMNS];
    int rows;
    // Kept within 0 <= row < rows and 0 <= col < CONHOST_COLUMNS whenever the lock is free, so the
    // next character can be stored without a bounds check.
    int row, col;   // the cursor
    char input[CONHOST_INPUT_QUEUE];
    std::size_t input_length;
};
// Static storage starts at zero, and rows == 0 means the cells have not been blanked yet;
// EnsureScreen does that on first use.
HostConsole screen;

struct HostLink {
    int file, parent, child;   // the host's descriptors
    // An eventfd once ConHost_Init gets that far, -1 before that or after a failed start.
    int done;                  // ends the worker
    bool active;
};
HostLink host = {-1, -1, -1, -1, false};

// Must not be called with the screen lock held, because ConHost_ScreenWrite takes it.
void HostPrint(const char *text) {
    Sys_WriteAll(STDOUT_FILENO, text, std::strlen(text));
    ConHost_ScreenWrite(text, std::strlen(text));
}

// Callers hold the lock.
void ClearRow(int r) { std::memset(screen.cells[r], ' ', CONHOST_COLUMNS); }

// Needs the lock. It blanks all CONHOST_MAX_ROWS rows, not just the visible ones, so that growing
// the screen later shows blanks.
void EnsureScreen() {
    if (screen.rows > 0)
        return;
    screen.rows = CONHOST_DEFAULT_ROWS;
    for (int r = 0; r < CONHOST_MAX_ROWS; r++)
        ClearRow(r);
}

// Needs the lock. On the last row the screen scrolls: rows 1 and up move one place up, row 0 is
// lost, and the cursor stays on the cleared bottom row.
void NewLine() {
    screen.col = 0;
    if (++screen.row < screen.rows)
        return;
    std::memmove(screen.cells[0], screen.cells[1], static_cast<std::size_t>(screen.rows - 1) * CONHOST_COLUMNS);
    ClearRow(screen.rows - 1);
    screen.row = screen.rows - 1;
}

// memcpy lets the integer sit at any alignment in the byte buffer; it is read in the machine's own
// byte order.
std::int32_t GetInt(const unsigned char *p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void PutInt(unsigned char *p, std::int32_t v) { std::memcpy(p, &v, 4); }

// Queues the text after the 4-byte command, up to a zero byte or the end of the buffer. Newlines
// become carriage returns in the shared buffer itself. Bytes beyond a full queue are dropped, yet
// the reply is still 1.
void WriteText(unsigned char *buffer, std::size_t size) {
    pthread_mutex_lock(&screen.lock);
    for (std::size_t i = 4; i < size && buffer[i]; i++) {
        if (buffer[i] == '\n')
            buffer[i] = '\r';
        if (screen.input_length < CONHOST_INPUT_QUEUE)
            screen.input[screen.input_length++] = static_cast<char>(buffer[i]);
    }
    pthread_mutex_unlock(&screen.lock);
    PutInt(buffer, 1);
}

// The rows asked for, cut to the screen and to what the buffer holds.
void ReadText(unsigned char *buffer, std::size_t size) {
    // The request holds three integers: command, first row and last row.
    if (size < 12) {
        PutInt(buffer, 0);
        return;
    }
    // Both bounds must be read before the reply is built, since the rows are written over them
    // from offset 4.
    const std::int32_t first = GetInt(buffer + 4);
    std::int32_t last = GetInt(buffer + 8);
    const int rows = ConHost_ConsoleRows();
    if (first < 0 || last < first || first >= rows) {
        PutInt(buffer, 0);
        return;
    }
    if (last > rows - 1)
        last = rows - 1;
    // Five bytes are set aside for the result integer and the terminator. At 80 columns, 4005
    // bytes hold 50 rows and 4004 hold 49.
    const std::size_t fit = (size - 5) / CONHOST_COLUMNS;
    const int count = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(last - first + 1), fit));
    // The screen may have shrunk since its rows were counted. ConHost_ReadRows checks the range
    // again under the lock, and a failure there is answered with 0.
    if (count < 1 || !ConHost_ReadRows(first, count, reinterpret_cast<char *>(buffer + 4))) {
        PutInt(buffer, 0);
        return;
    }
    buffer[4 + static_cast<std::size_t>(count) * CONHOST_COLUMNS] = 0;
    PutInt(buffer, 1);
}

// Serves one request per wake-up until shutdown is signalled, the host's end closes, or an error
// occurs. It reads the host fields without a lock, so they must be set before the thread starts.
void *ConHost_RequestThread(void *) {
    for (;;) {
        pollfd fds[2] = {{host.parent, POLLIN, 0}, {host.done, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Checked before the request event, so shutdown wins when both are ready.
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            break;   // the host closed its end, or never gave a usable one
        // An eventfd read needs room for 8 bytes. Signals that pile up before the read, in an
        // eventfd or as bytes in a pipe, can be taken together as one request.
        unsigned char signal[8];
        const ssize_t got = read(host.parent, signal, sizeof signal);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }

        // The host may size the file as it likes: its current size is the buffer.
        struct stat st;
        void *map = MAP_FAILED;
        // At least 4 bytes are needed for the command. The file is mapped afresh for each request,
        // so a change of size between requests is picked up.
        if (fstat(host.file, &st) == 0 && st.st_size >= 4)
            map = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, host.file, 0);
        if (map == MAP_FAILED) {
            Sys_WriteAll(STDOUT_FILENO, "Invalid hfileBuffer\n", 20);
            break;
        }
        ConHost_ServeRequest(static_cast<unsigned char *>(map), static_cast<std::size_t>(st.st_size));
        munmap(map, static_cast<std::size_t>(st.st_size));
        // Signalled last, so the host finds the finished reply in the buffer when it wakes. EAGAIN
        // is tolerated because a full event is already signalled.
        const std::uint64_t one = 1;
        if (write(host.child, &one, sizeof one) < 0 && errno != EAGAIN)
            break;
    }
    return nullptr;
}

// Returns the number after the first match, or 0 when the switch is absent or has no value.
// Descriptor 0 therefore cannot be told from a missing one.
int SwitchValue(int argc, const char *const *argv, const char *name) {
    for (int i = 1; i + 1 < argc; i++)
        if (argv[i] && !std::strcmp(argv[i], name))
            return argv[i + 1] ? Zv_ParseInt(argv[i + 1]) : 0;
    return 0;
}

}  // namespace

void ConHost_Init(int argc, const char *const *argv) {
    const int file = SwitchValue(argc, argv, "-HFILE");
    const int parent = SwitchValue(argc, argv, "-HPARENT");
    const int child = SwitchValue(argc, argv, "-HCHILD");
    // All three descriptors are needed; otherwise the link stays off and ConHost_Active remains
    // false.
    if (file == 0 || parent == 0 || child == 0) {
        Sys_WriteAll(STDOUT_FILENO, "Zvhost not present.\n", 20);
        return;
    }
    HostPrint("Initializing for zvhost.\n");
    host.file = file;
    host.parent = parent;
    host.child = child;
    host.done = eventfd(0, EFD_CLOEXEC);
    if (host.done < 0) {
        HostPrint("Couldn't create heventDone\n");
        return;
    }
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    // Nobody joins the worker, so it is detached and frees its own resources when it ends.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int started = pthread_create(&thread, &attr, ConHost_RequestThread, nullptr);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        // Back to -1, so that ConHost_Shutdown does not write to a closed descriptor.
        close(host.done);
        host.done = -1;
        HostPrint("Couldn't create ZVHOST thread\n");
        return;
    }
    host.active = true;
    ConHost_SetConsoleSize(CONHOST_COLUMNS, CONHOST_DEFAULT_ROWS);
}

// Only signals the worker and does not wait for it, so a request in progress may still be running
// on return. Without a started link it does nothing.
void ConHost_Shutdown() {
    if (host.done >= 0) {
        const std::uint64_t one = 1;
        if (write(host.done, &one, sizeof one) < 0) {
            // Nothing more to do on the way out.
        }
    }
}

bool ConHost_Active() {
    return host.active;
}

// The first integer is the command on entry and is replaced by the result, 1 for success or 0 for
// failure. Further arguments and replies start at offset 4.
void ConHost_ServeRequest(unsigned char *buffer, std::size_t size) {
    if (size < 4)
        return;
    switch (GetInt(buffer)) {
    case CONHOST_WRITE_TEXT:
        WriteText(buffer, size);
        break;
    case CONHOST_READ_TEXT:
        ReadText(buffer, size);
        break;
    case CONHOST_GET_LINES:
        if (size < 8) {
            PutInt(buffer, 0);
            break;
        }
        PutInt(buffer + 4, ConHost_ConsoleRows());
        PutInt(buffer, 1);
        break;
    case CONHOST_SET_LINES:
        // The size test runs first, so the row count is not read beyond a short buffer.
        PutInt(buffer, size >= 8 && ConHost_SetConsoleSize(CONHOST_COLUMNS, GetInt(buffer + 4)) ? 1 : 0);
        break;
    default:
        break;   // unknown: answered, untouched
    }
}

void ConHost_ScreenWrite(const char *data, std::size_t length) {
    pthread_mutex_lock(&screen.lock);
    EnsureScreen();
    for (std::size_t i = 0; i < length; i++) {
        // Unsigned, so that bytes above 127 are stored as characters instead of comparing as
        // negative and being dropped.
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\n') {
            NewLine();
        } else if (c == '\r') {
            screen.col = 0;
        } else if (c == '\b') {
            // Backspace moves the cursor without erasing, and it stops at the left edge.
            if (screen.col > 0)
                screen.col--;
        } else if (c >= 32 && c != 127) {
            screen.cells[screen.row][screen.col] = static_cast<char>(c);
            // Wraps as soon as the last column is filled, so a full-width line followed by a
            // newline leaves an empty row.
            if (++screen.col == CONHOST_COLUMNS)
                NewLine();
        }
    }
    pthread_mutex_unlock(&screen.lock);
}

bool ConHost_SetConsoleSize(int columns, int rows) {
    // The width is fixed: columns is checked for being positive and otherwise has no effect.
    if (rows < 1 || columns < 1)
        return false;
    if (rows > CONHOST_MAX_ROWS)
        rows = CONHOST_MAX_ROWS;
    pthread_mutex_lock(&screen.lock);
    EnsureScreen();
    // Shrinking keeps the rows up to the cursor, where the latest output is.
    if (screen.row >= rows) {
        // With the cursor on row 49 and a new size of 25, shift is 25: rows 25 to 49 move to 0 to
        // 24 and the cursor lands on row 24.
        const int shift = screen.row - (rows - 1);
        std::memmove(screen.cells[0], screen.cells[shift], static_cast<std::size_t>(screen.rows - shift) * CONHOST_COLUMNS);
        screen.row -= shift;
    }
    // Clears what lies below the new size, so old text does not return when the screen grows
    // again.
    for (int r = rows; r < CONHOST_MAX_ROWS; r++)
        ClearRow(r);
    screen.rows = rows;
    pthread_mutex_unlock(&screen.lock);
    return true;
}

int ConHost_ConsoleRows() {
    pthread_mutex_lock(&screen.lock);
    EnsureScreen();
    const int rows = screen.rows;
    pthread_mutex_unlock(&screen.lock);
    return rows;
}

// Copies whole rows without a terminator, so out needs count * CONHOST_COLUMNS bytes. A range
// outside the screen copies nothing and returns false.
bool ConHost_ReadRows(int first, int count, char *out) {
    pthread_mutex_lock(&screen.lock);
    EnsureScreen();
    const bool ok = first >= 0 && count >= 0 && first + count <= screen.rows;
    if (ok)
        std::memcpy(out, screen.cells[first], static_cast<std::size_t>(count) * CONHOST_COLUMNS);
    pthread_mutex_unlock(&screen.lock);
    return ok;
}

// Leaves the bytes queued; the reader removes what it used with ConHost_DropInput. The lock is
// released in between, so the worker can add more meanwhile.
std::size_t ConHost_PeekInput(char *out, std::size_t max) {
    pthread_mutex_lock(&screen.lock);
    const std::size_t n = std::min(max, screen.input_length);
    std::memcpy(out, screen.input, n);
    pthread_mutex_unlock(&screen.lock);
    return n;
}

void ConHost_DropInput(std::size_t n) {
    // Bytes typed since the peek are behind these.
    pthread_mutex_lock(&screen.lock);
    n = std::min(n, screen.input_length);
    std::memmove(screen.input, screen.input + n, screen.input_length - n);
    screen.input_length -= n;
    pthread_mutex_unlock(&screen.lock);
}

void ConHost_Reset() {
    pthread_mutex_lock(&screen.lock);
    // Zero makes EnsureScreen blank the cells and restore the default size. The link to the host
    // is not touched.
    screen.rows = 0;
    screen.row = screen.col = 0;
    screen.input_length = 0;
    EnsureScreen();
    pthread_mutex_unlock(&screen.lock);
}
