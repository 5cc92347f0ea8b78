// The stand-in GL driver library (fake_gl_driver.cpp, built as a module):
// it exports the 336 gl functions, each of which notes its name and its
// arguments as text and returns a value known from its place in the list.
// Tests load it through GL_LoadDriver by path and ask it, through its
// entry FAKE_GL_LAST_CALL, which function was called last and how.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

namespace fakegl {

constexpr const char *LAST_CALL_ENTRY = "FakeGL_LastCall";
using LastCallFunction = void (*)(const char **name, const char **args, int *calls);

template <class T>
void AppendArg(std::string &out, T v) {
    char buf[64];
    if constexpr (std::is_pointer_v<T>)
        std::snprintf(buf, sizeof buf, "%p;", reinterpret_cast<const void *>(v));
    else if constexpr (std::is_floating_point_v<T>)
        std::snprintf(buf, sizeof buf, "%.17g;", static_cast<double>(v));
    else
        std::snprintf(buf, sizeof buf, "%lld;", static_cast<long long>(v));
    out += buf;
}

// "1;0.5;0x7ff...;": what a function received.
template <class... A>
std::string ArgsText(A... a) {
    std::string out;
    (AppendArg(out, a), ...);
    return out;
}

// What the function at index returns.
template <class R>
R Result(int index) {
    if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<R>(static_cast<std::uintptr_t>(0x10000 + 16 * index));
    else if constexpr (!std::is_void_v<R>)
        return static_cast<R>(index + 1);
}

}  // namespace fakegl
