// Builds model files in memory for tests: the vertex-animated formats IDP2
// and IDP3, the sprite format IDS2, and the skeletal model SKM1 with its
// ".skp" pose file. Everything is little-endian with the on-disk record
// sizes; Write() lays the records out one after the other behind the
// header, in the order the format's own tools use.
//
// Typical use:
//   mdlw::Md3 m;
//   m.frames = {mdlw::Md3Frame{}, mdlw::Md3Frame{}};
//   mdlw::Md3Mesh &mesh = m.meshes.emplace_back();
//   mesh.name = "body"; mesh.skins = {"models/x/body"};
//   mesh.tris = {{0, 1, 2}}; mesh.st = {{0, 0}, {1, 0}, {0, 1}};
//   mesh.verts = {...};   // frames x vertices, frame after frame
//   std::vector<std::uint8_t> bytes = mdlw::Write(m);
//
// Malformed files: every header field has a known offset (the k* constants
// below) for PutInt, Write() reports where it put each record, and the
// counts the header carries can be overridden.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mdlw {

using Bytes = std::vector<std::uint8_t>;

// Overwrites the 32-bit little-endian value at offset.
void PutInt(Bytes &b, std::size_t offset, std::int32_t v);
void PutFloat(Bytes &b, std::size_t offset, float v);

// ---- IDP2 ----------------------------------------------------------------

struct Md2Tri {
    std::int16_t verts[3];
    std::int16_t st[3];
};

struct Md2Frame {
    float scale[3] = {1, 1, 1};
    float translate[3] = {0, 0, 0};
    std::string name = "frame";
    // One position per file vertex (the normal index byte is written 0).
    std::vector<std::array<std::uint8_t, 3>> verts;
};

struct Md2 {
    std::int32_t version = 8;
    std::int32_t skinWidth = 64;
    std::int32_t skinHeight = 64;
    std::vector<std::string> skins;
    std::vector<std::array<std::int16_t, 2>> st;
    std::vector<Md2Tri> tris;
    std::vector<Md2Frame> frames;
    // Header values written in place of the true ones.
    std::optional<std::int32_t> numVerts;
    std::optional<std::int32_t> frameSize;
};

// Header field offsets.
constexpr std::size_t kMd2SkinWidth = 8, kMd2SkinHeight = 12, kMd2FrameSize = 16, kMd2NumSkins = 20,
                      kMd2NumVerts = 24, kMd2NumSt = 28, kMd2NumTris = 32, kMd2NumFrames = 40, kMd2OfsSkins = 44,
                      kMd2OfsSt = 48, kMd2OfsTris = 52, kMd2OfsFrames = 56;

Bytes Write(const Md2 &m);

// ---- IDP3 ----------------------------------------------------------------

struct Md3Frame {
    float mins[3] = {0, 0, 0};
    float maxs[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};   // the frame's translate
    float radius = 0;
    std::string name = "frame";
};

struct Md3Tag {
    std::string name;
    float origin[3] = {0, 0, 0};
    float axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

struct Md3Vertex {
    std::int16_t xyz[3];   // 1/64 units
    std::uint8_t lat = 0;
    std::uint8_t lng = 0;
};

struct Md3Mesh {
    std::string ident = "IDP3";
    std::string name;
    std::vector<std::string> skins;
    std::vector<std::array<std::int32_t, 3>> tris;
    std::vector<std::array<float, 2>> st;       // one per vertex
    std::vector<Md3Vertex> verts;               // frames x vertices, frame after frame
    std::optional<std::int32_t> numFrames;      // default: the model's
};

struct Md3 {
    std::int32_t version = 15;
    std::string name = "model";
    std::vector<Md3Frame> frames;
    // frames x numTags, frame after frame.
    std::vector<Md3Tag> tags;
    std::int32_t numTags = 0;
    std::vector<Md3Mesh> meshes;
};

constexpr std::size_t kMd3NumFrames = 76, kMd3NumTags = 80, kMd3NumMeshes = 84, kMd3OfsFrames = 92,
                      kMd3OfsTags = 96, kMd3OfsMeshes = 100;
// Mesh header field offsets, from the mesh's start.
constexpr std::size_t kMd3MeshNumFrames = 72, kMd3MeshNumSkins = 76, kMd3MeshNumVerts = 80, kMd3MeshNumTris = 84,
                      kMd3MeshOfsTris = 88, kMd3MeshOfsSkins = 92, kMd3MeshOfsSt = 96, kMd3MeshOfsVerts = 100,
                      kMd3MeshOfsEnd = 104;

struct Md3Layout {
    std::vector<std::size_t> meshStart;
};
Bytes Write(const Md3 &m, Md3Layout *layout = nullptr);

// ---- IDS2 ----------------------------------------------------------------

struct SpriteFrame {
    std::int32_t width = 0, height = 0;
    std::int32_t originX = 0, originY = 0;
    std::string name;
};

struct Sprite {
    std::int32_t version = 2;
    std::vector<SpriteFrame> frames;
    std::optional<std::int32_t> numFrames;   // written in place of the true count
};

Bytes Write(const Sprite &s);

// ---- SKM1 and SKP --------------------------------------------------------

struct SkmInfluence {
    float origin[3];   // in the bone's space, already weighted
    float weight;
    float normal[3];
    std::int32_t bone;
};

struct SkmMesh {
    std::string shader;
    std::string name;
    std::vector<std::vector<SkmInfluence>> verts;
    std::vector<std::array<float, 2>> st;   // one per vertex
    std::vector<std::array<std::int32_t, 3>> tris;
    std::vector<std::int32_t> refs;
};

struct Skm {
    std::int32_t type = 2;
    std::uint32_t numBones = 1;
    std::vector<SkmMesh> meshes;
    std::optional<std::uint32_t> fileSize;   // default: the true size
};

// Offsets: the header's, and a mesh header's from the mesh header's start.
constexpr std::size_t kSkmFileSize = 8, kSkmNumBones = 12, kSkmNumMeshes = 16, kSkmOfsMeshes = 20;
constexpr std::size_t kSkmMeshNumVerts = 128, kSkmMeshNumTris = 132, kSkmMeshNumRefs = 136, kSkmMeshOfsVerts = 140,
                      kSkmMeshOfsSt = 144, kSkmMeshOfsTris = 148, kSkmMeshOfsRefs = 152;
constexpr std::size_t kSkmHeader = 24, kSkmMeshHeader = 156;

Bytes Write(const Skm &m);

struct SkpBone {
    std::string name;
    std::int32_t parent = -1;
    std::int32_t flags = 0;
};

// Three rows of four, row after row.
using Pose = std::array<float, 12>;
constexpr Pose kIdentityPose = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
Pose TranslatePose(float x, float y, float z);

struct SkpFrame {
    std::string name = "frame";
    std::vector<Pose> poses;   // one per bone, relative to its parent
};

struct Skp {
    std::string ident = "SKM1";
    std::int32_t type = 2;
    std::vector<SkpBone> bones;
    std::vector<SkpFrame> frames;
    std::optional<std::uint32_t> numBones;    // written in place of the true counts
    std::optional<std::uint32_t> numFrames;
};

constexpr std::size_t kSkpNumBones = 12, kSkpNumFrames = 16, kSkpOfsBones = 20, kSkpOfsFrames = 24;

Bytes Write(const Skp &p);

}  // namespace mdlw
