// Skin files: text files of mesh,shader pairs that give each named mesh of
// a model its shader, kept in a fixed table of slots whose pointers are the
// handles the modules hold, and swept with the registration sequence.

#include <cstring>

#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace {

SkinFile r_skinfiles[MAX_SKINFILES];

// Fills pairs (when given) from the text's mesh,shader tokens; the count.
int R_SkinFile_ParsePairs(const char *text, SkinFilePair *pairs) {
    int count = 0;
    const char *p = text;
    while (p) {
        const char *token = COM_Parse(&p, true);
        if (!p)
            break;
        char cut[MAX_QPATH];
        Zv_strncpyz(cut, token, sizeof cut);
        char *comma = std::strchr(cut, ',');
        if (!comma || comma[1] == '\0')
            continue;
        if (pairs) {
            *comma = '\0';
            SkinFilePair *pair = &pairs[count];
            Zv_strncpyz(pair->meshName, cut, sizeof pair->meshName);
            pair->shader = R_RegisterSkin(comma + 1);
        }
        count++;
    }
    return count;
}

void R_FreeSkinFile(SkinFile *skin) {
    if (skin->pairs)
        Mem_Free(skin->pairs);
    std::memset(skin, 0, sizeof *skin);
}

}  // namespace

void R_InitSkinFiles() { std::memset(r_skinfiles, 0, sizeof r_skinfiles); }

SkinFile *R_SkinFile_Load(const char *name) {
    // An empty name would match every free slot.
    if (!name || !name[0]) {
        Com_DPrintf("^3R_SkinFile_Load: empty name\n");
        return nullptr;
    }
    // Compared as the slot stores it, so a long name is found again.
    char stored[MAX_QPATH];
    Zv_strncpyz(stored, name, sizeof stored);
    SkinFile *free = nullptr;
    for (SkinFile &slot : r_skinfiles) {
        if (Zv_stricmp(slot.name, stored) == 0)
            return &slot;
        if (!free && slot.registrationSequence == 0)
            free = &slot;
    }
    if (!free) {
        Com_Printf("^3R_SkinFile_Load: Skin files limit exceeded\n");
        return nullptr;
    }
    void *buffer = nullptr;
    FS_LoadFile(name, &buffer);
    if (!buffer) {
        Com_DPrintf("^3R_SkinFile_Load: Failed to load %s\n", name);
        return nullptr;
    }
    // A slot loaded but never stamped counts as free: it gives up its pairs.
    R_FreeSkinFile(free);
    Zv_strncpyz(free->name, stored, sizeof free->name);
    const char *text = static_cast<const char *>(buffer);
    const int count = R_SkinFile_ParsePairs(text, nullptr);
    if (count > 0) {
        free->pairs = static_cast<SkinFilePair *>(Mem_ZoneMalloc(count * static_cast<int>(sizeof(SkinFilePair))));
        // A full shader registry is a drop error: the slot and the file go
        // with it.
        try {
            free->numPairs = R_SkinFile_ParsePairs(text, free->pairs);
        } catch (...) {
            R_FreeSkinFile(free);
            FS_FreeFile(buffer);
            throw;
        }
    } else {
        Com_DPrintf("^3R_SkinFile_Load: no mesh/shader pairs in %s\n", name);
    }
    FS_FreeFile(buffer);
    return free;
}

SkinFile *R_RegisterSkinFile(const char *name) {
    SkinFile *skin = R_SkinFile_Load(name);
    if (skin)
        skin->registrationSequence = r_registrationSequence;
    return skin;
}

Shader *R_FindShaderForSkinFile(const SkinFile *skinfile, const char *meshName) {
    if (!skinfile || !skinfile->pairs)
        return nullptr;
    for (int i = 0; i < skinfile->numPairs; i++)
        if (Zv_stricmp(skinfile->pairs[i].meshName, meshName) == 0)
            return skinfile->pairs[i].shader;
    return nullptr;
}

void R_FreeUnusedSkinFiles() {
    for (SkinFile &slot : r_skinfiles) {
        if (slot.registrationSequence == 0)
            continue;
        if (slot.registrationSequence != r_registrationSequence) {
            R_FreeSkinFile(&slot);
            continue;
        }
        // The shader sweep that follows keeps what this skin file uses.
        for (int i = 0; i < slot.numPairs; i++)
            if (slot.pairs[i].shader)
                slot.pairs[i].shader->registrationSequence = r_registrationSequence;
    }
}

void R_ShutdownSkinFiles() {
    for (SkinFile &slot : r_skinfiles)
        R_FreeSkinFile(&slot);
}
