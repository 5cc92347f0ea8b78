// Input reader, property failure, and the link-time stand-ins that keep a
// fuzz run honest: every exit the engine takes on its own becomes a crash
// with its input, and no host name is ever looked up.

#include "fuzz/fuzz_support.h"

#include <netdb.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr float kAwkwardFloats[] = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 0.03125f, -0.03125f, 1.0f / 3.0f,
    8.0f, -8.0f, 16.0f, -16.0f, 32.0f, -32.0f, 64.0f, -64.0f, 100.0f, -100.0f,
    128.0f, -128.0f, 4096.0f, -4096.0f, 65535.0f, 65536.0f, -65536.0f, 131072.0f, -131072.0f,
    8388607.0f, 16777216.0f, 1e9f, -1e9f, 1e30f, -1e30f,
    std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(),
    std::numeric_limits<float>::min(), -std::numeric_limits<float>::min(),
    std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(),
    std::numeric_limits<float>::epsilon(),
    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
    std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
};
constexpr int kAwkwardCount = static_cast<int>(sizeof kAwkwardFloats / sizeof kAwkwardFloats[0]);

}  // namespace

FuzzReader Fuzz_Reader(const std::uint8_t *data, std::size_t size) { return FuzzReader{data, size, 0}; }

std::size_t Fuzz_Left(const FuzzReader *r) { return r->size - r->pos; }

std::uint8_t Fuzz_Byte(FuzzReader *r) { return r->pos < r->size ? r->data[r->pos++] : 0; }

std::uint16_t Fuzz_U16(FuzzReader *r) {
    const unsigned lo = Fuzz_Byte(r);
    return static_cast<std::uint16_t>(lo | static_cast<unsigned>(Fuzz_Byte(r)) << 8);
}

std::uint32_t Fuzz_U32(FuzzReader *r) {
    const std::uint32_t lo = Fuzz_U16(r);
    return lo | static_cast<std::uint32_t>(Fuzz_U16(r)) << 16;
}

float Fuzz_Float(FuzzReader *r) {
    const int pick = Fuzz_Byte(r);
    if (pick < 2 * kAwkwardCount)
        return kAwkwardFloats[pick % kAwkwardCount];
    const std::uint32_t bits = Fuzz_U32(r);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void Fuzz_Vec3(FuzzReader *r, vec3_t v) {
    for (int i = 0; i < 3; i++)
        v[i] = Fuzz_Float(r);
}

const std::uint8_t *Fuzz_Take(FuzzReader *r, std::size_t n, std::size_t *got) {
    const std::size_t left = Fuzz_Left(r);
    *got = n < left ? n : left;
    const std::uint8_t *at = r->data + r->pos;
    r->pos += *got;
    return at;
}

void Fuzz_Fail(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

// ---------------------------------------------------------------------------
// Linked in place of the real entries with -Wl,--wrap (fuzz/CMakeLists.txt).

extern "C" {

int __wrap_getaddrinfo(const char *, const char *, const addrinfo *, addrinfo **res);
[[noreturn]] void __wrap__Z9Sys_ErrorPKcz(const char *fmt, ...) ZV_PRINTF(1, 2);
[[noreturn]] void __wrap__Z8Sys_Quitv();
[[noreturn]] void __wrap__Z14Zv_SharedErrorPKcz(const char *fmt, ...) ZV_PRINTF(1, 2);

// The address parser looks names up through the resolver; input text never
// reaches the network, and every name is unknown.
int __wrap_getaddrinfo(const char *, const char *, const addrinfo *, addrinfo **res) {
    if (res)
        *res = nullptr;
    return EAI_NONAME;
}

// The test stand-ins end the process at once on these, which libFuzzer
// would take for the end of the run: here they are crashes with an input.
[[noreturn]] void __wrap__Z9Sys_ErrorPKcz(const char *fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    Fuzz_Fail("Sys_Error: %s", msg);
}

[[noreturn]] void __wrap__Z8Sys_Quitv() { Fuzz_Fail("Sys_Quit reached"); }

[[noreturn]] void __wrap__Z14Zv_SharedErrorPKcz(const char *fmt, ...) {
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    Fuzz_Fail("Zv_SharedError: %s", msg);
}

}  // extern "C"
