// The calls the shader code makes of the video textures, recorded on their
// way through (the test program is linked with --wrap for each): "start
// <name>", "advance <name>", "close <name>", "upload <name>".
#pragma once

#include <string>
#include <vector>

namespace videocalls {

std::vector<std::string> &Calls();

}  // namespace videocalls
