// What the renderer's fuzz targets share: the renderer's registries started
// on the test engine with a recording GL table, and input written as a file
// of the game folder.
#pragma once

#include <cstddef>
#include <cstdint>

// Once per process: the engine (Fuzz_StartEngine), the world's cvars, the
// model registry and the shader registry over one small script.
void Fuzz_StartRenderer();
// The bytes as the file at path (relative to the game's temp folder, its
// folders made); a failure to write is a failed run.
void Fuzz_WriteGameFile(const char *path, const std::uint8_t *data, std::size_t size);
