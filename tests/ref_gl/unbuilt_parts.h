// Recording fakes of the renderer parts that are not written yet, in place
// of their stand-ins in ref_gl/r_seams.cpp, for the tests of the parts that
// call them; each group goes when its owner lands:
// - video textures: decoders started only for the names the tests list,
//   frames shown through one image of the real registry.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "client/cin.h"
#include "ref_gl/r_local.h"
#include "ref_gl/r_shader.h"

namespace unbuilt {

// Empties the records below and forgets the video image (the playable
// videos stay).
void Clear();

// Video decoders that start (by name); every call made, as "start <name>",
// "advance <name>", "close <name>", "upload <name>".
std::set<std::string> &PlayableVideos();
std::vector<std::string> &CinematicCalls();
// The image R_UploadCinematicPass gives (made by its first call).
Image *VideoImage();

}  // namespace unbuilt
