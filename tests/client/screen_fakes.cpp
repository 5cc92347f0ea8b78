// Recording stand-ins of the module bindings that the screen and the keys
// call, into the renderer stand-in's call list, so one sequence shows what
// a frame or a key did.

#include <string>

#include "client/cl_game.h"
#include "client/cl_ui.h"
#include "tests/support/fake_renderer.h"

namespace {

void Note(const std::string &call) {
    if (rfake::record)
        rfake::Calls().push_back(call);
}

}  // namespace

void CL_GameModule_RenderView(float separation) {
    char text[64];
    std::snprintf(text, sizeof text, "CL_GameModule_RenderView %g", static_cast<double>(separation));
    Note(text);
}
void CL_UIModule_Refresh(int background) { Note("CL_UIModule_Refresh " + std::to_string(background)); }
void CL_UIModule_DrawConnectScreen(int background) {
    Note("CL_UIModule_DrawConnectScreen " + std::to_string(background));
}
void CL_UIModule_Keydown(int key) { Note("CL_UIModule_Keydown " + std::to_string(key)); }
void CL_UIModule_MenuMain() { Note("CL_UIModule_MenuMain"); }
