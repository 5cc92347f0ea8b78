// Stand-ins for what the video and input layer calls of pieces that are not
// in the tree yet, grouped by owner: delete each group when its owner lands.

#include "client/cl_ui.h"

// --- client user-interface binding
void CL_UIModule_MouseMove(int, int) {}
