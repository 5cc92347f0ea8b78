// Compiled for a 4-byte-pointer target, syntax only: the module's records
// then have exactly the sizes the save files store (g_local.h asserts them).
// The headers beside this file stand in for the standard ones the records
// need, so no 32-bit C++ library has to be installed.
#include "game/g_local.h"
// The scene records the client's modules fill, at their 4-byte-pointer sizes.
#include "game/zv_scene.h"

static_assert(sizeof(void *) == 4, "not a 4-byte-pointer target");
