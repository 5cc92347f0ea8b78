// The model registry: fixed slots found by name or loaded by the file's
// first bytes through the format table, level-of-detail companions, the
// inline models of the current map, sprites, and the registration sequence
// that frees what the last registration did not ask for. Also the two map
// queries the view uses: the leaf of a point and the visibility row of a
// cluster.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/zv_shared.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "zvcommon/bsp_file.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

// Models are kept in a fixed array whose slots are handed out as pointers, so a slot never moves
// while it is in use. An empty name marks a slot as free. A lookup either returns the named slot
// or reads the file, picks a loader by its leading bytes and fills a memory pool owned by that
// slot. A registration cycle raises a sequence number, stamps what is asked for again and then
// frees the slots with an old stamp. The current world is also reached through globals, which are
// cleared together with its slot.
Model mod_known[MAX_MOD_KNOWN];
std::int32_t mod_numknown;
Model mod_inline[MAX_INLINE_MODELS];
Model *loadmodel;
std::int32_t r_registrationSequence;
Model *r_worldmodel;
BrushModel *r_worldbrushmodel;
byte mod_novis[MOD_NOVIS_BYTES];

namespace {

// Parent of the per-model pools. Mod_Init must create it before anything is loaded.
MemPool *mod_mempool;

constexpr int SPRITE_VERSION = 2;
constexpr int SPRITE_HEADER = 12;
constexpr int SPRITE_FRAME_ROW = 80;

// Each row gives the leading bytes, how many of them to compare, the highest detail level to look
// for and the loader. The null header ends the search in Mod_FormatForFile, so it must stay last.
const ModelFormat mod_formats[] = {
    {"IDP2", 4, 4, Mod_LoadAliasModelIDP2},
    {"IDP3", 4, 4, Mod_LoadAliasModelIDP3},
    {"IDS2", 4, 0, Mod_LoadSpriteModel},
    {"SKM1", 4, 4, Mod_LoadSkeletalModel},
    {"IBSP", 4, 0, Mod_LoadBrushModel},
    {nullptr, 0, 0, nullptr},
};

const ModelFormat *Mod_FormatForFile(const void *buffer, int length) {
    for (const ModelFormat *f = mod_formats; f->header; f++) {
        // The length is tested first so that a file shorter than the header is never read past its
        // end.
        if (length >= f->headerLength && !std::memcmp(buffer, f->header, static_cast<std::size_t>(f->headerLength)))
            return f;
    }
    return nullptr;
}

bool Mod_FileHasHeader(const void *buffer, int length, const ModelFormat *format) {
    return length >= format->headerLength &&
           !std::memcmp(buffer, format->header, static_cast<std::size_t>(format->headerLength));
}

// The slot holding the name, else a free one. Slot 0 is the world's: only
// the world's registration may take it while it is free, so that a model
// asked for before the first map keeps its handle when the map loads.
Model *Mod_FindSlot(const char *name, bool world) {
    // The name search covers slot 0 and comes first even for the world, so a map already loaded as
    // an ordinary model is returned from its own slot. The caller tells a free slot from a found
    // one by its empty name.
    for (int i = 0; i < mod_numknown; i++) {
        if (mod_known[i].name[0] && !std::strcmp(mod_known[i].name, name))
            return &mod_known[i];
    }
    if (world) {
        mod_numknown = std::max(mod_numknown, 1);
        return &mod_known[0];
    }
    // Holes left by freed models are reused before the array grows. Slot 0 is skipped, and if
    // nothing is known yet the count jumps to 1 first, so the first ordinary model gets slot 1.
    for (int i = 1; i < mod_numknown; i++) {
        if (!mod_known[i].name[0])
            return &mod_known[i];
    }
    if (mod_numknown == MAX_MOD_KNOWN)
        Com_Error(ERR_DROP, "mod_numknown == MAX_MOD_KNOWN");
    if (mod_numknown == 0)
        mod_numknown = 1;
    return &mod_known[mod_numknown++];
}

// Runs a loader on a named slot; a drop error inside leaves the slot free
// again (pool and all) and passes on.
void Mod_RunLoader(Model *mod, Model *parent, const ModelFormat *format, void *buffer, int length) {
    // The slot must be named already, since its pool takes that name. This function takes over the
    // file buffer and releases it on both paths, so callers must not touch it afterwards.
    loadmodel = mod;
    try {
        mod->mempool = Mem_AllocPool(mod_mempool, mod->name, 0);
        format->loader(mod, parent, buffer, length);
    } catch (...) {
        FS_FreeFile(buffer);
        // Clearing the whole slot also clears its name. Without this, a later lookup would find
        // the name and return a half-loaded model.
        Mod_Free(mod);
        throw;
    }
    FS_FreeFile(buffer);
}

// "%s_%i%s": the name up to its first '.', the number, the rest.
void Mod_LODName(const char *name, int n, char (&out)[MAX_QPATH]) {
    // "tris.md2" with n = 1 becomes "tris_1.md2"; a name with no dot just gets the number at its
    // end.
    const char *dot = std::strchr(name, '.');
    const int baseLength = dot ? static_cast<int>(dot - name) : static_cast<int>(std::strlen(name));
    Com_sprintf(out, sizeof out, "%.*s_%i%s", baseLength, name, n, dot ? dot : "");
}

void Mod_LoadLODs(Model *mod, const ModelFormat *format) {
    int count = 0;
    // The first pass only counts, stopping at the first missing file or one of another format.
    // With levels 1, 2 and 4 on disk, the count is 2.
    for (int n = 1; n <= format->maxLods && n <= MAX_MODEL_LODS; n++) {
        char lodName[MAX_QPATH];
        Mod_LODName(mod->name, n, lodName);
        void *buffer = nullptr;
        const int length = FS_LoadFile(lodName, &buffer);
        if (!buffer)
            break;
        const bool same = Mod_FileHasHeader(buffer, length, format);
        FS_FreeFile(buffer);
        if (!same)
            break;
        count++;
    }
    // A single companion is not used: detail levels are taken only when at least two exist.
    if (count < 2)
        return;

    for (int n = 1; n <= count; n++) {
        char lodName[MAX_QPATH];
        Mod_LODName(mod->name, n, lodName);
        Model *lod = Mod_FindSlot(lodName, false);
        // A slot that already has a name was loaded earlier and is linked as it is; only a free
        // one is read from disk.
        if (!lod->name[0]) {
            void *buffer = nullptr;
            const int length = FS_LoadFile(lodName, &buffer);
            // Gone since it was counted: the levels found so far serve.
            if (!buffer || !Mod_FileHasHeader(buffer, length, format)) {
                if (buffer)
                    FS_FreeFile(buffer);
                count = n - 1;
                break;
            }
            Zv_strncpyz(lod->name, lodName, sizeof lod->name);
            Mod_RunLoader(lod, mod, format, buffer, length);
        }
        mod->lods[n - 1] = lod;
    }
    // If the second pass stopped early with one level left, the count becomes 0. The pointer
    // already stored in lods is then ignored, because users of the array go by numLods.
    mod->numLods = count >= 2 ? count : 0;
}

Model *Mod_ForNameInSlots(const char *name, int crash, bool world) {
    if (!name || !name[0])
        Com_Error(ERR_DROP, "Mod_ForName: NULL name");

    if (name[0] == '*') {
        const int n = Zv_ParseInt(name + 1);
        // "*3" means submodel 3 of the current world. Number 0 is refused, and so is any number
        // when no world is set, since mod_inline is filled only alongside a map.
        if (n < 1 || !r_worldmodel || !r_worldbrushmodel || n >= r_worldbrushmodel->numSubmodels)
            Com_Error(ERR_DROP, "bad inline model number");
        return &mod_inline[n];
    }

    // Names are kept cut to 63 characters and looked up cut, so a long name
    // finds its slot again.
    char cut[MAX_QPATH];
    Zv_strncpyz(cut, name, sizeof cut);
    Model *mod = Mod_FindSlot(cut, world);
    if (mod->name[0])
        return mod;

    Zv_strncpyz(mod->name, cut, sizeof mod->name);
    void *buffer = nullptr;
    const int length = FS_LoadFile(mod->name, &buffer);
    if (!buffer) {
        // Nothing but the name has been set so far, so clearing it is enough to give the slot
        // back.
        mod->name[0] = 0;
        if (crash)
            Com_Error(ERR_DROP, "Mod_NumForName: %s not found", cut);
        return nullptr;
    }

    const ModelFormat *format = Mod_FormatForFile(buffer, length);
    if (!format) {
        FS_FreeFile(buffer);
        mod->name[0] = 0;
        // An unrecognised format is a drop error even when crash is 0; that flag only softens a
        // missing file.
        Com_Error(ERR_DROP, "Mod_NumForName: unknown fileid for %s", cut);
    }
    Mod_RunLoader(mod, nullptr, format, buffer, length);
    if (format->maxLods > 0)
        Mod_LoadLODs(mod, format);
    // Loading the detail levels moved loadmodel on to the last companion, so it is pointed back at
    // the base model.
    loadmodel = mod;
    return mod;
}

// Refreshes what a model refers to, so that a model kept from an earlier registration does not
// lose its shaders when the unused ones are freed.
void Mod_Touch(Model *mod) {
    switch (mod->type) {
    case MOD_BRUSH: Mod_TouchBrushModel(mod); break;
    case MOD_SPRITE: Mod_TouchSpriteModel(mod); break;
    case MOD_ALIAS: Mod_TouchAliasModel(mod); break;
    case MOD_SKELETAL: Mod_TouchSkeletalModel(mod); break;
    default: break;
    }
}

void Mod_StampShader(Shader *shader) {
    if (shader)
        shader->registrationSequence = r_registrationSequence;
}

}  // namespace

// ---------------------------------------------------------------- start-up and slots

void Mod_Init() {
    // Every bit set means every cluster is visible; Mod_ClusterPVS returns this row when it has no
    // real one to offer.
    std::memset(mod_novis, 0xff, sizeof mod_novis);
    mod_mempool = Mem_AllocPool(nullptr, "Models", 0);
}

// The models' own pools are released before their parent. Afterwards Mod_Init has to run again
// before another model can be loaded.
void Mod_FreeAll() {
    for (int i = 0; i < mod_numknown; i++) {
        if (mod_known[i].mempool)
            Mod_Free(&mod_known[i]);
    }
    mod_numknown = 0;
    loadmodel = nullptr;
    r_worldmodel = nullptr;
    r_worldbrushmodel = nullptr;
    if (mod_mempool)
        Mem_FreePool(&mod_mempool);
}

void Mod_Free(Model *mod) {
    if (mod->mempool)
        Mem_FreePool(&mod->mempool);
    // The world's data and its inline models go with slot 0: nothing may
    // keep pointing into the freed pool.
    if (mod == &mod_known[0] || mod == r_worldmodel) {
        r_worldmodel = nullptr;
        r_worldbrushmodel = nullptr;
        std::memset(mod_inline, 0, sizeof mod_inline);
    }
    if (loadmodel == mod)
        loadmodel = nullptr;
    // Zeroing the slot makes it free for reuse, while pointers to it held elsewhere still point at
    // the same slot. Detail levels are separate slots and are not freed here.
    std::memset(mod, 0, sizeof *mod);
}

Model *Mod_ForName(const char *name, int crash) {
    return Mod_ForNameInSlots(name, crash, false);
}

// Expects a name without its extension: "tris_1" becomes "tris". Names of one or two characters
// are left alone, so the result is never empty, and a digit of MAX_MODEL_LODS or above is not
// treated as a suffix.
void Mod_StripLODSuffix(char *name) {
    const std::size_t len = std::strlen(name);
    if (len <= 2 || name[len - 2] != '_')
        return;
    const char c = name[len - 1];
    const int n = (c >= '0' && c <= '9') ? c - '0' : 0;
    if (n < MAX_MODEL_LODS)
        name[len - 2] = 0;
}

void Mod_Modellist_f() {
    Com_Printf("Loaded models:\n");
    long long total = 0;
    for (int i = 0; i < mod_numknown; i++) {
        const Model *mod = &mod_known[i];
        if (!mod->name[0])
            continue;
        const long long size = mod->mempool ? static_cast<long long>(mod->mempool->totalsize) : 0;
        Com_Printf("%8lli : %s\n", size, mod->name);
        total += size;
    }
    Com_Printf("Total resident: %lli\n", total);
}

// ---------------------------------------------------------------- registration

void R_BeginRegistration() {
    // Makes every existing stamp stale at once. Models wanted for the next map must be registered
    // between this call and R_EndRegistration.
    r_registrationSequence++;
}

void R_RegisterWorldModel(const char *name) {
    const Cvar *flushmap = Cvar_Get("flushmap", "0", 0);
    char cut[MAX_QPATH];
    Zv_strncpyz(cut, name ? name : "", sizeof cut);
    // The comparison uses the cut name because slots store names that way. If the same map is
    // asked for again and flushmap is 0, the slot is kept and the lookup below returns it without
    // reading the file.
    if (std::strcmp(mod_known[0].name, cut) || flushmap->value != 0.0f)
        Mod_Free(&mod_known[0]);
    Model *world = Mod_ForNameInSlots(name, 1, true);
    if (world->type != MOD_BRUSH || !world->brushModel) {
        // Only slot 0 is emptied on this error. The name may have matched an ordinary model in
        // another slot, and that one stays loaded.
        if (world == &mod_known[0])
            Mod_Free(world);
        Com_Error(ERR_DROP, "R_RegisterWorldModel: %s is not a map", cut);
    }
    // Set only once the type is known to be right, so a failed registration leaves no world behind
    // these pointers.
    r_worldmodel = world;
    r_worldbrushmodel = world->brushModel;
    // Cluster numbers belong to one map; -1 keeps those of the previous map from being taken for
    // current ones.
    viewCluster = oldViewCluster = -1;
}

// Returns null when the file is missing, but still raises a drop error for an unknown format or a
// bad inline number.
Model *R_RegisterModel(const char *name) {
    Model *mod = Mod_ForName(name, 0);
    if (!mod)
        return nullptr;
    mod->registrationSequence = r_registrationSequence;
    Mod_Touch(mod);
    for (int i = 0; i < mod->numLods; i++) {
        // Detail levels occupy slots of their own, so they need the stamp too. Otherwise
        // R_EndRegistration would clear them while the base model still pointed at them.
        mod->lods[i]->registrationSequence = r_registrationSequence;
        Mod_Touch(mod->lods[i]);
    }
    return mod;
}

void R_ModelBounds(Model *model, vec3_t mins, vec3_t maxs) {
    if (!model)
        return;
    VectorCopy(model->mins, mins);
    VectorCopy(model->maxs, maxs);
}

void R_EndRegistration() {
    for (int i = 0; i < mod_numknown; i++) {
        Model *mod = &mod_known[i];
        // Models go first, then the skins, shaders and images that carry no use from this
        // registration. Inline models are not in this array; they disappear when the world is
        // freed.
        if (mod->name[0] && mod->registrationSequence != r_registrationSequence)
            Mod_Free(mod);
    }
    R_FreeUnusedSkinFiles();
    R_FreeUnusedShaders();
    R_FreeUntouchedImages();
}

void Mod_TouchBrushModel(Model *model) {
    const BrushModel *bmodel = model->brushModel;
    if (!bmodel)
        return;
    for (int i = 0; i < bmodel->numShaderRefs; i++) {
        Shader *shader = bmodel->shaderRefs[i].shader;
        if (!shader)
            continue;
        Mod_StampShader(shader);
        // A sky shader refers to further shaders for the sides of its far and near boxes. They do
        // not appear in the map's own list, so they are stamped through it.
        if ((shader->flags & SHADER_SKY) && shader->skyParms) {
            for (int side = 0; side < SKY_SIDES; side++) {
                Mod_StampShader(shader->skyParms->farboxShaders[side]);
                Mod_StampShader(shader->skyParms->nearboxShaders[side]);
            }
        }
    }
    // The fogs' shaders were registered with the map: a map kept across
    // registrations keeps them too.
    for (int i = 0; i < bmodel->numFogs; i++)
        Mod_StampShader(bmodel->fogs[i].shader);
}

// ---------------------------------------------------------------- map queries

Leaf *Mod_PointInLeaf(const vec3_t point, BrushModel *bmodel) {
    if (!bmodel || !bmodel->nodes || bmodel->numNodes < 1)
        Com_Error(ERR_DROP, "Mod_PointInLeaf: bad model");
    Node *node = bmodel->nodes;
    // A node without a plane is a leaf, which ends the descent. The tree is walked from the root,
    // one child per level.
    while (node->plane) {
        const Plane *plane = node->plane;
        // Plane types 0 to 2 are axis-aligned, so the dot product reduces to one coordinate. With
        // type 2, dist 64 and a point at z = 70, the difference is 6 and child 0 is taken; a point
        // exactly on the plane goes to child 1.
        const float d = plane->type < 3 ? point[plane->type] : DotProduct(point, plane->normal);
        node = node->children[d - plane->dist > 0 ? 0 : 1];
    }
    return R_NodeAsLeaf(node);
}

const byte *Mod_ClusterPVS(int cluster, BrushModel *bmodel) {
    if (cluster < 0 || !bmodel || !bmodel->vis)
        return mod_novis;
    // The loader checked the header against the lump; a cluster outside it
    // sees everything rather than reading past the rows.
    const int numclusters = Bsp_ReadInt(bmodel->vis);
    const int rowsize = Bsp_ReadInt(bmodel->vis + 4);
    if (cluster >= numclusters)
        return mod_novis;
    // The data starts with two 4-byte counts, then one row per cluster. With 16-byte rows, cluster
    // 3 starts at 8 + 48 = 56. The pointer leads into the map's own data, so it must not be freed
    // and does not outlive the map.
    return bmodel->vis + 8 + static_cast<std::size_t>(cluster) * static_cast<std::size_t>(rowsize);
}

// ---------------------------------------------------------------- sprites

void Mod_LoadSpriteModel(Model *model, Model *, const void *buffer, int length) {
    const byte *file = static_cast<const byte *>(buffer);
    if (length < SPRITE_HEADER)
        Com_Error(ERR_DROP, "%s is too short for a sprite (%i bytes)", model->name, length);
    const int version = Bsp_ReadInt(file + 4);
    if (version != SPRITE_VERSION)
        Com_Error(ERR_DROP, "%s has wrong version number (%i should be %i)", model->name, version, SPRITE_VERSION);
    const int numFrames = Bsp_ReadInt(file + 8);
    if (numFrames > MAX_SPRITE_FRAMES)
        Com_Error(ERR_DROP, "%s has too many frames (%i > %i)", model->name, numFrames, MAX_SPRITE_FRAMES);
    if (numFrames < 0)
        Com_Error(ERR_DROP, "%s has a negative number of frames (%i)", model->name, numFrames);
    // Computed in 64 bits and checked before anything is allocated or read: two frames need 12 +
    // 160 = 172 bytes. Errors raised here are cleaned up by Mod_RunLoader.
    if (SPRITE_HEADER + static_cast<long long>(numFrames) * SPRITE_FRAME_ROW > length)
        Com_Error(ERR_DROP, "%s is too short for %i frames", model->name, numFrames);

    auto *sprite = static_cast<SpriteModel *>(Mem_Alloc(model->mempool, sizeof(SpriteModel)));
    model->spriteModel = sprite;
    sprite->numFrames = numFrames;
    if (numFrames)
        sprite->frames = static_cast<SpriteFrame *>(
            Mem_Alloc(model->mempool, static_cast<int>(sizeof(SpriteFrame)) * numFrames));

    model->radius = 0.0f;
    // The loop below grows only the radius; the bounds stay as they are reset here.
    ClearBounds(model->mins, model->maxs);
    for (int i = 0; i < numFrames; i++) {
        // A row is four 4-byte integers followed by a 64-byte name, 80 bytes in all.
        const byte *row = file + SPRITE_HEADER + static_cast<std::size_t>(i) * SPRITE_FRAME_ROW;
        SpriteFrame *frame = &sprite->frames[i];
        frame->width = Bsp_ReadInt(row);
        frame->height = Bsp_ReadInt(row + 4);
        frame->originX = Bsp_ReadInt(row + 8);
        frame->originY = Bsp_ReadInt(row + 12);
        // The file's name need not end inside its 64 bytes.
        std::memcpy(frame->name, row + 16, sizeof frame->name - 1);
        frame->name[sizeof frame->name - 1] = 0;
        // A squared extent; in doubles, since the file's numbers may be any
        // 32-bit values.
        const double x0 = frame->originX, x1 = x0 + frame->width;
        const double y0 = frame->originY, y1 = y0 - frame->height;
        // Picks the farther edge on each axis and adds the squares without a root. Origin (16, 16)
        // and size 32x32 give x edges 16 and 48, y edges 16 and -16, so 2304 + 256 = 2560.
        frame->radius = static_cast<float>(std::max(x0 * x0, x1 * x1) + std::max(y0 * y0, y1 * y1));
        model->radius = std::max(model->radius, frame->radius);
    }
    model->type = MOD_SPRITE;
}

void Mod_TouchSpriteModel(Model *model) {
    SpriteModel *sprite = model->spriteModel;
    if (!sprite)
        return;
    // The loader leaves the frames' shaders unset; this fills them in. R_RegisterModel calls it
    // right after loading and again on each later registration.
    for (int i = 0; i < sprite->numFrames; i++)
        sprite->frames[i].shader = R_RegisterPic(sprite->frames[i].name);
}
