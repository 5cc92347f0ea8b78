// Alias models: the vertex-animated formats IDP2 (one mesh, 8-bit positions
// scaled per frame) and IDP3 (meshes, 16-bit positions, tags), read into one
// representation; their frame bounds, culling, level of detail, queueing,
// frame interpolation into the shared work arrays, and tag interpolation.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "ref_gl/r_backend.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_models.h"
#include "ref_gl/r_shader.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

// ================================================================ reading model files

const byte *MF_Span(const ModelFile *file, std::int64_t offset, std::int64_t count, std::int64_t size,
                    const char *what) {
    // Counts and sizes come checked against small limits, so the product
    // cannot overflow 64 bits; offsets are any int32 of the file.
    if (offset < 0 || count < 0 || size < 0 || offset > file->length || count * size > file->length - offset)
        Com_Error(ERR_DROP, "%s: %s outside the file", file->name, what);
    // An empty table may sit exactly at the end of the file: with a count of 0 and an offset equal
    // to the length this returns one past the last byte, which the callers' loops then never read.
    return file->data + offset;
}

// The field need not be terminated. Copying stops at its first zero byte, at the field's end or at
// outsize - 1, whichever comes first, and the terminator is added afterwards, so outsize must be
// at least 1.
void MF_Name(const byte *field, int fieldsize, char *out, int outsize) {
    int n = 0;
    while (n < fieldsize && n < outsize - 1 && field[n])
        n++;
    std::memcpy(out, field, static_cast<std::size_t>(n));
    out[n] = '\0';
}

// Takes memory from the model's own pool, so it is released together with the model. A count of
// zero or less gives null, which is what the loaders store for empty skin, tag or element arrays;
// code walking those arrays must go by their counts.
void *MF_Alloc(Model *model, std::int64_t count, std::int64_t size) {
    if (count <= 0)
        return nullptr;
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing.
    // With elements of 8 bytes the largest count accepted is 268435455.
    if (count > std::numeric_limits<int>::max() / size)
        Com_Error(ERR_DROP, "model %s is too large", model->name);
    return Mem_Alloc(model->mempool, static_cast<int>(count * size));
}

// Leaving a loader's scope before the guard is marked done lands here and turns the half-built
// model into MOD_BAD. Both model pointers are cleared along with emptying the pool, since what
// they refer to is allocated there.
MF_LoadGuard::~MF_LoadGuard() {
    if (done)
        return;
    model->aliasModel = nullptr;
    model->skeletalModel = nullptr;
    model->type = MOD_BAD;
    if (model->mempool)
        Mem_EmptyPool(model->mempool);
}

namespace {

// A skin or tag name, cut to 63 characters.
void Mod_CopyName(char *out, const byte *field, int fieldsize) { MF_Name(field, fieldsize, out, MAX_QPATH); }

// Widens the model's box and radius to take in one frame. The caller must have cleared the bounds
// and zeroed the radius before the first frame. The radius is the largest of the frames' radii and
// is not recomputed from the merged box.
void Mod_GrowModelBounds(Model *model, const AliasFrame *frame) {
    AddPointToBounds(frame->mins, model->mins, model->maxs);
    AddPointToBounds(frame->maxs, model->mins, model->maxs);
    if (frame->radius > model->radius)
        model->radius = frame->radius;
}

// The header of an alias model file, its version checked.
const byte *Mod_AliasHeader(const ModelFile *file, int headerSize, int version) {
    // The whole fixed header is checked against the file length here, so the loaders can read its
    // fields by offset without further tests.
    const byte *h = MF_Span(file, 0, 1, headerSize, "header");
    const int fileVersion = MF_Int(h + 4);
    if (fileVersion != version)
        Com_Error(ERR_DROP, "%s has wrong version number (%i should be %i)", file->name, fileVersion, version);
    return h;
}

// ---------------------------------------------------------------- IDP2

constexpr int IDP2_VERSION = 8;
constexpr int IDP2_HEADER = 68;
constexpr int IDP2_MAX_FRAMES = 1024;
constexpr int IDP2_MAX_SKINS = 32;
constexpr int IDP2_MAX_VERTS = 4096;
constexpr int IDP2_MAX_TRIS = 4096;
constexpr int IDP2_SKIN_NAME = 64;
// Scale and translate take the first 24 bytes; the next 16 are skipped, and the packed vertices
// begin at byte 40.
constexpr int IDP2_FRAME_HEADER = 40;
// The worst case for the remap, every corner becoming a vertex of its own: 4096 * 3 = 12288.
constexpr int IDP2_MAX_CORNERS = IDP2_MAX_TRIS * 3;

// The vertex remap's working state: for every output vertex the file's
// vertex and texture-coordinate indices, chained per file vertex.
struct Idp2Remap {
    std::int32_t fileVert[IDP2_MAX_CORNERS];
    std::int32_t fileSt[IDP2_MAX_CORNERS];
    // The next output vertex made from the same file vertex, -1 at the end of the chain.
    std::int32_t next[IDP2_MAX_CORNERS];
    // The newest output vertex of each file vertex, -1 while it has none.
    std::int32_t first[IDP2_MAX_VERTS];
};
// Static work space that each IDP2 load overwrites, so two loads must not run at the same time.
// Nothing in it is needed once the load has finished.
Idp2Remap idp2_remap;

// Welding of equal positions while building one frame's normals: an open
// hash over the packed positions.
constexpr int WELD_HASH_SIZE = 8192;   // a power of two, twice the vertex limit
// The table has more slots than there can be vertices, which guarantees that a probe meets either
// the same position or an empty slot and so ends.
struct NormalBuilder {
    std::int32_t hashVert[WELD_HASH_SIZE];   // -1 empty, else the first vertex at that position
    // For each vertex the first one at the same position, which may be the vertex itself.
    std::int32_t weld[MAX_MODEL_VERTS];
    // Sums of face normals, gathered only at the vertices that weld points to.
    vec3_t sums[MAX_MODEL_VERTS];
};
NormalBuilder normal_builder;

// Equal positions give equal hashes, but different ones may collide, so the caller still has to
// compare the points. Going through unsigned 16-bit values makes the products wrap instead of
// overflowing a signed type.
std::uint32_t Mod_PackPoint(const std::int16_t p[3]) {
    return static_cast<std::uint32_t>(static_cast<std::uint16_t>(p[0])) * 73856093u ^
           static_cast<std::uint32_t>(static_cast<std::uint16_t>(p[1])) * 19349663u ^
           static_cast<std::uint32_t>(static_cast<std::uint16_t>(p[2])) * 83492791u;
}

// The normals of one frame's vertices (numVerts at most MAX_MODEL_VERTS),
// from the triangles around each distinct position.
void Mod_BuildAliasNormals(AliasVertex *verts, int numVerts, const std::int32_t *elems, int numTris) {
    NormalBuilder &nb = normal_builder;
    // Bytes of 0xFF make each 32-bit entry -1, the mark of an empty slot.
    std::memset(nb.hashVert, 0xFF, sizeof nb.hashVert);
    for (int i = 0; i < numVerts; i++) {
        std::uint32_t h = Mod_PackPoint(verts[i].point) & (WELD_HASH_SIZE - 1);
        for (;;) {
            const std::int32_t v = nb.hashVert[h];
            if (v < 0) {
                nb.hashVert[h] = i;
                nb.weld[i] = i;
                break;
            }
            // Only the position is compared. Vertices that the remap split because their texture
            // coordinates differ are joined again here, so shading stays smooth across a texture
            // seam.
            if (std::memcmp(verts[v].point, verts[i].point, sizeof verts[i].point) == 0) {
                nb.weld[i] = v;
                break;
            }
            // Linear probing, with the mask wrapping from the last slot back to slot 0.
            h = (h + 1) & (WELD_HASH_SIZE - 1);
        }
        VectorClear(nb.sums[i]);
    }
    for (int t = 0; t < numTris; t++) {
        const std::int32_t *tri = elems + t * 3;
        vec3_t p[3];
        for (int k = 0; k < 3; k++)
            for (int a = 0; a < 3; a++)
                p[k][a] = verts[tri[k]].point[a];
        vec3_t e1, e2, n;
        // Both edges start at the middle corner, which fixes the side the normal points to. For
        // corners (1,0,0), (0,0,0), (0,1,0) the edges are (1,0,0) and (0,1,0) and the normal is
        // (0,0,1): the triangle faces the side from which its corners run clockwise.
        VectorSubtract(p[0], p[1], e1);
        VectorSubtract(p[2], p[1], e2);
        CrossProduct(e1, e2, n);
        // Normalizing before the sum gives a large and a small triangle the same weight at a
        // shared vertex.
        VectorNormalize(n);
        for (int k = 0; k < 3; k++) {
            float *sum = nb.sums[nb.weld[tri[k]]];
            VectorAdd(sum, n, sum);
        }
    }
    // A separate pass, because a sum is complete only after the last triangle. Each vertex reads
    // the sum of its welded vertex, so vertices at one position end up with identical normals.
    for (int i = 0; i < numVerts; i++) {
        vec3_t n;
        VectorCopy(nb.sums[nb.weld[i]], n);
        VectorNormalize(n);
        NormToLatLong(n, verts[i].latLong);
    }
}

}  // namespace

// Loads a single-mesh model in three stages: the header's counts and tables are checked, the
// triangle corners are remapped to vertices with one texture coordinate each, and then each
// frame's positions are unpacked in that new order. The element list is shared by all the frames.
void Mod_LoadAliasModelIDP2(Model *model, Model *parent, const void *buffer, int length) {
    // Declared before anything that can fail, so that any early way out resets the model.
    MF_LoadGuard guard(model);
    (void)parent;
    const ModelFile file{static_cast<const byte *>(buffer), length, model->name};
    const byte *h = Mod_AliasHeader(&file, IDP2_HEADER, IDP2_VERSION);
    const char *name = model->name;
    const int skinWidth = MF_Int(h + 8), skinHeight = MF_Int(h + 12);
    // Both skin sizes divide the texture coordinates further down, so zero has to be refused.
    if (skinWidth <= 0)
        Com_Error(ERR_DROP, "model %s has invalid skin width", name);
    if (skinHeight <= 0)
        Com_Error(ERR_DROP, "model %s has invalid skin height", name);
    const int frameSize = MF_Int(h + 16);
    const int numSkins = MF_Int(h + 20);
    const int numFileVerts = MF_Int(h + 24);
    const int numSt = MF_Int(h + 28);
    const int numTris = MF_Int(h + 32);
    const int numFrames = MF_Int(h + 40);
    if (numFrames > IDP2_MAX_FRAMES)
        Com_Error(ERR_DROP, "model %s has too many frames", name);
    if (numFrames < 1)
        Com_Error(ERR_DROP, "model %s has no frames", name);
    if (numSkins > IDP2_MAX_SKINS)
        Com_Error(ERR_DROP, "model %s has too many skins", name);
    if (numSkins < 0)
        Com_Error(ERR_DROP, "model %s has invalid number of skins", name);
    if (numFileVerts < 1)
        Com_Error(ERR_DROP, "model %s has no vertices", name);
    if (numFileVerts > IDP2_MAX_VERTS)
        Com_Error(ERR_DROP, "model %s has too many vertices", name);
    if (numTris > IDP2_MAX_TRIS)
        Com_Error(ERR_DROP, "model %s has too many triangles", name);
    if (numTris < 1)
        Com_Error(ERR_DROP, "model %s has no triangles", name);
    // The frame size is the stride from one frame to the next and may be larger than needed, but
    // not smaller: 100 vertices need at least 40 + 4 * 100 = 440 bytes.
    if (frameSize < IDP2_FRAME_HEADER + 4 * numFileVerts)
        Com_Error(ERR_DROP, "model %s has frames of %i bytes for %i vertices", name, frameSize, numFileVerts);

    const byte *skinNames = MF_Span(&file, MF_Int(h + 44), numSkins, IDP2_SKIN_NAME, "skins");
    // The header's count of texture coordinates bounds the triangles' indices.
    const byte *st = MF_Span(&file, MF_Int(h + 48), numSt, 4, "texture coordinates");
    // Each triangle is six 16-bit values, three vertex indices followed by three texture
    // coordinate indices.
    const byte *tris = MF_Span(&file, MF_Int(h + 52), numTris, 12, "triangles");
    const byte *frames = MF_Span(&file, MF_Int(h + 56), numFrames, frameSize, "frames");

    // Corners with the same vertex and texture coordinate share an output
    // vertex, numbered in the order the pairs first occur.
    Idp2Remap &rm = idp2_remap;
    // Only the chain heads need clearing; the other arrays are written when an output vertex is
    // made and are not read before that.
    std::memset(rm.first, 0xFF, sizeof(rm.first[0]) * static_cast<std::size_t>(numFileVerts));
    std::int32_t *elems = MF_AllocArray<std::int32_t>(model, static_cast<std::int64_t>(numTris) * 3);
    int numVerts = 0;
    for (int c = 0; c < numTris * 3; c++) {
        // Corner 7, for example, is corner 1 of triangle 2: its vertex index is at byte 24 + 2 =
        // 26 and its texture coordinate index at byte 24 + 6 + 2 = 32.
        const byte *tri = tris + (c / 3) * 12;
        const int v = MF_Short(tri + (c % 3) * 2);
        const int s = MF_Short(tri + 6 + (c % 3) * 2);
        if (v < 0 || v >= numFileVerts)
            Com_Error(ERR_DROP, "model %s has a triangle using vertex %i of %i", name, v, numFileVerts);
        if (s < 0 || s >= numSt)
            Com_Error(ERR_DROP, "model %s has a triangle using texture coordinate %i of %i", name, s, numSt);
        // Looks through the output vertices already made from this file vertex for one with the
        // same texture coordinate. Corners (5,2), (5,9), (5,2) at the start of a file give
        // elements 0, 1, 0.
        int out = rm.first[v];
        while (out >= 0 && rm.fileSt[out] != s)
            out = rm.next[out];
        if (out < 0) {
            // Tested before the new number is handed out, because the normal builder and the
            // drawing work arrays have room for MAX_MODEL_VERTS vertices and no more.
            if (numVerts == MAX_MODEL_VERTS)
                Com_Error(ERR_DROP, "model %s has more than %i vertices once remapped", name, MAX_MODEL_VERTS);
            out = numVerts++;
            rm.fileVert[out] = v;
            rm.fileSt[out] = s;
            // The new vertex goes to the front of the chain, so its link must take the old head
            // before the head is replaced.
            rm.next[out] = rm.first[v];
            rm.first[v] = out;
        }
        elems[c] = out;
    }
    Com_DPrintf("%s: remapped %i verts to %i\n", name, numFileVerts, numVerts);

    auto *alias = MF_AllocArray<AliasModel>(model, 1);
    auto *mesh = MF_AllocArray<AliasMesh>(model, 1);
    auto *aframes = MF_AllocArray<AliasFrame>(model, numFrames);
    // Vertices are stored frame after frame, vertex i of frame f at f * numVerts + i.
    // R_DrawAliasMesh depends on this layout. The size needs the remapped count, so this
    // allocation has to follow the remap.
    auto *verts = MF_AllocArray<AliasVertex>(model, static_cast<std::int64_t>(numFrames) * numVerts);
    auto *stArray = MF_AllocArray<vec2_t>(model, numVerts);
    alias->numFrames = numFrames;
    alias->frames = aframes;
    alias->numMeshes = 1;
    alias->meshes = mesh;
    // The format gives its mesh no name of its own, so this is the one a skin file is searched
    // for.
    Zv_strncpyz(mesh->name, "default", sizeof mesh->name);
    mesh->numVerts = numVerts;
    mesh->vertexes = verts;
    mesh->stArray = stArray;
    mesh->numTris = numTris;
    mesh->elems = elems;

    for (int i = 0; i < numVerts; i++) {
        const byte *p = st + rm.fileSt[i] * 4;
        // Half a texel is added to aim at the texel's centre: coordinate 0 on a skin 256 wide
        // becomes 0.5 / 256, about 0.00195.
        stArray[i][0] = (static_cast<float>(MF_Short(p)) + 0.5f) / static_cast<float>(skinWidth);
        stArray[i][1] = (static_cast<float>(MF_Short(p + 2)) + 0.5f) / static_cast<float>(skinHeight);
    }

    ClearBounds(model->mins, model->maxs);
    model->radius = 0.0f;
    for (int f = 0; f < numFrames; f++) {
        const byte *fr = frames + static_cast<std::int64_t>(f) * frameSize;
        AliasFrame *af = &aframes[f];
        MF_Vec3(fr, af->scale);
        MF_Vec3(fr + 12, af->translate);
        AliasVertex *fv = verts + static_cast<std::int64_t>(f) * numVerts;
        for (int i = 0; i < numVerts; i++) {
            // Each packed vertex takes four bytes, of which the first three are the position. The
            // fourth is not read; normals come from the triangles instead.
            const byte *pos = fr + IDP2_FRAME_HEADER + rm.fileVert[i] * 4;
            for (int a = 0; a < 3; a++)
                fv[i].point[a] = pos[a];
        }
        // Needs all the positions of this frame in place, since a triangle can use any of its
        // vertices.
        Mod_BuildAliasNormals(fv, numVerts, elems, numTris);
        // The box spans the whole range a byte can hold, not just the vertices present. A scale of
        // 0.25 and a translate of -24 give -24 to 39.75 on that axis, which may be wider than the
        // mesh.
        VectorCopy(af->translate, af->mins);
        VectorMA(af->translate, 255.0f, af->scale, af->maxs);
        af->radius = RadiusFromBounds(af->mins, af->maxs);
        Mod_GrowModelBounds(model, af);
    }

    alias->numSkins = numSkins;
    alias->skins = MF_AllocArray<AliasSkin>(model, numSkins);
    for (int i = 0; i < numSkins; i++)
        Mod_CopyName(alias->skins[i].name, skinNames + i * IDP2_SKIN_NAME, IDP2_SKIN_NAME);

    // The model is published only after everything has been read and checked, and the guard is
    // released last.
    model->aliasModel = alias;
    model->type = MOD_ALIAS;
    guard.Done();
}

// ---------------------------------------------------------------- IDP3

namespace {

constexpr int IDP3_VERSION = 15;
constexpr int IDP3_HEADER = 108;
constexpr int IDP3_MAX_FRAMES = 1024;
constexpr int IDP3_MAX_TAGS = 16;
constexpr int IDP3_MAX_MESHES = 32;
// Of these 56 bytes only the translate at byte 24 is used; the bounds are worked out from the
// vertices.
constexpr int IDP3_FRAME = 56;
// A 64-byte name, an origin of three floats and an axis of nine: 64 + 12 + 36 = 112.
constexpr int IDP3_TAG = 112;
constexpr int IDP3_MESH_HEADER = 108;
constexpr int IDP3_MAX_MESH_SKINS = 256;
constexpr int IDP3_MAX_MESH_TRIS = 8192;
// A 64-byte name and four more bytes that are skipped.
constexpr int IDP3_MESH_SKIN = 68;
// Positions are stored in 1/64 units, so a stored 96 means 1.5.
constexpr float IDP3_XYZ_SCALE = 1.0f / 64.0f;

// Reads one mesh at a byte offset into the file and widens the bounds of each frame with its
// vertices. Those bounds stay in stored units here; the caller must clear them before the first
// mesh and convert them after the last.
void Mod_LoadIDP3Mesh(Model *model, const ModelFile *file, std::int64_t start, int index, AliasMesh *mesh,
                      AliasFrame *frames, int numFrames) {
    const char *name = model->name;
    const byte *mh = MF_Span(file, start, 1, IDP3_MESH_HEADER, "mesh header");
    char meshName[MAX_QPATH];
    // Copied before the id is tested so that the error message can name the mesh.
    Mod_CopyName(meshName, mh + 4, 64);
    if (std::memcmp(mh, "IDP3", 4) != 0)
        Com_Error(ERR_DROP, "mesh %s in model %s has wrong id (%i should be %i)", meshName, name, MF_Int(mh),
                  MF_Int(reinterpret_cast<const byte *>("IDP3")));
    Zv_strncpyz(mesh->name, meshName, sizeof mesh->name);
    Mod_StripLODSuffix(mesh->name);

    const int meshFrames = MF_Int(mh + 72);
    const int numSkins = MF_Int(mh + 76);
    const int numVerts = MF_Int(mh + 80);
    const int numTris = MF_Int(mh + 84);
    if (numSkins < 1)
        Com_Error(ERR_DROP, "mesh %i in model %s has no skins", index, name);
    if (numSkins > IDP3_MAX_MESH_SKINS)
        Com_Error(ERR_DROP, "mesh %i in model %s has too many skins", index, name);
    // A mesh without triangles draws nothing; the packs' player models
    // carry such meshes, so it is kept empty rather than refused.
    if (numTris < 0)
        Com_Error(ERR_DROP, "mesh %i in model %s has no elements", index, name);
    if (numTris > IDP3_MAX_MESH_TRIS)
        Com_Error(ERR_DROP, "mesh %i in model %s has too many triangles", index, name);
    // At least one vertex is demanded only when there are triangles; an empty mesh may have none.
    if (numVerts < (numTris ? 1 : 0))
        Com_Error(ERR_DROP, "mesh %i in model %s has no vertices", index, name);
    if (numVerts > MAX_MODEL_VERTS)
        Com_Error(ERR_DROP, "mesh %i in model %s has too many vertices", index, name);
    // The vertex block holds one frame per frame of the mesh: one that is
    // not the model's would be read past or short.
    if (meshFrames != numFrames)
        Com_Error(ERR_DROP, "mesh %i in model %s has %i frames, the model %i", index, name, meshFrames, numFrames);

    // The table offsets in a mesh header count from the start of that mesh. The start is 64 bits
    // wide, so adding an offset cannot overflow before MF_Span tests the sum.
    const byte *tris = MF_Span(file, start + MF_Int(mh + 88), numTris, 12, "triangles");
    const byte *skins = MF_Span(file, start + MF_Int(mh + 92), numSkins, IDP3_MESH_SKIN, "mesh skins");
    const byte *st = MF_Span(file, start + MF_Int(mh + 96), numVerts, 8, "texture coordinates");
    // Eight bytes per vertex: three 16-bit coordinates, then the two bytes of the normal.
    const byte *xyz = MF_Span(file, start + MF_Int(mh + 100), static_cast<std::int64_t>(numFrames) * numVerts, 8,
                              "vertices");

    mesh->numSkins = numSkins;
    mesh->skins = MF_AllocArray<AliasSkin>(model, numSkins);
    for (int i = 0; i < numSkins; i++) {
        char *skin = mesh->skins[i].name;
        Mod_CopyName(skin, skins + i * IDP3_MESH_SKIN, 64);
        // The name is cut at its first dot, so "face.tga" is registered as "face".
        if (char *dot = std::strchr(skin, '.'))
            *dot = '\0';
    }

    mesh->numTris = numTris;
    mesh->elems = MF_AllocArray<std::int32_t>(model, static_cast<std::int64_t>(numTris) * 3);
    for (int i = 0; i < numTris * 3; i++) {
        const int e = MF_Int(tris + i * 4);
        // Checked once at load, because drawing passes the elements on without looking at them.
        if (e < 0 || e >= numVerts)
            Com_Error(ERR_DROP, "mesh %i in model %s has element %i of %i vertices", index, name, e, numVerts);
        mesh->elems[i] = e;
    }

    mesh->numVerts = numVerts;
    mesh->stArray = MF_AllocArray<vec2_t>(model, numVerts);
    for (int i = 0; i < numVerts; i++) {
        mesh->stArray[i][0] = MF_Float(st + i * 8);
        mesh->stArray[i][1] = MF_Float(st + i * 8 + 4);
    }

    const std::int64_t total = static_cast<std::int64_t>(numFrames) * numVerts;
    mesh->vertexes = MF_AllocArray<AliasVertex>(model, total);
    for (std::int64_t i = 0; i < total; i++) {
        const byte *p = xyz + i * 8;
        AliasVertex *v = &mesh->vertexes[i];
        vec3_t pos;
        for (int a = 0; a < 3; a++) {
            v->point[a] = MF_Short(p + a * 2);
            pos[a] = v->point[a];
        }
        // The file's own encoded normals are kept as they are, unlike those of IDP2, which are
        // built at load.
        v->latLong[0] = p[6];
        v->latLong[1] = p[7];
        // Vertices run frame after frame, so the quotient is the frame: with 100 vertices, entry
        // 250 belongs to frame 2. A mesh without vertices does not enter the loop, so there is no
        // division by zero.
        AliasFrame *f = &frames[i / numVerts];
        AddPointToBounds(pos, f->mins, f->maxs);
    }
}

}  // namespace

// Loads frames and tags first and then the chain of meshes, which widen the frames' bounds as they
// are read. Only after the last mesh can those bounds be turned into model units and merged into
// the model's.
void Mod_LoadAliasModelIDP3(Model *model, Model *parent, const void *buffer, int length) {
    MF_LoadGuard guard(model);
    (void)parent;
    const ModelFile file{static_cast<const byte *>(buffer), length, model->name};
    const byte *h = Mod_AliasHeader(&file, IDP3_HEADER, IDP3_VERSION);
    const char *name = model->name;
    const int numFrames = MF_Int(h + 76);
    const int numTags = MF_Int(h + 80);
    const int numMeshes = MF_Int(h + 84);
    if (numFrames < 1)
        Com_Error(ERR_DROP, "model %s has no frames", name);
    if (numFrames > IDP3_MAX_FRAMES)
        Com_Error(ERR_DROP, "model %s has too many frames", name);
    if (numTags > IDP3_MAX_TAGS)
        Com_Error(ERR_DROP, "model %s has too many tags", name);
    if (numTags < 0)
        Com_Error(ERR_DROP, "model %s has invalid number of tags", name);
    if (numMeshes < 0)
        Com_Error(ERR_DROP, "model %s has invalid number of meshes", name);
    // A model with tags but no meshes is accepted; it draws nothing and can still be asked for its
    // tags.
    if (numMeshes == 0 && numTags == 0)
        Com_Error(ERR_DROP, "model %s has no meshes", name);
    if (numMeshes > IDP3_MAX_MESHES)
        Com_Error(ERR_DROP, "model %s has too many meshes", name);

    const byte *fileFrames = MF_Span(&file, MF_Int(h + 92), numFrames, IDP3_FRAME, "frames");
    // Without tags the offset field is ignored and 0 passed instead, so whatever the file holds
    // there cannot make the load fail.
    const byte *fileTags = MF_Span(&file, numTags ? MF_Int(h + 96) : 0,
                                   static_cast<std::int64_t>(numFrames) * numTags, IDP3_TAG, "tags");

    auto *alias = MF_AllocArray<AliasModel>(model, 1);
    alias->numFrames = numFrames;
    alias->frames = MF_AllocArray<AliasFrame>(model, numFrames);
    for (int f = 0; f < numFrames; f++) {
        AliasFrame *af = &alias->frames[f];
        // Every frame gets the same scale, which lets drawing treat both formats alike.
        VectorSet(af->scale, IDP3_XYZ_SCALE, IDP3_XYZ_SCALE, IDP3_XYZ_SCALE);
        MF_Vec3(fileFrames + f * IDP3_FRAME + 24, af->translate);
        ClearBounds(af->mins, af->maxs);
    }

    alias->numTags = numTags;
    // Tag t of frame f is stored at f * numTags + t, the order R_AliasModelLerpTag relies on.
    alias->tags = MF_AllocArray<AliasTag>(model, static_cast<std::int64_t>(numFrames) * numTags);
    for (int i = 0; i < numFrames * numTags; i++) {
        const byte *t = fileTags + i * IDP3_TAG;
        AliasTag *tag = &alias->tags[i];
        Mod_CopyName(tag->name, t, 64);
        MF_Vec3(t + 64, tag->origin);
        for (int a = 0; a < 3; a++)
            MF_Vec3(t + 76 + a * 12, tag->axis[a]);
    }

    alias->numMeshes = numMeshes;
    alias->meshes = MF_AllocArray<AliasMesh>(model, numMeshes);
    std::int64_t start = MF_Int(h + 100);
    for (int i = 0; i < numMeshes; i++) {
        Mod_LoadIDP3Mesh(model, &file, start, i, &alias->meshes[i], alias->frames, numFrames);
        // The mesh just loaded has had its header checked, so its size field at byte 104 can be
        // read directly. The resulting start is checked by the next mesh's own header span.
        start += MF_Int(file.data + start + 104);
    }

    ClearBounds(model->mins, model->maxs);
    model->radius = 0.0f;
    for (int f = 0; f < numFrames; f++) {
        AliasFrame *af = &alias->frames[f];
        // Turns the gathered bounds from stored units into model units in place. A stored -640
        // with a translate of 8 becomes -640 / 64 + 8 = -2.
        VectorMA(af->translate, IDP3_XYZ_SCALE, af->mins, af->mins);
        VectorMA(af->translate, IDP3_XYZ_SCALE, af->maxs, af->maxs);
        af->radius = RadiusFromBounds(af->mins, af->maxs);
        Mod_GrowModelBounds(model, af);
    }

    model->aliasModel = alias;
    model->type = MOD_ALIAS;
    guard.Done();
}

// Looks up the shaders for the skin names kept at load. IDP2 models hold their skins on the model
// and IDP3 models on each mesh, so both lists are walked. Queueing skips a skin whose shader is
// still null.
void Mod_TouchAliasModel(Model *model) {
    AliasModel *alias = model->aliasModel;
    if (!alias)
        return;
    for (int i = 0; i < alias->numSkins; i++)
        alias->skins[i].shader = R_RegisterSkin(alias->skins[i].name);
    for (int m = 0; m < alias->numMeshes; m++) {
        AliasMesh *mesh = &alias->meshes[m];
        for (int i = 0; i < mesh->numSkins; i++)
            mesh->skins[i].shader = R_RegisterSkin(mesh->skins[i].name);
    }
}

// ================================================================ drawing

vec4_t r_modelXyz[MAX_MODEL_VERTS];
// Filled outside shadow passes only; during a shadow pass it still holds an earlier mesh's
// normals.
vec3_t r_modelNormals[MAX_MODEL_VERTS];
// The one mesh description handed to the back end, refilled for each alias mesh drawn.
Mesh alias_mesh;
// The box and radius of the entity last given to R_AliasFrameBounds, with its scale applied but
// relative to its origin. They must be used before the next entity is measured.
vec3_t alias_mins;
vec3_t alias_maxs;
float alias_radius;

// Must run before the first alias mesh is drawn: drawing refills the counts, elements and texture
// coordinates, but relies on these two array pointers staying set.
void R_InitAliasArrays() {
    alias_mesh = Mesh{};
    alias_mesh.xyzArray = r_modelXyz;
    alias_mesh.normalsArray = r_modelNormals;
}

// Picks a level from the distance measured in model radii. With a radius of 32, a distance of 200
// and a 90 degree view, 200 / 32 gives 6; an r_lodscale of 5 brings it to 1, and without bias the
// result is lods[0]. Level 0 is the model itself, hence the index level - 1.
Model *R_ModelLODForEntity(const RenderEntity *e) {
    Model *model = e->model;
    if (!model || model->numLods == 0)
        return model;
    // A model without size has no distance at which to change.
    if (!(model->radius > 0.0f))
        return model;
    // In single precision, as the fields of view are: 90 degrees across
    // gives exactly the distance.
    const float d = Distance(viewOrigin, e->origin) * std::tan(DEG2RAD(r_refdef.fovX * 0.5f));
    // Whole levels, clamped before they become an int: NaN and huge
    // distances, a negative scale or bias cannot leave the lods.
    double lod = std::trunc(d / model->radius);
    if (r_lodscale->value != 0.0f)
        lod = std::trunc(lod / r_lodscale->value);
    // Only a positive bias counts and its fraction is dropped, so 0.9 changes nothing and 1.5 adds
    // one level.
    if (r_lodbias->value > 0.0f)
        lod += std::trunc(r_lodbias->value);
    // Written as a negated comparison so that NaN, which fails every comparison, also ends up with
    // the base model.
    if (!(lod >= 1.0))
        return model;
    // The comparison is made on the double, so only a value below numLods is converted. With three
    // lods, 7 becomes level 3, which is lods[2].
    const int level = lod >= model->numLods ? model->numLods : static_cast<int>(lod);
    return model->lods[level - 1];
}

namespace {

// The entity's frames within the model; an entity asking for one it does
// not have is set to frame 0.
void R_AliasCheckFrames(RenderEntity *e, const Model *model) {
    const AliasModel *a = model->aliasModel;
    if (e->frame < 0 || e->frame >= a->numFrames) {
        Com_DPrintf("R_DrawAliasModel %s: no such frame %d\n", model->name, e->frame);
        // The entity itself is changed, so the correction also holds for the later draw.
        e->frame = 0;
    }
    if (e->oldFrame < 0 || e->oldFrame >= a->numFrames) {
        Com_DPrintf("R_DrawAliasModel %s: no such oldframe %d\n", model->name, e->oldFrame);
        e->oldFrame = 0;
    }
}

// Measures the entity's pose into the shared alias bounds, correcting its frame numbers first so
// that both lookups stay inside the array.
void R_AliasFrameBounds(RenderEntity *e, const Model *model) {
    R_AliasCheckFrames(e, model);
    const AliasFrame *f = &model->aliasModel->frames[e->frame];
    const AliasFrame *o = &model->aliasModel->frames[e->oldFrame];
    if (f == o) {
        VectorCopy(f->mins, alias_mins);
        VectorCopy(f->maxs, alias_maxs);
        alias_radius = f->radius;
    } else {
        // A blended vertex lies between its places in the two frames, so a box around both frames
        // holds it whatever the blend.
        for (int i = 0; i < 3; i++) {
            alias_mins[i] = std::min(f->mins[i], o->mins[i]);
            alias_maxs[i] = std::max(f->maxs[i], o->maxs[i]);
        }
        alias_radius = std::max(f->radius, o->radius);
    }
    if (e->scale != 1.0f) {
        VectorScale(alias_mins, e->scale, alias_mins);
        VectorScale(alias_maxs, e->scale, alias_maxs);
        alias_radius *= e->scale;
    }
}

}  // namespace

// Shared with skeletal models: true when the entity with these bounds
// (model space) is not to be drawn in this view.
bool R_ModelCulled(const RenderEntity *e, const vec3_t mins, const vec3_t maxs, float radius) {
    // A weapon model is kept before any test, whatever its bounds.
    if (e->flags & RF_WEAPONMODEL)
        return false;
    // The viewer's own model shows up only in mirrors and portals.
    if ((e->flags & RF_VIEWERMODEL) && !mirrorView && !portalView)
        return true;
    // Without rotation the model's box is also a box in the world and can be tested directly. A
    // rotated one no longer lines up with the axes, so the sphere around the origin is used. The
    // scale is not applied here; the bounds must already include it.
    if (Matrix_Compare(e->axis, axis_identity)) {
        vec3_t boxMins, boxMaxs;
        VectorAdd(mins, e->origin, boxMins);
        VectorAdd(maxs, e->origin, boxMaxs);
        if (R_CullBox(boxMins, boxMaxs, CLIP_ALL_PLANES))
            return true;
    } else if (R_CullSphere(e->origin, radius, CLIP_ALL_PLANES)) {
        return true;
    }
    // In a mirror or portal view, whatever lies wholly behind the clip plane is dropped as well.
    // For an axial plane the type is the index of its axis, which saves the dot product: a plane
    // at x = 100 and an entity at x = 60 with radius 30 give d = -40, below -30, so it is culled.
    if ((mirrorView || portalView) && r_nocull->value == 0.0f) {
        const float d = clipPlane.type < PLANE_NON_AXIAL ? e->origin[clipPlane.type] - clipPlane.dist
                                                          : DotProduct(e->origin, clipPlane.normal) - clipPlane.dist;
        if (d < -radius)
            return true;
    }
    return false;
}

// Measures and culls the entity, then adds one list entry for each mesh and shader to be drawn.
// Frames, bounds and skins are those of the level of detail chosen here.
void R_QueueAliasModel(RenderEntity *e) {
    Model *m = R_ModelLODForEntity(e);
    if (!m || !m->aliasModel)
        return;
    R_AliasFrameBounds(e, m);
    // With shadows on nothing is culled, because a model outside the view can still throw a shadow
    // into it.
    if (r_shadows->value == 0.0f && R_ModelCulled(e, alias_mins, alias_maxs, alias_radius))
        return;
    Fog *fog = R_FogForSphere(e->origin, alias_radius);
    const AliasModel *a = m->aliasModel;
    for (int i = 0; i < a->numMeshes; i++) {
        const AliasMesh *mesh = &a->meshes[i];
        // Meshes are numbered -1, -2, -3 and so on, which R_DrawAliasMesh turns back into 0, 1, 2.
        const int number = -(i + 1);
        // An empty mesh draws nothing; an untouched skin has no shader yet.
        auto add = [&](Shader *shader) {
            if (shader && mesh->numTris > 0)
                R_AddMeshToList(fog, shader, number);
        };
        // The first source that applies wins: the skin file, the entity's shader, its skin number,
        // then the mesh's own skins. There is no falling back: if the skin file has no shader for
        // a mesh, that mesh is left out. A mesh with several skins and no other choice is queued
        // once for each of them.
        if (e->skinFile)
            add(R_FindShaderForSkinFile(e->skinFile, mesh->name));
        else if (e->customShader)
            add(e->customShader);
        else if (e->skinNumber >= 0 && e->skinNumber < a->numSkins)
            add(a->skins[e->skinNumber].shader);
        else if (mesh->numSkins == 1)
            add(mesh->skins[0].shader);
        else
            for (int s = 0; s < mesh->numSkins; s++)
                add(mesh->skins[s].shader);
    }
}

// The features a model mesh is batched with (alias and skeletal models).
unsigned R_ModelMeshFeatures(const Shader *shader, int shadowPass) {
    unsigned features = shader->features | MF_NONBATCHED;
    // Showing normals needs them even when the shader does not ask for them. Shadow passes are
    // left out, as alias meshes have no normals computed there.
    if (r_shownormals->value != 0.0f && !shadowPass)
        features |= MF_NORMALS;
    if (shader->flags & SHADER_AUTOSPRITE)
        features |= MF_NOCULL;
    return features;
}

// The model-space offset of the entity's old origin: A(oldOrigin - origin).
void R_ModelOldOriginOffset(const RenderEntity *e, vec3_t out) {
    // For an unrotated entity that moved from x = 0 to x = 10 this gives (-10, 0, 0), which
    // drawing blends in by backLerp to slide the model from its old place to the new one.
    vec3_t delta;
    VectorSubtract(e->oldOrigin, e->origin, delta);
    for (int k = 0; k < 3; k++)
        out[k] = DotProduct(e->axis[k], delta);
}

namespace {

// The sines and cosines of the 256 latitude or longitude bytes as the back
// end's normal decoding reads them from its period table, so that a normal
// is four lookups and gives what R_DecodeLatLongNormal gives.
struct LatLongTable {
    float sin[256];
    float cos[256];
};

// Built on the first call and kept from then on, so R_WaveSin must already give its final values
// when the first mesh with normals is drawn.
const LatLongTable &R_LatLongTable() {
    static const LatLongTable table = [] {
        LatLongTable t;
        for (int i = 0; i < 256; i++) {
            // The byte is a fraction of a full turn, with 255 a whole one. A quarter turn added to
            // the argument makes the sine a cosine.
            const float x = static_cast<float>(i) / 255.0f;
            t.sin[i] = R_WaveSin(x);
            t.cos[i] = R_WaveSin(x + 0.25f);
        }
        return t;
    }();
    return table;
}

// Blends one mesh between the entity's two frames into the shared arrays and draws it at once.
// Entries that do not fit the model passed in are skipped silently.
void R_DrawAliasMesh(const MeshListEntry *entry, const Model *model, float backLerp, int shadowPass) {
    RenderEntity *e = entry->entity;
    // In a direct view the viewer's own model is still let through for shadow passes, so it can
    // cast a shadow without being seen.
    if (!shadowPass && (e->flags & RF_VIEWERMODEL) && !mirrorView && !portalView)
        return;
    if (!model || !model->aliasModel)
        return;
    const AliasModel *a = model->aliasModel;
    const int i = -entry->meshNumber - 1;
    if (i < 0 || i >= a->numMeshes)
        return;
    const AliasMesh *mesh = &a->meshes[i];
    // A level of detail other than the queued one may have fewer frames.
    const int frame = e->frame >= 0 && e->frame < a->numFrames ? e->frame : 0;
    const int oldFrame = e->oldFrame >= 0 && e->oldFrame < a->numFrames ? e->oldFrame : 0;
    const AliasFrame *f = &a->frames[frame];
    const AliasFrame *o = &a->frames[oldFrame];

    vec3_t offset, move, frontScale, backScale;
    R_ModelOldOriginOffset(e, offset);
    // All that does not depend on the vertex is worked out once: the blended translation, and each
    // frame's scale with its weight folded in. With a scale of 1, backLerp 0.25, translates of 0
    // now and 4 before, and an offset of -8, the move is 0.25 * (4 - 8) = -1.
    for (int k = 0; k < 3; k++) {
        move[k] = (f->translate[k] + backLerp * (o->translate[k] + offset[k] - f->translate[k])) * e->scale;
        frontScale[k] = (1.0f - backLerp) * f->scale[k] * e->scale;
        backScale[k] = backLerp * o->scale[k] * e->scale;
    }
    const AliasVertex *fv = mesh->vertexes + static_cast<std::ptrdiff_t>(frame) * mesh->numVerts;
    const AliasVertex *ov = mesh->vertexes + static_cast<std::ptrdiff_t>(oldFrame) * mesh->numVerts;
    for (int v = 0; v < mesh->numVerts; v++) {
        float *xyz = r_modelXyz[v];
        for (int k = 0; k < 3; k++)
            xyz[k] = static_cast<float>(fv[v].point[k]) * frontScale[k] + move[k] +
                     static_cast<float>(ov[v].point[k]) * backScale[k];
        xyz[3] = 1.0f;
    }
    if (!shadowPass) {
        const LatLongTable &t = R_LatLongTable();
        for (int v = 0; v < mesh->numVerts; v++) {
            const byte *f0 = fv[v].latLong, *o0 = ov[v].latLong;
            const float sf = t.sin[f0[0]], so = t.sin[o0[0]];
            // Byte 0 is the angle down from the z axis and byte 1 the angle around it. A byte 0 of
            // zero has sine 0 and cosine 1 and gives (0, 0, 1) whatever byte 1 is.
            const vec3_t nf = {t.cos[f0[1]] * sf, t.sin[f0[1]] * sf, t.cos[f0[0]]};
            const vec3_t no = {t.cos[o0[1]] * so, t.sin[o0[1]] * so, t.cos[o0[0]]};
            float *n = r_modelNormals[v];
            // A plain linear blend, not normalized afterwards, so between two different normals
            // the result is shorter than unit length.
            for (int k = 0; k < 3; k++)
                n[k] = nf[k] + (no[k] - nf[k]) * backLerp;
        }
    }

    alias_mesh.numVertexes = mesh->numVerts;
    // A shadow pass gets no texture coordinates, just as it gets no fresh normals.
    alias_mesh.stArray = shadowPass ? nullptr : mesh->stArray;
    alias_mesh.indexes = mesh->elems;
    alias_mesh.numIndexes = mesh->numTris * 3;
    // The entity's transform has to be in place before the batch is drawn, as the vertices are in
    // model space.
    R_RotateForEntity(e);
    R_BatchMesh(&alias_mesh, R_ModelMeshFeatures(entry->shader, shadowPass));
    R_DrawMeshEntry(entry, shadowPass);
    if (shadowPass && r_shadows->value == 1.0f)
        R_DrawPlanarShadow(e);
}

}  // namespace

// Around a model's draw: the squeezed depth range, and a weapon's own
// projection (alias and skeletal models; a skeletal weapon is never
// mirrored, and always drawn with clockwise front faces).
void R_BeginModelDraw(const RenderEntity *e, bool skeletal) {
    // Pressing the model into the nearest 30 percent of the depth range, 0 to 0.3 for a full range
    // of 0 to 1, keeps it in front of walls it would otherwise poke into.
    if (e->flags & RF_DEPTHHACK)
        zvglDepthRange(depthMin, depthMin + 0.3f * (depthMax - depthMin));
    if (e->flags & RF_WEAPONMODEL) {
        const bool mirrored = !skeletal && (e->flags & RF_WEAPONMIRROR);
        zvglMatrixMode(GL_PROJECTION);
        zvglPushMatrix();
        zvglLoadIdentity();
        if (mirrored)
            zvglScalef(-1.0f, 1.0f, 1.0f);
        const double w = r_refdef.width, h = r_refdef.height;
        // The vertical angle is 2 * atan(h / w) in degrees, which amounts to 90 degrees across:
        // about 73.7 for a 4:3 view. It does not follow the view's own field of view, so a zoom
        // leaves the weapon's size alone.
        R_Perspective(std::atan(h / w) * 360.0 / ZV_PI, w / h, 4.0, 12288.0);
        zvglMatrixMode(GL_MODELVIEW);
        // Mirroring x reverses the winding of each triangle, so the front face has to be switched
        // along with it.
        if (mirrored || skeletal)
            zvglFrontFace(GL_CW);
    }
}

// Undoes R_BeginModelDraw going by the same entity flags, so these must not change in between or
// the projection stack loses its balance.
void R_EndModelDraw(const RenderEntity *e) {
    if (e->flags & RF_WEAPONMODEL) {
        zvglMatrixMode(GL_PROJECTION);
        zvglPopMatrix();
        zvglMatrixMode(GL_MODELVIEW);
        zvglFrontFace(GL_CCW);
    }
    if (e->flags & RF_DEPTHHACK)
        zvglDepthRange(depthMin, depthMax);
}

void R_DrawAliasModel(const MeshListEntry *entry, int shadowPass) {
    RenderEntity *e = entry->entity;
    R_BeginModelDraw(e, false);
    // With interpolation off the entity's own blend is zeroed, which shows the current frame at
    // the current origin.
    if (r_lerpmodels->value == 0.0f)
        e->backLerp = 0.0f;
    // The level of detail is chosen again for the view being drawn and can differ from the queued
    // one, which is why R_DrawAliasMesh checks the mesh number and the frames once more.
    R_DrawAliasMesh(entry, R_ModelLODForEntity(e), e->backLerp, shadowPass);
    R_EndModelDraw(e);
}

// Interpolates a named tag between two frames. Returns 1 with out filled in, or 0 with out
// untouched when the model, the name or the tag is missing.
int R_AliasModelLerpTag(Orientation *out, const AliasModel *model, int oldFrame, int frame, float lerpFrac,
                        const char *name) {
    if (!model || !name)
        return 0;
    int tag = 0;
    // Only frame 0 is searched, ignoring case, and the index found is used for the other frames
    // too, so a model must list its tags in the same order in each frame.
    while (tag < model->numTags && Zv_stricmp(model->tags[tag].name, name) != 0)
        tag++;
    if (tag == model->numTags) {
        Com_DPrintf("R_AliasModelLerpTag: no such tag %s\n", name);
        return 0;
    }
    if (oldFrame < 0 || oldFrame >= model->numFrames) {
        Com_DPrintf("R_AliasModelLerpTag %s: no such oldframe %i\n", name, oldFrame);
        oldFrame = 0;
    }
    if (frame < 0 || frame >= model->numFrames)
        frame = 0;
    // With three tags, tag 1 of frame 2 is entry 2 * 3 + 1 = 7.
    const AliasTag *a = &model->tags[oldFrame * model->numTags + tag];
    const AliasTag *b = &model->tags[frame * model->numTags + tag];
    // A lerpFrac of 0 gives the old frame and 1 the new one, the reverse of an entity's backLerp.
    // The axes are blended number by number and not made orthogonal or unit length again.
    for (int k = 0; k < 3; k++) {
        out->origin[k] = a->origin[k] + (b->origin[k] - a->origin[k]) * lerpFrac;
        for (int j = 0; j < 3; j++)
            out->axis[k][j] = a->axis[k][j] + (b->axis[k][j] - a->axis[k][j]) * lerpFrac;
    }
    return 1;
}
