// The user-interface module binding: each wrapper does nothing while no
// module is loaded.
#pragma once

void CL_UIModule_Init();
void CL_UIModule_Shutdown();
void CL_UIModule_AddToServerList(const char *address, const char *info);
// Mouse motion while the menu has the keys.
void CL_UIModule_MouseMove(int dx, int dy);
