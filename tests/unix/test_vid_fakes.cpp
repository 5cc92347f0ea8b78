// Recording stand-ins of the client, sound and renderer entry points.

#include "tests/unix/test_vid_fakes.h"

#include <algorithm>

#include "client/cl_ui.h"
#include "client/client.h"
#include "client/keys.h"
#include "client/snd.h"
#include "unix/vid.h"

namespace vidfake {

// Built on first use, so it exists even for a call made during static initialisation; the
// reference lets fakes and tests share one list.
std::vector<KeyEventRecord> &KeyEvents() {
    static std::vector<KeyEventRecord> events;
    return events;
}

std::vector<std::string> &Calls() {
    static std::vector<std::string> calls;
    return calls;
}

// Matches the whole text, arguments included: "S_Activate" does not count an entry "S_Activate 1".
int CountCalls(const std::string &call) {
    return static_cast<int>(std::count(Calls().begin(), Calls().end(), call));
}

// Empties the two lists only; r_init_result, r_init_hook and the globals below keep their values
// from test to test.
void Clear() {
    KeyEvents().clear();
    Calls().clear();
}

}  // namespace vidfake

ClientStatic cls;
ClientLevelState cl;
KeyButton in_strafe;
KeyButton in_speed;

void IN_CenterView() { vidfake::Calls().push_back("IN_CenterView"); }
void CL_RestartMedia() { vidfake::Calls().push_back("CL_RestartMedia"); }
// Kept apart from Calls(), so the order between a key event and another call is not recorded.
void Key_Event(int key, int down, unsigned time) { vidfake::KeyEvents().push_back({key, down, time}); }
void Key_ClearStates() { vidfake::Calls().push_back("Key_ClearStates"); }
void CL_UIModule_MouseMove(int dx, int dy) {
    vidfake::Calls().push_back("CL_UIModule_MouseMove " + std::to_string(dx) + " " + std::to_string(dy));
}
// The int is written as passed: 2 gives "S_Activate 2".
void S_Activate(int active) { vidfake::Calls().push_back("S_Activate " + std::to_string(active)); }
void S_StopAllSounds() { vidfake::Calls().push_back("S_StopAllSounds"); }

