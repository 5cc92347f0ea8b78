// The renderer under its fuzz targets.

#include "fuzz/fuzz_renderer.h"

#include <cstdio>
#include <filesystem>

#include "fuzz/fuzz_support.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/support/recording_gl.h"

namespace {
constexpr char kScript[] = "textures/fuzz/sky\n{\n\tskyparms - 512 -\n}\n";
}  // namespace

// Every input calls this: the engine start runs each time, the rest only until started is set at
// the very end.
void Fuzz_StartRenderer() {
    Fuzz_StartEngine();
    static bool started;
    if (started)
        return;
    recgl::Install(0);
    R_Register();
    Mod_Init();
    R_InitImageRegistry();
    R_InitBuiltinImages();
    r_registrationSequence = 1;
    // Written before R_InitShaders so that the registry has this script to find; the - 1 leaves
    // out the literal's terminating zero.
    Fuzz_WriteGameFile("basecrv/scripts/fuzz.shader", reinterpret_cast<const std::uint8_t *>(kScript),
                       sizeof kScript - 1);
    R_InitShaders();
    started = true;
}

void Fuzz_WriteGameFile(const char *path, const std::uint8_t *data, std::size_t size) {
    std::error_code ec;
    // An error here is dropped because a missing folder makes the fopen below fail.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::FILE *f = std::fopen(path, "wb");
    // An empty input passes, as 0 bytes written equals size 0, and leaves an empty file.
    const bool ok = f && std::fwrite(data, 1, size, f) == size;
    // fclose comes before the test of ok, so a short write still closes the file, and a failed
    // final flush counts too.
    if (!f || std::fclose(f) != 0 || !ok)
        Fuzz_Fail("could not write %s", path);
}
