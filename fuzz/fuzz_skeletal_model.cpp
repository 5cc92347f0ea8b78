// The skeletal model loader over arbitrary model and pose files, read
// through the file system as the loader finds them: the pose file beside
// the model, or the one a ".cfg" import line names. A refused model leaves
// the slot with nothing; a loaded one holds only counts within the limits
// and bone, parent, reference and vertex numbers inside their arrays,
// registers its shaders, answers attachment queries and, loaded again as
// its own level of detail, shares its bone count.
//
// Input: one flag byte (bit 0: a ".cfg" imports the pose file; bit 1: load
// the model again as a level of detail of itself), the model file's length
// as two bytes, the model file, then the pose file.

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

namespace {

void WriteGameFile(const char *name, const std::uint8_t *data, std::size_t size) {
    testutil::WriteFile(testutil::EnterTempGameDir() + "/basecrv/" + name,
                        std::string(reinterpret_cast<const char *>(data), size));
}

void CheckModel(Model *m) {
    const SkeletalModel *s = m->skeletalModel;
    FUZZ_CHECK(m->type == MOD_SKELETAL && s);
    FUZZ_CHECK(s->numBones >= 1 && s->numBones <= MAX_SKELETAL_BONES);
    FUZZ_CHECK(s->numMeshes >= 1 && s->numMeshes <= 32);
    FUZZ_CHECK(s->numFrames >= 1 && s->numFrames <= 0x10000);
    for (std::uint32_t b = 0; b < s->numBones; b++)
        FUZZ_CHECK(s->bones[b].parent < static_cast<std::int32_t>(b));
    for (std::uint32_t i = 0; i < s->numMeshes; i++) {
        const SkeletalMesh *mesh = &s->meshes[i];
        FUZZ_CHECK(mesh->numVerts >= 1 && mesh->numVerts <= MAX_MODEL_VERTS);
        FUZZ_CHECK(mesh->numTris >= 1 && mesh->numTris * 3 <= 24576);
        for (std::uint32_t e = 0; e < mesh->numTris * 3; e++)
            FUZZ_CHECK(mesh->elems[e] >= 0 && static_cast<std::uint32_t>(mesh->elems[e]) < mesh->numVerts);
        for (std::uint32_t r = 0; r < mesh->numReferences; r++)
            FUZZ_CHECK(static_cast<std::uint32_t>(mesh->references[r]) < s->numBones);
        for (std::uint32_t v = 0; v < mesh->numVerts; v++)
            for (int k = 0; k < mesh->vertexes[v].numInfluences; k++)
                FUZZ_CHECK(static_cast<std::uint32_t>(mesh->vertexes[v].influences[k].bone) < s->numBones);
    }
    Mod_TouchSkeletalModel(m);
    for (std::uint32_t i = 0; i < s->numMeshes; i++)
        FUZZ_CHECK(s->meshes[i].shader != nullptr);
    for (std::uint32_t b = 0; b < s->numBones; b++) {
        Orientation o{};
        const int found =
            R_SkeletalModelLerpAttachment(&o, s, static_cast<int>(s->numFrames), -1, 0.5f, s->bones[b].name);
        FUZZ_CHECK(found == 0 || found == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static MemPool *models;
    if (!models) {
        Fuzz_StartEngine();
        rtest::Start();
        const std::string script = "models/fuzz\n{\n{\nmap $whiteimage\n}\n}\n";
        WriteGameFile("scripts/fuzz.shader", reinterpret_cast<const std::uint8_t *>(script.data()), script.size());
        R_InitShaders();
        models = Mem_AllocPool(nullptr, "Models", 0);
    }
    Fuzz_ClearRecords();
    if (size < 3)
        return 0;
    const int flags = data[0];
    const std::size_t modelSize = std::min<std::size_t>(data[1] | data[2] << 8, size - 3);
    const std::uint8_t *model = data + 3;
    const std::uint8_t *pose = model + modelSize;
    const std::size_t poseSize = size - 3 - modelSize;
    const std::string dir = testutil::EnterTempGameDir() + "/basecrv/";
    if (flags & 1) {
        const char cfg[] = "// poses\nimport models/poses.skp\n";
        WriteGameFile("models/fuzz.cfg", reinterpret_cast<const std::uint8_t *>(cfg), sizeof cfg - 1);
        WriteGameFile("models/poses.skp", pose, poseSize);
    } else {
        std::remove((dir + "models/fuzz.cfg").c_str());
        WriteGameFile("models/fuzz.skp", pose, poseSize);
    }
    r_registrationSequence++;

    static Model base, lod;
    base = Model{};
    lod = Model{};
    Zv_strncpyz(base.name, "models/fuzz.skm", sizeof base.name);
    Zv_strncpyz(lod.name, "models/fuzz_1.skm", sizeof lod.name);
    base.mempool = Mem_AllocPool(models, base.name, 0);
    lod.mempool = Mem_AllocPool(models, lod.name, 0);
    try {
        Mod_LoadSkeletalModel(&base, nullptr, model, static_cast<int>(modelSize));
        CheckModel(&base);
        if (flags & 2) {
            Mod_LoadSkeletalModel(&lod, &base, model, static_cast<int>(modelSize));
            CheckModel(&lod);
            FUZZ_CHECK(lod.skeletalModel->numBones == base.skeletalModel->numBones);
            FUZZ_CHECK(lod.skeletalModel->numFrames == base.skeletalModel->numFrames);
        }
    } catch (const ComAbortFrame &) {
        FUZZ_CHECK(base.type == MOD_BAD || (flags & 2));
        FUZZ_CHECK(lod.type == MOD_BAD && !lod.skeletalModel && lod.mempool->totalsize == 0);
        if (base.type == MOD_BAD)
            FUZZ_CHECK(!base.skeletalModel && base.mempool->totalsize == 0);
    }
    Mem_FreePool(&base.mempool);
    Mem_FreePool(&lod.mempool);
    r_registrationSequence++;
    R_FreeUnusedShaders();
    R_FreeUntouchedImages();
    return 0;
}
