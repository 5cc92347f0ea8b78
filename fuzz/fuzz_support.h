// What every fuzz target shares: a reader over the input, property checks
// that end the run as a crash, and (fuzz_engine.cpp) the engine brought up
// on the test stand-ins of the platform, server and client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "game/zv_types.h"

// libFuzzer's entry point; the regression replay calls it the same way.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

// An input read front to back. Past the end every read gives zeros, so a
// harness never checks lengths itself; Fuzz_Left tells when to stop.
struct FuzzReader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t pos;
};

FuzzReader Fuzz_Reader(const std::uint8_t *data, std::size_t size);
std::size_t Fuzz_Left(const FuzzReader *r);
std::uint8_t Fuzz_Byte(FuzzReader *r);
std::uint16_t Fuzz_U16(FuzzReader *r);
std::uint32_t Fuzz_U32(FuzzReader *r);
// One selector byte: mostly a value from a table of the awkward ones (NaN,
// both infinities, the float limits, denormals, -0, map-sized numbers), or
// the next four bytes as raw bits.
float Fuzz_Float(FuzzReader *r);
void Fuzz_Vec3(FuzzReader *r, vec3_t v);
// Up to n of the remaining bytes; *got says how many.
const std::uint8_t *Fuzz_Take(FuzzReader *r, std::size_t n, std::size_t *got);

// A broken property: prints where and why, then aborts, which libFuzzer
// records as a crash with its input.
[[noreturn]] void Fuzz_Fail(const char *fmt, ...) ZV_PRINTF(1, 2);
#define FUZZ_CHECK(cond)                                                  \
    do {                                                                  \
        if (!(cond))                                                      \
            Fuzz_Fail("%s:%d: check failed: %s", __FILE__, __LINE__, #cond); \
    } while (0)

// fuzz_engine.cpp: the whole start-up once per process (Com_Init in a temp
// game folder, so drop errors unwind as ComAbortFrame), or only the memory
// pools, command buffer, commands and cvars.
void Fuzz_StartEngine();
void Fuzz_InitCore();
// Empties what the stand-ins record (console text, calls), so a long run
// does not grow.
void Fuzz_ClearRecords();
