// Basic types shared by the engine and the game module.
#pragma once

#include <cstddef>
#include <cstdint>

using byte = std::uint8_t;
using vec_t = float;
using vec3_t = vec_t[3];
using vec4_t = vec_t[4];

constexpr int MAX_QPATH = 64;     // longest game-relative file name, terminator included
constexpr int MAX_OSPATH = 128;   // longest operating-system path, terminator included
constexpr int MAX_STRING_CHARS = 1024;
constexpr int MAX_INFO_STRING = 512;
constexpr int MAX_INFO_KEY = 64;
constexpr int MAX_INFO_VALUE = 64;
constexpr int MAX_TOKEN_CHARS = 1024;

#if defined(__GNUC__)
#define ZV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZV_PRINTF(fmt, args)
#endif
