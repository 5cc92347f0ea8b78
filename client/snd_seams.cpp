// Stand-ins for what the sound, cinematic and configuration code calls of
// client parts that are not built yet. Each goes when its owner lands.

#include <cstring>

#include "client/cl_game.h"
#include "client/keys.h"
#include "game/zv_math.h"
#include "zvcommon/common.h"
#include "zvcommon/mem.h"

// Without a client-game module no entity has a position.
void CL_GameModule_GetEntitySoundOrigin(int entity, vec3_t origin) {
    VectorClear(origin);
}

// ------------------------------------------------------------ key bindings

namespace {

char *key_bindings[MAX_KEYS];

struct KeyNameRow {
    const char *name;
    int key;
};
// The named keys the configuration writer meets most; the rest of the
// table comes with the keys themselves.
constexpr KeyNameRow key_names[] = {
    {"TAB", 9},         {"ENTER", 13},      {"ESCAPE", 27},      {"SPACE", 32},     {"BACKSPACE", 127},
    {"UPARROW", 131},   {"DOWNARROW", 132}, {"LEFTARROW", 133},  {"RIGHTARROW", 134}, {"ALT", 135},
    {"CTRL", 136},      {"SHIFT", 137},     {"MOUSE1", 200},     {"MOUSE2", 201},   {"MOUSE3", 202},
    {"MWHEELUP", 239},  {"MWHEELDOWN", 240},
};

}  // namespace

const char *Key_GetBindingBuf(int key) {
    return key >= 0 && key < MAX_KEYS ? key_bindings[key] : nullptr;
}

void Key_SetBinding(int key, const char *binding) {
    if (key < 0 || key >= MAX_KEYS)
        return;
    if (key_bindings[key])
        Mem_Free(key_bindings[key]);
    key_bindings[key] = binding ? ZoneCopyString(binding) : nullptr;
}

const char *Key_KeynumToString(int key) {
    static char single[2];
    if (key == -1)
        return "<KEY NOT FOUND>";
    if (key > 32 && key < 127) {
        single[0] = static_cast<char>(key);
        single[1] = 0;
        return single;
    }
    for (const KeyNameRow &row : key_names)
        if (row.key == key)
            return row.name;
    return "<UNKNOWN KEYNUM>";
}
