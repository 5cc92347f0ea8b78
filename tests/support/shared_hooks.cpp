/*
 * Gathers printed text in one string that lives across calls, and ends the process on an error
 * after writing it to stderr.
 */
#include "tests/support/shared_hooks.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "game/zv_shared.h"

namespace shared_hooks {
std::string &Printed() {
    static std::string text;
    return text;
}
}  // namespace shared_hooks

void Zv_SharedPrint(const char *fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    shared_hooks::Printed() += buf;
}

void Zv_SharedError(const char *fmt, ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::fprintf(stderr, "Zv_SharedError: %s\n", buf);
    std::fflush(stderr);
    // Skips destructors and exit handlers, so stderr is flushed by hand first.
    std::_Exit(1);
}
