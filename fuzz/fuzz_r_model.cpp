// The model registry's format table over arbitrary files: the first bytes
// choose the loader (the sprite reader, the other formats' loaders, a map
// refused outside the world's slot), level-of-detail companions are looked
// for beside the file, a second request finds the same slot, and the end
// of the next registration frees everything again. A bad file is a drop
// error that leaves its slot free.
//
// Input: one byte of options (which companion files exist, whether they
// keep the header, which name to ask for), then the file.

#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_renderer.h"
#include "fuzz/fuzz_support.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "zvcommon/common.h"

namespace {

const char *const kNames[] = {"models/fuzz/m.md3", "models/fuzz/m", "sprites/fuzz.sp2", "*1"};
constexpr int kCompanions = 5;

// The file itself and, for the companions, the same bytes (or a header
// that differs) under the "_N" names.
void WriteFiles(const char *name, int options, const std::uint8_t *data, std::size_t size) {
    if (name[0] == '*')
        return;
    const std::string base = std::string("basecrv/") + name;
    Fuzz_WriteGameFile(base.c_str(), data, size);
    const std::size_t dot = base.find('.', std::strlen("basecrv/"));
    const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : base.substr(dot);
    for (int n = 1; n <= kCompanions; n++) {
        const std::string companion = stem + "_" + std::to_string(n) + ext;
        std::remove(companion.c_str());
        if (!(options & (1 << (n - 1))))
            continue;
        std::string bytes(reinterpret_cast<const char *>(data), size);
        if ((options & 0x40) && n == 2 && !bytes.empty())
            bytes[0] ^= 0x20;
        Fuzz_WriteGameFile(companion.c_str(), reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    }
}

int NamedSlots() {
    int n = 0;
    for (int i = 0; i < mod_numknown; i++)
        n += mod_known[i].name[0] != 0;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fuzz_StartRenderer();
    FuzzReader r = Fuzz_Reader(data, size);
    const int options = Fuzz_Byte(&r);
    const char *name = kNames[(options >> 7) | ((size & 1) << 1)];
    const std::uint8_t *file = size ? data + 1 : data;
    const std::size_t fileSize = size ? size - 1 : 0;
    WriteFiles(name, options, file, fileSize);

    R_BeginRegistration();
    Model *mod = nullptr;
    try {
        mod = R_RegisterModel(name);
    } catch (const ComAbortFrame &e) {
        FUZZ_CHECK(e.level == ERR_DROP);
        for (int i = 0; i < mod_numknown; i++)
            FUZZ_CHECK(!mod_known[i].name[0] || mod_known[i].mempool);
    }
    if (mod) {
        FUZZ_CHECK(mod->type >= MOD_BRUSH && mod->type <= MOD_SKELETAL);
        FUZZ_CHECK(mod->numLods == 0 || (mod->numLods >= 2 && mod->numLods <= MAX_MODEL_LODS));
        for (int i = 0; i < mod->numLods; i++)
            FUZZ_CHECK(mod->lods[i] && mod->lods[i]->type == mod->type);
        if (mod->type == MOD_SPRITE) {
            FUZZ_CHECK(mod->spriteModel);
            FUZZ_CHECK(mod->spriteModel->numFrames >= 0 && mod->spriteModel->numFrames <= MAX_SPRITE_FRAMES);
            for (int i = 0; i < mod->spriteModel->numFrames; i++)
                FUZZ_CHECK(std::strlen(mod->spriteModel->frames[i].name) < MAX_QPATH);
        }
        vec3_t mins, maxs;
        R_ModelBounds(mod, mins, maxs);
        // Asked again, the same slot comes back without a reload.
        FUZZ_CHECK(R_RegisterModel(name) == mod);
    }

    // A registration that asks for nothing frees it all.
    R_BeginRegistration();
    R_EndRegistration();
    FUZZ_CHECK(NamedSlots() == 0);
    Fuzz_ClearRecords();
    return 0;
}
