// The back end's GL calls as readable lines, over the shared recording GL:
// "glEnable(GL_BLEND)", "glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT)"
// (pointers left out, the values of a vector argument shown), and the
// texture caches' calls read as "unit 1", "env GL_ADD", "bind 1281".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace glrec {

// Installs the recording GL with the multitexture entries bound, and the
// compiled-vertex-array entries when asked; the texture caches start empty.
// The log keeps at most `capacity` calls (0: only counts them).
void Install(bool compiledArrays, std::size_t capacity = 1 << 16);
std::vector<std::string> Calls();
void Clear();
// The lines from the first that starts with `from`.
std::vector<std::string> From(const std::string &from);

}  // namespace glrec
