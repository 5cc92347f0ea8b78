// Skeletal models: SKM1 meshes whose vertices are bound to bones, their
// poses from a separate ".skp" file with the bone hierarchy and one pose per
// frame; frame bounds, culling, queueing, skinning into the work arrays
// shared with alias models, and attachment interpolation.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_models.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/files.h"
#include "zvcommon/mem.h"

namespace {

// Loading runs in a fixed order: the meshes of the model file are read and checked against its
// bone count, then the poses come from the pose file or from the parent model, and last the
// bounds, which need both. Poses are made absolute while loading, so drawing never walks the bone
// hierarchy. Shaders are attached separately, by the touch pass. Queueing measures the entity's
// two frames, culls, and lists one entry per mesh under a negative number that drawing turns back
// into an index. Drawing blends the two frames' bones and skins into file-wide arrays that the
// next mesh overwrites, so those hold one mesh at a time.
constexpr int SKM_TYPE = 2;
constexpr std::uint32_t SKM_MAX_FILESIZE = 16777216;
constexpr std::uint32_t SKM_MAX_MESHES = 32;
constexpr std::uint32_t SKM_MAX_VERTS = 0x30000;
constexpr std::uint32_t SKM_MAX_TRIS = 0x10000;
constexpr std::uint32_t SKM_MAX_FRAMES = 0x10000;
constexpr int SKM_HEADER = 24;
// Two names of 64 bytes, then seven 4-byte fields from offset 128 on: 128 + 28 = 156.
constexpr int SKM_MESH_HEADER = 156;
// Origin (12 bytes), weight (4), normal (12) and bone number (4).
constexpr int SKM_INFLUENCE = 32;
constexpr int SKP_HEADER = 28;
constexpr int SKP_BONE = 72;
// Only the last four bytes of a frame record are read here: the offset of its matrices, at byte
// 64.
constexpr int SKP_FRAME = 68;
// Three rows of four floats per bone.
constexpr int SKP_POSE = 48;
// What one mesh can be drawn with: the work arrays and the back end's batch.
constexpr std::uint32_t SKM_MAX_DRAWN_VERTS = MAX_MODEL_VERTS;
// That is 8192 triangles, well below SKM_MAX_TRIS, so this is the limit that decides for a mesh.
constexpr std::uint32_t SKM_MAX_DRAWN_ELEMS = 24576;

// A file loaded through the file system, released however the load ends.
struct LoadedFile {
    // Owned by this object. Copying is deleted because two owners would free the same buffer
    // twice.
    void *data = nullptr;
    int length = -1;
    LoadedFile() = default;
    LoadedFile(const LoadedFile &) = delete;
    LoadedFile &operator=(const LoadedFile &) = delete;
    ~LoadedFile() {
        if (data)
            FS_FreeFile(data);
    }
    // Success is judged by the buffer, not by the length. Meant for one call per object: a second
    // would overwrite the pointer to the first buffer and leak it.
    bool Load(const char *name) {
        length = FS_LoadFile(name, &data);
        return data != nullptr;
    }
};

// name up to its first '.', then extension, into out; false when it does
// not fit, so that a cut name is never opened.
bool Mod_StemWith(const char *name, const char *extension, char *out, std::size_t outsize) {
    const char *dot = std::strchr(name, '.');
    const std::size_t stem = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    // The 1 is for the terminating zero. "biker.skm" with ".skp" needs 5 + 4 + 1 = 10 bytes. The
    // test comes before both copies, which check nothing themselves.
    if (stem + std::strlen(extension) + 1 > outsize)
        return false;
    std::memcpy(out, name, stem);
    std::strcpy(out + stem, extension);
    return true;
}

// The pose file's name: the "import" line of the model's ".cfg" when there
// is one, else the model's own stem. False when the ".cfg" names none.
bool Mod_SkeletalPoseName(const char *modelName, char *out, std::size_t outsize) {
    char cfgName[MAX_QPATH];
    LoadedFile cfg;
    // A model without a ".cfg" is normal, so failing to build or load that name falls back to the
    // model's own stem instead of reporting an error.
    if (!Mod_StemWith(modelName, ".cfg", cfgName, sizeof cfgName) || !cfg.Load(cfgName))
        return Mod_StemWith(modelName, ".skp", out, outsize);
    const char *p = static_cast<const char *>(cfg.data);
    while (p) {
        const char *token = COM_Parse(&p, true);
        // The parser clears p at the end of the text, and the token that comes with it is not a
        // word of the file.
        if (!p)
            break;
        if (Zv_stricmp(token, "import") == 0) {
            // The first "import" decides. The file name is taken as written, without the model's
            // directory, and whatever extension it has is replaced by ".skp".
            const char *file = COM_Parse(&p, false);
            return Mod_StemWith(file, ".skp", out, outsize);
        }
    }
    return false;
}

// Skins the mesh in one pose and widens mins and maxs by the result; it does not clear them, so
// that several meshes can share one box. An influence's origin must already carry its weight, as
// only the translation is multiplied by it here. Two influences of weight 0.5 with origin x = 2
// each, on unrotated bones moved to x = 10 and x = 20, give (2 + 5) + (2 + 10) = 19.
void Mod_PoseBounds(const SkeletalMesh *mesh, const BonePose *poses, vec3_t mins, vec3_t maxs) {
    for (std::uint32_t v = 0; v < mesh->numVerts; v++) {
        const SkeletalVertex *sv = &mesh->vertexes[v];
        vec3_t pos = {0.0f, 0.0f, 0.0f};
        for (int k = 0; k < sv->numInfluences; k++) {
            const SkeletalInfluence *in = &sv->influences[k];
            const BonePose *b = &poses[in->bone];
            for (int r = 0; r < 3; r++)
                pos[r] += DotProduct(b->m[r], in->origin) + in->weight * b->m[r][3];
        }
        AddPointToBounds(pos, mins, maxs);
    }
}

// Checks and copies one mesh into memory allocated for the model. The caller must have limited
// numBones to MAX_SKELETAL_BONES, since bone numbers below it index a table of that size. An error
// leaves at once without freeing anything here; the caller holds the load guard.
void Mod_LoadSkeletalMesh(Model *model, const ModelFile *file, const byte *mh, int index, std::uint32_t numBones,
                          SkeletalMesh *mesh) {
    const char *name = model->name;
    const std::uint32_t numVerts = MF_UInt(mh + 128);
    const std::uint32_t numTris = MF_UInt(mh + 132);
    const std::uint32_t numRefs = MF_UInt(mh + 136);
    if (numVerts == 0)
        Com_Error(ERR_DROP, "mesh %i in model %s has no vertexes", index, name);
    if (numVerts > SKM_MAX_VERTS)
        Com_Error(ERR_DROP, "mesh %i in model %s has too many vertexes", index, name);
    if (numTris == 0)
        Com_Error(ERR_DROP, "mesh %i in model %s has no indices", index, name);
    if (numTris > SKM_MAX_TRIS)
        Com_Error(ERR_DROP, "mesh %i in model %s has too many indices", index, name);
    if (numRefs == 0)
        Com_Error(ERR_DROP, "mesh %i in model %s has no bone references", index, name);
    if (numRefs > MAX_SKELETAL_BONES)
        Com_Error(ERR_DROP, "mesh %i in model %s has too many bone references", index, name);
    // Tighter than the format's own limit above. Skinning writes one work array element per vertex
    // without a test of its own, so a larger mesh must not get past loading.
    if (numVerts > SKM_MAX_DRAWN_VERTS)
        Com_Error(ERR_DROP, "mesh %i in model %s has %u vertexes, more than the %u that can be drawn", index, name,
                  numVerts, SKM_MAX_DRAWN_VERTS);
    // The product cannot wrap: numTris is at most 65536 by now, which gives 196608.
    if (numTris * 3 > SKM_MAX_DRAWN_ELEMS)
        Com_Error(ERR_DROP, "mesh %i in model %s has %u indices, more than the %u that can be drawn", index, name,
                  numTris * 3, SKM_MAX_DRAWN_ELEMS);

    MF_Name(mh + 64, 64, mesh->name, sizeof mesh->name);
    // Skin files are searched by this name, so a level of detail has to carry the same mesh names
    // as its base model to find the same shaders.
    Mod_StripLODSuffix(mesh->name);
    MF_Name(mh, 64, mesh->shaderName, sizeof mesh->shaderName);

    // The arrays of fixed element size are located before anything is allocated. The vertices are
    // not among them, because their total size is known only after walking them.
    const byte *st = MF_Span(file, MF_Int(mh + 144), numVerts, 8, "texture coordinates");
    const byte *tris = MF_Span(file, MF_Int(mh + 148), numTris, 12, "triangles");
    const byte *refs = MF_Span(file, MF_Int(mh + 152), numRefs, 4, "bone references");

    mesh->numReferences = numRefs;
    mesh->references = MF_AllocArray<std::int32_t>(model, numRefs);
    // Marks the bones in the reference list, for the test of the influences below.
    bool referenced[MAX_SKELETAL_BONES] = {};
    for (std::uint32_t i = 0; i < numRefs; i++) {
        const std::int32_t b = MF_Int(refs + i * 4);
        if (b < 0 || static_cast<std::uint32_t>(b) >= numBones)
            Com_Error(ERR_DROP, "mesh %i in model %s references bone %i of %u", index, name, b, numBones);
        mesh->references[i] = b;
        referenced[b] = true;
    }

    // The vertices have a size each of their own: walk them once to check
    // them and count the influences, then copy.
    const std::int64_t first = MF_Int(mh + 140);
    // Offsets are 64-bit because a count read from the file is multiplied by 32 and added up. A
    // vertex of two influences takes 4 + 2 * 32 = 68 bytes, so the next one starts 68 bytes
    // further on.
    std::int64_t at = first, numInfluences = 0;
    for (std::uint32_t v = 0; v < numVerts; v++) {
        // The count has to be read through a span of its own first, as it gives the size of the
        // span that follows.
        const std::int32_t n = MF_Int(MF_Span(file, at, 1, 4, "vertexes"));
        if (n < 0)
            Com_Error(ERR_DROP, "mesh %i in model %s has a vertex of %i influences", index, name, n);
        const byte *in = MF_Span(file, at + 4, n, SKM_INFLUENCE, "vertexes");
        for (std::int32_t k = 0; k < n; k++) {
            const std::int32_t b = MF_Int(in + k * SKM_INFLUENCE + 28);
            // Only referenced bones are blended for drawing.
            if (b < 0 || static_cast<std::uint32_t>(b) >= numBones || !referenced[b])
                Com_Error(ERR_DROP, "mesh %i in model %s has an influence of bone %i it does not reference", index,
                          name, b);
        }
        numInfluences += n;
        at += 4 + static_cast<std::int64_t>(n) * SKM_INFLUENCE;
    }
    mesh->numVerts = numVerts;
    mesh->vertexes = MF_AllocArray<SkeletalVertex>(model, numVerts);
    // One block holds the influences of the whole mesh, and the vertices point into it one after
    // another. The first walk supplied its size.
    SkeletalInfluence *influences = MF_AllocArray<SkeletalInfluence>(model, numInfluences);
    at = first;
    // The same path through the file as the first walk, which already covered these bytes and bone
    // numbers, so they are read here without spans.
    for (std::uint32_t v = 0; v < numVerts; v++) {
        const byte *p = file->data + at;
        const std::int32_t n = MF_Int(p);
        SkeletalVertex *sv = &mesh->vertexes[v];
        sv->numInfluences = n;
        // Taken before the inner loop moves the pointer on. A vertex without influences gets null,
        // and skinning never reads it because its count is 0.
        sv->influences = n ? influences : nullptr;
        for (std::int32_t k = 0; k < n; k++) {
            const byte *in = p + 4 + k * SKM_INFLUENCE;
            MF_Vec3(in, influences->origin);
            influences->weight = MF_Float(in + 12);
            MF_Vec3(in + 16, influences->normal);
            influences->bone = MF_Int(in + 28);
            influences++;
        }
        at += 4 + static_cast<std::int64_t>(n) * SKM_INFLUENCE;
    }

    mesh->stArray = MF_AllocArray<vec2_t>(model, numVerts);
    for (std::uint32_t i = 0; i < numVerts; i++) {
        mesh->stArray[i][0] = MF_Float(st + i * 8);
        mesh->stArray[i][1] = MF_Float(st + i * 8 + 4);
    }
    mesh->numTris = numTris;
    mesh->elems = MF_AllocArray<std::int32_t>(model, static_cast<std::int64_t>(numTris) * 3);
    for (std::uint32_t i = 0; i < numTris * 3; i++) {
        const std::int32_t e = MF_Int(tris + i * 4);
        // Elements index the mesh's own vertices, so one outside them would make drawing read past
        // the arrays.
        if (e < 0 || static_cast<std::uint32_t>(e) >= numVerts)
            Com_Error(ERR_DROP, "mesh %i in model %s has index %i of %u vertexes", index, name, e, numVerts);
        mesh->elems[i] = e;
    }
}

// A level of detail takes copies of its base model's bones and poses, so it
// stays whole when the base model is freed before it, and gets frame
// records of its own for its bounds.
void Mod_TakeParentPoses(Model *model, SkeletalModel *skm, const SkeletalModel *base) {
    // The caller has compared the two bone counts, so the sizes copied here fit both sides.
    skm->bones = MF_AllocArray<SkeletalBone>(model, skm->numBones);
    std::memcpy(skm->bones, base->bones, sizeof(SkeletalBone) * skm->numBones);
    skm->numFrames = base->numFrames;
    skm->frames = MF_AllocArray<SkeletalFrame>(model, skm->numFrames);
    // One block for all frames, laid out as the pose loader does it: with 40 bones, frame 3 starts
    // at element 120. The bounds in the frame records are left to the caller, which computes them
    // from this model's own meshes.
    BonePose *poses = MF_AllocArray<BonePose>(model, static_cast<std::int64_t>(skm->numFrames) * skm->numBones);
    for (std::uint32_t f = 0; f < skm->numFrames; f++) {
        skm->frames[f].bonePoses = poses + static_cast<std::int64_t>(f) * skm->numBones;
        std::memcpy(skm->frames[f].bonePoses, base->frames[f].bonePoses, sizeof(BonePose) * skm->numBones);
    }
}

// The type and size that model and pose files share; their bone count.
std::uint32_t SkmHeaderBones(const byte *h, const char *name) {
    const int type = MF_Int(h + 4);
    if (type != SKM_TYPE)
        Com_Error(ERR_DROP, "%s has wrong type number (%i should be %i)", name, type, SKM_TYPE);
    const std::uint32_t filesize = MF_UInt(h + 8);
    if (filesize > SKM_MAX_FILESIZE)
        Com_Error(ERR_DROP, "%s has a size of %u bytes, more than %u", name, filesize, SKM_MAX_FILESIZE);
    return MF_UInt(h + 12);
}

}  // namespace

// Fills in the bones, the frame count and the frames of a skeletal model that must already exist
// with its numBones set. The file stores poses relative to the parent bone; they are stored here
// relative to the model. All of it is copied, so the buffer may be freed afterwards.
void Mod_LoadSkeletalPose(const char *poseName, Model *model, const void *buffer, int length) {
    const ModelFile file{static_cast<const byte *>(buffer), length, poseName};
    const byte *h = MF_Span(&file, 0, 1, SKP_HEADER, "header");
    SkeletalModel *skm = model->skeletalModel;

    if (std::memcmp(h, "SKM1", 4) != 0)
        Com_Error(ERR_DROP, "uknown fileid for %s", poseName);
    const std::uint32_t numBones = SkmHeaderBones(h, poseName);
    if (numBones != skm->numBones)
        Com_Error(ERR_DROP, "%s has %u bones, its model %u", poseName, numBones, skm->numBones);
    const std::uint32_t numFrames = MF_UInt(h + 16);
    if (numFrames == 0)
        Com_Error(ERR_DROP, "%s has no frames", poseName);
    if (numFrames > SKM_MAX_FRAMES)
        Com_Error(ERR_DROP, "%s has too many frames", poseName);

    // Frames may point at shared matrices, but a file that holds fewer
    // than one pose per frame and bone would be blown up many times over
    // in memory: it is refused.
    if (static_cast<std::int64_t>(numFrames) * numBones * SKP_POSE > file.length)
        Com_Error(ERR_DROP, "%s has %u frames of %u bones, more poses than its %i bytes hold", poseName, numFrames,
                  numBones, length);
    const byte *bones = MF_Span(&file, MF_Int(h + 20), numBones, SKP_BONE, "bones");
    const byte *frames = MF_Span(&file, MF_Int(h + 24), numFrames, SKP_FRAME, "frames");

    skm->bones = MF_AllocArray<SkeletalBone>(model, numBones);
    for (std::uint32_t b = 0; b < numBones; b++) {
        SkeletalBone *bone = &skm->bones[b];
        const byte *fb = bones + b * SKP_BONE;
        MF_Name(fb, 64, bone->name, sizeof bone->name);
        // A negative parent marks a root bone, whose matrix is taken as it stands.
        bone->parent = MF_Int(fb + 64);
        bone->flags = MF_Int(fb + 68);
        // A parent's absolute pose must be known before its children's.
        if (bone->parent >= static_cast<std::int32_t>(b))
            Com_Error(ERR_DROP, "%s has bone %u with parent %i", poseName, b, bone->parent);
    }

    skm->numFrames = numFrames;
    skm->frames = MF_AllocArray<SkeletalFrame>(model, numFrames);
    // Matrices are copied per frame even when frames of the file share them, as the allocation is
    // one pose for each frame and bone.
    BonePose *poses = MF_AllocArray<BonePose>(model, static_cast<std::int64_t>(numFrames) * numBones);
    for (std::uint32_t f = 0; f < numFrames; f++) {
        BonePose *framePoses = poses + static_cast<std::int64_t>(f) * numBones;
        skm->frames[f].bonePoses = framePoses;
        const byte *m = MF_Span(&file, MF_Int(frames + f * SKP_FRAME + 64), numBones, SKP_POSE, "bone poses");
        for (std::uint32_t b = 0; b < numBones; b++) {
            BonePose rel;
            // Row by row in the file: row 1, column 3 lies at byte (1 * 4 + 3) * 4 = 28 of the
            // bone's 48.
            for (int r = 0; r < 3; r++)
                for (int c = 0; c < 4; c++)
                    rel.m[r][c] = MF_Float(m + b * SKP_POSE + (r * 4 + c) * 4);
            // The parent has a lower number than b, so its entry in framePoses is already absolute
            // when it is used here. With bones 0, 1 and 2 in a chain, bone 2 is joined to a bone 1
            // that already includes bone 0.
            const std::int32_t parent = skm->bones[b].parent;
            if (parent >= 0)
                ConcatTransforms(framePoses[parent].m, rel.m, framePoses[b].m);
            else
                framePoses[b] = rel;
        }
    }
}

// Loads a base model when parent is null, otherwise a level of detail of parent. The two differ
// only in where bones and poses come from; a level of detail opens no pose file and must have as
// many bones as its parent.
void Mod_LoadSkeletalModel(Model *model, Model *parent, const void *buffer, int length) {
    // Marked done only at the very end, so an error anywhere in between leaves with the guard
    // still armed.
    MF_LoadGuard guard(model);
    const ModelFile file{static_cast<const byte *>(buffer), length, model->name};
    const byte *h = MF_Span(&file, 0, 1, SKM_HEADER, "header");
    const char *name = model->name;

    const std::uint32_t numBones = SkmHeaderBones(h, name);
    const std::uint32_t numMeshes = MF_UInt(h + 16);
    if (numMeshes == 0)
        Com_Error(ERR_DROP, "%s has no meshes", name);
    if (numMeshes > SKM_MAX_MESHES)
        Com_Error(ERR_DROP, "%s has too many meshes", name);
    if (numBones == 0)
        Com_Error(ERR_DROP, "%s has no bones", name);
    // Has to come before the meshes are loaded, which index a table of MAX_SKELETAL_BONES by bone
    // number.
    if (numBones > MAX_SKELETAL_BONES)
        Com_Error(ERR_DROP, "%s has too many bones", name);

    const byte *meshHeaders = MF_Span(&file, MF_Int(h + 20), numMeshes, SKM_MESH_HEADER, "mesh headers");
    auto *skm = MF_AllocArray<SkeletalModel>(model, 1);
    skm->numBones = numBones;
    skm->numMeshes = numMeshes;
    skm->meshes = MF_AllocArray<SkeletalMesh>(model, numMeshes);
    for (std::uint32_t i = 0; i < numMeshes; i++)
        Mod_LoadSkeletalMesh(model, &file, meshHeaders + i * SKM_MESH_HEADER, static_cast<int>(i), numBones,
                             &skm->meshes[i]);

    // Set before the poses are loaded, because the pose loader finds the bone count and the place
    // for its results through the model.
    model->skeletalModel = skm;
    if (parent) {
        const SkeletalModel *base = parent->skeletalModel;
        // The parent may be a model of another type, which has no skeletal data to take over.
        if (!base)
            Com_Error(ERR_DROP, "%s is not a LOD model for %s", name, parent->name);
        if (base->numBones != numBones)
            Com_Error(ERR_DROP, "%s has %u bones, its base model %s %u", name, numBones, parent->name,
                      base->numBones);
        Mod_TakeParentPoses(model, skm, base);
    } else {
        char poseName[MAX_QPATH];
        // Freed at the end of this block, by which time the poses have been copied out.
        LoadedFile pose;
        if (!Mod_SkeletalPoseName(name, poseName, sizeof poseName) || !pose.Load(poseName))
            Com_Error(ERR_DROP, "Could not find pose file for %s", name);
        Mod_LoadSkeletalPose(poseName, model, pose.data, pose.length);
    }

    // Skins the vertices of all meshes in all frames once, so that queueing needs only a
    // comparison of two stored boxes.
    ClearBounds(model->mins, model->maxs);
    model->radius = 0.0f;
    for (std::uint32_t f = 0; f < skm->numFrames; f++) {
        SkeletalFrame *frame = &skm->frames[f];
        ClearBounds(frame->mins, frame->maxs);
        for (std::uint32_t i = 0; i < numMeshes; i++)
            Mod_PoseBounds(&skm->meshes[i], frame->bonePoses, frame->mins, frame->maxs);
        frame->radius = RadiusFromBounds(frame->mins, frame->maxs);
        // Adding both corners of a frame's box makes the model's box the union of its frames.
        AddPointToBounds(frame->mins, model->mins, model->maxs);
        AddPointToBounds(frame->maxs, model->mins, model->maxs);
        if (frame->radius > model->radius)
            model->radius = frame->radius;
    }
    model->type = MOD_SKELETAL;
    guard.Done();
}

// Looks the shaders up by the names stored in the meshes. Loading leaves the shader pointers
// alone, so this has to run before a mesh can be queued under its own shader. Does nothing for a
// model without skeletal data.
void Mod_TouchSkeletalModel(Model *model) {
    SkeletalModel *skm = model->skeletalModel;
    if (!skm)
        return;
    for (std::uint32_t i = 0; i < skm->numMeshes; i++)
        skm->meshes[i].shader = R_RegisterSkin(skm->meshes[i].shaderName);
}

// ================================================================ drawing

Mesh skm_mesh;
// Valid only for the bones referenced by the mesh drawn last; other entries keep what an earlier
// mesh left there.
BonePose skm_bonePoses[MAX_SKELETAL_BONES];
// Box and radius of the entity measured last, passed from R_SkeletalModelBBox to the culling right
// after it. The next queued entity overwrites them.
vec3_t skm_mins;
vec3_t skm_maxs;
float skm_radius;

// Ties the shared mesh to the work arrays and clears its other fields. Must run before the first
// draw, which sets the counts, indexes and texture coordinates but not these two pointers.
void R_InitSkeletalArrays() {
    skm_mesh = Mesh{};
    skm_mesh.xyzArray = r_modelXyz;
    skm_mesh.normalsArray = r_modelNormals;
}

namespace {

// The blended poses by column (each the three rows' values and a 0), for
// skinning all three rows of a point in one go.
using Vec4 = float __attribute__((vector_size(16)));
// The same blend as skm_bonePoses, turned from rows to columns, and likewise valid only for the
// current mesh's bones.
Vec4 skm_boneColumns[MAX_SKELETAL_BONES][4];

// Measures the entity over both of its frames. Blending matrices linearly moves a vertex on a
// straight line between its two positions, so the union of the two boxes holds any blend in
// between. Frame numbers the model lacks are set to 0 in the entity itself, so later users see the
// corrected value.
void R_SkeletalModelBBox(RenderEntity *e, const Model *model) {
    const SkeletalModel *skm = model->skeletalModel;
    if (e->frame < 0 || static_cast<std::uint32_t>(e->frame) >= skm->numFrames) {
        Com_DPrintf("R_SkeletalModelBBox %s: no such frame %d\n", model->name, e->frame);
        e->frame = 0;
    }
    if (e->oldFrame < 0 || static_cast<std::uint32_t>(e->oldFrame) >= skm->numFrames) {
        Com_DPrintf("R_SkeletalModelBBox %s: no such oldframe %d\n", model->name, e->oldFrame);
        e->oldFrame = 0;
    }
    const SkeletalFrame *f = &skm->frames[e->frame];
    const SkeletalFrame *o = &skm->frames[e->oldFrame];
    for (int i = 0; i < 3; i++) {
        skm_mins[i] = std::min(f->mins[i], o->mins[i]);
        skm_maxs[i] = std::max(f->maxs[i], o->maxs[i]);
    }
    skm_radius = std::max(f->radius, o->radius);
    // Drawing scales the blended matrices by the same factor, so the box has to grow with them.
    if (e->scale != 1.0f) {
        VectorScale(skm_mins, e->scale, skm_mins);
        VectorScale(skm_maxs, e->scale, skm_maxs);
        skm_radius *= e->scale;
    }
}

// A frame number within the model, 0 for one it does not have.
std::uint32_t R_SkeletalFrame(const SkeletalModel *skm, int frame) {
    // Unlike the bounds code this neither prints nor changes the entity. Drawing picks its level
    // of detail anew and so checks the frame against that model.
    return frame >= 0 && static_cast<std::uint32_t>(frame) < skm->numFrames ? static_cast<std::uint32_t>(frame) : 0;
}

// Blends the bones, skins the mesh into the work arrays, then batches and draws it. A backLerp of
// 0 shows the current frame, 1 the old one.
void R_DrawSkeletalMesh(const MeshListEntry *entry, const Model *model, float backLerp, int shadowPass) {
    RenderEntity *e = entry->entity;
    // The viewer's own model shows only in mirrors and portals, but it still goes through the
    // shadow pass.
    if (!shadowPass && (e->flags & RF_VIEWERMODEL) && !mirrorView && !portalView)
        return;
    if (!model || !model->skeletalModel)
        return;
    const SkeletalModel *skm = model->skeletalModel;
    // Undoes the numbering of R_QueueSkeletalModel: mesh 0 is queued as -1 and mesh 2 as -3, and
    // -(-3) - 1 = 2. Numbers of 0 and above come out negative and are refused.
    const int i = -entry->meshNumber - 1;
    if (i < 0 || static_cast<std::uint32_t>(i) >= skm->numMeshes)
        return;
    const SkeletalMesh *mesh = &skm->meshes[i];
    const BonePose *f = skm->frames[R_SkeletalFrame(skm, e->frame)].bonePoses;
    const BonePose *o = skm->frames[R_SkeletalFrame(skm, e->oldFrame)].bonePoses;

    // Only the bones this mesh uses are blended.
    for (std::uint32_t r = 0; r < mesh->numReferences; r++) {
        const std::int32_t b = mesh->references[r];
        const float *fm = &f[b].m[0][0];
        const float *om = &o[b].m[0][0];
        float *out = &skm_bonePoses[b].m[0][0];
        // All twelve values are scaled, translation included. With 10 in the current frame, 20 in
        // the old one, backLerp 0.25 and scale 2, the result is (10 + 10 * 0.25) * 2 = 25.
        for (int k = 0; k < 12; k++)
            out[k] = (fm[k] + (om[k] - fm[k]) * backLerp) * e->scale;
        for (int c = 0; c < 4; c++)
            skm_boneColumns[b][c] = Vec4{out[c], out[4 + c], out[8 + c], 0.0f};
    }
    vec3_t move;
    R_ModelOldOriginOffset(e, move);
    // The shift toward the old origin fades with backLerp and is gone at 0.
    VectorScale(move, backLerp * e->scale, move);

    // The 1 is the fourth coordinate of the finished point. The columns have 0 there, so it stays
    // 1 whatever the influences add.
    const Vec4 start = {move[0], move[1], move[2], 1.0f};
    for (std::uint32_t v = 0; v < mesh->numVerts; v++) {
        const SkeletalVertex *sv = &mesh->vertexes[v];
        // The three rows at once, summed in the order of row . origin +
        // weight * translation, so the result is what one row at a time
        // would give.
        Vec4 xyz = start;
        // Normals take no translation, and like the origins they must already carry their weight.
        // The entity's scale is in the sum too, but the normalising below takes it out.
        Vec4 n = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int k = 0; k < sv->numInfluences; k++) {
            const SkeletalInfluence *in = &sv->influences[k];
            const Vec4 *c = skm_boneColumns[in->bone];
            xyz += ((c[0] * in->origin[0] + c[1] * in->origin[1]) + c[2] * in->origin[2]) + c[3] * in->weight;
            n += (c[0] * in->normal[0] + c[1] * in->normal[1]) + c[2] * in->normal[2];
        }
        // VectorNormalizeFast, on the sum where it is.
        const float il = Zv_RSqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Copies all four floats, including the 1 in the last.
        std::memcpy(r_modelXyz[v], &xyz, sizeof(vec4_t));
        VectorSet(r_modelNormals[v], n[0] * il, n[1] * il, n[2] * il);
    }

    skm_mesh.numVertexes = static_cast<std::int32_t>(mesh->numVerts);
    // Shadows are drawn without the mesh's texture coordinates.
    skm_mesh.stArray = shadowPass ? nullptr : mesh->stArray;
    skm_mesh.indexes = mesh->elems;
    skm_mesh.numIndexes = static_cast<std::int32_t>(mesh->numTris * 3);
    R_RotateForEntity(e);
    R_BatchMesh(&skm_mesh, R_ModelMeshFeatures(entry->shader, shadowPass));
    R_DrawMeshEntry(entry, shadowPass);
    // Comes last because it squashes the vertices still held in the batch, draws them and then
    // resets the batch.
    if (shadowPass && r_shadows->value == 1.0f)
        R_DrawPlanarShadow(e);
}

}  // namespace

// Lists the meshes of the chosen level of detail for drawing. The bounds must be measured first,
// since both the culling and the choice of fog use them.
void R_QueueSkeletalModel(RenderEntity *e) {
    Model *m = R_ModelLODForEntity(e);
    if (!m || !m->skeletalModel)
        return;
    R_SkeletalModelBBox(e, m);
    // With shadows on, a model outside the view is queued all the same, as its shadow can still
    // fall inside it.
    if (r_shadows->value == 0.0f && R_ModelCulled(e, skm_mins, skm_maxs, skm_radius))
        return;
    Fog *fog = R_FogForSphere(e->origin, skm_radius);
    const SkeletalModel *skm = m->skeletalModel;
    for (std::uint32_t i = 0; i < skm->numMeshes; i++) {
        const SkeletalMesh *mesh = &skm->meshes[i];
        // A skin file takes over completely: a mesh it does not name gets null and is not drawn,
        // even if the entity has a custom shader or the mesh one of its own.
        Shader *shader = e->skinFile       ? R_FindShaderForSkinFile(e->skinFile, mesh->name)
                         : e->customShader ? e->customShader
                                           : mesh->shader;
        // An untouched mesh has no shader yet.
        if (shader)
            R_AddMeshToList(fog, shader, -static_cast<int>(i + 1));
    }
}

void R_DrawSkeletalModel(const MeshListEntry *entry, int shadowPass) {
    RenderEntity *e = entry->entity;
    R_BeginModelDraw(e, true);
    // Without interpolation the current frame is shown alone. This is written to the entity, and
    // must come before the value is passed on below.
    if (r_lerpmodels->value == 0.0f)
        e->backLerp = 0.0f;
    R_DrawSkeletalMesh(entry, R_ModelLODForEntity(e), e->backLerp, shadowPass);
    R_EndModelDraw(e);
}

// Finds an attachment bone by name and blends its pose between two frames. Returns 1, or 0 with
// out untouched when there is no model, no name or no such bone. The result is in model space,
// without the entity's scale. Note that lerpFrac runs the other way from backLerp: 0 is oldFrame,
// 1 is frame.
int R_SkeletalModelLerpAttachment(Orientation *out, const SkeletalModel *model, int oldFrame, int frame,
                                  float lerpFrac, const char *name) {
    if (!model || !name)
        return 0;
    std::uint32_t bone = 0;
    // A bone counts only if it carries the attachment flag, even when its name matches. Case is
    // ignored, and the first match wins.
    while (bone < model->numBones &&
           (!(model->bones[bone].flags & SKM_BONEFLAG_ATTACHMENT) || Zv_stricmp(model->bones[bone].name, name) != 0))
        bone++;
    if (bone == model->numBones) {
        Com_DPrintf("R_SkeletalModelLerpAttachment: no such bone %s\n", name);
        return 0;
    }
    if (oldFrame < 0 || static_cast<std::uint32_t>(oldFrame) >= model->numFrames) {
        Com_DPrintf("R_SkeletalModelLerpAttachment %s: no such oldframe %i\n", name, oldFrame);
        oldFrame = 0;
    }
    // The stored poses are absolute, so this one bone is enough and its parents need no look.
    const BonePose *a = &model->frames[oldFrame].bonePoses[bone];
    const BonePose *b = &model->frames[R_SkeletalFrame(model, frame)].bonePoses[bone];
    // The fourth column is the position, the other three the axes, all blended in a straight line:
    // an x of 10 in oldFrame and 20 in frame gives 12.5 at lerpFrac 0.25.
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++)
            out->axis[r][c] = a->m[r][c] + (b->m[r][c] - a->m[r][c]) * lerpFrac;
        out->origin[r] = a->m[r][3] + (b->m[r][3] - a->m[r][3]) * lerpFrac;
    }
    return 1;
}
