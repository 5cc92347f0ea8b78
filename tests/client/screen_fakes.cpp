// Recording stand-ins of the module bindings that the screen and the keys
// call, into the renderer stand-in's call list, so one sequence shows what
// a frame or a key did whether or not a module is loaded. The program is
// linked with --wrap for each, so the screen and the keys call these and
// the real bindings stay for the rest of the client.

#include <string>

#include "tests/support/fake_renderer.h"

namespace {

void Note(const std::string &call) {
    if (rfake::record)
        rfake::Calls().push_back(call);
}

}  // namespace

extern "C" {

void __wrap__Z24CL_GameModule_RenderViewf(float separation) {
    char text[64];
    std::snprintf(text, sizeof text, "CL_GameModule_RenderView %g", static_cast<double>(separation));
    Note(text);
}
void __wrap__Z19CL_UIModule_Refreshi(int background) { Note("CL_UIModule_Refresh " + std::to_string(background)); }
void __wrap__Z29CL_UIModule_DrawConnectScreeni(int background) {
    Note("CL_UIModule_DrawConnectScreen " + std::to_string(background));
}
void __wrap__Z19CL_UIModule_Keydowni(int key) { Note("CL_UIModule_Keydown " + std::to_string(key)); }
void __wrap__Z20CL_UIModule_MenuMainv() { Note("CL_UIModule_MenuMain"); }

}  // extern "C"
