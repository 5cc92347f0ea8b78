// A recording OpenGL for the back end's tests: every zvgl pointer the back
// end calls writes one line ("glEnable(GL_BLEND)", "glDrawElements(
// GL_TRIANGLES, 6, GL_UNSIGNED_INT)"), and the texture caches write theirs
// ("unit 1", "env GL_ADD", "bind 1281") when they change what is set, as
// the image code's caches do.
#pragma once

#include <string>
#include <vector>

namespace glrec {

// Points every GL pointer at its recorder; compiled vertex arrays are bound
// only when asked. Clears the record and the texture caches (unit 0
// current, nothing bound).
void Install(bool compiledArrays);
std::vector<std::string> &Calls();
void Clear();
// The lines from the first that starts with `from`.
std::vector<std::string> From(const std::string &from);

}  // namespace glrec
