// The engine's millisecond clock.

#include <cstdint>
#include <ctime>

#include "zvcommon/subsystems.h"

int sys_current_time = 0;

namespace {
bool clock_started = false;
std::uint32_t clock_base = 0;

std::uint32_t Sys_MonotonicMsec() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Truncated to 32 bits like a system millisecond timer; it wraps after
    // about 49 days and every reader takes differences modulo 2^32.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u);
}
}  // namespace

int Sys_Milliseconds() {
    std::uint32_t now = Sys_MonotonicMsec();
    if (!clock_started) {
        // Low 16 bits cleared: the first value lies in 0..65535, so time
        // stamps stay small but are not all zero at start.
        clock_base = now & 0xFFFF0000u;
        clock_started = true;
    }
    sys_current_time = static_cast<int>(now - clock_base);
    return sys_current_time;
}
