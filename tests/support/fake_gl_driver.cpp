// A GL driver library that draws nothing: see fake_gl.h. Built once whole
// and once with a function renamed away, as a driver that lacks it.

#include <string>

#include "tests/support/fake_gl.h"
#include "unix/zvgl.h"

namespace {

std::string last_name;
std::string last_args;
int calls;

}  // namespace

extern "C" __attribute__((visibility("default"))) void FakeGL_LastCall(const char **name, const char **args,
                                                                        int *count) {
    *name = last_name.c_str();
    *args = last_args.c_str();
    *count = calls;
}

#define ZVGL_FN(ret, name, params, args, kinds, logline)                                  \
    extern "C" ret GLAPIENTRY gl##name params {                                         \
        last_name = "gl" #name;                                                          \
        last_args = [](auto... a) { return fakegl::ArgsText(a...); } args;              \
        calls++;                                                                         \
        return fakegl::Result<ret>(ZVGL_##name);                                         \
    }
#include "unix/zvgl_list.h"
#undef ZVGL_FN
