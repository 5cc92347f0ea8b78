// The alias model loaders over arbitrary files: IDP2 when the input starts
// with that header, else IDP3 (the registry picks the loader by header, so
// the IDP3 loader never sees its own). A refused file leaves the slot with
// nothing; a loaded one holds only counts within the limits and indices
// inside their arrays, registers its skins and answers tag queries.
//
// Input: the model file.

#include <cmath>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "ref_gl/r_image.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "tests/ref_gl/renderer_start.h"
#include "tests/support/test_util.h"
#include "zvcommon/common.h"
#include "zvcommon/mem.h"

namespace {

void CheckMesh(const AliasModel *a, const AliasMesh *mesh) {
    FUZZ_CHECK(mesh->numVerts >= 0 && mesh->numVerts <= MAX_MODEL_VERTS);
    FUZZ_CHECK(mesh->numTris >= 0 && mesh->numTris * 3 <= 24576);
    FUZZ_CHECK(mesh->numSkins >= 0 && mesh->numSkins <= 256);
    FUZZ_CHECK(std::strlen(mesh->name) < MAX_QPATH);
    for (int i = 0; i < mesh->numTris * 3; i++)
        FUZZ_CHECK(mesh->elems[i] >= 0 && mesh->elems[i] < mesh->numVerts);
    for (int i = 0; i < mesh->numSkins; i++) {
        FUZZ_CHECK(std::strlen(mesh->skins[i].name) < MAX_QPATH);
        FUZZ_CHECK(mesh->skins[i].shader != nullptr);
    }
    // Every frame's block is there to read.
    int sum = 0;
    for (int i = 0; i < a->numFrames * mesh->numVerts; i++)
        sum += mesh->vertexes[i].latLong[0];
    FUZZ_CHECK(sum >= 0);
}

void CheckModel(Model *m) {
    const AliasModel *a = m->aliasModel;
    FUZZ_CHECK(m->type == MOD_ALIAS && a);
    FUZZ_CHECK(a->numFrames >= 1 && a->numFrames <= 1024);
    FUZZ_CHECK(a->numTags >= 0 && a->numTags <= 16);
    FUZZ_CHECK(a->numMeshes >= 0 && a->numMeshes <= 32);
    FUZZ_CHECK(a->numSkins >= 0 && a->numSkins <= 32);
    Mod_TouchAliasModel(m);
    for (int i = 0; i < a->numSkins; i++)
        FUZZ_CHECK(a->skins[i].shader != nullptr);
    for (int i = 0; i < a->numMeshes; i++)
        CheckMesh(a, &a->meshes[i]);
    for (int i = 0; i < a->numTags; i++) {
        Orientation o{};
        FUZZ_CHECK(R_AliasModelLerpTag(&o, a, a->numFrames - 1, a->numFrames + 3, 0.5f, a->tags[i].name) == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static MemPool *models;
    if (!models) {
        Fuzz_StartEngine();
        rtest::Start();
        testutil::WriteFile(testutil::EnterTempGameDir() + "/basecrv/scripts/fuzz.shader",
                            "models/fuzz\n{\n{\nmap $whiteimage\n}\n}\n");
        R_InitShaders();
        models = Mem_AllocPool(nullptr, "Models", 0);
    }
    Fuzz_ClearRecords();
    r_registrationSequence++;

    static Model m;
    m = Model{};
    Zv_strncpyz(m.name, "models/fuzz.md3", sizeof m.name);
    m.mempool = Mem_AllocPool(models, m.name, 0);
    const bool idp2 = size >= 4 && std::memcmp(data, "IDP2", 4) == 0;
    try {
        (idp2 ? Mod_LoadAliasModelIDP2 : Mod_LoadAliasModelIDP3)(&m, nullptr, data, static_cast<int>(size));
        CheckModel(&m);
    } catch (const ComAbortFrame &) {
        FUZZ_CHECK(m.type == MOD_BAD && !m.aliasModel && m.mempool->totalsize == 0);
    }
    Mem_FreePool(&m.mempool);
    // The skins' shaders are stale one sequence later.
    r_registrationSequence++;
    R_FreeUnusedShaders();
    R_FreeUntouchedImages();
    return 0;
}
