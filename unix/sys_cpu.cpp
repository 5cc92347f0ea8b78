// Start-up report of the processor: vendor, family, extensions and speed.

#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <cpuid.h>
#include <x86intrin.h>

#include "unix/sys_unix.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

namespace {

// The monotonic clock in nanoseconds stands in for a performance counter.
constexpr std::int64_t COUNTER_FREQUENCY = 1000000000;

// 64 bits hold this count for centuries: 2^63 nanoseconds is about 292 years.
std::int64_t Sys_ReadCounter() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * COUNTER_FREQUENCY + ts.tv_nsec;
}

std::uint64_t Sys_ReadTimeStampCounter() {
    return __rdtsc();
}

// Times a busy loop with both counters. They are read in the same order at each end, so the small
// delay between the two reads largely cancels out.
void Sys_MeasureCPUSpeed() {
    std::int64_t counter_start = Sys_ReadCounter();
    std::uint64_t tsc_start = Sys_ReadTimeStampCounter();
    // volatile: the loop is the measurement and must not be optimised away
    volatile int passes = 0;
    while (passes < 5000000) passes = passes + 1;
    std::int64_t counter_end = Sys_ReadCounter();
    std::uint64_t tsc_end = Sys_ReadTimeStampCounter();

    std::int64_t mhz = Sys_CPUSpeedMHz(tsc_end - tsc_start, counter_end - counter_start, COUNTER_FREQUENCY);
    // Limits the value to what %d can print before it is narrowed to int.
    if (mhz > INT_MAX) mhz = INT_MAX;
    Com_Printf("Detecting CPU Speed: %d MHz\n", static_cast<int>(mhz));
}

// Appends as much of the text as fits and always terminates. It needs *pos < outsize on entry and
// keeps it so, which stops the subtraction from wrapping. With outsize 8 and *pos 5, "SSE " is cut
// to 2 characters and the terminator lands at index 7.
void Sys_Append(char *out, std::size_t outsize, std::size_t *pos, const char *text) {
    std::size_t len = std::strlen(text);
    if (*pos + len >= outsize) len = outsize - 1 - *pos;
    std::memcpy(out + *pos, text, len);
    *pos += len;
    out[*pos] = 0;
}

}  // namespace

// Ticks per second, divided down to whole MHz: 30000000 ticks in 10000000 ns at a frequency of
// 1000000000 give 3000000000 per second, so 3000.
std::int64_t Sys_CPUSpeedMHz(std::uint64_t tsc_diff, std::int64_t counter_diff, std::int64_t frequency) {
    // No elapsed count (or a clock that ran backwards) gives no speed.
    if (counter_diff <= 0 || frequency <= 0) return 0;
    // 128 bits: a 64-bit time-stamp difference times the frequency overflows 64.
    __int128 ticks = static_cast<__int128>(tsc_diff) * frequency / counter_diff;
    __int128 mhz = ticks / 1000000;
    // A huge tick count over a tiny interval can exceed 64 bits, so it is capped before the cast.
    if (mhz > INT64_MAX) return INT64_MAX;
    return static_cast<std::int64_t>(mhz);
}

void Sys_DetectCPU(CPUInfo *cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // Zero when the identification instruction is missing.
    if (__get_cpuid_max(0, nullptr) == 0) return;

    __cpuid(0, eax, ebx, ecx, edx);
    // The vendor text is spread over EBX, EDX and ECX in that order; copying in register-name
    // order would scramble it.
    std::memcpy(cpu->vendor + 0, &ebx, 4);
    std::memcpy(cpu->vendor + 4, &edx, 4);
    std::memcpy(cpu->vendor + 8, &ecx, 4);
    cpu->vendor[12] = 0;

    // EAX still holds the highest basic leaf from the query above. The next __cpuid overwrites it,
    // so this test must come first.
    if (eax >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        cpu->mmx = (edx >> 23) & 1;
        cpu->sse = (edx >> 25) & 1;
        cpu->tsc = (edx >> 4) & 1;
        // Takes the 4-bit base family without the extended field: a signature of 0x306A9 gives 6.
        cpu->family = static_cast<int>((eax >> 8) & 0xF);
    }

    // Extended leaves have their own maximum, and the result is 0 when there are none. Without
    // this check the flags from 0x80000001 could be meaningless.
    if (__get_cpuid_max(0x80000000u, nullptr) > 0x80000000u) {
        __cpuid(0x80000001u, eax, ebx, ecx, edx);
        cpu->amd3dnow = (edx >> 31) & 1;
        cpu->amd3dnow_extended = (edx >> 30) & 1;
        cpu->mmx_extended = (edx >> 22) & 1;
    }
}

void Sys_FormatCPUReport(const CPUInfo *cpu, char *out, std::size_t outsize) {
    if (outsize == 0) return;
    out[0] = 0;
    std::size_t pos = 0;
    char line[64];
    std::snprintf(line, sizeof line, "CPU Vendor: %s\n", cpu->vendor);
    Sys_Append(out, outsize, &pos, line);
    std::snprintf(line, sizeof line, "CPU Family: %i\n", cpu->family);
    Sys_Append(out, outsize, &pos, line);
    Sys_Append(out, outsize, &pos, "Detecting CPU extensions:\n");
    // "(extended)" appears only behind its base extension, so an extended flag alone prints
    // nothing.
    if (cpu->amd3dnow) {
        Sys_Append(out, outsize, &pos, "3DNow!");
        if (cpu->amd3dnow_extended) Sys_Append(out, outsize, &pos, "(extended)");
        Sys_Append(out, outsize, &pos, " ");
    }
    if (cpu->mmx) {
        Sys_Append(out, outsize, &pos, "MMX");
        if (cpu->mmx_extended) Sys_Append(out, outsize, &pos, "(extended)");
        Sys_Append(out, outsize, &pos, " ");
    }
    if (cpu->sse) Sys_Append(out, outsize, &pos, "SSE ");
    Sys_Append(out, outsize, &pos, "\n");
}

void Sys_PrintCPUInfo() {
    CPUInfo cpu;
    Sys_DetectCPU(&cpu);
    // Reading the time-stamp counter needs the TSC feature, so detection comes first. The speed
    // line is therefore printed above the report.
    if (cpu.tsc) Sys_MeasureCPUSpeed();
    char report[256];
    Sys_FormatCPUReport(&cpu, report, sizeof report);
    Com_Printf("%s", report);
}
