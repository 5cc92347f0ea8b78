// Stand-ins for what the screen, the console and the keys call of client
// parts that are not built yet, grouped by owner: each group goes when its
// owner lands.

#include "client/cl_game.h"
#include "client/cl_ui.h"

// --- client-game module binding (client/cl_game.h): no module draws a view.
void CL_GameModule_RenderView(float) {}

// --- user-interface module binding (client/cl_ui.h): no menu is drawn or takes keys.
void CL_UIModule_Refresh(int) {}
void CL_UIModule_DrawConnectScreen(int) {}
void CL_UIModule_Keydown(int) {}
void CL_UIModule_MenuMain() {}

