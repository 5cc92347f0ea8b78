// The path helpers over arbitrary names (from packs, maps, servers and the
// console), each writing into a buffer of a size the input picks: nothing is
// written past it, results are terminated inside it, and a result is a part
// of the name it came from.
//
// Input: a byte for the output size, a byte for the path buffer's spare
// room, then the name and an extension separated by a 0xff byte.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "game/zv_shared.h"
#include "tests/support/shared_hooks.h"

namespace {

void CheckTerminated(const std::vector<char> &out) {
    if (!out.empty())
        FUZZ_CHECK(std::memchr(out.data(), 0, out.size()) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::size_t outsize = data[0] % (MAX_OSPATH + 2);
    const std::size_t spare = data[1] % 16;
    const std::string rest(reinterpret_cast<const char *>(data + 2), size - 2);
    const std::size_t cut = rest.find('\xff');
    const std::string name = rest.substr(0, cut).c_str();
    const std::string ext = cut == std::string::npos ? std::string() : rest.substr(cut + 1).c_str();
    const char *path = name.c_str();

    const char *base = COM_SkipPath(path);
    FUZZ_CHECK(base >= path && base <= path + name.size());
    FUZZ_CHECK(!std::strchr(base, '/'));

    std::vector<char> out(outsize, '\x7f');
    COM_StripExtension(path, out.data(), out.size());
    CheckTerminated(out);
    if (!out.empty())
        FUZZ_CHECK(name.compare(0, std::strlen(out.data()), out.data()) == 0);

    const char *extension = COM_FileExtension(path);
    FUZZ_CHECK(std::strlen(extension) < 8);
    FUZZ_CHECK(!*extension || name.find(extension) != std::string::npos);

    std::fill(out.begin(), out.end(), '\x7f');
    COM_FileBase(path, out.data(), out.size());
    CheckTerminated(out);

    std::fill(out.begin(), out.end(), '\x7f');
    COM_FilePath(path, out.data(), out.size());
    CheckTerminated(out);
    if (!out.empty())
        FUZZ_CHECK(name.compare(0, std::strlen(out.data()), out.data()) == 0);

    // The name in a buffer with a little room to spare, or none; one that
    // is not even terminated in it is left alone.
    std::vector<char> buf(name.size() + spare, '\x7f');
    if (!buf.empty()) {
        std::memcpy(buf.data(), name.data(), std::min(name.size() + 1, buf.size()));
        const std::vector<char> before = buf;
        COM_DefaultExtension(buf.data(), buf.size(), ext.c_str());
        if (!std::memchr(before.data(), 0, before.size())) {
            FUZZ_CHECK(buf == before);
        } else {
            CheckTerminated(buf);
            FUZZ_CHECK(std::strncmp(buf.data(), name.c_str(), name.size()) == 0);
        }
    }

    std::vector<char> copy(outsize, '\x7f');
    Zv_strncpyz(copy.data(), path, copy.size());
    CheckTerminated(copy);
    if (!copy.empty())
        FUZZ_CHECK(std::strncmp(copy.data(), path, copy.size() - 1) == 0);
    shared_hooks::Printed().clear();
    return 0;
}
