// The renderer's reading of a map: one BrushModel of draw-ready data in the
// map's pool (shared vertex arrays with converted colours, surfaces whose
// meshes point into them, shaders chosen per kind of face, fogs, the node
// and leaf tree, visibility, lightmaps and the light grid), the inline
// models, and the light grid's frame. The file is outside input: every
// offset, count and index is checked against what it points into.

#include <cmath>
#include <cstring>
#include <limits>

#include "game/zv_shared.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_world.h"
#include "zvcommon/bsp_file.h"
#include "zvcommon/common.h"
#include "zvcommon/cvar.h"
#include "zvcommon/mem.h"

namespace {

// One lightmap is a square of BSP_LIGHTMAP_SIZE texels a side, three bytes each. Mod_LoadLightmaps
// divides the lump's length by this to count the lightmaps.
constexpr int LIGHTMAP_BYTES = BSP_LIGHTMAP_SIZE * BSP_LIGHTMAP_SIZE * 3;

// The limit itself is refused, so a map may have at most 524287 elements.
constexpr int MAX_ELEMS = 0x80000;
// The sort key keeps a fog's number + 1 in one byte.
constexpr int MAX_FOGS = 255;
// The leaf's area + 1 indexes the refdef's area bits (32 bytes).
constexpr int MAX_AREAS = 256;
constexpr int ENTITY_KEY_CHARS = 32;
// The same size holds for a whole entity value and for each word that Mod_ParseGridSize cuts from
// it, so a word always fits its buffer. Shrinking one without the other would overrun the words.
constexpr int ENTITY_VALUE_CHARS = 1024;

// Every flare's quad.
std::int32_t flare_elems[6] = {0, 1, 2, 0, 2, 3};

// What the loaders hand on to each other during one load. It lives on the stack of
// Mod_LoadBrushModel, while the arrays the loaders build hang off bmodel and belong to the model's
// pool.
struct MapLoad {
    Model *model;
    BrushModel *bmodel;
    BspLumpData lumps[BSP_NUM_LUMPS];
    char funny[MAX_QPATH + 64];   // the partial-row message, with the map's name
};

// Zeroed pool memory for count records, refusing sizes the pool cannot hold.
template <typename T>
T *Mod_AllocArray(const MapLoad &m, long long count) {
    // An empty lump gives a null array. Loops over its rows then never run, but code that adds an
    // offset to such an array has to test it for null first.
    if (count <= 0)
        return nullptr;
    // Dividing the limit, instead of multiplying the count, tests the size before it is narrowed
    // to int. For a 16-byte record the largest count is 2147483647 / 16 = 134217727.
    if (count > std::numeric_limits<int>::max() / static_cast<long long>(sizeof(T)))
        Com_Error(ERR_DROP, "Mod_LoadBrushModel: %s is too large", m.model->name);
    return static_cast<T *>(Mem_Alloc(m.model->mempool, static_cast<int>(count * static_cast<long long>(sizeof(T)))));
}

int Mod_Rows(const MapLoad &m, int lump, int rowsize) {
    return Bsp_LumpRows(m.lumps[lump], rowsize, m.funny);
}

// The offset is computed as size_t so that a large row number cannot overflow an int. Nothing is
// checked here: i must be below the count Mod_Rows gave for the same lump and row size.
const byte *Mod_Row(const MapLoad &m, int lump, int rowsize, int i) {
    return m.lumps[lump].data + static_cast<std::size_t>(i) * static_cast<std::size_t>(rowsize);
}

// Text of at most size - 1 bytes from a fixed field that need not end in it.
void Mod_CopyName(char *out, std::size_t size, const byte *field, std::size_t fieldBytes) {
    std::size_t n = 0;
    // The field's length is tested before its byte is read, so a name that fills the field is not
    // read past its end. A 64-byte field without a NUL, copied to a 64-byte buffer, gives 63
    // characters.
    while (n < fieldBytes && n + 1 < size && field[n])
        n++;
    std::memcpy(out, field, n);
    out[n] = 0;
}

// Three numbers of a "gridsize" value, locale-proof: as floats, or as
// integers when any float reads 0.
void Mod_ParseGridSize(const char *value, vec3_t out) {
    // The zero fill ends each word, since only its characters are copied in. A value with fewer
    // than three words leaves the rest empty.
    char words[3][ENTITY_VALUE_CHARS] = {};
    const char *p = value;
    for (auto &word : words) {
        while (*p == ' ' || *p == '\t')
            p++;
        std::size_t n = 0;
        while (p[n] && p[n] != ' ' && p[n] != '\t')
            n++;
        std::memcpy(word, p, n);
        p += n;
    }
    for (int i = 0; i < 3; i++)
        out[i] = Cvar_StringToValue(words[i]);
    if (out[0] == 0.0f || out[1] == 0.0f || out[2] == 0.0f) {
        for (int i = 0; i < 3; i++)
            out[i] = static_cast<float>(Zv_ParseInt(words[i]));
    }
}

// Walks the entity text block by block, each a "{", pairs of key and value, and a "}", for the
// world's grid size alone. When none is found, gridSize stays zero and Mod_SetupLightGrid puts its
// default in place.
void Mod_LoadEntities(MapLoad &m) {
    const BspLumpData &l = m.lumps[BSP_LUMP_ENTITIES];
    VectorClear(m.model->gridSize);
    if (l.length <= 0)
        return;
    // The text ends at its NUL or at the end of its lump, whichever is first.
    auto *text = static_cast<char *>(Mem_TempMalloc(l.length + 1));
    std::memcpy(text, l.data, static_cast<std::size_t>(l.length));
    text[l.length] = 0;

    vec3_t gridsize = {0.0f, 0.0f, 0.0f};
    const char *data = text;
    for (;;) {
        const char *token = COM_Parse(&data, true);
        if (!data || std::strcmp(token, "{"))
            break;
        bool world = false;
        for (;;) {
            token = COM_Parse(&data, true);
            if (!data || !std::strcmp(token, "}"))
                break;
            char key[ENTITY_KEY_CHARS];
            Zv_strncpyz(key, token, sizeof key);
            // Trailing blanks are cut so that a key written as "gridsize " still matches below.
            for (std::size_t n = std::strlen(key); n > 0 && key[n - 1] == ' '; n--)
                key[n - 1] = 0;
            token = COM_Parse(&data, true);
            if (!data)
                break;
            char value[ENTITY_VALUE_CHARS];
            Zv_strncpyz(value, token, sizeof value);
            if (!std::strcmp(key, "classname") && !std::strcmp(value, "worldspawn"))
                world = true;
            else if (!std::strcmp(key, "gridsize"))
                Mod_ParseGridSize(value, gridsize);
        }
        // The size is stored only once the block has ended, because "classname" may stand after
        // "gridsize" in it.
        if (world)
            VectorCopy(gridsize, m.model->gridSize);
        if (!data)
            break;
    }
    Mem_Free(text);
}

// Splits the file's mixed rows into parallel arrays, so that one offset, a face's firstVert, finds
// the same vertex in each of them. In a row the position is at byte 0, texture coordinates at 12,
// lightmap coordinates at 20, the normal at 28 and the colour at 40.
void Mod_LoadVertexes(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_VERTEXES, BSP_VERTEX_ROW);
    bm->numVertexes = count;
    bm->xyzArray = Mod_AllocArray<vec4_t>(m, count);
    bm->normalsArray = Mod_AllocArray<vec3_t>(m, count);
    bm->stArray = Mod_AllocArray<vec2_t>(m, count);
    bm->lmstArray = Mod_AllocArray<vec2_t>(m, count);
    bm->colorsArray = Mod_AllocArray<byte_vec4_t>(m, count);
    // The setting is worked into the stored colours here, so a later change of it does not alter
    // the colours of a map already loaded.
    const bool fullbright = r_fullbright->value != 0.0f;
    for (int i = 0; i < count; i++) {
        const byte *row = Mod_Row(m, BSP_LUMP_VERTEXES, BSP_VERTEX_ROW, i);
        for (int j = 0; j < 3; j++) {
            bm->xyzArray[i][j] = Bsp_ReadFloat(row + 4 * j);
            bm->normalsArray[i][j] = Bsp_ReadFloat(row + 28 + 4 * j);
        }
        bm->xyzArray[i][3] = 0.0f;
        for (int j = 0; j < 2; j++) {
            bm->stArray[i][j] = Bsp_ReadFloat(row + 12 + 4 * j);
            bm->lmstArray[i][j] = Bsp_ReadFloat(row + 20 + 4 * j);
        }
        const byte *colour = row + 40;
        if (fullbright) {
            bm->colorsArray[i][0] = bm->colorsArray[i][1] = bm->colorsArray[i][2] = 255;
        } else {
            // A colour byte times r_mapColorScale can pass 255, and the cast to byte below does
            // not clamp. ColorNormalize therefore has to come before it.
            const vec3_t scaled = {colour[0] * r_mapColorScale, colour[1] * r_mapColorScale,
                                   colour[2] * r_mapColorScale};
            vec3_t normal;
            ColorNormalize(scaled, normal);
            for (int j = 0; j < 3; j++)
                bm->colorsArray[i][j] = static_cast<byte>(normal[j] * 255.0f);
        }
        // The alpha is kept as the file has it, with or without fullbright.
        bm->colorsArray[i][3] = colour[3];
    }
}

void Mod_LoadElems(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_ELEMENTS, BSP_INDEX_ROW);
    // A map without elements is refused too, so bm->elems is not null when the faces are read.
    if (count < 1 || count >= MAX_ELEMS)
        Com_Error(ERR_DROP, "MOD_LoadBmodel: bad surfedges count in %s: %i", m.model->name, count);
    bm->numElems = count;
    bm->elems = Mod_AllocArray<std::int32_t>(m, count);
    // The values are only copied here. An element counts from its face's first vertex, so its
    // range can be tested only when the face is known, in Mod_CheckFaceRanges.
    for (int i = 0; i < count; i++)
        bm->elems[i] = Bsp_ReadInt(Mod_Row(m, BSP_LUMP_ELEMENTS, BSP_INDEX_ROW, i));
}

void Mod_LoadLightmaps(MapLoad &m) {
    const BspLumpData &l = m.lumps[BSP_LUMP_LIGHTMAPS];
    // Leaving early keeps numLightmaps at zero, and Mod_LoadFaces then gives each surface the
    // lightmap number -1.
    if (l.length <= 0 || r_vertexlight->value != 0.0f)
        return;
    BrushModel *bm = m.bmodel;
    // The division drops a partial lightmap at the end of the lump, and only the whole ones are
    // copied.
    bm->numLightmaps = l.length / LIGHTMAP_BYTES;
    const long long bytes = static_cast<long long>(bm->numLightmaps) * LIGHTMAP_BYTES;
    bm->lightmapData = Mod_AllocArray<byte>(m, bytes);
    if (bytes)
        std::memcpy(bm->lightmapData, l.data, static_cast<std::size_t>(bytes));
}

void Mod_LoadLightgrid(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_LIGHTGRID, BSP_LIGHTGRID_ROW);
    bm->numLightGridElems = count;
    // The rows are copied as raw bytes, so LightGridElem must have exactly the size and layout of
    // a row in the file.
    bm->lightGrid = Mod_AllocArray<LightGridElem>(m, count);
    if (count)
        std::memcpy(bm->lightGrid, m.lumps[BSP_LUMP_LIGHTGRID].data, static_cast<std::size_t>(count) * BSP_LIGHTGRID_ROW);
}

// Rows that do not fit their lump, or too wide for the all-visible row,
// leave the map without visibility: every leaf is drawn.
void Mod_LoadVisibility(MapLoad &m) {
    const BspLumpData &l = m.lumps[BSP_LUMP_VISIBILITY];
    if (l.length <= 0)
        return;
    int numclusters, rowsize;
    if (Bsp_CheckVisHeader(l, MOD_NOVIS_BYTES, &numclusters, &rowsize) != BSP_VIS_OK) {
        Com_Printf("Mod_LoadVisibility: %s has bad visibility data (%i clusters, %i bytes a row), drawn without\n",
                   m.model->name, numclusters, rowsize);
        return;
    }
    if (numclusters == 0)
        return;
    // The 8 bytes are the header's two ints, the cluster count and the row size, kept in front of
    // the rows. With 100 clusters of 13 bytes a row the copy takes 8 + 1300 = 1308 bytes.
    // Mod_LoadLeafs reads the cluster count back from it.
    const long long bytes = 8 + static_cast<long long>(numclusters) * rowsize;
    m.bmodel->vis = Mod_AllocArray<byte>(m, bytes);
    std::memcpy(m.bmodel->vis, l.data, static_cast<std::size_t>(bytes));
}

// Stores names and flags only. The shader pointers stay null until Mod_LoadFaces meets the first
// face that uses each entry, since the kind of face decides how the shader is loaded.
void Mod_LoadShaderRefs(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_SHADERS, BSP_SHADER_ROW);
    bm->numShaderRefs = count;
    bm->shaderRefs = Mod_AllocArray<rbsp::ShaderRef>(m, count);
    for (int i = 0; i < count; i++) {
        const byte *row = Mod_Row(m, BSP_LUMP_SHADERS, BSP_SHADER_ROW, i);
        rbsp::ShaderRef *ref = &bm->shaderRefs[i];
        Mod_CopyName(ref->name, sizeof ref->name, row, 64);
        ref->flags = Bsp_ReadInt(row + 64);
        ref->contents = Bsp_ReadInt(row + 68);
    }
}

void Mod_LoadPlanes(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_PLANES, BSP_PLANE_ROW);
    bm->numPlanes = count;
    bm->planes = Mod_AllocArray<Plane>(m, count);
    for (int i = 0; i < count; i++) {
        const byte *row = Mod_Row(m, BSP_LUMP_PLANES, BSP_PLANE_ROW, i);
        Plane *p = &bm->planes[i];
        for (int j = 0; j < 3; j++)
            p->normal[j] = Bsp_ReadFloat(row + 4 * j);
        p->dist = Bsp_ReadFloat(row + 12);
        // This must follow the reading of the normal, from which the plane's category is worked
        // out.
        CategorizePlane(p);
    }
}

// Turns a plane number from the file into a pointer, for brush sides and nodes alike; who and
// record only name the culprit in the message. As in the other loaders, the number is used right
// after the test, which relies on Com_Error not returning.
Plane *Mod_PlaneNum(const MapLoad &m, int num, const char *who, int record) {
    if (num < 0 || num >= m.bmodel->numPlanes)
        Com_Error(ERR_DROP, "%s: bad plane number %i in %i of %s", who, num, record, m.model->name);
    return &m.bmodel->planes[num];
}

// Keeps only the plane of each side, so the planes must be loaded before.
void Mod_LoadBrushSides(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_BRUSHSIDES, BSP_BRUSHSIDE_ROW);
    bm->numBrushSides = count;
    bm->brushSides = Mod_AllocArray<rbsp::BrushSide>(m, count);
    for (int i = 0; i < count; i++)
        bm->brushSides[i].plane =
            Mod_PlaneNum(m, Bsp_ReadInt(Mod_Row(m, BSP_LUMP_BRUSHSIDES, BSP_BRUSHSIDE_ROW, i)), "Mod_LoadBrushSides", i);
}

void Mod_LoadBrushes(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_BRUSHES, BSP_BRUSH_ROW);
    bm->numBrushes = count;
    bm->brushes = Mod_AllocArray<rbsp::Brush>(m, count);
    for (int i = 0; i < count; i++) {
        const byte *row = Mod_Row(m, BSP_LUMP_BRUSHES, BSP_BRUSH_ROW, i);
        const int first = Bsp_ReadInt(row);
        const int sides = Bsp_ReadInt(row + 4);
        if (!Bsp_RangeOk(first, sides, bm->numBrushSides))
            Com_Error(ERR_DROP, "Mod_LoadBrushes: bad side range %i + %i in brush %i of %s", first, sides, i,
                      m.model->name);
        bm->brushes[i].numSides = sides;
        // A brush without sides gets a null pointer, as its first number need not name a side at
        // all.
        bm->brushes[i].firstSide = sides ? &bm->brushSides[first] : nullptr;
    }
}

// Gives each fog its shader and the planes of the brush that bounds it. The planes are pointers
// into the map's own array, reached through the brush sides, so planes, sides and brushes must all
// be loaded by now.
void Mod_LoadFogs(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_FOGS, BSP_FOG_ROW);
    if (count > MAX_FOGS)
        Com_Error(ERR_DROP, "Mod_LoadFogs: %s has too many fogs (%i > %i)", m.model->name, count, MAX_FOGS);
    bm->numFogs = count;
    bm->fogs = Mod_AllocArray<Fog>(m, count);
    for (int i = 0; i < count; i++) {
        const byte *row = Mod_Row(m, BSP_LUMP_FOGS, BSP_FOG_ROW, i);
        const int brushNum = Bsp_ReadInt(row + 64);
        const int visibleSide = Bsp_ReadInt(row + 68);
        // The fog keeps its place, so that the fog numbers in the faces still match, but stays
        // zeroed. Mod_LoadFaces sees that it has no planes and attaches it to no surface.
        if (visibleSide == -1)
            continue;
        if (brushNum < 0 || brushNum >= bm->numBrushes)
            Com_Error(ERR_DROP, "Mod_LoadFogs: bad brush number %i in fog %i of %s", brushNum, i, m.model->name);
        const rbsp::Brush *brush = &bm->brushes[brushNum];
        // Passing this test also proves that the brush has at least one side, so firstSide is not
        // null below.
        if (visibleSide < 0 || visibleSide >= brush->numSides)
            Com_Error(ERR_DROP, "Mod_LoadFogs: bad visible side %i in fog %i of %s", visibleSide, i, m.model->name);
        char name[MAX_QPATH];
        Mod_CopyName(name, sizeof name, row, 64);
        Fog *fog = &bm->fogs[i];
        fog->visiblePlane = brush->firstSide[visibleSide].plane;
        fog->shader = R_RegisterShader(name);
        fog->numPlanes = brush->numSides;
        fog->planes = Mod_AllocArray<Plane *>(m, brush->numSides);
        for (int j = 0; j < brush->numSides; j++)
            fog->planes[j] = brush->firstSide[j].plane;
    }
}

// Decodes one row without judging its values; the callers must check them before use. The three
// lightmap vectors start at bytes 60, 72 and 84, and the last field ends at byte 104.
BspFace Mod_ReadFace(const byte *row) {
    BspFace f;
    f.shaderNum = Bsp_ReadInt(row);
    f.fogNum = Bsp_ReadInt(row + 4);
    f.faceType = Bsp_ReadInt(row + 8);
    f.firstVert = Bsp_ReadInt(row + 12);
    f.numVerts = Bsp_ReadInt(row + 16);
    f.firstElem = Bsp_ReadInt(row + 20);
    f.numElems = Bsp_ReadInt(row + 24);
    f.lightmapNum = Bsp_ReadInt(row + 28);
    for (int j = 0; j < 4; j++)
        f.lightmapRect[j] = Bsp_ReadInt(row + 32 + 4 * j);
    for (int j = 0; j < 3; j++) {
        f.lightmapOrigin[j] = Bsp_ReadFloat(row + 48 + 4 * j);
        for (int k = 0; k < 3; k++)
            f.lightmapVecs[j][k] = Bsp_ReadFloat(row + 60 + 12 * j + 4 * k);
    }
    f.patchWidth = Bsp_ReadInt(row + 96);
    f.patchHeight = Bsp_ReadInt(row + 100);
    return f;
}

// The vertexes and elements a face draws lie in the map's arrays, and every
// element names one of the face's own vertexes.
void Mod_CheckFaceRanges(const MapLoad &m, const BspFace &f, int i) {
    const BrushModel *bm = m.bmodel;
    if (!Bsp_RangeOk(f.firstVert, f.numVerts, bm->numVertexes))
        Com_Error(ERR_DROP, "Mod_LoadFaces: bad vertex range %i + %i in face %i of %s", f.firstVert, f.numVerts, i,
                  m.model->name);
    // A patch gets its mesh from Mod_CreatePatchMesh and not from the map's elements, so only its
    // vertex range matters here.
    if (f.faceType == FACE_PATCH)
        return;
    if (!Bsp_RangeOk(f.firstElem, f.numElems, bm->numElems))
        Com_Error(ERR_DROP, "Mod_LoadFaces: bad element range %i + %i in face %i of %s", f.firstElem, f.numElems,
                  i, m.model->name);
    for (int j = 0; j < f.numElems; j++) {
        const std::int32_t e = bm->elems[f.firstElem + j];
        // Elements count from the face's first vertex: a face with firstVert 1000 and 4 vertexes
        // may use 0 to 3, not 1000 to 1003. Mod_SharedMesh depends on it, as it moves the array
        // pointers up by firstVert.
        if (e < 0 || e >= f.numVerts)
            Com_Error(ERR_DROP, "Mod_LoadFaces: bad element %i in face %i of %s", e, i, m.model->name);
    }
}

// Builds a mesh holding nothing but the flare's position and packs its colour into the surface.
// The indexes name four corners while xyzArray has one entry, so they must not be used to look up
// vertexes in it directly.
Mesh *Mod_FlareMesh(const MapLoad &m, const BspFace &f, Surface *surf) {
    auto *mesh = static_cast<Mesh *>(Mem_Alloc(m.model->mempool, sizeof(Mesh)));
    auto *xyz = Mod_AllocArray<vec4_t>(m, 1);
    VectorCopy(f.lightmapOrigin, xyz[0]);
    mesh->numVertexes = 1;
    mesh->xyzArray = xyz;
    mesh->numIndexes = 6;
    mesh->indexes = flare_elems;
    std::uint32_t colour = 0;
    for (int j = 0; j < 3; j++) {
        // Each channel is clamped so that it cannot spill into its neighbour's byte. The first
        // channel takes the lowest byte: (1.0, 0.5, 0.0) gives 255, 127 and 0, packed as 0x7FFF.
        const int c = Zv_TruncToInt(f.lightmapVecs[0][j] * 255.0f);
        colour |= static_cast<std::uint32_t>(c < 0 ? 0 : c > 255 ? 255 : c) << (8 * j);
    }
    // In a flare's surface this field holds the packed colour, so code that treats it as light
    // bits must look at the face type first.
    surf->dlightBits = colour;
    return mesh;
}

// Copies no vertexes: the mesh points into the map's arrays, and a write through it changes the
// map's data. The ranges must have passed Mod_CheckFaceRanges.
Mesh *Mod_SharedMesh(const MapLoad &m, const BspFace &f) {
    const BrushModel *bm = m.bmodel;
    auto *mesh = static_cast<Mesh *>(Mem_Alloc(m.model->mempool, sizeof(Mesh)));
    mesh->numVertexes = f.numVerts;
    mesh->xyzArray = bm->xyzArray + f.firstVert;
    mesh->normalsArray = bm->normalsArray + f.firstVert;
    mesh->stArray = bm->stArray + f.firstVert;
    mesh->lmstArray = bm->lmstArray + f.firstVert;
    mesh->colorsArray = bm->colorsArray + f.firstVert;
    mesh->numIndexes = f.numElems;
    mesh->indexes = bm->elems + f.firstElem;
    return mesh;
}

// Turns each face into a surface with its lightmap number, mesh, shader, fog and bounds. It looks
// into the vertexes, elements, lightmap count, shader entries and fogs, so it must run after all
// of their loaders.
void Mod_LoadFaces(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_FACES, BSP_FACE_ROW);
    bm->numSurfaces = count;
    bm->surfaces = Mod_AllocArray<Surface>(m, count);
    const bool vertexLight = r_vertexlight->value != 0.0f;
    for (int i = 0; i < count; i++) {
        const BspFace f = Mod_ReadFace(Mod_Row(m, BSP_LUMP_FACES, BSP_FACE_ROW, i));
        Surface *surf = &bm->surfaces[i];
        if (f.shaderNum < 0 || f.shaderNum >= bm->numShaderRefs)
            Com_Error(ERR_DROP, "MOD_LoadBmodel: bad shader number");
        // A flare is built from its lightmap origin and first lightmap vector alone, so its vertex
        // and element ranges are never used and need not be valid.
        if (f.faceType != FACE_FLARE)
            Mod_CheckFaceRanges(m, f, i);

        VectorCopy(f.lightmapOrigin, surf->origin);
        surf->faceType = f.faceType;
        // Every number that names no lightmap is -1, as the mesh list and
        // the back end expect.
        surf->lightmapNum = (vertexLight || f.lightmapNum < 0 || f.lightmapNum >= bm->numLightmaps) ? -1 : f.lightmapNum;

        if (f.faceType == FACE_PATCH)
            Mod_CreatePatchMesh(m.model, &f, surf);
        else if (f.faceType == FACE_FLARE)
            surf->mesh = Mod_FlareMesh(m, f, surf);
        else
            surf->mesh = Mod_SharedMesh(m, f);

        // The first face to use an entry decides the type its shader is loaded with; later faces
        // with the same shader number take that shader as it is.
        rbsp::ShaderRef *ref = &bm->shaderRefs[f.shaderNum];
        if (!ref->shader) {
            // The flare test comes first because a flare without a lightmap would otherwise be
            // taken for a vertex-lit face.
            int type = SHADER_BSP;
            if (f.faceType == FACE_FLARE)
                type = SHADER_BSP_FLARE;
            else if (f.faceType == FACE_SOUP || vertexLight || surf->lightmapNum < 0)
                type = SHADER_BSP_VERTEX;
            ref->shader = R_Shader_Load(ref->name, type, 0);
            ref->shader->registrationSequence = r_registrationSequence;
        }
        surf->shaderRef = ref;
        // A fog number out of range, or a fog left zeroed by Mod_LoadFogs, is no error: the
        // surface simply has no fog.
        if (f.fogNum >= 0 && f.fogNum < bm->numFogs && bm->fogs[f.fogNum].numPlanes && bm->fogs[f.fogNum].shader)
            surf->fog = &bm->fogs[f.fogNum];

        const Mesh *mesh = surf->mesh;
        // Only a patch can arrive here without a mesh, since the other two kinds always get one.
        // Its bounds are left unset.
        if (!mesh)
            continue;
        ClearBounds(surf->mins, surf->maxs);
        for (int j = 0; j < mesh->numVertexes; j++)
            AddPointToBounds(mesh->xyzArray[j], surf->mins, surf->maxs);
        // In a planar face this replaces the lightmap origin copied above with the third lightmap
        // vector, so what origin means depends on faceType.
        if (f.faceType == FACE_PLANAR)
            VectorCopy(f.lightmapVecs[2], surf->origin);
        Mod_FixupSurfaceTexcoords(surf);
    }
}

// Turns the leaves' list of face numbers into pointers to surfaces. It needs the surfaces in
// place, and Mod_LoadLeafs then takes ranges of this list.
void Mod_ParseMarksurfaces(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_LEAFFACES, BSP_INDEX_ROW);
    bm->numMarkSurfaces = count;
    bm->markSurfaces = Mod_AllocArray<Surface *>(m, count);
    for (int i = 0; i < count; i++) {
        const int num = Bsp_ReadInt(Mod_Row(m, BSP_LUMP_LEAFFACES, BSP_INDEX_ROW, i));
        if (num < 0 || num >= bm->numSurfaces)
            Com_Error(ERR_DROP, "Mod_ParseMarksurfaces: bad surface number");
        bm->markSurfaces[i] = &bm->surfaces[num];
    }
}

void Mod_LoadLeafs(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_LEAFS, BSP_LEAF_ROW);
    bm->numLeafs = count;
    bm->leafs = Mod_AllocArray<Leaf>(m, count);
    // The first int of the kept visibility data is the cluster count. Without that data there is
    // nothing to compare with, and a leaf's cluster number goes unchecked.
    const int numclusters = bm->vis ? Bsp_ReadInt(bm->vis) : 0;
    for (int i = 0; i < count; i++) {
        const byte *row = Mod_Row(m, BSP_LUMP_LEAFS, BSP_LEAF_ROW, i);
        Leaf *leaf = &bm->leafs[i];
        for (int j = 0; j < 3; j++) {
            leaf->mins[j] = static_cast<float>(Bsp_ReadInt(row + 8 + 4 * j));
            leaf->maxs[j] = static_cast<float>(Bsp_ReadInt(row + 20 + 4 * j));
        }
        const int cluster = Bsp_ReadInt(row);
        // All negative clusters become -1, so later code has one value to test for.
        leaf->cluster = cluster < 0 ? -1 : cluster;
        if (bm->vis && leaf->cluster >= numclusters)
            Com_Error(ERR_DROP, "MOD_LoadBmodel: leaf cluster > numclusters");
        const int area = Bsp_ReadInt(row + 4);
        // The file's -1 to 254 become 0 to 255, which just fit the 256 area bits. An area of 255
        // would become 256, one past the end.
        if (area < -1 || area >= MAX_AREAS - 1)
            Com_Error(ERR_DROP, "Mod_LoadLeafs: bad area %i in leaf %i of %s (at most %i areas)", area, i,
                      m.model->name, MAX_AREAS);
        leaf->area = area + 1;

        // A leaf is empty when its box has no extent on all three axes, and inverted when it is
        // turned round on any one. Both lose their surfaces, while a box that is flat on a single
        // axis keeps them.
        bool empty = true;
        bool inverted = false;
        for (int j = 0; j < 3; j++) {
            inverted |= leaf->mins[j] > leaf->maxs[j];
            empty &= leaf->mins[j] == leaf->maxs[j];
        }
        // The range is held in 64 bits so that first + num cannot overflow. Unlike other ranges it
        // is trimmed instead of refused: with 100 entries, first 90 and num 20 leave 10.
        long long first = Bsp_ReadInt(row + 32);
        long long num = (inverted || empty) ? 0 : Bsp_ReadInt(row + 36);
        if (first < 0 || first > bm->numMarkSurfaces || num < 0)
            num = 0;
        else if (first + num > bm->numMarkSurfaces)
            num = bm->numMarkSurfaces - first;
        // An empty range may still carry a first number that is negative or too large, so it is
        // reset to keep the pointer below inside the array.
        if (num == 0)
            first = 0;
        leaf->numMarkSurfaces = static_cast<std::int32_t>(num);
        leaf->firstMarkSurface = bm->markSurfaces ? bm->markSurfaces + first : nullptr;
    }
}

// Works in two passes: the children are read and checked as plain numbers, and become pointers
// only once the whole tree has proved sound. Planes and leaves must be loaded first.
void Mod_LoadNodes(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_NODES, BSP_NODE_ROW);
    bm->numNodes = count;
    bm->nodes = Mod_AllocArray<Node>(m, count);
    if (!count)
        return;
    auto *children = static_cast<std::int32_t(*)[2]>(Mem_TempMalloc(count * static_cast<int>(sizeof(std::int32_t[2]))));
    try {
        for (int i = 0; i < count; i++) {
            const byte *row = Mod_Row(m, BSP_LUMP_NODES, BSP_NODE_ROW, i);
            bm->nodes[i].plane = Mod_PlaneNum(m, Bsp_ReadInt(row), "Mod_LoadNodes", i);
            for (int j = 0; j < 2; j++) {
                const int c = Bsp_ReadInt(row + 4 + 4 * j);
                // A child of zero or more names a node, a negative one a leaf counted from -1: -1
                // is leaf 0 and -5 is leaf 4.
                const bool ok = c >= 0 ? c < count : -1LL - c < bm->numLeafs;
                if (!ok)
                    Com_Error(ERR_DROP, "Mod_LoadNodes: bad child %i in node %i of %s", c, i, m.model->name);
                children[i][j] = c;
            }
        }
        // Every walk of the tree ends: no node is reached twice, none lies
        // on a cycle, and no path is deeper than the walks may recurse.
        Bsp_CheckNodeTree(children[0], sizeof children[0], count, "Mod_LoadNodes");
    } catch (...) {
        // The numbers are in temporary memory outside the model's pool, so they must be freed here
        // before an error from the checks passes on.
        Mem_Free(children);
        throw;
    }
    for (int i = 0; i < count; i++) {
        for (int j = 0; j < 2; j++) {
            const int c = children[i][j];
            // A leaf is stored under the type of a node pointer, so a walk of the tree must tell
            // the two apart before it uses fields that only a node has.
            bm->nodes[i].children[j] = c >= 0 ? &bm->nodes[c] : reinterpret_cast<Node *>(&bm->leafs[-1 - c]);
        }
    }
    Mem_Free(children);
}

void Mod_LoadSubmodels(MapLoad &m) {
    BrushModel *bm = m.bmodel;
    const int count = Mod_Rows(m, BSP_LUMP_MODELS, BSP_MODEL_ROW);
    // The first model is the world itself, and Mod_LoadBrushModel copies it back into the map's
    // model, so one must exist.
    if (count < 1)
        Com_Error(ERR_DROP, "Mod_LoadSubmodels: %s has no models", m.model->name);
    if (count > MAX_INLINE_MODELS)
        Com_Error(ERR_DROP, "Mod_LoadSubmodels: %s has too many models (%i > %i)", m.model->name, count,
                  MAX_INLINE_MODELS);
    bm->numSubmodels = count;
    bm->submodels = Mod_AllocArray<Submodel>(m, count);
    for (int i = 0; i < count; i++) {
        const byte *row = Mod_Row(m, BSP_LUMP_MODELS, BSP_MODEL_ROW, i);
        Submodel *out = &bm->submodels[i];
        for (int j = 0; j < 3; j++) {
            // The box is widened by one unit on every side. Mod_SetupLightGrid takes that unit off
            // again, so the two must change together.
            out->mins[j] = Bsp_ReadFloat(row + 4 * j) - 1.0f;
            out->maxs[j] = Bsp_ReadFloat(row + 12 + 4 * j) + 1.0f;
        }
        out->radius = RadiusFromBounds(out->mins, out->maxs);
        out->firstSurface = Bsp_ReadInt(row + 24);
        out->numSurfaces = Bsp_ReadInt(row + 28);
        if (!Bsp_RangeOk(out->firstSurface, out->numSurfaces, bm->numSurfaces))
            Com_Error(ERR_DROP, "Mod_LoadSubmodels: bad surface range %i + %i in model %i of %s", out->firstSurface,
                      out->numSurfaces, i, m.model->name);
    }
}

// Cells of the grid along one axis, never negative; in doubles, since the
// bounds come from the file.
int Mod_GridCells(double mins, double top, double size) {
    // Counts both end points: from -192 to 256 in steps of 64 there are 448 / 64 + 1 = 8 cells.
    // The result falls below one when no grid point lies inside the bounds.
    const int cells = Zv_TruncToInt((top - mins) / size + 1.0);
    return cells < 0 ? 0 : cells;
}

void Mod_SetupLightGrid(Model *model) {
    // Written as "not at least 1" so that a NaN fails as well. One bad axis replaces all three
    // sizes.
    if (!(model->gridSize[0] >= 1.0f) || !(model->gridSize[1] >= 1.0f) || !(model->gridSize[2] >= 1.0f))
        VectorSet(model->gridSize, 64.0f, 64.0f, 128.0f);
    for (int i = 0; i < 3; i++) {
        const double s = model->gridSize[i];
        // The grid starts at the first multiple of the cell size inside the bounds and ends at the
        // last. With size 64, mins of -201 give -200 / 64 = -3.125, rounded up to -3, so -192;
        // maxs of 301 give 4.6875, rounded down to 4, so 256.
        model->gridMins[i] = static_cast<float>(s * std::ceil((model->mins[i] + 1.0) / s));
        const double top = s * std::floor((model->maxs[i] - 1.0) / s);
        model->gridBounds[i] = Mod_GridCells(model->gridMins[i], top, s);
    }
    // The fourth bound is the number of cells in one layer, the step from a cell to the one above
    // it. It is multiplied in 64 bits and held at the largest int.
    const long long plane = static_cast<long long>(model->gridBounds[0]) * model->gridBounds[1];
    model->gridBounds[3] = plane > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                                   : static_cast<int>(plane);
}

}  // namespace

// Checks the header, reads the lumps through the loaders above and fills the inline models. The
// model's own bounds and light grid come last, as they depend on the first submodel.
void Mod_LoadBrushModel(Model *model, Model *, const void *buffer, int length) {
    model->type = MOD_BRUSH;
    // Only the first slot of mod_known may hold a map, since the inline models are one shared
    // table that a second map would overwrite.
    if (model != &mod_known[0])
        Com_Error(ERR_DROP, "Loaded a brush model after the world");
    const byte *file = static_cast<const byte *>(buffer);
    // This has to come before the version is read, as a shorter file might not even reach that
    // field.
    if (length < BSP_HEADER_SIZE)
        Com_Error(ERR_DROP, "Mod_LoadBrushModel: %s is too short for a map (%i bytes)", model->name, length);
    const int version = Bsp_ReadInt(file + 4);
    if (version != BSP_VERSION_46 && version != BSP_VERSION_47)
        Com_Error(ERR_DROP, "Mod_LoadBrushModel: %s has wrong version number (%i should be %i or %i)", model->name,
                  version, BSP_VERSION_46, BSP_VERSION_47);

    MapLoad m = {};
    m.model = model;
    m.bmodel = static_cast<BrushModel *>(Mem_Alloc(model->mempool, sizeof(BrushModel)));
    model->brushModel = m.bmodel;
    Com_sprintf(m.funny, sizeof m.funny, "MOD_LoadBmodel: funny lump size in %s", model->name);
    // One bit for each lump to read. The leaf brushes are left out, as no loader here uses them.
    constexpr unsigned read = ((1u << BSP_NUM_LUMPS) - 1) & ~(1u << BSP_LUMP_LEAFBRUSHES);
    Bsp_ReadLumps(file, length, read, "Mod_LoadBrushModel", model->name, m.lumps);

    // The order matters from here on: a loader that checks numbers against another lump's count,
    // or points into its array, must run after that lump's loader. Faces come after shaders and
    // fogs, leaves after visibility and the face list, nodes after leaves.
    Mod_LoadEntities(m);
    Mod_LoadVertexes(m);
    Mod_LoadElems(m);
    Mod_LoadLightmaps(m);
    Mod_LoadLightgrid(m);
    Mod_LoadVisibility(m);
    Mod_LoadShaderRefs(m);
    Mod_LoadPlanes(m);
    Mod_LoadBrushSides(m);
    Mod_LoadBrushes(m);
    Mod_LoadFogs(m);
    Mod_LoadFaces(m);
    Mod_ParseMarksurfaces(m);
    Mod_LoadLeafs(m);
    Mod_LoadNodes(m);
    Mod_LoadSubmodels(m);

    R_BuildLightmaps(m.bmodel);

    BrushModel *bm = m.bmodel;
    for (int i = 0; i < bm->numSubmodels; i++) {
        const Submodel *sub = &bm->submodels[i];
        // Each inline model starts as a copy of the whole model and so shares its map data; only
        // the surface range, bounds and radius are its own.
        Model *inl = &mod_inline[i];
        *inl = *model;
        inl->firstModelSurface = bm->surfaces ? bm->surfaces + sub->firstSurface : nullptr;
        inl->numModelSurfaces = sub->numSurfaces;
        VectorCopy(sub->mins, inl->mins);
        VectorCopy(sub->maxs, inl->maxs);
        inl->radius = sub->radius;
    }
    *model = mod_inline[0];
    // This needs the bounds that the model has just taken from the first submodel. The inline
    // models were copied earlier, so they do not receive the grid's frame worked out here.
    Mod_SetupLightGrid(model);
}
