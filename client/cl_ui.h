// The user-interface module binding: each wrapper does nothing while no
// module is loaded.
#pragma once

void CL_UIModule_Init();
void CL_UIModule_Shutdown();
void CL_UIModule_AddToServerList(const char *address, const char *info);
// Mouse motion while the menu has the keys.
void CL_UIModule_MouseMove(int dx, int dy);
// The menu layer over the frame (background 0) or alone (1).
void CL_UIModule_Refresh(int background);
void CL_UIModule_DrawConnectScreen(int background);
void CL_UIModule_Keydown(int key);
void CL_UIModule_MenuMain();
