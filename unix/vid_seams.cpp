// Stand-ins for what the video and input layer calls of pieces that are not
// in the tree yet, grouped by owner: delete each group when its owner lands.

#include "client/cl_ui.h"
#include "client/keys.h"
#include "unix/vid.h"

// --- client keys
void Key_Event(int, int, unsigned) {}
void Key_ClearStates() {}

// --- client user-interface binding
void CL_UIModule_MouseMove(int, int) {}
