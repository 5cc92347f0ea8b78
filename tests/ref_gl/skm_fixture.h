// A small skeletal model for the tests: four bones (a root, a spine on it,
// an attachable head turned a quarter about z and an arm, both on the
// spine), two frames in which the root moves 10 units along x, and one
// mesh of three vertices whose places are worked out by hand below.
#pragma once

#include <string>

#include "tests/support/model_writer.h"

namespace skmfix {

// Bone numbers.
constexpr int kRoot = 0, kSpine = 1, kHead = 2, kArm = 3;

inline mdlw::Skp Poses() {
    mdlw::Skp p;
    p.bones = {{"root", -1, 0}, {"spine", kRoot, 0}, {"Head", kSpine, 1}, {"arm", kSpine, 0}};
    // A quarter turn about z: x goes to y, y to -x.
    const mdlw::Pose head = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 3};
    for (float x : {0.0f, 10.0f}) {
        mdlw::SkpFrame f;
        f.poses = {mdlw::TranslatePose(x, 0, 10), mdlw::TranslatePose(0, 0, 5), head, mdlw::TranslatePose(4, 0, 0)};
        p.frames.push_back(f);
    }
    return p;
}

// In frame 0 (frame 1 is 10 units further along x):
//   vertex 0, all on the head, (1,0,0) turned to (0,1,0) on the head at
//     (0,0,18): (0, 1, 18), normal (0, 1, 0);
//   vertex 1, half on the spine at (0,0,15), half on the arm at (4,0,15),
//     with pre-weighted origins (0.5,0,0) and (0,0,0.5):
//     (0.5,0,0) + 0.5 (0,0,15) + (0,0,0.5) + 0.5 (4,0,15) = (2.5, 0, 15.5);
//   vertex 2, on the root at (0,0,10): (0, 0, 10).
inline mdlw::SkmMesh BodyMesh(const std::string &name = "body") {
    mdlw::SkmMesh mesh;
    mesh.shader = "models/skm/body";
    mesh.name = name;
    mesh.verts = {
        {{{1, 0, 0}, 1, {1, 0, 0}, kHead}},
        {{{0.5f, 0, 0}, 0.5f, {0, 0, 1}, kSpine}, {{0, 0, 0.5f}, 0.5f, {0, 0, 1}, kArm}},
        {{{0, 0, 0}, 1, {0, 0, 1}, kRoot}},
    };
    mesh.st = {{0, 0}, {1, 0}, {0, 1}};
    mesh.tris = {{0, 1, 2}};
    mesh.refs = {kRoot, kSpine, kHead, kArm};
    return mesh;
}

inline mdlw::Skm Model() {
    mdlw::Skm m;
    m.numBones = 4;
    m.meshes = {BodyMesh()};
    return m;
}

}  // namespace skmfix
