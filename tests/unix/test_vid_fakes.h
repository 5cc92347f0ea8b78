// Recording stand-ins for what the video and input layer calls of the
// client, the sound and the renderer, so its tests see every call.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vidfake {

struct KeyEventRecord {
    int key;
    int down;
    unsigned time;
    bool operator==(const KeyEventRecord &) const = default;
};

std::vector<KeyEventRecord> &KeyEvents();
// Calls other than key events, in order: "Key_ClearStates", "S_Activate 1",
// "S_StopAllSounds", "CL_RestartMedia", "R_Init", "R_Shutdown",
// "CL_UIModule_MouseMove 3 -2", "IN_CenterView", "GLimp_AppActivate 0".
std::vector<std::string> &Calls();
int CountCalls(const std::string &call);
void Clear();

// What the fake renderer's start returns (0 ready, -1 failed), and a hook
// run inside it (test_vid_fake_renderer.cpp).
extern int r_init_result;
extern std::function<void()> r_init_hook;

}  // namespace vidfake
