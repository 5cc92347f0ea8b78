// The skin file reader over arbitrary text, through the file system: the
// pairs it finds hold names within their fields and a shader each, lookups
// of every mesh name find a pair of that name, the file is found again by
// name without a second read, and the sweep of the next sequence frees it
// (its pairs with it; the sanitizer's leak check sees the rest).
//
// Input: the text of one skin file.

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "zvcommon/mem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static std::string path;
    if (path.empty()) {
        Fuzz_StartEngine();
        rtest::Start();
        const std::string dir = testutil::EnterTempGameDir() + "/basecrv/";
        testutil::WriteFile(dir + "scripts/fuzz.shader", "models/fuzz\n{\n{\nmap $whiteimage\n}\n}\n");
        R_InitShaders();
        R_InitSkinFiles();
        path = dir + "models/fuzz.skin";
    }
    Fuzz_ClearRecords();
    testutil::WriteFile(path, std::string(reinterpret_cast<const char *>(data), size));
    r_registrationSequence++;

    SkinFile *skin = R_RegisterSkinFile("models/fuzz.skin");
    FUZZ_CHECK(skin != nullptr);
    FUZZ_CHECK(skin->numPairs >= 0);
    FUZZ_CHECK((skin->numPairs == 0) == (skin->pairs == nullptr));
    for (int i = 0; i < skin->numPairs; i++) {
        const SkinFilePair *pair = &skin->pairs[i];
        FUZZ_CHECK(std::strlen(pair->meshName) < MAX_QPATH);
        FUZZ_CHECK(pair->shader != nullptr);
        const Shader *found = R_FindShaderForSkinFile(skin, pair->meshName);
        FUZZ_CHECK(found != nullptr);
    }
    std::remove(path.c_str());
    FUZZ_CHECK(R_RegisterSkinFile("MODELS/FUZZ.SKIN") == skin);

    r_registrationSequence++;
    R_FreeUnusedSkinFiles();
    FUZZ_CHECK(skin->registrationSequence == 0 && skin->pairs == nullptr);
    R_FreeUnusedShaders();
    R_FreeUntouchedImages();
    return 0;
}
