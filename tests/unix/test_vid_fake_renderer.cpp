// Recording stand-ins of the renderer's start and stop and of the GL window's
// activation, for tests of the video layer alone.

#include "ref_gl/ref_gl.h"
#include "tests/unix/test_vid_fakes.h"
#include "unix/vid.h"

namespace vidfake {
int r_init_result = 0;
std::function<void()> r_init_hook;
}  // namespace vidfake

int R_Init(void *, WindowProcedure) {
    vidfake::Calls().push_back("R_Init");
    if (vidfake::r_init_hook) vidfake::r_init_hook();
    return vidfake::r_init_result;
}
void R_Shutdown() { vidfake::Calls().push_back("R_Shutdown"); }
void GLimp_AppActivate(bool active) {
    vidfake::Calls().push_back(std::string("GLimp_AppActivate ") + (active ? "1" : "0"));
}
