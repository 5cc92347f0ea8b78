// The engine around the renderer's world code for its tests: started once
// per process in a temp game folder with the world's cvars, the model
// registry and a recording GL table, and maps written into the game folder
// and registered as the world.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/bsp_draw_writer.h"
#include "tests/support/fakes.h"

namespace rmap {

// With realMaps the pack of real maps is linked into the game folder first.
void StartRenderer(bool realMaps = false);
// Writes the map as maps/<name>.bsp and registers it as the world.
void LoadWorld(const bspw::Map &m, const bspw::Drawing &d, const std::string &name = "test");
void LoadWorldBytes(const std::vector<std::uint8_t> &bytes, const std::string &name = "test");

using fake::DropError;

}  // namespace rmap
