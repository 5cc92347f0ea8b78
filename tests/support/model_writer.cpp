/*
 * Turns in-memory model descriptions into the bytes of five file formats: IDP2, IDP3, IDS2, SKM1
 * and SKP. Each Write appends to one growing vector through the small Add helpers, so the order of
 * the statements is the order of the records in the result. Offsets are either worked out
 * beforehand from record counts and fixed record sizes, or written as zero and patched with PutInt
 * once the position is known. Count overrides mostly touch the header alone, but in IDP2 they also
 * shape the frame records.
 */
#include "tests/support/model_writer.h"

#include <algorithm>
#include <cstring>

namespace mdlw {

namespace {

// The shifts work on the unsigned value, so negative numbers are well defined and the byte order
// does not depend on the host: -2 becomes FE FF FF FF.
void AddInt(Bytes &b, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; i++)
        b.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

void AddUInt(Bytes &b, std::uint32_t v) { AddInt(b, static_cast<std::int32_t>(v)); }

void AddShort(Bytes &b, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    b.push_back(static_cast<std::uint8_t>(u));
    b.push_back(static_cast<std::uint8_t>(u >> 8));
}

// Copies the bits of the float instead of converting its value: 1.0f is 0x3F800000 and lands as 00
// 00 80 3F.
void AddFloat(Bytes &b, float f) {
    std::int32_t i;
    std::memcpy(&i, &f, sizeof i);
    AddInt(b, i);
}

void AddFloats(Bytes &b, const float *f, int n) {
    for (int i = 0; i < n; i++)
        AddFloat(b, f[i]);
}

// A name field of size bytes, NUL-padded (a name of size bytes or more
// fills the field without a terminator).
void AddName(Bytes &b, const std::string &name, std::size_t size) {
    // Writing a four-letter tag with size 4 uses the unterminated case: exactly the four letters
    // go out.
    for (std::size_t i = 0; i < size; i++)
        b.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
}

std::int32_t Size(const Bytes &b) { return static_cast<std::int32_t>(b.size()); }

}  // namespace

// Only overwrites and never grows the buffer. at() throws std::out_of_range when one of the four
// bytes lies past the end, after the bytes before it have been changed.
void PutInt(Bytes &b, std::size_t offset, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; i++)
        b.at(offset + static_cast<std::size_t>(i)) = static_cast<std::uint8_t>(u >> (8 * i));
}

void PutFloat(Bytes &b, std::size_t offset, float v) {
    std::int32_t i;
    std::memcpy(&i, &v, sizeof i);
    PutInt(b, offset, i);
}

// The rotation part is the identity; the translation is the last column of each row, elements 3, 7
// and 11.
Pose TranslatePose(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z}; }

// ---- IDP2

Bytes Write(const Md2 &m) {
    // Without an override the first frame decides the vertex count for the whole file, and a model
    // with no frames has zero.
    const std::int32_t numVerts = m.numVerts.value_or(m.frames.empty() ? 0 : static_cast<std::int32_t>(m.frames[0].verts.size()));
    // A frame is 12 bytes of scale, 12 of translate, 16 of name and 4 per vertex, so three
    // vertices give 52. An overridden vertex count changes this size too unless frameSize is given
    // as well.
    const std::int32_t frameSize = m.frameSize.value_or(40 + 4 * numVerts);
    // The header is 17 four-byte fields, 68 bytes. With one skin, three st pairs, one triangle and
    // one 52-byte frame, the later offsets are 132, 144, 156 and 208.
    const std::int32_t ofsSkins = 68;
    const std::int32_t ofsSt = ofsSkins + 64 * static_cast<std::int32_t>(m.skins.size());
    const std::int32_t ofsTris = ofsSt + 4 * static_cast<std::int32_t>(m.st.size());
    const std::int32_t ofsFrames = ofsTris + 12 * static_cast<std::int32_t>(m.tris.size());
    const std::int32_t ofsEnd = ofsFrames + frameSize * static_cast<std::int32_t>(m.frames.size());

    Bytes b;
    AddName(b, "IDP2", 4);
    AddInt(b, m.version);
    AddInt(b, m.skinWidth);
    AddInt(b, m.skinHeight);
    AddInt(b, frameSize);
    AddInt(b, static_cast<std::int32_t>(m.skins.size()));
    AddInt(b, numVerts);
    AddInt(b, static_cast<std::int32_t>(m.st.size()));
    AddInt(b, static_cast<std::int32_t>(m.tris.size()));
    AddInt(b, 0);   // GL commands
    AddInt(b, static_cast<std::int32_t>(m.frames.size()));
    AddInt(b, ofsSkins);
    AddInt(b, ofsSt);
    AddInt(b, ofsTris);
    AddInt(b, ofsFrames);
    // The command count above is zero, so this section is empty and begins where the file ends.
    AddInt(b, ofsEnd);   // GL commands
    AddInt(b, ofsEnd);
    for (const std::string &s : m.skins)
        AddName(b, s, 64);
    for (const auto &st : m.st) {
        AddShort(b, st[0]);
        AddShort(b, st[1]);
    }
    for (const Md2Tri &t : m.tris) {
        for (std::int16_t v : t.verts)
            AddShort(b, v);
        for (std::int16_t s : t.st)
            AddShort(b, s);
    }
    for (const Md2Frame &f : m.frames) {
        // Kept so that the resize closing this loop can bring the frame to exactly frameSize
        // bytes. At 52, a two-vertex frame (48 bytes) gains four zeros and a four-vertex one (56
        // bytes) loses its last vertex. A zero or negative size drops the frame's bytes entirely,
        // while the header keeps the value as given.
        const std::size_t start = b.size();
        AddFloats(b, f.scale, 3);
        AddFloats(b, f.translate, 3);
        AddName(b, f.name, 16);
        for (const auto &v : f.verts) {
            b.insert(b.end(), v.begin(), v.end());
            b.push_back(0);
        }
        // Pad or cut to the header's frame size.
        b.resize(start + static_cast<std::size_t>(frameSize > 0 ? frameSize : 0), 0);
    }
    return b;
}

// ---- IDP3

Bytes Write(const Md3 &m, Md3Layout *layout) {
    Bytes b;
    AddName(b, "IDP3", 4);
    AddInt(b, m.version);
    AddName(b, m.name, 64);
    AddInt(b, 0);   // flags
    AddInt(b, static_cast<std::int32_t>(m.frames.size()));
    // Written as given, not derived from the tags vector, which should hold frames times this
    // many. The mesh offset below uses the vector's real size, so it stays right when the two
    // disagree.
    AddInt(b, m.numTags);
    AddInt(b, static_cast<std::int32_t>(m.meshes.size()));
    AddInt(b, 0);   // skins
    // Frame records take 56 bytes and tag records 112. Two frames with one tag each put the tags
    // at 220 and the meshes at 444.
    const std::int32_t ofsFrames = 108;
    const std::int32_t ofsTags = ofsFrames + 56 * static_cast<std::int32_t>(m.frames.size());
    const std::int32_t ofsMeshes = ofsTags + 112 * static_cast<std::int32_t>(m.tags.size());
    AddInt(b, ofsFrames);
    AddInt(b, ofsTags);
    AddInt(b, ofsMeshes);
    AddInt(b, 0);   // end, patched below
    for (const Md3Frame &f : m.frames) {
        AddFloats(b, f.mins, 3);
        AddFloats(b, f.maxs, 3);
        AddFloats(b, f.origin, 3);
        AddFloat(b, f.radius);
        AddName(b, f.name, 16);
    }
    for (const Md3Tag &t : m.tags) {
        AddName(b, t.name, 64);
        AddFloats(b, t.origin, 3);
        for (const auto &row : t.axis)
            AddFloats(b, row, 3);
    }
    // Cleared first so that a layout reused from an earlier call holds only this file's meshes.
    if (layout)
        layout->meshStart.clear();
    for (const Md3Mesh &mesh : m.meshes) {
        // Position in the whole file; the offsets in the mesh header count from here.
        const std::size_t start = b.size();
        if (layout)
            layout->meshStart.push_back(start);
        // Taken from st, which has one entry per vertex, because verts repeats the vertices for
        // each frame.
        const auto numVerts = static_cast<std::int32_t>(mesh.st.size());
        const std::int32_t ofsSkins = 108;
        const std::int32_t ofsTris = ofsSkins + 68 * static_cast<std::int32_t>(mesh.skins.size());
        const std::int32_t ofsSt = ofsTris + 12 * static_cast<std::int32_t>(mesh.tris.size());
        const std::int32_t ofsVerts = ofsSt + 8 * numVerts;
        // Uses the full verts size, all frames together. One skin, one triangle, three st pairs
        // and two frames give offsets 176, 188, 212 and an end of 260.
        const std::int32_t ofsEnd = ofsVerts + 8 * static_cast<std::int32_t>(mesh.verts.size());
        AddName(b, mesh.ident, 4);
        AddName(b, mesh.name, 64);
        AddInt(b, 0);   // flags
        AddInt(b, mesh.numFrames.value_or(static_cast<std::int32_t>(m.frames.size())));
        AddInt(b, static_cast<std::int32_t>(mesh.skins.size()));
        AddInt(b, numVerts);
        AddInt(b, static_cast<std::int32_t>(mesh.tris.size()));
        // The header names triangles before skins, although the skins are stored first.
        AddInt(b, ofsTris);
        AddInt(b, ofsSkins);
        AddInt(b, ofsSt);
        AddInt(b, ofsVerts);
        AddInt(b, ofsEnd);
        for (std::size_t i = 0; i < mesh.skins.size(); i++) {
            AddName(b, mesh.skins[i], 64);
            AddInt(b, static_cast<std::int32_t>(i));
        }
        for (const auto &t : mesh.tris)
            for (std::int32_t e : t)
                AddInt(b, e);
        for (const auto &st : mesh.st)
            AddFloats(b, st.data(), 2);
        for (const Md3Vertex &v : mesh.verts) {
            for (std::int16_t c : v.xyz)
                AddShort(b, c);
            b.push_back(v.lat);
            b.push_back(v.lng);
        }
    }
    // The end field is the last one of the 108-byte header, and its value is known only after the
    // meshes are appended.
    PutInt(b, 104, Size(b));
    return b;
}

// ---- IDS2

Bytes Write(const Sprite &s) {
    Bytes b;
    AddName(b, "IDS2", 4);
    AddInt(b, s.version);
    // An override changes this number alone; the records below still follow the vector.
    AddInt(b, s.numFrames.value_or(static_cast<std::int32_t>(s.frames.size())));
    for (const SpriteFrame &f : s.frames) {
        AddInt(b, f.width);
        AddInt(b, f.height);
        AddInt(b, f.originX);
        AddInt(b, f.originY);
        AddName(b, f.name, 64);
    }
    return b;
}

// ---- SKM1

Bytes Write(const Skm &m) {
    Bytes b;
    AddName(b, "SKM1", 4);
    AddInt(b, m.type);
    AddUInt(b, 0);   // file size, patched below
    AddUInt(b, m.numBones);
    AddUInt(b, static_cast<std::uint32_t>(m.meshes.size()));
    AddInt(b, static_cast<std::int32_t>(kSkmHeader));
    const std::size_t headers = b.size();
    // All mesh headers stand together ahead of any mesh data, so room for them is made here,
    // zeroed, and filled in by the loop. Later appends may reallocate the vector, which is why
    // headers are addressed by index.
    b.resize(headers + kSkmMeshHeader * m.meshes.size(), 0);
    for (std::size_t i = 0; i < m.meshes.size(); i++) {
        const SkmMesh &mesh = m.meshes[i];
        const std::size_t h = headers + i * kSkmMeshHeader;
        // At most 64 bytes are copied; the zeros already there pad a shorter name.
        std::memcpy(&b[h], mesh.shader.data(), std::min<std::size_t>(mesh.shader.size(), 64));
        std::memcpy(&b[h + 64], mesh.name.data(), std::min<std::size_t>(mesh.name.size(), 64));
        PutInt(b, h + kSkmMeshNumVerts, static_cast<std::int32_t>(mesh.verts.size()));
        PutInt(b, h + kSkmMeshNumTris, static_cast<std::int32_t>(mesh.tris.size()));
        PutInt(b, h + kSkmMeshNumRefs, static_cast<std::int32_t>(mesh.refs.size()));
        // The current size is the file position of the next byte appended. With a single mesh its
        // vertices start at 24 + 156 = 180.
        PutInt(b, h + kSkmMeshOfsVerts, Size(b));
        for (const auto &v : mesh.verts) {
            // A vertex is a count followed by 32 bytes per influence, so two influences take 68
            // bytes. This varying size is why the offsets are patched as the data is written.
            AddInt(b, static_cast<std::int32_t>(v.size()));
            for (const SkmInfluence &in : v) {
                AddFloats(b, in.origin, 3);
                AddFloat(b, in.weight);
                AddFloats(b, in.normal, 3);
                AddInt(b, in.bone);
            }
        }
        PutInt(b, h + kSkmMeshOfsSt, Size(b));
        for (const auto &st : mesh.st)
            AddFloats(b, st.data(), 2);
        PutInt(b, h + kSkmMeshOfsTris, Size(b));
        for (const auto &t : mesh.tris)
            for (std::int32_t e : t)
                AddInt(b, e);
        PutInt(b, h + kSkmMeshOfsRefs, Size(b));
        for (std::int32_t r : mesh.refs)
            AddInt(b, r);
    }
    PutInt(b, kSkmFileSize, static_cast<std::int32_t>(m.fileSize.value_or(static_cast<std::uint32_t>(b.size()))));
    return b;
}

// ---- SKP

Bytes Write(const Skp &p) {
    Bytes b;
    AddName(b, p.ident, 4);
    AddInt(b, p.type);
    AddUInt(b, 0);   // file size, patched below
    AddUInt(b, p.numBones.value_or(static_cast<std::uint32_t>(p.bones.size())));
    AddUInt(b, p.numFrames.value_or(static_cast<std::uint32_t>(p.frames.size())));
    // Seven four-byte header fields. Bone records take 72 bytes, frame records 68 and poses 48.
    const std::int32_t ofsBones = 28;
    const std::int32_t ofsFrames = ofsBones + 72 * static_cast<std::int32_t>(p.bones.size());
    AddInt(b, ofsBones);
    AddInt(b, ofsFrames);
    for (const SkpBone &bone : p.bones) {
        AddName(b, bone.name, 64);
        AddInt(b, bone.parent);
        AddInt(b, bone.flags);
    }
    // Runs ahead of the output: the poses follow all frame records. Two bones and two frames give
    // frame records at 172 and poses at 308 and 404.
    std::int32_t ofsPoses = ofsFrames + 68 * static_cast<std::int32_t>(p.frames.size());
    for (const SkpFrame &f : p.frames) {
        AddName(b, f.name, 64);
        AddInt(b, ofsPoses);
        ofsPoses += 48 * static_cast<std::int32_t>(f.poses.size());
    }
    // Must visit the frames in the same order as the loop above, which handed out the offsets.
    for (const SkpFrame &f : p.frames)
        for (const Pose &pose : f.poses)
            AddFloats(b, pose.data(), 12);
    PutInt(b, 8, Size(b));
    return b;
}

}  // namespace mdlw
