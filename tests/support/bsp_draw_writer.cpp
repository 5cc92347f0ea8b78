// Drawable maps: the drawing data the collision writer leaves out.

#include "tests/support/bsp_draw_writer.h"

#include <cstring>

namespace bspw {

// AddVertex leaves the drawing bytes zero; they are filled here at fixed offsets: st at 0, lm at
// 8, the normal at 16 and the colour at 28.
int AddDrawVertex(Map &m, const DrawVertex &v) {
    const int n = AddVertex(m, v.xyz);
    // Taken after AddVertex has grown the list, since a later append may move the rows and leave
    // this pointer dangling.
    std::uint8_t *d = m.vertexes[static_cast<std::size_t>(n)].drawing;
    std::memcpy(d, v.st, 8);
    std::memcpy(d + 8, v.lm, 8);
    const float normal[3] = {v.normal.x, v.normal.y, v.normal.z};
    std::memcpy(d + 16, normal, 12);
    std::memcpy(d + 28, v.colour, 4);
    return n;
}

int AddDrawFace(Map &m, Drawing &d, const DrawFace &f) {
    FaceRow row{};
    row.shader = f.shader;
    row.fog = f.fog;
    row.type = f.type;
    // Read before the loop appends, so it is the number the face's first vertex is about to get;
    // the face's vertexes then follow one another.
    row.first_vertex = static_cast<std::int32_t>(m.vertexes.size());
    row.num_vertexes = static_cast<std::int32_t>(f.verts.size());
    for (const DrawVertex &v : f.verts)
        AddDrawVertex(m, v);
    // First element, element count and lightmap number. It has to be built before the insert
    // below: with 6 elements stored, a quad gets 6 and 6. The elements themselves stay as given,
    // relative to first_vertex.
    const std::int32_t drawing[3] = {static_cast<std::int32_t>(d.elements.size()),
                                     static_cast<std::int32_t>(f.elems.size()), f.lightmap};
    std::memcpy(row.drawing, drawing, sizeof drawing);
    d.elements.insert(d.elements.end(), f.elems.begin(), f.elems.end());
    // The origin fills floats 0 to 2 and vector i the three from 3 + 3 * i, so vector 2 lands in
    // floats 9 to 11.
    float vecs[12] = {f.lmOrigin.x, f.lmOrigin.y, f.lmOrigin.z};
    for (int i = 0; i < 3; i++) {
        vecs[3 + 3 * i] = f.lmVecs[i].x;
        vecs[4 + 3 * i] = f.lmVecs[i].y;
        vecs[5 + 3 * i] = f.lmVecs[i].z;
    }
    // Bytes 12 to 27 of the row's drawing data keep the zeros of row{}.
    std::memcpy(row.drawing + 28, vecs, sizeof vecs);
    row.patch_width = f.patchWidth;
    row.patch_height = f.patchHeight;
    return AddFace(m, row);
}

int AddQuad(Map &m, Drawing &d, int shader, Vec3 a, Vec3 b, Vec3 c, Vec3 dd, Vec3 normal, int lightmap) {
    DrawFace f;
    f.shader = shader;
    f.lightmap = lightmap;
    // Map faces wind clockwise seen from their front.
    const Vec3 ab = {b.x - a.x, b.y - a.y, b.z - a.z}, ac = {c.x - a.x, c.y - a.y, c.z - a.z};
    const Vec3 cross = {ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x};
    // The cross product points at a viewer who sees a, b, c counter-clockwise. For a floor (0,0),
    // (1,0), (1,1) with normal +Z it is (0, 0, 1), the dot product is 1, and b and dd change
    // places.
    const bool counterClockwise = cross.x * normal.x + cross.y * normal.y + cross.z * normal.z > 0.0f;
    const Vec3 corners[4] = {a, counterClockwise ? dd : b, c, counterClockwise ? b : dd};
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; i++) {
        DrawVertex v;
        v.xyz = corners[i];
        // Coordinates go by place in the face, not by argument: after an exchange dd gets (1, 0).
        v.st[0] = v.lm[0] = st[i][0];
        v.st[1] = v.lm[1] = st[i][1];
        v.normal = normal;
        f.verts.push_back(v);
    }
    f.elems = {0, 1, 2, 0, 2, 3};
    f.lmOrigin = a;
    f.lmVecs[2] = normal;
    return AddDrawFace(m, d, f);
}

// A lightmap takes 128 * 128 * 3 = 49152 bytes, so one that starts at byte 49152 is number 1. The
// numbers hold as long as the vector contains whole lightmaps.
int AddLightmap(Drawing &d, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    const std::size_t at = d.lightmaps.size();
    d.lightmaps.resize(at + 128 * 128 * 3);
    for (std::size_t i = at; i < d.lightmaps.size(); i += 3) {
        d.lightmaps[i] = r;
        d.lightmaps[i + 1] = g;
        d.lightmaps[i + 2] = b;
    }
    return static_cast<int>(at / (128 * 128 * 3));
}

int AddFog(Drawing &d, const char *shader, int brush, int visibleSide) {
    FogRow row{};
    // Copies at most 63 characters into a zeroed row, so the name stays terminated.
    std::strncpy(row.name, shader, sizeof row.name - 1);
    row.brush = brush;
    row.visibleSide = visibleSide;
    d.fogs.push_back(row);
    return static_cast<int>(d.fogs.size()) - 1;
}

template <typename T>
std::vector<std::uint8_t> Bytes(const std::vector<T> &rows) {
    std::vector<std::uint8_t> out(rows.size() * sizeof(T));
    if (!out.empty())
        std::memcpy(out.data(), rows.data(), out.size());
    return out;
}

// LumpContents has no rows for these lumps and leaves them empty unless lump_bytes is set. The
// data is copied, so whatever is added to the drawing later does not reach the map, and a second
// call changes nothing.
void FinishDrawing(Map &m, const Drawing &d) {
    if (!m.lump_bytes[LUMP_ELEMENTS])
        m.lump_bytes[LUMP_ELEMENTS] = Bytes(d.elements);
    if (!m.lump_bytes[LUMP_FOGS])
        m.lump_bytes[LUMP_FOGS] = Bytes(d.fogs);
    if (!m.lump_bytes[LUMP_LIGHTMAPS])
        m.lump_bytes[LUMP_LIGHTMAPS] = d.lightmaps;
    if (!m.lump_bytes[LUMP_LIGHTGRID])
        m.lump_bytes[LUMP_LIGHTGRID] = Bytes(d.grid);
}

// The drawing data stays in *d, which must not be null; call FinishDrawing before Write to get it
// into the file.
Map MakeDrawnRoomMap(Drawing *d, Vec3 mins, Vec3 maxs, bool lightmaps) {
    Map m;
    AddEntity(m, {{"classname", "worldspawn"}});
    const int sh = AddShader(m, "textures/room/wall", 0, kContentsSolid);
    constexpr float t = 16.0f;
    // The X walls span the full outer size, the Y walls fit between them, and floor and ceiling
    // fill what is left, so the brushes touch without overlapping.
    AddBoxBrush(m, {mins.x - t, mins.y - t, mins.z - t}, {mins.x, maxs.y + t, maxs.z + t}, sh);
    AddBoxBrush(m, {maxs.x, mins.y - t, mins.z - t}, {maxs.x + t, maxs.y + t, maxs.z + t}, sh);
    AddBoxBrush(m, {mins.x, mins.y - t, mins.z - t}, {maxs.x, mins.y, maxs.z + t}, sh);
    AddBoxBrush(m, {mins.x, maxs.y, mins.z - t}, {maxs.x, maxs.y + t, maxs.z + t}, sh);
    AddBoxBrush(m, {mins.x, mins.y, mins.z - t}, {maxs.x, maxs.y, mins.z}, sh);
    AddBoxBrush(m, {mins.x, mins.y, maxs.z}, {maxs.x, maxs.y, maxs.z + t}, sh);
    const float x0 = mins.x, y0 = mins.y, z0 = mins.z, x1 = maxs.x, y1 = maxs.y, z1 = maxs.z;
    auto lm = [&](int i) { return lightmaps ? AddLightmap(*d, static_cast<std::uint8_t>(40 + 20 * i), 60, 60) : -1; };
    // The six quads are listed counter-clockwise seen from inside the room, so AddQuad exchanges b
    // and d in each.
    AddQuad(m, *d, sh, {x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}, {1, 0, 0}, lm(0));
    AddQuad(m, *d, sh, {x1, y1, z0}, {x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {-1, 0, 0}, lm(1));
    AddQuad(m, *d, sh, {x1, y0, z0}, {x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {0, 1, 0}, lm(2));
    AddQuad(m, *d, sh, {x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {0, -1, 0}, lm(3));
    AddQuad(m, *d, sh, {x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {0, 0, 1}, lm(4));
    AddQuad(m, *d, sh, {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}, {x0, y0, z1}, {0, 0, -1}, lm(5));
    // Must follow the brushes and quads and precede the tree, which takes its bounds and its brush
    // and face ranges from model 0.
    CloseModel(m);
    BuildSpaceTree(m, {{mins, maxs, 0, 0}});
    return m;
}

}  // namespace bspw
