// Stand-ins for the client's video and input layer: no window, no devices.
// The pump's clock is the fake clock, read as the real pump reads its own.

#include <cstring>

#include "ref_gl/ref_gl.h"
#include "tests/support/fakes.h"
#include "unix/vid.h"
#include "zvcommon/common.h"
#include "zvcommon/subsystems.h"

VideoSize vid_size;
int sys_pump_time;
int sys_last_message_time;

namespace fake {
std::string clipboard;
}

void VID_Init() {}
void VID_CheckChanges() {}
void VID_Shutdown() {}
void IN_Init() {}
void IN_Shutdown() {}
void IN_Frame() {}
void IN_Commands() {}
void IN_Move(UserCmd *) {}
void Sys_SendKeyEvents() { sys_pump_time = Sys_Milliseconds(); }
char *Sys_GetClipboardData() {
    if (fake::clipboard.empty())
        return nullptr;
    char *copy = static_cast<char *>(Zv_malloc(static_cast<int>(fake::clipboard.size()) + 1));
    std::memcpy(copy, fake::clipboard.c_str(), fake::clipboard.size() + 1);
    return copy;
}
void Sys_AppActivate() {}

// With no window no renderer starts, so there is no frame to shoot.
void R_ScreenShot(const char *, int) {}

// Nor to draw a cinematic's frame into: the frame is noted instead.
void Draw_RawFrame(int x, int y, int w, int h, int cols, int rows, int frame, const byte *pixels) {
    fake::RawFrames().push_back({x, y, w, h, cols, rows, frame, pixels});
}

namespace fake {

std::vector<RawFrame> &RawFrames() {
    static std::vector<RawFrame> frames;
    return frames;
}

}  // namespace fake
