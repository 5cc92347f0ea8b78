// The alias model the tests share: two frames of a quad mesh (frame 1 twice
// the size of frame 0), with two skins and two tags that move and turn
// between the frames.
#pragma once

#include "tests/support/model_writer.h"

namespace aliasfix {

// Frame 0 spans 0..1 x 0..1 x 0..2 units about its origin (10, 0, 0),
// frame 1 0..2 x 0..2 x 0..4 about (0, 0, -5). Vertex 0's normal points
// straight up in frame 0 (latitude 0) and along +x in frame 1 (a quarter
// turn). tag_weapon goes from (2,0,0) unturned to (6,0,8) turned a quarter
// about z; tag_head rises from z 20 to 28.
inline mdlw::Md3 QuadMd3() {
    mdlw::Md3 m;
    m.frames.resize(2);
    m.frames[0].origin[0] = 10;
    m.frames[1].origin[2] = -5;
    m.numTags = 2;
    for (int f = 0; f < 2; f++) {
        mdlw::Md3Tag head, weapon;
        head.name = "tag_head";
        head.origin[2] = 20.0f + 8.0f * static_cast<float>(f);
        weapon.name = "tag_weapon";
        weapon.origin[0] = f ? 6.0f : 2.0f;
        weapon.origin[2] = f ? 8.0f : 0.0f;
        if (f) {
            weapon.axis[0][0] = 0;
            weapon.axis[0][1] = 1;
            weapon.axis[1][0] = -1;
            weapon.axis[1][1] = 0;
        }
        m.tags.push_back(head);
        m.tags.push_back(weapon);
    }
    mdlw::Md3Mesh &mesh = m.meshes.emplace_back();
    mesh.name = "torso_1";
    mesh.skins = {"models/x/torso.tga", "models/x/torso_glow"};
    mesh.tris = {{0, 1, 2}, {0, 2, 3}};
    mesh.st = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    mesh.verts = {{{0, 0, 0}, 0, 0},  {{64, 0, 0}, 0, 0},   {{64, 64, 0}, 0, 0},   {{0, 64, 128}, 0, 0},
                  {{0, 0, 0}, 64, 0}, {{128, 0, 0}, 64, 0}, {{128, 128, 0}, 64, 0}, {{0, 128, 256}, 64, 0}};
    return m;
}

}  // namespace aliasfix
